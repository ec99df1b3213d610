#pragma once

// The main program's settings kept under the "settings" key, the stored sort
// of the device grid under "gui\MainForm", and their checks.

#include <cstdint>
#include <string>
#include <vector>

namespace dortex {
class SettingsStore;
}

namespace dortex::app {

// The "gui" sub-key of the main window.
std::string MainFormKey();

struct MainSettings {
  bool LogClear = true;
  bool AskToClose = true;
  bool MinToTray = false;
  std::string GlobalModemNumberPrefix;
  int32_t GlobalMaxQueryConnections = 5;
  bool UseComSettings = false;
  int32_t ComReadTimeout = 1000;
  int32_t ComCharTimeout = 30;
  bool UseMoxaSettings = false;
  int32_t MoxaReadTimeout = 6000;
  int32_t MoxaCharTimeout = 200;
  int32_t ModemTimeout = 9000;
};

// Reads every value by itself; a value that is missing or of another type
// gives its default; the numbers are taken as they are stored. Does not
// clear the exchange log; the caller does that when LogClear is set.
MainSettings ReadMainSettings(SettingsStore& store);

// What the close of the main window writes: "AskToClose" and "MinToTray".
void WriteCloseSettings(SettingsStore& store, const MainSettings& s);

// What the settings dialog writes, in its order, stopping at the first
// failure: the connection values, then "Logging" and "LogClear".
bool WriteDialogSettings(SettingsStore& store, const MainSettings& s, bool logging, bool logClear);

// One entry of the grid's stored sort.
struct SortField {
  std::string name;
  bool ascending = true;
  bool operator==(const SortField&) const = default;
};

// "SortFields" and "SortDirections" of "gui\MainForm": entries up to the
// first missing direction; nothing when the key does not exist.
std::vector<SortField> ReadSortFields(SettingsStore& store);
void WriteSortFields(SettingsStore& store, const std::vector<SortField>& fields);

// A decimal integer (optional sign and digits, blanks around allowed).
bool ParseDecimal(const std::string& text, int32_t& value);

}  // namespace dortex::app

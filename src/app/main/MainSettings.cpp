/*
 * Moves the program's settings and the grid's sort order between plain structs and the
 * SettingsStore, and parses typed numbers. Reading falls back to a default value by value, whereas
 * each writer stops at its first failed write and leaves earlier ones in place. The sort order is
 * kept as two parallel blank-separated strings that are matched up by position.
 */
#include "app/main/MainSettings.h"

#include <cctype>
#include <charconv>
#include <sstream>

#include "runtime/settings/SettingsStore.h"

namespace dortex::app {

std::string MainFormKey() { return std::string(kGuiKey) + "\\MainForm"; }

namespace {
// A run of blanks counts as one separator and gives no empty words; an empty text gives an empty
// list.
std::vector<std::string> SplitBlanks(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}
}  // namespace

MainSettings ReadMainSettings(SettingsStore& store) {
  // The member initialisers of MainSettings are the defaults: each call below passes the member's
  // present value as its fallback.
  MainSettings s;
  s.LogClear = store.ReadBool(kSettingsKey, "LogClear", s.LogClear);
  s.AskToClose = store.ReadBool(kSettingsKey, "AskToClose", s.AskToClose);
  s.MinToTray = store.ReadBool(kSettingsKey, "MinToTray", s.MinToTray);
  s.GlobalModemNumberPrefix = store.ReadString(kSettingsKey, "GlobalModemNumberPrefix", s.GlobalModemNumberPrefix);
  s.GlobalMaxQueryConnections =
      store.ReadInteger(kSettingsKey, "GlobalMaxQueryConnections", s.GlobalMaxQueryConnections);
  s.UseComSettings = store.ReadBool(kSettingsKey, "UseComSettings", s.UseComSettings);
  s.ComReadTimeout = store.ReadInteger(kSettingsKey, "ComReadTimeout", s.ComReadTimeout);
  s.ComCharTimeout = store.ReadInteger(kSettingsKey, "ComCharTimeout", s.ComCharTimeout);
  s.UseMoxaSettings = store.ReadBool(kSettingsKey, "UseMoxaSettings", s.UseMoxaSettings);
  s.MoxaReadTimeout = store.ReadInteger(kSettingsKey, "MoxaReadTimeout", s.MoxaReadTimeout);
  s.MoxaCharTimeout = store.ReadInteger(kSettingsKey, "MoxaCharTimeout", s.MoxaCharTimeout);
  s.ModemTimeout = store.ReadInteger(kSettingsKey, "ModemTimeout", s.ModemTimeout);
  return s;
}

void WriteCloseSettings(SettingsStore& store, const MainSettings& s) {
  if (!store.WriteBool(kSettingsKey, "AskToClose", s.AskToClose)) return;
  store.WriteBool(kSettingsKey, "MinToTray", s.MinToTray);
}

bool WriteDialogSettings(SettingsStore& store, const MainSettings& s, bool logging, bool logClear) {
  const char* k = kSettingsKey;
  // The && chain fixes the order and skips everything after the first failure; true means that all
  // values were written.
  return store.WriteInteger(k, "GlobalMaxQueryConnections", s.GlobalMaxQueryConnections) &&
         store.WriteBool(k, "UseComSettings", s.UseComSettings) &&
         store.WriteInteger(k, "ComReadTimeout", s.ComReadTimeout) &&
         store.WriteInteger(k, "ComCharTimeout", s.ComCharTimeout) &&
         store.WriteString(k, "GlobalModemNumberPrefix", s.GlobalModemNumberPrefix) &&
         store.WriteInteger(k, "ModemTimeout", s.ModemTimeout) &&
         store.WriteBool(k, "UseMoxaSettings", s.UseMoxaSettings) &&
         store.WriteInteger(k, "MoxaReadTimeout", s.MoxaReadTimeout) &&
         store.WriteInteger(k, "MoxaCharTimeout", s.MoxaCharTimeout) && store.WriteBool(k, "Logging", logging) &&
         store.WriteBool(k, "LogClear", logClear);
}

std::vector<SortField> ReadSortFields(SettingsStore& store) {
  std::vector<SortField> out;
  const std::string key = MainFormKey();
  if (!store.KeyExists(key)) return out;
  auto names = SplitBlanks(store.ReadString(key, "SortFields", ""));
  auto dirs = SplitBlanks(store.ReadString(key, "SortDirections", ""));
  // Pairs by position up to the shorter list: three names with two directions give two entries.
  // Only the exact text "ASC" means ascending; any other word means descending.
  for (size_t i = 0; i < names.size() && i < dirs.size(); ++i) out.push_back({names[i], dirs[i] == "ASC"});
  return out;
}

// Names must be non-empty and free of blanks, since ReadSortFields splits on blanks and a name in
// two parts would shift the directions after it. An empty list stores two empty strings, which
// read back as no entries.
void WriteSortFields(SettingsStore& store, const std::vector<SortField>& fields) {
  std::string names, dirs;
  for (const auto& f : fields) {
    if (!names.empty()) {
      names += ' ';
      dirs += ' ';
    }
    names += f.name;
    dirs += f.ascending ? "ASC" : "DESC";
  }
  const std::string key = MainFormKey();
  // Directions follow only when the names were stored, so a failure here leaves the old directions
  // alone.
  if (!store.WriteString(key, "SortFields", names)) return;
  store.WriteString(key, "SortDirections", dirs);
}

// value is set only on success. Blanks and a plus sign are handled by hand because std::from_chars
// accepts neither in front of a number.
bool ParseDecimal(const std::string& text, int32_t& value) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  if (b == e) return false;
  const char* first = text.data() + b;
  const char* last = text.data() + e;
  if (*first == '+') {
    ++first;
    // Refuses a lone "+" and also "+-5", which from_chars would otherwise read as -5 once the plus
    // is skipped.
    if (first == last || *first == '-') return false;
  }
  int32_t v = 0;
  auto r = std::from_chars(first, last, v);
  // Both tests are needed: 2147483648 fails with an out-of-range error, while "12a" parses as 12
  // without error but stops before the end.
  if (r.ec != std::errc() || r.ptr != last) return false;
  value = v;
  return true;
}

}  // namespace dortex::app

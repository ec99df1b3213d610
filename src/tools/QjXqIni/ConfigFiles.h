#pragma once

// The files of the adapter configurator, all little-endian and closed by a
// CRC-16/MODBUS word:
//
// - "Modem.con": the modem connections (name, phone) the modem method dials;
// - "<modem type>.qji": the four modem command strings of one modem type;
// - ".cfg": the adapter parameter block with the settings the window shows.
//
// Texts are UTF-8 here and Windows-1251 in the files. A file that is short,
// fails its checksum or carries values no adapter takes is refused whole:
// nothing of it reaches the window.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dortex::qjxqini {

using Bytes = std::vector<uint8_t>;

// ---- Modem.con ------------------------------------------------------------------------

struct TModemConnection {
  std::string name;   // up to 127 bytes in the file
  std::string phone;  // up to 31 bytes in the file
};

inline constexpr size_t kConnectionSize = 160;
inline constexpr const char* kModemConFile = "Modem.con";

// The file bytes of a list. The checksum covers the record bytes with a
// 16-bit count (the length modulo 65536).
Bytes WriteModemConnections(const std::vector<TModemConnection>& list);
// The list of a file; nothing when the file is damaged: short, longer than
// its records, a length that is no whole number of records, or a wrong
// checksum.
std::optional<std::vector<TModemConnection>> ReadModemConnections(std::span<const uint8_t> bytes);

// ---- .qji -------------------------------------------------------------------------------

struct TQji {
  uint8_t flag = 1;  // 1 in every file written; 0 for the built-in entry
  std::string name, init, ok, answer, ring;
};

inline constexpr size_t kQjiSize = 195;
inline constexpr const char* kUnknownModem = "Неизвестный модем";

// The built-in first entry of the modem list.
TQji UnknownModem();
Bytes WriteQji(const TQji& q);
// The record of a file; nothing when it is shorter than 195 bytes or its
// checksum is wrong.
std::optional<TQji> ReadQji(std::span<const uint8_t> bytes);

// ---- .cfg -------------------------------------------------------------------------------

inline constexpr size_t kCfgSize = 3345;

// What a parameter file keeps.
struct TConfigValues {
  std::array<uint16_t, 5> devices{};
  int lineSeize = 0;     // minutes after midnight
  int lineRelease = 0;   // minutes after midnight
  std::string init, ok, answer, ring;
  int rtc = 0;           // seconds a day, -30 .. 30
};

// Longest modem texts the operator types into the edits.
inline constexpr size_t kInitMax = 28, kOkMax = 9, kAnswerMax = 8, kRingMax = 9;

// The 3345 bytes of a file; the modem texts go into the block's 255-byte
// fields as they stand.
Bytes WriteConfig(const TConfigValues& v);

struct TConfigRead {
  std::optional<TConfigValues> values;
  std::string error;  // the text to show when values is empty
};
// The values of a file's bytes (only the first 3345 are read).
TConfigRead ReadConfig(std::span<const uint8_t> bytes);

// ---- texts ---------------------------------------------------------------------------------

// Blanks and control characters removed at both ends.
std::string TrimText(std::string_view s);
// "HH:MM" of minutes after midnight.
std::string TimeText(int minutes);
// Minutes of an "HH:MM" text, taken digit by digit (H1 × 600 + H2 × 60 +
// M1 × 10 + M2); nothing when a position holds no digit.
std::optional<int> MinutesOf(std::string_view hhmm);

// ---- files on disk --------------------------------------------------------------------------

// Whole file bytes; nothing when it cannot be opened or read. readError,
// when given, gets the system's text of a read that failed after the file
// was opened ("" when it could not be opened).
std::optional<Bytes> ReadFileBytes(const std::string& path, std::string* readError = nullptr);
// Writes a file whole through a temporary file beside it; the system's
// text of the failure, or "". notCreated, when given, tells whether the
// failure was that no file could be created at all.
std::string WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes, bool* notCreated = nullptr);

// Where the configurator keeps its files: the per-user settings folder; the
// modem types shipped with the program also come from the program folder.
class TConfigFolders {
 public:
  TConfigFolders(std::string userFolder, std::string programFolder);
  // The settings folder and the program folder of this process.
  static TConfigFolders Default();

  const std::string& User() const { return user_; }
  // The program folder: the adapter modules and transports are loaded
  // from it, and the help pages live under it.
  const std::string& Program() const { return program_; }

  // The connections of "Modem.con" (an empty list when there is none). A
  // damaged file gives an empty list too; it is then kept as
  // "Modem.con.bak" (replacing an older copy) so a later save cannot lose
  // it, and `damaged` is set.
  std::vector<TModemConnection> LoadModemConnections(bool* damaged = nullptr) const;
  // "" or the system's text of the failure.
  std::string SaveModemConnections(const std::vector<TModemConnection>& list) const;

  // The built-in entry, then every sound ".qji" of the user folder and of
  // the program folder (a user's type hides a shipped one of the same file
  // name), each folder in name order.
  std::vector<TQji> LoadModemList() const;
  // The file of a modem type; "" when the name cannot be a file name.
  std::string QjiPath(const std::string& name) const;

 private:
  std::string user_, program_;
};

}  // namespace dortex::qjxqini

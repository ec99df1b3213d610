#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Export.h"

namespace dortex {

// Key paths of the per-user settings, as the windows and libraries name them.
inline constexpr const char* kSettingsKey = "Software\\ОРТАКОН\\Дортекс 4\\settings";
inline constexpr const char* kGuiKey = "Software\\ОРТАКОН\\Дортекс 4\\gui";
inline constexpr const char* kDatabaseKey = "Software\\ОРТАКОН\\Дортекс 4\\database";
// Device paths of the "COMn" port names kept by older data.
inline constexpr const char* kPortsKey = "Software\\ОРТАКОН\\Дортекс 4\\ports";

// Value types of the store.
enum class ValueType { Integer, String, Binary };

// A typed per-user settings store kept in one text file: keys by path,
// values by name, each an integer, a text or bytes. It stands where the
// system registry stood. Reading a value that is missing or of another type
// gives the caller's default. Several processes may use the same file: each
// write locks it, merges with what is on disk and replaces the file whole.
//
// The file lives in $DORTEX_SETTINGS_DIR when that is set (tests point it at
// a temporary folder), else in $XDG_CONFIG_HOME/Dortex or ~/.config/Dortex.
class DORTEX_API SettingsStore {
 public:
  explicit SettingsStore(std::string filePath);

  // The store of the current user.
  static SettingsStore& Instance();
  // The file the current user's store would use now (from the environment).
  static std::string DefaultFilePath();
  // Points the current user's store at the file of the environment again
  // (after a test changed DORTEX_SETTINGS_DIR).
  static void ResetInstance();

  const std::string& FilePath() const { return path_; }

  bool KeyExists(const std::string& key);
  bool ValueExists(const std::string& key, const std::string& name);
  std::optional<ValueType> TypeOf(const std::string& key, const std::string& name);
  std::vector<std::string> ValueNames(const std::string& key);
  std::vector<std::string> SubKeys(const std::string& key);

  std::optional<int32_t> GetInteger(const std::string& key, const std::string& name);
  std::optional<std::string> GetString(const std::string& key, const std::string& name);
  std::optional<std::vector<uint8_t>> GetBinary(const std::string& key, const std::string& name);

  int32_t ReadInteger(const std::string& key, const std::string& name, int32_t def);
  // Booleans are integers 1 and 0; any other integer reads as true.
  bool ReadBool(const std::string& key, const std::string& name, bool def);
  std::string ReadString(const std::string& key, const std::string& name, const std::string& def);

  // Writes return false when the file cannot be written.
  bool WriteInteger(const std::string& key, const std::string& name, int32_t value);
  bool WriteBool(const std::string& key, const std::string& name, bool value);
  bool WriteString(const std::string& key, const std::string& name, const std::string& value);
  bool WriteBinary(const std::string& key, const std::string& name, const std::vector<uint8_t>& value);
  bool DeleteValue(const std::string& key, const std::string& name);
  // Deletes a key with its values and sub-keys.
  bool DeleteKey(const std::string& key);

 private:
  struct Value {
    std::string name;
    ValueType type;
    int32_t integer = 0;
    std::string text;  // the text, or the bytes of a binary value
  };
  struct Key {
    std::string path;
    std::vector<Value> values;
  };

  void Reload();  // with mutex_ held; re-reads the file when it changed
  template <class F>
  bool Update(F&& change);
  const Value* Find(const std::string& key, const std::string& name);
  static std::vector<Key> Parse(const std::string& text);
  static std::string Serialize(const std::vector<Key>& keys);

  std::string path_;
  std::mutex mutex_;
  std::vector<Key> keys_;
  int64_t stamp_ = -1;  // modification time and size of the file last read
  int64_t size_ = -1;
};

}  // namespace dortex

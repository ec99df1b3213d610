// The per-user settings file: read as it is, then a value written (the file
// merged and rewritten) and everything read back.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "runtime/settings/SettingsStore.h"

namespace {

// The directory is made once, on the first call, and every later input in the same process reuses
// it.
const std::string& Folder() {
  static const std::string folder = [] {
    std::string base = std::filesystem::exists("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path().string();
    std::string tmpl = base + "/dortex-fuzz-settings-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs the string's writable buffer.
    char* p = ::mkdtemp(tmpl.data());
    return std::string(p ? p : tmpl.c_str());
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = Folder() + "/registry.conf";
  if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  {
    dortex::SettingsStore store(file);
    store.ReadInteger(dortex::kSettingsKey, "Logging", 0);
    store.ReadString(dortex::kDatabaseKey, "Password", "");
    store.GetBinary(dortex::kGuiKey, "Layout");
    store.KeyExists("Software\\ОРТАКОН");
    // The value is the first size % 64 bytes, 0 to 63 of them: a 130-byte input writes 2, and zero
    // bytes or line breaks may be among them.
    store.WriteString(dortex::kSettingsKey, "Fuzz", std::string(reinterpret_cast<const char*>(data), size % 64));
    // With "-" as the default, a lost key is told apart from a stored empty value, as when size is
    // 64.
    if (store.ReadString(dortex::kSettingsKey, "Fuzz", "-") != std::string(reinterpret_cast<const char*>(data), size % 64))
      __builtin_trap();
  }
  // Removed after the store's scope has ended, so the next input does not start from this one's
  // file.
  std::remove(file.c_str());
  return 0;
}

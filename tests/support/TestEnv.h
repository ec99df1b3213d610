#pragma once

// A temporary folder for one test, with the per-user settings pointed into
// it, so tests never touch the real user's settings or documents.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/Logging.h"
#include "runtime/settings/SettingsStore.h"

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dortex-test-XXXXXX").string();
    char* p = ::mkdtemp(tmpl.data());
    path_ = p ? p : tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Settings in a temporary folder; the documents folder of the exchange log is
// a "docs" folder beside them.
class TestSettings {
 public:
  TestSettings() {
    ::setenv("DORTEX_SETTINGS_DIR", dir_.path().c_str(), 1);
    dortex::SettingsStore::ResetInstance();
    std::filesystem::create_directories(docs());
    store().WriteString(dortex::kSettingsKey, "DocumentsFolder", docs());
    ResetLoggingState();
  }
  ~TestSettings() {
    ResetLoggingState();
    ::unsetenv("DORTEX_SETTINGS_DIR");
    dortex::SettingsStore::ResetInstance();
  }
  dortex::SettingsStore& store() { return dortex::SettingsStore::Instance(); }
  std::string docs() const { return dir_ / "docs"; }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

// What a shell command writes to its standard output (empty when it cannot
// be started).
inline std::string CommandOutput(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

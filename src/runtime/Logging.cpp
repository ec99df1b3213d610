#include "runtime/Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "runtime/DateTime.h"
#include "runtime/paths/Paths.h"
#include "runtime/settings/SettingsStore.h"

namespace {
struct LogState {
  std::mutex mutex;
  bool asked = false;
  bool enabled = false;
  std::string path;
};

LogState& State() {
  static LogState s;
  return s;
}

bool IsDirectory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
}  // namespace

bool IsLoggingEnabled() {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.asked) return s.enabled;
  s.enabled = dortex::SettingsStore::Instance().GetInteger(dortex::kSettingsKey, "Logging").value_or(0) != 0;
  s.path.clear();
  if (s.enabled) {
    std::string docs = dortex::CommonDocumentsFolder();
    if (docs.empty() || !IsDirectory(docs + "/Dortex")) {
      s.enabled = false;
    } else {
      std::string path = docs + "/Dortex/Dortex.log";
      if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fclose(f);
        s.path = path;
      } else {
        s.enabled = false;
      }
    }
  }
  s.asked = true;
  return s.enabled;
}

std::string LogPath() {
  if (!IsLoggingEnabled()) return {};
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.path;
}

void ClearLog() {
  std::string path = LogPath();
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "w")) std::fclose(f);
}

void WriteLogLine(const std::string& level, const std::string& text) {
  std::string path = LogPath();
  if (path.empty()) return;
  std::string line = FormatDateTime(NowDateTime()) + " [" + level + "] " + text + "\n";
  // One append write per line: lines of several threads and processes stay whole.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

void LogError(const std::string& text) { WriteLogLine("ERROR", text); }
void LogWarning(const std::string& text) { WriteLogLine("WARNING", text); }

void ResetLoggingState() {
  LogState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.asked = false;
  s.enabled = false;
  s.path.clear();
}

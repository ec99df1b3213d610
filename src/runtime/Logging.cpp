/*
 * Works out whether and where to log, remembers it per LibraryAnswer, and appends lines to the
 * file. Every entry point that takes an answer reaches Work under the answer's mutex; Clear and
 * Write do so through Path and stop when the path is empty. ResetLoggingState raises the global
 * generation, which makes each remembered answer stale.
 */
#include "runtime/Logging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "runtime/DateTime.h"
#include "runtime/paths/Paths.h"
#include "runtime/settings/SettingsStore.h"

namespace dortex::logging {

namespace {
// Answers worked out in an older generation are asked again.
std::atomic<unsigned> gGeneration{1};

bool IsDirectory(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Called with the answer's mutex held.
void Work(LibraryAnswer& a) {
  // Read once: a reset during the work below leaves the older number in the answer, so the next
  // question works it out again.
  const unsigned generation = gGeneration.load();
  if (a.generation == generation) return;
  a.enabled = dortex::SettingsStore::Instance().GetInteger(dortex::kSettingsKey, "Logging").value_or(0) != 0;
  a.path.clear();
  if (a.enabled) {
    std::string docs = dortex::CommonDocumentsFolder();
    if (docs.empty() || !IsDirectory(docs + "/Dortex")) {
      a.enabled = false;
    } else {
      std::string path = docs + "/Dortex/Dortex.log";
      // Append mode proves the file can be written, creating it if needed, without losing earlier
      // lines.
      if (FILE* f = std::fopen(path.c_str(), "ae")) {
        std::fclose(f);
        a.path = path;
      } else {
        a.enabled = false;
      }
    }
  }
  a.generation = generation;
}
}  // namespace

bool Enabled(LibraryAnswer& a) {
  std::lock_guard<std::mutex> lock(a.mutex);
  Work(a);
  return a.enabled;
}

std::string Path(LibraryAnswer& a) {
  std::lock_guard<std::mutex> lock(a.mutex);
  Work(a);
  return a.path;
}

void Clear(LibraryAnswer& a) {
  // Path locks the mutex itself, so it must not be held here.
  std::string path = Path(a);
  if (path.empty()) return;
  if (FILE* f = std::fopen(path.c_str(), "we")) std::fclose(f);
}

void Write(LibraryAnswer& a, const std::string& level, const std::string& text) {
  std::string path = Path(a);
  if (path.empty()) return;
  std::string line = FormatDateTime(NowDateTime()) + " [" + level + "] " + text + "\n";
  // One append write per line: lines of several threads and processes stay whole.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

}  // namespace dortex::logging

void ResetLoggingState() { ++dortex::logging::gGeneration; }

/*
 * Works out the program's and the documents folder from the system, the settings and the
 * environment, and tests names before they go into a path.
 */
#include "runtime/paths/Paths.h"

#include <unistd.h>

#include <cstdlib>

#include "runtime/settings/SettingsStore.h"

namespace dortex {

std::string ProgramFolder() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from n.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  // "/opt/tool" gives "/opt", "/tool" gives "/".
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
}

std::string CommonDocumentsFolder() {
  std::string set = SettingsStore::Instance().ReadString(kSettingsKey, "DocumentsFolder", "");
  if (!set.empty()) return set;
  if (const char* x = std::getenv("XDG_DOCUMENTS_DIR"); x && *x) return x;
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/Documents";
  return {};
}

bool IsSafeFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // Unsigned, so UTF-8 bytes from 0x80 up do not count as control characters.
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

bool HasFolderSeparator(const std::string& name) { return name.find_first_of("/\\") != std::string::npos; }

}  // namespace dortex

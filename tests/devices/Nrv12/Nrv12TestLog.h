/*
 * Writes the logging switch and creates the folder before it resets the logging state and empties
 * the log, so a test that calls EnableTestLog first reads back through TestLogLines only what was
 * logged since.
 */
#pragma once

// The exchange log switched on in the test's settings folder, and its lines.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/Logging.h"
#include "runtime/settings/SettingsStore.h"

inline void EnableTestLog() {
  dortex::SettingsStore& s = dortex::SettingsStore::Instance();
  s.WriteBool(dortex::kSettingsKey, "Logging", true);
  std::filesystem::create_directories(s.ReadString(dortex::kSettingsKey, "DocumentsFolder", "") + "/Dortex");
  ResetLoggingState();
  ClearLog();
}

inline std::vector<std::string> TestLogLines() {
  std::ifstream log(LogPath());
  std::vector<std::string> out;
  for (std::string line; std::getline(log, line);) out.push_back(line);
  return out;
}

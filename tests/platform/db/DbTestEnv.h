#pragma once

// A fresh embedded database file in a temporary folder, with the settings
// pointed into the same folder.

#include <cstdio>
#include <memory>
#include <string>

#include "TestEnv.h"
#include "platform/db/Database.h"

class TestDatabase {
 public:
  explicit TestDatabase(const std::string& file = "test.fdb") : path_(settings_.dir() / file) {
    TIBDatabase::CreateDatabase(path_);
  }
  const std::string& path() const { return path_; }
  TestSettings& settings() { return settings_; }
  std::unique_ptr<TIBDatabase> Connect() const {
    auto db = std::make_unique<TIBDatabase>(path_);
    db->Open();
    return db;
  }
  // Output of isql-fb running the script on the file (UTF8 connection).
  std::string Isql(const std::string& script) const {
    std::string in = settings_.dir() / "script.sql";
    if (FILE* f = std::fopen(in.c_str(), "w")) {
      std::fputs(script.c_str(), f);
      std::fclose(f);
    }
    std::string cmd = "isql-fb -q -ch UTF8 -user SYSDBA -i '" + in + "' '" + path_ + "' 2>&1";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
      ::pclose(p);
    }
    return out;
  }

 private:
  TestSettings settings_;
  std::string path_;
};

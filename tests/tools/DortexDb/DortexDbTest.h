#pragma once

// DortexDb's tests: settings and documents in a temporary folder, a program
// folder of their own, answers to the message boxes and small database
// helpers.

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QtTestApp.h"
#include "platform/db/DbTestEnv.h"
#include "app/db/MainSchema.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/settings/SettingsStore.h"
#include "tools/DortexDb/Data.h"

namespace dbmtest {

using namespace dortex::dbm;

// Every box shown, and the answers to give (the box's default when none is
// queued). onBox, when set, runs as each box is shown.
struct Boxes {
  static std::vector<dortex::BoxRequest>& shown() {
    static std::vector<dortex::BoxRequest> v;
    return v;
  }
  static std::deque<dortex::BoxAnswer>& answers() {
    static std::deque<dortex::BoxAnswer> a;
    return a;
  }
  static std::function<void(const dortex::BoxRequest&)>& onBox() {
    static std::function<void(const dortex::BoxRequest&)> f;
    return f;
  }
  static dortex::BoxAnswer Handler(const dortex::BoxRequest& r) {
    shown().push_back(r);
    if (onBox()) onBox()(r);
    if (answers().empty()) return r.defaultAnswer;
    const auto a = answers().front();
    answers().pop_front();
    return a;
  }
  static std::vector<std::string> Texts() {
    std::vector<std::string> t;
    for (const auto& r : shown()) t.push_back(r.text);
    return t;
  }
};

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The display name a database holds in INFOBASE.
inline std::string InfoName(const std::string& path) {
  TIBDatabase db(path);
  db.Open();
  TIBTransaction trn(db, {"read", "read_committed", "rec_version"});
  return dortex::app::ReadInfoBaseName(trn);
}

class DortexDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program runs with its application object, which gives the process
    // a UTF-8 locale: the database engine takes file names in it.
    TestApp();
    Boxes::shown().clear();
    Boxes::answers().clear();
    Boxes::onBox() = nullptr;
    dortex::SetBoxHandler(&Boxes::Handler);
    std::filesystem::create_directories(exeDir());
  }
  void TearDown() override {
    dortex::SetBoxHandler(nullptr);
    Boxes::onBox() = nullptr;
  }

  dortex::SettingsStore& reg() { return ts.store(); }
  std::string exeDir() const { return ts.dir() / "bin"; }
  std::string dataDir() const { return ts.docs() + "/Dortex/database/"; }
  std::unique_ptr<TdmData> Start() { return std::make_unique<TdmData>(exeDir()); }

  // Three values of an entry written as an older run (or another program) left them.
  void PutEntry(const std::string& suffix, const std::string& path, const std::string* name, const int* order) {
    const std::string key = dortex::kDatabaseKey;
    reg().WriteString(key, "DBPath" + suffix, path);
    if (name) reg().WriteString(key, "DBName" + suffix, *name);
    if (order) reg().WriteInteger(key, "DBOrder" + suffix, *order);
  }
  void PutEntry(const std::string& suffix, const std::string& path, const std::string& name, int order) {
    PutEntry(suffix, path, &name, &order);
  }

  // A database file with INFOBASE holding the name (none: no INFOBASE).
  std::string MakeDatabase(const std::string& file, const std::string* name) {
    const std::string path = ts.dir() / file;
    TIBDatabase::CreateDatabase(path);
    if (name) {
      TIBDatabase db(path);
      db.Open();
      dortex::app::WriteInfoBaseName(db, *name);
    }
    return path;
  }
  std::string MakeDatabase(const std::string& file, const std::string& name) { return MakeDatabase(file, &name); }

  // A fixed moment for the registration suffixes: 15.06.24 09:30:05.127.
  static std::chrono::system_clock::time_point FixedNow() {
    std::tm tm{};
    tm.tm_mday = 15;
    tm.tm_mon = 5;
    tm.tm_year = 124;
    tm.tm_hour = 9;
    tm.tm_min = 30;
    tm.tm_sec = 5;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(127);
  }

  TestSettings ts;
};

}  // namespace dbmtest

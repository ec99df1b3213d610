#pragma once

// A fresh embedded database file in a temporary folder, with the settings
// pointed into the same folder.

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
    return CommandOutput("isql-fb -q -ch UTF8 -user SYSDBA -i '" + in + "' '" + path_ + "' 2>&1");
  }

 private:
  TestSettings settings_;
  std::string path_;
};

// Runs one statement in a transaction of its own (described by the given
// parameter words; none: the default one) and commits it.
inline void ExecSql(TIBDatabase& db, const std::string& sql, const DbParams& params = {},
                    std::vector<std::string> transaction = {}) {
  TIBTransaction trn(db, std::move(transaction));
  TIBSQL q(trn);
  q.SetSQL(sql);
  q.SetParams(params);
  q.ExecQuery();
  trn.Commit();
}

// A connection to a fresh database with one read-committed, no-wait
// transaction on it, as most tests of the database layer work.
class TestConnection {
 public:
  TestConnection()
      : db(tdb.Connect()),
        trn(std::make_unique<TIBTransaction>(*db, std::vector<std::string>{"read_committed", "rec_version", "nowait"})) {}

  // Runs one statement in trn and commits it.
  void Exec(const std::string& sql, const DbParams& params = {}) {
    TIBSQL q(*trn);
    q.SetSQL(sql);
    q.SetParams(params);
    q.ExecQuery();
    trn->Commit();
  }

  TestDatabase tdb;
  std::unique_ptr<TIBDatabase> db;
  std::unique_ptr<TIBTransaction> trn;
};

// The first column of the first row a select returns (null for no row), in
// a read-committed transaction of its own.
inline DbValue QueryValue(TIBDatabase& db, const std::string& sql) {
  TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(trn);
  q.SetSQL(sql);
  q.ExecQuery();
  DbValue v = q.Eof() ? DbValue() : q.Field(0);
  q.Close();
  trn.Commit();
  return v;
}

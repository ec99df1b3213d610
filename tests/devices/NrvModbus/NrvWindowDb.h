#pragma once

// What the data-window tests of the Nrv Modbus families share: statements
// on the seeded database, the device's model row and settings blocks
// written value by value.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "platform/db/DataSet.h"

namespace nrvwintest {

// Runs a statement in a transaction of its own; the first field of a
// "returning" statement.
inline DbValue Exec(TIBDatabase& db, const std::string& sql, const DbParams& params) {
  TIBTransaction trn(db, {"concurrency", "nowait"});
  trn.StartTransaction();
  TIBSQL q(trn);
  q.SetSQL(sql);
  q.SetParams(params);
  q.ExecQuery();
  DbValue v;
  if (sql.find("returning") != std::string::npos) v = q.Field(0);
  q.Close();
  trn.Commit();
  return v;
}

// Inserts a row and returns its key.
inline DbValue Insert(TIBDatabase& db, const std::string& table, const DbParams& values, const std::string& key) {
  std::string cols, marks;
  for (const auto& [name, v] : values) {
    cols += (cols.empty() ? "" : ", ") + name;
    marks += (marks.empty() ? ":" : ", :") + name;
  }
  return Exec(db, "insert into " + table + " (" + cols + ") values (" + marks + ") returning " + key, values);
}

// MODEL_ID and TYPE_ID of a model name.
inline std::pair<DbValue, DbValue> Model(TIBDatabase& db, const std::string& name) {
  TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
  TIBSQL m(trn);
  m.SetSQL("select MODEL_ID, TYPE_ID from DEVMODELS where MODEL_NAME = :N");
  m.SetParams({{"N", name}});
  m.ExecQuery();
  std::pair<DbValue, DbValue> ids{m.Field(0), m.Field(1)};
  m.Close();
  trn.Commit();
  return ids;
}

inline void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutF(std::vector<uint8_t>& b, size_t at, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  Put32(b, at, u);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace nrvwintest

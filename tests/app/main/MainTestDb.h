#pragma once

// The main program's test database and helpers shared by the window tests:
// a main schema with two device types, four models and a few devices, small
// statement helpers and a hook on the next modal dialog.

#include <QApplication>
#include <QAbstractItemModel>
#include <QStringList>
#include <QTableView>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "app/db/MainSchema.h"
#include "platform/db/Database.h"
#include "platform/db/DbHelpers.h"

namespace maintest {

inline void Exec(TIBDatabase& db, const std::string& sql, const DbParams& params = {}) {
  ExecCommitted(db, sql, params);
}

inline DbValue Scalar(TIBDatabase& db, const std::string& sql, const DbParams& params = {}) {
  TIBTransaction trn(db, {"read", "read_committed", "rec_version"});
  TIBSQL q(trn);
  q.SetSQL(sql);
  q.SetParams(params);
  q.ExecQuery();
  DbValue v = q.Eof() ? DbValue() : q.Field(0);
  trn.Commit();
  return v;
}

// A database with the main schema, two device types and a few devices.
inline std::string MakeDatabase(const std::string& path, bool devices = true) {
  TIBDatabase::CreateDatabase(path);
  TIBDatabase db(path);
  db.Open();
  dortex::app::CheckDatabaseSchema(db);
  dortex::app::WriteInfoBaseName(db, "Тестовая база");
  Exec(db, "insert into DEVTYPES (TYPE_NAME) values ('Тепловычислители')");
  Exec(db, "insert into DEVTYPES (TYPE_NAME) values ('Расходомеры')");
  const char* models[][4] = {{"Тепловычислители", "ВКТ-7", "00000000", "15"},
                             {"Тепловычислители", "НРВ-Н3", "00000", "3"},
                             {"Тепловычислители", "Прибор-6", "0", "6"},
                             {"Расходомеры", "VA-Z", "00000", "4"}};
  for (auto& m : models)
    Exec(db,
         "insert into DEVMODELS (TYPE_ID, MODEL_NAME, NUM_MASK, DLL_ID) select TYPE_ID, :M, :K, :D from DEVTYPES "
         "where TYPE_NAME = :T",
         {{"T", m[0]}, {"M", m[1]}, {"K", m[2]}, {"D", std::stoi(m[3])}});
  if (devices) {
    const std::pair<const char*, long long> devs[] = {
        {"ВКТ-7", 1234}, {"ВКТ-7", 5678}, {"НРВ-Н3", 42}, {"VA-Z", 0x8000 + 77}};
    for (auto& [model, num] : devs)
      Exec(db,
           "insert into DEVICES (TYPE_ID, MODEL_ID, DEV_NUM, PTR_ID, PST_ID) select TYPE_ID, MODEL_ID, :N, 0, 0 "
           "from DEVMODELS where MODEL_NAME = :M",
           {{"N", num}, {"M", model}});
  }
  return path;
}

inline std::unique_ptr<TIBDatabase> Connect(const std::string& path) {
  auto db = std::make_unique<TIBDatabase>(path);
  db->Open();
  return db;
}

inline QStringList Column(QTableView* grid, int col) {
  QStringList out;
  auto* m = grid->model();
  for (int r = 0; r < m->rowCount(); ++r) out << m->data(m->index(r, col)).toString();
  return out;
}

// Runs f once the next modal dialog is up.
inline void WhenModal(std::function<void(QWidget*)> f) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, f] {
    if (QWidget* w = QApplication::activeModalWidget()) {
      timer->stop();
      timer->deleteLater();
      f(w);
    }
  });
  timer->start();
}

}  // namespace maintest

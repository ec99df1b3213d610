// The program in a state an end signal has to cut short, made on purpose:
//
//   end_signal_states <mode> <database> <marker>
//
// schema:  the database opens and its schema step goes on and on (rows
//          written and committed one by one), the marker written once it
//          is under way and again once its statements were stopped;
// held:    the main window's thread is held (as by a device's connect that
//          never comes) once the window is up, the marker written first;
// storing: the window's thread is held as in "held", while a thread of its
//          own (as a read's store) runs long statements one after the other,
//          each writing "start <n>" and "end <n>" rows in transactions of
//          their own at its beginning and its end;
// failing: the window's thread is held until an end signal is pending,
//          then the hold fails as a connect does and the failure is told
//          in a box. Every box that opens once the window is up (or while
//          the schema step runs) is written to <marker>.boxes.

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "app/db/MainSchema.h"
#include "app/main/Messages.h"
#include "app/main/StartUp.h"
#include "platform/db/Database.h"
#include "platform/db/DbHelpers.h"
#include "platform/gui/AppStart.h"
#include "runtime/events/OperatorPrompt.h"

namespace {
std::string g_marker;

void Mark(const std::string& path, const std::string& line) {
  std::ofstream(path, std::ios::app) << line << "\n";
}

dortex::BoxAnswer LogBox(const dortex::BoxRequest& r) {
  Mark(g_marker + ".boxes", r.text);
  return r.defaultAnswer;
}

// The first column of the first row, on a connection of its own.
int QueryValueOf(const std::string& path, const std::string& sql) {
  TIBDatabase db(path);
  db.Open();
  TIBTransaction trn(db, {"read", "read_committed", "rec_version"});
  TIBSQL q(trn);
  q.SetSQL(sql);
  q.ExecQuery();
  return q.Eof() ? 0 : q.Field(0).AsInteger();
}

bool SignalPending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGTERM) == 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  dortex::BlockEndSignals();
  QApplication app(argc, argv);
  const std::string mode = argv[1];
  g_marker = argv[3];
  dortex::SetBoxHandler(&LogBox);
  dortex::app::SetMessageHook([](const dortex::app::MsgRequest& r) {
    Mark(g_marker + ".boxes", r.text.toStdString());
    return false;
  });
  dortex::app::DatabaseOpener open;
  if (mode == "schema")
    open = [](const std::string& path, const std::function<void()>& attached) {
      auto db = std::make_unique<TIBDatabase>(path);
      db->Open();
      attached();
      dortex::app::CheckDatabaseSchema(*db);
      Mark(g_marker, "under way");
      try {
        for (int i = 0;; ++i)
          ExecCommitted(*db, "insert into LOG (LOG_DATE, LOG_EVENT) values (current_timestamp, :E)",
                        {{"E", "step " + std::to_string(i)}});
      } catch (const EStatementsStopped&) {
        // Came back from the statement under way, and ran no other.
        Mark(g_marker, "stopped");
        throw;
      }
      return db;
    };
  // A store's statements beside the held window.
  std::thread store;
  auto storing = [path = std::string(argv[2])] {
    try {
      TIBDatabase db(path);
      db.Open();
      ExecCommitted(db, "create sequence G_STEP");
      ExecCommitted(db,
                    "create procedure LONG_STEP as declare i integer = 0; declare n integer; begin "
                    "n = gen_id(G_STEP, 1); "
                    "in autonomous transaction do "
                    "insert into LOG (LOG_DATE, LOG_EVENT) values (current_timestamp, 'start ' || :n); "
                    "while (i < 300000) do i = i + 1; "
                    "in autonomous transaction do "
                    "insert into LOG (LOG_DATE, LOG_EVENT) values (current_timestamp, 'end ' || :n); "
                    "end");
      for (;;) ExecCommitted(db, "execute procedure LONG_STEP");
    } catch (const EStatementsStopped&) {
    }
  };
  // Once the main window is up, its thread is held.
  QTimer window;
  QObject::connect(&window, &QTimer::timeout, [&] {
    if (mode == "schema") return;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() != "FormDevices" || !w->isVisible()) continue;
      window.stop();
      // What the start told (missing transports here) came before the signal.
      std::remove((g_marker + ".boxes").c_str());
      dortex::SetBoxHandler(&LogBox);  // in place of the window's boxes
      if (mode == "storing") {
        store = std::thread(storing);
        store.detach();
        // Under way: the first statement has begun.
        while (QueryValueOf(argv[2], "select count(*) from LOG where LOG_EVENT starting with 'start '") == 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      Mark(g_marker, "held");
      while (mode != "failing" || !SignalPending()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      dortex::ShowTopBox(dortex::BoxKind::Error, "Ошибка", "Ошибка соединения с адаптером");
      return;
    }
  });
  window.start(20);
  return dortex::app::RunDortex({argv[2]}, dortex::app::kOpenBound, open);
}

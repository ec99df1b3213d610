#include "app/main/StartUp.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <thread>

#include "app/db/MainSchema.h"
#include "app/main/FormDevices.h"
#include "app/main/Messages.h"
#include "runtime/JQException.h"
#include "platform/db/Database.h"
#include "platform/db/DbHelpers.h"
#include "platform/gui/AppStart.h"
#include "platform/gui/GuiEvents.h"
#include "runtime/paths/Paths.h"
#include "runtime/process/StartProgram.h"

namespace dortex::app {

bool StartDatabaseManager(QWidget* owner) {
  const QString folder = QString::fromStdString(dortex::ProgramFolder());
  const QString path = folder + "/DortexDb";
  if (!QFileInfo(path).isExecutable()) {
    ShowError(owner,
              "Программа выбора базы данных DortexDb не найдена в папке программы:\n" + folder +
                  "\n\nУкажите путь к базе данных в командной строке: Dortex <база данных>.");
    return false;
  }
  if (!dortex::StartDetachedProgram(path.toStdString(), {}, folder.toStdString())) {
    ShowError(owner, "Невозможно запустить программу выбора базы данных:\n" + path);
    return false;
  }
  return true;
}

std::unique_ptr<TIBDatabase> OpenMainDatabase(const std::string& path) {
  return OpenCheckedDatabase(path);
}

std::string NoAnswerText(const std::string& path, std::chrono::seconds bound) {
  return "Ошибка доступа к БД:\n\nБаза данных " + path + " не открылась за " + std::to_string(bound.count()) +
         " с: возможно, она повреждена.\n\n" + kDamagedDatabaseText;
}

namespace {

// The database opened by a worker while the window's thread keeps its
// event loop (an end signal is taken at any moment of the opening).
struct Opening {
  std::atomic<bool> attached{false};  // the server has answered the attach
  std::atomic<bool> done{false};
  std::atomic<bool> stop{false};  // an end signal: no statement after the one under way
  std::unique_ptr<TIBDatabase> db;  // the worker's until done
  std::exception_ptr failure;
};

// How long an end signal waits for the statement the schema step has under
// way.
constexpr std::chrono::milliseconds kStatementEndBound{800};
// The same for the statements under way when the program leaves beside its
// window's thread (after that thread's half second).
constexpr std::chrono::milliseconds kLeavingStatementsBound{400};

// Leaves the program at once: a worker is still inside the database
// client, which neither returns nor lets the program's end go through.
[[noreturn]] void LeaveNow() {
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace

std::string StartUpFailureText(const std::exception& e) {
  if (auto* db = dynamic_cast<const EIBError*>(&e)) return ServerFailureText("Ошибка доступа к БД", *db, ":\n\n");
  if (auto* jq = dynamic_cast<const JQException*>(&e)) return jq->text;
  return "Произошла неизвестная ошибка.";
}

int RunDortex(const std::vector<std::string>& args, std::chrono::seconds openBound, const DatabaseOpener& open) {
  // The program's name; no display name, which the window system would add
  // to every window's caption.
  QApplication::setApplicationName("Дортекс");
  dortex::InstallGuiHandlers();
  // A signal the window's thread does not take in time ends the program
  // beside it: the statements other threads (reads' stores) have under way
  // end first, and no other begins.
  dortex::SetBeforeLeaving([] { StopAllStatements(kLeavingStatementsBound); });
  if (args.empty() || args[0].empty()) {
    StartDatabaseManager(nullptr);
    return 0;
  }
  std::unique_ptr<TIBDatabase> db;
  {
    // An end signal while the database opens or its failure is shown ends
    // the program there: the box closes and the database list manager is
    // not started.
    dortex::StartUpEndSignals startUp;
    auto fail = [&startUp](const QString& text) {
      if (!startUp.Requested()) ShowError(nullptr, text);
      if (!startUp.Requested()) StartDatabaseManager(nullptr);
      return 0;
    };
    // The database opens on a worker. The window's thread waits with its
    // event loop running, so an end signal ends the program at any moment.
    // A server that does not answer the attach within the bound (a header
    // the engine cannot make sense of may leave it waiting for ever) ends
    // the start as a database that cannot be opened.
    auto opening = std::make_shared<Opening>();
    std::thread worker([opening, path = args[0], open] {
      StopStatementsOn stopOnSignal(opening->stop);
      try {
        const auto attached = [&opening] { opening->attached = true; };
        opening->db = open ? open(path, attached) : OpenCheckedDatabase(path, attached);
      } catch (...) {
        opening->failure = std::current_exception();
      }
      opening->attached = true;
      opening->done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + openBound;
    {
      QEventLoop wait;
      QTimer poll;
      std::chrono::steady_clock::time_point signalled{};
      QObject::connect(&poll, &QTimer::timeout, &wait, [&] {
        // A signal while the schema is brought up to date lets the
        // statement under way finish and runs no other: what was committed
        // stays, and the next start makes the rest. A statement that does
        // not come back within the bound, or an attach under way, is left.
        const auto now = std::chrono::steady_clock::now();
        if (startUp.Requested() && !opening->stop) {
          opening->stop = true;
          signalled = now;
        }
        if (opening->done || (!opening->attached && (opening->stop || now >= deadline)) ||
            (opening->stop && now - signalled >= kStatementEndBound))
          wait.quit();
      });
      poll.start(20);
      wait.exec();
    }
    if (!opening->done) {
      // The worker is still inside the attach or the schema check.
      worker.detach();
      if (!startUp.Requested()) fail(QString::fromStdString(NoAnswerText(args[0], openBound)));
      LeaveNow();
    }
    worker.join();
    if (opening->failure) {
      try {
        std::rethrow_exception(opening->failure);
      } catch (const std::exception& e) {
        return fail(QString::fromStdString(StartUpFailureText(e)));
      } catch (...) {
        return fail("Произошла неизвестная ошибка.");
      }
    }
    db = std::move(opening->db);
    if (startUp.Requested()) return 0;
  }
  return RunGuarded([&db] {
    TFormDevices window(std::move(db));
    // SIGTERM, SIGINT and SIGHUP end the program as closing the window does.
    dortex::OnEndSignal([&window] { window.CloseWithoutQuestion(); }, &window);
    // The program ends with its main window, whatever other window (the
    // help window, a data window) is still open.
    QObject::connect(&window, &TFormDevices::Closed, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    window.show();
    QApplication::exec();
  });
}

int RunGuarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    ShowError(nullptr, QString::fromUtf8(e.what()), "Дортекс");
  } catch (...) {
    ShowError(nullptr, QString(), "Дортекс");
  }
  return 0;
}

}  // namespace dortex::app

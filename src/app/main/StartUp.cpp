#include "app/main/StartUp.h"

#include <QApplication>
#include <QFileInfo>
#include <QProcess>

#include "app/db/MainSchema.h"
#include "app/main/FormDevices.h"
#include "app/main/Messages.h"
#include "runtime/JQException.h"
#include "platform/db/Database.h"
#include "platform/db/DbHelpers.h"
#include "platform/gui/AppStart.h"
#include "platform/gui/GuiEvents.h"
#include "runtime/paths/Paths.h"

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
  if (!QProcess::startDetached(path, {}, folder)) {
    ShowError(owner, "Невозможно запустить программу выбора базы данных:\n" + path);
    return false;
  }
  return true;
}

std::unique_ptr<TIBDatabase> OpenMainDatabase(const std::string& path) {
  return OpenCheckedDatabase(path);
}

std::string StartUpFailureText(const std::exception& e) {
  if (auto* db = dynamic_cast<const EIBError*>(&e)) return ServerFailureText("Ошибка доступа к БД", *db, ":\n\n");
  if (auto* jq = dynamic_cast<const JQException*>(&e)) return jq->text;
  return "Произошла неизвестная ошибка.";
}

int RunDortex(const std::vector<std::string>& args) {
  // The program's name; no display name, which the window system would add
  // to every window's caption.
  QApplication::setApplicationName("Дортекс");
  dortex::InstallGuiHandlers();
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
    try {
      db = OpenMainDatabase(args[0]);
    } catch (const std::exception& e) {
      return fail(QString::fromStdString(StartUpFailureText(e)));
    } catch (...) {
      return fail("Произошла неизвестная ошибка.");
    }
    if (startUp.Requested()) return 0;
    // A read-only database is shown, but no read can be stored in it.
    const std::string readOnly = ReadOnlyNotice(*db);
    if (!readOnly.empty()) ShowWarning(nullptr, QString::fromStdString(readOnly));
    if (startUp.Requested()) return 0;
  }
  try {
    TFormDevices window(std::move(db));
    // SIGTERM, SIGINT and SIGHUP end the program as closing the window does.
    dortex::OnEndSignal([&window] { window.CloseWithoutQuestion(); }, &window);
    // The program ends with its main window, whatever other window (the
    // help window, a data window) is still open.
    QObject::connect(&window, &TFormDevices::Closed, qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    window.show();
    QApplication::exec();
  } catch (const std::exception& e) {
    ShowError(nullptr, QString::fromStdString(e.what()));
  }
  return 0;
}

}  // namespace dortex::app

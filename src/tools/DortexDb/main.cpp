#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/gui/AppStart.h"
#include "platform/gui/GuiEvents.h"
#include "tools/DortexDb/Databases.h"

using namespace dortex::dbm;

namespace {
// "DortexDb --register <database>": registers the database as "Подключить"
// would, without a window (the run command of scripts/dortex.sh uses it for
// the database it makes). A database in the list already is left as it is.
int RegisterFromCommandLine(int argc, char** argv) {
  // The application object gives the process the locale the database
  // engine takes file names in.
  QCoreApplication app(argc, argv);
  const std::string path = argv[2];
  try {
    TdmData data;
    if (data.RegisterIfMissing(path))
      std::printf("База данных зарегистрирована: %s\n", path.c_str());
    else
      std::printf("База данных уже зарегистрирована: %s\n", path.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
}  // namespace

int main(int argc, char** argv) {
  dortex::BlockEndSignals();  // before any thread (see AppStart.h)
  if (argc == 3 && std::strcmp(argv[1], "--register") == 0) return RegisterFromCommandLine(argc, argv);
  dortex::PrepareRussianQt();  // before the application object
  QApplication app(argc, argv);
  dortex::InstallRussianTranslations();
  QApplication::setApplicationName("DortexDb");
  dortex::InstallGuiHandlers();
  std::unique_ptr<TdmData> data;
  try {
    data = std::make_unique<TdmData>();
  } catch (const std::exception& e) {
    ShowMessage(dortex::BoxKind::Error, QString::fromUtf8(e.what()));
    return 1;
  }
  TfrmDatabases window(*data);
  // An end signal closes the window (open dialogs are cancelled first).
  dortex::OnEndSignal(
      [&window] {
        for (QWidget* w : QApplication::topLevelWidgets())
          if (w != &window && w->isVisible() && w->isModal()) w->close();
        window.close();
      },
      &window);
  window.show();
  return QApplication::exec();
}

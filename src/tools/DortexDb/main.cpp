#include <QApplication>

#include <exception>
#include <memory>

#include "platform/gui/AppStart.h"
#include "platform/gui/GuiEvents.h"
#include "tools/DortexDb/Databases.h"

using namespace dortex::dbm;

int main(int argc, char** argv) {
  dortex::BlockEndSignals();  // before any thread (see AppStart.h)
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

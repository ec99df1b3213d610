/*
 * Builds the configurator window on the default folders and runs the Qt event loop until it ends;
 * an end signal closes the window as the operator would.
 */
#include <QApplication>

#include "platform/gui/AppStart.h"
#include "platform/gui/GuiEvents.h"
#include "platform/gui/WindowFit.h"
#include "tools/QjXqIni/FormMain.h"

int main(int argc, char** argv) {
  dortex::BlockEndSignals();  // before any thread (see AppStart.h)
  QApplication app(argc, argv);
  dortex::InstallRussianTranslations();
  QApplication::setApplicationName("QjXqIni");
  dortex::InstallGuiHandlers();
  dortex::FitWindowsOnShow(&app);
  dortex::qjxqini::TFormMain window(dortex::qjxqini::TConfigFolders::Default());
  dortex::OnEndSignal([&window] { window.close(); }, &window);
  window.FormShow();
  window.show();
  return QApplication::exec();
}

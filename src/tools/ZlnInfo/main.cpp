#include <QApplication>

#include "platform/gui/AppStart.h"
#include "platform/gui/GuiEvents.h"
#include "platform/gui/WindowFit.h"
#include "tools/ZlnInfo/VersionZln.h"

int main(int argc, char** argv) {
  dortex::BlockEndSignals();  // before any thread (see AppStart.h)
  QApplication app(argc, argv);
  dortex::InstallRussianTranslations();
  QApplication::setApplicationName(dortex::zlninfo::kAppTitle);
  dortex::InstallGuiHandlers();
  dortex::FitWindowsOnShow(&app);  // its windows centred and whole, as in the other programs
  dortex::zlninfo::TFormVersionZln window;
  dortex::OnEndSignal([&window] { window.close(); }, &window);
  window.show();
  return QApplication::exec();
}

#include <QApplication>

#include <string>
#include <vector>

#include "app/main/StartUp.h"
#include "platform/gui/AppStart.h"

int main(int argc, char** argv) {
  // Before any thread starts or the database client attaches (see AppStart.h).
  dortex::BlockEndSignals();
  // Qt's own dialogs in Russian (see AppStart.h): before the application object.
  dortex::PrepareRussianQt();
  QApplication app(argc, argv);
  dortex::InstallRussianTranslations();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return dortex::app::RunDortex(args);
}

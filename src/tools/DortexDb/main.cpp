#include <QApplication>

#include <exception>
#include <memory>

#include "platform/gui/GuiEvents.h"
#include "tools/DortexDb/Databases.h"

using namespace dortex::dbm;

int main(int argc, char** argv) {
  QApplication app(argc, argv);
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
  window.show();
  return QApplication::exec();
}

#include "platform/gui/Help.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

namespace dortex {

QString HelpPage(const std::string& exeDir, const QString& keyword) {
  const QString page =
      QString::fromStdString(exeDir) + "help/" + (keyword.isEmpty() ? QString("introduction") : keyword) + ".htm";
  return QFileInfo::exists(page) ? page : QString();
}

bool ShowHelp(const std::string& exeDir, const QString& keyword) {
  const QString page = HelpPage(exeDir, keyword);
  if (page.isEmpty()) return false;
  QDesktopServices::openUrl(QUrl::fromLocalFile(page));
  return true;
}

}  // namespace dortex

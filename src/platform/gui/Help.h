#pragma once

// The bundled help: one HTML page per keyword in the program folder's
// "help" folder, shown in the suite's own help window. Help is off for a
// keyword whose page is missing.

#include <QString>

#include <functional>
#include <string>

class QObject;
class QWidget;

namespace dortex {

// The help page of a keyword ("help/<keyword>.htm" under exeDir, which ends
// with "/"; "introduction" for an empty keyword), or "" when there is none.
QString HelpPage(const std::string& exeDir, const QString& keyword);
// Opens the page of the keyword in the help window; false when help is off.
bool ShowHelp(const std::string& exeDir, const QString& keyword);
// The help window (one for the program; null before the first help).
QWidget* HelpWindow();
// The help keyword of a window: its own "helpKeyword" property or that of
// the nearest window that owns it; "" when none has one.
QString HelpKeyword(const QWidget* window);
// F1 anywhere in the program opens the page of the active window's keyword
// (the introduction when it has none). The filter belongs to `owner`.
// `exeDir` gives the program folder (ending with "/") when the key is pressed.
void InstallHelpKey(std::function<std::string()> exeDir, QObject* owner);

}  // namespace dortex

#pragma once

// The bundled help: one HTML page per keyword in the program folder's
// "help" folder. Help is off for a keyword whose page is missing.

#include <QString>

#include <string>

namespace dortex {

// The help page of a keyword ("help/<keyword>.htm" under exeDir, which ends
// with "/"; "introduction" for an empty keyword), or "" when there is none.
QString HelpPage(const std::string& exeDir, const QString& keyword);
// Opens the page of the keyword; false when help is off.
bool ShowHelp(const std::string& exeDir, const QString& keyword);

}  // namespace dortex

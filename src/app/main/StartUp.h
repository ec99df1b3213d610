#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

class QWidget;
class TIBDatabase;

namespace dortex::app {

// Starts the database list manager DortexDb from the program folder (working
// folder: the program folder). When it is not there or cannot be started,
// says so in a message box and returns false.
bool StartDatabaseManager(QWidget* owner);

// Opens the database named on the command line and brings its schema up to
// date. Throws on failure.
std::unique_ptr<TIBDatabase> OpenMainDatabase(const std::string& path);

// The message the start-up shows for a failure of OpenMainDatabase.
std::string StartUpFailureText(const std::exception& e);

// The program: the application object exists; args are the command-line
// arguments after the program name. Returns the exit code.
int RunDortex(const std::vector<std::string>& args);

}  // namespace dortex::app

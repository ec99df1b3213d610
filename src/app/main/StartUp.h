#pragma once

#include <chrono>
#include <exception>
#include <functional>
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

// How long the start waits for the server to answer the attach of the
// database (a file whose header the engine cannot make sense of may leave
// it waiting for ever).
inline constexpr std::chrono::seconds kOpenBound{30};

// The start-up failure of a database whose attach the server did not answer
// within the bound: the database may be damaged, and what to do.
std::string NoAnswerText(const std::string& path, std::chrono::seconds bound);

// The program: the application object exists; args are the command-line
// arguments after the program name. Returns the exit code. The database
// opens on a worker while the event loop takes the end signals: a signal
// ends the program at any moment of the opening. An attach not answered
// within openBound ends the start with NoAnswerText (the program leaves at
// once then, its worker still inside the database client).
// `open` opens and checks the database on the worker (OpenCheckedDatabase).
using DatabaseOpener =
    std::function<std::unique_ptr<TIBDatabase>(const std::string& path, const std::function<void()>& attached)>;
int RunDortex(const std::vector<std::string>& args, std::chrono::seconds openBound = kOpenBound,
              const DatabaseOpener& open = {});

// The program's body as the entry runs it: an exception that leaves it is
// shown in the standard exception box (caption "Дортекс", error icon, OK)
// with its message, one of no standard class with an empty message. Returns
// 0 in every case.
int RunGuarded(const std::function<void()>& body);

}  // namespace dortex::app

#pragma once

// What every program of the suite does at its start: the end signals taken
// by the event loop, and Qt's own texts in Russian.
//
//   int main(int argc, char** argv) {
//     dortex::BlockEndSignals();          // first, before any thread
//     dortex::PrepareRussianQt();         // before the application object
//     QApplication app(argc, argv);
//     dortex::InstallRussianTranslations();
//     ...
//     dortex::OnEndSignal([&] { window.CloseWithoutQuestion(); }, &app);
//     return app.exec();
//   }

#include <functional>
#include <memory>

class QObject;

namespace dortex {

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread. Called first in
// main, before any thread starts and before the database client attaches:
// threads inherit the mask, so no handler of a library (the database client
// installs one that only shuts its engine down) ever runs; the signals wait
// for OnEndSignal.
void BlockEndSignals();

// Takes the blocked end signals through a descriptor watched by the event
// loop and calls onSignal in the GUI thread for the first of them (later
// ones are taken and dropped). A signal sent before this call is taken at
// once. The watcher lives as a child of parent.
void OnEndSignal(std::function<void()> onSignal, QObject* parent);

// Runs just before the program leaves on an end signal its window's thread
// did not take in time (OnEndSignal), in the watcher's thread: e.g. to let
// the database statements under way end. Set once, before the window.
void SetBeforeLeaving(std::function<void()> hook);

// Work of the window's thread that an end signal must not cut short (the
// libraries' loading, whose plug-ins make their tables): while one is
// alive, a signal the window's thread has not taken yet waits for it to
// end instead of ending the program beside it (OnEndSignal).
class EndSignalHold {
 public:
  EndSignalHold();
  ~EndSignalHold();
  EndSignalHold(const EndSignalHold&) = delete;
  EndSignalHold& operator=(const EndSignalHold&) = delete;
};

// The end signals during a program's start-up, before its main window takes
// them with OnEndSignal: a signal cancels every open dialog (a start-up
// message box, e.g. a database that cannot be opened) and Requested() turns
// true, so the start-up ends instead of going on. Destroying the guard
// hands the signals on: one that comes later waits for OnEndSignal.
//
//   dortex::StartUpEndSignals startUp;
//   if (!Open(db)) { if (!startUp.Requested()) ShowError(...); return 0; }
class StartUpEndSignals {
 public:
  StartUpEndSignals();
  ~StartUpEndSignals();
  StartUpEndSignals(const StartUpEndSignals&) = delete;
  StartUpEndSignals& operator=(const StartUpEndSignals&) = delete;
  bool Requested() const { return *requested_; }

 private:
  QObject* owner_;
  std::shared_ptr<bool> requested_;
};

// Called before the application object is made: Qt's own dialogs (the file
// and print dialogs) show Russian dates, month names and file types whatever
// the system's locale. Qt reads the locale from the environment once, when
// the application object is made; only the categories of dates and texts
// are set to Russian there, so numbers keep the system's decimal point. The
// C library's locale stays the system's (InstallRussianTranslations sets it
// back after the application object has set it).
void PrepareRussianQt();

// Loads Qt's Russian translations (standard buttons, file and print
// dialogs, messages of Qt's own) into the running application, and fits the
// file dialogs' columns to their texts (FitFileDialogColumns). False when
// the translations are not installed; the texts stay English then.
bool InstallRussianTranslations();

}  // namespace dortex

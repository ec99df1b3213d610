#pragma once

// What every program of the suite does at its start: the end signals taken
// by the event loop, and Qt's own texts in Russian.
//
//   int main(int argc, char** argv) {
//     dortex::BlockEndSignals();          // first, before any thread
//     QApplication app(argc, argv);
//     dortex::InstallRussianTranslations();
//     ...
//     dortex::OnEndSignal([&] { window.CloseWithoutQuestion(); }, &app);
//     return app.exec();
//   }

#include <functional>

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

// Loads Qt's Russian translations (standard buttons, file and print
// dialogs, messages of Qt's own) into the running application. False when
// they are not installed; the texts stay English then.
bool InstallRussianTranslations();

}  // namespace dortex

#pragma once

// The analyser actions of the main window's device menu, apart from the
// menu itself and the period dialog: run the analyser over a device and
// decide whether the journal is to be shown, and edit a device's test
// script.

#include <functional>

#include "platform/db/Database.h"

class QWidget;
class TFormEvents;
class TfrmScriptEditor;

namespace dortex::app {

// "Анализировать данные" after the period dialog: runs the analyser on the
// connection over the device's rows of the period (zero dates: all rows).
// When the analysis wrote a finding, or the journal holds an entry of the
// device in the period, sets the journal window's filter to the device and
// the period and returns true: the caller shows the window modally.
// Otherwise shows "Некор. параметров не обнаружено" and returns false.
// Failures of the analysis pass to the caller.
bool AnalyseDeviceData(TIBDatabase& db, TFormEvents& journal, int devId, double first, double last);

// "Журнал анализатора...": the journal window filtered by the device.
void FilterJournalByDevice(TFormEvents& journal, int devId);

// "Cкрипт анализатора...": loads the device's stored script into the
// editor, runs it (exec: QDialog::exec by default) and on OK stores the
// script joined from the three bodies and commits trnw. Returns true when a
// script was stored. Failures pass to the caller; nothing is stored then.
bool EditDeviceTestScript(TIBTransaction& trnw, int devId, QWidget* owner,
                          const std::function<int(TfrmScriptEditor&)>& exec = {});

}  // namespace dortex::app

/*
 * Runs the data analyser over one device and decides from its result what the journal window will
 * show, or edits the device's test script. The analysis only sets the journal's filter; showing
 * the window is left to the caller. Script editing works in the caller's transaction and ends it
 * on OK, on cancel and on a failed write.
 */
#include "app/journal/AnalyserActions.h"

#include "app/journal/FormEvents.h"
#include "common/analyser/DataAnalizer.h"
#include "common/analyser/ScriptEditor.h"
#include "runtime/events/OperatorPrompt.h"

namespace dortex::app {

bool AnalyseDeviceData(TIBDatabase& db, TFormEvents& journal, int devId, double first, double last) {
  bool clean;
  {
    DataAnalizer analyser(&db);
    clean = analyser.RunAnalysis(devId, first, last);
  }
  // An earlier finding counts too: the journal is asked even after a clean run, but not when this
  // run already found something.
  if (!clean || journal.HasEventsOnDay(devId, first, last)) {
    journal.FilterByDevice(devId, first, last);
    return true;
  }
  BoxRequest box;
  box.text = "Некор. параметров не обнаружено";
  box.caption = "Информация";
  box.kind = BoxKind::Information;
  box.buttons = BoxButtons::Ok;
  ShowBox(box);
  return false;
}

void FilterJournalByDevice(TFormEvents& journal, int devId) { journal.FilterByDevice(devId, 0, 0); }

bool EditDeviceTestScript(TIBTransaction& trnw, int devId, QWidget* owner,
                          const std::function<int(TfrmScriptEditor&)>& exec) {
  std::string stored = ReadTestScript(trnw, devId);
  TfrmScriptEditor editor(owner);
  if (!stored.empty()) editor.LoadScript(stored);
  int result = exec ? exec(editor) : editor.exec();
  if (result != QDialog::Accepted) {
    if (trnw.InTransaction()) trnw.Commit();
    return false;
  }
  try {
    WriteTestScript(trnw, devId, editor.StoredScript());
    trnw.Commit();
  } catch (...) {
    if (trnw.InTransaction()) trnw.Rollback();
    throw;
  }
  return true;
}

}  // namespace dortex::app

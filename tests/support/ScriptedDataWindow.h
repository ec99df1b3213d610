#pragma once

// A family's data window with the operator's dialogs replaced for tests: the
// report manager picks the row `reportRow` after `reportChoice` ticked its
// boxes, the preview keeps the laid-out text (and writes a PDF when
// `reportPdf` is set), the chart runs `chartSteps` instead of its modal
// loop, and messages are kept instead of shown.

#include <QListWidget>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/report/ReportRender.h"
#include "plugin/datawin/ChartWindowBase.h"
#include "plugin/report/FormCreateRep.h"

template <class Window, class Chart>
class ScriptedDataWindow : public Window {
 public:
  using Window::Window;
  int calcMessages = 0;
  // The family's calculation of a row fails after it has run.
  bool failCalc = false;
  QStringList decoded;
  std::function<void(Chart&)> chartSteps;
  std::function<void(TFormCreateRep&)> reportChoice;
  int reportRow = 0;
  std::string reportText, reportError, reportPdf;
  std::vector<std::string> reportVariables;  // the report's variables by name
  int reportCurRows = -1;
  stReportOptions reportOptions;
  bool designerOpened = false;
  std::vector<std::string> reportNames;  // the reports the manager offered
  // Sees the laid-out report before it is prepared.
  std::function<void(dortex::report::Report&)> reportSeen;
  // The manager's columns as its first choice "Показывать все столбцы" gives
  // them, before the test's choices; off, its lists stay as they came (empty).
  bool reportLoadsColumns = true;

 protected:
  void ReportCalcError(const std::string&) override { ++calcMessages; }
  void CalcFields(TIBQuery& q) override {
    Window::CalcFields(q);
    if (failCalc) throw std::runtime_error("Поле CALC_TEST не найдено");
  }
  void ShowDecoding(const QString&, const QStringList& lines) override { decoded = lines; }
  std::string ProgramDir() const override { return DORTEX_BIN_DIR; }
  const stReportOptions* RunReportManager(TFormCreateRep& m, const stPeriod& period, int& index,
                                          std::vector<std::string>& names) override {
    reportNames = names;
    m.BeginExecute(period, false, index, &names);
    if (reportLoadsColumns) m.FormSettings()->LoadDefaults();
    if (reportChoice) reportChoice(m);
    m.lstRepForms->setCurrentRow(reportRow);
    const stReportOptions* o = m.EndExecute(true, index, &names);
    if (o) reportOptions = *o;
    return o;
  }
  void ShowReport(dortex::report::Report& r, bool designer, const std::string&) override {
    designerOpened = designer;
    if (reportSeen) reportSeen(r);
    reportCurRows = this->qrCurGrid->RecordCount();
    reportVariables = r.VariableNames();
    const dortex::report::PreparedReport prepared = r.Prepare();
    reportText = prepared.PlainText();
    if (!reportPdf.empty()) dortex::report::ExportPdf(prepared, reportPdf);
  }
  void ShowReportError(const std::string& text) override { reportError = text; }
  void RunChart(dortex::datawin::ChartWindowBase& chart, const DbValue& hdrId, const QStringList& titles) override {
    chart.Prepare(hdrId, titles);
    if (chartSteps) chartSteps(static_cast<Chart&>(chart));
    chart.close();
  }
};

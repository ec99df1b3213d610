#pragma once

// The window "Выбранные приборы": the meter totals at the start and at the
// end of a period for the devices of the report list, one family at a time,
// and their printing.

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/reports/ConsumptionReport.h"

class QComboBox;
class QPushButton;
class QTableView;
class TDataSetModel;

namespace dortex::app {

class TFormSelectedDevices : public QWidget {
  Q_OBJECT
 public:
  using PeriodChooser = std::function<bool(stPeriod& period)>;

  // The report list belongs to the main window and outlives this window; the
  // query runs on the main window's read transaction.
  TFormSelectedDevices(QWidget* owner, TIBTransaction& readTransaction, std::vector<stDeviceHash>& reportList,
                       std::string programFolder = {});
  ~TFormSelectedDevices() override;

  // Rebuilds the family choice and the query and shows the window. On a
  // failure the period becomes the current moment, the report list is
  // emptied and the failure is passed on.
  void UpdateReport();

  void cbCurrentSubTypesChange();
  void btnChangeDatePeriodClick();
  void BitBtn2Click();  // "Удалить все приборы"
  void BitBtn4Click();  // "Удалить выделенные"
  void btnPrintClick();

  // Loads the template of the chosen family with its variables and data
  // set; false when nothing is to be printed or the template does not load.
  bool PrepareReport(report::Report& report, std::unique_ptr<report::ReportDataSet>& dataSet);

  // The grid's text of a field in a row ("72:00" for a running time).
  std::string CellText(int row, const std::string& field);

  uint8_t Family() const { return family_; }
  stPeriod& Period() { return period_; }
  TIBQuery& Query() { return *qrSelectDevices; }
  void SetPeriodChooser(PeriodChooser chooser) { chooser_ = std::move(chooser); }
  // Shows the laid-out report (the preview window by default).
  void SetReportViewer(std::function<void(report::Report&)> viewer) { viewer_ = std::move(viewer); }

  QComboBox* cbCurrentSubTypes = nullptr;
  QTableView* dbgSelectedDevices = nullptr;
  QPushButton* btnChangeDatePeriod = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QPushButton* BitBtn4 = nullptr;
  QPushButton* btnPrint = nullptr;
  std::unique_ptr<TIBQuery> qrSelectDevices;

 private:
  std::vector<stDeviceHash>& list_;
  std::string programFolder_;
  stPeriod period_;
  uint8_t family_ = kFamilyNone;
  TDataSetModel* model_ = nullptr;
  PeriodChooser chooser_;
  std::function<void(report::Report&)> viewer_;
  bool updating_ = false;
};

// Prints the device list (a query with the columns of the main window's
// list) through "report/Devices.fr3"; false when the template does not load.
bool PrintDeviceTable(TIBQuery& devices, const std::string& programFolder, QWidget* parent,
                      const std::function<void(report::Report&)>& viewer = {});

}  // namespace dortex::app

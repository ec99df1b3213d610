/*
 * Shows the listed devices of one family with their totals for a period, and prints them. Choosing
 * a family, changing the period and removing devices all lead to UpdateReport, which rebuilds the
 * family choices from the list, opens the query again, titles its fields and refreshes the grid.
 * The grid and the printed report read that same query, so printing puts its current row back
 * afterwards. PrintDeviceTable stands apart and prints a query of the caller's through its own
 * template.
 */
#include "app/reports/FormSelectedDevices.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <set>

#include "runtime/JQException.h"
#include "common/ui/FormDatePeriod.h"
#include "platform/db/DataSetModel.h"
#include "runtime/paths/Paths.h"
#include "platform/report/DbReportDataSet.h"
#include "platform/report/ReportRender.h"

namespace dortex::app {

namespace {

// Matches the aliases of the select, such as FIRST_TAU1 and LAST_C2_WORKTIME, so a new
// running-time column needs one of these words in its alias.
bool IsMinutesField(const std::string& name) {
  return name.find("TAU") != std::string::npos || name.find("WORKTIME") != std::string::npos;
}

// The grid's text of a cell: running times as hours:minutes, others as the
// field shows them.
std::string CellTextOf(TIBQuery& q, int row, int field) {
  const DbValue& v = q.ValueAt(row, field);
  // A null total, as for a device without earlier day rows, stays blank instead of showing 00:00.
  if (IsMinutesField(q.Fields(field).FieldName()))
    return v.IsNull() ? std::string() : MinutesToHoursText(v.AsInt64());
  return q.DisplayTextAt(row, field);
}

// Minutes as hours:minutes, and rows with device errors in red.
class SelectedDevicesDelegate : public QStyledItemDelegate {
 public:
  SelectedDevicesDelegate(TDataSetModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    // The base class fills the text and palette from the model; it has to run first or it would
    // overwrite the changes below.
    QStyledItemDelegate::initStyleOption(option, index);
    TIBQuery* q = model_->DataSet();
    if (!q || !q->Active()) return;
    int field = model_->FieldOfColumn(index.column());
    if (field >= 0 && IsMinutesField(q->Fields(field).FieldName()))
      option->text = QString::fromStdString(CellTextOf(*q, index.row(), field));
    if (RowHasErrors(*q, index.row())) option->palette.setColor(QPalette::Text, Qt::red);
  }

 private:
  static bool RowHasErrors(TIBQuery& q, int row) {
    for (int i = 0; i < q.FieldCount(); ++i) {
      const std::string& n = q.Fields(i).FieldName();
      const DbValue& v = q.ValueAt(row, i);
      if (v.IsNull()) continue;
      // CBYTE counts from 32 up, so 31 does not mark the row; P_ERROR and names starting with ERR
      // count at anything but 0. НРВ-Н100 rows have none of these fields and stay unmarked.
      if (n == "CBYTE" ? v.AsInt64() >= 32 : (n.rfind("ERR", 0) == 0 || n == "P_ERROR") && v.AsInt64() != 0)
        return true;
    }
    return false;
  }
  TDataSetModel* model_;
};

}  // namespace

TFormSelectedDevices::TFormSelectedDevices(QWidget* owner, TIBTransaction& readTransaction,
                                           std::vector<stDeviceHash>& reportList, std::string programFolder)
    : QWidget(owner, Qt::Window), list_(reportList) {
  setObjectName("FormSelectedDevices");
  programFolder_ = programFolder.empty() ? dortex::ProgramFolder() : programFolder;
  // Both ends at the present moment make a period of one day: FIRSTDATE becomes today 00:00 and
  // LASTDATE tomorrow 00:00.
  period_.first = period_.last = NowDateTime();
  qrSelectDevices = std::make_unique<TIBQuery>(readTransaction);
  setWindowTitle(QStringLiteral("Выбранные приборы"));
  auto* main = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Исполнение прибора:"), this));
  cbCurrentSubTypes = new QComboBox(this);
  top->addWidget(cbCurrentSubTypes);
  btnChangeDatePeriod = new QPushButton(QStringLiteral("Весь период потребления"), this);
  top->addWidget(btnChangeDatePeriod, 1);
  main->addLayout(top);
  dbgSelectedDevices = new QTableView(this);
  model_ = new TDataSetModel(qrSelectDevices.get(), this);
  dbgSelectedDevices->setModel(model_);
  dbgSelectedDevices->setItemDelegate(new SelectedDevicesDelegate(model_, this));
  dbgSelectedDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
  dbgSelectedDevices->setSelectionMode(QAbstractItemView::ExtendedSelection);
  dbgSelectedDevices->setEditTriggers(QAbstractItemView::NoEditTriggers);
  main->addWidget(dbgSelectedDevices, 1);
  auto* bottom = new QHBoxLayout;
  BitBtn2 = new QPushButton(QStringLiteral("Удалить все приборы"), this);
  BitBtn4 = new QPushButton(QStringLiteral("Удалить выделенные"), this);
  btnPrint = new QPushButton(QStringLiteral("Печать"), this);
  bottom->addWidget(BitBtn2);
  bottom->addWidget(BitBtn4);
  bottom->addStretch();
  bottom->addWidget(btnPrint);
  main->addLayout(bottom);
  resize(900, 500);

  chooser_ = [this](stPeriod& p) { return ChoosePeriod(this, p); };
  viewer_ = [this](report::Report& r) { report::ShowPreview(r, this); };

  // Wraps a handler so that a failure ends in a message box; an exception must not leave a slot
  // and pass through Qt's event loop.
  auto guarded = [this](void (TFormSelectedDevices::*fn)()) {
    return [this, fn] {
      try {
        (this->*fn)();
      } catch (const JQException& e) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"), QString::fromStdString(e.text));
      } catch (const std::exception& e) {
        QMessageBox::critical(this, QStringLiteral("Ошибка"), QString::fromStdString(e.what()));
      }
    };
  };
  // activated comes from the operator's choice alone, so the clear, addItem and setCurrentIndex in
  // UpdateReport do not call the handler.
  connect(cbCurrentSubTypes, &QComboBox::activated, this, guarded(&TFormSelectedDevices::cbCurrentSubTypesChange));
  connect(btnChangeDatePeriod, &QPushButton::clicked, this, guarded(&TFormSelectedDevices::btnChangeDatePeriodClick));
  connect(BitBtn2, &QPushButton::clicked, this, guarded(&TFormSelectedDevices::BitBtn2Click));
  connect(BitBtn4, &QPushButton::clicked, this, guarded(&TFormSelectedDevices::BitBtn4Click));
  connect(btnPrint, &QPushButton::clicked, this, guarded(&TFormSelectedDevices::btnPrintClick));
  // Must follow setModel, which gives the view a new selection model.
  connect(dbgSelectedDevices->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& cur) {
            if (cur.isValid()) model_->SetCurrentRow(cur.row());
          });
}

// Members are destroyed before QWidget deletes its children, so without these deletes the query
// would be gone while the model still pointed to it.
TFormSelectedDevices::~TFormSelectedDevices() {
  // The grid and its model go before the query they read.
  delete dbgSelectedDevices;
  delete model_;
}

void TFormSelectedDevices::UpdateReport() {
  // Calls made while an update runs are dropped. Each way out has to clear the flag, or the window
  // would never update again.
  if (updating_) return;
  updating_ = true;
  try {
    QString remembered = cbCurrentSubTypes->currentText();
    cbCurrentSubTypes->clear();
    for (const auto& c : ConsumptionChoices(list_)) cbCurrentSubTypes->addItem(QString::fromStdString(c));
    // Looked up by text since positions shift: when the last НРВ-Н3 device goes, VA-Z may move
    // from 1 to 0. A name that is gone gives way to the first; with no choices the text is empty
    // and the family becomes kFamilyNone.
    int i = cbCurrentSubTypes->findText(remembered);
    cbCurrentSubTypes->setCurrentIndex(i >= 0 ? i : 0);
    family_ = ConsumptionFamilyOf(cbCurrentSubTypes->currentText().toStdString());
    if (family_ == kFamilyNone) {
      qrSelectDevices->Close();
      updating_ = false;
      return;
    }
    // Titles need the open query, and the model reloads after them so that the grid takes up the
    // new fields.
    if (OpenConsumptionQuery(*qrSelectDevices, family_, list_, period_)) ApplyConsumptionFields(*qrSelectDevices, family_);
    model_->Reload();
    btnChangeDatePeriod->setText(QString::fromStdString("Период потребления с " + FormatDate(period_.first) + " по " +
                                                        FormatDate(period_.last)));
    show();
    if (isMinimized()) showNormal();
  } catch (...) {
    // A failed update leaves an empty list and today's period, so the next one does not run the
    // same select again; the failure then passes on to the caller.
    period_.first = period_.last = NowDateTime();
    list_.clear();
    updating_ = false;
    throw;
  }
  updating_ = false;
}

std::string TFormSelectedDevices::CellText(int row, const std::string& field) {
  TField* f = qrSelectDevices->Active() ? qrSelectDevices->FindField(field) : nullptr;
  if (!f || row < 0 || row >= qrSelectDevices->RecordCount()) return {};
  return CellTextOf(*qrSelectDevices, row, f->Index());
}

void TFormSelectedDevices::cbCurrentSubTypesChange() { UpdateReport(); }

void TFormSelectedDevices::btnChangeDatePeriodClick() {
  // The chooser works on a copy, so a cancelled choice leaves period_ as it was; the update below
  // runs in either case.
  stPeriod p = period_;
  if (chooser_ && chooser_(p)) {
    // The whole period is turned into fixed ends, 1 January 2000 to now, because the query works
    // from first and last only.
    if (p.whole) {
      period_.first = EncodeDate(2000, 1, 1);
      period_.last = NowDateTime();
      period_.whole = 0;
    } else {
      period_.first = p.first;
      period_.last = p.last;
    }
  }
  UpdateReport();
}

void TFormSelectedDevices::BitBtn4Click() {
  std::set<int32_t> ids;
  try {
    // The ids are read before the list changes, while the selected rows still match the open
    // query. DEV_ID is hidden in the grid but is still a field.
    int devField = qrSelectDevices->Active() ? qrSelectDevices->FieldByName("DEV_ID").Index() : -1;
    if (devField >= 0)
      for (const QModelIndex& r : dbgSelectedDevices->selectionModel()->selectedRows())
        ids.insert(qrSelectDevices->ValueAt(r.row(), devField).AsInteger());
  } catch (...) {
  }
  list_.erase(std::remove_if(list_.begin(), list_.end(), [&](const stDeviceHash& e) { return ids.count(e.devId) > 0; }),
              list_.end());
  UpdateReport();
}

void TFormSelectedDevices::BitBtn2Click() {
  list_.clear();
  UpdateReport();
  // With an empty list UpdateReport returns before it reloads the model, so the grid is emptied
  // here.
  qrSelectDevices->Close();
  model_->Reload();
}

bool TFormSelectedDevices::PrepareReport(report::Report& report, std::unique_ptr<report::ReportDataSet>& dataSet) {
  if (ConsumptionTemplate(family_).empty() || !qrSelectDevices->Active()) return false;
  if (!LoadConsumptionReport(report, *qrSelectDevices, family_, period_, programFolder_)) return false;
  dataSet = std::make_unique<report::DbReportDataSet>(*qrSelectDevices);
  // The report gets a bare pointer, so the caller must keep dataSet until it has finished with the
  // report.
  report.BindDataSet("SelectDevices", dataSet.get());
  return true;
}

void TFormSelectedDevices::btnPrintClick() {
  report::Report r;
  std::unique_ptr<report::ReportDataSet> ds;
  if (!PrepareReport(r, ds)) return;
  // The preview reads through this same query and may move its current row, so the row is
  // remembered and put back if still in range.
  int row = qrSelectDevices->RecNo();
  viewer_(r);
  if (row >= 0 && row < qrSelectDevices->RecordCount()) qrSelectDevices->SetRecNo(row);
}

bool PrintDeviceTable(TIBQuery& devices, const std::string& programFolder, QWidget* parent,
                      const std::function<void(report::Report&)>& viewer) {
  report::Report r;
  if (!r.LoadFromFile(programFolder + "/report/Devices.fr3")) return false;
  report::DbReportDataSet ds(devices);
  r.BindDataSet("Devices", &ds);
  int row = devices.RecNo();
  // The report and its data set are locals, so a viewer must be done with them when it returns.
  if (viewer) viewer(r);
  else report::ShowPreview(r, parent);
  if (row >= 0 && row < devices.RecordCount()) devices.SetRecNo(row);
  return true;
}

}  // namespace dortex::app

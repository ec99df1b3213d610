/*
 * Runs the window of one device: four grids over total, current, daily and hourly queries, with
 * the period, unit, report, export and chart commands all working on those same queries.
 * OpenDevice starts the chain: the device row drives its detail queries, the current values give
 * the unit, and the day query gives the period that the dependent queries open with. FirstDate and
 * LastDate hold the shown period, both zero for the whole one. Reports, export and chart change
 * query texts for a while and put them back afterwards. Stored state is read at the first show and
 * written on closing.
 */
#include "plugin/datawin/DataWindowBase.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "common/ui/FormDatePeriod.h"
#include "common/ui/FormErr.h"
#include "common/ui/FormExport2File.h"
#include "plugin/datawin/ChartWindowBase.h"
#include "plugin/datawin/DeviceBox.h"
#include "plugin/datawin/WindowConnection.h"
#include "platform/gui/WindowFit.h"
#include "platform/report/DbReportDataSet.h"
#include "platform/report/ReportDesigner.h"
#include "platform/report/ReportRender.h"
#include "plugin/excel/DbRowSource.h"
#include "plugin/excel/ExcelExport.h"
#include "runtime/JQException.h"
#include "plugin/report/FormSettingsFormReport.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/paths/Paths.h"
#include "runtime/settings/SettingsStore.h"
#include "runtime/TextUtil.h"

namespace dortex::datawin {

namespace fs = std::filesystem;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Cuts spaces alone, not tabs or line breaks. A text of nothing but spaces comes out empty, which
// is how fields with a blank label are told from real columns.
std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

std::string StripSlash(std::string s) {
  while (!s.empty() && s.back() == '\\') s.pop_back();
  // Form and grid paths may end in a backslash, and the keys add their own separator; without the
  // cut a key would hold an empty part.
  return s;
}

// Both the object names of the grids and the last part of their layout keys, in the order total,
// current, day, hour that the grid arrays below share. A changed name no longer finds its stored
// layout.
const char* const kGridNames[] = {"dbgTotal", "dbgCur", "dbgDay", "dbgHour"};
// Rows the lowest shown grid keeps room for when the window is low.

}  // namespace

bool& ExportBusy() {
  // One flag for the whole process, so an export running in one device window holds off the export
  // command of the others too.
  static bool busy = false;
  return busy;
}

// The value is the eight raw bytes of the number, as WriteDateValue stores them. A missing value,
// another length or a number outside the date range all give nothing, so callers need a single
// check.
std::optional<TDateTime> ReadDateValue(const std::string& key, const std::string& name) {
  auto bytes = SettingsStore::Instance().GetBinary(key, name);
  if (!bytes || bytes->size() != sizeof(double)) return std::nullopt;
  double v = 0;
  std::memcpy(&v, bytes->data(), sizeof v);
  if (!IsValidDateTime(v)) return std::nullopt;  // damaged: not a date of the type's range
  return v;
}

bool WriteDateValue(const std::string& key, const std::string& name, TDateTime value) {
  std::vector<uint8_t> bytes(sizeof(double));
  std::memcpy(bytes.data(), &value, sizeof value);
  return SettingsStore::Instance().WriteBinary(key, name, bytes);
}

// The limit of 1e-9 of a day, under a tenth of a millisecond, keeps rounding noise from counting
// as a time: 45000.0 shows the date alone, 45000.5 shows date and time.
std::string RowDateText(TDateTime t) { return t - std::floor(t) > 1e-9 ? FormatDateTime(t) : FormatDate(t); }

bool SamePeriod(TDateTime first, TDateTime last, TDateTime shownFirst, TDateTime shownLast) {
  if (!(std::trunc(first) != 0 && std::trunc(last) != 0)) return false;  // the whole period: the days decide
  // Both sides are brought to whole days first, the last one to its day's end, as SetPeriod does.
  // A period from 45000.3 to 45010.2 thus equals a shown one from 45000 to 45010 + kDayEnd.
  return std::fabs(std::floor(first) - shownFirst) < 1e-9 && std::fabs(std::floor(last) + kDayEnd - shownLast) < 1e-9;
}

stPeriod ClampPeriod(TDateTime first, TDateTime last, const stPeriod& stored) {
  stPeriod p{first, last, 0};
  // A date outside the stored range is replaced by the range's own end: with 100 to 200 stored, 50
  // to 150 becomes 100 to 150, and 250 to 300 becomes 100 to 200. An empty stored record turns
  // both dates into 0, which SetPeriod reads as the range of the days present. Zero dates pass
  // unchanged.
  if (first > 0 && last > 0) {
    if (p.first < stored.first || p.first > stored.last) p.first = stored.first;
    if (p.last > stored.last || p.last < stored.first) p.last = stored.last;
  }
  return p;
}

// ---- the window as the Excel export sees it ---------------------------------------------

// A grid query as the export reads it: its texts are the grid's (the
// window's cell texts, e.g. flag words as code characters).
class GridRowSource : public excel::DbRowSource {
 public:
  GridRowSource(TIBQuery& q, std::function<std::optional<std::string>(TIBQuery&, int, TField&)> text)
      : DbRowSource(q), q_(q), text_(std::move(text)) {}
  // The row number goes to the cell text function, so it has to move in step with the base class;
  // both First and Next are overridden for that.
  void First() override {
    DbRowSource::First();
    row_ = 0;
  }
  void Next() override {
    DbRowSource::Next();
    ++row_;
  }
  std::string DisplayText(int field) const override {
    // Where the window has no text of its own for the cell, the query's display text is exported.
    if (auto t = text_(q_, row_, q_.Fields(field))) return *t;
    return DbRowSource::DisplayText(field);
  }

 private:
  TIBQuery& q_;
  std::function<std::optional<std::string>(TIBQuery&, int, TField&)> text_;
  int row_ = 0;
};

// Gives the export its view of one window. It holds a plain reference to the window, so it lives
// within ExportToExcel while closing is held back by exporting_.
class ExportAdapter : public excel::IExportWindow {
 public:
  explicit ExportAdapter(DataWindowBase& w) : w_(w) {}

  int64_t DeviceNumber() override { return w_.qrDevices->FieldByName("DEV_NUM").AsInt64(); }
  std::string NumberMask() override { return w_.qrModels->FieldByName("NUM_MASK").AsString(); }
  std::string ModelName() override { return w_.qrModels->FieldByName("MODEL_NAME").AsString(); }
  stPeriod Period() override { return stPeriod{w_.FirstDate, w_.LastDate, 0}; }
  void SetPeriod(TDateTime first, TDateTime last) override { w_.SetPeriod(first, last); }

  // Grid painting stops because the export moves through the same queries the grids show.
  // EndExport has to follow: wait cursors stack up in Qt, and the grids would stay frozen.
  void BeginExport() override {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    for (DataGrid* g : {w_.dbgTotal, w_.dbgCur, w_.dbgDay, w_.dbgHour})
      if (g) g->setUpdatesEnabled(false);
  }
  void EndExport() override {
    QApplication::restoreOverrideCursor();
    for (DataGrid* g : {w_.dbgTotal, w_.dbgCur, w_.dbgDay, w_.dbgHour})
      if (g) g->setUpdatesEnabled(true);
    w_.pnlProgress->hide();
  }
  void ShowProgress(const std::string& text) override {
    w_.lbProgress->setText(Q(text));
    w_.pnlProgress->show();
    w_.pnlProgress->raise();
    // Pumping events here paints the panel and delivers a click on the break button, which sets
    // ExportBreak just before it is looked at.
    QApplication::processEvents();
    // "Прервать" takes effect between the stages of the export.
    if (w_.ExportBreak) throw std::runtime_error("Экспорт прерван");
  }

  excel::IRowSource& DataSet(excel::ExportKind kind) override {
    // A kind that is neither totals nor current values is served from the day query.
    TIBQuery* q = kind == excel::ExportKind::Totals    ? w_.qrTotalGrid
                  : kind == excel::ExportKind::Current ? w_.qrCurGrid
                                                       : w_.qrDayGrid;
    if (!q) throw std::runtime_error("Нет данных для экспорта");
    // Each call makes a fresh source that starts with row number 0.
    sources_.push_back(std::make_unique<GridRowSource>(*q, TextOf()));
    return *sources_.back();
  }
  std::string HourTable() override { return w_.HourTable(); }
  excel::SheetOptions SheetWriting() override { return w_.ExportSheetOptions(); }
  excel::IRowSource& OpenHoursForExport(const excel::HourExportQuery& query) override {
    TIBQuery& h = *w_.qrHourGrid;
    h.Close();
    // Without its master the hour query no longer follows the selected day and can cover many days
    // at once; the header number therefore has to be filled in by hand.
    h.SetMaster(nullptr);
    h.SetSQL(query.sql);
    h.ParamByName("HDR_ID") = w_.qrHdr->FieldByName("HDR_ID").Value();
    // The date parameters belong to the bounded text, so they are set just for that one.
    if (query.bounded) {
      h.ParamByName("DFROM") = DbValue::Timestamp(query.from);
      h.ParamByName("DTILL") = DbValue::Timestamp(query.till);
    }
    h.Open();
    if (TField* f = h.FindField("CURDAY")) {
      // The day of each hour, so that the hours of several days can be told
      // apart: a date column under its title.
      day_ = DayLook{f->DisplayLabel, f->DisplayFormat, f->DisplayWidth, true};
      // The column is hidden in the window, where the day above already tells the date. Label,
      // format and width are filled in only where they are blank or missing, so a family's own
      // look wins.
      f->Visible = true;
      if (Trimmed(f->DisplayLabel).empty() || f->DisplayLabel == f->FieldName()) f->DisplayLabel = "День";
      if (Trimmed(f->DisplayFormat).empty()) f->DisplayFormat = "dd.mm.yyyy";
      if (f->DisplayWidth <= 0) f->DisplayWidth = 10;
    }
    sources_.push_back(std::make_unique<GridRowSource>(h, TextOf()));
    return *sources_.back();
  }
  void RestoreHours(const std::string& sql) override {
    TIBQuery& h = *w_.qrHourGrid;
    h.Close();
    // Text and master go back before the query opens, so it reads the hours of the selected day
    // again. The date column is hidden and gets the look it had before the export.
    h.SetSQL(sql);
    h.SetMaster(w_.qrDayGrid);
    if (TField* f = h.FindField("CURDAY")) {
      f->Visible = false;
      if (day_.taken) {
        f->DisplayLabel = day_.label;
        f->DisplayFormat = day_.format;
        f->DisplayWidth = day_.width;
      }
    }
    h.Open();
    if (w_.dbgHour) w_.dbgHour->Reload();
  }

 private:
  // How the hour query's CURDAY looked before the export showed it.
  struct DayLook {
    std::string label, format;
    int width = 0;
    // False until an export has found the CURDAY field; RestoreHours then leaves the look alone
    // instead of writing empty values over it.
    bool taken = false;
  };
  DataWindowBase& w_;
  DayLook day_;
  std::function<std::optional<std::string>(TIBQuery&, int, TField&)> TextOf() {
    // The function keeps the window's pointer, not the adapter's, so it stays usable as long as
    // the window lives.
    DataWindowBase* w = &w_;
    return [w](TIBQuery& q, int row, TField& f) { return w->CellText(q, row, f); };
  }
  // The export receives plain references to these sources, so they are owned here until the
  // adapter goes.
  std::vector<std::unique_ptr<excel::DbRowSource>> sources_;
};

// ---- construction --------------------------------------------------------------------

DataWindowBase::DataWindowBase() : trn(db, {"read", "read_committed", "rec_version"}) {
  qrDevices = MakeQuery("select * from DEVICES\nwhere DEV_ID=:DEV_ID");
  qrModels = MakeQuery("select * from DEVMODELS\nwhere MODEL_ID=:MODEL_ID");
  qrTypes = MakeQuery("select * from DEVTYPES\nwhere TYPE_ID=:TYPE_ID");
  qrHdr = MakeQuery("select * from NRV_HDR\nwhere DEV_ID=:DEV_ID");
  qrPtrPst = MakeQuery("select * from PTRPST");
  qrInfoBase = MakeQuery("select * from INFOBASE");
  // Model, type and header take their parameters from the device row, so opening the right device
  // is enough to select all three.
  qrModels->SetMaster(qrDevices);
  qrTypes->SetMaster(qrDevices);
  qrHdr->SetMaster(qrDevices);
  // Consumer and supplier names both come from the PTRPST table through different keys. The
  // lookups read qrPtrPst, which therefore opens before the device row.
  qrDevices->AddLookupField("DEV_PTR", "PTR_ID", qrPtrPst, "PTRPST_ID", "PTRPST_NAME");
  qrDevices->AddLookupField("DEV_PST", "PST_ID", qrPtrPst, "PTRPST_ID", "PTRPST_NAME");

  setMinimumSize(760, 540);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  tbActions = new QToolBar(this);
  tbActions->setIconSize(QSize(32, 32));
  root->addWidget(tbActions);
  auto act = [this](const char* text, const char* hint, QKeySequence key = {}) {
    auto* a = new QAction(QString::fromUtf8(text), this);
    if (hint) a->setToolTip(QString::fromUtf8(hint));
    if (!key.isEmpty()) a->setShortcut(key);
    // Adding the action to the window itself makes its shortcut work wherever the focus is inside
    // the window, and not just through a tool bar or menu.
    addAction(a);
    return a;
  };
  actReport = act("Отчет", "Сформировать отчет", QKeySequence("Ctrl+R"));
  actGraph = act("График", "Вывести график", QKeySequence("Ctrl+G"));
  actExport = act("Экспорт", "Экспорт данных");
  actExpToExcel = act("В &Excel...", nullptr);
  actDatePeriod = act("Весь период потребления", "Выбор периода", QKeySequence("Ctrl+D"));
  actData = act("Данные", "Выбор архивных данных");
  actTotal = act("Итоговые", nullptr);
  actCurrent = act("Текущие", nullptr);
  actDay = act("Суточные", nullptr);
  actHour = act("Часовые", nullptr);
  actQdim = act("ЕИ", "Единицы измерения тепловой энергии");
  actClose = act("Закрыть", "Закрыть окно", QKeySequence("Ctrl+C"));
  for (QAction* a : {actTotal, actCurrent, actDay, actHour}) {
    a->setCheckable(true);
    a->setChecked(true);
    // triggered comes from the operator's clicks and not from setChecked, so code can tick these
    // actions without setting off a new arrangement each time.
    connect(a, &QAction::triggered, this, [this] { actDataExecute(); });
  }
  unitGroup = new QActionGroup(this);
  // At most one unit is ticked, and a click on the ticked one can clear it; actQdimExecute ticks
  // it again so that the mark stays with the shown unit.
  unitGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);

  tbActions->addAction(actReport);
  tbActions->addAction(actGraph);
  auto* exportMenu = new QMenu(this);
  exportMenu->addAction(actExpToExcel);
  actExport->setMenu(exportMenu);
  tbActions->addAction(actExport);
  tbActions->addSeparator();
  tbActions->addAction(actDatePeriod);
  tbActions->addSeparator();
  actQdim->setMenu(new QMenu(this));
  tbActions->addAction(actQdim);
  auto* dataMenu = new QMenu(this);
  for (QAction* a : {actTotal, actCurrent, actDay, actHour}) dataMenu->addAction(a);
  actData->setMenu(dataMenu);
  tbActions->addAction(actData);
  tbActions->addSeparator();
  tbActions->addAction(actClose);

  connect(actExport, &QAction::triggered, this, [this] { actExportExecute(); });
  connect(actExpToExcel, &QAction::triggered, this, [this] { actExportExecute(); });
  connect(actDatePeriod, &QAction::triggered, this, [this] { actDatePeriodExecute(true); });
  connect(actData, &QAction::triggered, this, [this] { actAllDataExecute(); });
  connect(actQdim, &QAction::triggered, this, [this] { actQdimSwitchExecute(); });
  connect(actClose, &QAction::triggered, this, [this] { actCloseExecute(); });
  connect(actGraph, &QAction::triggered, this, [this] { actGraphExecute(); });
  connect(actReport, &QAction::triggered, this, [this] { actReportExecute(); });

  // The info panel is as high as its boxes need (98 pixels at least).
  Panel6 = new QWidget(this);
  Panel6->setMinimumHeight(98);
  Panel6->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  infoLayout = new QHBoxLayout(Panel6);
  infoLayout->setContentsMargins(4, 2, 4, 2);
  root->addWidget(Panel6);

  Panel2 = new QWidget(this);
  auto* p2 = new QVBoxLayout(Panel2);
  p2->setContentsMargins(0, 0, 0, 0);
  splitter = new QSplitter(Qt::Vertical, Panel2);
  splitter->setHandleWidth(3);
  splitter->setOpaqueResize(true);
  // A box cannot be dragged down to nothing with the splitter; hiding one goes through its action.
  splitter->setChildrenCollapsible(false);
  p2->addWidget(splitter);
  auto group = [this](const char* title) {
    // At least the title and one row of its grid (the grid's least size):
    // 75 pixels hold them.
    auto* g = new QGroupBox(QString::fromUtf8(title), splitter);
    auto* l = new QVBoxLayout(g);
    l->setContentsMargins(2, 1, 2, 1);
    // The boxes join in the order total, current, day, hour. RestackPanels, ApplyDefaultHeights
    // and SaveFormState address the splitter by these positions.
    splitter->addWidget(g);
    return g;
  };
  gbTotal = group(" Итоговые значения параметров потребления ");
  gbCurrent = group(" Текущие значения параметров потребления ");
  gbDay = group(" Среднесуточные значения параметров потребления ");
  gbHour = group(" Среднечасовые значения параметров потребления ");
  root->addWidget(Panel2, 1);

  // This panel stands in no layout and floats over the grids, which is why it has a size of its
  // own and is raised when it is shown.
  pnlProgress = new QWidget(this);
  auto* pl = new QVBoxLayout(pnlProgress);
  lbProgress = new QLabel(pnlProgress);
  pb = new QProgressBar(pnlProgress);
  BitBtn1 = new QPushButton("Прервать", pnlProgress);
  pl->addWidget(lbProgress);
  pl->addWidget(pb);
  pl->addWidget(BitBtn1);
  pnlProgress->setAutoFillBackground(true);
  pnlProgress->resize(300, 100);
  pnlProgress->hide();
  connect(BitBtn1, &QPushButton::clicked, this, [this] {
    if (BreakButtonBreaks()) ExportBreak = true;
  });
  // Comes last because it reads the four actions and boxes made above. Heights are not set yet, as
  // the window has not been shown.
  RestackPanels();
}

// The queries are destroyed from the newest to the oldest, so a detail query goes before a master
// that was made earlier, such as qrHdr before qrDevices.
DataWindowBase::~DataWindowBase() {
  // The grids observe the queries: they go first.
  delete Panel2;
  Panel2 = nullptr;
  dbgTotal = dbgCur = dbgDay = dbgHour = nullptr;
  while (!queries_.empty()) queries_.pop_back();
}

// Makes the report see a short model name by binding a second query under the name dsModels in
// place of the model table's own row. The name passes through a cast to 32 characters, so a longer
// one does not fit. Does nothing without a model row.
void DataWindowBase::BindShortModelName(report::Report& r, const std::string& name) {
  if (!qrModels->Active() || qrModels->IsEmpty()) return;
  if (!qrModelShort_)
    qrModelShort_ = MakeQuery(
        "select MODEL_ID, TYPE_ID, NUM_MASK, DLL_ID, cast(:SHORT_NAME as varchar(32)) as MODEL_NAME from DEVMODELS "
        "where MODEL_ID=:MODEL_ID");
  qrModelShort_->Close();
  qrModelShort_->ParamByName("SHORT_NAME") = DbValue(name);
  qrModelShort_->ParamByName("MODEL_ID") = qrModels->FieldByName("MODEL_ID").Value();
  qrModelShort_->Open();
  // The report keeps a plain pointer to this set, so it is a member and lives until the run ends
  // in actReportExecute.
  modelShortSet_ = std::make_unique<report::DbReportDataSet>(*qrModelShort_);
  r.BindDataSet("dsModels", modelShortSet_.get());
}

// The window owns the query; the returned pointer is good until the window is destroyed. The query
// is neither opened nor tied to a master here. With `calculated` its rows pass through CalcFields.
TIBQuery* DataWindowBase::MakeQuery(const std::string& sql, bool calculated) {
  queries_.push_back(std::make_unique<TIBQuery>(trn));
  TIBQuery* q = queries_.back().get();
  q->SetSQL(sql);
  if (calculated) {
    q->OnCalcFields = [this](TIBQuery& ds) {
      // An exception must not leave the calculation, or one bad row would break the reading of the
      // others; the row keeps what was computed before it.
      try {
        CalcFields(ds);
      } catch (const std::exception& e) {
        if (!ReportsCalcErrors()) return;
        // One message per open of the query; the other rows stay quiet.
        if (std::find(calcReported_.begin(), calcReported_.end(), &ds) != calcReported_.end()) return;
        // Noted before the message appears, so that rows computed while it is up do not report a
        // second time.
        calcReported_.push_back(&ds);
        ReportCalcError(e.what());
      }
    };
    // Closing the query forgets the report, so the next opening may tell the operator once again.
    q->AddObserver([this, q](DataSetEvent e) {
      if (e == DataSetEvent::Closed)
        calcReported_.erase(std::remove(calcReported_.begin(), calcReported_.end(), q), calcReported_.end());
    });
  }
  return q;
}

void DataWindowBase::ReportCalcError(const std::string& text) { reportui::ShowError(text); }

void DataWindowBase::BindGrids(TIBQuery* total, TIBQuery* cur, TIBQuery* day, TIBQuery* hour) {
  qrTotalGrid = total;
  qrCurGrid = cur;
  qrDayGrid = day;
  qrHourGrid = hour;
  DataGrid** grids[] = {&dbgTotal, &dbgCur, &dbgDay, &dbgHour};
  QGroupBox* boxes[] = {gbTotal, gbCurrent, gbDay, gbHour};
  TIBQuery* sets[] = {total, cur, day, hour};
  // The three arrays run in step, so position i means the same section in each of them and in
  // kGridNames.
  for (int i = 0; i < 4; ++i) {
    auto* g = new DataGrid(sets[i], boxes[i]);
    g->setObjectName(kGridNames[i]);
    boxes[i]->layout()->addWidget(g);
    g->cellText = [this](TIBQuery& q, int row, TField& f) { return CellText(q, row, f); };
    g->cellColour = [this](TIBQuery& q, TField& f) { return CellColour(q, f); };
    g->cellAlignment = [this](TIBQuery& q, TField& f) { return CellAlignment(q, f); };
    // The totals at position 0 get no double click, because the row decoding covers current, daily
    // and hourly values.
    if (i > 0)
      g->onDoubleClick = [this](TIBQuery& q) {
        try {
          const QStringList lines = DecodingLines(q);
          if (!lines.isEmpty()) ShowDecoding(DecodingCaption(), lines);
        } catch (...) {
        }
      };
    *grids[i] = g;
  }
  dbgTotal->verticalHeader()->hide();
  // LastDayOf keeps the server's answer in lastDay_; any opening or closing of the day query makes
  // it stale.
  if (day)
    day->AddObserver([this](DataSetEvent e) {
      if (e == DataSetEvent::Opened || e == DataSetEvent::Closed) lastDay_.reset();
    });
  // The current values show the newest read.
  if (cur)
    cur->AddObserver([this, cur](DataSetEvent e) {
      if (e != DataSetEvent::Opened) return;
      // The rows run from the oldest to the newest, so the last one is wanted. The check avoids a
      // needless move when the query already stands there.
      if (!cur->IsEmpty() && cur->RecNo() != cur->RecordCount() - 1) cur->Last();
      // While a device is being opened, the unit has to be known before the day and hour queries
      // compute their rows. DeviceOpened lets the family read the device's state first; -1 stands
      // for a device without a known unit, and shownUnit_ changes just when the window offers that
      // unit.
      if (opening_) {
        DeviceOpened();
        calcDeviceUnit_ = DeviceUnit().value_or(-1);
        if (auto u = DeviceUnit(); u && Unit(*u)) shownUnit_ = *u;
      }
    });
  BuildUnitActions();
}

// May run again for another set of units: deleting an action also takes it out of the group and
// the menu.
void DataWindowBase::BuildUnitActions() {
  units_ = Units();
  for (QAction* a : unitActions_) delete a;
  unitActions_.clear();
  for (const UnitDef& u : units_) {
    auto* a = new QAction(Q(u.caption), this);
    a->setCheckable(true);
    // The unit's code travels with the action; UnitAction and actQdimExecute find the unit through
    // it and not through its position.
    a->setData(u.code);
    unitGroup->addAction(a);
    actQdim->menu()->addAction(a);
    connect(a, &QAction::triggered, this, [this, a] { actQdimExecute(a); });
    unitActions_.push_back(a);
  }
  actQdim->setVisible(!units_.empty());
}

void DataWindowBase::SetField(TIBQuery& q, const std::string& name, const std::string& label,
                              const std::string& format, bool visible) {
  // A field missing from the query is passed over, so one list can serve tables that differ. An
  // empty format keeps the present one, whereas an empty label is set and marks the field as
  // auxiliary.
  TField* f = q.FindField(name);
  if (!f) return;
  f->DisplayLabel = label;
  if (!format.empty()) f->DisplayFormat = format;
  f->Visible = visible;
}

// Without a header row the result is a null value, and a condition HDR_ID = null selects no rows
// in SQL, so the queries open empty instead of failing.
DbValue DataWindowBase::HeaderId(TIBQuery& hdr) {
  return hdr.Active() && !hdr.IsEmpty() ? hdr.FieldByName("HDR_ID").Value() : DbValue();
}

// Selects all days of the header, or those of the period with both ends included. The table name
// becomes part of the text, since SQL takes no parameter in that place. The order by CURDAY
// matters: GetDayDataPeriod takes the first row as the earliest day.
void DataWindowBase::OpenDayRows(TIBQuery& q, const std::string& table, const DbValue& hdrId,
                                 const stPeriod* period) {
  q.Close();
  if (period) {
    q.SetSQL("select * from " + table +
             " where (HDR_ID=:HDR_ID) and (CURDAY between :FIRSTDATE and :LASTDATE) order by CURDAY");
    q.ParamByName("FIRSTDATE") = DbValue::Timestamp(period->first);
    q.ParamByName("LASTDATE") = DbValue::Timestamp(period->last);
  } else {
    q.SetSQL("select * from " + table + " where HDR_ID=:HDR_ID order by CURDAY");
  }
  // Set after the text, because the text decides which parameters exist; both texts have this one.
  q.ParamByName("HDR_ID") = hdrId;
  q.Open();
}

QFrame* DataWindowBase::ColourSample(QWidget* parent, const QColor& colour) {
  auto* f = new QFrame(parent);
  f->setFixedSize(12, 12);
  f->setAutoFillBackground(true);
  QPalette pal = f->palette();
  pal.setColor(QPalette::Window, colour);
  f->setPalette(pal);
  return f;
}

void DataWindowBase::ConfigureOnFirstOpen(const std::vector<TIBQuery*>& queries,
                                          std::function<void(TIBQuery&)> configure) {
  // The list is shared by all the observers, so it outlives this call for as long as one of them
  // does.
  auto done = std::make_shared<std::vector<TIBQuery*>>();
  for (TIBQuery* q : queries)
    q->AddObserver([q, done, configure](DataSetEvent e) {
      // Each query is configured at its first binding alone; a later opening keeps the columns as
      // the operator has arranged them since.
      if (e != DataSetEvent::FieldsBound || std::find(done->begin(), done->end(), q) != done->end()) return;
      // Marked before the call, so that a binding event raised from within configure does not
      // start it again.
      done->push_back(q);
      configure(*q);
    });
}

void DataWindowBase::ShowDeviceRow(QLineEdit* number, QLineEdit* consumer, QLineEdit* supplier) {
  if (!qrDevices->Active() || qrDevices->IsEmpty()) return;
  char num[32];
  // Leading zeros fill the number up to the family's digits: with six digits 1234 becomes 001234.
  // A longer number is shown in full. Unlike ShowDeviceIdentity, this method needs all three edits
  // to be given.
  std::snprintf(num, sizeof num, "%0*lld", NumberDigits(),
                static_cast<long long>(qrDevices->FieldByName("DEV_NUM").AsInt64()));
  number->setText(num);
  consumer->setText(QString::fromStdString(qrDevices->FieldByName("DEV_PTR").AsString()));
  supplier->setText(QString::fromStdString(qrDevices->FieldByName("DEV_PST").AsString()));
}

void DataWindowBase::ShowOnly(TIBQuery& q, const std::vector<std::string>& names) {
  // Every field is hidden first, so fields the list does not name disappear. The list also sets
  // the column order; names the query lacks are passed over when showing.
  for (int i = 0; i < q.FieldCount(); ++i) q.Fields(i).Visible = false;
  for (const std::string& n : names)
    if (TField* f = q.FindField(n)) f->Visible = true;
  q.SetFieldOrder(names);
}

// ---- the info panel ----------------------------------------------------------------------

QLineEdit* DataWindowBase::InfoBox::Add(int row, int column, const char* label, bool flat) {
  // Each column of the box takes two grid columns, label and edit: column 0 uses 0 and 1, column 1
  // uses 2 and 3.
  grid->addWidget(new QLabel(QString::fromUtf8(label), box), row, column * 2);
  QLineEdit* e = dortex::datawin::NewInfoEdit(box, flat);
  grid->addWidget(e, row, column * 2 + 1);
  return e;
}

// The returned record is a mere set of pointers; the widgets belong to the info panel and go with
// it.
DataWindowBase::InfoBox DataWindowBase::AddInfoBox(const char* title, int stretch) {
  InfoBox b;
  b.box = new QGroupBox(QString::fromUtf8(title), Panel6);
  b.grid = new QGridLayout(b.box);
  b.grid->setContentsMargins(4, 2, 4, 2);
  b.grid->setVerticalSpacing(2);
  infoLayout->addWidget(b.box, stretch);
  return b;
}

DataWindowBase::InputRow DataWindowBase::AddInputRow(InfoBox& box, int row, const QColor& colour,
                                                     const QString& caption, int tag,
                                                     std::function<void(QCheckBox*)> onClick) {
  InputRow r;
  r.shape = new QFrame(box.box);
  r.shape->setFixedSize(13, 13);
  r.shape->setAutoFillBackground(true);
  QPalette pal = r.shape->palette();
  pal.setColor(QPalette::Window, colour);
  r.shape->setPalette(pal);
  r.check = new QCheckBox(caption, box.box);
  r.check->setChecked(true);
  // The property lets a common click handler tell which heat input the box stands for.
  r.check->setProperty("Tag", tag);
  r.edit = new QLineEdit(box.box);
  r.edit->setReadOnly(true);
  r.edit->setMaximumWidth(48);
  box.grid->addWidget(r.shape, row, 0);
  box.grid->addWidget(r.check, row, 1);
  box.grid->addWidget(r.edit, row, 2);
  QCheckBox* c = r.check;
  // clicked is sent for the operator's clicks and not for setChecked, so ticking the box from code
  // does not call the handler. The handler has to be given, because calling an empty one throws.
  connect(c, &QCheckBox::clicked, this, [c, onClick = std::move(onClick)] { onClick(c); });
  return r;
}

void DataWindowBase::ShowDeviceIdentity(QLineEdit* model, QLineEdit* number, QLineEdit* consumer,
                                        QLineEdit* supplier) {
  // Each edit may be null and is then skipped. The model text is cleared without a model row,
  // while the other three keep their text when there is no device row.
  if (model)
    model->setText(Q(qrModels->Active() && !qrModels->IsEmpty() ? qrModels->FieldByName("MODEL_NAME").AsString()
                                                                : std::string()));
  if (!qrDevices->Active() || qrDevices->IsEmpty()) return;
  if (number) {
    std::string n = std::to_string(qrDevices->FieldByName("DEV_NUM").AsInt64());
    // The subtraction is reached only when the number is shorter than wanted, so it cannot wrap
    // round: with five digits 42 gets three zeros and becomes 00042.
    if (static_cast<int>(n.size()) < NumberDigits()) n.insert(0, static_cast<size_t>(NumberDigits()) - n.size(), '0');
    number->setText(Q(n));
  }
  if (consumer) consumer->setText(Q(qrDevices->FieldByName("DEV_PTR").AsString()));
  if (supplier) supplier->setText(Q(qrDevices->FieldByName("DEV_PST").AsString()));
}

// Three queries call the same function, so it runs several times during one opening and has to
// cope with queries that are still closed, as ShowDeviceIdentity does. The observers stay as long
// as the queries.
void DataWindowBase::FollowInfo(TIBQuery* current, std::function<void()> show) {
  for (TIBQuery* q : {current, qrDevices, qrModels})
    if (q)
      q->AddObserver([show](DataSetEvent e) {
        if (e == DataSetEvent::Opened || e == DataSetEvent::Scrolled) show();
      });
}

void DataWindowBase::ReloadGrids() {
  for (DataGrid* g : {dbgTotal, dbgCur, dbgDay, dbgHour})
    if (g) g->Reload();
}

std::string DataWindowBase::DateTimeText(TDateTime t) {
  return t - std::floor(t) > 1e-9 ? FormatDateTime(t) : FormatDate(t);
}

std::string DataWindowBase::HourRangeText(int hour) {
  char b[32];
  // The number names the end of the hour: 1 gives 00:00 to 01:00, 0 gives 23:00 to 00:00, and 24
  // gives 23:00 to 24:00. Adding 23 before the remainder avoids a negative start for hour 0.
  std::snprintf(b, sizeof b, "с %02d:00 до %02d:00", (hour + 23) % 24, hour);
  return b;
}

std::string DataWindowBase::MinutesText(int64_t minutes) {
  // Hours and minutes each carry the sign of the count (-61: "-01:-01",
  // -30: "00:-30"), each of at least two digits.
  auto two = [](int64_t v) {
    char b[32];
    // The magnitude is taken in unsigned arithmetic, where negating the lowest 64-bit number does
    // not overflow.
    std::snprintf(b, sizeof b, "%s%02llu", v < 0 ? "-" : "",
                  static_cast<unsigned long long>(v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v)));
    return std::string(b);
  };
  // Division rounds towards zero and the remainder takes the sign of the count, so 135 gives 02:15
  // and -61 gives -1 and -1.
  return two(minutes / 60) + ":" + two(minutes % 60);
}

std::string DataWindowBase::DecodingTitle(TIBQuery& q) const {
  // The queries are told apart by address, so the title works just for those handed to BindGrids;
  // any other query, the totals included, gets an empty title.
  if (&q == qrCurGrid) return "Текущие параметы на " + DateTimeText(q.FieldByName("CURDATE").AsDateTime());
  if (&q == qrDayGrid) return "Среднесуточные параметы на " + DateTimeText(q.FieldByName("CURDAY").AsDateTime());
  if (&q == qrHourGrid)
    return "Часовые параметры параметы на " + FormatDate(q.FieldByName("CURDAY").AsDateTime()) + " " +
           HourRangeText(q.FieldByName("CURHOUR").AsInteger());
  return std::string();
}

void DataWindowBase::SetPeriodCaption(const std::string& text) { actDatePeriod->setText(Q(text)); }

// ---- opening ---------------------------------------------------------------------------

void DataWindowBase::OpenDevice(TIBDatabase* mainDb, int32_t devId) {
  if (!mainDb) throw std::runtime_error("Нет базы данных");
  // The window works over the connection that is already open instead of logging in again, so this
  // has to precede every query.
  ShareWindowConnection(db, *mainDb);
  DevId = devId;
  qrPtrPst->Open();  // the lookups of the device row read it
  qrDevices->ParamByName("DEV_ID") = devId;
  OpenDeviceRows();
  std::string infobase;
  // Stays empty when the table could not be opened or has no NAME field; the caption is then built
  // from number and model alone.
  if (TField* f = qrInfoBase->FindField("NAME")) infobase = f->AsString();
  setWindowTitle(Q(plugin::DataWindowCaption(qrDevices->FieldByName("DEV_NUM").AsString(), CaptionNumberDigits(),
                                             qrModels->FieldByName("MODEL_NAME").AsString(), infobase)));
}

void DataWindowBase::OpenDeviceRows() {
  // The device's unit is taken as soon as its current values are read, so
  // that the records open in it once; the unit the current values were
  // computed in is noted.
  const int qdimBefore = calcDeviceUnit_, shownBefore = shownUnit_;
  // The current query's observer acts on the unit while this flag is on. The guard below clears it
  // also when an opening throws, so a later reopening outside this method is not taken for a
  // device opening.
  opening_ = true;
  struct Done {
    bool& f;
    ~Done() { f = false; }
  } done{opening_};
  // Opened first, since types, models and header take their parameters from its row.
  qrDevices->Open();
  // A database made before INFOBASE existed has no name to show.
  try {
    qrInfoBase->Open();
  } catch (const EIBError&) {
  }
  // The current values come before days and hours, because their observer finds the unit in which
  // those rows are to be computed.
  for (TIBQuery* q : {qrTypes, qrModels, qrHdr, qrPtrPst, qrCurGrid, qrDayGrid, qrHourGrid})
    if (q) q->Open();
  ApplyOpeningPeriod();
  DeviceOpened();
  calcDeviceUnit_ = DeviceUnit().value_or(-1);
  // The current values were computed before the unit was known: unless they
  // came out the same (both times the device's own unit, or the same pair),
  // the unit step reopens everything in its order.
  const bool same = (qdimBefore == shownBefore && calcDeviceUnit_ == shownUnit_) ||
                    (qdimBefore == calcDeviceUnit_ && shownBefore == shownUnit_);
  opening_ = false;
  QAction* unitAction = nullptr;
  if (auto unit = DeviceUnit()) unitAction = UnitAction(*unit);
  if (unitAction) {
    unitAction->setChecked(true);
    // Labels and the tick are set in either case; the queries are read again only if their values
    // were computed in another unit. On a refresh with device unit 1 and unit 2 shown, the pair
    // before is 1 and 2 and the pair after is 1 and 1, so everything is reopened.
    actQdimExecute(unitAction, !same);
  } else if (!same) {
    // No unit is offered for this device, so there are no labels to set, but the rows still have
    // to be computed anew.
    for (TIBQuery* q : UnitReopenOrder()) {
      q->Close();
      q->Open();
    }
  }
  // The current values were computed before the family had read the
  // device's state from them: once more (they are few).
  if (same && qrCurGrid) {
    qrCurGrid->Close();
    qrCurGrid->Open();
  }
  // Both grids end on the newest row, whichever of the reopenings above took place.
  for (TIBQuery* q : {qrCurGrid, qrTotalGrid})
    if (q && q->Active() && !q->IsEmpty()) q->Last();
}

void DataWindowBase::ApplyOpeningPeriod() {
  // For these windows the dates in FirstDate and LastDate decide from the start; if they are still
  // zero, SetPeriod takes the range of the days.
  if (OpensOnStoredDays()) {
    SetPeriod(FirstDate, LastDate);
    return;
  }
  // The day query opened with the text it holds: all days for the whole
  // period (so a refresh shows the days read since), the operator's days
  // for a period of his own, which a refresh keeps.
  if (std::trunc(FirstDate) != 0 && std::trunc(LastDate) != 0) {
    SetPeriodCaption("Период с " + FormatDate(FirstDate) + " по " + FormatDate(LastDate));
    OpenPeriodQueries(FirstDate, LastDate);
    return;
  }
  // The days have just been read without a limit, so they are not opened a second time.
  ShowWholePeriod(false);
}

void DataWindowBase::ShowWholePeriod(bool reopenDays) {
  // Two zero dates are the mark of the whole period; the tests with trunc elsewhere rely on it.
  FirstDate = LastDate = 0;
  SetPeriodCaption("Весь период потребления");
  if (reopenDays) OpenDays(nullptr);
  ClosePeriodQueries();
  stPeriod r{};
  // The dependent queries need real dates and get the range of the days present, while FirstDate
  // and LastDate stay zero. When no range can be found, they remain closed.
  if (GetDayDataPeriod(&r)) OpenPeriodQueries(r.first, r.last);
}

void DataWindowBase::Reopen() {
  // Details close before the masters that were made earlier, so they do not follow a master that
  // is going away. With all queries closed the transaction can end, and the rows are then read in
  // a new one.
  for (auto it = queries_.rbegin(); it != queries_.rend(); ++it) (*it)->Close();
  try {
    if (trn.InTransaction()) trn.Commit();
  } catch (...) {
  }
  // The name lookups of the device row read this table, so it opens before OpenDeviceRows.
  qrPtrPst->Open();
  OpenDeviceRows();
}

// The argument is not read; the call itself switches on the reading and writing of the window's
// state.
void DataWindowBase::SetStorage(void*) { storageAttached_ = true; }

// ---- period ---------------------------------------------------------------------------------

void DataWindowBase::SetPeriod(TDateTime first, TDateTime last) {
  // A date whose whole part is 0 on either side means that no period was chosen, and the dates
  // then come from the days the query holds.
  const bool fromDays = !(std::trunc(first) != 0 && std::trunc(last) != 0);
  if (!fromDays && KeepsPeriodAsGiven()) {
    FirstDate = first;
    LastDate = last;
  } else if (!fromDays) {
    // Whole days are shown: 45000.4 to 45002.1 becomes 45000 to 45002 + kDayEnd, so the last day
    // is in the period up to its end.
    FirstDate = std::floor(first);
    LastDate = std::floor(last) + kDayEnd;
  } else {
    // Starts from zeros, so with neither days nor current values the dates come out as 0.
    stPeriod d{};
    GetDayDataPeriod(&d);
    FirstDate = d.first;
    LastDate = d.last;
  }
  SetPeriodCaption("Период с " + FormatDate(FirstDate) + " по " + FormatDate(LastDate));
  const stPeriod p{FirstDate, LastDate, 0};
  // The range of the days the day query holds selects those same days: it
  // is read again only for a period of its own.
  if (!fromDays || !qrDayGrid || !qrDayGrid->Active()) OpenDays(&p);
  // Runs in every case, since these queries depend on the dates even where the days were not read
  // again.
  OpenPeriodQueries(FirstDate, LastDate);
}

// The newest CURDAY among the rows a day query selects, asked of the
// server with the query's own condition (its order left out).
std::optional<TDateTime> DataWindowBase::LastDayOf(TIBQuery& q) {
  // Asked once per opening of the day grid's query (it changes only then).
  if (&q == qrDayGrid && lastDay_) return lastDay_;
  // The query's own text becomes an inner select, so the answer covers exactly the rows the query
  // would give, including those not fetched yet.
  std::string sql = q.SQL();
  const std::string lower = Utf8ToLower(sql);
  const size_t order = lower.rfind("order by");
  // Everything from the last "order by" to the end is cut, so the order has to be the final
  // clause. The position was found in the lower-case copy and holds for the original as long as
  // both have the same length in bytes.
  if (order != std::string::npos) sql.erase(order);
  // Of a plain "select * from ..." only the day is read.
  const size_t start = lower.find_first_not_of(" \t\r\n");
  // The star is the eighth character of "select * ", hence start + 7: "select * from T" becomes
  // "select CURDAY from T". Other texts stay as they are and have to deliver CURDAY themselves.
  if (start != std::string::npos && lower.compare(start, 9, "select * ") == 0) sql.replace(start + 7, 1, "CURDAY");
  try {
    TIBSQL s(trn);
    s.SetSQL("select max(D.CURDAY) from (" + sql + ") D");
    // The inner select keeps the query's parameters, so their present values are copied over by
    // name.
    for (const auto& n : q.ParamNames()) s.ParamByName(n) = q.ParamByName(n);
    s.ExecQuery();
    if (s.Eof() || s.Field(0).IsNull()) return std::nullopt;
    // Kept for the day grid alone, whose observer drops it on each opening and closing. An empty
    // answer is not kept and is asked for again.
    if (&q == qrDayGrid) lastDay_ = s.Field(0).AsDateTime();
    return s.Field(0).AsDateTime();
  } catch (const EIBError&) {
    // If the server refuses the wrapped text, the caller falls back to the last row of the query.
    return std::nullopt;
  }
}

// Without daily rows the newest current reading serves as both ends of the period. Without current
// rows too, the record is returned unchanged, so callers pass a zeroed one; null is given only
// when the CURDATE field is missing.
stPeriod* DataWindowBase::PeriodWithoutDays(stPeriod* out) {
  TIBQuery* q = qrCurGrid;
  if (q && q->Active() && !q->IsEmpty()) {
    TField* f = q->FindField("CURDATE");
    if (!f) return nullptr;
    out->first = out->last = q->ValueAt(q->RecordCount() - 1, f->Index()).AsDateTime();
  }
  return out;
}

stPeriod* DataWindowBase::GetDayDataPeriod(stPeriod* out) {
  if (!out) return nullptr;
  try {
    TIBQuery* q = qrDayGrid;
    if (!q || !q->Active() || q->IsEmpty()) return PeriodWithoutDays(out);
    TField* f = q->FindField("CURDAY");
    if (!f) return nullptr;
    const int idx = f->Index();
    // The day query is ordered by CURDAY, so its first row holds the earliest day.
    out->first = q->ValueAt(0, idx).AsDateTime();
    if (q->AllFetched()) {
      // CURDAY marks the start of a day; kDayEnd moves the end of the period to the end of that
      // day.
      out->last = q->ValueAt(q->FetchedCount() - 1, idx).AsDateTime() + kDayEnd;
      return out;
    }
    // The days not read yet stay unread: the newest one is asked for.
    const auto last = LastDayOf(*q);
    // The row at the end of the query is the second choice, for when the server gave no day.
    out->last = (last ? *last : q->ValueAt(q->RecordCount() - 1, idx).AsDateTime()) + kDayEnd;
    return out;
  } catch (...) {
    return nullptr;
  }
}

// The flag tells the dialog to open in whole-period mode. It is set just for families that ask for
// it; for the others the dialog gets plain dates.
stPeriod* DataWindowBase::DialogDataPeriod(stPeriod* out) {
  stPeriod* d = GetDayDataPeriod(out);
  if (d && DataPeriodCarriesWholeFlag()) d->whole = WholePeriod() ? 1 : 0;
  return d;
}

void DataWindowBase::ApplyChosenPeriod(const stPeriod* d) {
  // Null stands for a cancelled dialog or a range that could not be found; the window then stays
  // as it is.
  if (!d) return;
  if (d->whole) {
    ShowWholePeriod(true);
    return;
  }
  SetPeriod(d->first, d->last);
}

void DataWindowBase::actDatePeriodExecute(bool withDialog) {
  stPeriod z{};
  // Used after the chart: the window applies its own dates, including the whole-period mark, and
  // does not derive them from the day query.
  if (!withDialog && ReappliesOwnPeriod()) {
    const stPeriod own{FirstDate, LastDate, static_cast<uint8_t>(WholePeriod() ? 1 : 0)};
    ApplyChosenPeriod(&own);
    return;
  }
  // The dialog starts in the window's mode, and its Cancel gives that mode
  // back: the whole period is then read again, not narrowed to its days.
  stPeriod* d = DialogDataPeriod(&z);
  if (!withDialog) {
    ApplyChosenPeriod(d);
    return;
  }
  TFormDatePeriod dlg(this);
  const stPeriod* chosen = dlg.Execute(d);
  stPeriod copy{};
  // The answer is copied before it is applied, so that opening the queries does not depend on the
  // record the pointer refers to.
  if (chosen) copy = *chosen;
  ApplyChosenPeriod(chosen ? &copy : nullptr);
}

// ---- panels and columns ----------------------------------------------------------------

void DataWindowBase::RestackPanels() {
  // Visibility from the actions; the hours follow the days; the lowest shown
  // group takes the remaining room.
  if (!actDay->isChecked()) actHour->setChecked(false);
  // Each box follows its action. The hours have been cleared just above if the days are off, since
  // the hour query is a detail of the selected day.
  gbTotal->setVisible(actTotal->isChecked());
  gbCurrent->setVisible(actCurrent->isChecked());
  gbDay->setVisible(actDay->isChecked());
  gbHour->setVisible(actHour->isChecked());
  QGroupBox* boxes[] = {gbTotal, gbCurrent, gbDay, gbHour};
  int lowest = -1;
  for (int i = 0; i < 4; ++i)
    if (!boxes[i]->isHidden()) lowest = i;
  // One box alone stretches, so resizing the window gives all the gained height to the lowest
  // grid. When no box is shown, lowest stays -1 and none stretches.
  for (int i = 0; i < 4; ++i) splitter->setStretchFactor(i, i == lowest ? 1 : 0);
  // Before the first show the splitter has no final height to share out; showEvent sets the
  // heights then.
  if (shown_) ApplyDefaultHeights();
}

void DataWindowBase::ApplyDefaultHeights(const std::vector<std::optional<int>>& kept) {
  // Totals 75 pixels, current values 75, days 100 (or the kept height of
  // each); the lowest shown box the rest.
  constexpr int kHeights[] = {75, 75, 100, 0};
  QGroupBox* boxes[] = {gbTotal, gbCurrent, gbDay, gbHour};
  // Activating both layouts brings the splitter to its present height before that height is
  // divided.
  if (QLayout* l = layout()) l->activate();
  if (QLayout* l = Panel2->layout()) l->activate();
  int lowest = -1;
  for (int i = 0; i < 4; ++i)
    if (!boxes[i]->isHidden()) lowest = i;
  QList<int> sizes = {0, 0, 0, 0};
  int used = 0;
  for (int i = 0; i < 4; ++i) {
    if (boxes[i]->isHidden() || i == lowest) continue;
    // With all four boxes in a splitter 600 high and handles of 3 pixels, the upper three use 78 +
    // 78 + 103 = 259 and the hours get 341. `kept` may be shorter than four or hold gaps; the
    // standard height applies there.
    sizes[i] = i < static_cast<int>(kept.size()) && kept[i] ? *kept[i] : kHeights[i];
    used += sizes[i] + splitter->handleWidth();
  }
  // When the upper boxes leave too little, the lowest one still asks for its least height, and the
  // splitter settles the sizes between them.
  if (lowest >= 0) sizes[lowest] = std::max(splitter->height() - used, boxes[lowest]->minimumSizeHint().height());
  splitter->setSizes(sizes);
}

void DataWindowBase::FitToContents() {
  // Never smaller than the boxes and one row of each grid need, so that no
  // box is squashed onto another.
  if (QLayout* l = layout()) {
    l->activate();
    const QSize least = LeastSize().expandedTo(l->minimumSize());
    setMinimumSize(least);
    // The first size: the family's (by default room for several hours as
    // well), as far as the screen allows.
    QSize first = FirstSize();
    // Nine tenths of the free screen at most: 1920 by 1080 limits the first size to 1728 by 972.
    if (const QScreen* s = screen()) first = first.boundedTo(s->availableGeometry().size() * 9 / 10);
    // The window is not made smaller than it is. The least size is applied last and so wins over
    // the screen limit.
    resize(size().expandedTo(first).expandedTo(least));
  }
  // Grown as it shows: still wholly on the screen.
  KeepOnScreen(this);
}

void DataWindowBase::actDataExecute() {
  // Hidden while the boxes change, the panel shows up once with the final arrangement. Each box's
  // isHidden looks at its own flag, so hiding the panel does not disturb the search for the lowest
  // box.
  Panel2->hide();
  RestackPanels();
  Panel2->show();
}

void DataWindowBase::actAllDataExecute() {
  // setChecked sends no triggered signal, so the panels are rearranged once, after all four are
  // ticked.
  for (QAction* a : {actTotal, actCurrent, actDay, actHour}) a->setChecked(true);
  actDataExecute();
}

// Shows or hides the columns of one heat input in all four grids. A field belongs to it when its
// name contains `part` anywhere.
void DataWindowBase::ShowInputColumns(const std::string& part, bool visible) {
  for (TIBQuery* q : {qrTotalGrid, qrCurGrid, qrDayGrid, qrHourGrid}) {
    if (!q) continue;
    for (int i = 0; i < q->FieldCount(); ++i) {
      TField& f = q->Fields(i);
      // Auxiliary fields have a blank label and stay hidden even if their name fits.
      if (Trimmed(f.Label()).empty()) continue;
      if (f.FieldName().find(part) != std::string::npos) f.Visible = visible;
    }
  }
  ReloadGrids();
}

// ---- units ---------------------------------------------------------------------------------

QAction* DataWindowBase::UnitAction(int code) const {
  for (QAction* a : unitActions_)
    if (a->data().toInt() == code) return a;
  return nullptr;
}

const UnitDef* DataWindowBase::Unit(int code) const {
  for (const UnitDef& u : units_)
    if (u.code == code) return &u;
  return nullptr;
}

void DataWindowBase::actQdimExecute(QAction* unitAction, bool reopen) {
  try {
    if (!unitAction) return;
    const UnitDef* u = Unit(unitAction->data().toInt());
    if (!u) return;
    // Set before the queries reopen, so that whatever is computed for their rows finds the new
    // unit.
    shownUnit_ = u->code;
    // The mark follows the unit shown, also for a pick from the drop-down.
    unitAction->setChecked(true);
    actQdim->setText(Q("ЕИ (" + u->energy + ")"));
    SetUnitLabels(*u);
    ReloadGrids();
    // OpenDeviceRows comes without reopening when the rows were already computed in this unit; new
    // labels are enough then.
    if (!reopen) return;
    // The order is the family's; each query is closed and opened before the next one, so its
    // calculated fields are filled anew.
    for (TIBQuery* q : UnitReopenOrder()) {
      q->Close();
      q->Open();
    }
  } catch (...) {
    // What was done stays; the queries that did not reopen stay closed.
  }
}

void DataWindowBase::actQdimSwitchExecute() {
  if (unitActions_.empty()) return;
  size_t next = 0;
  for (size_t i = 0; i < unitActions_.size(); ++i)
    if (unitActions_[i]->isChecked()) {
      // Goes round: of three units the second leads to the third and the third back to the first.
      // With none ticked, next stays 0 and the first unit is taken.
      next = (i + 1) % unitActions_.size();
      break;
    }
  unitActions_[next]->setChecked(true);
  actQdimExecute(unitActions_[next]);
}

// ---- decoding ------------------------------------------------------------------------------

QColor DataWindowBase::CellColour(TIBQuery&, TField& f) {
  // The first entry whose text occurs in the field name wins, so the order of the list decides
  // between overlapping names. Without a match the colour is invalid and the grid keeps its own.
  for (const auto& [part, colour] : systemColours_)
    if (f.FieldName().find(part) != std::string::npos) return colour;
  return QColor();
}

QStringList DataWindowBase::DecodingLines(TIBQuery& q) {
  // A row that cannot be decoded counts as one with nothing to show, and the double click then
  // opens no window.
  try {
    return DecodeRow(q);
  } catch (...) {
    return {};
  }
}

void DataWindowBase::ShowDecoding(const QString& caption, const QStringList& lines) {
  TFormErr form;
  form.ShowText(caption, lines);
}

// ---- export ------------------------------------------------------------------------------------

const stExportOptions* DataWindowBase::AskExportOptions(const stPeriod& period) {
  TFormExport2File dlg(this);
  const stExportOptions* o = dlg.Execute(&period, false);
  if (!o) return nullptr;
  // The dialog goes when this method returns, so its answer is copied into a member; the pointer
  // stays valid until the next question.
  askedOptions_ = *o;
  return &askedOptions_;
}

std::string DataWindowBase::ExportBaseFolder() const { return ProgramDir(); }

std::string DataWindowBase::ProgramDir() const { return ProgramFolder(); }

// Gives the date and hour fields their common look and tells the caller whether the field was one
// of them, so that a family labels the remaining ones itself.
bool DataWindowBase::LabelDateField(TField& f) {
  const std::string& name = f.FieldName();
  if (name == "CURDAY") {
    f.DisplayLabel = "Дата";
    f.DisplayFormat = "dd.mm.yyyy";
  } else if (name == "CURDATE") {
    f.DisplayLabel = "Дата";
    f.DisplayFormat = "dd.mm.yy hh:nn";
  } else if (name == "CURHOUR") {
    f.DisplayLabel = "Час";
  } else {
    return false;
  }
  return true;
}

// ---- reports ----------------------------------------------------------------------------------

std::vector<std::pair<std::string, TIBQuery*>> DataWindowBase::ReportDataSets() {
  // The names are those under which report templates address the data. Entries without a query are
  // skipped by actReportExecute.
  return {{"dsDevices", qrDevices}, {"dsModels", qrModels}, {"dsHdr", qrHdr},
          {"dsCur", qrCurGrid},     {"dsDay", qrDayGrid},   {"dsHour", qrHourGrid}};
}

const stReportOptions* DataWindowBase::RunReportManager(TFormCreateRep& manager, const stPeriod& period, int& index,
                                                        std::vector<std::string>& names) {
  return manager.Execute(period, false, index, &names);
}

void DataWindowBase::ShowReport(report::Report& r, bool designer, const std::string& file) {
  // The report and its data sets are locals of actReportExecute, so a replacement of this method
  // may return only when its window is closed.
  if (designer) {
    report::ReportDesigner d(r, file, this);
    d.exec();
  } else {
    report::ShowPreview(r, this);
  }
}

void DataWindowBase::LayoutReport(report::Report& r, const stReportOptions& options, const stSettingsReport& settings,
                                  int index) {
  // Just the first report in the list is adapted to the options; the others are shown as their
  // files lay them out.
  if (index == 0) AdaptBuiltInReport(r, options, settings);
}

void DataWindowBase::ShowReportError(const std::string& text) { reportui::ShowError(text); }

excel::SheetOptions DataWindowBase::ExportSheetOptions() { return excel::SheetOptions(); }

std::function<bool(int, int)> DataWindowBase::ExportRowProgress() {
  return [this](int written, int total) {
    // The bar starts from 0 for every sheet, before its first record.
    if (written == 0) {
      pb->setValue(0);
      // At least 1, because a Qt progress bar with both ends at 0 shows an endless busy movement
      // instead of a share.
      pb->setMaximum(std::max(total, 1));
      return true;
    }
    // QProgressBar ignores a value above its maximum, so the value is capped and the bar still
    // reaches its end.
    pb->setValue(std::min(written, pb->maximum()));
    QApplication::processEvents();
    // False stops the export; the events pumped just before can have delivered the click that set
    // ExportBreak.
    return !ExportBreak;
  };
}

void DataWindowBase::AdaptBuiltInReport(report::Report& r, const stReportOptions& options,
                                        const stSettingsReport& settings) {
  AdaptStandardReport(r, options, settings, ReportInputs());
}

void DataWindowBase::actReportExecute() {
  const int kind = ReportKind();
  if (!HasReports()) return;
  const std::string folder = ProgramDir() + "/";
  const std::string prefix = reportui::ReportPrefix(kind);
  TFormCreateRep manager(this, kind, ProgramDir());
  stPeriod period{};
  DialogDataPeriod(&period);
  const std::vector<std::string> builtIns = BuiltInReports();
  std::vector<std::string> names = ReportNames(folder + "report", prefix, builtIns, OffersBlankTemplate());
  // The built-in reports stand at the front of the list and are kept unasked; the filter starts
  // behind them. This needs ReportNames to give at least as many names as there are built-ins.
  names.erase(std::remove_if(names.begin() + static_cast<std::ptrdiff_t>(builtIns.size()), names.end(),
                             [this](const std::string& n) { return !OffersReport(n); }),
              names.end());
  // Preselects the first report after the built-in ones.
  int index = static_cast<int>(builtIns.size());
  PrepareReportManager(manager);
  const stReportOptions* chosen = RunReportManager(manager, period, index, names);
  if (!chosen) return;
  // Copied, so the family can adjust the options without touching the manager's record.
  stReportOptions options = *chosen;
  AdjustReportOptions(options);
  // Without a period in the options both dates are 0, and SetPeriod takes the range of the days.
  const stPeriod reportPeriod = options.Period ? *options.Period : stPeriod{};
  stSettingsReport settings = manager.FormSettings()->Settings();
  settings.Kind = static_cast<uint8_t>(kind);

  // The window itself moves to the report's period, since the report reads the window's own
  // queries. It stays on that period afterwards.
  SetPeriod(reportPeriod.first, reportPeriod.last);

  // The report gets the newest ten current rows, oldest first.
  const std::string fullCurrent = CurrentSql(0);
  const int k = qrCurGrid ? qrCurGrid->RecordCount() : 0;
  // An empty text from CurrentSql means that the family gives none; the current rows then stay
  // whole, however many there are.
  const bool narrowed = k > 10 && !fullCurrent.empty();
  // The end of the run: the current values get their full text back and
  // open again (on their newest row), the report's own queries close. A
  // kind that gives the text back after the preview only still does so when
  // it had cut the rows: its window would otherwise go on showing ten.
  bool ended = false;
  auto endRun = [&](bool restoreCurrent) {
    // The run can end at several places and once more through the guard; the first call does the
    // work and later ones return at once.
    if (ended) return;
    ended = true;
    if (!fullCurrent.empty() && (restoreCurrent || narrowed)) {
      // Errors are kept inside, because this also runs from the guard's destructor, which must not
      // throw.
      try {
        qrCurGrid->Close();
        qrCurGrid->SetSQL(fullCurrent);
        qrCurGrid->Open();
      } catch (...) {
      }
    }
    // The set reads from the short-name query, so it goes before that query closes.
    modelShortSet_.reset();
    if (qrModelShort_) qrModelShort_->Close();
    runningReport_ = -1;
    try {
      EndReport();
    } catch (...) {
    }
  };
  // Ends the run on every way out, including an exception that the handler below does not catch.
  struct EndGuard {
    std::function<void()> end;
    ~EndGuard() { end(); }
  } guard{[&] { endRun(true); }};
  runningReport_ = index;
  const bool everyEnd = RestoresCurrentOnEveryEnd(kind);

  try {
    BeginReport();
    if (narrowed) {
      qrCurGrid->Close();
      // With 25 current rows the argument is 15, the number of older rows to leave out, so ten
      // remain.
      qrCurGrid->SetSQL(CurrentSql(k - 10));
      qrCurGrid->Open();
      // Opening has moved the query to its last row through the observer set in BindGrids;
      // families whose report starts from the oldest row go back here.
      if (NarrowedCurrentOnFirstRow()) qrCurGrid->First();
    }
    report::Report r;
    std::vector<std::unique_ptr<report::DbReportDataSet>> sets;
    for (auto& [name, q] : ReportDataSets()) {
      if (!q) continue;
      sets.push_back(std::make_unique<report::DbReportDataSet>(*q));
      r.BindDataSet(name, sets.back().get());
    }
    const std::string name = index >= 0 && index < static_cast<int>(names.size()) ? names[index] : std::string();
    const bool builtIn = index >= 0 && index < static_cast<int>(builtIns.size());
    // Built-in and added reports may have different file prefixes, so the same name can stand for
    // two files; the place in the list decides.
    const std::string file = folder + "report/" + (builtIn ? BuiltInReportPrefix(prefix) : prefix) + name + ".fr3";
    if (!IsSafeReportName(name)) {
      endRun(true);
      ShowReportError("Недопустимое имя отчета");
    } else if (!fs::exists(file)) {
      // Some kinds end the run before the message appears and others after it. The second call
      // then finds the run ended and does nothing.
      if (EndsRunBeforeMissingBox(kind)) endRun(everyEnd);
      ShowReportError(MissingReportText(kind, file));
      endRun(everyEnd);
    } else if (!r.LoadFromFile(file)) {
      endRun(true);
      ShowReportError(r.LastError());
    } else {
      const UnitDef* unit = Unit(shownUnit_);
      const std::string firstText = FormatDate(FirstDate), lastText = FormatDate(LastDate);
      std::vector<ReportVariable> values = {
          {"FirstDate", report::ReportValue::Text(firstText)},
          {"LastDate", report::ReportValue::Text(lastText)},
          {"FirstDateF", report::ReportValue::Text(firstText)},
          {"LastDateF", report::ReportValue::Text(lastText)},
          {"PgNums", report::ReportValue::Bool(options.PageNumbers != 0)}};
      // Without a known unit these two variables are left out instead of being set to a blank.
      if (unit) {
        values.push_back({"Qdim", report::ReportValue::Text(unit->energy)});
        values.push_back({"Pdim", report::ReportValue::Text(ReportPressureUnit(*unit))});
      }
      // The family adds its values to the common ones before all of them go to the report
      // together.
      ReportValues(values, options);
      SetReportVariables(r, kind, values);
      AddReportVariables(r, index, options);
      if (options.Designer) {
        // The designer gets the report without the short model name and without the layout
        // changes, so a saved template does not take up the options of a single run.
        ShowReport(r, true, file);
        endRun(everyEnd);
      } else {
        // Without the model version the preview names the meter by its family.
        if (const std::string shortName = ReportShortModelName(); !options.ModelVersion && !shortName.empty())
          BindShortModelName(r, shortName);
        // Comes after the data sets and variables are in place, as the last change before the
        // preview.
        LayoutReport(r, options, settings, index);
        ShowReport(r, false, file);
        endRun(true);
      }
    }
  } catch (const std::exception& e) {
    // The run ends before the message, so the current values are whole again while the operator
    // reads it.
    endRun(true);
    ShowReportError(e.what());
  }
}

void DataWindowBase::actExportExecute() {
  // The export pumps events, so the command can be given again while one is running; the second
  // call ends here.
  if (ExportBusy()) return;
  ExportBusy() = true;
  try {
    stPeriod p{};
    DialogDataPeriod(&p);
    if (const stExportOptions* o = AskExportOptions(p)) {
      // The pointer leads to askedOptions_, which another question would overwrite, so the export
      // works on its own copy.
      const stExportOptions copy = *o;
      ExportToExcel(copy);
    }
  } catch (...) {
    // The export has told the operator already.
  }
  // Reached after a failure too, since everything thrown above is caught; otherwise no window
  // could export again.
  ExportBusy() = false;
}

void DataWindowBase::ExportToExcel(const stExportOptions& options) {
  // While this is set, closeEvent puts off closing. The break mark of an earlier export is cleared
  // before the new one starts.
  exporting_ = true;
  ExportBreak = false;
  excel::ExportResult r;
  {
    // The inner block ends the adapter and its row sources before a postponed close can shut the
    // queries they read.
    ExportAdapter adapter(*this);
    r = excel::ExportAllToExcel(adapter, &options, ExportBaseFolder());
  }
  exporting_ = false;
  // The operator asked to close during the export; closeEvent refused then, so the request is
  // carried out now.
  if (closePending_) {
    closePending_ = false;
    close();
  }
  // One device of several: the caller collects the failures.
  if (!r.ok && !options.hasPeriod) throw JQException(jq::kDataWindow, r.error);
}

// ---- storage -------------------------------------------------------------------------------------

std::string DataWindowBase::FormKey() const { return std::string(kGuiKey) + "\\" + StripSlash(FormPath()); }

std::string DataWindowBase::GridLayoutKey() const { return std::string(kGuiKey) + "\\" + StripSlash(GridLayoutPath); }

void DataWindowBase::SaveFormState() {
  auto& s = SettingsStore::Instance();
  const std::string key = FormKey();
  const char* names[] = {"gbTotal", "gbCurrent", "gbDay", "gbHour"};
  QGroupBox* boxes[] = {gbTotal, gbCurrent, gbDay, gbHour};
  const QList<int> sizes = splitter->sizes();
  for (int i = 0; i < 4; ++i) {
    s.WriteBool(key, std::string(names[i]) + ".Visible", !boxes[i]->isHidden());
    // The hours get no stored height: when shown they are the lowest box and take what the others
    // leave.
    if (i >= 3) continue;
    // The box's height as it is now; a hidden box keeps the one it had.
    const int h = i < sizes.size() && sizes[i] > 0 ? sizes[i] : boxes[i]->height();
    if (h > 0) s.WriteInteger(key, std::string(names[i]) + ".Height", h);
  }
  const char* acts[] = {"actTotal", "actCurrent", "actDay", "actHour"};
  QAction* actions[] = {actTotal, actCurrent, actDay, actHour};
  for (int i = 0; i < 4; ++i) s.WriteBool(key, std::string(acts[i]) + ".Checked", actions[i]->isChecked());
  // FormShow compares this number on the next opening and restores the state just when it is not
  // older than the window's own.
  s.WriteInteger(key, "FormVersion", FormVersion());
}

void DataWindowBase::RestoreFormState() {
  auto& s = SettingsStore::Instance();
  const std::string key = FormKey();
  const char* acts[] = {"actTotal", "actCurrent", "actDay", "actHour"};
  QAction* actions[] = {actTotal, actCurrent, actDay, actHour};
  for (int i = 0; i < 4; ++i)
    actions[i]->setChecked(s.ReadBool(key, std::string(acts[i]) + ".Checked", actions[i]->isChecked()));
  // Visibility comes before the heights, because ApplyDefaultHeights shares out the room among the
  // shown boxes.
  actDataExecute();
  // The heights the boxes had when the window last closed.
  const char* names[] = {"gbTotal", "gbCurrent", "gbDay"};
  // Four entries to match the boxes, though the last one stays empty because no height is stored
  // for the hours.
  std::vector<std::optional<int>> kept(4);
  bool any = false;
  for (int i = 0; i < 3; ++i) {
    const int h = s.ReadInteger(key, std::string(names[i]) + ".Height", -1);
    if (h > 0) kept[i] = h, any = true;
  }
  // Without any stored height the standard ones, set while the panels were arranged, stay in
  // place.
  if (any) ApplyDefaultHeights(kept);
}

void DataWindowBase::DropOldGridLayouts(int stored) {
  // Layouts of any other version, older or newer, are removed, since their columns may not fit
  // this window. A window without a stored number reads as 0 and goes the same way unless its own
  // version is 0.
  if (stored == FormVersion()) return;
  auto& s = SettingsStore::Instance();
  for (const char* g : {"dbGrid", "dbgCur", "dbgDay", "dbgHour", "dbgTotal"}) s.DeleteKey(FormKey() + "\\" + g);
}

void DataWindowBase::FormShow() {
  if (!storageAttached_) return;
  try {
    auto& s = SettingsStore::Instance();
    const int stored = s.ReadInteger(FormKey(), "FormVersion", 0);
    // Has to run before the grids load their layouts, or they would take up the outdated ones.
    // With 2 stored and 3 current, the layouts go, the form state is not restored, and the window
    // keeps its standard look.
    DropOldGridLayouts(stored);
    if (stored >= FormVersion()) RestoreFormState();
    DataGrid* grids[] = {dbgTotal, dbgCur, dbgDay, dbgHour};
    for (int i = 0; i < 4; ++i)
      if (grids[i]) grids[i]->LoadLayout(GridLayoutKey() + "\\" + kGridNames[i]);
  } catch (...) {
  }
  try {
    // Remembered before the stored dates can overwrite the two members; they describe what the
    // queries were opened with.
    const TDateTime shownFirst = FirstDate, shownLast = LastDate;
    // A window that opens on the stored days takes the saved dates as its
    // own as it reads them; the others only apply a period of two dates.
    const bool takeDates = OpensOnStoredDays();
    auto first = ReadDateValue(kSettingsKey, "DefaultFirstDate");
    if (!first) return;
    if (takeDates) FirstDate = *first;
    auto last = ReadDateValue(kSettingsKey, "DefaultLastDate");
    if (!last) return;
    if (takeDates) LastDate = *last;
    // Dates of 0 were saved from a window showing the whole period, so no period is applied for
    // them.
    if (*first > 0 && *last > 0) {
      stPeriod d{};
      GetDayDataPeriod(&d);
      const stPeriod p = ClampPeriod(*first, *last, d);
      // The queries were opened over this very period a moment ago (the
      // stored period is most often the whole range of days the window
      // opens with): they are not read a second time.
      if (SamePeriod(p.first, p.last, shownFirst, shownLast)) {
        // The stored dates may already be in these members for windows that take them over, so the
        // exact dates of the open queries are put back.
        FirstDate = shownFirst;
        LastDate = shownLast;
      } else {
        SetPeriod(p.first, p.last);
      }
    }
  } catch (...) {
  }
}

void DataWindowBase::FormClose() {
  if (storageAttached_) {
    try {
      // Layouts and state are written first, while the grids and queries are still as the operator
      // left them. The later steps have their own handlers, so a failing store does not keep the
      // connection open.
      DataGrid* grids[] = {dbgTotal, dbgCur, dbgDay, dbgHour};
      for (int i = 0; i < 4; ++i)
        if (grids[i]) grids[i]->SaveLayout(GridLayoutKey() + "\\" + kGridNames[i]);
      SaveFormState();
      WriteDateValue(kSettingsKey, "DefaultFirstDate", FirstDate);
      WriteDateValue(kSettingsKey, "DefaultLastDate", LastDate);
    } catch (...) {
    }
  }
  // The queries close before the transaction ends, so that the rows not
  // read yet are not read for nothing.
  try {
    // From the newest query to the oldest, so that details close before the masters made before
    // them.
    for (auto it = queries_.rbegin(); it != queries_.rend(); ++it) (*it)->Close();
  } catch (...) {
  }
  try {
    if (trn.InTransaction()) trn.Commit();
  } catch (...) {
  }
  try {
    db.Close();  // the shared connection stays for the other windows
  } catch (...) {
  }
}

void DataWindowBase::actCloseExecute() { close(); }

void DataWindowBase::RunChart(ChartWindowBase& chart, const DbValue& hdrId, const QStringList& titles) {
  chart.ShowChart(hdrId, titles);
}

void DataWindowBase::actGraphExecute() {
  std::unique_ptr<ChartWindowBase> chart = MakeChart();
  if (!chart || !qrDayGrid || !qrHourGrid) return;
  chart->storageAttached = storageAttached_;
  chart->dayQuery = qrDayGrid;
  chart->hourQuery = qrHourGrid;
  chart->curQuery = qrCurGrid;
  // The chart puts its own texts and masters into the window's queries, so what has to come back
  // is noted before it runs.
  const std::string hourSql = qrHourGrid->SQL();
  TIBQuery* dayMaster = qrDayGrid->Master();
  TIBQuery* hourMaster = qrHourGrid->Master();
  for (DataGrid* g : {dbgDay, dbgHour}) g->setUpdatesEnabled(false);
  try {
    RunChart(*chart, qrHdr->FieldByName("HDR_ID").Value(), ChartTitles());
  } catch (...) {
  }
  // The chart holds pointers to the queries, so it is gone before they are given back their
  // masters and texts.
  chart.reset();
  qrDayGrid->SetMaster(dayMaster);
  // Closed before its text changes, and opened further down when text and master are both in place
  // again.
  qrHourGrid->Close();
  qrHourGrid->SetSQL(hourSql);
  qrHourGrid->SetMaster(hourMaster);
  // The chart needs the day of each hour; the grid below the selected day does not show it.
  if (TField* f = qrHourGrid->FindField("CURDAY")) f->Visible = false;
  try {
    qrHourGrid->Open();
    actDatePeriodExecute(false);
  } catch (...) {
  }
  for (DataGrid* g : {dbgDay, dbgHour}) g->setUpdatesEnabled(true);
  ReloadGrids();
}

void DataWindowBase::closeEvent(QCloseEvent* e) {
  // The export reads the data sets while it pumps events: closing waits
  // for it and asks it to stop.
  if (exporting_) {
    closePending_ = true;
    // The running export sees this at its next progress step and stops; ExportToExcel then closes
    // the window itself.
    ExportBreak = true;
    e->ignore();
    return;
  }
  // FormClose saves the state and closes the connection, so it runs once even if another close
  // event arrives.
  if (!closing_) {
    closing_ = true;
    FormClose();
  }
  e->accept();
}

void DataWindowBase::showEvent(QShowEvent* e) {
  plugin::DataWindow::showEvent(e);
  // The order of the steps matters. The flag comes first, because RestackPanels sets heights only
  // when it is on. The window then gets its size, the boxes their standard heights within it, and
  // FormShow puts the stored state over them. A later show, such as after minimising, changes
  // nothing.
  if (!shown_) {
    shown_ = true;
    FitToContents();
    ApplyDefaultHeights();
    FormShow();
  }
}

void DataWindowBase::AddFileMenu() {
  // The menu reuses the tool bar's actions, so enabling or disabling one works in both places. The
  // second menu is created empty.
  mnuMain = new QMenuBar(this);
  QMenu* file = mnuMain->addMenu("Файл");
  file->addAction(actReport);
  file->addAction(actGraph);
  file->addAction(actExport);
  file->addSeparator();
  file->addAction(actClose);
  mnuMain->addMenu("Сервис");
  if (auto* root = qobject_cast<QVBoxLayout*>(layout())) root->setMenuBar(mnuMain);
}

}  // namespace dortex::datawin

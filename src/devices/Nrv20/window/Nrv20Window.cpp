/*
 * Drives the data window of one meter: grids for totals, current, day and hour rows, and the info
 * box, chart, Excel export and reports fed from the same queries. The constructor builds queries
 * and calculated fields from the column catalogues; opening a device reads heat unit, V3 and
 * scheme from the last current row, and these then govern which columns are visible. CalcFields
 * fills the derived values, converting heat from the meter's unit to the shown one. The totals row
 * is calculated from other queries, so those have to be open before qrTotalLast.
 */
#include "devices/Nrv20/window/Nrv20Window.h"

#include <QAction>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "devices/Nrv20/window/Nrv20Flags.h"
#include "devices/Nrv20/window/Nrv20Grafik.h"
#include "devices/Nrv20/window/Nrv20Report.h"
#include "devices/Nrv20/window/Nrv20Schemes.h"
#include "devices/Nrv20/window/Nrv20Settings.h"
#include "devices/NrvModbus/window/NrvFlags.h"
#include "devices/NrvModbus/window/NrvRowSettings.h"
#include "devices/NrvModbus/window/NrvSettings.h"
#include "plugin/datawin/HeatUnits.h"
#include "plugin/excel/ExcelExport.h"
#include "runtime/DateTime.h"
#include "common/ui/FormErr.h"

using dortex::datawin::UnitDef;

namespace nrv20win {

namespace {

const QColor kSystemColour(0xFF, 0xB6, 0xC1);
const QColor kV3Colour(0xE3, 0xD1, 0xF1);

// Plain columns keep the field's own format, Time columns hold minutes, and Codes columns hold a
// bit mask shown as a list of codes.
enum class Show : uint8_t { Plain, Time, Codes };

// One grid column: name, label, format, tag, how its value shows.
struct Col {
  const char* name;
  const char* label;
  const char* format;
  int tag;
  Show show = Show::Plain;
};

// Each name becomes a calculated field of qrTotalLast, an integer for Show::Time and a float
// otherwise, and CalcFields has to fill it.
constexpr Col kTotalCols[] = {
    {"WORKTIME_CALC", "Тр общ, чч:мм", "", 0, Show::Time},
    {"OFFPOWER_CALC", "Tотс пит, чч:мм", "", 0, Show::Time},
    {"C1_QO_CALC", "Qот, Гкал", "0.000", kTagSystem},
    {"C1_G1_CALC", "G1, т", "0.000", kTagSystem},
    {"C1_G2_CALC", "G2, т", "0.000", kTagSystem},
    {"C1_G12_CALC", "G1-G2, т", "0.000", kTagSystem},
    {"C1_V1_CALC", "V1, м3", "0.000", kTagSystem},
    {"C1_V2_CALC", "V2, м3", "0.000", kTagSystem},
    {"C1_T1_CALC", "t1, °C", "0.00", kTagSystem},
    {"C1_T2_CALC", "t2, °C", "0.00", kTagSystem},
    {"C1_DT1_CALC", "t1-t2, °C", "0.00", kTagSystem},
    {"C1_P1_CALC", "P1, кг/см2", "0.000", kTagSystem},
    {"C1_P2_CALC", "P2, кг/см2", "0.000", kTagSystem},
    {"C1_WORKCONTIME_CALC", "Тр ТС, чч:мм", "", kTagSystem, Show::Time},
    {"C1_V3_CALC", "V3, м3", "0.000", kTagV3},
    {"C1_WORKV3TIME_CALC", "Тр V3, чч:мм", "", kTagV3, Show::Time},
};

// Columns with tag 0 belong to neither the heat system nor channel V3, so the check boxes leave
// them alone.
constexpr Col kCurCols[] = {
    {"CURDATE", "Дата", "dd.mm.yy hh:nn", 0},
    {"TOTALWORKTIME", "Тр общ, чч:мм", "", 0, Show::Time},
    {"TOTALOFFPOWERTIME", "Tотс пит, чч:мм", "", 0, Show::Time},
    {"T_COLDWATER", "tх, °C", "0.00", 0},
    {"P_COLDWATER", "Рх, кг/см2", "0.000", 0},
    {"SYSERR", "Аппаратные НС", "", 0, Show::Codes},
    {"SYSFLAG", "Флаги внеш. событий", "", 0, Show::Codes},
    {"C1_QO_TOTAL_CALC", "Qот, ГДж", "0.000", kTagSystem},
    {"C1_G1_TOTAL", "G1, т", "0.000", kTagSystem},
    {"C1_G2_TOTAL", "G2, т", "0.000", kTagSystem},
    {"C1_G12_TOTAL_CALC", "G1-G2, т", "0.000", kTagSystem},
    {"C1_V1_TOTAL", "V1, м3", "0.000", kTagSystem},
    {"C1_V2_TOTAL", "V2, м3", "0.000", kTagSystem},
    {"C1_WO_CURR_CALC", "Wот, ГДж/ч", "0.000", kTagSystem},
    {"C1_G1_CURR", "g1, т/ч", "0.000", kTagSystem},
    {"C1_G2_CURR", "g2, т/ч", "0.000", kTagSystem},
    {"C1_G12_CURR_CALC", "g1-g2, т/ч", "0.000", kTagSystem},
    {"C1_V1_CURR", "g1, м3/ч", "0.000", kTagSystem},
    {"C1_V2_CURR", "g2, м3/ч", "0.000", kTagSystem},
    {"C1_T1", "t1, °C", "0.00", kTagSystem},
    {"C1_T2", "t2, °C", "0.00", kTagSystem},
    {"C1_P1", "P1, кг/см2", "0.000", kTagSystem},
    {"C1_P2", "P2, кг/см2", "0.000", kTagSystem},
    {"C1_DT1", "t1-t2, °C", "0.00", kTagSystem},
    {"C1_WORKCONTIME_TOTAL", "Траб. ТС, чч:мм", "", kTagSystem, Show::Time},
    {"C1_NSTIME1_TOTAL", "Tсоб.1, чч:мм", "", kTagSystem, Show::Time},
    {"C1_NSTIME2_TOTAL", "Tсоб.2, чч:мм", "", kTagSystem, Show::Time},
    {"C1_V3_TOTAL", "V3, м3", "0.000", kTagV3},
    {"C1_V3_CURR", "g3, м3/ч", "0.000", kTagV3},
    {"C1_WORKV3TIME_TOTAL", "Траб. V3, чч:мм", "", kTagV3, Show::Time},
    {"C1_NSTIME3_TOTAL", "Tсоб.3, чч:мм", "", kTagV3, Show::Time},
    {"C1_NS_CHN", "Канальные НС", "", 0, Show::Codes},
    {"C1_NS_CON", "НС тепловой системы", "", 0, Show::Codes},
    {"DISCRETEOUTPUTS", "Флаги дискр. вых.", "", 0, Show::Codes},
};

// The day and hour grids after their first column.
constexpr Col kArchiveCols[] = {
    {"WORKTIME_PER", "Тр общ, чч:мм", "", 0, Show::Time},
    {"OFFPOWER_PER", "Tотс пит, чч:мм", "", 0, Show::Time},
    {"TCW_MID", "tхв, °C", "0.00", 0},
    {"PCW_MID", "Pхв, кг/см2", "0.000", 0},
    {"SYSERR", "Аппаратные НС", "", 0, Show::Codes},
    {"SYSFLAG", "Флаги внеш. событий", "", 0, Show::Codes},
    {"C1_QO_PER_CALC", "Qот, ГДж", "0.000", kTagSystem},
    {"C1_G1_PER", "G1, т", "0.000", kTagSystem},
    {"C1_G2_PER", "G2, т", "0.000", kTagSystem},
    {"C1_G12_PER_CALC", "G1-G2, т", "0.000", kTagSystem},
    {"C1_V1_PER", "V1, м3", "0.000", kTagSystem},
    {"C1_V2_PER", "V2, м3", "0.000", kTagSystem},
    {"C1_T1", "t1, °C", "0.00", kTagSystem},
    {"C1_T2", "t2, °C", "0.00", kTagSystem},
    {"C1_DT1_CALC", "t1-t2, °C", "0.00", kTagSystem},
    {"C1_T1_W", "tсв1, °C", "0.00", kTagSystem},
    {"C1_T2_W", "tсв2, °C", "0.00", kTagSystem},
    {"C1_P1", "P1, кг/см2", "0.000", kTagSystem},
    {"C1_P2", "P2, кг/см2", "0.000", kTagSystem},
    {"C1_WORKCONTIME_PER", "Траб. ТС, чч:мм", "", kTagSystem, Show::Time},
    {"C1_NSTIME1_PER", "Tсоб.1, чч:мм", "", kTagSystem, Show::Time},
    {"C1_NSTIME2_PER", "Tсоб.2, чч:мм", "", kTagSystem, Show::Time},
    {"C1_SHM_CALC", "Схема", "", kTagSystem},
    {"C1_V3_PER", "V3, м3", "0.000", kTagV3},
    {"C1_WORKV3TIME_PER", "Траб. V3, чч:мм", "", kTagV3, Show::Time},
    {"C1_NSTIME3_PER", "Tсоб.3, чч:мм", "", kTagV3, Show::Time},
    {"C1_NS_CHN", "Канальные НС", "", 0, Show::Codes},
    {"C1_NS_CON", "НС тепловой системы", "", 0, Show::Codes},
};
// Kept apart from kArchiveCols, so ColOf does not find the two first columns: they get tag 0, no
// colour and no cell text from this window.
constexpr Col kDayFirst = {"CURDAY", "Дата", "dd.mm.yyyy", 0};
constexpr Col kHourFirst = {"CURHOUR", "Час", "", 0};

// The columns a scheme rule hides: current, day and hour, totals.
struct Rule {
  // One measured quantity has different field names in the current, archive and totals rows, hence
  // three lists in a rule.
  std::vector<const char*> cur, archive, total;
};
const Rule kChannel1 = {{"C1_G1_TOTAL", "C1_G1_CURR", "C1_V1_TOTAL", "C1_V1_CURR"}, {"C1_G1_PER", "C1_V1_PER"},
                        {"C1_G1_CALC", "C1_V1_CALC"}};
const Rule kChannel2 = {{"C1_G2_TOTAL", "C1_G2_CURR", "C1_V2_TOTAL", "C1_V2_CURR"}, {"C1_G2_PER", "C1_V2_PER"},
                        {"C1_G2_CALC", "C1_V2_CALC"}};
const Rule kChannelV3 = {{"C1_V3_TOTAL", "C1_V3_CURR", "C1_WORKV3TIME_TOTAL"}, {"C1_V3_PER", "C1_WORKV3TIME_PER"},
                         {"C1_V3_CALC", "C1_WORKV3TIME_CALC"}};
const Rule kSensors1Rule = {{"C1_T1", "C1_P1"}, {"C1_T1", "C1_P1"}, {"C1_T1_CALC", "C1_P1_CALC"}};
const Rule kSensors2Rule = {{"C1_T2", "C1_P2"}, {"C1_T2", "C1_P2"}, {"C1_T2_CALC", "C1_P2_CALC"}};
const Rule kHeat = {{"C1_QO_TOTAL_CALC", "C1_WO_CURR_CALC"}, {"C1_QO_PER_CALC"}, {"C1_QO_CALC"}};
const Rule kDt = {{"C1_DT1"}, {"C1_DT1_CALC"}, {"C1_DT1_CALC"}};
const Rule kG12 = {{"C1_G12_TOTAL_CALC", "C1_G12_CURR_CALC"}, {"C1_G12_PER_CALC"}, {"C1_G12_CALC"}};

// Counters of the totals grid: the period's value is the last day's total
// less the day before's.
struct Counter {
  const char* calc;
  const char* total;
  const char* period;
};
// Each row feeds one calculated field with the last day's total less Before(total, period). With
// 1250 on the last day and 1000 on the day before the period, 250 is shown. Heat is calculated
// outside this table because it also needs the unit factor.
constexpr Counter kCounters[] = {
    {"WORKTIME_CALC", "WORKTIME_TOTAL", "WORKTIME_PER"},
    {"OFFPOWER_CALC", "OFFPOWER_TOTAL", "OFFPOWER_PER"},
    {"C1_G1_CALC", "C1_G1_TOTAL", "C1_G1_PER"},
    {"C1_G2_CALC", "C1_G2_TOTAL", "C1_G2_PER"},
    {"C1_V1_CALC", "C1_V1_TOTAL", "C1_V1_PER"},
    {"C1_V2_CALC", "C1_V2_TOTAL", "C1_V2_PER"},
    {"C1_V3_CALC", "C1_V3_TOTAL", "C1_V3_PER"},
    {"C1_WORKCONTIME_CALC", "C1_WORKCONTIME_TOTAL", "C1_WORKCONTIME_PER"},
    {"C1_WORKV3TIME_CALC", "C1_WORKV3TIME_TOTAL", "C1_WORKV3TIME_PER"},
};

// Ends with an open where clause, to which OpenPeriodQueries appends the date range. The averages
// keep the stored field names, and CalcFields copies them to the names with _CALC.
const std::string kTotalsBase =
    "select \nAVG(C1_T1) as C1_T1, AVG(C1_T2) as C1_T2,\nAVG(C1_P1) as C1_P1, AVG(C1_P2) as C1_P2,\n"
    "SUM(C1_NS_CHN + C1_NS_CON + SYSERR) as C1_ERR,\nAVG(TCW_MID) as TCW, AVG(PCW_MID) as PCW\nfrom NRV120_DAY\n"
    "where (HDR_ID=:HDR_ID)";

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A closed query, no rows, an unknown field and a null all read as 0, so the differences below
// need no tests of their own, but a missing value cannot be told from a real zero.
double Num(const TIBQuery& q, const std::string& name) {
  if (!q.Active() || q.IsEmpty()) return 0;
  TField* f = const_cast<TIBQuery&>(q).FindField(name);
  return f && !f->IsNull() ? f->AsFloat() : 0;
}
// A name the query lacks is passed over.
void Set(TIBQuery& q, const std::string& name, double v) {
  if (TField* f = q.FindField(name)) f->SetValue(DbValue(v));
}

const Col* Find(std::span<const Col> cols, const std::string& name) {
  for (const Col& c : cols)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace

Td_Nrv20::Td_Nrv20(bool nrv120) : nrv120_(nrv120) {
  // Both meters read the Nrv120 tables: the text of these queries does not depend on nrv120.
  qrCur = MakeQuery("select * from Nrv120_CUR\nwhere HDR_ID=:HDR_ID\norder by CURDATE", true);
  qrDay = MakeQuery("select * from Nrv120_DAY\nwhere (HDR_ID=:HDR_ID)\norder by CURDAY", true);
  qrHour = MakeQuery("select * from Nrv120_HOUR\nwhere DAY_ID=:DAY_ID\norder by CURHOUR", true);
  qrTotal = MakeQuery(kTotalsBase);
  // Fetches the row of the day before the period, whose counters are the starting level; Before()
  // turns to the day rows when it is empty.
  qrTotalFirst = MakeQuery("select *\nfrom Nrv120_DAY\nwhere (HDR_ID=:HDR_ID) and \n(CURDAY = :FIRSTDATE)");
  qrTotalLast = MakeQuery("select *\nfrom Nrv120_DAY\nwhere (HDR_ID=:HDR_ID) and\n(CURDAY = :LASTDATE)", true);
  // Lists just the hours with a channel or heat-system flag set; qrErrSYS does the same for
  // hardware and external flags.
  qrErrC1 = MakeQuery(
      "select CURDAY, CURHOUR, \nC1_NS_CHN, C1_NS_CON,\n"
      "C1_WORKCONTIME_PER, C1_WORKV3TIME_PER, C1_NSTIME1_PER, C1_NSTIME2_PER, C1_NSTIME3_PER \nfrom Nrv120_HOUR\n"
      "where  (HDR_ID=:HDR_ID) and\n(CURDAY between :FIRSTDATE and :LASTDATE) and \n"
      "((C1_NS_CHN > 0) or (C1_NS_CON > 0))\norder by CURDAY, CURHOUR",
      true);
  qrErrSYS = MakeQuery(
      "select CURDAY, CURHOUR, \nSYSERR, SYSFLAG, OFFPOWER_PER \nfrom Nrv120_HOUR\n"
      "where  (HDR_ID=:HDR_ID) and\n(CURDAY between :FIRSTDATE and :LASTDATE) and \n"
      "((SYSERR > 0) or (SYSFLAG > 0))\norder by CURDAY, CURHOUR",
      true);
  // ErrorFields writes these fields by FieldByName, so the names here and there have to agree.
  for (const char* f : {"C1_NS_CHN_STR", "C1_NS_CON_STR"}) qrErrC1->AddCalcField(f, DbFieldType::Text).DisplayWidth = 128;
  qrErrC1->AddCalcField("C1_STOPCONTIME_PER", DbFieldType::Integer);
  for (const char* f : {"SYSERR_STR", "SYSFLAG_STR"}) qrErrSYS->AddCalcField(f, DbFieldType::Text).DisplayWidth = 128;
  // Current and day rows follow the chosen header, and the hours follow the day row through
  // DAY_ID.
  qrCur->SetMaster(qrHdr);
  qrDay->SetMaster(qrHdr);
  qrHour->SetMaster(qrDay);

  for (const char* c : {"C1_QO_TOTAL_CALC", "C1_G12_TOTAL_CALC", "C1_WO_CURR_CALC", "C1_G12_CURR_CALC"})
    qrCur->AddCalcField(c, DbFieldType::Float);
  for (TIBQuery* q : {qrDay, qrHour})
    for (const char* c : {"C1_QO_PER_CALC", "C1_G12_PER_CALC", "C1_DT1_CALC"}) q->AddCalcField(c, DbFieldType::Float);
  for (TIBQuery* q : {qrCur, qrDay, qrHour}) q->AddCalcField("C1_SHM_CALC", DbFieldType::Text);
  // The integer type matters later: CalcFields rounds a counter when its field is an integer.
  for (const Col& c : kTotalCols)
    qrTotalLast->AddCalcField(c.name, c.show == Show::Time ? DbFieldType::Integer : DbFieldType::Float);

  // Registered after the calculated fields are added, because ConfigureFields labels those too.
  ConfigureOnFirstOpen({qrCur, qrDay, qrHour, qrTotalLast}, [this](TIBQuery& q) { ConfigureFields(q); });

  // The device box.
  InfoBox info = AddInfoBox(" Информация о приборе ", 1);
  edModel = info.Add(0, 0, "Тип прибора");
  edNumber = info.Add(1, 0, "Заводской номер");
  edPtr = info.Add(0, 1, "Потребитель");
  edPst = info.Add(1, 1, "Поставщик");
  edTcw = info.Add(0, 2, "Температура Тхв");
  edPcw = info.Add(1, 2, "Давление Рхв");

  // The heat system and channel V3.
  auto* systems = new QGroupBox(" Тепловые системы ", Panel6);
  auto* gl = new QGridLayout(systems);
  shpS1 = ColourSample(systems, kSystemColour);
  shpV3 = ColourSample(systems, kV3Colour);
  chkS1 = new QCheckBox("Система 1, схема:", systems);
  chkV3 = new QCheckBox("Дополнительный канал V3", systems);
  for (QCheckBox* c : {chkS1, chkV3}) {
    c->setChecked(true);
    // Bound to clicked, which setChecked() in DeviceOpened does not emit; that method therefore
    // calls chkSystemClick itself.
    QObject::connect(c, &QCheckBox::clicked, this, [this] { chkSystemClick(); });
  }
  edScheme = new QLineEdit(systems);
  edScheme->setReadOnly(true);
  edScheme->setMaximumWidth(40);
  gl->addWidget(shpS1, 0, 0);
  gl->addWidget(chkS1, 0, 1);
  gl->addWidget(edScheme, 0, 2);
  gl->addWidget(shpV3, 1, 0);
  gl->addWidget(chkV3, 1, 1, 1, 2);
  infoLayout->addWidget(systems);
  // Opening or scrolling any of the three refreshes the whole box, since cold water and scheme
  // follow the current row.
  for (TIBQuery* q : {qrCur, qrDevices, qrModels})
    q->AddObserver([this](DataSetEvent e) {
      if (e == DataSetEvent::Opened || e == DataSetEvent::Scrolled) ShowInfo();
    });

  BindGrids(qrTotalLast, qrCur, qrDay, qrHour);

  actSettings = new QAction("Настройки прибора", this);
  actSettings->setToolTip("Настройки прибора");
  addAction(actSettings);
  // The button goes before the first one already on the toolbar; an empty toolbar gets none, and
  // the action then belongs to the window alone.
  if (!tbActions->actions().isEmpty()) tbActions->insertAction(tbActions->actions().first(), actSettings);
  QObject::connect(actSettings, &QAction::triggered, this, [this] { actSettingsExecute(); });

  AddFileMenu();
}

Td_Nrv20::~Td_Nrv20() = default;

void Td_Nrv20::ShowInfo() {
  ShowDeviceIdentity(edModel, edNumber, edPtr, edPst);
  // Gives a blank for a closed query, an empty one or a null field, so no value of the previous
  // device stays in the boxes.
  auto text = [this](const char* name) -> QString {
    TField* f = qrCur->Active() && !qrCur->IsEmpty() ? qrCur->FindField(name) : nullptr;
    return f && !f->IsNull() ? Q(f->DisplayText()) : QString();
  };
  edTcw->setText(text("T_COLDWATER"));
  edPcw->setText(text("P_COLDWATER"));
  edScheme->setText(text("C1_SHM_CALC"));
}

// ---- columns ------------------------------------------------------------------------------

void Td_Nrv20::ConfigureFields(TIBQuery& q) {
  std::vector<const Col*> cols;
  if (&q == qrTotalLast) {
    for (const Col& c : kTotalCols) cols.push_back(&c);
  } else if (&q == qrCur) {
    for (const Col& c : kCurCols) cols.push_back(&c);
  } else {
    // Anything but the totals and current queries is taken for a day or hour query; these two
    // differ in the first column alone.
    cols.push_back(&q == qrDay ? &kDayFirst : &kHourFirst);
    for (const Col& c : kArchiveCols) cols.push_back(&c);
  }
  std::vector<std::string> names;
  for (const Col* c : cols) names.push_back(c->name);
  ShowOnly(q, names);
  for (const Col* c : cols) SetField(q, c->name, c->label, c->format);
  // Comes last: the catalogue labels carry a fixed unit, "Qот, Гкал" for the totals and "Qот, ГДж"
  // elsewhere, and the labels of the shown unit have to replace them.
  if (const UnitDef* u = Unit(ShownUnit())) SetUnitLabels(*u);
}

// The catalogue entry of a grid query's column.
static const Col* ColOf(const Td_Nrv20& w, const TIBQuery& q, const std::string& field) {
  return &q == w.qrTotalLast ? Find(kTotalCols, field) : &q == w.qrCur ? Find(kCurCols, field)
                                                                      : Find(kArchiveCols, field);
}

int Td_Nrv20::TagOf(const TIBQuery& q, const std::string& field) const {
  const Col* c = ColOf(*this, q, field);
  return c ? c->tag : 0;
}

// Only hides columns and shows none. chkSystemClick therefore restores visibility from the check
// boxes first and calls this afterwards; called alone after a change of scheme, it would leave
// columns of the old scheme hidden.
void Td_Nrv20::SetupColumns() {
  try {
    // Without a current row scheme 0 applies: its flags are 0x0419, so channel 2 and the mass
    // difference are hidden.
    const int scheme = qrCur->Active() && !qrCur->IsEmpty() ? SchemeNumber(qrCur->FieldByName("C1_SHM").AsInt64()) : 0;
    const uint16_t flags = EffectiveFlags(scheme);
    auto hide = [this](const Rule& r) {
      // Applies one list of a rule to one query; names that the query lacks are skipped.
      auto off = [](TIBQuery* q, const std::vector<const char*>& names) {
        for (const char* n : names)
          if (TField* f = q->FindField(n)) f->Visible = false;
      };
      off(qrCur, r.cur);
      off(qrDay, r.archive);
      off(qrHour, r.archive);
      off(qrTotalLast, r.total);
    };
    if (!(flags & kFlowChannel1)) hide(kChannel1);
    if (!(flags & kFlowChannel2)) hide(kChannel2);
    if (!V3) hide(kChannelV3);
    if (!(flags & kSensors1)) hide(kSensors1Rule);
    if (!(flags & kSensors2)) hide(kSensors2Rule);
    if (!HasHeat(scheme)) hide(kHeat);
    if (!(flags & kTemperatureDifference)) hide(kDt);
    else if (TField* f = qrCur->FindField("C1_DT1")) f->DisplayLabel = "t1-t2, °C";
    if (!(flags & kMassDifference)) hide(kG12);
  } catch (...) {
    // The columns hidden so far stay hidden.
  }
  // Runs after a failure too, so that the grids are reloaded with whatever visibility the fields
  // were left with.
  ReloadGrids();
}

void Td_Nrv20::chkSystemClick() {
  // Tagged columns take the state of their box, even those the scheme does not measure;
  // SetupColumns below then hides these again. The reverse order would bring them back.
  for (TIBQuery* q : {qrTotalLast, qrCur, qrDay, qrHour})
    for (int i = 0; i < q->FieldCount(); ++i) {
      TField& f = q->Fields(i);
      const int tag = TagOf(*q, f.FieldName());
      if (tag == kTagSystem) f.Visible = chkS1->isChecked();
      if (tag == kTagV3) f.Visible = chkV3->isChecked();
    }
  SetupColumns();
}

// ---- opening and period -------------------------------------------------------------------

void Td_Nrv20::OpenDays(const stPeriod* period) { OpenDayRows(*qrDay, "Nrv120_DAY", HeaderId(*qrHdr), period); }

void Td_Nrv20::ClosePeriodQueries() {
  for (TIBQuery* q : {qrTotal, qrTotalFirst, qrTotalLast}) q->Close();
}

void Td_Nrv20::OpenPeriodQueries(TDateTime first, TDateTime last) {
  ClosePeriodQueries();
  const DbValue hdr = HeaderId(*qrHdr);
  // The period's days, bound as timestamps.
  qrTotal->SetSQL(kTotalsBase + " and (CURDAY between :FIRST and :LAST)");
  // Bound after SetSQL, since FIRST and LAST exist only in the new text.
  qrTotal->ParamByName("HDR_ID") = hdr;
  qrTotal->ParamByName("FIRST") = DbValue::Timestamp(std::trunc(first));
  qrTotal->ParamByName("LAST") = DbValue::Timestamp(last);
  qrTotalFirst->ParamByName("HDR_ID") = hdr;
  // One day earlier than the period: for 1 to 31 March this asks for the last day of February.
  qrTotalFirst->ParamByName("FIRSTDATE") = DbValue::Timestamp(std::trunc(first - 1));
  qrTotalLast->ParamByName("HDR_ID") = hdr;
  // The comparison with CURDAY is an equality, so the time part is cut; the range of qrTotal keeps
  // it in its upper bound.
  qrTotalLast->ParamByName("LASTDATE") = DbValue::Timestamp(std::trunc(last));
  // qrTotalLast is opened last because its calculated fields read averages from qrTotal and
  // starting counters from qrTotalFirst.
  qrTotal->Open();
  qrTotal->Last();
  qrTotalFirst->Open();
  qrTotalLast->Open();
}

void Td_Nrv20::DeviceOpened() {
  // Cleared first so that a device without current rows does not inherit the previous one's unit,
  // V3 or scheme.
  HeatUnit = 0;
  V3 = false;
  Scheme = 0;
  if (qrCur->Active() && !qrCur->IsEmpty()) {
    // The query is ordered by CURDATE, so the last row is the newest and its settings count.
    qrCur->Last();
    HeatUnit = static_cast<int16_t>(qrCur->FieldByName("UNITOFMEASUREHEAT").AsInteger());
    V3 = qrCur->FieldByName("V3VIS").AsInteger() != 0;
    Scheme = SchemeNumber(qrCur->FieldByName("C1_SHM").AsInt64());
  }
  // Each scheme has its own layout path, for example Nrv20\DataForm\dbGrid\1.1.
  GridLayoutPath = std::string(nrv120_ ? "Nrv120" : "Nrv20") + "\\DataForm\\dbGrid\\" + SchemeName(Scheme);
  // V3 has to be set by now: the check box takes its state from it, and SetupColumns, reached
  // through chkSystemClick, reads it.
  chkV3->setEnabled(V3);
  chkV3->setChecked(V3);
  chkSystemClick();
  ShowInfo();
}

// ---- units --------------------------------------------------------------------------------

std::optional<int> Td_Nrv20::DeviceUnit() const {
  // Codes other than 0 and 1 give no unit; these two are also the unit numbers listed in Units().
  return HeatUnit == 0 || HeatUnit == 1 ? std::optional<int>(HeatUnit) : std::nullopt;
}

std::vector<UnitDef> Td_Nrv20::Units() const { return {{0, "Гкал", "Гкал", "кг/см2"}, {1, "ГДж", "ГДж", "кг/см2"}}; }

void Td_Nrv20::SetUnitLabels(const UnitDef& u) {
  auto label = [](TIBQuery* q, const char* name, const std::string& text) {
    if (TField* f = q->FindField(name)) f->DisplayLabel = text;
  };
  label(qrCur, "C1_QO_TOTAL_CALC", "Qот, " + u.energy);
  // The heat rate adds "/ч" to the energy unit; masses, volumes and pressures keep their catalogue
  // labels whatever unit is shown.
  label(qrCur, "C1_WO_CURR_CALC", "Wот, " + u.energy + "/ч");
  label(qrDay, "C1_QO_PER_CALC", "Qот, " + u.energy);
  label(qrHour, "C1_QO_PER_CALC", "Qот, " + u.energy);
  label(qrTotalLast, "C1_QO_CALC", "Qот, " + u.energy);
}

// qrTotalLast comes after the day and first-day queries it calculates from. qrTotal is absent
// because it selects no heat.
std::vector<TIBQuery*> Td_Nrv20::UnitReopenOrder() { return {qrCur, qrDay, qrHour, qrTotalFirst, qrTotalLast}; }

// ---- calculated columns -------------------------------------------------------------------

// The day before the period's counter. Without that day's row it is the
// first day of the period less its own increment, so that the totals
// always cover the period only (never the meter's lifetime).
double Td_Nrv20::Before(const std::string& total, const std::string& period) const {
  if (qrTotalFirst->Active() && !qrTotalFirst->IsEmpty()) return Num(*qrTotalFirst, total);
  if (!qrDay->Active() || qrDay->IsEmpty()) return 0;
  TField* t = qrDay->FindField(total);
  TField* p = qrDay->FindField(period);
  if (!t || !p) return 0;
  // Row 0 is the earliest loaded day, as the query is ordered by CURDAY. A total of 1010 with an
  // increment of 10 on that day gives 1000, the level before it.
  return qrDay->ValueAt(0, t->Index()).AsDouble() - qrDay->ValueAt(0, p->Index()).AsDouble();
}

void Td_Nrv20::CalcFields(TIBQuery& q) {
  if (&q == qrErrC1 || &q == qrErrSYS) {
    ErrorFields(q);
    return;
  }
  const bool cur = &q == qrCur, arch = &q == qrDay || &q == qrHour, last = &q == qrTotalLast;
  if (!cur && !arch && !last) return;
  if (cur || arch)
    if (TField* f = q.FindField("C1_SHM_CALC")) f->SetValue(DbValue(SchemeName(SchemeNumber(Num(q, "C1_SHM")))));
  const auto k = dortex::datawin::ConvertHeatEnergy(1.0, HeatUnit, ShownUnit());
  // An empty conversion result leaves the factor at 1, so heat is then shown as stored.
  const double factor = k ? *k : 1.0;
  // The temperature difference of a current row is the stored field C1_DT1, so this branch, unlike
  // the other two, does not calculate it.
  if (cur) {
    Set(q, "C1_G12_TOTAL_CALC", Num(q, "C1_G1_TOTAL") - Num(q, "C1_G2_TOTAL"));
    Set(q, "C1_G12_CURR_CALC", Num(q, "C1_G1_CURR") - Num(q, "C1_G2_CURR"));
    Set(q, "C1_QO_TOTAL_CALC", Num(q, "C1_QO_TOTAL") * factor);
    Set(q, "C1_WO_CURR_CALC", Num(q, "C1_WO_CURR") * factor);
  } else if (arch) {
    Set(q, "C1_DT1_CALC", Num(q, "C1_T1") - Num(q, "C1_T2"));
    Set(q, "C1_G12_PER_CALC", Num(q, "C1_G1_PER") - Num(q, "C1_G2_PER"));
    Set(q, "C1_QO_PER_CALC", Num(q, "C1_QO_PER") * factor);
  } else {
    // Fills C1_G1_CALC and C1_G2_CALC, which the mass difference after the loop reads back.
    for (const Counter& c : kCounters) {
      const double v = Num(q, c.total) - Before(c.total, c.period);
      // Time counters are integer minutes: the double is rounded and not cut, so 59.9999 becomes
      // 60.
      if (TField* f = q.FindField(c.calc))
        f->SetValue(f->DataType() == DbFieldType::Integer ? DbValue(static_cast<long long>(std::llround(v)))
                                                          : DbValue(v));
    }
    Set(q, "C1_G12_CALC", Num(q, "C1_G1_CALC") - Num(q, "C1_G2_CALC"));
    // These are averages and not counters: C1_T1 of qrTotal goes to C1_T1_CALC, and the
    // temperature difference below needs it already set.
    for (const char* t : {"C1_T1", "C1_T2", "C1_P1", "C1_P2"}) Set(q, std::string(t) + "_CALC", Num(*qrTotal, t));
    Set(q, "C1_DT1_CALC", Num(q, "C1_T1_CALC") - Num(q, "C1_T2_CALC"));
    // Subtracts in the meter's unit and converts the difference once at the end.
    Set(q, "C1_QO_CALC", (Num(q, "C1_QO_TOTAL") - Before("C1_QO_TOTAL", "C1_QO_PER")) * factor);
  }
}

// ---- cell texts and colours ---------------------------------------------------------------

std::optional<std::string> Td_Nrv20::CellText(TIBQuery& q, int row, TField& f) {
  const std::string& name = f.FieldName();
  // The raw scheme word stays blank; its readable form is C1_SHM_CALC.
  if (name == "C1_SHM") return std::string();
  const Col* c = ColOf(*this, q, name);
  // nullopt says that this method has no text for the cell: the column is plain or not in the
  // catalogue.
  if (!c || c->show == Show::Plain) return std::nullopt;
  const DbValue& v = q.ValueAt(row, f.Index());
  if (v.IsNull()) return std::string();
  const int64_t n = v.AsInt64();
  // A negative value would wrap to a huge number in uint32_t, so it counts as 0.
  if (c->show == Show::Time) return nrvwin::MinutesText(static_cast<uint32_t>(std::max<int64_t>(n, 0)));
  if (n == 0) return std::string();
  const auto value = static_cast<uint32_t>(n);
  // The second argument is the number of flags, and the hardware word differs by meter: 15 on the
  // Nrv20, 13 on the Nrv120.
  if (name == "SYSERR") return nrvwin::BitsToCharList(value, nrv120_ ? 13 : 15, '0');
  if (name == "SYSFLAG") return nrvwin::BitsToCharList(value, 6, '0');
  if (name == "C1_NS_CHN") return nrvwin::BitsToCharList(value, 20, '0');
  if (name == "C1_NS_CON") return nrvwin::BitsToCharList(value, 16, '0');
  return nrvwin::BitsToCharList(value, 2, '1');  // DISCRETEOUTPUTS
}

QColor Td_Nrv20::CellColour(TIBQuery& q, TField& f) {
  const int tag = TagOf(q, f.FieldName());
  // An invalid QColor stands for a column without a colour.
  return tag == kTagSystem ? kSystemColour : tag == kTagV3 ? kV3Colour : QColor();
}

// ---- flags ---------------------------------------------------------------------------------

namespace {

// The returned reader holds a reference to the query and reads the row that is current at the time
// of each call, so it must not outlive q. Missing and null fields both come back as no value.
nrvwin::FieldValue ValueOf(TIBQuery& q) {
  return [&q](const std::string& name) -> std::optional<int64_t> {
    TField* f = q.FindField(name);
    if (!f || f->IsNull()) return std::nullopt;
    return f->AsInt64();
  };
}

}  // namespace

void Td_Nrv20::ErrorFields(TIBQuery& q) {
  // Both error queries select from the hour table, hence RowKind::Hour. Fields that one of them
  // does not select come back from ValueOf as no value.
  const nrvwin::RowFlags flags = nrvwin::ReadRowFlags(nrvwin::RowKind::Hour, ValueOf(q));
  std::string a, b;
  nrvwin::FlagLists lists;
  // Only the two lists this query shows get a target; the strings behind the pointers have to live
  // until the SetValue calls below.
  if (&q == qrErrSYS) {
    lists.hardware = &a;
    lists.external = &b;
  } else {
    lists.channel = &a;
    lists.system = &b;
  }
  // Asks for the lists and passes null for the lines; DecodeRow makes the opposite choice.
  FormatErrorFlags(nullptr, lists, flags, nrv120_);
  if (&q == qrErrSYS) {
    q.FieldByName("SYSERR_STR").SetValue(DbValue(a));
    q.FieldByName("SYSFLAG_STR").SetValue(DbValue(b));
  } else {
    q.FieldByName("C1_NS_CHN_STR").SetValue(DbValue(a));
    q.FieldByName("C1_NS_CON_STR").SetValue(DbValue(b));
    q.FieldByName("C1_STOPCONTIME_PER").SetValue(DbValue(static_cast<long long>(flags.systems[0].stop)));
  }
}

QStringList Td_Nrv20::DecodeRow(TIBQuery& q) {
  nrvwin::RowKind kind;
  std::string heading;
  if (&q == qrCur) {
    kind = nrvwin::RowKind::Current;
    heading = "Текущие параметы на " + dortex::datawin::RowDateText(q.FieldByName("CURDATE").AsDateTime());
  } else if (&q == qrDay) {
    kind = nrvwin::RowKind::Day;
    heading = "Среднесуточные параметы на " + dortex::datawin::RowDateText(q.FieldByName("CURDAY").AsDateTime());
  } else if (&q == qrHour) {
    kind = nrvwin::RowKind::Hour;
    heading = "Часовые параметры параметы на " + FormatDate(q.FieldByName("CURDAY").AsDateTime()) + " " +
              nrvwin::HourRangeText(q.FieldByName("CURHOUR").AsInteger());
  } else {
    return {};
  }
  const nrvwin::FieldValue value = ValueOf(q);
  // A row without flag fields gives an empty list, not a heading with nothing under it.
  if (!nrvwin::HasFlagFields(value)) return {};
  std::vector<std::string> lines{heading, std::string()};
  FormatErrorFlags(&lines, nrvwin::FlagLists{}, nrvwin::ReadRowFlags(kind, value), nrv120_);
  QStringList out;
  for (const std::string& l : lines) out << Q(l);
  return out;
}

// ---- settings -------------------------------------------------------------------------------

std::vector<uint8_t> Td_Nrv20::CurrentSettings() { return nrvwin::RowSettings(*qrCur, SettingsSize(nrv120_)); }

void Td_Nrv20::actSettingsExecute() {
  const std::vector<uint8_t> block = CurrentSettings();
  // An empty block means the current row gave no settings, and no dialog is opened.
  if (block.empty()) return;
  ShowSettings("Настройки прибора", Q(FormatDeviceSettings(block, nrv120_)));
}

void Td_Nrv20::ShowSettings(const QString& caption, const QString& text) {
  TFormErr form(this);
  form.ShowHtml(caption, text);
}

// ---- Excel ----------------------------------------------------------------------------------

dortex::excel::SheetOptions Td_Nrv20::ExportSheetOptions() {
  dortex::excel::SheetOptions o;
  o.moreMinuteMarkers = {"OFFPOWER"};
  // Row 1 is the titles' row, written or not.
  o.recordsFromRow2 = true;
  // The widths go with the titles.
  o.widthsWithTitlesOnly = true;
  // rgb() carries 0xFF in the top byte; the mask leaves 0xFFB6C1, which stays non-negative and
  // apart from the -1 returned for no fill.
  const int32_t system = static_cast<int32_t>(kSystemColour.rgb() & 0xFFFFFF);
  const int32_t v3 = static_cast<int32_t>(kV3Colour.rgb() & 0xFFFFFF);
  o.fillOf = [this, system, v3](const std::string& field) -> int32_t {
    // The grid query the field belongs to decides its tag; the hour sheet
    // runs on the hour query.
    for (TIBQuery* q : {qrTotalLast, qrCur, qrDay}) {
      if (!q->FindField(field)) continue;
      // A tag of 0 lets the search go on: C1_T1 also exists in qrTotalLast but is not in
      // kTotalCols, so qrCur supplies its tag.
      const int tag = TagOf(*q, field);
      if (tag == kTagSystem) return system;
      if (tag == kTagV3) return v3;
    }
    return -1;
  };
  o.afterRow = ExportRowProgress();
  return o;
}

// ---- chart ----------------------------------------------------------------------------------

std::unique_ptr<dortex::datawin::ChartWindowBase> Td_Nrv20::MakeChart() {
  const UnitDef* u = Unit(ShownUnit());
  return std::make_unique<Nrv20Grafik>(this, nrv120_, u ? u->energy : "?");
}

QStringList Td_Nrv20::ChartTitles() {
  return {Q(std::string(nrv120_ ? "НРВ-Н120 " : "НРВ-Н20 ")) + edModel->text() + ", зав. №" + edNumber->text()};
}

// ---- reports --------------------------------------------------------------------------------

std::vector<std::string> Td_Nrv20::BuiltInReports() const {
  return {"Стандартный отчет", "Полный отчет по суточным данным", "Полный отчет по часовым данным"};
}

std::string Td_Nrv20::CurrentSql(int skip) const {
  const std::string rest = "* from NRV120_CUR where HDR_ID=:HDR_ID order by CURDATE";
  // Rows are ordered by date, so a positive skip leaves out the oldest ones: 3 starts at the
  // fourth row.
  return skip <= 0 ? "select " + rest : "select skip(" + std::to_string(skip) + ") " + rest;
}

std::vector<std::pair<std::string, TIBQuery*>> Td_Nrv20::ReportDataSets() {
  return {{"dsDevices", qrDevices}, {"dsModels", qrModels},         {"dsHdr", qrHdr},
          {"dsTotal", qrTotal},     {"dsCur", qrCur},               {"dsDay", qrDay},
          {"dsHour", qrHour},       {"dsTotalFirst", qrTotalFirst}, {"dsTotalLast", qrTotalLast},
          {"dsErrC1", qrErrC1},     {"dsErrSYS", qrErrSYS}};
}

void Td_Nrv20::OpenErrorQueries(TDateTime first, TDateTime last) {
  const DbValue hdr = HeaderId(*qrHdr);
  for (TIBQuery* q : {qrErrC1, qrErrSYS}) {
    // Closed before the new parameters are bound, so that Open() below runs the query for the new
    // period.
    q->Close();
    q->ParamByName("HDR_ID") = hdr;
    q->ParamByName("FIRSTDATE") = DbValue::Timestamp(std::trunc(first));
    q->ParamByName("LASTDATE") = DbValue::Timestamp(last);
    q->Open();
  }
}

// Opens for the report's period what EndReport closes again.
void Td_Nrv20::BeginReport() { OpenErrorQueries(FirstDate, LastDate); }

void Td_Nrv20::EndReport() {
  qrErrC1->Close();
  qrErrSYS->Close();
}

std::string Td_Nrv20::ReportShortModelName() const { return nrv120_ ? "НРВ-Н120" : "НРВ-Н20"; }

void Td_Nrv20::AddReportVariables(dortex::report::Report& r, int index, const stReportOptions& options) {
  using dortex::report::ReportValue;
  (void)index, (void)options;
  const std::vector<uint8_t> block = CurrentSettings();
  // Without a settings block this method sets no variable at all, the visibility flags included.
  if (block.empty()) return;
  const nrvwin::SettingsBlock b(block);
  const char* limits[] = {"hi", "lo", "min"};
  // The limits stand in rows of 12 bytes with 4 for each channel: g2_lo is at 78 + 12 + 4 = 94.
  // These offsets lie below 192 and need no shift for the Nrv120.
  for (int l = 0; l < 3; ++l)
    for (int k = 0; k < 3; ++k)
      r.SetVariableValue("g" + std::to_string(k + 1) + "_" + limits[l], ReportValue::Float(b.F32(78 + 12 * l + 4 * k)));
  auto word = [&](size_t nrv20Offset) { return b.U16(SettingsOffset(nrv20Offset, nrv120_)); };
  r.SetVariableValue("tcw_summer", ReportValue::Float(static_cast<float>(word(194) * 0.01)));
  r.SetVariableValue("tcw_winter", ReportValue::Float(static_cast<float>(word(196) * 0.01)));
  r.SetVariableText("summerStart", nrvwin::Printf("%u.%02u", word(212), word(210)));
  r.SetVariableText("winterStart", nrvwin::Printf("%u.%02u", word(216), word(214)));
  const int scheme = CurrentScheme();
  const uint16_t w = EffectiveFlags(scheme);
  // These are the tests of SetupColumns once more; a change to one place needs its counterpart in
  // the other.
  const std::pair<const char*, bool> flags[] = {
      {"V1_vis", (w & kFlowChannel1) != 0}, {"V2_vis", (w & kFlowChannel2) != 0},
      {"TP1_vis", (w & kSensors1) != 0},    {"TP2_vis", (w & kSensors2) != 0},
      {"T1_T1_T2_vis", (w & kTemperatureDifference) != 0}, {"Qo_vis", HasHeat(scheme)},
      {"G1_G2_vis", (w & kMassDifference) != 0},          {"V3_vis", V3}};
  for (const auto& [name, on] : flags) r.SetVariableBool(name, on);
}

int Td_Nrv20::CurrentScheme() {
  // Read anew from the row the query stands on, which can differ from Scheme, set when the device
  // was opened.
  return qrCur->Active() && !qrCur->IsEmpty() ? SchemeNumber(qrCur->FieldByName("C1_SHM").AsInt64()) : 0;
}

void Td_Nrv20::LayoutReport(dortex::report::Report& r, const stReportOptions& options,
                            const stSettingsReport& settings, int index) {
  const ReportScheme scheme = ReportSchemeOf(CurrentScheme(), V3);
  if (index == 0) {
    const std::vector<uint8_t> block = CurrentSettings();
    const std::string text = block.empty() ? std::string() : FormatDeviceSettings(block, nrv120_);
    // The null pointer, unlike an empty text, tells the layout to leave the Settings variable
    // untouched.
    LayoutStandardReport(r, options, settings, scheme, block.empty() ? nullptr : &text);
  } else if (index == 1 || index == 2) {
    // Index 2 is the hourly report, following the order of BuiltInReports; an index outside 0..2
    // changes nothing.
    LayoutFullReport(r, index == 2, options, settings, scheme);
  }
}

}  // namespace nrv20win

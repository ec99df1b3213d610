#include "devices/Nrv20/window/Nrv20Window.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "devices/Nrv20/window/Nrv20Schemes.h"
#include "devices/NrvModbus/window/NrvFlags.h"
#include "plugin/datawin/HeatUnits.h"

using dortex::datawin::UnitDef;

namespace nrv20win {

namespace {

const QColor kSystemColour(0xFF, 0xB6, 0xC1);
const QColor kV3Colour(0xE3, 0xD1, 0xF1);

enum class Show : uint8_t { Plain, Time, Codes };

// One grid column: name, label, format, tag, how its value shows.
struct Col {
  const char* name;
  const char* label;
  const char* format;
  int tag;
  Show show = Show::Plain;
};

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
constexpr Col kDayFirst = {"CURDAY", "Дата", "dd.mm.yyyy", 0};
constexpr Col kHourFirst = {"CURHOUR", "Час", "", 0};

// The columns a scheme rule hides: current, day and hour, totals.
struct Rule {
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

const std::string kTotalsBase =
    "select \nAVG(C1_T1) as C1_T1, AVG(C1_T2) as C1_T2,\nAVG(C1_P1) as C1_P1, AVG(C1_P2) as C1_P2,\n"
    "SUM(C1_NS_CHN + C1_NS_CON + SYSERR) as C1_ERR,\nAVG(TCW_MID) as TCW, AVG(PCW_MID) as PCW\nfrom NRV120_DAY\n"
    "where (HDR_ID=:HDR_ID)";

QString Q(const std::string& s) { return QString::fromStdString(s); }

double Num(const TIBQuery& q, const std::string& name) {
  if (!q.Active() || q.IsEmpty()) return 0;
  TField* f = const_cast<TIBQuery&>(q).FindField(name);
  return f && !f->IsNull() ? f->AsFloat() : 0;
}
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
  qrCur = MakeQuery("select * from Nrv120_CUR\nwhere HDR_ID=:HDR_ID\norder by CURDATE", true);
  qrDay = MakeQuery("select * from Nrv120_DAY\nwhere (HDR_ID=:HDR_ID)\norder by CURDAY", true);
  qrHour = MakeQuery("select * from Nrv120_HOUR\nwhere DAY_ID=:DAY_ID\norder by CURHOUR", true);
  qrTotal = MakeQuery(kTotalsBase);
  qrTotalFirst = MakeQuery("select *\nfrom Nrv120_DAY\nwhere (HDR_ID=:HDR_ID) and \n(CURDAY = :FIRSTDATE)");
  qrTotalLast = MakeQuery("select *\nfrom Nrv120_DAY\nwhere (HDR_ID=:HDR_ID) and\n(CURDAY = :LASTDATE)", true);
  qrCur->SetMaster(qrHdr);
  qrDay->SetMaster(qrHdr);
  qrHour->SetMaster(qrDay);

  for (const char* c : {"C1_QO_TOTAL_CALC", "C1_G12_TOTAL_CALC", "C1_WO_CURR_CALC", "C1_G12_CURR_CALC"})
    qrCur->AddCalcField(c, DbFieldType::Float);
  for (TIBQuery* q : {qrDay, qrHour})
    for (const char* c : {"C1_QO_PER_CALC", "C1_G12_PER_CALC", "C1_DT1_CALC"}) q->AddCalcField(c, DbFieldType::Float);
  for (TIBQuery* q : {qrCur, qrDay, qrHour}) q->AddCalcField("C1_SHM_CALC", DbFieldType::Text);
  for (const Col& c : kTotalCols)
    qrTotalLast->AddCalcField(c.name, c.show == Show::Time ? DbFieldType::Integer : DbFieldType::Float);

  ConfigureOnFirstOpen({qrCur, qrDay, qrHour, qrTotalLast}, [this](TIBQuery& q) { ConfigureFields(q); });

  // The device box.
  auto* info = new QGroupBox(" Информация о приборе ", Panel6);
  auto* il = new QGridLayout(info);
  edModel = AddInfoField(info, il, 0, 0, "Тип прибора");
  edNumber = AddInfoField(info, il, 1, 0, "Заводской номер");
  edPtr = AddInfoField(info, il, 0, 1, "Потребитель");
  edPst = AddInfoField(info, il, 1, 1, "Поставщик");
  edTcw = AddInfoField(info, il, 0, 2, "Температура Тхв");
  edPcw = AddInfoField(info, il, 1, 2, "Давление Рхв");
  infoLayout->addWidget(info, 1);

  // The heat system and channel V3.
  auto* systems = new QGroupBox(" Тепловые системы ", Panel6);
  auto* gl = new QGridLayout(systems);
  shpS1 = ColourSample(systems, kSystemColour);
  shpV3 = ColourSample(systems, kV3Colour);
  chkS1 = new QCheckBox("Система 1, схема:", systems);
  chkV3 = new QCheckBox("Дополнительный канал V3", systems);
  for (QCheckBox* c : {chkS1, chkV3}) {
    c->setChecked(true);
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
  for (TIBQuery* q : {qrCur, qrDevices, qrModels})
    q->AddObserver([this](DataSetEvent e) {
      if (e == DataSetEvent::Opened || e == DataSetEvent::Scrolled) ShowInfo();
    });

  BindGrids(qrTotalLast, qrCur, qrDay, qrHour);
}

Td_Nrv20::~Td_Nrv20() = default;

void Td_Nrv20::ShowInfo() {
  edModel->setText(nrv120_ ? "НРВ-Н120" : "НРВ-Н20");
  ShowDeviceRow(edNumber, edPtr, edPst);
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
    cols.push_back(&q == qrDay ? &kDayFirst : &kHourFirst);
    for (const Col& c : kArchiveCols) cols.push_back(&c);
  }
  std::vector<std::string> names;
  for (const Col* c : cols) names.push_back(c->name);
  ShowOnly(q, names);
  for (const Col* c : cols) SetField(q, c->name, c->label, c->format);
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

void Td_Nrv20::SetupColumns() {
  try {
    const int scheme = qrCur->Active() && !qrCur->IsEmpty() ? SchemeNumber(qrCur->FieldByName("C1_SHM").AsInt64()) : 0;
    const uint16_t flags = EffectiveFlags(scheme);
    auto hide = [this](const Rule& r) {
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
  ReloadGrids();
}

void Td_Nrv20::chkSystemClick() {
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
  qrTotal->ParamByName("HDR_ID") = hdr;
  qrTotal->ParamByName("FIRST") = DbValue::Timestamp(std::trunc(first));
  qrTotal->ParamByName("LAST") = DbValue::Timestamp(last);
  qrTotalFirst->ParamByName("HDR_ID") = hdr;
  qrTotalFirst->ParamByName("FIRSTDATE") = DbValue::Timestamp(std::trunc(first - 1));
  qrTotalLast->ParamByName("HDR_ID") = hdr;
  qrTotalLast->ParamByName("LASTDATE") = DbValue::Timestamp(std::trunc(last));
  qrTotal->Open();
  qrTotal->Last();
  qrTotalFirst->Open();
  qrTotalLast->Open();
}

void Td_Nrv20::DeviceOpened() {
  HeatUnit = 0;
  V3 = false;
  Scheme = 0;
  if (qrCur->Active() && !qrCur->IsEmpty()) {
    qrCur->Last();
    HeatUnit = static_cast<int16_t>(qrCur->FieldByName("UNITOFMEASUREHEAT").AsInteger());
    V3 = qrCur->FieldByName("V3VIS").AsInteger() != 0;
    Scheme = SchemeNumber(qrCur->FieldByName("C1_SHM").AsInt64());
  }
  GridLayoutPath = std::string(nrv120_ ? "Nrv120" : "Nrv20") + "\\DataForm\\dbGrid\\" + SchemeName(Scheme);
  chkV3->setEnabled(V3);
  chkV3->setChecked(V3);
  chkSystemClick();
  ShowInfo();
}

// ---- units --------------------------------------------------------------------------------

std::optional<int> Td_Nrv20::DeviceUnit() const {
  return HeatUnit == 0 || HeatUnit == 1 ? std::optional<int>(HeatUnit) : std::nullopt;
}

std::vector<UnitDef> Td_Nrv20::Units() const { return {{0, "Гкал", "Гкал", "кг/см2"}, {1, "ГДж", "ГДж", "кг/см2"}}; }

void Td_Nrv20::SetUnitLabels(const UnitDef& u) {
  auto label = [](TIBQuery* q, const char* name, const std::string& text) {
    if (TField* f = q->FindField(name)) f->DisplayLabel = text;
  };
  label(qrCur, "C1_QO_TOTAL_CALC", "Qот, " + u.energy);
  label(qrCur, "C1_WO_CURR_CALC", "Wот, " + u.energy + "/ч");
  label(qrDay, "C1_QO_PER_CALC", "Qот, " + u.energy);
  label(qrHour, "C1_QO_PER_CALC", "Qот, " + u.energy);
  label(qrTotalLast, "C1_QO_CALC", "Qот, " + u.energy);
}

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
  return qrDay->ValueAt(0, t->Index()).AsDouble() - qrDay->ValueAt(0, p->Index()).AsDouble();
}

void Td_Nrv20::CalcFields(TIBQuery& q) {
  const bool cur = &q == qrCur, arch = &q == qrDay || &q == qrHour, last = &q == qrTotalLast;
  if (!cur && !arch && !last) return;
  if (cur || arch)
    if (TField* f = q.FindField("C1_SHM_CALC")) f->SetValue(DbValue(SchemeName(SchemeNumber(Num(q, "C1_SHM")))));
  const auto k = dortex::datawin::ConvertHeatEnergy(1.0, HeatUnit, ShownUnit());
  const double factor = k ? *k : 1.0;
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
    for (const Counter& c : kCounters) {
      const double v = Num(q, c.total) - Before(c.total, c.period);
      if (TField* f = q.FindField(c.calc))
        f->SetValue(f->DataType() == DbFieldType::Integer ? DbValue(static_cast<long long>(std::llround(v)))
                                                          : DbValue(v));
    }
    Set(q, "C1_G12_CALC", Num(q, "C1_G1_CALC") - Num(q, "C1_G2_CALC"));
    for (const char* t : {"C1_T1", "C1_T2", "C1_P1", "C1_P2"}) Set(q, std::string(t) + "_CALC", Num(*qrTotal, t));
    Set(q, "C1_DT1_CALC", Num(q, "C1_T1_CALC") - Num(q, "C1_T2_CALC"));
    Set(q, "C1_QO_CALC", (Num(q, "C1_QO_TOTAL") - Before("C1_QO_TOTAL", "C1_QO_PER")) * factor);
  }
}

// ---- cell texts and colours ---------------------------------------------------------------

std::optional<std::string> Td_Nrv20::CellText(TIBQuery& q, int row, TField& f) {
  const std::string& name = f.FieldName();
  if (name == "C1_SHM") return std::string();
  const Col* c = ColOf(*this, q, name);
  if (!c || c->show == Show::Plain) return std::nullopt;
  const DbValue& v = q.ValueAt(row, f.Index());
  if (v.IsNull()) return std::string();
  const int64_t n = v.AsInt64();
  if (c->show == Show::Time) return nrvwin::MinutesText(static_cast<uint32_t>(std::max<int64_t>(n, 0)));
  if (n == 0) return std::string();
  const auto value = static_cast<uint32_t>(n);
  if (name == "SYSERR") return nrvwin::BitsToCharList(value, nrv120_ ? 13 : 15, '0');
  if (name == "SYSFLAG") return nrvwin::BitsToCharList(value, 6, '0');
  if (name == "C1_NS_CHN") return nrvwin::BitsToCharList(value, 20, '0');
  if (name == "C1_NS_CON") return nrvwin::BitsToCharList(value, 16, '0');
  return nrvwin::BitsToCharList(value, 2, '1');  // DISCRETEOUTPUTS
}

QColor Td_Nrv20::CellColour(TIBQuery& q, TField& f) {
  const int tag = TagOf(q, f.FieldName());
  return tag == kTagSystem ? kSystemColour : tag == kTagV3 ? kV3Colour : QColor();
}

}  // namespace nrv20win

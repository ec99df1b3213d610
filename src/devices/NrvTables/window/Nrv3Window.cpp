/*
 * Shows one meter's archive as period totals, current values, days and hours, with calculated
 * columns, a chart and printed reports. The setup names the tables, channels and columns, and the
 * constructor turns it into SQL texts, calculated fields and grids. When a device opens,
 * DeviceOpened reads its scheme, its energy unit and whether the volume channel is in use; column
 * visibility and the energy conversion depend on these. For a report, BeginReport opens the
 * boundary days before the sums up to them, because qrCalcFields copies temperatures and pressures
 * from the former into the latter.
 */
#include "devices/NrvTables/window/Nrv3Window.h"

#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "devices/NrvTables/window/Nrv3Chart.h"
#include "devices/NrvTables/window/Nrv3Report.h"
#include "devices/NrvTables/window/NrvConditions.h"
#include "plugin/datawin/WindowParts.h"
#include "plugin/excel/ExcelExport.h"
#include "runtime/DateTime.h"

using dortex::datawin::UnitDef;

namespace nrvwin {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The order is fixed: scheme rows are read by position, and AdaptBuiltInReport tests cells 0, 3,
// 4, 8, 9, 16 and 17, which here are Q3c, G3, G4, T3, T4, P3 and P4. Moving a name means changing
// the rows and those numbers too.
const std::array<const char*, kSchemeColumnCount> kSchemeColumns = {
    "Q3c", "G1", "G2", "G3", "G4", "G12", "G34", "T2", "T3", "T4", "T_CW", "DT12", "DT13", "DT23", "DT34", "P2", "P3", "P4"};

std::string N(const char* stem, int n) { return stem + std::to_string(n); }

// Looks found by exact name. ConfigureFields applies them first, so its letter rules, the volume
// channel's lines and the setup's own looks can replace them; C5, for one, is labelled again
// there.
const ColumnLook kLooks[] = {
    {"Q1c", "Q1, ГДж", 12, "0.000"},        {"Q3c", "Q3, ГДж", 12, "0.000"},       {"G12", "G1-G2, т", 10, "0.000"},
    {"G34", "G3-G4, т", 10, "0.000"},       {"V5", "V5, м3", 10, "0.000"},         {"T_CW", "txв, °C", 7, "0.0"},
    {"DT12", "dt12,°C", 7, "0.00"},         {"DT13", "dt13,°C", 7, "0.00"},        {"DT23", "dt23,°C", 7, "0.00"},
    {"DT34", "dt34,°C", 7, "0.00"},         {"C5", "g5, м3/ч", 9, "0.000"},        {"W1c", "W1, ГДж/ч", 10, "0.000"},
    {"W3c", "W3, ГДж/ч", 10, "0.000"},      {"P_CW", "Pхв, кг/см2", 9, "0.0"},     {"SERR_SYS", "Системные НС", 12, ""},
};

double Num(TIBQuery& q, const std::string& name) { return FieldNum(q, name); }
int Int(TIBQuery& q, const std::string& name) { return FieldInt(q, name); }
void Set(TIBQuery& q, const std::string& name, const DbValue& v) { SetFieldValue(q, name, v); }

// A column the family's tables lack (the flow comparison and minimum-flow
// bytes are not every family's) reads 0.
int IntOrZero(TIBQuery& q, const std::string& name) {
  // A null value reads 0 as well, so an absent column and an unset one both count as no fault.
  const TField* f = q.FindField(name);
  return f && !f->IsNull() ? static_cast<int>(f->AsInt64()) : 0;
}

// The error columns of one row the setup's tables hold conditions in.
RowErrors ErrorsOf(TIBQuery& q, const Nrv3WindowSetup& s) {
  RowErrors r;
  // The limit of 5 stops at err[4] whatever the setup says. The mask keeps the low byte, so a
  // value that reads as -128 becomes 128 and its top bit can be tested like the others.
  for (int n = 0; n < s.conditionChannels && n < 5; ++n) r.err[n] = IntOrZero(q, "ERR" + std::to_string(n + 1)) & 0xFF;
  if (s.flowFaults) {
    r.pError = IntOrZero(q, "P_ERROR") & 0xFF;
    r.ggError = IntOrZero(q, "GG_ERROR") & 0xFF;
    r.zgError = IntOrZero(q, "ZG_ERROR") & 0xFF;
  }
  return r;
}

std::string TwoDigits(int v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

const std::array<const char*, kSchemeColumnCount>& SchemeColumnNames() { return kSchemeColumns; }

// Derives the column names that the constructor declares and qrCalcFields fills, so the two can't
// drift apart. Two heat systems give the pairs 1-2 and 3-4, the heats Q1c and Q3c, and the
// differences G12, G34, DT12, DT13, DT23 and DT34; one system gives Q1c, G12 and DT12. The
// trailing c marks a calculated energy or power: without it the name is the stored column.
TableColumns ColumnsOf(const Nrv3WindowSetup& s) {
  TableColumns c;
  const int channels = 2 * s.heatSystems;
  for (int k = 0; k < s.heatSystems; ++k) {
    c.channelPairs.push_back({2 * k + 1, 2 * k + 2});
    c.heat.push_back(N("Q", 2 * k + 1) + "c");
    c.power.push_back(N("W", 2 * k + 1) + "c");
  }
  c.dtPairs = s.heatSystems == 2 ? std::vector<std::pair<int, int>>{{1, 2}, {1, 3}, {2, 3}, {3, 4}}
                                 : std::vector<std::pair<int, int>>{{1, 2}};
  c.differences = c.heat;
  for (auto [a, b] : c.channelPairs) {
    c.differences.push_back("G" + std::to_string(a) + std::to_string(b));
    c.volumes.push_back("V" + std::to_string(a) + std::to_string(b));
  }
  for (auto [a, b] : c.dtPairs) c.differences.push_back("DT" + std::to_string(a) + std::to_string(b));
  for (int n = 1; n <= s.conditionChannels; ++n) c.conditionTexts.push_back(N("SERR", n));
  c.conditionTexts.push_back("SERR_SYS");
  for (int n = 1; n <= channels; ++n) c.dayTP.push_back(N("T", n));
  c.dayTP.push_back("T_CW");
  for (int n = 1; n <= channels; ++n) c.dayTP.push_back(N("P", n));
  return c;
}

NrvGridColumns Nrv3GridColumns() {
  const std::vector<std::string> total = {"Q1c", "Q3c", "G1", "G2", "G3", "G4", "G12", "G34", "V5",
                                          "T1", "T2", "T3", "T4", "T_CW", "DT12", "DT13", "DT23", "DT34",
                                          "P1", "P2", "P3", "P4", "TAU1", "TAU3", "TAU5"};
  NrvGridColumns g;
  g.total = total;
  g.rows = total;
  g.rows.insert(g.rows.end(), {"SERR1", "SERR2", "SERR3", "SERR4", "SERR5", "SERR_SYS"});
  g.current = {"W1c", "W3c", "C1", "C2", "C3", "C4", "C5"};
  g.current.insert(g.current.end(), g.rows.begin(), g.rows.end());
  // P_CW lands behind the pressures and in the current grid alone, as g.rows was copied before. If
  // TAU1 left the list, find would return the end and P_CW would come last.
  g.current.insert(std::find(g.current.begin(), g.current.end(), "TAU1"), "P_CW");
  return g;
}

double Round2(double x) { return std::round(x * 100.0) / 100.0; }
double Round3(double x) { return std::round(x * 1000.0) / 1000.0; }

// Unit 1 is the gigacalorie and 0 the gigajoule; the second factor is 1 / 4.1868. A value of 2 in
// unit 1 shown in unit 0 gives 8.3736. Equal units return the value unchanged.
double EnergyIn(double x, int deviceUnit, int shownUnit) {
  if (deviceUnit == shownUnit) return x;
  return deviceUnit == 1 ? x * 4.1868 : x * 0.23884589662749595;
}

// Builds one select of sums over the day table, with the caller's condition and parameters in
// `where`. A summed column keeps its stored name, so qrCalcFields reads G1 of a total just as it
// reads G1 of a day. The averages serve the period's total; the sums before a report date go
// without them and take temperatures and pressures from a day row instead.
std::string PeriodTotalsSql(const Nrv3WindowSetup& setup, bool withAverages, const std::string& where) {
  const int channels = 2 * setup.heatSystems;
  std::vector<std::string> parts;
  auto sum = [&](const std::string& c) { parts.push_back("SUM(" + c + ") as " + c); };
  for (int k = 0; k < setup.heatSystems; ++k) sum(N("Q", 2 * k + 1));
  for (int n = 1; n <= channels; ++n) sum(N("G", n));
  for (int n = 1; n <= channels; ++n) sum(N("V", n));
  sum(N("V", setup.ExtraChannel()));
  if (withAverages) {
    std::vector<std::string> averaged;
    for (int n = 1; n <= channels; ++n) averaged.push_back(N("T", n));
    averaged.push_back("T_CW");
    for (int n = 1; n <= channels; ++n) averaged.push_back(N("P", n));
    for (const std::string& c : averaged) parts.push_back("AVG(" + c + ") as " + c);
  }
  // The totals of the period list the idle times before the running times;
  // the sums before a date (the reports') after the conditions.
  auto idle = [&] {
    // A day has 1440 minutes, so a day with 1400 running minutes adds 40 to the idle time.
    for (int t : setup.runningTimes)
      parts.push_back("SUM(1440 - TAU" + std::to_string(t) + ") as TAU_HC" + std::to_string(t));
  };
  if (withAverages) idle();
  const size_t firstRunning = parts.size();
  for (int t : setup.runningTimes) sum(N("TAU", t));
  for (int n = 1; n <= setup.conditionChannels; ++n) sum(N("ERR", n));
  const size_t firstIdle = parts.size();
  if (!withAverages) idle();
  // The texts of the NRV3 tables as they have always read: no blank
  // between the first two condition sums of the period's totals, two
  // before the idle times of the sums before the first date.
  const bool nrv3Text = setup.heatSystems == 2;
  // Index of the first condition sum. With two heat systems, three running times and averages, 11
  // sums, 9 averages and 3 idle times come first: firstRunning is 23, errors is 26, and the comma
  // without a blank stands before part 27, the sum of ERR2.
  const size_t errors = firstRunning + setup.runningTimes.size();
  std::string s = "select ";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i == 0)
      ;
    else if (nrv3Text && withAverages && i == errors + 1)
      s += ",";
    else if (nrv3Text && !withAverages && i == firstIdle && where.find(":FIRSTDATE") != std::string::npos)
      s += ",  ";
    else
      s += ", ";
    s += parts[i];
  }
  return s + " from " + setup.tables + "_DAY where " + where;
}

// Later tests override earlier ones, so their order matters. With two heat systems DT13 matches
// the 1, then the 3, and ends with the mixed colour of the 13 test. The volume channel's number is
// tested last: 3 with one heat system, 5 with two. A name without a matching digit, such as T_CW,
// returns an invalid QColor.
QColor ChannelColour(const std::string& n, int heatSystems) {
  auto has = [&](const char* part) { return n.find(part) != std::string::npos; };
  QColor c;
  if (has("1") || has("2")) c = QColor(255, 182, 193);
  if (heatSystems == 2) {
    if (has("3") || has("4")) c = QColor(240, 230, 140);
    if (has("13") || has("23")) c = QColor(247, 206, 166);
  }
  if (n.find(std::to_string(2 * heatSystems + 1)) != std::string::npos) c = QColor(227, 209, 241);
  return c;
}

// The hour number is taken as the end of its interval: hour 14 reads as 13:00 to 14:00.
std::string AttemptLine(TDateTime day, int hour) {
  return "Изменение параметров " + FormatDate(day) + " с " + TwoDigits(hour - 1) + ":00 до " + TwoDigits(hour) + ":00";
}

// ---- the window ---------------------------------------------------------------------------------

Nrv3Window::Nrv3Window(Nrv3WindowSetup setup)
    : NrvArchiveWindow(setup.tables), setup_(std::move(setup)), columns_(ColumnsOf(setup_)) {
  conditions_.system = setup_.systemBits;
  conditions_.extraChannel = setup_.ExtraChannel();
  conditions_.channels = setup_.conditionChannels;
  conditions_.extraBlockOnAnyBit = setup_.heatSystems == 2;
  setMinimumSize(LeastSize());
  const std::string day = Table("DAY"), hour = Table("HOUR");
  qrTotal = MakeQuery(PeriodTotalsSql(setup_, true, "(HDR_ID=:HDR_ID)"), true);
  qrCur = MakeQuery(CurrentSql(0), true);
  qrDay = MakeQuery("select * from " + day + " where (HDR_ID=:HDR_ID) order by CURDAY", true);
  qrHour = MakeQuery("select * from " + hour + " where DAY_ID=:DAY_ID order by CURHOUR", true);
  // Temperatures and pressures of a single day, the report's first or last. A sum of them would
  // mean nothing, so qrCalcFields copies them from here into the totals up to that day.
  std::string tp = "select ";
  for (size_t i = 0; i < columns_.dayTP.size(); ++i) tp += (i ? ", " : "") + columns_.dayTP[i];
  tp += " from " + day + " where (HDR_ID=:HDR_ID) and ";
  qrFirst = MakeQuery(tp + "(CURDAY = :FIRSTDATE)");
  qrLast = MakeQuery(tp + "(CURDAY = :LASTDATE)");
  // Both sums stop short of their date: with FIRSTDATE on the 10th, the 9th is the last day
  // counted. BeginReport may replace these texts with procedure calls and sets them back when it
  // doesn't.
  qrTotalFirst = MakeQuery(PeriodTotalsSql(setup_, false, "(HDR_ID=:HDR_ID) and (CURDAY < :FIRSTDATE)"), true);
  qrTotalLast = MakeQuery(PeriodTotalsSql(setup_, false, "(HDR_ID=:HDR_ID) and (CURDAY < :LASTDATE)"), true);
  // The hours with a fault of a heat system's channel (or a pressure fault).
  std::string faults;
  for (int n = 1; n <= 2 * setup_.heatSystems; ++n) faults += (n > 1 ? " or " : "") + N("(ERR", n) + " > 0)";
  if (setup_.flowFaults) faults += " or (P_ERROR > 0)";
  // The fault tests need their own brackets because "and" binds tighter than "or" in SQL; without
  // them, a fault of another device or date would pass the filter.
  qrErr = MakeQuery("select * from " + hour + " where (HDR_ID=:HDR_ID) and (CURDAY between :FIRSTDATE and :LASTDATE) and (" +
                        faults + ") order by CURDAY, CURHOUR",
                    true);
  // The newest current values and the newest hour of a stored day.
  qrCheckTotal = MakeQuery("select MAX(C.CURDATE) as d1, MAX(H.CURDAY) as d2 from " + Table("CUR") + " C, " + day +
                           " D, " + hour + " H where (C.HDR_ID=:HDR_ID) and (D.HDR_ID=:HDR_ID) and (H.HDR_ID=:HDR_ID) and "
                           "(H.DAY_ID=D.DAY_ID)");
  // The current values and the days follow the selected header, and the hours follow the selected
  // day through its DAY_ID. Moving the cursor of qrDay therefore changes what qrHour holds.
  qrCur->SetMaster(qrHdr);
  qrDay->SetMaster(qrHdr);
  qrHour->SetMaster(qrDay);

  // These lists must agree with the branches of qrCalcFields: a column it sets has to be declared
  // for that query here. That is why qrCur has no volume differences and qrErr gets the condition
  // texts but no ERR.
  for (TIBQuery* q : {qrTotal, qrCur, qrDay, qrHour, qrTotalFirst, qrTotalLast})
    for (const std::string& c : columns_.differences) q->AddCalcField(c, DbFieldType::Float);
  for (TIBQuery* q : {qrTotal, qrDay, qrHour, qrTotalFirst, qrTotalLast})
    for (const std::string& c : columns_.volumes) q->AddCalcField(c, DbFieldType::Float);
  // The sums before a date select no temperatures or pressures, so these columns are declared as
  // calculated and filled from qrFirst or qrLast.
  for (TIBQuery* q : {qrTotalFirst, qrTotalLast})
    for (const std::string& c : columns_.dayTP) q->AddCalcField(c, DbFieldType::Float);
  for (TIBQuery* q : {qrCur, qrDay, qrHour, qrErr})
    for (const std::string& c : columns_.conditionTexts) q->AddCalcField(c, DbFieldType::Text);
  for (TIBQuery* q : {qrCur, qrDay, qrHour}) q->AddCalcField("ERR", DbFieldType::Integer);
  for (const std::string& c : columns_.power) qrCur->AddCalcField(c, DbFieldType::Float);
  for (const char* c : {"SSHM", "GROUPS"}) qrCur->AddCalcField(c, DbFieldType::Text);
  ConfigureOnFirstOpen({qrTotal, qrCur, qrDay, qrHour, qrTotalFirst, qrTotalLast, qrErr},
                       [this](TIBQuery& q) { ConfigureFields(q); });

  actDatePeriod->setToolTip("Отчетный период потребления воды");
  actChParamAttempts = new QAction("Показать попытки изменения параметров тепловычислителя", this);
  actChParamAttempts->setToolTip(actChParamAttempts->text());
  actChParamAttempts->setShortcut(QKeySequence("Ctrl+I"));
  QObject::connect(actChParamAttempts, &QAction::triggered, this, [this] { actChParamAttemptsExecute(); });
  // The list is taken before anything is inserted, so its front is the old first action. The new
  // action goes before it, then the separator, which leaves the order new action, separator, old
  // first action. On an empty bar a null position appends both.
  const QList<QAction*> bar = tbActions->actions();
  tbActions->insertAction(bar.isEmpty() ? nullptr : bar.front(), actChParamAttempts);
  tbActions->insertSeparator(bar.isEmpty() ? nullptr : bar.front());

  const InfoBox info = AddDeviceBox();
  if (setup_.sensorGroups) {
    // In the device box, a line of its own under the others; a long text
    // is cut rather than widening the window.
    auto* groups = new QWidget(info.box);
    auto* line = new QHBoxLayout(groups);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new QLabel("Группы датчиков расхода:", groups));
    lbGroups = new QLabel(groups);
    line->addWidget(lbGroups, 1);
    groups->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    info.grid->addWidget(groups, 3, 0, 1, 6);
  } else {
    // ShowInfo writes this label for all families, so it has to exist even where no groups are
    // shown.
    lbGroups = new QLabel(Panel6);
    lbGroups->hide();
  }
  FollowInfo(qrCur, [this] { ShowInfo(); });

  BindGrids(qrTotal, qrCur, qrDay, qrHour);
}

Nrv3Window::~Nrv3Window() = default;

void Nrv3Window::ShowInfo() {
  ShowDeviceIdentity(edModel, edNumber, edPtr, edPst);
  // Returns an empty text when there is no current row, no such column or a null value, so the
  // boxes are cleared rather than left with the values of the device shown before.
  auto text = [this](const char* name) -> QString {
    TField* f = qrCur->Active() && !qrCur->IsEmpty() ? qrCur->FindField(name) : nullptr;
    return f && !f->IsNull() ? Q(f->DisplayText()) : QString();
  };
  edScheme->setText(text("SSHM"));
  edColdT->setText(text("T_CW"));
  edColdP->setText(text("P_CW"));
  lbGroups->setText(text("GROUPS"));
}

// ---- fields ------------------------------------------------------------------------------------------

void Nrv3Window::ConfigureFields(TIBQuery& q) {
  // Settings run from general to special and the last one wins: the shared looks, the letter
  // rules, the volume channel, the setup's looks, then those for the totals or the current values.
  // Unit labels and scheme visibility close the sequence for the four grid queries, since ShowOnly
  // decides by column list alone and knows nothing of the scheme.
  const bool cur = &q == qrCur, day = &q == qrDay, hour = &q == qrHour, total = &q == qrTotal;
  const bool grid = cur || day || hour || total;
  auto dated = [](const char* date, const std::vector<std::string>& columns) {
    std::vector<std::string> c = {date};
    c.insert(c.end(), columns.begin(), columns.end());
    return c;
  };
  const NrvGridColumns& g = setup_.grids;
  if (cur) ShowOnly(q, dated("CURDATE", g.current));
  else if (day) ShowOnly(q, dated("CURDAY", g.rows));
  else if (hour) ShowOnly(q, dated("CURHOUR", g.rows));
  else if (total) ShowOnly(q, g.total);
  for (int i = 0; i < q.FieldCount(); ++i) {
    TField& f = q.Fields(i);
    const std::string& n = f.FieldName();
    if (LabelDateField(f)) continue;
    if (const ColumnLook* l = FindLook(kLooks, n))
      f.DisplayLabel = l->label, f.DisplayWidth = l->width, f.DisplayFormat = l->format;
    // Lets through two-character names, TAU with a digit and SERR with a digit, where the last
    // character is the channel. DT12 or T_CW has four characters but no TAU, so it keeps the look
    // found by name.
    if (n.size() != 2 && !(n.size() == 4 && n.rfind("TAU", 0) == 0) && !(n.size() == 5 && n.rfind("SERR", 0) == 0))
      continue;
    const std::string d(1, n.back());
    if (n[0] == 'G') f.DisplayLabel = "G" + d + ", т", f.DisplayWidth = 10, f.DisplayFormat = "0.000";
    else if (n[0] == 'T' && n.size() == 2) f.DisplayLabel = "t" + d + ", °C", f.DisplayWidth = 7, f.DisplayFormat = "0.00";
    else if (n[0] == 'P') f.DisplayLabel = "P" + d + ", кг/см2", f.DisplayWidth = 9, f.DisplayFormat = "0.0";
    else if (n[0] == 'C') f.DisplayLabel = "g" + d + ", т/ч", f.DisplayWidth = 9, f.DisplayFormat = "0.000";
    else if (n.rfind("TAU", 0) == 0) f.DisplayLabel = "Tp" + d + ", чч:мм", f.DisplayWidth = 10;
    else if (n.rfind("SERR", 0) == 0) f.DisplayLabel = "НС" + d, f.DisplayWidth = 12;
  }
  // The volume channel counts cubic metres.
  const std::string x = std::to_string(setup_.ExtraChannel());
  // Has to follow the loop, which labels C columns in tonnes per hour. With one heat system this
  // turns C3 into "g3, м3/ч"; with two it does the same for C5.
  if (TField* f = q.FindField("C" + x)) f->DisplayLabel = "g" + x + ", м3/ч", f->DisplayFormat = "0.000";
  if (TField* f = q.FindField("V" + x)) f->DisplayLabel = "V" + x + ", м3", f->DisplayWidth = 10, f->DisplayFormat = "0.000";
  for (const ColumnLook& l : setup_.looks)
    if (TField* f = q.FindField(l.name)) f->DisplayLabel = l.label, f->DisplayWidth = l.width, f->DisplayFormat = l.format;
  if (total || cur)
    for (const ColumnLook& l : total ? setup_.totalLooks : setup_.currentLooks)
      if (TField* f = q.FindField(l.name)) f->DisplayLabel = l.label, f->DisplayWidth = l.width, f->DisplayFormat = l.format;
  if (&q == qrTotalFirst || &q == qrTotalLast)
    if (TField* f = q.FindField("T_CW")) f->DisplayLabel = "tx, °C";
  if (grid) {
    // SetUnitLabels relabels the energy columns of all grid queries, not just q. The scheme is
    // applied again by DeviceOpened, once the index of the opened device is known.
    if (const UnitDef* u = Unit(ShownUnit())) SetUnitLabels(*u);
    SetSchemeFieldsVisible(q, schemeIndex);
  }
}

std::vector<std::string> Nrv3Window::SchemeColumns() const {
  if (!setup_.schemeColumns.empty()) return setup_.schemeColumns;
  return {kSchemeColumns.begin(), kSchemeColumns.end()};
}

void Nrv3Window::SetSchemeFieldsVisible(TIBQuery& q, int s) {
  // An index outside the table, such as -1 when HDR_SHM is 0, leaves the columns as
  // ConfigureFields set them, the volume channel's included.
  if (s < 0 || s >= static_cast<int>(setup_.schemes.size())) return;
  const SchemeRow& row = setup_.schemes[static_cast<size_t>(s)];
  auto show = [&](const std::string& name, bool visible) {
    if (TField* f = q.FindField(name)) f->Visible = visible;
  };
  // The scheme's flags by column name; a column outside the table reads
  // std::nullopt and is left alone.
  const std::vector<std::string> names = SchemeColumns();
  auto flag = [&](const std::string& name) -> std::optional<bool> {
    // Both bounds are needed, as a row can have more cells than the setup has names: the NRV2
    // tables name seven columns, while AdaptBuiltInReport reads cell 17 of the same row type.
    for (size_t c = 0; c < names.size() && c < row.size(); ++c)
      if (names[c] == name) return row[c] != 0;
    return std::nullopt;
  };
  // Ties a column outside the scheme table to one inside it, as C1 to G1. If the table lacks the
  // leading column, nothing changes: with the NRV2 names there is no Q3c, so W3c is not touched.
  auto follow = [&](const std::string& name, const std::string& by) {
    if (const auto f = flag(by)) show(name, *f);
  };
  for (size_t c = 0; c < names.size() && c < row.size(); ++c) show(names[c], row[c] != 0);
  const int x = setup_.ExtraChannel();
  show(N("V", x), hasChannel5);
  if (&q == qrCur) {
    for (int c = 1; c <= 2 * setup_.heatSystems; ++c) follow(N("C", c), N("G", c));
    show(N("C", x), hasChannel5);
    follow("W3c", "Q3c");
    follow("P_CW", "T_CW");
  }
  // TAU3 has two meanings. With one heat system channel 3 is the volume channel and hasChannel5
  // decides; with two, it belongs to the second system and goes with Q3c. TAU1 matches neither
  // test and stays as it is.
  for (int t : setup_.runningTimes)
    if (t == x) show(N("TAU", t), hasChannel5);
    else if (t == 3) follow("TAU3", "Q3c");
  if (&q != qrTotal) {
    // Starts at 2, so SERR1 is not hidden here. Another channel's codes show if the scheme shows
    // its flow, temperature or pressure: NRV2 scheme 1 has T2 and P2, so SERR2 shows; scheme 5 has
    // just G1 and T_CW, so it goes.
    for (int c = 2; c <= setup_.conditionChannels; ++c) {
      if (c == x) {
        show(N("SERR", c), hasChannel5);
        continue;
      }
      bool any = false;
      for (const char* stem : {"G", "T", "P"}) any = any || flag(N(stem, c)).value_or(false);
      show(N("SERR", c), any);
    }
  }
  SchemeFieldsShown(q, row);
}

// ---- opening and period ----------------------------------------------------------------------------

void Nrv3Window::OpenPeriodQueries(TDateTime first, TDateTime last) {
  qrTotal->Close();
  // The text given at construction covers the whole archive and has no date parameters, so it is
  // replaced while the query is closed. Both end dates count, as "between" is inclusive.
  qrTotal->SetSQL(PeriodTotalsSql(setup_, true, "(HDR_ID=:HDR_ID) and (CURDAY between :FIRSTDATE and :LASTDATE)"));
  dortex::datawin::OpenWithDates(*qrTotal, HdrId(), {{"FIRSTDATE", first}, {"LASTDATE", last}});
  qrTotal->Last();
}

void Nrv3Window::DeviceOpened() {
  int shm = 0;
  if (qrHdr->Active() && !qrHdr->IsEmpty()) shm = Int(*qrHdr, "HDR_SHM");
  // HDR_SHM counts from 1 and the scheme table from 0: a stored 3 gives index 2 and a layout path
  // ending in 2, which keeps grid layouts apart by scheme. Without a header row the index is -1.
  schemeIndex = shm - 1;
  GridLayoutPath = setup_.family + "\\DataForm\\dbGrid\\" + std::to_string(schemeIndex);
  // Reset first, or a device without current values would inherit the volume channel and energy
  // unit of the one opened before it.
  hasChannel5 = false;
  deviceQdim = 0;
  if (qrCur->Active() && !qrCur->IsEmpty()) {
    qrCur->Last();
    // The low two bits of the channel's status say whether it is used; the two bits above them
    // hold the sensor group. A status of 5 means used, group 1; a status of 12 means not used,
    // group 3.
    hasChannel5 = (Int(*qrCur, setup_.channel5Stat) & 3) != 0;
    // Bit 2 of STATTP is the unit the device counts energy in, in EnergyIn's numbering: a STATTP
    // of 4 gives 1, gigacalories.
    deviceQdim = static_cast<int16_t>((Int(*qrCur, "STATTP") >> 2) & 1);
  }
  // Runs after schemeIndex and hasChannel5 are set, because the visibility of the columns is
  // worked out from both.
  for (TIBQuery* q : {qrDay, qrHour, qrCur, qrTotal})
    if (q->Active()) SetSchemeFieldsVisible(*q, schemeIndex);
  ShowInfo();
  ReloadGrids();
}

// ---- units -----------------------------------------------------------------------------------------------

std::vector<UnitDef> Nrv3Window::Units() const {
  std::vector<UnitDef> units = NrvArchiveWindow::Units();
  if (setup_.gcalFirst) std::reverse(units.begin(), units.end());
  return units;
}

void Nrv3Window::SetUnitLabels(const UnitDef& u) {
  dortex::datawin::LabelEnergyColumns({qrTotal, qrCur, qrDay, qrHour}, {"Q1c", "Q3c"}, u.energy);
  dortex::datawin::LabelEnergyColumns({qrCur}, {"W1c", "W3c"}, u.energy + "/ч");
}

// ---- calculated columns ---------------------------------------------------------------------------------

void Nrv3Window::qrCalcFields(TIBQuery& q) {
  const bool tFirst = &q == qrTotalFirst, tLast = &q == qrTotalLast, err = &q == qrErr, cur = &q == qrCur;
  // Has to come before the differences below: DT12 of these totals is computed from the T1 and T2
  // copied here. If the boundary day has no row, nothing is copied.
  if (tFirst || tLast) {
    TIBQuery& src = tFirst ? *qrFirst : *qrLast;
    if (src.Active() && !src.IsEmpty())
      for (const std::string& c : columns_.dayTP) Set(q, c, Num(src, c));
  }
  if (!err) {
    for (auto [a, b] : columns_.channelPairs) {
      const std::string pair = std::to_string(a) + std::to_string(b);
      // Each side is rounded to the three decimals the grid shows before subtracting, so the
      // difference agrees with the visible numbers: 10.0004 and 9.9996 both show 10.000 and give
      // 0, where the raw values would give 0.001.
      Set(q, "G" + pair, Round3(Num(q, N("G", a))) - Round3(Num(q, N("G", b))));
      if (!cur) Set(q, "V" + pair, Round3(Num(q, N("V", a))) - Round3(Num(q, N("V", b))));
    }
    // Same rule with two decimals: 70.126 and 40.124 show as 70.13 and 40.12 and give 30.01, while
    // the raw difference would show 30.00.
    for (auto [a, b] : columns_.dtPairs)
      Set(q, "DT" + std::to_string(a) + std::to_string(b), Round2(Num(q, N("T", a))) - Round2(Num(q, N("T", b))));
    // The first two characters name the stored column, so Q1c is converted from Q1. This relies on
    // single-digit channel numbers.
    for (const std::string& c : columns_.heat)
      Set(q, c, EnergyIn(Num(q, c.substr(0, 2)), deviceQdim, ShownUnit()));
  }
  if (cur) {
    for (const std::string& c : columns_.power)
      Set(q, c, EnergyIn(Num(q, c.substr(0, 2)), deviceQdim, ShownUnit()));
    if (qrHdr->Active() && !qrHdr->IsEmpty()) Set(q, "SSHM", SchemeText(Int(*qrHdr, "HDR_SHM")));
    if (setup_.sensorGroups) {
      // The group of each flow sensor: G1.. of the heat systems, then the
      // volume channel.
      std::string groups;
      // For a meter with one heat system the text reads like "G1 - 1, G2 - 0, V3 - 2"; the numbers
      // are bits 2 and 3 of each channel's status.
      const int x = setup_.ExtraChannel();
      for (int n = 1; n <= x; ++n)
        groups += std::string(n > 1 ? ", " : "") + (n == x ? N("V", n) : N("G", n)) + " - " +
                  std::to_string((Int(q, N("STAT", n)) >> 2) & 3);
      Set(q, "GROUPS", groups);
    }
  }
  if (cur || &q == qrDay || &q == qrHour || err) {
    const RowErrors r = ErrorsOf(q, setup_);
    // The fault list of the report has no ERR column declared, so it is left out there; the texts
    // per channel are filled for it too.
    if (!err) Set(q, "ERR", AnyCondition(r));
    for (int n = 1; n <= setup_.conditionChannels; ++n) Set(q, N("SERR", n), ChannelCodesOf(q, r, n));
    Set(q, "SERR_SYS", SystemCodes(r, setup_.systemBits));
  }
}

// ---- cell texts, colours and decoding --------------------------------------------------------------------

std::optional<std::string> Nrv3Window::FieldText(TIBQuery& q, int row, TField& f) {
  // Values are taken by row number through ValueAt, not from the query's current record, so a text
  // belongs to the row asked for wherever the cursor stands. An empty result means this method has
  // no special text for the cell.
  if (&q != qrTotal && &q != qrCur && &q != qrDay && &q != qrHour) return std::nullopt;
  const std::string& n = f.FieldName();
  const DbValue& v = q.ValueAt(row, f.Index());
  if (n.rfind("TAU", 0) == 0) return MinutesText(v.IsNull() ? 0 : v.AsInt64());
  const bool temperature = n.size() == 2 && n[0] == 'T' && n[1] >= '1' && n[1] <= '4';
  const bool pressure = n.size() == 2 && n[0] == 'P' && n[1] >= '1' && n[1] <= '4';
  if (pressure && &q == qrCur) {
    // Two decimals here (unless the family says otherwise), where the other
    // grids show one.
    const std::string format = f.DisplayFormat;
    // The field is shared by all rows, so its own format is put back as soon as the text is made.
    f.DisplayFormat = CurrentPressureFormat();
    std::string text = f.FormatValue(v);
    f.DisplayFormat = format;
    return text;
  }
  if (!temperature) return std::nullopt;
  const double t = v.IsNull() ? 0.0 : v.AsDouble();
  // Returns before the fault mark is considered, so a value over the limit reads ">150" without a
  // question mark. A null temperature counts as 0 and is formatted like a number.
  if (t > 150) return std::string(">150");
  std::string text = f.FormatValue(DbValue(t));
  if (setup_.temperatureFaultMark && (&q == qrDay || &q == qrHour)) {
    // The flag of each row's own channel: the temperature is out of its range.
    TField* e = q.FindField(std::string("ERR") + n[1]);
    // The digit of the column picks the error byte: for T2 it is ERR2, and a value of 64, bit 6,
    // adds the mark. A missing or null error column adds none.
    const DbValue& ev = e ? q.ValueAt(row, e->Index()) : DbValue();
    if (!ev.IsNull() && (ev.AsInt64() >> 6) & 1) text += "?";
  }
  return text;
}

QColor Nrv3Window::CellColour(TIBQuery&, TField& f) { return ChannelColour(f.FieldName(), setup_.heatSystems); }

QStringList Nrv3Window::DecodeRow(TIBQuery& q) {
  QStringList lines;
  if (&q != qrCur && &q != qrDay && &q != qrHour) return lines;
  const RowErrors r = ErrorsOf(q, setup_);
  // A row without a condition, or one with no title, yields an empty list.
  if (AnyCondition(r) == 0) return lines;
  const std::string title = DecodingTitle(q);
  if (title.empty()) return lines;
  for (const std::string& l : RowConditionLines(q, title, r)) lines << Q(l);
  return lines;
}

// ---- attempts ----------------------------------------------------------------------------------------------

void Nrv3Window::actChParamAttemptsExecute() {
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Declared outside the try block, the guard restores the cursor on each way out: the early
  // return, the normal end and a swallowed exception.
  struct Cursor {
    ~Cursor() { QApplication::restoreOverrideCursor(); }
  } cursor;
  try {
    if (!qrDay->Active() || qrDay->IsEmpty()) return;
    // Separate queries walk the whole archive, so the selected day and hour in the grids don't
    // move. They share the window's transaction.
    TIBQuery days(trn), hours(trn);
    days.SetSQL("select * from " + Table("DAY") + " where (HDR_ID=:HDR_ID) order by CURDAY");
    days.ParamByName("HDR_ID") = HdrId();
    hours.SetSQL("select * from " + Table("HOUR") + " where DAY_ID=:DAY_ID order by CURHOUR");
    QStringList lines;
    days.Open();
    for (days.First(); !days.Eof(); days.Next()) {
      // The hour query is closed, given the next DAY_ID and opened again for each day; the
      // parameter takes effect with the new Open.
      hours.Close();
      hours.ParamByName("DAY_ID") = days.FieldByName("DAY_ID").Value();
      hours.Open();
      for (hours.First(); !hours.Eof(); hours.Next())
        if (Int(hours, "KEYB") == 1)
          lines << Q(AttemptLine(days.FieldByName("CURDAY").AsDateTime(), Int(hours, "CURHOUR")));
    }
    hours.Close();
    days.Close();
    if (!lines.isEmpty()) ShowDecoding("Попытки изменения параметров тепловычислителя", lines);
  } catch (...) {
    // The list is a courtesy: a failure shows nothing.
  }
}

// ---- chart ---------------------------------------------------------------------------------------------------

std::unique_ptr<dortex::datawin::ChartWindowBase> Nrv3Window::MakeChart() {
  return std::make_unique<Nrv3ChartWindow>(this, setup_, ShownUnit() != 0, deviceQdim != 0);
}

// ---- reports ---------------------------------------------------------------------------------------------------

bool Nrv3Window::TotalsFromProcedures() {
  // Decides whether a report may use the stored procedures. The newest current values (d1) and the
  // newest hour (d2) must fall on the same day, with d1 less than two hours after d2, as 1/12 of a
  // day is two hours: with d2 at 10:00, a d1 of 11:30 passes and 12:30 fails. Both procedure bits
  // and a procedure name are required as well. The bits are read through the pointer at each call,
  // so a later change counts.
  qrCheckTotal->Close();
  qrCheckTotal->ParamByName("HDR_ID") = HdrId();
  qrCheckTotal->Open();
  const TField& f1 = qrCheckTotal->FieldByName("D1");
  const TField& f2 = qrCheckTotal->FieldByName("D2");
  const bool known = !f1.IsNull() && !f2.IsNull();
  const TDateTime d1 = known ? f1.AsDateTime() : 0, d2 = known ? f2.AsDateTime() : 0;
  // The check stays open until the next report asks again.
  const bool upToDate = known && std::trunc(d1) == std::trunc(d2) && std::trunc(d1) > 0 && d2 + 1.0 / 12 > d1;
  const bool present = setup_.procedures && (*setup_.procedures & 3) == 3 && !setup_.totalsFirst.empty();
  return upToDate && present;
}

void Nrv3Window::BeginReport() {
  reportPreviewed_ = false;
  // The procedures serve the built-in reports only; a user's template gets
  // the sums of the day rows.
  const bool userTemplate = RunningReport() >= 2;
  // The test for a user's template comes first, so the archive isn't queried for freshness when
  // the answer would not be used.
  if (!userTemplate && TotalsFromProcedures()) {
    qrTotalFirst->SetSQL("select * from " + setup_.totalsFirst + "(:HDR_ID, :FIRSTDATE)");
    qrTotalLast->SetSQL("select * from " + setup_.totalsLast + "(:HDR_ID, :LASTDATE)");
  } else {
    // Needed even though the constructor set the same texts: an earlier report may have left the
    // procedure calls in these queries.
    qrTotalFirst->SetSQL(PeriodTotalsSql(setup_, false, "(HDR_ID=:HDR_ID) and (CURDAY < :FIRSTDATE)"));
    qrTotalLast->SetSQL(PeriodTotalsSql(setup_, false, "(HDR_ID=:HDR_ID) and (CURDAY < :LASTDATE)"));
  }
  using dortex::datawin::OpenWithDates;
  const DbValue hdr = HdrId();
  // The day is found by equality with CURDAY, so the time of day is cut off here. The boundary
  // days are opened before their sums because qrCalcFields reads them while the sums are
  // calculated.
  OpenWithDates(*qrFirst, hdr, {{"FIRSTDATE", std::trunc(FirstDate)}});
  OpenWithDates(*qrTotalFirst, hdr, {{"FIRSTDATE", FirstDate}});
  OpenWithDates(*qrLast, hdr, {{"LASTDATE", std::trunc(LastDate)}});
  OpenWithDates(*qrTotalLast, hdr, {{"LASTDATE", LastDate}});
  OpenWithDates(*qrErr, hdr, {{"FIRSTDATE", FirstDate}, {"LASTDATE", LastDate}});
}

void Nrv3Window::EndReport() {
  // LayoutReport sets this flag. It is cleared before the early return below, so one report's
  // preview can't count for the next; without a preview, a setup that asks for it skips the base
  // class's end of the report.
  const bool previewed = reportPreviewed_;
  reportPreviewed_ = false;
  if (setup_.reportQueriesKeptWithoutPreview && !previewed) return;
  NrvArchiveWindow::EndReport();
}

void Nrv3Window::ReportValues(std::vector<dortex::datawin::ReportVariable>& values, const stReportOptions& options) {
  using dortex::report::ReportValue;
  if (setup_.pageNumbersByte)
    for (dortex::datawin::ReportVariable& v : values)
      if (v.name == "PgNums") v.value = ReportValue::Int(options.PageNumbers);
  // The name carries the channel number: "V3vis" with one heat system, "V5vis" with two.
  values.push_back({N("V", setup_.ExtraChannel()) + "vis", ReportValue::Bool(hasChannel5)});
  if (setup_.coldWaterVariable) values.push_back({"T_CW", ReportValue::Float(NewestDayColdWater())});
}

double Nrv3Window::NewestDayColdWater() {
  if (!qrDay->Active() || qrDay->IsEmpty()) return 0;
  // The days are ordered by CURDAY, so the last row is the newest. The cursor is then put on the
  // first day, not back where it stood, and the hour query follows it.
  qrDay->Last();
  const double t = Num(*qrDay, "T_CW");
  qrDay->First();
  return t;
}

void Nrv3Window::AdaptBuiltInReport(dortex::report::Report& r, const stReportOptions& options,
                                    const stSettingsReport& settings) {
  // The second heat circuit: system 2 or channel 5 in use.
  bool second = hasChannel5;
  // With two heat systems, one shown column of channels 3 and 4 is enough: the numbers are the
  // positions of Q3c, G3, G4, T3, T4, P3 and P4 in kSchemeColumns. With one system the volume
  // channel alone decides.
  if (setup_.heatSystems == 2 && schemeIndex >= 0 && schemeIndex < static_cast<int>(setup_.schemes.size())) {
    const SchemeRow& row = setup_.schemes[static_cast<size_t>(schemeIndex)];
    for (int c : {0, 3, 4, 8, 9, 16, 17}) second = second || row[c] != 0;
  }
  AdaptNrv3Report(r, options, settings, second, ReportLegend(),
                  {setup_.additionalEntries, setup_.hourHeadingOverAdditional});
}

std::vector<std::string> Nrv3Window::BuiltInReports() const {
  // The position in this list is the report's index: LayoutReport expects the full daily report at
  // 1.
  if (setup_.fullDayReport) return {"Стандартный отчет", "Полный отчет по суточным данным"};
  return {"Стандартный отчет"};
}

void Nrv3Window::LayoutReport(dortex::report::Report& r, const stReportOptions& options,
                              const stSettingsReport& settings, int index) {
  // Laid out for the preview that follows.
  reportPreviewed_ = true;
  if (index == 1 && setup_.fullDayReport) {
    LayoutNrv3FullDayReport(r, settings, ReportLegend(),
                            {setup_.additionalEntries, setup_.hourHeadingOverAdditional});
    FullDayReportCells(r);
  } else {
    DataWindowBase::LayoutReport(r, options, settings, index);
  }
}

}  // namespace nrvwin

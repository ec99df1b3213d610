/*
 * Shows the archive of one heat meter in four grids (period totals, current rows, days, hours) and
 * prepares the data sets for its reports. The constructor builds the queries, links details to
 * masters and adds calculated columns, which qrCalcFields fills from the raw fields and the unit
 * settings. When a device opens, DeviceOpened turns the scheme and status bits into shared
 * members. Labels, column visibility, energy conversion, chart and reports read those members, so
 * they are set before the grids reload. BeginReport opens the report queries in the order the
 * calculated fields need.
 */
#include "devices/Nrv1/window/Nrv1Window.h"

#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "devices/Nrv1/window/Nrv1Calc.h"
#include "devices/Nrv1/window/Nrv1Grafik.h"
#include "devices/Nrv1/window/Nrv1Report.h"
#include "plugin/excel/ExcelExport.h"
#include "runtime/DateTime.h"

using dortex::datawin::UnitDef;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The where clause stays open at its end: OpenPeriodQueries appends " and (CURDAY between ...)" to
// it. Quantities, times and error fields are summed, temperatures and pressures averaged. An
// aggregate without grouping returns one row even when no day matches, with nulls in it.
const char kTotals[] =
    "select SUM(Q1) as Q1, SUM(Q3) as Q3, SUM(G1) as G1, SUM(G2) as G2, SUM(G3) as G3, SUM(G4) as G4, AVG(T1) as T1, "
    "AVG(T2) as T2, AVG(T3) as T3, AVG(T4) as T4, AVG(P1) as P1, AVG(P2) as P2, AVG(P3) as P3, AVG(P4) as P4, "
    "SUM(TAU1) as TAU1, SUM(TAU2)  as TAU2, SUM(TAU3) as TAU3, SUM(TAU4)  as TAU4, SUM(ERR1) as ERR1,SUM(ERR2) as "
    "ERR2, SUM(ERR3) as ERR3,SUM(ERR4) as ERR4 from NRV1_DAY where (HDR_ID=:HDR_ID)";
// Ends in "and", so it is not valid SQL until the constructor adds a CURDAY condition. It selects
// no temperatures or pressures; those become calculated fields copied from a single day's row.
const char kSums[] =
    "select SUM(Q1) as Q1, SUM(Q3) as Q3, SUM(G1) as G1, SUM(G2) as G2, SUM(G3) as G3, SUM(G4) as G4, "
    "SUM(TAU1) as TAU1, SUM(TAU2) as TAU2, SUM(TAU3) as TAU3, SUM(TAU4) as TAU4, SUM(ERR1) as ERR1, SUM(ERR2) as ERR2, "
    "SUM(ERR3) as ERR3, SUM(ERR4) as ERR4\nfrom NRV1_DAY\nwhere (HDR_ID=:HDR_ID) and\n";
const char kDayTP[] = "select \nT1,T2,T3,T4,\nP1,P2,P3,P4\nfrom NRV1_DAY\nwhere (HDR_ID=:HDR_ID) and\n";
// The order by CURDATE matters: DeviceOpened moves to the last row to get the newest status word.
const char kCurrent[] = "select * from NRV1_CUR\nwhere HDR_ID=:HDR_ID\norder by CURDATE";

const char* const kFloatCalcs[] = {"Q1c", "Q3c", "sG12", "sG34", "aG12", "aG34", "DT12", "DT13", "DT23", "DT34"};
const char* const kErrTexts[] = {"SERR1", "SERR2", "SERR3", "SERR4", "SERR_SYS"};

// Runs of spaces and a trailing space give no empty entries, so "A  B " becomes A and B. The field
// lists rely on this, as their pieces are joined with trailing spaces.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t p = 0;
  while (p < s.size()) {
    const size_t e = s.find(' ', p);
    const size_t end = e == std::string::npos ? s.size() : e;
    if (end > p) out.push_back(s.substr(p, end - p));
    p = end + 1;
  }
  return out;
}

// The values of the grids in their column order (cur: with the cold water).
std::string Values(bool cur) {
  // Both this list and kErrors end in a space so that callers can append further names directly;
  // without it two field names would fuse into one.
  return std::string("Q1 Q3 Q1c Q3c G1 G2 G3 G4 sG12 sG34 aG12 aG34 T1 T2 T3 T4 ") + (cur ? "T_CW " : "") +
         "DT12 DT13 DT23 DT34 P1 P2 P3 P4 " + (cur ? "P_CW " : "") + "TAU1 TAU2 TAU3 TAU4 ";
}
const char kErrors[] = "ERR1 ERR2 ERR3 ERR4 SERR1 SERR2 SERR3 SERR4 ERR ERR_CBYTE ";

// Fields never shown in a grid.
const char kHidden[] =
    " Q1 Q3 CUR_ID HDR_ID DAY_ID HOUR_ID ERR1 ERR2 ERR3 ERR4 ERR ERR_CBYTE STAT GERK CBYTE ";

// Looks for fields whose label and format do not depend on a channel digit; ConfigureFields builds
// the others from the name. The four flow sums and differences have an empty label here because
// SetFlowLabels writes theirs once the unit is known.
const nrvwin::ColumnLook kLooks[] = {
    {"CURDATE", "Дата", 15, "dd.mm.yy hh:nn"}, {"CURDAY", "Дата", 13, "dd.mm.yyyy"}, {"CURHOUR", "Час", 13, ""},
    {"Q1", "Q1, ГДж", 15, "0.000"},           {"Q3", "Q3, ГДж", 15, "0.000"},      {"Q1c", "Q1, ГДж", 15, "0.000"},
    {"Q3c", "Q3, ГДж", 15, "0.000"},          {"sG12", "", 15, "0.000"},           {"sG34", "", 15, "0.000"},
    {"aG12", "", 15, "0.000"},                {"aG34", "", 15, "0.000"},           {"T_CW", "tx, °C", 6, "0.00"},
    {"DT12", "dt12,°C", 6, "0.00"},           {"DT13", "dt13,°C", 6, "0.00"},      {"DT23", "dt23,°C", 6, "0.00"},
    {"DT34", "dt34,°C", 6, "0.00"},           {"P_CW", "Pх, кг/см2", 7, "0.0"},    {"SERR_SYS", "Системные НС", 12, ""},
    {"ERR_CBYTE", "Ошибки", 8, ""},           {"ERR", "", 8, ""},
};

double Num(TIBQuery& q, const std::string& name) { return nrvwin::FieldNum(q, name); }
int Int(TIBQuery& q, const std::string& name) { return nrvwin::FieldInt(q, name); }
void Set(TIBQuery& q, const std::string& name, const DbValue& v) { nrvwin::SetFieldValue(q, name, v); }

// The differences DT12 to DT34 are left out on purpose of this test, so they keep their plain
// format and get no ">150" text.
bool IsTemperature(const std::string& n) {
  return n == "T1" || n == "T2" || n == "T3" || n == "T4" || n == "T_CW";
}

// A temperature: ">150" above 150, else in the field's format (null: 0).
std::string TemperatureText(const TField& f, const DbValue& v) {
  const double t = v.IsNull() ? 0.0 : v.AsDouble();
  if (t > 150) return ">150";
  return f.FormatValue(DbValue(t));
}

}  // namespace

// Passes true to MakeQuery for just those queries that get calculated fields below; the two
// single-day queries qrFirst and qrLast have none. The SQL texts must exist before masters, fields
// and grids are attached to the queries.
Td_Nrv1::Td_Nrv1() : NrvArchiveWindow("NRV1") {
  setMinimumSize(LeastSize());
  qrTotal = MakeQuery(kTotals, true);
  qrCur = MakeQuery(kCurrent, true);
  qrDay = MakeQuery("select * from NRV1_DAY\nwhere (HDR_ID=:HDR_ID)\norder by CURDAY", true);
  qrHour = MakeQuery("select * from NRV1_HOUR\nwhere DAY_ID=:DAY_ID\norder by CURHOUR", true);
  qrFirst = MakeQuery(std::string(kDayTP) + "(CURDAY = :FIRSTDATE)");
  qrLast = MakeQuery(std::string(kDayTP) + "(CURDAY = :LASTDATE)");
  // The strict "<" leaves out the boundary day, so this gives the sums of the days before the
  // period starts. qrTotalLast does the same for the end of the period.
  qrTotalFirst = MakeQuery(std::string(kSums) + "(CURDAY < :FIRSTDATE)", true);
  qrTotalLast = MakeQuery(std::string(kSums) + "(CURDAY < :LASTDATE)", true);
  // Lists hours in which at least one channel has a flag set. An hour with nothing but a CBYTE
  // condition does not appear.
  qrErr = MakeQuery(
      "select * from NRV1_HOUR\nwhere  (HDR_ID=:HDR_ID) and\n(CURDAY between :FIRSTDATE and :LASTDATE) and \n"
      "((ERR1 > 0) or (ERR2 > 0) or (ERR3 > 0) or (ERR4 > 0))\norder by CURDAY, CURHOUR",
      true);
  // The chain runs from header to current and day rows, and from day to hour rows. The parameters
  // :HDR_ID and :DAY_ID carry the names of the master's key fields.
  qrCur->SetMaster(qrHdr);
  qrDay->SetMaster(qrHdr);
  qrHour->SetMaster(qrDay);

  for (TIBQuery* q : {qrTotal, qrCur, qrDay, qrHour, qrTotalFirst, qrTotalLast}) {
    for (const char* c : kFloatCalcs) q->AddCalcField(c, DbFieldType::Float);
    q->AddCalcField("ERR", DbFieldType::Integer);
  }
  // kSums does not select these names, so they can be added as calculated fields here. In qrTotal
  // they are real columns (averages) and must not be added again.
  for (TIBQuery* q : {qrTotalFirst, qrTotalLast})
    for (const char* c : {"T1", "T2", "T3", "T4", "P1", "P2", "P3", "P4"}) q->AddCalcField(c, DbFieldType::Float);
  for (TIBQuery* q : {qrCur, qrDay, qrHour, qrErr}) {
    for (const char* c : kErrTexts) q->AddCalcField(c, DbFieldType::Text);
    if (q != qrErr) q->AddCalcField("ERR_CBYTE", DbFieldType::Text);
  }
  // ConfigureFields walks the fields of the data set, and these are available once it is open,
  // hence the delay until the first opening.
  ConfigureOnFirstOpen({qrTotal, qrCur, qrDay, qrHour, qrTotalFirst, qrTotalLast, qrErr}, [this](TIBQuery& q) { ConfigureFields(q); });

  actDatePeriod->setToolTip("Отчетный период потребления воды");
  // Device box.
  AddDeviceBox();
  // The info boxes combine values from four data sets, so opening or scrolling any of these
  // refreshes them all.
  for (TIBQuery* q : {qrCur, qrDevices, qrModels, qrHdr})
    q->AddObserver([this](DataSetEvent e) {
      if (e == DataSetEvent::Opened || e == DataSetEvent::Scrolled) ShowInfo();
    });

  BindGrids(qrTotal, qrCur, qrDay, qrHour);
}

Td_Nrv1::~Td_Nrv1() = default;

// Fills the device boxes from the current rows. The helper returns an empty text when the query is
// closed or empty, the field is missing or its value is null, so this may run while some of the
// queries are not open yet.
void Td_Nrv1::ShowInfo() {
  auto text = [](TIBQuery* q, const char* name) -> QString {
    TField* f = q->Active() && !q->IsEmpty() ? q->FindField(name) : nullptr;
    return f && !f->IsNull() ? Q(f->DisplayText()) : QString();
  };
  edModel->setText(text(qrModels, "MODEL_NAME"));
  if (qrDevices->Active() && !qrDevices->IsEmpty()) {
    char num[32];
    // Pads the number to five digits, 123 giving 00123; longer numbers are not cut. The buffer of
    // 32 holds any 64-bit value with its sign.
    std::snprintf(num, sizeof num, "%05lld", static_cast<long long>(qrDevices->FieldByName("DEV_NUM").AsInt64()));
    edNumber->setText(num);
  }
  edPtr->setText(text(qrDevices, "DEV_PTR"));
  edPst->setText(text(qrDevices, "DEV_PST"));
  edScheme->setText(text(qrHdr, "HDR_SHM"));
  // The cold water's temperature as the grids show temperatures.
  TField* tcw = qrCur->Active() && !qrCur->IsEmpty() ? qrCur->FindField("T_CW") : nullptr;
  // A null temperature shows as a formatted 0 here, as in the grids, whereas a null P_CW leaves
  // its box empty.
  edColdT->setText(tcw ? Q(TemperatureText(*tcw, tcw->Value())) : QString());
  edColdP->setText(text(qrCur, "P_CW"));
}

// ---- fields ----------------------------------------------------------------------------------

std::vector<std::string> Td_Nrv1::FieldOrder(TIBQuery& q) const {
  // The query is recognised by its address. The last branch serves the two report sums,
  // qrTotalFirst and qrTotalLast. The list does two jobs: it sets the column order, and
  // ShowDesignColumns hides a field that is not in it, so a new column has to be added here to
  // become visible.
  std::string order;
  if (&q == qrTotal) order = Values(false) + "ERR1 ERR2 ERR3 ERR4 ERR";
  else if (&q == qrCur) order = "CUR_ID HDR_ID CURDATE " + Values(true) + kErrors + "STAT GERK CBYTE SERR_SYS";
  else if (&q == qrDay) order = "CURDAY " + Values(false) + "DAY_ID HDR_ID " + kErrors + "CBYTE SERR_SYS";
  else if (&q == qrHour) order = "HDR_ID CURDAY CURHOUR " + Values(false) + "HOUR_ID DAY_ID " + kErrors + "CBYTE SERR_SYS";
  else if (&q == qrErr) order = "CURDAY CURHOUR ERR1 ERR2 ERR3 ERR4 CBYTE SERR1 SERR2 SERR3 SERR4 SERR_SYS";
  else order = "Q1 Q3 Q1c Q3c G1 G2 G3 G4 sG12 sG34 aG12 aG34 T1 T2 T3 T4 DT12 DT13 DT23 DT34 P1 P2 P3 P4 "
               "TAU1 TAU2 TAU3 TAU4 ERR1 ERR2 ERR3 ERR4 ERR";
  return Split(order);
}

// Runs when a data set first opens. It sets order and design visibility, then gives each field its
// label, width and format from kLooks or from its name. For the grids the device's units and
// scheme come last, since they overwrite what the loop has set.
void Td_Nrv1::ConfigureFields(TIBQuery& q) {
  const bool cur = &q == qrCur, day = &q == qrDay, hour = &q == qrHour, total = &q == qrTotal;
  q.SetFieldOrder(FieldOrder(q));
  const bool grid = cur || day || hour || total;
  ShowDesignColumns(q);
  for (int i = 0; i < q.FieldCount(); ++i) {
    TField& f = q.Fields(i);
    const std::string& n = f.FieldName();
    if (const nrvwin::ColumnLook* l = nrvwin::FindLook(kLooks, n)) {
      f.DisplayLabel = l->label;
      f.DisplayWidth = n == "ERR" && hour ? 10 : l->width;
      f.DisplayFormat = l->format;
    }
    // Takes the channel digit of names such as T3 or TAU2 and gives 0 for others. DT12 has four
    // characters too but does not start with TAU, so it is not mistaken for a channel field.
    const char k = n.size() == 2 || (n.size() == 4 && n.rfind("TAU", 0) == 0) ? n.back() : 0;
    if (k >= '1' && k <= '4') {
      const std::string d(1, k);
      if (n[0] == 'G') {
        f.DisplayLabel = "G" + d + ", т", f.DisplayWidth = 15, f.DisplayFormat = "0.000";
      } else if (n[0] == 'T' && n.size() == 2) {
        // The length test keeps TAU1 to TAU4 out of the temperature branch; they start with T as
        // well and are handled further down.
        f.DisplayLabel = "t" + d + ", °C", f.DisplayWidth = 6, f.DisplayFormat = "0.00";
      } else if (n[0] == 'P') {
        f.DisplayLabel = "P" + d + ", кг/см2", f.DisplayWidth = hour ? 11 : 7, f.DisplayFormat = "0.0";
      } else if (n.rfind("TAU", 0) == 0) {
        f.DisplayLabel = "Tp" + d + ", чч:мм", f.DisplayWidth = 10;
      }
    }
    // SERR3 becomes "НС3", the digit following the four letters. SERR_SYS has no digit and keeps
    // its label from kLooks.
    if (n.rfind("SERR", 0) == 0 && n != "SERR_SYS") f.DisplayLabel = "НС" + n.substr(4), f.DisplayWidth = 12;
    // The reports' data sets: no labels on the error list's columns.
    if (&q == qrErr && (n == "CURDAY" || n == "CURHOUR" || n.rfind("SERR", 0) == 0)) f.DisplayLabel.clear();
    // Report data sets have narrower energy and flow columns than the 15 used in the grids.
    if (!grid && (n == "Q1" || n == "Q3")) f.DisplayWidth = 9;
    if (!grid && n[0] == 'G' && n.size() == 2) f.DisplayWidth = 8;
  }
  if (grid) {
    // Must follow the loop, which has just labelled G1 to G4 with "т" whatever the device uses.
    SetFlowLabels();
    if (const UnitDef* u = Unit(ShownUnit())) SetUnitLabels(*u);
    SetupColumns(q, SchemeIndex);
  }
}

// Sets the visibility that applies before a scheme is considered. DeviceOpened calls it again for
// each device so that columns hidden by the previous scheme come back before SetupColumns runs.
void Td_Nrv1::ShowDesignColumns(TIBQuery& q) {
  const std::vector<std::string> names = FieldOrder(q);
  const bool grid = &q == qrTotal || &q == qrCur || &q == qrDay || &q == qrHour;
  for (int i = 0; i < q.FieldCount(); ++i) {
    TField& f = q.Fields(i);
    const std::string& n = f.FieldName();
    const bool listed = std::find(names.begin(), names.end(), n) != names.end();
    // The spaces around the name make the search match whole words: " Q1 " is found in kHidden,
    // while " Q1c " is not, so the raw energy is hidden and the converted one stays.
    f.Visible = listed && std::string(kHidden).find(" " + n + " ") == std::string::npos && !(&q == qrHour && n == "CURDAY");
    // The report data sets need the raw Q1 and Q3 visible, although kHidden lists them for the
    // grids.
    if (!grid && (n == "Q1" || n == "Q3")) f.Visible = true;
  }
}

void Td_Nrv1::SetFlowLabels() {
  const std::string u = FlowUnitText(), u4 = FlowUnit4Text();
  for (TIBQuery* q : {qrTotal, qrCur, qrDay, qrHour}) {
    // Fields are looked up by name and passed over when absent, so the method can run before all
    // four queries have their fields.
    auto label = [q](const char* name, const std::string& text) {
      if (TField* f = q->FindField(name)) f->DisplayLabel = text;
    };
    label("G1", "G1, " + u);
    label("G2", "G2, " + u);
    label("G3", "G3, " + u);
    label("G4", "G4, " + u4);
    label("sG12", "G1-G2, " + u);
    label("sG34", "G3-G4, " + u);
    label("aG12", "G1+G2, " + u);
    label("aG34", "G3+G4, " + u);
  }
}

// An index outside the table leaves visibility as it was, which is why callers apply
// ShowDesignColumns first.
void Td_Nrv1::SetupColumns(TIBQuery& q, int index) {
  if (index < 0 || index > 32) return;
  auto show = [&](const std::string& name, bool visible) {
    if (TField* f = q.FindField(name)) f->Visible = visible;
  };
  // A column the scheme table gives no answer for counts as hidden.
  auto shows = [&](const std::string& c) { return nrv1win::SchemeShows(index, c).value_or(false); };
  for (const std::string& c : nrv1win::SchemeColumns()) {
    bool v = shows(c);
    // The status bit can switch on the fourth channel in a scheme that does not include it; its
    // flow and time columns then show regardless of the table.
    if ((c == "G4" || c == "TAU4") && Channel4) v = true;
    show(c, v);
    // The pressures of channels 2 to 4 have no rule of their own here and follow the temperature
    // of the same channel.
    if (c == "T2" || c == "T3" || c == "T4") show("P" + c.substr(1), v);
  }
  // The totals have no situation columns, so the rest does not apply to them.
  if (&q == qrTotal) return;
  // A channel's situation column shows if the scheme uses its flow, temperature or time. SERR1 is
  // not touched and keeps its design visibility.
  show("SERR2", shows("G2") || shows("T2") || shows("TAU2"));
  show("SERR3", shows("G3") || shows("T3") || shows("TAU3"));
  show("SERR4", shows("G4") || shows("T4") || shows("TAU4") || Channel4);
}

// ---- opening and period -----------------------------------------------------------------------

void Td_Nrv1::OpenPeriodQueries(TDateTime first, TDateTime last) {
  qrTotal->Close();
  // The text is replaced while the query is closed, and before the dates are bound, because
  // kTotals on its own has no date parameters.
  qrTotal->SetSQL(std::string(kTotals) + " and (CURDAY between :FIRSTDATE and :LASTDATE)");
  qrTotal->ParamByName("HDR_ID") = HdrId();
  qrTotal->ParamByName("FIRSTDATE") = DbValue::Timestamp(first);
  qrTotal->ParamByName("LASTDATE") = DbValue::Timestamp(last);
  qrTotal->Open();
  qrTotal->Last();
}

// Reads the device's scheme and status, then rebuilds everything that depends on them. Without a
// header row the scheme number is 0 and SchemeIndex -1, so SetupColumns changes nothing and the
// design columns remain.
void Td_Nrv1::DeviceOpened() {
  int shm = 0;
  if (qrHdr->Active() && !qrHdr->IsEmpty()) shm = Int(*qrHdr, "HDR_SHM");
  SchemeIndex = shm - 1;
  // Each scheme stores its grid layout under its own key; HDR_SHM 5 uses the one ending in 4. It
  // is set before ReloadGrids below.
  GridLayoutPath = "Nrv1\\DataForm\\dbGrid\\" + std::to_string(SchemeIndex);
  int stat = 0;
  if (qrCur->Active() && !qrCur->IsEmpty()) {
    qrCur->Last();
    stat = Int(*qrCur, "STAT");
  }
  // For example, a STAT of 0xA0 has bits 7 and 5 set and bit 6 clear: the energy unit is 1, and if
  // the scheme uses the bits, FlowUnit4 is 0 and Channel4 is true.
  DeviceQdim = static_cast<int16_t>((stat >> 7) & 1);
  // Cleared first, because a scheme that ignores the status bits would otherwise keep the values
  // of the device shown before.
  FlowUnit = FlowUnit4 = 0;
  Channel4 = false;
  if (nrv1win::SchemeUsesStatBits(shm)) {
    FlowUnit4 = static_cast<int16_t>((stat >> 6) & 1);
    // Bit 6 describes G4; in the first scheme alone it also sets the unit of G1 to G3.
    if (SchemeIndex == 0) FlowUnit = FlowUnit4;
    Channel4 = (stat >> 5) & 1;
  }
  SetFlowLabels();
  // The columns as designed, then the scheme's (a scheme outside the table
  // keeps the design, also after the window showed another scheme).
  for (TIBQuery* q : {qrDay, qrHour, qrCur, qrTotal})
    if (q->Active()) {
      ShowDesignColumns(*q);
      SetupColumns(*q, SchemeIndex);
    }
  ShowInfo();
  ReloadGrids();
}

// ---- units ----------------------------------------------------------------------------------------

std::vector<UnitDef> Td_Nrv1::Units() const {
  std::vector<UnitDef> units = NrvArchiveWindow::Units();
  std::reverse(units.begin(), units.end());
  return units;
}

// Renames the converted columns, not the raw Q1 and Q3, which stay hidden in the grids.
void Td_Nrv1::SetUnitLabels(const UnitDef& u) {
  for (TIBQuery* q : {qrTotal, qrCur, qrDay, qrHour}) {
    if (TField* f = q->FindField("Q1c")) f->DisplayLabel = "Q1, " + u.energy;
    if (TField* f = q->FindField("Q3c")) f->DisplayLabel = "Q3, " + u.energy;
  }
}

// ---- calculated columns ----------------------------------------------------------------------------

void Td_Nrv1::qrCalcFields(TIBQuery& q) {
  // Fills the calculated fields of one row, with the query's address deciding which groups apply:
  // boundary-day values for the report sums, arithmetic for all but the error list, situation
  // texts for the current, day, hour and error rows.
  const bool tFirst = &q == qrTotalFirst, tLast = &q == qrTotalLast, err = &q == qrErr;
  if (tFirst || tLast) {
    // The first or the last day's temperatures and pressures (0 without
    // that day's row); without the day query open the row keeps the rest
    // empty.
    TIBQuery& src = tFirst ? *qrFirst : *qrLast;
    if (!src.Active()) return;
    for (const char* c : {"T1", "T2", "T3", "T4", "P1", "P2", "P3", "P4"})
      Set(q, c, src.IsEmpty() ? 0.0 : Num(src, c));
  }
  if (!err) {
    using nrv1win::Round2;
    using nrv1win::Round3;
    // Rounding comes before the subtraction so that a difference agrees with the displayed
    // operands: 1.2346 and 1.0004 show as 1.235 and 1.000 and give 0.235, while the unrounded
    // difference would show as 0.234.
    const double g1 = Round3(Num(q, "G1")), g2 = Round3(Num(q, "G2")), g3 = Round3(Num(q, "G3")),
                 g4 = Round3(Num(q, "G4"));
    Set(q, "sG12", g1 - g2);
    Set(q, "sG34", g3 - g4);
    Set(q, "aG12", g1 + g2);
    Set(q, "aG34", g3 + g4);
    const double t1 = Round2(Num(q, "T1")), t2 = Round2(Num(q, "T2")), t3 = Round2(Num(q, "T3")),
                 t4 = Round2(Num(q, "T4"));
    Set(q, "DT12", t1 - t2);
    Set(q, "DT13", t1 - t3);
    Set(q, "DT23", t2 - t3);
    Set(q, "DT34", t3 - t4);
    // The stored energy is left alone and converted from the device's unit to the shown one, so a
    // change of unit requires the calculated fields to be computed again.
    Set(q, "Q1c", nrv1win::EnergyIn(Num(q, "Q1"), DeviceQdim, ShownUnit()));
    Set(q, "Q3c", nrv1win::EnergyIn(Num(q, "Q3"), DeviceQdim, ShownUnit()));
  }
  if (&q == qrCur || &q == qrDay || &q == qrHour || err) {
    for (int n = 1; n <= 4; ++n) {
      std::string numbers;
      // Asks for the short number list by passing a null line list; DecodeRow makes the opposite
      // choice to get full lines.
      nrv1win::FormatErrorFlags(nullptr, &numbers, 255, Int(q, "ERR" + std::to_string(n)));
      Set(q, "SERR" + std::to_string(n), numbers);
    }
    Set(q, "SERR_SYS", nrv1win::SystemErrorText(Int(q, "CBYTE")));
  }
}

// ---- cell texts and decoding ------------------------------------------------------------------------

std::optional<std::string> Td_Nrv1::FieldText(TIBQuery& q, int row, TField& f) {
  // Returning no value leaves the text to the caller, as for the report data sets.
  if (&q != qrTotal && &q != qrCur && &q != qrDay && &q != qrHour) return std::nullopt;
  const std::string& n = f.FieldName();
  // Reads the cell of the given row directly instead of moving the query to it, which would scroll
  // the detail queries and info boxes.
  const DbValue& v = q.ValueAt(row, f.Index());
  if (IsTemperature(n)) return TemperatureText(f, v);
  if (n.rfind("TAU", 0) == 0) return MinutesText(v.IsNull() ? 0 : v.AsInt64());
  return std::nullopt;
}

std::optional<Qt::Alignment> Td_Nrv1::CellAlignment(TIBQuery&, TField& f) {
  if (f.FieldName().rfind("SERR", 0) == 0) return Qt::AlignHCenter | Qt::AlignVCenter;
  return std::nullopt;
}

// Builds the decoding of the current row: title, system lines, then a block per affected channel.
// An empty list means there is nothing to decode.
QStringList Td_Nrv1::DecodeRow(TIBQuery& q) {
  QStringList lines;
  int errs[4];
  bool any = false;
  // The assignment stands before "|| any" so that all four values are read; with the operands
  // swapped, the first set flag would stop the later reads.
  for (int n = 0; n < 4; ++n) any = (errs[n] = Int(q, "ERR" + std::to_string(n + 1))) != 0 || any;
  const int cbyte = Int(q, "CBYTE");
  // Of CBYTE just the top three bits count here: 0x1F alone gives an empty result, 0x20 does not.
  if (!any && !(cbyte & 0xE0)) return lines;
  const std::string title = DecodingTitle(q);
  if (title.empty()) return lines;
  std::vector<std::string> text = {title, ""};
  for (const std::string& l : nrv1win::SystemErrorLines(cbyte)) text.push_back(l);
  for (int n = 0; n < 4; ++n) {
    // A channel with bit 0 alone gets no block of its own.
    if (!(errs[n] >> 1)) continue;
    text.push_back("");
    text.push_back("Канал №" + std::to_string(n + 1));
    nrv1win::FormatErrorFlags(&text, nullptr, 255, errs[n]);
  }
  for (const std::string& l : text) lines << Q(l);
  return lines;
}

// ---- chart -------------------------------------------------------------------------------------------

std::unique_ptr<dortex::datawin::ChartWindowBase> Td_Nrv1::MakeChart() {
  return std::make_unique<TFormGrafik>(this, ShownUnit() != 0, DeviceQdim != 0);
}

// ---- reports ---------------------------------------------------------------------------------------------

void Td_Nrv1::BeginReport() {
  // Opens the five report queries for the period. qrFirst must be open before qrTotalFirst, and
  // qrLast before qrTotalLast, because qrCalcFields copies the day's temperatures and pressures
  // from them and leaves the calculated fields empty if they are closed.
  const DbValue hdr = HdrId();
  auto open = [&](TIBQuery* q, std::initializer_list<std::pair<const char*, TDateTime>> dates) {
    q->Close();
    q->ParamByName("HDR_ID") = hdr;
    for (const auto& [name, t] : dates) q->ParamByName(name) = DbValue::Timestamp(t);
    q->Open();
  };
  open(qrFirst, {{"FIRSTDATE", FirstDate}});
  open(qrTotalFirst, {{"FIRSTDATE", FirstDate}});
  // This query compares CURDAY for equality, so the time of day is cut off: 45000.75 becomes
  // 45000.
  open(qrLast, {{"LASTDATE", std::trunc(LastDate)}});
  // Passed with its time of day: if LastDate has one, a CURDAY at midnight of that day is still
  // smaller and enters these sums.
  open(qrTotalLast, {{"LASTDATE", LastDate}});
  open(qrErr, {{"FIRSTDATE", FirstDate}, {"LASTDATE", LastDate}});
}

void Td_Nrv1::ReportValues(std::vector<dortex::datawin::ReportVariable>& values, const stReportOptions&) {
  using dortex::report::ReportValue;
  values.push_back({"Gdim", ReportValue::Text(FlowUnitText())});
  values.push_back({"G4dim", ReportValue::Text(FlowUnit4Text())});
  values.push_back({"V4vis", ReportValue::Bool(Channel4)});
}

bool Td_Nrv1::SecondReportPages() const {
  // Wanted when channel 3 or 4 is in use, by the scheme or by the status bit. A scheme outside the
  // table counts as using neither.
  return nrv1win::SchemeShows(SchemeIndex, "G3").value_or(false) ||
         nrv1win::SchemeShows(SchemeIndex, "G4").value_or(false) || Channel4;
}

void Td_Nrv1::AdaptBuiltInReport(dortex::report::Report& r, const stReportOptions& options,
                                 const stSettingsReport& settings) {
  nrv1win::AdaptNrv1Report(r, options, settings, SchemeIndex, SecondReportPages());
}

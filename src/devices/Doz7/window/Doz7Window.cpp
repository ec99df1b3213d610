/*
 * Shows a device's stored archives. The constructor chains the queries from header to current and
 * daily rows and from day to hours, and adds columns that qrCalcFields fills for each row. For a
 * period, the counter reading at either end is the last stored total before the period plus the
 * sums of the days since, and consumption is the difference of the two readings. These columns
 * read other queries while being computed, so OpenPeriodQueries has to open the supporting ones
 * first.
 */
#include "devices/Doz7/window/Doz7Window.h"

#include <QCheckBox>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "devices/Doz7/window/Doz7Calc.h"
#include "devices/Doz7/window/Doz7Grafik.h"
#include "runtime/DateTime.h"

using dortex::datawin::UnitDef;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

const char* const kInputs[] = {"C1_", "C2_"};

// The sums of the period-totals queries.
const char* const kSumColumns[] = {"BHP", "BOC", "M1", "M2", "M3", "MG", "QGVS", "QO", "V1", "V2", "V3"};
// Temperatures and pressures of the first, last and average day.
const char* const kDayColumns[] = {"T1", "T2", "T3", "DT", "P1", "P2", "P3"};

// "select C1_X, ..." or with an aggregate "select SUM(C1_X) as C1_X, ...",
// over both heat inputs.
std::string Select(const std::vector<const char*>& columns, const char* aggregate = nullptr) {
  // With SUM and the column M1 this gives "select SUM(C1_M1) as C1_M1, SUM(C2_M1) as C2_M1". The
  // alias keeps the plain column name, so qrCalcFields reads a sum the same way as a stored value.
  std::string s = "select ";
  bool first = true;
  for (const char* in : kInputs)
    for (const char* c : columns) {
      if (!first) s += ", ";
      first = false;
      const std::string col = std::string(in) + c;
      s += aggregate ? std::string(aggregate) + "(" + col + ") as " + col : col;
    }
  return s + "\n";
}

// Visible columns of a heat input in the archive grids.
std::vector<std::string> InputColumns(const std::string& n, bool current) {
  // Current rows have flow rates, while archive rows have volumes, masses and hour counts.
  // Cold-water and TA columns exist for the first input alone. FieldText uses this list too, to
  // decide which cells get quality texts.
  std::vector<std::string> v = {n + "QO_CALC", n + "QGVS_CALC", n + "T1", n + "T2", n + "T3", n + "DT"};
  if (n == "C1_") {
    v.push_back("C1_TCW");
    v.push_back("C1_TA");
  }
  if (current) {
    for (const char* c : {"G1", "G2", "G3"}) v.push_back(n + c);
  } else {
    for (const char* c : {"V1", "V2", "V3", "M1", "M2", "M3", "MG"}) v.push_back(n + c);
  }
  for (const char* c : {"P1_CALC", "P2_CALC", "P3_CALC"}) v.push_back(n + c);
  if (!current)
    for (const char* c : {"BHP", "BOC"}) v.push_back(n + c);
  return v;
}

// Gives both the order and the names of the _TOTAL_CALC columns. Each entry needs its value in
// qrCalcFields: temperatures come from the period's averages, the rest from the difference of two
// readings.
const char* const kTotalOrder[] = {"QO", "QGVS", "M1", "M2", "M3", "MG", "V1", "V2", "V3",
                                   "T1", "T2", "T3", "DT", "BHP", "BOC"};

// Label and format of a stored-value or totals column by its parameter.
struct Look {
  const char* param;
  const char* label;
  const char* format;
};
const Look kLooks[] = {
    {"T1", "t1, °C", "0.00"},       {"T2", "t2, °C", "0.00"},       {"T3", "t3, °C", "0.00"},
    {"DT", "dt, °C", "0.00"},       {"TCW", "tхв, °C", "0.00"},     {"G1", "G1, м3/ч", "0.00000"},
    {"G2", "G2, м3/ч", "0.00000"},  {"G3", "G3, м3/ч", "0.00000"},  {"V1", "V1, м3", "0.000"},
    {"V2", "V2, м3", "0.000"},      {"V3", "V3, м3", "0.000"},      {"M1", "М1, т", "0.000"},
    {"M2", "М2, т", "0.000"},       {"M3", "М3, т", "0.000"},       {"MG", "Мг, т", "0.000"},
    {"BHP", "ВНР, ч", "0"},         {"BOC", "ВОС, ч", "0"},
};
// Returns null for parameters labelled elsewhere, such as TA and the energies, whose label depends
// on the unit.
const Look* LookOf(const std::string& param) {
  for (const Look& l : kLooks)
    if (param == l.param) return &l;
  return nullptr;
}

// Fields of the row being computed, looked up once per open of its query:
// each row takes the same fields in the same order, so the n-th field a row
// takes is the n-th the row before took (a row that goes another way looks
// up and records from there on).
thread_local const TIBQuery* t_cachedQuery = nullptr;
// Both pointers are set only while qrCalcFields runs; at other times Fld looks the name up.
thread_local Td_Doz7::FieldWalk* t_cache = nullptr;

TField& Fld(TIBQuery& q, const std::string& name) {
  // Only the query being computed has a remembered walk. Fields taken from the supporting queries
  // in between go by name and do not disturb the count.
  if (&q == t_cachedQuery && t_cache) {
    auto& w = *t_cache;
    if (w.next < w.taken.size() && w.taken[w.next].first == name) return *w.taken[w.next++].second;
    TField& f = q.FieldByName(name);
    // Cuts off what the earlier row took from here on: with A, B, C remembered and D asked for
    // second, the list becomes A, D.
    w.taken.resize(w.next);
    w.taken.emplace_back(name, &f);
    ++w.next;
    return f;
  }
  return q.FieldByName(name);
}
int Int(TIBQuery& q, const std::string& name) { return Fld(q, name).AsInteger(); }
double Num(TIBQuery& q, const std::string& name) { return Fld(q, name).AsFloat(); }
void Set(TIBQuery& q, const std::string& name, const DbValue& v) { Fld(q, name).SetValue(v); }

}  // namespace

Td_Doz7::Td_Doz7() {
  qrCur = MakeQuery("select * from Doz7_CUR\nwhere HDR_ID=:HDR_ID\norder by CURDATE", true);
  qrDay = MakeQuery("select * from Doz7_DAY\nwhere (HDR_ID=:HDR_ID)\norder by CURDAY", true);
  qrHour = MakeQuery("select * from Doz7_HOUR\nwhere DAY_ID=:DAY_ID\norder by CURHOUR", true);
  // Newest first, because OpenPeriodQueries uses only the first row: the last total before the
  // period.
  qrMonth = MakeQuery(
      "SELECT curday FROM doz7_total\nWHERE hdr_id = :HDR_ID AND curday < :FIRSTDATE\nORDER BY curday DESC");
  // The substr takes off the seven characters of "select ", so that curday can lead the list.
  qrMonthFirst = MakeQuery("SELECT curday, " + Select({"BHP", "BOC", "M1", "M2", "M3", "MG", "QGVS", "QO", "V1",
                                                            "V2", "V3"}).substr(7) +
                           "FROM doz7_total \nWHERE hdr_id = :HDR_ID AND curday = :MONTHFIRSTDATE\nORDER BY curday");
  const std::vector<const char*> sums(std::begin(kSumColumns), std::end(kSumColumns));
  const std::vector<const char*> days(std::begin(kDayColumns), std::end(kDayColumns));
  // Sums the days after the month total and before the period; the next query sums up to its last
  // day. With a total of 25 January and a period of 1 to 10 February, this one covers 26 to 31
  // January and the other 26 January to 10 February, so their difference is the period itself.
  qrTotalFirst = MakeQuery(Select(sums, "SUM") +
                               "from DOZ7_DAY\nwhere HDR_ID=:HDR_ID and CURDAY < :FIRSTDATE\n    and CURDAY > :MONTHFIRSTDATE",
                           true);
  qrTotalLast = MakeQuery(Select(sums, "SUM") +
                              "from DOZ7_DAY\nwhere HDR_ID=:HDR_ID and CURDAY <= :LASTDATE\n    and CURDAY > :MONTHFIRSTDATE",
                          true);
  qrFirst = MakeQuery(Select(days) + "from DOZ7_DAY\nwhere HDR_ID=:HDR_ID and CURDAY = :FIRSTDATE");
  qrLast = MakeQuery(Select(days) + "from DOZ7_DAY\nwhere HDR_ID=:HDR_ID and CURDAY = :LASTDATE");
  // Averages cover the days of the period itself, both ends included.
  qrTotal = MakeQuery(Select(days, "AVG") +
                      "from DOZ7_DAY\nwhere HDR_ID=:HDR_ID and (CURDAY between :FIRSTDATE and :LASTDATE)");
  qrCur->SetMaster(qrHdr);
  qrDay->SetMaster(qrHdr);
  // Hours follow the current day row, while the current and daily rows follow the header.
  qrHour->SetMaster(qrDay);

  // Calculated columns.
  for (TIBQuery* q : {qrCur, qrDay, qrHour})
    for (const char* n : kInputs)
      for (const char* c : {"QO_CALC", "QGVS_CALC", "P1_CALC", "P2_CALC", "P3_CALC"})
        q->AddCalcField(std::string(n) + c, DbFieldType::Float);
  for (TIBQuery* q : {qrCur, qrDay, qrHour}) q->AddCalcField("ERR", DbFieldType::Integer);
  qrCur->AddCalcField("C1_SSHM", DbFieldType::Text);
  qrCur->AddCalcField("C2_SSHM", DbFieldType::Text);
  // One column for each error bit, so the fields must come from the same list that qrCalcFields
  // walks.
  for (TIBQuery* q : {qrDay, qrHour})
    for (const auto& b : doz7win::ErrorBits()) q->AddCalcField(b.column, DbFieldType::Integer);
  for (TIBQuery* q : {qrTotalFirst, qrTotalLast})
    for (const std::string n : kInputs) {
      // The totals queries select no pressures. These columns take them from the boundary days,
      // under the names from which the unit conversion reads them.
      for (const char* c : {"P1", "P2", "P3"}) q->AddCalcField(n + c, DbFieldType::Float);
      for (const char* c : {"BHP_CALC", "BOC_CALC"}) q->AddCalcField(n + c, DbFieldType::Integer);
      for (const char* c : {"M1_CALC", "M2_CALC", "M3_CALC", "MG_CALC", "QGVS_CALC", "QO_CALC", "V1_CALC", "V2_CALC",
                            "V3_CALC"})
        q->AddCalcField(n + c, DbFieldType::Float).DisplayFormat = "0.000";
      for (const char* c : {"T1_CALC", "T2_CALC", "T3_CALC", "DT_CALC", "P1_CALC", "P2_CALC", "P3_CALC"})
        q->AddCalcField(n + c, DbFieldType::Float).DisplayFormat = "0.00";
    }
  for (const std::string n : kInputs)
    for (const char* c : kTotalOrder) {
      const std::string p = c;
      TField& f = qrTotalLast->AddCalcField(n + c + "_TOTAL_CALC",
                                             p == "BHP" || p == "BOC" ? DbFieldType::Integer : DbFieldType::Float);
      // These two are hour counts and are kept as whole numbers.
      if (p == "BHP" || p == "BOC") {
        f.DisplayFormat = "0";
        f.DisplayWidth = 10;
      } else {
        f.DisplayFormat = (p[0] == 'T' || p == "DT") ? "0.00" : "0.000";
      }
      if (const Look* l = LookOf(p)) f.DisplayLabel = l->label;
    }

  // The cell kinds hold field positions: found again after the fields are
  // bound or reordered.
  for (TIBQuery* q : {qrCur, qrDay, qrHour})
    q->AddObserver([this, q](DataSetEvent e) {
      if (e == DataSetEvent::FieldsBound || e == DataSetEvent::Opened) cellKinds_[q].clear();
    });

  // Labels and visibility, once the columns are known.
  ConfigureOnFirstOpen({qrCur, qrDay, qrHour, qrTotalLast}, [this](TIBQuery& q) { ConfigureFields(q); });

  BuildHeatPanels(qrCur);
  BindGrids(qrTotalLast, qrCur, qrDay, qrHour);
}

Td_Doz7::~Td_Doz7() = default;

// ---- fields ----------------------------------------------------------------------------------

void Td_Doz7::ConfigureFields(TIBQuery& q) {
  // The list settles both which columns show and, through SetFieldOrder at the end, the order they
  // stand in.
  std::vector<std::string> visible;
  std::vector<std::string> unlabelled;  // hidden, but switched with their heat input
  if (&q == qrTotalLast) {
    for (const std::string n : kInputs) {
      for (const char* c : kTotalOrder) visible.push_back(n + c + "_TOTAL_CALC");
      for (const char* c : {"P1", "P2", "P3", "T1_CALC", "T2_CALC", "T3_CALC", "DT_CALC"}) unlabelled.push_back(n + c);
    }
  } else {
    const bool current = &q == qrCur;
    // The current, hourly and daily rows each have their own date column.
    visible.push_back(current ? "CURDATE" : &q == qrHour ? "CURHOUR" : "CURDAY");
    for (const std::string n : kInputs)
      for (auto& c : InputColumns(n, current)) visible.push_back(c);
    visible.push_back("DI");
    visible.push_back("ERR");
    if (current) {
      visible.push_back("CDB");
      for (const std::string n : kInputs)
        for (const char* c : {"V1", "V2", "V3", "M1", "M2", "M3", "MG", "QO", "QGVS", "BHP", "BOC"})
          unlabelled.push_back(n + c);
    }
  }
  for (int i = 0; i < q.FieldCount(); ++i) {
    TField& f = q.Fields(i);
    const std::string& name = f.FieldName();
    const bool shown = std::find(visible.begin(), visible.end(), name) != visible.end();
    const bool bare = std::find(unlabelled.begin(), unlabelled.end(), name) != unlabelled.end();
    if (!shown) {
      f.Visible = false;
      f.DisplayLabel = bare ? "" : " ";
      continue;
    }
    f.Visible = true;
    if (&q == qrTotalLast) continue;  // labelled when created
    // Takes the heat input off the name, so that both inputs share one look: C1_T1 and C2_T1
    // become T1. CURDATE stays whole, as its third character is no underscore.
    const std::string param = name.size() > 3 && name[0] == 'C' && name[2] == '_' ? name.substr(3) : name;
    // The order of the tests matters: the exact energy names come before the general _CALC test,
    // which would give them two decimals instead of three. LabelDateField labels the field as part
    // of its condition.
    if (const Look* l = LookOf(param)) {
      f.DisplayLabel = l->label;
      f.DisplayFormat = l->format;
    } else if (param == "TA") {
      f.DisplayLabel = &q == qrCur ? "tв, °C" : "tвзд, °C";
      f.DisplayFormat = "0.00";
    } else if (param == "QO_CALC" || param == "QGVS_CALC") {
      f.DisplayFormat = "0.000";
    } else if (param.find("_CALC") != std::string::npos) {
      f.DisplayFormat = "0.00";
    } else if (name == "DI") {
      f.DisplayFormat = "0";
    } else if (LabelDateField(f)) {
      // the date and hour columns as every data window shows them
    } else if (name == "ERR") {
      f.DisplayLabel = "НС";
    } else if (name == "CDB") {
      f.DisplayLabel = "БД";
    }
  }
  if (&q == qrCur || &q == qrDay || &q == qrHour) {
    // The unit labels, when a unit was chosen before these columns existed.
    if (const UnitDef* u = Unit(ShownUnit()); u && UnitAction(ShownUnit()) && UnitAction(ShownUnit())->isChecked())
      SetUnitLabels(*u);
  }
  // Comes last, since the loop above goes through the fields by position.
  q.SetFieldOrder(visible);
}

// ---- opening and period -----------------------------------------------------------------------

DbValue Td_Doz7::HdrId() const { return HeaderId(*qrHdr); }

void Td_Doz7::OpenDays(const stPeriod* period) { OpenDayRows(*qrDay, "Doz7_DAY", HdrId(), period); }

// qrMonth is not in the list, because OpenPeriodQueries closes it as soon as its date has been
// taken.
void Td_Doz7::ClosePeriodQueries() {
  for (TIBQuery* q : {qrFirst, qrLast, qrTotal, qrMonthFirst, qrTotalFirst, qrTotalLast}) q->Close();
}

// Each query is closed before its parameters change. The two totals queries come last, as their
// calculated columns read the ones opened before them.
void Td_Doz7::OpenPeriodQueries(TDateTime first, TDateTime last) {
  const DbValue hdr = HdrId();
  qrFirst->Close();
  qrFirst->ParamByName("HDR_ID") = hdr;
  // The day before the period gives the temperatures and pressures at its start.
  qrFirst->ParamByName("FIRSTDATE") = DbValue::Timestamp(first - 1);
  qrFirst->Open();
  qrLast->Close();
  qrLast->ParamByName("HDR_ID") = hdr;
  // The query compares CURDAY for equality, so the time part of last has to go.
  qrLast->ParamByName("LASTDATE") = DbValue::Timestamp(std::floor(last));
  qrLast->Open();
  qrTotal->Close();
  qrTotal->ParamByName("HDR_ID") = hdr;
  qrTotal->ParamByName("FIRSTDATE") = DbValue::Timestamp(first);
  qrTotal->ParamByName("LASTDATE") = DbValue::Timestamp(last);
  qrTotal->Open();
  qrMonth->Close();
  qrMonth->ParamByName("HDR_ID") = hdr;
  qrMonth->ParamByName("FIRSTDATE") = DbValue::Timestamp(first);
  qrMonth->Open();
  qrMonthFirst->Close();
  qrMonthFirst->ParamByName("HDR_ID") = hdr;
  // With no earlier total the date is 0, which is before any stored day. qrMonthFirst then finds
  // no row, the starting reading counts as 0 and the sums run from the first day stored.
  qrMonthFirst->ParamByName("MONTHFIRSTDATE") =
      DbValue::Timestamp(qrMonth->IsEmpty() ? 0.0 : qrMonth->FieldByName("CURDAY").AsDateTime());
  qrMonth->Close();
  qrMonthFirst->Open();
  const DbValue monthFirst =
      DbValue::Timestamp(qrMonthFirst->IsEmpty() ? 0.0 : qrMonthFirst->FieldByName("CURDAY").AsDateTime());
  qrTotalFirst->Close();
  qrTotalLast->Close();
  qrTotalFirst->ParamByName("HDR_ID") = hdr;
  qrTotalFirst->ParamByName("FIRSTDATE") = DbValue::Timestamp(first);
  qrTotalFirst->ParamByName("MONTHFIRSTDATE") = monthFirst;
  qrTotalLast->ParamByName("HDR_ID") = hdr;
  qrTotalLast->ParamByName("LASTDATE") = DbValue::Timestamp(last);
  qrTotalLast->ParamByName("MONTHFIRSTDATE") = monthFirst;
  // Must open before qrTotalLast, whose consumption columns subtract the readings computed here.
  qrTotalFirst->Open();
  qrTotalLast->Open();
}

void Td_Doz7::DeviceOpened() {
  // Cleared first, so a device without current rows does not keep the unit and schemes of the one
  // shown before.
  DeviceQdim = 0;
  InputScheme1 = InputScheme2 = 0;
  if (qrCur->Active() && !qrCur->IsEmpty()) {
    // Rows are ordered by date, so the last one holds the newest unit and schemes.
    qrCur->Last();
    DeviceQdim = static_cast<int16_t>(qrCur->FieldByName("QDIM").AsInteger());
    InputScheme1 = doz7win::SchemeNumber(qrCur->FieldByName("C1_SHM").AsInt64());
    InputScheme2 = doz7win::SchemeNumber(qrCur->FieldByName("C2_SHM").AsInt64());
  }
  // Grid layouts are kept per pair of schemes: schemes 2 and 0 use the entry "2-0".
  GridLayoutPath = "Doz7\\DataForm\\dbGrid\\" + std::to_string(InputScheme1) + "-" + std::to_string(InputScheme2);
}

// ---- units ----------------------------------------------------------------------------------------

void Td_Doz7::SetUnitLabels(const UnitDef& u) {
  const std::string qo = "Qо, " + u.energy, qg = "Qг, " + u.energy;
  auto label = [](TIBQuery* q, const std::string& name, const std::string& text) {
    // An absent field is passed over, as a unit can be chosen before the columns exist.
    if (TField* f = q->FindField(name)) f->DisplayLabel = text;
  };
  for (TIBQuery* q : {qrCur, qrDay, qrHour})
    for (const std::string n : kInputs) {
      label(q, n + "QO_CALC", qo);
      label(q, n + "QGVS_CALC", qg);
      for (int k = 1; k <= 3; ++k) label(q, n + "P" + std::to_string(k) + "_CALC", "P" + std::to_string(k) + ", " + u.pressure);
    }
  for (const std::string n : kInputs) {
    label(qrTotalLast, n + "QO_TOTAL_CALC", qo);
    label(qrTotalLast, n + "QGVS_TOTAL_CALC", qg);
  }
}

std::vector<TIBQuery*> Td_Doz7::UnitReopenOrder() {
  // A new unit means computing the rows again. The order follows their dependence: the month total
  // before both totals queries, and the readings at the start before those at the end.
  return {qrCur, qrMonthFirst, qrDay, qrHour, qrTotalFirst, qrTotalLast};
}

// ---- calculated columns -------------------------------------------------------------------------

void Td_Doz7::qrCalcFields(TIBQuery& q) {
  // Fills the calculated columns of one row. The numbered stages depend on each other: the
  // pressures of the boundary days must be set before conversion, and the readings before the
  // consumption that subtracts them.
  const bool cur = &q == qrCur, arch = &q == qrDay || &q == qrHour;
  const bool tFirst = &q == qrTotalFirst, tLast = &q == qrTotalLast, totals = tFirst || tLast;
  if (!cur && !arch && !totals) return;
  // The fields of a query stay put while it is open: the first row of each
  // open looks them up afresh.
  auto& cache = fieldCache_[&q];
  if (q.RecNo() == 0) cache.taken.clear();
  cache.next = 0;
  t_cachedQuery = &q;
  t_cache = &cache;
  // Clears the pointers on every way out, exceptions included, so that a later Fld call does not
  // go on with this row's walk.
  struct Reset {
    ~Reset() { t_cachedQuery = nullptr, t_cache = nullptr; }
  } reset;

  // 1-2. Abnormal situations and schemes.
  if (cur) {
    // The words are joined by OR, so ERR tells only that something is set. DecodeRow goes back to
    // the single words for the details.
    int err = 0;
    for (const char* c : {"C1_NS_T", "C1_NS_G", "C1_NS_P", "C2_NS_T", "C2_NS_G", "C2_NS_P", "C1_NS_Q", "C2_NS_Q"})
      err |= Int(q, c);
    Set(q, "ERR", err);
    Set(q, "C1_SSHM", std::to_string(doz7win::SchemeNumber(q.FieldByName("C1_SHM").AsInt64())));
    Set(q, "C2_SSHM", std::to_string(doz7win::SchemeNumber(q.FieldByName("C2_SHM").AsInt64())));
  }
  if (arch) {
    int err = 0;
    for (const char* n : kInputs)
      for (const char* g : {"NS_T", "NS_V", "NS_M", "NS_P", "NS_Q"}) err |= Int(q, std::string(n) + g);
    Set(q, "ERR", err);
    // For example, C1_NS_T = 5 sets C1_ERR_T1 and C1_ERR_T3 to 1 and C1_ERR_T2 to 0.
    for (const auto& b : doz7win::ErrorBits()) Set(q, b.column, (Int(q, b.source) >> b.bit) & 1);
  }

  // 3-4. The first and last day's temperatures and pressures.
  if (totals) {
    // The start reading takes the day before the period, the end reading the period's last day.
    TIBQuery& day = tFirst ? *qrFirst : *qrLast;
    for (const char* n : kInputs)
      for (const char* c : {"T1", "T2", "T3", "DT"}) Set(q, std::string(n) + c + "_CALC", Num(day, std::string(n) + c));
    for (const char* n : kInputs)
      for (const char* c : {"P1", "P2", "P3"}) Set(q, std::string(n) + c, Num(day, std::string(n) + c));
    // The total row shows the period's average temperatures, not a difference between the two
    // days.
    if (tLast)
      for (const char* n : kInputs)
        for (const char* c : {"T1", "T2", "T3", "DT"})
          Set(q, std::string(n) + c + "_TOTAL_CALC", Num(*qrTotal, std::string(n) + c));
  }

  // 5. Energies and pressures in the shown unit.
  const int d = DeviceQdim, s = ShownUnit();
  // A trial with 0 shows whether both unit codes are known. Only then are the results below
  // dereferenced; otherwise these columns stay unset for the row.
  if (doz7win::ConvertEnergy(0, d, s)) {
    auto monthStart = [this](const std::string& name) {
      return qrMonthFirst->Active() && !qrMonthFirst->IsEmpty() ? Num(*qrMonthFirst, name) : 0.0;
    };
    for (const char* n : kInputs)
      for (const char* c : {"QO", "QGVS"}) {
        const std::string col = std::string(n) + c;
        double x = Num(q, col);
        // Turns the sum of days into a reading: a month total of 1200 and 30 since then give 1230.
        // Both parts are in the device's unit, so they are added before the conversion.
        if (totals) x += monthStart(col);
        Set(q, col + "_CALC", *doz7win::ConvertEnergy(x, d, s));
      }
    for (const char* n : kInputs)
      for (const char* c : {"P1", "P2", "P3"}) {
        const std::string col = std::string(n) + c;
        Set(q, col + "_CALC", *doz7win::ConvertPressure(Num(q, col), d, s));
      }
  }

  // 6. Counter readings.
  if (totals) {
    auto monthStart = [this](const std::string& name) -> const TField* {
      // Without a month total the reading is the sum of days alone.
      return qrMonthFirst->Active() && !qrMonthFirst->IsEmpty() ? &qrMonthFirst->FieldByName(name) : nullptr;
    };
    for (const char* n : kInputs)
      for (const char* c : {"M1", "M2", "M3", "MG", "V1", "V2", "V3", "BHP", "BOC"}) {
        const std::string col = std::string(n) + c;
        const TField* m = monthStart(col);
        if (std::string(c) == "BHP" || std::string(c) == "BOC")
          Set(q, col + "_CALC", static_cast<int32_t>(Int(q, col) + (m ? m->AsInteger() : 0)));
        else
          Set(q, col + "_CALC", Num(q, col) + (m ? m->AsFloat() : 0.0));
      }
  }

  // 7. Consumption over the period.
  if (tLast) {
    // Subtracts the two readings: 1290 at the end less 1230 at the start leaves 60. The month
    // total is in both and cancels out. The energies are already in the shown unit here.
    for (const char* n : kInputs)
      for (const char* c : {"QO", "QGVS", "M1", "M2", "M3", "MG", "V1", "V2", "V3", "BHP", "BOC"}) {
        const std::string col = std::string(n) + c + "_CALC";
        const std::string out = std::string(n) + c + "_TOTAL_CALC";
        if (std::string(c) == "BHP" || std::string(c) == "BOC")
          Set(q, out, static_cast<int32_t>(Int(q, col) - Int(*qrTotalFirst, col)));
        else
          Set(q, out, Num(q, col) - Num(*qrTotalFirst, col));
      }
  }
}

// ---- cell texts, colours and decoding ----------------------------------------------------------------

std::optional<std::string> Td_Doz7::FieldText(TIBQuery& q, int row, TField& f) {
  if (&q != qrCur && &q != qrDay && &q != qrHour) return std::nullopt;
  // What a column's cells need, found once per opening of its query.
  auto& kinds = cellKinds_[&q];
  auto it = kinds.find(&f);
  if (it == kinds.end()) {
    // Worked out once per column and kept by field pointer, because this runs for every cell
    // drawn. The observer set in the constructor empties the store when the query opens again.
    CellKind k;
    const std::string& name = f.FieldName();
    k.index = f.Index();
    // The value texts belong to the grid's value columns alone: a column
    // shown only through its heat input's check box shows its plain text.
    bool value = name == "DI";
    for (const char* n : kInputs)
      for (const std::string& c : InputColumns(n, &q == qrCur)) value = value || c == name;
    if (name == "ERR") {
      k.marker = true;
    } else if (value) {
      k.own = true;
      TField* qf = q.FindField(doz7win::QualityColumnOf(name));
      // -1 marks a value column without a quality column; its text is shown unformatted.
      k.quality = qf ? qf->Index() : -1;
    }
    it = kinds.emplace(&f, k).first;
  }
  const CellKind& k = it->second;
  if (!k.marker && !k.own) return std::nullopt;
  const DbValue& v = q.ValueAt(row, k.index);
  // The marker column shows that a row has a situation, not the number behind it.
  if (k.marker) return v.AsInteger() != 0 ? std::string("НС!") : std::string();
  if (k.quality < 0) return v.AsString();
  // A quality text takes the place of the value; without one the value appears in the column's
  // format.
  if (auto t = doz7win::QualityText(q.ValueAt(row, k.quality).AsInteger())) return t;
  return f.FormatValue(v);
}

QStringList Td_Doz7::DecodeRow(TIBQuery& q) {
  QStringList lines;
  // A row without a situation has nothing to explain, so the list stays empty.
  if (Int(q, "ERR") == 0) return lines;
  const bool cur = &q == qrCur;
  const std::string title = DecodingTitle(q);
  if (title.empty()) return lines;
  lines << Q(title);
  for (int k = 0; k < 2; ++k) {
    const std::string n = kInputs[k];
    const int t = Int(q, n + "NS_T"), p = Int(q, n + "NS_P"), qq = Int(q, n + "NS_Q");
    // Current rows have a flow word but none for volume or mass, and archive rows the reverse. The
    // missing ones are passed as 0, which ErrorParameterLines leaves out.
    const int g = cur ? Int(q, n + "NS_G") : 0;
    const int v = cur ? 0 : Int(q, n + "NS_V"), m = cur ? 0 : Int(q, n + "NS_M");
    // A heat input with no bit set gets no heading.
    if (!(t || g || v || m || p || qq)) continue;
    lines << QString() << Q("Тепловой ввод " + std::to_string(k + 1));
    // Only archive rows carry the five duration columns, so they are not asked for on a current
    // row.
    if (!cur) {
      int hours[5];
      for (int i = 0; i < 5; ++i) hours[i] = Int(q, n + "NSTIME" + std::to_string(i + 1));
      for (auto& l : doz7win::DurationLines(hours)) lines << Q(l);
    }
    for (auto& l : doz7win::ErrorParameterLines(t, v, m, g, p, qq)) lines << Q(l);
  }
  return lines;
}

void Td_Doz7::chbS1Click(QCheckBox* box) {
  // The Tag property holds the number of the heat input: 1 switches the columns that start with
  // C1_.
  ShowInputColumns("C" + std::to_string(box->property("Tag").toInt()) + "_", box->isChecked());
}

std::unique_ptr<dortex::datawin::ChartWindowBase> Td_Doz7::MakeChart() { return std::make_unique<TFormGrafik>(this); }

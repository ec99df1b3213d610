/*
 * Supplies the shared heat window with the SPT queries, columns and calculations. The constructor
 * creates the queries and their calculated fields, and ConfigureFields later chooses, orders and
 * labels the columns. DeviceOpened reads the unit setting, the schemes and the model, which the
 * calculations and the column hiding depend on. For a period, three queries give the totals before
 * it and at its end, and qrCalcFields subtracts one from the other.
 */
#include "devices/Spt/window/SptWindow.h"

#include <QCheckBox>
#include <QLineEdit>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "devices/Spt/window/SptCalc.h"
#include "devices/Spt/window/SptGrafik.h"
#include "plugin/datawin/HeatUnits.h"
#include "runtime/DateTime.h"
#include "runtime/TextUtil.h"

using dortex::datawin::UnitDef;

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// These prefixes are joined to a stem to form a column name, such as C1_ and T1 to C1_T1.
const std::string kIn[] = {"C1_", "C2_"};

// The totals selects: sums of the counters, averages of pressures and temperatures.
std::string TotalsSelect() {
  // Each aggregate is given the name of its source column, so qrCalcFields can read C1_QO from a
  // totals row just as it does from a day row.
  std::string s = "select ";
  for (const std::string& n : kIn) {
    for (const char* c : {"BHP", "M1", "M2", "M3", "QGVS", "QO", "V1", "V2", "V3"}) s += "SUM(" + n + c + ") as " + n + c + ", ";
    for (const char* c : {"P1", "P2", "T1", "T2", "T3", "TA", "TCW"}) s += "AVG(" + n + c + ") as " + n + c + ", ";
  }
  // Drops the comma and space left after the last column, which would otherwise stand before the
  // from clause.
  s.resize(s.size() - 2);
  return s + "\n";
}

// Label and format of a column by its stem (the name without "Cn_").
struct Look {
  const char* stem;
  // An empty label means that the heading depends on the unit system and is set by SetUnitLabels.
  const char* label;
  const char* format;
};
const Look kLooks[] = {
    {"T1", "t1, °C", "0.00"},       {"T2", "t2, °C", "0.00"},         {"T3", "t3, °C", "0.00"},
    {"DT", "dt, °C", "0.00"},       {"DT_CALC", "dt, °C", "0.00"},    {"TCW", "tхв, °C", "0.00"},
    {"G1", "G1, м3/ч", "0.00000"},  {"G2", "G2, м3/ч", "0.00000"},    {"G3", "G3, м3/ч", "0.00000"},
    {"V1", "V1, м3", "0.000"},      {"V2", "V2, м3", "0.000"},        {"V3", "V3, м3", "0.000"},
    {"M1", "М1, т", "0.000"},       {"M2", "М2, т", "0.000"},         {"M3", "М3, т", "0.000"},
    {"M12_CALC", "М1-М2, т", "0.000"}, {"BHP", "Ти, ч", "0.00"},      {"QO_CALC", "", "0.000"},
    {"QGVS_CALC", "", "0.000"},     {"P1_CALC", "", "0.00"},          {"P2_CALC", "", "0.00"},
};
// Returns null for a stem without an entry. TA is one of these, because its heading differs
// between current and archive rows.
const Look* LookOf(const std::string& stem) {
  for (const Look& l : kLooks)
    if (stem == l.stem) return &l;
  return nullptr;
}

// The period columns of the totals grid, per input.
const char* const kPeriod[] = {"QO", "QGVS", "M1", "M2", "M3", "M12", "V1", "V2", "V3", "BHP"};
// These stems must match kPeriod: the fields are created from this table, while ConfigureFields
// and qrCalcFields build their names from the other one.
const Look kPeriodLooks[] = {
    {"QO", "", "0.000"},          {"QGVS", "", "0.000"},        {"M1", "М1, т", "0.000"},  {"M2", "М2, т", "0.000"},
    {"M3", "М3, т", "0.000"},     {"M12", "М1-М2, т", "0.000"}, {"V1", "V1, м3", "0.000"}, {"V2", "V2, м3", "0.000"},
    {"V3", "V3, м3", "0.000"},    {"BHP", "Ти, ч", "0.00"},
};

// The order here is also the order of the grid columns, since ConfigureFields passes the list on
// to SetFieldOrder.
std::vector<std::string> ArchiveColumns(const std::string& n) {
  std::vector<std::string> v;
  for (const char* c : {"QO_CALC", "QGVS_CALC", "T1", "T2", "T3", "DT_CALC", "TCW", "TA", "V1", "V2", "V3", "M1", "M2",
                        "M3", "M12_CALC", "P1_CALC", "P2_CALC", "BHP"})
    v.push_back(n + c);
  return v;
}
// Current rows carry DT as a stored column, while archive rows get DT_CALC worked out from T1 and
// T2.
std::vector<std::string> CurrentColumns(const std::string& n) {
  std::vector<std::string> v;
  for (const char* c : {"T1", "T2", "T3", "DT", "TCW", "TA", "G1", "G2", "G3", "P1_CALC", "P2_CALC"}) v.push_back(n + c);
  return v;
}

uint32_t Word(TIBQuery& q, const char* name) { return static_cast<uint32_t>(q.FieldByName(name).AsInt64()); }
double Num(TIBQuery& q, const std::string& name) { return q.FieldByName(name).AsFloat(); }
void Set(TIBQuery& q, const std::string& name, const DbValue& v) { q.FieldByName(name).SetValue(v); }

}  // namespace

Td_Spt::Td_Spt() {
  qrCur = MakeQuery("select * from Spt_CUR\nwhere HDR_ID=:HDR_ID\norder by CURDATE", true);
  qrDay = MakeQuery("select * from Spt_DAY\nwhere (HDR_ID=:HDR_ID)\norder by CURDAY", true);
  qrHour = MakeQuery("select * from Spt_HOUR\nwhere DAY_ID=:DAY_ID\norder by CURHOUR", true);
  const std::string totals = TotalsSelect();
  // Skips the seven characters of "select " so that the newest month date can be put in front of
  // the same sums.
  qrMonthFirst = MakeQuery("select MAX(CURDAY) as CURDAY, " + totals.substr(7) +
                           "from Spt_MONTH \nwhere (HDR_ID=:HDR_ID) and (CURDAY <= :FirstDate) \norder by CURDAY DESC");
  qrTotalFirst = MakeQuery(totals + "from Spt_DAY\nwhere (HDR_ID=:HDR_ID) and \n(CURDAY <= :FIRSTDATE) and (CURDAY > :MONTHFIRSTDATE)",
                           true);
  qrTotalLast = MakeQuery(totals + "from Spt_DAY\nwhere (HDR_ID=:HDR_ID) and \n(CURDAY <= :LASTDATE) and (CURDAY > :MONTHFIRSTDATE)",
                          true);
  // Hour rows follow the selected day, while day and current rows follow the selected header row.
  qrCur->SetMaster(qrHdr);
  qrDay->SetMaster(qrHdr);
  qrHour->SetMaster(qrDay);

  // Calculated columns.
  qrCur->AddCalcField("ERR", DbFieldType::Integer);
  qrCur->AddCalcField("C1_SSHM", DbFieldType::Text);
  qrCur->AddCalcField("C2_SSHM", DbFieldType::Text);
  for (const std::string& n : kIn)
    for (const char* c : {"P1_CALC", "P2_CALC"}) qrCur->AddCalcField(n + c, DbFieldType::Float);
  for (TIBQuery* q : {qrDay, qrHour}) {
    for (const std::string& n : kIn)
      for (const char* c : {"QO_CALC", "QGVS_CALC", "DT_CALC", "M12_CALC", "P1_CALC", "P2_CALC"})
        q->AddCalcField(n + c, DbFieldType::Float);
    q->AddCalcField("ERR", DbFieldType::Integer);
  }
  for (TIBQuery* q : {qrTotalFirst, qrTotalLast})
    for (const std::string& n : kIn)
      for (const char* c : {"QO_CALC", "QGVS_CALC", "P1_CALC", "P2_CALC", "M1_CALC", "M2_CALC", "M3_CALC", "M12_CALC",
                            "V1_CALC", "V2_CALC", "V3_CALC", "BHP_CALC"}) {
        // Searching with rfind at position 0 tests for a leading P, so P1_CALC and P2_CALC get two
        // decimals and masses, volumes and energies get three.
        const std::string stem = c;
        // The operating time has a format only where the totals grid's
        // period columns are worked out (the end of the period).
        q->AddCalcField(n + c, DbFieldType::Float).DisplayFormat =
            stem.rfind("P", 0) == 0 ? "0.00" : stem != "BHP_CALC" ? "0.000" : q == qrTotalLast ? "0.00" : "";
      }
  for (const std::string& n : kIn)
    for (const Look& l : kPeriodLooks) {
      // Gives names such as C1_QO_TOTAL_CALC. These hold the consumption within the period,
      // whereas C1_QO_CALC holds the running total up to a date.
      TField& f = qrTotalLast->AddCalcField(n + l.stem + "_TOTAL_CALC", DbFieldType::Float);
      f.DisplayFormat = l.format;
      f.DisplayLabel = l.label;
    }

  // The four queries listed here are the ones bound to the grids below. qrMonthFirst and
  // qrTotalFirst only feed the calculations and need no column setup.
  ConfigureOnFirstOpen({qrCur, qrDay, qrHour, qrTotalLast}, [this](TIBQuery& q) { ConfigureFields(q); });

  BuildHeatPanels(qrCur);
  DBEdit7 = edScheme1;
  DBEdit10 = edScheme2;
  BindGrids(qrTotalLast, qrCur, qrDay, qrHour);
}

Td_Spt::~Td_Spt() = default;

// ---- fields ----------------------------------------------------------------------------------

void Td_Spt::ConfigureFields(TIBQuery& q) {
  // Collects the wanted columns in display order. The list serves twice: to decide what is hidden
  // and to order what remains.
  std::vector<std::string> visible;
  if (&q == qrTotalLast) {
    for (const std::string& n : kIn)
      for (const char* c : kPeriod) visible.push_back(n + c + "_TOTAL_CALC");
  } else {
    const bool cur = &q == qrCur;
    visible.push_back(cur ? "CURDATE" : &q == qrHour ? "CURHOUR" : "CURDAY");
    for (const std::string& n : kIn)
      for (const std::string& c : cur ? CurrentColumns(n) : ArchiveColumns(n)) visible.push_back(c);
    visible.push_back("ERR");
  }
  for (int i = 0; i < q.FieldCount(); ++i) {
    TField& f = q.Fields(i);
    const std::string& name = f.FieldName();
    if (std::find(visible.begin(), visible.end(), name) == visible.end()) {
      f.Visible = false;
      f.DisplayLabel = " ";  // never shown by the heat-input switch
      continue;
    }
    f.Visible = true;
    if (&q == qrTotalLast) continue;  // labelled when created
    // Strips the input prefix, so C2_T1 becomes T1. The underscore test keeps CURDATE whole, since
    // its third character is R.
    const std::string stem = name.size() > 3 && name[0] == 'C' && name[2] == '_' ? name.substr(3) : name;
    if (const Look* l = LookOf(stem)) {
      // An empty label must not overwrite the heading, because energies and pressures are named by
      // SetUnitLabels.
      if (*l->label) f.DisplayLabel = l->label;
      f.DisplayFormat = l->format;
    } else if (stem == "TA") {
      f.DisplayLabel = &q == qrCur ? "tв, °C" : "tвзд, °C";
      f.DisplayFormat = "0.00";
    } else if (LabelDateField(f)) {
      // the date and hour columns as every data window shows them
    } else if (name == "ERR") {
      f.DisplayLabel = "НС";
    }
  }
  // Runs after the loop to name the energy and pressure columns for which the loop sets a format
  // but no heading.
  if (const UnitDef* u = Unit(ShownUnit()); u && UnitAction(ShownUnit()) && UnitAction(ShownUnit())->isChecked())
    SetUnitLabels(*u);
  q.SetFieldOrder(visible);
  // Has to come after the loop, which has just made the C2_ columns visible again.
  if (FOneInput) HideSecondInputFields();
}

// Does nothing for a two-input model. Because other steps can make columns visible again, it is
// called after each of them as well as when a device is opened.
void Td_Spt::HideSecondInputFields() {
  if (!FOneInput) return;
  for (TIBQuery* q : {qrTotalLast, qrCur, qrDay, qrHour})
    for (int i = 0; i < q->FieldCount(); ++i)
      if (q->Fields(i).FieldName().find("C2_") != std::string::npos) q->Fields(i).Visible = false;
  ReloadGrids();
}

// The Tag property holds the number of the input, so a box with Tag 2 switches the C2_ columns.
// Hiding is repeated afterwards so that the switch cannot bring input 2 back on a one-input model.
void Td_Spt::CheckBox1Click(QCheckBox* box) {
  ShowInputColumns("C" + std::to_string(box->property("Tag").toInt()) + "_", box->isChecked());
  HideSecondInputFields();
}

// ---- opening and period -----------------------------------------------------------------------

DbValue Td_Spt::HdrId() const { return HeaderId(*qrHdr); }

void Td_Spt::OpenDays(const stPeriod* period) { OpenDayRows(*qrDay, "Spt_DAY", HdrId(), period); }

void Td_Spt::ClosePeriodQueries() {
  for (TIBQuery* q : {qrMonthFirst, qrTotalFirst, qrTotalLast}) q->Close();
}

// Prepares the totals on both sides of the period. Month records are summed up to the day before
// it, and day records fill the gap after the newest of those months. With a month record of 1
// March and a period from 10 to 20 March, qrTotalFirst sums 2 to 9 March and qrTotalLast sums 2 to
// 20 March, so their difference covers 10 to 20 March, both ends included.
void Td_Spt::OpenPeriodQueries(TDateTime first, TDateTime last) {
  const DbValue hdr = HdrId();
  ClosePeriodQueries();
  qrMonthFirst->ParamByName("HDR_ID") = hdr;
  // Midnight of the day before the period: a start of 45000.5 gives 44999, so the first day itself
  // counts as consumption.
  qrMonthFirst->ParamByName("FirstDate") = DbValue::Timestamp(std::trunc(first - 1));
  qrMonthFirst->Open();
  const TField* m = qrMonthFirst->IsEmpty() ? nullptr : &qrMonthFirst->FieldByName("CURDAY");
  // An aggregate select without grouping returns a row even if no month matched, so the date must
  // also be tested for null. Date 0 then lets the day sums start from the earliest record.
  const DbValue monthFirst = DbValue::Timestamp(m && !m->IsNull() ? m->AsDateTime() : 0.0);
  qrTotalFirst->ParamByName("HDR_ID") = hdr;
  qrTotalFirst->ParamByName("FIRSTDATE") = DbValue::Timestamp(std::trunc(first - 1));
  qrTotalFirst->ParamByName("MONTHFIRSTDATE") = monthFirst;
  qrTotalLast->ParamByName("HDR_ID") = hdr;
  qrTotalLast->ParamByName("LASTDATE") = DbValue::Timestamp(std::trunc(last));
  // Both totals need the same lower bound, otherwise their difference would include days outside
  // the period.
  qrTotalLast->ParamByName("MONTHFIRSTDATE") = monthFirst;
  // qrTotalFirst is opened before qrTotalLast because the calculated columns of the latter read
  // its row. For the same reason the month query is already open.
  qrTotalFirst->Open();
  qrTotalLast->Open();
}

void Td_Spt::DeviceOpened() {
  // Cleared first so that a device without current rows does not take over the unit setting and
  // schemes of the previous one.
  FDeviceQdim = 0;
  FScheme1 = FScheme2 = 0;
  // The model is recognised by its name, in any letter case. The result must be known before
  // HideSecondInputFields runs below.
  FOneInput = qrModels->Active() && !qrModels->IsEmpty() &&
              QString::fromStdString(qrModels->FieldByName("MODEL_NAME").AsString()).toUpper().contains(QString::fromUtf8("СПТ-941"));
  if (qrCur->Active() && !qrCur->IsEmpty()) {
    // The query is ordered by CURDATE, so the last row is the newest one.
    qrCur->Last();
    FDeviceQdim = static_cast<int16_t>(qrCur->FieldByName("QDIM").AsInteger());
    FScheme1 = qrCur->FieldByName("C1_SHM").AsInteger();
    FScheme2 = qrCur->FieldByName("C2_SHM").AsInteger();
  }
  // Each pair of schemes has its own grid layout: schemes 2 and 0 give a path ending in 2-0.
  GridLayoutPath = "Spt\\DataForm\\dbGrid\\" + std::to_string(FScheme1) + "-" + std::to_string(FScheme2);
  HideSecondInputFields();
  if (FOneInput) {
    chbS2->setChecked(false);
    chbS2->setEnabled(false);
    DBEdit10->setEnabled(false);
  }
}

// ---- units ----------------------------------------------------------------------------------------

void Td_Spt::SetUnitLabels(const UnitDef& u) {
  // A column that the query does not have is skipped, so the calls below need not check for it.
  auto label = [](TIBQuery* q, const std::string& name, const std::string& text) {
    if (TField* f = q->FindField(name)) f->DisplayLabel = text;
  };
  for (const std::string& n : kIn) {
    for (TIBQuery* q : {qrCur, qrDay, qrHour}) {
      label(q, n + "P1_CALC", "P1, " + u.pressure);
      label(q, n + "P2_CALC", "P2, " + u.pressure);
    }
    // Current rows have no energy columns, so only the day and hour grids get these headings.
    for (TIBQuery* q : {qrDay, qrHour}) {
      label(q, n + "QO_CALC", "Qо, " + u.energy);
      label(q, n + "QGVS_CALC", "Qгвс, " + u.energy);
    }
    label(qrTotalLast, n + "QO_TOTAL_CALC", "Qо, " + u.energy);
    label(qrTotalLast, n + "QGVS_TOTAL_CALC", "Qгвс, " + u.energy);
  }
}

// Rows that others depend on come first: the month row before both totals, qrTotalFirst before
// qrTotalLast, and days before their hours. Another order could leave calculated columns based on
// closed or outdated rows.
std::vector<TIBQuery*> Td_Spt::UnitReopenOrder() {
  return {qrCur, qrMonthFirst, qrDay, qrHour, qrTotalFirst, qrTotalLast};
}

// ---- calculated columns -------------------------------------------------------------------------

void Td_Spt::qrCalcFields(TIBQuery& q) {
  // Works out one row in dependent steps: flags and differences, then converted energies and
  // pressures, then running totals, and last the consumption, which reads the totals just set. A
  // query of another kind is left untouched.
  const bool cur = &q == qrCur, arch = &q == qrDay || &q == qrHour;
  const bool tFirst = &q == qrTotalFirst, tLast = &q == qrTotalLast, totals = tFirst || tLast;
  if (!cur && !arch && !totals) return;

  // A failing column ends the row where it fails: the order of the steps
  // decides what the row still shows.
  auto err = [&] { Set(q, "ERR", static_cast<int64_t>(Word(q, "C1_NS") | Word(q, "C2_NS") | Word(q, "SYS_NS"))); };
  if (cur) {
    err();
    for (const std::string& n : kIn) Set(q, n + "SSHM", sptwin::SchemeText(q.FieldByName(n + "SHM").AsInt64(), FOneInput));
  }
  if (arch) {
    for (const std::string& n : kIn) Set(q, n + "M12_CALC", Num(q, n + "M1") - Num(q, n + "M2"));
    for (const std::string& n : kIn) Set(q, n + "DT_CALC", Num(q, n + "T1") - Num(q, n + "T2"));
    err();
  }

  // The month-start value of a column (0 without a month row).
  const bool month = totals && qrMonthFirst->Active() && !qrMonthFirst->IsEmpty();
  // Also gives 0 for day and hour rows, which lets the energy step below use one formula for
  // archive rows and totals.
  auto m = [&](const std::string& name) { return month ? Num(*qrMonthFirst, name) : 0.0; };

  // Energies and pressures in the shown unit system.
  const int d = FDeviceQdim, s = ShownUnit();
  // Converting 0 tests whether the device's units can be turned into the shown ones. If not,
  // energy and pressure columns stay unset. The pressure results below are dereferenced on the
  // strength of this test too, so both functions must accept the same unit pairs.
  if (dortex::datawin::ConvertHeatEnergy(0, d, s)) {
    if (arch || totals)
      for (const std::string& n : kIn)
        for (const char* c : {"QO", "QGVS"}) {
          const std::string col = n + c;
          // The month value is added before the conversion, because both parts are in the device's
          // units.
          Set(q, col + "_CALC", *dortex::datawin::ConvertHeatEnergy(Num(q, col) + m(col), d, s));
        }
    // Pressures get no month value: in a totals row they are averages, which cannot be added up.
    for (const std::string& n : kIn)
      for (const char* c : {"P1", "P2"}) Set(q, n + c + "_CALC", *dortex::datawin::ConvertHeatPressure(Num(q, n + c), d, s));
  }

  if (totals)
    for (const std::string& n : kIn) {
      // The totals queries have no M12 column, so it is built from M1 and M2. Day sums of 50 and
      // 48 with month sums of 1000 and 990 give 2 + 10 = 12.
      for (const char* c : {"M1", "M2", "M3", "M12", "V1", "V2", "V3", "BHP"}) {
        const std::string x = c;
        Set(q, n + x + "_CALC",
            x == "M12" ? (Num(q, n + "M1") - Num(q, n + "M2")) + (m(n + "M1") - m(n + "M2")) : Num(q, n + x) + m(n + x));
      }
    }

  // Consumption within the period.
  if (tLast && qrTotalFirst->Active() && !qrTotalFirst->IsEmpty())
    for (const std::string& n : kIn)
      for (const char* c : kPeriod) {
        // Subtracts the total before the period from the total at its end: 130 and 100 give 30.
        // The month part is in both and cancels out. The columns read here are set by the steps
        // above, so this step must stay last.
        const std::string col = n + c + "_CALC";
        Set(q, n + c + "_TOTAL_CALC", Num(q, col) - Num(*qrTotalFirst, col));
      }
}

// ---- cell texts, colours and decoding ----------------------------------------------------------------

std::optional<std::string> Td_Spt::FieldText(TIBQuery& q, int row, TField& f) {
  // An empty optional means that this function has no text of its own for the cell, unlike an
  // empty string, which blanks it.
  if (&q != qrCur && &q != qrDay && &q != qrHour) return std::nullopt;
  const std::string& name = f.FieldName();
  const DbValue& v = q.ValueAt(row, f.Index());
  if (name == "ERR") return v.AsInteger() != 0 ? std::string("НС!") : std::string();
  const bool in1 = name.rfind("C1_", 0) == 0, in2 = name.rfind("C2_", 0) == 0;
  if (!in1 && !in2) return std::nullopt;
  // The temperature difference of the archive rows shows its value always.
  if (&q != qrCur && name.size() > 7 && name.compare(name.size() - 7, 7, "DT_CALC") == 0) return std::nullopt;
  // The scheme is taken from the row being drawn and not from the current record, since it can
  // differ between rows.
  if (TField* shm = q.FindField(in1 ? "C1_SHM" : "C2_SHM"))
    if (!sptwin::ValuesShown(q.ValueAt(row, shm->Index()).AsInt64())) return std::string("---");
  return v.IsNull() ? std::string() : f.FormatValue(v);
}

QStringList Td_Spt::DecodeRow(TIBQuery& q) {
  QStringList lines;
  const uint32_t sys = Word(q, "SYS_NS"), c1 = Word(q, "C1_NS"), c2 = Word(q, "C2_NS");
  // A row without flags gives no lines at all, not even the title.
  if (!sys && !c1 && !c2) return lines;
  const std::string title = DecodingTitle(q);
  if (title.empty()) return {};
  lines << Q(title);
  std::vector<std::string> text;
  // The system texts stand directly under the title. Each input with flags then gets a blank line
  // and its own heading, so an input without flags leaves no empty section.
  sptwin::FormatErrorConditions(&text, sys, 0, 0);
  if (c1) {
    text.push_back("");
    text.push_back("Тепловой ввод 1");
    sptwin::FormatErrorConditions(&text, 0, c1, 0);
  }
  if (c2) {
    text.push_back("");
    text.push_back("Тепловой ввод 2");
    sptwin::FormatErrorConditions(&text, 0, 0, c2);
  }
  for (const std::string& l : text) lines << Q(l);
  return lines;
}

// ---- chart and reports --------------------------------------------------------------------------------

std::unique_ptr<dortex::datawin::ChartWindowBase> Td_Spt::MakeChart() { return std::make_unique<TFormGrafik>(this); }

void Td_Spt::AdjustReportOptions(stReportOptions& options) const {
  // The SPT-941's report manager offers no input boxes: its one input is
  // always chosen.
  if (FOneInput) options.Systems |= 1;
}

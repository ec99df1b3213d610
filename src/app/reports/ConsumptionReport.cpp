/*
 * Builds one select per device family that gives each listed device its running totals at both
 * ends of a period, then titles the result for the grid and hands its values to a printed report.
 * The family code picks the SQL, the field titles and the template, and the SQL and titles must
 * agree on the column aliases. OpenConsumptionQuery comes first, since the heat unit and the
 * titles are taken from the open query's fields and current row. No state is kept here between
 * calls.
 */
#include "app/reports/ConsumptionReport.h"

#include <cmath>
#include <cstdio>

namespace dortex::app {

namespace {

// Tied to the outer row through D, so it works only inside a select from DEVICES D. It is compared
// with =, so it must give a single row per device.
const char* const kHdr = "(select H.HDR_ID from NRV_HDR H where H.DEV_ID=D.DEV_ID)";

// A sum over the day table before a parameter.
std::string SumBefore(const std::string& table, const std::string& column, const std::string& param,
                      const std::string& alias) {
  // Strictly before the parameter, which makes the two ends fit together: for 1 to 3 March, FIRST
  // sums the days before 1 March and LAST those before 4 March, so LAST minus FIRST is days 1 to
  // 3. With no earlier day rows the sum is null.
  return "(select SUM(X." + column + ") from " + table + " X where X.HDR_ID=" + kHdr + " and X.CURDAY < :" + param +
         ") as " + alias;
}

// The maximum over the days of the period: from the first day to the day
// after the last one at 00:00, both included.
std::string MaxInPeriod(const std::string& table, const std::string& column) {
  // The result keeps the column's own name; ApplyConsumptionFields hides it by that name and the
  // grid looks it up to mark error rows.
  return "(select MAX(X." + column + ") from " + table + " X where X.HDR_ID=" + kHdr +
         " and X.CURDAY between :FIRSTDATE and :LASTDATE) as " + column;
}

// PTR_NAME must stay second, as ConsumptionSql orders by column 2, and "D.DEV_NUM" must stay in
// this text because YqiSql replaces it.
const char* const kCommon =
    "select D.DEV_ID, (select P.PTRPST_NAME from PTRPST P where P.PTRPST_ID=D.PTR_ID) as PTR_NAME, D.DEV_NUM";

std::string Nrv3Sql() {
  std::string s = kCommon;
  s += ", (select MAX(C.STATTP) from NRV3_CUR C where C.HDR_ID=" + std::string(kHdr) +
       " and C.CURDATE >= :FIRSTDATE) as STATTP";
  // The word gives both the parameter and the alias: FIRST reads :FIRSTDATE and names FIRST_TAU1,
  // FIRST_Q1 and so on.
  for (const char* when : {"FIRST", "LAST"}) {
    std::string param = std::string(when) + "DATE";
    for (const char* c : {"TAU1", "TAU3", "TAU5", "Q1", "Q3", "G1", "G2", "G3", "G4", "V5"})
      s += ", " + SumBefore("NRV3_DAY", c, param, std::string(when) + "_" + c);
  }
  for (const char* c : {"ERR1", "ERR2", "ERR3", "ERR4", "ERR5", "P_ERROR"}) s += ", " + MaxInPeriod("NRV3_DAY", c);
  return s + " from DEVICES D";
}

std::string YqiSql() {
  // The adapter marks its devices with bit 15 of the number: the number is
  // its low 15 bits.
  std::string s = kCommon;
  // 32773 (32768 + 5) comes out as 5. The alias keeps the name DEV_NUM so that the titles still
  // find the field.
  s.replace(s.rfind("D.DEV_NUM"), std::string("D.DEV_NUM").size(), "bin_and(D.DEV_NUM, 32767) as DEV_NUM");
  for (const char* when : {"FIRST", "LAST"}) {
    std::string param = std::string(when) + "DATE";
    for (const char* c : {"TAU1", "TAU2", "V1", "V2"})
      s += ", " + SumBefore("JZ1_DAY", c, param, std::string(when) + "_" + c);
  }
  for (const char* c : {"ERR", "CBYTE"}) s += ", " + MaxInPeriod("JZ1_DAY", c);
  return s + " from DEVICES D";
}

// First the alias part, then the ending of the day table's column. The alias WORKTIME also makes
// the grid show the value as hours and minutes, which the column's name would not.
const char* const kNrv100Quantities[][2] = {{"QO", "QO_PER"},         {"QGVS", "QGVS_PER"}, {"G1", "G1_PER"},
                                            {"G2", "G2_PER"},         {"G3", "G3_PER"},
                                            {"WORKTIME", "WORKCONTIME_PER"}};

std::string Nrv100Sql() {
  std::string s = kCommon;
  s += ", (select MAX(C.UNITOFMEASUREHEAT) from NRV100_CUR C where C.HDR_ID=" + std::string(kHdr) +
       " and C.CURDATE >= :FIRSTDATE) as UNITS";
  for (const char* when : {"FIRST", "LAST"})
    for (int j = 1; j <= 4; ++j)
      for (const auto& q : kNrv100Quantities) {
        // For FIRST, j = 1 and QO this sums C1_QO_PER into FIRST_C1_QO.
        std::string cj = "C" + std::to_string(j) + "_";
        s += ", " + SumBefore("NRV100_DAY", cj + q[1], std::string(when) + "DATE", std::string(when) + "_" + cj + q[0]);
      }
  return s + " from DEVICES D";
}

void Title(TIBQuery& q, const std::string& field, const std::string& label, const std::string& format = {}) {
  // A field the query lacks is passed over silently, so a misspelt alias shows up only as a column
  // without its title.
  if (TField* f = q.FindField(field)) {
    f->DisplayLabel = label;
    if (!format.empty()) f->DisplayFormat = format;
  }
}
void Hide(TIBQuery& q, const std::string& field) {
  if (TField* f = q.FindField(field)) f->Visible = false;
}

}  // namespace

std::vector<std::string> ConsumptionChoices(const std::vector<stDeviceHash>& list) {
  std::vector<std::string> out;
  auto has = [&](uint8_t code) {
    for (const auto& e : list)
      if (e.family == code) return true;
    return false;
  };
  if (has(kFamilyNrv3)) out.push_back("НРВ-Н3");
  if (has(kFamilyNrv5)) out.push_back("НРВ-Н5");
  if (has(kFamilyYqi)) out.push_back("VA-Z");
  if (has(kFamilyNrv100)) out.push_back("НРВ-Н100");
  return out;
}

// An empty choice, as from an empty combo box, matches nothing and gives kFamilyNone.
uint8_t ConsumptionFamilyOf(const std::string& choice) {
  if (choice.find("НРВ-Н100") != std::string::npos) return kFamilyNrv100;
  if (choice.find("НРВ-Н3") != std::string::npos) return kFamilyNrv3;
  if (choice.find("НРВ-Н5") != std::string::npos) return kFamilyNrv5;
  if (choice.find("VA-Z") != std::string::npos) return kFamilyYqi;
  return kFamilyNone;
}

std::string ConsumptionSql(uint8_t family, const std::vector<stDeviceHash>& list, DbParams& params) {
  std::string base;
  switch (family) {
    case kFamilyNrv3:
    case kFamilyNrv5: base = Nrv3Sql(); break;
    case kFamilyYqi: base = YqiSql(); break;
    case kFamilyNrv100: base = Nrv100Sql(); break;
    default: return {};
  }
  std::string cond;
  params.clear();
  for (const auto& e : list) {
    if (e.family != family) continue;
    // The size before the push is the next number: DEV0, DEV1 and so on. Names stay distinct even
    // when a device is listed twice.
    std::string name = "DEV" + std::to_string(params.size());
    if (!cond.empty()) cond += " or ";
    cond += "(D.DEV_ID=:" + name + ")";
    params.push_back({name, DbValue(e.devId)});
  }
  if (cond.empty()) return {};
  return base + " where " + cond + " order by 2";
}

TDateTime ConsumptionFirstDate(const stPeriod& period) { return std::floor(period.first); }
// A last moment of 45000.6 gives 45001, so with the strict comparison in SumBefore the whole last
// day counts.
TDateTime ConsumptionLastDate(const stPeriod& period) { return std::floor(period.last) + 1; }

bool OpenConsumptionQuery(TIBQuery& query, uint8_t family, const std::vector<stDeviceHash>& list,
                          const stPeriod& period) {
  query.Close();
  DbParams params;
  std::string sql = ConsumptionSql(family, list, params);
  // The query stays closed here, with the old result already gone.
  if (sql.empty()) return false;
  query.SetSQL(sql);
  query.SetParams(params);
  query.ParamByName("FIRSTDATE") = DbValue::Timestamp(ConsumptionFirstDate(period));
  query.ParamByName("LASTDATE") = DbValue::Timestamp(ConsumptionLastDate(period));
  query.Open();
  return true;
}

std::string ConsumptionHeatUnit(TIBQuery& query, uint8_t family) {
  if (family == kFamilyNrv3 || family == kFamilyNrv5) {
    TField* f = query.FindField("STATTP");
    // STATTP 6 has bit 2 set and gives "Гкал", 3 gives "ГДж". Without a row or the field the unit
    // is "ГДж".
    return f && !query.IsEmpty() && (f->AsInt64() & 4) ? "Гкал" : "ГДж";
  }
  if (family == kFamilyNrv100) {
    TField* f = query.FindField("UNITS");
    // Without a row or the field the unit here is "Гкал", the opposite of the branch above.
    return f && !query.IsEmpty() && f->AsInt64() != 0 ? "ГДж" : "Гкал";
  }
  return {};
}

std::string MinutesToHoursText(int64_t minutes) {
  char buf[48];
  // Hours are not split into days: 65 gives "01:05" and 6000 gives "100:00".
  std::snprintf(buf, sizeof buf, "%02lld:%02lld", static_cast<long long>(minutes / 60),
                static_cast<long long>(minutes % 60));
  return buf;
}

void ApplyConsumptionFields(TIBQuery& query, uint8_t family) {
  Hide(query, "DEV_ID");
  if (TField* f = query.FindField("PTR_NAME")) {
    f->DisplayLabel = "Потребитель";
    f->DisplayWidth = 40;
  }
  Title(query, "DEV_NUM", "№ прибора");
  std::string unit = ConsumptionHeatUnit(query, family);
  if (family == kFamilyNrv3 || family == kFamilyNrv5) {
    if (TField* f = query.FindField("DEV_NUM")) f->DisplayFormat = "00000";
    Hide(query, "STATTP");
    for (const char* c : {"ERR1", "ERR2", "ERR3", "ERR4", "ERR5", "P_ERROR"}) Hide(query, c);
    // FIRST columns are titled "нач." and LAST ones "кон.": FIRST_Q1 with the unit Гкал becomes
    // "Q1 нач., Гкал". The names built here must match the aliases of Nrv3Sql.
    for (auto [when, word] : {std::pair{"FIRST", "нач."}, std::pair{"LAST", "кон."}}) {
      std::string w = std::string(when) + "_";
      for (const char* t : {"1", "3", "5"}) Title(query, w + "TAU" + t, std::string("Т") + t + " " + word + ", час:мин");
      Title(query, w + "Q1", std::string("Q1 ") + word + ", " + unit, "0.000");
      Title(query, w + "Q3", std::string("Q3 ") + word + ", " + unit, "0.000");
      for (const char* g : {"1", "2", "3", "4"}) Title(query, w + "G" + g, std::string("G") + g + " " + word + ", т", "0.000");
      Title(query, w + "V5", std::string("V5 ") + word + ", м3", "0.000");
    }
  } else if (family == kFamilyYqi) {
    if (TField* f = query.FindField("DEV_NUM")) f->DisplayFormat = "00000";
    Hide(query, "ERR");
    Hide(query, "CBYTE");
    for (auto [when, word] : {std::pair{"FIRST", "нач."}, std::pair{"LAST", "кон."}}) {
      std::string w = std::string(when) + "_";
      for (const char* t : {"1", "2"}) {
        Title(query, w + "TAU" + t, std::string("Т") + t + " " + word + ", час:мин");
        Title(query, w + "V" + t, std::string("V") + t + " " + word + ", м3", "0.000");
      }
    }
  } else if (family == kFamilyNrv100) {
    if (TField* f = query.FindField("DEV_NUM")) f->DisplayFormat = "00000000";
    Hide(query, "UNITS");
    for (auto [when, word] : {std::pair{"FIRST", "нач."}, std::pair{"LAST", "кон."}})
      for (int j = 1; j <= 4; ++j) {
        std::string p = std::string(when) + "_C" + std::to_string(j) + "_", ts = "[ТС" + std::to_string(j) + "]";
        Title(query, p + "QO", ts + " Qот " + word + ", " + unit, "0.000");
        Title(query, p + "QGVS", ts + " Qгвс " + word + ", " + unit, "0.000");
        for (const char* g : {"1", "2", "3"}) Title(query, p + "G" + g, ts + " G" + g + " " + word + ", т", "0.000");
        Title(query, p + "WORKTIME", ts + " Tраб. ТС " + word + ", чч:мм");
      }
  }
}

std::string ConsumptionTemplate(uint8_t family) {
  switch (family) {
    case kFamilyNrv3:
    case kFamilyNrv5: return "report/_Nrv3.fr3";
    case kFamilyYqi: return "report/_Yqi.fr3";
    case kFamilyNrv100: return "report/_Nrv100.fr3";
    default: return {};
  }
}

bool LoadConsumptionReport(report::Report& report, TIBQuery& query, uint8_t family, const stPeriod& period,
                           const std::string& programFolder) {
  std::string file = ConsumptionTemplate(family);
  if (file.empty()) return false;
  if (!report.LoadFromFile(programFolder + "/" + file)) return false;
  // The VA-Z unit is empty, so its report gets no Qdim.
  if (family != kFamilyYqi) report.SetVariableText("Qdim", ConsumptionHeatUnit(query, family));
  // The period's own dates, not the query's LASTDATE, which is one day later and would print as
  // the wrong last day.
  report.SetVariableValue("FirstDate", report::ReportValue::Date(period.first));
  report.SetVariableValue("LastDate", report::ReportValue::Date(period.last));
  return true;
}

}  // namespace dortex::app

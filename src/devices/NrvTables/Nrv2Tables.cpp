/*
 * Builds the SQL, schema description and row values for the three NRV2 tables. The create
 * statements hold only the first columns. Later ones come as LateColumn lists, which the schema's
 * afterTables step adds before afterIndices creates the totals procedures. When a family asks for
 * it, afterModels then rebuilds unfinished days from their hour rows, using columns from both
 * sources. The row builders at the end fill the base columns under the same names, so a renamed
 * column must change in the statements, the repair list and the builders together.
 */
#include "devices/NrvTables/Nrv2Tables.h"

#include "runtime/JQException.h"

namespace {

// Ends with the parenthesis that closes CREATE TABLE, so it must be the last piece of a statement.
constexpr const char* kHeaderKey = "FOREIGN KEY (Hdr_Id) REFERENCES NRV_HDR(Hdr_Id) ON UPDATE CASCADE ON DELETE CASCADE)";

// The value columns of the day and hour tables.
std::string RecordValues(const char* tauType) {
  // The text ends with a comma, so the caller has to append a table constraint after it. Only the
  // type of TAU1 differs: INTEGER for a day, SMALLINT for an hour.
  return std::string(
             "Q1 DOUBLE PRECISION,G1 DOUBLE PRECISION, G2 DOUBLE PRECISION,V3 DOUBLE PRECISION,T1 DOUBLE PRECISION, "
             "T2 DOUBLE PRECISION,T_CW DOUBLE PRECISION,TAU1 ") +
         tauType + ",P1 DOUBLE PRECISION, P2 DOUBLE PRECISION,Err1 SMALLINT,Err2 SMALLINT,Keyb SMALLINT,";
}

std::string Where(const std::string& table) {
  if (table == "NRV2_CUR") return " в таблице текущих параметров";
  if (table == "NRV2_DAY") return " в таблице суточных параметров";
  // Every name other than the current and day tables gets the hour wording, so pass only NRV2
  // table names here.
  return " в таблице часовых параметров";
}

// The day columns the repair recomputes and how.
struct RepairColumn {
  // Must exist under this name in both NRV2_DAY and NRV2_HOUR, as the repair reads the hours'
  // column into the day's.
  const char* column;
  enum { Sum, Avg, Or } how;
};
// P_ERROR, TAU3, ERR3, GG_ERROR and ZG_ERROR are not in the create statements. The columns of
// Nrv2SharedLateColumns must be in place before the repair runs.
constexpr RepairColumn kRepair[] = {
    {"Q1", RepairColumn::Sum},       {"G1", RepairColumn::Sum},       {"G2", RepairColumn::Sum},
    {"V3", RepairColumn::Sum},       {"T1", RepairColumn::Avg},       {"T2", RepairColumn::Avg},
    {"T_CW", RepairColumn::Avg},     {"TAU1", RepairColumn::Sum},     {"P1", RepairColumn::Avg},
    {"P2", RepairColumn::Avg},       {"ERR1", RepairColumn::Or},      {"ERR2", RepairColumn::Or},
    {"KEYB", RepairColumn::Or},      {"P_ERROR", RepairColumn::Or},   {"TAU3", RepairColumn::Sum},
    {"ERR3", RepairColumn::Or},      {"GG_ERROR", RepairColumn::Or},  {"ZG_ERROR", RepairColumn::Or},
};
// Flag columns are small integers holding bytes or words: bits 0-14 (a
// SMALLINT's sign bit never set by the meters).
constexpr int kFlagBits = 15;

}  // namespace

// NRV2_DAY comes before NRV2_HOUR because the hour table's foreign key refers to it. Deleting a
// header cascades to its days and current rows, and deleting a day to its hours.
std::vector<dortex::plugin::FamilyTable> Nrv2Tables() {
  return {
      {"NRV2_DAY",
       "CREATE TABLE NRV2_DAY (Day_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,CurDay TIMESTAMP," +
           RecordValues("INTEGER") + kHeaderKey,
       "Day_Id", "GNR_NRV_DAY", "TRG_NRV2_DAY"},
      {"NRV2_HOUR",
       "CREATE TABLE NRV2_HOUR (Hour_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,Day_Id INTEGER,CurDay "
       "TIMESTAMP,CurHour SMALLINT," +
           RecordValues("SMALLINT") +
           "FOREIGN KEY (Day_Id) REFERENCES NRV2_DAY(Day_Id) ON UPDATE CASCADE ON DELETE CASCADE)",
       "Hour_Id", "GNR_NRV_HOUR", "TRG_NRV2_HOUR"},
      {"NRV2_CUR",
       std::string("CREATE TABLE NRV2_CUR (Cur_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,CurDate TIMESTAMP,W1 DOUBLE "
                   "PRECISION,C1 DOUBLE PRECISION, C2 DOUBLE PRECISION,Q1 DOUBLE PRECISION,G1 DOUBLE PRECISION, G2 "
                   "DOUBLE PRECISION,V3 DOUBLE PRECISION,T1 DOUBLE PRECISION, T2 DOUBLE PRECISION,T_CW DOUBLE "
                   "PRECISION,TAU1 NUMERIC(10),P1 DOUBLE PRECISION, P2 DOUBLE PRECISION,P_CW DOUBLE PRECISION,Err1 "
                   "SMALLINT,Err2 SMALLINT,Stat1 SMALLINT,Stat2 SMALLINT,Stat3 SMALLINT,StatTP SMALLINT,") +
           kHeaderKey,
       "Cur_Id", "GNR_NRV_CUR", "TRG_NRV2_CUR"},
  };
}

std::vector<LateColumn> Nrv2BaseLateColumns() {
  std::vector<LateColumn> c = {
      {"NRV2_CUR", "C3", "DOUBLE PRECISION", "Невозможно создать столбец NRV2_CUR.C3"},
      {"NRV2_DAY", "UNFINISHED_DAY", "SMALLINT", "Невозможно создать столбец UNFINISHED_DAY в таблице суток"},
  };
  for (const char* table : {"NRV2_CUR", "NRV2_HOUR", "NRV2_DAY"})
    for (const char* v : {"V1", "V2"})
      c.push_back({table, v, "DOUBLE PRECISION", "Невозможно создать столбец " + std::string(table) + "." + v});
  return c;
}

std::vector<LateColumn> Nrv2SharedLateColumns() {
  std::vector<LateColumn> c;
  // Builds the error text from the column and table: TAU3 of NRV2_CUR gives "Невозможно создать
  // столбец TAU3 в таблице текущих параметров".
  auto add = [&c](const std::string& table, const std::string& column, const std::string& type) {
    c.push_back({table, column, type, "Невозможно создать столбец " + column + Where(table)});
  };
  for (const char* t : {"NRV2_CUR", "NRV2_DAY", "NRV2_HOUR"}) add(t, "P_ERROR", "SMALLINT");
  // TAU3 takes the type TAU1 has in the same table: NUMERIC(10), INTEGER or SMALLINT.
  add("NRV2_CUR", "TAU3", "NUMERIC(10)");
  add("NRV2_DAY", "TAU3", "INTEGER");
  add("NRV2_HOUR", "TAU3", "SMALLINT");
  for (const char* t : {"NRV2_CUR", "NRV2_DAY", "NRV2_HOUR"}) add(t, "ERR3", "SMALLINT");
  // Added without the helper, whose message would call NRV_HDR the hour table.
  c.push_back({"NRV_HDR", "GLOBAL_VER", "SMALLINT", "Невозможно создать столбец GLOBAL_VER в таблице заголовка"});
  for (const char* t : {"NRV2_CUR", "NRV2_DAY", "NRV2_HOUR"})
    for (const char* col : {"GG_ERROR", "ZG_ERROR"}) add(t, col, "SMALLINT");
  return c;
}

std::vector<LateColumn> Nrv2LateColumns() {
  std::vector<LateColumn> c = Nrv2BaseLateColumns();
  for (LateColumn& s : Nrv2SharedLateColumns()) c.push_back(std::move(s));
  return c;
}

std::vector<TotalsProcedure> Nrv2TotalsProcedures(const std::string& prefix,
                                                  const std::vector<std::string>& extraTaus,
                                                  const std::vector<std::string>& extraErrors) {
  TotalsProcedure p;
  p.dayTable = "NRV2_DAY";
  p.currentTable = "NRV2_CUR";
  p.values = {"Q1", "G1", "G2", "V1", "V2", "V3"};
  p.taus = {"TAU1"};
  p.taus.insert(p.taus.end(), extraTaus.begin(), extraTaus.end());
  p.errors = {"ERR1", "ERR2"};
  p.errors.insert(p.errors.end(), extraErrors.begin(), extraErrors.end());
  // Both procedures share one description and differ only in name and date parameter. Prefix
  // "NRV2_TOTAL_" gives NRV2_TOTAL_FIRST3 and NRV2_TOTAL_LAST3.
  TotalsProcedure first = p, last = p;
  first.name = prefix + "FIRST3";
  first.dateParam = "FIRSTDATE";
  last.name = prefix + "LAST3";
  last.dateParam = "LASTDATE";
  return {first, last};
}

std::string Nrv2RepairSql() {
  // Correlated on DAY_ID, so each subquery sees just the hours of the day being updated. The last
  // parenthesis closes the subquery opened before the aggregate.
  const std::string hours = " from NRV2_HOUR where NRV2_HOUR.DAY_ID = NRV2_DAY.DAY_ID)";
  std::string s = "update NRV2_DAY set\n";
  // Flags need one MAX per bit, since a plain MAX loses bits: hours with 1 and 4 have the maximum
  // 4, while the sum of the bit maxima is 1 + 4 = 5.
  for (const RepairColumn& r : kRepair) {
    const std::string c = r.column;
    std::string value;
    if (r.how == RepairColumn::Or) {
      // Bit by bit: a bit is set in the day when any hour has it.
      for (int b = 0; b < kFlagBits; ++b)
        value += std::string(b ? " + " : "") + "MAX(BIN_AND(" + c + ", " + std::to_string(1 << b) + "))";
    } else {
      // SQL aggregates skip NULL hours, so an average covers only the hours with a value; if all
      // are NULL, the day's column becomes NULL too.
      value = (r.how == RepairColumn::Sum ? "SUM(" : "AVG(") + c + ")";
    }
    s += "    " + c + " = (select " + value + hours + ",\n";
  }
  // Each assignment above ends with a comma, so this one must stay last. Clearing the mark keeps
  // the day out of the next run. A NULL mark does not satisfy "<> 0", so such rows stay untouched.
  s += "    UNFINISHED_DAY = 0\nwhere UNFINISHED_DAY <> 0 and\n    (select COUNT(*)" + hours.substr(0, hours.size() - 1) +
       ") = 24";
  return s;
}

void RepairUnfinishedDays(TIBSQL& q) {
  try {
    q.SetSQL(Nrv2RepairSql());
    q.ExecQuery();
  } catch (...) {
    // Replaces whatever was thrown, so the database's own message does not reach the caller.
    throw JQException(jq::kCreateModels, "Невозможно исправить неполные дни");
  }
}

dortex::plugin::FamilySchema Nrv2TablesSchema(const Nrv2SchemaParts& parts) {
  dortex::plugin::FamilySchema s;
  s.tables = Nrv2Tables();
  s.deviceType = "Тепловычислители";
  s.modelNames = parts.modelNames;
  s.numMask = "00000";
  s.dllId = parts.dllId;
  // Holds its own copy of the columns, because the step runs after this function has returned and
  // parts may be gone.
  s.afterTables = [columns = parts.columns](TIBSQL& q) { AddLateColumns(q, columns); };
  s.afterIndices = [parts](TIBSQL& q) {
    const uint32_t flags = CreateTotalsProcedures(q, parts.procedures);
    // The copied parts still hold the caller's pointer, so the flag word must outlive the schema's
    // load.
    if (parts.procedureFlags) *parts.procedureFlags = flags;
  };
  if (parts.repairUnfinishedDays) s.afterModels = RepairUnfinishedDays;
  return s;
}

void AddNrv2Record(Nrv3Row& row, const Nrv2RecordValues& v) {
  using dortex::plugin::RealOrNull;
  row.Add("Q1", RealOrNull(v.Q1));
  row.Add("G1", RealOrNull(v.G1));
  row.Add("G2", RealOrNull(v.G2));
  row.Add("V3", RealOrNull(v.V3));
  row.Add("T1", RealOrNull(v.T1));
  row.Add("T2", RealOrNull(v.T2));
  row.Add("T_CW", RealOrNull(v.T_CW));
  row.Add("TAU1", v.TAU1);
  row.Add("P1", RealOrNull(v.P1));
  row.Add("P2", RealOrNull(v.P2));
  row.Add("Err1", static_cast<int>(v.Err1));
  row.Add("Err2", static_cast<int>(v.Err2));
  row.Add("Keyb", static_cast<int>(v.Keyb));
}

Nrv3Row Nrv2CurrentRow(int32_t hdr, TDateTime deviceTime, const Nrv2CurrentValues& v) {
  using dortex::plugin::RealOrNull;
  Nrv3Row row{"NRV2_CUR", {}};
  row.Add("Hdr_Id", hdr);
  row.Add("CurDate", DbValue::Timestamp(deviceTime));
  // The first element names the pair type so that the bare braces after it can be deduced. Float
  // readings widen to double here. C3 is a late column and must have been added before a row is
  // stored.
  for (const auto& [name, value] : {std::pair<const char*, double>{"W1", v.W1},
                                    {"C1", v.C1}, {"C2", v.C2}, {"C3", v.C3}, {"Q1", v.Q1}, {"G1", v.G1},
                                    {"G2", v.G2}, {"V3", v.V3}, {"T1", v.T1}, {"T2", v.T2}, {"T_CW", v.T_CW}})
    row.Add(name, RealOrNull(value));
  // Added outside the loops to stay a 64-bit integer instead of passing through double.
  row.Add("TAU1", v.TAU1);
  for (const auto& [name, value] :
       {std::pair<const char*, double>{"P1", v.P1}, {"P2", v.P2}, {"P_CW", v.P_CW}})
    row.Add(name, RealOrNull(value));
  for (const auto& [name, value] : {std::pair<const char*, uint8_t>{"Err1", v.Err1},
                                    {"Err2", v.Err2}, {"Stat1", v.Stat1}, {"Stat2", v.Stat2},
                                    {"Stat3", v.Stat3}, {"StatTP", v.StatTP}})
    row.Add(name, static_cast<int>(value));
  return row;
}

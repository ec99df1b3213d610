/*
 * Builds the SQL text for the three NRV3 tables, the columns added to them later and the totals
 * procedures, and creates those procedures when they are missing. The table statements and the
 * late columns are plain data that the caller runs; only CreateTotalsProcedures goes to the
 * database itself. The procedures read late columns such as V1 to V4, TAU5 and ERR5, so the tables
 * and then their late columns must be in place before the procedures are created. The same column
 * lists drive both the outputs and the selects of a procedure, which keeps them in step.
 */
#include "devices/NrvTables/NrvTables.h"

#include <cctype>
#include <set>

#include "platform/db/DbHelpers.h"
#include "runtime/JQException.h"

namespace {

// Ends with the bracket that closes CREATE TABLE, so it has to be the last piece of a statement.
// Through the cascade, deleting a header row also removes its day and current rows.
constexpr const char* kHeaderKey = "FOREIGN KEY (Hdr_Id) REFERENCES NRV_HDR(Hdr_Id) ON UPDATE CASCADE ON DELETE CASCADE)";

// The system tables pad names with blanks and hold unquoted names in upper case, so both sides of
// a comparison go through here.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The value columns shared by the three tables.
std::string Values(const char* tauType, bool current) {
  // V5 is in the first form of the tables, while V1 to V4, TAU5 and Err5 come from
  // Nrv3LateColumns. The text ends with a comma, so the caller must append at least one more
  // column or a key.
  std::string s =
      "Q1 DOUBLE PRECISION, Q3 DOUBLE PRECISION,G1 DOUBLE PRECISION, G2 DOUBLE PRECISION,G3 DOUBLE PRECISION, G4 "
      "DOUBLE PRECISION,V5 DOUBLE PRECISION,T1 DOUBLE PRECISION, T2 DOUBLE PRECISION,T3 DOUBLE PRECISION, T4 DOUBLE "
      "PRECISION,T_CW DOUBLE PRECISION,TAU1 ";
  s += std::string(tauType) + ", TAU3 " + tauType +
       ",P1 DOUBLE PRECISION, P2 DOUBLE PRECISION,P3 DOUBLE PRECISION, P4 DOUBLE PRECISION,";
  if (current) s += "P_CW DOUBLE PRECISION,";
  s += "Err1 SMALLINT,Err2 SMALLINT,Err3 SMALLINT,Err4 SMALLINT,";
  return s;
}

}  // namespace

// NRV3_DAY stands before NRV3_HOUR because the hour table's foreign key refers to it; NRV_HDR must
// already exist. Hours have no key to the header: they go when their day goes.
std::vector<dortex::plugin::FamilyTable> Nrv3Tables() {
  return {
      {"NRV3_DAY",
       "CREATE TABLE NRV3_DAY (Day_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,CurDay TIMESTAMP," +
           Values("INTEGER", false) + "Keyb SMALLINT," + kHeaderKey,
       "Day_Id", "GNR_NRV_DAY", "TRG_NRV3_DAY"},
      {"NRV3_HOUR",
       "CREATE TABLE NRV3_HOUR (Hour_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,Day_Id INTEGER,CurDay "
       "TIMESTAMP,CurHour SMALLINT," +
           Values("SMALLINT", false) +
           "Keyb SMALLINT,FOREIGN KEY (Day_Id) REFERENCES NRV3_DAY(Day_Id) ON UPDATE CASCADE ON DELETE CASCADE)",
       "Hour_Id", "GNR_NRV_HOUR", "TRG_NRV3_HOUR"},
      {"NRV3_CUR",
       "CREATE TABLE NRV3_CUR (Cur_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,CurDate TIMESTAMP,W1 DOUBLE PRECISION, "
       "W3 DOUBLE PRECISION,C1 DOUBLE PRECISION, C2 DOUBLE PRECISION,C3 DOUBLE PRECISION, C4 DOUBLE PRECISION,C5 "
       "DOUBLE PRECISION," +
           Values("NUMERIC(10)", true) +
           "Stat1 SMALLINT,Stat2 SMALLINT,Stat3 SMALLINT,Stat4 SMALLINT,Stat5 SMALLINT,StatTP SMALLINT," + kHeaderKey,
       "Cur_Id", "GNR_NRV_CUR", "TRG_NRV3_CUR"},
  };
}

std::vector<LateColumn> Nrv3LateColumns(bool withErrorColumns) {
  const std::string cur = " в таблице текущих параметров", day = " в таблице суточных параметров",
                    hour = " в таблице часовых параметров";
  auto in = [](const std::string& column, const std::string& where) {
    return "Невозможно создать столбец " + column + where;
  };
  // The TAU5 types repeat those Values gets for TAU1 and TAU3 in the same table: NUMERIC(10) for
  // current, INTEGER for day, SMALLINT for hour. Change them together.
  std::vector<LateColumn> c = {
      {"NRV3_CUR", "C5", "DOUBLE PRECISION", "Невозможно создать столбец C5"},
      {"NRV3_CUR", "P_ERROR", "SMALLINT", in("P_ERROR", cur)},
      {"NRV3_DAY", "P_ERROR", "SMALLINT", in("P_ERROR", day)},
      {"NRV3_HOUR", "P_ERROR", "SMALLINT", in("P_ERROR", hour)},
      {"NRV3_CUR", "TAU5", "NUMERIC(10)", in("TAU5", cur)},
      {"NRV3_DAY", "TAU5", "INTEGER", in("TAU5", day)},
      {"NRV3_HOUR", "TAU5", "SMALLINT", in("TAU5", hour)},
      {"NRV3_CUR", "ERR5", "SMALLINT", in("ERR5", cur)},
      {"NRV3_DAY", "ERR5", "SMALLINT", in("ERR5", day)},
      {"NRV3_HOUR", "ERR5", "SMALLINT", in("ERR5", hour)},
      {"NRV_HDR", "GLOBAL_VER", "SMALLINT", in("GLOBAL_VER", " в таблице заголовка")},
      {"NRV3_DAY", "UNFINISHED_DAY", "SMALLINT", in("UNFINISHED_DAY", " в таблице суток")},
  };
  // The three ST_ERR columns go to the current table alone; days and hours get just the GG and ZG
  // ones.
  if (withErrorColumns) {
    for (const char* col : {"GG_ERROR", "ZG_ERROR", "ST_ERR_AF1", "ST_ERR_AF2", "ST_ERR_14"})
      c.push_back({"NRV3_CUR", col, "SMALLINT", in(col, cur)});
    for (const char* col : {"GG_ERROR", "ZG_ERROR"}) c.push_back({"NRV3_DAY", col, "SMALLINT", in(col, day)});
    for (const char* col : {"GG_ERROR", "ZG_ERROR"}) c.push_back({"NRV3_HOUR", col, "SMALLINT", in(col, hour)});
  }
  for (const char* table : {"NRV3_CUR", "NRV3_HOUR", "NRV3_DAY"})
    for (int i = 1; i <= 4; ++i) {
      const std::string v = "V" + std::to_string(i);
      c.push_back({table, v, "DOUBLE PRECISION", "Невозможно создать столбец " + std::string(table) + "." + v});
    }
  return c;
}

// Writes a procedure with two selects over the same outputs: `plain` gives the current row as it
// stands, `diff` takes off the days from the date on. Both are aggregates, because the join
// repeats the current row once per day row: max gives its value back once, while sum adds each
// day. With a current Q1 of 100 and days of 3 and 4, the output is 100 - 7 = 93.
std::string TotalsProcedureSql(const TotalsProcedure& p) {
  const std::string d = ":" + p.dateParam;
  std::string outs, plain, diff, into;
  // The four lists grow together, since the select columns, the outputs and the INTO variables are
  // matched by position.
  auto add = [&](const std::string& name, const std::string& type, const std::string& asIs,
                 const std::string& minus) {
    outs += (outs.empty() ? "" : ", ") + name + " " + type;
    plain += (plain.empty() ? "" : ", ") + asIs;
    diff += (diff.empty() ? "" : ", ") + minus;
    into += (into.empty() ? ":" : ", :") + name;
  };
  // Aggregates in both forms: one row also for a header without a current
  // row (its values null).
  for (const std::string& v : p.values)
    add(v, "DOUBLE PRECISION", "max(C." + v + ")", "(max(C." + v + ") - sum(D1." + v + "))");
  for (const std::string& t : p.taus)
    add(t, "NUMERIC(10)", "max(C." + t + ")", "(max(C." + t + ") - sum(D1." + t + "))");
  for (const std::string& e : p.errors) {
    // Summed in its own subselect because these days lie before the date, outside the join. It is
    // null, not 0, when there are no earlier days.
    const std::string sub = "(select sum(D2." + e + ") from " + p.dayTable + " D2 where (D2.HDR_ID = :HDR_ID) and (D2.CURDAY < " + d + "))";
    add(e, "NUMERIC(10)", sub, sub);
  }
  for (const std::string& t : p.taus) {
    // Drops the three letters "TAU", so TAU1 gives TAU_HC1. The sum takes the rest of each day's
    // 1440 minutes: a day with TAU1 = 1400 takes off 40.
    const std::string n = t.substr(3);
    add("TAU_HC" + n, "NUMERIC(10)", "max(C." + t + ")", "(max(C." + t + ") - sum(1440 - D1." + t + "))");
  }
  // The current row of the latest meter clock (not the latest stored).
  const std::string newest = "(C.CUR_ID = :CUR)";
  // t1 only tests for day rows from the date on, so p.taus must not be empty. The sum is null
  // without such rows, and the plain select is then needed, because subtracting a null sum would
  // make the differences null.
  return "CREATE PROCEDURE " + p.name + " (HDR_ID INTEGER, " + p.dateParam + " TIMESTAMP) RETURNS (" + outs +
         ") AS DECLARE VARIABLE t1 INTEGER; DECLARE VARIABLE CUR INTEGER; begin "
         "select first 1 CUR_ID from " + p.currentTable + " where HDR_ID = :HDR_ID order by CURDATE desc, CUR_ID desc into :CUR; "
         "select sum(" + p.taus.front() + ") from " + p.dayTable + " where (HDR_ID = :HDR_ID) and (CURDAY >= " + d + ") into :t1; "
         "if (t1 is null) then for select " + plain + " from " + p.currentTable + " C where " + newest + " into " + into +
         " do suspend; else for select " + diff + " from " + p.currentTable + " C left join " + p.dayTable +
         " D1 on (D1.HDR_ID = :HDR_ID) and (D1.CURDAY >= " + d + ") where " + newest + " into " + into +
         " do suspend; end";
}

std::vector<TotalsProcedure> Nrv13TotalsProcedures() {
  TotalsProcedure p;
  p.dayTable = "NRV3_DAY";
  p.currentTable = "NRV3_CUR";
  p.values = {"Q1", "Q3", "G1", "G2", "G3", "G4", "V1", "V2", "V3", "V4", "V5"};
  p.taus = {"TAU1", "TAU3", "TAU5"};
  p.errors = {"ERR1", "ERR2", "ERR3", "ERR4", "ERR5"};
  // The pair differs only in the procedure name and the parameter name; the bodies compute the
  // same thing.
  TotalsProcedure first = p, last = p;
  first.name = "NRV13_TOTAL_FIRST2";
  first.dateParam = "FIRSTDATE";
  last.name = "NRV13_TOTAL_LAST2";
  last.dateParam = "LASTDATE";
  return {first, last};
}

std::vector<TotalsProcedure> Nrv3TotalsProcedures() {
  std::vector<TotalsProcedure> p = Nrv13TotalsProcedures();
  // Relies on the order of the Nrv13 pair, first then last. The parameter names stay as they were.
  p[0].name = "NRV3_TOTAL_FIRST3";
  p[1].name = "NRV3_TOTAL_LAST3";
  return p;
}

uint32_t CreateTotalsProcedures(TIBSQL& q, const std::vector<TotalsProcedure>& procedures) {
  auto present = [&] {
    std::set<std::string> names;
    // Closed after reading, so that the same query can run again for the second look.
    q.SetSQL("select rdb$procedure_name from rdb$procedures");
    for (q.ExecQuery(); !q.Eof(); q.Next()) names.insert(Upper(q.Field(0).AsString()));
    q.Close();
    return names;
  };
  std::set<std::string> names;
  try {
    names = present();
  } catch (...) {
    throw JQException(jq::kSystemTable, "Невозможно открыть системную таблицу");
  }
  for (const TotalsProcedure& p : procedures) {
    // A procedure is recognised by name alone and its body is not compared. A changed body reaches
    // a database that has the old one only under a new name.
    if (names.count(Upper(p.name))) continue;
    try {
      CreateSchemaObject(q.Transaction(), TotalsProcedureSql(p), {SchemaObjectKind::Procedure, p.name});
    } catch (...) {
      throw JQException(jq::kCreateIndex, "Невозможно создать ХП");
    }
  }
  // Read again so that the flags tell what the database holds now, not what was asked for.
  names = present();
  uint32_t flags = 0;
  // Bit i follows the order of `procedures`: both of a pair present gives 3, only the second gives
  // 2. The word has room for 32 procedures.
  for (size_t i = 0; i < procedures.size(); ++i)
    if (names.count(Upper(procedures[i].name))) flags |= 1u << i;
  return flags;
}

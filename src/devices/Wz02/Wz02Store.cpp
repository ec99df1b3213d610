/*
 * Describes the family's tables to the shared schema check, turns an archive into rows for the Jz
 * store, and rebuilds an archive from stored rows. Rows and LoadStored are two directions of one
 * mapping, so a column added to one usually concerns the other and Schema as well. What has no
 * column, such as a page's extra byte, is 0 after a round trip.
 */
#include "devices/Wz02/Wz02Store.h"

#include <functional>
#include <string>

#include "devices/Wz02/Wz02Protocol.h"
#include "plugin/store/StoreSteps.h"

namespace wz02 {

namespace {

// Carries the closing parenthesis of CREATE TABLE, so it must be the last piece of the statement.
constexpr const char* kHdrKey = "FOREIGN KEY (Hdr_Id) REFERENCES NRV_HDR(Hdr_Id) ON UPDATE CASCADE ON DELETE CASCADE)";

// Holds the columns that the day and hour tables share; the unfinished mark exists for days only
// and is added in Rows.
DbParams PageValues(const archive_wz::page& p) {
  return {{"V1", dortex::plugin::RealOrNull(p.V1)},
          {"P1", dortex::plugin::RealOrNull(p.P1)},
          {"TAU1", static_cast<int>(p.TAU1)},
          {"TAU1_HC", static_cast<int>(p.TAU1_HC)},
          {"SysErr1", static_cast<int>(p.SysErr1)},
          {"Err1", static_cast<int>(p.Err1)}};
}

}  // namespace

dortex::plugin::FamilySchema Schema() {
  dortex::plugin::FamilySchema s;
  const std::string values =
      "V1 DOUBLE PRECISION, V1_REVERSE DOUBLE PRECISION,P1 DOUBLE PRECISION,TAU1 NUMERIC(10), TAU1_HC "
      "NUMERIC(10),SysErr1 SMALLINT,Err1 SMALLINT,";
  // The day table stands before the hour table, whose foreign key names it. Deleting a day row
  // deletes its hours by cascade.
  s.tables = {
      {"Wz02_DAY", "CREATE TABLE Wz02_DAY (Day_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,CurDay TIMESTAMP," + values + kHdrKey,
       "Day_Id", "GNR_NRV_DAY", "TRG_Wz02_DAY"},
      {"Wz02_HOUR",
       "CREATE TABLE Wz02_HOUR (Hour_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,Day_Id INTEGER,CurDay TIMESTAMP,CurHour "
       "SMALLINT," + values + "FOREIGN KEY (Day_Id) REFERENCES Wz02_DAY(Day_Id) ON UPDATE CASCADE ON DELETE CASCADE)",
       "Hour_Id", "GNR_NRV_HOUR", "TRG_Wz02_HOUR"},
      {"Wz02_CUR",
       std::string("CREATE TABLE Wz02_CUR (Cur_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,CurDate TIMESTAMP,V1 DOUBLE "
                   "PRECISION, V1_REVERSE DOUBLE PRECISION,C1 DOUBLE PRECISION,P1 DOUBLE PRECISION,TAU1 NUMERIC(10), "
                   "TAU1_HC NUMERIC(10),SysErr1 SMALLINT,Err1 SMALLINT,") + kHdrKey,
       "Cur_Id", "GNR_NRV_CUR", "TRG_Wz02_CUR"},
  };
  // CREATE TABLE above leaves out UNFINISHED_DAY. It is added here when missing, so new and
  // existing tables end up alike; Rows and LoadStored both rely on the column.
  s.afterTables = [](TIBSQL& q) {
    dortex::plugin::AddMissingColumns(
        q, {{"WZ02_DAY", "UNFINISHED_DAY", "SMALLINT", "Невозможно создать столбец UNFINISHED_DAY в таблице суток"}});
  };
  s.deviceType = "Блоки индикации";
  // Keeps the order of kModels, since the result of ModelIndex later serves as the position in the
  // list of model ids.
  for (const Model& m : kModels) s.modelNames.push_back(m.name);
  s.numMask = "00000000";
  s.dllId = kDllId;
  return s;
}

const JzStoreTables& StoreTables() {
  static const JzStoreTables t = [] {
    JzStoreTables x;
    x.deviceName = kFamilyName;
    x.failures.rowsEnd1022 = true;  // the header's failure is the step's own
    x.day = "Wz02_DAY";
    x.hour = "Wz02_HOUR";
    x.current = "Wz02_CUR";
    x.unfinishedDays = true;
    return x;
  }();
  return t;
}

JzStoreRows Rows(const archive_wz& a) {
  JzStoreRows r;
  for (const archive_wz::page& d : a.days) {
    DbParams v = PageValues(d);
    v.emplace_back("UNFINISHED_DAY", d.unfinished ? 1 : 0);
    r.days.push_back({d.date, v});
  }
  for (const archive_wz::page& h : a.hours) r.hours.push_back({h.date, PageValues(h)});
  r.current = {{"C1", dortex::plugin::RealOrNull(a.C1)},
               {"V1", dortex::plugin::RealOrNull(a.V1)},
               {"P1", dortex::plugin::RealOrNull(a.P1)},
               {"TAU1", static_cast<int64_t>(a.TAU1)},
               {"TAU1_HC", static_cast<int64_t>(static_cast<int32_t>(a.TAU1_HC))},
               {"SysErr1", static_cast<int>(a.SysErr1)},
               {"Err1", static_cast<int>(a.Err1)}};
  r.deviceTime = a.device_clock;
  r.netAddress = a.net_number;
  r.modelCode = a.Version();
  // Kind 1 and second byte 2 give 1 * 256 + 2 = 258, which LoadStored splits back into the two
  // bytes.
  r.hdrVer = a.HeaderVersion();
  return r;
}

namespace {

// A stored day or hour row as an archive page.
archive_wz::page PageOfRow(const TIBSQL& q, const char* dateField) {
  archive_wz::page p;
  p.date = q.FieldByName(dateField).AsDateTime();
  p.V1 = static_cast<float>(JzNumber(q, "V1"));
  p.P1 = JzNumber(q, "P1");
  p.TAU1 = static_cast<uint16_t>(JzWhole(q, "TAU1"));
  p.TAU1_HC = static_cast<uint16_t>(JzWhole(q, "TAU1_HC"));
  p.Err1 = static_cast<uint8_t>(JzWhole(q, "ERR1"));
  p.SysErr1 = static_cast<uint8_t>(JzWhole(q, "SYSERR1"));
  return p;
}

}  // namespace

void LoadStored(TIBTransaction& trn, int32_t devId, archive_wz& a) {
  // Starting from an empty archive keeps values of an earlier device out of fields that no row
  // fills.
  a = archive_wz{};
  JzStoredVisitor v;
  v.device = [&](const TIBSQL& q) { a.device_number = static_cast<uint32_t>(JzWhole(q, "DEV_NUM")); };
  v.header = [&](const TIBSQL& q) {
    const auto ver = static_cast<uint16_t>(JzWhole(q, "HDR_VER"));
    const auto global = static_cast<uint16_t>(JzWhole(q, "GLOBAL_VER"));
    // The low byte goes first, as Version() expects: version 1 gives the bytes 1 and 0.
    a.ident[4] = static_cast<uint8_t>(global & 0xFF);
    a.ident[5] = static_cast<uint8_t>(global >> 8);
    a.ident[6] = static_cast<uint8_t>(ver >> 8);
    a.ident[7] = static_cast<uint8_t>(ver & 0xFF);
    a.net_number = static_cast<int16_t>(JzWhole(q, "HDR_NET"));
  };
  v.current = [&](const TIBSQL& q) {
    a.device_clock = q.FieldByName("CURDATE").AsDateTime();
    a.C1 = static_cast<float>(JzNumber(q, "C1"));
    a.V1 = JzNumber(q, "V1");
    a.P1 = JzNumber(q, "P1");
    a.TAU1 = static_cast<uint32_t>(JzWhole(q, "TAU1"));
    a.TAU1_HC = static_cast<uint32_t>(JzWhole(q, "TAU1_HC"));
    a.SysErr1 = static_cast<uint16_t>(JzWhole(q, "SYSERR1"));
    a.Err1 = static_cast<uint16_t>(JzWhole(q, "ERR1"));
  };
  v.day = [&](const TIBSQL& d) {
    archive_wz::page day = PageOfRow(d, "CURDAY");
    day.unfinished = JzWhole(d, "UNFINISHED_DAY") != 0 ? 1 : 0;
    a.days.push_back(day);
  };
  v.hour = [&](const TIBSQL& h) { a.hours.push_back(PageOfRow(h, "CURDAY")); };
  // The handlers capture the archive by reference and append each page as it is delivered, so the
  // visit decides the order of both lists.
  VisitJzStored(trn, devId, StoreTables(), v);
}

}  // namespace wz02

#include "devices/Wz02/Wz02Store.h"

#include "devices/Wz02/Wz02Protocol.h"
#include "plugin/store/StoreSteps.h"

namespace wz02 {

namespace {

constexpr const char* kHdrKey = "FOREIGN KEY (Hdr_Id) REFERENCES NRV_HDR(Hdr_Id) ON UPDATE CASCADE ON DELETE CASCADE)";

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
  s.afterTables = [](TIBSQL& q) {
    dortex::plugin::AddMissingColumns(
        q, {{"WZ02_DAY", "UNFINISHED_DAY", "SMALLINT", "Невозможно создать столбец UNFINISHED_DAY в таблице суток"}});
  };
  s.deviceType = "Блоки индикации";
  for (const Model& m : kModels) s.modelNames.push_back(m.name);
  s.numMask = "00000000";
  s.dllId = kDllId;
  return s;
}

const JzStoreTables& StoreTables() {
  static const JzStoreTables t = [] {
    JzStoreTables x;
    x.deviceName = kFamilyName;
    x.logTag = "[ЩЮ-02]";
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
               {"V1_REVERSE", dortex::plugin::RealOrNull(a.V1_reverse)},
               {"P1", dortex::plugin::RealOrNull(a.P1)},
               {"TAU1", static_cast<int64_t>(a.TAU1)},
               {"TAU1_HC", static_cast<int64_t>(static_cast<int32_t>(a.TAU1_HC))},
               {"SysErr1", static_cast<int>(a.SysErr1)},
               {"Err1", static_cast<int>(a.Err1)}};
  r.deviceTime = a.device_clock;
  r.netAddress = a.net_number;
  r.modelCode = a.Version();
  r.hdrVer = a.HeaderVersion();
  return r;
}

void LoadStored(TIBTransaction& trn, int32_t devId, archive_wz& a) {
  TIBSQL q(trn), days(trn), hours(trn);
  auto num = [](const TIBSQL& s, const char* name) {
    const DbValue& v = s.FieldByName(name);
    return v.IsNull() ? 0.0 : v.AsDouble();
  };
  auto whole = [](const TIBSQL& s, const char* name) {
    const DbValue& v = s.FieldByName(name);
    return v.IsNull() ? int64_t{0} : v.AsInt64();
  };
  auto page = [&](const TIBSQL& s, const char* dateField) {
    archive_wz::page p;
    p.date = s.FieldByName(dateField).AsDateTime();
    p.V1 = static_cast<float>(num(s, "V1"));
    p.P1 = num(s, "P1");
    p.TAU1 = static_cast<uint16_t>(whole(s, "TAU1"));
    p.TAU1_HC = static_cast<uint16_t>(whole(s, "TAU1_HC"));
    p.Err1 = static_cast<uint8_t>(whole(s, "ERR1"));
    p.SysErr1 = static_cast<uint8_t>(whole(s, "SYSERR1"));
    return p;
  };
  a = archive_wz{};
  q.SetSQL("select * from DEVICES where DEV_ID = :ID");
  q.ParamByName("ID") = devId;
  q.ExecQuery();
  if (!q.Eof()) a.device_number = static_cast<uint32_t>(whole(q, "DEV_NUM"));
  q.Close();
  q.SetSQL("select * from NRV_HDR where DEV_ID = :ID");
  q.ParamByName("ID") = devId;
  q.ExecQuery();
  if (q.Eof()) {
    q.Close();
    return;
  }
  const int32_t hdr = q.FieldByName("HDR_ID").AsInteger();
  const int64_t ver = whole(q, "HDR_VER"), global = whole(q, "GLOBAL_VER");
  a.ident[6] = static_cast<uint8_t>(ver >> 8);
  a.ident[7] = static_cast<uint8_t>(ver & 0xFF);
  a.ident[4] = static_cast<uint8_t>(global & 0xFF);
  a.ident[5] = static_cast<uint8_t>((global >> 8) & 0xFF);
  a.net_number = static_cast<int16_t>(whole(q, "HDR_NET"));
  q.Close();
  q.SetSQL("select * from Wz02_CUR where HDR_ID = :H order by CURDATE desc");
  q.ParamByName("H") = hdr;
  q.ExecQuery();
  if (!q.Eof()) {
    a.device_clock = q.FieldByName("CURDATE").AsDateTime();
    a.C1 = static_cast<float>(num(q, "C1"));
    a.V1 = num(q, "V1");
    a.V1_reverse = num(q, "V1_REVERSE");
    a.P1 = num(q, "P1");
    a.TAU1 = static_cast<uint32_t>(whole(q, "TAU1"));
    a.TAU1_HC = static_cast<uint32_t>(whole(q, "TAU1_HC"));
    a.SysErr1 = static_cast<uint16_t>(whole(q, "SYSERR1"));
    a.Err1 = static_cast<uint16_t>(whole(q, "ERR1"));
  }
  q.Close();
  days.SetSQL("select * from Wz02_DAY where (HDR_ID = :H) order by CURDAY desc");
  days.ParamByName("H") = hdr;
  for (days.ExecQuery(); !days.Eof(); days.Next()) {
    archive_wz::page d = page(days, "CURDAY");
    d.unfinished = whole(days, "UNFINISHED_DAY") != 0 ? 1 : 0;
    a.days.push_back(d);
    hours.SetSQL("select * from Wz02_HOUR where DAY_ID = :D order by CURHOUR desc");
    hours.ParamByName("D") = days.FieldByName("DAY_ID").AsInteger();
    for (hours.ExecQuery(); !hours.Eof(); hours.Next()) a.hours.push_back(page(hours, "CURDAY"));
    hours.Close();
  }
  days.Close();
}

}  // namespace wz02

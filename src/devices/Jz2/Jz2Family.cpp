/*
 * Ties the ZA-01.1.1 to the shared Jz code: the tables and columns it needs, the way a read
 * becomes rows, and the functions called for images, files and exports. Its days, hours and
 * current values go into the JZ1 tables, which the schema widens with further columns, and a
 * journal table is added. Column names in the schema, in Jz2Rows and in LoadJz2Stored are linked
 * by their text alone, so a renamed column has to be changed in all three.
 */
#include "devices/Jz2/Jz2Family.h"

#include "devices/Jz2/Jz2Transfer.h"

namespace {

// The last parenthesis closes the CREATE TABLE statement this is appended to. Through the cascade,
// deleting a header row also deletes its journal rows.
constexpr const char* kHeaderKey = "FOREIGN KEY (Hdr_Id) REFERENCES NRV_HDR(Hdr_Id) ON UPDATE CASCADE ON DELETE CASCADE)";

}  // namespace

const std::vector<dortex::plugin::FamilyColumn>& Jz2AddedColumns() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const std::vector<dortex::plugin::FamilyColumn> columns = [] {
    struct Added {
      const char* table;
      const char* column;
      const char* type;
      // The Russian adjective that ends the error text: ERR1 of JZ1_HOUR is reported as a column
      // that cannot be created "в таблице часовых параметров".
      const char* where;
    };
    // Seven entries are for JZ1_CUR, seven for JZ1_DAY and four for JZ1_HOUR. Names such as ERR1
    // recur, so only table and column together identify an entry.
    const Added added[] = {
        {"JZ1_CUR", "TAU_WORK", "NUMERIC(10)", "текущих"},   {"JZ1_CUR", "TAU1_ERR", "NUMERIC(10)", "текущих"},
        {"JZ1_CUR", "TAU2_ERR", "NUMERIC(10)", "текущих"},   {"JZ1_CUR", "ERR1", "SMALLINT", "текущих"},
        {"JZ1_CUR", "ERR2", "SMALLINT", "текущих"},          {"JZ1_CUR", "VER_FLASH", "SMALLINT", "текущих"},
        {"JZ1_CUR", "VER_LOADER", "SMALLINT", "текущих"},    {"JZ1_DAY", "VF1", "DOUBLE PRECISION", "суточных"},
        {"JZ1_DAY", "VF2", "DOUBLE PRECISION", "суточных"},  {"JZ1_DAY", "TAU1_ERR", "NUMERIC(10)", "суточных"},
        {"JZ1_DAY", "TAU2_ERR", "NUMERIC(10)", "суточных"},  {"JZ1_DAY", "ERR1", "SMALLINT", "суточных"},
        {"JZ1_DAY", "ERR2", "SMALLINT", "суточных"},         {"JZ1_DAY", "UNFINISHED_DAY", "SMALLINT", "суточных"},
        {"JZ1_HOUR", "TAU1_ERR", "INTEGER", "часовых"},      {"JZ1_HOUR", "TAU2_ERR", "INTEGER", "часовых"},
        {"JZ1_HOUR", "ERR1", "SMALLINT", "часовых"},         {"JZ1_HOUR", "ERR2", "SMALLINT", "часовых"},
    };
    std::vector<dortex::plugin::FamilyColumn> out;
    for (const Added& a : added)
      out.push_back({a.table, a.column, a.type,
                     std::string("Невозможно создать столбец ") + a.column + " в таблице " + a.where + " параметров"});
    return out;
  }();
  return columns;
}

dortex::plugin::FamilySchema Jz2Schema() {
  dortex::plugin::FamilySchema s;
  s.tables = JzBasicTables();
  s.tables.push_back(
      dortex::plugin::FamilyTable{"JZ2_JOURNAL",
       std::string("CREATE TABLE JZ2_JOURNAL (Journal_Id INTEGER NOT NULL UNIQUE,Hdr_Id SMALLINT,CurDate TIMESTAMP,"
                   "N_PARAM SMALLINT,PARAM NUMERIC(10),") +
           kHeaderKey,
       "Journal_Id", "GNR_NRV_JOURNAL", "TRG_JZ2_JOURNAL"});
  // Has to run after the table step, because a column can be added only to a table that exists. It
  // also serves a database where the JZ1 tables were made earlier without these columns.
  s.afterTables = [](TIBSQL& q) { dortex::plugin::AddMissingColumns(q, Jz2AddedColumns()); };
  s.deviceType = kJz2DeviceType;
  s.modelNames = {kJz2Model};
  s.numMask = "00000";
  s.dllId = kJz2DllId;
  return s;
}

// Carries over only what has a column in the JZ1 tables. Current values such as P1, Q1, wordA and
// correction are left out, and so are the journal records.
JzStoreRows Jz2Rows(const archive_jz2& a) {
  JzStoreRows r;
  // Unfinished days are kept too, told apart by their UNFINISHED_DAY value.
  for (const jz2_layout::day_record& d : a.days)
    r.days.push_back({d.date,
                      {{"V1", d.V1},
                       {"V2", d.V2},
                       {"VF1", d.VF1},
                       {"VF2", d.VF2},
                       {"TAU1", static_cast<int>(d.TAU1)},
                       {"TAU2", static_cast<int>(d.TAU2)},
                       {"TAU1_ERR", static_cast<int>(d.TAU1_ERR)},
                       {"TAU2_ERR", static_cast<int>(d.TAU2_ERR)},
                       {"ERR1", static_cast<int>(d.ERR1)},
                       {"ERR2", static_cast<int>(d.ERR2)},
                       {"UNFINISHED_DAY", static_cast<int>(d.UNFINISHED_DAY)}}});
  for (const jz2_layout::hour_record& h : a.hours)
    r.hours.push_back({h.date,
                       {{"V1", h.V1},
                        {"V2", h.V2},
                        {"TAU1", static_cast<int>(h.TAU1)},
                        {"TAU2", static_cast<int>(h.TAU2)},
                        {"TAU1_ERR", static_cast<int>(h.TAU1_ERR)},
                        {"TAU2_ERR", static_cast<int>(h.TAU2_ERR)},
                        {"ERR1", static_cast<int>(h.ERR1)},
                        {"ERR2", static_cast<int>(h.ERR2)}}});
  const jz2_layout::current_fields& c = a.current_part();
  r.current = {{"C1", c.C1},
               {"C2", c.C2},
               {"V1", c.V1},
               {"V2", c.V2},
               {"TAU_WORK", static_cast<int64_t>(c.TAU_WORK)},
               {"TAU1", static_cast<int64_t>(c.TAU1)},
               {"TAU2", static_cast<int64_t>(c.TAU2)},
               {"TAU1_ERR", static_cast<int64_t>(c.TAU1_ERR)},
               {"TAU2_ERR", static_cast<int64_t>(c.TAU2_ERR)},
               {"ERR1", static_cast<int>(c.ERR1)},
               {"ERR2", static_cast<int>(c.ERR2)},
               {"VER_FLASH", static_cast<int>(c.VER_FLASH)},
               {"VER_LOADER", static_cast<int>(c.VER_LOADER)}};
  r.deviceTime = a.device_time;
  r.netAddress = a.net_address;
  r.modelCode = a.model_code;
  return r;
}

// LoadJz2Stored itself calls Jz2Family(), so the initializer may only store the function and must
// not call it: entering the initialization of a static again from within is undefined behaviour.
const JzFamily<jz2_layout>& Jz2Family() {
  static const JzFamily<jz2_layout> family = [] {
    JzFamily<jz2_layout> f;
    f.logTag = "[ZA-01.1.1]";
    f.models = {jz2_layout::kModelCode};
    // The same sizes are used on collector images in Jz2Transfer.cpp: 11 and 77 bytes in
    // Jz2ImageHead, 35 per day and 16 per hour in DecodeJz2Image. They have to change together.
    f.sizes = {11, 77, 35, 16};
    f.records = {{"GetCurrentParam", jz2_layout::kCurrentSize, 8, 0x51, false},
                 {"GetDayRecord", jz2_layout::kRawDay, 12, 0x52},
                 {"GetHourRecord", jz2_layout::kRawHour, 7, 0x53},
                 {"GetJournalRecord", jz2_layout::kRawJournal, 17, 0x54}};
    f.tables.deviceName = kJz2Model;
    f.tables.day = "JZ1_DAY";
    f.tables.hour = "JZ1_HOUR";
    f.tables.current = "JZ1_CUR";
    f.tables.unfinishedDays = true;
    f.tables.hdrVer = jz2_layout::kModelCode;
    // A failed closing is tried again by the read's step, in the open
    // transaction.
    f.tables.failures.closingLeavesOpen = true;
    f.rows = Jz2Rows;
    f.imageHead = Jz2ImageHead;
    // The lambda is needed because DecodeJz2Image has a third parameter, the callback for rejected
    // records. Its default does not belong to the function's type, so the function would not fit a
    // call with two arguments.
    f.decodeImage = [](const JzImage& image, archive_jz2& a) { return DecodeJz2Image(image, a); };
    f.loadStored = LoadJz2Stored;
    f.writeBlock = WriteJz2DeviceBlock;
    f.readBlock = ReadJz2DeviceBlock;
    return f;
  }();
  return family;
}

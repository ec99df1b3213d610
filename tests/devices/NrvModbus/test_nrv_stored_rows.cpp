// Every Nrv Modbus plug-in reads its simulated meter over a pseudo-terminal
// into a real embedded database, and every column of every row the read
// stores holds what the meter held: the meter's memory and the expected
// values both come from the family's layout written in the tests
// (NrvLayouts), never from the plug-in's own column tables.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "NrvLayouts.h"
#include "NrvLinkTest.h"
#include "PluginDb.h"
#include "runtime/DateTime.h"
#include "runtime/Logging.h"
#include "runtime/settings/SettingsStore.h"

namespace {

using nrvsim::layout::Expected;
using nrvsim::layout::FamilyLayout;
using nrvsim::layout::Field;
using nrvsim::layout::Fields;
using nrvsim::layout::From;

struct Case {
  const FamilyLayout& (*layout)();
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.layout().name; }

// A value as its text of 15 significant digits reads back.
double FifteenDigits(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.15g", v);
  return std::strtod(text, nullptr);
}

// A stored row's source: its key date and the bytes its fields lie in.
struct Source {
  TDateTime key;
  const uint8_t* record = nullptr;  // day and hour rows
  int unfinished = 0;               // day rows: 1 for the open day
};

class NrvStoredRows : public ::testing::TestWithParam<Case> {
 protected:
  // Reads the meter through its plug-in into a new database and checks
  // every row stored: the meter's records, the open day when one is given,
  // the current values, the device, its header row and the journal line.
  void ReadAndCheck(const FamilyLayout& f, const nrvsim::layout::Meter& meter, const nrvsim::Bytes& openDay) {
    LoadedPlugin plugin(f.plugin);
    ASSERT_TRUE(plugin.Loaded());
    PluginDb db;
    ASSERT_TRUE(db.Init(plugin));
    nrvsim::Simulator sim(f.table, meter.memory);
    auto link = kNrvSerial.make();
    link->Peer().SetAnswer(nrvsim::AnswerFunction(sim));
    ChannelHandle channel = link->Open();
    ASSERT_TRUE(channel);
    MessageQueue window;
    TransferHandle transfer = db.Transfer(plugin, &link->lib.ks, channel, &window);
    ASSERT_TRUE(transfer);
    stFunctionParams read;
    read.CommandCode = kCmdReadArchives;
    read.Scheduled = 1;
    read.ReadDays = 1;
    read.ReadHours = 1;
    read.ReadAllDevices = 1;
    const Finished done = RunCommand(plugin, window, transfer, read);
    plugin.deinitTransfer(transfer);
    plugin.deinit();
    link->lib.ks.CloseChannel(channel);
    ASSERT_EQ(done.code, uintptr_t{kCmdReadArchives}) << done.error << " " << done.text;

    EXPECT_EQ(db.Value("select count(*) from DEVICES where DEV_NUM = 13579 and DEV_BUSY = 0 and "
                       "DEV_DATEREAD is not null"),
              1);
    EXPECT_EQ(db.Value("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID where "
                       "m.MODEL_NAME = '" +
                       f.modelName + "'"),
              1);
    EXPECT_EQ(db.Value("select count(*) from NRV_HDR h join DEVICES d on d.DEV_ID = h.DEV_ID"), 1);
    EXPECT_EQ(db.Value("select HDR_NET from NRV_HDR"), 0);
    EXPECT_EQ(db.Value("select HDR_VER from NRV_HDR"), f.version);
    EXPECT_EQ(db.Value("select GLOBAL_VER from NRV_HDR"), f.model);
    EXPECT_EQ(db.Value("select count(*) from LOG where LOG_EVENT = 'Считан прибор " + f.meterName + " №13579'"), 1);

    auto c = db.tdb.Connect();
    TIBTransaction trn(*c, {"read_committed", "rec_version", "nowait"});
    const double hdrId = db.Value("select HDR_ID from NRV_HDR");
    auto isHeader = [&](const DbValue& v, const Source&) { EXPECT_EQ(v.AsDouble(), hdrId); };
    auto isId = [](const DbValue& v, const Source&) { EXPECT_FALSE(v.IsNull()); };
    auto isKey = [](const DbValue&, const Source&) {};  // matched the row to its record

    std::vector<Source> days, hours;
    for (const auto& r : meter.days) days.push_back({EncodeDate(2000 + r[0], r[1], r[2]), r.data()});
    if (!openDay.empty()) days.push_back({EncodeDate(2000 + openDay[0], openDay[1], openDay[2]), openDay.data(), 1});
    for (const auto& r : meter.hours)
      hours.push_back({EncodeDateTime(2000 + r[0], r[1], r[2], r[3], 0, 0), r.data()});
    auto record = [](const Source& s, const Field&) { return s.record; };

    CheckTable(trn, f.dayTable, "CURDAY", f.day, days, record,
               {{"DAY_ID", isId},
                {"HDR_ID", isHeader},
                {"CURDAY", isKey},
                {"UNFINISHED_DAY", [](const DbValue& v, const Source& s) { EXPECT_EQ(v.AsDouble(), s.unfinished); }}});
    CheckTable(trn, f.hourTable, "CURDAY", f.hour, hours, record,
               {{"HOUR_ID", isId},
                {"HDR_ID", isHeader},
                {"CURDAY", isKey},
                {"CURHOUR", [](const DbValue& v, const Source& s) { EXPECT_EQ(v.AsDouble(), s.record[3] + 1); }},
                {"DAY_ID", [&](const DbValue& v, const Source& s) {
                   char day[16];
                   std::snprintf(day, sizeof day, "%04d-%02d-%02d", 2000 + s.record[0], s.record[1], s.record[2]);
                   EXPECT_EQ(v.AsDouble(),
                             db.Value("select DAY_ID from " + f.dayTable + " where CURDAY = '" + day + "'"));
                 }}});
    const std::vector<Source> current = {{meter.clock}};
    CheckTable(trn, f.curTable, "CURDATE", f.current, current,
               [&](const Source&, const Field& field) {
                 return (field.from == From::Settings ? meter.settings : meter.input).data();
               },
               {{"CUR_ID", isId},
                {"HDR_ID", isHeader},
                {"CURDATE", isKey},
                {"SETTINGS", [&](const DbValue& v, const Source&) {
                   EXPECT_EQ(v.AsString(), std::string(meter.settings.begin(), meter.settings.end()));
                 }}});
  }

  // The rows of the table, checked column by column against the layout.
  // `special` checks the columns the layout does not describe (ids, dates,
  // flags, the settings blob); any other column the layout lacks fails.
  void CheckTable(TIBTransaction& trn, const std::string& table, const std::string& keyColumn, const Fields& fields,
                  const std::vector<Source>& sources,
                  const std::function<const uint8_t*(const Source&, const Field&)>& base,
                  const std::map<std::string, std::function<void(const DbValue&, const Source&)>>& special) {
    SCOPED_TRACE(table);
    std::map<std::string, const Field*> byName;
    for (const Field& f : fields) byName[f.column] = &f;
    TIBSQL q(trn);
    q.SetSQL("select * from " + table + " order by " + keyColumn);
    size_t rows = 0;
    for (q.ExecQuery(); !q.Eof(); q.Next(), ++rows) {
      const TDateTime key = q.FieldByName(keyColumn).AsDateTime();
      const Source* src = nullptr;
      for (const Source& s : sources)
        if (std::fabs(s.key - key) < 1e-6) src = &s;
      ASSERT_TRUE(src) << "a row of " << key << " that the meter did not hold";
      std::set<std::string> seen;
      for (int i = 0; i < q.FieldCount(); ++i) {
        const std::string name = q.Columns()[static_cast<size_t>(i)].name;
        const DbValue& v = q.Field(i);
        SCOPED_TRACE(name + " of the row of " + std::to_string(key));
        if (auto s = special.find(name); s != special.end()) {
          s->second(v, *src);
          continue;
        }
        auto it = byName.find(name);
        if (it == byName.end()) {
          ADD_FAILURE() << "a column the layout does not know";
          continue;
        }
        seen.insert(name);
        const std::optional<double> want = Expected(base(*src, *it->second), *it->second);
        if (!want) {
          EXPECT_TRUE(v.IsNull());
          continue;
        }
        ASSERT_FALSE(v.IsNull());
        // Reals are stored with 15 significant digits.
        EXPECT_DOUBLE_EQ(v.AsDouble(), FifteenDigits(*want));
      }
      for (const Field& f : fields) EXPECT_TRUE(seen.count(f.column)) << f.column << " is no column of " << table;
    }
    EXPECT_EQ(rows, sources.size());
  }
};

TEST_P(NrvStoredRows, EveryColumnHoldsWhatTheMeterHeld) {
  const FamilyLayout& f = GetParam().layout();
  const nrvsim::layout::Meter meter = nrvsim::layout::BuildMeter(f);
  // The layout's field types and the meter's byte-order maps agree.
  nrvsim::Bytes settings = meter.settings, input = meter.input;
  nrvsim::layout::Reorder(settings, f.settingsMap);
  nrvsim::layout::Reorder(input, f.inputMap);
  EXPECT_EQ(settings, meter.memory.holding);
  EXPECT_EQ(input, meter.memory.input);

  ReadAndCheck(f, meter, {});
}

// The read builds the day the meter has not closed yet from its hours and
// stores it beside the closed days, with those hours under it.
TEST_P(NrvStoredRows, TheOpenDayIsBuiltFromItsHours) {
  const FamilyLayout& f = GetParam().layout();
  const nrvsim::layout::Meter meter = nrvsim::layout::BuildMeter(f, true);
  const std::vector<nrvsim::Bytes> days(meter.days.rbegin(), meter.days.rend());
  const std::vector<nrvsim::Bytes> hours(meter.hours.rbegin(), meter.hours.rbegin() + 3);  // 15.03 02:00 .. 00:00
  ReadAndCheck(f, meter, nrvsim::layout::OpenDay(f, days, hours));
}

// A read whose store the database refuses ends as the family's store says:
// a refused day row is the hour step's own failure (1003) for every family
// but ЩЮ-03, whose store ends it with 1022; a refused current row is 1022
// everywhere. The server's message follows the text, the result keeps its
// last word, the exchange log the whole text, and nothing is stored.
TEST_P(NrvStoredRows, ARefusedStoreEndsWithTheFamilysCodeAndSaysWhy) {
  const FamilyLayout& f = GetParam().layout();
  const bool wz03 = f.name == "Wz03";
  struct Refusal {
    const char* what;
    std::string table;
    int32_t code;
    std::string head;
    bool storeLine;  // "[ExchangeThread::SaveInDB] [ЩЮ-03] ..." in the exchange log
  };
  const std::string step = "Невозможно выполнить команду GetHourArch_u()";
  const std::string store = "Невозможно сохранить прибор в базе данных";
  const Refusal refusals[] = {
      {"a day row", f.dayTable, wz03 ? 1022 : 1003, wz03 ? store : step, false},
      {"the current row", f.curTable, 1022, store, wz03},
  };
  const std::string disk =
      "I/O error during \"write\" operation for file \"/home/operator/Документы/Дортекс/Базы данных/Котельная "
      "12/read.fdb\"\nError while trying to write to file\nNo space left on device";
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    const nrvsim::layout::Meter meter = nrvsim::layout::BuildMeter(f);
    LoadedPlugin plugin(f.plugin);
    ASSERT_TRUE(plugin.Loaded());
    PluginDb db;
    ASSERT_TRUE(db.Init(plugin));
    {
      auto c = db.tdb.Connect();
      ExecSql(*c, "create exception E_FULL '" + disk + "'");
      ExecSql(*c, "create trigger T_FULL for " + r.table + " before insert as begin exception E_FULL; end");
    }
    nrvsim::Simulator sim(f.table, meter.memory);
    auto link = kNrvSerial.make();
    // The exchange log of the settings the line's test made.
    dortex::SettingsStore& settings = dortex::SettingsStore::Instance();
    settings.WriteBool(dortex::kSettingsKey, "Logging", true);
    std::filesystem::create_directories(settings.GetString(dortex::kSettingsKey, "DocumentsFolder").value_or("") +
                                        "/Dortex");
    ResetLoggingState();
    ClearLog();
    link->Peer().SetAnswer(nrvsim::AnswerFunction(sim));
    ChannelHandle channel = link->Open();
    ASSERT_TRUE(channel);
    MessageQueue window;
    TransferHandle transfer = db.Transfer(plugin, &link->lib.ks, channel, &window);
    ASSERT_TRUE(transfer);
    stFunctionParams read;
    read.CommandCode = kCmdReadArchives;
    read.Scheduled = 1;
    read.ReadDays = 1;
    read.ReadHours = 1;
    read.ReadAllDevices = 1;
    const Finished done = RunCommand(plugin, window, transfer, read);
    plugin.deinitTransfer(transfer);
    plugin.deinit();
    link->lib.ks.CloseChannel(channel);

    EXPECT_EQ(done.code, uintptr_t{kCmdError});
    EXPECT_EQ(done.error, r.code) << done.text;
    EXPECT_EQ(done.text.rfind(r.head + "\n", 0), 0u) << done.text;
    // The server's last word (here the trigger's line) within the 127.
    EXPECT_NE(done.text.find("T_FULL"), std::string::npos) << done.text;
    std::ifstream in(LogPath());
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(r.head + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Котельная 12/read.fdb\"\nError while trying to write to file\nNo space left on device"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("[ExchangeThread::SaveInDB] [ЩЮ-03] ") != std::string::npos, r.storeLine) << log;
    EXPECT_EQ(db.Value("select count(*) from NRV_HDR"), 0);
    EXPECT_EQ(db.Value("select count(*) from " + f.dayTable), 0);
    EXPECT_EQ(db.Value("select count(*) from DEVICES"), 0);
    ResetLoggingState();
  }
}

std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.layout().name; }

INSTANTIATE_TEST_SUITE_P(Families, NrvStoredRows,
                         ::testing::Values(Case{nrvsim::layout::Nrv100Layout}, Case{nrvsim::layout::Nrv130Layout},
                                           Case{nrvsim::layout::Nrv30Layout}, Case{nrvsim::layout::Nrv20Layout},
                                           Case{nrvsim::layout::Nrv120Layout}, Case{nrvsim::layout::Wz03Layout}),
                         CaseName);

}  // namespace

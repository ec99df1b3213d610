// Doz7_Dev loaded as the main program loads it, reading the simulated meter
// through the real serial transport into a real embedded database; export
// and import of the device through a device file.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "PluginFixture.h"
#include "TransportLoader.h"
#include "Vkt7Simulator.h"
#include "app/db/MainSchema.h"
#include "runtime/Logging.h"
#include "common/analyser/DataAnalizer.h"
#include "common/analyser/TestScript.h"
#include "runtime/Plugin.h"
#include "devices/Doz7/Archive.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/events/MessageQueue.h"
#include "runtime/events/OperatorPrompt.h"
#include "sim/StreamPeer.h"

namespace {

class Doz7Plugin : public PluginFixture {
 protected:
  Doz7Plugin() : PluginFixture("Doz7_Dev", 500, 200) {}
  void SetUp() override {
    PluginFixture::SetUp();
    pty_.SetAnswer(vkt7sim::AnswerFunction(sim_));
  }

  // Command 18: the device's block written to `file`.
  Finished Export(std::FILE* file, int32_t devId) {
    stFunctionParams exp;
    exp.CommandCode = kCmdExportDevice;
    exp.Data = file;
    exp.DevId = devId;
    return Run(transfer_, exp);
  }

  struct Rows {
    int months, totals, days, hours, cur;
    bool operator==(const Rows&) const = default;
  };
  static Rows RowsOf(TestDatabase& tdb) {
    return {Count(tdb, "select count(*) from DOZ7_MONTH"), Count(tdb, "select count(*) from DOZ7_TOTAL"),
            Count(tdb, "select count(*) from DOZ7_DAY"), Count(tdb, "select count(*) from DOZ7_HOUR"),
            Count(tdb, "select count(*) from DOZ7_CUR")};
  }

  vkt7sim::Simulator sim_;
};

TEST_F(Doz7Plugin, AReadStoresTheMeterAndASecondReadOnlyWhatIsNew) {
  transfer_ = Transfer(transferDb_.get(), true);
  ASSERT_TRUE(transfer_);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  EXPECT_GT(f.devId, 0);
  Rows r = RowsOf(tdb_);
  EXPECT_EQ(r.days, 6);     // 10..15 March
  EXPECT_EQ(r.months, 3);   // the 1st of January, February, March
  EXPECT_EQ(r.totals, 3);
  EXPECT_EQ(r.hours, 38);   // 14 March 00:00 .. 15 March 13:00
  EXPECT_EQ(r.cur, 1);
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = '12345' and DEV_BUSY = 0"), 1);
  EXPECT_EQ(Count("select GLOBAL_VER from NRV_HDR"), 1);
  EXPECT_EQ(Count("select HDR_VER from NRV_HDR"), 0x27);
  EXPECT_EQ(Count("select count(*) from LOG where LOG_EVENT = 'Считан прибор ВКТ-7 №12345'"), 1);
  EXPECT_EQ(Count("select CDB from DOZ7_CUR"), 3);
  EXPECT_EQ(Count("select count(*) from DOZ7_CUR where C1_TCW = 8.5 and C1_TCW_Q = 0"), 1);
  EXPECT_EQ(Count("select count(*) from DOZ7_HOUR h join DOZ7_DAY d on d.DAY_ID = h.DAY_ID "
                  "where d.CURDAY = '2024-03-15' and h.CURHOUR = 14 and h.C1_T1 = 85.13"),
            1);

  // A new hour on the meter: the second read brings only it and a current row.
  sim_.EditMemory([](vkt7sim::Memory& m) {
    m.hours[vkt7sim::DateKey{15, 3, 24, 14}] = m.hours[vkt7sim::DateKey{15, 3, 24, 13}];
    m.clock = {15, 3, 24, 15, 1, 0};
  });
  f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_FALSE(f.newDevice);
  Rows again = RowsOf(tdb_);
  EXPECT_EQ(again.days, 6);
  EXPECT_EQ(again.months, 3);
  EXPECT_EQ(again.totals, 3);
  EXPECT_EQ(again.hours, 39);
  EXPECT_EQ(again.cur, 2);
}

TEST_F(Doz7Plugin, TheStorePreparesNothingAfterTheLastAnswer) {
  // The transfer's connection has prepared nothing yet: its store's
  // statements are prepared while the meter answers.
  std::atomic<uint64_t> atLastAnswer{0};
  sim::AnswerFn answer = vkt7sim::AnswerFunction(sim_);
  pty_.SetAnswer([&](sim::Bytes& pending) {
    auto r = answer(pending);
    if (r) atLastAnswer = PreparedStatements();
    return r;
  });
  transfer_ = Transfer(transferDb_.get(), true);
  ASSERT_TRUE(transfer_);
  const uint64_t start = PreparedStatements();
  Finished f = Run(transfer_, Read());
  const uint64_t atEnd = PreparedStatements();
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(RowsOf(tdb_), (Rows{3, 3, 6, 38, 1}));  // as the first read of the test above
  EXPECT_GE(atLastAnswer.load() - start, 15u);
  EXPECT_EQ(atEnd - atLastAnswer.load(), 0u);
}

TEST_F(Doz7Plugin, AScheduledReadReportsEachPhaseFromItsStart) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  // (state, percent of its first report, of its last report)
  struct Phase {
    int state, first, last;
  };
  for (const Phase& p : {Phase{kStateReadCurrent, 0, 0}, Phase{kStateReadDays, 16, 100},
                         Phase{kStateReadHours, 2, 100}}) {
    const std::vector<int> seen = window_.PercentsOf(p.state);
    ASSERT_FALSE(seen.empty()) << p.state;
    EXPECT_EQ(seen.front(), p.first) << p.state;
    EXPECT_EQ(seen.back(), p.last) << p.state;
  }
  EXPECT_EQ(window_.PercentsOf(kStateReadCurrent).size(), 1u);
}

// The store's bar, per stored page, section by section: 3 months, 3 totals,
// 6 days, 38 hours. An interactive read shows each (1127); a scheduled one
// fills its progress block (state 12, the percent) and posts nothing while
// it stores: the block stands at the last hour when the read ends.
TEST_F(Doz7Plugin, StoringReportsItsProgress) {
  struct Case {
    const char* what;
    uint8_t scheduled;
  };
  // The meter is new to the first read: the operator registers it.
  dortex::SetBoxHandler([](const dortex::BoxRequest&) { return dortex::BoxAnswer::Yes; });
  transfer_ = Transfer(transferDb_.get(), true);
  for (const Case& c : {Case{"attended", 0}, Case{"scheduled", 1}}) {
    SCOPED_TRACE(c.what);
    const size_t barsBefore = window_.StoreBars().size();
    stFunctionParams cmd = Read();
    cmd.Scheduled = c.scheduled;
    Finished f = Run(transfer_, cmd);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
    EXPECT_TRUE(window_.PercentsOf(kStateSaving).empty());
    const std::vector<std::pair<int, int>> all = window_.StoreBars();
    const std::vector<std::pair<int, int>> bars(all.begin() + static_cast<std::ptrdiff_t>(barsBefore), all.end());
    if (c.scheduled) {
      ASSERT_NE(window_.Block(), nullptr);
      EXPECT_EQ(window_.Block()->State, kStateSaving);
      EXPECT_EQ(window_.Block()->Percent, 100);
      EXPECT_TRUE(bars.empty());
      EXPECT_TRUE(window_.TakeStoreShown().empty());
    } else {
      // The window steps aside for the new-device question and comes back
      // after the Yes.
      const std::vector<bool> shown = window_.TakeStoreShown();
      ASSERT_GE(shown.size(), 3u);
      EXPECT_EQ(std::vector<bool>(shown.begin(), shown.begin() + 3), (std::vector<bool>{true, false, true}));
      ASSERT_GE(bars.size(), 51u);
      EXPECT_EQ(bars.front(), (std::pair<int, int>{0, 0}));  // the start of the storing
      EXPECT_NE(std::find(bars.begin(), bars.end(), std::pair<int, int>{3, 6}), bars.end());  // the third of six days
      EXPECT_EQ(bars.back(), (std::pair<int, int>{38, 38}));
    }
  }
}

TEST_F(Doz7Plugin, AFailingReadEndsWithItsCodeAndStoresNothing) {
  // Every answer to the record date is garbled: the daily step fails five
  // times and the read ends with the checksum error.
  sim_.AddFault({vkt7sim::Fault::BadCrc, vkt7sim::kRegCurrentDate, 16, 0, -1});
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1002);
  EXPECT_EQ(f.text, "Несовпадение контрольной суммы");
  EXPECT_EQ(sim_.requests(vkt7sim::kRegCurrentDate), 1 + 5);  // the clock, then five attempts
  EXPECT_EQ(Count("select count(*) from DEVICES"), 0);
  EXPECT_EQ(Count("select count(*) from DOZ7_DAY"), 0);
  EXPECT_EQ(Count("select count(*) from NRV_HDR"), 0);
}

TEST_F(Doz7Plugin, ADataTypeTheMeterRefusesEndsTheReadAndStoresNothing) {
  // The meter refuses the daily (or the hourly) archive: nothing may be read
  // under the type it kept (the current or the monthly totals), so the read
  // fails after its attempts, before any record of that archive is asked for.
  for (const uint8_t type : {uint8_t{1}, uint8_t{0}}) {
    SCOPED_TRACE(static_cast<int>(type));
    vkt7sim::Simulator sim;
    sim.memory().refusedTypes = {type};
    pty_.SetAnswer(vkt7sim::AnswerFunction(sim));
    EndTransfer();
    transfer_ = Transfer(transferDb_.get(), true);
    Finished f = Run(transfer_, Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, "Невозможно выполнить команду SetDataType()");
    // The clock of each of five preparations; or the clock, the days and
    // the monthly and total records, and no hour.
    EXPECT_EQ(sim.requests(vkt7sim::kRegCurrentDate), type == 1 ? 5 : 1 + 6 + 2 * 30);
    EXPECT_EQ(Count("select count(*) from DOZ7_DAY"), 0);
    EXPECT_EQ(Count("select count(*) from DOZ7_HOUR"), 0);
    EXPECT_EQ(Count("select count(*) from DEVICES"), 0);
    pty_.SetAnswer(vkt7sim::AnswerFunction(sim_));
  }
}

TEST_F(Doz7Plugin, AnOnceRefusedSettingIsRepeatedAndTheReadStoresWhatTheMeterHolds) {
  // The totals type of the first monthly step is refused once: the step runs
  // again and its monthly record is stored once.
  sim_.AddFault({vkt7sim::Fault::Exception, vkt7sim::kRegDataType, 16, 5, 1, 4});
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  Rows r = RowsOf(tdb_);
  EXPECT_EQ(r.months, 3);
  EXPECT_EQ(r.totals, 3);
  EXPECT_EQ(r.days, 6);
  EXPECT_EQ(r.hours, 38);
}

TEST_F(Doz7Plugin, AnExportedDeviceImportsIntoAnEmptyDatabase) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;

  std::FILE* file = std::tmpfile();
  f = Export(file, f.devId);
  ASSERT_EQ(f.code, uintptr_t{kCmdExportDevice}) << f.text;
  EXPECT_EQ(std::ftell(file), 494L + 3 * 404 + 3 * 223 + 6 * 404 + 38 * 404);
  TestDatabase other("other.fdb");
  MoveTo(other);
  std::rewind(file);
  int32_t type = 0;
  ASSERT_EQ(std::fread(&type, 4, 1, file), 1u);
  EXPECT_EQ(type, 15);
  stFunctionParams imp;
  imp.CommandCode = kCmdImportDevice;
  imp.Data = file;
  f = Run(transfer_, imp);
  ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  std::fclose(file);

  Rows a = RowsOf(tdb_), b = RowsOf(other);
  EXPECT_EQ(b.months, a.months);
  EXPECT_EQ(b.totals, a.totals);
  EXPECT_EQ(b.days, a.days);
  EXPECT_EQ(b.hours, a.hours);
  EXPECT_EQ(b.cur, 1);
  const char* probe =
      "select count(*) from DOZ7_DAY d join DOZ7_HOUR h on h.DAY_ID = d.DAY_ID where d.CURDAY = '2024-03-14' and "
      "h.CURHOUR = 1 and h.C1_T1 = 84 and d.C1_NSTIME5 = 0 and d.C1_V1 = 100.14";
  EXPECT_EQ(Count(other, probe), Count(tdb_, probe));
  EXPECT_EQ(Count(other, probe), 1);
  EXPECT_EQ(Count(other, "select count(*) from DEVICES where DEV_NUM = '12345' and DEV_BUSY = 0"), 1);
  EXPECT_EQ(Count(other, "select QDIM from DOZ7_CUR"), 0);
  EXPECT_EQ(Count(other, "select count(*) from DOZ7_CUR where C1_V1 = 101"), 1);
}

TEST_F(Doz7Plugin, AnExportedBlockCarriesTheModelCodeOfTheHeaderRow) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  // The register lists the device as model 1; its header row names model 2.
  ExecSql(*tdb_.Connect(), "update NRV_HDR set GLOBAL_VER = 2 where DEV_ID = :D", {{"D", f.devId}},
          {"read_committed", "rec_version", "nowait"});
  std::FILE* file = std::tmpfile();
  f = Export(file, f.devId);
  ASSERT_EQ(f.code, uintptr_t{kCmdExportDevice}) << f.text;
  std::rewind(file);
  uint8_t head[40] = {};
  ASSERT_EQ(std::fread(head, 1, sizeof head, file), sizeof head);
  std::fclose(file);
  EXPECT_EQ(head[0], 15);
  EXPECT_EQ(head[4], 0x27);                              // the firmware of the header row
  EXPECT_EQ(std::vector<uint8_t>(head + 24, head + 28), (std::vector<uint8_t>{2, 0, 0, 0}));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(head + 28), 8), "00012345");
}

TEST_F(Doz7Plugin, AReadOverTcp) {
  TcpLink link;
  link.peer.SetAnswer(vkt7sim::AnswerFunction(sim_));
  transfer_ = TcpTransfer(link);
  ASSERT_TRUE(transfer_);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  Rows r = RowsOf(tdb_);
  EXPECT_EQ(r.days, 6);
  EXPECT_EQ(r.hours, 38);
  EndTransfer();
}

TEST_F(Doz7Plugin, AFailedStoreIsNotRepeated) {
  TestSettings& env = tdb_.settings();
  env.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  std::filesystem::create_directories(env.docs() + "/Dortex");
  ResetLoggingState();
  {
    auto db = tdb_.Connect();
    TIBTransaction t(*db);
    TIBSQL q(t);
    q.SetSQL("alter table DOZ7_CUR add constraint CHK_TEST_CUR check (C1_T1 < 10)");
    q.ExecQuery();
    t.Commit();
  }
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1022);
  EXPECT_EQ(f.text.rfind("Невозможно сохранить прибор в базе данных\n", 0), 0u) << f.text;
  EXPECT_EQ(Count("select count(*) from DEVICES"), 0);
  EXPECT_EQ(Count("select count(*) from DOZ7_DAY"), 0);
  std::ifstream log(LogPath());
  int stores = 0;
  for (std::string line; std::getline(log, line);) stores += line.find("[ExchangeThread::SaveInDB]") != std::string::npos;
  EXPECT_EQ(stores, 1);
  ResetLoggingState();
}

TEST_F(Doz7Plugin, ALostElementListIsSentAgainAndTheSameDayRead) {
  // The sixth data request is the first daily record.
  sim_.AddFault({vkt7sim::Fault::Exception, vkt7sim::kRegData, 3, 5, 1, 5});
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(sim_.requests(vkt7sim::kRegActiveList), 2);
  EXPECT_EQ(Count("select count(*) from DOZ7_DAY"), 6);
}

TEST_F(Doz7Plugin, TheColdWaterSectorIsAskedForEvenWhenTheMeterRefusesIt) {
  // Without sector 1320 the meter refuses it; its content is still asked
  // for, and the temperature stays the current record's (123 with one
  // decimal place).
  sim_.memory().flash.erase(1320);
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(sim_.requests(vkt7sim::kRegFlashSector), 1);
  EXPECT_EQ(sim_.requests(vkt7sim::kRegFlashRead), 1);
  EXPECT_EQ(Count("select count(*) from DOZ7_CUR where C1_TCW = 12.3 and C1_TCW_Q = 0"), 1);
}

TEST_F(Doz7Plugin, TheMissingRecordsAreThoseOfTheDevicesOneHeaderRow) {
  // The lists of missing records ask for the one header row of the device:
  // a second header row of the same device fails the read there, before
  // any record is asked for, and nothing more is stored.
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  ExecSql(*tdb_.Connect(), "insert into NRV_HDR (DEV_ID, HDR_NET, HDR_VER, GLOBAL_VER) values (:D, 0, 39, 1)",
          {{"D", f.devId}}, {"read_committed", "rec_version", "nowait"});
  sim_.EditMemory([](vkt7sim::Memory& m) { m.clock = {15, 3, 24, 15, 1, 0}; });
  const int dates = sim_.requests(vkt7sim::kRegCurrentDate);
  f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Невозможно выполнить команду GetDayArch_u()");
  EXPECT_EQ(sim_.requests(vkt7sim::kRegCurrentDate), dates + 1);  // the clock only
  EXPECT_EQ(Count("select count(*) from DOZ7_CUR"), 1);
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 0"), 1);
}

TEST_F(Doz7Plugin, AnImportOfAnUnknownModelHandsBackTheModelCodeRead) {
  // A block of model code 6 (494 bytes after the type id: no pages).
  std::vector<uint8_t> block(4 + 490, 0);
  block[0] = 15;
  block[24] = 6;
  std::memcpy(block.data() + 28, "00000042", 8);
  std::FILE* file = std::tmpfile();
  ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), file), block.size());
  ASSERT_EQ(std::fseek(file, 4, SEEK_SET), 0);
  transfer_ = Transfer(transferDb_.get(), false);
  stFunctionParams imp;
  imp.CommandCode = kCmdImportDevice;
  imp.Data = file;
  Finished f = Run(transfer_, imp);
  std::fclose(file);
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Не найдена модификация прибора.");
  EXPECT_EQ(f.model, 6);
  EXPECT_EQ(Count("select count(*) from DEVICES"), 0);
}

TEST_F(Doz7Plugin, ADeviceReadByAnotherTransferIsRefused) {
  HeldDevice held = HoldDevice(DbValue("12345"), "ВКТ-7-01");

  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1021);
  EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
  held.trn->Rollback();
  EXPECT_EQ(Count("select count(*) from NRV_HDR"), 0);
}

TEST_F(Doz7Plugin, ARelayedArchiveIsStoredWithItsUnit) {
  stArchiveDoz7 relay;
  archive_doz7& a = relay.Archive;
  std::memcpy(a.info.serial, "00000077", 8);
  a.info.version = 0x19;
  a.info.model = 2;
  a.current.CURDATE = EncodeDateTime(2024, 3, 15, 10, 0, 0);
  a.days.emplace_back();
  a.days.back().CURDAY = EncodeDate(2024, 3, 14);
  a.days.back().C1_T1 = 55.5;
  relay.Qdim = 1;
  transfer_ = Transfer(transferDb_.get(), false);
  stFunctionParams cmd;
  cmd.CommandCode = kCmdStoreArchive;
  cmd.Scheduled = 1;
  cmd.Archive = &relay;
  Finished f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(Count("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID "
                  "where d.DEV_NUM = '77' and m.MODEL_NAME = 'ВКТ-7-02' and d.DEV_BUSY = 0"),
            1);
  EXPECT_EQ(Count("select QDIM from DOZ7_CUR"), 1);
  EXPECT_EQ(Count("select count(*) from DOZ7_DAY where C1_T1 = 55.5"), 1);
  EXPECT_EQ(Count("select HDR_VER from NRV_HDR"), 0x19);

  a.info.model = 6;
  f = Run(transfer_, cmd);
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.text, "Не найдена модификация прибора.");
}

}  // namespace

TEST_F(Doz7Plugin, TheAnalyserChecksWhatAReadStored) {
  using dortex::analyser::JoinTestScript;
  using dortex::analyser::TestScriptBodies;
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  {
    // The operator's check: a current temperature above 60 degrees is a
    // finding (a second read brings no new day, so the current row is what
    // the analysis covers).
    auto db = tdb_.Connect();
    TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
    TestScriptBodies bodies;
    bodies.current = "if (val(\"C1_T1\") > 60) log(\"Перегрев\");\n";
    WriteTestScript(trn, f.devId, JoinTestScript(bodies));
    trn.Commit();
  }
  sim_.EditMemory([](vkt7sim::Memory& m) { m.clock = {15, 3, 24, 15, 1, 0}; });
  f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(Count("select count(*) from LOG where LOG_EVENT = "
                  "'Считан прибор ВКТ-7 №12345 (обнаружены некорректные параметры)'"),
            1);
  EXPECT_GE(Count("select count(*) from LOG where LOG_EVENT containing 'Перегрев'"), 1);

  // A script that cannot run never fails the read.
  {
    auto db = tdb_.Connect();
    TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
    TestScriptBodies bodies;
    bodies.day = "while (true) { }\n";
    WriteTestScript(trn, f.devId, JoinTestScript(bodies));
    trn.Commit();
  }
  f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
}

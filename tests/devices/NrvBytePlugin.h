#pragma once

// The plug-in of a byte-protocol Nrv family loaded as the main program loads
// it, its meter answered by the byte-protocol simulator over the pty, with
// what every such family's tests ask of it: rows per table, the busy mark,
// the fault table, relayed archives, collector images and device files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <initializer_list>
#include <string>
#include <vector>

#include "DeviceBlockCuts.h"
#include "Nrv1Simulator.h"
#include "PluginFixture.h"
#include "StoreClosingFaults.h"
#include "TransportLoader.h"
#include "devices/Nrv12/Nrv12TestLog.h"
#include "devices/NrvByte/ArchiveNrv.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/Logging.h"
#include "runtime/events/OperatorPrompt.h"
#include "sim/StreamPeer.h"

struct NrvByteFamily {
  const char* plugin;            // the library's name
  const char* tables;            // "NRV2", "NRV3": the day, hour and current tables' prefix
  const char* journal;           // how the family's "read" journal lines start
  int devNum;                    // the simulated meter's number
  nrv1sim::Memory (*memory)();   // the meter as the fixture's simulator starts
};

class NrvBytePlugin : public PluginFixture {
 protected:
  explicit NrvBytePlugin(const NrvByteFamily& family)
      : PluginFixture(family.plugin, 300, 100), family_(family), sim_(family.memory()) {}
  void SetUp() override {
    PluginFixture::SetUp();
    pty_.SetAnswer(nrv1sim::AnswerFunction(sim_));
  }

  // A command as the converter's (Modbus adapter's) read of it.
  static stFunctionParams Adapter(stFunctionParams cmd) {
    cmd.UseRs232485 = 1;
    cmd.ReadAllDevices = 1;
    return cmd;
  }

  struct Rows {
    int hdr, days, hours, cur, log;
    bool operator==(const Rows&) const = default;
    std::vector<int> Counts() const { return {hdr, days, hours, cur, log}; }
  };
  Rows RowsNow() {
    const std::string t = family_.tables;
    return {Count("select count(*) from NRV_HDR"), Count("select count(*) from " + t + "_DAY"),
            Count("select count(*) from " + t + "_HOUR"), Count("select count(*) from " + t + "_CUR"),
            Count(std::string("select count(*) from LOG where LOG_EVENT starting with '") + family_.journal + "'")};
  }
  void ExpectIdle() { EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0); }

  // A scheduled read's store fills its progress block (state 12, the percent
  // of the days stored: 100 at the end) and posts it at its start and after
  // each day only where the family's store says so (posts).
  void ExpectTheStoresProgress(bool posts) {
    transfer_ = Transfer(transferDb_.get(), true);
    Finished f = Run(transfer_, Read());
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    ASSERT_GT(RowsNow().days, 0);
    const std::vector<int> saving = window_.PercentsOf(kStateSaving);
    if (posts) {
      ASSERT_GE(saving.size(), 2u);
      EXPECT_EQ(saving.front(), 0);
      EXPECT_EQ(saving.back(), 100);
    } else {
      EXPECT_TRUE(saving.empty()) << saving.size();
    }
    ASSERT_NE(window_.Block(), nullptr);
    EXPECT_EQ(window_.Block()->State, kStateSaving);
    EXPECT_EQ(window_.Block()->Percent, 100);
  }
  // The simulated meter's DEVICES rows with the variant named.
  int DevicesOf(const std::string& model) {
    return Count("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID where d.DEV_NUM = " +
                 std::to_string(family_.devNum) + " and m.MODEL_NAME = '" + model + "'");
  }

  // An answer's data: without its address and check sum.
  static nrv1sim::Bytes Data(const nrv1sim::Bytes& raw) { return nrv1sim::Bytes(raw.begin() + 1, raw.end() - 2); }
  // The data of the meter's identification answer.
  static nrv1sim::Bytes Identification(const nrv1sim::Memory& m) {
    nrv1sim::Simulator s(m);
    nrv1sim::Bytes req{6};
    return Data(*s.Take(req));
  }

  // A read through the converter over TCP of the meter `sim` answers for:
  // it ends well with the sleep mode asked before and after and the device
  // free; the test then looks at what was stored and asked.
  void ReadThroughTheConverter(nrv1sim::Simulator& sim) {
    TcpLink link;
    link.peer.SetAnswer(nrv1sim::AnswerFunction(sim));
    transfer_ = TcpTransfer(link);
    ASSERT_TRUE(transfer_);
    Finished f = Run(transfer_, Adapter(Read()));
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_EQ(sim.requests(6), 2);
    EXPECT_EQ(sim.requests(0x51), 2);
    ExpectIdle();
    EndTransfer();
  }

  // A meter asleep behind its contactless adapter, over TCP: the first
  // wake-up comes back garbled, the next attempt wakes it again and the
  // read goes through with one identification.
  void ExpectAFailedWakeUpIsSentAgain() {
    nrv1sim::Memory m = family_.memory();
    m.asleep = true;
    nrv1sim::Simulator sim(m);
    sim.AddFault({nrv1sim::Fault::Garbled, 0x80, 0, 1});
    TcpLink link;
    link.peer.SetAnswer(nrv1sim::AnswerFunction(sim));
    transfer_ = TcpTransfer(link);
    ASSERT_TRUE(transfer_);
    stFunctionParams cmd = Read();
    cmd.UseBif = 1;
    cmd.SerialLine = 1;
    Finished f = Run(transfer_, cmd);
    EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_EQ(sim.requests(0x80), 2);
    EXPECT_EQ(sim.requests(6), 1);
    EXPECT_EQ(RowsNow().cur, 1);
    ExpectIdle();
    EndTransfer();
  }

  // A meter of another model is refused with 1024 after its identification,
  // before its current values are asked, and no device is made.
  void ExpectAnotherModelRefusedFirst(uint8_t model) {
    sim_.memory().model = model;
    transfer_ = Transfer(transferDb_.get(), true);
    Finished f = Run(transfer_, Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1024);
    EXPECT_EQ(f.model, model);
    EXPECT_EQ(sim_.requests(8), 0);
    EXPECT_EQ(Count("select count(*) from DEVICES"), 0);
  }

  // The meter's device row held by another transfer: the read ends with 1021
  // before the archive is asked, and nothing is stored.
  void ExpectAHeldMeterIsBusy(const std::string& modelName) {
    HeldDevice held = HoldDevice(DbValue(family_.devNum), modelName);
    transfer_ = Transfer(transferDb_.get(), true);
    Finished f = Run(transfer_, Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1021);
    EXPECT_EQ(sim_.requests(12), 0);
    held.trn.reset();
    EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
  }

  // A read whose store the database refuses (the disk full): a refused day
  // row ends as the family's store says (`dayCode` 1003: the hour step's
  // own "Невозможно выполнить команду GetHourArch_u()"; 1022: the store's
  // text), a refused current row with 1022; the server's message follows the
  // text, the result keeps its last word, the exchange log the whole text;
  // once, the device free and nothing stored.
  void ExpectARefusedStoreSaysWhy(int32_t dayCode) {
    TestSettings& env = tdb_.settings();
    env.store().WriteBool(dortex::kSettingsKey, "Logging", true);
    std::filesystem::create_directories(env.docs() + "/Dortex");
    ResetLoggingState();
    const std::string disk =
        "I/O error during \"write\" operation for file \"/home/operator/Документы/Дортекс/Базы данных/Котельная "
        "12/read.fdb\"\nError while trying to write to file\nNo space left on device";
    const std::string step = "Невозможно выполнить команду GetHourArch_u()";
    const std::string store = "Невозможно сохранить прибор в базе данных";
    {
      auto db = tdb_.Connect();
      ExecSql(*db, "create exception E_FULL '" + disk + "'");
    }
    transfer_ = Transfer(transferDb_.get(), true);
    for (const char* table : {"_DAY", "_CUR"}) {
      SCOPED_TRACE(table);
      const bool day = std::string(table) == "_DAY";
      const std::string head = day && dayCode == 1003 ? step : store;
      {
        auto db = tdb_.Connect();
        ExecSql(*db, std::string("create trigger T_FULL for ") + family_.tables + table +
                         " before insert as begin exception E_FULL; end");
      }
      ClearLog();
      const int before = sim_.requests(12);
      Finished f = Run(transfer_, Read());
      EXPECT_EQ(f.code, uintptr_t{kCmdError});
      EXPECT_EQ(f.error, day ? dayCode : 1022) << f.text;
      EXPECT_EQ(f.text.rfind(head + "\n", 0), 0u) << f.text;
      // The server's last word (here the trigger's line) within the 127,
      // the whole text in the log.
      EXPECT_NE(f.text.find("T_FULL"), std::string::npos) << f.text;
      std::ifstream in(LogPath());
      const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_NE(log.find(head + "\n"), std::string::npos) << log;
      EXPECT_NE(log.find("Котельная 12/read.fdb\"\nError while trying to write to file\nNo space left on device"),
                std::string::npos)
          << log;
      EXPECT_EQ(log.find("[ExchangeThread::SaveInDB]"), std::string::npos) << log;
      // The archive is read once: the failed store is not tried again.
      EXPECT_GT(sim_.requests(12), before);
      ExpectIdle();
      EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
      auto db = tdb_.Connect();
      ExecSql(*db, "drop trigger T_FULL");
    }
    ResetLoggingState();
  }

  // A passing fault of the store's closing is tried again (StoreClosingFaults.h).
  void ExpectAPassingClosingFaultOfTheStoreIsTriedAgain() {
    transfer_ = Transfer(transferDb_.get(), true);
    ExpectAPassingClosingFaultIsTriedAgain(tdb_, family_.tables + std::string("_CUR"),
                                           [&] { return Run(transfer_, Read()); }, [&] { return RowsNow().Counts(); });
  }

  // Each fault ends the read with its code after five attempts at the request
  // it hits, the device free and nothing stored.
  struct FaultCase {
    nrv1sim::Fault fault;
    bool adapter;
    int request;
    int before;  // the times that request went out before the fault
    int32_t code;
  };
  void ExpectEachFaultEndsCleanly(std::initializer_list<FaultCase> cases) {
    transfer_ = Transfer(transferDb_.get(), true);
    for (const FaultCase& c : cases) {
      SCOPED_TRACE(c.code);
      nrv1sim::Simulator sim(family_.memory(), c.adapter);
      sim.AddFault(c.fault);
      pty_.SetAnswer(nrv1sim::AnswerFunction(sim));
      Finished f = Run(transfer_, c.adapter ? Adapter(Read()) : Read());
      EXPECT_EQ(f.code, uintptr_t{kCmdError});
      EXPECT_EQ(f.error, c.code) << f.text;
      EXPECT_EQ(sim.requests(c.request), c.before + 5);
      ExpectIdle();
      EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
    }
    pty_.SetAnswer(nrv1sim::AnswerFunction(sim_));
  }

  // The read again with READNECESSARYDATA on the same transfer: the device
  // known, nothing stored twice, the unfinished day replaced; `after` the
  // rows then.
  void ExpectAReadAgainStoresOnlyWhatIsNew(const Rows& after) {
    stFunctionParams cmd = Read();
    cmd.ReadNecessaryData = 1;
    Finished f = Run(transfer_, cmd);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_FALSE(f.newDevice);
    EXPECT_EQ(RowsNow(), after);
    ExpectIdle();
  }

  // The newest stored day is the unfinished one of the last read, and the
  // complete day before it is gone: a read of what is new goes back to the
  // unfinished day and takes the first older record only - the newest
  // record, then one page.
  void ExpectTheUnfinishedDayIsTheNewestStored() {
    const std::string t = std::string(family_.tables) + "_DAY";
    transfer_ = Transfer(transferDb_.get(), true);
    Finished f = Run(transfer_, Read());
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    ASSERT_EQ(Count("select count(*) from " + t + " where UNFINISHED_DAY = 1"), 1);
    ExecSql(*tdb_.Connect(),
            "delete from " + t + " where CURDAY = (select max(CURDAY) from " + t + " where UNFINISHED_DAY = 0)");
    const int days = RowsNow().days;
    const int pages = sim_.requests(10) + sim_.requests(11);
    stFunctionParams cmd = Read();
    cmd.ReadNecessaryData = 1;
    cmd.ReadHours = 0;
    f = Run(transfer_, cmd);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_EQ(sim_.requests(10) + sim_.requests(11) - pages, 1);
    EXPECT_EQ(RowsNow().days, days + 1);
    ExpectIdle();
  }

  // An attended read (every question asked) whose questions the operator
  // answers No: to the new-device question of a meter never read, and to
  // the scheme question of a meter whose stored header names another
  // scheme. Either read ends as a read ends (no error), with nothing of it
  // stored, no journal line, and the device row as before and free.
  void ExpectANoToAStoreQuestionEndsTheReadWithNothingStored() {
    auto logRows = [&] { return Count("select count(*) from LOG"); };
    auto devices = [&] {
      return Count("select count(*) from DEVICES where DEV_NUM = " + std::to_string(family_.devNum));
    };
    stFunctionParams attended = Read();
    attended.Scheduled = 0;
    struct Case {
      const char* what;
      bool known;        // the meter was read before, its header then given another scheme
      const char* asked; // how the question starts
    };
    // In this order: the first leaves nothing, the second reads first.
    for (const Case c : {Case{"a meter never read", false, ""},
                         Case{"another scheme", true, "Версия или схема прибора отличается"}}) {
      SCOPED_TRACE(c.what);
      if (c.known) {
        transfer_ = Transfer(transferDb_.get(), true);
        Finished first = Run(transfer_, Read());
        ASSERT_EQ(first.code, uintptr_t{kCmdReadArchives}) << first.error << " " << first.text;
        EndTransfer();
        ExecSql(*tdb_.Connect(), "update NRV_HDR set HDR_SHM = HDR_SHM + 1");
      }
      transfer_ = Transfer(transferDb_.get(), true);
      const Rows before = RowsNow();
      const int logBefore = logRows(), devicesBefore = devices();
      Asked().clear();
      dortex::SetBoxHandler(&AnswerNo);
      Finished f = Run(transfer_, attended);
      dortex::SetBoxHandler(nullptr);
      EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
      EXPECT_EQ(f.error, 0);
      EXPECT_FALSE(f.newDevice);
      ASSERT_EQ(Asked().size(), 1u);
      EXPECT_EQ(Asked()[0].rfind(c.asked, 0), 0u) << Asked()[0];
      EXPECT_EQ(RowsNow(), before);
      EXPECT_EQ(logRows(), logBefore);
      EXPECT_EQ(devices(), devicesBefore);
      ExpectIdle();
      EndTransfer();
    }
  }

  // An attended first read of a meter: the store's window is hidden (and the
  // caller told) before the new-device question; after a No it stays away,
  // after a Yes it shows again for the rest of the store.
  void ExpectTheStoreWindowStepsAsideForTheQuestion() {
    stFunctionParams attended = Read();
    attended.Scheduled = 0;
    struct Case {
      const char* what;
      dortex::BoxHandler answer;
      std::vector<bool> shown;  // the first refreshes of the store
    };
    for (const Case& c : {Case{"No", &AnswerNo, {true, false}}, Case{"Yes", &AnswerYes, {true, false, true}}}) {
      SCOPED_TRACE(c.what);
      transfer_ = Transfer(transferDb_.get(), true);
      window_.TakeStoreShown();
      dortex::SetBoxHandler(c.answer);
      Finished f = Run(transfer_, attended);
      dortex::SetBoxHandler(nullptr);
      EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
      std::vector<bool> shown = window_.TakeStoreShown();
      if (shown.size() > c.shown.size()) {
        // The pages stored after a Yes: the window stays.
        for (size_t i = c.shown.size(); i < shown.size(); ++i) EXPECT_TRUE(shown[i]) << i;
        shown.resize(c.shown.size());
      }
      EXPECT_EQ(shown, c.shown);
      EndTransfer();
    }
    EXPECT_EQ(RowsNow().hdr, 1);
  }

  // A stored header without a model code (made before the tables had the
  // column): an attended read asks nothing, fills the code in and keeps
  // every stored row.
  void ExpectAHeaderWithoutAModelCodeIsFilledIn() {
    transfer_ = Transfer(transferDb_.get(), true);
    Finished first = Run(transfer_, Read());
    ASSERT_EQ(first.code, uintptr_t{kCmdReadArchives}) << first.error << " " << first.text;
    EndTransfer();
    const int model = Count("select GLOBAL_VER from NRV_HDR");
    ExecSql(*tdb_.Connect(), "update NRV_HDR set GLOBAL_VER = null");
    const Rows before = RowsNow();
    stFunctionParams attended = Read();
    attended.Scheduled = 0;
    transfer_ = Transfer(transferDb_.get(), true);
    Asked().clear();
    dortex::SetBoxHandler(&AnswerNo);
    Finished f = Run(transfer_, attended);
    dortex::SetBoxHandler(nullptr);
    EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_TRUE(Asked().empty()) << Asked().front();
    EXPECT_EQ(Count("select GLOBAL_VER from NRV_HDR"), model);
    const Rows after = RowsNow();
    EXPECT_EQ(after.days, before.days);
    EXPECT_EQ(after.hours, before.hours);
    EXPECT_EQ(after.cur, before.cur + 1);
    EXPECT_EQ(after.log, before.log + 1);
    ExpectIdle();
  }

  // The questions the operator was asked (AnswerNo).
  static std::vector<std::string>& Asked() {
    static std::vector<std::string> asked;
    return asked;
  }
  static dortex::BoxAnswer AnswerNo(const dortex::BoxRequest& r) {
    if (r.buttons != dortex::BoxButtons::YesNo) return r.defaultAnswer;
    Asked().push_back(r.text);
    return dortex::BoxAnswer::No;
  }

  // Days asked for and none in the meter: no hours asked, the read ends with
  // an error, and nothing of it is stored, its device row neither.
  void ExpectNoDaysStoreNothingAndFail() {
    nrv1sim::Memory& m = sim_.memory();
    m.days.clear();
    m.days.push_back(m.dayEnd);
    transfer_ = Transfer(transferDb_.get(), true);
    Finished f = Run(transfer_, Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, "Архив прибора не содержит записей");
    EXPECT_EQ(sim_.requests(7), 0);
    EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
    EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = " + std::to_string(family_.devNum)), 0);
    ExpectIdle();
  }

  // The newest day record refused, and the first page record after it too:
  // the newest does not count towards the damaged records, so the good days
  // after them are all read, and the read ends well. `days` the day rows of
  // the intact meter's read.
  void ExpectARefusedNewestDayNotCounted(int days) {
    nrv1sim::Memory& m = sim_.memory();
    ASSERT_GE(m.days.size(), 4u);
    for (int i = 0; i < 2; ++i) std::fill(m.days[i].begin() + 1, m.days[i].end(), static_cast<uint8_t>(0xAA + i));
    transfer_ = Transfer(transferDb_.get(), true);
    Finished f = Run(transfer_, Read());
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_EQ(RowsNow().days, days - 2);
    ExpectIdle();
  }

  // The newest hour record refused by the archive: the step fails with the
  // archive's text and is tried again, five times in all; then the read ends
  // with that failure, the device free and nothing stored.
  void ExpectARefusedNewestHourFailsTheRead() {
    sim_.memory().hours[0][1] = 0x3F;  // no such hour
    transfer_ = Transfer(transferDb_.get(), true);
    Finished f = Run(transfer_, Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, "Невозможно выполнить команду add_hour_record()");
    EXPECT_EQ(sim_.requests(7), 5);
    EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
    ExpectIdle();
  }

  // Through the converter the read ends with the meter sent back to sleep
  // and its current block asked once more; when the converter refuses them
  // the read is stored all the same, and nothing of the refusal is logged
  // by the hour steps. `stored` the rows of the read.
  void ExpectRefusedCourtesyRequestsCostNothing(const Rows& stored) {
    EnableTestLog();
    TcpLink link;
    nrv1sim::Simulator sim(family_.memory(), true);
    sim.AddFault({nrv1sim::Fault::Exception, 6, 1, -1, 4});  // the second sleep-mode frame on
    link.peer.SetAnswer(nrv1sim::AnswerFunction(sim));
    transfer_ = TcpTransfer(link);
    ASSERT_TRUE(transfer_);
    Finished f = Run(transfer_, Adapter(Read()));
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_EQ(sim.requests(6), 2);
    EXPECT_EQ(RowsNow(), stored);
    for (const std::string& l : TestLogLines())
      EXPECT_FALSE(l.find("GetHourArch_u") != std::string::npos && l.find("Внутренняя ошибка прибора") != std::string::npos)
          << l;
    ExpectIdle();
    EndTransfer();
    ResetLoggingState();
  }

  // The device file block of a device never read (a DEVICES row alone)
  // carries version code 0, of no variant: its import fails with
  // "Не найдена модификация прибора." and stores nothing.
  // modelCode: the model code the exported block carries (offset 20).
  void ExpectANeverReadDeviceBlockRefused(int modelCode) {
    ExecSql(*tdb_.Connect(),
            "insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) select first 1 77, m.TYPE_ID, m.MODEL_ID, 0 "
            "from DEVMODELS m",
            {});
    const int dev = Count("select DEV_ID from DEVICES where DEV_NUM = 77");
    transfer_ = Transfer(transferDb_.get(), false);
    std::FILE* file = std::tmpfile();
    stFunctionParams exp;
    exp.CommandCode = kCmdExportDevice;
    exp.Data = file;
    exp.DevId = dev;
    ASSERT_EQ(Run(transfer_, exp).code, uintptr_t{kCmdExportDevice});
    std::fseek(file, 20, SEEK_SET);
    EXPECT_EQ(std::fgetc(file), modelCode);
    std::fseek(file, 4, SEEK_SET);
    stFunctionParams imp;
    imp.CommandCode = kCmdImportDevice;
    imp.Data = file;
    Finished f = Run(transfer_, imp);
    std::fclose(file);
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, "Не найдена модификация прибора.");
    EXPECT_EQ(Count("select count(*) from NRV_HDR"), 0);
    EXPECT_EQ(Count("select count(*) from DEVICES"), 1);
    ExpectIdle();
  }

  // A relayed archive of more days than a read takes (400) is stored whole.
  template <class Relay>
  void ExpectALongRelayedArchiveStoredWhole() {
    Relay relay = Relayed<Relay>(family_.memory());
    auto& days = relay.Archive.days;
    ASSERT_FALSE(days.empty());
    while (days.size() < 400) {
      auto older = days.back();
      older.date -= 1;
      older.Unfinished_Day = 0;
      days.push_back(older);
    }
    Finished f = StoreRelayed(&relay);
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
    EXPECT_EQ(RowsNow().days, 400);
    ExpectIdle();
  }

  // A collector image that counts more days than the archive holds (400,
  // the rest the meter's end-of-archive record) is read up to the archive's
  // start, not refused; `stored` the rows of the image with its own count.
  void ExpectAnImageCountingMoreDaysReadsToTheArchiveStart(const Rows& stored) {
    const nrv1sim::Memory m = family_.memory();
    std::vector<uint8_t> img = CollectorImage(m, 256);
    const nrv1sim::Bytes end = Data(m.dayEnd);
    for (size_t i = m.days.size(); i < 400; ++i) img.insert(img.end(), end.begin(), end.end());
    Finished f = StoreImage(img, 400, static_cast<int32_t>(m.hours.size()), static_cast<int32_t>(img.size()), 1, true);
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
    EXPECT_EQ(RowsNow(), stored);
    ExpectIdle();
  }

  // The archive of the meter m as a module reads it and relays it with 19.
  template <class Relay>
  static Relay Relayed(const nrv1sim::Memory& m) {
    Relay relay;
    auto& a = relay.Archive;
    EXPECT_EQ(a.add_time_ver(nrv1sim::NativeAnswer(6, Identification(m)).data()), kDcdOk);
    EXPECT_EQ(a.add_current(nrv1sim::NativeAnswer(8, m.current).data()), kDcdOk);
    for (const auto& r : m.days) a.add_day_record(r.data());
    for (const auto& r : m.hours) a.add_hour_record(r.data());
    return relay;
  }
  // Command 19 from a schedule: an archive of another model code is stored
  // as it came, and one of another scheme replaces the device's stored rows
  // without a question. `rows` what the relayed archive stores alone.
  template <class Relay>
  void ExpectRelayedArchivesOfAnotherModelOrSchemeStored(const Rows& rows, int otherModel, int otherScheme) {
    Relay relay = Relayed<Relay>(family_.memory());
    Finished f = StoreRelayed(&relay);
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
    ASSERT_EQ(RowsNow(), rows);

    Relay foreign = relay;
    foreign.Archive.model_code = static_cast<uint8_t>(otherModel);
    f = StoreRelayed(&foreign);
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
    EXPECT_EQ(Count("select GLOBAL_VER from NRV_HDR"), otherModel);
    EXPECT_EQ(RowsNow(), (Rows{rows.hdr, rows.days, rows.hours, rows.cur, rows.log + 1}));
    ExpectIdle();

    Relay moved = relay;
    moved.Archive.scheme_number = static_cast<uint8_t>(otherScheme);
    Asked().clear();
    dortex::SetBoxHandler(&AnswerNo);
    f = StoreRelayed(&moved);
    dortex::SetBoxHandler(nullptr);
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
    EXPECT_TRUE(Asked().empty());
    EXPECT_EQ(Count("select HDR_SHM from NRV_HDR"), otherScheme);
    EXPECT_EQ(RowsNow(), (Rows{rows.hdr, rows.days, rows.hours, rows.cur, rows.log + 2}));
    ExpectIdle();
  }

  // Command 19, unattended, on a transfer without channel: the plug-in gets
  // the record's container alone.
  template <class Relay>
  Finished StoreRelayed(Relay* relay) {
    if (!transfer_) transfer_ = Transfer(transferDb_.get(), false);
    stFunctionParams cmd;
    cmd.CommandCode = kCmdStoreArchive;
    cmd.Scheduled = 1;
    cmd.Archive = &relay->Archive;
    return Run(transfer_, cmd);
  }

  // The meter m as a collector keeps it: `lead` bytes ahead, identification,
  // current values, the hours, then the days.
  static std::vector<uint8_t> CollectorImage(const nrv1sim::Memory& m, size_t lead) {
    std::vector<uint8_t> img(lead);
    const nrv1sim::Bytes id = Identification(m);
    img.insert(img.end(), id.begin(), id.end());
    img.insert(img.end(), m.current.begin(), m.current.end());
    for (const auto* list : {&m.hours, &m.days})
      for (const auto& r : *list) {
        const nrv1sim::Bytes d = Data(r);
        img.insert(img.end(), d.begin(), d.end());
      }
    return img;
  }
  // Command 20 with the image's counts as a collector hands them; a shift
  // word tells the image has the collector's 256 bytes ahead.
  Finished StoreImage(std::vector<uint8_t>& img, int32_t days, int32_t hours, int32_t length, int32_t shift = 1,
                      bool scheduled = false) {
    if (!transfer_) transfer_ = Transfer(transferDb_.get(), false);
    stFunctionParams image;
    image.CommandCode = kCmdStoreImage;
    image.Scheduled = scheduled ? 1 : 0;
    image.Data = img.data();
    image.Values[0] = days;
    image.Values[1] = hours;
    image.Values[2] = length;
    image.Values[3] = shift;
    return Run(transfer_, image);
  }

  // Commands 23 and 24: the device's block written to a file of `length`
  // bytes with the block type first, then read into `other` as a new device
  // (the plug-in moves there) with the same days and hours. Returns the rows
  // stored before the move.
  // The device's block exported to a temporary file (the caller closes it).
  std::FILE* ExportBlock(int32_t devId) {
    std::FILE* file = std::tmpfile();
    stFunctionParams exp;
    exp.CommandCode = kCmdExportDevice;
    exp.Data = file;
    exp.DevId = devId;
    Finished f = Run(transfer_, exp);
    EXPECT_EQ(f.code, uintptr_t{kCmdExportDevice}) << f.text;
    return file;
  }
  Rows ExportIntoAnother(int32_t devId, TestDatabase& other, long length, int32_t type) {
    std::FILE* file = ExportBlock(devId);
    Finished f;
    EXPECT_EQ(std::ftell(file), length);
    const Rows read = RowsNow();
    MoveTo(other);
    std::rewind(file);
    int32_t first = 0;
    EXPECT_EQ(std::fread(&first, 4, 1, file), 1u);
    EXPECT_EQ(first, type);
    stFunctionParams imp;
    imp.CommandCode = kCmdImportDevice;
    imp.Data = file;
    f = Run(transfer_, imp);
    EXPECT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
    EXPECT_TRUE(f.newDevice);
    std::fclose(file);
    const std::string t = family_.tables;
    EXPECT_EQ(Count(other, "select count(*) from " + t + "_DAY"), read.days);
    EXPECT_EQ(Count(other, "select count(*) from " + t + "_HOUR"), read.hours);
    EXPECT_EQ(Count(other, "select count(*) from DEVICES where DEV_BUSY = 1"), 0);
    return read;
  }
  // The read device's block written to a file; the file at the block's
  // start (its type id), or null when the export failed.
  std::FILE* ExportRead() {
    transfer_ = Transfer(transferDb_.get(), true);
    Finished f = Run(transfer_, Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    std::FILE* file = std::tmpfile();
    stFunctionParams exp;
    exp.CommandCode = kCmdExportDevice;
    exp.Data = file;
    exp.DevId = f.devId;
    f = Run(transfer_, exp);
    EXPECT_EQ(f.code, uintptr_t{kCmdExportDevice}) << f.error << " " << f.text;
    std::rewind(file);
    return file;
  }
  // The model code (offset 20) of the read device's block when its header
  // holds none.
  int ExportedModelCodeWithoutAStoredOne() {
    std::FILE* file = ExportRead();
    ExecSql(*tdb_.Connect(), "update NRV_HDR set GLOBAL_VER = null");
    std::fclose(file);
    stFunctionParams exp;
    file = std::tmpfile();
    exp.CommandCode = kCmdExportDevice;
    exp.Data = file;
    exp.DevId = Count("select max(DEV_ID) from DEVICES");
    EXPECT_EQ(Run(transfer_, exp).code, uintptr_t{kCmdExportDevice});
    std::fseek(file, 20, SEEK_SET);
    const int code = std::fgetc(file);
    std::fclose(file);
    return code;
  }
  // Command 24 stores the model code its block holds, whatever the
  // family's own: each of `codes` written into the block (offset 20) is
  // the header's model code in `other` after the import.
  void ExpectTheBlocksModelCodeStored(TestDatabase& other, std::initializer_list<int> codes) {
    std::FILE* file = ExportRead();
    ASSERT_TRUE(file);
    MoveTo(other);
    for (int code : codes) {
      SCOPED_TRACE(code);
      const std::string t = family_.tables;
      for (const std::string& table : {t + "_HOUR", t + "_DAY", t + "_CUR", std::string("NRV_HDR")})
        ExecSql(*other.Connect(), "delete from " + table);
      std::fseek(file, 20, SEEK_SET);
      std::fputc(code, file);
      std::fseek(file, 4, SEEK_SET);
      stFunctionParams imp;
      imp.CommandCode = kCmdImportDevice;
      imp.Data = file;
      Finished f = Run(transfer_, imp);
      EXPECT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
      EXPECT_EQ(Count(other, "select GLOBAL_VER from NRV_HDR"), code);
    }
    std::fclose(file);
  }
  // A block whose own lengths tell that a part of it is missing (the file
  // ends in its head, in a length word, in its days or hours, or a length
  // is of no whole number of records) is refused as a damaged file, and
  // nothing of it is stored, its device row neither. `dayLengthAt`: the
  // offset of the day length word in the block (its type id first).
  void ExpectCutBlocksRefused(TestDatabase& other, long dayLengthAt) {
    std::FILE* file = ExportRead();
    ASSERT_TRUE(file);
    std::vector<uint8_t> whole;
    for (int c; (c = std::fgetc(file)) != EOF;) whole.push_back(static_cast<uint8_t>(c));
    std::fclose(file);
    MoveTo(other);
    ExpectDeviceBlockCutsRefused(
        whole, static_cast<size_t>(dayLengthAt),
        [&](std::FILE* bad) {
          stFunctionParams imp;
          imp.CommandCode = kCmdImportDevice;
          imp.Data = bad;
          return Run(transfer_, imp);
        },
        [&] {
          EXPECT_EQ(Count(other, "select count(*) from DEVICES"), 0);
          EXPECT_EQ(Count(other, "select count(*) from NRV_HDR"), 0);
        });
  }
  // Days asked for of a collector image (20) or a device block (24) that
  // holds no day record: the command fails, and nothing of it is stored,
  // its device row neither.
  void ExpectDaysAskedOfNoDaysFail(TestDatabase& other) {
    auto expectFailed = [&](const Finished& f, TestDatabase& db) {
      EXPECT_EQ(f.code, uintptr_t{kCmdError});
      EXPECT_EQ(f.error, 1003);
      EXPECT_EQ(f.text, "Архив прибора не содержит записей");
      EXPECT_EQ(Count(db, "select count(*) from DEVICES"), 0);
      EXPECT_EQ(Count(db, "select count(*) from NRV_HDR"), 0);
    };
    std::vector<uint8_t> img = CollectorImage(family_.memory(), 256);
    transfer_ = Transfer(transferDb_.get(), true);
    stFunctionParams image;
    image.CommandCode = kCmdStoreImage;
    image.Data = img.data();
    image.Values[2] = static_cast<int32_t>(img.size());
    image.Values[3] = 1;
    image.ReadDays = 1;
    expectFailed(Run(transfer_, image), tdb_);

    // A meter read without its days gives a block without day records.
    stFunctionParams current = Read();
    current.ReadDays = 0;
    Finished f = Run(transfer_, current);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    std::FILE* file = ExportBlock(f.devId);
    MoveTo(other);
    std::fseek(file, 4, SEEK_SET);
    stFunctionParams imp;
    imp.CommandCode = kCmdImportDevice;
    imp.Data = file;
    imp.ReadDays = 1;
    expectFailed(Run(transfer_, imp), other);
    std::fclose(file);
  }
  // A device number the block cannot carry is refused, not cut to 16 bits.
  void ExpectAWideNumberRefused(TestDatabase& db) {
    ExecSql(*db.Connect(), "update DEVICES set DEV_NUM = 70000", {}, {"read_committed", "rec_version", "nowait"});
    std::FILE* big = std::tmpfile();
    stFunctionParams exp;
    exp.CommandCode = kCmdExportDevice;
    exp.Data = big;
    exp.DevId = Count(db, "select max(DEV_ID) from DEVICES");
    Finished f = Run(transfer_, exp);
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(std::ftell(big), 0L);
    std::fclose(big);
  }

  const NrvByteFamily& family_;
  nrv1sim::Simulator sim_;
};

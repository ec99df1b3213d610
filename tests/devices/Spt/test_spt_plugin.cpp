// Spt_Dev loaded as the main program loads it, reading the simulated SPT-941
// and SPT-943 through the real serial and TCP transports into a real
// embedded database; failures, a busy device, a foreign meter and a relayed
// archive.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../Nrv12/Nrv12TestLog.h"
#include "CountedWrites.h"
#include "LoadedPlugin.h"
#include "SptSimulator.h"
#include "TestEnv.h"
#include "TransportEnv.h"
#include "app/db/MainSchema.h"
#include "devices/SptProto/SptArchive.h"
#include "platform/db/DbTestEnv.h"
#include "plugin/ExchangeThread.h"
#include "runtime/Plugin.h"
#include "runtime/events/MessageQueue.h"
#include "sim/StreamPeer.h"

namespace {

using sptsim::Fault;

enum class Link { Serial, Tcp };

// The caller's window. It keeps each read-progress message posted while
// storing (state 12) and the block a scheduled read posts; for each
// refresh (1127) of a store, where its bar stands (done of total).
class StoreProgressWindow : public MessageQueue {
 public:
  bool Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) override {
    {
      std::lock_guard<std::mutex> lock(m_);
      if (msg == kMsgReadProgress)
        if (auto* p = reinterpret_cast<const stReadProgress*>(lparam)) {
          block_ = p;
          if (p->State == kStateSaving) percents_.push_back(p->Percent);
        }
      // The transfer posts from its worker: its fields stand as it posted. A
    // store's refresh is the one with state 12 and the cancel disabled.
      if (msg == kMsgProgress)
        if (auto* t = reinterpret_cast<const dortex::plugin::ExchangeThread*>(wparam);
            t && t->progressState == kStateSaving && t->cancelEnabled == 0)
          bars_.push_back({t->progressDone.load(), t->progressTotal.load()});
    }
    return MessageQueue::Post(msg, wparam, lparam);
  }
  std::vector<int> Take() {
    std::lock_guard<std::mutex> lock(m_);
    return std::exchange(percents_, {});
  }
  std::vector<std::pair<int, int>> TakeBars() {
    std::lock_guard<std::mutex> lock(m_);
    return std::exchange(bars_, {});
  }
  // The progress block of the last read-progress message (the transfer's own).
  const stReadProgress* Block() {
    std::lock_guard<std::mutex> lock(m_);
    return block_;
  }

 private:
  std::mutex m_;
  std::vector<int> percents_;
  std::vector<std::pair<int, int>> bars_;
  const stReadProgress* block_ = nullptr;
};

class SptPlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DORTEX_SPT_PAUSE_PERCENT", "0", 1);
    ASSERT_TRUE(plugin_.Loaded());
    dortex::app::CheckDatabaseSchema(*tdb_.Connect());
    mainDb_ = tdb_.Connect();
    transferDb_ = tdb_.Connect();
    ASSERT_TRUE(plugin_.init(mainDb_.get()));
  }
  void TearDown() override {
    Disconnect();
    plugin_.deinit();
  }
  void Disconnect() {
    if (transfer_) plugin_.deinitTransfer(transfer_);
    transfer_ = nullptr;
    if (channel_) link_->lib.ks.CloseChannel(channel_);
    channel_ = nullptr;
    link_.reset();
  }

  // The meter behind a link, and a transfer on it.
  void Connect(uint16_t model, Link link = Link::Serial) {
    Disconnect();
    sim_ = std::make_unique<sptsim::Simulator>(sptsim::SampleMemory(model));
    if (link == Link::Serial)
      link_ = std::make_unique<SerialEnv>(400, 100);
    else
      link_ = std::make_unique<SocketEnv>(400);
    link_->Peer().SetAnswer(sptsim::AnswerFunction(*sim_));
    channel_ = link_->Open();
    ASSERT_TRUE(channel_);
    // The line carries what is written while the plug-in pauses (the pauses
    // are cut short here): a purge drops only what the meter never took.
    ks_ = CountedWrites::Wrap(link_->lib.ks, &link_->Peer());
    transfer_ = Transfer(true);
    ASSERT_TRUE(transfer_);
  }

  TransferHandle Transfer(bool withChannel) {
    stTransferParams p;
    p.Database = transferDb_.get();
    p.ChannelKey = withChannel ? reinterpret_cast<uintptr_t>(channel_) : 0;
    p.KS = withChannel ? &ks_ : nullptr;
    p.Window = &window_;
    return plugin_.initTransfer(&p);
  }

  Finished Run(TransferHandle t, stFunctionParams cmd) {
    Finished f = RunCommand(plugin_, window_, t, cmd);
    EXPECT_TRUE(f.ended) << "no end of command";
    return f;
  }

  static stFunctionParams Read() {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadDays = 1;
    cmd.ReadHours = 1;
    cmd.Baud = 19200;
    return cmd;
  }

  int Count(const std::string& sql) {
    auto db = tdb_.Connect();
    TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
    TIBSQL q(trn);
    q.SetSQL(sql);
    q.ExecQuery();
    return q.Eof() ? -1 : q.Field(0).AsInteger();
  }
  double Value(const std::string& sql) {
    auto db = tdb_.Connect();
    TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
    TIBSQL q(trn);
    q.SetSQL(sql);
    q.ExecQuery();
    return q.Eof() ? -1 : q.Field(0).AsDouble();
  }

  struct Rows {
    int months, days, hours, cur;
    bool operator==(const Rows&) const = default;
  };
  Rows RowsNow() {
    return {Count("select count(*) from SPT_MONTH"), Count("select count(*) from SPT_DAY"),
            Count("select count(*) from SPT_HOUR"), Count("select count(*) from SPT_CUR")};
  }
  // The exchange log switched on, as its probe line shows (after the
  // channel is open: opening it may change the settings).
  static void EnableProbedLog() {
    EnableTestLog();
    LogWarning("проба журнала");
  }
  static void ExpectOnlyTheProbeLogged() {
    const std::vector<std::string> lines = TestLogLines();
    ASSERT_EQ(lines.size(), 1u) << (lines.size() > 1 ? lines[1] : "");
    EXPECT_NE(lines[0].find("проба журнала"), std::string::npos);
  }
  // The database as before the first read: no device, no archive, no log.
  void ClearStored() {
    auto db = tdb_.Connect();
    TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
    TIBSQL q(trn);
    for (const char* sql : {"delete from NRV_HDR", "delete from DEVICES", "delete from LOG"}) {
      q.SetSQL(sql);
      q.ExecQuery();
    }
    trn.Commit();
  }
  void ExpectNothingStored() {
    EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0}));
    EXPECT_EQ(Count("select count(*) from NRV_HDR"), 0);
    EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  }

  LoadedPlugin plugin_{"Spt_Dev"};
  TestDatabase tdb_;
  std::unique_ptr<TIBDatabase> mainDb_, transferDb_;
  std::unique_ptr<sptsim::Simulator> sim_;
  std::unique_ptr<TransportEnv> link_;
  stKS ks_{};
  ChannelHandle channel_ = nullptr;
  StoreProgressWindow window_;
  TransferHandle transfer_ = nullptr;
};

struct ModelCase {
  uint16_t model;
  Link link;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << (c.model == kSpt941Model ? "SPT-941" : "SPT-943") << (c.link == Link::Serial ? " serial" : " tcp");
}

class SptPluginRead : public SptPlugin, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(SptPluginRead, AReadStoresTheMeterAndASecondReadAddsOnlyWhatIsNew) {
  const uint16_t model = GetParam().model;
  Connect(model, GetParam().link);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  EXPECT_GT(f.devId, 0);
  // Days 8..10 March (10 the running one), February and March, the hours
  // of 8 and 9 March and 0..14 of 10 March (14 the running one), one current row.
  EXPECT_EQ(RowsNow(), (Rows{2, 3, 63, 1}));
  EXPECT_EQ(Count("select count(*) from SPT_DAY where UNFINISHED_DAY = 1 and CURDAY = '2012-03-10'"), 1);
  EXPECT_EQ(Count("select HDR_VER from NRV_HDR"), model);
  EXPECT_EQ(Count("select GLOBAL_VER from NRV_HDR"), sim_->memory().version);
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = 98765 and DEV_BUSY = 0"), 1);
  EXPECT_EQ(Count("select count(*) from LOG where LOG_EVENT starting with 'Считан прибор СПТ-94х №98765'"), 1);
  // The stored values are the meter's.
  const sptsim::Memory& m = sim_->memory();
  const auto& day9 = *m.days.at({112, 3, 9, 0})[0];
  const auto& feb = *m.months.at({112, 2, 0, 0})[0];
  const auto& hour = *m.hours.at({112, 3, 9, 17})[0];
  EXPECT_EQ(Value("select C1_T1 from SPT_DAY where CURDAY = '2012-03-09'"), model == kSpt941Model ? day9.v[0] : day9.v[2]);
  EXPECT_EQ(Value("select C1_V1 from SPT_MONTH where CURDAY = '2012-02-29'"), model == kSpt941Model ? feb.v[2] : feb.v[7]);
  EXPECT_EQ(Value("select h.C1_M1 from SPT_HOUR h join SPT_DAY d on d.DAY_ID = h.DAY_ID "
                  "where d.CURDAY = '2012-03-09' and h.CURHOUR = 17"),
            model == kSpt941Model ? hour.v[5] : hour.v[10]);
  EXPECT_EQ(Value("select C1_G1 from SPT_CUR"), m.current[0][0]);
  EXPECT_EQ(Count("select C1_SHM from SPT_CUR"), m.scheme[0]);
  EXPECT_EQ(Count("select SYS_NS from SPT_CUR"), m.sysNs);
  if (model == kSpt943Model) {
    EXPECT_EQ(Value("select C2_TA from SPT_CUR"), m.current[1][10]);
    EXPECT_EQ(Value("select C2_QGVS from SPT_DAY where CURDAY = '2012-03-09'"), m.days.at({112, 3, 9, 0})[1]->v[15]);
  } else {
    EXPECT_EQ(Count("select max(C2_SHM) from SPT_DAY"), 0);
  }

  // An hour later: the stored rows stay, the running day is stored again
  // with its new hour, and one more current row. The meter is asked for
  // every record it holds again, also when only what is missing is wanted.
  sim_->EditMemory([](sptsim::Memory& m) {
    m.hours[{112, 3, 10, 15}] = m.hours[{112, 3, 10, 14}];
    m.clock = {12, 3, 10, 15, 5, 0};
  });
  const int requestsBefore = sim_->requests(), hoursBefore = sim_->requests(0x48);
  stFunctionParams missingOnly = Read();
  missingOnly.ReadNecessaryData = 1;
  f = Run(transfer_, missingOnly);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_FALSE(f.newDevice);
  EXPECT_EQ(RowsNow(), (Rows{2, 3, 64, 2}));
  EXPECT_EQ(Count("select count(*) from SPT_DAY where UNFINISHED_DAY = 1"), 1);
  EXPECT_GT(sim_->requests() - requestsBefore, requestsBefore);
  EXPECT_EQ(sim_->requests(0x48) - hoursBefore, hoursBefore + (model == kSpt943Model ? 2 : 1));
}

INSTANTIATE_TEST_SUITE_P(Models, SptPluginRead,
                         ::testing::Values(ModelCase{kSpt941Model, Link::Serial}, ModelCase{kSpt943Model, Link::Serial},
                                           ModelCase{kSpt943Model, Link::Tcp}),
                         [](const auto& info) {
                           return std::string(info.param.model == kSpt941Model ? "Spt941" : "Spt943") +
                                  (info.param.link == Link::Serial ? "Serial" : "Tcp");
                         });

// Each archive phase starts at the record of the meter's running day or
// month and ends at the first record the meter refuses, that one too. A
// read that asked for days and got none stores nothing, not even its
// current values or its DEVICES row, and ends with 1003 "Архив прибора не
// содержит записей"; without the day archive asked, the current values alone
// are stored.
TEST_F(SptPlugin, EachPhaseEndsAtTheFirstRefusedRecordAndAReadWithoutDaysStoresNothing) {
  struct Case {
    const char* name;
    uint16_t model;
    std::function<void(sptsim::Memory&)> memory;
    bool readDays;
    Rows stored;
    int devices;                       // DEVICES rows after the read
    int dayRequests, monthRequests;    // record requests of the phases
  };
  const Case cases[] = {
      {"running day refused, SPT-941", kSpt941Model, [](sptsim::Memory& m) { m.days.erase({112, 3, 10, 0}); }, true,
       {0, 0, 0, 0}, 0, 1, 3},
      {"running day refused, SPT-943", kSpt943Model, [](sptsim::Memory& m) { m.days.erase({112, 3, 10, 0}); }, true,
       {0, 0, 0, 0}, 0, 2, 6},
      {"running month refused", kSpt941Model, [](sptsim::Memory& m) { m.months.erase({112, 3, 0, 0}); }, true,
       {0, 3, 63, 1}, 1, 4, 1},
      {"no record at all", kSpt943Model,
       [](sptsim::Memory& m) {
         m.days.clear();
         m.months.clear();
         m.hours.clear();
       },
       true, {0, 0, 0, 0}, 0, 2, 2},
      {"day archive not asked", kSpt941Model, [](sptsim::Memory& m) { m.days.clear(); }, false, {0, 0, 0, 1}, 1, 0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect(c.model);
    sim_->EditMemory(c.memory);
    stFunctionParams cmd = Read();
    cmd.ReadDays = c.readDays ? 1 : 0;
    const Finished f = Run(transfer_, cmd);
    const bool nothing = c.devices == 0;  // a failed command ends with wParam 2
    EXPECT_EQ(f.code, nothing ? uintptr_t{2} : uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_EQ(f.error, nothing ? 1003 : 0) << f.text;
    if (nothing) EXPECT_EQ(f.text, "Архив прибора не содержит записей");
    EXPECT_EQ(RowsNow(), c.stored);
    EXPECT_EQ(Count("select count(*) from DEVICES"), c.devices);
    EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
    EXPECT_EQ(sim_->requests(0x59), c.dayRequests);
    EXPECT_EQ(sim_->requests(0x4D), c.monthRequests);
    // Each case starts from an empty archive.
    ClearStored();
  }
}

// The hour phase, as the days and the months, starts at the record of the
// meter's running hour (14:00 of 10 March at the clock's 14:20) and goes
// back from it, each page at the meter's time of day; a meter that refuses
// its running hour has no hour read, its days and months all the same.
TEST_F(SptPlugin, TheHourPhaseStartsAtTheRunningHour) {
  struct Case {
    const char* name;
    uint16_t model;
    bool runningHourKept;
    int hours;         // SPT_HOUR rows
    int hourRequests;  // one per heat input and hour, the refused one included
  };
  const Case cases[] = {
      {"SPT-941", kSpt941Model, true, 63, 64},
      {"SPT-943", kSpt943Model, true, 63, 128},
      {"running hour refused, SPT-941", kSpt941Model, false, 0, 1},
      {"running hour refused, SPT-943", kSpt943Model, false, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect(c.model);
    if (!c.runningHourKept) sim_->EditMemory([](sptsim::Memory& m) { m.hours.erase({112, 3, 10, 14}); });
    const Finished f = Run(transfer_, Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_EQ(RowsNow(), (Rows{2, 3, c.hours, 1}));
    EXPECT_EQ(sim_->requests(0x48), c.hourRequests);
    const std::vector<uint8_t> functions = sim_->functionsSeen();
    const std::vector<std::array<uint8_t, 4>> params = sim_->paramsSeen();
    const auto firstHour = std::find(functions.begin(), functions.end(), uint8_t{0x48});
    ASSERT_NE(firstHour, functions.end());
    EXPECT_EQ(params[static_cast<size_t>(firstHour - functions.begin())], (std::array<uint8_t, 4>{112, 3, 10, 14}));
    if (c.runningHourKept) {
      const auto& running = *sim_->memory().hours.at({112, 3, 10, 14})[0];
      EXPECT_EQ(Value("select C1_M1 from SPT_HOUR where CURDAY = '2012-03-10 14:20:00' and CURHOUR = 14"),
                c.model == kSpt941Model ? running.v[5] : running.v[10]);
      EXPECT_EQ(Count("select count(*) from SPT_HOUR where CURDAY = '2012-03-10 13:20:00' and CURHOUR = 13"), 1);
    }
    ClearStored();
  }
}

// The store's bar advances after every month page and every day page, each
// section counted from its first page: the meter holds two months and three
// days. An interactive read shows it (1127 for each); a scheduled read fills
// its progress block with the percent, state 12, and posts nothing while it
// stores: its block stands at the last day page when the read ends.
TEST_F(SptPlugin, TheStoreAdvancesOncePerMonthAndDayPage) {
  Connect(kSpt943Model);
  const Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  ASSERT_EQ(RowsNow(), (Rows{2, 3, 63, 1}));
  EXPECT_EQ(window_.Take(), std::vector<int>{});
  const stReadProgress* block = window_.Block();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->State, kStateSaving);
  EXPECT_EQ(block->Percent, 100);
  EXPECT_TRUE(window_.TakeBars().empty());

  // The same meter read by the operator (known now: no question).
  stFunctionParams attended = Read();
  attended.Scheduled = 0;
  const Finished again = Run(transfer_, attended);
  ASSERT_EQ(again.code, uintptr_t{kCmdReadArchives}) << again.error << " " << again.text;
  EXPECT_EQ(window_.TakeBars(), (std::vector<std::pair<int, int>>{{0, 0}, {1, 2}, {2, 2}, {1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(window_.Take(), std::vector<int>{});
}

// A stored month stays as it was stored, whatever a later read holds for
// it, but for the running month, kept at its month end and stored anew by
// every read, and the newest stored month, which the first read after its
// end brings whole. Archives relayed from one meter at four moments.
TEST_F(SptPlugin, AStoredMonthStaysButTheRunningMonthIsStoredAnew) {
  struct Month {
    TDateTime date;  // the page's date, as the reading gives it
    double v1;
  };
  struct Stored {
    const char* curDay;
    double v1;
    bool sameRow;  // the row stored before, unchanged (same Month_Id)
  };
  struct Case {
    const char* name;
    TDateTime clock;
    std::vector<Month> months;  // newest first
    std::vector<Stored> stored;
  };
  const std::vector<Case> cases = {
      {"10 March",
       EncodeDateTime(2012, 3, 10, 14, 20, 0),
       {{EncodeDateTime(2012, 3, 10, 14, 20, 0), 1}, {EncodeDateTime(2012, 2, 29, 14, 20, 0), 2}},
       {{"2012-03-31", 1, false}, {"2012-02-29", 2, false}}},
      {"20 March: February read with other values",
       EncodeDateTime(2012, 3, 20, 9, 0, 0),
       {{EncodeDateTime(2012, 3, 20, 9, 0, 0), 3}, {EncodeDateTime(2012, 2, 29, 9, 0, 0), 20}},
       {{"2012-03-31", 3, false}, {"2012-02-29", 2, true}}},
      {"5 April: March whole",
       EncodeDateTime(2012, 4, 5, 8, 0, 0),
       {{EncodeDateTime(2012, 4, 5, 8, 0, 0), 4},
        {EncodeDateTime(2012, 3, 31, 8, 0, 0), 5},
        {EncodeDateTime(2012, 2, 29, 8, 0, 0), 21}},
       {{"2012-04-30", 4, false}, {"2012-03-31", 5, false}, {"2012-02-29", 2, true}}},
      {"20 April: March read with other values",
       EncodeDateTime(2012, 4, 20, 8, 0, 0),
       {{EncodeDateTime(2012, 4, 20, 8, 0, 0), 6},
        {EncodeDateTime(2012, 3, 31, 8, 0, 0), 7},
        {EncodeDateTime(2012, 2, 29, 8, 0, 0), 22}},
       {{"2012-04-30", 6, false}, {"2012-03-31", 5, true}, {"2012-02-29", 2, true}}},
  };
  Connect(kSpt943Model);
  std::map<std::string, int> ids;  // CurDay -> Month_Id after the store before
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stArchiveSpt94x relay;
    archive_spt& a = relay.Archive;
    a.Model = kSpt943Model;
    a.DevNum = 777;
    a.CurDate = c.clock;
    for (const Month& m : c.months) a.Months.push_back({.CurDay = m.date, .C1_V1 = m.v1});
    relay.Qdim = 0;
    TransferHandle t = Transfer(false);
    stFunctionParams cmd;
    cmd.CommandCode = kCmdStoreArchive;
    cmd.Scheduled = 1;
    cmd.Archive = &relay;
    const Finished f = Run(t, cmd);
    plugin_.deinitTransfer(t);
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
    EXPECT_EQ(Count("select count(*) from SPT_MONTH"), static_cast<int>(c.stored.size()));
    std::map<std::string, int> now;
    for (const Stored& m : c.stored) {
      const std::string where = std::string(" from SPT_MONTH where CURDAY = '") + m.curDay + "'";
      EXPECT_EQ(Count("select count(*)" + where), 1) << m.curDay;
      EXPECT_EQ(Value("select C1_V1" + where), m.v1) << m.curDay;
      now[m.curDay] = Count("select MONTH_ID" + where);
      if (m.sameRow) {
        EXPECT_EQ(now[m.curDay], ids[m.curDay]) << m.curDay;
      }
    }
    ids = now;
  }
}

TEST_F(SptPlugin, EachFailureEndsWithItsCodeAndStoresNothing) {
  struct Case {
    const char* name;
    Fault fault;
    int32_t code;
  };
  const Case cases[] = {
      {"silence", {Fault::Silent, 0x59, 0, -1}, jq::kNoAnswer},
      {"checksum", {Fault::BadChecksum, 0x48, 0, -1}, jq::kChecksumMismatch},
      {"error code", {Fault::ErrorCode, 0x52, 0, -1, 1}, 1101},
  };
  TestSettings settings;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Connect(kSpt943Model);
    EnableProbedLog();
    sim_->AddFault(c.fault);
    Finished f = Run(transfer_, Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, c.code) << f.text;
    ExpectNothingStored();
    // The failure goes to the caller; the exchange log gets no line of it.
    ExpectOnlyTheProbeLogged();
  }
}

TEST_F(SptPlugin, ADroppedLinkEndsTheReadWithoutAStore) {
  Connect(kSpt941Model, Link::Tcp);
  sim_->AddFault({Fault::DropLink, 0x4D, 0, -1});
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_NE(f.error, 0);
  ExpectNothingStored();
}

TEST_F(SptPlugin, ABreakEndsTheReadWithoutAStore) {
  Connect(kSpt943Model);
  sim_->AddFault({Fault::Silent, 0x59, 0, -1});
  stFunctionParams read = Read();
  plugin_.execute(transfer_, &read);
  for (int i = 0; i < 500 && sim_->requests(0x59) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(sim_->requests(0x59), 0);
  stFunctionParams brk;
  brk.CommandCode = kCmdBreak;
  Finished f = Run(transfer_, brk);
  EXPECT_EQ(f.code, uintptr_t{kCmdBreak});
  ExpectNothingStored();
}

TEST_F(SptPlugin, ADeviceReadByAnotherTransferIsRefused) {
  TestSettings settings;
  Connect(kSpt943Model);
  EnableProbedLog();
  stFunctionParams cmd = Read();
  cmd.ReadDays = 0;
  ASSERT_EQ(Run(transfer_, cmd).code, uintptr_t{kCmdReadArchives});
  auto other = tdb_.Connect();
  TIBTransaction hold(*other, {"concurrency", "nowait"});
  TIBSQL q(hold);
  q.SetSQL("update DEVICES set DEV_BUSY = 1 where DEV_NUM = 98765");
  q.ExecQuery();
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1021);
  EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
  hold.Rollback();
  EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 1}));
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  // The refusal goes to the caller only, not to the exchange log.
  ExpectOnlyTheProbeLogged();
}

TEST_F(SptPlugin, AnotherMeterIsHandedOverWithItsModelCode) {
  TestSettings settings;
  Connect(kSpt943Model);
  EnableProbedLog();
  sim_->EditMemory([](sptsim::Memory& m) { m.model = 0x2A00; });
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1024);
  EXPECT_EQ(f.text, "Не найдена библиотека обслуживающая подключенный прибор");
  EXPECT_EQ(f.model, 0x2A00);
  ExpectNothingStored();
  ExpectOnlyTheProbeLogged();
}

TEST_F(SptPlugin, ARelayedArchiveIsStoredUnderItsModelAndVersion) {
  stArchiveSpt94x relay;
  archive_spt& a = relay.Archive;
  a.Model = kSpt941Model;
  a.Version = 0x16;
  a.DevNum = 555;
  a.CurDate = EncodeDateTime(2012, 3, 10, 14, 20, 0);
  a.C1_T1 = 61.5;
  a.Days.push_back({.CurDay = EncodeDate(2012, 3, 9), .C1_SHM = 4, .C1_T1 = 60.25});
  a.Months.push_back({.CurDay = EncodeDate(2012, 2, 29), .C1_V1 = 12.5});
  // Hour pages keep their moments: one a hair short of its second.
  a.Hours.push_back({.CurDay = EncodeDateTime(2012, 3, 9, 17, 20, 0), .C1_T1 = 59.5});
  a.Hours.push_back({.CurDay = EncodeDateTime(2012, 3, 9, 0, 0, 0) - 1e-11, .C1_T1 = 58.5});
  relay.Qdim = 1;
  Connect(kSpt941Model);
  TransferHandle t = Transfer(false);
  stFunctionParams cmd;
  cmd.CommandCode = kCmdStoreArchive;
  cmd.Scheduled = 1;
  cmd.Archive = &relay;
  Finished f = Run(t, cmd);
  plugin_.deinitTransfer(t);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(Count("select HDR_VER from NRV_HDR"), kSpt941Model);
  EXPECT_EQ(Count("select GLOBAL_VER from NRV_HDR"), 0x16);
  EXPECT_EQ(Count("select QDIM from SPT_CUR"), 1);
  EXPECT_EQ(Value("select C1_T1 from SPT_DAY"), 60.25);
  EXPECT_EQ(Value("select C1_V1 from SPT_MONTH"), 12.5);
  EXPECT_EQ(Value("select C1_T1 from SPT_HOUR where CURDAY = '2012-03-09 17:20:00' and CURHOUR = 17"), 59.5);
  EXPECT_EQ(Value("select C1_T1 from SPT_HOUR where CURDAY = '2012-03-09 00:00:00' and CURHOUR = 0"), 58.5);
  EXPECT_EQ(Count("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID "
                  "where d.DEV_NUM = 555 and m.MODEL_NAME = 'СПТ-941'"),
            1);
}

TEST_F(SptPlugin, DeviceFileCommandsFinishWithoutTouchingTheFile) {
  // The family keeps no device-file block: export and import both finish
  // as done, and the file stays as it was, where it was.
  Connect(kSpt943Model);
  const std::string bytes = "jq40 и что-то после заголовка";
  for (uint8_t code : {uint8_t{kCmdExportDevice}, uint8_t{kCmdImportDevice}}) {
    SCOPED_TRACE(int{code});
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fseek(file, 4, SEEK_SET);
    stFunctionParams cmd;
    cmd.CommandCode = code;
    cmd.Data = file;
    cmd.DevId = 1;
    Finished f = Run(transfer_, cmd);
    EXPECT_EQ(f.code, uintptr_t{code}) << f.error << " " << f.text;
    EXPECT_EQ(f.error, 0);
    EXPECT_EQ(std::ftell(file), 4);
    std::rewind(file);
    std::string now(bytes.size() + 1, '\0');
    now.resize(std::fread(now.data(), 1, now.size(), file));
    EXPECT_EQ(now, bytes);
    std::fclose(file);
  }
  ExpectNothingStored();
}

}  // namespace

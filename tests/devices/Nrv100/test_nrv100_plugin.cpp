// Nrv100_Dev loaded as the main program loads it, reading the simulated
// meter through the real serial and TCP transports into a real embedded
// database.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "LoadedPlugin.h"
#include "NrvLinkTest.h"
#include "app/db/MainSchema.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/events/OperatorPrompt.h"

namespace {

using nrvsim::Fault;

dortex::BoxAnswer AnswerNo(const dortex::BoxRequest&) { return dortex::BoxAnswer::No; }

class Nrv100Plugin : public ::testing::TestWithParam<TransportCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_.Loaded());
    dortex::app::CheckDatabaseSchema(*tdb_.Connect());
    mainDb_ = tdb_.Connect();
    transferDb_ = tdb_.Connect();
    info_ = plugin_.init(mainDb_.get());
    ASSERT_TRUE(info_);
    link_ = GetParam().make();
    link_->Peer().SetAnswer(nrvsim::AnswerFunction(sim_));
    channel_ = link_->Open();
    ASSERT_TRUE(channel_);
    stTransferParams p;
    p.Database = transferDb_.get();
    p.ChannelKey = reinterpret_cast<uintptr_t>(channel_);
    p.KS = &link_->lib.ks;
    p.Window = &window_;
    transfer_ = plugin_.initTransfer(&p);
    ASSERT_TRUE(transfer_);
  }
  void TearDown() override {
    if (transfer_) plugin_.deinitTransfer(transfer_);
    plugin_.deinit();
    if (channel_) link_->lib.ks.CloseChannel(channel_);
    dortex::SetBoxHandler(nullptr);
  }

  Finished Run(stFunctionParams cmd) { return RunCommand(plugin_, transfer_, cmd, window_); }
  static stFunctionParams Read(bool necessary = false) {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadDays = 1;
    cmd.ReadHours = 1;
    cmd.ReadNecessaryData = necessary ? 1 : 0;
    cmd.ReadAllDevices = 1;  // the meter's network address
    return cmd;
  }
  double Value(const std::string& sql) {
    auto db = tdb_.Connect();
    TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
    TIBSQL q(trn);
    q.SetSQL(sql);
    q.ExecQuery();
    return q.Eof() ? -1 : q.Field(0).AsDouble();
  }
  int Count(const std::string& table) { return static_cast<int>(Value("select count(*) from " + table)); }

  LoadedPlugin plugin_{"Nrv100_Dev.so"};
  TestDatabase tdb_;
  std::unique_ptr<TIBDatabase> mainDb_, transferDb_;
  stUBPInfo* info_ = nullptr;
  nrvsim::Simulator sim_{nrvsim::Nrv100Table(), nrvsim::SampleNrv100Memory()};
  std::unique_ptr<TransportEnv> link_;
  ChannelHandle channel_ = nullptr;
  MessageQueue window_;
  TransferHandle transfer_ = nullptr;
};

using Nrv100Read = Nrv100Plugin;

TEST_P(Nrv100Read, AReadStoresWhatTheMeterHoldsAndASecondOnlyWhatIsNew) {
  EXPECT_EQ(info_->TypeId, 12);
  EXPECT_EQ(info_->Models[0], 2);
  EXPECT_EQ(info_->BaudWord, 0x0D01EB40u);
  EXPECT_EQ(Value("select count(*) from DEVMODELS where DLL_ID = 12"), 2);

  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  EXPECT_EQ(Count("NRV100_DAY"), 6);    // 10..14 March and the unfinished 15th
  EXPECT_EQ(Count("NRV100_HOUR"), 38);  // 14 March 00:00 .. 15 March 13:00
  EXPECT_EQ(Count("NRV100_CUR"), 1);
  EXPECT_EQ(Value("select count(*) from NRV100_DAY where UNFINISHED_DAY = 1 and CURDAY = '2024-03-15'"), 1);
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_NUM = 12345 and DEV_BUSY = 0"), 1);
  EXPECT_EQ(Value("select HDR_VER from NRV_HDR"), 2 * 256 + 5);
  EXPECT_EQ(Value("select GLOBAL_VER from NRV_HDR"), 257);
  EXPECT_EQ(Value("select count(*) from LOG where LOG_EVENT starting with 'Считан прибор НРВ-Н100 №12345'"), 1);
  // Column values as the tables hold them.
  const std::string day = "from NRV100_DAY where CURDAY = '2024-03-14'";
  EXPECT_DOUBLE_EQ(Value("select C1_T1 " + day), 70.01);
  EXPECT_DOUBLE_EQ(Value("select C1_P1 " + day), 65.535);
  EXPECT_DOUBLE_EQ(Value("select C1_SHM " + day), 5);
  EXPECT_DOUBLE_EQ(Value("select C1_NS_CHN " + day), 2147483648.0);
  EXPECT_DOUBLE_EQ(Value("select TAIR_MID " + day), -2.54);
  EXPECT_DOUBLE_EQ(Value("select C1_T1 from NRV100_CUR"), 23.45);
  EXPECT_DOUBLE_EQ(Value("select T_COLDWATER from NRV100_CUR"), static_cast<double>(23.45f));
  EXPECT_DOUBLE_EQ(Value("select C1_QSUM_TOTAL from NRV100_CUR"), 1234.25);
  EXPECT_DOUBLE_EQ(Value("select C1_QO_TOTAL from NRV100_CUR"), 4294967295.0);
  EXPECT_DOUBLE_EQ(Value("select C1_SHM from NRV100_CUR"), 5);
  EXPECT_EQ(Value("select count(*) from NRV100_CUR where C1_RO1_CURR is null"), 1);
  EXPECT_EQ(Value("select octet_length(SETTINGS) from NRV100_CUR"), 1476);
  EXPECT_EQ(Value("select count(*) from NRV100_HOUR where CURHOUR = 14 and CURDAY = '2024-03-15 13:00'"), 1);

  // A new hour on the meter: the second read brings it and rebuilds the
  // unfinished day.
  nrvsim::Memory& m = sim_.memory();
  m.hours[38] = nrvsim::Nrv100HourRecord(2024, 3, 15, 14, 38);
  nrvsim::SetRing(m, nrvsim::Nrv100Table(), false, 1151, 0, 39);
  f = Run(Read(true));
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_FALSE(f.newDevice);
  EXPECT_EQ(Count("NRV100_DAY"), 6);
  EXPECT_EQ(Count("NRV100_HOUR"), 39);
  EXPECT_EQ(Count("NRV100_CUR"), 2);
  EXPECT_EQ(Value("select WORKTIME_PER from NRV100_DAY where UNFINISHED_DAY = 1"), 15 * 60);
}

INSTANTIATE_TEST_SUITE_P(Links, Nrv100Read, ::testing::Values(kNrvSerial, kNrvTcp), NrvLinkName);

using Nrv100Faults = Nrv100Plugin;

TEST_P(Nrv100Faults, EachFaultEndsAfterFiveAttemptsAndTheNextReadStores) {
  struct Case {
    const char* name;
    Fault fault;
    int32_t code;
    int maxRequests;  // of the faulty function
  };
  const Case cases[] = {
      {"silent identification", {Fault::Silent, nrv::kFnIdentify, 0, -1}, jq::kNoAnswer, 5},
      {"settings with a bad CRC", {Fault::BadCrc, nrv::kFnReadHolding, 0, -1}, 1002, 5},
      {"input block busy", {Fault::Exception, nrv::kFnReadInput, 0, -1, 6}, 1105, 5},
      {"foreign record", {Fault::Foreign, nrv::kFnArchive, 2, -1}, 1003, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.ClearFaults();
    sim_.AddFault(c.fault);
    const int before = sim_.requests(c.fault.function);
    Finished f = Run(Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, c.code) << f.text;
    EXPECT_LE(sim_.requests(c.fault.function) - before, c.maxRequests);
    EXPECT_EQ(Count("NRV100_DAY"), 0);
    EXPECT_EQ(Count("NRV100_CUR"), 0);
    EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  }
  sim_.ClearFaults();
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(Count("NRV100_DAY"), 6);
}

TEST_P(Nrv100Faults, MetersOfOtherPluginsAndABusyDevice) {
  std::copy_n("NRV130", 6, sim_.memory().ident.begin());
  Finished f = Run(Read());
  EXPECT_EQ(f.error, 1027);
  EXPECT_EQ(f.text, "Не найдена библиотека обслуживающая НРВ-Н130");
  EXPECT_EQ(Count("DEVICES"), 0);

  std::copy_n("NRV100", 6, sim_.memory().ident.begin());
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  // Another transfer holds the device row.
  auto other = tdb_.Connect();
  TIBTransaction hold(*other, {"concurrency", "nowait"});
  TIBSQL q(hold);
  q.SetSQL("update DEVICES set DEV_BUSY = 1");
  q.ExecQuery();
  f = Run(Read());
  EXPECT_EQ(f.error, 1021);
  EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
  hold.Rollback();
  EXPECT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  EXPECT_EQ(Count("NRV100_CUR"), 2);
}

TEST_P(Nrv100Faults, TheOperatorsNoStoresNothing) {
  dortex::SetBoxHandler(&AnswerNo);
  stFunctionParams cmd = Read();
  cmd.Scheduled = 0;
  Finished f = Run(cmd);
  EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  EXPECT_EQ(Count("NRV_HDR"), 0);
  EXPECT_EQ(Count("NRV100_DAY"), 0);
}

INSTANTIATE_TEST_SUITE_P(Serial, Nrv100Faults, ::testing::Values(kNrvSerial), NrvLinkName);

}  // namespace

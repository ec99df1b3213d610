// Nrv13_Dev loaded as the main program loads it, reading the simulated meter
// natively and through the converter over the real serial and socket
// transports into a real embedded database; relayed archives and collector
// images on the same database.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Nrv13Memory.h"
#include "Nrv1Simulator.h"
#include "PluginFixture.h"
#include "TransportLoader.h"
#include "devices/NrvByte/Nrv13Layout.h"
#include "platform/db/DbTestEnv.h"
#include "sim/StreamPeer.h"

namespace {

class Nrv13Plugin : public PluginFixture {
 protected:
  Nrv13Plugin() : PluginFixture("Nrv13_Dev", 300, 100) {}
  void SetUp() override {
    PluginFixture::SetUp();
    pty_.SetAnswer(nrv1sim::AnswerFunction(sim_));
  }
  static stFunctionParams Adapter(stFunctionParams cmd) {
    cmd.UseRs232485 = 1;
    cmd.ReadAllDevices = 1;
    return cmd;
  }
  struct Rows {
    int hdr, days, hours, cur, log;
    bool operator==(const Rows&) const = default;
  };
  Rows RowsNow() {
    return {Count("select count(*) from NRV_HDR"), Count("select count(*) from NRV3_DAY"),
            Count("select count(*) from NRV3_HOUR"), Count("select count(*) from NRV3_CUR"),
            Count("select count(*) from LOG where LOG_EVENT starting with 'Считан прибор НРВ-Н13 №4321'")};
  }
  void ExpectIdle() { EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0); }

  nrv1sim::Simulator sim_{nrv1sim::Nrv13Memory()};
};

TEST_F(Nrv13Plugin, NativeReadStoresDaysHoursVolumesAndARereadOnlyWhatIsNew) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  EXPECT_EQ(f.model, 11);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  EXPECT_EQ(Count("select count(*) from NRV3_DAY where UNFINISHED_DAY = 1 and V1 is not null"), 1);
  EXPECT_EQ(Count("select count(*) from NRV3_CUR where V1 is not null"), 1);
  EXPECT_EQ(Count("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID "
                  "where d.DEV_NUM = 4321 and m.MODEL_NAME = 'НРВ-Н13-1.0'"),
            1);
  ExpectIdle();
  // Natively no sleep-mode frame and no wake-up: the first byte is the end byte.
  EXPECT_EQ(sim_.requests(13) > 0, true);

  // Again with READNECESSARYDATA: the days end with the one before the
  // newest stored; nothing is stored twice.
  stFunctionParams cmd = Read();
  cmd.ReadNecessaryData = 1;
  const int before = sim_.requests(10) + sim_.requests(11);
  f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  EXPECT_FALSE(f.newDevice);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  EXPECT_LT(sim_.requests(10) + sim_.requests(11) - before, 60);
}

TEST_F(Nrv13Plugin, ThroughTheConverterOverTcp) {
  nrv1sim::Simulator sim(nrv1sim::Nrv13Memory(), true);
  TcpLink link;
  link.peer.SetAnswer(nrv1sim::AnswerFunction(sim));
  transfer_ = TcpTransfer(link);
  ASSERT_TRUE(transfer_);
  Finished f = Run(transfer_, Adapter(Read()));
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  // Days three and hours five to a request; the sleep mode before and after.
  EXPECT_EQ(sim.requests(0x52), 3);
  EXPECT_LE(sim.requests(0x53), 1 + 38 / 5 + 2);
  EXPECT_EQ(sim.requests(6), 2);
  EXPECT_EQ(sim.requests(0x51), 2);
  ExpectIdle();
  EndTransfer();
}

TEST_F(Nrv13Plugin, AMeterOfAnotherPlugInIsRefusedFirst) {
  sim_.memory().model = 9;
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1024);
  EXPECT_EQ(f.model, 9);
  EXPECT_EQ(sim_.requests(8), 0);
}

TEST_F(Nrv13Plugin, AFaultEndsAfterFiveAttemptsWithNothingStored) {
  struct Case {
    nrv1sim::Fault fault;
    bool adapter;
    int request;
    int before;
    int32_t code;
  };
  const Case cases[] = {
      {{nrv1sim::Fault::BadSum, 8, 0, -1}, false, 8, 0, 1002},
      {{nrv1sim::Fault::WrongEcho, 12, 0, -1}, false, 12, 0, 1001},
      {{nrv1sim::Fault::Silent, 11, 1, -1}, false, 11, 1, 2},
      {{nrv1sim::Fault::Exception, 0x52, 1, -1, 4}, true, 0x52, 1, 1104},
      {{nrv1sim::Fault::BadSum, 0x53, 0, -1}, true, 0x53, 0, 1002},
  };
  transfer_ = Transfer(transferDb_.get(), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    nrv1sim::Simulator sim(nrv1sim::Nrv13Memory(), c.adapter);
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

TEST_F(Nrv13Plugin, DamagedRecordsAreSkippedAndTheThirdEndsTheDays) {
  nrv1sim::Memory& m = sim_.memory();
  m.days[1][1] = 0x3A;  // a bad digit in the date
  m.days[2][1] = 0x3A;
  m.days[2][3] = 1;     // not a repetition of the one before
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  // The 15th (unfinished), the 14th and the 11th; days[4] is not read.
  EXPECT_EQ(Count("select count(*) from NRV3_DAY"), 3);
  EXPECT_EQ(Count("select count(*) from NRV3_DAY where CURDAY = '2024-03-11'"), 1);
  EXPECT_EQ(Count("select count(*) from NRV3_HOUR"), 38);
}

TEST_F(Nrv13Plugin, RelayedArchiveAndCollectorImage) {
  const nrv1sim::Memory m = nrv1sim::Nrv13Memory(5, 38);
  auto data = [](const nrv1sim::Bytes& raw) { return nrv1sim::Bytes(raw.begin() + 1, raw.end() - 2); };
  nrv1sim::Simulator s(m);
  nrv1sim::Bytes req{6};
  const nrv1sim::Bytes id = data(*s.Take(req));

  // Command 19: the archive a module read.
  stArchiveNrv13 relay;
  archive_nrv13& a = relay.Archive;
  ASSERT_EQ(a.add_time_ver(nrv1sim::NativeAnswer(6, id).data()), kDcdOk);
  ASSERT_EQ(a.add_current(nrv1sim::NativeAnswer(8, m.current).data()), kDcdOk);
  for (const auto& r : m.days) a.add_day_record(r.data());
  for (const auto& r : m.hours) a.add_hour_record(r.data());
  transfer_ = Transfer(transferDb_.get(), false);
  stFunctionParams cmd;
  cmd.CommandCode = kCmdStoreArchive;
  cmd.Scheduled = 1;
  cmd.Archive = &relay;
  Finished f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  ExpectIdle();

  // Command 20: the same meter as a collector image (256 bytes ahead).
  std::vector<uint8_t> img(256);
  img.insert(img.end(), id.begin(), id.end());
  img.insert(img.end(), m.current.begin(), m.current.end());
  for (const auto& r : m.hours) {
    const auto d = data(r);
    img.insert(img.end(), d.begin(), d.end());
  }
  for (const auto& r : m.days) {
    const auto d = data(r);
    img.insert(img.end(), d.begin(), d.end());
  }
  stFunctionParams image;
  image.CommandCode = kCmdStoreImage;
  image.Data = img.data();
  image.Values[0] = 5;
  image.Values[1] = 38;
  image.Values[2] = static_cast<int32_t>(img.size());
  image.Values[3] = 1;
  f = Run(transfer_, image);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  // An image shorter than its counts say is refused whole.
  image.Values[2] -= 1;
  f = Run(transfer_, image);
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  ExpectIdle();
}

}  // namespace

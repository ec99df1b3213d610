// Nrv2_Dev loaded as the main program loads it, reading simulated НРВ-Н2
// meters natively over a pseudo-terminal and through the converter over
// TCP, with the real serial and socket transports, into a real embedded
// database; relayed archives, collector images and the device file on the
// same database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Nrv1Simulator.h"
#include "Nrv2Memory.h"
#include "PluginFixture.h"
#include "TransportLoader.h"
#include "devices/Nrv2/Nrv2Family.h"
#include "devices/Nrv2/plugin/Nrv2Thread.h"
#include "platform/db/DbTestEnv.h"
#include "sim/StreamPeer.h"

namespace {

class Nrv2Plugin : public PluginFixture {
 protected:
  Nrv2Plugin() : PluginFixture("Nrv2_Dev", 300, 100) {}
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
    return {Count("select count(*) from NRV_HDR"), Count("select count(*) from NRV2_DAY"),
            Count("select count(*) from NRV2_HOUR"), Count("select count(*) from NRV2_CUR"),
            Count("select count(*) from LOG where LOG_EVENT starting with 'Считан прибор НРВ-Н2'")};
  }
  void ExpectIdle() { EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0); }
  int DevicesOf(const std::string& model) {
    return Count("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID "
                 "where d.DEV_NUM = 2345 and m.MODEL_NAME = '" + model + "'");
  }

  nrv1sim::Simulator sim_{nrv1sim::Nrv2Memory()};
};

TEST_F(Nrv2Plugin, NativeReadStoresTheVariantAndTheUnfinishedDay) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  EXPECT_EQ(f.model, kNrv2Model);
  EXPECT_EQ(DevicesOf("НРВ-Н2-1.0"), 1);
  EXPECT_EQ(Count("select count(*) from NRV_HDR where GLOBAL_VER = 8 and HDR_VER = 248 and HDR_SHM = 6"), 1);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  EXPECT_EQ(Count("select count(*) from LOG where LOG_EVENT = 'Считан прибор НРВ-Н2 №2345'"), 1);
  EXPECT_EQ(Count("select count(*) from NRV2_DAY where UNFINISHED_DAY = 1 and CURDAY = '2024-03-15' and "
                  "TAU1 = 900 and V1 is not null"),
            1);
  EXPECT_EQ(Count("select count(*) from NRV2_DAY where TAU1 = 1440 and T1 = 70 and P1 = 6"), 5);
  EXPECT_EQ(Count("select count(*) from NRV2_HOUR where CURDAY = '2024-03-14 23:00' and CURHOUR = 24"), 1);
  EXPECT_EQ(Count("select count(*) from NRV2_CUR where W1 = 12.3456 and V3 = 1000.0003 and STAT3 = 9 and "
                  "V1 is not null"),
            1);
  ExpectIdle();

  // Again with READNECESSARYDATA: nothing stored twice, the unfinished day
  // replaced.
  stFunctionParams cmd = Read();
  cmd.ReadNecessaryData = 1;
  f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  EXPECT_FALSE(f.newDevice);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));

  // The schema the plug-in's start made.
  EXPECT_EQ(Count("select count(*) from DEVMODELS where DLL_ID = 2 and MODEL_NAME starting with 'НРВ-Н2-'"), 6);
  EXPECT_EQ(Count("select count(*) from rdb$procedures where rdb$procedure_name in ('NRV2_TOTAL_FIRST3', "
                  "'NRV2_TOTAL_LAST3')"),
            2);
}

TEST_F(Nrv2Plugin, ListBThroughTheConverterOverTcp) {
  nrv1sim::Simulator sim(nrv1sim::Nrv2Memory(8, 38, 251), true);
  TcpLink link;
  link.peer.SetAnswer(nrv1sim::AnswerFunction(sim));
  transfer_ = TcpTransfer(link);
  ASSERT_TRUE(transfer_);
  Finished f = Run(transfer_, Adapter(Read()));
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 9, 38, 1, 1}));
  EXPECT_EQ(DevicesOf("НРВ-Н2-2.2"), 1);
  // Days seven and hours ten to a request; the sleep mode before and after.
  EXPECT_EQ(sim.requests(0x52), 3);  // 1, then 7 (the 8 days), then the end
  EXPECT_LE(sim.requests(0x53), 1 + 38 / 10 + 9);
  EXPECT_EQ(sim.requests(6), 2);
  EXPECT_EQ(sim.requests(0x51), 2);
  // List B's 17th bit of G1 reaches the hours.
  EXPECT_EQ(Count("select count(*) from NRV2_HOUR where G1 > 3000"), 38);
  ExpectIdle();
  EndTransfer();
}

TEST_F(Nrv2Plugin, AMeterOfAnotherPlugInIsRefusedFirst) {
  sim_.memory().model = 9;
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1024);
  EXPECT_EQ(sim_.requests(8), 0);
  EXPECT_EQ(Count("select count(*) from DEVICES"), 0);
}

TEST_F(Nrv2Plugin, AFaultEndsAfterFiveAttemptsWithNothingStored) {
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
      {{nrv1sim::Fault::Short, 0x53, 0, -1}, true, 0x53, 0, 1002},
      {{nrv1sim::Fault::Exception, 0x52, 1, -1, 4}, true, 0x52, 1, 1104},
  };
  transfer_ = Transfer(transferDb_.get(), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    nrv1sim::Simulator sim(nrv1sim::Nrv2Memory(), c.adapter);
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

TEST_F(Nrv2Plugin, DaysAskedButNoneGivenStoreTheCurrentRowAndEndWithAnError) {
  nrv1sim::Memory& m = sim_.memory();
  m.days.clear();
  m.days.push_back(m.dayEnd);
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Архив прибора не содержит записей");
  EXPECT_EQ(RowsNow(), (Rows{1, 0, 0, 1, 1}));
  ExpectIdle();
}

TEST_F(Nrv2Plugin, RelayedArchiveCollectorImageAndDeviceFile) {
  const nrv1sim::Memory m = nrv1sim::Nrv2Memory(5, 38, 249);
  auto data = [](const nrv1sim::Bytes& raw) { return nrv1sim::Bytes(raw.begin() + 1, raw.end() - 2); };
  nrv1sim::Simulator s(m);
  nrv1sim::Bytes req{6};
  const nrv1sim::Bytes id = data(*s.Take(req));

  // Command 19: the archive a module read.
  stArchiveNrv2 relay;
  archive_nrv2& a = relay.Archive;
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
  EXPECT_EQ(DevicesOf("НРВ-Н2-1.1"), 1);

  // Unattended, a changed scheme deletes nothing: refused, with a journal line.
  stArchiveNrv2 moved = relay;
  moved.Archive.scheme_number = 2;
  cmd.Archive = &moved;
  f = Run(transfer_, cmd);
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  EXPECT_EQ(Count("select count(*) from LOG where LOG_EVENT starting with 'Схема или модель прибора НРВ-Н2 №2345'"), 1);
  ExpectIdle();

  // Command 20: the same meter as a collector image (256 bytes ahead):
  // hours from 68, days after them.
  std::vector<uint8_t> img(256);
  img.insert(img.end(), id.begin(), id.end());
  img.insert(img.end(), m.current.begin(), m.current.end());
  ASSERT_EQ(img.size(), 256u + 68);
  for (const auto& r : m.hours) {
    const auto d = data(r);
    img.insert(img.end(), d.begin(), d.end());
  }
  for (const auto& r : m.days) {
    const auto d = data(r);
    img.insert(img.end(), d.begin(), d.end());
  }
  ASSERT_EQ(img.size(), 256u + 68 + 38 * 20 + 5 * 26);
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
  // An image shorter than its counts say is refused whole; another model's
  // image is not decoded.
  image.Values[2] -= 1;
  f = Run(transfer_, image);
  EXPECT_EQ(f.error, 1003);
  image.Values[2] += 1;
  img[256 + 10] = 9;
  f = Run(transfer_, image);
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  ExpectIdle();

  // Commands 23 and 24: the device's block into another database.
  std::FILE* file = std::tmpfile();
  stFunctionParams exp;
  exp.CommandCode = kCmdExportDevice;
  exp.Data = file;
  exp.DevId = Count("select max(DEV_ID) from DEVICES");
  f = Run(transfer_, exp);
  ASSERT_EQ(f.code, uintptr_t{kCmdExportDevice}) << f.text;
  EXPECT_EQ(std::ftell(file), 139L + 6 * 70 + 38 * 67);
  const Rows read = RowsNow();
  TestDatabase other("other.fdb");
  MoveTo(other);
  std::rewind(file);
  int32_t type = 0;
  ASSERT_EQ(std::fread(&type, 4, 1, file), 1u);
  EXPECT_EQ(type, 2);
  stFunctionParams imp;
  imp.CommandCode = kCmdImportDevice;
  imp.Data = file;
  f = Run(transfer_, imp);
  ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  std::fclose(file);
  EXPECT_EQ(Count(other, "select count(*) from NRV2_DAY"), read.days);
  EXPECT_EQ(Count(other, "select count(*) from NRV2_HOUR"), read.hours);
  EXPECT_EQ(Count(other, "select count(*) from NRV2_CUR where V3 = 1000.0003"), 1);
  EXPECT_EQ(Count(other, "select count(*) from NRV_HDR where GLOBAL_VER = 8 and HDR_VER = 249"), 1);
  EXPECT_EQ(Count(other, "select count(*) from DEVICES where DEV_BUSY = 1"), 0);
}

}  // namespace

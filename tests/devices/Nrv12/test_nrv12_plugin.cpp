// Nrv12_Dev loaded as the main program loads it, reading a simulated
// НРВ-Н12 natively over a pseudo-terminal and through the converter over
// TCP, with the real serial and socket transports, into a real embedded
// database; relayed archives, collector images and device files on the
// same database.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Nrv12Memory.h"
#include "Nrv12TestLog.h"
#include "Nrv1Simulator.h"
#include "PluginFixture.h"
#include "TransportLoader.h"
#include "devices/NrvByte/Nrv12Layout.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/Logging.h"
#include "sim/StreamPeer.h"

namespace {

using nrv1sim::Bytes;

class Nrv12Plugin : public PluginFixture {
 protected:
  Nrv12Plugin() : PluginFixture("Nrv12_Dev", 300, 100) {}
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
            Count("select count(*) from LOG where LOG_EVENT starting with 'Считан прибор НРВ-Н12'")};
  }
  void ExpectIdle() { EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0); }
  static Bytes Data(const Bytes& raw) { return Bytes(raw.begin() + 1, raw.end() - 2); }

  nrv1sim::Simulator sim_{nrv1sim::Nrv12Memory()};
};

TEST_F(Nrv12Plugin, NativeReadStoresTheNrv12Columns) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  EXPECT_EQ(f.model, 12);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  EXPECT_EQ(Count("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID where d.DEV_NUM = "
                  "1212 and m.MODEL_NAME = 'НРВ-Н12-1.0' and m.DLL_ID = 11"),
            1);
  EXPECT_EQ(Count("select count(*) from NRV_HDR where GLOBAL_VER = 12 and HDR_VER = 248 and HDR_SHM = 6"), 1);
  EXPECT_EQ(Count("select count(*) from LOG where LOG_EVENT = 'Считан прибор НРВ-Н12 №1212'"), 1);
  // The Nrv12 columns; the unfinished day summed from the hours; volumes.
  EXPECT_EQ(Count("select count(*) from NRV2_DAY where TAU3 = 1440 and UNFINISHED_DAY = 0 and V1 is not null"), 5);
  EXPECT_EQ(Count("select count(*) from NRV2_DAY where UNFINISHED_DAY = 1 and TAU1 = 900 and V1 is not null"), 1);
  EXPECT_EQ(Count("select count(*) from NRV2_HOUR where TAU3 = 60 and ERR3 = 0 and P_ERROR = 0 and GG_ERROR = 0"),
            38);
  EXPECT_EQ(Count("select count(*) from NRV2_HOUR where CURHOUR = 24"), 1);
  EXPECT_EQ(Count("select count(*) from NRV2_CUR where TAU3 = 60000 and ST_ERR_AF = 0 and C3 = 2.56 and V1 is not "
                  "null"),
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
  ExpectIdle();
}

TEST_F(Nrv12Plugin, ThroughTheConverterOverTcp) {
  nrv1sim::Simulator sim(nrv1sim::Nrv12Memory(20, 38, 0xFE), true);
  TcpLink link;
  link.peer.SetAnswer(nrv1sim::AnswerFunction(sim));
  transfer_ = TcpTransfer(link);
  ASSERT_TRUE(transfer_);
  Finished f = Run(transfer_, Adapter(Read()));
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  // Days down to the archive start (1 March; 29 February still ends on it).
  EXPECT_EQ(RowsNow(), (Rows{1, 16, 38, 1, 1}));
  EXPECT_EQ(Count("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID where "
                  "m.MODEL_NAME = 'НРВ-Н12-2.2'"),
            1);
  // One day, then seven to a request; one hour, then nine; the sleep mode
  // before and after.
  EXPECT_EQ(sim.requests(0x52), 1 + 3);
  EXPECT_LE(sim.requests(0x53), 1 + 38 / 9 + 2);
  EXPECT_EQ(sim.requests(6), 2);
  EXPECT_EQ(sim.requests(0x51), 2);
  ExpectIdle();
  EndTransfer();
}

TEST_F(Nrv12Plugin, AnotherModelIsRefusedFirstAndTheSchemaStands) {
  sim_.memory().model = 8;
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1024);
  EXPECT_EQ(f.model, 8);
  EXPECT_EQ(sim_.requests(8), 0);
  EXPECT_EQ(Count("select count(*) from DEVICES"), 0);

  EXPECT_EQ(Count("select count(*) from DEVMODELS where DLL_ID = 11 and NUM_MASK = '00000' and MODEL_NAME "
                  "starting with 'НРВ-Н12-'"),
            6);
  EXPECT_EQ(Count("select count(*) from rdb$procedures where rdb$procedure_name in ('NRV12_TOTAL_FIRST3', "
                  "'NRV12_TOTAL_LAST3')"),
            2);
  EXPECT_EQ(Count("select count(*) from rdb$relation_fields where rdb$relation_name = 'NRV2_CUR' and "
                  "rdb$field_name in ('C3', 'P_ERROR', 'TAU3', 'ERR3', 'GG_ERROR', 'ZG_ERROR', 'ST_ERR_AF', "
                  "'ST_ERR_14', 'V1', 'V2')"),
            10);
  EXPECT_EQ(Count("select count(*) from rdb$relation_fields where rdb$relation_name = 'NRV_HDR' and "
                  "rdb$field_name = 'GLOBAL_VER'"),
            1);
}

TEST_F(Nrv12Plugin, AMeterHeldByAnotherTransferIsBusyWithItsLogLine) {
  EnableTestLog();
  HeldDevice held = HoldDevice(DbValue(1212), "НРВ-Н12-1.0");
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1021);
  EXPECT_EQ(sim_.requests(12), 0);
  held.trn.reset();
  EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
  int lines = 0;
  for (const std::string& l : TestLogLines())
    if (l.find("[ExchangeThread::GetDayArch_u] [НРВ-Н12] Прибор обрабатывается другим потоком обмена") !=
        std::string::npos)
      ++lines;
  EXPECT_EQ(lines, 1);
}

TEST_F(Nrv12Plugin, ARefusedNewestHourIsCountedAndTheReadGoesOn) {
  sim_.memory().hours[0][1] = 0x3F;  // no such hour
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(sim_.requests(7), 1);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 37, 1, 1}));
  ExpectIdle();
}

TEST_F(Nrv12Plugin, AFaultEndsAfterFiveAttemptsWithNothingStored) {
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
      {{nrv1sim::Fault::Short, 7, 0, -1}, false, 7, 0, 1002},
      {{nrv1sim::Fault::Exception, 0x52, 1, -1, 4}, true, 0x52, 1, 1104},
      {{nrv1sim::Fault::BadSum, 0x53, 0, -1}, true, 0x53, 0, 1002},
  };
  transfer_ = Transfer(transferDb_.get(), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    nrv1sim::Simulator sim(nrv1sim::Nrv12Memory(), c.adapter);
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

TEST_F(Nrv12Plugin, DaysAskedButNoneGivenStoreTheCurrentRowAndEndWithAnError) {
  nrv1sim::Memory& m = sim_.memory();
  m.days.clear();
  m.days.push_back(m.dayEnd);
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Архив прибора не содержит записей");
  EXPECT_EQ(sim_.requests(7), 0);
  EXPECT_EQ(RowsNow(), (Rows{1, 0, 0, 1, 1}));
  ExpectIdle();
}

TEST_F(Nrv12Plugin, RelayedArchiveAndFullCollectorImage) {
  const nrv1sim::Memory m = nrv1sim::Nrv12Memory(5, 38);
  nrv1sim::Simulator s(m);
  Bytes req{6};
  const Bytes id = Data(*s.Take(req));

  // Command 19: the archive a module read.
  stArchiveNrv12 relay;
  archive_nrv12& a = relay.Archive;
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

  // Unattended, a changed scheme deletes nothing: refused, with a journal line.
  stArchiveNrv12 moved = relay;
  moved.Archive.scheme_number = 2;
  cmd.Archive = &moved;
  f = Run(transfer_, cmd);
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  EXPECT_EQ(Count("select count(*) from LOG where LOG_EVENT starting with 'Схема или модель прибора НРВ-Н12 №1212'"),
            1);

  // Command 20: a full image, 32613 bytes (1080 hour and 365 day slots).
  std::vector<uint8_t> img;
  img.insert(img.end(), id.begin(), id.end());
  img.insert(img.end(), m.current.begin(), m.current.end());
  img.resize(78 + 1080 * 21 + 365 * 27, 0);
  ASSERT_EQ(img.size(), 32613u);
  for (size_t i = 0; i < m.hours.size(); ++i) {
    const Bytes d = Data(m.hours[i]);
    std::copy(d.begin(), d.end(), img.begin() + 78 + static_cast<long>(i * 21));
  }
  for (size_t i = 0; i < m.days.size(); ++i) {
    const Bytes d = Data(m.days[i]);
    std::copy(d.begin(), d.end(), img.begin() + 22758 + static_cast<long>(i * 27));
  }
  const Bytes end = Data(m.dayEnd);
  std::copy(end.begin(), end.end(), img.begin() + 22758 + static_cast<long>(m.days.size() * 27));
  stFunctionParams image;
  image.CommandCode = kCmdStoreImage;
  image.Data = img.data();
  image.Values[0] = 0xFFFF;
  image.Values[2] = static_cast<int32_t>(img.size());
  f = Run(transfer_, image);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  // A full image cut short is refused whole; another model's image is not
  // decoded.
  image.Values[2] -= 1;
  f = Run(transfer_, image);
  EXPECT_EQ(f.error, 1003);
  image.Values[2] += 1;
  img[10] = 11;
  f = Run(transfer_, image);
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  ExpectIdle();
}

TEST_F(Nrv12Plugin, ExportedDeviceImportsIntoAnotherDatabase) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  std::FILE* file = std::tmpfile();
  stFunctionParams exp;
  exp.CommandCode = kCmdExportDevice;
  exp.Data = file;
  exp.DevId = f.devId;
  f = Run(transfer_, exp);
  ASSERT_EQ(f.code, uintptr_t{kCmdExportDevice}) << f.text;
  EXPECT_EQ(std::ftell(file), 176L + 6 * 72 + 38 * 69);
  const Rows read = RowsNow();
  TestDatabase other("other.fdb");
  MoveTo(other);
  std::rewind(file);
  int32_t type = 0;
  ASSERT_EQ(std::fread(&type, 4, 1, file), 1u);
  EXPECT_EQ(type, 11);
  stFunctionParams imp;
  imp.CommandCode = kCmdImportDevice;
  imp.Data = file;
  f = Run(transfer_, imp);
  ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  std::fclose(file);
  auto rows = [&](TestDatabase& db) {
    return std::vector<int>{Count(db, "select count(*) from NRV2_DAY"), Count(db, "select count(*) from NRV2_HOUR"),
                            Count(db, "select count(*) from NRV2_CUR")};
  };
  EXPECT_EQ(rows(other), (std::vector<int>{read.days, read.hours, read.cur}));
  // C3 travels with the other current values.
  EXPECT_EQ(Count(other, "select count(*) from NRV2_CUR where C3 = 2.56 and TAU3 = 60000"), 1);
  EXPECT_EQ(Count(other, "select count(*) from DEVICES where DEV_BUSY = 1"), 0);

  // A device number the block cannot carry is refused, not cut to 16 bits.
  ExecSql(*other.Connect(), "update DEVICES set DEV_NUM = 70000", {}, {"read_committed", "rec_version", "nowait"});
  std::FILE* big = std::tmpfile();
  exp.Data = big;
  exp.DevId = Count(other, "select max(DEV_ID) from DEVICES");
  f = Run(transfer_, exp);
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(std::ftell(big), 0L);
  std::fclose(big);
}

}  // namespace

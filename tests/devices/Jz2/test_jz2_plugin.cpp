// Jz2_Dev loaded as the main program loads it, reading the simulated
// ZA-01.1.1 through the real serial and socket transports into a real
// embedded database, in both link modes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <thread>

#include "DeviceBlockCuts.h"
#include "JzSimulator.h"
#include "PluginFixture.h"
#include "devices/StoreClosingFaults.h"
#include "TransportLoader.h"
#include "app/db/MainSchema.h"
#include "devices/JzCollectorImage.h"
#include "devices/Jz2/Jz2Family.h"
#include "devices/Jz2/Jz2Transfer.h"
#include "devices/Nrv12/Nrv12TestLog.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/Logging.h"
#include "sim/StreamPeer.h"

namespace {

class Jz2Plugin : public PluginFixture {
 protected:
  Jz2Plugin() : PluginFixture("Jz2_Dev", 300, 100) {}
  void SetUp() override {
    PluginFixture::SetUp();
    pty_.SetAnswer(jzsim::AnswerFunction(sim_));
  }
  struct Rows {
    int hdr, days, hours, cur, log;
    bool operator==(const Rows&) const = default;
  };
  Rows RowsNow() {
    return {Count("select count(*) from NRV_HDR"), Count("select count(*) from JZ1_DAY"),
            Count("select count(*) from JZ1_HOUR"), Count("select count(*) from JZ1_CUR"),
            Count("select count(*) from LOG where LOG_EVENT starting with 'Считан прибор ZA-01.1.1 №12345'")};
  }
  double Value(const std::string& sql) { return pdb_.Value(sql); }

  jzsim::Simulator sim_;
};

TEST_F(Jz2Plugin, AByteModeReadStoresTheDeviceAndTheNextReadOnlyWhatIsNew) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  EXPECT_EQ(f.model, 241);
  // Five days and today's unfinished one; 14 hours of today and 24 of the 14th.
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = 12345 and DEV_BUSY = 0"), 1);
  EXPECT_EQ(Count("select count(*) from NRV_HDR where HDR_VER = 241 and GLOBAL_VER = 241 and HDR_NET = 1"), 1);
  EXPECT_NEAR(Value("select VF1 from JZ1_DAY where CURDAY = '2024-03-13'"), 0.099, 1e-9);
  EXPECT_NEAR(Value("select V1 from JZ1_DAY where CURDAY = '2024-03-13'"), 0.00101, 1e-9);
  EXPECT_EQ(Value("select UNFINISHED_DAY from JZ1_DAY where CURDAY = '2024-03-15'"), 1);
  EXPECT_NEAR(Value("select VF1 from JZ1_DAY where CURDAY = '2024-03-15'"), 0.1 + 0.00056, 1e-9);
  EXPECT_EQ(Value("select CURHOUR from JZ1_HOUR where CURDAY = '2024-03-14 23:00:00'"), 24);
  EXPECT_NEAR(Value("select V1 from JZ1_HOUR where CURDAY = '2024-03-15 13:00:00'"), 0.00001, 1e-12);
  EXPECT_EQ(Value("select TAU_WORK from JZ1_CUR"), 1234 * 60 + 30);
  EXPECT_EQ(Value("select ERR1 + 256 * ERR2 from JZ1_CUR"), 0x1005);
  EXPECT_EQ(Value("select VER_FLASH * 10 + VER_LOADER from JZ1_CUR"), 32);

  // An hour later: one new hour; today's day is replaced with the new sum.
  jzsim::Memory& m = sim_.memory();
  m.clock = {5, 15, 15, 3, 24};
  m.hours.insert(m.hours.begin(), jzsim::Jz2Hour(15, 15, 100, 2));
  f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_FALSE(f.newDevice);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 39, 2, 2}));
  EXPECT_NEAR(Value("select VF1 from JZ1_DAY where CURDAY = '2024-03-15'"), 0.1 + 0.00156, 1e-9);
  EXPECT_EQ(Count("select count(*) from JZ1_DAY where UNFINISHED_DAY = 1"), 1);

  // Without days only the current values; 60 current rows are kept.
  {
    auto db = tdb_.Connect();
    for (int i = 0; i < 58; ++i)
      ExecSql(*db, "insert into JZ1_CUR (HDR_ID, CURDATE) select HDR_ID, :D from NRV_HDR",
              {{"D", DbValue::Timestamp(EncodeDateTime(2024, 2, 1, 0, 0, 0) - i)}},
              {"read_committed", "rec_version", "nowait"});
  }
  ASSERT_EQ(Count("select count(*) from JZ1_CUR"), 60);
  stFunctionParams cmd = Read();
  cmd.ReadDays = 0;
  f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  EXPECT_EQ(Count("select count(*) from JZ1_CUR"), 60);
  EXPECT_EQ(Count("select count(*) from JZ1_CUR where CURDATE = '2023-12-05'"), 0);
  EXPECT_EQ(RowsNow().days, 6);
  EXPECT_EQ(sim_.requests(12), 2);
}

// The wake-up without the echo check (SetBIF) gives the adapter 3100 ms
// after its byte; a break of the transfer ends that wait at once, and the
// read ends broken off, storing nothing.
TEST_F(Jz2Plugin, ABreakEndsTheWakeUpsPauseEarly) {
  transfer_ = Transfer(transferDb_.get(), true);
  stFunctionParams read = Read();
  read.SerialLine = 1;  // the wake-up ...
  read.UseBif = 0;      // ... without the echo check
  plugin_.execute(transfer_, &read);
  for (int i = 0; i < 1000 && sim_.requests(0x80) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_GT(sim_.requests(0x80), 0) << "no wake-up byte";
  const auto broken = std::chrono::steady_clock::now();
  stFunctionParams brk;
  brk.CommandCode = kCmdBreak;
  const Finished f = Run(transfer_, brk);
  EXPECT_EQ(f.code, uintptr_t{kCmdBreak}) << f.error << " " << f.text;
  // Long before the pause would have run out.
  EXPECT_LT(MsSince(broken), 2000);
  EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
}

TEST_F(Jz2Plugin, AModbusModeReadOverTcpStoresTheSameRows) {
  TcpLink link;
  jzsim::Simulator sim(jzsim::Jz2Memory(), true);
  link.peer.SetAnswer(jzsim::AnswerFunction(sim));
  transfer_ = TcpTransfer(link);
  ASSERT_TRUE(transfer_);
  stFunctionParams cmd = Read();
  cmd.UseRs232485 = 1;
  cmd.ReadAllDevices = 1;
  Finished f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  EXPECT_NEAR(Value("select VF1 from JZ1_DAY where CURDAY = '2024-03-15'"), 0.1 + 0.00056, 1e-9);
  EXPECT_EQ(sim.memory().sleepModes, (std::vector<uint8_t>{0, 1}));
  // Day records come three at a time, hour records five at a time.
  EXPECT_LE(sim.requests(0x52), 4);
  EXPECT_LE(sim.requests(0x53), 10);
  EndTransfer();
}

// In the Modbus mode an answer that carries fewer records than asked fails
// the request that asked: the newest record's, or the further records'
// (GetOddPage) whatever their kind.
TEST_F(Jz2Plugin, AShortModbusAnswerFailsTheRequestThatAskedForIt) {
  struct Case {
    int function;
    int skip;  // requests of it answered first
    const char* text;
  };
  const Case cases[] = {
      {0x52, 0, "Невозможно выполнить команду GetDayRecord()"},
      {0x52, 1, "Невозможно выполнить команду GetOddPage()"},
      {0x53, 0, "Невозможно выполнить команду GetHourRecord()"},
      {0x53, 1, "Невозможно выполнить команду GetOddPage()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SCOPED_TRACE(c.function);
    TcpLink link;
    jzsim::Simulator sim(jzsim::Jz2Memory(), true);
    sim.AddFault({jzsim::Fault::ShortAnswer, c.function, c.skip, -1});
    link.peer.SetAnswer(jzsim::AnswerFunction(sim));
    transfer_ = TcpTransfer(link);
    ASSERT_TRUE(transfer_);
    stFunctionParams cmd = Read();
    cmd.UseRs232485 = 1;
    cmd.ReadAllDevices = 1;  // the device's network address
    const Finished f = Run(transfer_, cmd);
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(sim.requests(c.function), c.skip + 5);
    EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
    EndTransfer();
  }
}

// Days asked and none brought: nothing is stored and the command says so,
// for a read, a collector image and a device block alike.
TEST_F(Jz2Plugin, DaysAskedAndNoneBroughtEndWithAnEmptyArchive) {
  const jzsim::Memory none = jzsim::Jz2Memory(0, 38);
  transfer_ = Transfer(transferDb_.get(), true);
  // A read (the device answers its end record at once).
  {
    jzsim::Simulator sim(none);
    pty_.SetAnswer(jzsim::AnswerFunction(sim));
    const Finished f = Run(transfer_, Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, "Архив прибора не содержит записей");
    EXPECT_EQ(sim.requests(7), 0);
    pty_.SetAnswer(jzsim::AnswerFunction(sim_));
  }
  EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  // A counted image of hours alone.
  {
    std::vector<uint8_t> image = JzCollectorImage(none, false, {kJz2ImageSize, 77, 16, 35, 17368});
    const Finished f = Run(transfer_, JzImageCommand(Read(), image, 0, 38));
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, "Архив прибора не содержит записей");
  }
  EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
  // A device block without days.
  {
    archive_jz2 a;
    a.device_time = EncodeDateTime(2024, 3, 15, 14, 5, 0);
    a.model_code = 241;
    a.device_number = 12345;
    std::FILE* file = std::tmpfile();
    ASSERT_TRUE(file);
    ASSERT_TRUE(WriteJz2DeviceBlock(file, a));
    std::fseek(file, 4, SEEK_SET);
    stFunctionParams cmd = Read();
    cmd.CommandCode = kCmdImportDevice;
    cmd.Data = file;
    const Finished f = Run(transfer_, cmd);
    std::fclose(file);
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, "Архив прибора не содержит записей");
  }
  EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
}

TEST_F(Jz2Plugin, AFailureEndsWithItsCodeAfterFiveAttemptsAndStoresNothing) {
  struct Case {
    jzsim::Fault fault;
    int request;  // the byte whose requests are counted
    int expected;  // requests of it in all
    int32_t code;
    const char* text;  // "" : any
  };
  const Case cases[] = {
      {{jzsim::Fault::BadSum, 8, 0, -1}, 8, 5, 1002, "Несовпадение контрольной суммы"},
      {{jzsim::Fault::WrongEcho, 12, 0, -1}, 12, 5, 1001, ""},
      {{jzsim::Fault::Silent, 11, 2, -1}, 11, 7, 2, ""},
      {{jzsim::Fault::BadDigit, 8, 0, -1}, 8, 1, 1003, "Невозможно выполнить команду GetDayArch_u()"},
      // The newest hour record must be taken: the hour step is tried again.
      {{jzsim::Fault::BadDigit, 7, 0, -1}, 7, 5, 1003, "Невозможно выполнить команду add_hour_record()"},
  };
  transfer_ = Transfer(transferDb_.get(), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    jzsim::Simulator sim;
    sim.AddFault(c.fault);
    pty_.SetAnswer(jzsim::AnswerFunction(sim));
    Finished f = Run(transfer_, Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, c.code) << f.text;
    if (*c.text) EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(sim.requests(c.request), c.expected);
    EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
    EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
  }
  pty_.SetAnswer(jzsim::AnswerFunction(sim_));
}

TEST_F(Jz2Plugin, RefusalsBeforeReading) {
  struct Case {
    const char* what;
    std::function<void(jzsim::Memory&)> device;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"another model", [](jzsim::Memory& m) { m.model = 240; }, 1024,
       "Не найдена библиотека обслуживающая подключенный прибор"},
      {"archive from today", [](jzsim::Memory& m) { m.archiveStart = {0, 0, 15, 3, 24}; }, 1003,
       "Архив прибора не содержит записей"},
  };
  transfer_ = Transfer(transferDb_.get(), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jzsim::Memory m = jzsim::Jz2Memory();
    c.device(m);
    jzsim::Simulator sim(m);
    pty_.SetAnswer(jzsim::AnswerFunction(sim));
    Finished f = Run(transfer_, Read());
    EXPECT_EQ(f.error, c.code);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(sim.requests(6), 1);
    EXPECT_EQ(sim.requests(8), 0);
  }
  pty_.SetAnswer(jzsim::AnswerFunction(sim_));
  EnableTestLog();
  HeldDevice held = HoldDevice(DbValue(12345), "ZA-01.1.1");
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.error, 1021);
  EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
  // The refusal is the command's result alone: no exchange-log line.
  for (const std::string& line : TestLogLines()) EXPECT_EQ(line.find("обрабатывается другим потоком"), std::string::npos) << line;
  held.trn->Rollback();
  EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
}

// A failure of the store's current row or release is tried again by the
// read's last step, in the open transaction.
TEST_F(Jz2Plugin, APassingFaultOfTheStoresClosingIsTriedAgain) {
  transfer_ = Transfer(transferDb_.get(), true);
  ExpectAPassingClosingFaultIsTriedAgain(tdb_, "JZ1_CUR", [&] { return Run(transfer_, Read()); }, [&] {
    const Rows n = RowsNow();
    return std::vector<int>{n.hdr, n.days, n.hours, n.cur, n.log};
  });
}

TEST_F(Jz2Plugin, DaysAskedAndNoneBroughtEndTheReadAndStoreNothing) {
  transfer_ = Transfer(transferDb_.get(), true);
  jzsim::Simulator sim(jzsim::Jz2Memory(0, 38));
  pty_.SetAnswer(jzsim::AnswerFunction(sim));
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Архив прибора не содержит записей");
  EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  pty_.SetAnswer(jzsim::AnswerFunction(sim_));
}

TEST_F(Jz2Plugin, TheTablesOfTheOlderFamilyGetTheAddedColumnsOnce) {
  TestDatabase other;
  {
    auto db = other.Connect();
    dortex::app::CheckDatabaseSchema(*db);
    for (const dortex::plugin::FamilyTable& t : Jz2Schema().tables)
      if (t.name != "JZ2_JOURNAL") ExecSql(*db, t.createSql, {}, {"read_committed", "rec_version", "nowait"});
  }
  auto columns = [&] {
    return QueryValue(*other.Connect(),
                      "select count(*) from rdb$relation_fields where rdb$relation_name in ('JZ1_DAY', 'JZ1_HOUR', "
                      "'JZ1_CUR', 'JZ2_JOURNAL')")
        .AsInteger();
  };
  const int before = columns();
  MoveTo(other);
  EXPECT_EQ(columns(), before + 18 + 5);
  EndTransfer();
  plugin_.deinit();
  ASSERT_TRUE(plugin_.init(otherMain_.get()));
  EXPECT_EQ(columns(), before + 18 + 5);
}

// The collector image of a simulated device: full (31,343 bytes) or counted.
std::vector<uint8_t> ImageOf(const jzsim::Memory& m, bool full) {
  return JzCollectorImage(m, full, {kJz2ImageSize, 77, 16, 35, 17368});
}

TEST_F(Jz2Plugin, ACountedImageOfMoreDaysThanTheArchiveHoldsIsTakenUpToItsLimit) {
  transfer_ = Transfer(transferDb_.get(), false);
  jzsim::Memory m = jzsim::Jz2Memory(0, 38);
  m.archiveStart = {0, 0, 1, 1, 20};
  const TDateTime newest = EncodeDateTime(2024, 3, 14, 0, 0, 0);
  for (int i = 0; i < 400; ++i) {
    const DateParts d = DecodeDateTime(newest - i);
    m.days.push_back(jzsim::Jz2Day(d.day, d.month, d.year - 2000, 100 + i, 50 + i, 900000 - 100 * i, 500000 - 50 * i));
  }
  std::vector<uint8_t> image = ImageOf(m, false);
  Finished f = Run(transfer_, JzImageCommand(Read(), image, 400, 38));
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  // The container takes its 365 days; the unfinished day of the hours comes on top.
  EXPECT_EQ(RowsNow().days, 366);
  EXPECT_EQ(RowsNow().hours, 38);
}

TEST_F(Jz2Plugin, ImagesRelayedArchivesAndDeviceFiles) {
  transfer_ = Transfer(transferDb_.get(), false);
  const jzsim::Memory m = jzsim::Jz2Memory();
  struct Case {
    const char* what;
    bool full;
    size_t cut;  // bytes taken off the end
    int32_t error;
    int badDigit = -1;  // an image byte given the digits 0xAA
  };
  const Case cases[] = {
      // Current byte 8 (the minutes of the operating time) at image offset 11 + 7.
      {"a bad digit in the current values", true, 0, 1003, 18},
      {"a short image", true, 1300, 1003},
      {"a short counted image", false, 1, 1003},
      {"the full image", true, 0, 0},
      {"the counted image", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> image = ImageOf(m, c.full);
    image.resize(image.size() - c.cut);
    if (c.badDigit >= 0) image[static_cast<size_t>(c.badDigit)] = 0xAA;
    const stFunctionParams cmd = JzImageCommand(Read(), image, c.full ? 0xFFFF : static_cast<int32_t>(m.days.size()),
                                                c.full ? 0 : static_cast<int32_t>(m.hours.size()));
    Finished f = Run(transfer_, cmd);
    if (c.error) {
      EXPECT_EQ(f.error, c.error);
      EXPECT_EQ(f.text, "Невозможно выполнить команду SaveDecodeArch_u()");
      EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0, 0}));
      // The command ends before the device row: no device number 0 (or any
      // other) is registered.
      EXPECT_EQ(Count("select count(*) from DEVICES"), 0);
    } else {
      ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
      EXPECT_EQ(RowsNow().days, 6);
      EXPECT_EQ(RowsNow().hours, 38);
    }
  }
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);

  // A relayed archive of another device number registers that device.
  stArchiveJz2 relay;
  {
    jzsim::Simulator sim(m);
    jzsim::Bytes req{6};
    const jzsim::Bytes id = sim.Take(req)->bytes;
    ASSERT_EQ(relay.Archive.add_time_ver(id.data()), kDcdOk);
    const jzsim::Bytes cur = jzsim::Jz2Current(777, 2);
    ASSERT_EQ(relay.Archive.add_current(cur.data()), kDcdOk);
    for (const jzsim::Bytes& d : m.days) relay.Archive.add_day_record(d.data());
  }
  stFunctionParams cmd = Read();
  cmd.CommandCode = kCmdStoreArchive;
  cmd.Archive = &relay.Archive;
  Finished f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.text;
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = 777"), 1);
  EXPECT_EQ(Count("select count(*) from JZ1_DAY"), 6 + 5);

  // Export device 12345 and import it into another database.
  const int32_t dev = static_cast<int32_t>(pdb_.Value("select DEV_ID from DEVICES where DEV_NUM = 12345"));
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(file);
  cmd = Read();
  cmd.CommandCode = kCmdExportDevice;
  cmd.DevId = dev;
  cmd.Data = file;
  f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdExportDevice}) << f.text;
  const long size = std::ftell(file);
  EXPECT_EQ(size, 4 + 18 + 139 + 4 + 6 * 51 + 4 + 38 * 30);

  TestDatabase other;
  MoveTo(other);
  // A block whose own lengths tell that a part is missing is a damaged
  // file and stores nothing. The day length stands after the type id, the
  // identification and the current record (4 + 18 + 139).
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::rewind(file);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  ExpectDeviceBlockCutsRefused(
      bytes, 161,
      [&](std::FILE* bad) {
        cmd = Read();
        cmd.CommandCode = kCmdImportDevice;
        cmd.Scheduled = 0;
        cmd.Data = bad;
        return Run(transfer_, cmd);
      },
      [&] { EXPECT_EQ(Count(other, "select count(*) from JZ1_DAY"), 0); });
  auto otherCount = [&](const char* sql) { return Count(other, sql); };
  EXPECT_EQ(otherCount("select count(*) from JZ1_DAY"), 0);

  std::fseek(file, 4, SEEK_SET);
  cmd.Data = file;
  f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
  std::fclose(file);
  EXPECT_EQ(otherCount("select count(*) from DEVICES where DEV_NUM = 12345 and DEV_BUSY = 0"), 1);
  EXPECT_EQ(otherCount("select count(*) from JZ1_DAY"), 6);
  EXPECT_EQ(otherCount("select count(*) from JZ1_HOUR"), 38);
  EXPECT_EQ(otherCount("select count(*) from JZ1_CUR where TAU_WORK = 74070 and ERR2 = 16"), 1);
  EXPECT_EQ(otherCount("select count(*) from JZ1_DAY where UNFINISHED_DAY = 1 and VF1 > 0.1"), 1);
}

}  // namespace

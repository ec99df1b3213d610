// Nrv1_Dev loaded as the main program loads it, reading the simulated meter
// through the real serial and socket transports into a real embedded
// database; the other commands of the plug-in on the same database.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PluginFixture.h"
#include "Nrv1Simulator.h"
#include "TransportLoader.h"
#include "app/db/MainSchema.h"
#include "devices/NrvBytePlugin.h"
#include "devices/NrvByte/Nrv1Layout.h"
#include "devices/Nrv12/Nrv12TestLog.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/events/OperatorPrompt.h"
#include "sim/StreamPeer.h"

namespace {

class Nrv1Plugin : public PluginFixture {
 protected:
  Nrv1Plugin() : PluginFixture("Nrv1_Dev", 300, 100) {}
  void SetUp() override {
    PluginFixture::SetUp();
    pty_.SetAnswer(nrv1sim::AnswerFunction(sim_));
  }
  static stFunctionParams Command(uint8_t code) {
    stFunctionParams cmd;
    cmd.CommandCode = code;
    cmd.Scheduled = 1;
    return cmd;
  }
  struct Rows {
    int hdr, days, hours, cur, log;
    bool operator==(const Rows&) const = default;
  };
  static Rows RowsOf(TestDatabase& tdb) {
    return {Count(tdb, "select count(*) from NRV_HDR"), Count(tdb, "select count(*) from NRV1_DAY"),
            Count(tdb, "select count(*) from NRV1_HOUR"), Count(tdb, "select count(*) from NRV1_CUR"),
            Count(tdb, "select count(*) from LOG where LOG_EVENT starting with 'Считан прибор НРВ-Н1 №12345'")};
  }

  nrv1sim::Simulator sim_;
};

TEST_F(Nrv1Plugin, AReadStoresTheMeterAndASecondReadOnlyWhatIsNew) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  EXPECT_GT(f.devId, 0);
  EXPECT_EQ(RowsOf(tdb_), (Rows{1, 4, 24, 1, 1}));
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_NUM = 12345 and DEV_BUSY = 0"), 1);

  // A day later: the new day (the 15th) and its hours, one more current row.
  nrv1sim::Memory& m = sim_.memory();
  m.clock = {5, 14, 16, 3, 24};
  m.days.insert(m.days.begin(), nrv1sim::DayRecord(16, 3, 24, 100010));
  m.hours.clear();
  for (int i = 0, day = 16, hour = 14; i < 62; ++i) {
    m.hours.push_back(nrv1sim::HourRecord(day, hour, 100 + static_cast<uint32_t>(i)));
    if (--hour < 0) hour = 23, --day;
  }
  f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_FALSE(f.newDevice);
  EXPECT_EQ(RowsOf(tdb_), (Rows{1, 5, 48, 2, 2}));
}

TEST_F(Nrv1Plugin, AMeterOfAnotherPlugInIsRefusedBeforeItsCurrentValues) {
  sim_.memory().model = 8;
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1024);
  EXPECT_EQ(f.text, "Не найдена библиотека обслуживающая подключенный прибор");
  EXPECT_EQ(f.model, 8);
  EXPECT_EQ(sim_.requests(8), 0);
}

TEST_F(Nrv1Plugin, ReadsThatEndWithoutStoring) {
  struct Case {
    const char* what;
    std::function<void(nrv1sim::Memory&)> meter;
    bool adapter;
    const char* text;
  };
  const Case cases[] = {
      {"through the converter", [](nrv1sim::Memory&) {}, true,
       "Прибор не поддерживает чтение через адаптер RS-232(RS-485)"},
      {"archive from today", [](nrv1sim::Memory& m) { m.archiveStart = {0, 0, 15, 3, 24}; }, false,
       "Архив прибора не содержит записей"},
      {"no day accepted", [](nrv1sim::Memory& m) { m.days.clear(); }, false, "Архив прибора не содержит записей"},
  };
  transfer_ = Transfer(transferDb_.get(), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nrv1sim::Memory m = nrv1sim::SampleMemory();
    c.meter(m);
    nrv1sim::Simulator sim(m, c.adapter);
    pty_.SetAnswer(nrv1sim::AnswerFunction(sim));
    stFunctionParams cmd = Read();
    cmd.UseRs232485 = c.adapter ? 1 : 0;
    cmd.ReadAllDevices = 1;
    Finished f = Run(transfer_, cmd);
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(RowsOf(tdb_), (Rows{0, 0, 0, 0, 0}));
    EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  }
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim_));
}

TEST_F(Nrv1Plugin, WithoutDaysOnlyCurrentValuesAndReadingOnlyWhatIsNew) {
  transfer_ = Transfer(transferDb_.get(), true);
  stFunctionParams cmd = Read();
  cmd.ReadDays = 0;
  Finished f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  EXPECT_EQ(sim_.requests(12) + sim_.requests(7), 0);
  EXPECT_EQ(RowsOf(tdb_), (Rows{1, 0, 0, 1, 1}));

  f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  const int allPages = sim_.requests(10) + sim_.requests(11);
  // The newest stored day is the 14th: the day stage ends with the first
  // day before it, two day records instead of five.
  cmd = Read();
  cmd.ReadNecessaryData = 1;
  cmd.ReadHours = 0;
  f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  EXPECT_EQ(sim_.requests(10) + sim_.requests(11) - allPages, 2 * 3 - 1);
  EXPECT_EQ(RowsOf(tdb_), (Rows{1, 4, 24, 3, 3}));
}

TEST_F(Nrv1Plugin, AFaultAtAStepEndsAfterFiveAttemptsAndStoresNothing) {
  struct Case {
    nrv1sim::Fault fault;
    int request;  // the byte whose requests are counted
    int before;   // requests of it before the faulty step
    int32_t code;
  };
  const Case cases[] = {
      {{nrv1sim::Fault::BadSum, 8, 0, -1}, 8, 0, 1002},
      {{nrv1sim::Fault::WrongEcho, 12, 0, -1}, 12, 0, 1001},
      {{nrv1sim::Fault::Silent, 11, 3, -1}, 11, 3, 2},
      {{nrv1sim::Fault::Short, 7, 0, -1}, 7, 0, 1002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    nrv1sim::Simulator sim;
    sim.AddFault(c.fault);
    pty_.SetAnswer(nrv1sim::AnswerFunction(sim));
    if (!transfer_) transfer_ = Transfer(transferDb_.get(), true);
    Finished f = Run(transfer_, Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, c.code) << f.text;
    EXPECT_EQ(sim.requests(c.request), c.before + 5);
    EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
    EXPECT_EQ(RowsOf(tdb_), (Rows{0, 0, 0, 0, 0}));
  }
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim_));
}

// The busy device is the read's failure alone: no line of its own goes to
// the exchange log.
TEST_F(Nrv1Plugin, ABusyDeviceIsRefused) {
  EnableTestLog();
  HeldDevice held = HoldDevice(DbValue(12345), "НРВ-Н1-1.1");
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.error, 1021);
  EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
  held.trn->Rollback();
  EXPECT_EQ(Count("select count(*) from NRV_HDR"), 0);
  for (const std::string& line : TestLogLines()) EXPECT_EQ(line.find("обрабатывается другим потоком"), std::string::npos) << line;
}

// Two day records in a row that fail (out of order) and then a good one:
// the good one is added and the day stage ends there, without a line in the
// exchange log; the newer of the two good days is stored, the older one is
// its base.
TEST_F(Nrv1Plugin, TheDayStageEndsAfterTwoFailedRecordsWithoutALogLine) {
  EnableTestLog();
  nrv1sim::Memory m = nrv1sim::SampleMemory();
  m.days.insert(m.days.begin() + 1, {nrv1sim::DayRecord(16, 3, 24, 99995), nrv1sim::DayRecord(17, 3, 24, 99996)});
  nrv1sim::Simulator sim(m);
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim));
  transfer_ = Transfer(transferDb_.get(), true);
  stFunctionParams cmd = Read();
  cmd.ReadHours = 0;
  Finished f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  // Four records of three pages each: the newest page, then 11 more.
  EXPECT_EQ(sim.requests(12), 1);
  EXPECT_EQ(sim.requests(10) + sim.requests(11), 4 * 3 - 1);
  EXPECT_EQ(RowsOf(tdb_), (Rows{1, 1, 0, 1, 1}));
  for (const std::string& line : TestLogLines()) EXPECT_EQ(line.find("GetDayArch_u"), std::string::npos) << line;
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim_));
}

TEST_F(Nrv1Plugin, AReadOverTcpAndTheSingleRequests) {
  TcpLink link;
  link.peer.SetAnswer(nrv1sim::AnswerFunction(sim_));
  transfer_ = TcpTransfer(link);
  ASSERT_TRUE(transfer_);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(RowsOf(tdb_), (Rows{1, 4, 24, 1, 1}));

  f = Run(transfer_, Command(kCmdVersionTime));
  EXPECT_EQ(f.code, uintptr_t{kCmdVersionTime});
  EXPECT_EQ(f.model, 0);
  f = Run(transfer_, Command(kCmdCurrentValues));
  EXPECT_EQ(f.code, uintptr_t{kCmdCurrentValues});
  stFunctionParams tcw = Command(kCmdWriteColdWater);
  SetColdWaterTemp(tcw, 50);
  f = Run(transfer_, tcw);
  EXPECT_EQ(f.code, uintptr_t{kCmdWriteColdWater}) << f.text;
  EXPECT_EQ(sim_.memory().coldWater, (std::vector<uint8_t>{0x42, 0x43}));
  EndTransfer();
}

TEST_F(Nrv1Plugin, ColdWaterThroughTheConverterCarriesTheMark) {
  // 5.0 °C: 50 tenths, with the mark 0x40, in one Modbus request 0x60.
  nrv1sim::Simulator sim(nrv1sim::SampleMemory(), true);
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim));
  transfer_ = Transfer(transferDb_.get(), true);
  stFunctionParams tcw = Command(kCmdWriteColdWater);
  tcw.UseRs232485 = 1;
  tcw.ReadAllDevices = 1;
  SetColdWaterTemp(tcw, 50);
  Finished f = Run(transfer_, tcw);
  EXPECT_EQ(f.code, uintptr_t{kCmdWriteColdWater}) << f.error << " " << f.text;
  EXPECT_EQ(sim.memory().coldWater, (std::vector<uint8_t>{0x40 | 50}));
  EXPECT_EQ(sim.requests(0x60), 1);
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim_));
}

// A meter asleep behind its contactless adapter: a wake-up that fails is
// sent again with the next attempt, so the read goes through; a wake-up sent
// once went through is not repeated.
const NrvByteFamily kNrv1 = {"Nrv1_Dev", "NRV1", "Считан прибор НРВ-Н1", 12345,
                             [] { return nrv1sim::SampleMemory(); }};
class Nrv1Byte : public NrvBytePlugin {
 protected:
  Nrv1Byte() : NrvBytePlugin(kNrv1) {}
};
TEST_F(Nrv1Byte, TheStoreWindowStepsAsideForTheQuestion) { ExpectTheStoreWindowStepsAsideForTheQuestion(); }

TEST_F(Nrv1Byte, AScheduledStoresProgress) { ExpectTheStoresProgress(true); }

// The day length word stands after the type id, the identification and the
// current record.
TEST_F(Nrv1Byte, CutBlocksAreRefusedAsADamagedFile) {
  TestDatabase other("other.fdb");
  ExpectCutBlocksRefused(other, 140);
}

TEST_F(Nrv1Byte, AFailedWakeUpIsSentAgainWithTheNextAttempt) { ExpectAFailedWakeUpIsSentAgain(); }

// A failure of the store's current row, release or commit leaves the
// transaction open and the last step is tried again, up to five times in
// all: a passing fault still stores the read, with the rows of a clean run.
TEST_F(Nrv1Byte, APassingFaultOfTheStoresClosingIsTriedAgainAndStoresTheReadOnce) {
  ExpectAPassingClosingFaultOfTheStoreIsTriedAgain();
}

// A refused day row is the hour step's own failure; a refused current row 1022.
TEST_F(Nrv1Byte, ARefusedStoreSaysWhyOnce) { ExpectARefusedStoreSaysWhy(1003); }

// A meter asleep behind its contactless adapter, answering nothing until its
// wake-up byte, on the pseudo-terminal, whose RTS cannot be pulsed: the
// first attempt's pulse is refused, the next attempt sends the wake-up byte
// without it, and the meter, woken before the first request it answers, is
// read whole.
TEST_F(Nrv1Plugin, ASleepingMeterOnALineThatRefusesThePulseIsWokenByItsByte) {
  struct Case {
    uint8_t useBif;  // checked wake-up (UseBIF) or not (SetBIF)
    Rows after;
  };
  const Case cases[] = {{1, {1, 4, 24, 1, 1}}, {0, {1, 4, 24, 2, 2}}};
  transfer_ = Transfer(transferDb_.get(), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.useBif});
    nrv1sim::Memory m = nrv1sim::SampleMemory();
    m.asleep = true;
    nrv1sim::Simulator sim(m);
    pty_.SetAnswer(nrv1sim::AnswerFunction(sim));
    stFunctionParams cmd = Read();
    cmd.UseBif = c.useBif;
    cmd.SerialLine = 1;
    Finished f = Run(transfer_, cmd);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_EQ(sim.requests(0x80), 1);
    EXPECT_EQ(sim.requests(6), 1);  // asked once: after the wake-up
    EXPECT_EQ(sim.requests(12), 1);
    EXPECT_EQ(RowsOf(tdb_), c.after);
  }
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim_));
}

// A meter that stays silent on that line: the read ends with the failure of
// its last attempt, its own code and text alone; the refusal of the pulse is
// the exchange log's warning, and no error line follows for the read's end.
TEST_F(Nrv1Plugin, AReadThatStillFailsEndsWithItsLastAttemptsOwnText) {
  EnableTestLog();
  pty_.SetAnswer(sim::SilentAnswer());
  transfer_ = Transfer(transferDb_.get(), true);
  stFunctionParams cmd = Read();
  cmd.SerialLine = 1;
  Finished f = Run(transfer_, cmd);
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 2);
  EXPECT_EQ(f.text, "Прибор не отвечает");
  int refusals = 0, ends = 0;
  for (const std::string& line : TestLogLines()) {
    refusals += line.find("Невозможно выполнить команду SetRTS(): линия не дает импульс RTS") != std::string::npos;
    ends += line.find("[ExchangeThread::GetDayArch_u]") != std::string::npos;
  }
  EXPECT_EQ(refusals, 1);
  EXPECT_EQ(ends, 0);
  EXPECT_EQ(RowsOf(tdb_), (Rows{0, 0, 0, 0, 0}));
}

// A line that can pulse RTS, at 4800 Bd: the serial transport's channel
// table with its line-control entries scripted, the bytes going to the
// pseudo-terminal; the first write of the wake-up byte 0xFF is lost.
namespace pulsing {
stKS* serial = nullptr;
std::vector<std::string> calls;
int lostFF = 0;
int32_t SetRts(ChannelHandle) {
  calls.push_back("rts on");
  return 1;
}
int32_t ClrRts(ChannelHandle) {
  calls.push_back("rts off");
  return 1;
}
int32_t State(ChannelHandle h, DCB* d) {
  serial->GetChannelState(h, d);
  d->BaudRate = 4800;
  return 1;
}
int32_t WriteByte(ChannelHandle h, int32_t v) {
  if ((v & 0xFF) == 0xFF || (v & 0xFF) == 0x80) calls.push_back((v & 0xFF) == 0xFF ? "FF" : "80");
  if ((v & 0xFF) == 0xFF && lostFF > 0) {
    --lostFF;
    throw JQException(jq::kModemWrite, "Ошибка записи в порт");
  }
  return serial->WriteByte(h, v);
}
stKS Line(stKS& real) {
  serial = &real;
  calls.clear();
  lostFF = 1;
  stKS ks = real;
  ks.SetRTS = SetRts;
  ks.ClrRTS = ClrRts;
  ks.GetChannelState = State;
  ks.WriteByte = WriteByte;
  return ks;
}
}  // namespace pulsing

// A lost write of 0xFF is no refusal of the pulse: the wake-up stays
// pending, the next attempt pulses and sends it again, and the sleeping
// meter is read whole.
TEST_F(Nrv1Plugin, ALostWakeUpByteKeepsTheWakeUpForTheNextAttempt) {
  static stKS ks;  // outlives the transfer whatever the test's end
  ks = pulsing::Line(serial_.ks);
  nrv1sim::Memory m = nrv1sim::SampleMemory();
  m.asleep = true;
  nrv1sim::Simulator sim(m);
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim));
  transfer_ = pdb_.Transfer(plugin_, &ks, channel_, &window_);
  stFunctionParams cmd = Read();
  cmd.UseBif = 1;
  cmd.SerialLine = 1;
  Finished f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(pulsing::calls, (std::vector<std::string>{"rts on", "rts off", "FF", "rts on", "rts off", "FF", "80"}));
  EXPECT_EQ(sim.requests(0x80), 1);
  EXPECT_EQ(sim.requests(6), 1);
  EXPECT_EQ(RowsOf(tdb_), (Rows{1, 4, 24, 1, 1}));
  EndTransfer();
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim_));
}

TEST_F(Nrv1Plugin, ExportedDeviceImportsIntoAnotherDatabase) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  std::FILE* file = std::tmpfile();
  stFunctionParams exp = Command(kCmdExportDevice);
  exp.Data = file;
  exp.DevId = f.devId;
  f = Run(transfer_, exp);
  ASSERT_EQ(f.code, uintptr_t{kCmdExportDevice}) << f.text;
  EXPECT_EQ(std::ftell(file), 148L + 4 * 109 + 24 * 97);
  TestDatabase other("other.fdb");
  MoveTo(other);
  std::rewind(file);
  int32_t type = 0;
  ASSERT_EQ(std::fread(&type, 4, 1, file), 1u);
  EXPECT_EQ(type, 1);
  stFunctionParams imp = Command(kCmdImportDevice);
  imp.Scheduled = 0;
  imp.Data = file;
  f = Run(transfer_, imp);
  ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  std::fclose(file);
  Rows a = RowsOf(tdb_), b = RowsOf(other);
  EXPECT_EQ(b.days, a.days);
  EXPECT_EQ(b.hours, a.hours);
  const char* probe =
      "select count(*) from NRV1_DAY d join NRV1_HOUR h on h.DAY_ID = d.DAY_ID where d.CURDAY = '2024-03-14' and "
      "h.CURHOUR = 24 and d.TAU1 = 1440 and h.TAU1 = 60";
  EXPECT_EQ(Count(other, probe), 1);
  EXPECT_EQ(Count(other, probe), Count(tdb_, probe));
}

TEST_F(Nrv1Plugin, RelayedArchivesAndCollectorImages) {
  // Command 19: a relayed archive, stored without day records.
  stArchiveNrv1 relay;
  relay.Archive.device_number = 77;
  relay.Archive.model_code = 5;
  relay.Archive.device_time = EncodeDateTime(2024, 3, 15, 10, 0, 0);
  transfer_ = Transfer(transferDb_.get(), false);
  stFunctionParams cmd = Command(kCmdStoreArchive);
  cmd.Archive = &relay.Archive;
  Finished f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(Count("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID "
                  "where d.DEV_NUM = 77 and m.MODEL_NAME = 'НРВ-Н1-2.1' and d.DEV_BUSY = 0"),
            1);
  relay.Archive.model_code = 9;
  f = Run(transfer_, cmd);
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Не найдена модификация прибора.");

  // Command 20: a collector image of 5 day and 38 hour pages.
  nrv1sim::Memory m = nrv1sim::SampleMemory(5, 38);
  nrv1sim::Simulator s(m);
  std::vector<uint8_t> img(256 + 92 + 36 * 38 + 69 * 5);
  uint8_t* b = img.data() + 256;
  auto data = [&](uint8_t req) {
    nrv1sim::Bytes r{req};
    nrv1sim::Bytes a = *s.Take(r);
    return nrv1sim::Bytes(a.begin() + 1, a.end() - 2);
  };
  auto id = data(6), cur = data(8);
  std::copy(id.begin(), id.end(), b);
  std::copy(cur.begin(), cur.end(), b + 11);
  for (size_t k = 0; k < 38; ++k) {
    std::copy(m.hours[k].begin() + 1, m.hours[k].begin() + 19, b + 92 + 36 * k);
    std::copy(m.hours[k].begin() + 22, m.hours[k].begin() + 40, b + 92 + 36 * k + 18);
  }
  for (size_t k = 0; k < 5; ++k)
    for (int j = 0; j < 3; ++j)
      std::copy(m.days[k].begin() + 26 * j + 1, m.days[k].begin() + 26 * j + 24, b + 92 + 36 * 38 + 69 * k + 23 * j);
  stFunctionParams image = Command(kCmdStoreImage);
  image.Data = img.data();
  image.Values[0] = 5;
  image.Values[1] = 38;
  image.Values[2] = static_cast<int32_t>(img.size());
  image.Values[3] = 1;
  f = Run(transfer_, image);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_EQ(Count("select count(*) from NRV1_DAY"), 4);
  EXPECT_EQ(Count("select count(*) from NRV1_HOUR"), 24);
}

TEST_F(Nrv1Plugin, TemperaturePressureDeviation) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  const int dev = f.devId;
  auto set = [&](const std::string& sql) {
    auto db = tdb_.Connect();
    ExecSql(*db, sql, {}, {"read_committed", "rec_version", "nowait"});
  };
  struct Case {
    const char* change;
    uint8_t flag;
  };
  // Each change is made on top of the ones before it. The ranges start at
  // 0, so the newest usable day is taken against 0.
  const Case cases[] = {
      {"update NRV1_DAY set T1 = 65, P1 = 6, T2 = 0, T3 = 0, T4 = 0, CBYTE = 0", 1},
      // A reset day is never used: the day after it meets the criterion.
      {"update NRV1_DAY set CBYTE = 128 where CURDAY = (select max(CURDAY) from NRV1_DAY)", 1},
      // The newest day and the next one are resets: no day is used.
      {"update NRV1_DAY set CBYTE = 128", 0},
      // No temperature anywhere: whatever the pressures.
      {"update NRV1_DAY set T1 = 0, P1 = 6, P2 = 6, CBYTE = 0", 0},
      {"delete from NRV1_HOUR", 0},
      {"delete from NRV1_DAY", 0},  // no days
  };
  for (const Case& c : cases) {
    set(c.change);
    stFunctionParams cmd = Command(kCmdNrv1Extra);
    cmd.DevId = dev;
    f = Run(transfer_, cmd);
    ASSERT_EQ(f.code, uintptr_t{kCmdNrv1Extra}) << f.text;
    EXPECT_EQ(f.extra, c.flag) << c.change;
  }
}

}  // namespace

// Nrv13_Dev loaded as the main program loads it, reading the simulated meter
// natively and through the converter over the real serial and socket
// transports into a real embedded database; relayed archives and collector
// images on the same database.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Nrv13Memory.h"
#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvBytePlugin.h"
#include "platform/db/DbTestEnv.h"

namespace {

const NrvByteFamily kNrv13 = {"Nrv13_Dev", "NRV3", "Считан прибор НРВ-Н13 №4321", 4321,
                              [] { return nrv1sim::Nrv13Memory(); }};

class Nrv13Plugin : public NrvBytePlugin {
 protected:
  Nrv13Plugin() : NrvBytePlugin(kNrv13) {}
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

  // Again with only what is new wanted: the days end with the one before
  // the newest stored.
  const int before = sim_.requests(10) + sim_.requests(11);
  ExpectAReadAgainStoresOnlyWhatIsNew({1, 6, 38, 2, 2});
  EXPECT_LT(sim_.requests(10) + sim_.requests(11) - before, 60);
}

TEST_F(Nrv13Plugin, OnlyWhatIsNewEndsAtTheDayBeforeTheNewestStoredUnfinishedOneToo) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  // An earlier read as it would have been on the 12th: the 12th stored
  // unfinished, nothing newer.
  {
    auto c = tdb_.Connect();
    ExecSql(*c, "delete from NRV3_DAY where CURDAY > '2024-03-12'");
    ExecSql(*c, "update NRV3_DAY set UNFINISHED_DAY = 1 where CURDAY = '2024-03-12'");
  }
  // The meter's days 14, 13, 12 and then 11, the first one older than the
  // newest stored day, end the days: the newest record and three pages.
  const int firsts = sim_.requests(12), pages = sim_.requests(10) + sim_.requests(11);
  stFunctionParams cmd = Read();
  cmd.ReadNecessaryData = 1;
  cmd.ReadHours = 0;
  f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(sim_.requests(12) - firsts, 1);
  EXPECT_EQ(sim_.requests(10) + sim_.requests(11) - pages, 3);
  EXPECT_EQ(Count("select count(*) from NRV3_DAY where CURDAY between '2024-03-11' and '2024-03-14'"), 4);
  ExpectIdle();
}

TEST_F(Nrv13Plugin, ThroughTheConverterOverTcp) {
  nrv1sim::Simulator sim(nrv1sim::Nrv13Memory(), true);
  ReadThroughTheConverter(sim);
  if (HasFatalFailure()) return;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  // Days three and hours five to a request.
  EXPECT_EQ(sim.requests(0x52), 3);
  EXPECT_LE(sim.requests(0x53), 1 + 38 / 5 + 2);
}

// The wake-up of the byte families' shared transfer, as the НРВ-Н1's.
TEST_F(Nrv13Plugin, TheStoreWindowStepsAsideForTheQuestion) { ExpectTheStoreWindowStepsAsideForTheQuestion(); }

TEST_F(Nrv13Plugin, APassingFaultOfTheStoresClosingIsTriedAgain) { ExpectAPassingClosingFaultOfTheStoreIsTriedAgain(); }

TEST_F(Nrv13Plugin, AScheduledStoresProgress) { ExpectTheStoresProgress(false); }

TEST_F(Nrv13Plugin, AFailedWakeUpIsSentAgainWithTheNextAttempt) { ExpectAFailedWakeUpIsSentAgain(); }

TEST_F(Nrv13Plugin, ARefusedNewestDayIsNotCounted) { ExpectARefusedNewestDayNotCounted(6); }

TEST_F(Nrv13Plugin, AMeterOfAnotherPlugInIsRefusedFirst) {
  ExpectAnotherModelRefusedFirst(9);
}

TEST_F(Nrv13Plugin, ANoToAStoreQuestionEndsTheReadWithNothingStored) {
  ExpectANoToAStoreQuestionEndsTheReadWithNothingStored();
}

TEST_F(Nrv13Plugin, AHeaderWithoutAModelCodeIsFilledIn) { ExpectAHeaderWithoutAModelCodeIsFilledIn(); }

TEST_F(Nrv13Plugin, AFaultEndsAfterFiveAttemptsWithNothingStored) {
  ExpectEachFaultEndsCleanly({
      {{nrv1sim::Fault::BadSum, 8, 0, -1}, false, 8, 0, 1002},
      {{nrv1sim::Fault::WrongEcho, 12, 0, -1}, false, 12, 0, 1001},
      {{nrv1sim::Fault::Silent, 11, 1, -1}, false, 11, 1, 2},
      {{nrv1sim::Fault::Exception, 0x52, 1, -1, 4}, true, 0x52, 1, 1104},
      {{nrv1sim::Fault::BadSum, 0x53, 0, -1}, true, 0x53, 0, 1002},
  });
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

  // Command 19: the archive a module read.
  stArchiveNrv13 relay = Relayed<stArchiveNrv13>(m);
  Finished f = StoreRelayed(&relay);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  ExpectIdle();

  // Command 20: the same meter as a collector image (256 bytes ahead).
  std::vector<uint8_t> img = CollectorImage(m, 256);
  const int32_t length = static_cast<int32_t>(img.size());
  f = StoreImage(img, 5, 38, length);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  // An image shorter than its counts say is refused whole.
  EXPECT_EQ(StoreImage(img, 5, 38, length - 1).error, 1003);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  // The identification names another model (an Nrv3's 9): its current
  // block is refused, nothing stored.
  std::vector<uint8_t> other = img;
  other[256 + 10] = 9;
  f = StoreImage(other, 5, 38, length);
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Невозможно выполнить команду add_current()");
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  ExpectIdle();
}

// An image's records go to the archive as the image holds them: two day
// records of equal data are no repetition when the bytes around them differ
// (the echo's place holds the byte before the data, the sum's the two after
// it), so the second is refused as not older than the first.
TEST_F(Nrv13Plugin, AnImageRecordIsComparedWithTheBytesAroundIt) {
  EnableTestLog();
  nrv1sim::Memory m = nrv1sim::Nrv13Memory(5, 38);
  m.days[2] = m.days[1];
  std::vector<uint8_t> img = CollectorImage(m, 256);
  Finished f = StoreImage(img, 5, 38, static_cast<int32_t>(img.size()), 1, true);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 5, 38, 1, 1}));
  int refused = 0, repeated = 0;
  for (const std::string& l : TestLogLines()) {
    refused += l.find("[ExchangeThread::SaveDecodeArch_u] НРВ-Н13 : Поврежденная суточная страница НРВ-Н13 №4321 "
                      "ошибка 2") != std::string::npos;
    repeated += l.find("ошибка 7") != std::string::npos;
  }
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(repeated, 0);
  ResetLoggingState();
}

TEST_F(Nrv13Plugin, ARefusedNewestHourFailsTheReadAfterFiveAttempts) { ExpectARefusedNewestHourFailsTheRead(); }

TEST_F(Nrv13Plugin, RefusedCourtesyRequestsAfterTheReadCostNothing) {
  ExpectRefusedCourtesyRequestsCostNothing(Rows{1, 6, 38, 1, 1});
}

TEST_F(Nrv13Plugin, ANeverReadDeviceBlockIsRefused) { ExpectANeverReadDeviceBlockRefused(11); }

TEST_F(Nrv13Plugin, ALongRelayedArchiveIsStoredWhole) { ExpectALongRelayedArchiveStoredWhole<stArchiveNrv13>(); }

// The day length word stands after the type id, the identification and the
// current record.
TEST_F(Nrv13Plugin, CutBlocksAreRefusedAsADamagedFile) {
  TestDatabase other("other.fdb");
  ExpectCutBlocksRefused(other, 273);
}

TEST_F(Nrv13Plugin, RelayedArchivesOfAnotherModelOrSchemeAreStored) {
  ExpectRelayedArchivesOfAnotherModelOrSchemeStored<stArchiveNrv13>(Rows{1, 6, 38, 1, 1}, 12, 2);
}

TEST_F(Nrv13Plugin, AnImageCountingMoreDaysIsReadToTheArchiveStart) {
  ExpectAnImageCountingMoreDaysReadsToTheArchiveStart(Rows{1, 6, 38, 1, 1});
}

}  // namespace

namespace {

// A device file of one block: the type id, then the block.
struct DeviceFile {
  std::FILE* f = std::tmpfile();
  ~DeviceFile() { std::fclose(f); }
  long Size() {
    std::fflush(f);
    std::fseek(f, 0, SEEK_END);
    return std::ftell(f);
  }
  // Positioned after the type id, which is returned.
  int32_t Rewind() {
    std::rewind(f);
    int32_t type = 0;
    EXPECT_EQ(std::fread(&type, 4, 1, f), 1u);
    return type;
  }
  void Overwrite(long at, const void* data, size_t n) {
    std::fseek(f, at, SEEK_SET);
    std::fwrite(data, 1, n, f);
  }
};

TEST_F(Nrv13Plugin, ExportedDeviceImportsIntoAnEmptyDatabase) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  DeviceFile file;
  stFunctionParams exp;
  exp.CommandCode = kCmdExportDevice;
  exp.Data = file.f;
  exp.DevId = f.devId;
  f = Run(transfer_, exp);
  ASSERT_EQ(f.code, uintptr_t{kCmdExportDevice}) << f.text;
  const long size = 273 + 4 + 6 * 116 + 4 + 38 * 112;
  EXPECT_EQ(file.Size(), size);

  const char* probe =
      "select count(*) from NRV3_DAY d join NRV3_HOUR h on h.DAY_ID = d.DAY_ID join NRV_HDR r on r.HDR_ID = d.HDR_ID "
      "where d.CURDAY = '2024-03-14' and h.CURHOUR = 24 and d.TAU1 = 1440 and h.TAU1 = 60 and r.HDR_VER = 248 and "
      "r.GLOBAL_VER = 11 and d.V1 is not null and h.V1 is not null";
  const int before = Count(probe);
  ASSERT_EQ(before, 1);
  const std::string sums = "select cast(sum(d.Q1) * 1000 as integer) || '/' || sum(d.TAU3) || '/' || "
                           "sum(d.UNFINISHED_DAY) || '/' || sum(d.ERR1 + d.KEYB) from NRV3_DAY d";
  const std::string hourSums = "select cast(sum(G1) * 1000 as integer) || '/' || sum(TAU5) from NRV3_HOUR";
  const std::string sumsBefore = QueryValue(*tdb_.Connect(), sums).AsString();
  const std::string hoursBefore = QueryValue(*tdb_.Connect(), hourSums).AsString();
  Rows rowsBefore = RowsNow();

  TestDatabase other("other.fdb");
  MoveTo(other);
  EXPECT_EQ(file.Rewind(), 10);
  stFunctionParams imp;
  imp.CommandCode = kCmdImportDevice;
  imp.Data = file.f;
  f = Run(transfer_, imp);
  ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  EXPECT_EQ(std::ftell(file.f), size);
  EXPECT_EQ(Count(other, "select count(*) from NRV3_DAY"), rowsBefore.days);
  EXPECT_EQ(Count(other, "select count(*) from NRV3_HOUR"), rowsBefore.hours);
  EXPECT_EQ(Count(other, "select count(*) from NRV3_CUR"), 1);
  EXPECT_EQ(Count(other, probe), 1);
  EXPECT_EQ(QueryValue(*other.Connect(), sums).AsString(), sumsBefore);
  EXPECT_EQ(QueryValue(*other.Connect(), hourSums).AsString(), hoursBefore);
  EXPECT_EQ(Count(other, "select count(*) from DEVICES where DEV_NUM = 4321 and DEV_BUSY = 0"), 1);

  // A second import adds only a current row.
  file.Rewind();
  f = Run(transfer_, imp);
  ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
  EXPECT_EQ(Count(other, "select count(*) from NRV3_DAY"), rowsBefore.days);
  EXPECT_EQ(Count(other, "select count(*) from NRV3_CUR"), 2);

  // Blocks that cannot be whole or name an unknown firmware store nothing.
  struct Case {
    long at;
    std::vector<uint8_t> bytes;
    long cut;  // the file's length, 0: as it is
    int32_t error;
    const char* text;
  };
  const int32_t notWhole = 116 * 6 + 1, tooLong = 116 * 100;
  auto word = [](int32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  const Case cases[] = {
      {188, {251}, 0, 1003, "Не найдена модификация прибора."},
      {273, word(notWhole), 0, 0, "Файл приборов поврежден."},
      {273, word(-116), 0, 0, "Файл приборов поврежден."},
      {273, word(tooLong), 0, 0, "Файл приборов поврежден."},
      {0, {}, size - 1, 0, "Файл приборов поврежден."},
      {0, {}, 200, 0, "Файл приборов поврежден."},
  };
  std::vector<uint8_t> whole(static_cast<size_t>(size));
  file.Rewind();
  std::rewind(file.f);
  ASSERT_EQ(std::fread(whole.data(), 1, whole.size(), file.f), whole.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    DeviceFile bad;
    bad.Overwrite(0, whole.data(), c.cut ? static_cast<size_t>(c.cut) : whole.size());
    if (!c.bytes.empty()) bad.Overwrite(c.at, c.bytes.data(), c.bytes.size());
    bad.Rewind();
    imp.Data = bad.f;
    f = Run(transfer_, imp);
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, c.error);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(Count(other, "select count(*) from NRV3_CUR"), 2);
    EXPECT_EQ(Count(other, "select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  }
}

// The block's model code (byte 20) arrives in the header as the block
// carries it.
TEST_F(Nrv13Plugin, AnImportedBlockKeepsItsModelCode) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  DeviceFile file;
  stFunctionParams exp;
  exp.CommandCode = kCmdExportDevice;
  exp.Data = file.f;
  exp.DevId = f.devId;
  ASSERT_EQ(Run(transfer_, exp).code, uintptr_t{kCmdExportDevice});
  const uint8_t model = 12;
  file.Overwrite(20, &model, 1);
  TestDatabase other("other.fdb");
  MoveTo(other);
  file.Rewind();
  stFunctionParams imp;
  imp.CommandCode = kCmdImportDevice;
  imp.Data = file.f;
  f = Run(transfer_, imp);
  ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
  EXPECT_EQ(Count(other, "select count(*) from NRV_HDR where GLOBAL_VER = 12 and HDR_VER = 248"), 1);
}

TEST_F(Nrv13Plugin, ADeviceWithoutRowsExportsItsHeaderAndEmptyLengths) {
  // A device row and header only: clock and values 0, model 11 for a 0.
  ExecSql(*tdb_.Connect(),
          "insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) select 77, m.TYPE_ID, m.MODEL_ID, 0 "
          "from DEVMODELS m where m.MODEL_NAME = 'НРВ-Н13-2.0'",
          {});
  const int dev = Count("select DEV_ID from DEVICES where DEV_NUM = 77");
  ExecSql(*tdb_.Connect(),
          "insert into NRV_HDR (DEV_ID, HDR_SHM, HDR_NET, HDR_VER, GLOBAL_VER) values (:D, 8, 3, 252, 0)",
          {{"D", dev}});
  transfer_ = Transfer(transferDb_.get(), false);
  DeviceFile file;
  stFunctionParams exp;
  exp.CommandCode = kCmdExportDevice;
  exp.Data = file.f;
  exp.DevId = dev;
  Finished f = Run(transfer_, exp);
  ASSERT_EQ(f.code, uintptr_t{kCmdExportDevice}) << f.text;
  ASSERT_EQ(file.Size(), 281);
  std::vector<uint8_t> b(281);
  std::rewind(file.f);
  ASSERT_EQ(std::fread(b.data(), 1, b.size(), file.f), b.size());
  EXPECT_EQ(b[0], 10);
  EXPECT_EQ(b[20], 11);                        // model code
  EXPECT_EQ(b[186] | b[187] << 8, 77);         // serial number
  EXPECT_EQ(b[188], 252);                      // firmware version code
  EXPECT_EQ(b[189], 3);                        // network address
  EXPECT_EQ(b[190], 8);                        // scheme
  EXPECT_EQ(std::vector<uint8_t>(b.begin() + 273, b.end()), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(std::count(b.begin() + 4, b.begin() + 20, 0), 16);  // no clock
}

// A refused day row is the hour step's own failure; a refused current row 1022.
TEST_F(Nrv13Plugin, ARefusedStoreSaysWhyOnce) { ExpectARefusedStoreSaysWhy(1003); }

}  // namespace

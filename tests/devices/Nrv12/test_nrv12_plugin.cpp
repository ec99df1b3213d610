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
#include "devices/NrvByte/Nrv12Layout.h"
#include "devices/NrvBytePlugin.h"
#include "runtime/Logging.h"

namespace {

using nrv1sim::Bytes;

// The queries below show how the fields are used: NRV2 is the prefix of the tables NRV2_DAY,
// NRV2_HOUR and NRV2_CUR, and the text with the number 1212 gives the log line "Считан прибор
// НРВ-Н12 №1212". The last field is a function rather than a finished memory, so every call builds
// a fresh meter and no test inherits another's changes.
const NrvByteFamily kNrv12 = {"Nrv12_Dev", "NRV2", "Считан прибор НРВ-Н12", 1212,
                              [] { return nrv1sim::Nrv12Memory(); }};

class Nrv12Plugin : public NrvBytePlugin {
 protected:
  // gtest derives a class from the fixture for each TEST_F, so a protected constructor is enough.
  // The base receives the family here and its shared checks need no further setup.
  Nrv12Plugin() : NrvBytePlugin(kNrv12) {}
};

TEST_F(Nrv12Plugin, NativeReadStoresTheNrv12Columns) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  // A run that succeeds hands back its own command code, and one that fails hands back kCmdError
  // with the reason in error and text. That is why the code is compared first and the other two
  // are printed on a mismatch.
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  EXPECT_EQ(f.model, 12);
  // Six day rows are the five finished days and the unfinished one, both counted separately below;
  // 38 is the number of hour rows.
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  EXPECT_EQ(Count("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID where d.DEV_NUM = "
                  "1212 and m.MODEL_NAME = 'НРВ-Н12-1.0' and m.DLL_ID = 11"),
            1);
  EXPECT_EQ(Count("select count(*) from NRV_HDR where GLOBAL_VER = 12 and HDR_VER = 248 and HDR_SHM = 6"), 1);
  EXPECT_EQ(Count("select count(*) from LOG where LOG_EVENT = 'Считан прибор НРВ-Н12 №1212'"), 1);
  // The Nrv12 columns; the unfinished day summed from the hours; volumes.
  EXPECT_EQ(Count("select count(*) from NRV2_DAY where TAU3 = 1440 and UNFINISHED_DAY = 0 and V1 is not null"), 5);
  // 900 minutes are 15 hours of 60, the part of the day the meter has already archived. A finished
  // day has 24 * 60 = 1440.
  EXPECT_EQ(Count("select count(*) from NRV2_DAY where UNFINISHED_DAY = 1 and TAU1 = 900 and V1 is not null"), 1);
  EXPECT_EQ(Count("select count(*) from NRV2_HOUR where TAU3 = 60 and ERR3 = 0 and P_ERROR = 0 and GG_ERROR = 0"),
            38);
  // With 15 of the 38 hours in the unfinished day, the other 23 reach back into the day before, so
  // an hour 24 occurs exactly once.
  EXPECT_EQ(Count("select count(*) from NRV2_HOUR where CURHOUR = 24"), 1);
  EXPECT_EQ(Count("select count(*) from NRV2_CUR where TAU3 = 60000 and ST_ERR_AF = 0 and C3 = 2.56 and V1 is not "
                  "null"),
            1);
  ExpectIdle();

  // The same meter is read a second time: the device, day and hour counts stay at 1, 6 and 38,
  // while the last two counts rise from 1 to 2 because every read adds to them.
  ExpectAReadAgainStoresOnlyWhatIsNew({1, 6, 38, 2, 2});
}

// Without a database no transfer is made and the caller gets none back
// (nothing is thrown through the export); a transfer with one follows.
TEST_F(Nrv12Plugin, WithoutADatabaseNoTransferIsMade) {
  // The handle starts as a non-null value, so the null check below proves that the call returned
  // null and not that the variable was never assigned.
  TransferHandle none = reinterpret_cast<TransferHandle>(1);
  EXPECT_NO_THROW(none = Transfer(nullptr, false));
  EXPECT_EQ(none, nullptr);
  transfer_ = Transfer(transferDb_.get(), true);
  ASSERT_NE(transfer_, nullptr);
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
}

TEST_F(Nrv12Plugin, ThroughTheConverterOverTcp) {
  // Twenty days and 38 hours are asked of the simulated memory. With 0xFE the stored model comes
  // out as НРВ-Н12-2.2, while the default memory of the native read gives НРВ-Н12-1.0.
  nrv1sim::Simulator sim(nrv1sim::Nrv12Memory(20, 38, 0xFE), true);
  ReadThroughTheConverter(sim);
  // A failed ASSERT inside a helper returns from that helper alone. Without this line the row and
  // request counts below would be checked after a read that never completed.
  if (HasFatalFailure()) return;
  // Days down to the archive start (1 March; 29 February still ends on it).
  EXPECT_EQ(RowsNow(), (Rows{1, 16, 38, 1, 1}));
  EXPECT_EQ(Count("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID where "
                  "m.MODEL_NAME = 'НРВ-Н12-2.2'"),
            1);
  // One day, then seven to a request; one hour, then nine.
  EXPECT_EQ(sim.requests(0x52), 1 + 3);
  // An upper bound rather than an exact count: the integer division 38 / 9 gives 4, so at most 1 +
  // 4 + 2 = 7 hour requests may be made.
  EXPECT_LE(sim.requests(0x53), 1 + 38 / 9 + 2);
}

TEST_F(Nrv12Plugin, AnotherModelIsRefusedFirstAndTheSchemaStands) {
  ExpectAnotherModelRefusedFirst(8);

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
  ExpectAHeldMeterIsBusy("НРВ-Н12-1.0");
  // The line is counted rather than merely searched for, so a repeated message fails the test just
  // as a missing one does.
  int lines = 0;
  for (const std::string& l : TestLogLines())
    if (l.find("[ExchangeThread::GetDayArch_u] [НРВ-Н12] Прибор обрабатывается другим потоком обмена") !=
        std::string::npos)
      ++lines;
  EXPECT_EQ(lines, 1);
}

TEST_F(Nrv12Plugin, ImageDamageAndABusyRelayAreLoggedAsTheirCommandSays) {
  EnableTestLog();
  const nrv1sim::Memory m = nrv1sim::Nrv12Memory(5, 38);
  // Reads the log anew on each call and counts a line once however often the text occurs in it.
  // The result covers everything since the last ClearLog, so each image needs its own clearing.
  auto count = [](const std::string& text) {
    int n = 0;
    for (const std::string& l : TestLogLines()) n += l.find(text) != std::string::npos ? 1 : 0;
    return n;
  };
  // The first two day records garbled: two damaged-day lines, the next one
  // taken, then the limit line; a full image marks its lines "[НРВ-Н12_] ".
  struct Case {
    bool full;
    // The closing bracket keeps the two marks apart: "[НРВ-Н12] " is not contained in "[НРВ-Н12_]
    // ", so a line with the wrong mark is not counted.
    const char* mark;
  };
  dortex::SetBoxHandler(&AnswerYes);
  for (Case c : {Case{false, "[НРВ-Н12] "}, Case{true, "[НРВ-Н12_] "}}) {
    SCOPED_TRACE(c.mark);
    ClearLog();
    // The image is rebuilt for each case, since the damage below is written into it in place.
    std::vector<uint8_t> img = CollectorImage(m, 0);
    // In a short image the days follow directly after the hours actually present: 78 bytes of
    // identification and current record, then 38 hours of 21 bytes, so the first day stands at
    // 876.
    size_t days = 78 + 38 * 21;
    if (c.full) {
      // A full image has fixed slots, and its days begin at 78 + 1080 * 21 = 22758 however few
      // hours are filled. The five day records must be copied there before their old place is
      // zeroed, or they would be lost; left in place, they would lie in the slots of hours 38 and
      // up.
      img.resize(32613, 0);
      std::copy(img.begin() + static_cast<long>(days), img.begin() + static_cast<long>(days + 5 * 27),
                img.begin() + 22758);
      std::fill(img.begin() + static_cast<long>(days), img.begin() + 22758, uint8_t{0});
      days = 22758;
      const Bytes end = Data(m.dayEnd);
      // The archive's end record goes right behind the fifth day, at 22758 + 135 = 22893, ahead of
      // the zeroed slots.
      std::copy(end.begin(), end.end(), img.begin() + static_cast<long>(days + 5 * 27));
    }
    // Bytes 1 to 53 from the start of the days are overwritten, which spoils two records of 27
    // bytes. The first record keeps its leading byte and the second gets 0xAB there; the third,
    // from byte 54 on, stays whole.
    std::fill(img.begin() + static_cast<long>(days) + 1, img.begin() + static_cast<long>(days) + 2 * 27, 0xAA);
    img[days + 27] = 0xAB;
    Finished f = StoreImage(img, c.full ? 0xFFFF : 5, 38, static_cast<int32_t>(img.size()), 0);
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
    const std::string at = std::string("[ExchangeThread::SaveDecodeArch_u] ") + c.mark;
    EXPECT_EQ(count(at + "Поврежденная суточная страница, ошибка - "), 2);
    EXPECT_EQ(count(at + "Превышено допустимое кол-во поврежденных суточных страниц"), 1);
  }
  // Two garbled day records and then the archive's end: the pass ends at
  // the end, with no limit line.
  {
    ClearLog();
    std::vector<uint8_t> img = CollectorImage(m, 0);
    const size_t days = 78 + 38 * 21;
    std::fill(img.begin() + static_cast<long>(days) + 1, img.begin() + static_cast<long>(days) + 2 * 27, 0xAA);
    img[days + 27] = 0xAB;
    const Bytes end = Data(m.dayEnd);
    // The end record replaces the third day, at offset 54 from the first, although three days are
    // announced to StoreImage below. The pass therefore meets the end before it can reach the
    // limit.
    std::copy(end.begin(), end.end(), img.begin() + static_cast<long>(days + 2 * 27));
    Finished f = StoreImage(img, 3, 38, static_cast<int32_t>(img.size()), 0);
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
    const std::string at = "[ExchangeThread::SaveDecodeArch_u] [НРВ-Н12] ";
    EXPECT_EQ(count(at + "Поврежденная суточная страница, ошибка - "), 2);
    EXPECT_EQ(count(at + "Превышено допустимое кол-во поврежденных суточных страниц"), 0);
  }
  // A relayed archive of a meter another transfer holds.
  ClearLog();
  // The hold has to be in place before the relayed archive is stored, and the archive is
  // renumbered to 2468 so that it names the held meter.
  HeldDevice held = HoldDevice(DbValue(2468), "НРВ-Н12-1.0");
  stArchiveNrv12 relay = Relayed<stArchiveNrv12>(nrv1sim::Nrv12Memory(5, 38));
  relay.Archive.device_number = 2468;
  EXPECT_EQ(StoreRelayed(&relay).error, 1021);
  EXPECT_EQ(count("[ExchangeThread::SaveVector_u] [НРВ-Н12] : Прибор обрабатывается другим потоком обмена"), 1);
}

TEST_F(Nrv12Plugin, ANoToAStoreQuestionEndsTheReadWithNothingStored) {
  ExpectANoToAStoreQuestionEndsTheReadWithNothingStored();
}

TEST_F(Nrv12Plugin, AHeaderWithoutAModelCodeIsFilledIn) { ExpectAHeaderWithoutAModelCodeIsFilledIn(); }

TEST_F(Nrv12Plugin, AFaultEndsAfterFiveAttemptsWithNothingStored) {
  // Each row gives the fault, then the request it strikes, then the expected error. A bad sum and
  // a short answer both end with 1002, a wrong echo with 1001, silence with 2, and the exception
  // row, which carries 4, with 1104.
  ExpectEachFaultEndsCleanly({
      {{nrv1sim::Fault::BadSum, 8, 0, -1}, false, 8, 0, 1002},
      {{nrv1sim::Fault::WrongEcho, 12, 0, -1}, false, 12, 0, 1001},
      {{nrv1sim::Fault::Silent, 11, 1, -1}, false, 11, 1, 2},
      {{nrv1sim::Fault::Short, 7, 0, -1}, false, 7, 0, 1002},
      {{nrv1sim::Fault::Exception, 0x52, 1, -1, 4}, true, 0x52, 1, 1104},
      {{nrv1sim::Fault::BadSum, 0x53, 0, -1}, true, 0x53, 0, 1002},
  });
}

// A refused day row ends with 1022, as every failure of this family's store.
TEST_F(Nrv12Plugin, ARefusedStoreSaysWhyOnce) { ExpectARefusedStoreSaysWhy(1022); }

TEST_F(Nrv12Plugin, DaysAskedButNoneGivenStoreNothingAndEndWithAnError) {
  ExpectNoDaysStoreNothingAndFail();
}

TEST_F(Nrv12Plugin, DaysAskedOfAnImageOrABlockWithoutDaysFail) {
  TestDatabase other("other.fdb");
  ExpectDaysAskedOfNoDaysFail(other);
}

TEST_F(Nrv12Plugin, ARefusedNewestDayIsNotCounted) {
  ExpectARefusedNewestDayNotCounted(6);
}

TEST_F(Nrv12Plugin, RelayedArchiveAndFullCollectorImage) {
  const nrv1sim::Memory m = nrv1sim::Nrv12Memory(5, 38);
  const Bytes id = Identification(m);

  // Command 19: the archive a module read.
  stArchiveNrv12 relay = Relayed<stArchiveNrv12>(m);
  Finished f = StoreRelayed(&relay);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  ExpectIdle();

  // Command 20: a full image, 32613 bytes (1080 hour and 365 day slots).
  std::vector<uint8_t> img;
  img.insert(img.end(), id.begin(), id.end());
  img.insert(img.end(), m.current.begin(), m.current.end());
  img.resize(78 + 1080 * 21 + 365 * 27, 0);
  // Checks the slot formula against the written-out size: 78 + 22680 + 9855 = 32613.
  ASSERT_EQ(img.size(), 32613u);
  for (size_t i = 0; i < m.hours.size(); ++i) {
    const Bytes d = Data(m.hours[i]);
    // Hour i belongs at 78 + 21 * i, so the last of the 38 ends at byte 876 and the zeros from the
    // resize fill the remaining hour slots up to 22758.
    std::copy(d.begin(), d.end(), img.begin() + 78 + static_cast<long>(i * 21));
  }
  for (size_t i = 0; i < m.days.size(); ++i) {
    const Bytes d = Data(m.days[i]);
    std::copy(d.begin(), d.end(), img.begin() + 22758 + static_cast<long>(i * 27));
  }
  const Bytes end = Data(m.dayEnd);
  std::copy(end.begin(), end.end(), img.begin() + 22758 + static_cast<long>(m.days.size() * 27));
  const int32_t length = static_cast<int32_t>(img.size());
  // 0xFFFF in place of a day count marks the image as full, and the hour count is then passed as
  // 0.
  f = StoreImage(img, 0xFFFF, 0, length, 0);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  // The image holds the same days and hours as the relayed archive, so those counts stand still
  // and just the last two grow.
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  // A full image cut short is refused whole; another model's image is not
  // decoded.
  EXPECT_EQ(StoreImage(img, 0xFFFF, 0, length - 1, 0).error, 1003);
  struct Other {
    uint8_t model;
    const char* text;
  };
  for (Other o : {Other{11, "Невозможно выполнить команду add_current()"},
                  Other{241, "Невозможно выполнить команду add_current()"},
                  Other{13, "Невозможно выполнить команду add_time_ver()"}}) {
    // Byte 10 of the image holds the model code. Each pass overwrites the previous value, so the
    // three images differ in this byte alone, and the text shows at which step the decoding
    // stopped: 11 and 241 at add_current(), 13 at add_time_ver().
    img[10] = o.model;
    f = StoreImage(img, 0xFFFF, 0, length, 0);
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, o.text) << int{o.model};
  }
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  ExpectIdle();
}

TEST_F(Nrv12Plugin, ExportedDeviceImportsIntoAnotherDatabase) {
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  TestDatabase other("other.fdb");
  // The expected file size is 176 bytes plus 72 for each of the 6 days and 69 for each of the 38
  // hours: 176 + 432 + 2622 = 3230.
  const Rows read = ExportIntoAnother(f.devId, other, 176L + 6 * 72 + 38 * 69, 11);
  EXPECT_EQ(Count(other, "select count(*) from NRV2_CUR"), read.cur);
  // C3 travels with the other current values.
  EXPECT_EQ(Count(other, "select count(*) from NRV2_CUR where C3 = 2.56 and TAU3 = 60000"), 1);
  ExpectAWideNumberRefused(other);
}

TEST_F(Nrv12Plugin, ARefusedNewestHourFailsTheReadAfterFiveAttempts) { ExpectARefusedNewestHourFailsTheRead(); }

TEST_F(Nrv12Plugin, RefusedCourtesyRequestsAfterTheReadCostNothing) {
  ExpectRefusedCourtesyRequestsCostNothing(Rows{1, 6, 38, 1, 1});
}

TEST_F(Nrv12Plugin, ANeverReadDeviceBlockIsRefused) { ExpectANeverReadDeviceBlockRefused(12); }

TEST_F(Nrv12Plugin, ALongRelayedArchiveIsStoredWhole) { ExpectALongRelayedArchiveStoredWhole<stArchiveNrv12>(); }

// The day length word stands after the type id, the identification and the
// current record.
TEST_F(Nrv12Plugin, CutBlocksAreRefusedAsADamagedFile) {
  TestDatabase other("other.fdb");
  ExpectCutBlocksRefused(other, 168);
}

TEST_F(Nrv12Plugin, AnImportedBlockKeepsItsModelCode) {
  TestDatabase other("other.fdb");
  ExpectTheBlocksModelCodeStored(other, {0, 8, 12, 200});
}

TEST_F(Nrv12Plugin, RelayedArchivesOfAnotherModelOrSchemeAreStored) {
  // Model 8 is refused when the meter is read directly, but an archive relayed with that code is
  // stored.
  ExpectRelayedArchivesOfAnotherModelOrSchemeStored<stArchiveNrv12>(Rows{1, 6, 38, 1, 1}, 8, 2);
}

TEST_F(Nrv12Plugin, AnImageCountingMoreDaysIsReadToTheArchiveStart) {
  ExpectAnImageCountingMoreDaysReadsToTheArchiveStart(Rows{1, 6, 38, 1, 1});
}

}  // namespace

// An import whose device row the server refuses ends with 1022 and the
// server's reason; one whose busy mark it refuses ends as a busy device,
// 1021 with its log line. Nothing of the block is stored either way.
TEST_F(Nrv12Plugin, AnImportsDeviceRowFailuresEndWithTheirCodes) {
  EnableTestLog();
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  // One export serves both cases. The file stays open across the loop, is rewound for each import
  // and is closed after the last one.
  std::FILE* file = ExportBlock(f.devId);
  const struct {
    const char* trigger;
    int32_t code;
    const char* text;
    bool busyLine;
  } cases[] = {
      {"create trigger T_REFUSE for DEVICES before insert as begin exception E_REFUSE; end", 1022,
       "Невозможно сохранить прибор в базе данных\n", false},
      {"create trigger T_REFUSE for DEVICES before update as begin if (new.DEV_BUSY = 1) then exception E_REFUSE; "
       "end",
       1021, "Прибор обрабатывается другим потоком обмена", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own database, other0.fdb and other1.fdb, because both triggers are named
    // T_REFUSE and the first would otherwise still be active in the second case.
    TestDatabase other(std::string("other") + std::to_string(n++) + ".fdb");
    MoveTo(other);
    // The exception must exist before the trigger is created, because the trigger's body names it.
    ExecSql(*other.Connect(), "create exception E_REFUSE 'the server refuses'");
    ExecSql(*other.Connect(), c.trigger);
    // An update trigger fires only if there is a row to update, so DEVICES is given an idle row
    // for each model of DLL_ID 11. In the other case this very insert would be refused by the
    // trigger.
    if (c.code == 1021)
      ExecSql(*other.Connect(), "insert into DEVICES (DEV_NUM, TYPE_ID, MODEL_ID, DEV_BUSY) select 0, TYPE_ID, MODEL_ID, 0 "
                                "from DEVMODELS where DLL_ID = 11");
    EnableTestLog();  // in the new database's settings
    std::rewind(file);
    int32_t type = 0;
    // The type id is taken off the front here, so the import receives the file positioned at byte
    // 4, where the rest of the block begins.
    ASSERT_EQ(std::fread(&type, 4, 1, file), 1u);
    stFunctionParams imp;
    imp.CommandCode = kCmdImportDevice;
    imp.Data = file;
    f = Run(transfer_, imp);
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, c.code) << f.text;
    // rfind with position 0 tests for a prefix, which leaves room for the server's own reason
    // after the fixed text.
    EXPECT_EQ(f.text.rfind(c.text, 0), 0u) << f.text;
    if (c.code == 1022) EXPECT_NE(f.text.find("the server refuses"), std::string::npos) << f.text;
    int lines = 0;
    for (const std::string& l : TestLogLines())
      if (l.find("[ExchangeThread::Import_u] [НРВ-Н12] Прибор обрабатывается другим потоком обмена") != std::string::npos)
        ++lines;
    EXPECT_EQ(lines, c.busyLine ? 1 : 0);
    EXPECT_EQ(Count(other, "select count(*) from NRV_HDR"), 0);
    EXPECT_EQ(Count(other, "select count(*) from NRV2_DAY"), 0);
  }
  std::fclose(file);
}

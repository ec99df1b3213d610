// Nrv3_Dev loaded as the main program loads it, reading simulated НРВ-Н3
// and НРВ-Н5 meters natively over a pseudo-terminal and through the
// converter over TCP, with the real serial and socket transports, into a
// real embedded database; relayed archives and collector images on the same
// database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Nrv3Memory.h"
#include "devices/Nrv3/plugin/Nrv3Thread.h"
#include "devices/NrvBytePlugin.h"

namespace {

const NrvByteFamily kNrv3 = {"Nrv3_Dev", "NRV3", "Считан прибор НРВ-Н", 3210,
                             [] { return nrv1sim::Nrv3Memory(); }};

class Nrv3Plugin : public NrvBytePlugin {
 protected:
  Nrv3Plugin() : NrvBytePlugin(kNrv3) {}
};

TEST_F(Nrv3Plugin, NativeReadsOfBothModelsStoreTheirVariant) {
  struct Case {
    uint8_t model, version;
    const char* variant;
    const char* journal;
  };
  const Case cases[] = {
      {9, 248, "НРВ-Н3-1.0", "Считан прибор НРВ-Н3 №3210"},
      {10, 187, "НРВ-Н5-2.2", "Считан прибор НРВ-Н5 №3210"},
  };
  transfer_ = Transfer(transferDb_.get(), true);
  int hdr = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    nrv1sim::Simulator sim(nrv1sim::Nrv3Memory(c.model, 5, 38, c.version));
    pty_.SetAnswer(nrv1sim::AnswerFunction(sim));
    Finished f = Run(transfer_, Read());
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_TRUE(f.newDevice);
    EXPECT_EQ(f.model, c.model);
    ++hdr;
    EXPECT_EQ(DevicesOf(c.variant), 1);
    EXPECT_EQ(Count("select count(*) from NRV_HDR h join DEVICES d on d.DEV_ID = h.DEV_ID join DEVMODELS m on "
                    "m.MODEL_ID = d.MODEL_ID where m.MODEL_NAME = '" + std::string(c.variant) +
                    "' and h.GLOBAL_VER = " + std::to_string(c.model) + " and h.HDR_VER = " +
                    std::to_string(c.version)),
              1);
    EXPECT_EQ(Count("select count(*) from LOG where LOG_EVENT = '" + std::string(c.journal) + "'"), 1);
    // The unfinished day summed from the hours, volumes filled in.
    EXPECT_EQ(Count("select count(*) from NRV3_DAY where UNFINISHED_DAY = 1 and V1 is not null"), hdr);
    EXPECT_EQ(Count("select count(*) from NRV3_CUR where V1 is not null"), hdr);
    ExpectIdle();
  }
  EXPECT_EQ(RowsNow(), (Rows{2, 12, 76, 2, 2}));
  // The НРВ-Н5 stores its channel-5 operating time.
  EXPECT_EQ(Count("select count(*) from NRV3_DAY where TAU5 = 1440"), 5);

  // Again with only what is new wanted: the days end with the one before
  // the newest stored.
  const int before = sim_.requests(10) + sim_.requests(11);
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim_));
  ExpectAReadAgainStoresOnlyWhatIsNew({2, 12, 76, 3, 3});
  EXPECT_LT(sim_.requests(10) + sim_.requests(11) - before, 60);
}

TEST_F(Nrv3Plugin, TheStoreWindowStepsAsideForTheQuestion) { ExpectTheStoreWindowStepsAsideForTheQuestion(); }

TEST_F(Nrv3Plugin, AScheduledStoresProgress) { ExpectTheStoresProgress(false); }

TEST_F(Nrv3Plugin, ThroughTheConverterOverTcp) {
  nrv1sim::Simulator sim(nrv1sim::Nrv3Memory(10, 5, 38, 211), true);
  ReadThroughTheConverter(sim);
  if (HasFatalFailure()) return;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  EXPECT_EQ(DevicesOf("НРВ-Н5-2.0"), 1);
  // Days four and hours five to a request.
  EXPECT_EQ(sim.requests(0x52), 3);
  EXPECT_LE(sim.requests(0x53), 1 + 38 / 5 + 2);
}

TEST_F(Nrv3Plugin, AMeterOfAnotherPlugInIsRefusedFirst) {
  ExpectAnotherModelRefusedFirst(12);

  // The schema the plug-in's start made: twelve variants of type id 3, the
  // two total procedures (with no row stored they give nulls).
  EXPECT_EQ(Count("select count(*) from DEVMODELS where DLL_ID = 3 and NUM_MASK = '00000' and "
                  "(MODEL_NAME starting with 'НРВ-Н3-' or MODEL_NAME starting with 'НРВ-Н5-')"),
            12);
  EXPECT_EQ(Count("select count(*) from rdb$procedures where rdb$procedure_name in ('NRV3_TOTAL_FIRST3', "
                  "'NRV3_TOTAL_LAST3')"),
            2);
  EXPECT_EQ(Count("select count(*) from rdb$relation_fields where rdb$relation_name = 'NRV3_DAY' and "
                  "rdb$field_name in ('UNFINISHED_DAY', 'TAU5', 'ERR5', 'P_ERROR', 'V1', 'V4')"),
            6);
}

TEST_F(Nrv3Plugin, AMeterHeldByAnotherTransferIsBusy) {
  ExpectAHeldMeterIsBusy("НРВ-Н3-1.0");
}

TEST_F(Nrv3Plugin, ANoToAStoreQuestionEndsTheReadWithNothingStored) {
  ExpectANoToAStoreQuestionEndsTheReadWithNothingStored();
}

TEST_F(Nrv3Plugin, AHeaderWithoutAModelCodeIsFilledIn) { ExpectAHeaderWithoutAModelCodeIsFilledIn(); }

TEST_F(Nrv3Plugin, AFaultEndsAfterFiveAttemptsWithNothingStored) {
  ExpectEachFaultEndsCleanly({
      {{nrv1sim::Fault::BadSum, 8, 0, -1}, false, 8, 0, 1002},
      {{nrv1sim::Fault::WrongEcho, 12, 0, -1}, false, 12, 0, 1001},
      {{nrv1sim::Fault::Silent, 11, 1, -1}, false, 11, 1, 2},
      {{nrv1sim::Fault::Short, 7, 0, -1}, false, 7, 0, 1002},
      {{nrv1sim::Fault::Short, 0x53, 0, -1}, true, 0x53, 0, 1002},
      {{nrv1sim::Fault::Exception, 0x52, 1, -1, 4}, true, 0x52, 1, 1104},
      {{nrv1sim::Fault::BadSum, 0x53, 0, -1}, true, 0x53, 0, 1002},
  });
}

// A refused day row is the hour step's own failure; a refused current row 1022.
TEST_F(Nrv3Plugin, ARefusedStoreSaysWhyOnce) { ExpectARefusedStoreSaysWhy(1003); }

TEST_F(Nrv3Plugin, DaysAskedButNoneGivenStoreNothingAndEndWithAnError) {
  ExpectNoDaysStoreNothingAndFail();
}

TEST_F(Nrv3Plugin, TheUnfinishedDayIsTheNewestStoredDay) { ExpectTheUnfinishedDayIsTheNewestStored(); }

TEST_F(Nrv3Plugin, DaysAskedOfAnImageOrABlockWithoutDaysFail) {
  TestDatabase other("other.fdb");
  ExpectDaysAskedOfNoDaysFail(other);
}

TEST_F(Nrv3Plugin, ARefusedNewestDayIsNotCounted) {
  ExpectARefusedNewestDayNotCounted(6);
}

TEST_F(Nrv3Plugin, RelayedArchiveAndCollectorImage) {
  const nrv1sim::Memory m = nrv1sim::Nrv3Memory(10, 5, 38, 187);

  // Command 19: the archive a module read.
  stArchiveNrv3 relay = Relayed<stArchiveNrv3>(m);
  Finished f = StoreRelayed(&relay);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  ExpectIdle();

  // A header without its model code is filled in, nothing deleted.
  ExecSql(*tdb_.Connect(), "update NRV_HDR set GLOBAL_VER = null", {}, {"read_committed", "rec_version", "nowait"});
  f = StoreRelayed(&relay);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  EXPECT_EQ(Count("select count(*) from NRV_HDR where GLOBAL_VER = 10"), 1);
  ExpectIdle();

  // Command 20: the same meter as a collector image (256 bytes ahead):
  // hours from 256 + 114, days from 256 + 114 + 38 x 37.
  std::vector<uint8_t> img = CollectorImage(m, 256);
  ASSERT_EQ(img.size(), 256u + 114 + 38 * 37 + 5 * 48);
  const int32_t length = static_cast<int32_t>(img.size());
  f = StoreImage(img, 5, 38, length);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 3, 3}));
  // An image shorter than its counts say is refused whole.
  EXPECT_EQ(StoreImage(img, 5, 38, length - 1).error, 1003);
  // Another meter's image is not decoded as this one's.
  img[256 + 10] = 12;
  EXPECT_EQ(StoreImage(img, 5, 38, length).text, "Невозможно выполнить команду add_current()");
  img[256 + 10] = 200;
  EXPECT_EQ(StoreImage(img, 5, 38, length).text, "Невозможно выполнить команду add_time_ver()");
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 3, 3}));
  ExpectIdle();
}

TEST_F(Nrv3Plugin, ExportedDeviceImportsIntoAnotherDatabase) {
  nrv1sim::Simulator sim(nrv1sim::Nrv3Memory(10, 5, 38, 187));
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim));
  transfer_ = Transfer(transferDb_.get(), true);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  TestDatabase other("other.fdb");
  const Rows read = ExportIntoAnother(f.devId, other, 203L + 4 + 6 * 114 + 4 + 38 * 110, 3);
  auto rows = [&](TestDatabase& db) {
    return std::vector<int>{Count(db, "select count(*) from NRV3_DAY"), Count(db, "select count(*) from NRV3_HOUR"),
                            Count(db, "select count(*) from NRV3_CUR")};
  };
  EXPECT_EQ(rows(other), (std::vector<int>{read.days, read.hours, read.cur}));
  const char* probe =
      "select count(*) from NRV3_DAY d join NRV3_HOUR h on h.DAY_ID = d.DAY_ID join NRV_HDR r on r.HDR_ID = d.HDR_ID "
      "join DEVICES v on v.DEV_ID = r.DEV_ID join DEVMODELS m on m.MODEL_ID = v.MODEL_ID where d.CURDAY = '2024-03-14' "
      "and h.CURHOUR = 24 and d.TAU5 = 1440 and r.GLOBAL_VER = 10 and m.MODEL_NAME = 'НРВ-Н5-2.2'";
  EXPECT_EQ(Count(other, probe), 1);

  // The block of a device that was never read carries version code 0, of
  // no variant: its import fails, nothing stored.
  {
    const uint8_t version = 0;
    std::FILE* empty = std::tmpfile();
    std::vector<uint8_t> block(203 + 8, 0);
    block[4 + 18 + 164] = 0x11;  // a device number, nothing else
    block[4 + 18 + 166] = version;
    std::fwrite(block.data() + 4, 1, block.size() - 4, empty);
    std::rewind(empty);
    stFunctionParams imp;
    imp.CommandCode = kCmdImportDevice;
    imp.Data = empty;
    f = Run(transfer_, imp);
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, "Не найдена модификация прибора.");
    std::fclose(empty);
    EXPECT_EQ(rows(other), (std::vector<int>{read.days, read.hours, read.cur}));
  }

  ExpectAWideNumberRefused(other);
}

TEST_F(Nrv3Plugin, ARefusedNewestHourFailsTheReadAfterFiveAttempts) { ExpectARefusedNewestHourFailsTheRead(); }

TEST_F(Nrv3Plugin, RefusedCourtesyRequestsAfterTheReadCostNothing) {
  ExpectRefusedCourtesyRequestsCostNothing(Rows{1, 6, 38, 1, 1});
}

TEST_F(Nrv3Plugin, ANeverReadDeviceBlockIsRefused) { ExpectANeverReadDeviceBlockRefused(9); }

TEST_F(Nrv3Plugin, ALongRelayedArchiveIsStoredWhole) { ExpectALongRelayedArchiveStoredWhole<stArchiveNrv3>(); }

// The day length word stands after the type id, the identification and the
// current record.
TEST_F(Nrv3Plugin, CutBlocksAreRefusedAsADamagedFile) {
  TestDatabase other("other.fdb");
  ExpectCutBlocksRefused(other, 203);
}

TEST_F(Nrv3Plugin, AHeaderWithoutAModelCodeExportsTheNrv3Code) {
  nrv1sim::Simulator sim(nrv1sim::Nrv3Memory(10, 5, 38, 187));
  pty_.SetAnswer(nrv1sim::AnswerFunction(sim));
  EXPECT_EQ(ExportedModelCodeWithoutAStoredOne(), 9);
}

TEST_F(Nrv3Plugin, AnImportedBlockKeepsItsModelCode) {
  TestDatabase other("other.fdb");
  ExpectTheBlocksModelCodeStored(other, {0, 9, 10, 12});
}

TEST_F(Nrv3Plugin, RelayedArchivesOfAnotherModelOrSchemeAreStored) {
  ExpectRelayedArchivesOfAnotherModelOrSchemeStored<stArchiveNrv3>(Rows{1, 6, 38, 1, 1}, 11, 7);
}

TEST_F(Nrv3Plugin, AnImageCountingMoreDaysIsReadToTheArchiveStart) {
  ExpectAnImageCountingMoreDaysReadsToTheArchiveStart(Rows{1, 6, 38, 1, 1});
}

}  // namespace

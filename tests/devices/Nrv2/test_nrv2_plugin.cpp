// Nrv2_Dev loaded as the main program loads it, reading simulated НРВ-Н2
// meters natively over a pseudo-terminal and through the converter over
// TCP, with the real serial and socket transports, into a real embedded
// database; relayed archives, collector images and the device file on the
// same database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Nrv2Memory.h"
#include "devices/Nrv2/Nrv2Family.h"
#include "devices/Nrv2/plugin/Nrv2Thread.h"
#include "devices/NrvBytePlugin.h"

namespace {

const NrvByteFamily kNrv2 = {"Nrv2_Dev", "NRV2", "Считан прибор НРВ-Н2", 2345,
                             [] { return nrv1sim::Nrv2Memory(); }};

class Nrv2Plugin : public NrvBytePlugin {
 protected:
  Nrv2Plugin() : NrvBytePlugin(kNrv2) {}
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

  ExpectAReadAgainStoresOnlyWhatIsNew({1, 6, 38, 2, 2});

  // The schema the plug-in's start made.
  EXPECT_EQ(Count("select count(*) from DEVMODELS where DLL_ID = 2 and MODEL_NAME starting with 'НРВ-Н2-'"), 6);
  EXPECT_EQ(Count("select count(*) from rdb$procedures where rdb$procedure_name in ('NRV2_TOTAL_FIRST3', "
                  "'NRV2_TOTAL_LAST3')"),
            2);
}

TEST_F(Nrv2Plugin, ListBThroughTheConverterOverTcp) {
  nrv1sim::Simulator sim(nrv1sim::Nrv2Memory(8, 38, 251), true);
  ReadThroughTheConverter(sim);
  if (HasFatalFailure()) return;
  EXPECT_EQ(RowsNow(), (Rows{1, 9, 38, 1, 1}));
  EXPECT_EQ(DevicesOf("НРВ-Н2-2.2"), 1);
  // Days seven and hours ten to a request.
  EXPECT_EQ(sim.requests(0x52), 3);  // 1, then 7 (the 8 days), then the end
  EXPECT_LE(sim.requests(0x53), 1 + 38 / 10 + 9);
  // List B's 17th bit of G1 reaches the hours.
  EXPECT_EQ(Count("select count(*) from NRV2_HOUR where G1 > 3000"), 38);
}

TEST_F(Nrv2Plugin, AMeterOfAnotherPlugInIsRefusedFirst) {
  ExpectAnotherModelRefusedFirst(9);
}

TEST_F(Nrv2Plugin, ANoToAStoreQuestionEndsTheReadWithNothingStored) {
  ExpectANoToAStoreQuestionEndsTheReadWithNothingStored();
}

TEST_F(Nrv2Plugin, AHeaderWithoutAModelCodeIsFilledIn) { ExpectAHeaderWithoutAModelCodeIsFilledIn(); }

TEST_F(Nrv2Plugin, AFaultEndsAfterFiveAttemptsWithNothingStored) {
  ExpectEachFaultEndsCleanly({
      {{nrv1sim::Fault::BadSum, 8, 0, -1}, false, 8, 0, 1002},
      {{nrv1sim::Fault::WrongEcho, 12, 0, -1}, false, 12, 0, 1001},
      {{nrv1sim::Fault::Silent, 11, 1, -1}, false, 11, 1, 2},
      {{nrv1sim::Fault::Short, 0x53, 0, -1}, true, 0x53, 0, 1002},
      {{nrv1sim::Fault::Exception, 0x52, 1, -1, 4}, true, 0x52, 1, 1104},
  });
}

// A refused day row is the hour step's own failure; a refused current row 1022.
TEST_F(Nrv2Plugin, ARefusedStoreSaysWhyOnce) { ExpectARefusedStoreSaysWhy(1003); }

TEST_F(Nrv2Plugin, DaysAskedButNoneGivenStoreNothingAndEndWithAnError) {
  ExpectNoDaysStoreNothingAndFail();
}

TEST_F(Nrv2Plugin, TheUnfinishedDayIsTheNewestStoredDay) { ExpectTheUnfinishedDayIsTheNewestStored(); }

TEST_F(Nrv2Plugin, DaysAskedOfAnImageOrABlockWithoutDaysFail) {
  TestDatabase other("other.fdb");
  ExpectDaysAskedOfNoDaysFail(other);
}

TEST_F(Nrv2Plugin, ARefusedNewestDayIsNotCounted) {
  ExpectARefusedNewestDayNotCounted(6);
}

TEST_F(Nrv2Plugin, RelayedArchiveCollectorImageAndDeviceFile) {
  const nrv1sim::Memory m = nrv1sim::Nrv2Memory(5, 38, 249);

  // Command 19: the archive a module read.
  stArchiveNrv2 relay = Relayed<stArchiveNrv2>(m);
  Finished f = StoreRelayed(&relay);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 1, 1}));
  EXPECT_EQ(DevicesOf("НРВ-Н2-1.1"), 1);

  // Command 20: the same meter as a collector image (256 bytes ahead):
  // hours from 68, days after them.
  std::vector<uint8_t> img = CollectorImage(m, 256);
  ASSERT_EQ(img.size(), 256u + 68 + 38 * 20 + 5 * 26);
  const int32_t length = static_cast<int32_t>(img.size());
  f = StoreImage(img, 5, 38, length);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  // An image shorter than its counts say is refused whole; another model's
  // image is not decoded.
  EXPECT_EQ(StoreImage(img, 5, 38, length - 1).error, 1003);
  img[256 + 10] = 9;
  EXPECT_EQ(StoreImage(img, 5, 38, length).error, 1003);
  EXPECT_EQ(RowsNow(), (Rows{1, 6, 38, 2, 2}));
  ExpectIdle();

  // Commands 23 and 24: the device's block into another database.
  // Channel 3's counter stays behind: the imported current row holds 0.
  ExecSql(*tdb_.Connect(), "update NRV2_CUR set C3 = 1.25");
  TestDatabase other("other.fdb");
  ExportIntoAnother(Count("select max(DEV_ID) from DEVICES"), other, 139L + 6 * 70 + 38 * 67, 2);
  EXPECT_EQ(Count(other, "select count(*) from NRV2_CUR where V3 = 1000.0003"), 1);
  EXPECT_EQ(Count(other, "select count(*) from NRV2_CUR where C3 = 0"), 1);
  EXPECT_EQ(Count(other, "select count(*) from NRV_HDR where GLOBAL_VER = 8 and HDR_VER = 249"), 1);
}

TEST_F(Nrv2Plugin, ARefusedNewestHourFailsTheReadAfterFiveAttempts) { ExpectARefusedNewestHourFailsTheRead(); }

TEST_F(Nrv2Plugin, RefusedCourtesyRequestsAfterTheReadCostNothing) {
  ExpectRefusedCourtesyRequestsCostNothing(Rows{1, 6, 38, 1, 1});
}

TEST_F(Nrv2Plugin, ANeverReadDeviceBlockIsRefused) { ExpectANeverReadDeviceBlockRefused(8); }

TEST_F(Nrv2Plugin, ALongRelayedArchiveIsStoredWhole) { ExpectALongRelayedArchiveStoredWhole<stArchiveNrv2>(); }

// The day length word stands after the type id, the identification and the
// current record.
TEST_F(Nrv2Plugin, CutBlocksAreRefusedAsADamagedFile) {
  TestDatabase other("other.fdb");
  ExpectCutBlocksRefused(other, 131);
}

TEST_F(Nrv2Plugin, AnImportedBlockKeepsItsModelCode) {
  TestDatabase other("other.fdb");
  ExpectTheBlocksModelCodeStored(other, {0, 8, 12, 200});
}

TEST_F(Nrv2Plugin, RelayedArchivesOfAnotherModelOrSchemeAreStored) {
  ExpectRelayedArchivesOfAnotherModelOrSchemeStored<stArchiveNrv2>(Rows{1, 6, 38, 1, 1}, 12, 2);
}

TEST_F(Nrv2Plugin, AnImageCountingMoreDaysIsReadToTheArchiveStart) {
  ExpectAnImageCountingMoreDaysReadsToTheArchiveStart(Rows{1, 6, 38, 1, 1});
}

}  // namespace

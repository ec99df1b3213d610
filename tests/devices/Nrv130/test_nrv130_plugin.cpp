// Nrv130_Dev and Nrv30_Dev loaded together as the main program loads them,
// on one real embedded database: their schema, reads of the simulated
// meters through the real transports, the device file and collector images.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "Nrv130Images.h"
#include "Nrv130Memory.h"
#include "NrvPluginTest.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "devices/Nrv30/Nrv30Meter.h"
#include "devices/NrvModbus/Image.h"
#include "runtime/TextUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

const nrv::Family& F130() { return Nrv130Shape<Nrv130>::Family(); }
const nrv::Family& F30() { return Nrv130Shape<Nrv30>::Family(); }

// The fixture's plug-in is Nrv130_Dev; Nrv30_Dev is loaded beside it on the
// same database, its meter on a link of its own.
class Nrv130Plugins : public NrvPluginTestOf {
 protected:
  Nrv130Plugins()
      : NrvPluginTestOf("Nrv130_Dev", nrvsim::Nrv130Table(), nrvsim::SampleNrv130Memory(F130())),
        sim30_(nrvsim::Nrv130Table(), nrvsim::SampleNrv130Memory(F30())) {}
  void SetUp() override {
    NrvPluginTestOf::SetUp();
    ASSERT_TRUE(nrv30_.Loaded());
    info30_ = nrv30_.init(db_.mainDb.get());
    ASSERT_TRUE(info30_);
    link30_ = GetParam().make();
    link30_->Peer().SetAnswer(nrvsim::AnswerFunction(sim30_));
    channel30_ = link30_->Open();
    ASSERT_TRUE(channel30_);
    db30_ = tdb_.Connect();
    stTransferParams p;
    p.Database = db30_.get();
    p.ChannelKey = reinterpret_cast<uintptr_t>(channel30_);
    p.KS = &link30_->lib.ks;
    p.Window = &window30_;
    transfer30_ = nrv30_.initTransfer(&p);
    ASSERT_TRUE(transfer30_);
  }
  void TearDown() override {
    if (transfer30_) nrv30_.deinitTransfer(transfer30_);
    nrv30_.deinit();
    if (channel30_) link30_->lib.ks.CloseChannel(channel30_);
    NrvPluginTestOf::TearDown();
  }
  Finished Run30(stFunctionParams cmd) { return RunCommand(nrv30_, window30_, transfer30_, cmd); }
  void Clear() {
    auto c = tdb_.Connect();
    ExecSql(*c, "delete from NRV_HDR");
    ExecSql(*c, "delete from DEVICES");
  }
  // Command 23 of a device into the file.
  Finished Export(bool nrv30, int32_t devId, std::FILE* file) {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdExportDevice;
    cmd.Data = file;
    cmd.DevId = devId;
    return nrv30 ? Run30(cmd) : Run(cmd);
  }
  // Command 24 of the block at the file's position (after its type id).
  Finished Import(bool nrv30, std::FILE* file) {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdImportDevice;
    cmd.Scheduled = 1;
    cmd.Data = file;
    return nrv30 ? Run30(cmd) : Run(cmd);
  }
  Finished StoreImage(bool nrv30, const Bytes& image, nrv::ImageCounts n) {
    const stFunctionParams cmd = ImageCommand(image, n);
    return nrv30 ? Run30(cmd) : Run(cmd);
  }
  // The file's size; the position stays at its end, where the next block goes.
  static long FileSize(std::FILE* f) {
    std::fseek(f, 0, SEEK_END);
    return std::ftell(f);
  }

  LoadedPlugin nrv30_{"Nrv30_Dev"};
  stUBPInfo* info30_ = nullptr;
  nrvsim::Simulator sim30_;
  std::unique_ptr<TransportEnv> link30_;
  ChannelHandle channel30_ = nullptr;
  std::unique_ptr<TIBDatabase> db30_;
  MessageQueue window30_;
  TransferHandle transfer30_ = nullptr;
};

using Nrv130Read = Nrv130Plugins;

TEST_P(Nrv130Read, ARecordWithAnImpossibleDateIsSkippedQuietly) { ExpectABadDateRecordSkippedQuietly(); }

TEST_P(Nrv130Read, APassingFaultOfTheStoresClosingIsTriedAgain) {
  ExpectAPassingClosingFaultIsTriedAgain({"NRV130_DAY", "NRV130_HOUR", "NRV130_CUR"});
}

TEST_P(Nrv130Read, AReadWithoutDaysKeepsTheUnfinishedDay) {
  ExpectAReadWithoutDaysKeepsTheUnfinishedDay("NRV130_DAY", "NRV130_HOUR", "NRV130_CUR");
}

TEST_P(Nrv130Read, BothMetersStoreInTheSharedTables) {
  EXPECT_EQ(info_->TypeId, 20);
  EXPECT_EQ(info_->Models[0], 3);
  EXPECT_EQ(info_->Models[3], 514);
  EXPECT_EQ(info_->BaudWord, 0x1001EB40u);
  EXPECT_EQ(info_->Methods, 15u);
  EXPECT_EQ(info30_->TypeId, 22);
  EXPECT_EQ(info30_->Models[0], 1);
  EXPECT_EQ(std::string(info30_->FamilyName), "НРВ-Н100(-H120,-H130)");
  // The second plug-in adds its model only.
  EXPECT_EQ(Value("select count(*) from DEVMODELS where DLL_ID = 20"), 3);
  EXPECT_EQ(Value("select count(*) from DEVMODELS where DLL_ID = 22 and MODEL_NAME = 'НРВ-Н30.1.1'"), 1);
  EXPECT_EQ(Value("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME starting with 'NRV130_'"), 3);

  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(Count("NRV130_DAY"), 6);
  EXPECT_EQ(Count("NRV130_HOUR"), 38);
  EXPECT_EQ(Count("NRV130_CUR"), 1);
  EXPECT_EQ(Value("select HDR_VER from NRV_HDR"), 256 + 3);
  EXPECT_EQ(Value("select count(*) from LOG where LOG_EVENT starting with 'Считан прибор НРВ-Н130 №13013'"), 1);
  const std::string day = "from NRV130_DAY where CURDAY = '2024-03-14'";
  EXPECT_DOUBLE_EQ(Value("select TCW_MID " + day), -5.5);
  EXPECT_DOUBLE_EQ(Value("select PCW_MID " + day), 65.535);
  EXPECT_DOUBLE_EQ(Value("select C1_NS_CON " + day), -2147483644.0);
  EXPECT_DOUBLE_EQ(Value("select C1_NS_CHN " + day), -2147483648.0);  // 0x80000000, signed
  EXPECT_DOUBLE_EQ(Value("select C1_T1_W " + day), -1.5);
  EXPECT_DOUBLE_EQ(Value("select C1_SHM1 " + day), 0x84);
  EXPECT_DOUBLE_EQ(Value("select C1_Q2_TOTAL " + day), 2004.0);
  const std::string open = "from NRV130_DAY where UNFINISHED_DAY = 1 and CURDAY = '2024-03-15'";
  EXPECT_DOUBLE_EQ(Value("select TCW_MID " + open), 10.01);
  EXPECT_DOUBLE_EQ(Value("select C1_T1 " + open), -1.5);
  EXPECT_EQ(Value("select count(*) from NRV130_HOUR where CURHOUR = 24 and CURDAY = '2024-03-14 23:00'"), 1);
  EXPECT_DOUBLE_EQ(Value("select T_COLDWATER from NRV130_CUR"), -1);
  EXPECT_DOUBLE_EQ(Value("select P_COLDWATER from NRV130_CUR"), 2);
  EXPECT_DOUBLE_EQ(Value("select UNITOFMEASUREHEAT from NRV130_CUR"), 1);
  EXPECT_DOUBLE_EQ(Value("select V5VIS from NRV130_CUR"), 1);
  EXPECT_DOUBLE_EQ(Value("select C1_Q1_TOTAL from NRV130_CUR"), 4294967295.5);
  EXPECT_DOUBLE_EQ(Value("select C1_DT2 from NRV130_CUR"), -5.5);
  EXPECT_DOUBLE_EQ(Value("select C1_SHM2 from NRV130_CUR"), 0x81);
  EXPECT_EQ(Value("select octet_length(SETTINGS) from NRV130_CUR"), 756);

  // A new hour: the second read stops at the stored day and brings it.
  nrvsim::Memory& m = sim_.memory();
  m.hours[38] = nrvsim::Nrv130HourRecord(2024, 3, 15, 14, 0);
  nrvsim::SetRing(m, nrvsim::Nrv130Table(), false, 1151, 0, 39);
  const int asked = static_cast<int>(sim_.recordsAsked().size());
  f = Run(Read(true));
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(Count("NRV130_HOUR"), 39);
  EXPECT_EQ(Count("NRV130_CUR"), 2);
  // Day 14 March, then the hours back to the first one before the stored
  // (open) 15 March.
  EXPECT_EQ(static_cast<int>(sim_.recordsAsked().size()) - asked, 1 + 16);

  // The Nrv30 meter with the same number: a device and a header of its own.
  f = Run30(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_NUM = 13013"), 2);
  EXPECT_EQ(Value("select count(*) from NRV_HDR"), 2);
  EXPECT_EQ(Count("NRV130_DAY"), 12);
  EXPECT_EQ(Value("select count(*) from NRV130_CUR where octet_length(SETTINGS) = 628"), 1);
  EXPECT_EQ(Value("select count(*) from LOG where LOG_EVENT starting with 'Считан прибор НРВ-Н30 №13013'"), 1);

  // A meter of the other plug-in is handed on; nothing is touched.
  f = Run30(Read());
  sim_.memory().ident[3] = '0';  // "NRV030" to the Nrv130 plug-in
  const double devices = Value("select count(*) from DEVICES");
  f = Run(Read());
  EXPECT_EQ(f.error, 1029);
  EXPECT_EQ(f.text, "Не найдена библиотека обслуживающая НРВ-Н30");
  EXPECT_EQ(Value("select count(*) from DEVICES"), devices);
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
}

INSTANTIATE_TEST_SUITE_P(Links, Nrv130Read, ::testing::Values(kNrvSerial, kNrvTcp), NrvLinkName);

using Nrv130Files = Nrv130Plugins;

TEST_P(Nrv130Files, DeviceFileBlocksOfBothMeters) {
  // A read of days: exported and imported into an empty database alike.
  const std::string rowsSql =
      "select d.CURDAY, d.UNFINISHED_DAY, d.TCW_MID, d.C1_T1_W, d.C1_NS_CON, d.C1_Q1_TOTAL, d.WORKTIME_TOTAL, "
      "count(h.HOUR_ID), sum(h.C1_V5_PER), sum(h.C1_NS_CON) from NRV130_DAY d left join NRV130_HOUR h on "
      "h.DAY_ID = d.DAY_ID group by 1, 2, 3, 4, 5, 6, 7 order by 1";
  const std::string curSql =
      "select CURDATE, T_COLDWATER, V5VIS, C1_Q1_TOTAL, C1_V5_CURR, C1_DT2, C1_SHM1, C1_NS_CON, SETTINGS from "
      "NRV130_CUR";
  ExportImportRoundTrip(20u, {rowsSql, curSql}, 1013);

  // Devices without days: blocks of 1017 and 889 bytes carrying the stored
  // settings; one file with both imports each into its own plug-in.
  Clear();
  stFunctionParams noDays = Read();
  noDays.ReadDays = 0;
  Finished a = Run(noDays), b = Run30(noDays);
  ASSERT_EQ(a.code, uintptr_t{kCmdReadArchives}) << a.error << " " << a.text;
  ASSERT_EQ(b.code, uintptr_t{kCmdReadArchives}) << b.error << " " << b.text;
  std::FILE* file = std::tmpfile();
  ASSERT_EQ(Export(false, a.devId, file).code, uintptr_t{kCmdExportDevice});
  ASSERT_EQ(FileSize(file), 4 + 1017);
  ASSERT_EQ(Export(true, b.devId, file).code, uintptr_t{kCmdExportDevice});
  ASSERT_EQ(FileSize(file), 4 + 1017 + 4 + 889);
  Bytes all(4 + 1017 + 4 + 889);
  std::rewind(file);
  ASSERT_EQ(std::fread(all.data(), 1, all.size(), file), all.size());
  EXPECT_EQ(nrv::GetU32(&all[1021]), 22u);
  EXPECT_EQ(nrv::GetU32(&all[4 + 253]), 13013u);  // the settings block's device number
  EXPECT_EQ(nrv::GetU32(&all[1025 + 253]), 13013u);
  EXPECT_EQ(0, std::memcmp(&all[1025 + 253 + 20], "Nrv130 test meter", 17));
  // The current record carries the eleven totals as the meter holds them:
  // whole part and fraction, 8 bytes apart from 61 on.
  for (size_t block : {size_t{4}, size_t{1025}}) {
    for (uint32_t k = 1; k < 11; ++k) {
      EXPECT_EQ(nrv::GetU32(&all[block + 61 + 8 * k]), 1000u * (k + 1)) << block << " " << k;
      EXPECT_FLOAT_EQ(nrv::GetF32(&all[block + 65 + 8 * k]), 0.5f) << block << " " << k;
    }
  }

  Clear();
  std::rewind(file);
  for (uint32_t expected : {20u, 22u}) {
    uint8_t dll[4];
    ASSERT_EQ(std::fread(dll, 1, 4, file), 4u);
    ASSERT_EQ(nrv::GetU32(dll), expected);
    const Finished f = Import(expected == 22u, file);
    ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
  }
  EXPECT_EQ(std::ftell(file), static_cast<long>(all.size()));
  EXPECT_EQ(Value("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID where m.DLL_ID = 22"),
            1);
  EXPECT_EQ(Value("select count(*) from NRV130_CUR where octet_length(SETTINGS) = 628"), 1);
  EXPECT_EQ(Value("select count(*) from NRV130_CUR where octet_length(SETTINGS) = 756"), 1);

  // A block of an Nrv130 model is no Nrv30 block.
  Clear();
  sim_.memory() = nrvsim::SampleNrv130Memory(F130(), 258);
  a = Run(noDays);
  ASSERT_EQ(a.code, uintptr_t{kCmdReadArchives}) << a.error << " " << a.text;
  std::FILE* other = std::tmpfile();
  ASSERT_EQ(Export(false, a.devId, other).code, uintptr_t{kCmdExportDevice});
  // Not the type id: the Nrv30 plug-in reads the block itself.
  std::fseek(other, 4, SEEK_SET);
  Bytes block(1017);
  ASSERT_EQ(std::fread(block.data(), 1, block.size(), other), block.size());
  std::FILE* as30 = std::tmpfile();
  std::fwrite(block.data(), 1, 881, as30);
  const uint32_t none = 0;
  std::fwrite(&none, 4, 1, as30);
  std::fwrite(&none, 4, 1, as30);
  std::rewind(as30);
  const double devices = Value("select count(*) from DEVICES");
  const Finished f = Import(true, as30);
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Не найдена модификация прибора.");
  EXPECT_EQ(Value("select count(*) from DEVICES"), devices);
  std::fclose(as30);
  std::fclose(other);
  std::fclose(file);
}

TEST_P(Nrv130Files, CollectorImagesStoreWhatAReadStores) {
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  const int days = Count("NRV130_DAY"), hours = Count("NRV130_HOUR");
  const nrvsim::Memory& m = sim_.memory();
  std::vector<Bytes> hourRecs, dayRecs;
  for (auto it = m.hours.rbegin(); it != m.hours.rend(); ++it) hourRecs.push_back(it->second);
  for (uint16_t slot : {1, 0, 364, 363, 362}) dayRecs.push_back(m.days.at(slot));
  struct Image {
    const char* name;
    Bytes bytes;
    nrv::ImageCounts counts;
  };
  const Image images[] = {
      {"raw", Nrv130RawImage(m), {0xFFFF, 0, 0, 0}},
      {"packed", Nrv130PackedImage(m, 3, 2, hourRecs, dayRecs), {5, 38, 3, 2}},
  };
  for (const Image& im : images) {
    SCOPED_TRACE(im.name);
    Clear();
    Finished f = StoreImage(false, im.bytes, im.counts);
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
    EXPECT_EQ(Count("NRV130_HOUR"), hours);
    EXPECT_EQ(Count("NRV130_CUR"), 1);
    EXPECT_GE(Count("NRV130_DAY"), days - 1);
  }
  // Ring words beyond the ring: refused, nothing stored.
  Clear();
  nrvsim::Memory bad = m;
  nrvsim::SetRing(bad, nrvsim::Nrv130Table(), false, 1151, 0, 1200);
  Finished f = StoreImage(false, Nrv130RawImage(bad), {0xFFFF, 0, 0, 0});
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Невозможно выполнить команду SaveDecodeArch_u()");
  EXPECT_EQ(Value("select count(*) from DEVICES"), 0);

  // The Nrv30: three counted days, the second failing the checksum of its
  // first part (bytes 0-106) or of its second (109-188).
  for (size_t spoilt : {size_t{50}, size_t{120}}) {
    SCOPED_TRACE(spoilt);
    Clear();
    std::vector<Bytes> three = {dayRecs[0], dayRecs[1], dayRecs[2]};
    three[1][spoilt] ^= 0x01;
    f = StoreImage(true, Nrv130PackedImage(sim30_.memory(), 3, 2, hourRecs, three), {3, 38, 3, 2});
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
    EXPECT_EQ(Value("select count(*) from NRV130_DAY where CURDAY in ('2024-03-14', '2024-03-12')"), 2);
    EXPECT_EQ(Value("select count(*) from NRV130_DAY where CURDAY = '2024-03-13'"), 0);
    EXPECT_EQ(Count("NRV130_HOUR"), 38);
    EXPECT_EQ(Value("select octet_length(SETTINGS) from NRV130_CUR"), 628);
  }

  // Command 19: an archive the host relays.
  Clear();
  archive_nrv30 relayed;
  nrv::DecodeImage(F30(), Nrv130RawImage(sim30_.memory()), {0xFFFF, 0, 0, 0}, relayed);
  f = Run30(RelayCommand(&relayed));
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(Count("NRV130_DAY"), days);
  EXPECT_EQ(Value("select GLOBAL_VER from NRV_HDR"), 257);
}

// A database failure of an export: the Nrv30 names the server's cause on a
// line of its own, within the 127 characters of the result; the Nrv130
// gives the command's text alone.
TEST_P(Nrv130Files, ADatabaseFailureOfAnExport) {
  stFunctionParams noDays = Read();
  noDays.ReadDays = 0;
  const Finished a = Run(noDays), b = Run30(noDays);
  ASSERT_EQ(a.code, uintptr_t{kCmdReadArchives}) << a.error << " " << a.text;
  ASSERT_EQ(b.code, uintptr_t{kCmdReadArchives}) << b.error << " " << b.text;
  ExecSql(*tdb_.Connect(), "alter table NRV_HDR drop GLOBAL_VER");
  const std::string head = "Невозможно выполнить команду Export_u()";
  const struct {
    bool nrv30;
    int32_t devId;
  } cases[] = {{false, a.devId}, {true, b.devId}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nrv30 ? "Nrv30" : "Nrv130");
    std::FILE* file = std::tmpfile();
    const Finished f = Export(c.nrv30, c.devId, file);
    std::fclose(file);
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1003);
    if (!c.nrv30) {
      EXPECT_EQ(f.text, head);
      continue;
    }
    EXPECT_EQ(f.text.rfind(head + "\n", 0), 0u) << f.text;
    EXPECT_GT(f.text.size(), head.size() + 1) << f.text;
    EXPECT_LE(Utf8Length(f.text), 127u) << f.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Serial, Nrv130Files, ::testing::Values(kNrvSerial), NrvLinkName);

}  // namespace

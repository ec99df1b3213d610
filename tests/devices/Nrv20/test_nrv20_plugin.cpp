// Nrv20_Dev and Nrv120_Dev loaded as the main program loads them, reading
// the simulated meter through the real serial and TCP transports into a
// real embedded database; device images, relayed archives and the device
// file.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "Nrv12TestLog.h"
#include "NrvPluginTest.h"
#include "TestEnv.h"
#include "Nrv20Memory.h"
#include "devices/Nrv20/Nrv20Family.h"
#include "devices/NrvModbus/Image.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nrvsim::Fault;

// What tells the two builds apart in these tests.
struct Build {
  const char* plugin;
  bool nrv120;
  uint16_t model;
  int32_t dllId;
  int models;
  int settingsBytes;
  int hdrVer;
  int settingsPages;  // of a paged image
};
const Build kNrv20 = {"Nrv20_Dev", false, 257, 21, 1, 464, 256, 2};
const Build kNrv120 = {"Nrv120_Dev", true, 514, 19, 3, 566, 513, 3};

// The memory as a device image in ring form: one leading byte, then the
// identification, the blocks and both rings as they lie in the meter.
Bytes RingImage(const nrvsim::Memory& m) {
  Bytes img(2560 + 64 * 1152 + 128 * 100, 0);
  std::copy_n(m.ident.begin(), 10, img.begin() + 1);
  std::copy(m.holding.begin(), m.holding.end(), img.begin() + 11);
  std::copy(m.input.begin(), m.input.end(), img.begin() + 1536);
  for (auto& [k, v] : m.hours) std::copy(v.begin(), v.end(), img.begin() + 2560 + 64 * k);
  for (auto& [k, v] : m.days) std::copy(v.begin(), v.end(), img.begin() + 2560 + 64 * 1152 + 128 * k);
  return img;
}

// The memory as a packed image: identification at 128, the settings pages,
// two current pages, the hours newest first, then the days newest first.
Bytes PackedImage(const nrvsim::Memory& m, int settingsPages) {
  Bytes img(256 + (settingsPages + 2) * 256, 0);
  std::copy_n(m.ident.begin(), 10, img.begin() + 128);
  std::copy(m.holding.begin(), m.holding.end(), img.begin() + 256);
  std::copy(m.input.begin(), m.input.end(), img.begin() + 256 + 256 * settingsPages);
  for (int i = 0; i < 34; ++i) {
    const Bytes& r = m.hours.at(static_cast<uint16_t>((21 - i + 1152) % 1152));
    img.insert(img.end(), r.begin(), r.end());
  }
  for (int i = 0; i < 5; ++i) {
    const Bytes& r = m.days.at(static_cast<uint16_t>((1 - i + 100) % 100));
    img.insert(img.end(), r.begin(), r.end());
  }
  return img;
}

class Nrv20PluginBase : public NrvPluginTestOf {
 protected:
  explicit Nrv20PluginBase(const Build& b)
      : NrvPluginTestOf(b.plugin, nrvsim::Nrv20Table(), nrvsim::SampleNrv20Memory(b.nrv120, b.model)), b_(b) {}
  struct Rows {
    int days, hours, cur, unfinished;
    bool operator==(const Rows&) const = default;
  };
  Rows RowsNow() {
    return Rows{Count("Nrv120_DAY"), Count("Nrv120_HOUR"), Count("Nrv120_CUR"),
                static_cast<int>(Value("select count(*) from NRV120_DAY where UNFINISHED_DAY = 1"))};
  }
  void Clear() { ExecSql(*tdb_.Connect(), "delete from NRV_HDR"); }

  void ReadsAndRereadsOnlyTheNew() {
    EXPECT_EQ(info_->TypeId, b_.dllId);
    EXPECT_EQ(info_->BaudWord, 0x1001EB40u);
    EXPECT_EQ(Value("select count(*) from DEVMODELS where DLL_ID = " + std::to_string(b_.dllId)), b_.models);
    Finished f = Run(Read());
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_EQ(RowsNow(), (Rows{6, 34, 1, 1}));
    EXPECT_EQ(Value("select GLOBAL_VER from NRV_HDR"), b_.model);
    EXPECT_EQ(Value("select HDR_VER from NRV_HDR"), b_.hdrVer);
    EXPECT_EQ(Value("select count(*) from DEVICES where DEV_NUM = 2020 and DEV_BUSY = 0"), 1);
    EXPECT_EQ(Value("select octet_length(SETTINGS) from NRV120_CUR"), b_.settingsBytes);
    const std::string day = "from NRV120_DAY where CURDAY = '2024-03-14'";
    EXPECT_DOUBLE_EQ(Value("select TCW_MID " + day), -1.5);
    EXPECT_DOUBLE_EQ(Value("select PCW_MID " + day), 0.45);
    EXPECT_DOUBLE_EQ(Value("select C1_NS_CHN " + day), -2147483644.0);  // 0x80000004, signed
    EXPECT_EQ(Value("select C1_SHM " + day), 0x44);
    EXPECT_EQ(Value("select C1_WORKV3TIME_TOTAL " + day), 45600);
    const std::string open = "from NRV120_DAY where UNFINISHED_DAY = 1 and CURDAY = '2024-03-15'";
    EXPECT_EQ(Value("select WORKTIME_PER " + open), 600);
    EXPECT_DOUBLE_EQ(Value("select C1_T1 " + open), 20.01);
    EXPECT_EQ(Value("select count(*) from NRV120_HOUR where CURHOUR = 10 and CURDAY = '2024-03-15 09:00'"), 1);
    EXPECT_EQ(Value("select count(*) from NRV120_HOUR where CURHOUR = 1 and CURDAY = '2024-03-14 00:00'"), 1);
    const std::string cur = " from NRV120_CUR";
    EXPECT_DOUBLE_EQ(Value("select T_COLDWATER" + cur), 15.0);
    EXPECT_DOUBLE_EQ(Value("select P_COLDWATER" + cur), 0.0);
    EXPECT_DOUBLE_EQ(Value("select C1_QO_TOTAL" + cur), 1234.25);
    EXPECT_DOUBLE_EQ(Value("select C1_T1" + cur), 70.12);
    EXPECT_DOUBLE_EQ(Value("select C1_DT1" + cur), -30.07);
    EXPECT_DOUBLE_EQ(Value("select C1_NS_CHN" + cur), -2147483647.0);  // 0x80000001, signed
    EXPECT_EQ(Value("select C1_SHM" + cur), 0xC4);
    EXPECT_EQ(Value("select UNITOFMEASUREHEAT + V3VIS" + cur), 2);

    // A new hour: the second read brings it and rebuilds the unfinished day.
    nrvsim::Memory& m = sim_.memory();
    m.hours[22] = nrvsim::Nrv20HourPage(2024, 3, 15, 10, 0);
    nrvsim::SetRing(m, nrvsim::Nrv20Table(), false, 1151, 1140, 23);
    f = Run(Read(true));
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_EQ(RowsNow(), (Rows{6, 35, 2, 1}));
    EXPECT_EQ(Value("select WORKTIME_PER from NRV120_DAY where UNFINISHED_DAY = 1"), 660);
  }

  const Build& b_;
};

class Nrv20Plugin : public Nrv20PluginBase {
 protected:
  Nrv20Plugin() : Nrv20PluginBase(kNrv20) {}
};
class Nrv120Plugin : public Nrv20PluginBase {
 protected:
  Nrv120Plugin() : Nrv20PluginBase(kNrv120) {}
};

TEST_P(Nrv20Plugin, ReadsAndRereadsOnlyTheNew) { ReadsAndRereadsOnlyTheNew(); }
TEST_P(Nrv120Plugin, ReadsAndRereadsOnlyTheNew) { ReadsAndRereadsOnlyTheNew(); }
TEST_P(Nrv20Plugin, ARecordWithAnImpossibleDateIsSkippedQuietly) { ExpectABadDateRecordSkippedQuietly(); }

INSTANTIATE_TEST_SUITE_P(Links, Nrv20Plugin, ::testing::Values(kNrvSerial, kNrvTcp), NrvLinkName);
INSTANTIATE_TEST_SUITE_P(Links, Nrv120Plugin, ::testing::Values(kNrvSerial, kNrvTcp), NrvLinkName);

using Nrv20Faults = Nrv20Plugin;

TEST_P(Nrv20Faults, FailuresStoreNothingAndLeaveTheDeviceFree) {
  ExpectFaultsEndReads(
      {
          {"settings with a bad CRC", {Fault::BadCrc, nrv::kFnReadHolding, 0, -1}, 1002},
          {"exception 6 on a page", {Fault::Exception, nrv::kFnArchive, 0, -1, 6}, 1105},
          {"silent page", {Fault::Silent, nrv::kFnArchive, 3, -1}, jq::kNoAnswer},
          // Cut inside the page: the read of the CRC gets nothing.
          {"short page", {Fault::Short, nrv::kFnArchive, 2, -1}, jq::kNoAnswer},
      },
      [this] { return Count("Nrv120_DAY") + Count("Nrv120_HOUR") + Count("Nrv120_CUR"); });
  // Four bad CRCs on one page, then a good reply: the page is read.
  sim_.AddFault({Fault::BadCrc, nrv::kFnArchive, 1, 4});
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{6, 34, 1, 1}));

  sim_.ClearFaults();
  std::copy_n("NRV130", 6, sim_.memory().ident.begin());
  f = Run(Read());
  EXPECT_EQ(f.error, 1027);
  EXPECT_EQ(f.text, "Не найдена библиотека обслуживающая НРВ-Н130");

  // The link dropped in the middle of the pages: the read ends, nothing of
  // it is stored.
  Clear();
  std::copy_n("NRV020", 6, sim_.memory().ident.begin());
  sim_.AddFault({Fault::DropLink, nrv::kFnArchive, 1, -1});
  f = Run(Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0}));
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
}

TEST_P(Nrv20Faults, ImagesAndRelayedArchivesStoreWhatAReadStores) {
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  const Rows read = RowsNow();
  struct Image {
    const char* name;
    Bytes bytes;
    nrv::ImageCounts counts;
  };
  const Image images[] = {
      {"ring", RingImage(sim_.memory()), {0xFFFF, 0, 0, 0}},
      {"packed", PackedImage(sim_.memory(), 2), {5, 34, 2, 2}},
  };
  for (const Image& im : images) {
    SCOPED_TRACE(im.name);
    Clear();
    stFunctionParams cmd = ImageCommand(im.bytes, im.counts);
    Finished f = Run(cmd);
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
    EXPECT_EQ(RowsNow(), read);
    // An image shorter than its counts say is refused, nothing stored.
    Clear();
    cmd.Values[2] -= 100;
    f = Run(cmd);
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0}));
  }

  // Command 19: an archive the host relays.
  Clear();
  const Bytes image = RingImage(sim_.memory());
  archive_nrv20 relayed;
  nrv::DecodeImage(Nrv20Family(), image, {0xFFFF, 0, 0, 0}, relayed);
  Finished f = Run(RelayCommand(&relayed));
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), read);
}

// A device row another transfer holds: every command ends with 1021; a read
// and an import write the busy line to the exchange log, a relayed archive
// and an image do not.
TEST_P(Nrv20Faults, ABusyDeviceLogsItsLineOnlyForAReadAndAnImport) {
  TestSettings settings;
  EnableTestLog();
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives});
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(file);
  stFunctionParams exp;
  exp.CommandCode = kCmdExportDevice;
  exp.Data = file;
  exp.DevId = f.devId;
  ASSERT_EQ(Run(exp).code, uintptr_t{kCmdExportDevice});
  const Bytes image = RingImage(sim_.memory());
  archive_nrv20 relayed;
  nrv::DecodeImage(Nrv20Family(), image, {0xFFFF, 0, 0, 0}, relayed);
  auto other = tdb_.Connect();
  TIBTransaction hold(*other, {"concurrency", "nowait"});
  TIBSQL q(hold);
  q.SetSQL("update DEVICES set DEV_BUSY = 1");
  q.ExecQuery();
  stFunctionParams imp;
  imp.CommandCode = kCmdImportDevice;
  imp.Scheduled = 1;
  imp.Data = file;
  struct Case {
    const char* name;
    stFunctionParams command;
    const char* line;  // null: none
  };
  const Case cases[] = {
      {"read", Read(), "[ExchangeThread::GetDayArch_u] НРВ-Н20 : Прибор НРВ-Н20 №2020 обрабатывается другим потоком обмена"},
      {"import", imp, "[ExchangeThread::Import_u] НРВ-Н20 : Прибор НРВ-Н20 №2020 обрабатывается другим потоком обмена"},
      {"image", ImageCommand(image, {0xFFFF, 0, 0, 0}), nullptr},
      {"relayed", RelayCommand(&relayed), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    std::fseek(file, 4, SEEK_SET);
    f = Run(c.command);
    EXPECT_EQ(f.error, 1021);
    EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
    const std::vector<std::string> lines = TestLogLines();
    const auto busy = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
      return l.find("обрабатывается другим потоком обмена") != std::string::npos;
    });
    EXPECT_EQ(busy, c.line ? 1 : 0);
    if (c.line)
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.find(c.line) != std::string::npos; }));
  }
  hold.Rollback();
  std::fclose(file);
}

// A device block whose day length is not a multiple of the day record is a
// damaged file, even when the bytes it counts are there: nothing is stored.
// A database failure of the export names the server's message under the
// command's text.
TEST_P(Nrv20Faults, DeviceFileLengthsAndFailures) {
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives});
  const Rows read = RowsNow();
  ASSERT_GT(read.days, 0);
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(file);
  stFunctionParams exp;
  exp.CommandCode = kCmdExportDevice;
  exp.Data = file;
  exp.DevId = f.devId;
  ASSERT_EQ(Run(exp).code, uintptr_t{kCmdExportDevice});
  std::rewind(file);
  Bytes block;
  for (int c; (c = std::fgetc(file)) != EOF;) block.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  // The day length stands at 639 (after the type id and 635 bytes).
  const uint32_t days = nrv::GetU32(&block[639]);
  ASSERT_EQ(days % 137, 0u);
  ASSERT_GT(days, 0u);
  Bytes longer(block.begin(), block.begin() + 643 + days);
  longer.insert(longer.end(), 5, 0xEE);
  longer.insert(longer.end(), block.begin() + 643 + days, block.end());
  nrv::PutU32(&longer[639], days + 5);
  std::FILE* changed = std::tmpfile();
  std::fwrite(longer.data() + 4, 1, longer.size() - 4, changed);
  std::rewind(changed);
  Clear();
  stFunctionParams imp;
  imp.CommandCode = kCmdImportDevice;
  imp.Scheduled = 1;
  imp.Data = changed;
  f = Run(imp);
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 0);
  EXPECT_EQ(f.text, "Файл приборов поврежден.");
  EXPECT_EQ(RowsNow().days, 0);
  EXPECT_EQ(RowsNow().hours, 0);
  std::fclose(changed);
  // The block as it was written stores the read again.
  std::FILE* intact = std::tmpfile();
  std::fwrite(block.data() + 4, 1, block.size() - 4, intact);
  std::rewind(intact);
  imp.Data = intact;
  f = Run(imp);
  ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow().days, read.days);
  EXPECT_EQ(RowsNow().hours, read.hours);
  std::fclose(intact);

  // The header table without its version column.
  ExecSql(*tdb_.Connect(), "alter table NRV_HDR drop GLOBAL_VER");
  std::FILE* out = std::tmpfile();
  exp.Data = out;
  f = Run(exp);
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text.rfind("Невозможно выполнить команду Export_u()\n", 0), 0u) << f.text;
  EXPECT_GT(f.text.size(), std::string("Невозможно выполнить команду Export_u()\n").size());
  std::fclose(out);
}

// The stored V3vis goes into the block (byte 64: header byte 60) as a flag.
TEST_P(Nrv20Faults, TheExportWritesV3visAsAFlag) {
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives});
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {5, 1}, {255, 1}};
  for (const auto& [stored, written] : cases) {
    SCOPED_TRACE(stored);
    ExecSql(*tdb_.Connect(), "update NRV120_CUR set V3VIS = " + std::to_string(stored));
    std::FILE* file = ExportDevice(f.devId);
    ASSERT_TRUE(file);
    std::fseek(file, 64, SEEK_SET);
    EXPECT_EQ(std::fgetc(file), written);
    std::fclose(file);
  }
}

TEST_P(Nrv20Faults, ExportThenImportIntoAnEmptyDatabase) {
  const std::string rowsSql =
      "select d.CURDAY, d.UNFINISHED_DAY, d.TCW_MID, d.C1_T1, d.C1_NS_CHN, d.C1_SHM, d.C1_V2_TOTAL, "
      "d.C1_WORKV3TIME_TOTAL, count(h.HOUR_ID), sum(h.C1_P2), sum(h.C1_V3_PER) from NRV120_DAY d "
      "left join NRV120_HOUR h on h.DAY_ID = d.DAY_ID group by 1, 2, 3, 4, 5, 6, 7, 8 order by 1";
  const std::string curSql =
      "select CURDATE, T_COLDWATER, V3VIS, C1_QO_TOTAL, C1_V3_CURR, C1_DT1, C1_SHM, C1_NS_CHN, SETTINGS "
      "from NRV120_CUR";
  ExportImportRoundTrip(21u, {rowsSql, curSql}, 639);
}

// The store's statements are prepared while the meter answers, on the
// transfer's own connection. Once a read of the library has stored, a read
// on a new connection prepares nothing after the meter's last answer; a
// read broken off while they are being prepared stores nothing and leaves
// the device free.
TEST_P(Nrv20Faults, TheStorePreparesNothingAfterTheLastAnswer) {
  std::atomic<uint64_t> atLastAnswer{0};
  sim::AnswerFn answer = nrvsim::AnswerFunction(sim_);
  link_->Peer().SetAnswer([&](sim::Bytes& pending) {
    auto r = answer(pending);
    if (r) atLastAnswer = PreparedStatements();
    return r;
  });
  // A transfer on a connection of its own, which has prepared nothing yet.
  auto newTransfer = [&] {
    plugin_.deinitTransfer(transfer_);
    db_.transferDb = tdb_.Connect();
    transfer_ = db_.Transfer(plugin_, &ks_, channel_, &window_);
    ASSERT_TRUE(transfer_);
  };

  newTransfer();
  uint64_t start = PreparedStatements();
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{6, 34, 1, 1}));
  // The device row, the store and the journal were prepared on the way.
  EXPECT_GE(atLastAnswer.load() - start, 10u);

  Clear();
  newTransfer();
  start = PreparedStatements();
  f = Run(Read());
  const uint64_t atEnd = PreparedStatements();
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{6, 34, 1, 1}));
  EXPECT_GT(atLastAnswer.load() - start, 0u);
  EXPECT_EQ(atEnd - atLastAnswer.load(), 0u);

  // Broken off at the third page, the first ones having been answered.
  Clear();
  newTransfer();
  start = PreparedStatements();
  const int pagesAsked = sim_.requests(nrv::kFnArchive);
  sim_.AddFault({Fault::Silent, nrv::kFnArchive, 2, -1});
  stFunctionParams read = Read();
  plugin_.execute(transfer_, &read);
  for (int i = 0; i < 500 && sim_.requests(nrv::kFnArchive) < pagesAsked + 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(sim_.requests(nrv::kFnArchive), pagesAsked + 3);
  EXPECT_GT(PreparedStatements() - start, 0u);
  stFunctionParams brk;
  brk.CommandCode = kCmdBreak;
  f = Run(brk);
  EXPECT_EQ(f.code, uintptr_t{kCmdBreak});
  EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0}));
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  sim_.ClearFaults();
  // The connection goes on serving reads.
  f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{6, 34, 1, 1}));
}

TEST_P(Nrv20Faults, APassingFaultOfTheStoresClosingIsTriedAgain) {
  ExpectAPassingClosingFaultIsTriedAgain({"Nrv120_DAY", "Nrv120_HOUR", "Nrv120_CUR"});
}

TEST_P(Nrv20Faults, AReadWithoutDaysKeepsTheUnfinishedDay) {
  ExpectAReadWithoutDaysKeepsTheUnfinishedDay("NRV120_DAY", "NRV120_HOUR", "NRV120_CUR");
}

INSTANTIATE_TEST_SUITE_P(Serial, Nrv20Faults, ::testing::Values(kNrvSerial), NrvLinkName);

}  // namespace

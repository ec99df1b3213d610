// Wz02_Dev loaded as the main program loads it: reads of the simulated
// device through the real serial and TCP transports into a real embedded
// database, failures, concurrent reads, relayed archives, memory images and
// the device file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "DbTestEnv.h"
#include "DeviceBlockCuts.h"
#include "LoadedPlugin.h"
#include "PluginDb.h"
#include "TestEnv.h"
#include "Wz02LinkTest.h"
#include "devices/NrvModbus/Columns.h"
#include "devices/Wz02/Wz02File.h"
#include "runtime/DateTime.h"
#include "runtime/Logging.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/settings/SettingsStore.h"

namespace {

using Bytes = std::vector<uint8_t>;
using wz02sim::Fault;

using wz02sim::DeviceCurrent;
using wz02sim::DeviceSettings;

Bytes FlatImage(const wz02sim::Device& d) {
  Bytes img(wz02::kFlatImageSize, 0);
  const Bytes id = wz02sim::Ident(d), s = DeviceSettings(d), c = DeviceCurrent(d);
  std::copy(id.begin(), id.end(), img.begin() + 1);
  std::copy_n(s.begin(), 16, img.begin() + 9);
  std::copy_n(c.begin(), 68, img.begin() + 263);
  for (const auto& [k, v] : d.days) std::copy(v.begin(), v.end(), img.begin() + 517 + 16 * k);
  for (const auto& [k, v] : d.hours) std::copy(v.begin(), v.end(), img.begin() + 6405 + 16 * k);
  return img;
}

// One settings page, one current page, then the records newest first.
Bytes PagedImage(const wz02sim::Device& d, int* days, int* hours) {
  Bytes img(3 * 256, 0);
  const Bytes id = wz02sim::Ident(d), s = DeviceSettings(d), c = DeviceCurrent(d);
  std::copy(id.begin(), id.end(), img.begin() + 128);
  std::copy(s.begin(), s.end(), img.begin() + 256);
  std::copy(c.begin(), c.end(), img.begin() + 512);
  auto newestFirst = [&](const std::map<uint16_t, Bytes>& ring, uint16_t next, uint16_t top, int* n) {
    *n = 0;
    for (uint16_t i = next == 0 ? top : next - 1; ring.count(i); i = i == 0 ? top : i - 1, ++*n)
      img.insert(img.end(), ring.at(i).begin(), ring.at(i).end());
  };
  newestFirst(d.days, d.dayNext, d.dayTop, days);
  newestFirst(d.hours, d.hourNext, d.hourTop, hours);
  return img;
}

class Wz02Plugin : public Wz02LinkTest {
 protected:
  void SetUp() override {
    Wz02LinkTest::SetUp();
    ASSERT_TRUE(plugin_.Loaded());
    info_ = db_.Init(plugin_);
    ASSERT_TRUE(info_);
    transfer_ = db_.Transfer(plugin_, &env_->lib.ks, handle_, &window_);
    ASSERT_TRUE(transfer_);
  }
  void TearDown() override {
    if (transfer_) plugin_.deinitTransfer(transfer_);
    plugin_.deinit();
    dortex::SetBoxHandler(nullptr);
    Wz02LinkTest::TearDown();
  }
  struct Rows {
    int days, hours, cur, unfinished;
    bool operator==(const Rows&) const = default;
  };
  Rows RowsNow() {
    return Rows{Count("WZ02_DAY"), Count("WZ02_HOUR"), Count("WZ02_CUR"),
                static_cast<int>(Value("select count(*) from WZ02_DAY where UNFINISHED_DAY = 1"))};
  }
  // What a read stored, without the ids.
  std::string Stored() {
    return Dump("select CURDAY, V1, P1, TAU1, TAU1_HC, ERR1, SYSERR1, UNFINISHED_DAY from WZ02_DAY order by CURDAY") +
           Dump("select CURDAY, CURHOUR, V1, P1, TAU1, TAU1_HC, ERR1, SYSERR1 from WZ02_HOUR order by CURDAY") +
           Dump("select CURDATE, C1, V1, V1_REVERSE, P1, TAU1, TAU1_HC, ERR1, SYSERR1 from WZ02_CUR") +
           Dump("select h.HDR_VER, h.GLOBAL_VER, h.HDR_NET, d.DEV_NUM, d.DEV_BUSY from NRV_HDR h join DEVICES d on "
                "d.DEV_ID = h.DEV_ID");
  }
  std::string Dump(const std::string& sql) {
    auto c = db_.tdb.Connect();
    TIBTransaction trn(*c, {"read_committed", "rec_version", "nowait"});
    TIBSQL q(trn);
    q.SetSQL(sql);
    std::string out;
    for (q.ExecQuery(); !q.Eof(); q.Next())
      for (int i = 0; i < q.FieldCount(); ++i) out += q.Field(i).AsString() + "|";
    return out + "\n";
  }
  void Clear() {
    ExecSql(*db_.tdb.Connect(), "delete from NRV_HDR");
    ExecSql(*db_.tdb.Connect(), "delete from DEVICES");
  }
  static stFunctionParams Read(bool necessary = false) {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadDays = 1;
    cmd.ReadHours = 1;
    cmd.ReadNecessaryData = necessary ? 1 : 0;
    cmd.ReadAllDevices = 1;  // the network address
    return cmd;
  }
  static stFunctionParams Scheduled(uint8_t code) {
    stFunctionParams cmd;
    cmd.CommandCode = code;
    cmd.Scheduled = 1;
    return cmd;
  }
  Finished Run(stFunctionParams cmd) { return RunCommand(plugin_, window_, transfer_, cmd); }
  double Value(const std::string& sql) { return db_.Value(sql); }
  int Count(const std::string& table) { return static_cast<int>(Value("select count(*) from " + table)); }

  LoadedPlugin plugin_{"Wz02_Dev"};
  PluginDb db_;
  stUBPInfo* info_ = nullptr;
  MessageQueue window_;
  TransferHandle transfer_ = nullptr;
};

using Wz02Read = Wz02Plugin;

TEST_P(Wz02Read, StoresWhatTheDeviceHoldsAndASecondReadOnlyWhatIsNew) {
  EXPECT_EQ(info_->TypeId, 8);
  EXPECT_EQ(info_->BaudWord, 0x0D006B40u);
  EXPECT_EQ(Value("select count(*) from DEVMODELS where DLL_ID = 8"), 2);
  EXPECT_EQ(Value("select count(*) from DEVMODELS where MODEL_NAME = 'ЩЮ-02.1.1'"), 1);
  EXPECT_EQ(Value("select count(*) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'WZ02_DAY' and "
                  "RDB$FIELD_NAME = 'UNFINISHED_DAY'"),
            1);

  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(f.model, 1);
  // 14 days and the unfinished 15 March of ten hours; 34 hours.
  EXPECT_EQ(RowsNow(), (Rows{15, 34, 1, 1}));
  EXPECT_EQ(Value("select HDR_VER from NRV_HDR"), 256);
  EXPECT_EQ(Value("select GLOBAL_VER from NRV_HDR"), 1);
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_NUM = 4321 and DEV_BUSY = 0"), 1);
  const std::string open = " from WZ02_DAY where UNFINISHED_DAY = 1 and CURDAY = '2024-03-15'";
  // Hours 0-9 of 15 March: seq 24-33.
  EXPECT_EQ(Value("select TAU1" + open), 10 * 60 + (24 + 33) * 5);
  EXPECT_NEAR(Value("select P1" + open), (4.4 + 4.5 + 4.6 + 4.7 + 4.8 + 4.9 + 4.0 + 4.1 + 4.2 + 4.3) / 10, 1e-9);
  EXPECT_EQ(Value("select count(*) from WZ02_HOUR where CURHOUR = 10 and CURDAY = '2024-03-15 09:00'"), 1);
  EXPECT_DOUBLE_EQ(Value("select V1 from WZ02_DAY where CURDAY = '2024-03-03'"), 3.25);
  // The reverse total is read but not stored: V1_REVERSE stays empty.
  EXPECT_EQ(Value("select count(*) from WZ02_CUR where V1_REVERSE is null"), 1);
  EXPECT_DOUBLE_EQ(Value("select V1 from WZ02_CUR"), 1234.5);
  EXPECT_DOUBLE_EQ(Value("select P1 from WZ02_CUR"), 4.5);
  EXPECT_EQ(Value("select ERR1 from WZ02_CUR"), 0x30);

  // A new hour: only it is added, the unfinished day is built again.
  wz02sim::Device& d = sim_.device();
  d.hours[34] = wz02sim::Record(2024, 3, 15, 10, 34);
  d.hourNext = 35;
  d.clock[3] = 11;
  f = Run(Read(true));
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{15, 35, 2, 1}));
  EXPECT_EQ(Value("select TAU1" + open), 11 * 60 + (24 + 34) * 11 / 2);
}

TEST_P(Wz02Read, TheStatusBlockTellsWhereTheArchiveLoopsStood) {
  // After a read: the stored device, both phase flags clear, and the phase
  // of the last loop that ended (1 the days, 11 the hours).
  struct Case {
    const char* name;
    uint8_t readHours;
    int32_t phase;
  };
  const Case cases[] = {{"days only", 0, 1}, {"days and hours", 1, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stFunctionParams cmd = Read();
    cmd.ReadHours = c.readHours;
    void* device = nullptr;
    Finished f = RunCommand(plugin_, window_, transfer_, cmd, std::chrono::seconds(120), &device);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    ASSERT_TRUE(device);
    const auto* status = static_cast<const wz02::Status*>(device);
    EXPECT_EQ(status->DevId, static_cast<int32_t>(Value("select DEV_ID from DEVICES")));
    EXPECT_EQ(status->DayPhase, 0);
    EXPECT_EQ(status->HourPhase, 0);
    EXPECT_EQ(status->Phase, c.phase);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, Wz02Read, ::testing::Values(kNrvSerial, kNrvTcp), NrvLinkName);

using Wz02Faults = Wz02Plugin;

TEST_P(Wz02Faults, FailuresStoreNothingAndLeaveTheDeviceFree) {
  struct Case {
    const char* name;
    Fault fault;
    int32_t code;
  };
  const Case cases[] = {
      {"settings with a bad CRC", {Fault::BadCrc, 3, 0, -1}, 1002},
      {"exception 2 on a record", {Fault::Exception, 0x41, 0, -1, 2}, 1102},
      {"silent hours", {Fault::Silent, 0x41, 1, -1}, jq::kNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.ClearFaults();
    sim_.AddFault(c.fault);
    Finished f = Run(Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, c.code) << f.text;
    EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0}));
    EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  }
  sim_.ClearFaults();
  // Four failures in a row are outlived: the fifth attempt succeeds (the
  // failed identification sends the rest to address 0, which the device
  // answers too).
  sim_.AddFault({Fault::BadCrc, 0x11, 0, 1});
  sim_.AddFault({Fault::BadCrc, 0x41, 0, 4});
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  EXPECT_EQ(RowsNow(), (Rows{15, 34, 1, 1}));
  Clear();

  sim_.device().kind = 2;
  Finished f = Run(Read());
  EXPECT_EQ(f.error, 1024);
  EXPECT_EQ(f.text, "Не найдена библиотека обслуживающая подключенный прибор");
  sim_.device().kind = 1;

  // Another transfer holds the device row.
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  auto other = db_.tdb.Connect();
  TIBTransaction hold(*other, {"concurrency", "nowait"});
  TIBSQL q(hold);
  q.SetSQL("update DEVICES set DEV_BUSY = 1");
  q.ExecQuery();
  f = Run(Read());
  EXPECT_EQ(f.error, 1021);
  EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
  hold.Rollback();
}

TEST_P(Wz02Faults, AFailedIdentificationOnASerialLineAsksAddressZeroNext) {
  // The device at 17, read with address 1: the identification goes
  // unanswered, the repeated attempt and every request after it go to
  // address 0, and the device is read whole.
  sim_.device().address = 17;
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{15, 34, 1, 1}));
  const std::vector<Bytes> requests = sim_.requests();
  ASSERT_GE(requests.size(), 4u);
  EXPECT_EQ(requests[0], (Bytes{1, 0x11, 0xC0, 0x2C}));
  EXPECT_EQ(requests[1], (Bytes{0, 0x11, 0xC1, 0xBC}));
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i][0], 0) << i;
}

TEST_P(Wz02Faults, AnIdentifiedDeviceOfAnotherKindIsReportedAsActivatedFirst) {
  // Once the device answers its identification the scheduler is told of
  // the activation (state 5) and the operator reads "Поиск библиотеки
  // прибора", before the kind code turns the device away.
  sim_.device().kind = 2;
  struct Case {
    uint8_t scheduled;
    std::vector<uint32_t> messages;  // posted before the end (1126)
  };
  for (const Case& c : {Case{1, {kMsgReadProgress}}, Case{0, {kMsgProgress, kMsgProgress}}}) {
    SCOPED_TRACE(static_cast<int>(c.scheduled));
    stFunctionParams cmd = Read();
    cmd.Scheduled = c.scheduled;
    plugin_.execute(transfer_, &cmd);
    std::vector<uint32_t> seen;
    Message m;
    int32_t state = -1, error = 0;
    while (window_.GetFor(m, std::chrono::seconds(60))) {
      if (m.msg == kMsgFinished) {
        error = reinterpret_cast<stTransferResult*>(m.lparam)->ErrorCode;
        break;
      }
      seen.push_back(m.msg);
      if (m.msg == kMsgReadProgress) state = reinterpret_cast<stReadProgress*>(m.lparam)->State;
    }
    EXPECT_EQ(error, 1024);
    EXPECT_EQ(seen, c.messages);
    if (c.scheduled) EXPECT_EQ(state, kStateReadCurrent);
  }
}

TEST_P(Wz02Faults, ImagesRelaysAndTheDeviceFileStoreWhatAReadStores) {
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  const std::string read = Stored();

  // The paged image, newest first as a read: the same rows.
  int days = 0, hours = 0;
  const Bytes paged = PagedImage(sim_.device(), &days, &hours);
  EXPECT_EQ(days, 14);
  EXPECT_EQ(hours, 34);
  Clear();
  stFunctionParams img = Scheduled(kCmdStoreImage);
  img.Data = const_cast<uint8_t*>(paged.data());
  img.Values[0] = days;
  img.Values[1] = hours;
  img.Values[2] = static_cast<int32_t>(paged.size());
  img.Values[3] = 1;
  img.Values[4] = 1;
  Finished f = Run(img);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_EQ(Stored(), read);
  // Cut short: 1003, nothing stored.
  Clear();
  img.Values[2] -= 1;
  f = Run(img);
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0}));

  // The relayed archive (19): the same rows, the header from its identification.
  stArchiveWz02 relay;
  wz02::Image im{paged.data(), paged.size(), static_cast<uint32_t>(days), static_cast<uint32_t>(hours), 1, 1};
  wz02::DecodeImage(im, relay.Archive);
  stFunctionParams rc = Scheduled(kCmdStoreArchive);
  rc.Archive = &relay.Archive;
  f = Run(rc);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(Stored(), read);
  Clear();
  relay.Archive.ident[4] = 3;  // version 3
  f = Run(rc);
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Не найдена модификация прибора.");
  EXPECT_EQ(Count("DEVICES"), 0);

  // The flat image: the day ring from slot 360 up to slot 5 (slots 360-365, 0-4).
  sim_.device().dayNext = 5;
  const Bytes flat = FlatImage(sim_.device());
  stFunctionParams fi = Scheduled(kCmdStoreImage);
  fi.Data = const_cast<uint8_t*>(flat.data());
  fi.Values[0] = 0xFFFF;
  fi.Values[2] = static_cast<int32_t>(flat.size());
  f = Run(fi);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{11, 0, 1, 0}));
  EXPECT_EQ(Dump("select min(CURDAY), max(CURDAY) from WZ02_DAY"), "01.03.2024 0:00:00|11.03.2024 0:00:00|\n");
  fi.Values[2] = static_cast<int32_t>(flat.size() - 1);
  f = Run(fi);
  EXPECT_EQ(f.error, 1003);
}

TEST_P(Wz02Faults, ExportAndImportRoundTrip) {
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives});
  const std::string read = Stored();
  std::FILE* file = std::tmpfile();
  stFunctionParams exp = Scheduled(kCmdExportDevice);
  exp.Data = file;
  exp.DevId = f.devId;
  ASSERT_EQ(Run(exp).code, uintptr_t{kCmdExportDevice});
  Clear();
  std::rewind(file);
  uint8_t id[4];
  ASSERT_EQ(std::fread(id, 1, 4, file), 4u);
  EXPECT_EQ(nrv::GetU32(id), 8u);
  stFunctionParams imp = Scheduled(kCmdImportDevice);
  imp.Data = file;
  f = Run(imp);
  ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
  EXPECT_EQ(Stored(), read);

  // Another version word: 1003, nothing stored.
  std::fseek(file, 0, SEEK_END);
  std::vector<uint8_t> all(static_cast<size_t>(std::ftell(file)));
  std::rewind(file);
  ASSERT_EQ(std::fread(all.data(), 1, all.size(), file), all.size());
  std::fclose(file);
  auto import = [&](std::vector<uint8_t> bytes) {
    Clear();
    std::FILE* g = std::tmpfile();
    std::fwrite(bytes.data() + 4, 1, bytes.size() - 4, g);
    std::rewind(g);
    imp.Data = g;
    Finished r = Run(imp);
    std::fclose(g);
    return r;
  };
  // The header's fields that no stored column holds are written as 0: the
  // current words 0 and 7, the date-time of the current values and the
  // reverse total (the device holds 7.25).
  struct Field {
    const char* name;
    size_t at, size;
  };
  for (const Field& h : {Field{"current word 0", 12, 2}, Field{"current date-time", 14, 8},
                         Field{"current word 7", 22, 2}, Field{"reverse total", 32, 8}}) {
    const size_t from = 4 + 20 + h.at;
    EXPECT_TRUE(std::all_of(all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(from + h.size),
                            [](uint8_t b) { return b == 0; }))
        << h.name;
  }
  std::vector<uint8_t> other = all;
  other[4 + 4] = 3;
  f = import(other);
  EXPECT_EQ(f.error, 1003);
  EXPECT_EQ(f.text, "Не найдена модификация прибора.");
  EXPECT_EQ(Count("DEVICES"), 0);
  // Blocks whose own lengths tell that a part is missing: a damaged file,
  // nothing stored. The day length stands after the type id, the
  // identification and the header (4 + 20 + 66).
  ExpectDeviceBlockCutsRefused(
      all, 90,
      [&](std::FILE* bad) {
        Clear();
        imp.Data = bad;
        return Run(imp);
      },
      [&] {
        EXPECT_EQ(Count("DEVICES"), 0);
        EXPECT_EQ(Count("WZ02_DAY"), 0);
      });
}

TEST_P(Wz02Faults, EachCommandAddressesTheDeviceItsRecordNames) {
  // A failed identification sends the rest of that read to address 0; the
  // next read asks the address its own record names.
  sim_.device().address = 17;
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  struct Case {
    int32_t address;
  };
  for (const Case& c : {Case{17}, Case{1}}) {
    SCOPED_TRACE(c.address);
    const size_t before = sim_.requests().size();
    stFunctionParams cmd = Read();
    cmd.ReadAllDevices = c.address;
    ASSERT_EQ(Run(cmd).code, uintptr_t{kCmdReadArchives});
    const std::vector<Bytes> requests = sim_.requests();
    ASSERT_GT(requests.size(), before);
    EXPECT_EQ(requests[before][0], c.address);
    // The device at 17 leaves address 1 unanswered: address 0 from then on.
    const uint8_t rest = c.address == 17 ? 17 : 0;
    for (size_t i = before + 1; i < requests.size(); ++i) EXPECT_EQ(requests[i][0], rest) << i;
  }
}

TEST_P(Wz02Faults, DaysAskedAndNoneBroughtStoreNothing) {
  // Every day record of the device refused, or an image without day
  // records where days are asked: 1003, nothing stored, the device free.
  // Without days asked the image stores its current values.
  int days = 0, hours = 0;
  const Bytes paged = PagedImage(sim_.device(), &days, &hours);
  // Neither day nor hour records (hours of the running day would make an
  // unfinished day).
  auto image = [&](uint8_t readDays) {
    stFunctionParams img = Scheduled(kCmdStoreImage);
    img.Data = const_cast<uint8_t*>(paged.data());
    img.Values[0] = 0;
    img.Values[1] = 0;
    img.Values[2] = static_cast<int32_t>(paged.size());
    img.Values[3] = 1;
    img.Values[4] = 1;
    img.ReadDays = readDays;
    return img;
  };
  struct Case {
    const char* name;
    stFunctionParams command;
    bool badDays;
    uint32_t code;
    Rows rows;
  };
  const Case cases[] = {
      {"read, every day refused", Read(), true, kCmdError, {0, 0, 0, 0}},
      {"image without days, days asked", image(1), false, kCmdError, {0, 0, 0, 0}},
      {"image without days, none asked", image(0), false, kCmdStoreImage, {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clear();
    sim_.device() = wz02sim::SampleDevice();
    if (c.badDays)
      for (auto& [slot, r] : sim_.device().days) r[1] = 13;
    Finished f = Run(c.command);
    EXPECT_EQ(f.code, uintptr_t{c.code}) << f.error << " " << f.text;
    if (c.code == kCmdError) {
      EXPECT_EQ(f.error, 1003);
      EXPECT_EQ(f.text, "Архив прибора не содержит записей");
    }
    EXPECT_EQ(RowsNow(), c.rows);
    EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
    EXPECT_EQ(Count("NRV_HDR"), c.rows.cur);
  }
}

TEST_P(Wz02Faults, ExchangesWriteNoLogLines) {
  // Neither a failed request, nor a record that does not decode, nor a
  // device held by another transfer writes an exchange-log line.
  TestSettings settings;
  dortex::SettingsStore::Instance().WriteBool(dortex::kSettingsKey, "Logging", true);
  std::filesystem::create_directories(settings.docs() + "/Dortex");
  ResetLoggingState();
  ClearLog();
  // The log is written: a line of the test's own is there.
  LogError("wz02 test");
  {
    std::ifstream log(LogPath());
    std::string line;
    ASSERT_TRUE(std::getline(log, line)) << LogPath();
  }
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  auto lines = [] {
    std::ifstream log(LogPath());
    std::vector<std::string> out;
    for (std::string line; std::getline(log, line);) out.push_back(line);
    return out;
  };
  struct Case {
    const char* name;
    Fault fault;
    bool hold;
    int32_t error;
  };
  const Case cases[] = {
      {"bad CRC of the settings", {Fault::BadCrc, 3, 0, -1}, false, 1002},
      {"exception 2 on a record", {Fault::Exception, 0x41, 0, -1, 2}, false, 1102},
      {"a record of month 13", {Fault::BadRecord, 0x41, 0, 1}, false, 0},
      {"the device held", {}, true, 1021},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.ClearFaults();
    if (!c.hold) sim_.AddFault(c.fault);
    auto other = db_.tdb.Connect();
    TIBTransaction hold(*other, {"concurrency", "nowait"});
    if (c.hold) {
      TIBSQL q(hold);
      q.SetSQL("update DEVICES set DEV_BUSY = 1");
      q.ExecQuery();
    }
    ClearLog();
    Finished f = Run(Read());
    EXPECT_EQ(f.error, c.error) << f.text;
    if (hold.InTransaction()) hold.Rollback();
    const std::vector<std::string> seen = lines();
    EXPECT_TRUE(seen.empty()) << seen.front();
  }
  sim_.ClearFaults();
}

INSTANTIATE_TEST_SUITE_P(Links, Wz02Faults, ::testing::Values(kNrvSerial), NrvLinkName);

}  // namespace

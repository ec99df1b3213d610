// Whole reads of the Wz02 with Wz02_Dev loaded as the main program loads
// it. The simulated device answers from blocks and records laid out by the
// simulator's layout tables (tests/sim/wz02, written from the device's
// layouts, not from the plug-in); every column of every row the read stores
// is compared with the value those tables give for the device's bytes, so a
// wrong offset, width or scale in any column fails.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "LoadedPlugin.h"
#include "PluginDb.h"
#include "StoredRows.h"
#include "Wz02LinkTest.h"
#include "runtime/DateTime.h"

namespace {

using Bytes = std::vector<uint8_t>;
using wz02sim::FieldValue;
using wz02sim::kCurrentLayout;
using wz02sim::kRecordLayout;
using wz02sim::kSettingsLayout;

struct DeviceCase {
  const char* name;
  uint16_t version;
  uint8_t second;     // second identification byte
  bool wrapped;       // the day ring wraps past its top slot
  int days;           // finished days in the ring
  int runningHours;   // hours of the running day (the clock's day) in the ring
};

// A device at 15 March 2024 10:20:07 holding `days` days before the 15th, the
// hours of the last of them and `runningHours` hours of the 15th, every
// record with values of its own.
wz02sim::Device MakeDevice(const DeviceCase& c) {
  wz02sim::Device d;
  d.address = 5;
  d.version = c.version;
  d.second = c.second;
  d.number = 70654;
  const int clock[6] = {24, 3, 15, 10, 20, 7};
  std::copy(clock, clock + 6, d.clock);
  const int current[6] = {24, 3, 15, 10, 19, 58};
  std::copy(current, current + 6, d.current);
  d.v1Whole = 123456;
  d.v1Fraction = 0.375f;
  d.reverseWhole = 789;
  d.reverseFraction = 0.625f;
  d.c1 = 17.5f;
  d.tau1 = 0x00012345;
  d.tau1hc = 0x00023456;
  d.p1Tenths = 0x0123;
  d.err1 = 0x0230;
  d.syserr1 = 0x0108;
  const uint16_t first = c.wrapped ? 366 - 3 : 0;
  for (int i = 0; i < c.days; ++i)
    d.days[static_cast<uint16_t>((first + i) % 366)] = wz02sim::DistinctRecord(2024, 3, 15 - c.days + i, -1, 10 + i);
  d.dayOldest = first;
  d.dayNext = static_cast<uint16_t>((first + c.days) % 366);
  // Hours of the 14th, then of the 15th.
  uint16_t slot = 0;
  for (int h = 0; h < 24; ++h, ++slot) d.hours[slot] = wz02sim::DistinctRecord(2024, 3, 14, h, 100 + h);
  for (int h = 0; h < c.runningHours; ++h, ++slot) d.hours[slot] = wz02sim::DistinctRecord(2024, 3, 15, h, 200 + h);
  d.hourOldest = 0;
  d.hourNext = slot;
  return d;
}

double Rec(const Bytes& r, const char* field) { return FieldValue(kRecordLayout, field, r); }

TDateTime RecordDate(const Bytes& r) {
  return EncodeDate(2000 + static_cast<int>(Rec(r, "YEAR")), static_cast<int>(Rec(r, "MONTH")),
                    static_cast<int>(Rec(r, "DAY")));
}

// The value columns of a day or hour row from its record.
ExpectedRow RecordValues(const Bytes& r) {
  return {{"V1", Rec(r, "V1")},
          {"P1", ExpectedValue::Near(Rec(r, "P1"), 1e-9)},
          {"TAU1", Rec(r, "TAU1")},
          {"TAU1_HC", Rec(r, "TAU1_HC")},
          {"ERR1", Rec(r, "ERR1")},
          {"SYSERR1", Rec(r, "SYSERR1")},
          {"V1_REVERSE", ExpectedValue()}};
}

class Wz02ReadColumns : public Wz02LinkTest {
 protected:
  void SetUp() override {
    Wz02LinkTest::SetUp();
    ASSERT_TRUE(plugin_.Loaded());
    ASSERT_TRUE(db_.Init(plugin_));
    transfer_ = db_.Transfer(plugin_, &env_->lib.ks, handle_, &window_);
    ASSERT_TRUE(transfer_);
  }
  void TearDown() override {
    if (transfer_) plugin_.deinitTransfer(transfer_);
    plugin_.deinit();
    Wz02LinkTest::TearDown();
  }
  std::vector<StoredRow> Rows(const std::string& sql) { return StoredRows(*db_.tdb.Connect(), sql); }

  LoadedPlugin plugin_{"Wz02_Dev"};
  PluginDb db_;
  MessageQueue window_;
  TransferHandle transfer_ = nullptr;
};

TEST_P(Wz02ReadColumns, EveryStoredColumnIsTheDevices) {
  const DeviceCase cases[] = {
      {"firmware 1.0, wrapped day ring", 1, 0, true, 9, 10},
      {"firmware 1.1, running day of one hour", 257, 3, false, 4, 1},
  };
  for (const DeviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExecSql(*db_.tdb.Connect(), "delete from NRV_HDR");
    ExecSql(*db_.tdb.Connect(), "delete from DEVICES");
    sim_.device() = MakeDevice(c);
    const wz02sim::Device& d = sim_.device();
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadDays = 1;
    cmd.ReadHours = 1;
    cmd.ReadAllDevices = d.address;
    const Finished f = RunCommand(plugin_, window_, transfer_, cmd);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;

    const Bytes settings = wz02sim::SettingsImage(d), current = wz02sim::CurrentImage(d);
    auto s = [&](const char* n) { return FieldValue(kSettingsLayout, n, settings); };
    auto cur = [&](const char* n) { return FieldValue(kCurrentLayout, n, current); };
    const TDateTime clock = EncodeDateTime(2000 + static_cast<int>(s("YEAR")), static_cast<int>(s("MONTH")),
                                           static_cast<int>(s("DAY")), static_cast<int>(s("HOUR")),
                                           static_cast<int>(s("MINUTE")), static_cast<int>(s("SECOND")));

    auto dev = Rows("select DEV_NUM, DEV_BUSY from DEVICES where DEV_ID = " + std::to_string(f.devId));
    ASSERT_EQ(dev.size(), 1u);
    ExpectWholeRow(dev[0], {{"DEV_NUM", s("NUMBER")}, {"DEV_BUSY", 0}}, "DEVICES");
    auto hdr = Rows("select * from NRV_HDR");
    ASSERT_EQ(hdr.size(), 1u);
    const double hdrId = hdr[0]["HDR_ID"].AsDouble();
    ExpectWholeRow(hdr[0],
                   {{"DEV_ID", f.devId}, {"HDR_SHM", ExpectedValue()}, {"HDR_NET", 0},
                    {"HDR_VER", d.kind * 256 + d.second}, {"GLOBAL_VER", d.version}},
                   "NRV_HDR", {"HDR_ID"});

    // Finished days from their records, then the running day built from
    // its hours (newest first): float sums, 16-bit sums, ORs, mean P1.
    std::map<double, ExpectedRow> days;
    for (const auto& [slot, r] : d.days) {
      ExpectedRow e = RecordValues(r);
      e["UNFINISHED_DAY"] = 0;
      days[RecordDate(r)] = e;
    }
    std::vector<Bytes> running;
    for (const auto& [slot, r] : d.hours)
      if (RecordDate(r) == std::floor(clock)) running.insert(running.begin(), r);
    float v1 = 0;
    double p1 = 0;
    uint16_t tau = 0, tauHc = 0;
    int err = 0, sysErr = 0;
    for (const Bytes& r : running) {
      v1 += static_cast<float>(Rec(r, "V1"));
      p1 += Rec(r, "P1");
      tau = static_cast<uint16_t>(tau + Rec(r, "TAU1"));
      tauHc = static_cast<uint16_t>(tauHc + Rec(r, "TAU1_HC"));
      err |= static_cast<int>(Rec(r, "ERR1"));
      sysErr |= static_cast<int>(Rec(r, "SYSERR1"));
    }
    days[std::floor(clock)] = {{"V1", static_cast<double>(v1)},
                               {"P1", ExpectedValue::Near(p1 / static_cast<double>(running.size()), 1e-9)},
                               {"TAU1", static_cast<int>(tau)},
                               {"TAU1_HC", static_cast<int>(tauHc)},
                               {"ERR1", err},
                               {"SYSERR1", sysErr},
                               {"V1_REVERSE", ExpectedValue()},
                               {"UNFINISHED_DAY", 1}};
    auto db = db_.tdb.Connect();
    const std::map<double, double> dayIds = ExpectTableRows(*db, "WZ02_DAY", "CURDAY", "DAY_ID", days, {{"HDR_ID", hdrId}});

    // Hours of the days stored, each under its day; CurHour is the hour at
    // whose end the interval closes.
    std::map<double, ExpectedRow> hours;
    for (const auto& [slot, r] : d.hours) {
      const TDateTime date = RecordDate(r);
      if (!dayIds.count(date)) continue;
      const int hour = static_cast<int>(Rec(r, "HOUR"));
      ExpectedRow e = RecordValues(r);
      e["HDR_ID"] = hdrId;
      e["DAY_ID"] = dayIds.at(date);
      e["CURHOUR"] = hour + 1;
      hours[date + hour / 24.0] = e;
    }
    ExpectTableRows(*db, "WZ02_HOUR", "CURDAY", "HOUR_ID", hours);

    auto curRows = Rows("select * from WZ02_CUR");
    ASSERT_EQ(curRows.size(), 1u);
    ExpectWholeRow(curRows[0],
                   {{"HDR_ID", hdrId},
                    {"CURDATE", ExpectedValue::At(clock)},
                    {"C1", cur("C1")},
                    {"V1", cur("V1_WHOLE") + cur("V1_FRACTION")},
                    {"V1_REVERSE", ExpectedValue()},  // read, not stored
                    {"P1", ExpectedValue::Near(cur("P1"), 1e-9)},
                    {"TAU1", cur("TAU1")},
                    {"TAU1_HC", cur("TAU1_HC")},
                    {"ERR1", cur("ERR1")},
                    {"SYSERR1", cur("SYSERR1")}},
                   "WZ02_CUR", {"CUR_ID"});
  }
}

INSTANTIATE_TEST_SUITE_P(Links, Wz02ReadColumns, ::testing::Values(kNrvSerial), NrvLinkName);

}  // namespace

// Whole reads of the SPT-941 and SPT-943 with Spt_Dev loaded as the main
// program loads it. The meter's memory is laid out here, field by field,
// from the meter's answer layouts written below as data; the simulator
// answers those bytes as they stand. Every column of every row the read
// stores (months, days, hours, current values, header, device) is compared
// with the value laid into the memory, so a wrong offset, width, sign or
// input in any column fails.
//
// Also: the meter's network address is the one the main program writes for
// the read, and a read of everything (READNECESSARYDATA off) takes every
// record the meter holds, stored or not.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "CountedWrites.h"
#include "LoadedPlugin.h"
#include "PluginDb.h"
#include "SptSimulator.h"
#include "StoredRows.h"
#include "TransportEnv.h"
#include "runtime/DateTime.h"
#include "runtime/Plugin.h"
#include "runtime/events/MessageQueue.h"

namespace {

constexpr uint16_t k941 = 10642;
constexpr uint16_t k943 = 11092;

// ---- the meter's answer layouts ----------------------------------------------

enum class Type { U8, U16, Float };
// A field of an answer: its name (the stored column, or the column without
// its input prefix), its first byte counted from the answer's start byte,
// and its type (U16 low byte first; Float the meter's 4-byte value).
struct Field {
  const char* name;
  int at;
  Type type = Type::Float;
};

// A record answer of one heat input (73 bytes SPT-943, 69 SPT-941).
constexpr Field kRecord941[] = {{"SYS_NS", 3, Type::U8}, {"NS", 4, Type::U16}, {"SHM", 6, Type::U8},
                                {"T1", 7},  {"T2", 11}, {"V1", 15}, {"V2", 19}, {"V3", 23},
                                {"M1", 27}, {"M2", 31}, {"M3", 35}, {"QO", 39}, {"BHP", 43}};
constexpr Field kRecord943[] = {{"SYS_NS", 3, Type::U8}, {"NS", 4, Type::U16}, {"SHM", 6, Type::U8},
                                {"P1", 7},   {"P2", 11},  {"T1", 15},  {"T2", 19},  {"T3", 23},  {"TCW", 27},
                                {"TA", 31},  {"V1", 35},  {"V2", 39},  {"V3", 43},  {"M1", 47},  {"M2", 51},
                                {"M3", 55},  {"QO", 59},  {"BHP", 63}, {"QGVS", 67}};
// Current values. SPT-941: one answer of 28 data bytes.
constexpr Field kCurrent941[] = {{"SYS_NS", 3, Type::U8}, {"C1_NS", 4, Type::U16}, {"C1_G1", 7}, {"C1_G2", 11},
                                 {"C1_G3", 15},           {"C1_T1", 19},           {"C1_T2", 23}, {"C1_DT", 27}};
// SPT-943: input 1 from the fifth data byte of the first answer, input 2
// from the first data byte of the second, the NS words from their own answer.
constexpr Field kCurrent943a[] = {{"C1_G1", 7},  {"C1_G2", 11}, {"C1_G3", 15}, {"C1_P1", 19},
                                  {"C1_P2", 23}, {"C1_T1", 27}, {"C1_T2", 31}, {"C1_DT", 35},
                                  {"C1_T3", 39}, {"C1_TCW", 43}, {"C1_TA", 47}};
constexpr Field kCurrent943b[] = {{"C2_G1", 3},  {"C2_G2", 7},  {"C2_G3", 11}, {"C2_P1", 15},
                                  {"C2_P2", 19}, {"C2_T1", 23}, {"C2_T2", 27}, {"C2_DT", 31},
                                  {"C2_T3", 35}, {"C2_TCW", 39}, {"C2_TA", 43}};
constexpr Field kNs943[] = {{"SYS_NS", 3, Type::U8}, {"C1_NS", 4, Type::U16}, {"C2_NS", 6, Type::U16}};

// The value columns of the archive tables and of the current table, per input.
constexpr const char* kPageValues[] = {"NS", "SHM", "T1", "T2", "T3", "TCW", "TA", "V1", "V2", "V3",
                                       "M1", "M2", "M3", "P1", "P2", "QO", "QGVS", "BHP"};
constexpr const char* kCurrentValues[] = {"NS", "SHM", "T1", "T2", "T3", "DT", "TCW", "TA", "G1", "G2", "G3", "P1", "P2"};

// ---- laying values into answers ------------------------------------------------

// The values of one answer by field name, and its data bytes.
struct Laid {
  std::vector<uint8_t> data;
  std::map<std::string, double> values;
};

// Lays a distinct value into every field: bytes and signs differ from field
// to field and from seed to seed, floats span several exponents and are
// exact in the meter's 22-bit mantissa.
Laid Lay(std::span<const Field> fields, int dataBytes, int seed) {
  Laid l;
  l.data.assign(static_cast<size_t>(dataBytes), 0);
  for (size_t i = 0; i < fields.size(); ++i) {
    const Field& f = fields[i];
    const size_t at = static_cast<size_t>(f.at - 3);
    const int k = static_cast<int>(i) + 1;
    double v = 0;
    switch (f.type) {
      case Type::U8:
        v = (seed * 7 + k * 13) % 97 + 1;
        l.data[at] = static_cast<uint8_t>(v);
        break;
      case Type::U16: {
        const int w = ((seed * 5 + k) % 120 + 1) * 256 + (seed * 11 + k * 3) % 251;
        l.data[at] = static_cast<uint8_t>(w);
        l.data[at + 1] = static_cast<uint8_t>(w >> 8);
        v = w;
        break;
      }
      case Type::Float: {
        const double base = (seed * 37 + k * 101) % 4000 + 1 + 0.125 * (k % 8);
        v = std::ldexp(base, k % 9 - 4) * (k % 3 == 0 ? -1 : 1);
        const uint32_t word = sptsim::DoubleToSptFloat(v);
        for (int b = 0; b < 4; ++b) l.data[at + static_cast<size_t>(b)] = static_cast<uint8_t>(word >> (8 * b));
        break;
      }
    }
    l.values[f.name] = v;
  }
  return l;
}

// ---- the meter ----------------------------------------------------------------

struct MeterCase {
  const char* name;
  uint16_t model;
  uint8_t scheme2 = 7;  // scheme of input 2 in the parameter pages (SPT-943)
  int days = 3;         // day records back from the clock's day, running day included
  int months = 3;
  bool input1LostOnDay2 = false;  // the older day's input-1 record answers "no data"
};

// One record: per input the laid values (none: "no data").
struct LaidRecord {
  std::optional<Laid> in[2];
};

struct LaidMeter {
  sptsim::Memory memory;
  std::map<sptsim::DateKey, LaidRecord> days, hours, months;
  std::map<std::string, double> current;
};

TDateTime DateOfKey(const sptsim::DateKey& k) {
  return EncodeDate(std::get<0>(k) + 1900, std::get<1>(k), std::get<2>(k) ? std::get<2>(k) : 1);
}

// The meter of a case: clock 10.03.2012 14:20:05, number 98765, address 3.
LaidMeter BuildMeter(const MeterCase& c) {
  LaidMeter m;
  sptsim::Memory& mem = m.memory;
  const bool one = c.model == k941;
  mem.model = c.model;
  mem.version = one ? 0x16 : 0x41;
  mem.address = 3;
  mem.qdim = 2;
  mem.scheme[0] = 4;
  mem.scheme[1] = one ? 0 : c.scheme2;
  mem.devNum = 98765;
  mem.clock = {12, 3, 10, 14, 20, 5};
  int seed = 1;
  auto record = [&](std::map<sptsim::DateKey, sptsim::Record>& table, std::map<sptsim::DateKey, LaidRecord>& laid,
                    sptsim::DateKey key, bool lose1) {
    sptsim::Record r;
    LaidRecord lr;
    for (int n = 0; n < (one ? 1 : 2); ++n) {
      if (n == 0 && lose1) continue;
      Laid l = one ? Lay(kRecord941, 64, seed++) : Lay(kRecord943, 68, seed++);
      sptsim::InputRecord in;
      in.raw = l.data;
      r[static_cast<size_t>(n)] = in;
      lr.in[n] = std::move(l);
    }
    table[key] = r;
    laid[key] = std::move(lr);
  };
  for (int d = 0; d < c.days; ++d) {
    const uint8_t day = static_cast<uint8_t>(10 - d);
    record(mem.days, m.days, {112, 3, day, 0}, c.input1LostOnDay2 && d == 1);
    for (int h = d == 0 ? 14 : 23; h >= 0; --h)
      record(mem.hours, m.hours, {112, 3, day, static_cast<uint8_t>(h)}, false);
  }
  int y = 112, mo = 3;
  for (int k = 0; k < c.months; ++k) {
    record(mem.months, m.months, {static_cast<uint8_t>(y), static_cast<uint8_t>(mo), 0, 0}, false);
    if (--mo == 0) mo = 12, --y;
  }
  if (one) {
    Laid cur = Lay(kCurrent941, 28, seed++);
    mem.currentRaw[0] = cur.data;
    m.current = cur.values;
  } else {
    Laid a = Lay(kCurrent943a, 48, seed++), b = Lay(kCurrent943b, 48, seed++), ns = Lay(kNs943, 5, seed++);
    mem.currentRaw[0] = a.data;
    mem.currentRaw[1] = b.data;
    mem.nsRaw = ns.data;
    for (auto* l : {&a, &b, &ns}) m.current.insert(l->values.begin(), l->values.end());
  }
  return m;
}

// ---- the expected rows ---------------------------------------------------------

// The value columns of an archive row from the record's inputs: what an
// input did not answer is scheme 99 with zero values; what a model does not
// have is zero.
ExpectedRow ArchiveValues(uint16_t model, const LaidRecord& r) {
  ExpectedRow e;
  const bool one = model == k941;
  // The system flags are the meter's: without a record of input 1 they come
  // from input 2's answer.
  e["SYS_NS"] = r.in[0] ? r.in[0]->values.at("SYS_NS") : r.in[1] ? r.in[1]->values.at("SYS_NS") : 0.0;
  for (int n = 0; n < 2; ++n) {
    const std::string prefix = n == 0 ? "C1_" : "C2_";
    for (const char* v : kPageValues) {
      double x = 0;
      if (r.in[n]) {
        auto it = r.in[n]->values.find(v);
        if (it != r.in[n]->values.end()) x = it->second;
      } else if (std::string(v) == "SHM" && !(one && n == 1)) {
        x = 99;
      }
      e[prefix + v] = x;
    }
  }
  return e;
}

ExpectedRow CurrentValues(const LaidMeter& m, const MeterCase& c) {
  ExpectedRow e;
  const bool one = c.model == k941;
  const int limit = one ? 11 : 10;  // schemes above it are not in use
  e["SYS_NS"] = m.current.at("SYS_NS");
  for (int n = 0; n < 2; ++n) {
    const std::string prefix = n == 0 ? "C1_" : "C2_";
    const int scheme = m.memory.scheme[n];
    for (const char* v : kCurrentValues) {
      const std::string col = prefix + v;
      auto it = m.current.find(col);
      double x = it == m.current.end() ? 0 : it->second;
      // An input whose scheme is out of use keeps nothing but its scheme.
      if (scheme > limit) x = 0;
      if (std::string(v) == "SHM") x = (one && n == 1) ? 0 : scheme;
      e[col] = x;
    }
  }
  return e;
}

TDateTime LastDayOfMonth(int year, int month) { return EncodeDate(year, month, DaysInMonth(year, month)); }

// ---- the fixture ---------------------------------------------------------------

class SptReadColumns : public ::testing::TestWithParam<MeterCase> {
 protected:
  void SetUp() override {
    ::setenv("DORTEX_SPT_PAUSE_PERCENT", "0", 1);
    ASSERT_TRUE(plugin_.Loaded());
    ASSERT_TRUE(db_.Init(plugin_));
  }
  void TearDown() override {
    if (transfer_) plugin_.deinitTransfer(transfer_);
    if (channel_) link_->lib.ks.CloseChannel(channel_);
    plugin_.deinit();
  }
  void Connect(sptsim::Memory memory) {
    sim_ = std::make_unique<sptsim::Simulator>(std::move(memory));
    link_ = std::make_unique<SerialEnv>(400, 100);
    link_->Peer().SetAnswer(sptsim::AnswerFunction(*sim_));
    channel_ = link_->Open();
    ASSERT_TRUE(channel_);
    // The line carries what is written while the plug-in pauses (the pauses
    // are cut short here): a purge drops only what the meter never took.
    ks_ = CountedWrites::Wrap(link_->lib.ks, &link_->Peer());
    transfer_ = db_.Transfer(plugin_, &ks_, channel_, &window_);
    ASSERT_TRUE(transfer_);
  }
  // A read as the main program starts it over a COM port: the meter's
  // address in the end-device field, the adapter's field 0.
  static stFunctionParams Read(bool necessaryOnly = false) {
    stFunctionParams cmd;
    cmd.CommandCode = kCmdReadArchives;
    cmd.Scheduled = 1;
    cmd.ReadDays = 1;
    cmd.ReadHours = 1;
    cmd.ReadNecessaryData = necessaryOnly ? 1 : 0;
    cmd.ReadAllDevices = 3;
    cmd.AdapterAddress = 0;
    cmd.Baud = 19200;
    return cmd;
  }
  Finished Run(stFunctionParams cmd) { return RunCommand(plugin_, window_, transfer_, cmd); }
  std::vector<StoredRow> Rows(const std::string& sql) { return StoredRows(*db_.tdb.Connect(), sql); }

  // Compares every stored row and column of the read with the meter.
  void ExpectStoredAsTheMeterHolds(const LaidMeter& m, const MeterCase& c, int devId) {
    const TDateTime clock = EncodeDateTime(2012, 3, 10, 14, 20, 5);
    // Device and header.
    auto dev = Rows("select DEV_NUM, DEV_BUSY, TYPE_ID, MODEL_ID from DEVICES where DEV_ID = " + std::to_string(devId));
    ASSERT_EQ(dev.size(), 1u);
    auto ids = Rows("select t.TYPE_ID, m.MODEL_ID from DEVTYPES t join DEVMODELS m on m.TYPE_ID = t.TYPE_ID "
                    "where t.TYPE_NAME = 'Тепловычислители' and m.MODEL_NAME = '" +
                    std::string(c.model == k941 ? "СПТ-941" : "СПТ-943") + "'");
    ASSERT_EQ(ids.size(), 1u);
    ExpectWholeRow(dev[0], {{"DEV_NUM", 98765}, {"DEV_BUSY", 0}, {"TYPE_ID", ids[0]["TYPE_ID"].AsDouble()},
                            {"MODEL_ID", ids[0]["MODEL_ID"].AsDouble()}}, "DEVICES");
    auto hdr = Rows("select * from NRV_HDR");
    ASSERT_EQ(hdr.size(), 1u);
    const double hdrId = hdr[0]["HDR_ID"].AsDouble();
    ExpectWholeRow(hdr[0], {{"DEV_ID", devId}, {"HDR_SHM", ExpectedValue()}, {"HDR_NET", 0}, {"HDR_VER", c.model},
                            {"GLOBAL_VER", m.memory.version}}, "NRV_HDR", {"HDR_ID"});

    // Months: every month the meter holds, keyed by its last day.
    auto months = Rows("select * from SPT_MONTH order by CURDAY desc");
    ASSERT_EQ(months.size(), m.months.size());
    size_t i = 0;
    for (auto it = m.months.rbegin(); it != m.months.rend(); ++it, ++i) {
      const int year = std::get<0>(it->first) + 1900, month = std::get<1>(it->first);
      ExpectedRow e = ArchiveValues(c.model, it->second);
      e["HDR_ID"] = hdrId;
      e["CURDAY"] = ExpectedValue::At(LastDayOfMonth(year, month));
      ExpectWholeRow(months[i], e, "SPT_MONTH " + std::to_string(year) + "-" + std::to_string(month), {"MONTH_ID"});
    }

    // Days, the running one marked unfinished.
    auto days = Rows("select * from SPT_DAY order by CURDAY desc");
    ASSERT_EQ(days.size(), m.days.size());
    std::map<double, double> dayIds;  // date -> Day_Id
    i = 0;
    for (auto it = m.days.rbegin(); it != m.days.rend(); ++it, ++i) {
      const TDateTime date = DateOfKey(it->first);
      ExpectedRow e = ArchiveValues(c.model, it->second);
      e["HDR_ID"] = hdrId;
      e["CURDAY"] = ExpectedValue::At(date);
      e["UNFINISHED_DAY"] = date == std::floor(clock) ? 1 : 0;
      ExpectWholeRow(days[i], e, "SPT_DAY " + days[i]["CURDAY"].AsString(), {"DAY_ID"});
      dayIds[date] = days[i]["DAY_ID"].AsDouble();
    }

    // Hours of the days read, each under its day.
    auto hours = Rows("select * from SPT_HOUR order by CURDAY desc");
    ASSERT_EQ(hours.size(), m.hours.size());
    i = 0;
    for (auto it = m.hours.rbegin(); it != m.hours.rend(); ++it, ++i) {
      const TDateTime date = DateOfKey(it->first);
      const int hour = std::get<3>(it->first);
      ExpectedRow e = ArchiveValues(c.model, it->second);
      e["HDR_ID"] = hdrId;
      e["DAY_ID"] = dayIds.at(date);
      // The moment the hour was asked for: the meter's time of day, whole
      // hours back.
      e["CURDAY"] = ExpectedValue::At(EncodeDateTime(std::get<0>(it->first) + 1900, std::get<1>(it->first),
                                                     std::get<2>(it->first), hour, 20, 5));
      e["CURHOUR"] = hour;
      ExpectWholeRow(hours[i], e, "SPT_HOUR " + hours[i]["CURDAY"].AsString(), {"HOUR_ID"});
    }

    // The current values.
    auto cur = Rows("select * from SPT_CUR");
    ASSERT_EQ(cur.size(), 1u);
    ExpectedRow e = CurrentValues(m, c);
    e["HDR_ID"] = hdrId;
    e["CURDATE"] = ExpectedValue::At(clock);
    e["QDIM"] = m.memory.qdim;
    ExpectWholeRow(cur[0], e, "SPT_CUR", {"CUR_ID"});
  }

  LoadedPlugin plugin_{"Spt_Dev"};
  PluginDb db_;
  std::unique_ptr<sptsim::Simulator> sim_;
  std::unique_ptr<TransportEnv> link_;
  stKS ks_{};
  ChannelHandle channel_ = nullptr;
  MessageQueue window_;
  TransferHandle transfer_ = nullptr;
};

TEST_P(SptReadColumns, EveryStoredColumnIsTheMeters) {
  const MeterCase& c = GetParam();
  const LaidMeter m = BuildMeter(c);
  Connect(m.memory);
  const Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  ExpectStoredAsTheMeterHolds(m, c, f.devId);
}

INSTANTIATE_TEST_SUITE_P(
    Meters, SptReadColumns,
    ::testing::Values(MeterCase{"Spt941", k941}, MeterCase{"Spt943", k943},
                      // Input 2 with a scheme out of use; an older day whose input 1 has no record.
                      MeterCase{"Spt943UnusedInputAndLostRecord", k943, 11, 3, 2, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The main program writes the meter's address into the end-device field; the
// adapter's field is another meter's address here, which must not be asked.
TEST_F(SptReadColumns, TheMeterIsAskedAtTheAddressOfTheRead) {
  const MeterCase c{"Spt943", k943, 7, 1, 1};
  LaidMeter m = BuildMeter(c);
  Connect(m.memory);
  stFunctionParams cmd = Read();
  cmd.AdapterAddress = 21;
  const Finished f = Run(cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(Rows("select * from SPT_DAY").size(), 1u);
  EXPECT_GT(sim_->requests(), 10);
}

// Every read asks for every record the meter holds, back to where the meter
// has none, whatever is stored and whether or not only the missing part is
// wanted (READNECESSARYDATA): holes in the stored archive are filled.
TEST_F(SptReadColumns, EveryReadAsksForEveryRecordTheMeterHolds) {
  const MeterCase c{"Spt941", k941, 0, 4, 3};
  const LaidMeter m = BuildMeter(c);
  Connect(m.memory);
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  struct Asked {
    int days, months, hours;
    bool operator==(const Asked&) const = default;
  };
  const auto asked = [&] { return Asked{sim_->requests(0x59), sim_->requests(0x4D), sim_->requests(0x48)}; };
  const Asked first = asked();
  auto db = db_.tdb.Connect();
  for (bool necessaryOnly : {true, false}) {
    SCOPED_TRACE(necessaryOnly ? "only what is missing" : "everything");
    // The stored archive has holes: an older day (with its hours) and an
    // older month are gone.
    {
      TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
      TIBSQL q(trn);
      q.SetSQL("delete from SPT_DAY where CURDAY = '2012-03-08'");
      q.ExecQuery();
      q.SetSQL("delete from SPT_MONTH where CURDAY = '2012-01-31'");
      q.ExecQuery();
      trn.Commit();
    }
    const Asked before = asked();
    f = Run(Read(necessaryOnly));
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    const Asked now = asked();
    EXPECT_EQ((Asked{now.days - before.days, now.months - before.months, now.hours - before.hours}), first);
    {
      TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
      TIBSQL q(trn);
      q.SetSQL("delete from SPT_CUR where CUR_ID <> (select max(CUR_ID) from SPT_CUR)");
      q.ExecQuery();
      trn.Commit();
    }
    ExpectStoredAsTheMeterHolds(m, c, f.devId);
  }
}

}  // namespace

// A whole read of a VKT-7 with Doz7_Dev loaded as the main program loads it.
// The meter's memory is laid out here from the meter's element layout,
// written below as data (per element: how its value travels in a data
// answer, the column it lands in, its abnormal-situation bit and the
// property element that gives its decimal places); the simulator answers
// those values as they stand. Every column of every row the read stores
// (current values, totals, months, days, hours, header, device) is compared
// with the value computed from the same data, so a wrong width, sign, scale,
// quality byte or abnormal-situation bit in any column fails.

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "PluginFixture.h"
#include "StoredRows.h"
#include "Vkt7Simulator.h"
#include "runtime/DateTime.h"
#include "runtime/text/Codepage.h"

namespace {

// ---- the meter's element layout ----------------------------------------------

// How an element's value travels in a data answer: the value, then (but for
// Byte1's own two bytes) its quality byte and its abnormal-situation byte.
enum class Kind { U16, S16, I32, Counter, F32, Byte1 };
// Which stored pages keep an element: current values, totals (current
// totals and total records), archive pages (months, days, hours).
enum Keep : unsigned { kCur = 1, kTot = 2, kPage = 4 };

struct Element {
  uint32_t number;
  Kind kind;
  const char* column;  // value column; its quality column is column + "_Q"
  const char* ns;      // abnormal-situation word, or null
  int bit;             // the element's bit in that word
  int property;        // property element giving the decimals; 0 none
  unsigned keep;
};

constexpr unsigned kCP = kCur | kPage, kTP = kTot | kPage, kAll = kCur | kTot | kPage;

// The elements of the meter (a meter lists some of them; 15 and 16, the
// cold-water and air temperatures, are appended by the read itself).
constexpr Element kElements[] = {
    {0, Kind::U16, "C1_T1", "C1_NS_T", 0, 57, kCP},        {1, Kind::U16, "C1_T2", "C1_NS_T", 1, 57, kCP},
    {2, Kind::U16, "C1_T3", "C1_NS_T", 2, 57, kCP},        {14, Kind::S16, "C1_DT", "C1_NS_T", 3, 62, kCP},
    {3, Kind::I32, "C1_V1", "C1_NS_V", 0, 59, kTP},        {4, Kind::I32, "C1_V2", "C1_NS_V", 1, 59, kTP},
    {5, Kind::I32, "C1_V3", "C1_NS_V", 2, 59, kTP},        {6, Kind::I32, "C1_M1", "C1_NS_M", 0, 60, kTP},
    {7, Kind::I32, "C1_M2", "C1_NS_M", 1, 60, kTP},        {8, Kind::I32, "C1_M3", "C1_NS_M", 2, 60, kTP},
    {11, Kind::I32, "C1_MG", "C1_NS_M", 3, 65, kTP},       {9, Kind::U16, "C1_P1", "C1_NS_P", 0, 61, kCP},
    {10, Kind::U16, "C1_P2", "C1_NS_P", 1, 61, kCP},       {82, Kind::U16, "C1_P3", "C1_NS_P", 2, 61, kCP},
    {12, Kind::I32, "C1_QO", "C1_NS_Q", 0, 66, kTP},       {13, Kind::I32, "C1_QGVS", "C1_NS_Q", 1, 66, kTP},
    {17, Kind::Counter, "C1_BHP", nullptr, 0, 0, kTP},     {18, Kind::Counter, "C1_BOC", nullptr, 0, 0, kTP},
    {19, Kind::F32, "C1_G1", "C1_NS_G", 0, 58, kCur},      {20, Kind::F32, "C1_G2", "C1_NS_G", 1, 58, kCur},
    {21, Kind::F32, "C1_G3", "C1_NS_G", 2, 58, kCur},      {77, Kind::Byte1, nullptr, nullptr, 0, 0, 0},
    {22, Kind::U16, "C2_T1", "C2_NS_T", 0, 67, kCP},       {23, Kind::U16, "C2_T2", "C2_NS_T", 1, 67, kCP},
    {24, Kind::U16, "C2_T3", "C2_NS_T", 2, 67, kCP},       {36, Kind::S16, "C2_DT", "C2_NS_T", 3, 72, kCP},
    {25, Kind::I32, "C2_V1", "C2_NS_V", 0, 69, kTP},       {26, Kind::I32, "C2_V2", "C2_NS_V", 1, 69, kTP},
    {27, Kind::I32, "C2_V3", "C2_NS_V", 2, 69, kTP},       {28, Kind::I32, "C2_M1", "C2_NS_M", 0, 70, kTP},
    {29, Kind::I32, "C2_M2", "C2_NS_M", 1, 70, kTP},       {30, Kind::I32, "C2_M3", "C2_NS_M", 2, 70, kTP},
    {33, Kind::I32, "C2_MG", "C2_NS_M", 3, 75, kTP},       {31, Kind::U16, "C2_P1", "C2_NS_P", 0, 71, kCP},
    {32, Kind::U16, "C2_P2", "C2_NS_P", 1, 71, kCP},       {34, Kind::I32, "C2_QO", "C2_NS_Q", 0, 76, kTP},
    {35, Kind::I32, "C2_QGVS", "C2_NS_Q", 1, 76, kTP},     {39, Kind::Counter, "C2_BHP", nullptr, 0, 0, kTP},
    {40, Kind::Counter, "C2_BOC", nullptr, 0, 0, kTP},     {41, Kind::F32, "C2_G1", "C2_NS_G", 0, 68, kCur},
    {42, Kind::F32, "C2_G2", "C2_NS_G", 1, 68, kCur},      {43, Kind::F32, "C2_G3", "C2_NS_G", 2, 68, kCur},
    {81, Kind::F32, "DI", "NS_DI", 0, 0, kAll},
    {15, Kind::U16, "C1_TCW", "C1_NS_T", 4, 63, kCP},      {16, Kind::U16, "C1_TA", "C1_NS_T", 5, 64, kCP},
};

// What a meter lists: no more than fits one request of the read (41 with
// the read's own two) and one data answer (255 bytes), so one meter shows
// one input whole and the temperatures of the other; the two meters cover
// every element. 79 and 80 (the abnormal-situation times) are never listed:
// the current values cannot carry them, so a read stores those columns as 0.
struct MeterCase {
  const char* name;
  std::vector<uint32_t> listed;
};
const MeterCase kCases[] = {
    {"Input1", {0, 1, 2, 14, 3, 4, 5, 6, 7, 8, 11, 9, 10, 82, 12, 13, 17, 18, 19, 20, 21, 77, 22, 23, 24, 36, 81}},
    {"Input2", {22, 23, 24, 36, 25, 26, 27, 28, 29, 30, 33, 31, 32, 34, 35, 39, 40, 41, 42, 43, 81, 0, 1, 2, 14, 77}},
};
void PrintTo(const MeterCase& c, std::ostream* os) { *os << c.name; }
bool Listed(const MeterCase& c, uint32_t n) {
  return n == 15 || n == 16 || std::find(c.listed.begin(), c.listed.end(), n) != c.listed.end();
}
const Element& ElementOf(uint32_t n) {
  for (const Element& e : kElements)
    if (e.number == n) return e;
  throw std::logic_error("no element");
}

// The value bytes of an element as the meter lists them.
uint16_t LengthOf(Kind k) { return k == Kind::U16 || k == Kind::S16 ? 2 : k == Kind::Byte1 ? 1 : 4; }

// Decimal places of the property elements 57..76; neighbouring properties
// differ, so an element scaled by the wrong property fails.
constexpr uint8_t kProperties[20] = {2, 3, 3, 1, 1, 2, 1, 3, 4, 3, 1, 0, 2, 4, 2, 3, 0, 0, 1, 4};
int Decimals(const Element& e) { return e.property ? kProperties[e.property - 57] : 0; }

// ---- one page as the read should store it -------------------------------------

using Page = std::map<std::string, ExpectedValue>;

struct Raw {
  int64_t value = 0;
  float f = 0;
  uint8_t quality = 0;
  uint8_t ns = 0;
};

// A record's raw value of an element; `seed` tells records apart.
Raw RawOf(const Element& e, int seed) {
  Raw r;
  const int n = static_cast<int>(e.number);
  switch (e.kind) {
    case Kind::U16: r.value = (n + 1) * 37 + seed * 3; break;
    case Kind::S16: r.value = -((n + 1) * 5 + seed); break;
    case Kind::I32: r.value = (n % 2 ? -1 : 1) * ((n + 1) * 100003 + seed * 11); break;
    case Kind::Counter: r.value = n == 18 ? -1 : (n + 1) * 13 + seed; break;
    case Kind::F32: r.f = static_cast<float>(n + 1) * 0.25f + static_cast<float>(seed); break;
    case Kind::Byte1: r.value = 0x5A; break;
  }
  // Quality: mostly valid codes 0..3; a few marked out of range.
  r.quality = (n == 2 || n == 20 || n == 27 || n == 33 || n == 40) ? 8 : n == 24 ? 4 : static_cast<uint8_t>((n + seed) % 4);
  // Abnormal situation: none, 255 (no situation), or a code 1..254.
  const int k = (n + seed) % 3;
  r.ns = k == 0 ? 255 : k == 1 ? static_cast<uint8_t>(n % 254 + 1) : 0;
  return r;
}

vkt7sim::Value SimValue(const Element& e, int seed) {
  const Raw r = RawOf(e, seed);
  switch (e.kind) {
    case Kind::U16:
    case Kind::S16: return vkt7sim::U16(static_cast<uint16_t>(r.value), r.quality, r.ns);
    case Kind::I32:
    case Kind::Counter: return vkt7sim::I32(static_cast<int32_t>(r.value), r.quality, r.ns);
    case Kind::F32: return vkt7sim::F32(r.f, r.quality, r.ns);
    case Kind::Byte1: {
      vkt7sim::Value v;
      v.bytes = {static_cast<uint8_t>(r.value)};
      v.quality = r.quality;
      v.ns = r.ns;
      return v;
    }
  }
  return {};
}

vkt7sim::Record SimRecord(int seed) {
  vkt7sim::Record rec;
  for (const Element& e : kElements) rec[e.number] = SimValue(e, seed);
  return rec;
}

bool Invalid(uint8_t q) { return (q & 0x0C) != 0; }

// The columns of one kind of stored page, preset as the read presets them:
// values 0, qualities 4 (DI's 0), abnormal-situation words 0.
enum class PageKind { Current, Totals, Archive };
void AddGroup(Page& p, const std::vector<std::string>& values, const std::string& ns, bool quality = true) {
  for (const std::string& v : values) {
    p[v] = 0;
    if (quality) p[v + "_Q"] = 4;
  }
  if (!ns.empty()) p[ns] = 0;
}
void AddSystem(Page& p, const std::string& s, PageKind kind) {
  if (kind != PageKind::Totals) {
    if (s == "C1_")
      AddGroup(p, {"C1_T1", "C1_T2", "C1_T3", "C1_DT", "C1_TCW", "C1_TA"}, "C1_NS_T");
    else
      AddGroup(p, {"C2_T1", "C2_T2", "C2_T3", "C2_DT"}, "C2_NS_T");
    AddGroup(p, {s + "P1", s + "P2", s + "P3"}, s + "NS_P");
  }
  if (kind == PageKind::Current) AddGroup(p, {s + "G1", s + "G2", s + "G3"}, s + "NS_G");
  // The current row carries the running totals too.
  AddGroup(p, {s + "V1", s + "V2", s + "V3"}, s + "NS_V");
  AddGroup(p, {s + "M1", s + "M2", s + "M3", s + "MG"}, s + "NS_M");
  AddGroup(p, {s + "QO", s + "QGVS"}, s + "NS_Q");
  AddGroup(p, {s + "BHP", s + "BOC"}, "");
  if (kind == PageKind::Archive)
    AddGroup(p, {s + "NSTIME1", s + "NSTIME2", s + "NSTIME3", s + "NSTIME4", s + "NSTIME5"}, "", false);
}
Page Preset(PageKind kind) {
  Page p;
  AddSystem(p, "C1_", kind);
  AddSystem(p, "C2_", kind);
  p["DI"] = 0;
  p["DI_Q"] = 0;
  p["NS_DI"] = 0;
  if (kind == PageKind::Current) {
    p["DI_SUM"] = 0;
    p["DI_SUM_Q"] = 0;
    p["NS_DI_SUM"] = 0;
  }
  return p;
}

// Lays the elements a page keeps into it, from the record of `seed`.
// `rename` maps a column to the one it lands in (the current totals' DI).
void Decode(Page& p, const MeterCase& c, unsigned keep, int seed, const std::map<std::string, std::string>& rename = {}) {
  std::map<std::string, int64_t> words;
  for (const Element& e : kElements) {
    if (!(e.keep & keep) || !Listed(c, e.number)) continue;
    const Raw r = RawOf(e, seed);
    auto col = [&](const std::string& c) {
      auto it = rename.find(c);
      return it == rename.end() ? c : it->second;
    };
    const std::string value = col(e.column);
    const std::string quality = col(std::string(e.column) + "_Q");
    p[quality] = r.quality;
    double v = 0;
    if (!Invalid(r.quality)) {
      switch (e.kind) {
        case Kind::U16:
        case Kind::S16:
        case Kind::I32: v = static_cast<double>(static_cast<long double>(r.value) / std::pow(10.0L, Decimals(e))); break;
        case Kind::Counter: v = r.value == -1 ? 0 : static_cast<double>(r.value); break;
        case Kind::F32: v = r.f; break;
        case Kind::Byte1: break;
      }
    }
    p[value] = ExpectedValue::Near(v, std::fabs(v) * 1e-12);
    if (e.ns && r.ns >= 1 && r.ns <= 254) {
      if (e.number == 81)
        words[col(e.ns)] = 1;
      else
        words[col(e.ns)] |= int64_t{1} << e.bit;
    }
  }
  for (const auto& [w, bits] : words) p[w] = bits;
}

// ---- the simulated meter --------------------------------------------------------

constexpr int kModel = 3;
constexpr uint16_t kScheme1 = 0x0102, kScheme2 = 7;
constexpr int kReportDay = 10;
constexpr int16_t kColdWaterRaw = -45;  // flash sector 1320, bytes 18..19

int DaySeed(int d) { return 10 + d; }
int HourSeed(int h) { return 40 + h; }
int MonthSeed(int m) { return 70 + m; }
int TotalSeed(int m) { return 90 + m; }
constexpr int kCurrentSeed = 1, kCurrentTotalsSeed = 2;

vkt7sim::DateKey Key(int m, int d, int h) {
  return vkt7sim::DateKey{static_cast<uint8_t>(d), static_cast<uint8_t>(m), 24, static_cast<uint8_t>(h)};
}

// Clock 15.03.2024 14:05:30; days from 13 March, hours from 15 March 10:00;
// months of January..March, dated on the reporting day 10.
vkt7sim::Memory LaidMemory(const MeterCase& c) {
  vkt7sim::Memory m;
  m.version = {0x27, kScheme1 & 0xFF, kScheme1 >> 8, kScheme2 & 0xFF, kScheme2 >> 8, '0', '0', '0', '6', '0', '4',
               '0', '7', 0x00, kReportDay, kModel};
  m.textFormat = 1;
  m.unitOem = dortex::Utf8ToCp866("ГДж");
  std::copy(std::begin(kProperties), std::end(kProperties), m.properties.begin());
  for (uint32_t n : c.listed) m.activeList.push_back({n, LengthOf(ElementOf(n).kind)});
  m.clock = {15, 3, 24, 14, 5, 30};
  m.currentDb = 4;
  m.hourStart = {15, 3, 24, 10};
  m.dayStart = {13, 3, 24, 0};
  std::vector<uint8_t> sector(64, 0);
  sector[18] = static_cast<uint8_t>(kColdWaterRaw & 0xFF);
  sector[19] = static_cast<uint8_t>((kColdWaterRaw >> 8) & 0xFF);
  m.flash[1320] = sector;
  m.current = SimRecord(kCurrentSeed);
  m.currentTotals = SimRecord(kCurrentTotalsSeed);
  for (int d = 13; d <= 15; ++d) m.days[Key(3, d, 23)] = SimRecord(DaySeed(d));
  for (int h = 10; h <= 13; ++h) m.hours[Key(3, 15, h)] = SimRecord(HourSeed(h));
  for (int mo = 1; mo <= 3; ++mo) {
    m.months[Key(mo, kReportDay, 23)] = SimRecord(MonthSeed(mo));
    m.totals[Key(mo, kReportDay, 23)] = SimRecord(TotalSeed(mo));
  }
  return m;
}

class Doz7ReadColumns : public PluginFixture, public ::testing::WithParamInterface<MeterCase> {
 protected:
  Doz7ReadColumns() : PluginFixture("Doz7_Dev", 2000, 200), sim_(LaidMemory(GetParam())) {}
  void SetUp() override {
    PluginFixture::SetUp();
    pty_.SetAnswer(vkt7sim::AnswerFunction(sim_));
  }
  std::vector<StoredRow> Rows(const std::string& sql) { return StoredRows(*tdb_.Connect(), sql); }

  vkt7sim::Simulator sim_;
};

TEST_P(Doz7ReadColumns, EveryStoredColumnIsWhatTheMeterHolds) {
  const MeterCase& c = GetParam();
  transfer_ = Transfer(transferDb_.get(), true);
  ASSERT_TRUE(transfer_);
  Finished f = Run(transfer_, Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;

  // Device and header.
  auto dev = Rows("select * from DEVICES");
  ASSERT_EQ(dev.size(), 1u);
  const double devId = dev[0]["DEV_ID"].AsDouble();
  auto models = Rows("select TYPE_ID, MODEL_ID from DEVMODELS where DLL_ID = 15 order by MODEL_ID");
  ASSERT_EQ(models.size(), 5u);
  ExpectWholeRow(dev[0],
                 {{"DEV_NUM", 60407}, {"DEV_BUSY", 0}, {"TYPE_ID", models[kModel - 1]["TYPE_ID"].AsDouble()},
                  {"MODEL_ID", models[kModel - 1]["MODEL_ID"].AsDouble()}, {"PTR_ID", ExpectedValue()},
                  {"PST_ID", ExpectedValue()}, {"DEV_NOTES", ExpectedValue()}, {"TEST_SCRIPT", ExpectedValue()}},
                 "DEVICES", {"DEV_ID", "DEV_DATEREAD"});
  EXPECT_NEAR(dev[0]["DEV_DATEREAD"].AsDateTime(), NowDateTime(), 1.0 / 24) << "DEV_DATEREAD";
  auto hdr = Rows("select * from NRV_HDR");
  ASSERT_EQ(hdr.size(), 1u);
  const double hdrId = hdr[0]["HDR_ID"].AsDouble();
  ExpectWholeRow(hdr[0],
                 {{"DEV_ID", devId}, {"HDR_SHM", ExpectedValue()}, {"HDR_NET", 0}, {"HDR_VER", 0x27},
                  {"GLOBAL_VER", kModel}},
                 "NRV_HDR", {"HDR_ID"});
  const ExpectedRow withHeader = {{"HDR_ID", hdrId}};

  // Current values: the instantaneous values, the cold-water temperature of
  // the flash sector, and the running totals with DI as DI_SUM.
  {
    Page e = Preset(PageKind::Current);
    Decode(e, c, kCur, kCurrentSeed);
    Decode(e, c, kTot, kCurrentTotalsSeed, {{"DI", "DI_SUM"}, {"DI_Q", "DI_SUM_Q"}, {"NS_DI", "NS_DI_SUM"}});
    e["C1_TCW"] = ExpectedValue::Near(kColdWaterRaw / std::pow(10.0, kProperties[63 - 57]), 1e-12);
    e["C1_TCW_Q"] = 0;
    e["CURDATE"] = ExpectedValue::At(EncodeDateTime(2024, 3, 15, 14, 5, 30, 0));
    e["QDIM"] = 1;
    e["CDB"] = 5;
    e["C1_SHM"] = kScheme1;
    e["C2_SHM"] = kScheme2;
    e["HDR_ID"] = hdrId;
    auto cur = Rows("select * from DOZ7_CUR");
    ASSERT_EQ(cur.size(), 1u);
    ExpectWholeRow(cur[0], e, "DOZ7_CUR", {"CUR_ID"});
  }

  // Days 13..15 March and their hours 10..13 of the 15th.
  std::map<double, ExpectedRow> days;
  for (int d = 13; d <= 15; ++d) {
    Page e = Preset(PageKind::Archive);
    Decode(e, c, kPage, DaySeed(d));
    e["UNFINISHED_DAY"] = 0;
    days[EncodeDateTime(2024, 3, d, 0, 0, 0, 0)] = e;
  }
  auto dayIds = ExpectTableRows(*tdb_.Connect(), "DOZ7_DAY", "CURDAY", "DAY_ID", days, withHeader);
  std::map<double, ExpectedRow> hours;
  for (int h = 10; h <= 13; ++h) {
    Page e = Preset(PageKind::Archive);
    Decode(e, c, kPage, HourSeed(h));
    e["CURHOUR"] = h + 1;
    e["DAY_ID"] = dayIds.count(EncodeDateTime(2024, 3, 15, 0, 0, 0, 0)) ? dayIds[EncodeDateTime(2024, 3, 15, 0, 0, 0, 0)] : -1;
    hours[EncodeDateTime(2024, 3, 15, h, 0, 0, 0)] = e;
  }
  ExpectTableRows(*tdb_.Connect(), "DOZ7_HOUR", "CURDAY", "HOUR_ID", hours, withHeader);

  // Months and totals of January..March, on the reporting day.
  std::map<double, ExpectedRow> months, totals;
  for (int mo = 1; mo <= 3; ++mo) {
    Page m = Preset(PageKind::Archive);
    Decode(m, c, kPage, MonthSeed(mo));
    months[EncodeDateTime(2024, mo, kReportDay, 0, 0, 0, 0)] = m;
    Page t = Preset(PageKind::Totals);
    Decode(t, c, kTot, TotalSeed(mo));
    totals[EncodeDateTime(2024, mo, kReportDay, 0, 0, 0, 0)] = t;
  }
  ExpectTableRows(*tdb_.Connect(), "DOZ7_MONTH", "CURDAY", "MONTH_ID", months, withHeader);
  ExpectTableRows(*tdb_.Connect(), "DOZ7_TOTAL", "CURDAY", "TOTAL_ID", totals, withHeader);
}

INSTANTIATE_TEST_SUITE_P(Meters, Doz7ReadColumns, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<MeterCase>& i) { return std::string(i.param.name); });

}  // namespace

// Whole reads of a ZA-R1 with Jz1_Dev loaded as the main program loads it,
// in the byte mode and in the Modbus mode. The device's records are laid
// out here, field by field, from the device's record layouts written below
// as data (the shared Jz record helper); the simulator answers those bytes
// as they stand. Every column of every row the read stores (days as the
// day's consumption, hours, current values, header, device) is compared
// with the values laid into the records.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "JzSimulator.h"
#include "PluginFixture.h"
#include "StoredRows.h"
#include "devices/JzRecordLayout.h"
#include "runtime/DateTime.h"

namespace {

using namespace jzlayout;

constexpr Field kCurrent[] = {{"CBYTE", 1, Type::U8},         {"FLOW_DIGITS", 2, Type::U8},  {"NUMBER", 3, Type::U16BE},
                              {"NET", 5, Type::U8},           {"STAT", 6, Type::U8},         {"ERR", 7, Type::U8},
                              {"C1", 8, Type::U24},           {"C2", 11, Type::U24},         {"TAU1_MIN", 14, Type::Bcd, 2},
                              {"TAU1_H", 15, Type::Bcd, 5},   {"TAU2_MIN", 18, Type::Bcd, 2}, {"TAU2_H", 19, Type::Bcd, 5},
                              {"V1", 22, Type::Bcd, 8},       {"V2", 26, Type::Bcd, 8}};
constexpr Field kDay[] = {{"DAY", 1, Type::Bcd, 2},      {"MONTH", 2, Type::Bcd, 2},   {"YEAR", 3, Type::Bcd, 2},
                          {"ERR", 4, Type::U8},          {"TAU1_MIN", 5, Type::Bcd, 2}, {"TAU1_H", 6, Type::Bcd, 5},
                          {"TAU2_MIN", 9, Type::Bcd, 2}, {"TAU2_H", 10, Type::Bcd, 5}, {"V1", 13, Type::Bcd, 8},
                          {"V2", 17, Type::Bcd, 8},      {"CBYTE", 21, Type::U8}};
constexpr Field kHour[] = {{"D", 1, Type::Bcd, 2},   {"H", 2, Type::Bcd, 2},    {"ERR", 3, Type::U8},
                           {"V1", 4, Type::U16BE},   {"V2", 6, Type::U16BE},    {"TAU1", 8, Type::U8},
                           {"TAU2", 9, Type::U8},    {"CBYTE", 10, Type::U8}};

// Flow digits 1 and 2 (byte 2), volume digits as the flow digits (byte 6
// selects for both channels): flows / 10^4 and 10^3, volumes / 10^2 and 10.
constexpr int kFlowDigits = 0x09, kVolumeSelect = 0x05;
constexpr double kVolumeDiv[2] = {100, 10};
constexpr double kFlowDiv[2] = {1e4, 1e3};

// Clock 15.03.2024 14:05, archive from 01.03.2024; day records stamped the
// 15th back to the 12th (closing the 14th back to the 11th); hours from the
// one ending at 14:00 of the 15th back to the one starting at 00:00 of the
// 13th. Channel 2's counter rolls over between the 12th and the 13th.
jzsim::Memory Device() {
  jzsim::Memory m;
  m.table = jzsim::Jz1Table();
  m.clock = {5, 14, 15, 3, 24};
  m.archiveStart = {0, 0, 1, 3, 24};
  m.model = 240;
  m.address = 6;
  m.current = Record(kCurrent, 32, 8,
                     {{"CBYTE", 0x12}, {"FLOW_DIGITS", kFlowDigits}, {"NUMBER", 0x1A2B}, {"NET", 6}, {"STAT", kVolumeSelect},
                      {"ERR", 0x09}, {"C1", 0x0B1C2D}, {"C2", 0x02E3F4}, {"TAU1_MIN", 37}, {"TAU1_H", 12345},
                      {"TAU2_MIN", 8}, {"TAU2_H", 678}, {"V1", 87654321}, {"V2", 1234567}});
  const int64_t v1[4] = {5000000, 4987654, 4970001, 4961234};
  const int64_t v2[4] = {9000, 7000, 250, 99998000};
  const int minutes1[4] = {700000, 698561, 697200, 695760};
  const int minutes2[4] = {500000, 499000, 497600, 496170};
  for (int i = 0; i < 4; ++i)
    m.days.push_back(Record(kDay, 24, 12,
                            {{"DAY", 15 - i}, {"MONTH", 3}, {"YEAR", 24}, {"ERR", 0x01 + i}, {"TAU1_MIN", minutes1[i] % 60},
                             {"TAU1_H", minutes1[i] / 60}, {"TAU2_MIN", minutes2[i] % 60}, {"TAU2_H", minutes2[i] / 60},
                             {"V1", v1[i]}, {"V2", v2[i]}, {"CBYTE", 0x21 + i}}));
  const TDateTime end = EncodeDateTime(2024, 3, 15, 14, 0, 0);
  for (int i = 0; i < 62; ++i) {
    const DateParts e = DecodeDateTime(end - i / 24.0 + 1.0 / 86400);
    m.hours.push_back(Record(kHour, 13, 7,
                             {{"D", e.day}, {"H", e.hour}, {"ERR", i % 4}, {"V1", 0x0100 + 37 * i}, {"V2", 0x2000 + 53 * i},
                              {"TAU1", 60 - i % 7}, {"TAU2", 50 + i % 11}, {"CBYTE", 0x01 + i % 0x30}}));
  }
  m.dayEnd = Record(kDay, 24, 12, {{"DAY", 1}, {"MONTH", 1}, {"YEAR", 0}});
  m.hourEnd = Record(kHour, 13, 7, {{"D", 0}, {"H", 0}});
  return m;
}

class Jz1ReadColumns : public ReadFixture {
 protected:
  Jz1ReadColumns() : ReadFixture("Jz1_Dev") {}
};

TEST_P(Jz1ReadColumns, EveryStoredColumnIsTheDevices) {
  jzsim::Simulator sim(Device(), GetParam());
  const Finished f = ReadDevice(sim, 6);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  const jzsim::Memory& m = sim.memory();
  auto near = [](double v) { return ExpectedValue::Near(v, 1e-9); };

  auto c = [&](const char* n) { return Get(kCurrent, n, m.current); };
  auto dev = Rows("select DEV_NUM, DEV_BUSY from DEVICES where DEV_ID = " + std::to_string(f.devId));
  ASSERT_EQ(dev.size(), 1u);
  ExpectWholeRow(dev[0], {{"DEV_NUM", c("NUMBER")}, {"DEV_BUSY", 0}}, "DEVICES");
  auto hdr = Rows("select * from NRV_HDR");
  ASSERT_EQ(hdr.size(), 1u);
  const double hdrId = hdr[0]["HDR_ID"].AsDouble();
  ExpectWholeRow(hdr[0],
                 {{"DEV_ID", f.devId}, {"HDR_NET", c("NET")}, {"HDR_VER", 240}, {"GLOBAL_VER", 240}, {"HDR_SHM", ExpectedValue()}},
                 "NRV_HDR", {"HDR_ID"});

  // Every day record but the oldest: the day its stamp closes, with the
  // counters' growth since the record before it (an 8-digit counter rolls
  // over at 10^8).
  std::map<double, ExpectedRow> days;
  for (size_t i = 0; i + 1 < m.days.size(); ++i) {
    const Bytes& r = m.days[i];
    const Bytes& older = m.days[i + 1];
    auto g = [&](const char* n) { return Get(kDay, n, r); };
    auto o = [&](const char* n) { return Get(kDay, n, older); };
    const TDateTime date = EncodeDate(2000 + static_cast<int>(g("YEAR")), static_cast<int>(g("MONTH")),
                                      static_cast<int>(g("DAY"))) - 1;
    double v[2];
    for (int k = 0; k < 2; ++k) {
      const char* n = k == 0 ? "V1" : "V2";
      double raw = g(n) - o(n);
      if (raw < 0) raw += 1e8;
      v[k] = raw / kVolumeDiv[k];
    }
    days[date] = {{"V1", near(v[0])},
                  {"V2", near(v[1])},
                  {"TAU1", (g("TAU1_MIN") + 60 * g("TAU1_H")) - (o("TAU1_MIN") + 60 * o("TAU1_H"))},
                  {"TAU2", (g("TAU2_MIN") + 60 * g("TAU2_H")) - (o("TAU2_MIN") + 60 * o("TAU2_H"))},
                  {"ERR", g("ERR")},
                  {"CBYTE", g("CBYTE")}};
  }
  auto db = tdb_.Connect();
  const std::map<double, double> dayIds = ExpectTableRows(*db, "JZ1_DAY", "CURDAY", "DAY_ID", days, {{"HDR_ID", hdrId}});

  // Hours of the stored days: number h of day d closes the hour starting at
  // h - 1 (number 0: the last hour of the day before).
  std::map<double, ExpectedRow> hours;
  for (const Bytes& r : m.hours) {
    auto g = [&](const char* n) { return Get(kHour, n, r); };
    const int h = static_cast<int>(g("H")), d = static_cast<int>(g("D"));
    const TDateTime start = EncodeDate(2024, 3, d) + (h - 1) / 24.0;
    const double day = std::floor(start + 1.0 / 86400);
    if (!dayIds.count(day)) continue;
    hours[start] = {{"HDR_ID", hdrId},
                    {"DAY_ID", dayIds.at(day)},
                    {"CURHOUR", (h + 23) % 24 + 1},
                    {"V1", near(g("V1") / kVolumeDiv[0])},
                    {"V2", near(g("V2") / kVolumeDiv[1])},
                    {"TAU1", g("TAU1")},
                    {"TAU2", g("TAU2")},
                    {"ERR", g("ERR")},
                    {"CBYTE", g("CBYTE")}};
  }
  ExpectTableRows(*db, "JZ1_HOUR", "CURDAY", "HOUR_ID", hours);

  auto cur = Rows("select * from JZ1_CUR");
  ASSERT_EQ(cur.size(), 1u);
  ExpectWholeRow(cur[0],
                 {{"HDR_ID", hdrId},
                  {"CURDATE", ExpectedValue::At(EncodeDateTime(2024, 3, 15, 14, 5, 0))},
                  {"C1", near(c("C1") / kFlowDiv[0])},
                  {"C2", near(c("C2") / kFlowDiv[1])},
                  {"V1", near(c("V1") / kVolumeDiv[0])},
                  {"V2", near(c("V2") / kVolumeDiv[1])},
                  {"TAU1", c("TAU1_MIN") + 60 * c("TAU1_H")},
                  {"TAU2", c("TAU2_MIN") + 60 * c("TAU2_H")},
                  {"CBYTE", c("CBYTE")},
                  {"ERR", c("ERR")},
                  {"STAT", c("STAT")}},
                 "JZ1_CUR", {"CUR_ID"});
}

INSTANTIATE_TEST_SUITE_P(Modes, Jz1ReadColumns, ::testing::Values(false, true), ModeName);

}  // namespace

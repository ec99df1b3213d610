// Whole reads of the ZA-01.1.1 with Jz2_Dev loaded as the main program loads
// it, in the byte mode and in the Modbus mode. The device's records are laid
// out here, field by field, from the device's record layouts written below
// as data (offset, digits or width, scale); the simulator answers those
// bytes as they stand. Every column of every row the read stores (days with
// the unfinished one, hours, current values, header, device) is compared
// with the values laid into the records. The device's event journal is
// neither asked for nor stored: its table stays empty.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "JzSimulator.h"
#include "devices/JzCollectorImage.h"
#include "devices/JzRecordLayout.h"
#include "devices/Nrv12/Nrv12TestLog.h"
#include "PluginFixture.h"
#include "StoredRows.h"
#include "runtime/DateTime.h"

namespace {

using namespace jzlayout;

// ---- the device's record layouts ------------------------------------------------

constexpr Field kDay[] = {{"DAY", 1, Type::Bcd, 2},       {"MONTH", 2, Type::Bcd, 2},   {"YEAR", 3, Type::Bcd, 2},
                          {"V1", 4, Type::Bcd, 10, 1e-5}, {"V2", 9, Type::Bcd, 10, 1e-5}, {"TAU1", 14, Type::U16},
                          {"TAU2", 16, Type::U16},        {"TAU1_ERR", 18, Type::U16},  {"TAU2_ERR", 20, Type::U16},
                          {"ERR1", 22, Type::U8},         {"ERR2", 23, Type::U8},       {"VF1", 24, Type::Bcd, 12, 1e-5},
                          {"VF2", 30, Type::Bcd, 12, 1e-5}};
constexpr Field kHour[] = {{"H", 1, Type::U8},           {"D", 2, Type::U8},          {"V1", 3, Type::Bcd, 8, 1e-5},
                           {"V2", 7, Type::Bcd, 8, 1e-5}, {"TAU1", 11, Type::U8},     {"TAU2", 12, Type::U8},
                           {"TAU1_ERR", 13, Type::U8},    {"TAU2_ERR", 14, Type::U8}, {"ERR1", 15, Type::U8},
                           {"ERR2", 16, Type::U8}};
constexpr Field kJournal[] = {{"MINUTE", 1, Type::Bcd, 2}, {"HOUR", 2, Type::Bcd, 2}, {"DAY", 3, Type::Bcd, 2},
                              {"MONTH", 4, Type::Bcd, 2},  {"YEAR", 5, Type::Bcd, 2}, {"CODE", 6, Type::U8},
                              {"B0", 7, Type::U8},         {"B1", 8, Type::U8},       {"B2", 9, Type::U8},
                              {"B3", 10, Type::U8},        {"B4", 11, Type::U8},      {"B5", 12, Type::U8}};
// The current block: flows as 24-bit words over 10 to the exponent nibble
// of byte 7; operating times as minutes (2 digits) and hours (5 digits).
constexpr Field kCurrent[] = {
    {"C1", 1, Type::U24},          {"C2", 4, Type::U24},          {"EXP", 7, Type::U8},
    {"WORK_MIN", 8, Type::Bcd, 2}, {"WORK_H", 9, Type::Bcd, 5},   {"TAU1_MIN", 12, Type::Bcd, 2},
    {"TAU1_H", 13, Type::Bcd, 5},  {"TAU2_MIN", 16, Type::Bcd, 2}, {"TAU2_H", 17, Type::Bcd, 5},
    {"E1_MIN", 20, Type::Bcd, 2},  {"E1_H", 21, Type::Bcd, 5},    {"E2_MIN", 24, Type::Bcd, 2},
    {"E2_H", 25, Type::Bcd, 5},    {"V1", 28, Type::Bcd, 11, 1e-5}, {"V2", 34, Type::Bcd, 11, 1e-5},
    {"NET", 44, Type::U8},         {"NUMBER", 45, Type::U16},     {"ERR1", 76, Type::U8},
    {"ERR2", 77, Type::U8}};

// ---- the device -------------------------------------------------------------------

// Clock 15.03.2024 14:05, archive from 01.03.2024; day records of the 14th,
// 13th and 12th; hour records from the one ending at 14:00 of the 15th back
// to the one starting at 00:00 of the 13th; three journal records, which a
// read leaves in the device.
jzsim::Memory Device() {
  jzsim::Memory m;
  m.clock = {5, 14, 15, 3, 24};
  m.archiveStart = {0, 0, 1, 3, 24};
  m.model = 241;
  m.address = 9;
  m.current = Record(kCurrent, 80, 8,
                     {{"C1", 0x0A1B2C}, {"C2", 0x01F2E3}, {"EXP", 0x31}, {"WORK_MIN", 47}, {"WORK_H", 54321},
                      {"TAU1_MIN", 13}, {"TAU1_H", 4321}, {"TAU2_MIN", 29}, {"TAU2_H", 321}, {"E1_MIN", 7},
                      {"E1_H", 21}, {"E2_MIN", 58}, {"E2_H", 3}, {"V1", 98765432109}, {"V2", 1234567},
                      {"NET", 9}, {"NUMBER", 0xB1C2}, {"ERR1", 0x44}, {"ERR2", 0x21}});
  m.current[33] = static_cast<uint8_t>((m.current[33] & 0x0F) | 0x50);  // VER_FLASH 5
  m.current[39] = static_cast<uint8_t>((m.current[39] & 0x0F) | 0x70);  // VER_LOADER 7
  // the sum covers the nibbles set above
  m.current = jzsim::ByteAnswer(8, std::span<const uint8_t>(m.current.data() + 1, 77));
  for (int i = 0; i < 3; ++i)
    m.days.push_back(Record(kDay, 38, 12,
                            {{"DAY", 14 - i}, {"MONTH", 3}, {"YEAR", 24}, {"V1", 1234567 + 1111 * i},
                             {"V2", 7654321 - 2222 * i}, {"TAU1", 1400 + 3 * i}, {"TAU2", 1300 + 5 * i},
                             {"TAU1_ERR", 40 + i}, {"TAU2_ERR", 0x0102 + i}, {"ERR1", 0x11 + i}, {"ERR2", 0x20 + 2 * i},
                             {"VF1", 987654321012 - 1234567 * i}, {"VF2", 123456789 - 7654321 * i}}));
  const TDateTime end = EncodeDateTime(2024, 3, 15, 14, 0, 0);
  for (int i = 0; i < 62; ++i) {
    const DateParts e = DecodeDateTime(end - i / 24.0 + 1.0 / 86400);
    m.hours.push_back(Record(kHour, 19, 7,
                             {{"H", e.hour}, {"D", e.day}, {"V1", 1000 + 37 * i}, {"V2", 20000 + 53 * i},
                              {"TAU1", 60 - i % 7}, {"TAU2", 50 + i % 11}, {"TAU1_ERR", i % 5}, {"TAU2_ERR", i % 3},
                              {"ERR1", i % 4}, {"ERR2", 0x08 * (i % 2)}}));
  }
  const int journal[3][6] = {{30, 12, 14, 3, 24, 5}, {15, 8, 10, 3, 24, 12}, {59, 23, 2, 3, 24, 29}};
  for (int i = 0; i < 3; ++i) {
    const int* j = journal[i];
    m.journal.push_back(Record(kJournal, 15, 17,
                               {{"MINUTE", j[0]}, {"HOUR", j[1]}, {"DAY", j[2]}, {"MONTH", j[3]}, {"YEAR", j[4]},
                                {"CODE", j[5]}, {"B0", 0x10 + i}, {"B1", 0x23}, {"B2", 0x45 + i}, {"B3", 0x67},
                                {"B4", 0x89}, {"B5", 0xAB - i}}));
  }
  m.dayEnd = Record(kDay, 38, 12, {{"DAY", 1}, {"MONTH", 1}, {"YEAR", 0}});
  m.hourEnd = Record(kHour, 19, 7, {{"H", 0x1F}, {"D", 0x1F}});
  m.journalEnd = Record(kJournal, 15, 17, {{"DAY", 1}, {"MONTH", 1}, {"YEAR", 0}});
  return m;
}

// ---- the expected rows --------------------------------------------------------------

struct Expected {
  std::map<double, ExpectedRow> days, hours;  // by CurDay
  ExpectedRow current, header;
  double number = 0;
};

Expected FromDevice(const jzsim::Memory& m) {
  Expected x;
  const TDateTime today = EncodeDate(2000 + m.clock[4], m.clock[3], m.clock[2]);
  auto near = [](double v) { return ExpectedValue::Near(v, 1e-9); };
  for (const Bytes& r : m.days) {
    auto g = [&](const char* n) { return Get(kDay, n, r); };
    const TDateTime date = EncodeDate(2000 + static_cast<int>(g("YEAR")), static_cast<int>(g("MONTH")), static_cast<int>(g("DAY")));
    x.days[date] = {{"V1", near(g("V1"))},     {"V2", near(g("V2"))},         {"VF1", near(g("VF1"))},
                    {"VF2", near(g("VF2"))},   {"TAU1", g("TAU1")},           {"TAU2", g("TAU2")},
                    {"TAU1_ERR", g("TAU1_ERR")}, {"TAU2_ERR", g("TAU2_ERR")}, {"ERR1", g("ERR1")},
                    {"ERR2", g("ERR2")},       {"UNFINISHED_DAY", 0},         {"CBYTE", ExpectedValue()},
                    {"ERR", ExpectedValue()}};
  }
  // Hours: number h of day d closes the hour starting at h - 1; number 0
  // closes the last hour of the day before d.
  double v1 = 0, v2 = 0;
  int tau1 = 0, tau2 = 0, e1 = 0, e2 = 0, err1 = 0, err2 = 0;
  for (const Bytes& r : m.hours) {
    auto g = [&](const char* n) { return Get(kHour, n, r); };
    const int h = static_cast<int>(g("H")), d = static_cast<int>(g("D"));
    const TDateTime start = EncodeDate(2024, 3, d) + (h - 1) / 24.0;
    const TDateTime day = std::floor(start + 1.0 / 86400);
    if (day < EncodeDate(2024, 3, 12)) continue;
    x.hours[start] = {{"CURHOUR", (h + 23) % 24 + 1}, {"V1", near(g("V1"))},   {"V2", near(g("V2"))},
                      {"TAU1", g("TAU1")},            {"TAU2", g("TAU2")},     {"TAU1_ERR", g("TAU1_ERR")},
                      {"TAU2_ERR", g("TAU2_ERR")},    {"ERR1", g("ERR1")},     {"ERR2", g("ERR2")},
                      {"CBYTE", ExpectedValue()},     {"ERR", ExpectedValue()}};
    if (day == today) {
      v1 += g("V1"), v2 += g("V2");
      tau1 += static_cast<int>(g("TAU1")), tau2 += static_cast<int>(g("TAU2"));
      e1 += static_cast<int>(g("TAU1_ERR")), e2 += static_cast<int>(g("TAU2_ERR"));
      err1 |= static_cast<int>(g("ERR1")), err2 |= static_cast<int>(g("ERR2"));
    }
  }
  // Today's unfinished day: its hours summed; the counters are yesterday's
  // plus today's volume.
  const Bytes& yesterday = m.days.front();
  x.days[today] = {{"V1", near(v1)},
                   {"V2", near(v2)},
                   {"VF1", near(Get(kDay, "VF1", yesterday) + v1)},
                   {"VF2", near(Get(kDay, "VF2", yesterday) + v2)},
                   {"TAU1", tau1},
                   {"TAU2", tau2},
                   {"TAU1_ERR", e1},
                   {"TAU2_ERR", e2},
                   {"ERR1", err1},
                   {"ERR2", err2},
                   {"UNFINISHED_DAY", 1},
                   {"CBYTE", ExpectedValue()},
                   {"ERR", ExpectedValue()}};
  auto c = [&](const char* n) { return Get(kCurrent, n, m.current); };
  const int exp = static_cast<int>(c("EXP"));
  x.current = {{"C1", near(c("C1") / std::pow(10.0, exp & 0x0F))},
               {"C2", near(c("C2") / std::pow(10.0, exp >> 4))},
               {"V1", near(c("V1"))},
               {"V2", near(c("V2"))},
               {"TAU_WORK", c("WORK_MIN") + 60 * c("WORK_H")},
               {"TAU1", c("TAU1_MIN") + 60 * c("TAU1_H")},
               {"TAU2", c("TAU2_MIN") + 60 * c("TAU2_H")},
               {"TAU1_ERR", c("E1_MIN") + 60 * c("E1_H")},
               {"TAU2_ERR", c("E2_MIN") + 60 * c("E2_H")},
               {"ERR1", c("ERR1")},
               {"ERR2", c("ERR2")},
               {"VER_FLASH", m.current[33] >> 4},
               {"VER_LOADER", m.current[39] >> 4},
               {"CBYTE", ExpectedValue()},
               {"ERR", ExpectedValue()},
               {"STAT", ExpectedValue()},
               {"CURDATE", ExpectedValue::At(EncodeDateTime(2000 + m.clock[4], m.clock[3], m.clock[2], m.clock[1],
                                                            m.clock[0], 0))}};
  x.header = {{"HDR_NET", c("NET")}, {"HDR_VER", 241}, {"GLOBAL_VER", m.model}, {"HDR_SHM", ExpectedValue()}};
  x.number = c("NUMBER");
  return x;
}

class Jz2ReadColumns : public ReadFixture {
 protected:
  Jz2ReadColumns() : ReadFixture("Jz2_Dev") {}

  // Every column of every stored row is the one x gives.
  void ExpectStored(const Finished& f, const Expected& x) {
    auto dev = Rows("select DEV_NUM, DEV_BUSY from DEVICES where DEV_ID = " + std::to_string(f.devId));
    ASSERT_EQ(dev.size(), 1u);
    ExpectWholeRow(dev[0], {{"DEV_NUM", x.number}, {"DEV_BUSY", 0}}, "DEVICES");
    auto hdr = Rows("select * from NRV_HDR");
    ASSERT_EQ(hdr.size(), 1u);
    const double hdrId = hdr[0]["HDR_ID"].AsDouble();
    ExpectedRow h = x.header;
    h["DEV_ID"] = f.devId;
    ExpectWholeRow(hdr[0], h, "NRV_HDR", {"HDR_ID"});

    auto db = tdb_.Connect();
    const std::map<double, double> dayIds =
        ExpectTableRows(*db, "JZ1_DAY", "CURDAY", "DAY_ID", x.days, {{"HDR_ID", hdrId}});
    std::map<double, ExpectedRow> hours = x.hours;
    for (auto& [start, e] : hours) e["DAY_ID"] = dayIds.at(std::floor(start + 1.0 / 86400));
    ExpectTableRows(*db, "JZ1_HOUR", "CURDAY", "HOUR_ID", hours, {{"HDR_ID", hdrId}});
    EXPECT_TRUE(Rows("select * from JZ2_JOURNAL").empty());
    auto cur = Rows("select * from JZ1_CUR");
    ASSERT_EQ(cur.size(), 1u);
    ExpectedRow c = x.current;
    c["HDR_ID"] = hdrId;
    ExpectWholeRow(cur[0], c, "JZ1_CUR", {"CUR_ID"});
  }

  void ForgetTheDevice() {
    ExecSql(*tdb_.Connect(), "delete from NRV_HDR");
    ExecSql(*tdb_.Connect(), "delete from DEVICES");
  }
};

TEST_P(Jz2ReadColumns, EveryStoredColumnIsTheDevices) {
  jzsim::Simulator sim(Device(), GetParam());
  const Finished f = ReadDevice(sim, 9);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  ExpectStored(f, FromDevice(sim.memory()));
  // The journal is not asked for: neither its newest record (17) nor any
  // other (0x54).
  EXPECT_EQ(sim.requests(GetParam() ? 0x54 : 17), 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, Jz2ReadColumns, ::testing::Values(false, true), ModeName);

// ---- collector images -----------------------------------------------------------------

// The device's memory image as a collector hands it on (command 20): the
// identification (11 bytes) and the current block (77) from offset 0, the
// hours (16 bytes each) from 88, the days (35 bytes each) after the counted
// hours or from 17368 in the full form, and in both forms the journal area
// at 30143: up to 100 records of 12 bytes (bytes 1..12 of each record).
constexpr JzImageLayout kImage{31343, 77, 16, 35, 17368};
constexpr size_t kJournalAt = 30143, kJournalBytes = 12;

// The device with `n` journal records, newest first (four a day, back from
// the 14th).
jzsim::Memory WithJournal(int n) {
  jzsim::Memory m = Device();
  m.journal.clear();
  for (int i = 0; i < n; ++i)
    m.journal.push_back(Record(kJournal, 15, 17,
                               {{"MINUTE", (7 * i) % 60}, {"HOUR", 20 - 5 * (i % 4)}, {"DAY", 14 - i / 4},
                                {"MONTH", 3}, {"YEAR", 24}, {"CODE", 5 + i}, {"B0", i}, {"B1", 0x23}, {"B2", 0x45 + i},
                                {"B3", 0x67}, {"B4", 0x89 - i}, {"B5", 0xAB}}));
  return m;
}

class Jz2ImageJournal : public Jz2ReadColumns {};

// A collector image stores its days and hours but none of its journal
// records: a ЮЩ-Н2 image of firmware 3 (its journal area as long as the
// records the unit holds), a ЮЩ-Н1 image (115 pages of 264 bytes), a
// firmware-2 image cut within the journal area, an image of the whole area.
TEST_F(Jz2ImageJournal, TheJournalRecordsOfAnImageAreNotStored) {
  struct Case {
    const char* what;
    bool full;      // the full form (else counted)
    bool prefix;    // 256 bytes of the collector's page before the image
    size_t length;  // of the image after the prefix
  };
  const int held = 20;
  const Case cases[] = {
      {"ЮЩ-Н2, firmware 3", false, true, kJournalAt + held * kJournalBytes},
      {"ЮЩ-Н1", true, false, 115 * 264},
      {"ЮЩ-Н2, firmware 2, cut", false, true, kJournalAt + 2 * kJournalBytes + 5},
      {"the whole area", true, false, kJournalAt + 100 * kJournalBytes},
  };
  transfer_ = Transfer(transferDb_.get(), false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const jzsim::Memory m = WithJournal(held);
    std::vector<uint8_t> image = JzCollectorImage(m, c.full, kImage);
    image.resize(c.length, 0);
    for (size_t i = 0; i < m.journal.size(); ++i)
      for (size_t k = 0; k < kJournalBytes && kJournalAt + i * kJournalBytes + k < image.size(); ++k)
        image[kJournalAt + i * kJournalBytes + k] = m.journal[i][1 + k];
    if (c.prefix) image.insert(image.begin(), 256, 0);

    const Finished f = Run(transfer_, JzImageCommand(Read(), image, c.full ? 0xFFFF : static_cast<int32_t>(m.days.size()),
                                                     c.full ? 0xFFFF : static_cast<int32_t>(m.hours.size()), c.prefix));
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;

    auto hdr = Rows("select HDR_ID from NRV_HDR");
    ASSERT_EQ(hdr.size(), 1u);
    EXPECT_FALSE(Rows("select * from JZ1_DAY").empty());
    EXPECT_TRUE(Rows("select * from JZ2_JOURNAL").empty());
    ForgetTheDevice();
  }
}

}  // namespace

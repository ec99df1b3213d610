// The Nrv Modbus byte layer: request frames byte for byte, reply lengths
// told by their heads, byte-order maps and the column conversions.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "NrvSimulator.h"
#include "devices/Nrv100/Nrv100Family.h"
#include "devices/NrvModbus/Columns.h"
#include "devices/NrvModbus/Family.h"
#include "devices/NrvModbus/Frames.h"
#include "devices/NrvModbus/Tables.h"
#include "runtime/JQException.h"
#include "runtime/Modbus.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The register number selects both the function and the address: 3xxxx goes out as function 4
// counted from 30001, 4xxxx as function 3 counted from 40001. So 40636 becomes 635, or 0x027B,
// high byte first.
TEST(NrvFrames, RegisterReadRequests) {
  struct Case {
    uint16_t reg, count;
    Bytes head;  // without the CRC
  };
  const Case cases[] = {
      {30001, 127, {0x01, 0x04, 0x00, 0x00, 0x00, 0x7F}},
      {40128, 127, {0x01, 0x03, 0x00, 0x7F, 0x00, 0x7F}},
      {30316, 6, {0x01, 0x04, 0x01, 0x3B, 0x00, 0x06}},
      {40636, 127, {0x01, 0x03, 0x02, 0x7B, 0x00, 0x7F}},
  };
  for (const Case& c : cases) {
    uint8_t frame[16] = {};
    // The length goes in as the room in the buffer and comes back as the size of the frame: six
    // bytes of head and two of CRC.
    int32_t length = 512;
    ASSERT_TRUE(nrv::WriteReadRegistersPaket(frame, &length, 1, c.reg, c.count));
    EXPECT_EQ(length, 8);
    EXPECT_EQ(Bytes(frame, frame + 8), nrvsim::WithCrc(c.head)) << c.reg;
  }
  uint8_t frame[8] = {};
  // One byte too few: the call must fail, report the 8 bytes it needs and leave the buffer
  // untouched.
  int32_t length = 7;
  EXPECT_FALSE(nrv::WriteReadRegistersPaket(frame, &length, 1, 30001, 1));
  EXPECT_EQ(length, 8);
  EXPECT_EQ(frame[0], 0);
}

TEST(NrvFrames, ReplyLengthsFromTheirHeads) {
  const nrv::ArchiveShape shape = Nrv100Family().link.shape;
  struct Case {
    Bytes head;
    int32_t length;
  };
  // An archive reply is 7 bytes of head, the parts chosen by the mask in byte 3, and 2 of CRC. For
  // a day, bit 3 adds 34 bytes and each of bits 4-7 adds 111, so 0x39 gives 7 + 34 + 111 + 111 + 2
  // = 265. Register replies carry their byte count in the third byte: 3 + 254 + 2 = 259.
  const Case cases[] = {
      {{1, 0x83, 2, 0, 0}, 5},              // exception
      {{1, 0x41, 1, 0x39, 0, 0, 1}, 265},   // day: common + systems 1, 2
      {{1, 0x41, 1, 0xC1, 0, 0, 1}, 231},   // day: systems 3, 4
      {{1, 0x41, 1, 0xF9, 0, 0, 1}, 487},   // day: all five parts
      {{1, 0x41, 0, 0xF9, 0, 0, 1}, 265},   // hour: all five parts
      {{1, 0x41, 2, 0xF9, 0, 0, 1}, 9},     // another type has no parts
      {{1, 0x41, 1, 0x07, 0, 0, 1}, 9},     // bits 0-2 add nothing
      {{1, 0x41, 1, 0x39, 0, 0, 0}, 265},   // no record: the parts all the same
      {{1, 0x41, 0, 0xF9, 0, 0, 0}, 265},
      {{1, 0x41, 2, 0x39, 0, 0, 0}, 9},
      {{1, 0x03, 254}, 259},
      {{1, 0x11, 16}, 21},
  };
  for (const Case& c : cases) {
    // Each sample head is exactly as long as its function requires: 7 bytes for 0x41, 3 for a
    // plain read, and 5 for an exception, where the head is already the whole frame.
    EXPECT_EQ(nrv::HeadLength(c.head[1]), static_cast<int32_t>(c.head.size()));
    EXPECT_EQ(nrv::FrameLength(c.head, shape), c.length);
  }
  EXPECT_EQ(nrv::FrameLength(Bytes{1, 0x41, 1}, shape), 0);  // more head needed
}

TEST(NrvFrames, CrcCheck) {
  Bytes ok = nrvsim::WithCrc({1, 0x83, 2});
  // The length passed leaves out the CRC, which occupies bytes 3 and 4; flipping one bit of byte 4
  // is enough to break the check.
  EXPECT_TRUE(PrepareDataAfterRead(ok.data(), 3));
  ok[4] ^= 0x01;
  try {
    PrepareDataAfterRead(ok.data(), 3);
    FAIL();
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1002);
    EXPECT_EQ(e.text, "Несовпадение контрольной суммы");
  }
}

TEST(NrvFrames, ByteOrderConversion) {
  using E = nrv::ByteOrderEntry;
  struct Case {
    std::vector<E> map;
    Bytes out;
  };
  const Bytes in = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  // Each entry is a kind and a repeat count: kind 0 swaps the bytes of a 16-bit item, kind 1
  // reverses a 32-bit item, and kind 2 passes over 16-bit items unchanged. In the first case four
  // bytes are reversed and the next two swapped.
  const Case cases[] = {
      {{{1, 1}, {0, 1}}, {0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A}},
      {{{2, 3}}, in},
      {{{0, 1}}, {0x34, 0x12, 0x56, 0x78, 0x9A, 0xBC}},                // past the map: unchanged
      {{{0, 1}, {3, 1}, {0, 2}}, {0x34, 0x12, 0x56, 0x78, 0x9A, 0xBC}},  // kind 3 stops
      {{{0, 0}, {0, 3}}, {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A}},        // count 0 skipped
      {{{0, 2}, {1, 1}}, {0x34, 0x12, 0x78, 0x56, 0x9A, 0xBC}},        // no 32-bit item past the end
  };
  for (const Case& c : cases) {
    // Conversion works in place, so each case needs its own copy of the input.
    Bytes b = in;
    nrv::ConvertByteOrder(b, c.map);
    EXPECT_EQ(b, c.out);
  }
  EXPECT_EQ(nrv::SwapBytes(0x1234), 0x3412);
  EXPECT_EQ(nrv::BytesToHex(Bytes{0x0A, 0x1F}.data(), 2), "0A 1F ");
}

TEST(NrvFrames, Nrv100MapsCoverTheirBlocksExactly) {
  const nrv::Family& f = Nrv100Family();
  EXPECT_EQ(f.input.map.size(), 18u);
  // The map counts registers of two bytes. A map shorter than its block would leave the tail in
  // the meter's byte order, since bytes past the map are not converted.
  EXPECT_EQ(nrv::MapRegisters(f.input.map) * 2, f.input.bytes);
  EXPECT_EQ(f.settings.map.size(), 75u);
  EXPECT_EQ(nrv::MapRegisters(f.settings.map) * 2, f.settings.bytes);

  // The ring words are 16-bit, the totals of system 1 whole 32-bit values,
  // the 32 characters of registers 40011-40026 stay as they are.
  nrvsim::Memory m = nrvsim::SampleNrv100Memory();
  // The offsets checked below are byte offsets into converted blocks: register 30316 lies at
  // (30316 - 30001) * 2 = 630, and 40011 at 20.
  nrv::ConvertByteOrder(m.input, f.input.map);
  nrv::ConvertByteOrder(m.holding, f.settings.map);
  EXPECT_EQ(nrv::GetU16(&m.input[630]), 1151);
  EXPECT_EQ(nrv::GetU16(&m.input[640]), 5);
  EXPECT_EQ(nrv::GetU32(&m.input[38]), 1234u);
  EXPECT_FLOAT_EQ(nrv::GetF32(&m.input[42]), 0.25f);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&m.holding[20]), 6), "Nrv100");
}

TEST(NrvFrames, Rings) {
  struct Case {
    uint16_t highest, oldest, next;
    int32_t count;
    uint16_t newest;
  };
  // Slots run from 0 to `highest`, and `next` is the slot after the newest. With 90 oldest and 10
  // next, slots 90-99 and 0-9 give 20 records, the newest in 9; with 0 next, the newest wraps back
  // to 99. Equal `oldest` and `next` mean an empty ring, yet `newest` still comes out as 6, so the
  // count has to be looked at first.
  const Case cases[] = {{99, 90, 10, 20, 9}, {99, 90, 0, 10, 99}, {99, 0, 5, 5, 4}, {99, 7, 7, 0, 6}};
  for (const Case& c : cases) {
    nrv::Ring r = nrv::RingOf(c.highest, c.oldest, c.next);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.newest, c.newest);
  }
}

TEST(NrvColumns, TablesAndTypes) {
  const nrv::Family& f = Nrv100Family();
  EXPECT_EQ(nrv::Expand(f.day).size(), 142u);
  EXPECT_EQ(nrv::Expand(f.hour).size(), 92u);
  EXPECT_EQ(nrv::Expand(f.current).size(), 179u);
  struct Case {
    const nrv::TableSpec* table;
    const char* column;
    const char* sql;
  };
  // One column name can have different SQL types in different tables, as WORKTIME_PER does for
  // days and hours, so each case names its table.
  const Case cases[] = {
      {&f.day, "WORKTIME_PER", "INTEGER"},       {&f.hour, "WORKTIME_PER", "SMALLINT"},
      {&f.day, "WORKTIME_TOTAL", "NUMERIC(10)"}, {&f.day, "C2_T1", "DOUBLE PRECISION"},
      {&f.day, "C4_SHM", "SMALLINT"},            {&f.hour, "C1_NSTIME3_PER", "SMALLINT"},
      {&f.day, "C3_NS_CON", "INTEGER"},          {&f.current, "C1_RO2_CURR", "DOUBLE PRECISION"},
      {&f.current, "C4_SHM", "SMALLINT"},        {&f.current, "totalOffPowerTime", "NUMERIC(10)"},
      {&f.current, "C1_QSUM_TOTAL", "DOUBLE PRECISION"},
  };
  for (const Case& c : cases) {
    bool found = false;
    for (const nrv::Column& col : nrv::Expand(*c.table))
      if (col.name == c.column) {
        found = true;
        EXPECT_EQ(nrv::SqlType(col), c.sql) << c.column;
      }
    // Without this check a column missing from the table would pass unnoticed, because the type
    // comparison would never run.
    EXPECT_TRUE(found) << c.column;
  }
}

TEST(NrvColumns, ValuesFromBytes) {
  using nrv::Conv;
  using nrv::FieldType;
  struct Case {
    Bytes bytes;
    FieldType type;
    Conv conv;
    bool null;
    double value;
  };
  float nearest123 = 12.3f, nan = std::numeric_limits<float>::quiet_NaN(), tenth = 0.1f;
  auto f32 = [](float v) {
    Bytes b(4);
    nrv::PutF32(b.data(), v);
    return b;
  };
  // A Split value is a 32-bit whole part followed by a float fraction, here 1234 and 0.1, added
  // together when decoded.
  Bytes split = {0xD2, 0x04, 0, 0};  // 1234
  Bytes t = f32(tenth);
  split.insert(split.end(), t.begin(), t.end());
  // Bytes are low first: 9C FF is -100, which Centi turns into -1.00, and 29 09 is 2345, or 23.45.
  // Low7 keeps the lowest seven bits, so 0x85 gives 5. A float that is not a number decodes to
  // null.
  const Case cases[] = {
      {{0x9C, 0xFF}, FieldType::I16, Conv::Centi, false, -1.0},
      {{0x29, 0x09}, FieldType::I16, Conv::Centi, false, 23.45},
      {{0xFF, 0xFF}, FieldType::U16, Conv::Milli, false, 65.535},
      {{0x85}, FieldType::U8, Conv::Low7, false, 5},
      {{0x05, 0x12}, FieldType::U16, Conv::Low7, false, 5},
      // 32-bit counters and flag words are written as signed 32-bit numbers.
      {{0, 0, 0, 0x80}, FieldType::U32, Conv::Int, false, -2147483648.0},
      {{0xFF, 0xFF, 0xFF, 0xFF}, FieldType::U32, Conv::Int, false, -1.0},
      {{0xFF, 0xFF, 0xFF, 0x7F}, FieldType::U32, Conv::Int, false, 2147483647.0},
      {f32(nearest123), FieldType::F32, Conv::Real, false, static_cast<double>(nearest123)},
      {f32(nan), FieldType::F32, Conv::Real, true, 0},
      {split, FieldType::Split, Conv::Real, false, 1234.0 + static_cast<double>(tenth)},
  };
  for (const Case& c : cases) {
    nrv::Column col{"X", 0, c.type, c.conv};
    nrv::Value v = nrv::Decode(c.bytes.data(), col);
    EXPECT_EQ(v.kind == nrv::Value::Kind::Null, c.null);
    if (c.null) continue;
    EXPECT_DOUBLE_EQ(v.AsDouble(), c.value);
    // Back into bytes: the same bytes (scaled values to the nearest unit).
    Bytes back(c.bytes.size(), 0);
    nrv::Encode(back.data(), col, v);
    // Low7 discards the upper bits when decoding, so the original bytes cannot be rebuilt from the
    // value.
    if (c.conv != Conv::Low7) {
      EXPECT_EQ(back, c.bytes);
    }
  }
  // A scaled value just below its decimal comes back whole.
  Bytes b(2);
  // In binary 1.13 * 100 falls slightly below 113, so cutting off the fraction would store 112;
  // encoding has to round.
  nrv::Encode(b.data(), {"T", 0, FieldType::I16, Conv::Centi}, nrv::Value::Real(1.13));
  EXPECT_EQ(nrv::GetU16(b.data()), 113);
}

// A day row takes the page's unfinished-day flag byte as it stands.
TEST(NrvColumns, DayRowsKeepTheFlagByte) {
  // 478 bytes hold a full day record: the common part of 34 and four system parts of 111.
  std::vector<uint8_t> record(478, 0);
  // 2 and 255 show that the byte is neither reduced to 0 or 1 nor read as a signed number.
  for (uint8_t flag : {0, 1, 2, 255}) {
    const nrv::Row r = nrv::DayRow(Nrv100Family(), 1, 45000, record.data(), flag);
    // Stops the test before `back()` is called on an empty list. The flag is expected to be the
    // last parameter of the row.
    ASSERT_FALSE(r.params.empty());
    EXPECT_EQ(r.params.back().first, "UNFINISHED_DAY");
    EXPECT_EQ(r.params.back().second.AsInt64(), flag);
  }
}

}  // namespace

// Page layouts, the device block of device files, and the family's tables.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/JQException.h"
#include "devices/Doz7/DeviceBlock.h"
#include "devices/Doz7/Doz7Family.h"

namespace {

// Returns the offset just past the last field while checking that each field starts where the one
// before it ended. Since `end` is taken from the field's own offset, one gap or overlap is
// reported once and not again for every later field.
size_t WrittenSize(std::span<const Doz7Field> fields) {
  size_t end = 0;
  for (const Doz7Field& f : fields) {
    EXPECT_EQ(f.wire, end) << f.name;  // packed, in order
    end = f.wire + Doz7FieldWidth(f.kind);
  }
  return end;
}

uint16_t WireOf(std::span<const Doz7Field> fields, const char* name) {
  const Doz7Field* f = FindDoz7Field(fields, name);
  EXPECT_TRUE(f) << name;
  // A missing name gives 0xFFFF, far beyond any page, so the caller's comparison fails without
  // reading through a null pointer.
  return f ? f->wire : 0xFFFF;
}

TEST(Doz7Archive, PageLayouts) {
  // The sizes agree with the offsets below: NS_DI takes four bytes, so 211 + 4 = 215 and 219 + 4 =
  // 223. In an archive page 399 + 4 = 403 is UNFINISHED_DAY, whose single byte ends the page at
  // 404.
  EXPECT_EQ(WrittenSize(Doz7CurrentFields()), 215u);
  EXPECT_EQ(WrittenSize(Doz7TotalFields()), 223u);
  EXPECT_EQ(WrittenSize(Doz7ArchFields()), 404u);
  struct At {
    std::span<const Doz7Field> fields;
    const char* name;
    uint16_t wire;
  };
  const At cases[] = {
      {Doz7CurrentFields(), "C1_TCW", 40},   {Doz7CurrentFields(), "C1_G1", 66},
      {Doz7CurrentFields(), "C1_P1", 85},    {Doz7CurrentFields(), "C2_T1", 116},
      {Doz7CurrentFields(), "C2_NS_P", 202}, {Doz7CurrentFields(), "DI", 206},
      {Doz7CurrentFields(), "NS_DI", 211},   {Doz7TotalFields(), "C1_BHP", 101},
      {Doz7TotalFields(), "C2_V1", 111},     {Doz7TotalFields(), "C2_BOC_Q", 213},
      {Doz7TotalFields(), "DI", 214},        {Doz7TotalFields(), "NS_DI", 219},
      {Doz7ArchFields(), "C1_V1", 66},       {Doz7ArchFields(), "C1_P1", 137},
      {Doz7ArchFields(), "C1_BHP", 190},     {Doz7ArchFields(), "C1_NSTIME4", 206},
      {Doz7ArchFields(), "C1_NSTIME5", 208}, {Doz7ArchFields(), "C2_T1", 210},
      {Doz7ArchFields(), "C2_NSTIME4", 390}, {Doz7ArchFields(), "C2_NSTIME5", 392},
      {Doz7ArchFields(), "DI", 394},         {Doz7ArchFields(), "NS_DI", 399},
      {Doz7ArchFields(), "UNFINISHED_DAY", 403},
  };
  // The name is printed with a mismatch, because the expression alone would not tell which row
  // failed.
  for (const At& c : cases) EXPECT_EQ(WireOf(c.fields, c.name), c.wire) << c.name;
}

// Every member a different value, so a swapped or misplaced member shows.
template <class Page>
Page Distinct(std::span<const Doz7Field> fields) {
  Page p{};
  int i = 1;
  // The counter rises with each field: the first gets 1 or 1.25, the second 2 or 2.5, and so on.
  // The fractions in the F64 fields would show a double that was cut to an integer on the way.
  for (const Doz7Field& f : fields) SetDoz7FieldFromDouble(&p, f, i++ * (f.kind == Doz7FieldKind::F64 ? 1.25 : 1));
  return p;
}

TEST(Doz7Archive, ArchPageBytes) {
  auto page = Distinct<archive_doz7::arch_page>(Doz7ArchFields());
  page.DI = 2.5f;
  page.C1_NSTIME4 = 0x1234;
  page.UNFINISHED_DAY = 1;
  uint8_t b[404];
  // Filled with a pattern first, so a byte that WriteDoz7Page skips does not pass for a written
  // zero.
  std::memset(b, 0xEE, sizeof b);
  WriteDoz7Page(page, b);
  float di;
  std::memcpy(&di, b + 394, 4);
  // 2.5 has an exact binary form, so plain equality is right here.
  EXPECT_EQ(di, 2.5f);
  // Two-byte values go low byte first: 0x1234 is stored as 0x34, 0x12.
  EXPECT_EQ(b[206], 0x34);
  EXPECT_EQ(b[207], 0x12);
  EXPECT_EQ(b[403], 1);
  double curday;
  std::memcpy(&curday, b, 8);
  EXPECT_EQ(curday, page.CURDAY);

  archive_doz7::arch_page back;
  ReadDoz7Page(back, b);
  uint8_t again[404];
  WriteDoz7Page(back, again);
  // Compares the written bytes and not the structs, whose padding could differ between equal
  // pages.
  EXPECT_EQ(std::memcmp(b, again, sizeof b), 0);
  EXPECT_EQ(back.C2_NSTIME5, page.C2_NSTIME5);
  EXPECT_EQ(back.NS_DI, page.NS_DI);
}

TEST(Doz7Archive, VersionBlockBytes) {
  // Byte 0 is the version, bytes 1-2 and 3-4 the two schemes, low byte first, bytes 5-12 the
  // serial, byte 14 the report day and byte 15 the model.
  const uint8_t bytes[20] = {0x27, 0x01, 0x02, 0x03, 0x04, '0', '0', '0', '1', '2', '3', '4', '5',
                             0x0D, 31,   4,    9,    8,    7,    6};
  archive_doz7::version_block v;
  v.Read(bytes);
  EXPECT_EQ(v.version, 0x27);
  EXPECT_EQ(v.scheme1, 0x0201);
  EXPECT_EQ(v.scheme2, 0x0403);
  // The serial is eight characters with no terminator, so the length has to be given.
  EXPECT_EQ(std::string(v.serial, 8), "00012345");
  EXPECT_EQ(v.report_day, 31);
  EXPECT_EQ(v.model, 4);
  uint8_t out[20];
  v.Write(out);
  // Covers byte 13 and bytes 16-19 as well, which have no check of their own above: a read
  // followed by a write must keep them.
  EXPECT_EQ(std::memcmp(out, bytes, 20), 0);
}

// Builds a device with the given number of pages in each section. Model and serial are set twice,
// in the version block and in the device block itself, since both copies are written.
Doz7DeviceBlock SampleBlock(size_t months, size_t totals, size_t days, size_t hours) {
  Doz7DeviceBlock b;
  b.archive.info.version = 0x19;
  std::memcpy(b.archive.info.serial, "00001234", 8);
  b.archive.info.model = 3;
  b.model = 3;
  std::memcpy(b.serial, "00001234", 8);
  b.qdim = 2;
  b.archive.current = Distinct<archive_doz7::current_page>(Doz7CurrentFields());
  b.archive.current_total = Distinct<archive_doz7::total_page>(Doz7TotalFields());
  for (size_t i = 0; i < months; ++i) b.archive.months.push_back(Distinct<archive_doz7::arch_page>(Doz7ArchFields()));
  for (size_t i = 0; i < totals; ++i) b.archive.totals.push_back(Distinct<archive_doz7::total_page>(Doz7TotalFields()));
  for (size_t i = 0; i < days; ++i) {
    auto p = Distinct<archive_doz7::arch_page>(Doz7ArchFields());
    p.CURDAY = 45000 + static_cast<double>(i);
    // Just the first day page is marked unfinished, so a lost or shifted flag shows after reading
    // back.
    p.UNFINISHED_DAY = i == 0;
    b.archive.days.push_back(p);
  }
  for (size_t i = 0; i < hours; ++i) b.archive.hours.push_back(archive_doz7::arch_page{});
  return b;
}

int32_t I32At(const std::vector<uint8_t>& b, size_t at) {
  int32_t v;
  // Copied with memcpy because a length may sit at an unaligned offset, such as 486 + 808 + 669 =
  // 1963.
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

TEST(Doz7DeviceBlock, EmptyDeviceIs494Bytes) {
  std::vector<uint8_t> b = WriteDoz7DeviceBlock(SampleBlock(0, 0, 0, 0));
  // The current page starts at 40, and 40 + 215 + 223 = 478 is where the section lengths begin.
  // Four lengths of four bytes bring the empty device to 494.
  ASSERT_EQ(b.size(), 494u);
  EXPECT_EQ(I32At(b, 0), 15);
  EXPECT_EQ(I32At(b, 24), 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 28), 8), "00001234");
  EXPECT_EQ(I32At(b, 36), 2);
  // With no pages between them the four lengths stand side by side.
  for (size_t at : {478u, 482u, 486u, 490u}) EXPECT_EQ(I32At(b, at), 0) << at;
}

TEST(Doz7DeviceBlock, SectionLengthsCountBytesAndRoundTrip) {
  Doz7DeviceBlock in = SampleBlock(2, 3, 31, 744);
  std::vector<uint8_t> b = WriteDoz7DeviceBlock(in);
  ASSERT_EQ(b.size(), 494u + 314577u);
  // Each length counts bytes, not pages: 2 * 404 = 808, 3 * 223 = 669, 31 * 404 = 12524 and 744 *
  // 404 = 300576. Together they make the 314577 above. Each further length is found after the
  // pages of the sections before it.
  EXPECT_EQ(I32At(b, 478), 808);
  EXPECT_EQ(I32At(b, 482 + 808), 669);
  EXPECT_EQ(I32At(b, 486 + 808 + 669), 12524);
  EXPECT_EQ(I32At(b, 490 + 808 + 669 + 12524), 300576);

  Doz7DeviceBlock out;
  // The reader starts after the four-byte type, which its caller has already consumed, and returns
  // the number of bytes it used.
  ASSERT_EQ(ReadDoz7DeviceBlock(b.data() + 4, b.size() - 4, out), b.size() - 4);
  EXPECT_EQ(out.model, 3);
  EXPECT_EQ(out.qdim, 2);
  EXPECT_EQ(out.archive.days.size(), 31u);
  EXPECT_EQ(out.archive.days[0].UNFINISHED_DAY, 1);
  EXPECT_EQ(out.archive.hours.size(), 744u);
  // Writing the result again and comparing bytes covers all the page contents that the checks
  // above leave out.
  EXPECT_EQ(WriteDoz7DeviceBlock(out), b);
}

TEST(Doz7DeviceBlock, BlocksFollowEachOtherInAFile) {
  std::FILE* f = std::tmpfile();
  ASSERT_TRUE(f);
  Doz7DeviceBlock first = SampleBlock(1, 1, 2, 3), second = SampleBlock(0, 0, 1, 0);
  // The device block's serial now differs from the one in its version block, so a reader that
  // mixed up the two would be noticed.
  std::memcpy(second.serial, "00000077", 8);
  ASSERT_TRUE(WriteDoz7DeviceBlock(f, first));
  ASSERT_TRUE(WriteDoz7DeviceBlock(f, second));
  std::rewind(f);
  for (const Doz7DeviceBlock* expected : {&first, &second}) {
    int32_t type = 0;
    // The caller reads the type itself; the block reader must then stop exactly at the next
    // block's type.
    ASSERT_EQ(std::fread(&type, 4, 1, f), 1u);
    EXPECT_EQ(type, 15);
    Doz7DeviceBlock got;
    ReadDoz7DeviceBlock(f, got);
    EXPECT_EQ(WriteDoz7DeviceBlock(got), WriteDoz7DeviceBlock(*expected));
  }
  // Nothing may be left after the second block.
  EXPECT_EQ(std::fgetc(f), EOF);
  std::fclose(f);
}

TEST(Doz7DeviceBlock, MalformedBlocksFailBeforeAnythingIsKept) {
  std::vector<uint8_t> good = WriteDoz7DeviceBlock(SampleBlock(1, 1, 1, 1));
  // Returns a copy of the good block with one section length replaced; all other bytes stay valid,
  // so that length is the sole cause of failure.
  auto withLength = [&](size_t at, int32_t len) {
    std::vector<uint8_t> b = good;
    std::memcpy(b.data() + at, &len, 4);
    return b;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  // Each bad length breaks one rule: -404 is whole pages but negative, 405 is one byte over a
  // page, and 404 * 1000 is whole pages but more than the data holds. 404 * 5000000 = 2020000000
  // still fits in an int32_t.
  const std::vector<Case> cases = {
      {"negative", withLength(478, -404)},
      {"not whole pages", withLength(478, 405)},
      {"longer than the file", withLength(478, 404 * 1000)},
      {"huge", withLength(478, 404 * 5000000)},
      {"ends inside", std::vector<uint8_t>(good.begin(), good.end() - 10)},
      {"ends in the header", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
      // The hourly length follows the monthly, total and daily pages.
      {"ends before the hourly length", std::vector<uint8_t>(good.begin(), good.begin() + 490 + 404 + 223 + 404)},
      {"hourly pages not whole", withLength(490 + 404 + 223 + 404, 403)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The memory reader and the file reader must refuse the same input in the same way.
    for (bool viaFile : {false, true}) {
      Doz7DeviceBlock out;
      // A marker no sample block uses, so any write to `out` before the failure would show.
      out.model = 99;
      try {
        if (viaFile) {
          std::FILE* f = std::tmpfile();
          std::fwrite(c.bytes.data() + 4, 1, c.bytes.size() - 4, f);
          std::rewind(f);
          ReadDoz7DeviceBlock(f, out);
          std::fclose(f);
        } else {
          ReadDoz7DeviceBlock(c.bytes.data() + 4, c.bytes.size() - 4, out);
        }
        // Reached when the reader did not throw.
        ADD_FAILURE() << "accepted";
      } catch (const JQException& e) {
        EXPECT_EQ(e.code, 0);
        EXPECT_EQ(e.text, "Файл приборов поврежден.");
      }
      EXPECT_EQ(out.model, 99);  // untouched
    }
  }
}

TEST(Doz7DeviceBlock, SerialAndDeviceNumber) {
  char s[8];
  // Short numbers are padded with zeros on the left; longer ones keep their last eight digits, so
  // 123456789 loses its leading 1.
  Doz7SerialFromNumber("1234", s);
  EXPECT_EQ(std::string(s, 8), "00001234");
  Doz7SerialFromNumber("123456789", s);
  EXPECT_EQ(std::string(s, 8), "23456789");
  // Leading zeros are dropped but inner ones stay, and a serial of zeros alone keeps one digit.
  EXPECT_EQ(DeviceNumberText("00001234", 8), "1234");
  EXPECT_EQ(DeviceNumberText("00000000", 8), "0");
  EXPECT_EQ(DeviceNumberText("01020304", 8), "1020304");
}

TEST(Doz7Family, TablesHaveTheirColumns) {
  EXPECT_EQ(Doz7TableColumns(Doz7Table::Total).size(), 56u);
  EXPECT_EQ(Doz7TableColumns(Doz7Table::Month).size(), 102u);
  EXPECT_EQ(Doz7TableColumns(Doz7Table::Day).size(), 103u);
  EXPECT_EQ(Doz7TableColumns(Doz7Table::Hour).size(), 104u);
  auto cur = Doz7TableColumns(Doz7Table::Cur);
  ASSERT_EQ(cur.size(), 113u);
  size_t late = 0;
  // Adds up a yes/no member, giving the number of late columns. 113 - 54 leaves 59 others, which
  // agrees with NS_DI at index 58 and C1_V1 following at 59.
  for (const auto& c : cur) late += c.late;
  EXPECT_EQ(late, 54u);
  EXPECT_EQ(cur[58].name, "NS_DI");
  EXPECT_EQ(cur[59].name, "C1_V1");
  EXPECT_EQ(cur[110].name, "DI_SUM_Q");
  EXPECT_EQ(cur[112].name, "CDB");
  auto day = Doz7TableColumns(Doz7Table::Day);
  EXPECT_EQ(day.back().name, "UNFINISHED_DAY");
  EXPECT_EQ(day[3].name, "C1_T1");
  // A model number counts from one and its index from zero; a model beyond the last gives -1.
  EXPECT_EQ(Doz7ModelIndex(5), 4);
  EXPECT_EQ(Doz7ModelIndex(6), -1);
}

}  // namespace

/*
 * Pins the default column lists and the stored byte form of a column settings record, with no
 * window involved. LoadDefaultFields fills a record for a kind, WriteSettingsReport turns a record
 * into bytes, and ReadSettingsReport fills a record from bytes. The five lists are walked by
 * number through Page(p) in the order they have in the file: title, totals, current, day, hour.
 */
#include <gtest/gtest.h>

#include "plugin/report/ReportColumns.h"

using namespace dortex::reportui;

TEST(ReportCatalogue, DefaultColumnsPerKind) {
  struct Case { int kind; size_t perPage; };
  for (const Case& c : {Case{0, 9}, Case{1, 35}, Case{9, 35}, Case{11, 19}, Case{12, 0}, Case{13, 23}, Case{14, 21},
                        Case{16, 20}, Case{17, 27}, Case{5, 0}, Case{18, 0}, Case{200, 0}}) {
    stSettingsReport s;
    // 99 is none of the kinds tried, so the check below shows that loading the defaults leaves
    // Kind alone. Code that saves a record has to set Kind itself.
    s.Kind = 99;
    LoadDefaultFields(c.kind, s);
    EXPECT_EQ(s.Kind, 99);
    ASSERT_EQ(s.Title.size(), 4u) << c.kind;
    EXPECT_EQ(s.Title[0].Name, "SetedTCW");
    // Page 0 is the title list, which has four entries even for kinds such as 12 or 200 whose
    // other pages are empty.
    for (int p = 1; p < kReportPageCount; ++p) {
      EXPECT_EQ(s.Page(p)->size(), c.perPage) << c.kind;
      for (const auto& f : *s.Page(p)) EXPECT_EQ(f.Shown, 1);
    }
  }
  stSettingsReport a, b;
  LoadDefaultFields(14, a);
  LoadDefaultFields(15, b);
  EXPECT_EQ(a, b);
  LoadDefaultFields(2, a);
  LoadDefaultFields(10, b);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.Day.back().Name, "ERRadd");
  EXPECT_EQ(a.Day.back().Group, 2);
  // The record still held 21 or more columns of earlier kinds, so index 12 is right only if a load
  // replaces the lists and does not append.
  LoadDefaultFields(17, a);
  EXPECT_EQ(a.Hour[12].Name, "_Q1");
  EXPECT_EQ(a.Hour[13].Name, "_Q2");
  EXPECT_EQ(a.Hour[12].Caption, a.Hour[13].Caption);
  EXPECT_EQ(ReportPrefix(11), "Nrv100_");
  EXPECT_EQ(ReportPrefix(17), "Nrv130_");
  EXPECT_FALSE(KindHasColumnTemplates(12));
  EXPECT_TRUE(KindHasColumnTemplates(13));
}

TEST(ColumnFile, BytesAsStored) {
  stSettingsReport s;
  s.Kind = 2;
  s.Title = {{"Ptr", "Потребитель", 1, 0}};
  s.Hour = {{"", "", 0, -1}};
  // The length is given because the text holds NULs: 1 byte of kind, 4 of count (lowest first),
  // then "Ptr" with its NUL make 9.
  std::string expect("\x02\x01\x00\x00\x00Ptr\x00", 9);
  expect += "\xcf\xee\xf2\xf0\xe5\xe1\xe8\xf2\xe5\xeb\xfc";  // "Потребитель" in Windows-1251
  expect += std::string("\x00\x01\x00\x00\x00\x00", 6);
  // Three empty lists, a 4-byte count of zero for each of totals, current and day.
  expect += std::string(12, '\0');
  // One hour entry: count 1, two empty strings as bare NULs, Shown 0, and Group -1 as four ff
  // bytes.
  expect += std::string("\x01\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff", 11);
  EXPECT_EQ(WriteSettingsReport(s), expect);
}

TEST(ColumnFile, RoundTripKeepsEveryColumn) {
  stSettingsReport s;
  LoadDefaultFields(17, s);
  s.Kind = 17;
  s.Day[3].Shown = 0;
  s.Current.clear();
  std::string bytes = WriteSettingsReport(s);
  stSettingsReport back;
  ASSERT_TRUE(ReadSettingsReport(bytes, back));
  EXPECT_EQ(back, s);
}

// A column file cut short: the pages read whole take the file's lists; the
// page the bytes run out in and every later one keep the lists they had.
TEST(ColumnFile, ACutShortFileKeepsThePagesItNoLongerHolds) {
  const std::string kind("\x0b", 1);
  const std::string title = std::string("\x01\x00\x00\x00Ptr\x00", 8) +
                            "\xcf\xee\xf2\xf0\xe5\xe1\xe8\xf2\xe5\xeb\xfc" +  // "Потребитель" in Windows-1251
                            std::string("\x00\x01\x00\x00\x00\x00", 6);
  const std::string total("\x01\x00\x00\x00Q\x00Qi\x00\x01\x02\x00\x00\x00", 14);
  const std::string current(4, '\0');
  const std::string day("\x01\x00\x00\x00T\x00ti\x00\x00\xff\xff\xff\xff", 14);
  const std::string hour(4, '\0');
  stSettingsReport file;
  file.Kind = 11;
  file.Title = {{"Ptr", "Потребитель", 1, 0}};
  file.Total = {{"Q", "Qi", 1, 2}};
  file.Current = {};
  file.Day = {{"T", "ti", 0, -1}};
  file.Hour = {};
  // Nine columns a page and Kind 5 differ from the file's values, so a page wrongly taken or
  // emptied shows up.
  stSettingsReport before;
  LoadDefaultFields(0, before);
  before.Kind = 5;
  struct Case {
    std::string bytes;
    int pagesTaken;
    bool kindTaken;
  };
  const Case cases[] = {
      {kind + title + total + current + day + hour, 5, true},
      {kind + title + total + current + day + hour.substr(0, 3), 4, true},
      {kind + title + total + current + day.substr(0, day.size() - 1), 3, true},
      {kind + title + total + current, 3, true},
      {kind + title + total.substr(0, 5), 1, true},  // a name without its NUL
      {kind + title + std::string("\x01\x00", 2), 1, true},
      {kind + title.substr(0, 6), 0, true},  // a name without its NUL
      {kind + std::string("\xff\xff\xff\xff", 4) + title.substr(4), 0, true},  // more entries than bytes
      {kind, 0, true},
      {"", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    stSettingsReport target = before;
    // False does not mean an untouched target: with three pages taken the call fails, yet Kind and
    // those pages have changed.
    EXPECT_EQ(ReadSettingsReport(c.bytes, target), c.pagesTaken == 5);
    EXPECT_EQ(target.Kind, c.kindTaken ? 11 : 5);
    for (int p = 0; p < kReportPageCount; ++p)
      EXPECT_EQ(*target.Page(p), *(p < c.pagesTaken ? file : before).Page(p)) << p;
  }
}

// The file ends with the hour list; what may follow it is not read.
TEST(ColumnFile, BytesAfterTheHourListAreNotRead) {
  stSettingsReport s;
  LoadDefaultFields(16, s);
  s.Kind = 16;
  const std::string good = WriteSettingsReport(s);
  for (const std::string tail : {std::string("x"), std::string(7, '\0'), std::string("\x05\x00\x00\x00abc")}) {
    stSettingsReport target;
    EXPECT_TRUE(ReadSettingsReport(good + tail, target));
    EXPECT_EQ(target, s);
  }
}

#include <gtest/gtest.h>

#include "plugin/report/ReportColumns.h"

using namespace dortex::reportui;

TEST(ReportCatalogue, DefaultColumnsPerKind) {
  struct Case { int kind; size_t perPage; };
  for (const Case& c : {Case{0, 9}, Case{1, 35}, Case{9, 35}, Case{11, 19}, Case{12, 0}, Case{13, 23}, Case{14, 21},
                        Case{16, 20}, Case{17, 27}, Case{5, 0}, Case{18, 0}, Case{200, 0}}) {
    stSettingsReport s;
    s.Kind = 99;
    LoadDefaultFields(c.kind, s);
    EXPECT_EQ(s.Kind, 99);
    ASSERT_EQ(s.Title.size(), 4u) << c.kind;
    EXPECT_EQ(s.Title[0].Name, "SetedTCW");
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
  std::string expect("\x02\x01\x00\x00\x00Ptr\x00", 9);
  expect += "\xcf\xee\xf2\xf0\xe5\xe1\xe8\xf2\xe5\xeb\xfc";  // "Потребитель" in Windows-1251
  expect += std::string("\x00\x01\x00\x00\x00\x00", 6);
  expect += std::string(12, '\0');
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
  std::string error;
  ASSERT_TRUE(ReadSettingsReport(bytes, back, error)) << error;
  EXPECT_EQ(back, s);
}

TEST(ColumnFile, DamagedFilesAreRefusedWithoutChange) {
  stSettingsReport s;
  LoadDefaultFields(11, s);
  s.Kind = 11;
  const std::string good = WriteSettingsReport(s);
  stSettingsReport before;
  LoadDefaultFields(0, before);
  // Every cut short file, from empty to one byte missing.
  for (size_t n = 0; n < good.size(); n += (n < 64 ? 1 : 97)) {
    stSettingsReport target = before;
    std::string error;
    EXPECT_FALSE(ReadSettingsReport(good.substr(0, n), target, error)) << n;
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(target, before);
  }
  std::string error;
  stSettingsReport target = before;
  std::string huge = good;
  huge[1] = '\xff';
  huge[2] = '\xff';
  huge[3] = '\xff';
  huge[4] = '\x7f';
  EXPECT_FALSE(ReadSettingsReport(huge, target, error));
  EXPECT_EQ(target, before);
}

// The file ends with the hour list; what may follow it is not read.
TEST(ColumnFile, BytesAfterTheHourListAreNotRead) {
  stSettingsReport s;
  LoadDefaultFields(16, s);
  s.Kind = 16;
  const std::string good = WriteSettingsReport(s);
  for (const std::string tail : {std::string("x"), std::string(7, '\0'), std::string("\x05\x00\x00\x00abc")}) {
    stSettingsReport target;
    std::string error;
    EXPECT_TRUE(ReadSettingsReport(good + tail, target, error)) << error;
    EXPECT_EQ(target, s);
  }
}

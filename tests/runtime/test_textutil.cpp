#include <gtest/gtest.h>

#include <limits>

#include "runtime/DateTime.h"
#include "runtime/JQException.h"
#include "runtime/TextUtil.h"

TEST(TextUtil, CutNeverSplitsACharacter) {
  char buf[8];
  // Byte capacity is the tighter bound: 7 bytes hold 3 Cyrillic letters.
  CopyTextCut(buf, sizeof buf, "АБВГД", 127);
  EXPECT_STREQ(buf, "АБВ");
  CopyTextCut(buf, sizeof buf, "abcdef", 3);
  EXPECT_STREQ(buf, "abc");
  CopyTextCut(buf, sizeof buf, "", 3);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(Utf8Left("ЖЖЖab", 4), "ЖЖЖa");
  // A damaged sequence counts byte by byte and is never read past the end.
  EXPECT_EQ(Utf8Length(std::string("\xD0", 1)), 1u);
}

// A failure's text keeps its cause within the 127 characters of a result:
// quoted paths lose their folders, and when that is not enough the last
// line comes up after the heading.
TEST(TextUtil, AFailuresTextKeepsItsCauseWithinTheLimit) {
  const std::string heading = "Невозможно сохранить прибор в базе данных";
  const struct {
    std::string text, fitted;
  } cases[] = {
      // A text that fits stays as it is, its path too.
      {heading + "\nI/O error during \"write\" operation for file \"/d/read.fdb\"",
       heading + "\nI/O error during \"write\" operation for file \"/d/read.fdb\""},
      // The path's folders alone are enough.
      {heading + "\nI/O error during \"write\" operation for file \"/home/operator/Документы/Базы/read.fdb\"\nNo space",
       heading + "\nI/O error during \"write\" operation for file \"read.fdb\"\nNo space"},
      // A full disk: the server's last line comes up.
      {heading + "\nI/O error during \"write\" operation for file \"/home/operator/Документы/Базы/read.fdb\"\n"
                 "Error while trying to write to file\nNo space left on device",
       heading + "\nNo space left on device\nI/O error during \"write\" operation for file \"read.fdb\"\n"
                 "Error while trying to write to file"},
  };
  for (const auto& c : cases) {
    const std::string fitted = FitErrorText(c.text, 127);
    EXPECT_EQ(fitted, c.fitted);
    char buf[127 * 4 + 1];
    CopyTextCut(buf, sizeof buf, fitted, 127);
    const std::string kept = buf;
    const size_t last = c.text.rfind('\n');
    EXPECT_NE(kept.find(c.text.substr(last + 1)), std::string::npos) << kept;
  }
}

TEST(TextUtil, CaseFolding) {
  EXPECT_EQ(Utf8ToLower("ВКТ-7 Ёлка ABC"), "вкт-7 ёлка abc");
  EXPECT_TRUE(EqualsNoCase("НРВ-Н30", "нрв-н30"));
  EXPECT_FALSE(EqualsNoCase("НРВ-Н30", "НРВ-Н3"));
  EXPECT_TRUE(EqualsNoCaseAscii("Logging", "LOGGING"));
}

TEST(DateTime, DayNumbersOutsideTheTypeRangeAreRefused) {
  DateParts p = DecodeDateTime(EncodeDateTime(9999, 12, 31, 23, 59, 59));
  EXPECT_EQ(p.year, 9999);
  EXPECT_EQ(p.second, 59);
  EXPECT_EQ(DecodeDateTime(EncodeDate(1, 1, 1)).year, 1);
  for (double bad : {1e300, -1e300, EncodeDate(1, 1, 1) - 1, EncodeDate(10000, 1, 1),
                     std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_FALSE(IsValidDateTime(bad)) << bad;
    EXPECT_THROW(DecodeDateTime(bad), JQException) << bad;
    EXPECT_THROW(FormatDateTime(bad), JQException) << bad;
  }
}

/*
 * Checks the conversions between UTF-8 and the single-byte code pages CP1251 and CP866 in both
 * directions, including the question mark that replaces a character the target lacks.
 */
#include <gtest/gtest.h>

#include "runtime/text/Codepage.h"

TEST(Codepage, Cp1251RoundTrip) {
  const std::string text = "Тепловычислители ВКТ-7 Ёё №5";
  std::string cp = dortex::Utf8ToCp1251(text);
  EXPECT_EQ(cp.size(), 28u);  // one byte a character
  EXPECT_EQ(static_cast<unsigned char>(cp[0]), 0xD2);  // Т
  EXPECT_EQ(static_cast<unsigned char>(cp[26]), 0xB9);  // №
  EXPECT_EQ(dortex::Cp1251ToUtf8(cp), text);
}

TEST(Codepage, Cp866RoundTripOfDeviceUnitText) {
  const std::string units = "Гкал";
  std::string oem = dortex::Utf8ToCp866(units);
  EXPECT_EQ(oem, std::string("\x83\xAA\xA0\xAB"));
  EXPECT_EQ(dortex::Cp866ToUtf8(oem), units);
}

TEST(Codepage, CharactersTheTargetLacksBecomeQuestionMarks) {
  // CP1251 has the euro sign, at 0x88, so only the check mark is replaced. The literal is split
  // because the hex escape would otherwise take in the b.
  EXPECT_EQ(dortex::Utf8ToCp1251("a€b✓c"), std::string("a\x88" "b?c"));
  // The one byte CP1251 does not define.
  EXPECT_EQ(dortex::Cp1251ToUtf8(std::string("x\x98y")), "x?y");
  EXPECT_EQ(dortex::Utf8ToCp1251(""), "");
}

/*
 * Checks the Modbus CRC and the builder of request frames, which puts address, function and data
 * first and then the CRC, low byte first.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "runtime/Extfunctions.h"
#include "runtime/Modbus.h"

TEST(Crc16, CheckValues) {
  const char* check = "123456789";
  EXPECT_EQ(CalcCrc16(reinterpret_cast<const uint8_t*>(check), 9), 0x4B37);
  // With no bytes the result is the CRC's starting value, and the null pointer is acceptable.
  EXPECT_EQ(CalcCrc16(nullptr, 0), 0xFFFF);
  // A frame followed by its CRC (low byte first) checks to zero.
  uint8_t frame[] = {0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD};
  EXPECT_EQ(CalcCrc16(frame, 8), 0x0000);
}

TEST(WriteModbusPaket, BuildsTheRequestFrameByteForByte) {
  const uint8_t data[] = {0x00, 0x00, 0x00, 0x0A};
  uint8_t buf[16];
  std::memset(buf, 0xEE, sizeof buf);
  // len goes in as the capacity of the buffer and comes back as the length of the frame.
  int32_t len = sizeof buf;
  ASSERT_TRUE(WriteModbusPaket(buf, &len, 1, 3, data, 4));
  EXPECT_EQ(len, 8);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 8),
            (std::vector<uint8_t>{0x01, 0x03, 0x00, 0x00, 0x00, 0x0A, 0xC5, 0xCD}));
  EXPECT_EQ(buf[8], 0xEE);
}

TEST(WriteModbusPaket, CapacityBoundary) {
  const uint8_t data[] = {0x00, 0x00, 0x00, 0x0A};
  uint8_t buf[8];
  std::memset(buf, 0xEE, sizeof buf);
  int32_t len = 7;
  // The frame needs 1 + 1 + 4 + 2 = 8 bytes. With room for 7 the call fails, reports 8 through len
  // and leaves the buffer untouched.
  EXPECT_FALSE(WriteModbusPaket(buf, &len, 1, 3, data, 4));
  EXPECT_EQ(len, 8);
  for (uint8_t b : buf) EXPECT_EQ(b, 0xEE);
  len = 8;
  EXPECT_TRUE(WriteModbusPaket(buf, &len, 1, 3, data, 4));
  EXPECT_EQ(buf[7], 0xCD);
  // No data: address, function and CRC.
  len = 8;
  EXPECT_TRUE(WriteModbusPaket(buf, &len, 0x11, 0x11, nullptr, 0));
  EXPECT_EQ(len, 4);
  EXPECT_EQ(CalcCrc16(buf, 4), 0);
}

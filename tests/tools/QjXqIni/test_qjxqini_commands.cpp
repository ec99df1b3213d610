// The command records and the device list of the configurator's tabs.

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/DateTime.h"
#include "tools/QjXqIni/Commands.h"

namespace {

using namespace dortex::qjxqini;

// These tests check the rules for the five device words and for the records the tabs fill before a
// command is sent. A word holds the meter's address in its low seven bits and the 9600 baud flag
// in bit 7; 0 and 0xFFFF both mean an empty slot. Lines on screen skip empty slots, so a line
// number must be turned into a slot before a meter is edited or deleted.
TEST(DeviceList, LinesAndSlots) {
  const DeviceWords w = {5, 0, 0x89, 0xFFFF, 0};
  bool fast = false;
  EXPECT_EQ(DeviceListLines(w, &fast),
            (std::vector<std::string>{"Прибор №1. Сетевой адрес: 5", "Прибор №2. Сетевой адрес: 9"}));
  EXPECT_TRUE(fast);  // the last listed meter decides
  // Both numbers count from 0: the second line is slot 2 because slot 1 is empty.
  EXPECT_EQ(SlotOfLine(w, 1), 2);
  EXPECT_EQ(SlotOfLine(w, 2), -1);
}

TEST(DeviceList, AddEditDelete) {
  DeviceWords w = {5, 0, 9, 0xFFFF, 0};
  ASSERT_TRUE(AddDevice(w, 12));
  EXPECT_EQ(w, (DeviceWords{5, 12, 9, 0xFFFF, 0}));
  // Line 3 is slot 2, whatever slot precedes it.
  ASSERT_TRUE(EditDevice(w, 2, 10));
  EXPECT_EQ(w[2], 10);
  // Its own address is no double when a meter is changed.
  EXPECT_EQ(OtherAddresses(w, 2), (std::vector<uint8_t>{5, 12}));
  ASSERT_TRUE(DeleteDevice(w, 0));
  // The later meters move down one slot, and the freed slots, including the one with 0xFFFF,
  // become 0.
  EXPECT_EQ(w, (DeviceWords{12, 10, 0, 0, 0}));
  DeviceWords full = {1, 2, 3, 4, 5};
  EXPECT_FALSE(AddDevice(full, 6));
  EXPECT_EQ(full, (DeviceWords{1, 2, 3, 4, 5}));
  // Slots run from 0 to 4, so 5 is refused.
  EXPECT_FALSE(DeleteDevice(full, 5));
}

TEST(DeviceList, PreparedWords) {
  const DeviceWords w = {5, 0xFFFF, 0x89, 0x80, 0};
  // 0x80 carries only the speed flag and address 0, so it counts as empty and becomes 0.
  EXPECT_EQ(PreparedWords(w, true), (DeviceWords{0x85, 0, 0x89, 0, 0}));
  EXPECT_EQ(PreparedWords(w, false), (DeviceWords{5, 0, 9, 0, 0}));
}

TEST(Commands, Records) {
  stFunctionParams p;
  FillClockCommand(p, EncodeDateTime(2009, 3, 7, 14, 5, 9, 0));
  EXPECT_EQ(std::vector<uint8_t>(p.ClockBcd, p.ClockBcd + 7),
            (std::vector<uint8_t>{0x09, 0x05, 0x14, 0x07, 0x03, 7, 0x09}));
  FillRtcCommand(p, -30);
  // The correction is sent with 30 added, so -30 to 30 becomes 0 to 60.
  EXPECT_EQ(p.ClockCorrection, 0);
  FillRtcCommand(p, 30);
  EXPECT_EQ(p.ClockCorrection, 60);
  FillDeviceCommand(p, PreparedWords({5, 0xFFFF, 9, 0, 0}, true));
  EXPECT_EQ(p.AdapterDevices[0], 0x85);
  EXPECT_EQ(p.AdapterDevices[1], 0);
  EXPECT_EQ(p.AdapterDevices[2], 0x89);
  // The field is filled with junk first, so the zero checked at its byte 254 shows that old
  // contents are cleared.
  std::memset(p.Text2, 'x', sizeof p.Text2);
  FillModemCommand(p, 450, 1439, {" ATZ ", "OK", "ATA", "RING\r"});
  EXPECT_EQ(p.LineTime1, 450);
  EXPECT_EQ(p.LineTime2, 1439);
  EXPECT_STREQ(p.Text1, "ATZ");
  EXPECT_STREQ(p.Text2, "OK");
  EXPECT_EQ(p.Text2[254], 0);
  EXPECT_STREQ(p.Text4, "RING");
}

TEST(Commands, AdapterAddress) {
  EXPECT_EQ(AdapterAddressOf("0"), 0);
  EXPECT_EQ(AdapterAddressOf("255"), 255);
  // "0255" is refused although its value would fit.
  for (const char* bad : {"", "300", "-1", "1a", "0255"}) EXPECT_EQ(AdapterAddressOf(bad), std::nullopt) << bad;
}

}  // namespace

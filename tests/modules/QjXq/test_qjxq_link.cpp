// The adapter link without a line: frames byte for byte, answer checks,
// error codes, meter scripts and the block fields the answers land in.

#include <gtest/gtest.h>

#include <cstring>

#include "modules/QjXqCore/QjXqLink.h"
#include "modules/QjXqCore/QjXqThread.h"
#include "runtime/Extfunctions.h"

using namespace qjxq;

TEST(QjXqLink, CrcOfTheCheckString) {
  const char* s = "123456789";
  EXPECT_EQ(CalcCrc16(reinterpret_cast<const uint8_t*>(s), 9), 0x4B37);
}

TEST(QjXqLink, FramesByteForByte) {
  struct Case {
    const char* name;
    Bytes frame;
    Bytes want;
  };
  const uint8_t meter5[] = {5, 0};
  const uint8_t addr9[] = {9};
  const Bytes tcw = MeterTcwScript(0x4F, 0x40);
  const Case cases[] = {
      {"connect ЯЖ-01 at 21", BuildRoleRequest(Adapter::Qj, 21, Role::Connect, kFnRead, {}),
       {0x15, 0x00, 0x02, 0x02, 0x00, 0x89, 0x63}},
      {"activate meter 5", BuildRoleRequest(Adapter::Qj, 21, Role::Activate, kFnRead, meter5),
       {0x15, 0x03, 0xF0, 0x05, 0x02, 0x05, 0x00, 0xBD, 0xBB}},
      {"ЦЯ-01 7 new address 9", BuildRoleRequest(Adapter::Xq, 7, Role::NewAddress, kFnWrite, addr9),
       {0x07, 0x10, 0x04, 0x0A, 0x01, 0x09, 0x20, 0xCB}},
      {"cold water 1,5", BuildRoleRequest(Adapter::Qj, 21, Role::Script, kFnRead, tcw),
       {0x15, 0x03, 0xF2, 0x07, 0x0C, 0x01, 0x00, 0x02, 0x01, 0x03, 0x09, 0x03, 0x4F, 0x03, 0x40, 0x08, 0x00, 0x90,
        0x7A}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.frame, c.want) << c.name;
  // A parameter the adapter does not have.
  EXPECT_THROW(BuildRoleRequest(Adapter::Qj, 21, Role::NewAddress, kFnWrite, addr9), JQException);
  EXPECT_EQ(ParamNumber(Adapter::Xq, Role::DeviceList), 8);
  EXPECT_EQ(ParamNumber(Adapter::Qj, Role::DeviceList), 10);
}

TEST(QjXqLink, Scripts) {
  EXPECT_EQ(MeterCurrentScript(81), (Bytes{1, 81, 2, 1, 3, 8, 6, 81, 8, 0}));
  EXPECT_EQ(MeterRecordsScript(24, 12, 12, 3, false), (Bytes{1, 72, 2, 3, 3, 12, 6, 24, 3, 11, 6, 24, 3, 10, 6, 24, 8, 0}));
  EXPECT_EQ(MeterRecordsScript(24, 12, 12, 3, true), (Bytes{1, 72, 2, 3, 3, 12, 6, 24, 10, 2, 8, 0}));
  // A resumed day phase starts with 4; the chain still follows 12.
  EXPECT_EQ(MeterRecordsScript(24, 4, 12, 2, false), (Bytes{1, 48, 2, 3, 3, 4, 6, 24, 3, 11, 6, 24, 8, 0}));
  EXPECT_EQ(NextRecordCommand(7), 11);
  EXPECT_EQ(NextRecordCommand(11), 10);
  EXPECT_EQ(NextRecordCommand(2), 10);
}

TEST(QjXqLink, AnswerChecksAndErrorCodes) {
  Bytes ok{21, 3, 0, 3, 2, 0xAA, 0xBB};
  const uint16_t crc = CalcCrc16(ok.data(), 7);
  ok.push_back(static_cast<uint8_t>(crc));
  ok.push_back(static_cast<uint8_t>(crc >> 8));
  EXPECT_TRUE(PrepareDataAfterRead(ok.data(), 3));
  EXPECT_FALSE(PrepareDataAfterRead(ok.data(), 4));  // another parameter: skipped
  Bytes bad = ok;
  bad[8] ^= 1;
  try {
    PrepareDataAfterRead(bad.data(), 3);
    FAIL();
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1002);
    EXPECT_EQ(e.text, "Несовпадение контрольной суммы");
  }
  struct Code {
    uint8_t code;
    int32_t jq;
    const char* text;
  };
  const Code codes[] = {
      {0, 1100, "Общая ошибка(без конкретизации причины)"},
      {1, 1101, "Недопустимый(неподдерживаемый) код команды"},
      {2, 1102, "Недопустимый(неверный) номер регистра"},
      {3, 1103, "Недопустимое значение в поле данных"},
      {4, 1104, "Внутренняя ошибка прибора"},
      {6, 1105, "Устройство занято"},
      {11, 1106, "Оконечное устройство не ответило"},
      {5, 1100, "Общая ошибка(без конкретизации причины)"},
      {99, 1100, "Общая ошибка(без конкретизации причины)"},
  };
  for (const Code& c : codes) {
    try {
      RaiseDeviceException(c.code);
      FAIL();
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, c.jq) << int(c.code);
      EXPECT_EQ(e.text, c.text) << int(c.code);
    }
  }
}

TEST(QjXqLink, AnswerDataLandsInItsField) {
  stQJXQparams b;
  SetBlockText(b.InitString, "AT&FE0V1");
  // A shorter text without a zero keeps the old bytes behind it.
  const uint8_t at[] = {'A', 'T', 'Z'};
  MergeAnswerData(b, Role::InitString, at, 3);
  EXPECT_EQ(BlockText(b.InitString), "ATZFE0V1");
  const uint8_t general[] = {0xDF, 0xC6, 2, 3, 0x05, 0x30, 0x14, 0x31, 0x12, 0x02, 0x12, 0xEE};
  MergeAnswerData(b, Role::General, general, sizeof general);
  EXPECT_EQ(b.Model, 2);
  EXPECT_EQ(b.Version, 3);
  EXPECT_EQ(b.Clock[6], 0x12);
  EXPECT_EQ(b.LineSeizeTime, 0);  // nothing past the field
  const uint8_t times[] = {0, 0, 0x9F, 0x05};
  MergeAnswerData(b, Role::LineTimes, times, 4);
  EXPECT_EQ(b.LineReleaseTime, 1439);
  const uint8_t list[] = {0x95, 0, 0x16, 0};
  MergeAnswerData(b, Role::DeviceList, list, 4);
  EXPECT_EQ(b.DeviceList[0], 0x95);
  EXPECT_EQ(b.DeviceList[1], 0x16);

  stFunctionParams cmd;
  cmd.AdapterDevices[0] = 0x95;
  cmd.AdapterDevices[4] = -1;
  EXPECT_EQ(WriteData(cmd, Role::DeviceList), (Bytes{0x95, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}));
  std::strcpy(cmd.Text1, "ATZ");
  AppendCarriageReturn(cmd.Text1);
  EXPECT_EQ(WriteData(cmd, Role::InitString), (Bytes{'A', 'T', 'Z', 0x0D}));
  EXPECT_TRUE(WriteData(cmd, Role::OkString).empty());  // an empty text goes with n = 0
  std::memset(cmd.Text3, 'x', kCommandTextSize - 1);
  AppendCarriageReturn(cmd.Text3);  // no room left
  EXPECT_EQ(WriteData(cmd, Role::AnswerString).size(), size_t(kCommandTextSize - 1));
}

// The adapter link without a line: frames byte for byte, answer checks,
// error codes, meter scripts and the block fields the answers land in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "modules/QjXqCore/QjXqLink.h"
#include "modules/QjXqCore/QjXqThread.h"
#include "runtime/Extfunctions.h"

using namespace qjxq;

// Tests the adapter exchange at two levels. The first tests call free functions that build frames
// and meter scripts, check answers and move data between frames, blocks and commands. The later
// ones run AdapterLink over plain functions that take the transport's place and reach the current
// test's line through g_line, so they work only between the fixture's SetUp and TearDown. Such a
// test may load incoming bytes or choose a failure, then runs the link and judges the answer
// buffer, the exception and the recorded reads, writes and RTS calls.
TEST(QjXqLink, CrcOfTheCheckString) {
  const char* s = "123456789";
  // 0x4B37 is the well-known CRC-16/MODBUS check value for these nine digits, so a wrong
  // polynomial, start value or bit order shows here without a frame around it.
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
  // In these frames the parameter number is the fourth byte, the data length the fifth, and the
  // CRC closes the frame low byte first. The cold-water frame has length 0x0C for its 12 script
  // bytes, 01 00 up to 08 00. The connect frame carries function byte 0 although kFnRead is passed
  // in.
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
  // The same role has a different parameter number on the two adapters, so code that builds or
  // matches frames has to go through the role and the adapter, not a fixed number.
  EXPECT_EQ(ParamNumber(Adapter::Xq, Role::DeviceList), 8);
  EXPECT_EQ(ParamNumber(Adapter::Qj, Role::DeviceList), 10);
}

TEST(QjXqLink, Scripts) {
  EXPECT_EQ(MeterCurrentScript(81), (Bytes{1, 81, 2, 1, 3, 8, 6, 81, 8, 0}));
  // The byte after the leading 1 is the whole size expected from the meter: 3 records of 24 bytes
  // give 72. The plain form spells out a command and a 24-byte read per record; the extended form
  // below names the first record and replaces the other two with the pair 10, 2.
  EXPECT_EQ(MeterRecordsScript(24, 12, 12, 3, false), (Bytes{1, 72, 2, 3, 3, 12, 6, 24, 3, 11, 6, 24, 3, 10, 6, 24, 8, 0}));
  EXPECT_EQ(MeterRecordsScript(24, 12, 12, 3, true), (Bytes{1, 72, 2, 3, 3, 12, 6, 24, 10, 2, 8, 0}));
  // A resumed day phase starts with 4; the chain still follows 12.
  EXPECT_EQ(MeterRecordsScript(24, 4, 12, 2, false), (Bytes{1, 48, 2, 3, 3, 4, 6, 24, 3, 11, 6, 24, 8, 0}));
  EXPECT_EQ(NextRecordCommand(7), 11);
  EXPECT_EQ(NextRecordCommand(11), 10);
  EXPECT_EQ(NextRecordCommand(2), 10);
}

TEST(QjXqLink, AnswerChecksAndErrorCodes) {
  // The fifth byte, 2, counts the data bytes, so the CRC covers 5 + 2 = 7 bytes and follows them
  // low byte first.
  Bytes ok{21, 3, 0, 3, 2, 0xAA, 0xBB};
  const uint16_t crc = CalcCrc16(ok.data(), 7);
  ok.push_back(static_cast<uint8_t>(crc));
  ok.push_back(static_cast<uint8_t>(crc >> 8));
  EXPECT_TRUE(PrepareDataAfterRead(ok.data(), 3));
  EXPECT_FALSE(PrepareDataAfterRead(ok.data(), 4));  // another parameter: skipped
  Bytes bad = ok;
  // Flips a bit in the high byte of the CRC and leaves the parameter and data intact, so the
  // checksum is the sole reason to refuse the answer.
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
  // The device codes do not map by adding 1100: 6 becomes 1105 and 11 becomes 1106. Codes without
  // an entry of their own, such as 5 and 99, fall back to the general error 1100.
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
  // Model and Version sit at offsets 2 and 3 and the seven clock bytes at 4 to 10, which makes
  // Clock[6] the second 0x12. The closing 0xEE is one byte more than that and must not spill into
  // later fields.
  const uint8_t general[] = {0xDF, 0xC6, 2, 3, 0x05, 0x30, 0x14, 0x31, 0x12, 0x02, 0x12, 0xEE};
  MergeAnswerData(b, Role::General, general, sizeof general);
  EXPECT_EQ(b.Model, 2);
  EXPECT_EQ(b.Version, 3);
  EXPECT_EQ(b.Clock[6], 0x12);
  EXPECT_EQ(b.LineSeizeTime, 0);  // nothing past the field
  // Two 16-bit words, low byte first: 0x9F, 0x05 is 5 * 256 + 159 = 1439.
  const uint8_t times[] = {0, 0, 0x9F, 0x05};
  MergeAnswerData(b, Role::LineTimes, times, 4);
  EXPECT_EQ(b.LineReleaseTime, 1439);
  const uint8_t list[] = {0x95, 0, 0x16, 0};
  MergeAnswerData(b, Role::DeviceList, list, 4);
  EXPECT_EQ(b.DeviceList[0], 0x95);
  EXPECT_EQ(b.DeviceList[1], 0x16);

  stFunctionParams cmd;
  cmd.AdapterDevices[0] = 0x95;
  // The list is written as five 16-bit words, low byte first, so -1 in the last entry becomes FF
  // FF and untouched entries go out as zeros.
  cmd.AdapterDevices[4] = -1;
  EXPECT_EQ(WriteData(cmd, Role::DeviceList), (Bytes{0x95, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF}));
  std::strcpy(cmd.Text1, "ATZ");
  AppendCarriageReturn(cmd.Text1);
  EXPECT_EQ(WriteData(cmd, Role::InitString), (Bytes{'A', 'T', 'Z', 0x0D}));
  EXPECT_TRUE(WriteData(cmd, Role::OkString).empty());  // an empty text goes with n = 0
  // Fills the text up to its last byte, which stays zero as the terminator. A carriage return put
  // there would leave the text without an end, so the length must remain kCommandTextSize - 1.
  std::memset(cmd.Text3, 'x', kCommandTextSize - 1);
  AppendCarriageReturn(cmd.Text3);  // no room left
  EXPECT_EQ(WriteData(cmd, Role::AnswerString).size(), size_t(kCommandTextSize - 1));
}

// ---- the transaction on a scripted channel ------------------------------------------------

namespace {

// Script and record of one line. Tests reset it by assigning a fresh FakeLine to the same object,
// which clears the records and keeps g_line valid.
struct FakeLine {
  std::vector<uint8_t> in;  // bytes the line delivers
  size_t at = 0;
  int32_t failCode = jq::kNoAnswer;  // what an empty line throws
  std::vector<int32_t> reads;        // sizes asked
  std::vector<std::string> events;   // writes and RTS
  bool timeoutsFail = false;
  COMMTIMEOUTS timeouts{0, 0, 700, 0, 0};
};
// The transport table holds plain function pointers with no room for a test object, so the fakes
// find their line through this global. It does not own the line.
FakeLine* g_line = nullptr;

// Notes the requested size before anything can fail, so reads that throw are counted too. When
// fewer than n bytes are left it copies those, leaves the rest of the buffer alone and still
// returns 1; the return value does not reveal a short read.
int32_t FakeRead(ChannelHandle, void* buffer, int32_t n) {
  g_line->reads.push_back(n);
  if (g_line->at >= g_line->in.size()) throw JQException(g_line->failCode, "Прибор не отвечает");
  const size_t k = std::min<size_t>(static_cast<size_t>(n), g_line->in.size() - g_line->at);
  std::memcpy(buffer, g_line->in.data() + g_line->at, k);
  g_line->at += k;
  return 1;
}
int32_t FakeWrite(ChannelHandle, const void*, int32_t n) {
  g_line->events.push_back("write " + std::to_string(n));
  return 1;
}
int32_t FakeSetRts(ChannelHandle) {
  g_line->events.push_back("set");
  return 1;
}
int32_t FakeClrRts(ChannelHandle) {
  g_line->events.push_back("clr");
  return 1;
}
int32_t FakeGetTimeouts(ChannelHandle, COMMTIMEOUTS* t) {
  // The text is deliberately unlike the one the link reports, so the Timeouts test can see that
  // the link puts its own message in place of the transport's.
  if (g_line->timeoutsFail) throw JQException(jq::kCommandFailed, "other");
  *t = g_line->timeouts;
  return 1;
}
int32_t FakeSetTimeouts(ChannelHandle, const COMMTIMEOUTS* t) {
  g_line->timeouts = *t;
  return 1;
}

class ScriptedLine : public ::testing::Test {
 protected:
  void SetUp() override {
    g_line = &line_;
    ks_.Kind = kTransportSerial;
    ks_.ReadBuffer = FakeRead;
    ks_.WriteBuffer = FakeWrite;
    ks_.SetRTS = FakeSetRts;
    ks_.ClrRTS = FakeClrRts;
    ks_.GetChannelTimeouts = FakeGetTimeouts;
    ks_.SetChannelTimeouts = FakeSetTimeouts;
  }
  void TearDown() override { g_line = nullptr; }
  static Bytes Answer(uint8_t address, uint8_t param, Bytes data) {
    return BuildRequest(address, 3, 0, param, data);  // an answer has the request's form
  }
  // Cuts the two CRC bytes off because ExecuteCmd adds them itself: the 5 bytes left here reach
  // the line as "write 7".
  static Bytes Request(uint8_t address, uint8_t param) {
    Bytes r = BuildRequest(address, 3, 7, param, {});
    r.resize(r.size() - 2);
    return r;
  }
  FakeLine line_;
  stKS ks_;
  uint8_t answer_[kAnswerSize] = {};
};

}  // namespace

TEST_F(ScriptedLine, EchoThenRtsAroundTheAnswer) {
  const Bytes req = Request(7, 8);
  // The echo has a valid CRC, parameter 8 and length 0, so it could pass for an empty answer if it
  // were not removed first. Finding 0x95 at answer_[5], the first data byte, shows that the real
  // answer was taken.
  line_.in = BuildRequest(7, 3, 7, 8, {});  // the echo
  const Bytes a = Answer(7, 8, {0x95, 0});
  line_.in.insert(line_.in.end(), a.begin(), a.end());
  AdapterLink link(&ks_, nullptr, Adapter::Xq);
  link.SetSoftRxTx(true);
  ASSERT_TRUE(link.ExecuteCmd(req, answer_));
  EXPECT_EQ(answer_[5], 0x95);
  EXPECT_EQ(line_.events, (std::vector<std::string>{"write 7", "clr", "set"}));
}

TEST_F(ScriptedLine, FailuresSetRtsDrainTheNPortAndStopRetries) {
  struct Case {
    const char* name;
    Adapter adapter;
    int32_t kind;
    int32_t failCode;
    bool noRetry;
    bool drained;
    bool rtsSet;
  };
  // The kind of transport and the adapter decide the cleanup, the error code decides about
  // retries. RTS is set again after a ЦЯ-01 failure even though SetSoftRxTx was not called here,
  // and code 107 is the one that forbids another attempt.
  const Case cases[] = {
      {"ЯЖ-01 serial", Adapter::Qj, kTransportSerial, jq::kNoAnswer, false, false, false},
      {"ЦЯ-01 serial", Adapter::Xq, kTransportSerial, jq::kNoAnswer, false, false, true},
      {"ЦЯ-01 NPort", Adapter::Xq, kTransportNPort, jq::kNoAnswer, false, true, true},
      {"107", Adapter::Qj, kTransportNPort, 107, true, false, false},
  };
  for (const Case& c : cases) {
    line_ = FakeLine{};
    line_.failCode = c.failCode;
    ks_.Kind = c.kind;
    AdapterLink link(&ks_, nullptr, c.adapter);
    try {
      link.ExecuteCmd(Request(7, 8), answer_);
      ADD_FAILURE() << c.name;
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, c.failCode) << c.name;
    }
    EXPECT_EQ(link.NoRetry(), c.noRetry) << c.name;
    // The drain is recognised by its request for 1024 bytes. On this empty line that read throws
    // as well, and the call must still end with the expected code.
    EXPECT_EQ(std::count(line_.reads.begin(), line_.reads.end(), 1024) == 1, c.drained) << c.name;
    EXPECT_EQ(std::count(line_.events.begin(), line_.events.end(), "set") == 1, c.rtsSet) << c.name;
  }
}

TEST_F(ScriptedLine, BroadcastWritesOnlyAndKeepsTheBuffer) {
  answer_[5] = 0x42;
  AdapterLink link(&ks_, nullptr, Adapter::Xq);
  EXPECT_FALSE(link.ExecuteCmd(Request(255, 8), answer_));
  EXPECT_TRUE(line_.reads.empty());
  EXPECT_EQ(answer_[5], 0x42);
  // The ЯЖ-01 module knows no broadcast: 255 is an address like any other.
  AdapterLink qj(&ks_, nullptr, Adapter::Qj);
  // The link waits for an answer here, and the empty line makes the read throw.
  EXPECT_THROW(qj.ExecuteCmd(Request(255, 8), answer_), JQException);
}

TEST_F(ScriptedLine, AnswersToOtherParametersArePassedOverEightTimes) {
  struct Case {
    const char* name;
    Adapter adapter;
    int foreign;       // answers for parameter 9 before the one asked for
    bool foreignError;  // the foreign answers are error answers (code 4)
    int32_t code;       // 0: the answer is taken
    const char* text;
  };
  // Eight foreign answers are tolerated and the ninth ends the exchange, which keeps a chattering
  // line from holding the command for ever. An error answer is not passed over: it raises its own
  // code even when it names another parameter.
  const Case cases[] = {
      {"ЯЖ-01, eight passed over", Adapter::Qj, 8, false, 0, ""},
      {"ЦЯ-01, eight passed over", Adapter::Xq, 8, false, 0, ""},
      {"ЯЖ-01, a ninth", Adapter::Qj, 9, false, jq::kCommandFailed, "Адаптер присылает ответы на другие запросы"},
      {"ЦЯ-01, a ninth", Adapter::Xq, 9, false, jq::kCommandFailed, "Адаптер присылает ответы на другие запросы"},
      {"ЯЖ-01, an error answer for another parameter", Adapter::Qj, 1, true, 1104, "Внутренняя ошибка прибора"},
      {"ЦЯ-01, an error answer for another parameter", Adapter::Xq, 1, true, 1104, "Внутренняя ошибка прибора"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    line_ = FakeLine{};
    const uint8_t address = c.adapter == Adapter::Qj ? 21 : 7;
    for (int i = 0; i < c.foreign; ++i) {
      Bytes f = Answer(address, 9, {1, 2});
      if (c.foreignError) {
        // An error answer has its own shorter form: function 3 with the top bit set (0x83), the
        // parameter, the error code and the CRC, 6 bytes in all with no length byte.
        f = {address, 0x83, 9, 4};
        const uint16_t crc = CalcCrc16(f.data(), 4);
        f.push_back(static_cast<uint8_t>(crc));
        f.push_back(static_cast<uint8_t>(crc >> 8));
      }
      line_.in.insert(line_.in.end(), f.begin(), f.end());
    }
    const Bytes a = Answer(address, 10, {0x5A, 0});
    line_.in.insert(line_.in.end(), a.begin(), a.end());
    AdapterLink link(&ks_, nullptr, c.adapter);
    try {
      link.ExecuteCmd(Request(address, 10), answer_);
      // Reached when ExecuteCmd returned, so a row that expects an error fails here if nothing was
      // thrown.
      EXPECT_EQ(c.code, 0);
      EXPECT_EQ(answer_[5], 0x5A);
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.text, c.text);
    }
  }
}

TEST_F(ScriptedLine, ShortAnswerFailsOnItsOwnBytes) {
  const Bytes a = Answer(21, 10, {1, 2, 3, 4});
  // The whole answer is 5 + 4 + 2 = 11 bytes and the line delivers 10. The link has to report the
  // missing byte under its own text, not as silence or a checksum mismatch.
  line_.in.assign(a.begin(), a.end() - 1);
  AdapterLink link(&ks_, nullptr, Adapter::Qj);
  try {
    link.ExecuteCmd(Request(21, 10), answer_);
    FAIL();
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, jq::kCommandFailed);
    EXPECT_EQ(e.text, "Неполный ответ адаптера");
  }
}

TEST_F(ScriptedLine, Timeouts) {
  AdapterLink link(&ks_, nullptr, Adapter::Qj);
  // SetTimeouts returns the read constant it replaced, which the caller hands back to
  // RestoreTimeouts afterwards. ЯЖ-01 changes it here because the fixture's transport is serial.
  EXPECT_EQ(link.SetTimeouts(kActivateTimeoutMs), 700);
  EXPECT_EQ(line_.timeouts.ReadTotalTimeoutConstant, 9000u);
  link.RestoreTimeouts(700);
  EXPECT_EQ(line_.timeouts.ReadTotalTimeoutConstant, 700u);
  line_.timeoutsFail = true;
  try {
    link.SetTimeouts(100);
    FAIL();
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, jq::kCommandFailed);
    EXPECT_EQ(e.text, "Невозможно выполнить команду SetTimeouts()");
  }
  // A transport without time-out functions keeps its own.
  ks_.GetChannelTimeouts = nullptr;
  EXPECT_EQ(link.SetTimeouts(100), -1);
}

TEST_F(ScriptedLine, TheModemAdapterSetsTheTimeOutOfAComPortOnly) {
  struct Case {
    Adapter adapter;
    int32_t kind;
    bool changed;
  };
  const Case cases[] = {
      {Adapter::Qj, kTransportSerial, true}, {Adapter::Qj, kTransportModem, false},
      {Adapter::Qj, kTransportNPort, false}, {Adapter::Qj, kTransportTcp, false},
      {Adapter::Xq, kTransportSerial, true}, {Adapter::Xq, kTransportNPort, true},
      {Adapter::Xq, kTransportTcp, true},
  };
  for (const Case& c : cases) {
    line_ = FakeLine{};
    ks_.Kind = c.kind;
    AdapterLink link(&ks_, nullptr, c.adapter);
    const int32_t old = link.SetTimeouts(kActivateTimeoutMs);
    EXPECT_EQ(old, c.changed ? 700 : -1) << c.kind;
    EXPECT_EQ(line_.timeouts.ReadTotalTimeoutConstant, c.changed ? 9000u : 700u) << c.kind;
    // An old value of -1 means that nothing was changed, and restoring it must do nothing. Written
    // as a time-out, it would turn into 4294967295 in the unsigned field.
    link.RestoreTimeouts(old);
    EXPECT_EQ(line_.timeouts.ReadTotalTimeoutConstant, 700u) << c.kind;
  }
}

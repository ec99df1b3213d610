// The VKT-7 frames and the reply check, over a scripted link that records
// what is written and hands out canned reply bytes.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestEnv.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"
#include "runtime/Logging.h"
#include "devices/Doz7/Protocol.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The fixture passes the address of this struct as the channel handle, so the link functions below
// work on the test's own object. bytesRead adds up over reads until a test sets it back to zero.
struct ScriptLink {
  Bytes written;
  std::deque<uint8_t> pending;
  int bytesRead = 0;
  int errorAfterRead = 0;  // the system's last error code a read leaves (0: untouched)
};

ScriptLink* L(ChannelHandle h) { return static_cast<ScriptLink*>(h); }

// Appends, so a frame written in several pieces still ends up whole in written. Returning n
// reports a complete write.
int32_t LinkWrite(ChannelHandle h, const void* d, int32_t n) {
  auto* p = static_cast<const uint8_t*>(d);
  L(h)->written.insert(L(h)->written.end(), p, p + n);
  return n;
}
// Like a transport: what is there, fewer bytes at the end of the script, a
// failure when nothing came at all.
int32_t LinkRead(ChannelHandle h, void* b, int32_t n) {
  ScriptLink* l = L(h);
  // Thrown only if the queue is empty on entry. With 7 bytes pending, a read of 9 returns 7 and
  // leaves the shortage for the protocol to notice.
  if (l->pending.empty()) throw JQException(jq::kNoAnswer, "Прибор не отвечает");
  int32_t got = 0;
  auto* out = static_cast<uint8_t*>(b);
  while (got < n && !l->pending.empty()) {
    out[got++] = l->pending.front();
    l->pending.pop_front();
  }
  l->bytesRead += got;
  // Set as the last step of the read, so that the protocol finds this value if it asks for the
  // system error straight afterwards.
  if (l->errorAfterRead) errno = l->errorAfterRead;
  return got;
}
// Serves for both buffer clears and deliberately leaves pending alone. Tests queue the answer
// before they issue the command, so a clear that emptied the queue would throw the answer away.
int32_t LinkNop(ChannelHandle) { return 1; }

// Appends the checksum low byte first: the GetDateInterval request ends in A8 3D for the checksum
// 0x3DA8. The frame is taken by value, so the caller's bytes stay as they were.
Bytes WithCrc(Bytes f) {
  uint16_t crc = CalcCrc16(f.data(), static_cast<int32_t>(f.size()));
  f.push_back(static_cast<uint8_t>(crc));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

// Builds a request. The two FF bytes are put in front after the checksum is computed, so it does
// not cover them. SetDataType with type 6 gives 2 + 2 + 7 + 2 = 13 bytes.
Bytes Frame(uint8_t function, Bytes data) {
  Bytes packet{0x00, function};
  packet.insert(packet.end(), data.begin(), data.end());
  packet = WithCrc(packet);
  Bytes f{0xFF, 0xFF};
  f.insert(f.end(), packet.begin(), packet.end());
  return f;
}

// The answer to an accepted setting; unlike a request, it has no FF bytes in front. The tests use
// it for other registers too, and those commands succeed, so the register named in the answer is
// not compared.
const Bytes kWriteOk = WithCrc({0x00, 0x10, 0x3F, 0xFF, 0x00, 0x00});

class Doz7Frames : public ::testing::Test {
 protected:
  // proto_ has already been constructed when this body runs. It sees these functions because it
  // was given the address of ks_, not the pointers themselves.
  Doz7Frames() {
    ks_.WriteBuffer = &LinkWrite;
    ks_.ReadBuffer = &LinkRead;
    ks_.ClearInputBuffer = &LinkNop;
    ks_.ClearOutputBuffer = &LinkNop;
  }
  // Adds to what is still queued. After a command that may leave bytes unread, pending has to be
  // cleared first, or the old bytes would start the next reply.
  void Answer(const Bytes& b) { link_.pending.insert(link_.pending.end(), b.begin(), b.end()); }
  // Returns the exception for inspection, or nothing if the call succeeded. Exceptions of other
  // types pass through and fail the test.
  std::optional<JQException> Thrown(const std::function<void()>& f) {
    try {
      f();
    } catch (const JQException& e) {
      return e;
    }
    return std::nullopt;
  }

  ScriptLink link_;
  stKS ks_;
  Doz7Protocol proto_{&ks_, &link_};
  Doz7Reply reply_;
};

struct FrameCase {
  const char* name;
  std::function<void(Doz7Protocol&, Doz7Reply&)> command;
  Bytes expected;
  Bytes answer;
};

TEST_F(Doz7Frames, EveryCommandSendsItsFrame) {
  // 16 data bytes, because GetVersion takes the model code from data byte 15, here 2. The other
  // read commands accept the same reply, as they check no more than its form here.
  const Bytes readOk = WithCrc({0x00, 0x03, 0x10, 0x27, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02});
  const uint8_t date[4] = {5, 3, 12, 23};
  // Values go out low byte first: sector 1320 is 0x0528 and is sent as 28 05. Some read requests
  // carry two zero bytes after the checksum and others end with it, so the frames are compared
  // byte for byte.
  const std::vector<FrameCase> cases = {
      {"GetVersionServer", [](auto& p, auto& r) { p.GetVersionServer(r); },
       {0xFF, 0xFF, 0x00, 0x10, 0x3F, 0xFF, 0x00, 0x00, 0xCC, 0x80, 0x00, 0x00, 0x00, 0x64, 0x54}, kWriteOk},
      {"GetVersion", [](auto& p, auto& r) { p.GetVersion(r); },
       {0xFF, 0xFF, 0x00, 0x03, 0x3F, 0xF9, 0x00, 0x00, 0x98, 0x3E, 0x00, 0x00}, readOk},
      {"GetCurrentDB", [](auto& p, auto& r) { p.GetCurrentDB(r); },
       {0xFF, 0xFF, 0x00, 0x03, 0x3F, 0xE9, 0x00, 0x01, 0x58, 0x3B, 0x00, 0x00}, readOk},
      {"GetActiveElements", [](auto& p, auto& r) { p.GetActiveElements(r); },
       {0xFF, 0xFF, 0x00, 0x03, 0x3F, 0xFC, 0x00, 0x00, 0x88, 0x3F, 0x00, 0x00}, readOk},
      {"GetDateInterval", [](auto& p, auto& r) { p.GetDateInterval(r); },
       {0xFF, 0xFF, 0x00, 0x03, 0x3F, 0xF6, 0x00, 0x00, 0xA8, 0x3D}, readOk},
      {"GetFlashSector", [](auto& p, auto& r) { p.GetFlashSector(r); },
       {0xFF, 0xFF, 0x00, 0x03, 0x3F, 0xF8, 0x00, 0x00, 0xC9, 0xFE}, readOk},
      {"GetCurrentDate", [](auto& p, auto& r) { p.GetCurrentDate(r); },
       {0xFF, 0xFF, 0x00, 0x03, 0x3F, 0xFB, 0x00, 0x00, 0x39, 0xFE}, readOk},
      {"GetData", [](auto& p, auto& r) { p.GetData(r); },
       {0xFF, 0xFF, 0x00, 0x03, 0x3F, 0xFE, 0x00, 0x00, 0x29, 0xFF}, readOk},
      {"SetFlashSector", [](auto& p, auto& r) { p.SetFlashSector(r, 1320); },
       Frame(16, {0x3F, 0xF7, 0x00, 0x00, 0x02, 0x28, 0x05}), kWriteOk},
      {"SetCurrentDate", [&](auto& p, auto& r) { p.SetCurrentDate(r, date); },
       Frame(16, {0x3F, 0xFB, 0x00, 0x00, 0x04, 0x05, 0x03, 0x0C, 0x17}), kWriteOk},
      {"SetDataType", [](auto& p, auto& r) { p.SetDataType(r, 6); },
       Frame(16, {0x3F, 0xFD, 0x00, 0x00, 0x02, 0x06, 0x00}), kWriteOk},
      {"SetActiveElements", [](auto& p, auto& r) {
         Doz7ElementList l(2);
         // An element takes six bytes: a four-byte number and a two-byte length, both low byte
         // first. Number 0x40000000 | 15 with length 2 becomes 0F 00 00 40 02 00, so two elements
         // give the byte count 12.
         l[0].number = 0x40000000 | 15, l[0].length = 2;
         l[1].number = 0x40000000 | 53, l[1].length = 7;
         p.SetActiveElements(r, l);
       },
       Frame(16, {0x3F, 0xFF, 0x00, 0x00, 12, 15, 0, 0, 0x40, 2, 0, 53, 0, 0, 0x40, 7, 0}), kWriteOk},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.name);
    link_.written.clear();
    link_.pending.clear();
    Answer(c.answer);
    c.command(proto_, reply_);
    EXPECT_EQ(link_.written, c.expected);
    // The reply's length includes the two checksum bytes. Together with the empty queue below,
    // this shows that the protocol read exactly one reply.
    EXPECT_EQ(reply_.length, static_cast<int32_t>(c.answer.size()));
    EXPECT_TRUE(link_.pending.empty());
  }
}

TEST_F(Doz7Frames, ActiveListFillsThePacketUpTo41Elements) {
  Doz7ElementList list(22);
  for (auto& e : list) e.number = 0x40000000, e.length = 2;
  Answer(kWriteOk);
  proto_.SetActiveElements(reply_, list);
  // The FF pair, then address and function, then 137 bytes (register 2, zeros 2, byte count 1,
  // elements 22 * 6 = 132), then the checksum. The byte count is at index 8, counting the FF pair.
  ASSERT_EQ(link_.written.size(), 2u + 2 + 137 + 2);
  EXPECT_EQ(link_.written[8], 132);

  link_.written.clear();
  list.resize(41);
  Answer(kWriteOk);
  proto_.SetActiveElements(reply_, list);
  // 41 * 6 = 246 bytes of elements plus 9 of framing make a packet of 255, not counting the FF
  // pair.
  EXPECT_EQ(link_.written.size(), 2u + 255);

  link_.written.clear();
  list.resize(42);
  // 42 elements would need 252 + 9 = 261 bytes. The list is refused before anything is written, so
  // no answer is queued for it.
  auto e = Thrown([&] { proto_.SetActiveElements(reply_, list); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1003);
  EXPECT_EQ(e->text, "Невозможно выполнить команду SetActiveElements()");
  EXPECT_TRUE(link_.written.empty());
}

TEST_F(Doz7Frames, ExceptionAnswerIsAWholeReply) {
  // An exception answer carries the function with its top bit set (0x83 for 3, 0x90 for 16) and
  // then the code. It is 6 bytes with its checksum, and its third byte must not be taken for a
  // data count.
  Answer(WithCrc({0x00, 0x83, 0x03, 0x00}));
  EXPECT_FALSE(proto_.GetDateInterval(reply_));
  EXPECT_EQ(link_.bytesRead, 6);
  EXPECT_TRUE(reply_.IsExceptionCode(3));

  Answer(WithCrc({0x00, 0x90, 0x03, 0x00}));
  EXPECT_FALSE(proto_.SetCurrentDate(reply_, std::array<uint8_t, 4>{1, 1, 24, 23}.data()));
  Answer(WithCrc({0x00, 0x90, 0x03, 0x00}));
  EXPECT_FALSE(proto_.SetFlashSector(reply_, 1320));
  // Another code is an answer too: the caller looks at it.
  Answer(WithCrc({0x00, 0x83, 0x05, 0x00}));
  proto_.GetData(reply_);
  EXPECT_TRUE(reply_.IsExceptionCode(5));
  Answer(WithCrc({0x00, 0x83, 0x02, 0x00}));
  // True does not mean that dates arrived: code 3 makes GetDateInterval return false, while code 2
  // still gives true and stays in the reply.
  EXPECT_TRUE(proto_.GetDateInterval(reply_));
}

TEST_F(Doz7Frames, ARefusedSettingFailsTheCommand) {
  const uint8_t date[4] = {1, 1, 24, 23};
  // SetDataType throws for code 3 as well. SetFlashSector and SetCurrentDate return false for that
  // code, so they are tried here with codes 4 and 1. The expected frames are left empty because
  // this test does not compare them.
  const std::vector<FrameCase> cases = {
      {"SetDataType", [](auto& p, auto& r) { p.SetDataType(r, 1); }, {}, WithCrc({0x00, 0x90, 0x03, 0x00})},
      {"SetDataType", [](auto& p, auto& r) { p.SetDataType(r, 0); }, {}, WithCrc({0x00, 0x90, 0x02, 0x00})},
      {"SetFlashSector", [](auto& p, auto& r) { p.SetFlashSector(r, 1320); }, {}, WithCrc({0x00, 0x90, 0x04, 0x00})},
      {"SetCurrentDate", [&](auto& p, auto& r) { p.SetCurrentDate(r, date); }, {}, WithCrc({0x00, 0x90, 0x01, 0x00})},
  };
  for (const auto& c : cases) {
    Answer(c.answer);
    auto e = Thrown([&] { c.command(proto_, reply_); });
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->code, 1003) << c.name;
    EXPECT_EQ(e->text, std::string("Невозможно выполнить команду ") + c.name + "()");
  }
  // The same protocol object accepts a setting right after the refusals, since each refusal was
  // read to its end and left no bytes behind.
  Answer(kWriteOk);
  EXPECT_TRUE(proto_.SetDataType(reply_, 1));
}

TEST_F(Doz7Frames, EmptyReadReplyIsFiveBytes) {
  Answer(WithCrc({0x00, 0x03, 0x00}));
  proto_.GetData(reply_);
  // Address, function, a zero count and the checksum. Reading 6 bytes, as for an exception answer,
  // would wait for a byte that never comes.
  EXPECT_EQ(link_.bytesRead, 5);
  EXPECT_EQ(reply_.length, 5);
  EXPECT_EQ(reply_.DataCount(), 0);
}

struct FailCase {
  const char* name;
  Bytes answer;
  int32_t code;
  const char* text;
  // How many bytes were taken from the link before the failure, which shows the stage at which the
  // reply was given up.
  int bytesRead;
};

TEST_F(Doz7Frames, BadRepliesFailWithTheirCodesAndAreLoggedOnce) {
  TestSettings env;
  env.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  std::filesystem::create_directories(env.docs() + "/Dortex");
  // The setting and the folder are in place before the logging state is reset. The assertion below
  // ends the test if logging is still off, because counting log lines would then prove nothing.
  ResetLoggingState();
  ASSERT_TRUE(IsLoggingEnabled());

  Bytes badCrc = WithCrc({0x00, 0x03, 0x02, 0x11, 0x22});
  badCrc.back() ^= 0xFF;
  Bytes shortReply = WithCrc({0x00, 0x03, 0x04, 0x11, 0x22, 0x33, 0x44});
  // The whole reply is 3 + 4 + 2 = 9 bytes. Cutting it to 7 removes the checksum but leaves a
  // header that still promises four data bytes.
  shortReply.resize(shortReply.size() - 2);
  // Function 4 is rejected after the three header bytes, so the rest of its reply stays in the
  // queue. Silence keeps the code and text thrown by the link itself.
  const std::vector<FailCase> cases = {
      {"bad checksum", badCrc, 1002, "Несовпадение контрольной суммы", 7},
      {"short answer", shortReply, 1002, "Несовпадение контрольной суммы", 7},
      {"silence", {}, 2, "Прибор не отвечает", 0},
      {"function 4", WithCrc({0x00, 0x04, 0x01, 0x00}), 1003, "Невозможно выполнить команду ExecuteCmd()", 3},
      {"short exception", {0x00, 0x83, 0x03}, 1002, "Несовпадение контрольной суммы", 3},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    // The rejected function leaves unread bytes, which would otherwise become the start of the
    // next case's reply.
    link_.pending.clear();
    link_.bytesRead = 0;
    Answer(c.answer);
    auto e = Thrown([&] { proto_.GetData(reply_); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->text, c.text);
    EXPECT_EQ(link_.bytesRead, c.bytesRead);
    // A failed command leaves length 0, so a caller that kept the reply object cannot mistake an
    // earlier reply for a new one.
    EXPECT_EQ(reply_.length, 0);

    std::ifstream log(LogPath());
    std::string line, all;
    int lines = 0;
    while (std::getline(log, line)) ++lines, all += line;
    EXPECT_EQ(lines, 1) << all;
    EXPECT_NE(all.find("[ERROR] [ExecuteCmd] [ВКТ-7] "), std::string::npos) << all;
  }
}

TEST_F(Doz7Frames, AnUnknownFunctionIsLoggedWithTheSystemsLastError) {
  TestSettings env;
  env.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  std::filesystem::create_directories(env.docs() + "/Dortex");
  ResetLoggingState();
  // Two different errors, so a fixed text in the log could not pass for both. The expected line
  // carries the system's own message in square brackets.
  for (int error : {ENOBUFS, EIO}) {
    SCOPED_TRACE(error);
    ClearLog();
    link_.pending.clear();
    link_.errorAfterRead = error;
    Answer(WithCrc({0x00, 0x04, 0x01, 0x00}));
    auto e = Thrown([&] { proto_.GetData(reply_); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "Невозможно выполнить команду ExecuteCmd()");
    std::ifstream log(LogPath());
    std::string all((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find(std::string("[ExecuteCmd] [ВКТ-7] Невозможно выполнить команду [") + std::strerror(error) + "]"),
              std::string::npos)
        << all;
  }
}

TEST_F(Doz7Frames, ARefusedSettingIsLoggedAsTheCommandsFailure) {
  TestSettings env;
  env.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  std::filesystem::create_directories(env.docs() + "/Dortex");
  ResetLoggingState();
  const uint8_t date[4] = {5, 3, 12, 23};
  struct Case {
    const char* name;
    std::function<void()> command;
  };
  const Case cases[] = {
      {"SetDataType", [&] { proto_.SetDataType(reply_, 1); }},
      {"SetFlashSector", [&] { proto_.SetFlashSector(reply_, 1320); }},
      {"SetCurrentDate", [&] { proto_.SetCurrentDate(reply_, date); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    link_.pending.clear();
    // Code 4 makes all three commands throw. With code 3, SetFlashSector and SetCurrentDate would
    // just return false.
    Answer(WithCrc({0x00, 0x90, 0x04, 0x00}));
    auto e = Thrown(c.command);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, 1003);
    EXPECT_EQ(e->text, std::string("Невозможно выполнить команду ") + c.name + "()");
    std::ifstream log(LogPath());
    std::string line, all;
    int lines = 0;
    while (std::getline(log, line)) ++lines, all += line;
    EXPECT_EQ(lines, 1) << all;
    const std::string expected = std::string("[") + c.name + "] [ВКТ-7] Невозможно выполнить команду";
    // Guards the subtraction below: with a shorter log the unsigned difference would wrap round
    // and substr would throw.
    ASSERT_GE(all.size(), expected.size()) << all;
    // The line must end with the command's message, so no system error in brackets may follow it,
    // unlike for an unknown function.
    EXPECT_EQ(all.substr(all.size() - expected.size()), expected) << all;
  }
}

TEST_F(Doz7Frames, StaleBytesCannotCompleteAShortReply) {
  // A whole reply, then the same request answered by only its first half:
  // the buffer still holds the old tail, which must not pass as the answer.
  Bytes whole = WithCrc({0x00, 0x03, 0x02, 0x11, 0x22});
  Answer(whole);
  proto_.GetData(reply_);
  // Four of the seven bytes: 00 03 02 11. Joined to the old 22 and the old checksum they would
  // form a valid frame, so the number of bytes received has to decide, not the checksum alone.
  Answer(Bytes(whole.begin(), whole.begin() + 4));
  auto e = Thrown([&] { proto_.GetData(reply_); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1002);
}

TEST_F(Doz7Frames, RepliesTooShortForTheirUseFailWithTheCommand) {
  // A version answer with 3 data bytes: the model code at data byte 15 is
  // not there.
  Answer(WithCrc({0x00, 0x03, 0x03, 0x19, 0x00, 0x00}));
  auto e = Thrown([&] { proto_.GetVersion(reply_); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1003);
  EXPECT_EQ(e->text, "Невозможно выполнить команду GetVersion()");

  // The readers of the reading procedure check the byte count as well.
  Answer(WithCrc({0x00, 0x03, 0x04, 0x05, 0x00, 0x41, 0x41}));  // unit text claims 5 bytes, has 2
  // GetData itself succeeds, as the frame is well formed with four data bytes. The readers below
  // all work on this one reply, and the ones whose text is checked name the command that should
  // have fetched their data.
  proto_.GetData(reply_);
  e = Thrown([&] { Doz7UnitText(reply_, 1); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "Невозможно выполнить команду GetData()");
  e = Thrown([&] { Doz7TextFormat(reply_); });
  ASSERT_TRUE(e);
  e = Thrown([&] { Doz7FlashColdWater(reply_); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "Невозможно выполнить команду GetFlashSector()");
  e = Thrown([&] { Doz7DeviceClock(reply_, 0x27); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "Невозможно выполнить команду GetCurrentDate()");
  Doz7Date h, d;
  e = Thrown([&] { Doz7ArchiveStart(reply_, &h, &d); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "Невозможно выполнить команду GetDateInterval()");
}

TEST(Doz7Reply, CrcCheckCoversTheBytesBeforeIt) {
  Bytes b = WithCrc({0x00, 0x03, 0x01, 0x7F});
  // The length passed is that of the bytes before the checksum: 4 here, with the checksum read
  // from bytes 4 and 5.
  EXPECT_TRUE(PrepareDataAfterRead(b.data(), 4));
  // Changes a data byte but not the checksum, so the two no longer agree.
  b[3] = 0x7E;
  try {
    PrepareDataAfterRead(b.data(), 4);
    FAIL();
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1002);
  }
}

TEST(Doz7Reply, UnitTextAndCode) {
  struct Case {
    Bytes data;
    int32_t format;
    const char* text;
    int32_t code;
  };
  // "Гкал", "ГДж" in CP866
  const Bytes gcal = {0x83, 0xAA, 0xA0, 0xAB};
  const Bytes gj = {0x83, 0x84, 0xA6};
  // Format 0 has no length: the text is padded with spaces to seven bytes, and the reader has to
  // drop the padding.
  auto fixed = [](Bytes t) {
    t.resize(7, ' ');
    return t;
  };
  // Format 1 starts with a two-byte length, low byte first, followed by that many characters.
  auto counted = [](Bytes t) {
    Bytes d{static_cast<uint8_t>(t.size()), 0};
    d.insert(d.end(), t.begin(), t.end());
    return d;
  };
  Bytes both = gj;
  both.insert(both.end(), gcal.begin(), gcal.end());
  // When a text names both units, "Гкал" decides although "ГДж" comes first. A text with neither
  // gives 2. An unknown format gives an empty text, whose code is -1.
  const std::vector<Case> cases = {
      {fixed(gcal), 0, "Гкал", 0},
      {counted(gj), 1, "ГДж", 1},
      {counted({'M', 'W', 'h'}), 1, "MWh", 2},
      {counted(both), 1, "ГДжГкал", 0},
      {fixed(gcal), 2, "", -1},
  };
  for (const Case& c : cases) {
    Doz7Reply r;
    Bytes f = WithCrc([&] {
      Bytes h{0x00, 0x03, static_cast<uint8_t>(c.data.size())};
      h.insert(h.end(), c.data.begin(), c.data.end());
      return h;
    }());
    // Fills the reply by hand in place of a command, so the length has to be set too, with the
    // checksum counted in.
    std::copy(f.begin(), f.end(), r.bytes);
    r.length = static_cast<int32_t>(f.size());
    std::string t = Doz7UnitText(r, c.format);
    EXPECT_EQ(t, c.text);
    EXPECT_EQ(Doz7UnitCode(t), c.code);
  }
}

TEST(Doz7Reply, DateBytes) {
  Doz7Date d = Doz7Date::FromDateTime(EncodeDateTime(2012, 3, 5, 23, 0, 0));
  EXPECT_EQ(d.day, 5);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.year, 12);
  EXPECT_EQ(d.hour, 23);
  TDateTime t = 0;
  // The fields are day, month, year less 2000 and hour, followed by two that are zero here. 29
  // February is valid in 2024 but not in 2023, and month 13 and hour 24 are refused rather than
  // carried over.
  EXPECT_TRUE((Doz7Date{29, 2, 24, 23, 0, 0}.ToDateTime(&t)));
  EXPECT_FALSE((Doz7Date{29, 2, 23, 23, 0, 0}.ToDateTime(&t)));
  EXPECT_FALSE((Doz7Date{1, 13, 23, 0, 0, 0}.ToDateTime(&t)));
  EXPECT_FALSE((Doz7Date{1, 1, 23, 24, 0, 0}.ToDateTime(&t)));
}

}  // namespace

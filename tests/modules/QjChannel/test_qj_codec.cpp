// The adapter's command layer byte for byte: every command raw and framed,
// the frame gathering and the answer walk.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "modules/QjChannel/ChanelCore.h"
#include "modules/QjChannel/Qj02Codec.h"

namespace {

using dortex::qj::Gathering;
using dortex::qj::TChanelObject;
using dortex::qj::TQj02Chanel;
using Bytes = std::vector<uint8_t>;

// Reads two digits at every third character, so the byte pairs must be parted by exactly one
// character. A trailing space is harmless: "00 BF 40" and "00 BF 40 " both give three bytes.
Bytes Hex(const std::string& s) {
  Bytes out;
  for (size_t i = 0; i + 1 < s.size(); i += 3) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// A transport that keeps what is written.
class Capture : public TChanelObject {
 public:
  // Appends, so a command sent in several writes compares the same as one sent in a single write.
  bool Write(const uint8_t* data, int32_t length) override {
    written.insert(written.end(), data, data + length);
    return true;
  }
  Bytes written;
};

// One command and the bytes expected on the wire: raw as the stream layer writes it, framed as the
// framed layer does.
struct CommandCase {
  const char* name;
  std::function<void(TQj02Chanel&)> send;
  const char* raw;
  const char* framed;
};

const uint8_t kUart1Data[] = {0xAA, 0xBB};
// The same value as the frame flag, so the framed form has to carry it as 7D 5E while the raw form
// keeps 7E.
const uint8_t kUart2Data[] = {0x7E};
// Two words of two bytes; the command is given the count 2, and the four bytes go out in the order
// they stand here.
const uint8_t kNrvWords[] = {1, 0, 2, 3};
// A complete Modbus request with its own checksum C4 0B. The command carries it as plain data and
// adds a second checksum, FF 99, over the whole.
const uint8_t kModbus[] = {1, 3, 0, 0, 0, 2, 0xC4, 0x0B};

// Numbers of two bytes go low byte first: 0x1234 is sent as 34 12 and 1000 as E8 03. In the framed
// form 7E stands at both ends, and bytes below 20, 7D and 7E are sent as 7D followed by the byte
// XOR 20 (all hex). 19 thus becomes 7D 39, while 20 itself stays as it is. The checksum is escaped
// too, as 1A to 7D 3A in the activation command.
const CommandCase kCommands[] = {
    {"connection request", [](TQj02Chanel& c) { c.SendConnectionRequest(); }, "00 BF 40", "7E 7D 20 BF 40 7E"},
    {"UDP redirection", [](TQj02Chanel& c) { c.ChangeUdpPort(3, 0); }, "01 03 00 00 F1 D8",
     "7E 7D 21 7D 23 7D 20 7D 20 F1 D8 7E"},
    {"activation", [](TQj02Chanel& c) { c.SendConnectAction(25); }, "02 19 C1 1A", "7E 7D 22 7D 39 C1 7D 3A 7E"},
    {"repeat", [](TQj02Chanel& c) { c.RepeatQueue(1, 0x1234); }, "03 01 34 12 C7 6D",
     "7E 7D 23 7D 21 34 7D 32 C7 6D 7E"},
    {"password", [](TQj02Chanel& c) { c.SendPassword("secret"); }, "05 73 65 63 72 65 74 00 00 28 D9",
     "7E 7D 25 73 65 63 72 65 74 7D 20 7D 20 28 D9 7E"},
    {"password cut to eight", [](TQj02Chanel& c) { c.SendPassword("secretXYtail"); }, "05 73 65 63 72 65 74 58 59 D3 23",
     "7E 7D 25 73 65 63 72 65 74 58 59 D3 23 7E"},
    {"UART 1 parameters", [](TQj02Chanel& c) { c.SetUart1Params(3, 1000, 50, 9000, 0, 0); },
     "10 00 00 03 E8 03 32 00 28 23 00 DA F0",
     "7E 7D 30 7D 20 7D 20 7D 23 E8 7D 23 32 7D 20 28 23 7D 20 DA F0 7E"},
    {"UART 1 packet", [](TQj02Chanel& c) { c.SendRecvUart1(kUart1Data, 2, 0, 7); }, "11 07 00 00 00 02 00 AA BB B4 2D",
     "7E 7D 31 7D 27 7D 20 7D 20 7D 20 7D 22 7D 20 AA BB B4 2D 7E"},
    {"signals", [](TQj02Chanel& c) { c.SetSignals(2, 1, 0); }, "12 00 00 06 85 5E", "7E 7D 32 7D 20 7D 20 7D 26 85 5E 7E"},
    {"UART 2 parameters", [](TQj02Chanel& c) { c.SetUart2Params(5, 300, 20, 0, 0); },
     "20 00 00 05 2C 01 14 00 00 00 00 B1 0B",
     "7E 20 7D 20 7D 20 7D 25 2C 7D 21 7D 34 7D 20 7D 20 7D 20 7D 20 B1 7D 2B 7E"},
    {"UART 2 packet", [](TQj02Chanel& c) { c.SendRecvUart2(kUart2Data, 1, 0, 9); }, "21 09 00 00 00 01 00 7E CB 3F",
     "7E 21 7D 29 7D 20 7D 20 7D 20 7D 21 7D 20 7D 5E CB 3F 7E"},
    {"Nrv operation list", [](TQj02Chanel& c) { c.NrvRequest(kNrvWords, 2, 0x0102); }, "40 02 01 02 00 01 00 02 03 EB 55",
     "7E 40 7D 22 7D 21 7D 22 7D 20 7D 21 7D 20 7D 22 7D 23 EB 55 7E"},
    {"Modbus packet", [](TQj02Chanel& c) { c.ModbusRequest(kModbus, 8, 1); },
     "50 01 00 08 00 01 03 00 00 00 02 C4 0B FF 99",
     "7E 50 7D 21 7D 20 7D 28 7D 20 7D 21 7D 23 7D 20 7D 20 7D 20 7D 22 C4 7D 2B FF 99 7E"},
};

TEST(Qj02Commands, EveryCommandRawAndFramed) {
  for (const CommandCase& c : kCommands) {
    // Declared before the layers, which hold pointers to them, so they are destroyed after them.
    Capture raw, framed;
    TQj02Chanel rawLayer(&raw, Gathering::kStream), framedLayer(&framed, Gathering::kFramed);
    c.send(rawLayer);
    c.send(framedLayer);
    EXPECT_EQ(raw.written, Hex(c.raw)) << c.name;
    EXPECT_EQ(framed.written, Hex(c.framed)) << c.name;
  }
}

// A layer that keeps each block handed to the walk, and the events raised.
class Recorder : public TQj02Chanel {
 public:
  // Handlers turn the events into short strings with decimal numbers, so a test can compare the
  // whole sequence at once.
  explicit Recorder(Gathering g) : TQj02Chanel(&transport, g) {
    OnModbusAnwer = [this](uint16_t id, uint16_t n, const uint8_t* d) {
      events.push_back("modbus " + std::to_string(id) + ":" + std::string(d, d + n));
    };
    OnSendRecvUart1Anwer = [this](uint16_t id, uint16_t req, uint16_t n, const uint8_t* d) {
      events.push_back("uart1 " + std::to_string(id) + ":" + std::string(d, d + n));
    };
    // The parts are id, error and command: the answer D0 05 00 07 gives "error 5/7/80", 80 being
    // hex 50, the type byte without its top bit.
    OnCommandError = [this](uint16_t id, uint8_t e, uint8_t c) {
      events.push_back("error " + std::to_string(id) + "/" + std::to_string(e) + "/" + std::to_string(c));
    };
    OnConnectActionAnsver = [this](uint8_t a) { events.push_back("action " + std::to_string(a)); };
  }
  // Keeps the block before the walk judges it, so blocks that raise no event are recorded too. The
  // base result is returned unchanged, so the gathering goes on as it would without the recorder.
  size_t ParseAnswers(const uint8_t* block, size_t length) override {
    blocks.emplace_back(block, block + length);
    return TQj02Chanel::ParseAnswers(block, length);
  }
  Capture transport;
  std::vector<Bytes> blocks;
  std::vector<std::string> events;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Builds type 50 hex, id and length low byte first, the data and the checksum. The high length
// byte is fixed at 0, so data must stay under 256 bytes. The whole is seven bytes longer than the
// data: 9 for "ok" and 8 for "x", the lengths the frame tests pass to EncodeFrame.
Bytes ModbusAnswer(uint16_t id, const std::string& data) {
  Bytes p{0x50, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(data.size()), 0};
  p.insert(p.end(), data.begin(), data.end());
  return dortex::qj::WithCrc(p);
}

// 5E XOR 20 gives 7E: the escaped byte must land in the block as data and not end the frame.
TEST(Qj02Frames, EscapedFlagIsOneByteBlock) {
  Recorder r(Gathering::kFramed);
  r.ReceiveBytes(Hex("7E 7D 5E 7E ").data(), 4);
  ASSERT_EQ(r.blocks.size(), 1u);
  EXPECT_EQ(r.blocks[0], Bytes{0x7E});
}

TEST(Qj02Frames, ConsecutiveFlagsAndEscapeCarriedIntoTheNextFrame) {
  Recorder r(Gathering::kFramed);
  // An escape left open by a broken frame is not ended by its flag: the next
  // frame's first byte is taken as escaped. That answer fails its checksum
  // and raises nothing; the one after it is whole again.
  Bytes wire = Cat({Hex("7E 7E 7E 41 7D 7E "), dortex::qj::EncodeFrame(ModbusAnswer(3, "ok").data(), 9),
                    dortex::qj::EncodeFrame(ModbusAnswer(4, "ok").data(), 9)});
  r.ReceiveBytes(wire.data(), wire.size());
  // The flags in a row enclose nothing and hand over no block; the three are 41, the damaged
  // answer and the whole one.
  ASSERT_EQ(r.blocks.size(), 3u);
  EXPECT_EQ(r.blocks[0], Bytes{0x41});
  Bytes carried = ModbusAnswer(3, "ok");
  // The type byte 50 arrives plain but is taken as escaped, so it turns into 70; the rest of the
  // answer is unchanged.
  carried[0] ^= 0x20;
  EXPECT_EQ(r.blocks[1], carried);
  EXPECT_EQ(r.events, std::vector<std::string>{"modbus 4:ok"});
}

// Sends 600 plain bytes after a flag, more than the gathering accepts for a frame. The opening
// flag of the good frame ends the dropping, so that frame must still raise its event.
TEST(Qj02Frames, OversizeFrameDroppedUpToNextFlag) {
  Recorder r(Gathering::kFramed);
  Bytes wire{0x7E};
  wire.insert(wire.end(), 600, 0x55);
  Bytes good = dortex::qj::EncodeFrame(ModbusAnswer(4, "x").data(), 8);
  wire.insert(wire.end(), good.begin(), good.end());
  r.ReceiveBytes(wire.data(), wire.size());
  EXPECT_EQ(r.events, std::vector<std::string>{"modbus 4:x"});
}

// One block and the events its walk must raise, in order; an empty list means the block raises
// nothing.
struct WalkCase {
  const char* name;
  Bytes block;
  std::vector<std::string> events;
};

// In a datagram an error answer ends the walk, so the valid answer behind it is not raised. A
// known answer with a wrong checksum is merely stepped over. An unknown type gives no length to
// step by, so nothing after it is read.
TEST(Qj02Walk, AnswersOfOneBlock) {
  Bytes error = dortex::qj::WithCrc({0xD0, 0x05, 0x00, 0x07});
  Bytes badCrc = ModbusAnswer(1, "AB");
  // Spoils the checksum alone; type and length stay right, so the walk can still find where the
  // next answer starts.
  badCrc.back() ^= 1;
  // Id 2, a second number 1 that the recorder leaves out of its text, length 2 and the data "hi".
  Bytes uart = dortex::qj::WithCrc({0x11, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00, 'h', 'i'});
  const WalkCase cases[] = {
      {"two answers", Cat({ModbusAnswer(1, "AB"), ModbusAnswer(2, "CD")}), {"modbus 1:AB", "modbus 2:CD"}},
      {"error first", Cat({error, ModbusAnswer(2, "CD")}), {"error 5/7/80"}},
      {"bad CRC first", Cat({badCrc, ModbusAnswer(2, "CD")}), {"modbus 2:CD"}},
      {"UART answer", uart, {"uart1 2:hi"}},
      {"UART answer ending before its CRC", Bytes(uart.begin(), uart.end() - 2), {}},
      {"unknown type ends the walk", Cat({Hex("66 01 02 "), ModbusAnswer(2, "CD")}), {}},
      {"activation answer", dortex::qj::WithCrc({0x02, 0x19}), {"action 25"}},
  };
  for (const WalkCase& c : cases) {
    // A new recorder for each case, so neither events nor gathered bytes carry over.
    Recorder r(Gathering::kDatagram);
    r.ReceiveBytes(c.block.data(), c.block.size());
    EXPECT_EQ(r.events, c.events) << c.name;
  }
}

// Here the answer behind the error is raised as well, unlike in the datagram case "error first".
TEST(Qj02Walk, StreamGathersSplitAndJoinedAnswers) {
  Recorder r(Gathering::kStream);
  Bytes error = dortex::qj::WithCrc({0xD0, 0x05, 0x00, 0x07});
  Bytes all = Cat({ModbusAnswer(1, "AB"), error, ModbusAnswer(2, "CD")});
  // Cut inside the first answer, then the rest in one piece.
  r.ReceiveBytes(all.data(), 4);
  // The four bytes 50 01 00 02 end in the middle of the length field, so the layer has to keep
  // them and wait.
  EXPECT_TRUE(r.events.empty());
  r.ReceiveBytes(all.data() + 4, all.size() - 4);
  EXPECT_EQ(r.events, (std::vector<std::string>{"modbus 1:AB", "error 5/7/80", "modbus 2:CD"}));
}

// The same cut as in the stream test, but each datagram is walked by itself: the first piece is
// too short, and the second starts in the middle of the length field.
TEST(Qj02Walk, DatagramSplitAnswerIsNotJoined) {
  Recorder r(Gathering::kDatagram);
  Bytes a = ModbusAnswer(1, "AB");
  r.ReceiveBytes(a.data(), 4);
  r.ReceiveBytes(a.data() + 4, a.size() - 4);
  EXPECT_TRUE(r.events.empty());
}

// The UART answer has a valid checksum and a handler is set for it, yet it raises nothing. It also
// ends the walk, so the Modbus answer 8 behind it is not raised, although 7 before it was.
TEST(Qj02Walk, RelayLayerTakesOnlyItsAnswers) {
  Capture t;
  dortex::qj::TGPRSChanel g(&t, Gathering::kStream);
  std::vector<std::string> events;
  g.OnModbusAnwer = [&](uint16_t id, uint16_t, const uint8_t*) { events.push_back("modbus " + std::to_string(id)); };
  g.OnSetUart1ParamsAnwer = [&](uint16_t) { events.push_back("uart"); };
  Bytes uartConfig = dortex::qj::WithCrc({0x10, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Bytes block = Cat({ModbusAnswer(7, "z"), uartConfig, ModbusAnswer(8, "y")});
  g.ReceiveBytes(block.data(), block.size());
  EXPECT_EQ(events, std::vector<std::string>{"modbus 7"});
}

// The handler detaches the layer while the walk is still inside the block. The second answer is
// whole and would be raised otherwise, so the walk has to check for the detach after each handler
// returns.
TEST(Qj02Walk, DetachStopsTheWalk) {
  Recorder r(Gathering::kDatagram);
  r.OnModbusAnwer = [&](uint16_t id, uint16_t, const uint8_t*) {
    r.events.push_back(std::to_string(id));
    r.Detach();
  };
  Bytes block = Cat({ModbusAnswer(1, "AB"), ModbusAnswer(2, "CD")});
  r.ReceiveBytes(block.data(), block.size());
  EXPECT_EQ(r.events, std::vector<std::string>{"1"});
}

}  // namespace

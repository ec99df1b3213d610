// One table of cases run against every transport library through its
// exported entry points: the contract every channel keeps.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "TransportEnv.h"

namespace {

using Clock = std::chrono::steady_clock;
using sim::Bytes;
using sim::Reply;

// Each transport in the table is built with this first-byte wait, and the time checks depend on
// it: SilentPeer wants at least 1450 ms gone, PeerClosedMidRead less than 1200.
// CancelFromAnotherThread needs it well above its 200 ms head start.
constexpr int kReadTimeoutMs = 1500;

using Env = TransportEnv;

using EnvFactory = std::unique_ptr<Env> (*)();

// Inside this unnamed namespace the name hides the three-field TransportCase of TransportEnv.h, so
// a row here needs only a name and a factory.
struct TransportCase {
  const char* name;
  EnvFactory make;
};
// GoogleTest finds PrintTo through the argument's namespace, so it has to stay beside the struct.
void PrintTo(const TransportCase& c, std::ostream* os) { *os << c.name; }

// The lambdas capture nothing, which lets them convert to the plain function pointer EnvFactory.
// The names become part of the test names, so they may hold only letters, digits and underscores.
const TransportCase kTransports[] = {
    {"SerialLink", [] { return std::unique_ptr<Env>(new SerialEnv(kReadTimeoutMs, 100)); }},
    {"Socket", [] { return std::unique_ptr<Env>(new SocketEnv(kReadTimeoutMs)); }},
    {"MoxaChannel", [] { return std::unique_ptr<Env>(new NPortEnv(kReadTimeoutMs)); }},
};

// The length 3 is repeated as a literal in the writes and in the FixedAnswer calls; a request of
// another length means changing those too.
const Bytes kRequest = {0x01, 0x03, 0x00};
const Bytes kAnswer = {0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19};

// Only a JQException is caught; any other exception goes through and fails the test. The ASSERT
// leaves this helper alone, so the calling case carries on after a missing throw.
void ExpectThrows(const std::function<void()>& call, int32_t code, const char* text) {
  auto e = Thrown(call);
  ASSERT_TRUE(e.has_value()) << "expected " << code << " " << text;
  EXPECT_EQ(e->code, code);
  EXPECT_EQ(e->text, text);
}

// ---- the cases -------------------------------------------------------------

void OpenAndWrite(Env& env) {
  ChannelHandle h = env.Open();
  ASSERT_NE(h, nullptr);
  EXPECT_NE(env.lib.ks.WriteBuffer(h, kRequest.data(), 3), 0);
  // Only the low byte of the value goes out: 0x1FF must reach the peer as 0xFF.
  EXPECT_NE(env.lib.ks.WriteByte(h, 0x1FF), 0);
  // Three bytes from the buffer and one from WriteByte make four. The wait is needed because the
  // peer receives them on its own time, after the writes may have returned.
  ASSERT_TRUE(env.Peer().WaitReceived(4, 2000));
  EXPECT_EQ(env.Peer().Received(), (Bytes{0x01, 0x03, 0x00, 0xFF}));
  env.lib.ks.CloseChannel(h);
}

void ReadFullAnswer(Env& env) {
  env.Peer().SetAnswer(sim::FixedAnswer(3, Reply{kAnswer}));
  ChannelHandle h = env.Open();
  env.lib.ks.ClearInputBuffer(h);
  env.lib.ks.ClearOutputBuffer(h);
  ASSERT_NE(env.lib.ks.WriteBuffer(h, kRequest.data(), 3), 0);
  uint8_t buf[10] = {};
  EXPECT_NE(env.lib.ks.ReadBuffer(h, buf, 10), 0);
  EXPECT_EQ(Bytes(buf, buf + 10), kAnswer);
  // The same again, byte by byte.
  ASSERT_NE(env.lib.ks.WriteBuffer(h, kRequest.data(), 3), 0);
  // Ten single reads have to drain one answer in order, so a transport that dropped bytes arriving
  // together with the first would fail here.
  for (uint8_t expected : kAnswer) EXPECT_EQ(env.lib.ks.ReadByte(h), expected);
  env.lib.ks.CloseChannel(h);
}

void ReadShortAnswer(Env& env) {
  env.Peer().SetAnswer(sim::FixedAnswer(3, Reply{Bytes(kAnswer.begin(), kAnswer.begin() + 5)}));
  ChannelHandle h = env.Open();
  env.lib.ks.WriteBuffer(h, kRequest.data(), 3);
  uint8_t buf[10] = {};
  // Five of the ten bytes come and the link stays up. The serial read gives up after a 100 ms gap
  // and still succeeds; the others report the missing bytes by throwing.
  if (env.ShortReadSucceeds()) {
    EXPECT_NE(env.lib.ks.ReadBuffer(h, buf, 10), 0);
    EXPECT_EQ(Bytes(buf, buf + 5), Bytes(kAnswer.begin(), kAnswer.begin() + 5));
  } else {
    ExpectThrows([&] { env.lib.ks.ReadBuffer(h, buf, 10); }, jq::kNoAnswer, "Данные считаны не полностью");
  }
  env.lib.ks.CloseChannel(h);
}

// A silent meter: each transport's own failure (kSilence), the channel
// still usable afterwards.
void SilentPeer(Env& env) {
  const Silence* silence = &SilenceOf(env.name);
  env.Peer().SetAnswer(sim::SilentAnswer());
  ChannelHandle h = env.Open();
  env.lib.ks.WriteBuffer(h, kRequest.data(), 3);
  uint8_t buf[10];
  auto start = Clock::now();
  ExpectThrows([&] { env.lib.ks.ReadBuffer(h, buf, 10); }, silence->code, silence->text);
  // The 50 ms of slack allows for timer rounding; a failure much earlier would mean the read had
  // not waited for the meter.
  EXPECT_GE(MsSince(start), kReadTimeoutMs - 50);
  ExpectThrows([&] { env.lib.ks.ReadByte(h); }, silence->code, silence->text);
  // A read of zero bytes throws the same "no answer" on every transport, even where silence has a
  // code of its own, as with Socket.
  ExpectThrows([&] { env.lib.ks.ReadBuffer(h, buf, 0); }, jq::kNoAnswer, "Прибор не отвечает");
  // The channel stays usable after the failure.
  env.Peer().SetAnswer(sim::FixedAnswer(3, Reply{kAnswer}));
  env.lib.ks.WriteBuffer(h, kRequest.data(), 3);
  EXPECT_NE(env.lib.ks.ReadBuffer(h, buf, 10), 0);
  env.lib.ks.CloseChannel(h);
}

void ClosedHandle(Env& env) {
  ChannelHandle h = env.Open();
  env.lib.ks.CloseChannel(h);
  uint8_t buf[4] = {1, 2, 3, 4};
  // A handle already closed and a null one must fail alike, with the code and text the environment
  // names. A second CloseChannel throws too.
  for (ChannelHandle bad : {h, static_cast<ChannelHandle>(nullptr)}) {
    ExpectThrows([&] { env.lib.ks.ReadBuffer(bad, buf, 4); }, env.BadHandleCode(), env.BadHandleText());
    ExpectThrows([&] { env.lib.ks.WriteBuffer(bad, buf, 4); }, env.BadHandleCode(), env.BadHandleText());
    ExpectThrows([&] { env.lib.ks.ReadByte(bad); }, env.BadHandleCode(), env.BadHandleText());
    ExpectThrows([&] { env.lib.ks.ClearInputBuffer(bad); }, env.BadHandleCode(), env.BadHandleText());
    ExpectThrows([&] { env.lib.ks.CloseChannel(bad); }, env.BadHandleCode(), env.BadHandleText());
    // A cancel for a channel that is gone does nothing.
    EXPECT_FALSE(Thrown([&] { env.lib.ks.CancelOn(bad); }).has_value());
  }
}

void CancelFromAnotherThread(Env& env) {
  env.Peer().SetAnswer(sim::SilentAnswer());
  ChannelHandle h = env.Open();
  std::atomic<long> latency{-1};
  std::atomic<bool> readEnded{false};
  Clock::time_point cancelAt;
  // Written by the reader thread and looked at only after join, which is what makes a plain
  // optional enough here.
  std::optional<JQException> failure;
  std::thread reader([&] {
    uint8_t buf[10];
    failure = Thrown([&] { env.lib.ks.ReadBuffer(h, buf, 10); });
    readEnded = true;
  });
  // Gives the reader time to get into its wait, yet stays far below the 1500 ms after which the
  // read would end by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_FALSE(readEnded.load());
  cancelAt = Clock::now();
  env.lib.ks.CancelOn(h);
  reader.join();
  latency = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - cancelAt).count());
  std::printf("[ cancel latency of %s: %ld us ]\n", env.name, latency.load());
  ::testing::Test::RecordProperty("cancel_latency_us", static_cast<int>(latency.load()));
  // Left alone, the read would run about 1300 ms past the cancel, so a bound of one second tells a
  // cancelled read from one that timed out.
  EXPECT_LT(latency.load(), 1'000'000);
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->code, jq::kNoAnswer);
  EXPECT_EQ(failure->text, "Прибор не отвечает");
  // Until CancelOff every transfer ends at once.
  uint8_t buf[10];
  auto start = Clock::now();
  EXPECT_TRUE(Thrown([&] { env.lib.ks.ReadBuffer(h, buf, 10); }).has_value());
  // While cancelled, a write reports failure by returning 0, whereas a read throws.
  EXPECT_EQ(env.lib.ks.WriteBuffer(h, kRequest.data(), 3), 0);
  EXPECT_LT(MsSince(start), 500);
  env.lib.ks.CancelOff(h);
  env.Peer().ClearReceived();
  env.Peer().SetAnswer(sim::FixedAnswer(3, Reply{kAnswer}));
  EXPECT_NE(env.lib.ks.WriteBuffer(h, kRequest.data(), 3), 0);
  EXPECT_NE(env.lib.ks.ReadBuffer(h, buf, 10), 0);
  EXPECT_EQ(Bytes(buf, buf + 10), kAnswer);
  env.lib.ks.CloseChannel(h);
}

void PeerClosedMidRead(Env& env) {
  Reply partial{Bytes(kAnswer.begin(), kAnswer.begin() + 5)};
  partial.pauseAfter = 5;
  // The pause must stay below the serial interval of 100 ms: the read is then still waiting for a
  // sixth byte when the link drops. A longer pause would end it as an ordinary short read, which
  // succeeds.
  partial.pauseMs = 50;  // the reader takes the bytes, then the link goes
  partial.dropLink = true;
  env.Peer().SetAnswer(sim::FixedAnswer(3, partial));
  ChannelHandle h = env.Open();
  env.lib.ks.WriteBuffer(h, kRequest.data(), 3);
  uint8_t buf[10] = {};
  auto start = Clock::now();
  if (env.ShortReadSucceeds()) {
    // The read ends with the bytes that came, reported as a failure.
    EXPECT_EQ(env.lib.ks.ReadBuffer(h, buf, 10), 0);
    EXPECT_EQ(Bytes(buf, buf + 5), Bytes(kAnswer.begin(), kAnswer.begin() + 5));
  } else {
    ExpectThrows([&] { env.lib.ks.ReadBuffer(h, buf, 10); }, jq::kNoAnswer, "Данные считаны не полностью");
  }
  EXPECT_LT(MsSince(start), kReadTimeoutMs - 300);
  // Nothing more comes: the next read fails at once instead of waiting.
  start = Clock::now();
  // Only the fact of a throw is checked, not its code or text.
  EXPECT_TRUE(Thrown([&] { env.lib.ks.ReadBuffer(h, buf, 10); }).has_value());
  EXPECT_LT(MsSince(start), kReadTimeoutMs - 300);
  env.lib.ks.CloseChannel(h);
}

struct ContractCase {
  const char* name;
  // The cases return void because the ASSERT macros can be used only in such functions.
  void (*run)(Env&);
};
void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.name; }

const ContractCase kCases[] = {
    {"OpenAndWrite", OpenAndWrite},
    {"ReadFullAnswer", ReadFullAnswer},
    {"ReadShortAnswer", ReadShortAnswer},
    {"SilentPeer", SilentPeer},
    {"ClosedHandle", ClosedHandle},
    {"CancelFromAnotherThread", CancelFromAnotherThread},
    {"PeerClosedMidRead", PeerClosedMidRead},
};

class ChannelContract : public ::testing::TestWithParam<std::tuple<TransportCase, ContractCase>> {};

TEST_P(ChannelContract, Holds) {
  auto [transport, contractCase] = GetParam();
  // A new environment for each test keeps a closed link or a scripted answer from reaching the
  // next case.
  std::unique_ptr<Env> env = transport.make();
  contractCase.run(*env);
}

// Combine pairs each transport with each case: 3 by 7 gives 21 tests, with names such as
// Socket_SilentPeer.
INSTANTIATE_TEST_SUITE_P(AllTransports, ChannelContract,
                         ::testing::Combine(::testing::ValuesIn(kTransports), ::testing::ValuesIn(kCases)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace

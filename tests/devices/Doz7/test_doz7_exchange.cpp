// The VKT-7 protocol against the simulated meter, through the real serial
// and TCP transports loaded from the program folder: the exchanges of a
// read decode what the meter holds, and each failure of the meter ends with
// its code while the link stays usable.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>

#include "TransportEnv.h"
#include "Vkt7Simulator.h"
#include "devices/Doz7/DeviceBlock.h"
#include "devices/Doz7/Protocol.h"
#include "sim/StreamPeer.h"

namespace {

using vkt7sim::Fault;

// Both links in kLinks are built with this timeout. It leaves room for the paced answer below,
// which takes about 175 ms.
constexpr int kTimeoutMs = 600;

struct LinkCase {
  const char* name;
  // A plain function pointer, so the lambdas in kLinks must capture nothing. SetUp calls it to
  // give a test a link of its own.
  std::unique_ptr<TransportEnv> (*make)();
};
// GoogleTest finds this by its name and prints the link's name in a failure message instead of the
// struct's raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class Doz7Exchange : public ::testing::TestWithParam<LinkCase> {
 protected:
  void SetUp() override {
    link_ = GetParam().make();
    // The meter is attached before the channel opens, so it can answer from the first request.
    // Faults added to sim_ later still take effect, because the answers come from that same
    // object.
    link_->Peer().SetAnswer(vkt7sim::AnswerFunction(sim_));
    handle_ = link_->Open();
    ASSERT_TRUE(handle_);
    proto_ = std::make_unique<Doz7Protocol>(&link_->lib.ks, handle_);
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped at its assertion, so the handle may be null here.
    if (handle_ && link_->lib.ks.CloseChannel) link_->lib.ks.CloseChannel(handle_);
  }
  // The leading :: matters: without it the call would find this member again and recurse without
  // end.
  std::optional<JQException> Thrown(const std::function<void()>& f) { return ::Thrown(f); }

  // Declared before link_ so that it is destroyed after it: the link's peer answers out of this
  // simulator.
  vkt7sim::Simulator sim_;
  std::unique_ptr<TransportEnv> link_;
  ChannelHandle handle_ = nullptr;
  std::unique_ptr<Doz7Protocol> proto_;
  Doz7Reply r_;
};

TEST_P(Doz7Exchange, AReadDecodesWhatTheMeterHolds) {
  Doz7Protocol& p = *proto_;
  p.GetVersionServer(r_);
  p.GetData(r_);
  // Reads the reply of the GetData just before it. r_ is reused by the next command, so a reply is
  // decoded before another one is sent.
  int32_t textFormat = Doz7TextFormat(r_);
  EXPECT_EQ(textFormat, 1);

  EXPECT_EQ(p.GetVersion(r_), 1);
  archive_doz7 a;
  uint8_t version[20] = {};
  std::copy(r_.Data(), r_.Data() + 16, version);
  a.info.Read(version);
  EXPECT_EQ(DeviceNumberText(a.info.serial, 8), "12345");

  Doz7ElementList props;
  for (uint32_t n = 57; n <= 76; ++n) props.push_back(Doz7Elements({{n, 1}})[0]);
  p.SetActiveElements(r_, props);
  p.SetDataType(r_, kDoz7Properties);
  p.GetData(r_);
  Doz7Properties(r_, props);
  // The list starts at element 57, so props[0] is element 57 and props[6] is element 63.
  EXPECT_EQ(props[0].decimals, 2);
  EXPECT_EQ(props[6].decimals, 1);

  p.SetActiveElements(r_, Doz7Elements({{53, 7}}));
  p.GetData(r_);
  EXPECT_EQ(Doz7UnitCode(Doz7UnitText(r_, textFormat)), 0);

  p.GetCurrentDate(r_);
  TDateTime clock = 0;
  ASSERT_TRUE(Doz7DeviceClock(r_, a.info.version).ToDateTime(&clock));
  EXPECT_EQ(FormatDateTime(clock), "15.03.2024 14:05:30");

  p.GetActiveElements(r_);
  Doz7ElementList active = Doz7ActiveElements(r_);
  ASSERT_EQ(active.size(), sim_.memory().activeList.size());
  // The meter's own list is extended by elements 15 and 16. The same list is then sent to the
  // meter and handed to the decoders, so the data arrives in the layout they expect.
  for (auto e : Doz7Elements({{15, 2}, {16, 2}})) active.push_back(e);
  p.SetActiveElements(r_, active);
  ASSERT_EQ(ResolveDoz7Decimals(active, props), Doz7ScaleResult::Ok);

  p.SetDataType(r_, kDoz7Current);
  EXPECT_EQ(p.GetCurrentDB(r_), 3);
  p.GetData(r_);
  ASSERT_EQ(DecodeDoz7CurrentParams(a, r_.Frame(), active, clock), 0);
  EXPECT_DOUBLE_EQ(a.current.C1_T1, 70.0);
  EXPECT_DOUBLE_EQ(a.current.C1_TCW, 12.3);
  EXPECT_DOUBLE_EQ(a.current.C1_TA, 21.5);
  EXPECT_EQ(a.current.C1_T3_Q, 4);
  EXPECT_FLOAT_EQ(a.current.C1_G1, 1.5f);
  // The sector is selected first and its content fetched by the next command. The raw 85 stands
  // for 8.5 degrees.
  EXPECT_TRUE(p.SetFlashSector(r_, 1320));
  p.GetFlashSector(r_);
  EXPECT_EQ(Doz7FlashColdWater(r_), 85);

  p.SetDataType(r_, kDoz7CurrentTotals);
  p.GetData(r_);
  ASSERT_EQ(DecodeDoz7CurrentTotals(a, r_.Frame(), active, clock), 0);
  EXPECT_DOUBLE_EQ(a.current_total.C1_V1, 101.0);
  EXPECT_EQ(a.current_total.C1_NS_V, 2u);
  EXPECT_EQ(a.current_total.C1_BOC, 0);

  ASSERT_TRUE(p.GetDateInterval(r_));
  Doz7Date hours, days;
  Doz7ArchiveStart(r_, &hours, &days);
  EXPECT_EQ(days.day, 10);

  p.SetDataType(r_, kDoz7Days);
  // Day, month, year less 2000, hour: 14 March 2024, 23h. A date without a record gives false
  // rather than an exception.
  const uint8_t known[4] = {14, 3, 24, 23}, unknown[4] = {1, 1, 24, 23};
  EXPECT_FALSE(p.SetCurrentDate(r_, unknown));
  ASSERT_TRUE(p.SetCurrentDate(r_, known));
  p.GetData(r_);
  ASSERT_EQ(DecodeDoz7DayRecord(a, r_.Frame(), active, EncodeDate(2024, 3, 14)), 0);
  ASSERT_EQ(a.days.size(), 1u);
  EXPECT_DOUBLE_EQ(a.days[0].C1_T1, 70.14);
  EXPECT_DOUBLE_EQ(a.days[0].C1_QO, 1.2359);
  EXPECT_EQ(a.days[0].C1_QGVS_Q, 8);
  EXPECT_EQ(a.days[0].C1_BHP, 24);

  // After the list is lost GetData still returns normally, and the caller has to look for code 5
  // in the reply.
  sim_.LoseActiveList();
  p.GetData(r_);
  EXPECT_TRUE(r_.IsExceptionCode(5));
}

struct FaultCase {
  const char* name;
  Fault fault;
  std::vector<int32_t> codes;  // what the exchange may end with
};

TEST_P(Doz7Exchange, MeterFaultsEndWithTheirCodesAndTheLinkRecovers) {
  const std::vector<FaultCase> cases = {
      {"bad checksum", {Fault::BadCrc, vkt7sim::kRegVersion}, {1002}},
      {"short answer", {Fault::Short, vkt7sim::kRegVersion, 0, 0, 1, 0, 3}, {1002, 2}},
      {"silence", {Fault::Silent, vkt7sim::kRegVersion}, {SilenceOf(GetParam().name).code}},
      {"illegal function", {Fault::Exception, vkt7sim::kRegVersion, 0, 0, 1, 1}, {1003}},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.ClearFaults();
    sim_.AddFault(c.fault);
    auto e = Thrown([&] { proto_->GetVersion(r_); });
    ASSERT_TRUE(e);
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), e->code), c.codes.end()) << e->code << " " << e->text;
    // The next attempt gets the whole answer.
    EXPECT_EQ(proto_->GetVersion(r_), 1);
  }
}

TEST_P(Doz7Exchange, SilenceAtAChosenStep) {
  // The last two numbers let one data request pass and then silence one.
  sim_.AddFault({Fault::Silent, vkt7sim::kRegData, 0, 1, 1});
  proto_->GetData(r_);  // the first passes
  auto e = Thrown([&] { proto_->GetData(r_); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, SilenceOf(GetParam().name).code);
  EXPECT_EQ(e->text, SilenceOf(GetParam().name).text);
}

TEST_P(Doz7Exchange, AnswersArePacedAtTheBaudRate) {
  link_->Peer().SetAnswer(vkt7sim::AnswerFunction(sim_, 1200));
  auto start = std::chrono::steady_clock::now();
  proto_->GetVersion(r_);  // 21 bytes at 1200 baud: 175 ms on the wire
  // With ten bits to a byte, 210 bits at 1200 baud take 175 ms. The bound is a lower one with 25
  // ms to spare, since a slow machine can only lengthen the wait.
  EXPECT_GE(MsSince(start), 150);
}

// The names also become test name suffixes and the key given to SilenceOf, so they may hold only
// letters, digits and underscores.
const LinkCase kLinks[] = {
    {"SerialLink", [] { return std::unique_ptr<TransportEnv>(new SerialEnv(kTimeoutMs, 200)); }},
    {"Socket", [] { return std::unique_ptr<TransportEnv>(new SocketEnv(kTimeoutMs)); }},
};
INSTANTIATE_TEST_SUITE_P(Links, Doz7Exchange, ::testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

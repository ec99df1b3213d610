#pragma once

// The byte-protocol exchange of a family against its simulated meter over a
// pseudo-terminal with the real serial transport, natively or through the
// Modbus converter. Sim is the family's simulator: made from its memory and
// the converter flag, answering through its namespace's AnswerFunction.

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "TransportEnv.h"
#include "devices/NrvByte/NrvExchange.h"
#include "runtime/Extfunctions.h"
#include "sim/StreamPeer.h"

template <class Sim, class Base = ::testing::Test>
class ByteProtocolLink : public Base {
 protected:
  using Bytes = std::vector<uint8_t>;

  // The exchange with the meter of memory m at address 1; `link` sets what
  // else the family's link needs.
  template <class Memory>
  void OpenLink(Memory m, bool adapter, NrvAnswerSizes sizes = {}, NrvLinkSettings link = {}) {
    sim_ = std::make_unique<Sim>(std::move(m), adapter);
    env_.Peer().SetAnswer(AnswerFunction(*sim_));
    channel_ = env_.Open();
    ASSERT_TRUE(channel_);
    link.adapterMode = adapter;
    link.address = 1;
    x_ = std::make_unique<NrvExchange>(&env_.lib.ks, channel_, link, sizes);
    x_->SetSleep([](int) {});
  }
  void TearDown() override {
    env_.Peer().SetAnswer(sim::SilentAnswer());
    if (channel_) env_.lib.ks.CloseChannel(channel_);
    channel_ = nullptr;
  }
  // A converter frame with its check sum.
  static Bytes WithCrc(Bytes f) {
    const uint16_t crc = CalcCrc16(f.data(), static_cast<int32_t>(f.size()));
    f.push_back(static_cast<uint8_t>(crc));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    return f;
  }
  // An answer's data: without its address and check sum.
  static Bytes Data(const Bytes& r) { return Bytes(r.begin() + 1, r.end() - 2); }

  SerialEnv env_{300, 100};
  ChannelHandle channel_ = nullptr;
  std::unique_ptr<Sim> sim_;
  std::unique_ptr<NrvExchange> x_;
};

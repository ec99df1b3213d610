#pragma once

// The simulated Nrv100 behind a real transport, with the core's link to it:
// the fixture of the tests that talk to a meter.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "NrvSimulator.h"
#include "TransportEnv.h"
#include "devices/Nrv100/Nrv100Family.h"
#include "devices/NrvModbus/Link.h"
#include "devices/NrvModbus/Reader.h"

// Any family's simulated meter behind a transport, with the core's link.
class NrvLinkTestOf : public ::testing::TestWithParam<TransportCase> {
 protected:
  NrvLinkTestOf(nrvsim::FamilyTable table, nrvsim::Memory memory, const nrv::LinkProfile& profile)
      : sim_(table, std::move(memory)), profile_(profile) {}
  void SetUp() override {
    env_ = GetParam().make();
    env_->lib.ks.Kind = GetParam().kind;
    env_->Peer().SetAnswer(nrvsim::AnswerFunction(sim_));
    handle_ = env_->Open();
    ASSERT_TRUE(handle_);
    link_ = std::make_unique<nrv::Link>(&env_->lib.ks, handle_, 1, profile_);
  }
  void TearDown() override {
    if (handle_ && env_->lib.ks.CloseChannel) env_->lib.ks.CloseChannel(handle_);
  }

  nrvsim::Simulator sim_;
  const nrv::LinkProfile& profile_;
  std::unique_ptr<TransportEnv> env_;
  ChannelHandle handle_ = nullptr;
  std::unique_ptr<nrv::Link> link_;
};

// The whole read: days, then hours.
inline void ReadAll(nrv::Reader& reader, TDateTime lastStored = 0) {
  reader.Start(true, false, false);
  reader.SetLastStored(lastStored);
  while (reader.DayStep()) {
  }
  if (reader.HourStart(true, true))
    while (reader.HourStep()) {
    }
}

// The verdict that ended f, when one did.
inline std::optional<JQException> EndOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const nrv::EndCommand& e) {
    return e.error;
  }
  return std::nullopt;
}

// The code of the meter failure f raised (0: none).
inline int32_t FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const JQException& e) {
    return e.code;
  }
  return 0;
}

class NrvLinkTest : public NrvLinkTestOf {
 protected:
  NrvLinkTest() : NrvLinkTestOf(nrvsim::Nrv100Table(), nrvsim::SampleNrv100Memory(), Nrv100Family().link) {}
};

inline const TransportCase kNrvSerial = {
    "SerialLink", [] { return std::unique_ptr<TransportEnv>(new SerialEnv(400, 100)); }, kTransportSerial};
inline const TransportCase kNrvTcp = {
    "Socket", [] { return std::unique_ptr<TransportEnv>(new SocketEnv(400)); }, kTransportTcp};
inline const TransportCase kNrvNPort = {
    "MoxaChannel", [] { return std::unique_ptr<TransportEnv>(new NPortEnv(400)); }, kTransportNPort};

inline std::string NrvLinkName(const ::testing::TestParamInfo<TransportCase>& info) { return info.param.name; }

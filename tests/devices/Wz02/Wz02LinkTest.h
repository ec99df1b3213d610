/*
 * Connects a device model to a channel for each test: SetUp builds the transport its parameter
 * names, lets the peer answer from `sim_`, then opens the channel for `link_`.
 */
#pragma once

// The simulated Wz02 behind a real transport (pty or TCP), with the core's
// link to it.

#include <gtest/gtest.h>

#include <memory>

#include "NrvLinkTest.h"
#include "Wz02Simulator.h"
#include "devices/Wz02/Wz02Protocol.h"

class Wz02LinkTest : public ::testing::TestWithParam<TransportCase> {
 protected:
  Wz02LinkTest() : sim_(wz02sim::SampleDevice()) {}
  void SetUp() override {
    env_ = GetParam().make();
    env_->lib.ks.Kind = GetParam().kind;
    env_->Peer().SetAnswer(wz02sim::AnswerFunction(sim_));
    handle_ = env_->Open();
    ASSERT_TRUE(handle_);
    link_ = std::make_unique<nrv::Link>(&env_->lib.ks, handle_, 1, wz02::LinkProfile());
  }
  void TearDown() override {
    if (handle_ && env_->lib.ks.CloseChannel) env_->lib.ks.CloseChannel(handle_);
  }

  wz02sim::Simulator sim_;
  std::unique_ptr<TransportEnv> env_;
  ChannelHandle handle_ = nullptr;
  // Holds a pointer into `env_`, so it is declared after it and destroyed before it.
  std::unique_ptr<nrv::Link> link_;
};

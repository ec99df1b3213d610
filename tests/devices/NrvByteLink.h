#pragma once

// The link tests of the byte-protocol Nrv families: their exchange against
// the byte-protocol simulator, and what they build their expected answers
// and archives from.

#include <gtest/gtest.h>

#include "Nrv1Simulator.h"
#include "devices/ByteProtocolLink.h"
#include "devices/NrvByte/Bcd.h"

// A native answer: the echo, the data, the check sum.
inline nrv1sim::Bytes Answer(uint8_t echo, const nrv1sim::Bytes& data) { return nrv1sim::NativeAnswer(echo, data); }

// The archive after the meter's identification and current values.
template <class Archive>
Archive Identified(const nrv1sim::Memory& m) {
  nrv1sim::Simulator s(m);
  nrv1sim::Bytes req{6};
  Archive a;
  EXPECT_EQ(a.add_time_ver(s.Take(req)->data()), kDcdOk);
  EXPECT_EQ(a.add_current(Answer(8, m.current).data()), kDcdOk);
  return a;
}

template <class Base = ::testing::Test>
using NrvByteLink = ByteProtocolLink<nrv1sim::Simulator, Base>;

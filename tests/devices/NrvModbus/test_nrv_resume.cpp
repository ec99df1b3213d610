// A read that continues an interrupted one keeps the day records it has and
// asks the meter again from its newest record: for every Modbus Nrv family
// the phase ends on the requests its ring allows, so the oldest records are
// still reached; the Nrv100 ends its phase once the archive holds as many
// records as its ring.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "NrvMeters.h"
#include "Nrv130Memory.h"
#include "Nrv20Memory.h"
#include "NrvLinkTest.h"
#include "Wz03Memory.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "devices/Nrv20/Nrv20Family.h"
#include "devices/Nrv30/Nrv30Meter.h"
#include "devices/Wz03/Wz03Family.h"

namespace {

// The core's meters (NrvMeters.h), each with whether a continued read reaches the oldest record.
struct Meter : nrvtest::NrvMeter {
  int oldestReached;
};

const Meter kMeters[] = {
    {nrvtest::kNrvMeters[0], 0},
    {nrvtest::kNrvMeters[1], 1},
    {nrvtest::kNrvMeters[2], 1},
    {nrvtest::kNrvMeters[3], 1},
    {nrvtest::kNrvMeters[4], 1},
    {nrvtest::kNrvMeters[5], 1},
};

TEST(NrvResume, AContinuedReadReachesTheOldestDay) {
  for (const Meter& meter : kMeters) {
    SCOPED_TRACE(meter.name);
    const nrv::Family& f = meter.family();
    nrvsim::Simulator sim(meter.table(), meter.memory());
    auto env = kNrvTcp.make();
    env->lib.ks.Kind = kNrvTcp.kind;
    env->Peer().SetAnswer(nrvsim::AnswerFunction(sim));
    ChannelHandle handle = env->Open();
    ASSERT_TRUE(handle);
    nrv::Link link(&env->lib.ks, handle, 1, f.link);
    auto archive = meter.archive();

    // The read is broken off after its two newest days.
    {
      nrv::Reader first(f, link, *archive);
      first.Start(true, false, false);
      ASSERT_GT(first.Days().count, 3);
      ASSERT_TRUE(first.DayStep());
      ASSERT_TRUE(first.DayStep());
      ASSERT_EQ(archive->DayPages(), 2u);
    }
    const TDateTime newest = archive->DayDate(0);
    // The same days read whole: the oldest of them.
    auto whole = meter.archive();
    {
      nrv::Reader r(f, link, *whole);
      r.Start(true, false, false);
      while (r.DayStep()) {
      }
    }
    const TDateTime oldest = whole->LastDayDate();
    ASSERT_LT(oldest, newest);

    // It continues with the days it kept.
    nrv::Reader next(f, link, *archive);
    next.Start(true, true, false);
    const size_t asked = sim.recordsAsked().size();
    int steps = 1;
    while (next.DayStep()) ++steps;
    const int count = next.Days().count;
    if (meter.oldestReached) {
      EXPECT_EQ(steps, count);
      EXPECT_EQ(archive->DayPages(), 2u + whole->DayPages());
      EXPECT_EQ(archive->LastDayDate(), oldest);
    } else {
      EXPECT_EQ(archive->DayPages(), static_cast<size_t>(count));
      EXPECT_GT(archive->LastDayDate(), oldest);
    }
    EXPECT_GT(sim.recordsAsked().size(), asked);
    if (env->lib.ks.CloseChannel) env->lib.ks.CloseChannel(handle);
  }
}

}  // namespace

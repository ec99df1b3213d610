// A read that continues an interrupted one keeps the day records it has and
// asks the meter again from its newest record: for every Modbus Nrv family
// the phase ends on the requests its ring allows, so the oldest records are
// still reached; the Nrv100 ends its phase once the archive holds as many
// records as its ring.

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "Nrv130Memory.h"
#include "Nrv20Memory.h"
#include "NrvLinkTest.h"
#include "Wz03Memory.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "devices/Nrv20/Nrv20Family.h"
#include "devices/Nrv30/Nrv30Meter.h"
#include "devices/Wz03/Wz03Family.h"

namespace {

struct Meter {
  const char* name;
  const nrv::Family& (*family)();
  std::unique_ptr<nrv::ArchiveBase> (*archive)();
  nrvsim::FamilyTable (*table)();
  nrvsim::Memory (*memory)();
  int oldestReached;  // whether a continued read reaches the oldest record
};

template <class A>
std::unique_ptr<nrv::ArchiveBase> Make() {
  return std::make_unique<A>();
}

const Meter kMeters[] = {
    {"НРВ-Н100", Nrv100Family, Make<archive_nrv100>, nrvsim::Nrv100Table, [] { return nrvsim::SampleNrv100Memory(); },
     0},
    {"НРВ-Н20", Nrv20Family, Make<archive_nrv20>, nrvsim::Nrv20Table, [] { return nrvsim::SampleNrv20Memory(); }, 1},
    {"НРВ-Н120", Nrv120Family, Make<archive_nrv120>, nrvsim::Nrv20Table,
     [] { return nrvsim::SampleNrv20Memory(true, 514); }, 1},
    {"НРВ-Н130", Nrv130Shape<Nrv130>::Family, Make<archive_nrv130>, nrvsim::Nrv130Table,
     [] { return nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv130>::Family()); }, 1},
    {"НРВ-Н30", Nrv130Shape<Nrv30>::Family, Make<archive_nrv30>, nrvsim::Nrv130Table,
     [] { return nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv30>::Family()); }, 1},
    {"ЩЮ-03", Wz03Family, Make<archive_wz03>, nrvsim::Wz03Table, [] { return nrvsim::SampleWz03Memory(); }, 1},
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

// The meter side of command 17 against the simulated Nrv100 over a
// pseudo-terminal and TCP: the pages the memory implies, the limits of the
// phases, the verdicts that end a read, and the faults of a record step.

#include <gtest/gtest.h>

#include <memory>

#include "NrvLinkTest.h"
#include "devices/NrvModbus/Reader.h"

namespace {

using nrvsim::Fault;

class NrvReader : public NrvLinkTest {
 protected:
  void SetUp() override {
    NrvLinkTest::SetUp();
    reader_ = std::make_unique<nrv::Reader>(Nrv100Family(), *link_, archive_);
  }
  // The whole read: days, then hours.
  void ReadAll(TDateTime lastStored = 0) { ::ReadAll(*reader_, lastStored); }
  std::optional<int32_t> EndCode(const std::function<void()>& f) {
    const auto e = EndOf(f);
    return e ? std::optional<int32_t>(e->code) : std::nullopt;
  }

  archive_nrv100 archive_;
  std::unique_ptr<nrv::Reader> reader_;
};

TEST_P(NrvReader, ReadsWhatTheMemoryHolds) {
  ReadAll();
  EXPECT_EQ(reader_->ModelIndex(), 0);
  EXPECT_EQ(std::string(archive_.header.begin(), archive_.header.begin() + 6), "NRV100");
  EXPECT_EQ(archive_.DeviceNumber(), 12345u);
  // Five closed days newest first, and the unfinished 15 March in front.
  ASSERT_EQ(archive_.days.size(), 6u);
  EXPECT_EQ(archive_.days[0].date, EncodeDate(2024, 3, 15));
  EXPECT_EQ(archive_.days[0].unfinished, 1);
  EXPECT_EQ(archive_.days[1].date, EncodeDate(2024, 3, 14));
  EXPECT_EQ(archive_.days[5].date, EncodeDate(2024, 3, 10));
  ASSERT_EQ(archive_.hours.size(), 38u);
  EXPECT_EQ(archive_.hours[0].date, EncodeDateTime(2024, 3, 15, 13, 0, 0));
  EXPECT_EQ(archive_.hours[37].date, EncodeDate(2024, 3, 14));
  // 11 block and identification requests, two per day, one per hour.
  EXPECT_EQ(sim_.requests(), 11 + 2 * 5 + 38);
  auto asked = sim_.recordsAsked();
  using Asked = std::pair<uint8_t, uint16_t>;
  EXPECT_EQ(asked.front(), Asked(1, 4));
  EXPECT_EQ(asked.back(), Asked(0, 0));
}

TEST_P(NrvReader, StopsAtTheFirstDayBeforeTheNewestStored) {
  ReadAll(EncodeDate(2024, 3, 13));
  ASSERT_EQ(archive_.days.size(), 4u);  // 15 (unfinished), 14, 13, 12
  EXPECT_EQ(archive_.days.back().date, EncodeDate(2024, 3, 12));
}

TEST_P(NrvReader, MetersOfOtherPluginsAndEmptyArchives) {
  struct Case {
    const char* tag;
    uint8_t major;
    uint16_t model;
    int32_t code;
  };
  const Case cases[] = {
      {"NRV130", 2, 257, 1027}, {"NRV120", 1, 257, 1026}, {"NRV020", 1, 257, 1028}, {"NRV030", 1, 257, 1029},
      {"NRV100", 3, 257, 1025}, {"XYZ123", 1, 257, 1025}, {"NRV100", 1, 259, 1003},
      {"NRV100", 2, 514, 1003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    std::copy(c.tag, c.tag + 6, sim_.memory().ident.begin());
    sim_.memory().ident[8] = c.major;
    sim_.memory().ident[6] = static_cast<uint8_t>(c.model & 0xFF);
    sim_.memory().ident[7] = static_cast<uint8_t>(c.model >> 8);
    const int before = sim_.requests();
    EXPECT_EQ(EndCode([&] { reader_->Start(true, false, false); }), c.code);
    EXPECT_EQ(sim_.requests(), before + 1);  // no block was read
  }
  sim_.memory() = nrvsim::SampleNrv100Memory();
  nrvsim::SetRing(sim_.memory(), nrvsim::Nrv100Table(), true, 99, 7, 7);
  EXPECT_EQ(EndCode([&] { reader_->Start(true, false, false); }), 1003);
  EXPECT_EQ(EndCode([&] { reader_->Start(false, false, false); }), std::nullopt);
}

TEST_P(NrvReader, RecordFaults) {
  reader_->Start(true, false, false);
  // A failed request leaves the step to be tried again at the same index.
  sim_.AddFault({Fault::BadCrc, nrv::kFnArchive});
  EXPECT_THROW(reader_->DayStep(), JQException);
  EXPECT_TRUE(reader_->DayStep());
  EXPECT_EQ(archive_.days.size(), 1u);
  EXPECT_EQ(archive_.days[0].date, EncodeDate(2024, 3, 14));
  // A record with a bad date is skipped and counted; the reading goes on.
  sim_.AddFault({Fault::BadDate, nrv::kFnArchive});
  EXPECT_TRUE(reader_->DayStep());
  EXPECT_EQ(reader_->BadDates(), 1);
  EXPECT_EQ(archive_.days.size(), 1u);
  // A reply without a record adds nothing; both requests of the day are
  // sent and the phase goes on at the index the head names.
  sim_.ClearFaults();
  sim_.AddFault({Fault::CountZero, nrv::kFnArchive, 0, 2});
  const size_t asked = sim_.recordsAsked().size();
  EXPECT_TRUE(reader_->DayStep());
  EXPECT_EQ(sim_.recordsAsked().size(), asked + 2);
  EXPECT_EQ(archive_.days.size(), 1u);
  EXPECT_TRUE(reader_->DayStep());
  EXPECT_EQ(archive_.days.size(), 2u);
}

TEST_P(NrvReader, AnEmptyHourRingIsAskedOnceThenTheHoursEnd) {
  // The hour ring counts no record (oldest = next = 38): the phase still
  // asks for the newest slot once, then ends.
  sim_.memory().hours.clear();
  nrvsim::SetRing(sim_.memory(), nrvsim::Nrv100Table(), false, 1151, 38, 38);
  ReadAll();
  using Asked = std::pair<uint8_t, uint16_t>;
  const auto asked = sim_.recordsAsked();
  ASSERT_EQ(asked.size(), 2u * 5u + 1u);
  EXPECT_EQ(asked.back(), Asked(0, 37));
  EXPECT_TRUE(archive_.hours.empty());
  EXPECT_EQ(archive_.days.size(), 5u);
}

TEST_P(NrvReader, RequestsAreCappedByTheRing) {
  // A meter whose records all carry bad dates is asked no more than its ring
  // holds.
  sim_.AddFault({Fault::BadDate, nrv::kFnArchive, 0, -1});
  reader_->Start(true, false, false);
  int steps = 1;
  while (reader_->DayStep()) ++steps;
  EXPECT_EQ(steps, 5);
  EXPECT_EQ(reader_->BadDates(), 5);
  EXPECT_TRUE(archive_.days.empty());
}

INSTANTIATE_TEST_SUITE_P(Links, NrvReader, ::testing::Values(kNrvSerial, kNrvTcp), NrvLinkName);

}  // namespace

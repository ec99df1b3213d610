// The meters of the Nrv130 sources (НРВ-Н130, НРВ-Н30) on the Nrv Modbus
// core: their maps, header and unfinished day, collector images, and whole
// reads of the simulated meter over a pseudo-terminal and TCP.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Nrv130Images.h"
#include "Nrv130Memory.h"
#include "NrvLinkTest.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "devices/Nrv30/Nrv30Meter.h"
#include "devices/NrvModbus/Image.h"
#include "devices/NrvModbus/Reader.h"

namespace {

using nrv::GetF32;
using nrv::GetU16;
using nrv::GetU32;
using nrvsim::Fault;
using Bytes = std::vector<uint8_t>;

const nrv::Family& F130() { return Nrv130Shape<Nrv130>::Family(); }
const nrv::Family& F30() { return Nrv130Shape<Nrv30>::Family(); }

TEST(Nrv130Maps, CoverTheBlocksAsTheMetersSendThem) {
  struct Case {
    const nrv::Family* f;
    int settingsRegs, inputRegs;
    std::vector<std::pair<size_t, size_t>> raw;  // settings bytes left as sent
  };
  const Case cases[] = {
      {&F130(), 355, 230, {{20, 52}, {710, 756}}},
      {&F30(), 314, 217, {{20, 52}, {528, 596}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f->meterName);
    EXPECT_EQ(nrv::MapRegisters(c.f->settings.map), c.settingsRegs);
    EXPECT_EQ(nrv::MapRegisters(c.f->input.map), c.inputRegs);
    Bytes s(static_cast<size_t>(c.f->settings.bytes));
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i * 7);
    Bytes conv = s;
    nrv::ConvertByteOrder(conv, c.f->settings.map);
    EXPECT_EQ(GetU32(&conv[0]), static_cast<uint32_t>(s[0] << 24 | s[1] << 16 | s[2] << 8 | s[3]));
    for (auto [from, to] : c.raw)
      for (size_t i = from; i < to; ++i) ASSERT_EQ(conv[i], s[i]) << i;
    // The ring words are plain words in both current blocks.
    Bytes in(static_cast<size_t>(c.f->input.bytes));
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i);
    nrv::ConvertByteOrder(in, c.f->input.map);
    EXPECT_EQ(GetU16(&in[226]), 226 << 8 | 227);
  }
}

TEST(Nrv130Archive, HeaderFromTheConvertedBlocks) {
  const nrvsim::Memory m = nrvsim::SampleNrv130Memory(F130());
  Bytes s = m.holding, in = m.input;
  nrv::ConvertByteOrder(s, F130().settings.map);
  nrv::ConvertByteOrder(in, F130().input.map);
  archive_nrv130 a;
  ASSERT_EQ(a.add_current(in.data(), s.data()), 0);
  static_assert(sizeof(a.header) == 1009);
  static_assert(sizeof(archive_nrv30{}.header) == 881);
  EXPECT_EQ(a.DeviceNumber(), 13013u);
  EXPECT_EQ(a.DeviceClock(), EncodeDateTime(2024, 3, 15, 14, 5, 30));
  EXPECT_EQ(nrv::GetF64(&a.header[32]), EncodeDateTime(2024, 3, 15, 14, 5, 0));
  EXPECT_EQ(GetU32(&a.header[40]), 123456u);
  EXPECT_EQ(static_cast<int16_t>(GetU16(&a.header[48])), -1);  // -1.50 toward zero
  EXPECT_EQ(GetU16(&a.header[50]), 2);                          // 2.500
  EXPECT_EQ(GetU16(&a.header[52]), 0x6000);
  EXPECT_EQ(GetU16(&a.header[58]), 1);  // bit 7 of C1_SHM1
  EXPECT_EQ(a.header[60], 1);           // bit 7 of C1_SHM2
  EXPECT_EQ(GetU32(&a.header[61]), 0xFFFFFFFFu);
  EXPECT_FLOAT_EQ(GetF32(&a.header[65]), 0.5f);
  EXPECT_FLOAT_EQ(GetF32(&a.header[149]), 1.25f);
  EXPECT_EQ(GetU32(&a.header[197]), 0x80000001u);
  EXPECT_EQ(static_cast<int16_t>(GetU16(&a.header[219])), -550);
  EXPECT_EQ(GetU16(&a.header[249]), 0x85);
  EXPECT_EQ(GetU16(&a.header[251]), 0x81);
  EXPECT_EQ(0, std::memcmp(&a.header[253], s.data(), 756));

  // A clock that is no clock: what came before it stays.
  archive_nrv130 b;
  in[4] = 13;  // month of the input block's clock
  EXPECT_EQ(b.add_current(in.data(), s.data()), 2);
  EXPECT_EQ(b.DeviceNumber(), 13013u);
  EXPECT_EQ(b.DeviceClock(), EncodeDateTime(2024, 3, 15, 14, 5, 30));
  EXPECT_EQ(GetU32(&b.header[40]), 0u);
}

// A part of either clock out of range (a day 0, a month 13, a year past
// 9999) ends the current record: the device number stays, and the meter's
// clock when only the input block's clock is bad; nothing else is set.
template <class A>
void ExpectClockPartsOutOfRange(const nrv::Family& f) {
  SCOPED_TRACE(f.meterName);
  const nrvsim::Memory m = nrvsim::SampleNrv130Memory(f);
  const struct {
    bool input;   // the input block's clock, else the settings block's
    size_t word;  // 0 year - 2000, 1 month, 2 day
    uint16_t value;
  } cases[] = {{false, 2, 0}, {false, 1, 13}, {false, 0, 8000}, {true, 1, 13}, {true, 2, 0}, {true, 0, 8000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.input) + "/" + std::to_string(c.word) + "=" + std::to_string(c.value));
    Bytes s = m.holding, in = m.input;
    nrv::ConvertByteOrder(s, f.settings.map);
    nrv::ConvertByteOrder(in, f.input.map);
    Bytes& block = c.input ? in : s;
    nrv::PutU16(&block[(c.input ? 2 : 4) + 2 * c.word], c.value);
    A a;
    EXPECT_EQ(a.add_current(in.data(), s.data()), 2);
    EXPECT_EQ(a.DeviceNumber(), 13013u);
    EXPECT_EQ(a.DeviceClock(), c.input ? EncodeDateTime(2024, 3, 15, 14, 5, 30) : 0.0);
    EXPECT_EQ(GetU32(&a.header[40]), 0u);
  }
}

TEST(Nrv130Archive, ClockPartsOutOfRangeEndTheCurrentRecord) {
  ExpectClockPartsOutOfRange<archive_nrv130>(F130());
  ExpectClockPartsOutOfRange<archive_nrv30>(F30());
}

TEST(Nrv130Archive, ColumnsAsTheTablesTakeThem) {
  auto col = [](const std::vector<nrv::Column>& cols, const char* name) {
    for (const nrv::Column& c : cols)
      if (c.name == name) return c;
    ADD_FAILURE() << name;
    return nrv::Column{};
  };
  const auto day = nrv::Expand(F130().day), hour = nrv::Expand(F130().hour), cur = nrv::Expand(F130().current);
  EXPECT_EQ(day.size(), 60u);
  EXPECT_EQ(hour.size(), 40u);
  EXPECT_EQ(cur.size(), 52u);
  struct Case {
    const std::vector<nrv::Column>* table;
    const char* column;
    const char* sql;
  };
  const Case cases[] = {
      {&day, "SYSFLAG", "INTEGER"},        {&day, "C1_NS_CON", "INTEGER"},   {&day, "C1_NS_CHN", "NUMERIC(10)"},
      {&day, "C1_SHM1", "SMALLINT"},       {&day, "TCW_MID", "DOUBLE PRECISION"},
      {&hour, "WORKTIME_PER", "SMALLINT"}, {&hour, "SYSFLAG", "INTEGER"},   {&cur, "C1_SHM2", "SMALLINT"},
      {&cur, "V5vis", "SMALLINT"},         {&cur, "unitOfMeasureHeat", "INTEGER"},
  };
  for (const Case& c : cases) EXPECT_EQ(nrv::SqlType(col(*c.table, c.column)), c.sql) << c.column;
  const Bytes rec = nrvsim::Nrv130DayRecord(2024, 3, 10, 0);
  EXPECT_EQ(nrv::Decode(rec.data(), col(day, "C1_NS_CON")).i, -2147483648LL);
  EXPECT_DOUBLE_EQ(nrv::Decode(rec.data(), col(day, "TCW_MID")).r, -5.5);
  EXPECT_DOUBLE_EQ(nrv::Decode(rec.data(), col(day, "PCW_MID")).r, 65.535);
}

// ---- reads over the transports ------------------------------------------------------------

class Nrv130Read : public NrvLinkTestOf {
 protected:
  Nrv130Read() : NrvLinkTestOf(nrvsim::Nrv130Table(), nrvsim::SampleNrv130Memory(F130()), F130().link) {}
  void SetUp() override {
    NrvLinkTestOf::SetUp();
    link_->SetPause([this](int ms) {
      pauses_.push_back(ms);
      return !breakAt_ || static_cast<int>(pauses_.size()) < breakAt_;
    });
    reader_ = std::make_unique<nrv::Reader>(F130(), *link_, archive_);
  }
  std::optional<JQException> End(const std::function<void()>& f) { return EndOf(f); }

  archive_nrv130 archive_;
  std::unique_ptr<nrv::Reader> reader_;
  std::vector<int> pauses_;
  int breakAt_ = 0;  // the pause that finds the command broken (0: none)
};

TEST_P(Nrv130Read, ReadsTheRingsNewestFirstAndBuildsTheOpenDay) {
  ReadAll(*reader_);
  EXPECT_EQ(std::string(archive_.header.begin(), archive_.header.begin() + 6), "NRV130");
  EXPECT_EQ(archive_.header[8], 1);
  EXPECT_EQ(archive_.header[9], 3);
  for (size_t i = 10; i < 20; ++i) EXPECT_EQ(archive_.header[i], 0) << i;
  // Three settings pages from 40001, 40128 and 40255, two current pages.
  EXPECT_EQ(sim_.requests(nrv::kFnReadHolding), 3);
  EXPECT_EQ(sim_.requests(nrv::kFnReadInput), 2);
  EXPECT_TRUE(pauses_.empty());

  using Asked = std::pair<uint8_t, uint16_t>;
  const auto asked = sim_.recordsAsked();
  ASSERT_EQ(asked.size(), 5u + 38u);
  EXPECT_EQ(asked[0], Asked(1, 1));
  EXPECT_EQ(asked[2], Asked(1, 364));
  EXPECT_EQ(asked[4], Asked(1, 362));
  EXPECT_EQ(asked[5], Asked(0, 37));
  ASSERT_EQ(archive_.days.size(), 6u);
  EXPECT_EQ(archive_.days[5].date, EncodeDate(2024, 3, 10));
  ASSERT_EQ(archive_.hours.size(), 38u);

  // 15 March from its fourteen hours, totals from 14 March.
  const auto& u = archive_.days[0];
  EXPECT_EQ(u.unfinished, 1);
  EXPECT_EQ(u.date, EncodeDate(2024, 3, 15));
  EXPECT_EQ(u.record[3], 14);
  EXPECT_EQ(GetU16(&u.record[4]), 840);
  EXPECT_EQ(GetU16(&u.record[6]), 7);
  EXPECT_EQ(GetU16(&u.record[8]), 1001);                         // (5 x 1000 + 5 x 1001 + 4 x 1003) / 14
  EXPECT_EQ(static_cast<int16_t>(GetU16(&u.record[59])), -150);  // (7 x -150 + 7 x -151) / 14
  EXPECT_EQ(GetU16(&u.record[75]), 1500);
  EXPECT_EQ(GetU16(&u.record[12]), 0x3FFF);
  EXPECT_EQ(GetU32(&u.record[89]), 0xFFu);
  EXPECT_EQ(u.record[83], 0x84);  // the scheme words of the seeding day
  EXPECT_EQ(u.record[84], 0x02);
  EXPECT_EQ(GetU32(&u.record[109]), 100000u + 1440u * 4 + 840u);
  EXPECT_FLOAT_EQ(GetF32(&u.record[15]), 0.875f);
  EXPECT_FLOAT_EQ(GetF32(&u.record[117]), 1004.875f);
  EXPECT_EQ(GetU16(&u.record[93 + 2]), 14);
  EXPECT_EQ(GetU32(&u.record[161 + 4]), 54u + 14u);
  EXPECT_EQ(GetU32(&u.record[185]), 50000u + 1440u * 4 + 840u);
  EXPECT_EQ(GetU16(&u.record[107]), 0);
}

TEST_P(Nrv130Read, StopsAfterTheFirstRecordOlderThanTheNewestStoredDay) {
  ReadAll(*reader_, EncodeDate(2024, 3, 12));
  ASSERT_EQ(archive_.days.size(), 5u);  // 15 (open), 14, 13, 12, 11
  EXPECT_EQ(archive_.days.back().date, EncodeDate(2024, 3, 11));
  EXPECT_EQ(archive_.hours.size(), 38u);
}

TEST_P(Nrv130Read, AnEmptyHourRingIsAskedOnceThenTheHoursEnd) {
  // The hour ring counts no record (oldest = next = 38): the phase still
  // asks for the newest slot once, then ends.
  sim_.memory().hours.clear();
  nrvsim::SetRing(sim_.memory(), nrvsim::Nrv130Table(), false, 1151, 38, 38);
  ReadAll(*reader_);
  using Asked = std::pair<uint8_t, uint16_t>;
  const auto asked = sim_.recordsAsked();
  ASSERT_EQ(asked.size(), 5u + 1u);
  EXPECT_EQ(asked.back(), Asked(0, 37));
  EXPECT_TRUE(archive_.hours.empty());
  EXPECT_EQ(archive_.days.size(), 5u);  // no open day without hours
}

// Over a MOXA NPort channel: the reads that take away what is pending
// (1024 bytes asked).
TReadBuffer g_nportRead = nullptr;
int g_drains = 0;
int32_t CountingRead(ChannelHandle channel, void* buffer, int32_t count) {
  if (count == 1024) ++g_drains;
  return g_nportRead(channel, buffer, count);
}

class Nrv130NPort : public Nrv130Read {
 protected:
  void SetUp() override {
    Nrv130Read::SetUp();
    g_nportRead = env_->lib.ks.ReadBuffer;
    g_drains = 0;
    env_->lib.ks.ReadBuffer = CountingRead;
  }
};

TEST_P(Nrv130NPort, ABlockRequestDrainsTheChannelOnceItsAttemptsAreUsedUp) {
  // Nine failures, then the answer: no drain between the attempts.
  sim_.AddFault({Fault::BadCrc, nrv::kFnReadHolding, 1, 9});
  reader_->Start(true, false, false);
  EXPECT_EQ(pauses_.size(), 9u);
  EXPECT_EQ(g_drains, 0);
  // Ten failures: one drain, after the tenth.
  sim_.ClearFaults();
  pauses_.clear();
  sim_.AddFault({Fault::BadCrc, nrv::kFnReadInput, 0, 10});
  const auto e = End([&] { reader_->Start(true, false, false); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1002);
  EXPECT_EQ(pauses_.size(), 9u);
  EXPECT_EQ(g_drains, 1);
}

INSTANTIATE_TEST_SUITE_P(NPort, Nrv130NPort, ::testing::Values(kNrvNPort), NrvLinkName);

TEST(Nrv130Frames, ArchiveRepliesAreAsLongAsTheirRecordType) {
  // The record type alone tells the length, whatever the count byte says.
  const struct {
    uint8_t type, count;
    int32_t length;
  } cases[] = {{0, 1, 109}, {0, 0, 109}, {1, 1, 200}, {1, 0, 200}, {2, 0, 9}, {7, 1, 9}};
  for (const nrv::Family* f : {&F130(), &F30()})
    for (const auto& c : cases) {
      const uint8_t head[] = {1, nrv::kFnArchive, c.type, 1, 0, 0, c.count};
      EXPECT_EQ(nrv::FrameLength(head, f->link.shape), c.length)
          << f->meterName << " type " << int(c.type) << " count " << int(c.count);
    }
}

TEST_P(Nrv130Read, AnEmptyRecordIsPassedOverToTheNextIndex) {
  // The second day request (index 0, 13 March) finds an empty slot: the
  // reply names the next index and the phase goes on there.
  sim_.AddFault({Fault::CountZero, nrv::kFnArchive, 1});
  ReadAll(*reader_);
  using Asked = std::pair<uint8_t, uint16_t>;
  const auto asked = sim_.recordsAsked();
  ASSERT_EQ(asked.size(), 5u + 38u);
  EXPECT_EQ(asked[1], Asked(1, 0));
  EXPECT_EQ(asked[2], Asked(1, 364));
  std::vector<TDateTime> days;
  for (const auto& d : archive_.days) days.push_back(d.date);
  const std::vector<TDateTime> expected = {EncodeDate(2024, 3, 15), EncodeDate(2024, 3, 14), EncodeDate(2024, 3, 12),
                                           EncodeDate(2024, 3, 11), EncodeDate(2024, 3, 10)};
  EXPECT_EQ(days, expected);
  EXPECT_EQ(archive_.hours.size(), 38u);
}

TEST_P(Nrv130Read, TagsDecideThePlugIn) {
  struct Case {
    const nrv::Family* f;
    const char* tag;
    uint8_t version;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {&F130(), "NRV100", 1, 1025, "Не найдена библиотека обслуживающая НРВ-Н100"},
      {&F130(), "NRV120", 1, 1026, "Не найдена библиотека обслуживающая НРВ-Н120"},
      {&F130(), "NRV020", 1, 1028, "Не найдена библиотека обслуживающая НРВ-Н20"},
      {&F130(), "NRV030", 1, 1029, "Не найдена библиотека обслуживающая НРВ-Н30"},
      {&F130(), "NRV130", 3, 1027, "Не найдена библиотека обслуживающая НРВ-Н130"},
      {&F130(), "XYZ123", 1, 1027, "Не найдена библиотека обслуживающая НРВ-Н130"},
      {&F30(), "NRV130", 1, 1027, "Не найдена библиотека обслуживающая НРВ-Н130"},
      {&F30(), "NRV030", 2, 1029, "Не найдена библиотека обслуживающая НРВ-Н30"},
      {&F30(), "XYZ123", 1, 1029, "Не найдена библиотека обслуживающая НРВ-Н30"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.f->meterName) + " " + c.tag);
    std::copy(c.tag, c.tag + 6, sim_.memory().ident.begin());
    sim_.memory().ident[8] = c.version;
    archive_nrv30 a30;
    nrv::Reader r(*c.f, *link_, c.f == &F30() ? static_cast<nrv::ArchiveBase&>(a30) : archive_);
    const int before = sim_.requests();
    const auto e = End([&] { r.Start(true, false, false); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, c.code);
    EXPECT_EQ(e->text, c.text);
    EXPECT_EQ(sim_.requests(), before + 1);  // nothing read after the identification
  }
  // An unknown model of an accepted meter.
  std::copy_n("NRV130", 6, sim_.memory().ident.begin());
  sim_.memory().ident[8] = 2;
  sim_.memory().ident[6] = 3;
  const auto e = End([&] { reader_->Start(true, false, false); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1003);
  EXPECT_EQ(e->text, "Не найдена модификация прибора.");
}

TEST_P(Nrv130Read, ABlockRequestIsTriedTenTimesASecondApart) {
  // Nine failures of the second settings request: the tenth attempt brings it.
  sim_.AddFault({Fault::BadCrc, nrv::kFnReadHolding, 1, 9});
  reader_->Start(true, false, false);
  EXPECT_EQ(pauses_, std::vector<int>(9, 1000));
  EXPECT_EQ(sim_.requests(nrv::kFnReadHolding), 3 + 9);
  EXPECT_EQ(archive_.DeviceNumber(), 13013u);

  // Ten failures end the read at once, without another attempt of the step.
  sim_.ClearFaults();
  pauses_.clear();
  sim_.AddFault({Fault::Exception, nrv::kFnReadInput, 0, 10, 2});
  auto e = End([&] { reader_->Start(true, false, false); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1102);
  EXPECT_EQ(pauses_.size(), 9u);

  // A break during a pause ends the attempts there.
  sim_.ClearFaults();
  pauses_.clear();
  breakAt_ = 2;
  sim_.AddFault({Fault::Silent, nrv::kFnReadHolding, 0, -1});
  const int before = sim_.requests(nrv::kFnReadHolding);
  e = End([&] { reader_->Start(true, false, false); });
  ASSERT_TRUE(e);
  EXPECT_EQ(pauses_.size(), 2u);
  EXPECT_EQ(sim_.requests(nrv::kFnReadHolding), before + 2);
}

TEST_P(Nrv130Read, TheNrv30ReadsItsShorterBlocksIntoTheSameRecords) {
  sim_.memory() = nrvsim::SampleNrv130Memory(F30());
  archive_nrv30 a;
  nrv::Reader r(F30(), *link_, a);
  ReadAll(r);
  EXPECT_EQ(a.DeviceNumber(), 13013u);
  EXPECT_EQ(static_cast<int16_t>(GetU16(&a.header[48])), -1);
  EXPECT_EQ(GetU32(&a.header[197]), 0x80000001u);
  EXPECT_EQ(0, std::memcmp(&a.header[253 + 20], "Nrv130 test meter", 17));
  EXPECT_EQ(a.days.size(), 6u);
  EXPECT_EQ(a.hours.size(), 38u);
  EXPECT_EQ(a.days[0].record[3], 14);
}

INSTANTIATE_TEST_SUITE_P(Links, Nrv130Read, ::testing::Values(kNrvSerial, kNrvTcp), NrvLinkName);

// ---- collector images ---------------------------------------------------------------------

TEST(Nrv130Image, RawRingsAreTakenWholeAcrossTheirEnd) {
  nrvsim::Memory m = nrvsim::SampleNrv130Memory(F130());
  m.days.clear();
  const uint16_t slots[10] = {360, 361, 362, 363, 364, 0, 1, 2, 3, 4};
  for (int i = 0; i < 10; ++i) {
    const int day = 5 + i;
    m.days[slots[i]] = nrvsim::Nrv130DayRecord(2024, 3, day, i);
  }
  nrvsim::SetRing(m, nrvsim::Nrv130Table(), true, 364, 360, 5);
  const Bytes img = Nrv130RawImage(m);
  archive_nrv130 a;
  nrv::DecodeImage(F130(), img, {0xFFFF, 0, 0, 0}, a);
  // Slots 4 .. 0, 364 .. 360, newest first as a read brings them, and the
  // open day built from the hours as a read builds it.
  ASSERT_EQ(a.days.size(), 11u);
  EXPECT_EQ(a.days[0].unfinished, 1);
  EXPECT_EQ(a.days[1].date, EncodeDate(2024, 3, 14));
  EXPECT_EQ(a.days.back().date, EncodeDate(2024, 3, 5));
  EXPECT_EQ(a.hours.size(), 38u);

  // Ring words that lie outside the ring are refused.
  nrvsim::SetRing(m, nrvsim::Nrv130Table(), true, 364, 365, 5);
  const Bytes bad = Nrv130RawImage(m);
  const auto e = EndOf([&] { nrv::DecodeImage(F130(), bad, {0xFFFF, 0, 0, 0}, a); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "Невозможно выполнить команду SaveDecodeArch_u()");
}

TEST(Nrv130Image, PackedFormAndItsCounts) {
  nrvsim::Memory m = nrvsim::SampleNrv130Memory(F130());
  std::vector<Bytes> hours;
  for (int h = 23; h >= 0; --h) hours.push_back(nrvsim::Nrv130HourRecord(2024, 3, 14, h, 23 - h));
  const Bytes img = Nrv130PackedImage(m, 3, 2, hours, {nrvsim::Nrv130DayRecord(2024, 3, 14, 4)});
  ASSERT_EQ(img.size(), 3936u + 191u);  // the day record at P + 3936
  archive_nrv130 a;
  nrv::DecodeImage(F130(), img, {1, 24, 3, 2}, a);
  EXPECT_EQ(a.DeviceNumber(), 13013u);
  ASSERT_EQ(a.days.size(), 1u);
  EXPECT_EQ(a.days[0].date, EncodeDate(2024, 3, 14));
  EXPECT_EQ(a.hours.size(), 24u);

  struct Case {
    const char* name;
    nrv::ImageCounts counts;
    const char* text;
  };
  const Case refused[] = {
      {"65535 days beside pages", {0xFFFF, 24, 3, 2}, "Невозможно выполнить команду SaveDecodeArch_u()"},
      {"more days than the image", {2, 24, 3, 2}, "Невозможно выполнить команду SaveDecodeArch_u()"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const auto e = EndOf([&] { nrv::DecodeImage(F130(), img, c.counts, a); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, 1003);
    EXPECT_EQ(e->text, c.text);
  }

  // Whether the meter holds days is told by its day ring: a packed image
  // without day records of a meter that holds some gives its current values
  // and its hours. Hours of today followed by one of yesterday build no
  // unfinished day there: without the closed days its running totals would
  // start from zero. With the newest closed day the same hours build it.
  std::vector<Bytes> todayAndYesterday;
  for (int h = 13; h >= 0; --h) todayAndYesterday.push_back(nrvsim::Nrv130HourRecord(2024, 3, 15, h, 37 - h));
  todayAndYesterday.push_back(nrvsim::Nrv130HourRecord(2024, 3, 14, 23, 14));
  const Bytes noDays = Nrv130PackedImage(m, 3, 2, todayAndYesterday, {});
  EXPECT_FALSE(EndOf([&] { nrv::DecodeImage(F130(), noDays, {0, 15, 3, 2}, a); }));
  EXPECT_EQ(a.DeviceNumber(), 13013u);
  EXPECT_TRUE(a.days.empty());
  EXPECT_EQ(a.hours.size(), 15u);
  nrv::DecodeImage(F130(), Nrv130PackedImage(m, 3, 2, todayAndYesterday, {nrvsim::Nrv130DayRecord(2024, 3, 14, 4)}),
                   {1, 15, 3, 2}, a);
  ASSERT_EQ(a.days.size(), 2u);
  EXPECT_EQ(a.days[0].date, EncodeDate(2024, 3, 15));
  EXPECT_EQ(a.days[0].unfinished, 1);
  EXPECT_EQ(a.days[1].date, EncodeDate(2024, 3, 14));
  EXPECT_EQ(a.hours.size(), 15u);
  // An empty day ring: nothing to store, in either form, even when a packed
  // image carries day records.
  nrvsim::SetRing(m, nrvsim::Nrv130Table(), true, 364, 7, 7);
  const Bytes emptyRing = Nrv130PackedImage(m, 3, 2, hours, {nrvsim::Nrv130DayRecord(2024, 3, 14, 4)});
  for (const auto& [image, counts] : {std::pair{emptyRing, nrv::ImageCounts{1, 24, 3, 2}},
                                      std::pair{emptyRing, nrv::ImageCounts{0, 24, 3, 2}},
                                      std::pair{Nrv130RawImage(m), nrv::ImageCounts{0xFFFF, 0, 0, 0}}}) {
    const auto e = EndOf([&] { nrv::DecodeImage(F130(), image, counts, a); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text, "Архив прибора не содержит записей");
  }
}

TEST(Nrv130Image, Nrv30DayRecordsFailingTheirChecksumsAreSkipped) {
  const nrvsim::Memory m = nrvsim::SampleNrv130Memory(F30());
  for (size_t at : {size_t{50}, size_t{150}}) {
    SCOPED_TRACE(at);
    std::vector<Bytes> days = {nrvsim::Nrv130DayRecord(2024, 3, 14, 4), nrvsim::Nrv130DayRecord(2024, 3, 13, 3),
                               nrvsim::Nrv130DayRecord(2024, 3, 12, 2)};
    days[1][at] ^= 0x40;
    const Bytes img = Nrv130PackedImage(m, 3, 2, {nrvsim::Nrv130HourRecord(2024, 3, 14, 23, 0)}, days);
    archive_nrv30 a;
    const nrv::DecodedImage d = nrv::DecodeImage(F30(), img, {3, 1, 3, 2}, a);
    EXPECT_EQ(d.badCrcs, 1);
    ASSERT_EQ(a.days.size(), 2u);
    EXPECT_EQ(a.days[0].date, EncodeDate(2024, 3, 14));
    EXPECT_EQ(a.days[1].date, EncodeDate(2024, 3, 12));
    EXPECT_EQ(a.hours.size(), 1u);
    // The НРВ-Н130 keeps no checksums there.
    archive_nrv130 b;
    nrvsim::Memory m130 = nrvsim::SampleNrv130Memory(F130());
    nrv::DecodeImage(F130(), Nrv130PackedImage(m130, 3, 2, {}, days), {3, 0, 3, 2}, b);
    EXPECT_EQ(b.days.size(), 3u);
  }
  // Version 2 is no Nrv30.
  nrvsim::Memory v2 = nrvsim::SampleNrv130Memory(F30(), 257, 2);
  archive_nrv30 a;
  const auto e = EndOf([&] {
    nrv::DecodeImage(F30(), Nrv130PackedImage(v2, 3, 2, {}, {nrvsim::Nrv130DayRecord(2024, 3, 14, 4)}),
                     {1, 0, 3, 2}, a);
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1024);
}

}  // namespace

// The Wz03 indication block on the Nrv Modbus core: its byte-order maps,
// rings and record decoding as tables, and whole reads of the simulated
// block over a pseudo-terminal, TCP and the NPort channel.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NrvLinkTest.h"
#include "Wz03Memory.h"
#include "devices/NrvModbus/Reader.h"
#include "devices/Wz03/Wz03Family.h"
#include "runtime/Extfunctions.h"

namespace {

using nrv::GetU16;
using nrv::GetU32;
using nrvsim::Fault;

uint32_t BigU32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
         static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

TEST(Wz03Maps, CoverTheBlocksAsTheBlockSendsThem) {
  const nrv::Family& f = Wz03Family();
  EXPECT_EQ(nrv::MapRegisters(f.input.map), 163);
  EXPECT_EQ(nrv::MapRegisters(f.settings.map), 271);
  // Bytes 0..3 of the settings block: one 32-bit value, most significant
  // byte first; bytes 20..51 characters; bytes 542.. as sent.
  std::vector<uint8_t> s(kWz03SettingsBytes);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> c = s;
  nrv::ConvertByteOrder(c, f.settings.map);
  EXPECT_EQ(GetU32(&c[0]), 0x00010203u);
  EXPECT_EQ(GetU16(&c[4]), 0x0405);
  for (size_t i = 20; i < 52; ++i) EXPECT_EQ(c[i], s[i]);
  for (size_t i = 542; i < s.size(); ++i) EXPECT_EQ(c[i], s[i]);
  EXPECT_EQ(GetU32(&c[332]), BigU32(s, 332));
  // The current block: the ring words at 150..161 are plain words.
  std::vector<uint8_t> in(kWz03InputBytes);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> raw = in;
  nrv::ConvertByteOrder(in, f.input.map);
  EXPECT_EQ(GetU16(&in[150]), 150 << 8 | 151);
  EXPECT_EQ(GetU32(&in[16]), BigU32(raw, 16));
  EXPECT_EQ(GetU32(&in[322]), BigU32(raw, 322));
}

TEST(Wz03Rings, CountsAndNewest) {
  struct Case {
    uint16_t highest, oldest, next;
    int32_t count;
    uint16_t newest;
  };
  const Case cases[] = {{99, 10, 5, 95, 4}, {99, 0, 5, 5, 4}, {99, 7, 7, 0, 6}, {99, 97, 0, 3, 99}};
  for (const Case& c : cases) {
    const nrv::Ring r = nrv::RingOf(c.highest, c.oldest, c.next);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.newest, c.newest);
  }
}

TEST(Wz03Records, DatesThatAreNoDates) {
  archive_wz03 a;
  auto day = nrvsim::Wz03DayRecord(2024, 2, 28, 0);
  day[2] = 31;  // 31.02
  EXPECT_EQ(a.add_day_record(day.data()), 2);
  EXPECT_TRUE(a.days.empty());
  auto hour = nrvsim::Wz03HourRecord(2024, 3, 15, 0, 0);
  hour[3] = 24;
  EXPECT_EQ(a.add_hour_record(hour.data()), 2);
  EXPECT_TRUE(a.hours.empty());
  // The function codes share one byte.
  const auto& cols = Wz03::Layout().dayColumns;
  auto col = [&](const char* name) {
    for (const nrv::Column& c : cols)
      if (c.name == name) return c;
    return nrv::Column{};
  };
  const auto rec = nrvsim::Wz03DayRecord(2024, 3, 10, 0);
  EXPECT_EQ(nrv::Decode(rec.data(), col("FUNCA")).i, 1);
  EXPECT_EQ(nrv::Decode(rec.data(), col("FUNCB")).i, 2);
  EXPECT_EQ(nrv::Decode(rec.data(), col("NS_CHN")).i, -2147483648LL);  // bit 31 set: negative
  EXPECT_EQ(nrv::SqlType(col("FUNCA")), "SMALLINT");
}

TEST(Wz03Models, AnUnlistedCodeIsRegisteredUnderTheNearestListedOne) {
  // Listed: 2 "ЩЮ-03.2.0", 258 "ЩЮ-03.2.1", 4 "ЩЮ-03.4.0", 260 "ЩЮ-03.4.1".
  struct Case {
    uint16_t code;
    int index;
  };
  const Case cases[] = {{2, 0}, {258, 1}, {4, 2}, {260, 3}, {3, 0},      {5, 2},
                        {0, 0}, {259, 1}, {262, 3}, {600, 3}, {0xFFFF, 3}, {130, 2}};
  for (const Case& c : cases) EXPECT_EQ(Wz03Family().StoreModelIndex(c.code), c.index) << c.code;
  EXPECT_EQ(Wz03Family().ModelIndex(3), -1);
  EXPECT_EQ(nrv::UnknownModelLine("GetDayArch_u", "ЩЮ-03 : ", 0x0103),
            "[ExchangeThread::GetDayArch_u] ЩЮ-03 : Считывается прибор неизвестной модификации 1.3");
}

class Wz03Read : public NrvLinkTestOf {
 protected:
  Wz03Read() : NrvLinkTestOf(nrvsim::Wz03Table(), nrvsim::SampleWz03Memory(), Wz03Family().link) {}
  void SetUp() override {
    NrvLinkTestOf::SetUp();
    reader_ = std::make_unique<nrv::Reader>(Wz03Family(), *link_, archive_);
  }
  void ReadAll(TDateTime lastStored = 0) { ::ReadAll(*reader_, lastStored); }
  std::optional<int32_t> EndCode(const std::function<void()>& f) {
    const auto e = EndOf(f);
    text_ = e ? e->text : "";
    return e ? std::optional<int32_t>(e->code) : std::nullopt;
  }

  archive_wz03 archive_;
  std::unique_ptr<nrv::Reader> reader_;
  std::string text_;
};

TEST_P(Wz03Read, ReadsTheRingsNewestFirst) {
  ReadAll();
  EXPECT_EQ(std::string(archive_.header.begin(), archive_.header.begin() + 4), "WZ03");
  EXPECT_EQ(reader_->ModelCode(), 2);
  EXPECT_EQ(archive_.header[6], 1);  // firmware 1.0
  for (size_t i = 8; i < 20; ++i) EXPECT_EQ(archive_.header[i], 0) << i;
  EXPECT_EQ(archive_.DeviceNumber(), 4321u);
  EXPECT_EQ(archive_.DeviceClock(), EncodeDateTime(2024, 3, 15, 10, 20, 0));
  // The header holds the converted blocks.
  EXPECT_EQ(GetU32(&archive_.header[40]), 123456u);
  EXPECT_EQ(GetU16(&archive_.header[130]), 10000);
  EXPECT_EQ(GetU16(&archive_.header[172]), 2);
  EXPECT_EQ(GetU32(&archive_.header[kWz03SettingsCopyAt]), 4321u);

  // The day ring wraps: slots 1, 0, 99, 98, 97.
  ASSERT_EQ(archive_.days.size(), 6u);
  EXPECT_EQ(archive_.days[1].date, EncodeDate(2024, 3, 14));
  EXPECT_EQ(archive_.days[5].date, EncodeDate(2024, 3, 10));
  ASSERT_EQ(archive_.hours.size(), 34u);
  EXPECT_EQ(archive_.hours[0].date, EncodeDateTime(2024, 3, 15, 9, 0, 0));
  using Asked = std::pair<uint8_t, uint16_t>;
  const auto asked = sim_.recordsAsked();
  ASSERT_EQ(asked.size(), 5u + 34u);
  EXPECT_EQ(asked[0], Asked(1, 1));
  EXPECT_EQ(asked[2], Asked(1, 99));
  EXPECT_EQ(asked[4], Asked(1, 97));
  EXPECT_EQ(asked[5], Asked(0, 21));
  EXPECT_EQ(asked.back(), Asked(0, 1140));
  // Identification, three settings pages, two current pages.
  EXPECT_EQ(sim_.requests(nrv::kFnReadHolding), 3);
  EXPECT_EQ(sim_.requests(nrv::kFnReadInput), 2);

  // The unfinished 15 March from its ten hours.
  const auto& u = archive_.days[0];
  EXPECT_EQ(u.unfinished, 1);
  EXPECT_EQ(u.date, EncodeDate(2024, 3, 15));
  EXPECT_EQ(u.record[3], 10);
  EXPECT_EQ(GetU16(&u.record[4]), 600);
  EXPECT_EQ(GetU16(&u.record[35]), 10);  // (3 x 10 + 7 x 11) / 10
  EXPECT_EQ(u.record[43], 0x30);         // the earliest hour's function codes
  EXPECT_EQ(GetU32(&u.record[44]), 0x80000000u);
  EXPECT_EQ(GetU32(&u.record[66]), 100000u + 1440u * 4 + 600u);  // from 14 March
  EXPECT_FLOAT_EQ(nrv::GetF32(&u.record[11]), 0.625f);
  EXPECT_FLOAT_EQ(nrv::GetF32(&u.record[74]), 1004.625f);
  EXPECT_EQ(GetU32(&u.record[98]), 54u + 0u);
  EXPECT_EQ(GetU32(&u.record[114]), 50000u + 1440u * 4 + 600u);
}

TEST_P(Wz03Read, ModelsAndVerdicts) {
  sim_.memory() = nrvsim::SampleWz03Memory(260);
  reader_->Start(false, false, false);
  EXPECT_EQ(reader_->ModelIndex(), 3);
  struct Case {
    const char* tag;
    uint8_t major;
    uint16_t model;
    int32_t code;
    const char* text;
  };
  const Case cases[] = {
      {"WZ02", 1, 2, 1024, "Не найдена библиотека обслуживающая прибор"},
      {"WZ03", 2, 2, 1024, "Прошивка прибора имеет неподдерживаемую версию"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::copy(c.tag, c.tag + 4, sim_.memory().ident.begin());
    sim_.memory().ident[6] = c.major;
    sim_.memory().ident[4] = static_cast<uint8_t>(c.model & 0xFF);
    sim_.memory().ident[5] = static_cast<uint8_t>(c.model >> 8);
    EXPECT_EQ(EndCode([&] { reader_->Start(true, false, false); }), c.code);
    EXPECT_EQ(text_, c.text);
  }
  // An unlisted model code is no verdict: the meter is read on.
  sim_.memory() = nrvsim::SampleWz03Memory(3);
  EXPECT_EQ(EndCode([&] { ReadAll(); }), std::nullopt) << text_;
  EXPECT_EQ(reader_->ModelCode(), 3);
  EXPECT_EQ(archive_.days.size(), 6u);
  sim_.memory() = nrvsim::SampleWz03Memory();
  nrvsim::SetRing(sim_.memory(), nrvsim::Wz03Table(), true, 99, 7, 7);
  EXPECT_EQ(EndCode([&] { reader_->Start(true, false, false); }), 1003);
  EXPECT_EQ(text_, "Архив прибора не содержит записей");
}

TEST_P(Wz03Read, FaultsOfTheRequests) {
  struct Case {
    Fault fault;
    int32_t code;
  };
  const Case cases[] = {
      {{Fault::BadCrc, nrv::kFnReadHolding}, 1002},
      {{Fault::Exception, nrv::kFnReadInput, 0, 1, 2}, 1102},
      // Codes without an entry are read on as a plain reply: nothing more comes.
      {{Fault::Exception, nrv::kFnArchive, 0, 1, 5}, SilenceOf(GetParam().name).code},
      {{Fault::Exception, nrv::kFnArchive, 0, 1, 9}, SilenceOf(GetParam().name).code},
  };
  reader_->Start(true, false, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    sim_.ClearFaults();
    sim_.AddFault(c.fault);
    try {
      if (c.fault.function == nrv::kFnArchive) {
        reader_->DayStep();
      } else {
        reader_->Start(true, false, false);
      }
      ADD_FAILURE() << "no failure";
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, c.code);
    }
  }
  // The step is tried again at the same index.
  sim_.ClearFaults();
  EXPECT_TRUE(reader_->DayStep());
  EXPECT_EQ(archive_.days.back().date, EncodeDate(2024, 3, 14));
}

TEST_P(Wz03Read, ARecordReplyCutInsideTheRecordEndsWithTheReadOfTheCrc) {
  // The record is read by itself, then the CRC: a reply cut inside the
  // record leaves the read of the CRC without bytes; one cut inside the CRC
  // fails the check. Only the serial line hands a short read over as far as
  // it came; the socket transports report it as no answer at once.
  const bool handsOverShortReads = GetParam().kind == kTransportSerial;
  struct Case {
    const char* name;
    size_t at;
    int32_t code;
  };
  const Case cases[] = {
      {"inside the record", 7 + 60, SilenceOf(GetParam().name).code},
      {"inside the CRC", 7 + 132 + 1, 1002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.ClearFaults();
    Fault cut{Fault::Cut, nrv::kFnArchive};
    cut.at = c.at;
    sim_.AddFault(cut);
    auto e = Thrown([&] { link_->GetDayRecord(nrv::kRecordDay, 1); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, handsOverShortReads ? c.code : jq::kNoAnswer) << e->text;
    EXPECT_EQ(link_->GetDayRecord(nrv::kRecordDay, 1).count, 1);
  }
}

TEST_P(Wz03Read, APageAnswerNeedOnlyCoverTheBytesOfTheBlock) {
  // The settings block is 588 bytes: its third page needs 80 of its 254;
  // the current block is 326 bytes: its second page needs 72.
  struct Case {
    const char* name;
    const nrv::Block& block;
    uint8_t function;
    int skip;       // pages answered whole first
    size_t bytes;   // data bytes of the short page
    bool read;
  };
  const nrv::Family& f = Wz03Family();
  const Case cases[] = {
      {"settings, last page of 80", f.settings, nrv::kFnReadHolding, 2, 80, true},
      {"settings, last page of 200", f.settings, nrv::kFnReadHolding, 2, 200, true},
      {"settings, last page of 79", f.settings, nrv::kFnReadHolding, 2, 79, false},
      {"settings, second page of 200", f.settings, nrv::kFnReadHolding, 1, 200, false},
      {"current, last page of 72", f.input, nrv::kFnReadInput, 1, 72, true},
      {"current, last page of 71", f.input, nrv::kFnReadInput, 1, 71, false},
      {"current, first page of 253", f.input, nrv::kFnReadInput, 0, 253, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.ClearFaults();
    Fault fewer{Fault::FewerData, c.function, c.skip};
    fewer.at = c.bytes;
    sim_.AddFault(fewer);
    const auto& whole = c.function == nrv::kFnReadHolding ? sim_.memory().holding : sim_.memory().input;
    std::vector<uint8_t> got;
    auto e = Thrown([&] { got = link_->ReadBlock(c.block.firstRegister, c.block.bytes, c.block.operation); });
    if (c.read) {
      EXPECT_FALSE(e) << e->text;
      EXPECT_EQ(got, std::vector<uint8_t>(whole.begin(), whole.begin() + c.block.bytes));
    } else {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->code, 1003);
    }
  }
}

TEST_P(Wz03Read, StopsAtTheNewestStoredDay) {
  ReadAll(EncodeDate(2024, 3, 13));
  ASSERT_EQ(archive_.days.size(), 4u);  // 15 (unfinished), 14, 13, 12
  EXPECT_EQ(archive_.days.back().date, EncodeDate(2024, 3, 12));
}

TEST_P(Wz03Read, AnAnswerWithoutARecordIsPassedAndTheRingReadOn) {
  // The answer names the next index: the reading goes on there until the
  // ring has given as many answers as it holds records.
  struct Case {
    const char* name;
    nrvsim::Fault fault;
    size_t days, hours;
  };
  const Case cases[] = {
      {"day 0", {Fault::CountZero, nrv::kFnArchive, 1}, 5, 34},
      {"hour 18", {Fault::CountZero, nrv::kFnArchive, 5 + 3}, 6, 33},
      // The byte after the kind is not looked at.
      {"second byte 0", {Fault::SecondByte, nrv::kFnArchive, 0, -1, 0}, 6, 34},
      {"second byte 7", {Fault::SecondByte, nrv::kFnArchive, 0, -1, 7}, 6, 34},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.ClearFaults();
    sim_.AddFault(c.fault);
    const size_t before = sim_.recordsAsked().size();
    ReadAll();
    EXPECT_EQ(archive_.days.size(), c.days);
    EXPECT_EQ(archive_.hours.size(), c.hours);
    EXPECT_EQ(sim_.recordsAsked().size() - before, 5u + 34u);
  }
}

TEST_P(Wz03Read, ARecordThatIsNoDate) {
  // A day of 31 February is skipped and the days read on; an hour 24 ends
  // the read with its own text, and no further hour is appended.
  struct Case {
    const char* name;
    bool day;
    uint16_t slot;
    std::optional<int32_t> code;
    const char* text;
    size_t days, hours;
  };
  const Case cases[] = {
      {"day in slot 0", true, 0, std::nullopt, "", 5, 34},
      {"hour in slot 20", false, 20, 1003, "Некорректные часовые параметры", 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    archive_.ClearDays();
    archive_.ClearHours();
    sim_.memory() = nrvsim::SampleWz03Memory();
    if (c.day) {
      sim_.memory().days.at(c.slot)[1] = 2;
      sim_.memory().days.at(c.slot)[2] = 31;
    } else {
      sim_.memory().hours.at(c.slot)[3] = 24;
    }
    EXPECT_EQ(EndCode([&] { ReadAll(); }), c.code);
    EXPECT_EQ(text_, c.text);
    // 15 March is built from its hours only once an earlier day's hour comes.
    EXPECT_EQ(archive_.days.size(), c.days);
    EXPECT_EQ(archive_.hours.size(), c.hours);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, Wz03Read, ::testing::Values(kNrvSerial, kNrvTcp, kNrvNPort), NrvLinkName);

}  // namespace

// The Nrv Modbus transaction and requests against the simulated meter,
// through the real serial, TCP and NPort transports loaded from the program
// folder: what the meter holds arrives whole, the requests are the
// protocol's bytes, and every fault ends with its code while the link stays
// usable for the next request.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "NrvLinkTest.h"

namespace {

using nrvsim::Fault;
using Bytes = std::vector<uint8_t>;

using NrvLink = NrvLinkTest;

TEST_P(NrvLink, WhatTheMeterHoldsArrivesWhole) {
  const nrv::Family& f = Nrv100Family();
  Bytes ident = link_->GetVersionTime();
  ASSERT_GE(ident.size(), 10u);
  EXPECT_EQ(std::string(ident.begin(), ident.begin() + 6), "NRV100");
  EXPECT_EQ(nrv::GetU16(&ident[6]), 257);

  env_->Peer().ClearReceived();
  Bytes settings = link_->ReadBlock(f.settings.firstRegister, f.settings.bytes, f.settings.operation);
  EXPECT_EQ(settings, sim_.memory().holding);
  // Six requests of 127 registers from 40001 on, the protocol's bytes.
  Bytes expected;
  for (uint16_t reg : {40001, 40128, 40255, 40382, 40509, 40636}) {
    uint8_t frame[8];
    int32_t n = 8;
    nrv::WriteReadRegistersPaket(frame, &n, 1, reg, 127);
    expected.insert(expected.end(), frame, frame + 8);
  }
  EXPECT_EQ(env_->Peer().Received(), expected);

  Bytes input = link_->ReadBlock(f.input.firstRegister, f.input.bytes, f.input.operation);
  EXPECT_EQ(input, sim_.memory().input);

  env_->Peer().ClearReceived();
  nrv::RecordReply day = link_->GetDayRecord(nrv::kRecordDay, 4);
  EXPECT_EQ(day.count, 1);
  EXPECT_EQ(day.next, 3);
  EXPECT_EQ(day.payload, sim_.memory().days[4]);
  Bytes requests = nrvsim::WithCrc({1, 0x41, 1, 0x39, 4, 0, 1});
  Bytes second = nrvsim::WithCrc({1, 0x41, 1, 0xC1, 4, 0, 1});
  requests.insert(requests.end(), second.begin(), second.end());
  EXPECT_EQ(env_->Peer().Received(), requests);

  nrv::RecordReply hour = link_->GetDayRecord(nrv::kRecordHour, 0);
  EXPECT_EQ(hour.next, 1151);  // the ring wraps
  EXPECT_EQ(hour.payload, sim_.memory().hours[0]);

  // No record at that index: both requests go out, and their parts come
  // all the same.
  env_->Peer().ClearReceived();
  nrv::RecordReply none = link_->GetDayRecord(nrv::kRecordDay, 50);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(none.payload, Bytes(478, 0));
  EXPECT_EQ(env_->Peer().Received().size(), 2u * 9u);
}

TEST_P(NrvLink, EachFaultEndsWithItsCodeAndTheNextRequestSucceeds) {
  struct Case {
    const char* name;
    Fault fault;
    std::vector<int32_t> codes;
    const char* text = nullptr;
  };
  const Case cases[] = {
      {"silence", {Fault::Silent}, {SilenceOf(GetParam().name).code}},
      {"bad crc", {Fault::BadCrc}, {1002}, "Несовпадение контрольной суммы"},
      {"short frame", {Fault::Short}, {1002, jq::kNoAnswer}},
      {"foreign frame", {Fault::Foreign}, {1003}, "Неверный формат ответа прибора"},
      {"bad register", {Fault::Exception, 0, 0, 1, 2}, {1102}, "Недопустимый(неверный) номер регистра"},
      {"busy", {Fault::Exception, 0, 0, 1, 6}, {1105}, "Устройство занято"},
      {"closed register", {Fault::Exception, 0, 0, 1, 7}, {1108}, "Доступ к регистру закрыт"},
      // Codes without an entry raise nothing: the reply is read on as a
      // plain one, and the five bytes are all the meter sent.
      {"exception 5", {Fault::Exception, 0, 0, 1, 5}, {SilenceOf(GetParam().name).code}},
      {"exception 8", {Fault::Exception, 0, 0, 1, 8}, {SilenceOf(GetParam().name).code}},
      {"exception 9", {Fault::Exception, 0, 0, 1, 9}, {SilenceOf(GetParam().name).code}},
      {"general", {Fault::Exception, 0, 0, 1, 0}, {1100}, "Общая ошибка(без конкретизации причины)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.ClearFaults();
    sim_.AddFault(c.fault);
    auto e = Thrown([&] { link_->GetVersionTime(); });
    ASSERT_TRUE(e);
    EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), e->code), c.codes.end()) << e->code << " " << e->text;
    if (c.text) {
      EXPECT_EQ(e->text, c.text);
    }
    EXPECT_EQ(link_->GetVersionTime().size(), 16u);
  }
}

TEST_P(NrvLink, ARecordHeadUnlikeTheRequestIsABadFrame) {
  // The second request of a day record answered with count 0.
  sim_.AddFault({Fault::CountZero, nrv::kFnArchive, 1});
  auto e = Thrown([&] { link_->GetDayRecord(nrv::kRecordDay, 4); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1003);
  // A short identification is refused as well.
  sim_.memory().ident.resize(8);
  e = Thrown([&] { link_->GetVersionTime(); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->text, "Неверный формат ответа прибора");
}

TEST_P(NrvLink, ARecordReplyCutInsideAPartEndsWithTheReadAfterIt) {
  // The day reply of mask 0x39: head 7, parts of 34, 111 and 111 bytes, CRC.
  // Each part is read by itself, then the CRC: a reply cut inside a part
  // leaves the next read without bytes (the meter has stopped answering);
  // one cut inside the CRC fails the check. Only the serial line hands a
  // short read over as far as it came; the socket transports report it as
  // no answer at once.
  const bool handsOverShortReads = GetParam().kind == kTransportSerial;
  const int32_t silence = SilenceOf(GetParam().name).code;
  struct Case {
    const char* name;
    size_t at;
    int32_t code;
  };
  const Case cases[] = {
      {"inside the common part", 7 + 20, silence},
      {"inside the second part", 7 + 34 + 50, silence},
      {"inside the last part", 7 + 34 + 111 + 100, silence},
      {"inside the CRC", 7 + 34 + 111 + 111 + 1, 1002},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.ClearFaults();
    nrvsim::Fault cut{Fault::Cut, nrv::kFnArchive};
    cut.at = c.at;
    sim_.AddFault(cut);
    auto e = Thrown([&] { link_->GetDayRecord(nrv::kRecordDay, 4); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, handsOverShortReads ? c.code : jq::kNoAnswer) << e->text;
    EXPECT_EQ(link_->GetDayRecord(nrv::kRecordDay, 4).payload, sim_.memory().days[4]);
  }
}

TEST_P(NrvLink, AFailureOfTheRequestsOwnWorkNamesTheRequest) {
  // A failure that is neither the meter's nor the transport's ends with 1003
  // and the name of the request (a block length the buffer cannot take).
  const nrv::Family& f = Nrv100Family();
  struct Case {
    const nrv::Block& block;
    const char* text;
  };
  const Case cases[] = {
      {f.settings, "Невозможно выполнить команду GetVersionTime()"},
      {f.input, "Невозможно выполнить команду GetCurrentParam()"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto e = Thrown([&] { link_->ReadBlock(c.block.firstRegister, -1000, c.block.operation); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, 1003);
    EXPECT_EQ(e->text, c.text);
  }
}

INSTANTIATE_TEST_SUITE_P(Links, NrvLink, ::testing::Values(kNrvSerial, kNrvTcp, kNrvNPort), NrvLinkName);

}  // namespace

// The SPT-941/943 frames, numbers and pauses byte for byte, and the
// requests against the simulated meter through the real serial and TCP
// transports loaded from the program folder.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "../Nrv12/Nrv12TestLog.h"
#include "CountedWrites.h"
#include "SptSimulator.h"
#include "TestEnv.h"
#include "TransportEnv.h"
#include "devices/SptProto/SptProtocol.h"
#include "sim/StreamPeer.h"

namespace {

using Bytes = std::vector<uint8_t>;
using sptsim::Fault;
using namespace spt;

// Vectors compare by value, and on a mismatch gtest prints both byte lists.
Bytes ToBytes(const Frame& f) { return Bytes(f.begin(), f.end()); }

// ---- frames, numbers, pauses --------------------------------------------------

TEST(SptFrames, RequestsFromTheTemplates) {
  const auto& t = SptRequestTemplates();
  struct Case {
    const char* name;
    Frame frame;
    Bytes expected;
  };
  // The bytes given to BuildSptRequest replace the template's four body bytes from the first one
  // on, and the rest stay: 0x21 turns the body 14 00 01 00 of kTplParam14 into 21 00 01 00.
  // Archive years count from 1900, so 112 is 2012.
  const uint8_t b1[] = {1}, date[] = {0xF3, 0x00, 0x06, 0x00}, num941[] = {0x11}, num943[] = {0x09},
                speed[] = {2}, values[] = {0x00, 0x02, 48}, values2[] = {0x00, 0x30, 48}, p14b[] = {0x21},
                hour[] = {112, 3, 10, 14}, day[] = {112, 3, 10, 0}, month[] = {112, 3};
  // A request is nine bytes: 0x10, address, function, four body bytes, checksum, 0x16. The
  // checksum is the inverted low byte of the sum from the address to the last body byte. For the
  // NS words 0x52 + 0xBB + 0x05 = 0x112, so the low byte 0x12 gives 0xED.
  const std::vector<Case> cases = {
      {"version to 0", BuildSptRequest(t[kTplVersion], 0), {0x10, 0x00, 0x3F, 0, 0, 0, 0, 0xC0, 0x16}},
      {"version to 1", BuildSptRequest(t[kTplVersion], 1), {0x10, 0x01, 0x3F, 0, 0, 0, 0, 0xBF, 0x16}},
      {"version block 1", BuildSptRequest(t[kTplVersion], 0, b1), {0x10, 0x00, 0x3F, 1, 0, 0, 0, 0xBF, 0x16}},
      {"param 08", BuildSptRequest(t[kTplParam08], 0), {0x10, 0x00, 0x45, 0x08, 0x00, 0x01, 0x00, 0xB1, 0x16}},
      {"param 14", BuildSptRequest(t[kTplParam14], 0), {0x10, 0x00, 0x45, 0x14, 0x00, 0x01, 0x00, 0xA5, 0x16}},
      {"param 21", BuildSptRequest(t[kTplParam14], 0, p14b), {0x10, 0x00, 0x45, 0x21, 0x00, 0x01, 0x00, 0x98, 0x16}},
      {"clock", BuildSptRequest(t[kTplDate], 0, date), {0x10, 0x00, 0x52, 0xF3, 0x00, 0x06, 0x00, 0xB4, 0x16}},
      {"number 941", BuildSptRequest(t[kTplDevNumber], 0, num941), {0x10, 0x00, 0x45, 0x11, 0x00, 0x01, 0x00, 0xA8, 0x16}},
      {"number 943", BuildSptRequest(t[kTplDevNumber], 0, num943), {0x10, 0x00, 0x45, 0x09, 0x00, 0x01, 0x00, 0xB0, 0x16}},
      {"speed 9600", BuildSptRequest(t[kTplSpeed], 0, speed), {0x10, 0x00, 0x42, 0x02, 0, 0, 0, 0xBB, 0x16}},
      {"values 943", BuildSptRequest(t[kTplValues], 0, values), {0x10, 0x00, 0x52, 0x00, 0x02, 0x30, 0x00, 0x7B, 0x16}},
      {"values 943 second", BuildSptRequest(t[kTplValues], 0, values2), {0x10, 0x00, 0x52, 0x00, 0x30, 0x30, 0x00, 0x4D, 0x16}},
      {"NS words", BuildSptRequest(t[kTplNs], 0), {0x10, 0x00, 0x52, 0xBB, 0x00, 0x05, 0x00, 0xED, 0x16}},
      {"hour", BuildSptRequest(t[kTplHour], 0, hour), {0x10, 0x00, 0x48, 112, 3, 10, 14, 0x2C, 0x16}},
      {"day", BuildSptRequest(t[kTplDay], 0, day), {0x10, 0x00, 0x59, 112, 3, 10, 0, 0x29, 0x16}},
      {"month", BuildSptRequest(t[kTplMonth], 0, month), {0x10, 0x00, 0x4D, 112, 3, 0, 0, 0x3F, 0x16}},
  };
  for (const Case& c : cases) EXPECT_EQ(ToBytes(c.frame), c.expected) << c.name;
}

TEST(SptFrames, AnswerCheck) {
  const uint8_t data[] = {0x92, 0x29, 0x16};
  Bytes a = sptsim::AnswerFrame(0, 0x3F, data);
  // The answer has three header bytes and three data bytes, so the 6 passed in is the index of the
  // checksum; the end byte follows at 7.
  EXPECT_TRUE(PrepareDataAfterRead(a.data(), 6));
  struct Bad {
    const char* name;
    size_t at;
  };
  // One flipped bit, in the summed bytes or in the checksum itself, is enough for a mismatch. Each
  // case works on its own copy, so the errors cannot cancel out.
  for (Bad b : {Bad{"checksum", 6}, Bad{"address", 1}, Bad{"data", 4}}) {
    Bytes x = a;
    x[b.at] ^= 0x01;
    try {
      PrepareDataAfterRead(x.data(), 6);
      ADD_FAILURE() << b.name;
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, 1002) << b.name;
      EXPECT_EQ(e.text, "Несовпадение контрольной суммы");
    }
  }
  // Only the checksum counts: the start and end bytes are not looked at.
  for (size_t at : {size_t{0}, size_t{7}}) {
    Bytes x = a;
    x[at] ^= 0x01;
    EXPECT_TRUE(PrepareDataAfterRead(x.data(), 6)) << at;
  }
}

TEST(SptFrames, FloatTable) {
  struct Case {
    uint32_t word;
    double value;
  };
  // The top byte is the exponent with a bias of 127, bit 23 the sign, and the low 23 bits the
  // fraction after an implied 1. 0x81200000 has exponent 129 - 127 = 2 and fraction 0.25, so it is
  // 1.25 * 4 = 5. Word 0 is zero by exception. The lowest fraction bit is dropped: 0x7F000001 is
  // exactly 1.0, and word 1 is 2^-127.
  for (Case c : {Case{0, 0.0}, Case{1, std::ldexp(1.0, -127)}, Case{0x7F000000, 1.0}, Case{0x7F000001, 1.0},
                 Case{0x80000000, 2.0}, Case{0x7F800000, -1.0}, Case{0x7F400000, 1.5}, Case{0x81200000, 5.0},
                 Case{0x7E000000, 0.5}, Case{0x857A0000, 125.0}}) {
    EXPECT_EQ(SptFloatToDouble(c.word), c.value) << std::hex << c.word;
  }
  // These values fit the fraction without its lowest bit, so the round trip can be compared
  // exactly.
  for (double v : {1.0, -1.0, 60.25, 0.001953125, 1234.5, -3.75})
    EXPECT_EQ(SptFloatToDouble(sptsim::DoubleToSptFloat(v)), v) << v;
}

TEST(SptFrames, NumberFields) {
  struct Case {
    const char* field;
    int32_t value;
  };
  // Zeros and blanks in front of the number are skipped in either order, even a blank between
  // zeros and digits. Zeros after the first other digit count, so "00000010" is 10, and a field of
  // zeros is 0, not an error.
  for (Case c : {Case{"00000000", 0}, Case{"00001234", 1234}, Case{"0000 123", 123}, Case{" 0001234", 1234},
                 Case{"12345678", 12345678}, Case{"00000010", 10}}) {
    EXPECT_EQ(SptNumberField(reinterpret_cast<const uint8_t*>(c.field), 0, 8, "GetDevNumber"), c.value) << c.field;
  }
  EXPECT_EQ(TrimLeadingZeros("00000000", 8), "0");
  EXPECT_EQ(TrimLeadingZeros("00102030", 8), "102030");
  EXPECT_EQ(TrimLeadingZeros("0012 \r\n", 7), "12");
  try {
    // A letter inside the field refuses the whole number instead of cutting it to 12. The last
    // argument is the command name that the error text quotes.
    SptNumberField(reinterpret_cast<const uint8_t*>("12A45678"), 0, 8, "GetDevNumber");
    ADD_FAILURE();
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1003);
    EXPECT_EQ(e.text, "Невозможно выполнить команду GetDevNumber()");
  }
}

TEST(SptFrames, PauseAndSpeedTables) {
  struct Case {
    int32_t baud;
    int pause;
    int code;
  };
  // The pause follows no formula: it falls from 275 ms at 1200 to 99 at 9600 and rises to 2100 at
  // 115200. A speed can have a pause and still no code: 38400 gives -1, which SetExchangeSpeed
  // refuses with 1003. At 14400 there is neither.
  for (Case c : {Case{1200, 275, -1}, Case{2400, 250, 0}, Case{4800, 200, 1}, Case{9600, 99, 2}, Case{14400, 0, -1},
                 Case{19200, 100, 3}, Case{38400, 500, -1}, Case{57600, 900, -1}, Case{115200, 2100, -1}}) {
    EXPECT_EQ(SptPauseMs(c.baud), c.pause) << c.baud;
    EXPECT_EQ(SptSpeedCode(c.baud), c.code) << c.baud;
  }
}

TEST(SptFrames, MonthsBack) {
  // Any step of one month or more lands on the last day of the target month and keeps the time of
  // day. From 10 March 2012 one step gives 29 February, a leap year, and three steps cross the
  // year to 31 December 2011. A step of 0 leaves the date alone.
  const TDateTime d = EncodeDateTime(2012, 3, 10, 14, 20, 0);
  EXPECT_EQ(StepMonthsBack(0, d), d);
  EXPECT_DOUBLE_EQ(StepMonthsBack(1, d), EncodeDateTime(2012, 2, 29, 14, 20, 0));
  EXPECT_DOUBLE_EQ(StepMonthsBack(3, d), EncodeDateTime(2011, 12, 31, 14, 20, 0));
}

TEST(SptFrames, ErrorCodes) {
  struct Case {
    uint8_t code;
    int32_t jq;
    const char* text;
  };
  // Codes 0 to 3 become 1100 plus the code; 4 and 0x21, outside that range, share 1108.
  for (Case c : {Case{0, 1100, "Нарушение структуры запроса"}, Case{1, 1101, "Защита от ввода параметра"},
                 Case{2, 1102, "Недопустимые значения параметров запроса"}, Case{3, 1103, "Нет данных"},
                 Case{4, 1108, "Неизвестная ошибка тепловычислителя"}, Case{0x21, 1108, "Неизвестная ошибка тепловычислителя"}}) {
    try {
      RaiseSptError(c.code);
    } catch (const JQException& e) {
      EXPECT_EQ(e.code, c.jq);
      EXPECT_EQ(e.text, c.text);
    }
  }
}

// ---- requests over a link -----------------------------------------------------

constexpr int kTimeoutMs = 120;

struct LinkCase {
  const char* name;
  // A plain function pointer, so the factories must be lambdas without captures that return
  // exactly this pointer type.
  std::unique_ptr<TransportEnv> (*make)();
};
// gtest finds this by argument lookup, so it has to stay in the namespace of LinkCase; otherwise a
// failed test would show the parameter as raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

// Each test calls Start with the model it needs, as the meter's memory depends on it; SetUp could
// not know it. The tests then talk through proto_ and check against sim_.
class SptExchange : public ::testing::TestWithParam<LinkCase> {
 protected:
  void Start(uint16_t model) {
    // A test may call Start again for another model, so the former channel and objects go first.
    Close();
    sim_ = std::make_unique<sptsim::Simulator>(sptsim::SampleMemory(model));
    link_ = GetParam().make();
    link_->Peer().SetAnswer(sptsim::AnswerFunction(*sim_));
    handle_ = link_->Open();
    ASSERT_TRUE(handle_);
    // The protocol gets the counting table, not the transport's own: Pause() waits until the peer
    // has handled as many bytes as were counted here.
    ks_ = CountedWrites::Wrap(link_->lib.ks, &link_->Peer());
    proto_ = std::make_unique<SptProtocol>(&ks_, handle_, 0, 9600, Pause());
    proto_->WakeUpSpt();
    // The wake-up is 24 bytes of 0xFF. They must have arrived before the version request, which
    // needs a meter that is awake.
    ASSERT_TRUE(link_->Peer().WaitReceived(24, 2000));
    // Model 0 is passed because the model is not known yet; this answer is what fills device().
    proto_->GetVersion(buf_, 0, 0);
  }
  void TearDown() override { Close(); }
  // Works in any state: before the first Start handle_ is null, so link_ is not touched. The
  // channel closes while its library is still loaded, then the objects go in reverse order of use:
  // proto_ holds the handle and pauses through link_, whose peer answers from sim_.
  void Close() {
    if (handle_ && link_->lib.ks.CloseChannel) link_->lib.ks.CloseChannel(handle_);
    handle_ = nullptr;
    proto_.reset();
    link_.reset();
    sim_.reset();
  }
  uint16_t Model() const { return proto_->device().Model(); }
  // The protocol's pauses: instead of the meter's time, until the simulator
  // has taken every byte written and answered it (or kept silent). A read
  // then finds the whole answer there, or meets a silence that is sure, and
  // what the simulator counts is all that was sent.
  SleepFn Pause() {
    // The requested pause length is ignored; 10000 ms is only the limit after which the test
    // fails. The function keeps `this` and uses link_, so it must not be called once link_ is
    // reset.
    return [this](int) { EXPECT_TRUE(link_->Peer().WaitHandled(CountedWrites::Written(), 10000)); };
  }

  std::unique_ptr<sptsim::Simulator> sim_;
  std::unique_ptr<TransportEnv> link_;
  // A member because SptProtocol is given its address; it has to live as long as proto_.
  stKS ks_{};
  ChannelHandle handle_ = nullptr;
  std::unique_ptr<SptProtocol> proto_;
  // Shared by the requests of a test, and each answer overwrites the last, so whatever is needed
  // later must be copied out first.
  uint8_t buf_[kAnswerBuffer] = {};
};

TEST_P(SptExchange, ReadsWhatEachModelHolds) {
  // The order matters: the clock check after the loop asks as an SPT-943 and relies on that model
  // having been started last.
  for (uint16_t model : {kSpt941Model, kSpt943Model}) {
    Start(model);
    const sptsim::Memory& m = sim_->memory();
    const SptDevice& d = proto_->device();
    EXPECT_EQ(Model(), model);
    EXPECT_EQ(d.VersionByte, m.version);
    proto_->GetParam08(buf_, model);
    proto_->GetParam14(buf_, model);
    proto_->GetCurrentDate(buf_, model);
    proto_->GetDevNumber(buf_, model);
    EXPECT_EQ(d.Qdim, m.qdim);
    EXPECT_EQ(d.SchemeByte[0], m.scheme[0]);
    // The 941 has one input, so its second scheme byte must stay 0.
    EXPECT_EQ(d.SchemeByte[1], model == kSpt943Model ? m.scheme[1] : 0);
    EXPECT_DOUBLE_EQ(d.DeviceDate, EncodeDateTime(2012, 3, 10, 14, 20, 0));
    EXPECT_EQ(d.DevNum, m.devNum);

    // add_current takes both answers together, so they cannot share buf_.
    uint8_t values[kAnswerBuffer] = {}, ns[kAnswerBuffer] = {};
    proto_->GetCurrentValues(values, model);
    proto_->GetCurrentNS(ns, model);
    archive_spt a;
    a.ReadIdentity(d.DeviceIdentity);
    ASSERT_EQ(a.add_current(values, ns, d.DeviceDate, d.DevNum, d.SchemeByte), 0);
    EXPECT_EQ(a.SYS_NS, m.sysNs);
    EXPECT_EQ(a.C1_NS, m.ns[0]);
    EXPECT_EQ(a.C1_G1, m.current[0][0]);
    if (model == kSpt943Model) {
      EXPECT_EQ(a.C1_TA, m.current[0][10]);
      EXPECT_EQ(a.C2_NS, m.ns[1]);
      EXPECT_EQ(a.C2_G1, m.current[1][0]);
      EXPECT_EQ(a.C2_TA, m.current[1][10]);
    } else {
      EXPECT_EQ(a.C1_DT, m.current[0][5]);
    }

    // One day pair as the reading procedure makes it.
    uint8_t pair[kSptRecordPair] = {};
    // The version request with block 1 or 2 chooses the input that the following record requests
    // read. That is why the same ReadDayRecord call returns rec[0] here and rec[1] after block 2.
    proto_->GetVersion(buf_, 1, model);
    ASSERT_TRUE(proto_->ReadDayRecord(buf_, 112, 3, 9, model));
    std::memcpy(pair, buf_, kSptRecordAnswer);
    proto_->GetVersion(buf_, 2, model);
    if (model == kSpt943Model) {
      ASSERT_TRUE(proto_->ReadDayRecord(buf_, 112, 3, 9, model));
      std::memcpy(pair + kSptRecordAnswer, buf_, kSptRecordAnswer);
    } else {
      // With no second input the other half is marked as holding no record, and C2_SHM then stays
      // 0.
      pair[kSptRecordAnswer + 6] = kSptNoRecord;
    }
    ASSERT_EQ(a.add_day_record(pair, EncodeDate(2012, 3, 9)), 0);
    // Records are keyed by year from 1900, month, day and hour, with hour 0 for a day. The same
    // index means different things per model: v[0] is P1 on the 943 and T1 on the 941.
    const auto& rec = m.days.at({112, 3, 9, 0});
    EXPECT_EQ(a.Days.at(0).C1_SHM, rec[0]->scheme);
    if (model == kSpt943Model) {
      EXPECT_EQ(a.Days[0].C1_P1, rec[0]->v[0]);
      EXPECT_EQ(a.Days[0].C1_QGVS, rec[0]->v[15]);
      EXPECT_EQ(a.Days[0].C2_BHP, rec[1]->v[14]);
    } else {
      EXPECT_EQ(a.Days[0].C1_T1, rec[0]->v[0]);
      EXPECT_EQ(a.Days[0].C1_BHP, rec[0]->v[9]);
      EXPECT_EQ(a.Days[0].C2_SHM, 0);
    }
    // No record: false, no exception.
    EXPECT_FALSE(proto_->ReadDayRecord(buf_, 100, 1, 1, model));
    EXPECT_FALSE(proto_->ReadMonthRecord(buf_, 100, 1, model));
    EXPECT_FALSE(proto_->ReadHourRecord(buf_, 100, 1, 1, 5, model));
  }
  // The clock bytes 0C 09 06 08 2C 0B.
  sim_->memory().clock = {0x0C, 0x09, 0x06, 0x08, 0x2C, 0x0B};
  // Unlike the archive requests, the clock counts years from 2000: 0x0C is 2012, then month 9, day
  // 6, and 08 2C 0B is 8:44:11.
  proto_->GetCurrentDate(buf_, kSpt943Model);
  EXPECT_DOUBLE_EQ(proto_->device().DeviceDate, EncodeDateTime(2012, 9, 6, 8, 44, 11));
}

TEST_P(SptExchange, TheOneInputModelIsAskedNothingOfInputTwo) {
  Start(kSpt941Model);
  // Counted after Start, whose own version request would otherwise spoil the comparison.
  const int before = sim_->requests();
  proto_->GetVersion(buf_, 1, kSpt941Model);
  proto_->GetVersion(buf_, 2, kSpt941Model);
  proto_->GetCurrentNS(buf_, kSpt941Model);
  proto_->GetParam14(buf_, kSpt941Model);
  EXPECT_EQ(sim_->requests(), before);
}

// Gives back the exception that f threw, or nothing when it returned normally.
std::optional<JQException> Failure(const std::function<void()>& f) { return Thrown(f); }

TEST_P(SptExchange, FaultsEndWithTheirCodes) {
  Start(kSpt943Model);
  struct Case {
    const char* name;
    Fault fault;
    int32_t code;
  };
  // 0x52 is the function byte of the clock request. The fourth value of a fault is the number of
  // requests it hits, the fifth the error code the meter reports, so 3 arrives as 1103. Silence
  // has a different code on each transport. The expected code 0 marks the case with two permitted
  // outcomes.
  const std::vector<Case> cases = {
      {"error answer", {Fault::ErrorCode, 0x52, 0, 1, 3}, 1103},
      {"error code 1", {Fault::ErrorCode, 0x52, 0, 1, 1}, 1101},
      {"bad checksum", {Fault::BadChecksum, 0x52}, 1002},
      {"short frame", {Fault::Short, 0x52}, 0},
      {"silence", {Fault::Silent, 0x52}, SilenceOf(link_->name).code},
  };
  for (const Case& c : cases) {
    sim_->ClearFaults();
    sim_->AddFault(c.fault);
    auto e = Failure([&] { proto_->GetCurrentDate(buf_, kSpt943Model); });
    ASSERT_TRUE(e) << c.name;
    if (c.code) {
      EXPECT_EQ(e->code, c.code) << c.name << ": " << e->text;
    } else {
      // A short answer fails its check, or the transport's wait for the rest.
      EXPECT_TRUE(e->code == 1002 || e->code == jq::kNoAnswer) << c.name << ": " << e->code;
    }
    // The link stays usable.
    sim_->ClearFaults();
    // Nothing left over from the failed exchange may spoil the next request.
    EXPECT_FALSE(Failure([&] { proto_->GetCurrentDate(buf_, kSpt943Model); })) << c.name;
  }
  // An answer with another address byte (and its checksum) is taken as it
  // is: a meter asked at the broadcast address answers with its own.
  sim_->AddFault({Fault::Foreign, 0x52});
  EXPECT_FALSE(Failure([&] { proto_->GetCurrentDate(buf_, kSpt943Model); }));
  sim_->ClearFaults();
  // A second protocol on the same open channel, with device data of its own, so its model has to
  // come from its own version request.
  SptProtocol broadcast(&ks_, handle_, 0xFF, 9600, Pause());
  EXPECT_FALSE(Failure([&] { broadcast.GetVersion(buf_, 0, 0); }));
  EXPECT_EQ(broadcast.device().Model(), kSpt943Model);
  EXPECT_FALSE(Failure([&] { broadcast.GetCurrentDate(buf_, kSpt943Model); }));
  // An error answer with a wrong checksum is a checksum failure.
  sim_->AddFault({Fault::ErrorCode, 0x52, 0, 1, 3});
  sim_->AddFault({Fault::BadChecksum, 0x52});
  auto e = Failure([&] { proto_->GetCurrentDate(buf_, kSpt943Model); });
  ASSERT_TRUE(e);
  // Both faults strike the same answer, and the result is 1002, not 1103: the checksum is verified
  // before the error code is believed.
  EXPECT_EQ(e->code, 1002);
  sim_->ClearFaults();
  // A record's error answer is no failure; an unknown model is.
  sim_->AddFault({Fault::ErrorCode, 0x59, 0, 1, 3});
  // Error 3 means no data, which for an archive record is an ordinary result: false.
  EXPECT_FALSE(proto_->ReadDayRecord(buf_, 112, 3, 9, kSpt943Model));
  e = Failure([&] { proto_->GetCurrentDate(buf_, 1234); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1024);
  EXPECT_EQ(e->text, "Неизвестная версия прибора");
}

// The probe line proves that logging is on. Without it an empty log would pass even if the log
// were switched off.
TEST_P(SptExchange, AFailedRequestWritesNoLogLineOfItsOwn) {
  Start(kSpt943Model);
  // The exchange log switched on, as a probe line shows (the channel is open:
  // the settings may change).
  TestSettings settings;
  EnableTestLog();
  LogWarning("проба журнала");
  for (Fault f : {Fault{Fault::ErrorCode, 0x52, 0, 1, 3}, Fault{Fault::BadChecksum, 0x52}}) {
    sim_->ClearFaults();
    sim_->AddFault(f);
    EXPECT_TRUE(Failure([&] { proto_->GetCurrentDate(buf_, kSpt943Model); }));
  }
  sim_->ClearFaults();
  EXPECT_TRUE(Failure([&] { proto_->GetCurrentDate(buf_, 1234); }));  // an unknown model
  const std::vector<std::string> lines = TestLogLines();
  // Exactly the probe line; if there are more, the message shows the first extra one.
  ASSERT_EQ(lines.size(), 1u) << (lines.size() > 1 ? lines[1] : "");
  EXPECT_NE(lines[0].find("проба журнала"), std::string::npos);
}

// The channel calls of the code under test, in their order, as the
// transport receives them (one recording at a time: plain pointers).
class CallOrder {
 public:
  // Returns a copy of the table in which five calls are noted and then passed on to the original;
  // the others stay as they were. The entries are plain function pointers that cannot capture
  // anything, so the inner table and the list are static, and a new Wrap empties the list.
  static stKS Wrap(const stKS& inner) {
    Inner() = inner;
    Calls().clear();
    stKS ks = inner;
    ks.ClearInputBuffer = [](ChannelHandle h) {
      Note("clear input");
      return Inner().ClearInputBuffer(h);
    };
    ks.ClearOutputBuffer = [](ChannelHandle h) {
      Note("clear output");
      return Inner().ClearOutputBuffer(h);
    };
    ks.WriteByte = [](ChannelHandle h, int32_t v) {
      Note("byte " + std::to_string(v));
      return Inner().WriteByte(h, v);
    };
    ks.WriteBuffer = [](ChannelHandle h, const void* d, int32_t n) {
      Note("write " + std::to_string(n));
      return Inner().WriteBuffer(h, d, n);
    };
    ks.ReadBuffer = [](ChannelHandle h, void* d, int32_t n) {
      Note("read " + std::to_string(n));
      return Inner().ReadBuffer(h, d, n);
    };
    return ks;
  }
  static std::vector<std::string>& Calls() {
    static std::vector<std::string> calls;
    return calls;
  }

 private:
  static stKS& Inner() {
    static stKS ks;
    return ks;
  }
  static void Note(const std::string& call) { Calls().push_back(call); }
};

// Every request, the first after the wake-up too, clears both buffers of
// the channel before it is written: after the wake-up's second of quiet the
// line has long carried its bytes, and the meter, woken, answers.
TEST_P(SptExchange, EveryRequestClearsBothBuffersFirst) {
  Start(kSpt943Model);
  // The meter asleep: it needs the wake-up to answer.
  sim_->SetSleepAfter(1);
  // 5 ms is longer than the 1 ms after which the meter falls asleep.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(Failure([&] { proto_->GetCurrentDate(buf_, kSpt943Model); }));
  ASSERT_FALSE(sim_->Awake());
  // Lifted before the wake-up: with the 1 ms limit the meter could fall asleep again between the
  // requests that follow.
  sim_->SetSleepAfter(0);
  // Wraps ks_, not the transport's table, so the bytes are still counted and Pause() keeps
  // working.
  stKS recorded = CallOrder::Wrap(ks_);
  SptProtocol p(&recorded, handle_, 0, 9600, Pause());
  p.WakeUpSpt();
  p.GetVersion(buf_, 0, 0);
  p.GetCurrentDate(buf_, kSpt943Model);
  std::vector<std::string> expected = {"clear input", "clear output"};
  for (int i = 0; i < 24; ++i) expected.push_back("byte 255");
  // An answer is read in two steps: three header bytes, then the data with checksum and end byte.
  // The version has 3 data bytes, so "read 5"; the clock has 6, so "read 8". With the wake-up's 26
  // calls and five per request, 36 calls are expected.
  for (int n : {3, 6}) {
    for (const char* call : {"clear input", "clear output", "write 9", "read 3"}) expected.push_back(call);
    expected.push_back("read " + std::to_string(n + 2));
  }
  EXPECT_EQ(CallOrder::Calls(), expected);
  EXPECT_EQ(p.device().Model(), kSpt943Model);
  EXPECT_DOUBLE_EQ(p.device().DeviceDate, EncodeDateTime(2012, 3, 10, 14, 20, 0));
}

TEST_P(SptExchange, SpeedSwitchTriesTenTimes) {
  Start(kSpt943Model);
  // Nine requests stay unanswered and the tenth gets through, the last one that is allowed.
  sim_->AddFault({Fault::Silent, 0x42, 0, 9});
  proto_->SetExchangeSpeed(buf_, 19200);
  EXPECT_EQ(sim_->requests(0x42), 10);
  EXPECT_EQ(sim_->Baud(), 19200);

  sim_->ClearFaults();
  sim_->AddFault({Fault::Silent, 0x42, 0, -1});
  auto e = Failure([&] { proto_->SetExchangeSpeed(buf_, 9600); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, SilenceOf(link_->name).code);
  // The counter runs on from the first switch: 10 + 10. After the tenth silence the transport's
  // own error comes out.
  EXPECT_EQ(sim_->requests(0x42), 20);

  // 38400 has no speed code, so no request can be built for it.
  e = Failure([&] { proto_->SetExchangeSpeed(buf_, 38400); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 1003);
  EXPECT_EQ(e->text, "Невозможно установить скорость обмена");
}

TEST_P(SptExchange, ASleepingDeviceAnswersOnlyAfterTheWakeUp) {
  Start(kSpt943Model);
  sim_->SetSleepAfter(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(Failure([&] { proto_->GetCurrentDate(buf_, kSpt943Model); }));
  EXPECT_FALSE(sim_->Awake());
  sim_->SetSleepAfter(0);
  // Drops the bytes received so far, so that the comparison below sees the wake-up alone.
  link_->Peer().ClearReceived();
  proto_->WakeUpSpt();
  ASSERT_TRUE(link_->Peer().WaitReceived(24, 2000));
  EXPECT_EQ(link_->Peer().Received(), Bytes(24, 0xFF));
  EXPECT_FALSE(Failure([&] { proto_->GetCurrentDate(buf_, kSpt943Model); }));
}

// Every test of the fixture runs once per transport, and the case name becomes the end of the
// test's name, so it may hold only characters gtest allows there.
INSTANTIATE_TEST_SUITE_P(Links, SptExchange,
                         ::testing::Values(LinkCase{"serial", [] { return std::unique_ptr<TransportEnv>(new SerialEnv(kTimeoutMs, 50)); }},
                                           LinkCase{"tcp", [] { return std::unique_ptr<TransportEnv>(new SocketEnv(kTimeoutMs)); }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

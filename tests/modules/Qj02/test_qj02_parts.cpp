// The pieces of the modem-adapter module that need no link: the version
// table, the request slots and their answer handling, the answer checks
// and the Modbus readers' requests and ring walk.

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>

#include <array>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "devices/NrvModbus/Family.h"
#include "modules/Qj02/ByteReader.h"
#include "modules/Qj02/Device.h"
#include "modules/Qj02/ModbusReader.h"
#include "modules/Qj02/Qj02Thread.h"
#include "modules/Qj02/VersionTable.h"
#include "plugin/FormProgress.h"
#include "NrvSimulator.h"
#include "Nrv12Memory.h"
#include "Nrv130Memory.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "Nrv13Memory.h"
#include "Nrv2Memory.h"
#include "Nrv3Memory.h"
#include "Qj02Adapter.h"
#include "devices/Nrv2/plugin/Nrv2Thread.h"
#include "devices/NrvByte/Nrv12Layout.h"
#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvByte/Nrv23Layout.h"
#include "Wz02Simulator.h"
#include "modules/Qj02/Readers.h"
#include "modules/Qj02/Wz02Reader.h"
#include "QtTestApp.h"
#include "TestEnv.h"
#include "../../devices/Nrv12/Nrv12TestLog.h"
#include "../../devices/Nrv12/Nrv12TestLog.h"
#include "runtime/Logging.h"
#include "runtime/Extfunctions.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The module's transfer without its half-second sleeps while an answer is
// missing: these tests hand the answers in themselves.
struct QuickThread : qj02::Qj02Thread {
  QuickThread() { answerPause = std::chrono::milliseconds(0); }
};

Bytes WithCrc(Bytes b) {
  const uint16_t c = CalcCrc16(b.data(), static_cast<int32_t>(b.size()));
  b.push_back(static_cast<uint8_t>(c & 0xFF));
  b.push_back(static_cast<uint8_t>(c >> 8));
  return b;
}

TEST(Qj02Versions, ColumnsNamesAndNrv5Codes) {
  struct Case {
    int32_t family, code, column;
  };
  const Case cases[] = {{2, 199, 1},  {2, 249, 1},  {5, 248, -1}, {0, 7, 7},     {1, 243, 3},  {2, 187, 5},
                        {3, 240, 0},  {18, 260, 3}, {18, 258, 1}, {15, 514, 2},  {16, 258, -1}, {9, 241, 0},
                        {13, 257, -1}, {99, 1, -1}, {8, 257, 1}};
  for (const Case& c : cases) EXPECT_EQ(qj02::FindVersionIndex(c.family, c.code), c.column) << c.family << " " << c.code;
  EXPECT_TRUE(qj02::IsNrv5Code(199));
  EXPECT_TRUE(qj02::IsNrv5Code(163));
  EXPECT_FALSE(qj02::IsNrv5Code(249));
  EXPECT_EQ(qj02::VersionName(18, 3), "ЩЮ-03.4.1");
  EXPECT_EQ(qj02::VersionName(2, 1, qj02::NameRow::kNrv5), "НРВ-Н5-1.1");
  EXPECT_EQ(qj02::VersionName(1, 3, qj02::NameRow::kNrv12), "НРВ-Н12-2.0");
  EXPECT_EQ(qj02::VersionName(15, -1), "");
  EXPECT_EQ(qj02::AcceptedVersions(15), (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(qj02::AcceptedVersions(18), (std::vector<uint8_t>{1}));
}

// A transfer never started: its slots and handlers work without a session.
class Slots : public ::testing::Test {
 protected:
  void SetUp() override {
    t.params.Link.AdapterInterface = 3;
    t.step = 5;
  }
  int Send(uint8_t phase) {
    const Bytes r = WithCrc({1, 4, 0, 0, 0, 1});
    return t.SendRequest(r.data(), static_cast<int32_t>(r.size()), phase, 0) ? t.packetCounter : -1;
  }
  void Answer(int id, const Bytes& a) { t.RecvPacketEvent(a.data(), static_cast<uint16_t>(a.size()), static_cast<uint32_t>(id)); }
  QuickThread t;
};

TEST_F(Slots, EightInFlightAndTheCounterWraps) {
  for (int i = 0; i < 8; ++i) EXPECT_GT(Send(5), 0);
  EXPECT_EQ(Send(5), -1);
  EXPECT_EQ(t.packetCounter, 8);
  t.FreeRequestSlot(true, 0);
  t.packetCounter = 32767;
  EXPECT_EQ(Send(5), 1);
  EXPECT_EQ(t.FindAnsweredSlot(4), -1);  // a phase without requests
}

// The shared polling transfer with a single slot and four rejects in a row
// as its limit: one request at a time, rejects asked again, the fourth ends
// the read with that reject's error.
class OneSlot : public dortex::qj::QjPoll<1> {
 public:
  OneSlot() : QjPoll("test", 4) {}
  void GetArchive_u() override {}
  bool CheckAnswer(dortex::qj::RequestSlot&, const uint8_t* data, uint16_t length) override {
    if (length == 0 || data[0] == 0xFF) throw JQException(1002, "Несовпадение контрольной суммы");
    return true;
  }
};

TEST(SharedPolling, OneSlotRejectsLostAndLateAnswers) {
  OneSlot t;
  t.step = 1;
  const Bytes r{1, 3, 0, 0, 0, 1}, good{1, 3, 2, 0, 7}, bad{0xFF};
  auto answer = [&](const Bytes& a) { t.RecvPacketEvent(a.data(), static_cast<uint16_t>(a.size()), static_cast<uint32_t>(t.packetCounter)); };
  ASSERT_TRUE(t.SendRequest(r.data(), 6, 1, 0));
  EXPECT_FALSE(t.SendRequest(r.data(), 6, 1, 0));  // the one slot is taken
  for (int i = 0; i < 3; ++i) answer(bad);
  EXPECT_EQ(t.failedAnswers, 3);
  EXPECT_EQ(t.lostAnswers, 3);  // each reject is asked again as a lost one
  EXPECT_FALSE(t.Ending());
  answer(good);
  EXPECT_EQ(t.failedAnswers, 0);
  EXPECT_EQ(t.lostAnswers, 0);
  ASSERT_EQ(t.FindAnsweredSlot(1), 0);
  EXPECT_EQ(Bytes(t.requestSlots[0].answer.begin(), t.requestSlots[0].answer.begin() + 5), good);
  EXPECT_TRUE(t.FreeRequestSlot(false, t.packetCounter));
  // An answer of a step that has ended frees the slot and is no error.
  ASSERT_TRUE(t.SendRequest(r.data(), 6, 1, 0));
  t.step = 2;
  answer(good);
  EXPECT_FALSE(t.PhaseInUse(1));
  EXPECT_EQ(t.failedAnswers, 0);
  // Four rejects in a row end the read with the last one's error.
  ASSERT_TRUE(t.SendRequest(r.data(), 6, 2, 0));
  for (int i = 0; i < 4; ++i) answer(bad);
  EXPECT_TRUE(t.Ending());
}

// The oldest request of a phase still unanswered: each look sleeps the
// pause and counts one wait; the look after 180 waits ends the read,
// resends or not. An answer found clears the count.
TEST_F(Slots, TheOldestRequestIsWaitedForThrough181Looks) {
  EXPECT_EQ(qj02::Qj02Thread().answerPause, std::chrono::milliseconds(500));
  const int a = Send(5);
  Send(5);
  for (int i = 1; i <= 180; ++i) ASSERT_EQ(t.FindAnsweredSlot(5), -1) << i;
  EXPECT_EQ(t.answerWaits, 180);
  try {
    t.FindAnsweredSlot(5);
    ADD_FAILURE() << "the 181st look goes on";
  } catch (const JQException& e) {
    EXPECT_EQ(e.code, 1003);
    EXPECT_EQ(e.text, "Оконечное устройство не отвечает");
  }
  EXPECT_EQ(t.answerWaits, 0);
  for (int i = 0; i < 3; ++i) t.FindAnsweredSlot(5);
  Answer(a, WithCrc({1, 4, 2, 0x12, 0x34}));
  EXPECT_GE(t.FindAnsweredSlot(5), 0);
  EXPECT_EQ(t.answerWaits, 0);
}

// The shared slots of the other adapter modules only look.
TEST(SharedPolling, AnUnansweredRequestIsLookedForWithoutWaits) {
  OneSlot t;
  t.step = 1;
  const Bytes r{1, 3, 0, 0, 0, 1};
  ASSERT_TRUE(t.SendRequest(r.data(), 6, 1, 0));
  for (int i = 0; i < 200; ++i) ASSERT_EQ(t.FindAnsweredSlot(1), -1);
  EXPECT_EQ(t.answerWaits, 0);
}

// A meter whose version the table does not name reads its whole archive;
// the module writes no line of its own on it.
TEST(Qj02LastDay, AModelWithoutAVersionReadsEverythingWithoutALogLine) {
  TestSettings settings;
  EnableTestLog();
  QuickThread t;
  t.lastStoredDay = 7;
  qj02::LookUpLastDay(&t, std::string(), "Тепловычислители", "NRV_DAY", 1);
  EXPECT_EQ(t.lastStoredDay, 0);
  EXPECT_TRUE(TestLogLines().empty()) << TestLogLines().front();
}

TEST_F(Slots, AnswersInRequestOrderLateOnesDroppedUnknownIgnored) {
  const int a = Send(5), b = Send(5);
  const Bytes reply = WithCrc({1, 4, 2, 0x12, 0x34});
  Answer(b, reply);
  EXPECT_EQ(t.FindAnsweredSlot(5), -1);  // the older one is still out
  Answer(a, reply);
  const int s = t.FindAnsweredSlot(5);
  ASSERT_GE(s, 0);
  EXPECT_EQ(t.requestSlots[static_cast<size_t>(s)].packetId, a);
  Answer(999, reply);  // no such packet
  t.step = 6;
  const int c = Send(5);
  Answer(c, reply);  // an answer of an ended step frees its slot
  EXPECT_FALSE(t.FreeRequestSlot(false, c));
}

TEST_F(Slots, ChecksumFailuresCountNothingOtherFailuresEndAtEight) {
  const int id = Send(5);
  Bytes bad = WithCrc({1, 4, 2, 0x12, 0x34});
  bad.back() ^= 1;
  for (int i = 0; i < 3; ++i) Answer(id, bad);
  EXPECT_EQ(t.failedAnswers, 0);
  EXPECT_EQ(t.lostAnswers, 0);
  for (int i = 0; i < 7; ++i) Answer(id, WithCrc({1, 0x84, 2}));
  EXPECT_EQ(t.failedAnswers, 7);
  EXPECT_FALSE(t.Ending());
  Answer(id, WithCrc({1, 0x84, 2}));
  EXPECT_TRUE(t.Ending());
}

// A busy meter is asked again at once, as often as it answers busy: nothing
// is counted and the read goes on; the answer that follows is kept.
TEST_F(Slots, BusyAnswersAreSentAgainAsOftenAsTheyCome) {
  const int id = Send(5);
  for (int i = 0; i < 30; ++i) Answer(id, WithCrc({1, 0x84, 6}));
  EXPECT_FALSE(t.Ending());
  EXPECT_EQ(t.failedAnswers, 0);
  EXPECT_EQ(t.lostAnswers, 0);
  Answer(id, WithCrc({1, 4, 2, 0x12, 0x34}));
  EXPECT_FALSE(t.Ending());
  EXPECT_GE(t.FindAnsweredSlot(5), 0);
}

TEST_F(Slots, OversizeAnswersAndLostOnesAreAskedAgain) {
  const int id = Send(5);
  Bytes big(1100, 0);
  Answer(id, big);
  EXPECT_EQ(t.failedAnswers, 1);
  EXPECT_EQ(t.lostAnswers, 1);  // a failed answer is asked for again like a lost one
  t.LostPacketEvent(static_cast<uint32_t>(id));
  EXPECT_EQ(t.lostAnswers, 2);
  // A lost activation moves to the next identification mode.
  t.step = 1;
  const int act = Send(1);
  t.mode = 1;
  t.LostPacketEvent(static_cast<uint32_t>(act));
  EXPECT_EQ(t.mode, 2);
  EXPECT_TRUE(t.stepRequestPending[0]);
  // An adapter error for a packet not asked again ends the read.
  t.ErrorPacketEvent(static_cast<uint32_t>(id));
  EXPECT_TRUE(t.Ending());
}

TEST(Qj02Checks, WriteEchoExceptionAndReadReplies) {
  QuickThread t;
  qj02::ActivationChecker c(&t);
  const Bytes exception = WithCrc({1, 0x83, 2});
  EXPECT_TRUE(c.Device::PrepareDataAfterReadMB(exception.data(), 5));
  Bytes wrong = exception;
  wrong[3] ^= 0xFF;
  EXPECT_THROW(c.Device::PrepareDataAfterReadMB(wrong.data(), 5), JQException);
  EXPECT_TRUE(t.lastFailureWasCrc);
  Bytes zero = {1, 6, 0, 3, 0, 1, 0, 0};
  EXPECT_THROW(c.Device::PrepareDataAfterReadMB(zero.data(), 8), JQException);
  const Bytes read = WithCrc({1, 3, 2, 0, 7});
  EXPECT_FALSE(c.Device::PrepareDataAfterReadMB(read.data(), 7));
  EXPECT_TRUE(c.PrepareDataAfterReadMB(read.data(), 7));
}

TEST(Qj02Modbus, RecordRequestAndRingWalk) {
  EXPECT_EQ(qj02::RecordRequest(1, 1, 9), WithCrc({1, 0x41, 1, 1, 9, 0, 1}));
  EXPECT_EQ(qj02::RecordRequest(7, 0, 0x1234), WithCrc({7, 0x41, 0, 1, 0x34, 0x12, 1}));
  // Next 10, oldest 250, last 299: 60 records from index 9 down through 0 to 299.
  const nrv::Ring r = nrv::RingOf(299, 250, 10);
  EXPECT_EQ(r.count, 60);
  std::vector<uint16_t> walk;
  uint16_t i = r.newest;
  for (int k = 0; k < r.count; ++k, i = qj02::NextDown(i, r.highest)) walk.push_back(i);
  EXPECT_EQ(walk.front(), 9);
  EXPECT_EQ(walk[9], 0);
  EXPECT_EQ(walk[10], 299);
  EXPECT_EQ(walk.back(), 250);
  EXPECT_EQ(nrv::RingOf(99, 0, 0).newest, 99);  // next 0: the ring's last index
}

TEST(Qj02Modbus, RegisterPiecesMustCarry254Bytes) {
  QuickThread t;
  const Bytes tag = {'W', 'Z', '0', '3', 2, 0, 1, 0, 0, 0};
  const qj02::ModbusFamily* f = qj02::FindModbusFamily(tag.data());
  ASSERT_TRUE(f);
  qj02::ModbusReader r(&t, *f);
  Bytes full = {1, 4, 254};
  full.resize(257, 0x11);
  full = WithCrc(full);
  EXPECT_TRUE(r.PrepareDataAfterReadMB(full.data(), static_cast<int32_t>(full.size())));
  Bytes shorter = {1, 4, 252};
  shorter.resize(255, 0x11);
  shorter = WithCrc(shorter);
  EXPECT_THROW(r.PrepareDataAfterReadMB(shorter.data(), static_cast<int32_t>(shorter.size())), JQException);
  EXPECT_FALSE(t.lastFailureWasCrc);
}

}  // namespace

namespace {

TEST(Qj02ByteLists, IndexedRequestsAndTheCurrentList) {
  const qj02::OpList days = qj02::IndexedList(true, 0, 6, 35);
  ASSERT_EQ(days.size(), 88u);
  EXPECT_EQ(Bytes(days.begin(), days.begin() + 4), (Bytes{1, 0, 2, 3}));
  EXPECT_EQ(Bytes(days.begin() + 4, days.begin() + 18), (Bytes{3, 5, 3, 0x40, 3, 0x40, 3, 13, 3, 4, 7, 35, 3, 13}));
  EXPECT_EQ(days[4 + 5 * 14 + 3], 0x45);
  EXPECT_EQ(days[4 + 5 * 14 + 5], 0x40);
  const qj02::OpList at70 = qj02::IndexedList(true, 70, 1, 27);
  EXPECT_EQ(at70[7], 0x46);
  EXPECT_EQ(at70[9], 0x41);
  const qj02::OpList hours = qj02::IndexedList(false, 0, 6, 16);
  EXPECT_EQ(Bytes(hours.begin(), hours.begin() + 6), (Bytes{1, 0, 2, 1, 3, 3}));
  for (int j = 0; j < 6; ++j) EXPECT_EQ(hours[4 + 14 * j + 3], 0x40 + j);
  EXPECT_EQ(qj02::CurrentList(77), (Bytes{1, 0, 2, 3, 3, 8, 7, 77, 3, 13}));
  EXPECT_EQ(qj02::NrvIdentificationList(5), (Bytes{1, 0, 2, 3, 6, 0x85, 3, 6, 7, 0x0B, 3, 0x0D, 5, 1}));
}

}  // namespace

namespace {

TEST(Qj02MultiProgress, StatesColoursBarsAndClosingOnlyAfterAbort) {
  TestApp();
  using F = qj02::TFormMultiProgress;
  EXPECT_EQ(F::StateText(4), "Активация прибора");
  EXPECT_EQ(F::StateText(11), "Прибор не отвечает");
  EXPECT_EQ(F::StateText(5), "");
  EXPECT_EQ(F::StateColor(7), 0xA6CAF0u);
  EXPECT_EQ(F::StateColor(11), 0xFF0000u);
  EXPECT_EQ(F::StateColor(9), 0u);
  struct Bar {
    int done, total, width;
    const char* text;
  };
  const Bar bars[] = {{50, 200, 25, "25%"}, {300, 200, 100, "100%"}, {5, 0, 100, ""}, {0, 200, 0, "0%"}};
  for (const Bar& b : bars) {
    EXPECT_EQ(F::BarWidth(b.done, b.total, 100), b.width) << b.done << "/" << b.total;
    EXPECT_EQ(F::PercentText(b.done, b.total), b.text);
  }

  QuickThread t;
  t.Start();
  F form;
  form.Setup(&t, nullptr, 0);
  EXPECT_EQ(form.sgDevices->horizontalHeaderItem(1)->text().toStdString(), "Текущее состояние");
  std::vector<qj02::TMultiProgress> rows;
  form.SetDeviceList(&rows);
  EXPECT_EQ(form.sgDevices->rowCount(), 1);  // the title and one blank row
  rows = {{"НРВ-Н130 №1", 7, 50, 200}, {"ЩЮ-03 №2", 11, 0, 0}};
  form.SetDeviceList(&rows);
  EXPECT_EQ(form.sgDevices->rowCount(), 2);
  form.show();
  form.grab();  // paints every cell
  form.close();
  EXPECT_TRUE(form.isVisible());
  form.btnSkipClick();  // skip does not let it close
  form.close();
  EXPECT_TRUE(form.isVisible());
  form.btnAbortClick();
  form.close();
  EXPECT_FALSE(form.isVisible());
  t.Stop(std::chrono::seconds(5), false);
}

// The progress window of a read through the adapter: its refresh (1127)
// takes the caption, the times, the bar and the visibility, and "Прервать"
// stays usable, for this module and for the core every adapter module
// builds on.
TEST(Qj02Progress, TheCancelButtonStaysUsableThroughTheRead) {
  TestApp();
  qj02::Qj02Thread qj;
  OneSlot core;
  dortex::plugin::ExchangeThread* const threads[] = {&qj, &core};
  for (dortex::plugin::ExchangeThread* t : threads) {
    SCOPED_TRACE(t == &qj ? "Qj02" : "adapter module core");
    t->Start();
    dortex::plugin::TFormProgress form;
    form.Bind(t, nullptr, nullptr, 0);
    t->SetProgressText("Установка связи с прибором");
    t->showProgress = 1;
    form.Refresh(*t);
    EXPECT_EQ(form.windowTitle().toStdString(), "Установка связи с прибором");
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.btnCancel->isEnabled());
    t->showProgress = 0;
    form.Refresh(*t);
    EXPECT_TRUE(form.btnCancel->isEnabled());
    t->Stop(std::chrono::seconds(5), false);
  }
}

}  // namespace

namespace {

// One turn of the reader's step, as the exchange thread calls it; false
// for a step no reader runs.
bool Turn(qj02::Qj02Thread& t, qj02::Device& reader) {
  switch (t.step) {
    case 2: reader.ReadCurrentStep(); return true;
    case 3: reader.ExtraStep(); return true;
    case 4: reader.ReadCurrentAndLastDay(); return true;
    case 5: reader.ReadDayArchive(); return true;
    case 6: reader.ReadHourArchive(); return true;
    default: return false;
  }
}

// A reader driven step by step as the exchange thread drives it, each
// request answered at once by a simulated meter: the requests and the
// archive the reader fills, without a link.
struct Walk {
  using Respond = std::function<Bytes(const Bytes&)>;
  explicit Walk(Respond respond, uint8_t tamperAt = 0xFF) : meter(std::move(respond)), tamper(tamperAt) {
    t.params.Link.AdapterInterface = 3;
    t.command.ReadAllDevices = 1;
    t.command.ReadDays = 1;
    t.command.ReadHours = 1;
    t.command.ReadNecessaryData = 0;
  }
  static Respond Nrv100(nrvsim::Memory memory) {
    auto sim = std::make_shared<nrvsim::Simulator>(nrvsim::Nrv100Table(), std::move(memory));
    return [sim](const Bytes& r) { return sim->Respond(r).bytes; };
  }
  void Run() {
    Bytes ident = meter(WithCrc({1, 0x11}));
    ident.resize(64, 0);
    ASSERT_EQ(qj02::ReaderForTag(&t, ident.data() + 3, reader), qj02::TagVerdict::kReader);
    reader->Identify(0, ident.data() + 3);
    t.stepRequestPending.fill(true);
    t.step = 2;
    for (int turn = 0; turn < 2000 && t.step != 7 && !t.Ending(); ++turn) {
      ASSERT_TRUE(Turn(t, *reader)) << int{t.step};
      for (qj02::RequestSlot& s : t.requestSlots) {
        if (s.status != qj02::kSlotSent) continue;
        // Day answers held back until every day request is out: the step
        // then takes them all in one call.
        if (burstDays && s.phase == 5 && t.stepRequestPending[4]) continue;
        const Bytes request(s.request.begin(), s.request.begin() + s.requestLength);
        Bytes answer = meter(request);
        if (request[1] == 0x41) {
          // Optionally the second part of one day record names another index.
          if (request[2] == 1 && request[3] == 0xC1 && request[4] == tamper) {
            answer[4] ^= 1;
            answer.resize(answer.size() - 2);
            answer = WithCrc(answer);
          }
          records.push_back(request);
        }
        EXPECT_TRUE(reader->PrepareDataAfterReadMB(answer.data(), static_cast<int32_t>(answer.size())));
        std::copy(answer.begin(), answer.end(), s.answer.begin());
        s.answerLength = static_cast<uint16_t>(answer.size());
        s.status = qj02::kSlotAnswered;
      }
    }
    EXPECT_EQ(t.step, 7);
    EXPECT_FALSE(t.Ending());
  }
  nrv::ArchiveBase& Nrv() const { return dynamic_cast<qj02::ModbusReader&>(*reader).Archive(); }
  size_t DayPagesHolding(const Bytes& record) const {
    const nrv::ArchiveBase& a = Nrv();
    size_t n = 0;
    for (size_t i = 0; i < a.DayPages(); ++i)
      n += std::equal(record.begin(), record.end(), a.DayRecord(i)) ? 1 : 0;
    return n;
  }
  QuickThread t;
  Respond meter;
  uint8_t tamper;
  bool burstDays = false;
  std::unique_ptr<qj02::Device> reader;
  std::vector<Bytes> records;  // archive requests in the order sent
};

TEST(Qj02Nrv100, DayRecordsInTwoMaskedPartsAtOneIndexHoursInOne) {
  nrvsim::Memory m = nrvsim::SampleNrv100Memory();
  nrvsim::SetRing(m, nrvsim::Nrv100Table(), true, 99, 3, 5);  // two days: indexes 4, 3
  nrvsim::SetRing(m, nrvsim::Nrv100Table(), false, 1151, 35, 38);  // three hours
  Walk w(Walk::Nrv100(m));
  w.Run();
  const std::vector<Bytes> expected = {
      WithCrc({1, 0x41, 1, 0x39, 4, 0, 1}), WithCrc({1, 0x41, 1, 0xC1, 4, 0, 1}),
      WithCrc({1, 0x41, 1, 0x39, 3, 0, 1}), WithCrc({1, 0x41, 1, 0xC1, 3, 0, 1}),
      WithCrc({1, 0x41, 0, 0xF9, 37, 0, 1}), WithCrc({1, 0x41, 0, 0xF9, 36, 0, 1}),
      WithCrc({1, 0x41, 0, 0xF9, 35, 0, 1}), WithCrc({1, 0x41, 0, 0xF9, 34, 0, 1}),
  };
  EXPECT_EQ(w.records, expected);
  // The two parts joined are the meter's whole record.
  EXPECT_EQ(w.DayPagesHolding(nrvsim::Nrv100DayRecord(2024, 3, 14, 4)), 1u);
  EXPECT_EQ(w.DayPagesHolding(nrvsim::Nrv100DayRecord(2024, 3, 13, 3)), 1u);
  EXPECT_EQ(w.Nrv().HourPages(), 3u);
  const Bytes hour = nrvsim::Nrv100HourRecord(2024, 3, 15, 13, 37);
  EXPECT_TRUE(std::equal(hour.begin(), hour.end(), w.Nrv().HourRecord(0)) ||
              std::equal(hour.begin(), hour.end(), w.Nrv().HourRecord(2)));
}

// The hour step sends one more request on every call, down the ring, and
// only the stop test ends it: a request goes out behind the last hour the
// ring holds, and an empty hour ring is asked from the index before its
// next write position until the first answer is taken, which ends the step.
TEST(Qj02Modbus, HourRequestsGoOnUntilTheStopTest) {
  struct Case {
    const char* what;
    bool nrv100;
    uint16_t oldest, next;  // of the hour ring (highest index 1151)
    uint8_t mask;
    std::vector<uint8_t> indexes;  // hour requests in the order sent
    size_t hourPages;
  };
  const Case cases[] = {
      {"Nrv130, three hours", false, 35, 38, 0x01, {37, 36, 35, 34}, 3},
      {"Nrv130, no hours", false, 38, 38, 0x01, {37, 36}, 1},
      {"Nrv100, three hours", true, 35, 38, 0xF9, {37, 36, 35, 34}, 3},
      {"Nrv100, no hours", true, 38, 38, 0xF9, {37, 36}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nrvsim::Memory m =
        c.nrv100 ? nrvsim::SampleNrv100Memory() : nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv130>::Family());
    const nrvsim::FamilyTable table = c.nrv100 ? nrvsim::Nrv100Table() : nrvsim::Nrv130Table();
    nrvsim::SetRing(m, table, false, 1151, c.oldest, c.next);
    auto sim = std::make_shared<nrvsim::Simulator>(table, std::move(m));
    Walk w([sim](const Bytes& r) { return sim->Respond(r).bytes; });
    w.Run();
    std::vector<Bytes> hours;
    for (const Bytes& r : w.records)
      if (r[2] == 0) hours.push_back(r);
    std::vector<Bytes> expected;
    for (uint8_t i : c.indexes) expected.push_back(WithCrc({1, 0x41, 0, c.mask, i, 0, 1}));
    EXPECT_EQ(hours, expected);
    EXPECT_EQ(w.Nrv().HourPages(), c.hourPages);
  }
}

// Answers taken after the day step stopped each decide the next step again:
// three day records that do not decode stop the step at the fourth, which
// fails too; the fifth, in the same call, adds a day, so the hours are read.
TEST(Qj02Modbus, AnswersTakenAfterTheDayStopDecideTheNextStepAgain) {
  struct Case {
    const char* what;
    std::vector<uint16_t> badDays;  // ring indexes whose records carry month 13
    bool hoursRead;
  };
  // Days of 14, 13, 12, 11 and 10 March at ring indexes 1, 0, 364, 363, 362.
  const Case cases[] = {
      {"the last day decodes", {1, 0, 364, 363}, true},
      {"no day decodes", {1, 0, 364, 363, 362}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nrvsim::Memory m = nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv130>::Family());
    for (uint16_t i : c.badDays) m.days.at(i)[1] = 13;
    auto sim = std::make_shared<nrvsim::Simulator>(nrvsim::Nrv130Table(), std::move(m));
    Walk w([sim](const Bytes& r) { return sim->Respond(r).bytes; });
    w.burstDays = true;
    w.Run();
    // The day of 10 March (and with the hours the unfinished day of 15 March).
    EXPECT_EQ(w.Nrv().DayPages() > 0, c.hoursRead);
    EXPECT_EQ(w.Nrv().HourPages() > 0, c.hoursRead);
    const bool hourAsked = std::any_of(w.records.begin(), w.records.end(), [](const Bytes& r) { return r[2] == 0; });
    EXPECT_EQ(hourAsked, c.hoursRead);
  }
}

// A day request answered with an hour record: the reply is whole for its
// own kind, but holds no day record; taking a day record from it would make
// a day of the hour's bytes and whatever lies behind the reply. It counts
// as a record that does not decode.
TEST(Qj02Modbus, AReplyOfTheOtherKindIsABadRecord) {
  auto sim = std::make_shared<nrvsim::Simulator>(nrvsim::Nrv130Table(),
                                                 nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv130>::Family()));
  const Bytes hourReply = sim->Respond(qj02::RecordRequest(1, 0, 0)).bytes;  // 14.03 00:00
  ASSERT_GT(hourReply.size(), 107u);
  const Bytes hour(hourReply.begin() + 7, hourReply.begin() + 107);
  Walk w([sim, hourReply](const Bytes& r) {
    // The day of 13 March (ring index 0) is answered with the hour.
    if (r[1] == 0x41 && r[2] == 1 && r[4] == 0 && r[5] == 0) return hourReply;
    return sim->Respond(r).bytes;
  });
  w.Run();
  size_t fromTheHour = 0;
  for (size_t i = 0; i < w.Nrv().DayPages(); ++i)
    fromTheHour += std::equal(hour.begin(), hour.end(), w.Nrv().DayRecord(i)) ? 1 : 0;
  EXPECT_EQ(fromTheHour, 0u);
  // The other four days and the unfinished day of the hours.
  EXPECT_EQ(w.Nrv().DayPages(), 5u);
  EXPECT_GT(w.Nrv().HourPages(), 0u);
}

// Parts of one record that name different ring indexes make a bad record,
// counted as any other and written nowhere.
TEST(Qj02Nrv100, PartsOfDifferentIndexesAreDroppedAsABadRecord) {
  TestSettings settings;
  EnableTestLog();
  LogWarning("проба журнала");
  Walk w(Walk::Nrv100(nrvsim::SampleNrv100Memory()), 3);
  w.Run();
  EXPECT_EQ(TestLogLines().size(), 1u);
  EXPECT_EQ(w.DayPagesHolding(nrvsim::Nrv100DayRecord(2024, 3, 13, 3)), 0u);
  EXPECT_EQ(w.DayPagesHolding(nrvsim::Nrv100DayRecord(2024, 3, 12, 2)), 1u);
  EXPECT_EQ(w.DayPagesHolding(nrvsim::Nrv100DayRecord(2024, 3, 14, 4)), 1u);
}

TEST(Qj02Nrv100, AnswerLengthFollowsTheRepliedMask) {
  QuickThread t;
  const Bytes tag = {'N', 'R', 'V', '1', '0', '0', 1, 1, 2, 5};
  qj02::ModbusReader r(&t, *qj02::FindModbusFamily(tag.data()));
  struct Case {
    uint8_t kind, mask;
    int bytes;
    bool good;
  };
  const Case cases[] = {{1, 0x39, 256, true}, {1, 0x39, 255, false}, {1, 0xC1, 222, true},
                        {0, 0xF9, 256, true}, {0, 0xF9, 257, false}, {2, 0x39, 0, true}};
  for (const Case& c : cases) {
    Bytes a = {1, 0x41, c.kind, c.mask, 4, 0, 1};
    a.resize(a.size() + static_cast<size_t>(c.bytes), 0x5A);
    a = WithCrc(a);
    if (c.good)
      EXPECT_TRUE(r.PrepareDataAfterReadMB(a.data(), static_cast<int32_t>(a.size())));
    else
      EXPECT_THROW(r.PrepareDataAfterReadMB(a.data(), static_cast<int32_t>(a.size())), JQException);
  }
  EXPECT_EQ(qj02::RecordRequest(1, 1, 0x0102, 0x39), WithCrc({1, 0x41, 1, 0x39, 2, 1, 1}));
}

}  // namespace

namespace {

// Forty days: requests of 16, 16 and 8 records, each at the index the
// previous reply named; an empty hour ring asks for nothing and ends.
TEST(Qj02Wz02, SixteenRecordRequestsFollowTheReturnedIndex) {
  wz02sim::Device d = wz02sim::SampleDevice();
  d.days.clear();
  for (int i = 0; i < 45; ++i) d.days[static_cast<uint16_t>(i)] = wz02sim::Record(2024, i < 31 ? 1 : 2, i < 31 ? i + 1 : i - 30, -1, i);
  d.dayOldest = 5;
  d.dayNext = 45;
  d.hours.clear();
  d.hourOldest = d.hourNext = 0;
  auto sim = std::make_shared<wz02sim::Simulator>(d);
  Walk w([sim](const Bytes& r) { return sim->Respond(r); });
  w.Run();
  ASSERT_EQ(w.records.size(), 3u);
  EXPECT_EQ(w.records[0], WithCrc({1, 0x41, 0, 1, 44, 0, 16}));
  const auto asked = sim->asked();
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1].count, 16);
  EXPECT_EQ(asked[2].count, 8);
  EXPECT_EQ(w.records[1], WithCrc({1, 0x41, 0, 1, static_cast<uint8_t>(asked[1].index), 0, 16}));
  EXPECT_EQ(w.records[2], WithCrc({1, 0x41, 0, 1, static_cast<uint8_t>(asked[2].index), 0, 8}));
  const archive_wz& a = dynamic_cast<qj02::Wz02Reader&>(*w.reader).Archive();
  EXPECT_EQ(a.days.size(), 40u);
  EXPECT_EQ(a.device_number, 4321u);
}

// The identification header takes the record's first 20 bytes as they are.
TEST(Qj02Wz02, TheIdentificationHeaderIsTheRecordsFirstTwentyBytes) {
  QuickThread t;
  qj02::Wz02Reader r(&t);
  Bytes record = {'W', 'Z', '0', '2', 1, 1, 1, 0x21, 0x5A, 0xA5};
  record.resize(32, 0);
  r.Identify(0, record.data());
  EXPECT_EQ(Bytes(r.Archive().ident.begin(), r.Archive().ident.end()), Bytes(record.begin(), record.begin() + 20));
  EXPECT_EQ(t.Meter().ModelCode, 257);
}

TEST(Qj02Wz02, AnswerChecks) {
  QuickThread t;
  qj02::Wz02Reader r(&t);
  struct Case {
    Bytes head;
    int bytes;
    bool good;
  };
  const Case cases[] = {{{1, 0x41, 0, 0, 9, 0, 2}, 32, true},   {{1, 0x41, 0, 0, 9, 0, 2}, 31, false},
                        {{1, 0x41, 1, 0, 9, 0, 17}, 272, true},  {{1, 0x41, 1, 0, 9, 0, 17}, 271, false},
                        {{1, 3, 16}, 16, true},
                        {{1, 4, 68}, 68, true},                   {{1, 4, 66}, 66, false}};
  for (const Case& c : cases) {
    Bytes a = c.head;
    a.resize(a.size() + static_cast<size_t>(c.bytes), 0x11);
    a = WithCrc(a);
    if (c.good)
      EXPECT_TRUE(r.PrepareDataAfterReadMB(a.data(), static_cast<int32_t>(a.size())));
    else
      EXPECT_THROW(r.PrepareDataAfterReadMB(a.data(), static_cast<int32_t>(a.size())), JQException);
  }
  EXPECT_EQ(qj02::Wz02RecordsRequest(1, 1, 0x0203, 16), WithCrc({1, 0x41, 1, 1, 3, 2, 16}));
}

}  // namespace

namespace {

TEST(Qj02ByteLists, PageRequestsTheirCommandsAndModbusFormRequests) {
  EXPECT_EQ(qj02::PageList(12, 8, 27), (Bytes{1, 0, 2, 3, 3, 12, 7, 27, 8, 7}));
  struct Case {
    uint8_t command;
    int n;
    uint8_t next;
  };
  const Case cases[] = {{12, 8, 10}, {12, 7, 11}, {10, 7, 11}, {11, 7, 10}, {10, 8, 10},
                        {11, 8, 11}, {7, 10, 10}, {7, 1, 11},  {11, 1, 10}};
  for (const Case& c : cases) EXPECT_EQ(qj02::NextPageCommand(c.command, c.n), c.next) << int{c.command} << " " << c.n;
  // Three records left of 365, in batches of eight: three from index 362.
  EXPECT_EQ(qj02::BusRequest(1, 0x52, {0x6A, 0x01, 3}), WithCrc({1, 0x52, 0x6A, 0x01, 3}));
  EXPECT_EQ(qj02::BusRequest(7, 6, {0, 3, 0, 1}), WithCrc({7, 6, 0, 3, 0, 1}));
}

// A byte-protocol reader driven step by step as the exchange thread drives
// it; the requests are answered by a simulated meter behind the adapter
// every few turns (several in flight), on the A/B line through its
// operation lists or in the Modbus form. A request can be given up by the
// adapter, an answer can be cut short.
struct ByteWalk {
  ByteWalk(nrv1sim::Memory memory, uint8_t interfaceMode) : bus(interfaceMode != qj02::kInterfaceNrv), sim(memory, bus) {
    t.params.Link.AdapterInterface = interfaceMode;
    t.command.ReadAllDevices = 1;
    t.command.ReadDays = 1;
    t.command.ReadHours = 1;
  }
  Bytes Ask(const Bytes& request) {
    if (bus) {
      Bytes p = request;
      auto a = sim.Take(p);
      return a ? *a : Bytes{};
    }
    auto meter = [this](const Bytes& r) {
      Bytes last;
      for (uint8_t b : r) {
        Bytes p{b};
        if (auto a = sim.Take(p)) last = *a;
      }
      return last;
    };
    return qj02sim::RunNrvList(meter, request.data(), request.size());
  }
  void Store(qj02::RequestSlot& s, const Bytes& a) {
    const size_t at = bus ? 0 : 4;
    s.answer[2] = static_cast<uint8_t>(a.size());
    s.answer[3] = static_cast<uint8_t>(a.size() >> 8);
    std::copy(a.begin(), a.end(), s.answer.begin() + static_cast<long>(at));
    s.answerLength = static_cast<uint16_t>(a.size());
    s.status = qj02::kSlotAnswered;
  }
  void Run() {
    const Bytes ident = Ask(bus ? WithCrc({1, 0x50}) : qj02::NrvIdentificationList(1));
    ASSERT_GE(ident.size(), bus ? 15u : 11u);
    Store(t.requestSlots[0], ident);
    ASSERT_EQ(qj02::ReaderForModelCode(&t, ident[bus ? 14 : 10], reader), qj02::TagVerdict::kReader);
    reader->Identify(0, nullptr);
    t.FreeRequestSlot(true, 0);
    t.stepRequestPending.fill(true);
    t.SetProgressText("Активация прибора");  // as the activation step leaves it
    t.step = 2;
    for (int turn = 0; turn < 4000 && t.step != 7 && !t.Ending(); ++turn) {
      ASSERT_TRUE(Turn(t, *reader)) << int{t.step};
      if (t.step == 4 && !t.stepRequestPending[3] && currentText.empty()) currentText = t.ProgressText();
      if (turn % 4 != 3) continue;
      // The adapter runs the requests in the order they were sent.
      std::vector<qj02::RequestSlot*> order;
      for (qj02::RequestSlot& s : t.requestSlots)
        if (s.status == qj02::kSlotSent) order.push_back(&s);
      std::sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->sequence < b->sequence; });
      for (qj02::RequestSlot* slot : order) {
        qj02::RequestSlot& s = *slot;
        const Bytes request(s.request.begin(), s.request.begin() + s.requestLength);
        if (s.phase == 5 || s.phase == 6) sent.push_back(request);
        if (giveUp && giveUp(request)) {
          s.repeatAsked = true;
          t.ErrorPacketEvent(static_cast<uint32_t>(s.packetId));
          continue;
        }
        Bytes answer = Ask(request);
        if (cut && cut(request)) answer.pop_back();
        if (s.phase == 5) dayAnswerSizes.push_back(answer.size());
        if (bus) {
          EXPECT_TRUE(reader->PrepareDataAfterReadMB(answer.data(), static_cast<int32_t>(answer.size())));
        }
        Store(s, answer);
      }
    }
  }
  template <class Relay>
  auto& Archive() {
    return dynamic_cast<qj02::ByteReader<Relay>&>(*reader).archive();
  }
  QuickThread t;
  bool bus;
  nrv1sim::Simulator sim;
  std::unique_ptr<qj02::Device> reader;
  std::function<bool(const Bytes&)> giveUp, cut;
  std::vector<Bytes> sent;  // archive requests in the order sent
  std::vector<size_t> dayAnswerSizes;  // bytes of the day answers, as they came
  std::string currentText;             // the state text once the current values are asked for
};

template <class Archive>
std::vector<TDateTime> Days(const Archive& a) {
  std::vector<TDateTime> d;
  for (const auto& r : a.days) d.push_back(r.date);
  return d;
}

// A day range the adapter gave up is asked for again exactly, and the
// records still go to the archive newest first, as without the loss.
TEST(Qj02ByteReaders, AGivenUpRangeIsAskedAgainAsItWasAndDecodedInItsPlace) {
  ByteWalk clean(nrv1sim::Nrv13Memory(9, 30), 3);
  clean.Run();
  ASSERT_EQ(clean.t.step, 7);
  const archive_nrv13& a = clean.Archive<stArchiveNrv13>();
  ASSERT_GE(a.days.size(), 9u);

  ByteWalk lossy(nrv1sim::Nrv13Memory(9, 30), 3);
  int lost = 0;
  const Bytes range2 = WithCrc({1, 0x52, 2, 0, 2});
  lossy.giveUp = [&](const Bytes& r) { return r == range2 && lost++ == 0; };
  lossy.Run();
  ASSERT_EQ(lossy.t.step, 7);
  EXPECT_EQ(std::count(lossy.sent.begin(), lossy.sent.end(), range2), 2);
  EXPECT_EQ(lossy.sent[0], WithCrc({1, 0x52, 0, 0, 2}));
  EXPECT_EQ(Days(lossy.Archive<stArchiveNrv13>()), Days(a));
  EXPECT_EQ(lossy.Archive<stArchiveNrv13>().hours.size(), a.hours.size());
  EXPECT_EQ(lossy.t.badDayRecords, 0);
}

// Every day record decoded, also after the day step stopped, decides the
// next step again: three records that do not decode stop the step at the
// fourth, which fails too; the fifth, taken in the same turn, adds a day,
// so the hours are read. On the A/B line the five come in one answer, in
// the Modbus form in three answers taken in one turn.
TEST(Qj02ByteReaders, RecordsDecodedAfterTheDayStopDecideTheNextStepAgain) {
  struct Case {
    const char* what;
    uint8_t interfaceMode;
    int badDays;  // newest records with month 13
    bool hoursRead;
  };
  const Case cases[] = {
      {"A/B line, the last day decodes", qj02::kInterfaceNrv, 4, true},
      {"A/B line, no day decodes", qj02::kInterfaceNrv, 5, false},
      {"Modbus form, the last day decodes", 3, 4, true},
      {"Modbus form, no day decodes", 3, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    nrv1sim::Memory m = nrv1sim::Nrv12Memory(5, 38);
    for (int i = 0; i < c.badDays; ++i) m.days.at(static_cast<size_t>(i))[2] = (m.days[i][2] & 0xE0) | 0x13;
    ByteWalk w(m, c.interfaceMode);
    w.Run();
    EXPECT_EQ(w.t.step, 7);
    const auto& a = w.Archive<stArchiveNrv12>();
    EXPECT_EQ(!a.days.empty(), c.hoursRead);
    EXPECT_EQ(!a.hours.empty(), c.hoursRead);
  }
}

// The state text names the current values only where the preparation
// writes of the Modbus form are sent; on the A/B line the activation's
// text stays until the day archive is read.
TEST(Qj02ByteReaders, TheStateTextWhileTheCurrentValuesAreAsked) {
  struct Case {
    uint8_t interfaceMode;
    const char* text;
  };
  for (const Case c : {Case{qj02::kInterfaceNrv, "Активация прибора"}, Case{3, "Чтение текущих параметров"}}) {
    SCOPED_TRACE(int{c.interfaceMode});
    ByteWalk w(nrv1sim::Nrv13Memory(), c.interfaceMode);
    w.Run();
    EXPECT_EQ(w.t.step, 7);
    EXPECT_EQ(w.currentText, c.text);
  }
}

TEST(Qj02ByteReaders, SizesByModelPagesAndAnswersOfWholeRecords) {
  struct Case {
    uint8_t model;
    uint8_t current, day;
  };
  for (const Case c : {Case{9, 99, 46}, Case{10, 103, 48}}) {
    ByteWalk w(nrv1sim::Nrv3Memory(c.model), qj02::kInterfaceNrv);
    w.Run();
    EXPECT_EQ(w.t.step, 7);
    ASSERT_GE(w.sent.size(), 2u);
    // Pages of four records: 12 first, then 10 from one request to the next.
    EXPECT_EQ(w.sent[0], (Bytes{1, 0, 2, 3, 3, 12, 7, c.day, 8, 3}));
    EXPECT_EQ(w.sent[1], (Bytes{1, 0, 2, 3, 3, 10, 7, c.day, 8, 3}));
    EXPECT_EQ(w.t.Meter().ModelCode, c.model);
    EXPECT_FALSE(w.Archive<stArchiveNrv3>().days.empty());
  }
  // An Nrv13 whose index-access value is 2 is asked by record index, and
  // its lost answers are not repeated by the adapter.
  nrv1sim::Memory indexed = nrv1sim::Nrv13Memory();
  indexed.current[61] = static_cast<uint8_t>((indexed.current[61] & 0x0F) | 0x20);
  ByteWalk byIndex(indexed, qj02::kInterfaceNrv);
  byIndex.Run();
  ASSERT_FALSE(byIndex.sent.empty());
  EXPECT_EQ(byIndex.sent[0], qj02::IndexedList(true, 0, 4, 50));
  EXPECT_FALSE(byIndex.t.repeatLostAnswers);
  // The meter answers by index: the archive holds what a page walk reads.
  ByteWalk pages(nrv1sim::Nrv13Memory(), qj02::kInterfaceNrv);
  pages.Run();
  EXPECT_EQ(byIndex.t.step, 7);
  EXPECT_FALSE(byIndex.Archive<stArchiveNrv13>().days.empty());
  EXPECT_EQ(Days(byIndex.Archive<stArchiveNrv13>()), Days(pages.Archive<stArchiveNrv13>()));
  EXPECT_EQ(byIndex.Archive<stArchiveNrv13>().hours.size(), pages.Archive<stArchiveNrv13>().hours.size());
  // 200 bytes are four Nrv13 day records; 199 end the read.
  ByteWalk cut(nrv1sim::Nrv13Memory(), qj02::kInterfaceNrv);
  cut.cut = [](const Bytes& r) { return r.size() > 5 && r[5] == 12; };
  cut.Run();
  EXPECT_TRUE(cut.t.Ending());
  EXPECT_TRUE(cut.Archive<stArchiveNrv13>().days.empty());
}

// The device type and model name a meter's last stored day is looked up
// under: the Jz1 code's three device classes, the Nrv names by version code.
TEST(Qj02ByteReaders, LastDayLookupNamesTheDeviceClassAndModel) {
  struct Case {
    const qj02::ByteFamilyTable* table;
    int32_t model, version;
    uint16_t number;
    bool flag;
    const char* type;
    const char* name;
  };
  const Case cases[] = {
      {&qj02::kJz1Table, 240, 0, 0x8005, false, "Преобразователи расхода", "VA-Z"},
      {&qj02::kJz1Table, 240, 0, 5, true, "Блоки индикации", "DO-01.0.1"},
      {&qj02::kJz1Table, 240, 0, 5, false, "Вычислители", "ZA-R1"},
      {&qj02::kJz2Table, 241, 0, 5, false, "Блоки индикации", "ZA-01.1.1"},
      {&qj02::kNrv1Table, 3, 0, 5, false, "Тепловычислители", "НРВ-Н1-2.2"},
      {&qj02::kNrv5Table, 10, 199, 5, false, "Тепловычислители", "НРВ-Н5-1.1"},
      {&qj02::kNrv3Table, 9, 135, 5, false, "Тепловычислители", "НРВ-Н3-1.1"},
      {&qj02::kNrv13Table, 11, 249, 5, false, "Тепловычислители", "НРВ-Н13-1.1"},
      {&qj02::kNrv13Table, 11, 7, 5, false, "Тепловычислители", ""},
      {&qj02::kNrv2Table, 8, 243, 5, false, "Тепловычислители", "НРВ-Н2-2.0"},
      {&qj02::kNrv2Table, 8, 131, 5, false, "Тепловычислители", ""},
      {&qj02::kNrv12Table, 12, 249, 5, false, "Тепловычислители", "НРВ-Н12-1.1"},
      {&qj02::kNrv12Table, 12, 254, 5, false, "Тепловычислители", "НРВ-Н12-2.2"},
  };
  for (const Case& c : cases) {
    qj02::MeterFacts f;
    f.modelCode = c.model;
    f.versionCode = c.version;
    f.deviceNumber = c.number;
    f.modelFlag = c.flag;
    const qj02::LookupKey k = c.table->lookup(f);
    EXPECT_EQ(k.deviceType, c.type) << c.name;
    EXPECT_EQ(k.modelName, c.name);
  }
  // Both families of the shared tables look their day up in NRV2_DAY.
  EXPECT_STREQ(qj02::kNrv2Table.dayTable, "NRV2_DAY");
  EXPECT_STREQ(qj02::kNrv12Table.dayTable, "NRV2_DAY");
}

// The Nrv2 and Nrv12 readers: their sizes and batches on the A/B line and
// in the Modbus form, Nrv12's indexed requests, and the whole-record rule
// on an Nrv12 day answer of eight records.
TEST(Qj02ByteReaders, Nrv2AndNrv12RequestsAndAnswers) {
  struct Case {
    const char* name;
    nrv1sim::Memory memory;
    uint8_t interfaceMode, model;
    Bytes firstDay, secondDay, firstHour;
  };
  const Case cases[] = {
      {"Nrv2, A/B line", nrv1sim::Nrv2Memory(12, 40), qj02::kInterfaceNrv, 8, qj02::PageList(12, 8, 26),
       qj02::PageList(10, 8, 26), qj02::PageList(7, 10, 20)},
      {"Nrv12, A/B line", nrv1sim::Nrv12Memory(12, 40), qj02::kInterfaceNrv, 12, qj02::PageList(12, 8, 27),
       qj02::PageList(10, 8, 27), qj02::PageList(7, 10, 21)},
      {"Nrv2, Modbus form", nrv1sim::Nrv2Memory(), 3, 8, WithCrc({1, 0x52, 0, 0, 2}), WithCrc({1, 0x52, 2, 0, 2}),
       WithCrc({1, 0x53, 0, 0, 2})},
      {"Nrv12, Modbus form", nrv1sim::Nrv12Memory(), 3, 12, WithCrc({1, 0x52, 0, 0, 2}), WithCrc({1, 0x52, 2, 0, 2}),
       WithCrc({1, 0x53, 0, 0, 2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteWalk w(c.memory, c.interfaceMode);
    w.Run();
    ASSERT_EQ(w.t.step, 7);
    EXPECT_FALSE(w.t.Ending());
    EXPECT_EQ(w.t.Meter().ModelCode, c.model);
    ASSERT_GE(w.sent.size(), 3u);
    EXPECT_EQ(w.sent[0], c.firstDay);
    EXPECT_EQ(w.sent[1], c.secondDay);
    EXPECT_NE(std::find(w.sent.begin(), w.sent.end(), c.firstHour), w.sent.end());
    // Page walks repeat lost answers from the current request on.
    EXPECT_TRUE(w.t.repeatLostAnswers);
  }
  // In the Modbus form the current values are asked with 0x51 after the
  // two writes; the relay record is the family's own.
  ByteWalk nrv2(nrv1sim::Nrv2Memory(), 3);
  nrv2.Run();
  EXPECT_EQ(nrv2.Archive<stArchiveNrv2>().device_number, 2345);
  EXPECT_EQ(nrv2.Archive<stArchiveNrv2>().days.size(), 6u);

  // Eight Nrv12 day records on the A/B line are 216 bytes; the same answer a
  // byte short (215) ends the read with the day-count message and nothing
  // decoded.
  ByteWalk whole(nrv1sim::Nrv12Memory(12, 40), qj02::kInterfaceNrv);
  whole.Run();
  ASSERT_FALSE(whole.dayAnswerSizes.empty());
  EXPECT_EQ(whole.dayAnswerSizes[0], 216u);
  EXPECT_EQ(whole.Archive<stArchiveNrv12>().device_number, 1212);
  EXPECT_EQ(whole.Archive<stArchiveNrv12>().days.size(), 13u);
  ByteWalk cut(nrv1sim::Nrv12Memory(12, 40), qj02::kInterfaceNrv);
  cut.cut = [](const Bytes& r) { return r == qj02::PageList(12, 8, 27); };
  cut.Run();
  EXPECT_TRUE(cut.t.Ending());
  ASSERT_FALSE(cut.dayAnswerSizes.empty());
  EXPECT_EQ(cut.dayAnswerSizes[0], 215u);
  EXPECT_TRUE(cut.Archive<stArchiveNrv12>().days.empty());

  // An Nrv12 whose index-access value (high four bits of byte 41 of the
  // current image) is 2 is asked by record index, eight days and ten hours
  // at a time, and its lost answers are not repeated.
  nrv1sim::Memory indexed = nrv1sim::Nrv12Memory(12, 40);
  indexed.current[40] = static_cast<uint8_t>((indexed.current[40] & 0x0F) | 0x20);
  ByteWalk byIndex(indexed, qj02::kInterfaceNrv);
  byIndex.Run();
  ASSERT_FALSE(byIndex.sent.empty());
  EXPECT_EQ(byIndex.sent[0], qj02::IndexedList(true, 0, 8, 27));
  EXPECT_EQ(byIndex.sent[1], qj02::IndexedList(true, 8, 8, 27));
  EXPECT_NE(std::find(byIndex.sent.begin(), byIndex.sent.end(), qj02::IndexedList(false, 0, 10, 21)),
            byIndex.sent.end());
  EXPECT_FALSE(byIndex.t.repeatLostAnswers);
  EXPECT_EQ(byIndex.t.step, 7);
  EXPECT_EQ(Days(byIndex.Archive<stArchiveNrv12>()), Days(whole.Archive<stArchiveNrv12>()));
  EXPECT_EQ(byIndex.Archive<stArchiveNrv12>().hours.size(), whole.Archive<stArchiveNrv12>().hours.size());
}

}  // namespace

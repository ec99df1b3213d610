// Nrv100_Dev loaded as the main program loads it, reading the simulated
// meter through the real serial and TCP transports into a real embedded
// database.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "NrvPluginTest.h"
#include "common/analyser/DataAnalizer.h"
#include "common/analyser/TestScript.h"
#include "devices/NrvModbus/Image.h"
#include "runtime/DateTime.h"
#include "runtime/events/OperatorPrompt.h"

namespace {

using nrvsim::Fault;

using Bytes = std::vector<uint8_t>;

// The sample meter with both rings wrapped: the oldest hour in slot 1140,
// the oldest day in slot 97.
nrvsim::Memory WrappedMemory() {
  nrvsim::Memory m = nrvsim::SampleNrv100Memory();
  std::map<uint16_t, Bytes> days, hours;
  for (auto& [k, v] : m.days) days[static_cast<uint16_t>((k + 97) % 100)] = v;
  for (auto& [k, v] : m.hours) hours[static_cast<uint16_t>((k + 1140) % 1152)] = v;
  m.days = days;
  m.hours = hours;
  nrvsim::SetRing(m, nrvsim::Nrv100Table(), true, 99, 97, 2);
  nrvsim::SetRing(m, nrvsim::Nrv100Table(), false, 1151, 1140, 26);
  return m;
}

// The memory as a device image in ring form.
Bytes RingImage(const nrvsim::Memory& m) {
  Bytes img(2560 + 256 * 1152 + 478 * 100, 0);
  std::copy_n(m.ident.begin(), 10, img.begin() + 1);
  std::copy(m.holding.begin(), m.holding.end(), img.begin() + 11);
  std::copy(m.input.begin(), m.input.end(), img.begin() + 1536);
  for (auto& [k, v] : m.hours) std::copy(v.begin(), v.end(), img.begin() + 2560 + 256 * k);
  for (auto& [k, v] : m.days) std::copy(v.begin(), v.end(), img.begin() + 2560 + 256 * 1152 + 478 * k);
  return img;
}

// The memory as a device image in counted form, newest records first.
Bytes CountedImage(const nrvsim::Memory& m) {
  Bytes img(256 + 6 * 256 + 4 * 256, 0);
  std::copy_n(m.ident.begin(), 10, img.begin() + 128);
  std::copy(m.holding.begin(), m.holding.end(), img.begin() + 256);
  std::copy(m.input.begin(), m.input.end(), img.begin() + 256 + 6 * 256);
  for (auto it = m.hours.rbegin(); it != m.hours.rend(); ++it) img.insert(img.end(), it->second.begin(), it->second.end());
  for (auto it = m.days.rbegin(); it != m.days.rend(); ++it) img.insert(img.end(), it->second.begin(), it->second.end());
  return img;
}

dortex::BoxAnswer AnswerNo(const dortex::BoxRequest&) { return dortex::BoxAnswer::No; }

class Nrv100Plugin : public NrvPluginTestOf {
 protected:
  Nrv100Plugin() : NrvPluginTestOf("Nrv100_Dev", nrvsim::Nrv100Table(), nrvsim::SampleNrv100Memory()) {}
};

using Nrv100Read = Nrv100Plugin;

TEST_P(Nrv100Read, AReadStoresWhatTheMeterHoldsAndASecondOnlyWhatIsNew) {
  EXPECT_EQ(info_->TypeId, 12);
  // Two models, in this order, and a DEVMODELS row for each.
  ASSERT_EQ(info_->Models[0], 2);
  EXPECT_EQ(info_->Models[1], 257);
  EXPECT_EQ(info_->Models[2], 258);
  EXPECT_EQ(info_->BaudWord, 0x0D01EB40u);
  EXPECT_EQ(Value("select count(*) from DEVMODELS where DLL_ID = 12"), 2);
  EXPECT_EQ(Value("select count(*) from DEVMODELS where DLL_ID = 12 and NUM_MASK = '00000000' and MODEL_NAME in "
                  "('НРВ-Н100.1.1', 'НРВ-Н100.2.1')"),
            2);

  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  EXPECT_EQ(Count("NRV100_DAY"), 6);    // 10..14 March and the unfinished 15th
  EXPECT_EQ(Count("NRV100_HOUR"), 38);  // 14 March 00:00 .. 15 March 13:00
  EXPECT_EQ(Count("NRV100_CUR"), 1);
  EXPECT_EQ(Value("select count(*) from NRV100_DAY where UNFINISHED_DAY = 1 and CURDAY = '2024-03-15'"), 1);
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_NUM = 12345 and DEV_BUSY = 0"), 1);
  EXPECT_EQ(Value("select HDR_VER from NRV_HDR"), 2 * 256 + 5);
  EXPECT_EQ(Value("select GLOBAL_VER from NRV_HDR"), 257);
  EXPECT_EQ(Value("select count(*) from LOG where LOG_EVENT starting with 'Считан прибор НРВ-Н100 №12345'"), 1);
  // Column values as the tables hold them.
  const std::string day = "from NRV100_DAY where CURDAY = '2024-03-14'";
  EXPECT_DOUBLE_EQ(Value("select C1_T1 " + day), 70.01);
  EXPECT_DOUBLE_EQ(Value("select C1_P1 " + day), 65.535);
  EXPECT_DOUBLE_EQ(Value("select C1_SHM " + day), 5);
  EXPECT_DOUBLE_EQ(Value("select C1_NS_CHN " + day), -2147483648.0);  // 0x80000000, signed
  EXPECT_DOUBLE_EQ(Value("select TAIR_MID " + day), -2.54);
  EXPECT_DOUBLE_EQ(Value("select C1_T1 from NRV100_CUR"), 23.45);
  // The single-precision 23.45 with the 15 significant digits of its text.
  EXPECT_DOUBLE_EQ(Value("select T_COLDWATER from NRV100_CUR"), 23.4500007629395);
  EXPECT_DOUBLE_EQ(Value("select C1_QSUM_TOTAL from NRV100_CUR"), 1234.25);
  EXPECT_DOUBLE_EQ(Value("select C1_QO_TOTAL from NRV100_CUR"), 4294967295.0);
  EXPECT_DOUBLE_EQ(Value("select C1_SHM from NRV100_CUR"), 5);
  EXPECT_EQ(Value("select count(*) from NRV100_CUR where C1_RO1_CURR is null"), 1);
  EXPECT_EQ(Value("select octet_length(SETTINGS) from NRV100_CUR"), 1476);
  EXPECT_EQ(Value("select count(*) from NRV100_HOUR where CURHOUR = 14 and CURDAY = '2024-03-15 13:00'"), 1);

  // A new hour on the meter: the second read brings it and rebuilds the
  // unfinished day.
  nrvsim::Memory& m = sim_.memory();
  m.hours[38] = nrvsim::Nrv100HourRecord(2024, 3, 15, 14, 38);
  nrvsim::SetRing(m, nrvsim::Nrv100Table(), false, 1151, 0, 39);
  f = Run(Read(true));
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_FALSE(f.newDevice);
  EXPECT_EQ(Count("NRV100_DAY"), 6);
  EXPECT_EQ(Count("NRV100_HOUR"), 39);
  EXPECT_EQ(Count("NRV100_CUR"), 2);
  EXPECT_EQ(Value("select WORKTIME_PER from NRV100_DAY where UNFINISHED_DAY = 1"), 15 * 60);
}

INSTANTIATE_TEST_SUITE_P(Links, Nrv100Read, ::testing::Values(kNrvSerial, kNrvTcp), NrvLinkName);

class Nrv100Faults : public Nrv100Plugin {
 protected:
  // The archive requests of a read's day phase: those of a read without
  // hours, whose rows are then removed again (the device row stays).
  int DayPhaseRequests() {
    stFunctionParams daysOnly = Read();
    daysOnly.ReadHours = 0;
    EXPECT_EQ(Run(daysOnly).code, uintptr_t{kCmdReadArchives});
    const int requests = sim_.requests(nrv::kFnArchive);
    ExecSql(*tdb_.Connect(), "delete from NRV_HDR");
    return requests;
  }
  struct Stored {
    int headers, current, days, hours;
    bool operator==(const Stored&) const = default;
  };
  Stored StoredNow() { return {Count("NRV_HDR"), Count("NRV100_CUR"), Count("NRV100_DAY"), Count("NRV100_HOUR")}; }
  static constexpr Stored kNothing{0, 0, 0, 0};
  static constexpr Stored kWholeRead{1, 1, 6, 38};
};

TEST_P(Nrv100Faults, EachFaultEndsAfterFiveAttemptsAndTheNextReadStores) {
  struct Case {
    const char* name;
    Fault fault;
    int32_t code;
    int maxRequests;  // of the faulty function
  };
  const Case cases[] = {
      {"silent identification", {Fault::Silent, nrv::kFnIdentify, 0, -1}, jq::kNoAnswer, 5},
      {"settings with a bad CRC", {Fault::BadCrc, nrv::kFnReadHolding, 0, -1}, 1002, 5},
      {"input block busy", {Fault::Exception, nrv::kFnReadInput, 0, -1, 6}, 1105, 5},
      {"foreign record", {Fault::Foreign, nrv::kFnArchive, 2, -1}, 1003, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.ClearFaults();
    sim_.AddFault(c.fault);
    const int before = sim_.requests(c.fault.function);
    Finished f = Run(Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, c.code) << f.text;
    EXPECT_LE(sim_.requests(c.fault.function) - before, c.maxRequests);
    EXPECT_EQ(Count("NRV100_DAY"), 0);
    EXPECT_EQ(Count("NRV100_CUR"), 0);
    EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  }
  sim_.ClearFaults();
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(Count("NRV100_DAY"), 6);
}

// A scheduled read reports the search for the meter's library (state 5,
// 0 %) once, as soon as the meter has named itself: before its tag is
// judged and before any block is asked for.
TEST_P(Nrv100Faults, ARecordWithAnImpossibleDateIsSkippedQuietly) { ExpectABadDateRecordSkippedQuietly(); }

TEST_P(Nrv100Faults, TheLibrarySearchIsReportedRightAfterTheIdentification) {
  struct Case {
    const char* tag;
    uint8_t major;
    uintptr_t code;
    int32_t error;
  };
  const Case cases[] = {
      {"NRV100", 2, kCmdReadArchives, 0},
      {"NRV130", 2, kCmdError, 1027},
      {"NRV100", 3, kCmdError, 1025},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.major));
    std::copy_n(c.tag, 6, sim_.memory().ident.begin());
    sim_.memory().ident[8] = c.major;
    window_.Take();
    const int before = sim_.requests();
    Finished f = Run(Read());
    EXPECT_EQ(f.code, c.code);
    EXPECT_EQ(f.error, c.error) << f.text;
    const std::vector<NrvProgressWindow::Seen> seen = window_.Take();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front().state, 5);
    EXPECT_EQ(seen.front().percent, 0);
    EXPECT_EQ(seen.front().requests - before, 1);  // the identification only
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](const auto& s) { return s.state == 5; }), 1);
  }
}

TEST_P(Nrv100Faults, MetersOfOtherPluginsAndABusyDevice) {
  std::copy_n("NRV130", 6, sim_.memory().ident.begin());
  Finished f = Run(Read());
  EXPECT_EQ(f.error, 1027);
  EXPECT_EQ(f.text, "Не найдена библиотека обслуживающая НРВ-Н130");
  EXPECT_EQ(Count("DEVICES"), 0);

  std::copy_n("NRV100", 6, sim_.memory().ident.begin());
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  // Another transfer holds the device row.
  auto other = tdb_.Connect();
  TIBTransaction hold(*other, {"concurrency", "nowait"});
  TIBSQL q(hold);
  q.SetSQL("update DEVICES set DEV_BUSY = 1");
  q.ExecQuery();
  const int archiveBefore = sim_.requests(nrv::kFnArchive);
  f = Run(Read());
  EXPECT_EQ(f.error, 1021);
  EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
  // The device row is found and marked busy in the start step, before any
  // record is asked for: the meter hears no archive request.
  EXPECT_EQ(sim_.requests(nrv::kFnArchive) - archiveBefore, 0);
  // Also when the first record's answer would be lost: the busy device ends
  // the read before it is asked for.
  sim_.AddFault({Fault::Silent, nrv::kFnArchive, 0, 1});
  const int lostBefore = sim_.requests(nrv::kFnArchive);
  f = Run(Read());
  EXPECT_EQ(f.error, 1021);
  EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
  EXPECT_EQ(sim_.requests(nrv::kFnArchive) - lostBefore, 0);
  sim_.ClearFaults();
  hold.Rollback();
  EXPECT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  EXPECT_EQ(Count("NRV100_CUR"), 2);
}

TEST_P(Nrv100Faults, AFirstRecordLostAfterTheDeviceRowWasFoundIsAskedAgainAndAllIsStored) {
  // The device row is found and marked busy before the first record is
  // asked for; that record's answer is lost and the record asked again.
  sim_.AddFault({Fault::Silent, nrv::kFnArchive, 0, 1});
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  const int wholeRead = sim_.requests(nrv::kFnArchive);
  EXPECT_EQ(Count("DEVICES"), 1);
  EXPECT_EQ(Count("NRV100_DAY"), 6);
  EXPECT_EQ(Count("NRV100_HOUR"), 38);
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 0 and DEV_DATEREAD is not null"), 1);
  // The newest stored day, looked up the same way, still ends a read of what
  // is missing at the stored days.
  sim_.ClearFaults();
  sim_.AddFault({Fault::Silent, nrv::kFnArchive, 0, 1});
  const int archiveBefore = sim_.requests(nrv::kFnArchive);
  f = Run(Read(true));
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(Count("NRV100_DAY"), 6);
  EXPECT_EQ(Count("NRV100_HOUR"), 38);
  EXPECT_LT(sim_.requests(nrv::kFnArchive) - archiveBefore, wholeRead / 2);
}

TEST_P(Nrv100Faults, AScheduledReadThatFailsAmongTheHoursLeavesNothingStored) {
  const int dayRequests = DayPhaseRequests();

  // The first hour record comes back, then the meter falls silent.
  sim_.AddFault({Fault::Silent, nrv::kFnArchive, dayRequests + 2, -1});
  const int before = sim_.requests(nrv::kFnArchive);
  Finished f = Run(Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, jq::kNoAnswer) << f.text;
  EXPECT_GT(sim_.requests(nrv::kFnArchive) - before, dayRequests + 2);
  EXPECT_EQ(StoredNow(), kNothing);
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 1"), 0);

  sim_.ClearFaults();
  f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_TRUE(f.newDevice);
  EXPECT_EQ(StoredNow(), kWholeRead);
}

TEST_P(Nrv100Faults, AReadBrokenOffBeforeItsHoursIsTakenUpFromTheHoursAndStoresAll) {
  const int dayRequests = DayPhaseRequests();

  // The meter falls silent at the first hour record: the days stay with
  // the transfer.
  sim_.AddFault({Fault::Silent, nrv::kFnArchive, dayRequests, -1});
  Finished f = Run(Read());
  ASSERT_EQ(f.error, jq::kNoAnswer) << f.text;
  EXPECT_EQ(StoredNow(), kNothing);

  // Taken up with the days kept: the device row is found first. Held by
  // another transfer, the device ends the read before any hour is asked
  // for.
  sim_.ClearFaults();
  sim_.AddFault({Fault::Silent, nrv::kFnArchive, 0, 1});
  stFunctionParams resume = Read();
  resume.Resume = 1;
  resume.KeepHours = 1;
  {
    auto other = tdb_.Connect();
    TIBTransaction hold(*other, {"concurrency", "nowait"});
    TIBSQL q(hold);
    q.SetSQL("update DEVICES set DEV_BUSY = 1");
    q.ExecQuery();
    f = Run(resume);
    EXPECT_EQ(f.error, 1021) << f.text;
    hold.Rollback();
  }
  sim_.ClearFaults();
  const int before = sim_.requests(nrv::kFnArchive);
  f = Run(resume);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(sim_.requests(nrv::kFnArchive) - before, 38);  // the hours only, one request each
  EXPECT_EQ(StoredNow(), kWholeRead);
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 0"), 1);
}

TEST_P(Nrv100Faults, AScheduledReadStoresItsCurrentRowAfterItsDaysAndHours) {
  // What the tables hold as each row of the store goes in: the header row
  // first, the current row after all days and hours.
  auto db = tdb_.Connect();
  ExecSql(*db, "create table STORE_ORDER (WHAT varchar(16), DAYS integer, HOURS integer)");
  for (const char* t : {"NRV_HDR", "NRV100_CUR"})
    ExecSql(*db, std::string("create trigger T_ORDER_") + t + " for " + t +
                     " after insert as begin insert into STORE_ORDER values ('" + t +
                     "', (select count(*) from NRV100_DAY), (select count(*) from NRV100_HOUR)); end");
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(Value("select count(*) from STORE_ORDER"), 2);
  EXPECT_EQ(Value("select DAYS + HOURS from STORE_ORDER where WHAT = 'NRV_HDR'"), 0);
  EXPECT_EQ(Value("select DAYS from STORE_ORDER where WHAT = 'NRV100_CUR'"), 6);
  EXPECT_EQ(Value("select HOURS from STORE_ORDER where WHAT = 'NRV100_CUR'"), 38);
}

TEST_P(Nrv100Faults, APassingFaultOfTheStoresClosingIsTriedAgain) {
  ExpectAPassingClosingFaultIsTriedAgain({"NRV100_DAY", "NRV100_HOUR", "NRV100_CUR"});
}

TEST_P(Nrv100Faults, AFailingStoreEndsWith1022AndLeavesNothingHalfStored) {
  auto db = tdb_.Connect();
  ExecSql(*db, "create exception E_NO_CUR 'no current rows'");
  ExecSql(*db, "create trigger T_NO_CUR for NRV100_CUR before insert as begin exception E_NO_CUR; end");
  Finished f = Run(Read());
  EXPECT_EQ(f.code, uintptr_t{kCmdError});
  EXPECT_EQ(f.error, 1022);
  EXPECT_EQ(f.text.rfind("Невозможно сохранить прибор в базе данных", 0), 0u) << f.text;
  EXPECT_EQ(Count("NRV_HDR"), 0);
  EXPECT_EQ(Count("NRV100_DAY"), 0);
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  ExecSql(*db, "drop trigger T_NO_CUR");
  EXPECT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  EXPECT_EQ(Count("NRV100_DAY"), 6);
}

TEST_P(Nrv100Faults, ASecondLoadFindsWhatTheFirstMade) {
  const std::string objects =
      "select (select count(*) from rdb$relations) + (select count(*) from rdb$triggers) + "
      "(select count(*) from rdb$generators) + (select count(*) from rdb$relation_fields) from rdb$database";
  const double before = Value(objects);
  EXPECT_EQ(Value("select count(*) from rdb$relations where rdb$relation_name starting with 'NRV100_'"), 3);
  plugin_.deinitTransfer(transfer_);
  transfer_ = nullptr;
  plugin_.deinit();
  ASSERT_TRUE(plugin_.init(db_.mainDb.get()));
  EXPECT_EQ(Value(objects), before);
  EXPECT_EQ(Value("select count(*) from DEVMODELS where DLL_ID = 12"), 2);
  EXPECT_EQ(Value("select count(*) from DEVTYPES"), 1);
}

std::mutex questionsLock;
std::vector<std::string> questions;

dortex::BoxAnswer KeepQuestionAnswerNo(const dortex::BoxRequest& r) {
  std::lock_guard<std::mutex> lock(questionsLock);
  questions.push_back(r.text);
  return dortex::BoxAnswer::No;
}

// The meter's clock (settings registers 40003-40008, high byte first) set
// `minutes` from the computer's.
void SetMeterClock(nrvsim::Memory& m, double minutes) {
  const DateParts p = DecodeDateTime(NowDateTime() + minutes / (24.0 * 60.0));
  const int v[6] = {p.year - 2000, p.month, p.day, p.hour, p.minute, p.second};
  for (int i = 0; i < 6; ++i) {
    m.holding[4 + 2 * i] = static_cast<uint8_t>(v[i] >> 8);
    m.holding[5 + 2 * i] = static_cast<uint8_t>(v[i] & 0xFF);
  }
}

// A new device asks the operator in the meter's own wording, on two lines:
// the clock question when the clocks differ by more than 30 minutes, except
// for an image, which holds data of the past.
TEST_P(Nrv100Faults, TheNewDeviceQuestionInTheMetersWording) {
  const std::string unknown = "Прибор НРВ-Н100 №12345 не определен.\nЗанести его в базу?";
  const std::string clock = "Время в приборе отличается от системного более чем на 30 мин.\nЗанести прибор в базу?";
  struct Case {
    const char* name;
    double minutes;
    bool image;
    const std::string& question;
  };
  const Case cases[] = {
      {"read, 29 minutes behind", -29, false, unknown},
      {"read, 31 minutes behind", -31, false, clock},
      {"read, 31 minutes ahead", 31, false, clock},
      {"image, 31 minutes behind", -31, true, unknown},
  };
  dortex::SetBoxHandler(&KeepQuestionAnswerNo);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMeterClock(sim_.memory(), c.minutes);
    questions.clear();
    const Bytes image = CountedImage(sim_.memory());
    stFunctionParams cmd = c.image ? ImageCommand(image, {5, 38, 6, 4}) : Read();
    cmd.Scheduled = 0;
    Finished f = Run(cmd);
    EXPECT_EQ(f.code, uintptr_t{c.image ? kCmdStoreImage : kCmdReadArchives}) << f.error << " " << f.text;
    std::lock_guard<std::mutex> lock(questionsLock);
    EXPECT_EQ(questions, std::vector<std::string>{c.question});
    EXPECT_EQ(Count("NRV_HDR"), 0);
  }
}

TEST_P(Nrv100Faults, TheOperatorsNoStoresNothing) {
  dortex::SetBoxHandler(&AnswerNo);
  stFunctionParams cmd = Read();
  cmd.Scheduled = 0;
  Finished f = Run(cmd);
  EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.text;
  EXPECT_EQ(Count("NRV_HDR"), 0);
  EXPECT_EQ(Count("NRV100_DAY"), 0);
}

using Nrv100Stores = Nrv100Plugin;

struct Rows {
  int days, hours, cur, unfinished;
  bool operator==(const Rows&) const = default;
};

TEST_P(Nrv100Stores, ImagesAndRelayedArchivesStoreWhatAReadStores) {
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  auto rows = [&] {
    return Rows{Count("NRV100_DAY"), Count("NRV100_HOUR"), Count("NRV100_CUR"),
                static_cast<int>(Value("select count(*) from NRV100_DAY where UNFINISHED_DAY = 1"))};
  };
  const Rows read = rows();
  EXPECT_EQ(read, (Rows{6, 38, 1, 1}));
  auto clear = [&] { ExecSql(*tdb_.Connect(), "delete from NRV_HDR"); };

  struct Image {
    const char* name;
    Bytes bytes;
    nrv::ImageCounts counts;
  };
  const Image images[] = {
      {"ring with wrap", RingImage(WrappedMemory()), {0xFFFF, 0, 0, 0}},
      {"counted", CountedImage(sim_.memory()), {5, 38, 6, 4}},
  };
  for (const Image& im : images) {
    SCOPED_TRACE(im.name);
    clear();
    stFunctionParams cmd = ImageCommand(im.bytes, im.counts);
    Finished f = Run(cmd);
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
    EXPECT_EQ(rows(), read);
    // The same image cut short is refused, and nothing is stored.
    clear();
    cmd.Values[2] -= 300;
    f = Run(cmd);
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, "Невозможно выполнить команду SaveDecodeArch_u()");
    EXPECT_EQ(rows(), (Rows{0, 0, 0, 0}));
  }

  // A counted image without day records of a meter whose ring holds days
  // (a collector archive cut short within its hours): the current values
  // are stored. Its hours build no unfinished day, whose running totals
  // would start from zero without the closed days, and hours of days
  // without a day page are not stored.
  clear();
  Bytes counted = CountedImage(sim_.memory());
  Finished noDays = Run(ImageCommand(counted, {0, 38, 6, 4}));
  ASSERT_EQ(noDays.code, uintptr_t{kCmdStoreImage}) << noDays.error << " " << noDays.text;
  EXPECT_EQ(rows(), (Rows{0, 0, 1, 0}));
  EXPECT_EQ(Count("NRV_HDR"), 1);

  // Command 19: an archive the host relays.
  clear();
  Bytes image = RingImage(sim_.memory());
  archive_nrv100 relayed;
  nrv::DecodeImage(Nrv100Family(), image, {0xFFFF, 0, 0, 0}, relayed);
  Finished f = Run(RelayCommand(&relayed));
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(rows(), read);
  EXPECT_EQ(Value("select HDR_VER from NRV_HDR"), 2 * 256 + 5);
}

TEST_P(Nrv100Stores, ExportAndImportGiveEqualRows) {
  const std::string rowsSql =
      "select d.CURDAY, d.UNFINISHED_DAY, d.C1_T1, d.C1_NS_CHN, d.C2_QO_TOTAL, d.WORKTIME_TOTAL, count(h.HOUR_ID), "
      "sum(h.C3_P1), sum(h.TAIR_MID) from NRV100_DAY d left join NRV100_HOUR h on h.DAY_ID = d.DAY_ID "
      "group by 1, 2, 3, 4, 5, 6 order by 1";
  const std::string curSql =
      "select CURDATE, C1_QSUM_TOTAL, C2_QO_TOTAL, T_COLDWATER, C4_SHM, UNITOFMEASUREHEAT, C4_QGVS_FORMULA, SETTINGS "
      "from NRV100_CUR";
  ExportImportRoundTrip(12u, {rowsSql, curSql}, 2168);
}

// What the store does where the meter's data leave it nothing sound to
// write: a float that is no number goes in as NULL (else the archive could
// never be stored), and a device without current values gets no current
// row dated 30.12.1899.
TEST_P(Nrv100Stores, NoNumberAndNoCurrentValuesStoreNothingInvented) {
  // A counted image whose flow of pipe 1 in system 1 is NaN (input bytes
  // 38 + 84, high register first).
  Bytes counted = CountedImage(sim_.memory());
  const Bytes nan = {0x7F, 0xC0, 0x00, 0x00};
  std::copy(nan.begin(), nan.end(), counted.begin() + 256 + 6 * 256 + 38 + 84);
  Finished f = Run(ImageCommand(counted, {5, 38, 6, 4}));
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_EQ(Count("NRV100_CUR"), 1);
  EXPECT_EQ(Value("select count(*) from NRV100_CUR where C1_G1_CURR is null"), 1);
  EXPECT_EQ(Value("select count(*) from NRV100_CUR where C1_G2_CURR is null"), 0);

  // The device without its header row exports an empty block; imported, it
  // is entered with its header row and nothing else.
  const int32_t devId = static_cast<int32_t>(Value("select DEV_ID from DEVICES"));
  ExecSql(*tdb_.Connect(), "delete from NRV_HDR");
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(file);
  stFunctionParams exp;
  exp.CommandCode = kCmdExportDevice;
  exp.Data = file;
  exp.DevId = devId;
  ASSERT_EQ(Run(exp).code, uintptr_t{kCmdExportDevice});
  MoveToOtherDatabase();
  std::rewind(file);
  uint8_t dll[4];
  ASSERT_EQ(std::fread(dll, 1, 4, file), 4u);
  stFunctionParams imp;
  imp.CommandCode = kCmdImportDevice;
  imp.Scheduled = 1;
  imp.Data = file;
  f = Run(imp);
  ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
  EXPECT_EQ(Dump(*other_, "select count(*) from NRV_HDR"), "1|");
  EXPECT_EQ(Dump(*other_, "select count(*) from NRV100_CUR"), "0|");
  EXPECT_EQ(Dump(*other_, "select count(*) from NRV100_DAY"), "0|");
  EXPECT_EQ(Dump(*other_, "select GLOBAL_VER from NRV_HDR"), "257|");  // found through MODEL_ID
  std::fclose(file);
  MoveBack();
}

// The analysis after a store covers every stored day of the archive, also
// when its day pages do not come newest first (here a relayed archive with
// the oldest day first): none is left unanalysed.
TEST_P(Nrv100Stores, TheAnalysisCoversEveryDayOfTheArchive) {
  archive_nrv100 relayed;
  nrv::DecodeImage(Nrv100Family(), RingImage(WrappedMemory()), {0xFFFF, 0, 0, 0}, relayed);
  std::reverse(relayed.days.begin(), relayed.days.end());
  ASSERT_EQ(relayed.DayPages(), 6u);  // 10 .. 14 March and the unfinished 15th
  Finished f = Run(RelayCommand(&relayed));
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  {
    auto db = tdb_.Connect();
    TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
    dortex::analyser::TestScriptBodies bodies;
    bodies.day = "log(\"Суточная запись\");\n";
    WriteTestScript(trn, f.devId, dortex::analyser::JoinTestScript(bodies));
    trn.Commit();
  }
  f = Run(RelayCommand(&relayed));
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(Value("select count(*) from LOG where LOG_EVENT containing 'Суточная запись'"), 6);
  EXPECT_EQ(Value("select count(*) from LOG where LOG_EVENT = "
                  "'Считан прибор НРВ-Н100 №12345 (обнаружены некорректные параметры)'"),
            1);
}

INSTANTIATE_TEST_SUITE_P(Serial, Nrv100Stores, ::testing::Values(kNrvSerial), NrvLinkName);

TEST_P(Nrv100Faults, AReadWithoutDaysKeepsTheUnfinishedDay) {
  ExpectAReadWithoutDaysKeepsTheUnfinishedDay("NRV100_DAY", "NRV100_HOUR", "NRV100_CUR");
}

INSTANTIATE_TEST_SUITE_P(Serial, Nrv100Faults, ::testing::Values(kNrvSerial), NrvLinkName);

}  // namespace

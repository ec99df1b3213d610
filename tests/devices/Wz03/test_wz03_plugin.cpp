// Wz03_Dev loaded as the main program loads it, reading the simulated block
// through the real serial and TCP transports into a real embedded database;
// device images, relayed archives and the device file.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPalette>
#include <QPrinter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "Nrv12TestLog.h"
#include "NrvPluginTest.h"
#include "TestEnv.h"
#include "Wz03Memory.h"
#include "devices/NrvModbus/Image.h"
#include "devices/Wz03/Wz03Family.h"
#include "devices/Wz03/window/Wz03Settings.h"
#include "devices/Wz03/window/Wz03Window.h"
#include "ExportedWorkbook.h"
#include "QtTestApp.h"
#include "ScriptedDataWindow.h"
#include "devices/Wz03/window/Wz03Grafik.h"
#include "runtime/DateTime.h"
#include "runtime/settings/SettingsStore.h"

namespace {

using Bytes = std::vector<uint8_t>;
using nrvsim::Fault;

// The memory as a device image in flat form: one leading byte, then the
// identification, the blocks and both rings as they lie in the block.
Bytes FlatImage(const nrvsim::Memory& m) {
  // The buffer has room for full rings: 1152 hour slots of 56 bytes from 2560, then 100 day slots
  // of 132 bytes from 2560 + 64512 = 67072, 80272 bytes in all. It starts zeroed, so a slot the
  // memory does not hold stays as zeros and the slots after it keep their places.
  Bytes img(2560 + 56 * 1152 + 132 * 100, 0);
  std::copy_n(m.ident.begin(), 8, img.begin() + 1);
  std::copy(m.holding.begin(), m.holding.end(), img.begin() + 9);
  std::copy(m.input.begin(), m.input.end(), img.begin() + 1536);
  // A record is placed by its slot number, not by its age: hour slot 21 lands at 2560 + 56 * 21 =
  // 3736 whatever the other slots hold. The wrap of the ring is thus left in the image for the
  // decoder to follow.
  for (auto& [k, v] : m.hours) std::copy(v.begin(), v.end(), img.begin() + 2560 + 56 * k);
  for (auto& [k, v] : m.days) std::copy(v.begin(), v.end(), img.begin() + 2560 + 56 * 1152 + 132 * k);
  return img;
}

// The memory as a paged image: identification at 128, three settings pages,
// two current pages, the hours newest first, then the days newest first.
Bytes PagedImage(const nrvsim::Memory& m, int hours, int days) {
  // The fixed part is 1536 bytes: one page with the identification in its second half, settings
  // pages at 256..1023 and current pages at 1024..1535. The records are appended behind it, so the
  // length of the image depends on the counts asked for.
  Bytes img(256 + 5 * 256, 0);
  std::copy_n(m.ident.begin(), 8, img.begin() + 128);
  std::copy(m.holding.begin(), m.holding.end(), img.begin() + 256);
  std::copy(m.input.begin(), m.input.end(), img.begin() + 256 + 3 * 256);
  // Ring order, newest first: hours 21..0, 1151..1140; days 1, 0, 99, 98, 97.
  for (int i = 0; i < hours; ++i) {
    // Adding 1152 before the remainder keeps the index from going negative when the walk passes
    // slot 0: i = 21 gives slot 0, i = 22 gives 1151 and i = 33 gives 1140. The lookup throws for
    // a slot that holds no record, so a caller may ask for at most the 34 hours of the sample.
    const Bytes& r = m.hours.at(static_cast<uint16_t>((21 - i + 1152) % 1152));
    img.insert(img.end(), r.begin(), r.end());
  }
  for (int i = 0; i < days; ++i) {
    // The same walk over 100 slots: i = 0 and 1 give slots 1 and 0, i = 2 gives 99 and i = 4 gives
    // 97. Five is the most days the sample can supply.
    const Bytes& r = m.days.at(static_cast<uint16_t>((1 - i + 100) % 100));
    img.insert(img.end(), r.begin(), r.end());
  }
  return img;
}

class Wz03Plugin : public NrvPluginTestOf {
 protected:
  // A test starts with the sample memory of the default model. Tests that need another model, a
  // new record or a damaged one change sim_.memory() before they run a command.
  Wz03Plugin() : NrvPluginTestOf("Wz03_Dev", nrvsim::Wz03Table(), nrvsim::SampleWz03Memory()) {}
  // Row counts of the three tables, compared as a whole by the defaulted operator. The unfinished
  // day is counted twice, in `days` and again in `unfinished`: the sample's five closed days and
  // its running day give days = 6 and unfinished = 1.
  struct Rows {
    int days, hours, cur, unfinished;
    bool operator==(const Rows&) const = default;
  };
  Rows RowsNow() {
    return Rows{Count("WZ03_DAY"), Count("WZ03_HOUR"), Count("WZ03_CUR"),
                static_cast<int>(Value("select count(*) from WZ03_DAY where UNFINISHED_DAY = 1"))};
  }
  // Deleting the headers takes the days, hours and current rows with them; the tests rely on this
  // when they expect four zeros after it. The rows of DEVICES stay, so a device read earlier is
  // still registered when the next command runs.
  void Clear() { ExecSql(*tdb_.Connect(), "delete from NRV_HDR"); }
};

using Wz03Read = Wz03Plugin;

// Reads the block once as each of two models, checks the values that are easiest to get wrong
// (signed 32-bit flags, totals, the running day), then adds one hour to the ring and reads again.
// The order matters: the second read has to find the rows of the last model still stored, so
// nothing is cleared in between.
TEST_P(Wz03Read, BothModelsStoreWhatTheBlockHoldsAndASecondReadOnlyWhatIsNew) {
  EXPECT_EQ(info_->TypeId, 23);
  EXPECT_EQ(info_->BaudWord, 0x1001EB40u);
  EXPECT_EQ(Value("select count(*) from DEVMODELS where DLL_ID = 23"), 4);
  EXPECT_EQ(Value("select count(*) from DEVTYPES where TYPE_NAME = 'Блоки индикации'"), 1);
  // Column types as the tables give them (8: INTEGER, 7: SMALLINT), and the device number index.
  auto type = [this](const char* table, const char* column) {
    return Value(std::string("select f.RDB$FIELD_TYPE from RDB$RELATION_FIELDS r join RDB$FIELDS f on "
                             "f.RDB$FIELD_NAME = r.RDB$FIELD_SOURCE where r.RDB$RELATION_NAME = '") +
                 table + "' and r.RDB$FIELD_NAME = '" + column + "'");
  };
  for (const char* t : {"WZ03_DAY", "WZ03_HOUR", "WZ03_CUR"}) EXPECT_EQ(type(t, "SYSFLAG"), 8) << t;
  EXPECT_EQ(type("WZ03_DAY", "FUNCA"), 7);
  EXPECT_EQ(Value("select count(*) from RDB$INDICES where RDB$RELATION_NAME = 'DEVICES' and "
                  "upper(RDB$INDEX_NAME) = 'IDX_DEV_NUM'"),
            1);

  // The two codes are the bytes 2, 0 and 4, 1. The stored counts do not depend on the model, as
  // the records have the same layout for both; the data window is what hides columns by model.
  for (uint16_t model : {2, 260}) {
    SCOPED_TRACE(model);
    Clear();
    sim_.memory() = nrvsim::SampleWz03Memory(model);
    Finished f = Run(Read());
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    EXPECT_EQ(RowsNow(), (Rows{6, 34, 1, 1}));
    EXPECT_EQ(Value("select GLOBAL_VER from NRV_HDR"), model);
    EXPECT_EQ(Value("select HDR_VER from NRV_HDR"), 256);
  }
  // One row per model although the number is the same: the device is registered by number and
  // model together. DEV_BUSY = 0 shows that both reads released their device.
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_NUM = 4321 and DEV_BUSY = 0"), 2);
  EXPECT_EQ(Value("select octet_length(SETTINGS) from WZ03_CUR"), 588);
  const std::string day = "from WZ03_DAY where CURDAY = '2024-03-14'";
  EXPECT_EQ(Value("select FUNCA " + day), 1);
  EXPECT_EQ(Value("select FUNCB " + day), 2);
  EXPECT_DOUBLE_EQ(Value("select NS_CHN " + day), -2147483644.0);  // 0x80000004, signed
  EXPECT_DOUBLE_EQ(Value("select P2 " + day), 10.1);
  EXPECT_DOUBLE_EQ(Value("select V1_TOTAL " + day), 1004.0);
  // The unfinished day: ten hours, pressures 10 on the mean.
  const std::string open = "from WZ03_DAY where UNFINISHED_DAY = 1 and CURDAY = '2024-03-15'";
  // Ten hours of 60 minutes each; the new hour added below turns this into 660.
  EXPECT_EQ(Value("select WORKTIME_PER " + open), 600);
  EXPECT_DOUBLE_EQ(Value("select P1 " + open), 0.01);
  EXPECT_EQ(Value("select FUNCB " + open), 3);
  EXPECT_EQ(Value("select count(*) from WZ03_HOUR where CURHOUR = 10 and CURDAY = '2024-03-15 09:00'"), 1);
  EXPECT_DOUBLE_EQ(Value("select V1_TOTAL from WZ03_CUR"), 1234.25);
  EXPECT_DOUBLE_EQ(Value("select P1 from WZ03_CUR"), 10.0);
  EXPECT_DOUBLE_EQ(Value("select NS_CHN from WZ03_CUR"), -2147483647.0);  // 0x80000001, signed

  // A new hour: the second read brings it and rebuilds the unfinished day.
  nrvsim::Memory& m = sim_.memory();
  // Hours 1140..1151 and 0..21 are filled, so slot 22 is the next one in ring order. The ring's
  // pointers have to move with it: the oldest hour stays at 1140 and the next slot becomes 23,
  // otherwise the new record would lie outside the range the block reports.
  m.hours[22] = nrvsim::Wz03HourRecord(2024, 3, 15, 10, 0);
  nrvsim::SetRing(m, nrvsim::Wz03Table(), false, 1151, 1140, 23);
  Finished f = Run(Read(true));
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  // One more hour and one more row of current values, since a read adds its own current row. The
  // days stay at six because the unfinished day is replaced, not added beside the old one.
  EXPECT_EQ(RowsNow(), (Rows{6, 35, 2, 1}));
  EXPECT_EQ(Value("select WORKTIME_PER from WZ03_DAY where UNFINISHED_DAY = 1"), 660);
}

// Wz03Read, Wz03Faults and Wz03Window are aliases of one fixture, which lets each suite have its
// own list of links. The plain read runs over serial and TCP; the other two suites run over serial
// alone.
INSTANTIATE_TEST_SUITE_P(Links, Wz03Read, ::testing::Values(kNrvSerial, kNrvTcp), NrvLinkName);

using Wz03Faults = Wz03Plugin;

TEST_P(Wz03Faults, FailuresStoreNothingAndLeaveTheDeviceFree) {
  struct Case {
    const char* name;
    Fault fault;
    int32_t code;
  };
  // The failures come at different stages: the settings fail before any record is asked for, the
  // other two fail while the archive is being read. In each case what was already received must
  // not reach the tables.
  const Case cases[] = {
      {"settings with a bad CRC", {Fault::BadCrc, nrv::kFnReadHolding, 0, -1}, 1002},
      // Read on as a plain reply: nothing more comes.
      {"exception 5 on a record", {Fault::Exception, nrv::kFnArchive, 0, -1, 5}, jq::kNoAnswer},
      {"silent record", {Fault::Silent, nrv::kFnArchive, 3, -1}, jq::kNoAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults are kept by the simulator until cleared, so without this a later case would run with
    // the earlier ones still in force.
    sim_.ClearFaults();
    sim_.AddFault(c.fault);
    Finished f = Run(Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, c.code) << f.text;
    // There is no clearing of the tables between the cases: the database is empty at the start and
    // each failed read must leave it so, which makes a row left by one case show up in the next.
    EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0}));
    EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  }
  // With the faults gone the reply itself is well formed; only the four letters of the
  // identification differ, so the refusal comes from the check of the device's kind and not from
  // the link.
  sim_.ClearFaults();
  std::copy_n("WZ02", 4, sim_.memory().ident.begin());
  Finished f = Run(Read());
  EXPECT_EQ(f.error, 1024);
  EXPECT_EQ(f.text, "Не найдена библиотека обслуживающая прибор");

  // Another transfer holds the device row.
  std::copy_n("WZ03", 4, sim_.memory().ident.begin());
  // This read is what creates the DEVICES row. Without it the update below would touch no rows and
  // hold nothing.
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  auto other = tdb_.Connect();
  // The update stays uncommitted on a connection of its own. Other transactions cannot see
  // DEV_BUSY = 1 in that state; what they meet is the lock on the row, and that has to be reported
  // as 1021. The rollback at the end drops the lock and leaves the flag as it was.
  TIBTransaction hold(*other, {"concurrency", "nowait"});
  TIBSQL q(hold);
  q.SetSQL("update DEVICES set DEV_BUSY = 1");
  q.ExecQuery();
  f = Run(Read());
  EXPECT_EQ(f.error, 1021);
  hold.Rollback();
}

// Stores the same memory by three further ways: as a flat image, as a paged image and as an
// archive already decoded. The row counts of a real read, taken first, are the measure for all of
// them, so a change in the sample memory does not need new numbers here.
TEST_P(Wz03Faults, ImagesAndRelayedArchivesStoreWhatAReadStores) {
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  const Rows read = RowsNow();
  struct Image {
    const char* name;
    Bytes bytes;
    nrv::ImageCounts counts;
    Rows rows;
  };
  // The paged image names its parts: 5 days, 34 hours, 3 settings pages and 2 current pages, in
  // step with the arguments and layout of PagedImage. The flat one has a fixed place for every
  // slot and is passed with 0xFFFF and zeros instead.
  const Image images[] = {
      // Days in slots 97, 98, 99, 0, 1: the ring wraps.
      {"flat", FlatImage(sim_.memory()), {0xFFFF, 0, 0, 0}, read},
      {"paged", PagedImage(sim_.memory(), 34, 5), {5, 34, 3, 2}, read},
  };
  for (const Image& im : images) {
    SCOPED_TRACE(im.name);
    Clear();
    stFunctionParams cmd = ImageCommand(im.bytes, im.counts);
    Finished f = Run(cmd);
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
    EXPECT_EQ(RowsNow(), im.rows);
    // Counts beyond the image are refused and nothing is stored.
    Clear();
    // The bytes and the counts stay as they were and only Values[2] is lowered. The 200 taken off
    // is more than a day record of 132 bytes or an hour record of 56, so the last record cannot
    // fit whole into what is left.
    cmd.Values[2] -= 200;
    f = Run(cmd);
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0}));
  }

  // Command 19: an archive the host relays.
  Clear();
  const Bytes image = FlatImage(sim_.memory());
  archive_wz03 relayed;
  // The archive is decoded in the test and handed over by address, so `relayed` must live until
  // Run returns.
  nrv::DecodeImage(Wz03Family(), image, {0xFFFF, 0, 0, 0}, relayed);
  Finished f = Run(RelayCommand(&relayed));
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), read);
}

TEST_P(Wz03Faults, AnImageIsRefusedInTheReadsWords) {
  struct Case {
    const char* tag;
    uint8_t major;
    const char* text;
  };
  const Case cases[] = {
      {"WZ02", 1, "Не найдена библиотека обслуживающая прибор"},
      {"WZ03", 2, "Прошивка прибора имеет неподдерживаемую версию"},
  };
  // Both refusals share the code 1024 and differ in their text alone, so the text has to be
  // compared as well. The changed bytes travel into the image through FlatImage, which copies the
  // identification to bytes 1..8: ident[6] becomes byte 7.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    nrvsim::Memory m = nrvsim::SampleWz03Memory();
    std::copy_n(c.tag, 4, m.ident.begin());
    m.ident[6] = c.major;
    const Bytes image = FlatImage(m);
    Finished f = Run(ImageCommand(image, {0xFFFF, 0, 0, 0}));
    EXPECT_EQ(f.error, 1024);
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0}));
  }
}

TEST_P(Wz03Faults, AReadWhoseDaysAreNoDatesStoresItsHoursAndCurrentValues) {
  // Every day record of the ring dated 31 February: no day page is read,
  // the hours are read all the same. Without a closed day the running day
  // is not built (its totals would start from zero): no hour has a stored
  // day, the current values are stored.
  for (auto& [slot, record] : sim_.memory().days) {
    // Bytes 1 and 2 of a day record are its month and day. The rest of the record and the ring's
    // pointers are untouched, so the records are still asked for and answered, and it is the date
    // alone that makes them unusable.
    record[1] = 2;
    record[2] = 31;
  }
  // The simulator's list of asked records grows for as long as the test runs, so the size before
  // the read is taken off to count this read alone.
  const size_t before = sim_.recordsAsked().size();
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(sim_.recordsAsked().size() - before, 5u + 34u);  // every day and hour record
  EXPECT_EQ(RowsNow(), (Rows{0, 0, 1, 0}));
  EXPECT_EQ(Value("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
}

TEST_P(Wz03Faults, HoursFindTheirDayAmongTheStoredDays) {
  // Two relayed archives of the block: the first with the days and no
  // hours; the second with the hours and only the running day's page. The
  // 24 hours of 14 March go under the day the first one stored, the ten of
  // the running 15 March under the unfinished day the second one brings.
  archive_wz03 full;
  // One full archive is split in two, so that both parts come from the same bytes. `days` keeps
  // all six day pages, the unfinished one among them; `hours` keeps all 34 hours but drops each
  // closed day, which leaves the page of 15 March.
  nrv::DecodeImage(Wz03Family(), FlatImage(sim_.memory()), {0xFFFF, 0, 0, 0}, full);
  archive_wz03 days = full;
  days.ClearHours();
  archive_wz03 hours = full;
  std::erase_if(hours.days, [](const archive_wz03::day_page& p) { return p.unfinished == 0; });
  ASSERT_EQ(hours.DayPages(), 1u);
  struct Step {
    const char* name;
    archive_wz03* archive;
    Rows rows;
  };
  // The steps build on each other and must run in this order. The second brings its own unfinished
  // day, which replaces the one stored by the first: days stay at 6 and unfinished at 1, while the
  // current values go from one row to two.
  const Step steps[] = {{"days", &days, {6, 0, 1, 1}}, {"hours", &hours, {6, 34, 2, 1}}};
  for (const Step& st : steps) {
    SCOPED_TRACE(st.name);
    Finished f = Run(RelayCommand(st.archive));
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
    EXPECT_EQ(RowsNow(), st.rows);
  }
  // The join goes through DAY_ID, so it proves the link and not just the dates: an hour of 14
  // March filed under another day would have the right CURDAY and still not be counted.
  EXPECT_EQ(Value("select count(*) from WZ03_HOUR h join WZ03_DAY d on d.DAY_ID = h.DAY_ID where d.CURDAY = "
                  "'2024-03-14' and d.UNFINISHED_DAY = 0 and h.CURDAY >= '2024-03-14' and h.CURDAY < '2024-03-15'"),
            24);
  // An hour whose day is stored nowhere stays out.
  Clear();
  Finished f = Run(RelayCommand(&hours));
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  // The tables were cleared, so the day of 14 March is missing and its 24 hours have no place to
  // go: 34 - 24 = 10 hours remain, under the single unfinished day the archive carries.
  EXPECT_EQ(RowsNow(), (Rows{1, 10, 1, 1}));
}

TEST_P(Wz03Faults, ExportThenImportIntoAnEmptyDatabase) {
  // The hours are compared as a count and two sums per day, reached through DAY_ID. Ids themselves
  // are not selected, as an import may give new ones. The left join keeps days without hours in
  // the result, and the order by date makes the two dumps comparable line by line.
  const std::string rowsSql =
      "select d.CURDAY, d.UNFINISHED_DAY, d.P1, d.NS_CHN, d.FUNCA, d.FUNCB, d.V2_TOTAL, count(h.HOUR_ID), "
      "sum(h.P3), sum(h.VB_PER) from WZ03_DAY d left join WZ03_HOUR h on h.DAY_ID = d.DAY_ID "
      "group by 1, 2, 3, 4, 5, 6, 7 order by 1";
  const std::string curSql = "select CURDATE, V1_TOTAL, VB_CURR, P4, FUNCB, NS_CHN, SETTINGS from WZ03_CUR";
  // 23 is the type id the plug-in reports for itself, the same as in the test of the plain read.
  ExportImportRoundTrip(23u, {rowsSql, curSql}, 766);
}

TEST_P(Wz03Faults, AnUnlistedModelIsReadWholeUnderTheNearestListedModel) {
  TestSettings settings;
  EnableTestLog();
  // Counts the log lines that contain the text, over the whole test, as the log is not cleared
  // between the steps. The expected lines differ by function name and by model code, so each can
  // still be expected exactly once.
  auto logged = [](const std::string& line) {
    const std::vector<std::string> lines = TestLogLines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(line) != std::string::npos; });
  };
  auto registeredAs = [this](const char* model) {
    return Value(std::string("select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID "
                             "where d.DEV_NUM = 4321 and m.MODEL_NAME = '") +
                 model + "'");
  };
  // Model code 3 (bytes 3, 0): the nearest listed codes are 2 and 4, the
  // lower one is taken.
  sim_.memory() = nrvsim::SampleWz03Memory(3);
  Finished f = Run(Read());
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(f.model, 3);
  EXPECT_EQ(RowsNow(), (Rows{6, 34, 1, 1}));
  // The header keeps the code the device gave, while the DEVICES row points to the listed model
  // chosen for it. The real code is therefore not lost when a model is unlisted.
  EXPECT_EQ(Value("select GLOBAL_VER from NRV_HDR"), 3);
  EXPECT_EQ(registeredAs("ЩЮ-03.2.0"), 1);
  // The log writes the high byte of the code first, so code 3 (bytes 3, 0) is "0.3". The model
  // names have the low byte first: code 2 is "ЩЮ-03.2.0" and code 260, bytes 4 and 1, is
  // "ЩЮ-03.4.1".
  EXPECT_EQ(logged("[ExchangeThread::GetDayArch_u] ЩЮ-03 : Считывается прибор неизвестной модификации 0.3"), 1);

  // Model code 5: an image and a relayed archive store what the read would,
  // under "ЩЮ-03.4.0".
  Clear();
  sim_.memory() = nrvsim::SampleWz03Memory(5);
  const Bytes image = FlatImage(sim_.memory());
  f = Run(ImageCommand(image, {0xFFFF, 0, 0, 0}));
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{6, 34, 1, 1}));
  EXPECT_EQ(logged("[ExchangeThread::SaveDecodeArch_u] [ЩЮ-03] Считывается прибор неизвестной модификации 0.5"), 1);
  Clear();
  archive_wz03 relayed;
  nrv::DecodeImage(Wz03Family(), image, {0xFFFF, 0, 0, 0}, relayed);
  f = Run(RelayCommand(&relayed));
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.error << " " << f.text;
  // The tables were cleared after the image, so these rows come from the relayed archive alone,
  // and so does the header read next. Its silence in the log is checked last.
  EXPECT_EQ(RowsNow(), (Rows{6, 34, 1, 1}));
  EXPECT_EQ(Value("select GLOBAL_VER from NRV_HDR"), 5);
  EXPECT_EQ(registeredAs("ЩЮ-03.4.0"), 1);
  // A relayed archive is stored without the warning.
  EXPECT_EQ(logged("[ExchangeThread::SaveVector_u]"), 0);
}

TEST_P(Wz03Faults, TablesHaveTheColumnsOfTheirStatements) {
  // Each table beside one made by its own statement under another name:
  // the same columns in the same order with the same types.
  struct Case {
    const char* table;
    const char* statement;
  };
  const Case cases[] = {
      {"WZ03_DAY",
       "CREATE TABLE REF_DAY (DAY_ID INTEGER NOT NULL UNIQUE,HDR_ID SMALLINT,CURDAY TIMESTAMP,WORKTIME_PER INTEGER, "
       "OFFPOWER_PER INTEGER,WORKTIME_TOTAL NUMERIC(10), OFFPOWER_TOTAL NUMERIC(10),SYSERR INTEGER, SYSFLAG "
       "INTEGER,V1_PER DOUBLE PRECISION, V2_PER DOUBLE PRECISION,V3_PER DOUBLE PRECISION, V4_PER DOUBLE "
       "PRECISION,VA_PER DOUBLE PRECISION, VB_PER DOUBLE PRECISION,P1 DOUBLE PRECISION, P2 DOUBLE PRECISION,P3 "
       "DOUBLE PRECISION, P4 DOUBLE PRECISION,FUNCA SMALLINT, FUNCB SMALLINT,NS_CHN NUMERIC(10),NSTIME1_PER "
       "INTEGER, NSTIME2_PER INTEGER,NSTIME3_PER INTEGER, NSTIME4_PER INTEGER,WORKCONTIME1_PER INTEGER, "
       "WORKCONTIME2_PER INTEGER,WORKCONTIME3_PER INTEGER, WORKCONTIME4_PER INTEGER,V1_TOTAL DOUBLE PRECISION, "
       "V2_TOTAL DOUBLE PRECISION,V3_TOTAL DOUBLE PRECISION, V4_TOTAL DOUBLE PRECISION,VA_TOTAL DOUBLE PRECISION, "
       "VB_TOTAL DOUBLE PRECISION,NSTIME1_TOTAL NUMERIC(10), NSTIME2_TOTAL NUMERIC(10),NSTIME3_TOTAL NUMERIC(10), "
       "NSTIME4_TOTAL NUMERIC(10),WORKCONTIME1_TOTAL NUMERIC(10), WORKCONTIME2_TOTAL NUMERIC(10),WORKCONTIME3_TOTAL "
       "NUMERIC(10), WORKCONTIME4_TOTAL NUMERIC(10),UNFINISHED_DAY SMALLINT)"},
      {"WZ03_HOUR",
       "CREATE TABLE REF_HOUR (HOUR_ID INTEGER NOT NULL UNIQUE,HDR_ID SMALLINT,DAY_ID INTEGER,CURDAY "
       "TIMESTAMP,CURHOUR SMALLINT,WORKTIME_PER SMALLINT, OFFPOWER_PER SMALLINT,SYSERR INTEGER, SYSFLAG "
       "INTEGER,V1_PER DOUBLE PRECISION, V2_PER DOUBLE PRECISION,V3_PER DOUBLE PRECISION, V4_PER DOUBLE "
       "PRECISION,VA_PER DOUBLE PRECISION, VB_PER DOUBLE PRECISION,P1 DOUBLE PRECISION, P2 DOUBLE PRECISION,P3 "
       "DOUBLE PRECISION, P4 DOUBLE PRECISION,FUNCA SMALLINT, FUNCB SMALLINT,NS_CHN NUMERIC(10),NSTIME1_PER "
       "SMALLINT, NSTIME2_PER SMALLINT,NSTIME3_PER SMALLINT, NSTIME4_PER SMALLINT,WORKCONTIME1_PER SMALLINT, "
       "WORKCONTIME2_PER SMALLINT,WORKCONTIME3_PER SMALLINT, WORKCONTIME4_PER SMALLINT)"},
      {"WZ03_CUR",
       "CREATE TABLE REF_CUR (CUR_ID INTEGER NOT NULL UNIQUE,HDR_ID SMALLINT,CURDATE TIMESTAMP,WORKTIME_TOTAL "
       "NUMERIC(10), OFFPOWER_TOTAL NUMERIC(10),SYSERR INTEGER, SYSFLAG INTEGER, DOUT INTEGER,V1_TOTAL DOUBLE "
       "PRECISION, V2_TOTAL DOUBLE PRECISION,V3_TOTAL DOUBLE PRECISION, V4_TOTAL DOUBLE PRECISION,VA_TOTAL DOUBLE "
       "PRECISION, VB_TOTAL DOUBLE PRECISION,V1_CURR DOUBLE PRECISION, V2_CURR DOUBLE PRECISION,V3_CURR DOUBLE "
       "PRECISION, V4_CURR DOUBLE PRECISION,VA_CURR DOUBLE PRECISION, VB_CURR DOUBLE PRECISION,NS_CHN "
       "NUMERIC(10),P1 DOUBLE PRECISION, P2 DOUBLE PRECISION,P3 DOUBLE PRECISION, P4 DOUBLE "
       "PRECISION,WORKCONTIME1_TOTAL NUMERIC(10), WORKCONTIME2_TOTAL NUMERIC(10),WORKCONTIME3_TOTAL NUMERIC(10), "
       "WORKCONTIME4_TOTAL NUMERIC(10),NSTIME1_TOTAL NUMERIC(10), NSTIME2_TOTAL NUMERIC(10),NSTIME3_TOTAL "
       "NUMERIC(10), NSTIME4_TOTAL NUMERIC(10),FUNCA SMALLINT, FUNCB SMALLINT,SETTINGS BLOB)"},
  };
  // Describes a table by its system rows: name, type, subtype, precision and scale of each column,
  // in the order of position. Two tables compare equal only if all of these agree in the same
  // order. The names are trimmed because the system tables pad them with blanks.
  auto columns = [this](const std::string& table) {
    return Dump(tdb_, "select trim(r.RDB$FIELD_NAME), f.RDB$FIELD_TYPE, f.RDB$FIELD_SUB_TYPE, f.RDB$FIELD_PRECISION, "
                      "f.RDB$FIELD_SCALE, r.RDB$FIELD_POSITION from RDB$RELATION_FIELDS r join RDB$FIELDS f on "
                      "f.RDB$FIELD_NAME = r.RDB$FIELD_SOURCE where r.RDB$RELATION_NAME = '" +
                          table + "' order by r.RDB$FIELD_POSITION");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    ExecSql(*tdb_.Connect(), c.statement);
    // Drops the five characters "WZ03_", so WZ03_HOUR is compared with REF_HOUR. A new case has to
    // name its table in the same pattern.
    const std::string ref = std::string("REF_") + (std::string(c.table).substr(5));
    EXPECT_EQ(columns(c.table), columns(ref));
    // A misspelt table name gives an empty description rather than an error, and two empty ones
    // would be equal. This line rules that out.
    EXPECT_FALSE(columns(ref).empty());
  }
}

TEST_P(Wz03Faults, HoursResumeFromTheDayOfTheNewestStoredHour) {
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  // The newest stored hour is 15 March 09:00. A read that asks for all days
  // again reads the hours of 15 March and the hour before it: 23:00 of the
  // 14th, the first hour earlier than that day.
  struct Case {
    const char* name;
    bool onlyMissing;
    int days, hours;
  };
  // The numbers follow from the ring: slots 1140..1151 and 0..11 hold the 24 hours of 14 March,
  // slots 12..21 the ten of 15 March. Reading back from 21 to 11 takes 11 records. Of the days,
  // all five are asked for in the first case and just the newest in the second.
  const Case cases[] = {{"all days", false, 5, 11}, {"only what is missing", true, 1, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = sim_.recordsAsked().size();
    Finished f = Run(Read(c.onlyMissing));
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    const auto asked = sim_.recordsAsked();
    int days = 0, hours = 0;
    // The first member of a pair tells the archive, 1 for days and 0 for hours; the second is the
    // slot.
    for (size_t i = before; i < asked.size(); ++i) ++(asked[i].first == 1 ? days : hours);
    EXPECT_EQ(days, c.days);
    EXPECT_EQ(hours, c.hours);
    // The last record asked for is hour slot 11, which is 23:00 of 14 March. This shows the
    // direction of the reading as well as its end: newest first, stopping at the first hour before
    // the resumed day.
    EXPECT_EQ(asked.back(), (std::pair<uint8_t, uint16_t>(0, 11)));
    // Eleven hours were read a second time, yet the table still has 34 rows: hours already stored
    // are not added again.
    EXPECT_EQ(Count("WZ03_HOUR"), 34);
  }
}

TEST_P(Wz03Faults, AFailedExchangeIsLoggedWithTheBlockAndTheAnswerBytes) {
  TestSettings settings;
  EnableTestLog();
  // The block's name, as many answer bytes as the request has (eight), a
  // blank and the failure's text.
  struct Case {
    const char* name;
    Fault fault;
    int32_t code;
    const char* line;
  };
  // Each pattern fixes three bytes and leaves five open, eight in all. In the second, 84 is
  // function 4 with the Modbus exception bit 0x80 set and 02 is the code given to the fault. An
  // exception reply is five bytes long, so the open bytes cover its CRC and three positions beyond
  // the reply; their values are not fixed.
  const Case cases[] = {
      {"crc", {Fault::BadCrc, nrv::kFnReadHolding, 0, -1}, 1002,
       R"(\[ExecuteCmd\] \[ЩЮ-03\] 01 03 FE ([0-9A-F]{2} ){5} Несовпадение контрольной суммы$)"},
      {"exception", {Fault::Exception, nrv::kFnReadInput, 0, -1, 2}, 1102,
       R"(\[ExecuteCmd\] \[ЩЮ-03\] 01 84 02 ([0-9A-F]{2} ){5} Недопустимый\(неверный\) номер регистра$)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log and the faults are both reset, so a line found below can only come from this case's
    // read.
    ClearLog();
    sim_.ClearFaults();
    sim_.AddFault(c.fault);
    Finished f = Run(Read());
    EXPECT_EQ(f.error, c.code) << f.text;
    const std::regex line(c.line);
    const std::vector<std::string> lines = TestLogLines();
    EXPECT_GE(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return std::regex_search(l, line); }),
              1)
        << (lines.empty() ? std::string() : lines.back());
  }
  sim_.ClearFaults();
}

TEST_P(Wz03Faults, ABusyDeviceIsNamedByItsNumberInTheLog) {
  TestSettings settings;
  EnableTestLog();
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  const Bytes image = FlatImage(sim_.memory());
  archive_wz03 relayed;
  nrv::DecodeImage(Wz03Family(), image, {0xFFFF, 0, 0, 0}, relayed);
  // Another transfer holds the device row.
  auto other = tdb_.Connect();
  TIBTransaction hold(*other, {"concurrency", "nowait"});
  TIBSQL q(hold);
  q.SetSQL("update DEVICES set DEV_BUSY = 1");
  q.ExecQuery();
  struct Case {
    const char* name;
    stFunctionParams command;
    const char* line;
  };
  // The same lock met by the three commands that store. Each reports it under the name of its own
  // function, and the device number appears in the log line only: the text returned to the caller
  // is the same for all and has no number. `image` and `relayed` are declared outside the table
  // because the commands are run later, in the loop.
  const Case cases[] = {
      {"read", Read(), "[ExchangeThread::GetDayArch_u] ЩЮ-03 : Прибор №4321 обрабатывается другим потоком обмена"},
      {"image", ImageCommand(image, {0xFFFF, 0, 0, 0}),
       "[ExchangeThread::SaveDecodeArch_u] [ЩЮ-03] Прибор №4321 обрабатывается другим потоком обмена"},
      {"relayed", RelayCommand(&relayed),
       "[ExchangeThread::SaveVector_u] [ЩЮ-03] Прибор №4321 обрабатывается другим потоком обмена"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearLog();
    Finished f = Run(c.command);
    EXPECT_EQ(f.error, 1021);
    EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
    const std::vector<std::string> lines = TestLogLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(c.line) != std::string::npos; }),
              1)
        << (lines.empty() ? std::string() : lines.back());
  }
  hold.Rollback();
}

INSTANTIATE_TEST_SUITE_P(Serial, Wz03Faults, ::testing::Values(kNrvSerial), NrvLinkName);

}  // namespace

namespace {

TEST(Wz03Texts, FlagTimeAndFunctionColumns) {
  struct Case {
    const char* field;
    DbValue value;
    const char* text;
  };
  // Flags are named by bit position with the digits 0-9 and then letters from A: bits 0, 10 and 12
  // give "0,A,C", and 2147483649 = 0x80000001 gives bits 0 and 31, "0,V". DOUT counts its places
  // from 1 instead, so 5 is "1-3". Minutes become hours that do not wrap at 24: 1500 is "25:00". A
  // function code without an entry is shown as "? (7)".
  const Case cases[] = {
      {"SYSERR", DbValue(static_cast<long long>(1 | 1 << 10 | 1 << 12)), "0,A,C"},
      {"NS_CHN", DbValue(2147483649.0), "0,V"},
      {"SYSFLAG", DbValue(0LL), ""},
      {"DOUT", DbValue(5LL), "1-3"},
      {"WORKTIME", DbValue(65LL), "01:05"},
      {"NSTIME2", DbValue(1500LL), "25:00"},
      {"WORKCONTIME1", DbValue(59LL), "00:59"},
      {"FUNCA", DbValue(1LL), "Va=V1+V2"},
      {"FUNCB", DbValue(2LL), "Vb=V3-V4"},
      {"FUNCB", DbValue(7LL), "? (7)"},
      {"NSTIME1", DbValue::Null(), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(wz03win::ColumnText(c.field, c.value), std::string(c.text)) << c.field;
  // A column with no text form of its own gives an empty optional, which is not the same as the
  // empty string returned above for a null or for no flags. A caller can tell "show the value as
  // usual" from "show nothing".
  EXPECT_FALSE(wz03win::ColumnText("V1", DbValue(1.0)));

  struct Hide {
    const char* field;
    int model;
    bool hidden;
  };
  // The low byte of the code is the number of channels, the high byte tells whether there are
  // pressures. So 258 (bytes 2, 1) shows P1 but hides P3_CALC and NSTIME3_PER, while 4 (bytes 4,
  // 0) shows NSTIME3_PER but hides P3.
  for (Hide h : {Hide{"V3_PER", 2, true}, Hide{"VB_TOTAL", 258, true}, Hide{"P1", 2, true}, Hide{"P1", 258, false},
                 Hide{"P3_CALC", 258, true}, Hide{"P3", 4, true}, Hide{"P4", 260, false}, Hide{"FUNCB", 2, true},
                 Hide{"NSTIME3_PER", 258, true}, Hide{"NSTIME3_PER", 4, false}, Hide{"V1_PER", 2, false}})
    EXPECT_EQ(wz03win::HiddenByModel(h.field, h.model), h.hidden) << h.field << " " << h.model;

  using Lines = std::vector<std::string>;
  // The arguments are the hardware flags, the external event flags, the channel flags and the four
  // channel times. 5 has bits 0 and 2, hence inputs 1 and 3. The time of 60 is given but not
  // listed, as no channel flag is set.
  EXPECT_EQ(wz03win::FormatErrorFlags(0, 5, 0, {60, 0, 0, 0}),
            (Lines{"", "Флаги внешних событий", " 0 - Сигнал на входе DIN1", " 2 - Сигнал на входе DIN3"}));
  EXPECT_EQ(wz03win::FormatErrorFlags(1u << 9 | 1u << 12, 0, 0, {60, 0, 0, 0}),
            (Lines{"", "Аппаратные НС:", " 9 - Режим \"ПОВЕРКА\"", " C - Отсутствие питания"}));
  // Bits 21 and 31 are the letters L and V. With channel flags set the times follow, but the zero
  // ones are left out, so only channels 2 and 4 have a line; 6000 minutes are "100:00", not cut to
  // two digits.
  EXPECT_EQ(wz03win::FormatErrorFlags(0, 0, 1u << 21 | 1u << 31, {0, 75, 0, 6000}),
            (Lines{"", "Канальные НС:", "   L - P2 > P_вп2, P2 < P_нп2", "   V - Останов V4", " Время НС2: 01:15",
                   " Время НС4: 100:00"}));
}

}  // namespace

namespace {

using Wz03Window = Wz03Plugin;

// False both for a hidden column and for one the query does not have, so a true result also proves
// that the column exists.
bool Shown(TIBQuery& q, const char* field) {
  TField* f = q.FindField(field);
  return f && f->Visible;
}

// The window with its settings text and workbooks kept for the test.
class ScriptedWz03 : public ScriptedDataWindow<Td_Wz03, TFormGrafik> {
 public:
  QString settingsCaption, settingsText;
  std::string exportDir;
  std::string ExportBaseFolder() const override { return exportDir; }
  // Keeps what the window would show, so the test can compare the text and no dialog waits for the
  // user.
  void ShowSettings(const QString& caption, const QString& text) override {
    settingsCaption = caption;
    settingsText = text;
  }
  // The variables the designer opens with.
  std::map<std::string, std::string> designerVariables;
  // The variables are copied before the call is passed on to the base class, and for the designer
  // only; a plain report leaves the map as it was.
  void ShowReport(dortex::report::Report& r, bool designer, const std::string& file) override {
    if (designer)
      for (const char* v : {"ShowSettingsPage", "ShowCurPage", "ShowDayPage", "ShowPageNums", "SettingsStr"})
        designerVariables[v] = r.VariableExpression(v);
    ScriptedDataWindow::ShowReport(r, designer, file);
  }
};

// For the smallest and the largest model the block is read into the database and the data window
// is opened on it. Both go through columns, totals, flags and the settings text; the chart, the
// reports and the workbook are checked for the large model, which has every column. The steps
// share one window, so the later ones see the period and the cursor positions the earlier ones
// leave.
TEST_P(Wz03Window, ColumnsOfTheModelAndTotalsOfThePeriod) {
  TestApp();
  for (uint16_t model : {2, 260}) {
    SCOPED_TRACE(model);
    Clear();
    sim_.memory() = nrvsim::SampleWz03Memory(model);
    ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
    auto db = tdb_.Connect();
    ScriptedWz03 w;
    // Clear leaves the DEVICES rows and each model gets a row of its own, so the greatest id is
    // the device just read.
    w.OpenDevice(db.get(), static_cast<int32_t>(Value("select max(DEV_ID) from DEVICES")));
    EXPECT_EQ(w.ModelCode, model);
    EXPECT_EQ(w.edModel->text().toStdString(), model == 2 ? "ЩЮ-03.2.0" : "ЩЮ-03.4.1");
    const bool all = model == 260;
    for (const char* f : {"V3_PER", "P1", "FUNCB", "NSTIME4_PER"}) EXPECT_EQ(Shown(*w.qrDay, f), all) << f;
    for (const char* f : {"VB_CURR", "P4"}) EXPECT_EQ(Shown(*w.qrCur, f), all) << f;
    EXPECT_EQ(Shown(*w.qrTotalLast, "V4_CALC"), all);
    EXPECT_TRUE(Shown(*w.qrDay, "V1_PER"));
    EXPECT_TRUE(Shown(*w.qrCur, "DOUT"));
    EXPECT_EQ(w.qrDay->FieldByName("NS_CHN").DisplayLabel, "НС");
    EXPECT_EQ(w.qrCur->FieldByName("NS_CHN").DisplayLabel, "Канальные НС");

    // The whole stored period: the counters the period opens with are the
    // first day's less its own part, so the totals are the days' sums.
    ASSERT_EQ(w.qrTotalLast->RecordCount(), 1);
    EXPECT_EQ(w.qrTotalLast->FieldByName("WORKTIME_CALC").AsInt64(),
              static_cast<int64_t>(Value("select sum(WORKTIME_PER) from WZ03_DAY")));
    // No day is stored before the first one, so its opening counter is worked out from itself:
    // total less its own part. When the day before is stored, its counters are used instead, as
    // the test of the period's ends shows.
    const double opening = Value("select first 1 V1_TOTAL - V1_PER from WZ03_DAY order by CURDAY");
    const double closing = Value("select first 1 V1_TOTAL from WZ03_DAY order by CURDAY desc");
    EXPECT_NEAR(w.qrTotalLast->FieldByName("V1_CALC").AsFloat(), closing - opening, 1e-6);
    if (all) {
      // Pressures have no counter to subtract, so the period shows their mean over the days.
      EXPECT_NEAR(w.qrTotalLast->FieldByName("P2_CALC").AsFloat(), Value("select avg(P2) from WZ03_DAY"), 1e-9);
    }
    // One day: its own part.
    w.SetPeriod(EncodeDate(2024, 3, 14), EncodeDate(2024, 3, 14));
    EXPECT_EQ(w.qrTotalLast->FieldByName("WORKTIME_CALC").AsInt64(),
              static_cast<int64_t>(Value("select WORKTIME_PER from WZ03_DAY where CURDAY = '2024-03-14'")));
    // The flags of the newest read, decoded.
    w.qrCur->Last();
    const QStringList lines = w.DecodingLines(*w.qrCur);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8("Текущие параметы на "))) << lines[0].toStdString();
    EXPECT_TRUE(lines.contains(QString::fromUtf8("Канальные НС:")));
    if (all) {
      // The chart: six volume lines (Va, Vb offered unchecked), then four pressures.
      w.SetStorage(nullptr);
      // Chart settings saved by an earlier run would replace the form's colours and ticks, and the
      // checks below expect the defaults.
      dortex::SettingsStore::Instance().DeleteKey(std::string(dortex::kGuiKey) + "\\Wz03\\GraphForm");
      QStringList header;
      // Runs while the chart is open. An ASSERT in here ends the lambda and not the test, which is
      // why `header` is checked again after the call before its first line is used. The volume
      // checks come before the click, as it switches the same lines to the pressures.
      w.chartSteps = [&](TFormGrafik& c) {
        // Nothing stored: the sixth line is purple, as its square.
        EXPECT_EQ(c.series[5]->color(), QColor(0x80, 0, 0x80));
        EXPECT_EQ(c.Shape[5]->palette().color(QPalette::Window), QColor(0x80, 0, 0x80));
        EXPECT_EQ(c.ChartQuery(), w.qrDay);
        EXPECT_EQ(c.SeriesColumn(5), "VB_PER");
        EXPECT_FALSE(c.chkK[4]->isChecked());
        EXPECT_TRUE(c.chkK[3]->isChecked());
        EXPECT_EQ(c.series[0]->count(), w.qrDay->RecordCount());
        c.rgParamGroup->button(1)->click();
        EXPECT_EQ(c.SeriesColumn(3), "P4");
        // There are four pressures for six lines, so the boxes of the fifth and sixth have nothing
        // to offer and the fifth is checked to be hidden.
        EXPECT_TRUE(c.chkK[4]->isHidden());
        header = c.PrintHeader();
        ASSERT_EQ(header.size(), 2);
        EXPECT_TRUE(header[1].startsWith(QString::fromUtf8("Среднесуточные значения объема (V), за период с ")))
            << header[1].toStdString();
        // A printed chart names its days again: "Период потребления воды с …".
        {
          TempDir printDir;
          QPrinter printer(QPrinter::HighResolution);
          printer.setOutputFormat(QPrinter::PdfFormat);
          printer.setOutputFileName(QString::fromStdString(printDir / "chart.pdf"));
          c.PrintChart(printer);
          const std::string title = c.TitleLines().join("").toStdString();
          EXPECT_EQ(title.rfind("Период потребления воды с ", 0), 0u) << title;
        }
      };
      w.actGraphExecute();
      ASSERT_FALSE(header.isEmpty());
      EXPECT_EQ(header[0].toStdString(), "ЩЮ-03 ЩЮ-03.4.1, зав. №00004321");

      // Reports of kind 18: the three standard reports; pages by the choices.
      std::vector<std::string> offered;
      // Called with the report dialog before it is accepted. The days are switched off on purpose:
      // the absence of their heading below shows that the choice reaches the template, not just
      // that the chosen pages are printed.
      w.reportChoice = [&](TFormCreateRep& m) {
        for (int i = 0; i < m.lstRepForms->count(); ++i) offered.push_back(m.lstRepForms->item(i)->text().toStdString());
        for (QCheckBox* c : {m.chkCur, m.chkHour, m.chkErr}) c->setChecked(true);
        m.chkDay->setChecked(false);
      };
      w.actReportExecute();
      EXPECT_EQ(w.reportError, "");
      EXPECT_EQ(offered, (std::vector<std::string>{"Стандартный отчет", "Полный отчет по суточным данным",
                                                   "Полный отчет по часовым данным"}));
      const std::string& t = w.reportText;
      for (const char* want : {"Отчет о водопотреблении", "Итоговые значения за период", "Текущие значения",
                               "Среднечасовые значения", "Нештатные ситуации", "Tотс пит, чч:мм"})
        EXPECT_NE(t.find(want), std::string::npos) << want << "\n" << t;
      EXPECT_EQ(t.find("Среднесуточные значения"), std::string::npos);
      EXPECT_EQ(t.find("Настройки прибора"), std::string::npos);
      // The settings page, with the text of the newest read.
      const Bytes block = w.CurrentSettings();
      // Stops here if the newest read has no whole settings block, since the settings page and the
      // settings text below are both made from it.
      ASSERT_EQ(block.size(), wz03win::kSettingsSize);
      w.reportChoice = [](TFormCreateRep& m) { m.chkSettings->setChecked(true); };
      w.actReportExecute();
      EXPECT_EQ(w.reportError, "");
      for (const char* want : {"Настройки прибора", "Каналы расхода", "День формирования месячного архива"})
        EXPECT_NE(w.reportText.find(want), std::string::npos) << want;
      // The settings text carries <b> tags around its headings; in the finished report they must
      // have been turned into formatting and not printed as letters.
      EXPECT_EQ(w.reportText.find("<b>"), std::string::npos);
      // The designer opens with the same variables.
      w.reportChoice = [](TFormCreateRep& m) {
        for (QCheckBox* c : {m.chkCur, m.chkSettings}) c->setChecked(true);
        m.chkDay->setChecked(false);
        m.Options().Designer = 1;
      };
      w.actReportExecute();
      EXPECT_TRUE(w.designerOpened);
      EXPECT_EQ(w.designerVariables["ShowSettingsPage"], "True");
      EXPECT_EQ(w.designerVariables["ShowCurPage"], "True");
      EXPECT_EQ(w.designerVariables["ShowDayPage"], "False");
      EXPECT_NE(w.designerVariables["SettingsStr"].find("Каналы расхода"), std::string::npos);
      // The choices of the earlier reports are dropped so that the designer is not asked for
      // again. Row 2 is the third name in the offered list, the full report on hourly data.
      w.reportChoice = nullptr;
      w.reportRow = 2;
      w.actReportExecute();
      EXPECT_EQ(w.reportError, "");
      EXPECT_NE(w.reportText.find("Часовые данные"), std::string::npos) << w.reportText;
    }
    // "Настройки прибора": the text of the newest read's settings block.
    w.actSettings->trigger();
    EXPECT_EQ(w.settingsCaption.toStdString(), "Настройки прибора");
    EXPECT_EQ(w.settingsText.toStdString(), wz03win::FormatDeviceSettings(w.CurrentSettings()));
    EXPECT_TRUE(w.settingsText.startsWith(QString::fromUtf8("<b>Каналы расхода</b>")));
    // The workbook read back: minutes titled as minutes, flag and function
    // texts as the grid shows them, floats to three decimals.
    if (all) {
      namespace fs = std::filesystem;
      w.exportDir = (fs::path(DORTEX_TEST_DIR) / "wz03export").string();
      // Removes workbooks left by an earlier run, so that the one loaded below is the one just
      // exported.
      fs::remove_all(w.exportDir);
      stExportOptions options;
      options.flags = kExportTitles | kExportTotals | kExportCurrent | kExportDays | kExportHours;
      w.ExportToExcel(options);
      dortex::excel::Workbook book;
      ASSERT_TRUE(LoadExportedWorkbook(w.exportDir, &book));
      auto column = ColumnTitled;
      const dortex::excel::Sheet* cur = book.Find("Текущие");
      ASSERT_NE(cur, nullptr);
      // Row 0 of a sheet holds the titles, so the first record is in row 1. The query has to stand
      // on that same record for the comparisons, and it was moved to the last one earlier.
      w.qrCur->First();
      const int work = column(*cur, "Тр общ, мин."), off = column(*cur, "Tотс пит, мин."), fa = column(*cur, "Fa"),
                dout = column(*cur, "Флаги дискретных выходов"), err = column(*cur, "Канальные НС"),
                v1 = column(*cur, "V1, м3");
      // Each index is used to fetch a cell right after this, so a title that is not found must end
      // the test here.
      for (int c : {work, off, fa, dout, err, v1}) ASSERT_GE(c, 0);
      EXPECT_EQ(cur->At(1, work)->number, w.qrCur->FieldByName("WORKTIME_TOTAL").AsInt64());
      EXPECT_EQ(cur->At(1, off)->number, w.qrCur->FieldByName("OFFPOWER_TOTAL").AsInt64());
      EXPECT_EQ(cur->At(1, fa)->text, wz03win::FunctionText(false, w.qrCur->FieldByName("FUNCA").AsInt64()));
      EXPECT_EQ(cur->At(1, dout)->type, dortex::excel::Cell::Type::Text);
      EXPECT_EQ(cur->At(1, err)->text, *wz03win::ColumnText("NS_CHN", w.qrCur->FieldByName("NS_CHN").Value()));
      const double v = w.qrCur->FieldByName("V1_TOTAL").AsFloat();
      // The expected number is rounded in the same way as the export: to thousandths, so a counter
      // of 1234.25 stays as it is and longer fractions are cut to three decimals.
      EXPECT_EQ(cur->At(1, v1)->number, std::round(v * 1000) / 1000);
      const dortex::excel::Sheet* hours = book.Find("Часовые");
      ASSERT_NE(hours, nullptr);
      ASSERT_NE(hours->At(1, 0), nullptr);
      EXPECT_EQ(hours->At(1, 0)->style.numFormat, "dd/mm/yyyy");
      EXPECT_GE(column(*hours, "Tсоб.1, мин."), 0);
      fs::remove_all(w.exportDir);
    }
    w.close();
  }
}

// The chart's lines as the form has them before anything stored is applied.
TEST(Wz03Chart, TheLinesAndSquaresOfTheForm) {
  TestApp();
  TFormGrafik c(nullptr);
  const QColor fuchsia(0xFF, 0, 0xFF), purple(0x80, 0, 0x80);
  // The two lists differ in the sixth entry: the bare form has a fuchsia line beside a purple
  // square. Once the data window opens the chart with nothing stored, the line takes the colour of
  // the square, as the window's test checks.
  const QColor lines[] = {Qt::red, QColor(0, 0x80, 0), Qt::yellow, Qt::blue, fuchsia, fuchsia};
  const QColor squares[] = {Qt::red, QColor(0, 0x80, 0), Qt::yellow, Qt::blue, fuchsia, purple};
  ASSERT_EQ(c.series.size(), 6u);
  for (size_t k = 0; k < 6; ++k) {
    EXPECT_EQ(c.series[k]->color(), lines[k]) << k;
    EXPECT_EQ(c.Shape[k]->palette().color(QPalette::Window), squares[k]) << k;
  }
}

// The totals of a period: the counters of its last day less those of the
// day before it, each taken on that very day.
TEST_P(Wz03Window, TotalsTakeTheDayBeforeThePeriodAndItsLastDay) {
  TestApp();
  Clear();
  sim_.memory() = nrvsim::SampleWz03Memory(260);
  ASSERT_EQ(Run(Read()).code, uintptr_t{kCmdReadArchives});
  const TDateTime first = Value("select min(CURDAY) from WZ03_DAY"), last = Value("select max(CURDAY) from WZ03_DAY");
  // The cases use the days from `first` to `first` + 3, so a shorter sample would make them
  // compare days that are not there.
  ASSERT_GE(last - first, 3.0);
  // A day of the middle taken out: the period that starts on it opens with
  // the day before it.
  const TDateTime gap = first + 2;
  auto day = [](TDateTime d) { return "'" + FormatDate(d) + "'"; };
  // The hours go first, while the day row they are found by still exists.
  ExecSql(*tdb_.Connect(), "delete from WZ03_HOUR where DAY_ID in (select DAY_ID from WZ03_DAY where CURDAY = " +
                               day(gap) + ")");
  ExecSql(*tdb_.Connect(), "delete from WZ03_DAY where CURDAY = " + day(gap));
  auto db = tdb_.Connect();
  ScriptedWz03 w;
  w.OpenDevice(db.get(), static_cast<int32_t>(Value("select max(DEV_ID) from DEVICES")));
  struct Case {
    TDateTime from, to;
    int rows;         // rows of the totals grid
    TDateTime opens;  // the day whose counters the period opens with
  };
  // With the day `gap` removed, the first period starts on a missing day and still opens with gap
  // - 1. The second is one day long and opens with gap - 2. The third ends on the missing day and
  // the fourth after the newest one, so neither has closing counters and the grid is empty.
  for (const Case& c : {Case{gap, gap + 1, 1, gap - 1}, Case{gap - 1, gap - 1, 1, gap - 2},
                        // The last day not stored: no totals.
                        Case{gap - 1, gap, 0, 0}, Case{first + 1, last + 3, 0, 0}}) {
    SCOPED_TRACE(FormatDate(c.from) + " .. " + FormatDate(c.to));
    w.SetPeriod(c.from, c.to);
    ASSERT_EQ(w.qrTotalLast->RecordCount(), c.rows);
    // Without a closing day there are no counters to compare, and the query would have no row to
    // read from.
    if (!c.rows) continue;
    const std::string closes = "select V1_TOTAL from WZ03_DAY where CURDAY = " + day(c.to);
    const std::string opens = "select V1_TOTAL from WZ03_DAY where CURDAY = " + day(c.opens);
    EXPECT_NEAR(w.qrTotalLast->FieldByName("V1_CALC").AsFloat(), Value(closes) - Value(opens), 1e-6);
    EXPECT_EQ(w.qrTotalLast->FieldByName("WORKTIME_CALC").AsInt64(),
              static_cast<int64_t>(Value("select WORKTIME_TOTAL from WZ03_DAY where CURDAY = " + day(c.to)) -
                                   Value("select WORKTIME_TOTAL from WZ03_DAY where CURDAY = " + day(c.opens))));
  }
  w.close();
}

INSTANTIATE_TEST_SUITE_P(Links, Wz03Window, ::testing::Values(kNrvSerial), NrvLinkName);

}  // namespace

namespace {

std::string ReadText(const std::filesystem::path& p) {
  // Binary mode keeps the line ends as they are in the file, which the exact comparison needs. A
  // file that cannot be opened gives an empty string, so the comparison fails instead of passing.
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A settings block as the store keeps it (little-endian).
struct Block {
  // Starts as zeros, so a setting that is not written reads as 0. The writers do not check the
  // offset: the last byte written must lie within kSettingsSize.
  Bytes b = Bytes(wz03win::kSettingsSize, 0);
  Block& U16(size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    return *this;
  }
  // The low word goes first: 4567 = 0x11D7 is stored as D7 11 00 00. F32 passes the bits of the
  // float through here, so floats have the same byte order.
  Block& U32(size_t at, uint32_t v) { return U16(at, static_cast<uint16_t>(v)).U16(at + 2, static_cast<uint16_t>(v >> 16)); }
  Block& F32(size_t at, float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return U32(at, u);
  }
};

Bytes SampleSettings() {
  Block s;
  const float weights[] = {0.01f, 1, 2.5f, 0.001f}, contract[] = {1.5f, 0, 10, 100}, upper[] = {2, 4, 20, 200};
  // Five groups of four floats follow each other from 54 in steps of 16 bytes and end at 134,
  // where the serial numbers start.
  for (size_t k = 0; k < 4; ++k) {
    s.F32(54 + 4 * k, weights[k]).F32(70 + 4 * k, contract[k]).F32(86 + 4 * k, upper[k]);
    s.F32(102 + 4 * k, 0.25f * static_cast<float>(k)).F32(118 + 4 * k, 0.125f);
  }
  // Offset 142 is left out, so the third serial number stays zero and must be printed as
  // "000000000".
  s.U32(134, 123).U32(138, 4567).U32(146, 987654321);
  s.U16(150, 0x0005).U16(152, 0x000F).U16(154, 0x0021);
  const uint16_t ranges[] = {0, 6, 8, 9}, currents[] = {1, 0, 2, 3};
  // The last entry of both lists lies beyond its table, and so does the 7 in the list at 218. They
  // are there to bring out the "? (9)", "? (3)" and "? (7)" the test looks for.
  for (size_t k = 0; k < 4; ++k) s.U16(156 + 2 * k, ranges[k]).U16(164 + 2 * k, currents[k]);
  // Thresholds are kept in thousandths: 1600 is printed as 1.600 and 10000 as 10.000. The two
  // after them are left at zero.
  s.U16(172, 1600).U16(174, 10000).U16(180, 200).U16(186, 1);
  s.U16(200, 25).U16(204, 1).U16(206, 2);
  s.U16(208, 0x05).U16(212, 0x20);
  s.U16(216, 0x81);
  s.U16(218, 1).U16(218 + 2 * 5, 4).U16(218 + 2 * 19, 7);
  // Event masks take four bytes each from 262, so 270 is the third event. Bit 20 is printed as
  // [K], bits 0 and 31 of the first mask as [0] and [V].
  s.U32(262, 1u | 1u << 31).U32(270, 1u << 20);
  return s.b;
}

TEST(Wz03Settings, GoldenTextAndItsParts) {
  const std::filesystem::path dir = std::filesystem::path(DORTEX_SOURCE_DIR) / "tests/devices/Wz03/data";
  const std::string text = wz03win::FormatDeviceSettings(SampleSettings());
  // With the variable set, the golden file is replaced by the present output, and the comparison
  // after it then holds by itself. The file is written and closed within this statement, before it
  // is read back. The single lines checked below do not depend on the file, so they still catch a
  // wrong text in such a run.
  if (std::getenv("WZ03_WRITE_GOLDEN")) std::ofstream(dir / "settings_sample.txt", std::ios::binary) << text;
  EXPECT_EQ(text, ReadText(dir / "settings_sample.txt"));
  for (const char* line : {"Вес импульса (м3/имп)    0.01       1          2.5        0.001     \n",
                           "Заводской номер ПР       000000123  000004567  000000000  987654321\n\n",
                           "Тест линии                    1-3-\n", "Инверсия дискретных входов    1----6\n",
                           "Верхний порог (кгс/см2)     1.600           10.000          0.000           0.000          \n",
                           "Fa  Va=V1+V2     Fb  Vb=V3-V4\n", "\nМаска флагов внешних событий 2\n[5] - Сигнал на входе DIN6\n",
                           "\nСобытие 1\n[0] - Отказ ПР1\n[V] - Останов V4\n", "\nСобытие 3\n[K] - P1 > P_вп1, P1 < P_нп1\n",
                           "День формирования месячного архива     25\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line;
  // Indexes beyond their tables.
  for (const char* shown : {"? (9)", "? (3)", "? (7)"}) EXPECT_NE(text.find(shown), std::string::npos) << shown;

  // All masks clear: no mask sections, one line end for the additional
  // settings, and the text ends with the event masks' heading.
  const std::string zero = wz03win::FormatDeviceSettings(Bytes(wz03win::kSettingsSize, 0));
  EXPECT_EQ(zero.find("Маска флагов"), std::string::npos);
  EXPECT_EQ(zero.find("Дополнительные"), std::string::npos);
  EXPECT_NE(zero.find("Fb  Vb=0\n\nДень формирования"), std::string::npos);
  const std::string heading = "\n<b>Маски событий</b>\n";
  // Compares the very end of the text, so nothing may follow the heading; a search for the heading
  // would also accept event sections after it.
  EXPECT_EQ(zero.substr(zero.size() - heading.size()), heading);
  // A short block reads as zeros beyond its end.
  EXPECT_EQ(wz03win::FormatDeviceSettings(Bytes(10, 0)), zero);
}

}  // namespace

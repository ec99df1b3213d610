// Jz1_Dev loaded as the main program loads it, reading the simulated ZA-R1,
// VA-Z and DO-01.0.1 through the real serial and socket transports into a
// real embedded database, in both link modes; collector images and device
// files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "DeviceBlockCuts.h"
#include "JzSimulator.h"
#include "PluginFixture.h"
#include "devices/StoreClosingFaults.h"
#include "TransportLoader.h"
#include "app/db/MainSchema.h"
#include "devices/JzCollectorImage.h"
#include "devices/Jz1/Jz1Family.h"
#include "devices/Jz1/Jz1Transfer.h"
#include "devices/Jz2/Jz2Family.h"
#include "platform/db/DbTestEnv.h"
#include "runtime/Logging.h"
#include "sim/StreamPeer.h"

namespace {

// Identity one simulated device must end up with in the database. MemoryOf puts number and
// modelFlag into the device memory, while name and type are the texts Registered looks for in
// DEVMODELS and DEVTYPES.
struct Model {
  const char* name;
  // Bit 15 matters to the expected values: 0x8000 + 17 = 32785 has it set and must give a zero V2,
  // while 12345 and 2345 do not.
  uint16_t number;
  uint8_t modelFlag;
  const char* type;
};
// Tests pick entries by index ([1] is VA-Z, [2] is DO-01.0.1), and the registration order test
// expects the models to be inserted in this order, so new entries belong at the end.
const Model kModels[] = {
    {"ZA-R1", 12345, 0, "Вычислители"},
    {"VA-Z", 0x8000 + 17, 0x80, "Преобразователи расхода"},
    {"DO-01.0.1", 2345, 0x80, "Блоки индикации"},
};

jzsim::Memory MemoryOf(const Model& m) {
  jzsim::Memory mem = jzsim::Jz1Memory(m.number);
  mem.versionFlags6 = m.modelFlag;
  return mem;
}

// Fixture with a default device, sim_, answering on the pty. Tests that put a local simulator
// there in its place set the answer back to sim_ afterwards, because the local one ends with its
// block.
class Jz1Plugin : public PluginFixture {
 protected:
  Jz1Plugin() : PluginFixture("Jz1_Dev", 300, 100) {}
  void SetUp() override {
    PluginFixture::SetUp();
    // SetUp runs after construction, so sim_ already exists here although it is declared last.
    pty_.SetAnswer(jzsim::AnswerFunction(sim_));
  }
  // Row counts of the four archive tables, compared as a whole so that one check also catches rows
  // in a table that should have stayed unchanged.
  struct Rows {
    int hdr, days, hours, cur;
    bool operator==(const Rows&) const = default;
  };
  // Counts whole tables, not one device, so expectations must include what earlier steps of the
  // same test have stored.
  Rows RowsNow() {
    return {Count("select count(*) from NRV_HDR"), Count("select count(*) from JZ1_DAY"),
            Count("select count(*) from JZ1_HOUR"), Count("select count(*) from JZ1_CUR")};
  }
  double Value(const std::string& sql) { return pdb_.Value(sql); }
  // The model and type a device number was registered under.
  std::string Registered(uint16_t number, TestDatabase* db = nullptr) {
    const std::string sql =
        "select count(*) from DEVICES d join DEVMODELS m on m.MODEL_ID = d.MODEL_ID join DEVTYPES t on t.TYPE_ID = "
        "d.TYPE_ID where d.DEV_NUM = " +
        std::to_string(number);
    // Model and type must both match on exactly one row. A device stored under the right model but
    // a wrong type, or twice, therefore gives the same "" as one that is absent.
    for (const Model& m : kModels)
      if (Count(db ? *db : tdb_, sql + " and m.MODEL_NAME = '" + m.name + "' and t.TYPE_NAME = '" + m.type + "'") == 1)
        return m.name;
    return "";
  }

  jzsim::Simulator sim_{jzsim::Jz1Memory()};
};

TEST_F(Jz1Plugin, EachModelIsReadInBothModesAndStoresConsumptions) {
  // One transfer serves the three devices in turn, so the test also shows that a finished read
  // leaves it ready for the next device.
  transfer_ = Transfer(transferDb_.get(), true);
  int devices = 0;
  for (const Model& model : kModels) {
    SCOPED_TRACE(model.name);
    jzsim::Simulator sim(MemoryOf(model));
    pty_.SetAnswer(jzsim::AnswerFunction(sim));
    Finished f = Run(transfer_, Read());
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    // The three models report the same code, 240; they are told apart by the registered name,
    // checked below.
    EXPECT_EQ(f.model, 240);
    // Rows of earlier models stay in the tables: after the second one the expected counts are 2
    // headers, 8 days, 48 hours and 2 current rows.
    ++devices;
    // Five day records: the oldest only as a base; the hours of the 14th.
    EXPECT_EQ(RowsNow(), (Rows{devices, 4 * devices, 24 * devices, devices}));
    EXPECT_EQ(Registered(model.number), model.name);
    // Used as a scalar subquery, so it needs exactly one header row for the device; a second one
    // would make the queries below fail.
    const std::string hdr = "(select HDR_ID from NRV_HDR h join DEVICES d on d.DEV_ID = h.DEV_ID where d.DEV_NUM = " +
                            std::to_string(model.number) + ")";
    EXPECT_NEAR(Value("select V1 from JZ1_DAY where CURDAY = '2024-03-14' and HDR_ID = " + hdr), 1.5, 1e-9);
    EXPECT_NEAR(Value("select V2 from JZ1_DAY where CURDAY = '2024-03-14' and HDR_ID = " + hdr),
                model.number & 0x8000 ? 0.0 : 0.5, 1e-9);
    // The records run from the 10th to the 14th. The 11th is the oldest day with a row, since its
    // consumption is taken against the 10th, which gets none itself.
    EXPECT_EQ(Value("select TAU1 from JZ1_DAY where CURDAY = '2024-03-11' and HDR_ID = " + hdr), 1440);
    EXPECT_EQ(Count("select count(*) from JZ1_DAY where CURDAY = '2024-03-10' and HDR_ID = " + hdr), 0);
    // The hour number is one above the hour in the timestamp: the row of 23:00 is hour 24.
    EXPECT_EQ(Value("select CURHOUR from JZ1_HOUR where CURDAY = '2024-03-14 23:00:00' and HDR_ID = " + hdr), 24);
    EXPECT_EQ(Count("select count(*) from NRV_HDR where HDR_VER = 240 and GLOBAL_VER = 240 and HDR_ID = " + hdr), 1);
    EXPECT_EQ(Count(std::string("select count(*) from LOG where LOG_EVENT = 'Считан прибор ") + model.name + " №" +
                    std::to_string(model.number) + "'"),
              1);
  }
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  pty_.SetAnswer(jzsim::AnswerFunction(sim_));
}

TEST_F(Jz1Plugin, AModbusModeReadOverTcpStoresTheSameRows) {
  TcpLink link;
  // The second argument puts the simulator in the Modbus mode; UseRs232485 below sets the same
  // mode on the command, and the two have to agree.
  jzsim::Simulator sim(MemoryOf(kModels[1]), true);
  link.peer.SetAnswer(jzsim::AnswerFunction(sim));
  transfer_ = TcpTransfer(link);
  ASSERT_TRUE(transfer_);
  stFunctionParams cmd = Read();
  cmd.UseRs232485 = 1;
  cmd.ReadAllDevices = 1;
  Finished f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EXPECT_EQ(RowsNow(), (Rows{1, 4, 24, 1}));
  EXPECT_EQ(Registered(kModels[1].number), "VA-Z");
  // Zero because the number of VA-Z has bit 15 set, as in the pty test.
  EXPECT_EQ(Value("select sum(V2) from JZ1_DAY"), 0);
  // The whole sequence is compared: exactly two sleep mode writes, 0 and then 1. A read that
  // omitted the closing write would fail here.
  EXPECT_EQ(sim.memory().sleepModes, (std::vector<uint8_t>{0, 1}));
  EXPECT_LE(sim.requests(0x52), 3);
  // transfer_ belongs to the fixture and outlives the local link, so it is ended while the peer
  // still exists.
  EndTransfer();
}

TEST_F(Jz1Plugin, FailuresEndWithTheirCodeAndStoreNothing) {
  // One fault and its outcome: request is the command whose arrivals are counted, expected is how
  // often the device must see it, retries included, and code is the error reported.
  struct Case {
    jzsim::Fault fault;
    int request;
    int expected;
    int32_t code;
    const char* text = "";  // "" : any
  };
  // The counts separate repeated requests from final failures. Request 8 with a bad sum is sent
  // five times before 1002, but with a bad digit only once, ending in 1003, because an undecodable
  // day record is not asked for again.
  const Case cases[] = {
      {{jzsim::Fault::BadSum, 8, 0, -1}, 8, 5, 1002, "Несовпадение контрольной суммы"},
      {{jzsim::Fault::WrongEcho, 12, 0, -1}, 12, 5, 1001},
      {{jzsim::Fault::Silent, 11, 2, -1}, 11, 7, 2},
      {{jzsim::Fault::BadDigit, 8, 0, -1}, 8, 1, 1003, "Невозможно выполнить команду GetDayArch_u()"},
      // The newest hour record must be taken: the hour step is tried again.
      {{jzsim::Fault::BadDigit, 7, 0, -1}, 7, 5, 1003, "Невозможно выполнить команду add_hour_record()"},
  };
  transfer_ = Transfer(transferDb_.get(), true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    // A new simulator for each case starts the request counts at zero and drops the previous
    // fault.
    jzsim::Simulator sim(jzsim::Jz1Memory());
    sim.AddFault(c.fault);
    pty_.SetAnswer(jzsim::AnswerFunction(sim));
    Finished f = Run(transfer_, Read());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, c.code) << f.text;
    if (*c.text) EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(sim.requests(c.request), c.expected);
    // A failed read must release the device too, otherwise the next case would find it busy.
    EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
    EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0}));
  }
  // The healthy default device is needed now: the refusal must come from the hold on number 12345,
  // not from a fault on the line.
  pty_.SetAnswer(jzsim::AnswerFunction(sim_));
  // A device held by another transfer: 1021, and no line in the exchange log.
  TestSettings& env = tdb_.settings();
  env.store().WriteBool(dortex::kSettingsKey, "Logging", true);
  std::filesystem::create_directories(env.docs() + "/Dortex");
  // Reset after each change of the setting, here and at the end, so that the new value takes
  // effect and later tests do not inherit logging.
  ResetLoggingState();
  HeldDevice held = HoldDevice(DbValue(12345), "ZA-R1");
  Finished f = Run(transfer_, Read());
  EXPECT_EQ(f.error, 1021);
  EXPECT_EQ(f.text, "Прибор обрабатывается другим потоком обмена");
  // The hold is an open transaction; rolling it back leaves nothing of it in the tables counted
  // next.
  held.trn->Rollback();
  EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0}));
  std::ifstream log(LogPath());
  for (std::string line; std::getline(log, line);)
    EXPECT_EQ(line.find("обрабатывается другим потоком обмена"), std::string::npos) << line;
  env.store().WriteBool(dortex::kSettingsKey, "Logging", false);
  ResetLoggingState();
}

TEST_F(Jz1Plugin, Jz1CreatesTheBasicTablesAndJz2AddsItsColumnsLater) {
  // Firebird keeps one row per column in rdb$relation_fields, so a table that does not exist
  // counts 0. Unquoted names are stored in upper case, and the argument must be written that way.
  auto columns = [&](const char* table) {
    return Count(std::string("select count(*) from rdb$relation_fields where rdb$relation_name = '") + table + "'");
  };
  EXPECT_EQ(columns("JZ1_DAY"), 9);
  EXPECT_EQ(columns("JZ1_HOUR"), 11);
  EXPECT_EQ(columns("JZ1_CUR"), 12);
  EXPECT_EQ(columns("JZ2_JOURNAL"), 0);
  for (const Model& m : kModels)
    EXPECT_EQ(Count(std::string("select count(*) from DEVMODELS m join DEVTYPES t on t.TYPE_ID = m.TYPE_ID where "
                                "m.DLL_ID = 4 and m.NUM_MASK = '00000' and m.MODEL_NAME = '") +
                    m.name + "' and t.TYPE_NAME = '" + m.type + "'"),
              1);
  {
    // The connection lives only in this block and is gone before the plug-in is loaded again.
    auto db = tdb_.Connect();
    dortex::plugin::CheckFamilySchema(*db, Jz2Schema());
  }
  // Jz2 adds 18 columns over the three tables, 32 + 18 = 50. Only the total is checked, not how it
  // is divided.
  EXPECT_EQ(columns("JZ1_DAY") + columns("JZ1_HOUR") + columns("JZ1_CUR"), 9 + 11 + 12 + 18);
  EXPECT_EQ(columns("JZ2_JOURNAL"), 5);
  // Loaded again, Jz1 changes nothing.
  plugin_.deinit();
  // The same database is opened with the wider tables in place: Jz1 must accept columns it did not
  // create and neither drop nor repeat anything.
  ASSERT_TRUE(plugin_.init(pdb_.mainDb.get()));
  EXPECT_EQ(columns("JZ1_DAY") + columns("JZ1_HOUR") + columns("JZ1_CUR"), 9 + 11 + 12 + 18);
  EXPECT_EQ(Count("select count(*) from DEVTYPES where TYPE_NAME = 'Блоки индикации'"), 1);

  // A relayed archive (command 19) of a flow converter.
  stArchiveJz1 relay;
  const jzsim::Memory m = MemoryOf(kModels[1]);
  {
    jzsim::Simulator sim(m);
    // The identification is taken from the simulator's reply to request 6, whereas the current and
    // day records are copied straight from its memory.
    jzsim::Bytes req{6};
    const jzsim::Bytes id = sim.Take(req)->bytes;
    ASSERT_EQ(relay.Archive.add_time_ver(id.data()), kDcdOk);
    ASSERT_EQ(relay.Archive.add_current(m.current.data()), kDcdOk);
    for (const jzsim::Bytes& d : m.days) relay.Archive.add_day_record(d.data());
  }
  // Here and in the image tests the second argument is false: these commands bring their own data,
  // and nothing is read over the pty.
  transfer_ = Transfer(transferDb_.get(), false);
  stFunctionParams cmd = Read();
  cmd.CommandCode = kCmdStoreArchive;
  // The command holds only a pointer, so relay must stay alive until Run returns.
  cmd.Archive = &relay.Archive;
  Finished f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreArchive}) << f.text;
  EXPECT_EQ(Registered(kModels[1].number), "VA-Z");
  // Five day records give four rows, and no hour records were added to the archive, hence 0.
  EXPECT_EQ(RowsNow(), (Rows{1, 4, 0, 1}));
}

TEST_F(Jz1Plugin, TheThreeDeviceTypesAreRegisteredBeforeTheThreeModels) {
  TestDatabase other;
  {
    auto db = other.Connect();
    // The main schema comes first because the triggers need DEVTYPES and DEVMODELS; the triggers
    // must in turn exist before the plug-in registers its models.
    dortex::app::CheckDatabaseSchema(*db);
    // Both triggers draw from one generator, so N gives a single insertion order across the two
    // tables. The log table and generator are created before the triggers that name them.
    for (const char* sql : {"CREATE TABLE INSERTED (N INTEGER, WHAT VARCHAR(60))", "CREATE GENERATOR GNR_INSERTED",
                            "CREATE TRIGGER TRG_INS_TYPE FOR DEVTYPES AFTER INSERT AS BEGIN INSERT INTO INSERTED "
                            "VALUES (GEN_ID(GNR_INSERTED, 1), NEW.TYPE_NAME); END",
                            "CREATE TRIGGER TRG_INS_MODEL FOR DEVMODELS AFTER INSERT AS BEGIN INSERT INTO INSERTED "
                            "VALUES (GEN_ID(GNR_INSERTED, 1), NEW.MODEL_NAME); END"})
      ExecSql(*db, sql, {}, {"read_committed", "rec_version", "nowait"});
  }
  MoveTo(other);
  // Position of the latest insertion of a name, or 0 if there was none. Taking the maximum means a
  // type inserted again after the models would be noticed as well.
  auto at = [&](const std::string& what) {
    return Count(other, "select coalesce(max(N), 0) from INSERTED where WHAT = '" + what + "'");
  };
  EXPECT_GT(at("ZA-R1"), 0);
  for (const char* type : {"Вычислители", "Преобразователи расхода", "Блоки индикации"}) {
    SCOPED_TRACE(type);
    EXPECT_LT(at(type), at("ZA-R1"));
  }
  EXPECT_LT(at("ZA-R1"), at("VA-Z"));
  EXPECT_LT(at("VA-Z"), at("DO-01.0.1"));
  // The models are registered by loading alone, but no device has been read into this database, so
  // the lookup finds nothing.
  EXPECT_EQ(Registered(kModels[2].number, &other), "");
  EXPECT_EQ(Count(other, "select count(*) from DEVMODELS m join DEVTYPES t on t.TYPE_ID = m.TYPE_ID where "
                         "m.MODEL_NAME = 'DO-01.0.1' and t.TYPE_NAME = 'Блоки индикации'"),
            1);
  EndTransfer();
}

// The collector image of a simulated device: full (18,505 bytes) or counted.
std::vector<uint8_t> ImageOf(const jzsim::Memory& m, bool full) {
  return JzCollectorImage(m, full, {kJz1ImageSize, 29, 10, 21, 10840});
}

TEST_F(Jz1Plugin, ACountedImageOfMoreDaysThanTheArchiveHoldsIsTakenUpToItsLimit) {
  transfer_ = Transfer(transferDb_.get(), false);
  struct Case {
    int days, hours;
    int storedDays;  // the container takes 365 days; the oldest it holds is never stored
  };
  // The first case exceeds the day limit: 400 offered, 365 held, 364 stored. The second has
  // exactly 365 days and many hours, which must not change the day count. Both use the same device
  // number, so the second must not double the rows.
  for (const Case& c : {Case{400, 3, 364}, Case{365, 1100, 364}}) {
    SCOPED_TRACE(c.days);
    jzsim::Memory mm = jzsim::Jz1Memory(kModels[2].number, c.days, c.hours);
    mm.versionFlags6 = kModels[2].modelFlag;
    mm.archiveStart = {0, 0, 1, 1, 20};
    mm.days.clear();
    const TDateTime newest = EncodeDateTime(2024, 3, 15, 0, 0, 0);
    // Days are generated newest first; subtracting i from a TDateTime goes back i whole days. The
    // counter drops by 1000 for each day back, down to 8601000 for i = 399, so it never turns
    // negative.
    for (int i = 0; i < c.days; ++i) {
      const DateParts d = DecodeDateTime(newest - i);
      mm.days.push_back(jzsim::Jz1Day(d.day, d.month, d.year - 2000, 9000000 - 1000 * i, 0, 0, 0));
    }
    std::vector<uint8_t> image = ImageOf(mm, false);
    Finished f = Run(transfer_, JzImageCommand(Read(), image, c.days, c.hours));
    ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
    EXPECT_EQ(RowsNow().days, c.storedDays);
  }
}

// Days asked for and none brought, by a read, a counted image or a device
// block: the command ends with its reason and nothing is stored.
// A failure of the store's current row or release is tried again by the
// read's last step, in the open transaction.
TEST_F(Jz1Plugin, APassingFaultOfTheStoresClosingIsTriedAgain) {
  transfer_ = Transfer(transferDb_.get(), true);
  // The second callback hands over the row counts as plain integers, since the shared helper does
  // not know Rows.
  ExpectAPassingClosingFaultIsTriedAgain(tdb_, "JZ1_CUR", [&] { return Run(transfer_, Read()); }, [&] {
    const Rows n = RowsNow();
    return std::vector<int>{n.hdr, n.days, n.hours, n.cur};
  });
}

TEST_F(Jz1Plugin, DaysAskedAndNoneBroughtEndTheCommandAndStoreNothing) {
  transfer_ = Transfer(transferDb_.get(), true);
  // No days but three hours: hour records alone must not make the command succeed.
  jzsim::Memory m = jzsim::Jz1Memory(kModels[0].number, 0, 3);
  std::vector<uint8_t> image = ImageOf(m, false);
  // Only the identification is filled in; no day or hour records are added before the block is
  // written.
  archive_jz1 block;
  block.model_code = 240;
  block.device_number = kModels[0].number;
  block.device_time = EncodeDateTime(2024, 3, 15, 14, 5, 0);
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(file);
  ASSERT_TRUE(WriteJz1DeviceBlock(file, block));
  struct Case {
    const char* what;
    // A function rather than a ready command, so that the file is positioned right before the
    // command that uses it.
    std::function<stFunctionParams()> command;
  };
  const Case cases[] = {
      {"a read", [&] { return Read(); }},
      {"a counted image", [&] { return JzImageCommand(Read(), image, 0, 3); }},
      {"a device block", [&] {
         // Import expects the file just after the 4-byte type id that opens the block.
         std::fseek(file, 4, SEEK_SET);
         stFunctionParams cmd = Read();
         cmd.CommandCode = kCmdImportDevice;
         cmd.Data = file;
         return cmd;
       }},
  };
  jzsim::Simulator sim(m);
  pty_.SetAnswer(jzsim::AnswerFunction(sim));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Finished f = Run(transfer_, c.command());
    EXPECT_EQ(f.code, uintptr_t{kCmdError});
    EXPECT_EQ(f.error, 1003);
    EXPECT_EQ(f.text, "Архив прибора не содержит записей");
    EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0}));
    EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);
  }
  std::fclose(file);
  pty_.SetAnswer(jzsim::AnswerFunction(sim_));
}

TEST_F(Jz1Plugin, ImagesAndDeviceFilesKeepEveryDayAndTheModel) {
  transfer_ = Transfer(transferDb_.get(), false);
  const jzsim::Memory m = MemoryOf(kModels[2]);
  // days and hours apply to the counted form only; cut is the number of bytes taken off the end of
  // the image.
  struct Case {
    const char* what;
    bool full;
    int days, hours;  // counted form
    size_t cut;
    int32_t error;
    int storedDays;
  };
  // The failing cases must stay first, since they expect empty tables and later rows remain.
  // Counts of 2 and 3 store one day, the older serving as base; the full image then raises the
  // same device to four.
  const Case cases[] = {
      {"a short image", true, 0, 0, 1, 1003, 0},
      {"counts beyond the image", false, 400, 3, 0, 1003, 0},
      {"counts 2 and 3", false, 2, 3, 0, 0, 1},
      {"the full image", true, 0, 0, 0, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    jzsim::Memory mm = m;
    if (!c.full) {
      // The simulated device has five days, so the case claiming 400 builds an image with five,
      // and the claimed count reaches past its end.
      mm.days.resize(static_cast<size_t>(std::min(c.days, 5)));
      mm.hours.resize(static_cast<size_t>(c.hours));
    }
    std::vector<uint8_t> image = ImageOf(mm, c.full);
    image.resize(image.size() - c.cut);
    stFunctionParams cmd = Read();
    cmd.CommandCode = kCmdStoreImage;
    cmd.Data = image.data();
    // 0xFFFF in place of a day count marks the full form; otherwise the first two values are the
    // day and hour counts. The third is the size after the cut.
    cmd.Values[0] = c.full ? 0xFFFF : c.days;
    cmd.Values[1] = c.full ? 0 : c.hours;
    cmd.Values[2] = static_cast<int32_t>(image.size());
    Finished f = Run(transfer_, cmd);
    if (c.error) {
      EXPECT_EQ(f.error, c.error);
      EXPECT_EQ(f.text, "Невозможно выполнить команду SaveDecodeArch_u()");
      EXPECT_EQ(RowsNow(), (Rows{0, 0, 0, 0}));
    } else {
      ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
      EXPECT_EQ(RowsNow().days, c.storedDays);
    }
  }
  EXPECT_EQ(RowsNow().hours, 24);
  EXPECT_EQ(Registered(kModels[2].number), "DO-01.0.1");
  EXPECT_EQ(Count("select count(*) from DEVICES where DEV_BUSY = 1"), 0);

  // Export the device and import it into an empty database.
  const int32_t dev = static_cast<int32_t>(Value("select DEV_ID from DEVICES where DEV_NUM = 2345"));
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(file);
  stFunctionParams cmd = Read();
  cmd.CommandCode = kCmdExportDevice;
  cmd.DevId = dev;
  cmd.Data = file;
  Finished f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdExportDevice}) << f.text;
  const long size = std::ftell(file);
  // The parts add up to 885 bytes: 69 up to the day length, 4 days of 34 bytes, then the hour
  // length and 24 hours of 28 bytes.
  EXPECT_EQ(size, 4 + 18 + 47 + 4 + 4 * 34 + 4 + 24 * 28);

  TestDatabase other;
  // The export has to be finished before this move, because the exported device exists only in the
  // first database.
  MoveTo(other);
  // A block whose own lengths tell that a part is missing is a damaged
  // file and stores nothing. The day length stands after the type id, the
  // identification and the current record (4 + 18 + 47).
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  std::rewind(file);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), file), bytes.size());
  // Offset 69 is where the day length stands. The import callback does not move the file, so it
  // reads from the position the helper leaves.
  ExpectDeviceBlockCutsRefused(
      bytes, 69,
      [&](std::FILE* bad) {
        cmd = Read();
        cmd.CommandCode = kCmdImportDevice;
        cmd.Data = bad;
        return Run(transfer_, cmd);
      },
      [&] { EXPECT_EQ(Count(other, "select count(*) from JZ1_DAY"), 0); });
  EXPECT_EQ(Count(other, "select count(*) from JZ1_DAY"), 0);

  // The fread above left the position at the end, so it is set again to just after the type id.
  std::fseek(file, 4, SEEK_SET);
  cmd = Read();
  cmd.CommandCode = kCmdImportDevice;
  cmd.Data = file;
  f = Run(transfer_, cmd);
  ASSERT_EQ(f.code, uintptr_t{kCmdImportDevice}) << f.error << " " << f.text;
  std::fclose(file);
  // The file holds consumptions already worked out, so the four exported days come back as four
  // rows and none is used up as a base.
  EXPECT_EQ(Count(other, "select count(*) from JZ1_DAY"), 4);
  EXPECT_EQ(Count(other, "select count(*) from JZ1_HOUR"), 24);
  EXPECT_EQ(Count(other, "select count(*) from JZ1_CUR"), 1);
  EXPECT_EQ(Registered(kModels[2].number, &other), "DO-01.0.1");
}

}  // namespace

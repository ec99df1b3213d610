// A meter read through the ЯЖ-01 module and handed to its family's plug-in
// (command 19) stores the same rows as a direct read of the plug-in, and a
// second read that looks up the newest stored day fetches only new days.
// The Nrv3 and Jz meters are compared with a direct read of the same
// simulator row by row, in the plain and the extended script form.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/nrv1/Nrv12Memory.h"
#include "sim/nrv1/Nrv1Simulator.h"
#include "sim/nrv1/Nrv2Memory.h"
#include "sim/nrv1/Nrv3Memory.h"
#include "sim/jz/JzSimulator.h"
#include "PluginFixture.h"
#include "TransportLoader.h"
#include "runtime/ModuleResults.h"
#include "sim/qjxq/QjXqAdapter.h"

namespace {

// A simulated meter, reached through the adapter or straight over the line.
struct RelayMeter {
  virtual ~RelayMeter() = default;
  virtual qjxqsim::MeterFn Behind() = 0;
  virtual sim::AnswerFn Direct() = 0;
};
template <class S>
struct SimMeter : RelayMeter {
  template <class... A>
  explicit SimMeter(A&&... args) : sim(std::forward<A>(args)...) {}
  qjxqsim::MeterFn Behind() override { return qjxqsim::MeterOf(sim); }
  sim::AnswerFn Direct() override { return AnswerFunction(sim); }
  S sim;
};

using Nrv1Meter = SimMeter<nrv1sim::Simulator>;

// The ЯЖ-01 (or a ЦЯ-01 at 3) with one meter at 5 and the family's plug-in
// that stores it.
class QjRelayBase : public PluginFixture {
 protected:
  QjRelayBase(const char* plugin, std::unique_ptr<RelayMeter> meter, bool lineAdapter = false)
      : PluginFixture(plugin, 300, 100),
        qj_(lineAdapter ? "Xq_Dev" : "Qj_Dev"),
        adapter_(lineAdapter, lineAdapter ? 3 : 21),
        meter_(std::move(meter)),
        line_(lineAdapter) {}
  void SetUp() override {
    PluginFixture::SetUp();
    ASSERT_TRUE(qj_.Loaded());
    ASSERT_TRUE(qj_.init(pdb_.mainDb.get()));
    adapter_.model = line_ ? 1 : 2;
    adapter_.SetValue(line_ ? 8 : 10, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    adapter_.AttachMeter(5, meter_->Behind());
  }
  // The parameter number of the meter scripts.
  int ScriptParam() const { return line_ ? 6 : 7; }
  // Every stored row of the meter's tables as text, without the generated
  // keys, sorted.
  std::vector<std::string> Dump(const std::string& p) {
    std::vector<std::string> out;
    TIBTransaction trn(*mainDb_, {"read_committed", "rec_version", "nowait"});
    for (const std::string& table : {std::string("NRV_HDR"), p + "_DAY", p + "_HOUR", p + "_CUR"}) {
      TIBQuery q(trn);
      q.SetSQL("select * from " + table);
      q.Open();
      for (int r = 0; r < q.RecordCount(); ++r) {
        std::string row = table;
        for (int c = 0; c < q.FieldCount(); ++c) {
          const std::string name = q.Fields(c).FieldName();
          if (name.size() >= 2 && name.compare(name.size() - 2, 2, "ID") == 0) continue;
          row += " " + name + "=" + q.ValueAt(r, c).AsString();
        }
        out.push_back(row);
      }
      q.Close();
    }
    trn.Commit();
    std::sort(out.begin(), out.end());
    return out;
  }
  void Forget(const std::string& p) {
    for (const std::string table : {p + "_DAY", p + "_HOUR", p + "_CUR", std::string("NRV_HDR"), std::string("LOG"),
                                    std::string("DEVICES")})
      ExecSql(*mainDb_, "delete from " + table);
  }

  void TearDown() override {
    if (qjTransfer_) qj_.deinitTransfer(qjTransfer_);
    qj_.deinit();
    PluginFixture::TearDown();
  }
  struct Rows {
    int hdr, days, hours, cur;
    bool operator==(const Rows&) const = default;
  };
  // `prefix` names the family's tables: NRV1 or NRV2.
  Rows Stored(const std::string& prefix) {
    return {Count("select count(*) from NRV_HDR"), Count("select count(*) from " + prefix + "_DAY"),
            Count("select count(*) from " + prefix + "_HOUR"), Count("select count(*) from " + prefix + "_CUR")};
  }
  // A scheduled read of the meter at 5 (or of those `meters` names) behind
  // the adapter; the block.
  stQJXQparams* ReadBehindTheAdapter(bool onlyNew, Finished& f, int32_t meters = 5) {
    pty_.SetAnswer(qjxqsim::LineAnswer({&adapter_}));
    if (!qjTransfer_) qjTransfer_ = pdb_.Transfer(qj_, &serial_.ks, channel_, &window_);
    stFunctionParams cmd = Read();
    cmd.AdapterAddress = adapter_.Address();
    cmd.ReadAllDevices = meters;
    // "Every meter" is the read dialog's: a scheduled read names its meter.
    if (meters == -1) cmd.Scheduled = 0;
    cmd.ReadNecessaryData = onlyNew ? 1 : 0;
    void* items = nullptr;
    f = RunCommand(qj_, window_, qjTransfer_, cmd, std::chrono::seconds(60), &items);
    return static_cast<stQJXQparams*>(items);
  }
  // The same, relayed to the family's plug-in.
  void ReadThroughTheAdapter(bool onlyNew) {
    Finished f;
    auto* block = ReadBehindTheAdapter(onlyNew, f);
    ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
    ASSERT_TRUE(block);
    ASSERT_EQ(block->DeviceParams[0].State, 9);
    StoreMeter(*block, 0);
    // The states of a transfer are kept: the next read needs a new one.
    qj_.deinitTransfer(qjTransfer_);
    qjTransfer_ = nullptr;
  }
  // The meter of a slot handed to the family's plug-in (command 19).
  void StoreMeter(const stQJXQparams& block, int slot) {
    stFunctionParams store;
    store.CommandCode = kCmdStoreArchive;
    store.Scheduled = 1;
    store.Archive = block.DeviceParams[slot].Archive;
    TransferHandle s = Transfer(transferDb_.get(), false);
    Finished stored = Run(s, store);
    plugin_.deinitTransfer(s);
    EXPECT_EQ(stored.code, uintptr_t{kCmdStoreArchive}) << stored.text;
  }
  // The rows of a read against those of a clean one: none missing, none
  // different.
  static void ExpectRowsOfACleanRead(const std::vector<std::string>& clean, const std::vector<std::string>& rows) {
    std::vector<std::string> missing, extra;
    std::set_difference(clean.begin(), clean.end(), rows.begin(), rows.end(), std::back_inserter(missing));
    std::set_difference(rows.begin(), rows.end(), clean.begin(), clean.end(), std::back_inserter(extra));
    EXPECT_TRUE(missing.empty() && extra.empty())
        << missing.size() << " rows of the clean read missing, the first: " << (missing.empty() ? "" : missing[0])
        << "\n" << extra.size() << " rows not in the clean read, the first: " << (extra.empty() ? "" : extra[0]);
    EXPECT_EQ(rows.size(), clean.size());
  }

  LoadedPlugin qj_;
  TransferHandle qjTransfer_ = nullptr;
  qjxqsim::Adapter adapter_;
  std::unique_ptr<RelayMeter> meter_;
  bool line_;
};

class QjRelay : public QjRelayBase {
 protected:
  QjRelay() : QjRelayBase("Nrv1_Dev", std::make_unique<Nrv1Meter>(nrv1sim::SampleMemory())) {}
  Rows Stored() { return QjRelayBase::Stored("NRV1"); }
  nrv1sim::Simulator& Meter() { return static_cast<Nrv1Meter&>(*meter_).sim; }
};

TEST_F(QjRelay, StoresTheRowsOfADirectReadAndThenOnlyWhatIsNew) {
  ReadThroughTheAdapter(false);
  EXPECT_EQ(Stored(), (Rows{1, 4, 24, 1}));  // what the plug-in's own read stores

  nrv1sim::Memory& m = Meter().memory();
  m.clock = {5, 14, 16, 3, 24};
  m.days.insert(m.days.begin(), nrv1sim::DayRecord(16, 3, 24, 100010));
  m.hours.clear();
  for (int i = 0, day = 16, hour = 14; i < 62; ++i) {
    m.hours.push_back(nrv1sim::HourRecord(day, hour, 100 + static_cast<uint32_t>(i)));
    if (--hour < 0) hour = 23, --day;
  }
  const int dayRequests = Meter().requests(12) + Meter().requests(11) + Meter().requests(10);
  ReadThroughTheAdapter(true);
  EXPECT_EQ(Stored(), (Rows{1, 5, 48, 2}));
  EXPECT_GT(Meter().requests(12) + Meter().requests(11) + Meter().requests(10), dayRequests);
}

// The byte families that share the NRV2 tables, behind the adapter.
struct SharedTablesCase {
  const char* name;
  const char* plugin;
  nrv1sim::Memory (*memory)(int days, int hours, uint8_t version);
  int model;
};
void PrintTo(const SharedTablesCase& c, std::ostream* os) { *os << c.name; }

class QjRelayShared : public QjRelayBase, public testing::WithParamInterface<SharedTablesCase> {
 protected:
  QjRelayShared() : QjRelayBase(GetParam().plugin, std::make_unique<Nrv1Meter>(GetParam().memory(5, 38, 248))) {}
};

TEST_P(QjRelayShared, StoresTheRowsOfADirectRead) {
  ReadThroughTheAdapter(false);
  // Five days and the unfinished one, every hour, one current row.
  EXPECT_EQ(Stored("NRV2"), (Rows{1, 6, 38, 1}));
  EXPECT_EQ(Count("select count(*) from NRV_HDR where GLOBAL_VER = " + std::to_string(GetParam().model) +
                  " and HDR_VER = 248"),
            1);
  EXPECT_EQ(Count("select count(*) from NRV2_DAY where UNFINISHED_DAY = 1 and CURDAY = '2024-03-15'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Families, QjRelayShared,
                         testing::Values(SharedTablesCase{"Nrv2", "Nrv2_Dev", nrv1sim::Nrv2Memory, 8},
                                         SharedTablesCase{"Nrv12", "Nrv12_Dev", nrv1sim::Nrv12Memory, 12}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DirectCase {
  const char* name;
  const char* plugin;
  const char* tables;  // prefix of the day, hour and current tables
  std::function<std::unique_ptr<RelayMeter>()> meter;
  bool extended;       // an adapter of version 2 sends the extended scripts
};
void PrintTo(const DirectCase& c, std::ostream* os) { *os << c.name; }

class QjRelayDirect : public QjRelayBase, public testing::WithParamInterface<DirectCase> {
 protected:
  QjRelayDirect() : QjRelayBase(GetParam().plugin, GetParam().meter()) {}
  void SetUp() override {
    QjRelayBase::SetUp();
    adapter_.version = GetParam().extended ? 2 : 1;
  }
};

TEST_P(QjRelayDirect, StoresTheRowsOfADirectRead) {
  pty_.SetAnswer(meter_->Direct());
  transfer_ = Transfer(transferDb_.get(), true);
  Finished direct = Run(transfer_, Read());
  ASSERT_EQ(direct.code, uintptr_t{kCmdReadArchives}) << direct.error << " " << direct.text;
  EndTransfer();
  const std::string tables = GetParam().tables;
  const std::vector<std::string> rows = Dump(tables);
  ASSERT_GT(rows.size(), 10u);
  Forget(tables);
  ASSERT_TRUE(Dump(tables).empty());

  ReadThroughTheAdapter(false);
  EXPECT_EQ(Dump(tables), rows);
  // The scripts went out in the form the adapter's version asks for.
  bool repeatPair = false;
  for (const qjxqsim::Bytes& q : adapter_.Requests())
    if (q[3] == 7)
      for (size_t i = 5; i + 1 < q.size() - 2; i += 2) repeatPair = repeatPair || q[i] == 10;
  EXPECT_EQ(repeatPair, GetParam().extended);
}

INSTANTIATE_TEST_SUITE_P(
    Families, QjRelayDirect,
    testing::Values(
        DirectCase{"Nrv3", "Nrv3_Dev", "NRV3",
                   [] { return std::make_unique<SimMeter<nrv1sim::Simulator>>(nrv1sim::Nrv3Memory()); }, true},
        DirectCase{"Jz1", "Jz1_Dev", "JZ1",
                   [] { return std::make_unique<SimMeter<jzsim::Simulator>>(jzsim::Jz1Memory(), false); }, false},
        DirectCase{"Jz2", "Jz2_Dev", "JZ1",
                   [] { return std::make_unique<SimMeter<jzsim::Simulator>>(jzsim::Jz2Memory(), false); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A read that breaks: the meter's family, the adapter and the fault.
struct BreakCase {
  const char* name;
  const char* plugin;
  const char* tables;  // prefix of the day, hour and current tables
  nrv1sim::Memory (*memory)();
  bool lineAdapter;  // ЦЯ-01, else ЯЖ-01
  bool extended;     // adapter version 2: the extended script form
  qjxqsim::Fault fault;  // on the script requests (the first script reads the current values)
};
// A meter script that fails part-way may leave the meter's record pointer
// past records the read never got. The retry walks that phase again from
// its newest record and drops the records already held, so the stored rows
// are those of a clean read; when the walk does not come back to the last
// record held, the meter ends as not read (state 11) instead of being
// stored with a hole.
struct WalkCase : BreakCase {
  std::vector<nrv1sim::Fault> meterFaults;
  bool givenUp;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

// The adapter (of the case's version) with the case's meter at 5.
template <class Case>
class BrokenRead : public QjRelayBase, public testing::WithParamInterface<Case> {
 protected:
  using Param = testing::WithParamInterface<Case>;
  BrokenRead()
      : QjRelayBase(Param::GetParam().plugin, std::make_unique<Nrv1Meter>(Param::GetParam().memory()),
                    Param::GetParam().lineAdapter) {}
  void SetUp() override {
    QjRelayBase::SetUp();
    adapter_.version = Param::GetParam().extended ? 2 : 1;
  }
  nrv1sim::Simulator& Meter() { return static_cast<Nrv1Meter&>(*meter_).sim; }
};
using AdapterRetryWalk = BrokenRead<WalkCase>;

TEST_P(AdapterRetryWalk, StoresTheRowsOfACleanReadOrNothing) {
  const std::string tables = GetParam().tables;
  ReadThroughTheAdapter(false);
  const std::vector<std::string> clean = Dump(tables);
  ASSERT_GT(clean.size(), 30u);
  const int cleanScripts = adapter_.Requests(ScriptParam());
  Forget(tables);

  qjxqsim::Fault fault = GetParam().fault;
  fault.request = ScriptParam();
  adapter_.AddFault(fault);
  for (const nrv1sim::Fault& f : GetParam().meterFaults) Meter().AddFault(f);
  if (!GetParam().givenUp) {
    ReadThroughTheAdapter(false);
    ExpectRowsOfACleanRead(clean, Dump(tables));
    // The failed script and the records walked again cost scripts of their own.
    EXPECT_GT(adapter_.Requests(ScriptParam()) - cleanScripts, cleanScripts);
    return;
  }
  Finished f;
  stQJXQparams* block = ReadBehindTheAdapter(false, f);
  EXPECT_EQ(f.code, uintptr_t{kCmdReadArchives});  // the read ends well; its meter is marked silent
  ASSERT_TRUE(block);
  EXPECT_EQ(block->DeviceParams[0].State, 11);
  EXPECT_TRUE(Dump(tables).empty());
  // Taken up again (the operator's "Да"), the meter walks the phase anew
  // from its newest record; the line is sound now: the rows of the clean
  // read are stored.
  ASSERT_TRUE(ArchiveBrokenOff(*block));
  HandBackBrokenMeters(*block);
  block = ReadBehindTheAdapter(false, f);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  ASSERT_TRUE(block);
  ASSERT_EQ(block->DeviceParams[0].State, kMeterRead);
  StoreMeter(*block, 0);
  ExpectRowsOfACleanRead(clean, Dump(tables));
}

using qjxqsim::Fault;
// An НРВ-Н12 of 12 days and 100 hours: plain scripts carry 4 days or 5
// hours, extended ones 9 days or 12 hours; an НРВ-Н1 of 10 days and 60
// hours: a plain day script is one record of three pages.
nrv1sim::Memory Nrv12() { return nrv1sim::Nrv12Memory(12, 100); }
nrv1sim::Memory Nrv1() { return nrv1sim::SampleMemory(10, 60); }
constexpr const char* kNrv12 = "Nrv12_Dev";
INSTANTIATE_TEST_SUITE_P(
    Scripts, AdapterRetryWalk,
    testing::Values(
        WalkCase{{"LineAdapterAnswerLostOnSecondDayScript", kNrv12, "NRV2", Nrv12, true, false,
                 {Fault::Silent, -1, 2, 1}}, {}, false},
        WalkCase{{"MeterAnswerLostAfterFirstRecordOfDayScript", kNrv12, "NRV2", Nrv12, true, false,
                 {Fault::MeterLost, -1, 2, 1, 1}}, {}, false},
        WalkCase{{"ModemAdapterAnswerLostOnHourScriptExtended", kNrv12, "NRV2", Nrv12, false, true,
                 {Fault::Silent, -1, 4, 1}}, {}, false},
        WalkCase{{"MeterAnswerLostInsideHourScript", kNrv12, "NRV2", Nrv12, false, false,
                 {Fault::MeterLost, -1, 6, 1, 2}}, {}, false},
        WalkCase{{"Nrv1PagesOfADayLostMidRecord", "Nrv1_Dev", "NRV1", Nrv1, false, false,
                 {Fault::MeterLost, -1, 3, 1, 2}}, {}, false},
        // The walked-again stream skips a page: the last record held never comes back.
        WalkCase{{"WalkThatDoesNotComeBack", kNrv12, "NRV2", Nrv12, true, false, {Fault::Silent, -1, 2, 1}},
                 {{nrv1sim::Fault::SkipPage, 10, 3, 1}},
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Two meters behind the adapter; the link to the one at 5 breaks off inside
// its archive for all the attempts, so it is given up, and the one at 6 is
// read. The operator then asks to take the broken read up again: as the read
// dialog does it, the broken meter is handed back to the module and the same
// command 17 goes to the same transfer. The meter at 5 then stores exactly
// the rows of a clean read of it, the meter read in between notwithstanding.
struct ContinueCase : BreakCase {
  bool inHours;  // the break falls in the hourly archive, else the daily one
};
void PrintTo(const ContinueCase& c, std::ostream* os) { *os << c.name; }

class ContinuedAfterAnotherMeter : public BrokenRead<ContinueCase> {
 protected:
  ContinuedAfterAnotherMeter() : other_(nrv1sim::SampleMemory(4, 30)) {}
  void SetUp() override {
    BrokenRead::SetUp();
    adapter_.SetValue(line_ ? 8 : 10, {5, 0, 6, 0, 0, 0, 0, 0, 0, 0});
    adapter_.AttachMeter(6, qjxqsim::MeterOf(other_));
  }
  nrv1sim::Simulator other_;  // an НРВ-Н1 at 6
};

TEST_P(ContinuedAfterAnotherMeter, StoresTheRowsOfACleanRead) {
  const std::string tables = GetParam().tables;
  ReadThroughTheAdapter(false);
  const std::vector<std::string> clean = Dump(tables);
  ASSERT_GT(clean.size(), 30u);
  Forget(tables);

  qjxqsim::Fault fault = GetParam().fault;
  fault.request = ScriptParam();
  adapter_.AddFault(fault);
  Finished f;
  stQJXQparams* block = ReadBehindTheAdapter(false, f, -1);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  ASSERT_TRUE(block);
  const stDeviceParams& broken = block->DeviceParams[0];
  ASSERT_EQ(broken.State, kMeterNoAnswer);
  EXPECT_EQ(broken.HourPhaseFlag != 0, GetParam().inHours);
  EXPECT_EQ(broken.DayPhaseFlag != 0, !GetParam().inHours);
  EXPECT_EQ(block->DeviceParams[1].State, kMeterRead);
  ASSERT_TRUE(ArchiveBrokenOff(*block));
  const int otherReads = other_.requests(6);

  HandBackBrokenMeters(*block);
  block = ReadBehindTheAdapter(false, f, -1);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  ASSERT_TRUE(block);
  ASSERT_EQ(block->DeviceParams[0].State, kMeterRead);
  EXPECT_FALSE(ArchiveBrokenOff(*block));
  EXPECT_EQ(block->DeviceParams[1].State, kMeterRead);
  EXPECT_EQ(other_.requests(6), otherReads);  // the meter read whole is not asked again
  StoreMeter(*block, 0);
  ExpectRowsOfACleanRead(clean, Dump(tables));
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, ContinuedAfterAnotherMeter,
    testing::Values(
        ContinueCase{{"LineAdapterSilentInTheDays", kNrv12, "NRV2", Nrv12, true, false, {Fault::Silent, -1, 2, 5}},
                     false},
        ContinueCase{{"ModemAdapterNrv1PagesLostInTheDays", "Nrv1_Dev", "NRV1", Nrv1, false, false,
                     {Fault::MeterLost, -1, 3, 5, 2}}, false},
        ContinueCase{{"LineAdapterMeterLostInTheHoursExtended", kNrv12, "NRV2", Nrv12, true, true,
                     {Fault::MeterLost, -1, 4, 5, 1}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

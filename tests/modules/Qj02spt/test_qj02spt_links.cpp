// Qj02spt_Dev over every link the adapter session has: a COM port, a modem
// call, TCP through the relay server and UDP, with an SPT-941 and a
// two-input SPT-943 behind the simulated adapter. Each read ends with the
// meter in state 9; its record relayed with command 19 to Spt_Dev stores
// the rows a direct read of the same meter stores, and no DEVICES row
// stays busy.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <string>
#include <tuple>

#include "QjModuleLink.h"
#include "SptBehindAdapter.h"
#include "devices/SptProto/SptArchive.h"

namespace {

using qjtest::ModuleLink;
using qjtest::ModuleWithPlugIn;

ModuleWithPlugIn* shared = nullptr;

// The rows both reads store: months, days, hours (both inputs), current
// values, the meter's row.
std::string Stored() {
  return modulerelay::Rows(shared->pdb, {
           "select CURDAY, SYS_NS, C1_T1, C1_V1, C1_M1, C1_QO, C2_T1, C2_V1, C2_QGVS from SPT_MONTH order by 1",
           "select CURDAY, UNFINISHED_DAY, C1_NS, C1_T1, C1_V1, C1_QO, C2_SHM, C2_T1, C2_M2 from SPT_DAY order by 1",
           "select d.CURDAY, h.CURHOUR, h.CURDAY, h.C1_T1, h.C1_V1, h.C2_T1, h.C2_M2 from SPT_HOUR h join SPT_DAY d on "
           "d.DAY_ID = h.DAY_ID order by 1, 2",
           "select CURDATE, SYS_NS, C1_G1, C1_T1, C1_T2, C2_G1, C2_TA from SPT_CUR",
           "select d.DEV_NUM, d.DEV_BUSY, h.HDR_VER from NRV_HDR h join DEVICES d on d.DEV_ID = h.DEV_ID"});
}

// Days and hours, the meter switched to 19200 baud for the read.
stFunctionParams Read() { return modulerelay::ScheduledRead(19200); }

using Case = std::tuple<ModuleLink, uint16_t>;  // the link, the meter's model

class Qj02sptLinks : public ::testing::TestWithParam<Case> {
 protected:
  static void SetUpTestSuite() {
    // Answers still going out after the module closed its session meet a
    // closed socket: an error of the write, not the end of the test.
    ::signal(SIGPIPE, SIG_IGN);
    ::setenv("DORTEX_SPT_PAUSE_PERCENT", "0", 1);
    shared = new ModuleWithPlugIn("Qj02spt_Dev", "Spt_Dev");
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
    directRows_.clear();
  }
  // The rows of a direct read of the model's meter by Spt_Dev, read once.
  static const std::string& DirectRows(uint16_t model) {
    auto it = directRows_.find(model);
    if (it != directRows_.end()) return it->second;
    shared->ClearStored();
    sptsim::Simulator direct(sptsim::SampleMemory(model));
    modulerelay::DirectRead(shared->pdb, shared->plugin, sptsim::AnswerFunction(direct), Read());
    const std::string rows = Stored();
    shared->ClearStored();
    return directRows_[model] = rows;
  }
  static std::map<uint16_t, std::string> directRows_;
};
std::map<uint16_t, std::string> Qj02sptLinks::directRows_;

TEST_P(Qj02sptLinks, AReadRelayedStoresWhatADirectReadStores) {
  const auto& [moduleLink, model] = GetParam();
  ASSERT_TRUE(shared->info);
  const std::string& direct = DirectRows(model);
  ASSERT_NE(direct.find("10.03.2012"), std::string::npos) << direct;
  qjtest::AdapterLink link(moduleLink.link);
  sptsim::Simulator meter(sptsim::SampleMemory(model));
  meter.SetBaud(9600);
  link.adapter.SetPortMeter(qj02spttest::SptBehindAdapter(meter));
  const std::string stored =
      qjtest::ReadAndRelay(*shared, link, moduleLink.viaRelay, 19200, Read(), 98765, [] { return Stored(); });
  EXPECT_EQ(stored, direct);
  EXPECT_EQ(shared->BusyRows(), 0);
  // Woken at 2400 baud, read at the command's 19200.
  EXPECT_EQ(meter.Baud(), 19200);
  EXPECT_EQ(link.adapter.Port().baud, 19200u);
  shared->ClearStored();
}

INSTANTIATE_TEST_SUITE_P(Links, Qj02sptLinks,
                         ::testing::Combine(::testing::ValuesIn(qjtest::ModuleLinks(false)),
                                            ::testing::Values(kSpt941Model, kSpt943Model)),
                         [](const auto& i) {
                           return qjtest::ModuleLinkName(std::get<0>(i.param)) +
                                  (std::get<1>(i.param) == kSpt941Model ? "Spt941" : "Spt943");
                         });

}  // namespace

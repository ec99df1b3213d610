// Qj02vkt_Dev over every link the adapter session has: a COM port, a modem
// call, TCP through the relay server, UDP, and TCP with the transfer's
// relay flag set (which the module does not look at: it still opens the
// adapter session). Each read ends with the VKT-7 behind the simulated adapter in
// state 9; its record relayed with command 19 to Doz7_Dev stores the rows a
// direct read of the same meter stores, and no DEVICES row stays busy.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "QjModuleLink.h"
#include "Vkt7Simulator.h"

namespace {

using qjtest::AdapterLink;
using qjtest::ModuleLink;
using qjtest::ModuleWithPlugIn;

ModuleWithPlugIn* shared = nullptr;

vkt7sim::Memory MeterMemory() {
  vkt7sim::Memory m = vkt7sim::SampleMemory();
  vkt7sim::AddMonthDirectory(m);
  return m;
}

// The rows both reads store (the module reads no totals and no
// cold-water setting).
std::string Stored() {
  return modulerelay::Rows(shared->pdb, {
           "select CURDAY, UNFINISHED_DAY, C1_T1, C1_T2, C1_V1, C1_M1, C1_QO, C1_BHP from DOZ7_DAY order by CURDAY",
           "select CURDAY, C1_T1, C1_V1, C1_M1, C1_QO from DOZ7_MONTH order by CURDAY",
           "select h.CURDAY, h.CURHOUR, h.C1_T1, h.C1_M1, d.CURDAY from DOZ7_HOUR h join DOZ7_DAY d on "
           "d.DAY_ID = h.DAY_ID order by h.CURDAY",
           "select CURDATE, QDIM, C1_T1, C1_G1 from DOZ7_CUR",
           "select d.DEV_NUM, d.DEV_BUSY, h.HDR_VER from NRV_HDR h join DEVICES d on d.DEV_ID = h.DEV_ID"});
}

class Qj02vktLinks : public ::testing::TestWithParam<ModuleLink> {
 protected:
  static void SetUpTestSuite() {
    shared = new ModuleWithPlugIn("Qj02vkt_Dev", "Doz7_Dev");
    // The direct read the module's reads are held against.
    shared->ClearStored();
    vkt7sim::Simulator direct(MeterMemory());
    modulerelay::DirectRead(shared->pdb, shared->plugin, vkt7sim::AnswerFunction(direct), modulerelay::ScheduledRead());
    directRows_ = Stored();
    shared->ClearStored();
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  static std::string directRows_;
};
std::string Qj02vktLinks::directRows_;

TEST_P(Qj02vktLinks, AReadRelayedStoresWhatADirectReadStores) {
  ASSERT_TRUE(shared->info);
  ASSERT_NE(directRows_.find("14.03.2024"), std::string::npos) << directRows_;
  shared->ClearStored();
  AdapterLink link(GetParam().link);
  vkt7sim::Simulator meter(MeterMemory());
  link.adapter.SetMeter([&meter](const qj02sim::Bytes& r) { return meter.Answer(r); });
  const std::string stored = qjtest::ReadAndRelay(*shared, link, GetParam().viaRelay, 9600,
                                                  modulerelay::ScheduledRead(), 12345, [] { return Stored(); });
  EXPECT_EQ(stored, directRows_);
  EXPECT_EQ(shared->BusyRows(), 0);
  // The meter's requests went as UART packets, the relay flag or not: the
  // relay server's own session (Modbus packets) is never opened.
  EXPECT_GT(link.adapter.Count(0x11), 20);
  EXPECT_EQ(link.adapter.Count(0x50), 0);
  shared->ClearStored();
}

INSTANTIATE_TEST_SUITE_P(Links, Qj02vktLinks, ::testing::ValuesIn(qjtest::ModuleLinks(true)),
                         [](const auto& i) { return qjtest::ModuleLinkName(i.param); });

}  // namespace

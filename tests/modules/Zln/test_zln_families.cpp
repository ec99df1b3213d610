// End to end per meter family: the meter read directly by its plug-in, the
// same meter's archive read out of a collector by the collector module and
// handed with command 20 to that plug-in; both store the same day and hour
// rows. The collector archives are built from the meter simulators' own
// memories, as the unit keeps them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ZlnStoreFixture.h"
#include "sim/zln/ZlnMeters.h"

namespace {

using zlnsim::Bytes;
using zlnsim::Meter;

// ---- the cases ------------------------------------------------------------------

struct Case {
  const char* name;
  const char* plugin;
  int collector;  // 3: a ЮЩ-Н2 of firmware 3; 0 or 5: a ЮЩ-Н1 of that version
  int meter;      // ЮЩ-Н2: a MeterIndex; ЮЩ-Н1: 0 the Nrv1, 1 the ZA-R1
};

const Case kCases[] = {
    {"Nrv2", "Nrv2_Dev", 3, zlnsim::kNrv2},       {"Nrv3", "Nrv3_Dev", 3, zlnsim::kNrv3},
    {"Nrv12", "Nrv12_Dev", 3, zlnsim::kNrv12},    {"VaZ", "Jz1_Dev", 3, zlnsim::kVaZ},
    {"Wz02", "Wz02_Dev", 3, zlnsim::kWz02},       {"Nrv100", "Nrv100_Dev", 3, zlnsim::kNrv100},
    {"Jz2", "Jz2_Dev", 3, zlnsim::kJz2},          {"Zln1V0Nrv1", "Nrv1_Dev", 0, 0},
    {"Zln1V0ZaR1", "Jz1_Dev", 0, 1},      {"Zln1V5Nrv1", "Nrv1_Dev", 5, 0},
    {"Zln1V5ZaR1", "Jz1_Dev", 5, 1},
};

class ZlnFamilies : public ZlnStoreFixture, public ::testing::WithParamInterface<Case> {
 protected:
  ZlnFamilies() : ZlnStoreFixture(GetParam().plugin) {}

  // The day, hour and journal rows (a Jz2's event journal as well: the
  // image of a firmware-3 unit carries the records the unit holds).
  std::string Rows() {
    std::string out, table;
    for (const std::string& r : ZlnStoreFixture::Rows({"_DAY", "_HOUR", "_JOURNAL"})) {
      const std::string t = r.substr(0, r.find(':'));
      if (t != table) out += "[" + (table = t) + "]\n";
      out += r.substr(t.size() + 2) + "\n";
    }
    return out;
  }
};

TEST_P(ZlnFamilies, TheCollectorImageStoresTheRowsOfADirectRead) {
  const Case& c = GetParam();
  const bool zln1 = c.collector != 3;
  const Meter meter = zln1 ? zlnsim::Zln1Meter(c.meter) : zlnsim::MeterOf(c.meter);

  // The meter read directly.
  pty_.SetAnswer(meter.answer());
  transfer_ = Transfer(transferDb_.get(), true);
  stFunctionParams read = Read();
  read.ReadAllDevices = meter.networkAddress ? 1 : 0;
  Finished f = Run(transfer_, read);
  ASSERT_EQ(f.code, uintptr_t{kCmdReadArchives}) << f.error << " " << f.text;
  EndTransfer();
  const std::string direct = Rows();
  ASSERT_NE(direct.find("|\n"), std::string::npos) << "no rows read";
  ClearDevices();

  // The same meter out of the collector.
  std::unique_ptr<zlnsim::Unit2> unit2;
  std::unique_ptr<zlnsim::Unit1> unit1;
  int archive = c.meter;
  if (zln1) {
    const Meter other = zlnsim::Zln1Meter(1 - c.meter);
    std::vector<Bytes> stored(2);
    stored[static_cast<size_t>(c.meter)] = zlnsim::Zln1Stored(meter.zln1, c.collector, meter.zln1Header);
    stored[static_cast<size_t>(1 - c.meter)] = zlnsim::Zln1Stored(other.zln1, c.collector, other.zln1Header);
    unit1 = std::make_unique<zlnsim::Unit1>(c.collector, stored);
    pty_.SetAnswer(unit1->AnswerFunction());
  } else {
    std::vector<zlnsim::Archive2> archives;
    for (int i = 0; i < zlnsim::kMeters; ++i) archives.push_back(i == c.meter ? meter.archive : zlnsim::MeterOf(i).archive);
    unit2 = std::make_unique<zlnsim::Unit2>(3, archives);
    pty_.SetAnswer(unit2->AnswerFunction());
  }
  f = ReadAndStore(zln1 ? "Zln_Dev" : "Zln2_Dev", archive);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  // The first row that differs, if any.
  const std::string stored = Rows();
  if (stored != direct) {
    size_t at = 0;
    while (at < stored.size() && at < direct.size() && stored[at] == direct[at]) ++at;
    const size_t line = direct.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = line == std::string::npos ? 0 : line + 1;
    ADD_FAILURE() << "direct read: " << direct.substr(from, direct.find('\n', from) - from) << "\nfrom the collector: "
                  << stored.substr(from, stored.find('\n', from) - from);
  }
}

INSTANTIATE_TEST_SUITE_P(Meters, ZlnFamilies, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace

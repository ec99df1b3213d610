// The exchange-log lines of damaged records in a collector image, across the
// byte-protocol families on the shared archive thread: the families whose
// procedure writes them log each damaged day record, the others skip such a
// record without a line. Each family's plug-in loaded as the main program
// loads it, on a real embedded database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../Nrv12/Nrv12TestLog.h"
#include "Nrv12Memory.h"
#include "Nrv13Memory.h"
#include "Nrv2Memory.h"
#include "Nrv3Memory.h"
#include "devices/NrvBytePlugin.h"

namespace {

struct DamageCase {
  NrvByteFamily family;
  int lines;  // "Поврежденная суточная страница" lines for two damaged days
};

const DamageCase kCases[] = {
    {{"Nrv3_Dev", "NRV3", "Считан прибор НРВ-Н", 3210, [] { return nrv1sim::Nrv3Memory(); }}, 0},
    {{"Nrv2_Dev", "NRV2", "Считан прибор НРВ-Н2", 2345, [] { return nrv1sim::Nrv2Memory(); }}, 0},
    {{"Nrv13_Dev", "NRV3", "Считан прибор НРВ-Н13 №4321", 4321, [] { return nrv1sim::Nrv13Memory(); }}, 2},
    {{"Nrv12_Dev", "NRV2", "Считан прибор НРВ-Н12", 1212, [] { return nrv1sim::Nrv12Memory(); }}, 2},
};

class DamageLog : public NrvBytePlugin, public ::testing::WithParamInterface<DamageCase> {
 protected:
  DamageLog() : NrvBytePlugin(GetParam().family) {}
};

TEST_P(DamageLog, DamagedDayRecordsOfAnImageAreLoggedOnlyWhereTheFamilyLogsThem) {
  EnableTestLog();
  dortex::SetBoxHandler(&AnswerYes);
  const nrv1sim::Memory m = GetParam().family.memory();
  std::vector<uint8_t> img = CollectorImage(m, 0);
  size_t days = Identification(m).size() + m.current.size();
  for (const auto& h : m.hours) days += Data(h).size();
  const size_t day = Data(m.days[0]).size();
  // The first two day records garbled (their dates impossible), the rest sound.
  std::fill(img.begin() + static_cast<long>(days) + 1, img.begin() + static_cast<long>(days + 2 * day), 0xAA);
  img[days + day] = 0xAB;
  Finished f = StoreImage(img, static_cast<int32_t>(m.days.size()), static_cast<int32_t>(m.hours.size()),
                          static_cast<int32_t>(img.size()), 0);
  ASSERT_EQ(f.code, uintptr_t{kCmdStoreImage}) << f.error << " " << f.text;
  int lines = 0;
  for (const std::string& l : TestLogLines())
    if (l.find("[ExchangeThread::SaveDecodeArch_u]") != std::string::npos &&
        l.find("Поврежденная суточная страница") != std::string::npos)
      ++lines;
  EXPECT_EQ(lines, GetParam().lines);
  // The sound record after the two damaged ones is stored either way.
  EXPECT_GT(RowsNow().days, 0);
}

INSTANTIATE_TEST_SUITE_P(Families, DamageLog, ::testing::ValuesIn(kCases), [](const auto& info) {
  const std::string plugin = info.param.family.plugin;
  return plugin.substr(0, plugin.find('_'));
});

}  // namespace

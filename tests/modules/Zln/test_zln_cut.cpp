// A collector archive cut short: a ЮЩ-Н2 of firmware 2 whose page k of an
// archive fails every attempt hands the archive on with the pages before k.
// Per meter family and for every k, each row its plug-in stores from the cut
// archive must be a row that the whole archive stores, cell for cell: rows
// may be missing, never different. The archives are built from the meter
// simulators' own memories, as the unit keeps them.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "ZlnStoreFixture.h"
#include "sim/zln/ZlnMeters.h"

namespace {

using zlnsim::Archive2;

struct Family {
  const char* name;
  const char* plugin;
  std::function<Archive2()> archive;  // as a unit of firmware 3 keeps it
  // Cells left out, as "TABLE.COLUMN": the byte-protocol meters' newest
  // current row carries the sums of the volumes of every day row its
  // device has stored, a total over the database rather than a value of the
  // archive.
  std::vector<std::string> totals = {};
  // The whole archive stores the day the meter has not closed yet, built
  // from its hours on top of the closed days' running totals.
  bool unfinishedDay = false;
};

// The row without the cells named in `totals`.
std::string Without(std::string row, const std::vector<std::string>& totals) {
  const std::string table = row.substr(0, row.find(':'));
  for (const std::string& t : totals) {
    if (t.compare(0, table.size() + 1, table + ".") != 0) continue;
    const std::string cell = "|" + t.substr(table.size() + 1) + "=";
    const size_t at = row.find(cell);
    if (at != std::string::npos) row.erase(at + 1, row.find('|', at + 1) - at);
  }
  return row;
}

Archive2 Nrv1Archive() {
  const zlnsim::Nrv1Pieces p = zlnsim::Nrv1PiecesOf(nrv1sim::SampleMemory(5, 38));
  return zlnsim::MakeV3Archive(2, p.id, p.cur, {}, p.hours, 36, p.days, 69);
}
std::function<Archive2()> Meter(int i) {
  return [i] { return zlnsim::MeterOf(i).archive; };
}

const Family kFamilies[] = {
    {"Nrv1", "Nrv1_Dev", Nrv1Archive},
    {"Nrv2", "Nrv2_Dev", Meter(zlnsim::kNrv2), {"NRV2_CUR.V1", "NRV2_CUR.V2"}},
    {"Nrv3", "Nrv3_Dev", Meter(zlnsim::kNrv3), {"NRV3_CUR.V1", "NRV3_CUR.V2", "NRV3_CUR.V3", "NRV3_CUR.V4"}},
    {"Nrv12", "Nrv12_Dev", Meter(zlnsim::kNrv12), {"NRV2_CUR.V1", "NRV2_CUR.V2"}},
    // Enough hours for the unit's size rule to leave room for them behind the descriptor page.
    {"Nrv5", "Nrv3_Dev", [] { return zlnsim::ByteArchive(6, 5, 80); },
     {"NRV3_CUR.V1", "NRV3_CUR.V2", "NRV3_CUR.V3", "NRV3_CUR.V4"}},
    {"Nrv13", "Nrv13_Dev", [] { return zlnsim::ByteArchive(8, 5, 130); },
     {"NRV3_CUR.V1", "NRV3_CUR.V2", "NRV3_CUR.V3", "NRV3_CUR.V4"}},
    {"VaZ", "Jz1_Dev", [] { return zlnsim::ByteArchive(5, 5, 80); }},
    {"Jz2", "Jz2_Dev", Meter(zlnsim::kJz2)},
    {"Wz02", "Wz02_Dev", Meter(zlnsim::kWz02)},
    {"Nrv100", "Nrv100_Dev", [] { return zlnsim::ModbusArchive(12, 6, 3); }},
    {"Nrv120", "Nrv120_Dev", [] { return zlnsim::ModbusArchive(13, 8, 5); }},
    {"Nrv130", "Nrv130_Dev", [] { return zlnsim::ModbusArchive(14, 8, 5); }},
    {"Nrv20", "Nrv20_Dev", [] { return zlnsim::ModbusArchive(15, 8, 5); }},
    {"Nrv30", "Nrv30_Dev", [] { return zlnsim::ModbusArchive(16, 8, 5); }},
    // Every record the Modbus meters hold: the hours of today and of
    // yesterday, then the days, so that a cut within the hours leaves hours
    // of both days and no day record.
    {"Nrv100AllRecords", "Nrv100_Dev", [] { return zlnsim::ModbusArchive(12); }, {}, true},
    {"Nrv120AllRecords", "Nrv120_Dev", [] { return zlnsim::ModbusArchive(13); }, {}, true},
    {"Nrv130AllRecords", "Nrv130_Dev", [] { return zlnsim::ModbusArchive(14); }, {}, true},
    {"Nrv20AllRecords", "Nrv20_Dev", [] { return zlnsim::ModbusArchive(15); }, {}, true},
    {"Nrv30AllRecords", "Nrv30_Dev", [] { return zlnsim::ModbusArchive(16); }, {}, true},
    {"Wz03AllRecords", "Wz03_Dev", [] { return zlnsim::ModbusArchive(17); }, {}, true},
};

class ZlnCut : public ZlnStoreFixture, public ::testing::WithParamInterface<Family> {
 protected:
  ZlnCut() : ZlnStoreFixture(GetParam().plugin) {}

  // The rows the plug-in stores from the unit's archive, when pages from
  // `cut` on fail every attempt (-1: none fails).
  std::vector<std::string> Stored(const Archive2& archive, int cut) {
    ClearDevices();
    zlnsim::Unit2 unit(2, {archive});
    // The descriptor page is read once before the pages: the cut counts from the second request.
    if (cut >= 0) unit.SetFaults({{zlnsim::Fault::Exception, 0x47, 1 + cut, -1, 4}});
    pty_.SetAnswer(unit.AnswerFunction());
    ReadAndStore("Zln2_Dev", 0, nullptr, cut < 0);
    pty_.SetAnswer(sim::SilentAnswer());
    std::vector<std::string> rows = Rows({"_CUR", "_DAY", "_HOUR", "_JOURNAL", "_SETTINGS"});
    for (std::string& r : rows) r = Without(r, GetParam().totals);
    return rows;
  }
};

TEST_P(ZlnCut, EveryRowOfACutArchiveIsARowOfTheWholeArchive) {
  const Archive2 archive = zlnsim::AsFirmware2(GetParam().archive());
  const std::vector<std::string> whole = Stored(archive, -1);
  ASSERT_GT(whole.size(), 2u) << "the whole archive stores no rows";
  if (GetParam().unfinishedDay)
    ASSERT_TRUE(std::any_of(whole.begin(), whole.end(),
                            [](const std::string& r) { return r.find("|UNFINISHED_DAY=1|") != std::string::npos; }))
        << "the whole archive stores no unfinished day";
  const std::multiset<std::string> known(whole.begin(), whole.end());
  const int pages = static_cast<int>(archive.pages.size() / 256);
  int storing = 0;  // cuts that stored rows
  for (int cut = 1; cut < pages; ++cut) {
    int wrong = 0;
    const std::vector<std::string> rows = Stored(archive, cut);
    storing += !rows.empty();
    for (const std::string& row : rows)
      if (!known.count(row) && wrong++ == 0) {
        // The whole archive's row of the same table that shares the longest start.
        const std::string table = row.substr(0, row.find(':'));
        std::string nearest;
        size_t best = 0;
        for (const std::string& w : whole) {
          size_t n = 0;
          while (n < w.size() && n < row.size() && w[n] == row[n]) ++n;
          if (w.compare(0, table.size(), table) == 0 && n >= best) best = n, nearest = w;
        }
        ADD_FAILURE() << "cut at page " << cut << " of " << pages << ":\n  stored " << row << "\n  whole  "
                      << nearest;
      }
    if (wrong > 1) ADD_FAILURE() << "cut at page " << cut << ": " << wrong << " rows differ in all";
  }
  EXPECT_GT(storing, 0) << "no cut archive stored a row";
}

INSTANTIATE_TEST_SUITE_P(Families, ZlnCut, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<Family>& i) { return std::string(i.param.name); });

}  // namespace

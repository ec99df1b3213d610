/*
 * Describes the NRV2 meters to the shared window as plain data: which columns the schemes show,
 * what the grids list and which optional parts exist. Nrv2WindowSetup expands a small family
 * record into an Nrv3WindowSetup, and the constructor hands that to the base class, which builds
 * its queries and grids from it. The fullColumns flag has to steer the condition channels, running
 * times and grid columns together, so that no query names a column the family's tables lack.
 */
#include "devices/NrvTables/window/Nrv2Window.h"

namespace nrvwin {

const std::vector<std::string>& Nrv2SchemeColumnNames() {
  static const std::vector<std::string> kNames = {"G1", "G2", "G12", "T2", "T_CW", "DT12", "P2"};
  return kNames;
}

const std::vector<SchemeRow>& Nrv2SchemeColumns() {
  // x: the column shows. By HDR_SHM:
  //   G1 G2 G12 T2 T_CW DT12 P2
  static const char* const kText[] = {
      "x--x-xx",  // 1
      "-x-x-xx",  // 2
      "xxxx-xx",  // 3
      "xxxx-xx",  // 4
      "x---x--",  // 5
      "xxxxxxx",  // 6
      "xxxxxxx",  // 7
      "-------",  // 8
  };
  static const std::vector<SchemeRow> kRows = [] {
    std::vector<SchemeRow> rows;
    for (const char* t : kText) {
      SchemeRow r{};
      // A letter's position is its column in Nrv2SchemeColumnNames, so both must keep the same
      // order. Scheme 1, "x--x-xx", sets cells 0, 3, 5 and 6: G1, T2, DT12 and P2. Cells past the
      // end of the text stay zero from the initialiser above.
      for (size_t c = 0; t[c]; ++c) r[c] = t[c] == 'x';
      rows.push_back(r);
    }
    return rows;
  }();
  return kRows;
}

Nrv3WindowSetup Nrv2WindowSetup(const Nrv2WindowFamily& f) {
  Nrv3WindowSetup s;
  s.tables = "NRV2";
  s.family = f.family;
  s.totalsFirst = f.totalsFirst;
  s.totalsLast = f.totalsLast;
  s.procedures = f.procedures;
  s.reportKind = f.reportKind;
  s.schemes = Nrv2SchemeColumns();
  s.channel5Stat = "STAT3";
  s.fullDayReport = true;
  s.chartV5Always = true;
  s.coldWaterVariable = f.coldWaterVariable;
  s.heatSystems = 1;
  s.conditionChannels = f.fullColumns ? 3 : 2;
  s.flowFaults = f.fullColumns;
  s.sensorGroups = f.fullColumns;
  // TAU3 reaches the SQL sums through this list; the grid lists below make the same choice by the
  // same flag.
  s.runningTimes = f.fullColumns ? std::vector<int>{1, 3} : std::vector<int>{1};
  s.systemBits = kNrv2SystemBits;
  s.schemeColumns = Nrv2SchemeColumnNames();
  s.reportStyle = NrvReportStyle::OneSystem;
  s.additionalEntries = {"Vadd", "TAUadd"};
  if (f.fullColumns) s.additionalEntries.push_back("ERRadd");
  s.hourHeadingOverAdditional = f.hourHeadingOverAdditional;

  // The grids: the heat system, then the volume channel (with its running
  // time and codes when the tables hold them), the cold water and the
  // system situations.
  const std::vector<std::string> system = {"Q1c", "G1", "G2", "G12", "T1", "T2", "DT12", "P1", "P2", "TAU1"};
  const std::vector<std::string> codes = {"SERR1", "SERR2"};
  std::vector<std::string> channel3 = {"V3"};
  if (f.fullColumns) channel3 = {"V3", "TAU3", "SERR3"};
  NrvGridColumns& g = s.grids;
  g.total = system;
  g.total.insert(g.total.end(), {"V3"});
  if (f.fullColumns) g.total.push_back("TAU3");
  g.total.push_back("T_CW");
  g.rows = system;
  g.rows.insert(g.rows.end(), codes.begin(), codes.end());
  g.rows.insert(g.rows.end(), channel3.begin(), channel3.end());
  g.rows.insert(g.rows.end(), {"T_CW", "SERR_SYS"});
  g.current = {"W1c", "Q1c", "C1", "C2"};
  // Q1c already stands beside W1c, so the copy starts at the second entry; the whole list would
  // name Q1c twice.
  g.current.insert(g.current.end(), system.begin() + 1, system.end());
  g.current.insert(g.current.end(), codes.begin(), codes.end());
  g.current.push_back("C3");
  g.current.insert(g.current.end(), channel3.begin(), channel3.end());
  g.current.insert(g.current.end(), {"T_CW", "P_CW", "SERR_SYS"});
  if (f.fullColumns) s.looks = {{"T_CW", "tx, °C", 7, "0.0"}, {"P_CW", "Pх, кг/см2", 9, "0.0"}};
  s.totalLooks = {{"T_CW", "tx, °C", 7, "0.0"}};
  return s;
}

Nrv2Window::Nrv2Window(const Nrv2WindowFamily& family) : Nrv3Window(Nrv2WindowSetup(family)) {}

}  // namespace nrvwin

/*
 * Sets up the shared NRV3 window for the Nrv13. A table of flags tells which columns each scheme
 * has, Nrv13Setup gathers it with the other options, and the constructor hands the result to the
 * base class. Two overrides refine the window: one centres certain error cells, the other offers
 * the heat-circuit reports only in schemes that suit them. The flag table and the scheme lists in
 * OffersReport use the same numbering, so a change to the schemes touches both.
 */
#include "devices/Nrv13/window/Nrv13Window.h"

#include <algorithm>


// A row's position, from 0, is its scheme, and its 18 flags follow the heading below. Row 2, for
// example, turns on G1, G2, G12, T2, DT12 and P2. Inserting a row in the middle would renumber all
// the schemes after it.
const std::vector<nrvwin::SchemeRow>& Nrv13SchemeColumns() {
  // Q3c G1 G2 G3 G4 G12 G34 T2 T3 T4 T_CW DT12 DT13 DT23 DT34 P2 P3 P4
  static const std::vector<nrvwin::SchemeRow> kRows = {
      {0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0},  // 0
      {0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0},
      {0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0},
      {0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0},
      {1, 1, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0},
      {1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0},  // 5
      {1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0},
      {1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0},
      {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
      {1, 1, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0},
      {1, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 1},  // 10
      {1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0, 1, 1, 1, 1},
      {0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0},
      {0, 1, 1, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0},  // 15
      {1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0},
      {1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0},
      {1, 1, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0},
      {1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0},
      {1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1},  // 20
      {1, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1},
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1},
      {0, 1, 1, 1, 0, 1, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 0},
      {0, 1, 0, 1, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 0},  // 25
      {0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0},
      {1, 1, 1, 1, 0, 1, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0},
      {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1},
  };
  // The table is a function-local static, built on the first call, so the reference stays valid
  // after the return.
  return kRows;
}

namespace {

nrvwin::Nrv3WindowSetup Nrv13Setup(const uint32_t* procedures) {
  nrvwin::Nrv3WindowSetup s;
  s.tables = "NRV3";
  s.family = "Nrv13";
  s.totalsFirst = "NRV13_TOTAL_FIRST2";
  s.totalsLast = "NRV13_TOTAL_LAST2";
  s.procedures = procedures;
  s.reportKind = 9;
  s.schemes = Nrv13SchemeColumns();
  s.channel5Stat = "STAT5";
  s.fullDayReport = true;
  s.chartV5Always = true;
  s.chartTitleBlue = true;
  s.temperatureFaultMark = true;
  s.gcalFirst = true;
  // The two built-in reports print from the Nrv3 templates.
  s.builtInReportPrefix = "Nrv3_";
  s.reportQueriesKeptWithoutPreview = true;
  s.pageNumbersByte = true;
  return s;
}

}  // namespace

// Nrv13Setup is a free function because it runs before the base class exists, when no member could
// be used.
Td_Nrv13::Td_Nrv13(const uint32_t* procedures) : Nrv3Window(Nrv13Setup(procedures)) {}

std::optional<Qt::Alignment> Td_Nrv13::CellAlignment(TIBQuery&, TField& f) {
  const std::string& n = f.FieldName();
  // Accepts SERR1 to SERR5 only. The length test comes first, which makes n[4] valid and keeps out
  // names such as SERR10; any other field gets no alignment from here.
  if (n.size() == 5 && n.rfind("SERR", 0) == 0 && n[4] >= '1' && n[4] <= '5') return Qt::AlignHCenter | Qt::AlignVCenter;
  return std::nullopt;
}

bool Td_Nrv13::OffersReport(const std::string& name) const {
  // The heat-circuit templates by circuit (1, 2) and kind; one place name
  // completes each file name.
  const std::string place = " (Дортекс)";
  // Stays 0 unless the name is one of the four circuit templates.
  int circuit = 0;
  for (const char* stem : {"Тепловой контур №1 по суточным данным", "Тепловой контур №1 по часовым данным",
                           "Тепловой контур №2 по суточным данным", "Тепловой контур №2 по часовым данным"}) {
    // The digit right after "№" gives the circuit, '1' - '0' = 1. The offset is taken from the
    // same literal text in bytes, so multi-byte letters do not upset it.
    if (name == stem + place) circuit = stem[std::string("Тепловой контур №").size()] - '0';
  }
  // Reports that are not circuit templates are offered in every scheme.
  if (circuit == 0) return true;
  // Schemes that offer the templates of both circuits; kFirst holds those with circuit 1 alone. A
  // scheme in neither list, such as 24, offers none of the four.
  static const int kBoth[] = {4, 5, 6, 7, 9, 10, 11, 12, 13, 20, 21, 22, 23, 27};
  static const int kFirst[] = {0, 1, 2, 3, 8, 14, 15};
  // schemeIndex is read on each call, so the answer follows the scheme set at that moment.
  const bool both = std::find(std::begin(kBoth), std::end(kBoth), schemeIndex) != std::end(kBoth);
  const bool first = std::find(std::begin(kFirst), std::end(kFirst), schemeIndex) != std::end(kFirst);
  // Scheme 20 passes for either circuit; scheme 14 passes for circuit 1 and is refused for circuit
  // 2.
  return both || (circuit == 1 && first);
}

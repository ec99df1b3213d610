#pragma once

// The data window of the meters on the NRV2 tables: one heat system over
// flow channels 1 and 2 and the volume channel 3. It is the shared NRV
// window with the NRV2 tables' columns, their eight-scheme column table,
// the NRV2 rows' system situations (bits 0 and 1 of ERR2, bit 0 of ERR1)
// and the one-system report layout. A family with the full NRV2 columns
// (TAU3, the channel-3 codes, the pressure, flow-ratio and minimum-flow
// faults and the sensor groups) shows them all; one on the base columns
// leaves them out.

#include <cstdint>
#include <string>
#include <vector>

#include "devices/NrvTables/window/Nrv3Window.h"

namespace nrvwin {

// The scheme table's columns: G1 G2 G12 T2 T_CW DT12 P2.
const std::vector<std::string>& Nrv2SchemeColumnNames();
// Which of them each scheme index (HDR_SHM - 1) shows.
const std::vector<SchemeRow>& Nrv2SchemeColumns();

struct Nrv2WindowFamily {
  std::string family;                    // "Nrv12": "Nrv12\\DataForm\\", ...
  std::string totalsFirst, totalsLast;   // the counter-total procedures
  const uint32_t* procedures = nullptr;  // both bits set: the procedures exist
  int reportKind = 0;
  bool fullColumns = true;               // the columns beyond the NRV2 base ones
  bool coldWaterVariable = false;        // the reports get "T_CW"
  bool hourHeadingOverAdditional = false;  // the hourly date heading spans channel 3's columns
};
// The window's setup on the NRV2 tables.
Nrv3WindowSetup Nrv2WindowSetup(const Nrv2WindowFamily& family);

class Nrv2Window : public Nrv3Window {
 public:
  explicit Nrv2Window(const Nrv2WindowFamily& family);

 protected:
  // The current pressures show one decimal as the other grids do.
  std::string CurrentPressureFormat() const override { return "0.0"; }
};

}  // namespace nrvwin

#pragma once

// The Nrv13 data window: the NRV3 tables' window with the Nrv13's scheme
// column table (29 schemes), channel 5 (bits 0-1 of STAT5), its counter
// total procedures, its report kind and its full daily report.

#include <cstdint>
#include <string>
#include <vector>

#include "devices/NrvTables/window/Nrv3Window.h"

// Which of the scheme-governed columns each scheme index (HDR_SHM - 1)
// shows, in the order of nrvwin::SchemeColumnNames().
const std::vector<nrvwin::SchemeRow>& Nrv13SchemeColumns();

class Td_Nrv13 : public nrvwin::Nrv3Window {
 public:
  // procedures: the flag word of the schema check (both bits: the total
  // procedures exist); may be null.
  explicit Td_Nrv13(const uint32_t* procedures = nullptr);

  // The four heat-circuit templates (Nrv13Family.h) are offered only for
  // the schemes that have that circuit; every other template always.
  bool OffersReport(const std::string& name) const override;

 protected:
  // The condition codes of the channels (НС1..НС5) are centred.
  std::optional<Qt::Alignment> CellAlignment(TIBQuery& q, TField& f) override;
};

#pragma once

// The Nrv12 data window (НРВ-Н12 devices): the NRV2 tables' window with
// every Nrv12 column (channel 3's running time and codes, the pressure,
// flow-ratio and minimum-flow faults, the sensor groups), the Nrv12
// counter-total procedures and report kind 10 ("Nrv12_"); the hourly
// band's date heading of its standard report spans channel 3's columns.

#include <cstdint>

#include "devices/NrvTables/window/Nrv2Window.h"

class Td_Nrv12 : public nrvwin::Nrv2Window {
 public:
  // procedures: the flag word of the schema check (both bits: the total
  // procedures exist); may be null.
  explicit Td_Nrv12(const uint32_t* procedures = nullptr);

 protected:
  // "Nrv12_template.fr3" is offered as the report "template".
  bool OffersBlankTemplate() const override { return true; }
};

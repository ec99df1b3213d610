#pragma once

// The Nrv2 data window (НРВ-Н2 devices): the NRV2 tables' window on their
// base columns (no channel-3 running time or codes, no pressure, flow-ratio
// or minimum-flow faults, no sensor groups), with the Nrv2's own condition
// codes and channel masks (Nrv2Conditions.h), the Nrv2 counter-total
// procedures, report kind 1 ("Nrv2_") and the report variable T_CW.

#include <cstdint>
#include <string>
#include <vector>

#include "devices/NrvTables/window/Nrv2Window.h"

class Td_Nrv2 : public nrvwin::Nrv2Window {
 public:
  // procedures: the flag word of the schema check (both bits: the total
  // procedures exist); may be null.
  explicit Td_Nrv2(const uint32_t* procedures = nullptr);

 protected:
  // Channel 3's flow is always shown (the base tables have no running time
  // to tell whether the channel is used).
  void SchemeFieldsShown(TIBQuery& q, const nrvwin::SchemeRow& row) override;
  std::string ChannelCodesOf(TIBQuery& q, const nrvwin::RowErrors& r, int channel) override;
  std::vector<std::string> RowConditionLines(TIBQuery& q, const std::string& heading,
                                             const nrvwin::RowErrors& r) override;
};

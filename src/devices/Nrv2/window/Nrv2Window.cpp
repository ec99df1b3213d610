/*
 * Configures the shared NRV2 data window for the Nrv2 meter and turns a row's two error bytes into
 * channel codes and condition lines through the nrv2win functions.
 */
#include "devices/Nrv2/window/Nrv2Window.h"

#include "devices/Nrv2/Nrv2Conditions.h"

Td_Nrv2::Td_Nrv2(const uint32_t* procedures)
    : Nrv2Window({.family = "Nrv2",
                  .totalsFirst = "NRV2_TOTAL_FIRST3",
                  .totalsLast = "NRV2_TOTAL_LAST3",
                  .procedures = procedures,
                  .reportKind = 1,
                  .fullColumns = false,
                  .coldWaterVariable = true}) {}

void Td_Nrv2::SchemeFieldsShown(TIBQuery& q, const nrvwin::SchemeRow&) {
  // The field is looked up by name and tested, so a query without C3 passes through unchanged.
  if (TField* f = q.FindField("C3")) f->Visible = true;
}

std::string Td_Nrv2::ChannelCodesOf(TIBQuery&, const nrvwin::RowErrors& r, int channel) {
  return nrv2win::ChannelCodes(channel, r.err[0], r.err[1]);
}

std::vector<std::string> Td_Nrv2::RowConditionLines(TIBQuery&, const std::string& heading,
                                                    const nrvwin::RowErrors& r) {
  return nrv2win::DecodeConditions(heading, r.err[0], r.err[1]);
}

/*
 * Sets up the shared NRV2 window for the Nrv12 through named options; those left out keep their
 * defaults.
 */
#include "devices/Nrv12/window/Nrv12Window.h"

Td_Nrv12::Td_Nrv12(const uint32_t* procedures)
    : Nrv2Window({.family = "Nrv12",
                  .totalsFirst = "NRV12_TOTAL_FIRST3",
                  .totalsLast = "NRV12_TOTAL_LAST3",
                  .procedures = procedures,
                  .reportKind = 10,
                  .fullColumns = true,
                  .hourHeadingOverAdditional = true}) {}

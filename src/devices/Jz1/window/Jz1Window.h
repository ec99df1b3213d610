#pragma once

// The Jz1 data window (Td_Jz1): the Jz window over the basic JZ1 columns,
// with the sums of the period in place of meter totals, the flow-converter
// model (bit 15 of the device number: one channel, its own flag texts) and
// the report kind of each model.

#include "devices/Jz/window/JzWindow.h"

const JzWindowFamily& Jz1WindowFamily();

class Td_Jz1 : public JzWindow {
 public:
  Td_Jz1() : JzWindow(Jz1WindowFamily()) {}
};

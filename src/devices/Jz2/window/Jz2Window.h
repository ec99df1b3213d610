#pragma once

// The Jz2 data window (Td_Jz2): the Jz window over the family's columns,
// flag texts and report templates.

#include "devices/Jz/window/JzWindow.h"

const JzWindowFamily& Jz2WindowFamily();

class Td_Jz2 : public JzWindow {
 public:
  Td_Jz2() : JzWindow(Jz2WindowFamily()) {}
};

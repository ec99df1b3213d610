#pragma once

// The Jz2 data window (Td_Jz2): the Jz window over the family's columns,
// flag texts and report templates.

#include "devices/Jz/window/JzWindow.h"

const JzWindowFamily& Jz2WindowFamily();

class Td_Jz2 : public JzWindow {
 public:
  Td_Jz2() : JzWindow(Jz2WindowFamily()) {}

  // The parameter-change journal of the device's header: per row its time,
  // the parameter's text and the new value in brackets, then an empty line.
  QStringList JournalLines();
  // Shows the journal lines, when there are any; failures are swallowed.
  // No toolbar item offers it while reads store no journal rows.
  void actChParamAttemptsExecute();
};

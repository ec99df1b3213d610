#pragma once

// The Wz03 indication block's memory for the Nrv Modbus simulator: its
// table (one-piece records of 132 and 56 bytes, ring words at input words
// 75-80) and a sample memory.

#include "NrvSimulator.h"

namespace nrvsim {

FamilyTable Wz03Table();

// A plausible ЩЮ-03: tag "WZ03", the given model code, firmware 1.0, device
// number 4321, clock 15.03.2024 10:20:00. Day records of 10-14 March at
// ring slots 97, 98, 99, 0, 1 (ring 0..99); hour records from 14.03 00:00 to
// 15.03 09:00 at slots 1140..1151, 0..21 (ring 0..1151); every hour's
// pressures are 10, 11, 11, 11 in turn from the newest hour on.
Memory SampleWz03Memory(uint16_t model = 2);
Bytes Wz03DayRecord(int year, int month, int day, int seq);
Bytes Wz03HourRecord(int year, int month, int day, int hour, int seq);

}  // namespace nrvsim

#pragma once

// The Nrv20 meter and its Nrv120 build for the Nrv Modbus simulator: their
// table (one-piece pages of 128 and 64 bytes whose type byte tells the
// length, ring words at input words 72-77) and sample memories.

#include "NrvSimulator.h"

namespace nrvsim {

FamilyTable Nrv20Table();

// A plausible meter of either build: tag "NRV020" (model 257, firmware
// 1.0) or "NRV120" (the given model, firmware 2.1), device number 2020,
// clock 15.03.2024 10:20:00, cold water 15.99 °C and 0.950, heat unit bit
// and V3 bit set. Day pages of 10-14 March at ring slots 97, 98, 99, 0, 1
// (ring 0..99); hour pages from 14.03 00:00 to 15.03 09:00 at slots
// 1140..1151, 0..21 (ring 0..1151).
Memory SampleNrv20Memory(bool nrv120 = false, uint16_t model = 257);
Bytes Nrv20DayPage(int year, int month, int day, int seq);
Bytes Nrv20HourPage(int year, int month, int day, int hour, int seq);

}  // namespace nrvsim

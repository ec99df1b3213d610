#pragma once

// The memory table of an Nrv2 meter (model 8) for the byte-protocol
// simulator: its raw current block (60 bytes), day records (29) and hour
// records (23), byte positions as the meter sends them, echo at 0. A list-B
// version code puts the day's tens in the hour byte and sets 17th bits.

#include <cstdint>

#include "Nrv13Memory.h"
#include "Nrv1Simulator.h"

namespace nrv1sim {

// Current-block data bytes (57): serial, scheme index, version code; the
// channels with digit setting 2, Q1 = 1234.56789, G1, G2, V3 = 1000.0001..,
// temperatures 70.0 and 50.0.
Bytes Nrv2Current(uint16_t serial = 2345, uint8_t schemeIndex = 5, uint8_t version = 248);
// A raw day record (29 bytes) with counts of 512-unit steps.
Bytes Nrv2Day(int year, int month, int day, uint32_t count = 1000);
// A raw hour record (23 bytes) starting at `hour` of `day`; with `listB` the
// day's tens go to the hour byte and G1 gets its 17th bit.
Bytes Nrv2Hour(int day, int hour, bool listB = false, uint32_t count = 10);

// A meter with that version code, serial 2345, clock 15.03.2024 14:05,
// archive from 01.03.2024: `days` day records (the newest the 14th) and
// `hours` hour records (the newest 14:00 of the 15th).
Memory Nrv2Memory(int days = 5, int hours = 38, uint8_t version = 248);

}  // namespace nrv1sim

#pragma once

// The memory of the meters read by the Nrv130 sources (НРВ-Н130, НРВ-Н30)
// for the Nrv Modbus simulator: one table (one-piece records of 191 and 100
// bytes, ring words at input words 113-118) and a sample memory laid out by
// the meter's family (tag, block sizes, byte-order maps).

#include "NrvSimulator.h"
#include "devices/NrvModbus/Family.h"

namespace nrvsim {

FamilyTable Nrv130Table();

// A plausible meter of the family: its tag, the given model code and
// version (minor 3), device number 13013, clock 15.03.2024 14:05:30. Day
// records of 10-14 March at ring slots 362, 363, 364, 0, 1 (ring 0..364);
// hour records from 14.03 00:00 to 15.03 13:00 at slots 0..37 (ring
// 0..1151).
Memory SampleNrv130Memory(const nrv::Family& family, uint16_t model = 257, uint8_t version = 1);
// Day records carry the CRC-16 of bytes 0-106 at 107 and of 109-188 at 189,
// as a collector keeps them.
Bytes Nrv130DayRecord(int year, int month, int day, int seq);
Bytes Nrv130HourRecord(int year, int month, int day, int hour, int seq);

}  // namespace nrvsim

#pragma once

// The memory table of an Nrv3 (model 9) or Nrv5 (model 10) meter for the
// byte-protocol simulator: its raw current block, day and hour records
// (byte positions as the meter sends them, echo at 0; the Nrv5 records are
// longer by the channel-5 operating time).

#include <cstdint>

#include "Nrv13Memory.h"
#include "Nrv1Simulator.h"

namespace nrv1sim {

// Current-block data bytes (99, Nrv5 103): serial, scheme index, version
// code; every channel with digit setting 2, Q1 = 1234.56789, G1..G4 =
// 1000.0001.., temperatures 70, 50, 65, 45.
Bytes Nrv3Current(uint8_t model = 9, uint16_t serial = 3210, uint8_t schemeIndex = 4, uint8_t version = 248);
// A raw day record (49, Nrv5 51 bytes) with counts of 512-unit steps.
Bytes Nrv3Day(uint8_t model, int year, int month, int day, uint32_t count = 1000);
// A raw hour record (39, Nrv5 40 bytes) starting at `hour` of `day`.
Bytes Nrv3Hour(uint8_t model, int day, int hour, uint32_t count = 10);

// A meter of the model, serial 3210, clock 15.03.2024 14:05, archive from
// 01.03.2024: `days` day records (the newest the 14th) and `hours` hour
// records (the newest 14:00 of the 15th).
Memory Nrv3Memory(uint8_t model = 9, int days = 5, int hours = 38, uint8_t version = 248);

}  // namespace nrv1sim

#pragma once

// The memory table of an НРВ-Н12 meter (model 12) for the byte-protocol
// simulator: its raw current block, day and hour records (byte positions as
// the meter sends them, echo at 0).

#include <cstdint>

#include "Nrv13Memory.h"
#include "Nrv1Simulator.h"

namespace nrv1sim {

// Current-block data bytes (67): serial, scheme index, version code, hour
// format; every channel with digit setting 2: W1 = 12.3456, C1..C3 = 2.56,
// Q1 = 123.456789, G1, G2, V3 = 1000.0001.., T1 = 70, T2 = 50, P1 = 6.01,
// P2 = 5.02, T_CW = 5.5, P_CW = 3, TAU1 = 1234 h 5 min, TAU3 = 1000 h.
Bytes Nrv12Current(uint16_t serial = 1212, uint8_t schemeIndex = 5, uint8_t version = 248, uint8_t format = 0);
// A raw day record (30 bytes) with counts of 512-unit steps; T1 70, T2 50,
// T_CW 5.0, P1 6, P2 5, TAU1 and TAU3 1440.
Bytes Nrv12Day(int year, int month, int day, uint32_t count = 1000);
// A raw hour record (24 bytes) starting at `hour` of `day` (day of month);
// binary hour when `binaryHour`.
Bytes Nrv12Hour(int day, int hour, uint32_t count = 10, bool binaryHour = false);

// An НРВ-Н12, serial 1212, clock 15.03.2024 14:05, archive from 01.03.2024:
// `days` day records (the newest the 14th) and `hours` hour records (the
// newest starting at 14:00 of the 15th).
Memory Nrv12Memory(int days = 5, int hours = 38, uint8_t version = 248);

}  // namespace nrv1sim

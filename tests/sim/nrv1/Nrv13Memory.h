#pragma once

// The memory table of an Nrv13 meter for the byte-protocol simulator: its
// raw current block, day and hour records (byte positions as the meter
// sends them, echo at 0).

#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/DateTime.h"

#include "Nrv1Simulator.h"

namespace nrv1sim {

// Builders the two-system meters' records share: little-endian numbers,
// operating minutes (2 + 5 packed digits), a day record's date (day, month
// and the 20-year year bits in bytes 1 and 2), an hour record's hour and day
// (the day's digits in the high nibbles of bytes 19 and 21).
void PutLe(uint8_t* p, uint32_t v, int bytes);
void PutMinutes(uint8_t* p, int minutes);
void PutDayDate(uint8_t* r, int year, int month, int day);
void PutHourDay(uint8_t* r, int day, int hour);
// `count` records from `newest` back by `step` days each, made by `make`
// (the record's date, its index).
std::vector<Bytes> RecordsBack(int count, TDateTime newest, double step,
                               const std::function<Bytes(const DateParts&, int)>& make);

// Current-block data bytes (112): serial, scheme index, firmware version code;
// every channel with digit setting 2, totals Q1 = 1234.56789, G1..G4 =
// 1000.0001.., V5, temperatures 70, 50, 65, 45.
Bytes Nrv13Current(uint16_t serial = 4321, uint8_t schemeIndex = 4, uint8_t version = 248);
// A raw day record (53 bytes) of the given date with counts of 512-unit steps.
Bytes Nrv13Day(int year, int month, int day, uint32_t count = 1000);
// A raw hour record (42 bytes) ending at `hour` of `day` (day of month).
Bytes Nrv13Hour(int day, int hour, uint32_t count = 10);

// An Nrv13 meter (model 11), serial 4321, clock 15.03.2024 14:05, archive
// from 01.03.2024: `days` day records (the newest the 14th) and `hours` hour
// records (the newest ending at 14:00 of the 15th).
Memory Nrv13Memory(int days = 5, int hours = 38);

}  // namespace nrv1sim

#pragma once

// Meters as the collectors keep them, built from the meter simulators' own
// memories: each meter's archive in a ЮЩ-Н2 of firmware 3 (or its image
// in a ЮЩ-Н1), and the meter itself for a direct read by its plug-in.

#include <cstdint>
#include <functional>
#include <memory>

#include "Nrv1Simulator.h"
#include "sim/StreamPeer.h"
#include "sim/zln/ZlnSimulator.h"

namespace zlnsim {

struct Meter {
  std::function<sim::AnswerFn()> answer;  // the meter on the line (a simulator of its own)
  bool networkAddress = false;            // a Modbus meter: the read asks for its address
  Archive2 archive;                       // its archive in a ЮЩ-Н2 of firmware 3
  Bytes zln1;                             // ЮЩ-Н1: the full image in the meter's order
  size_t zln1Header = 0;                  // ЮЩ-Н1: the header block of the layout
};

// The meters of a ЮЩ-Н2, in the order the tests' unit holds them.
enum MeterIndex { kNrv2, kNrv3, kNrv12, kVaZ, kWz02, kNrv100, kJz2, kMeters };
Meter MeterOf(int index);
// The archive (firmware 3) of a VA-Z (archive type 5), an НРВ-Н5 (6) or an
// НРВ-Н13 (8) with so many day and hour records.
Archive2 ByteArchive(uint8_t type, int days, int hours);
// The archive (firmware 3) of a Modbus meter of archive type 12 (НРВ-Н100),
// 13 (НРВ-Н120), 14 (НРВ-Н130), 15 (НРВ-Н20), 16 (НРВ-Н30) or 17 (ЩЮ-03),
// from its family's sample memory, with its newest hours and days only.
Archive2 ModbusArchive(uint8_t type, size_t hours = SIZE_MAX, size_t days = SIZE_MAX);
// The pieces of an Nrv1 collector image: identification, current block,
// hour records of 36 bytes, day records of 69 bytes.
struct Nrv1Pieces {
  Bytes id, cur, hours, days;
};
Nrv1Pieces Nrv1PiecesOf(const nrv1sim::Memory& m);
// The full Nrv1 image a ЮЩ-Н1 hands on: 1080 hour slots, then 365 day
// slots, in 244 pages of 264 bytes.
Bytes Nrv1FullImage(const nrv1sim::Memory& m);

// The same archive as a unit of firmware 2 keeps it: the descriptor page
// (block pages, counts; block A of a Modbus meter in the unit's own half),
// then the meter data on the pages the descriptor's counts give the archive
// (byte types: the fixed blocks and series; Modbus types: block C, block B
// and the series on page boundaries, days first for type 11).
Archive2 AsFirmware2(const Archive2& v3);

// The meters of a ЮЩ-Н1: 0 an Nrv1 (244 pages), 1 a ZA-R1 (71 pages).
Meter Zln1Meter(int index);

}  // namespace zlnsim

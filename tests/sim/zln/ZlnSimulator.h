#pragma once

// The two portable collectors on the far side of a serial line (a
// pseudo-terminal or a loopback TCP peer of sim/StreamPeer.h).
//
// Unit2 (ЮЩ-Н2): Modbus RTU at address 0. Firmware 2 keeps a list of
// archives addressed by index (0x48 makes one current, index N closing the
// list; 0x47 reads its pages from page 0, its descriptor page); firmware 3 keeps a directory
// (function 4) over one page space read with 0x43. Register 7 takes the
// speed (9 or 7; the line itself stays as it is), register 8 := 0x55AA or
// function 0x49 clears the memory. Any other firmware answers the version
// request only.
//
// Unit1 (ЮЩ-Н1): one command byte, answers of fixed form; 1 gives the
// directory page, then 11 and 10 alternately give the next page and a
// repeated byte gives the same page again; 2 erases.
//
// Faults are set per function (or command byte) with the requests to pass
// first and how many get it: silence, a bad CRC or sum, a wrong echo, an
// exception code, a short answer.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/StreamPeer.h"

namespace zlnsim {

using Bytes = std::vector<uint8_t>;

struct Fault {
  enum Kind { Silent, BadCheck, WrongEcho, Exception, Short };
  Kind kind = Silent;
  int request = -1;  // function byte or command byte; -1 any
  int skip = 0;
  int count = 1;     // -1: all
  uint8_t code = 0;  // exception code
};

// One archive as the unit stores it: its type and its pages (a multiple of
// 256 bytes; firmware 2: page 0 is the descriptor page; firmware 3: the
// 36-byte header, then the blocks and series).
struct Archive2 {
  uint16_t type = 0;
  Bytes pages;
};

// A firmware-3 archive of the given blocks and series (counts = bytes / size).
Archive2 MakeV3Archive(uint8_t type, const Bytes& a, const Bytes& b, const Bytes& c, const Bytes& series1,
                       uint16_t s1, const Bytes& series2, uint16_t s2, uint16_t third = 0, const Bytes& extra = {},
                       uint16_t s3 = 0);
// A firmware-2 archive: the descriptor page (pc, pb, N1, N2; the unit's
// own bytes from 128 on) and the data behind it.
Archive2 MakeV2Archive(uint16_t type, uint8_t pc, uint8_t pb, uint16_t n1, uint16_t n2, const Bytes& data,
                       const Bytes& own = {});

class Unit2 {
 public:
  explicit Unit2(int firmware = 3, std::vector<Archive2> archives = {});

  sim::AnswerFn AnswerFunction();
  std::optional<sim::Reply> Take(Bytes& pending);

  void SetFaults(std::vector<Fault> f);
  void SetOff(bool off);
  // The four bytes the version request reports (execution a.b, firmware
  // c.d); by default 1, 0, the firmware, 4.
  void SetVersion(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // A lying directory: the count it reports, and entry i's first page and pages.
  void LieCount(uint8_t n);
  void LieEntry(int i, uint16_t first, uint16_t pages);
  std::vector<uint16_t> SpeedWrites() const;  // values written to register 7
  std::vector<Bytes> Requests() const;        // every whole request taken
  size_t ArchiveCount() const;
  // The first page of archive i in the page space (firmware 3).
  uint16_t FirstPage(int i) const;

 private:
  Bytes Answer(const Bytes& req);
  Bytes Directory() const;
  mutable std::mutex m_;
  int firmware_;
  std::vector<Archive2> archives_;
  std::vector<uint16_t> first_;
  std::optional<uint8_t> lieCount_;
  std::optional<std::array<uint8_t, 4>> version_;
  std::vector<std::tuple<int, uint16_t, uint16_t>> lieEntries_;
  Bytes space_;  // the page space of firmware 3
  int current_ = 0;
  bool off_ = false;
  std::vector<Fault> faults_;
  std::vector<int> seen_;  // matching requests per fault
  std::vector<uint16_t> speed_;
  std::vector<Bytes> requests_;
};

// The bytes a ЮЩ-Н1 unit of this version stores for a meter image in its
// final order (the 10-byte block, b0, the header block of L bytes, rest).
Bytes Zln1Stored(const Bytes& image, int version, size_t headerL);

class Unit1 {
 public:
  // archives: the stored bytes of each archive (cut or padded to whole pages of 264).
  Unit1(int version, std::vector<Bytes> archives);
  sim::AnswerFn AnswerFunction();
  std::optional<sim::Reply> Take(Bytes& pending);
  void SetFaults(std::vector<Fault> f);
  void SetOff(bool off);
  bool Erased() const;
  // Set the page count byte of archive i in the directory (a lying or unknown count).
  void SetPageCount(int i, uint8_t pages);

 private:
  Bytes Page(size_t global) const;
  mutable std::mutex m_;
  int version_;
  std::vector<Bytes> archives_;
  Bytes directory_;
  size_t pos_ = 0;
  int last_ = -1;
  bool off_ = false, erased_ = false;
  std::vector<Fault> faults_;
  std::vector<int> seen_;
};

}  // namespace zlnsim

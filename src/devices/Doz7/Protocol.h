#pragma once

// The VKT-7 request and reply protocol: Modbus-like frames after a two-byte
// 0xFF 0xFF preamble, device address 0, reads (function 3) and writes
// (function 16) of the service registers 0x3FE9..0x3FFF, CRC-16/MODBUS.
//
// Doz7Protocol needs only a transport's function table and a channel
// handle. It checks every reply frame in one place (ExecuteCmd with
// PrepareDataAfterRead) and gives the reading procedure checked accessors
// for what it takes from a reply, so a reply shorter than its use is an
// error, never a read outside the buffer.
//
// The commands do not count attempts: the reading procedure counts them per
// step.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <vector>
#include <string>
#include <utility>

#include "runtime/Channel.h"
#include "runtime/DateTime.h"
#include "runtime/Modbus.h"
#include "devices/Doz7/Decoders.h"

// A whole reply frame as ExecuteCmd read it.
struct Doz7Reply {
  static constexpr int kSize = 260;  // the longest read reply
  uint8_t bytes[kSize] = {};
  int32_t length = 0;  // bytes of the last complete, checked frame; 0 after a failure

  bool IsException() const { return (bytes[1] & 0x80) != 0; }
  // The exception code of an exception reply.
  uint8_t ExceptionCode() const { return bytes[2]; }
  bool IsExceptionCode(uint8_t code) const { return length > 0 && IsException() && bytes[2] == code; }
  // Data bytes of a read reply (0 for write and exception replies).
  int32_t DataCount() const { return length > 0 && !IsException() && bytes[1] == 3 ? bytes[2] : 0; }
  const uint8_t* Data() const { return bytes + 3; }
  // The whole frame, for the decoders.
  std::span<const uint8_t> Frame() const { return {bytes, static_cast<size_t>(length)}; }
};


// A device date: day, month, year - 2000, hour (and minute, second).
struct Doz7Date {
  uint8_t day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
  // The date-time, or false when the bytes form no valid date.
  bool ToDateTime(TDateTime* out) const;
  static Doz7Date FromDateTime(TDateTime t);
};

// A request frame: preamble 0xFF 0xFF, address 0, function, data, CRC.
using Doz7Frame = std::vector<uint8_t>;

// The request of every command, built once: Doz7Protocol sends them over a
// transport, the modem-adapter module writes them as adapter packets.
namespace doz7req {
// The frame buffer of the plug-in's requests: the preamble and a packet of
// at most 255 bytes.
inline constexpr size_t kFrameBytes = 2 + 255;
// Throws std::length_error when the data does not fit a frame of
// `frameBytes` bytes.
Doz7Frame Build(uint8_t function, std::span<const uint8_t> data, size_t frameBytes = kFrameBytes);
Doz7Frame GetVersionServer();
Doz7Frame GetData();
Doz7Frame GetVersion();
Doz7Frame GetCurrentDB();
Doz7Frame GetActiveElements();
// At most 41 elements fit a request of kFrameBytes; more throw
// std::length_error (a larger frame buffer holds more, the count byte
// keeping 6 x elements in one byte).
Doz7Frame SetActiveElements(const Doz7ElementList& elements, size_t frameBytes = kFrameBytes);
Doz7Frame GetDateInterval();
Doz7Frame SetFlashSector(uint16_t sector);
Doz7Frame GetFlashSector();
Doz7Frame GetCurrentDate();
Doz7Frame SetCurrentDate(const uint8_t date[4]);
Doz7Frame SetDataType(uint8_t type);
}  // namespace doz7req

class Doz7Protocol {
 public:
  Doz7Protocol(stKS* ks, ChannelHandle channel) : ks_(ks), channel_(channel) {}

  // One exchange: clears the buffers, writes the frame, reads a reply whose
  // length follows from its own header, checks its CRC. True when a checked
  // reply (an exception reply included) is in `reply`. Transport failures
  // and 1002 pass through logged; anything else becomes 1003.
  bool ExecuteCmd(const uint8_t* frame, int32_t frameLength, Doz7Reply& reply);

  void GetVersionServer(Doz7Reply& reply);
  // Returns the model code (data byte 15); the version block is data 0..15.
  uint8_t GetVersion(Doz7Reply& reply);
  // Returns the current parameter database number: data byte 0 + 1.
  uint16_t GetCurrentDB(Doz7Reply& reply);
  void GetActiveElements(Doz7Reply& reply);
  // At most 41 elements fit a request; more fail with 1003.
  void SetActiveElements(Doz7Reply& reply, const Doz7ElementList& elements);
  bool GetDateInterval(Doz7Reply& reply);  // false on exception code 3
  // SetFlashSector and SetCurrentDate: false on exception code 3 (no such
  // sector or record); SetDataType and these two fail with 1003 on any
  // other exception answer, which the meter gives when it refuses.
  bool SetFlashSector(Doz7Reply& reply, uint16_t sector);  // false on exception code 3
  bool GetFlashSector(Doz7Reply& reply);
  void GetCurrentDate(Doz7Reply& reply);
  bool SetCurrentDate(Doz7Reply& reply, const uint8_t date[4]);  // false on exception code 3
  bool SetDataType(Doz7Reply& reply, uint8_t type);
  void GetData(Doz7Reply& reply);

  // Number of frames written (for tests and benchmarks).
  int64_t framesSent() const { return framesSent_; }

  // Called after each frame went out and before its reply is read: the
  // transfer's own work while the meter answers.
  void SetWhileAnswering(std::function<void()> work) { whileAnswering_ = std::move(work); }

 private:
  template <class Fn>
  auto Run(const char* name, Fn&& fn);
  void Send(const Doz7Frame& frame, Doz7Reply& reply);

  stKS* ks_;
  ChannelHandle channel_;
  int64_t framesSent_ = 0;
  std::function<void()> whileAnswering_;
};

// Data types selected with SetDataType.
enum Doz7DataType : uint8_t {
  kDoz7Hours = 0,
  kDoz7Days = 1,
  kDoz7Months = 2,
  kDoz7Totals = 3,
  kDoz7Current = 4,
  kDoz7CurrentTotals = 5,
  kDoz7Properties = 6,
};

// What the reading procedure takes from replies; each checks the reply's
// byte count first and fails with 1003 "Невозможно выполнить команду X()"
// (X the command whose reply it reads) when the reply is too short.

// The text-format flag: data byte 61 of the data answer after GetVersionServer.
int32_t Doz7TextFormat(const Doz7Reply& reply);
// The list of a GetActiveElements reply: byte count / 6 entries.
Doz7ElementList Doz7ActiveElements(const Doz7Reply& reply);
// A list to set as active elements: (element number, value length) pairs.
Doz7ElementList Doz7Elements(std::initializer_list<std::pair<uint32_t, int16_t>> items);
// The device clock of a GetCurrentDate reply (six bytes from firmware 0x27).
Doz7Date Doz7DeviceClock(const Doz7Reply& reply, uint8_t firmware);
// First hourly (data 0..3) and first daily (data 8..11) archive dates.
void Doz7ArchiveStart(const Doz7Reply& reply, Doz7Date* hours, Doz7Date* days);
// The signed 16-bit value at data byte 18 of a flash-sector reply.
int16_t Doz7FlashColdWater(const Doz7Reply& reply);
// The property bytes of a properties data answer (data byte 3i per element).
void Doz7Properties(const Doz7Reply& reply, Doz7ElementList& properties);
// The heat-unit text (UTF-8) of the unit element's data answer: with text
// format 0 seven OEM characters, with 1 a 16-bit length and the text;
// otherwise empty.
std::string Doz7UnitText(const Doz7Reply& reply, int32_t textFormat);
// 0 "Гкал", 1 "ГДж", 2 "MWh" (tested in that order), -1 none.
int32_t Doz7UnitCode(const std::string& unitText);

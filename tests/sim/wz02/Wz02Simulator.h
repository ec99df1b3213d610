#pragma once

// A Wz02 block device ("ЩЮ-02") on the far side of a link: identification
// (0x11: tag "WZ02", version word, kind byte, second byte), the settings and
// current registers (functions 3 and 4) big-endian as the device keeps them,
// and the archive request 0x41 answering up to the asked count of records
// from a day ring of 366 and an hour ring of 1081 slots, newest first, with
// the next index. Faults on demand, per function after `skip` requests.

#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "sim/StreamPeer.h"

namespace wz02sim {

using Bytes = std::vector<uint8_t>;

// The device's layouts, written here as data (never taken from the code
// under test): every field's byte offset, type and scale. Records are
// little-endian; the register blocks are given in host terms, a 2-byte field
// one register, a 4-byte field two registers with the high one first, and
// the device sends every register high byte first.
enum class Type { U8, U16, U32, F32 };
struct Field {
  const char* name;
  int at;
  Type type;
  double scale = 1;
};
// A 16-byte day or hour record.
inline constexpr Field kRecordLayout[] = {
    {"YEAR", 0, Type::U8},       {"MONTH", 1, Type::U8},   {"DAY", 2, Type::U8},       {"HOUR", 3, Type::U8},
    {"V1", 4, Type::F32},        {"P1", 8, Type::U8, 0.1}, {"TAU1", 9, Type::U16},     {"TAU1_HC", 11, Type::U16},
    {"ERR1", 13, Type::U8},      {"SYSERR1", 14, Type::U8}, {"EXTRA", 15, Type::U8}};
// The settings block (registers 40001-40008).
inline constexpr Field kSettingsLayout[] = {{"NUMBER", 0, Type::U32}, {"YEAR", 4, Type::U16},   {"MONTH", 6, Type::U16},
                                            {"DAY", 8, Type::U16},     {"HOUR", 10, Type::U16},  {"MINUTE", 12, Type::U16},
                                            {"SECOND", 14, Type::U16}};
// The current block (registers 30001-30034).
inline constexpr Field kCurrentLayout[] = {
    {"WORD0", 0, Type::U16},        {"YEAR", 2, Type::U16},         {"MONTH", 4, Type::U16},
    {"DAY", 6, Type::U16},          {"HOUR", 8, Type::U16},         {"MINUTE", 10, Type::U16},
    {"SECOND", 12, Type::U16},      {"WORD7", 14, Type::U16},       {"V1_WHOLE", 16, Type::U32},
    {"V1_FRACTION", 20, Type::F32}, {"REV_WHOLE", 24, Type::U32},   {"REV_FRACTION", 28, Type::F32},
    {"C1", 32, Type::F32},          {"TAU1", 36, Type::U32},        {"TAU1_HC", 40, Type::U32},
    {"P1", 44, Type::U16, 0.1},     {"ERR1", 46, Type::U16},        {"SYSERR1", 48, Type::U16},
    {"DAY_TOP", 50, Type::U16},     {"DAY_OLDEST", 52, Type::U16},  {"DAY_NEXT", 54, Type::U16},
    {"HOUR_TOP", 56, Type::U16},    {"HOUR_OLDEST", 58, Type::U16}, {"HOUR_NEXT", 60, Type::U16}};
inline constexpr size_t kSettingsImageBytes = 158;  // 79 registers
inline constexpr size_t kCurrentImageBytes = 84;    // 42 registers

// The layout's field of that name (its scale applied): from bytes, or into
// bytes (raw: the unscaled number). `deviceOrder`: registers high byte first.
double FieldValue(std::span<const Field> layout, const char* name, std::span<const uint8_t> bytes,
                  bool deviceOrder = false);
void PutField(std::span<const Field> layout, const char* name, std::span<uint8_t> bytes, double raw,
              bool deviceOrder = false);

// The device in host terms; the simulator answers from it in device order.
struct Device {
  uint8_t address = 1;  // answers it and address 0, under its own
  char tag[4] = {'W', 'Z', '0', '2'};
  uint16_t version = 1;
  uint8_t kind = 1;
  uint8_t second = 0;
  uint32_t number = 4321;
  int clock[6] = {24, 3, 15, 10, 20, 0};    // year - 2000, month, day, hour, minute, second
  int current[6] = {24, 3, 15, 10, 19, 58};
  uint32_t v1Whole = 1234;
  float v1Fraction = 0.5f;
  uint32_t reverseWhole = 7;
  float reverseFraction = 0.25f;
  float c1 = 1.5f;
  uint32_t tau1 = 600, tau1hc = 30;
  uint16_t p1Tenths = 45;
  uint16_t err1 = 0x30, syserr1 = 0x08;
  // Rings: highest slot, oldest, next; slot -> 16-byte record.
  uint16_t dayTop = 365, dayOldest = 0, dayNext = 0;
  uint16_t hourTop = 1080, hourOldest = 0, hourNext = 0;
  std::map<uint16_t, Bytes> days, hours;
};

// A 16-byte record (day when hour < 0), fields from seq.
Bytes Record(int year, int month, int day, int hour, int seq);
// A 16-byte record whose every field holds a value of its own (distinct
// bytes, widths and fields from seed to seed).
Bytes DistinctRecord(int year, int month, int day, int hour, int seed);

// The sample: days 1-14 March 2024 in day slots 360-365 and 0-7 (wrapped,
// next 8), hours of 14 March 00:00 to 15 March 09:00 in hour slots 0-33
// (next 34); the clock at 15 March 10:20.
Device SampleDevice();

// The blocks of a device in host order (the converted images) and as the
// device sends them (its register order).
Bytes SettingsImage(const Device& d);  // 158 bytes, host order
Bytes CurrentImage(const Device& d);   // 84 bytes, host order
Bytes DeviceSettings(const Device& d);  // 158 bytes, device order
Bytes DeviceCurrent(const Device& d);   // 84 bytes, device order
Bytes Ident(const Device& d);          // 8 bytes

struct Fault {
  enum Kind { Silent, BadCrc, CrcZero, Exception, MoreRecords, FewerRecords, BadRecord, WrongKind };
  Kind kind = Silent;
  uint8_t function = 0;  // 0: any
  int skip = 0;
  int count = 1;         // -1: all
  uint8_t code = 0;      // exception code
};

class Simulator {
 public:
  explicit Simulator(Device d) : dev_(std::move(d)) {}
  Bytes Respond(std::span<const uint8_t> request);
  static int RequestLength(std::span<const uint8_t> buf);

  void AddFault(const Fault& f);
  void ClearFaults();
  Device& device() { return dev_; }
  // Archive requests seen: kind, index, count.
  struct Asked {
    uint8_t kind;
    uint16_t index;
    uint8_t count;
  };
  std::vector<Asked> asked() const;
  // Every whole request received, in order.
  std::vector<Bytes> requests() const;
  int64_t bytesIn() const;
  int64_t bytesOut() const;

 private:
  Bytes Answer(std::span<const uint8_t> req);
  void ApplyFault(uint8_t function, uint8_t asked, Bytes& b);

  mutable std::mutex mu_;
  Device dev_;
  struct Active {
    Fault f;
    int seen = 0, applied = 0;
  };
  std::vector<Active> faults_;
  std::vector<Asked> asked_;
  std::vector<Bytes> requests_;
  int64_t in_ = 0, out_ = 0;
};

sim::AnswerFn AnswerFunction(Simulator& s, int baud = 0, int turnaroundMs = 0);

}  // namespace wz02sim

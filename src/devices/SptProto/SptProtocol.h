#pragma once

// The SPT-941/943 byte protocol: 9-byte requests built from eleven
// templates (start 0x10, address, function, four parameter bytes, the NOT
// of their 8-bit sum, end 0x16), answers of a fixed length per request with
// the same check, error answers (function 0x21) with a code, the wake-up
// sequence, the pause after each request that depends on the baud rate and
// the switch of the exchange speed.
//
// SptProtocol needs only a transport's function table and a channel
// handle. Every answer is read as a 3-byte head and one block of the exact
// remaining length; only the checksum is checked, and the function byte
// only for an error answer. Nothing is retried here except the ten attempts
// of the speed switch: the reading procedure repeats whole steps.

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "devices/SptProto/SptArchive.h"
#include "runtime/Channel.h"
#include "runtime/DateTime.h"

namespace spt {

inline constexpr uint8_t kStart = 0x10;
inline constexpr uint8_t kEnd = 0x16;
inline constexpr uint8_t kErrorFunction = 0x21;
inline constexpr int kRequestSize = 9;
// Large enough for every answer (two current-value answers of the SPT-943).
inline constexpr int kAnswerBuffer = 160;

// Function codes.
enum Function : uint8_t {
  kFnVersion = 0x3F,
  kFnParam = 0x45,
  kFnRead = 0x52,
  kFnSpeed = 0x42,
  kFnHour = 0x48,
  kFnDay = 0x59,
  kFnMonth = 0x4D,
};

// A request template: function code and the fixed parameter bytes 3..5.
struct SptRequestTemplate {
  uint8_t function;
  uint8_t fixed[3];
};
// The eleven templates, in the order of the requests: version, parameters
// 08, parameters 14, clock, device number, speed, current values, NS words,
// hour, day and month record.
enum TemplateIndex { kTplVersion, kTplParam08, kTplParam14, kTplDate, kTplDevNumber, kTplSpeed, kTplValues,
                     kTplNs, kTplHour, kTplDay, kTplMonth };
const std::array<SptRequestTemplate, 11>& SptRequestTemplates();

using Frame = std::array<uint8_t, kRequestSize>;

// Writes byte 7 (NOT of the 8-bit sum of bytes 1..6) and byte 8 (0x16).
void AppendSptChecksum(uint8_t* frame, int length = 7);
// A request from a template: the address in byte 1, `variable` from byte 3
// on, then the checksum and the end byte.
Frame BuildSptRequest(const SptRequestTemplate& t, uint8_t address, std::span<const uint8_t> variable = {});

// True when answer[n] is the NOT of the 8-bit sum of answer[1..n-1];
// otherwise JQException 1002 "Несовпадение контрольной суммы".
bool PrepareDataAfterRead(const uint8_t* answer, int n);
// The JQException of an error answer with this code (1100-1103, else 1108).
[[noreturn]] void RaiseSptError(uint8_t code);

// The number field parser: leading '0' characters dropped, "0" when
// nothing is left, blanks and control characters trimmed at both ends.
std::string TrimLeadingZeros(const char* text, int count);
// The field as a number; JQException 1003 "Невозможно выполнить команду
// <operation>()" when it is none.
int32_t SptNumberField(const uint8_t* answer, int at, int count, const char* operation);

// The pause after a request, in milliseconds: |baud / 4800 - 3| x 100,
// truncated.
int SptPauseMs(int32_t baud);
// The speed code of the speed switch (2400 0, 4800 1, 9600 2, 19200 3),
// or -1 for a rate the device does not switch to.
int SptSpeedCode(int32_t baud);
// The date n months back from `date`: each step moves back day by day until
// the month changes (landing on the last day of the previous month, same
// time of day).
TDateTime StepMonthsBack(int n, TDateTime date);
// Whether the protocol serves this model code.
inline bool IsSptModel(uint16_t model) { return model == kSpt941Model || model == kSpt943Model; }

// How long the protocol sleeps (pauses and the wake-up). The default sleeps
// the time asked, scaled by DORTEX_SPT_PAUSE_PERCENT when that is set.
using SleepFn = std::function<void(int ms)>;
void SptSleep(int ms);

// What the requests keep of the device.
struct SptDevice {
  uint8_t DeviceIdentity[archive_spt::kIdentitySize] = {};  // model code (low byte first), version byte
  int32_t VersionByte = 0;  // the version byte of the identification answer
  int32_t Qdim = 0;
  uint8_t SchemeByte[2] = {0, 0};
  TDateTime DeviceDate = 0;
  int32_t DevNum = 0;
  int32_t AttemptCounter = 1;  // 1 after every good data answer

  uint16_t Model() const { return static_cast<uint16_t>(DeviceIdentity[0] | (DeviceIdentity[1] << 8)); }
};

class SptProtocol {
 public:
  // address: the low byte of the command's address; baud: the line rate.
  SptProtocol(stKS* ks, ChannelHandle channel, uint8_t address, int32_t baud, SleepFn sleep = SptSleep);

  SptDevice& device() { return dev_; }
  const SptDevice& device() const { return dev_; }

  // ---- the requests (buf holds at least kAnswerBuffer bytes) ------------

  // block 0 identifies; 1 and 2 select the heat input of the following
  // record request (SPT-943 only; nothing is sent to an SPT-941). Block 0
  // fills DeviceIdentity and VersionByte.
  void GetVersion(uint8_t* buf, uint8_t block, uint16_t model);
  void GetParam08(uint8_t* buf, uint16_t model);
  void GetParam14(uint8_t* buf, uint16_t model);
  void GetCurrentDate(uint8_t* buf, uint16_t model);
  void GetDevNumber(uint8_t* buf, uint16_t model);
  // Up to ten attempts; the rate must have a speed code.
  void SetExchangeSpeed(uint8_t* buf, int32_t baud);
  // The local channel follows: its line state gets the new rate.
  void SendSpeed(int32_t baud);
  void GetCurrentValues(uint8_t* buf, uint16_t model);
  void GetCurrentNS(uint8_t* buf, uint16_t model);
  // true with the answer in buf; false after an error answer.
  bool ReadHourRecord(uint8_t* buf, int year1900, int month, int day, int hour, uint16_t model);
  bool ReadDayRecord(uint8_t* buf, int year1900, int month, int day, uint16_t model);
  bool ReadMonthRecord(uint8_t* buf, int year1900, int month, uint16_t model);

  // 24 bytes 0xFF, 150 ms apart, then a second of quiet.
  void WakeUpSpt();

  // Requests written (for tests and benchmarks).
  int64_t framesSent() const { return framesSent_; }

 private:
  // One exchange: data answer of n bytes into buf. An error answer returns
  // false when `errorIsFalse`, else raises its code.
  bool Exchange(const Frame& request, uint8_t* buf, int n, bool errorIsFalse);
  void Read(uint8_t* to, int count);
  bool RecordRead(uint8_t* buf, uint8_t function, std::span<const uint8_t> params, uint16_t model,
                  const char* name);
  template <class Fn>
  auto Guard(const char* name, Fn&& fn);
  static void RequireModel(uint16_t model);

  stKS* ks_;
  ChannelHandle channel_;
  uint8_t address_;
  int32_t baud_;
  SleepFn sleep_;
  SptDevice dev_;
  int64_t framesSent_ = 0;
};

}  // namespace spt

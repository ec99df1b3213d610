#pragma once

// The exchange layer of the byte-protocol Nrv meters, shared by every
// byte-protocol plug-in and module.
//
// Native mode: the computer writes one command byte; the meter answers with
// an echo of it, n data bytes and a big-endian 16-bit sum of the data bytes.
// Adapter mode: the maker's RS-232/RS-485 converter speaks Modbus RTU
// (WriteModbusPaket and CRC-16 of the runtime) and carries the meter's
// native answers in functions of its own (0x50 identification, 0x60 cold
// water temperature, 6 sleep mode).
//
// Every frame check lives here: PrepareDataAfterRead (echo, sum),
// PrepareDataAfterReadMB (CRC) and the answer checks of ExecuteCmd (address,
// function, count, exception). A request function either fills its buffer
// with a checked answer or throws JQException:
//   1001 echo (or Modbus address/function) mismatch, 1002 sum or CRC,
//   1003 "Невозможно выполнить команду <function>()" for any other failure,
//   1100-1108 Modbus exceptions, and the transport's own codes (2 "no answer").
// On a MOXA NPort link a failed request first drains what is left in the
// channel, so the next request starts clean.
//
// The layer keeps no attempt counter: the reading steps count their own
// attempts (plugin/store/StoreSteps.h, AttemptStep).
//
//   NrvExchange x(ks, channel, link);          // link: adapter mode, BIF, address, cold water
//   uint8_t id[14];
//   x.GetVersionTime(id);                       // id[11] is the model code
//   uint8_t page[26];
//   x.GetDayRecord(page);                       // the newest day page
//   x.GetArchPage(page, 11, kNrvDayPage);       // the next one (11 and 10 alternate)

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/Channel.h"

// Data-byte counts of one meter's native answers (the Nrv1 meter's by default).
struct NrvAnswerSizes {
  int version = 11;
  int current = 81;
  int day = 23;
  int hour = 18;
  // Adapter mode reads the current block and whole archive records too
  // (0x51 current, 0x52 days, 0x53 hours: start index from the newest, count).
  bool adapterRecords = false;
};

// Times the layer repeats a transaction the meter answers busy (1105, 1108)
// before the busy answer becomes the failure (NrvLinkSettings::busyRepeats).
inline constexpr int kNrvBusyRepeatsDefault = 20;
inline constexpr int kNrvBusyRepeats = kNrvBusyRepeatsDefault;

// What the command record gives the layer.
struct NrvLinkSettings {
  bool adapterMode = false;  // through the RS-232/RS-485 converter (Modbus frames)
  bool useBif = false;       // through the contactless interface adapter
  uint8_t address = 0;       // Modbus address of the converter-attached meter
  // The cold-water temperature as the host packs it: 0x40 | (tenths & 15),
  // 0x40 | (tenths >> 4).
  uint8_t coldWater[2] = {0x40, 0x40};
  // Busy answers (1105, 1108) taken before the busy answer becomes the
  // failure of the transaction.
  int busyRepeats = kNrvBusyRepeatsDefault;
  // Non-empty: every failed Modbus transaction writes an error line
  // "[ExecuteCmd] <exchangeLog> : <reply bytes in hex> <text>" (as many reply
  // bytes as the request had).
  std::string exchangeLog;
  // Non-empty (a meter's name in brackets and a space, "[НРВ-Н12] "): every
  // failure writes an error line "[<operation>] <failurePrefix><text>" - each
  // failed Modbus transaction (busy answers included) with its exception's
  // text, any other failure of a request with "Невозможно выполнить команду".
  std::string failurePrefix;
  // A failed request drains the channel on a modem link too, not only on an
  // NPort one.
  bool drainOnModem = false;
  // The channel's own failure (a JQException of the transport) while the
  // time-out is changed or the wake-up pulse is given reaches the caller as
  // it was raised, with no line; otherwise every failure there is the
  // helper's own 1003 ("SetTimeouts()", "SendSpeed()").
  bool channelFailuresPass = false;
};

// One kind of record a meter delivers in both modes: `size` bytes (echo,
// data, two sum bytes); native mode asks the first one with commandByte
// (after the end byte) and each next one with a page byte; adapter mode asks
// `function` {index low, index high, count} (no data when withIndex is
// false) and the answer carries count records from its offset 3, whose echo
// and sum are not checked. `name` names the request in its 1003 text.
struct NrvRecordKind {
  const char* name;
  int size;
  uint8_t commandByte;
  uint8_t function;
  bool withIndex = true;
};

// Native command bytes.
enum NrvCommandByte : uint8_t {
  kNrvVersionTime = 6,
  kNrvHourFirst = 7,
  kNrvCurrent = 8,
  kNrvSetTcw = 9,
  kNrvPageA = 10,
  kNrvPageB = 11,
  kNrvDayFirst = 12,
  kNrvEnd = 13,
  kNrvBif = 0x80,
};

// Page kinds of GetArchPage.
inline constexpr int kNrvHourPage = 7;
inline constexpr int kNrvDayPage = 12;


// Checks a native answer: buffer[0] must be the echo (1001); with check set,
// the sum of bytes 1..n must equal the big-endian word after them (1002).
void PrepareDataAfterRead(const uint8_t* buffer, int n, uint8_t echo, bool check = true);
// Checks the CRC of a Modbus answer of `length` bytes (CRC included): 1002
// "Несовпадение контрольной суммы" when it does not match.
bool PrepareDataAfterReadMB(const uint8_t* answer, int length);
// Throws the JQException of a Modbus exception code: 0..4 -> 1100..1104,
// 5 -> 1105, 6 -> 1108, any other -> 1100.
[[noreturn]] void RaiseModbusError(uint8_t code);

class NrvExchange {
 public:
  using SleepFn = std::function<void(int ms)>;
  // The failure text of a wake-up pulse (SendSpeed), whatever failed in it.
  static constexpr const char* kPulseFailed = "Невозможно выполнить команду SendSpeed()";

  NrvExchange(stKS* ks, ChannelHandle channel, NrvLinkSettings link, NrvAnswerSizes sizes = {});

  // The pauses of the layer (tests record them instead of waiting).
  void SetSleep(SleepFn sleep) { sleep_ = std::move(sleep); }
  // The pause after SetBIF's byte as the transfer makes it: a wait that a
  // cancel of the transfer ends early (true then). Without one, a pause.
  using BreakableWaitFn = std::function<bool(int ms)>;
  void SetBreakableWait(BreakableWaitFn wait) { breakableWait_ = std::move(wait); }
  const NrvLinkSettings& Link() const { return link_; }
  const NrvAnswerSizes& Sizes() const { return sizes_; }
  // Families whose record lengths depend on the model set them once the
  // identification named it.
  void SetSizes(NrvAnswerSizes sizes) { sizes_ = sizes; }

  // ---- requests ----------------------------------------------------------
  // Identification (version + 3 bytes); sets ModelCode() from byte 11.
  void GetVersionTime(uint8_t* buffer);
  // The first page of a block (current + 3, day + 3, hour + 3 bytes). In
  // adapter mode they do nothing, unless the sizes say adapterRecords: then
  // `count` records from `start` (0 = the newest) arrive end to end, each as
  // the native answer (the frame's CRC checked, not the records' sums).
  void GetCurrentParam(uint8_t* buffer);
  void GetDayRecord(uint8_t* buffer, int count = 1, int start = 0);
  void GetHourRecord(uint8_t* buffer, int count = 1, int start = 0);
  // The next archive page with command byte 10 or 11; kind kNrvHourPage
  // reads an hour page, any other kind a day page. Adapter mode (with
  // adapterRecords): `count` records from `start`, as above.
  void GetArchPage(uint8_t* buffer, uint8_t commandByte, int kind, int count = 1, int start = 0);
  // Records of a kind (see NrvRecordKind): the first (newest) one, or the
  // next ones with a page byte (native mode: one record; adapter mode:
  // `count` records from `index`, 0 the newest). Returns the bytes
  // delivered (size x count in adapter mode, size in native mode).
  int ReadRecords(const NrvRecordKind& kind, uint8_t* buffer, int count = 1, int index = 0);
  int ReadNextRecords(const NrvRecordKind& kind, uint8_t pageByte, uint8_t* buffer, int count = 1, int index = 0);
  // Writes the cold-water temperature.
  void SetTCW();
  void SetEnd();
  // BIF wake-up with (UseBIF) and without (SetBIF) the echo check; SetBIF
  // then waits 3100 ms, less when the transfer is cancelled meanwhile.
  void UseBIF();
  void SetBIF();
  // The line-control pulse that wakes the BIF adapter. A line that refuses
  // RTS (SetRTS or ClrRTS throws, as a port without modem-control lines
  // does, or returns a negative result, as a device server that does not
  // confirm the line change does) fails this call; from then on this
  // exchange's wake-ups send their bytes without the pulse.
  void SendSpeed();
  // The text of the line's refusal of the pulse; empty while none came.
  const std::string& PulseRefused() const { return pulseRefused_; }
  // Replaces the channel's total read time-out; returns the previous one.
  int32_t SetTimeouts(int32_t ms);
  // Adapter mode only: Modbus function 6, register 3, value.
  void SetSleepMode(uint8_t value);

  // Adapter mode: one Modbus transaction; returns the answer's length.
  int ExecuteCmd(const uint8_t* request, int requestLength, uint8_t* answer, int capacity);

  uint8_t ModelCode() const { return modelCode_; }
  // Bytes the channel delivered (for the benchmark).
  int64_t BytesRead() const { return bytesRead_; }

 private:
  template <class Fn>
  void Request(const char* name, Fn&& fn);
  void Read(uint8_t* buffer, int count);
  void Write(uint8_t byte);
  void Clear();
  void Drain();
  // The error line of a failure that is no JQException (with failurePrefix).
  void LogFailure(const char* name) const;
  // 1003 for `name`, with its error line.
  [[noreturn]] void FailLogged(const char* name) const;
  void Ask(uint8_t commandByte, uint8_t* buffer, int n, bool end);
  int Transaction(const uint8_t* request, int requestLength, uint8_t* answer, int capacity);
  // `count` records of recordSize bytes from `start` (withIndex: the request
  // carries {start low, start high, count}; else no data, one record).
  void AdapterRecords(const char* name, uint8_t function, uint8_t* buffer, int recordSize, int count, int start,
                      bool withIndex = true);
  int Modbus(uint8_t function, const uint8_t* data, uint16_t length, uint8_t* answer, int capacity);
  void Pause(int ms);
  // SetRTS or ClrRTS; a refusal (a throw or a negative result) is
  // remembered (PulseRefused) and passed on.
  void Rts(TChannelOp op, const char* name);
  void WarnPulseRefused() const;

  stKS* ks_;
  ChannelHandle channel_;
  NrvLinkSettings link_;
  NrvAnswerSizes sizes_;
  SleepFn sleep_;
  BreakableWaitFn breakableWait_;
  uint8_t modelCode_ = 0;
  int64_t bytesRead_ = 0;
  std::string pulseRefused_;
  bool pulseOwnFailure_ = false;  // the pulse failed by a refusal of the line
};

#pragma once

// The link of the two adapters (ЯЖ-01 modem adapter, ЦЯ-01 line adapter):
// one request and one checked answer per transaction over the channel the
// host opened, the parameter numbers of both adapters and the meter scripts
// the adapter runs against the meter behind it.
//
// Request: address, function, parameter index, parameter number, n, n data
// bytes, CRC-16/MODBUS (low byte first). Answer: the same layout, or an
// error answer of six bytes (address, function | 0x80, parameter number,
// error code, CRC). An answer that carries another parameter number is read
// whole and passed over, at most kMaxDiscarded times in one transaction (a
// line that keeps sending them would otherwise hold the read forever). An
// error answer is raised whatever parameter it carries.
// Every failure is a JQException: 1002 bad CRC, 1100-1106 the adapter's
// error codes, 1003 a chatty line or a short answer, and the transport's
// own codes unchanged.

#include <cstdint>
#include <span>
#include <vector>

#include "runtime/Channel.h"
#include "runtime/JQException.h"

namespace qjxq {

using Bytes = std::vector<uint8_t>;

enum class Adapter { Qj, Xq };  // ЯЖ-01, ЦЯ-01

inline constexpr uint8_t kQjAddress = 21;   // the ЯЖ-01 answers at 21
inline constexpr uint8_t kBroadcast = 255;  // ЦЯ-01: every adapter, none answers
inline constexpr size_t kAnswerSize = 1020;
inline constexpr int kMaxDiscarded = 8;
// Read time-out while the adapter wakes the meter behind it.
inline constexpr int32_t kActivateTimeoutMs = 9000;

enum Function : uint8_t { kFnConnect = 0, kFnRead = 3, kFnWrite = 16 };

// What a request is about; each has one index and a parameter number per
// adapter (none: -1).
enum class Role {
  Connect,
  General,
  Activate,
  EndExchange,
  Script,
  LineTimes,
  RtcCorrection,
  NewAddress,
  Clock,
  DeviceList,
  InitString,
  OkString,
  AnswerString,
  RingString,
};

uint8_t ParamIndex(Role role);
int ParamNumber(Adapter adapter, Role role);

// The request frame with its CRC.
Bytes BuildRequest(uint8_t address, uint8_t function, uint8_t index, uint8_t param, std::span<const uint8_t> data);
// The request of a role: function 0 for Connect, `function` otherwise. An
// adapter without that parameter is a 1003 "Невозможно выполнить команду
// ExecuteCmd()".
Bytes BuildRoleRequest(Adapter adapter, uint8_t address, Role role, uint8_t function, std::span<const uint8_t> data);

// Answer check: false when the answer is for another parameter; 1002
// "Несовпадение контрольной суммы" when its CRC is wrong.
bool PrepareDataAfterRead(const uint8_t* answer, uint8_t param);
// The exception of an adapter error code: 0-4 -> 1100-1104, 6 -> 1105,
// 11 -> 1106; any other code is a general failure 1100.
[[noreturn]] void RaiseDeviceException(uint8_t code);

// ---- meter scripts -------------------------------------------------------------------------

// The meter command that asks record k+1 after record k asked with c.
uint8_t NextRecordCommand(uint8_t c);
Bytes MeterCurrentScript(uint8_t length);
// b records of a bytes, the first asked with `first`, the next ones by
// NextRecordCommand from `chainFrom`. The extended form repeats one pair.
Bytes MeterRecordsScript(uint8_t a, uint8_t first, uint8_t chainFrom, uint8_t b, bool extended);
Bytes MeterTcwScript(uint8_t lo, uint8_t hi);

// ---- the transaction -------------------------------------------------------------------------

class AdapterLink {
 public:
  AdapterLink(stKS* ks, ChannelHandle channel, Adapter adapter);
  // The channel of the next transactions (a transfer may be re-keyed).
  void Bind(stKS* ks, ChannelHandle channel) {
    ks_ = ks;
    channel_ = channel;
  }

  // ЦЯ-01: the line direction is switched with RTS around each answer (the
  // first frame read is the echo of the request).
  void SetSoftRxTx(bool on) { softRxTx_ = on; }

  // One transaction; `request` holds the frame without its CRC. The answer
  // buffer (kAnswerSize bytes) receives the answer. Returns false without
  // reading when a ЦЯ-01 request went to the broadcast address: nothing
  // answers, the buffer is left as it was.
  bool ExecuteCmd(std::span<const uint8_t> request, uint8_t* answer);

  // Replaces the read total time-out of the channel; returns the old one.
  // A transport without time-out functions keeps its time-out (returns -1),
  // and so does every transport but the COM port on the ЯЖ-01.
  // Failures: 1003 "Невозможно выполнить команду SetTimeouts()".
  int32_t SetTimeouts(int32_t ms);
  void RestoreTimeouts(int32_t old);

  // Code of the last transport failure that forbids a retry (107), or 0.
  bool NoRetry() const { return noRetry_; }
  int64_t BytesOnWire() const { return bytes_; }
  Adapter Kind() const { return adapter_; }

 private:
  void ReadExact(uint8_t* to, int32_t count);
  // One frame (normal or error answer) into answer; returns its length.
  void ReadFrame(uint8_t* answer);
  void Transact(std::span<const uint8_t> request, uint8_t* answer);
  void Drain();

  stKS* ks_;
  ChannelHandle channel_;
  Adapter adapter_;
  bool softRxTx_ = false;
  bool noRetry_ = false;
  int64_t bytes_ = 0;
};

// Transport code after which no request is repeated.
inline constexpr int32_t kNoRetryCode = 107;

}  // namespace qjxq

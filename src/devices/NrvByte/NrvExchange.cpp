/*
 * Turns one request of a meter into bytes on the channel and hands back an answer that passed its
 * checks, or throws. Most requests run as a lambda inside Request, which sorts the failures.
 * Natively the lambda goes through Ask: end byte where wanted, command byte, read, echo and sum
 * check. In adapter mode it goes through Modbus and ExecuteCmd, which repeats busy answers, down
 * to Transaction, which reads and checks one frame. The BIF wake-ups share a remembered refusal of
 * the RTS pulse, so a later wake-up on the same exchange takes a different path.
 */
#include "devices/NrvByte/NrvExchange.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"
#include "runtime/Logging.h"
#include "runtime/Modbus.h"

namespace {

std::string FailedText(const char* name) { return std::string("Невозможно выполнить команду ") + name + "()"; }

[[noreturn]] void Fail(const char* name) { throw JQException(jq::kCommandFailed, FailedText(name)); }

// Holds the longest frame a one-byte count allows: 3 header bytes, 255 data bytes and 2 CRC bytes.
constexpr int kModbusBuffer = 260;
constexpr int kShortAnswerBuffer = 32;

}  // namespace

// The buffer must hold n + 3 bytes. With n = 2 and data 0x01 0xFF the sum is 0x0100, so buffer[3]
// must be 0x01 and buffer[4] 0x00. The echo itself is not part of the sum.
void PrepareDataAfterRead(const uint8_t* buffer, int n, uint8_t echo, bool check) {
  if (buffer[0] != echo) throw jq::Make(jq::kEchoMismatch);
  if (!check) return;
  uint32_t sum = 0;
  for (int i = 1; i <= n; ++i) sum += buffer[i];
  if (sum != static_cast<uint32_t>(buffer[n + 1] << 8 | buffer[n + 2])) throw jq::Make(jq::kChecksumMismatch);
}

// The CRC covers the bytes before the last two and is stored low byte first, the reverse of the
// native sum. The length test keeps length - 2 above zero.
bool PrepareDataAfterReadMB(const uint8_t* answer, int length) {
  if (length < 3) throw jq::Make(jq::kChecksumMismatch);
  const uint16_t crc = CalcCrc16(answer, length - 2);
  // A stored CRC of 0x0000 is refused even where it matches.
  const uint16_t stored = static_cast<uint16_t>(answer[length - 2] | answer[length - 1] << 8);
  if (crc != stored || stored == 0) throw jq::Make(jq::kChecksumMismatch);
  return true;
}

// Codes 5 and 6 carry the same text and differ in the exception's code; ExecuteCmd repeats the
// transaction for both.
void RaiseModbusError(uint8_t code) {
  switch (code) {
    case 1: throw JQException(jq::kModbusBadFunction, "Недопустимый(неподдерживаемый) код команды");
    case 2: throw JQException(jq::kModbusBadRegister, "Недопустимый(неверный) номер регистра");
    case 3: throw JQException(jq::kModbusBadValue, "Недопустимое значение в поле данных");
    case 4: throw JQException(jq::kModbusDeviceFailure, "Внутренняя ошибка прибора");
    case 5: throw JQException(jq::kModbusBusy, "Устройство занято");
    case 6: throw JQException(jq::kModbusAccessDenied, "Устройство занято");
    default: throw JQException(jq::kModbusGeneral, "Общая ошибка(без конкретизации причины)");
  }
}

NrvExchange::NrvExchange(stKS* ks, ChannelHandle channel, NrvLinkSettings link, NrvAnswerSizes sizes)
    : ks_(ks), channel_(channel), link_(link), sizes_(sizes) {}

void NrvExchange::Pause(int ms) {
  if (sleep_)
    sleep_(ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A JQException keeps its code and text, because callers and ExecuteCmd's repeat rule tell
// failures apart by them; any other exception becomes the 1003 naming the request. Requests can
// nest: Ask runs SetEnd inside the lambda of its caller, so an inner failure passes through here
// twice.
template <class Fn>
void NrvExchange::Request(const char* name, Fn&& fn) {
  try {
    if (!ks_ || !channel_) throw jq::Make(jq::kNoChannel);
    fn();
  } catch (const JQException&) {
    if (ks_ && (ks_->Kind == kTransportNPort || (link_.drainOnModem && ks_->Kind == kTransportModem))) Drain();
    throw;
  } catch (...) {
    LogFailure(name);
    Fail(name);
  }
}

// What it throws is a JQException, so an enclosing Request passes it on without writing a second
// error line.
void NrvExchange::FailLogged(const char* name) const {
  LogFailure(name);
  Fail(name);
}

void NrvExchange::LogFailure(const char* name) const {
  if (!link_.failurePrefix.empty())
    LogError(std::string("[") + name + "] " + link_.failurePrefix + "Невозможно выполнить команду");
}

void NrvExchange::Read(uint8_t* buffer, int count) {
  // A short answer leaves zeros, which the echo and sum checks refuse.
  std::memset(buffer, 0, static_cast<size_t>(count));
  // A result of 0 means silence. A channel without ReadBuffer is reported the same way.
  if (!ks_->ReadBuffer || ks_->ReadBuffer(channel_, buffer, count) == 0) throw jq::Make(jq::kNoAnswer);
  bytesRead_ += count;
}

void NrvExchange::Write(uint8_t byte) {
  if (ks_->WriteByte)
    ks_->WriteByte(channel_, byte);
  else
    ks_->WriteBuffer(channel_, &byte, 1);
}

void NrvExchange::Clear() {
  if (ks_->ClearInputBuffer) ks_->ClearInputBuffer(channel_);
}

// Swallows its own failures, since it runs while another error is being reported and a throw from
// here would replace that error. One call takes at most 1024 bytes.
void NrvExchange::Drain() {
  try {
    uint8_t rest[1024];
    if (ks_ && ks_->ReadBuffer) ks_->ReadBuffer(channel_, rest, sizeof rest);
  } catch (...) {
  }
}

void NrvExchange::SetEnd() {
  if (link_.adapterMode) return;
  Request("SetEnd", [&] {
    Clear();
    Write(kNrvEnd);
    // Reads past Read() on purpose: a meter silent after the end byte must not turn into the "no
    // answer" failure.
    try {
      uint8_t b;
      ks_->ReadBuffer(channel_, &b, 1);
    } catch (...) {
      // Whatever the meter answers to the end byte, or nothing at all.
    }
  });
}

// n counts the data bytes alone; the buffer needs three more for echo and sum, so a day record of
// 23 is read as 26 bytes.
void NrvExchange::Ask(uint8_t commandByte, uint8_t* buffer, int n, bool end) {
  if (end) SetEnd();
  // Cleared again after SetEnd, because a late reply to the end byte would otherwise be taken for
  // this command's echo.
  Clear();
  Write(commandByte);
  Read(buffer, n + 3);
  PrepareDataAfterRead(buffer, n, commandByte);
}

void NrvExchange::GetVersionTime(uint8_t* buffer) {
  Request("GetVersionTime", [&] {
    const int n = sizes_.version;
    if (!link_.adapterMode) {
      Ask(kNrvVersionTime, buffer, n, !link_.useBif);
    } else {
      uint8_t answer[kModbusBuffer];
      int length = Modbus(0x50, nullptr, 0, answer, sizeof answer);
      // The converter relays the meter's native answer; the frame's CRC is
      // its check (the relayed echo and sum are taken as they come, as in
      // every converter record). An answer too short to carry it is refused
      // rather than copied past its end.
      if (length < n + 3 + 5 || answer[2] < n + 3) FailLogged("GetVersionTime");
      // With n = 11 the frame must be at least 19 bytes long: 3 of header, 14 of native answer, 2
      // of CRC. The 14 bytes land in the buffer laid out as Ask would leave them, so callers parse
      // both modes alike.
      std::memcpy(buffer, answer + 3, static_cast<size_t>(n + 3));
    }
    // Set after the checks, so a failed identification leaves the previous model code in place.
    modelCode_ = buffer[11];
  });
}

// recordSize is the whole record with echo and sum. At 26 bytes a record, 9 records (234 bytes)
// fit one answer and 10 (260) are refused before anything is sent.
void NrvExchange::AdapterRecords(const char* name, uint8_t function, uint8_t* buffer, int recordSize, int count,
                                 int start, bool withIndex) {
  // One answer carries at most 255 data bytes; the count must fill it exactly.
  if (count < 1 || count * recordSize > 255 || start < 0 || start > 0xFFFF) FailLogged(name);
  // The start index goes low byte first: 300 is sent as 0x2C 0x01.
  const uint8_t data[3] = {static_cast<uint8_t>(start & 0xFF), static_cast<uint8_t>(start >> 8),
                           static_cast<uint8_t>(count)};
  uint8_t answer[kModbusBuffer];
  const int length = Modbus(function, data, withIndex ? 3 : 0, answer, sizeof answer);
  if (answer[2] != count * recordSize || length != answer[2] + 5) FailLogged(name);
  std::memcpy(buffer, answer + 3, static_cast<size_t>(count * recordSize));
}

void NrvExchange::GetCurrentParam(uint8_t* buffer) {
  if (link_.adapterMode && !sizes_.adapterRecords) return;
  Request("GetCurrentParam", [&] {
    if (link_.adapterMode)
      AdapterRecords("GetCurrentParam", 0x51, buffer, sizes_.current + 3, 1, 0, false);
    else
      Ask(kNrvCurrent, buffer, sizes_.current, true);
  });
}

// Natively count and start are ignored and one record arrives; in adapter mode the buffer must
// hold count times (day + 3) bytes.
void NrvExchange::GetDayRecord(uint8_t* buffer, int count, int start) {
  if (link_.adapterMode && !sizes_.adapterRecords) return;
  Request("GetDayRecord", [&] {
    if (link_.adapterMode)
      AdapterRecords("GetDayRecord", 0x52, buffer, sizes_.day + 3, count, start);
    else
      Ask(kNrvDayFirst, buffer, sizes_.day, true);
  });
}

void NrvExchange::GetHourRecord(uint8_t* buffer, int count, int start) {
  if (link_.adapterMode && !sizes_.adapterRecords) return;
  Request("GetHourRecord", [&] {
    if (link_.adapterMode)
      AdapterRecords("GetHourRecord", 0x53, buffer, sizes_.hour + 3, count, start);
    else
      Ask(kNrvHourFirst, buffer, sizes_.hour, true);
  });
}

// Sends no end byte, unlike the first-page requests. The native position follows from the page
// byte; in adapter mode commandByte is unused and start gives the position.
void NrvExchange::GetArchPage(uint8_t* buffer, uint8_t commandByte, int kind, int count, int start) {
  if (link_.adapterMode && !sizes_.adapterRecords) return;
  const bool hours = kind == kNrvHourPage;
  Request("GetArchPage", [&] {
    if (link_.adapterMode) {
      Clear();
      AdapterRecords("GetArchPage", hours ? 0x53 : 0x52, buffer, (hours ? sizes_.hour : sizes_.day) + 3, count, start);
    } else {
      Ask(commandByte, buffer, hours ? sizes_.hour : sizes_.day, false);
    }
  });
}

// kind.size already includes echo and sum, while Ask adds them itself, hence the minus 3: a size
// of 26 is asked as 23 and read as 26.
int NrvExchange::ReadRecords(const NrvRecordKind& kind, uint8_t* buffer, int count, int index) {
  int delivered = 0;
  Request(kind.name, [&] {
    if (!link_.adapterMode) {
      Ask(kind.commandByte, buffer, kind.size - 3, true);
      delivered = kind.size;
      return;
    }
    // A function without an index sends no count either, so it can deliver one record whatever the
    // caller asked for.
    const int n = kind.withIndex ? count : 1;
    AdapterRecords(kind.name, kind.function, buffer, kind.size, n, index, kind.withIndex);
    delivered = kind.size * n;
  });
  return delivered;
}

// Failures carry the name "GetOddPage" instead of kind.name, whichever kind is read.
int NrvExchange::ReadNextRecords(const NrvRecordKind& kind, uint8_t pageByte, uint8_t* buffer, int count, int index) {
  int delivered = 0;
  Request("GetOddPage", [&] {
    if (!link_.adapterMode) {
      Ask(pageByte, buffer, kind.size - 3, false);
      delivered = kind.size;
      return;
    }
    const int n = kind.withIndex ? count : 1;
    AdapterRecords("GetOddPage", kind.function, buffer, kind.size, n, index, kind.withIndex);
    delivered = kind.size * n;
  });
  return delivered;
}

// For 20.5 degrees (205 tenths, 0xCD) the host's bytes are 0x4D and 0x4C. In adapter mode 0x4C
// shifted left by 4, joined with 0x4D and 0x40, gives 0x4CD, which is cut to 0xCD.
void NrvExchange::SetTCW() {
  Request("SetTCW", [&] {
    if (link_.adapterMode) {
      // The converter takes the host's two bytes as one: the temperature in
      // tenths of a degree with the mark 0x40, kept to 8 bits.
      const uint8_t marked = static_cast<uint8_t>(link_.coldWater[1] << 4 | link_.coldWater[0] | 0x40);
      uint8_t answer[kShortAnswerBuffer];
      Modbus(0x60, &marked, 1, answer, sizeof answer);
      return;
    }
    if (!link_.useBif) SetEnd();
    const uint8_t bytes[3] = {kNrvSetTcw, link_.coldWater[0], link_.coldWater[1]};
    // The meter must echo one byte before the next is sent. Clearing first keeps an older byte
    // from passing as the echo.
    for (uint8_t b : bytes) {
      Clear();
      Write(b);
      if (ks_->ReadByte(channel_) != b) throw jq::Make(jq::kEchoMismatch);
    }
  });
}

// Any failure stores its text in pulseRefused_, which makes later SendSpeed calls skip the pulse.
// An exception raised by the line itself leaves as it came when channelFailuresPass is set; a
// missing operation, a negative result or any other failure leaves as 1003.
void NrvExchange::Rts(TChannelOp op, const char* name) {
  bool raised = false;  // the line's own exception, not a refusal by result
  try {
    if (!op) Fail(name);
    int32_t r = 0;
    try {
      r = op(channel_);
    } catch (const JQException&) {
      raised = true;
      throw;
    }
    // A device server's line call returns its negative result code instead
    // of raising it (a server that does not confirm the line change, or
    // whose command connection is gone): a refusal as much as a port's throw.
    if (r < 0) Fail(name);
    return;
  } catch (const JQException& e) {
    pulseRefused_ = e.text;
    if (raised && link_.channelFailuresPass) {
      WarnPulseRefused();
      throw;
    }
  } catch (...) {
    pulseRefused_ = FailedText(name);
  }
  WarnPulseRefused();
  // Tells SendSpeed that this JQException was made here, so that it is not passed on as the
  // channel's own.
  pulseOwnFailure_ = true;
  throw JQException(jq::kCommandFailed, pulseRefused_);
}

void NrvExchange::WarnPulseRefused() const {
  LogWarning("[SendSpeed] " + link_.failurePrefix + pulseRefused_ +
             ": линия не дает импульс RTS, прибор будится без него");
}

// ks_ must be set; UseBIF and SetBIF call this inside Request, which has checked it. The first
// refusal ends the call before the bytes are sent; a repeated call finds pulseRefused_ filled,
// skips both RTS steps and carries on with the byte for 4800 baud and the 600 ms pause.
void NrvExchange::SendSpeed() {
  if (link_.adapterMode) return;
  // The exchange outlives one wake-up, so a refusal from an earlier call must not colour this one.
  pulseOwnFailure_ = false;
  try {
    DCB dcb;
    if (ks_->GetChannelState) ks_->GetChannelState(channel_, &dcb);
    // A line that refused the pulse once is not asked for it again: the
    // wake-up goes on with its bytes.
    if (pulseRefused_.empty()) {
      Rts(ks_->SetRTS, "SetRTS");
      Pause(800);
      Rts(ks_->ClrRTS, "ClrRTS");
      Pause(100);
    }
    if (dcb.BaudRate == 4800) Write(0xFF);
    Pause(600);
  } catch (const JQException&) {
    if (link_.channelFailuresPass && !pulseOwnFailure_) throw;
    LogFailure("SendSpeed");
    throw JQException(jq::kCommandFailed, kPulseFailed);
  } catch (...) {
    // Any other failure of the pulse is its own.
    LogFailure("SendSpeed");
    throw JQException(jq::kCommandFailed, kPulseFailed);
  }
}

// Reads the current settings first so that the other time-outs stay as they were. In adapter mode
// nothing is changed and ms itself is returned.
int32_t NrvExchange::SetTimeouts(int32_t ms) {
  if (link_.adapterMode) return ms;
  try {
    COMMTIMEOUTS t;
    ks_->GetChannelTimeouts(channel_, &t);
    const int32_t previous = static_cast<int32_t>(t.ReadTotalTimeoutConstant);
    t.ReadTotalTimeoutConstant = static_cast<uint32_t>(ms);
    ks_->SetChannelTimeouts(channel_, &t);
    return previous;
  } catch (const JQException&) {
    if (link_.channelFailuresPass) throw;
    LogFailure("SetTimeouts");
    Fail("SetTimeouts");
  } catch (...) {
    LogFailure("SetTimeouts");
    Fail("SetTimeouts");
  }
}

void NrvExchange::UseBIF() {
  if (link_.adapterMode) return;
  Request("UseBIF", [&] {
    SendSpeed();
    // Comes after the pulse, so a failed pulse leaves the time-out untouched.
    const int32_t previous = SetTimeouts(6000);
    // Puts the old time-out back on success and on a throw alike. On a throw this happens before
    // Request's handler runs, so its drain does not wait under the 6000 ms setting. The destructor
    // catches everything because an exception leaving it would end the program.
    struct Restore {
      NrvExchange* x;
      int32_t ms;
      ~Restore() {
        try {
          x->SetTimeouts(ms);
        } catch (...) {
        }
      }
    } restore{this, previous};
    Clear();
    Write(kNrvBif);
    if (ks_->ReadByte(channel_) != kNrvBif) throw jq::Make(jq::kEchoMismatch);
  });
}

// The reply to the wake-up byte is read and dropped, so silence is no failure here. The result of
// the breakable wait is ignored too: a cancel shortens the pause but raises nothing.
void NrvExchange::SetBIF() {
  if (link_.adapterMode) return;
  Request("SetBIF", [&] {
    SendSpeed();
    Clear();
    Write(kNrvBif);
    try {
      ks_->ReadByte(channel_);
    } catch (...) {
    }
    // The adapter settles; a cancel of the transfer ends the wait early.
    if (breakableWait_)
      breakableWait_(3100);
    else
      Pause(3100);
  });
}

void NrvExchange::SetSleepMode(uint8_t value) {
  if (!link_.adapterMode) return;
  try {
    // Register and value go high byte first, as Modbus function 6 has them, unlike the start index
    // in AdapterRecords.
    const uint8_t data[4] = {0, 3, 0, value};
    uint8_t answer[kShortAnswerBuffer];
    Modbus(6, data, 4, answer, sizeof answer);
  } catch (const JQException&) {
    throw;
  } catch (...) {
    LogFailure("SetSleepMode");
    Fail("SetSleepMode");
  }
}

int NrvExchange::Modbus(uint8_t function, const uint8_t* data, uint16_t length, uint8_t* answer, int capacity) {
  uint8_t request[255];
  // Passed in as the room in request and used afterwards as the length of the finished frame.
  int32_t requestLength = sizeof request;
  if (!WriteModbusPaket(request, &requestLength, link_.address, function, data, length)) FailLogged("ExecuteCmd");
  return ExecuteCmd(request, requestLength, answer, capacity);
}

int NrvExchange::ExecuteCmd(const uint8_t* request, int requestLength, uint8_t* answer, int capacity) {
  auto log = [&](const std::string& text) {
    if (!link_.failurePrefix.empty()) LogError("[ExecuteCmd] " + link_.failurePrefix + text);
    if (link_.exchangeLog.empty()) return;
    static const char kHex[] = "0123456789ABCDEF";
    std::string bytes;
    // Bounded by capacity too, since a request may be longer than the answer buffer.
    for (int i = 0; i < std::min(requestLength, capacity); ++i)
      bytes += {kHex[answer[i] >> 4], kHex[answer[i] & 0x0F], ' '};
    LogError("[ExecuteCmd] " + link_.exchangeLog + " : " + bytes + text);
  };
  // busyRepeats counts transactions in total, not extra ones: with 3, the busy answers at busy = 0
  // and 1 are repeated and the one at 2 is thrown. A value of 0 or 1 still makes one transaction.
  for (int busy = 0;; ++busy) {
    try {
      return Transaction(request, requestLength, answer, capacity);
    } catch (const JQException& e) {
      // Logged before the repeat decision, so a busy answer that is later overcome leaves its line
      // as well.
      log(e.what());
      const bool isBusy = e.code == jq::kModbusBusy || e.code == jq::kModbusAccessDenied;
      if (!isBusy || busy + 1 >= link_.busyRepeats) throw;
    } catch (const std::exception& e) {
      log(link_.failurePrefix.empty() ? std::string(e.what())
                                      : std::string("Невозможно выполнить команду [") + e.what() + "]");
      Fail("ExecuteCmd");
    } catch (...) {
      log(link_.failurePrefix.empty() ? std::string() : std::string("Невозможно выполнить команду []"));
      Fail("ExecuteCmd");
    }
  }
}

int NrvExchange::Transaction(const uint8_t* request, int requestLength, uint8_t* answer, int capacity) {
  if (!ks_ || !channel_) throw jq::Make(jq::kNoChannel);
  // 8 bytes is the full answer to function 6; the 5 bytes of an exception answer fit as well.
  if (capacity < 8) Fail("ExecuteCmd");
  Clear();
  if (ks_->ClearOutputBuffer) ks_->ClearOutputBuffer(channel_);
  // Modbus RTU tells frames apart by silence on the line, so the request must not follow earlier
  // traffic directly.
  Pause(20);
  ks_->WriteBuffer(channel_, request, requestLength);
  // The first three bytes (address, function, then count or exception code) decide how many more
  // to read.
  Read(answer, 3);
  // The mask lets an exception answer through, which repeats the function with the top bit set:
  // 0x50 comes back as 0xD0.
  if (answer[0] != request[0] || (answer[1] & 0x7F) != request[1]) {
    Drain();
    throw jq::Make(jq::kEchoMismatch);
  }
  if (answer[1] & 0x80) {
    Read(answer + 3, 2);
    // The CRC is checked before the code is used, so a garbled frame is reported as 1002 and not
    // as, say, a busy meter. RaiseModbusError does not return.
    PrepareDataAfterReadMB(answer, 5);
    RaiseModbusError(answer[2]);
  }
  // Function 6 answers with 8 bytes and no count byte; other answers have 3 + count + 2, so a
  // count of 14 makes 19.
  const int length = answer[1] == 6 ? 8 : answer[2] + 5;
  // Tested before the rest is read, so the answer cannot run past the caller's buffer; the drain
  // takes the unread remainder off the channel.
  if (length > capacity) {
    Drain();
    Fail("ExecuteCmd");
  }
  Read(answer + 3, length - 3);
  PrepareDataAfterReadMB(answer, length);
  return length;
}

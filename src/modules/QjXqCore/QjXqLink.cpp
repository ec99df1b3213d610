/*
 * Builds request frames for the two adapters and carries out one exchange at a time through the
 * channel's function pointers. ExecuteCmd guards Transact, which sends the frame, reads answers
 * with ReadFrame and has PrepareDataAfterRead check them until one names the requested parameter.
 * On failure ExecuteCmd restores the RTS line where it applies and passes an exception on. The
 * caller's buffer is reused for each frame read, so it ends up holding the last one.
 */
#include "modules/QjXqCore/QjXqLink.h"

#include <cstring>

#include "runtime/Extfunctions.h"

namespace qjxq {
namespace {

struct ParamRow {
  Role role;
  uint8_t index;
  int qj;
  int xq;
};

constexpr ParamRow kParams[] = {
    {Role::Connect, 2, 2, 1},        {Role::General, 0, 3, 2},      {Role::Activate, 240, 5, 4},
    {Role::EndExchange, 241, 6, 5},  {Role::Script, 242, 7, 6},     {Role::LineTimes, 5, 9, -1},
    {Role::RtcCorrection, 3, 15, -1}, {Role::NewAddress, 4, -1, 10}, {Role::Clock, 6, 16, -1},
    {Role::DeviceList, 7, 10, 8},    {Role::InitString, 8, 11, -1}, {Role::OkString, 9, 12, -1},
    {Role::AnswerString, 10, 13, -1}, {Role::RingString, 11, 14, -1},
};

// Each role needs its own row in kParams: a role without one would take the index and numbers of
// Connect, the first row.
const ParamRow& RowOf(Role role) {
  for (const ParamRow& r : kParams)
    if (r.role == role) return r;
  return kParams[0];
}

struct ErrorRow {
  uint8_t code;
  int32_t jq;
  const char* text;
};

constexpr ErrorRow kErrors[] = {
    {0, 1100, "Общая ошибка(без конкретизации причины)"},
    {1, 1101, "Недопустимый(неподдерживаемый) код команды"},
    {2, 1102, "Недопустимый(неверный) номер регистра"},
    {3, 1103, "Недопустимое значение в поле данных"},
    {4, 1104, "Внутренняя ошибка прибора"},
    {6, 1105, "Устройство занято"},
    {11, 1106, "Оконечное устройство не ответило"},
};

JQException ExecuteFailed() { return JQException(jq::kCommandFailed, "Невозможно выполнить команду ExecuteCmd()"); }

void PutCrc(Bytes& frame) {
  const uint16_t crc = CalcCrc16(frame.data(), static_cast<int32_t>(frame.size()));
  frame.push_back(static_cast<uint8_t>(crc));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
}

bool IsErrorAnswer(const uint8_t* answer) { return (answer[1] & 0x80) != 0; }

}  // namespace

uint8_t ParamIndex(Role role) { return RowOf(role).index; }

int ParamNumber(Adapter adapter, Role role) {
  const ParamRow& r = RowOf(role);
  return adapter == Adapter::Qj ? r.qj : r.xq;
}

Bytes BuildRequest(uint8_t address, uint8_t function, uint8_t index, uint8_t param, std::span<const uint8_t> data) {
  // The count travels in one byte, so longer data is cut: 300 bytes go out as 255.
  const size_t n = std::min<size_t>(data.size(), 255);
  Bytes f{address, function, index, param, static_cast<uint8_t>(n)};
  f.insert(f.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
  PutCrc(f);
  return f;
}

Bytes BuildRoleRequest(Adapter adapter, uint8_t address, Role role, uint8_t function, std::span<const uint8_t> data) {
  const int param = ParamNumber(adapter, role);
  // This check has to come before the cast below, which would turn -1 into parameter 255.
  // NewAddress on Qj ends here.
  if (param < 0) throw ExecuteFailed();
  return BuildRequest(address, role == Role::Connect ? uint8_t{kFnConnect} : function, ParamIndex(role),
                      static_cast<uint8_t>(param), data);
}

bool PrepareDataAfterRead(const uint8_t* answer, uint8_t param) {
  const bool error = IsErrorAnswer(answer);
  // The parameter number is compared before the CRC, so an answer to another request returns false
  // without its CRC being looked at.
  if ((error ? answer[2] : answer[3]) != param) return false;
  // With 4 data bytes the CRC covers bytes 0 to 8 and stands in 9 and 10; in an error answer it
  // stands in 4 and 5.
  const int32_t covered = error ? 4 : 5 + answer[4];
  const uint16_t crc = CalcCrc16(answer, covered);
  if ((answer[covered] | answer[covered + 1] << 8) != crc) throw jq::Make(jq::kChecksumMismatch);
  return true;
}

// A code without a row, such as 5, takes the text of the first row, which must therefore stay the
// general error.
void RaiseDeviceException(uint8_t code) {
  for (const ErrorRow& e : kErrors)
    if (e.code == code) throw JQException(e.jq, e.text);
  throw JQException(jq::kModbusGeneral, kErrors[0].text);
}

// ---- scripts ---------------------------------------------------------------------------------

uint8_t NextRecordCommand(uint8_t c) { return (c == 7 || c == 10 || c == 12) ? 11 : 10; }

Bytes MeterCurrentScript(uint8_t length) { return {1, length, 2, 1, 3, 8, 6, length, 8, 0}; }

Bytes MeterRecordsScript(uint8_t a, uint8_t first, uint8_t chainFrom, uint8_t b, bool extended) {
  // The product is kept in one byte, so it must not exceed 255: 21 bytes by 12 records give 252.
  Bytes s{1, static_cast<uint8_t>(a * b), 2, 3};
  if (extended) {
    // The first record is asked by the pair itself, so the repeat count is b - 1, and b must be at
    // least 1.
    s.insert(s.end(), {3, first, 6, a, 10, static_cast<uint8_t>(b - 1)});
  } else {
    // The successor of chainFrom asks for the second record: with chainFrom 7 and b 4 the commands
    // are first, 11, 10, 11.
    uint8_t c = chainFrom;
    for (int k = 0; k < b; ++k) {
      s.insert(s.end(), {3, k == 0 ? first : c, 6, a});
      c = NextRecordCommand(c);
    }
  }
  s.insert(s.end(), {8, 0});
  return s;
}

Bytes MeterTcwScript(uint8_t lo, uint8_t hi) { return {1, 0, 2, 1, 3, 9, 3, lo, 3, hi, 8, 0}; }

// ---- the transaction -------------------------------------------------------------------------

AdapterLink::AdapterLink(stKS* ks, ChannelHandle channel, Adapter adapter)
    : ks_(ks), channel_(channel), adapter_(adapter) {}

void AdapterLink::ReadExact(uint8_t* to, int32_t count) {
  // The transports only tell whether some bytes came: the answer is taken
  // byte by byte, so a short answer fails instead of being judged on the
  // bytes of an earlier one.
  for (int32_t i = 0; i < count; ++i) {
    try {
      if (ks_->ReadBuffer(channel_, to + i, 1) == 0) throw jq::Make(jq::kNoAnswer);
    } catch (const JQException& e) {
      // Silence at the first byte stays a no-answer error, silence after some bytes becomes a
      // short answer, and other transport errors pass unchanged.
      if (i == 0 || e.code != jq::kNoAnswer) throw;
      throw JQException(jq::kCommandFailed, "Неполный ответ адаптера");
    }
    ++bytes_;
  }
}

// The length emerges piece by piece: two bytes reveal an error answer, 6 bytes in all, and
// otherwise the fifth byte gives the data count. The longest frame is 5 + 255 + 2 = 262 bytes,
// which fits kAnswerSize.
void AdapterLink::ReadFrame(uint8_t* answer) {
  ReadExact(answer, 2);
  if (IsErrorAnswer(answer)) {
    ReadExact(answer + 2, 4);
    return;
  }
  ReadExact(answer + 2, 3);
  ReadExact(answer + 5, answer[4] + 2);
}

void AdapterLink::Transact(std::span<const uint8_t> request, uint8_t* answer) {
  if (request.size() < 5) throw ExecuteFailed();
  Bytes frame(request.begin(), request.begin() + 5);
  // Bytes beyond the stated count are dropped, so a frame that already carries its CRC, as
  // BuildRequest makes it, does not get a second one. A count larger than the data present is
  // lowered on the next line.
  frame.insert(frame.end(), request.begin() + 5, request.begin() + 5 + std::min<size_t>(request[4], request.size() - 5));
  frame[4] = static_cast<uint8_t>(frame.size() - 5);
  PutCrc(frame);
  const uint8_t param = frame[3];
  // Only stale answers are dropped: the output may still hold a broadcast
  // that has to reach the line.
  if (ks_->ClearInputBuffer) ks_->ClearInputBuffer(channel_);
  ks_->WriteBuffer(channel_, frame.data(), static_cast<int32_t>(frame.size()));
  bytes_ += static_cast<int64_t>(frame.size());
  if (adapter_ == Adapter::Xq && frame[0] == kBroadcast) return;

  // One frame and its check; an error answer is the adapter's word,
  // whatever parameter it names.
  const auto readChecked = [&] {
    ReadFrame(answer);
    // The check runs before the error is raised, so an error answer naming our parameter must
    // first pass its CRC.
    const bool ours = PrepareDataAfterRead(answer, param);
    if (IsErrorAnswer(answer)) RaiseDeviceException(answer[3]);
    return ours;
  };
  for (int discarded = 0;;) {
    bool ours;
    if (adapter_ == Adapter::Xq && softRxTx_) {
      // Our own transmission comes back first; the answer follows once the
      // line is turned round.
      readChecked();
      // RTS stays cleared just while the answer is read; if that read throws, the handlers in
      // ExecuteCmd set it again.
      if (ks_->ClrRTS) ks_->ClrRTS(channel_);
      ours = readChecked();
      if (ks_->SetRTS) ks_->SetRTS(channel_);
    } else {
      ours = readChecked();
    }
    if (ours) return;
    // An answer to another request: passed over, the next one is read.
    if (++discarded > kMaxDiscarded)
      throw JQException(jq::kCommandFailed, "Адаптер присылает ответы на другие запросы");
  }
}

bool AdapterLink::ExecuteCmd(std::span<const uint8_t> request, uint8_t* answer) {
  noRetry_ = false;
  try {
    if (!ks_ || !ks_->WriteBuffer || !ks_->ReadBuffer || !answer) throw jq::Make(jq::kNoChannel);
    Transact(request, answer);
    return !(adapter_ == Adapter::Xq && !request.empty() && request[0] == kBroadcast);
  } catch (const JQException& e) {
    if (adapter_ == Adapter::Xq && ks_ && ks_->SetRTS) ks_->SetRTS(channel_);
    // After this code the channel is not drained, and the flag stays set until the next ExecuteCmd
    // clears it.
    if (e.code == kNoRetryCode)
      noRetry_ = true;
    else
      Drain();
    throw;
  } catch (...) {
    if (adapter_ == Adapter::Xq && ks_ && ks_->SetRTS) ks_->SetRTS(channel_);
    throw ExecuteFailed();
  }
}

// Called from a catch handler, so it swallows its own failures: an exception escaping here would
// replace the one about to be rethrown.
void AdapterLink::Drain() {
  if (!ks_ || ks_->Kind != kTransportNPort || !ks_->ReadBuffer) return;
  uint8_t rest[1024];
  try {
    ks_->ReadBuffer(channel_, rest, sizeof rest);
  } catch (...) {
    // Nothing more came: the line is clean.
  }
}

int32_t AdapterLink::SetTimeouts(int32_t ms) {
  if (!ks_ || !ks_->GetChannelTimeouts || !ks_->SetChannelTimeouts) return -1;
  // The ЯЖ-01 module changes the time-out of a COM port only; over a modem
  // or a network the transport keeps its own.
  if (adapter_ == Adapter::Qj && ks_->Kind != kTransportSerial) return -1;
  try {
    // The transports report a failure by exception; their return values
    // differ (the NPort gives 0 for done).
    COMMTIMEOUTS t;
    // The structure is read first and one member changed, so the other time-outs keep their
    // values.
    ks_->GetChannelTimeouts(channel_, &t);
    const int32_t old = static_cast<int32_t>(t.ReadTotalTimeoutConstant);
    t.ReadTotalTimeoutConstant = static_cast<uint32_t>(ms);
    ks_->SetChannelTimeouts(channel_, &t);
    return old;
  } catch (...) {
    throw JQException(jq::kCommandFailed, "Невозможно выполнить команду SetTimeouts()");
  }
}

// A result of -1 from SetTimeouts means nothing was changed, so nothing is put back.
void AdapterLink::RestoreTimeouts(int32_t old) {
  if (old >= 0) SetTimeouts(old);
}

}  // namespace qjxq

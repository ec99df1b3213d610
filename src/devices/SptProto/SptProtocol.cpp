/*
 * Runs the request and answer dialogue with an SPT-941 or SPT-943 over the caller's transport.
 * Most requests take a template, patch its parameter bytes through BuildSptRequest and go through
 * Exchange, which pauses, reads and verifies the answer. Raw bytes stay in the caller's buffer,
 * while parsed settings, clock and numbers collect in dev_. Identification with block 0 comes
 * first, because the other requests need the model it yields to choose lengths and offsets. A
 * speed change takes two calls in order: SetExchangeSpeed for the meter, then SendSpeed for the
 * local channel.
 */
#include "devices/SptProto/SptProtocol.h"

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "runtime/JQException.h"

namespace spt {

namespace {

constexpr const char* kCannot = "Невозможно выполнить команду ";

JQException ChecksumMismatch() { return JQException(jq::kChecksumMismatch, "Несовпадение контрольной суммы"); }

// Sums the half-open range [from, to) modulo 256, so the byte at `to`, where the checksum itself
// sits, is left out.
uint8_t Sum(const uint8_t* b, int from, int to) {
  uint8_t s = 0;
  for (int i = from; i < to; ++i) s = static_cast<uint8_t>(s + b[i]);
  return s;
}

// Data bytes of the answers per model.
int RecordLength(uint16_t model) { return model == kSpt941Model ? 64 : 68; }
// The longer length also goes into the request as its third parameter byte, so request and
// expected answer cannot disagree.
int ValuesLength(uint16_t model) { return model == kSpt941Model ? 28 : 48; }

}  // namespace

const std::array<SptRequestTemplate, 11>& SptRequestTemplates() {
  // The entries are picked by TemplateIndex, so a new or moved row needs the same change in that
  // enum.
  static const std::array<SptRequestTemplate, 11> kTemplates = {{
      {kFnVersion, {0, 0, 0}},
      {kFnParam, {0x08, 0x00, 0x01}},
      {kFnParam, {0x14, 0x00, 0x01}},
      {kFnRead, {0, 0, 0}},
      {kFnParam, {0x00, 0x00, 0x01}},
      {kFnSpeed, {0, 0, 0}},
      {kFnRead, {0, 0, 0}},
      {kFnRead, {0xBB, 0x00, 0x05}},
      {kFnHour, {0, 0, 0}},
      {kFnDay, {0, 0, 0}},
      {kFnMonth, {0, 0, 0}},
  }};
  return kTemplates;
}

void AppendSptChecksum(uint8_t* frame, int length) {
  // For address 1 and the version request with block 0 the sum is 0x01 + 0x3F = 0x40, so byte 7
  // becomes 0xBF. The start byte is not part of the sum.
  frame[length] = static_cast<uint8_t>(~Sum(frame, 1, length));
  frame[length + 1] = kEnd;
}

Frame BuildSptRequest(const SptRequestTemplate& t, uint8_t address, std::span<const uint8_t> variable) {
  Frame f{};
  f[0] = kStart;
  f[1] = address;
  f[2] = t.function;
  std::memcpy(&f[3], t.fixed, 3);
  // Variable bytes overwrite the fixed ones from byte 3 on and the rest keep the template's
  // values: 14 00 01 with the single byte 0x21 is sent as 21 00 01 00. Byte 6 is zero unless a
  // fourth variable byte is given; a fifth would be ignored, as byte 7 belongs to the checksum.
  for (size_t i = 0; i < variable.size() && i < 4; ++i) f[3 + i] = variable[i];
  AppendSptChecksum(f.data(), 7);
  return f;
}

bool PrepareDataAfterRead(const uint8_t* answer, int n) {
  if (!answer || n < 3) throw ChecksumMismatch();
  // n is the index of the checksum, so n + 1 bytes must be readable. A buffer left all zero by a
  // silent line fails here: its sum is 0, whose NOT is 0xFF, not 0.
  if (answer[n] != static_cast<uint8_t>(~Sum(answer, 1, n))) throw ChecksumMismatch();
  return true;
}

void RaiseSptError(uint8_t code) {
  switch (code) {
    case 0: throw JQException(1100, "Нарушение структуры запроса");
    case 1: throw JQException(1101, "Защита от ввода параметра");
    case 2: throw JQException(1102, "Недопустимые значения параметров запроса");
    case 3: throw JQException(1103, "Нет данных");
    default: throw JQException(1108, "Неизвестная ошибка тепловычислителя");
  }
}

std::string TrimLeadingZeros(const char* text, int count) {
  std::string kept;
  for (int i = 0; i < count; ++i) {
    // Zeros are dropped only until the first other character, so "0070" gives "70". A leading
    // blank ends the skipping too: " 05" becomes "05" after the trim.
    if (text[i] == '0' && kept.empty()) continue;
    kept.push_back(text[i]);
  }
  if (kept.empty()) kept.push_back('0');
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t b = 0, e = kept.size();
  while (b < e && blank(kept[b])) ++b;
  while (e > b && blank(kept[e - 1])) --e;
  return kept.substr(b, e - b);
}

// `at` counts from the start byte of the answer, so offset 7 is the fifth data byte. A field that
// trims to nothing, or holds anything but digits after an optional sign, raises the error instead
// of reading as 0.
int32_t SptNumberField(const uint8_t* answer, int at, int count, const char* operation) {
  const std::string s = TrimLeadingZeros(reinterpret_cast<const char*>(answer + at), count);
  size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  bool digits = i < s.size();
  for (size_t k = i; k < s.size(); ++k) digits = digits && std::isdigit(static_cast<unsigned char>(s[k]));
  if (!digits || s.size() > 10) throw JQException(jq::kCommandFailed, std::string(kCannot) + operation + "()");
  return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10));
}

// The absolute value keeps the pause positive on both sides of 14400 baud: 2400 gives |0.5 - 3| x
// 100 = 250 ms, 19200 gives |4 - 3| x 100 = 100 ms.
int SptPauseMs(int32_t baud) {
  // baud / 4800 - 3 rounded once to a double: the product with the double
  // 1/4800 is not rounded on its own (9600 baud gives 99 ms, not 100).
  const double d = std::fma(static_cast<double>(baud), 1.0 / 4800.0, -3.0);
  return static_cast<int>(std::fabs(d) * 100.0);
}

int SptSpeedCode(int32_t baud) {
  switch (baud) {
    case 2400: return 0;
    case 4800: return 1;
    case 9600: return 2;
    case 19200: return 3;
    default: return -1;
  }
}

TDateTime StepMonthsBack(int n, TDateTime date) {
  for (int i = 0; i < n; ++i) {
    const DateParts start = DecodeDateTime(date);
    DateParts p = start;
    // Going by single days avoids month-length arithmetic: two steps from 15 March 2023 land on 28
    // February, then 31 January. With n zero or negative the date comes back unchanged.
    while (p.year == start.year && p.month == start.month) {
      date -= 1;
      p = DecodeDateTime(date);
    }
  }
  return date;
}

void SptSleep(int ms) {
  // Read once, at the first sleep of the process; later changes of the variable have no effect.
  // Text that is no number counts as 0 and removes the pauses, as does a negative value.
  static const int percent = [] {
    const char* v = std::getenv("DORTEX_SPT_PAUSE_PERCENT");
    return v ? std::max(0, std::atoi(v)) : 100;
  }();
  const int scaled = static_cast<int>(static_cast<long long>(ms) * percent / 100);
  if (scaled > 0) std::this_thread::sleep_for(std::chrono::milliseconds(scaled));
}

// ---- SptProtocol ---------------------------------------------------------------

SptProtocol::SptProtocol(stKS* ks, ChannelHandle channel, uint8_t address, int32_t baud, SleepFn sleep)
    : ks_(ks), channel_(channel), address_(address), baud_(baud), sleep_(std::move(sleep)) {
  // An empty std::function would throw at the first pause, so it is replaced by the default.
  if (!sleep_) sleep_ = SptSleep;
}

// A request's failure goes on as it is; any other failure is the request's
// 1003. Neither is logged here: the command that ends with it reports it.
template <class Fn>
auto SptProtocol::Guard(const char* name, Fn&& fn) {
  // The return type is deduced from fn, which may return nothing or a bool, so this definition has
  // to stand above its first use.
  try {
    return fn();
  } catch (const JQException&) {
    throw;
  } catch (...) {
    throw JQException(jq::kCommandFailed, std::string(kCannot) + name + "()");
  }
}

void SptProtocol::RequireModel(uint16_t model) {
  if (!IsSptModel(model)) throw JQException(jq::kForeignDevice, "Неизвестная версия прибора");
}

void SptProtocol::Read(uint8_t* to, int count) {
  // The transports tell no count: a serial read may end with fewer bytes
  // than asked. The place is cleared first, so bytes of an earlier answer
  // never complete a short one; its check fails instead.
  std::memset(to, 0, static_cast<size_t>(count));
  // Only a refused read counts as no answer; a partial one shows up later as a checksum mismatch.
  if (!ks_->ReadBuffer(channel_, to, count)) throw JQException(jq::kNoAnswer, "Прибор не отвечает");
}

bool SptProtocol::Exchange(const Frame& request, uint8_t* buf, int n, bool errorIsFalse) {
  if (!ks_ || !ks_->WriteBuffer || !ks_->ReadBuffer) throw JQException(jq::kNoChannel, "Нет порта или порт не открыт");
  // Late bytes of an earlier answer would otherwise be taken as the head of this one, since
  // nothing here searches for a start byte.
  if (ks_->ClearInputBuffer) ks_->ClearInputBuffer(channel_);
  if (ks_->ClearOutputBuffer) ks_->ClearOutputBuffer(channel_);
  ks_->WriteBuffer(channel_, request.data(), kRequestSize);
  ++framesSent_;
  sleep_(SptPauseMs(baud_));
  Read(buf, 3);
  // Start byte, address and end byte are not looked at: a meter asked at
  // the broadcast address answers with its own.
  if (buf[2] == kErrorFunction) {
    // An error answer is six bytes long: the head, the code at byte 3, the checksum at byte 4 and
    // the end byte. The checksum is verified before the code is believed, even when the caller
    // only wants false.
    Read(buf + 3, 3);
    PrepareDataAfterRead(buf, 4);
    if (errorIsFalse) return false;
    // This call does not return, so an error answer never reaches the data read below.
    RaiseSptError(buf[3]);
  }
  // The remainder is n data bytes, the checksum at n + 3 and the end byte, so buf must hold n + 5
  // bytes.
  Read(buf + 3, n + 2);
  PrepareDataAfterRead(buf, n + 3);
  dev_.AttemptCounter = 1;
  return true;
}

void SptProtocol::GetVersion(uint8_t* buf, uint8_t block, uint16_t model) {
  Guard("GetVersion", [&] {
    if (block != 0 && model == kSpt941Model) return;
    const uint8_t v[] = {block};
    Exchange(BuildSptRequest(SptRequestTemplates()[kTplVersion], address_, v), buf, 3, false);
    // Only block 0 rewrites the identity; selecting a heat input with 1 or 2 leaves it alone.
    // Bytes 3 and 4 are the model, low byte first: 0x92 0x29 is 0x2992 = 10642, the SPT-941.
    if (block == 0) {
      std::memset(dev_.DeviceIdentity, 0, sizeof dev_.DeviceIdentity);
      std::memcpy(dev_.DeviceIdentity, buf + 3, 3);
      dev_.VersionByte = buf[5];
    }
  });
}

void SptProtocol::GetParam08(uint8_t* buf, uint16_t model) {
  Guard("GetParam08", [&] {
    RequireModel(model);
    Exchange(BuildSptRequest(SptRequestTemplates()[kTplParam08], address_), buf, 64, false);
    dev_.Qdim = SptNumberField(buf, 7, 1, "GetParam08");
    // On an SPT-943 the schemes come from GetParam14 instead.
    if (model == kSpt941Model) dev_.SchemeByte[0] = static_cast<uint8_t>(SptNumberField(buf, 23, 1, "GetParam08"));
  });
}

void SptProtocol::GetParam14(uint8_t* buf, uint16_t model) {
  Guard("GetParam14", [&] {
    RequireModel(model);
    if (model != kSpt943Model) return;
    const SptRequestTemplate& t = SptRequestTemplates()[kTplParam14];
    Exchange(BuildSptRequest(t, address_), buf, 64, false);
    // Taken before the second exchange, which reuses buf from its start.
    dev_.SchemeByte[0] = static_cast<uint8_t>(SptNumberField(buf, 39, 2, "GetParam14"));
    const uint8_t second[] = {0x21};
    Exchange(BuildSptRequest(t, address_, second), buf, 64, false);
    dev_.SchemeByte[1] = static_cast<uint8_t>(SptNumberField(buf, 7, 2, "GetParam14"));
  });
}

void SptProtocol::GetCurrentDate(uint8_t* buf, uint16_t model) {
  Guard("GetCurrentDate", [&] {
    RequireModel(model);
    const uint8_t v[] = {0xF3, 0x00, 0x06, 0x00};
    Exchange(BuildSptRequest(SptRequestTemplates()[kTplDate], address_, v), buf, 6, false);
    const int year = 2000 + buf[3], month = buf[4], day = buf[5];
    // Checked against the real month length, so 29 February passes for year byte 24 but not for
    // 23. The exception thrown below leaves Guard as the command's 1003, and DeviceDate keeps its
    // earlier value.
    if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || buf[6] > 23 || buf[7] > 59 ||
        buf[8] > 59)
      throw std::runtime_error("clock");
    dev_.DeviceDate = EncodeDateTime(year, month, day, buf[6], buf[7], buf[8]);
  });
}

void SptProtocol::GetDevNumber(uint8_t* buf, uint16_t model) {
  Guard("GetDevNumber", [&] {
    RequireModel(model);
    const uint8_t v[] = {static_cast<uint8_t>(model == kSpt941Model ? 0x11 : 0x09)};
    Exchange(BuildSptRequest(SptRequestTemplates()[kTplDevNumber], address_, v), buf, 64, false);
    dev_.DevNum = SptNumberField(buf, model == kSpt941Model ? 7 : 55, 8, "GetDevNumber");
  });
}

void SptProtocol::SetExchangeSpeed(uint8_t* buf, int32_t baud) {
  try {
    const int code = SptSpeedCode(baud);
    if (code < 0) throw std::invalid_argument("rate");
    const uint8_t v[] = {static_cast<uint8_t>(code)};
    const Frame f = BuildSptRequest(SptRequestTemplates()[kTplSpeed], address_, v);
    // The attempts cover sending and reading the head only. Once a head has arrived, an error
    // answer or a bad checksum ends the command without another try.
    for (int attempt = 1;; ++attempt) {
      try {
        if (ks_->ClearInputBuffer) ks_->ClearInputBuffer(channel_);
        if (ks_->ClearOutputBuffer) ks_->ClearOutputBuffer(channel_);
        ks_->WriteBuffer(channel_, f.data(), kRequestSize);
        ++framesSent_;
        sleep_(SptPauseMs(baud_));
        Read(buf, 3);
        break;
      } catch (...) {
        if (attempt >= 10) throw;
        sleep_(SptPauseMs(baud_));
      }
    }
    if (buf[2] == kErrorFunction) {
      Read(buf + 3, 3);
      PrepareDataAfterRead(buf, 4);
      RaiseSptError(buf[3]);
    }
    // The acknowledgement carries no data: the checksum follows the head directly at byte 3.
    Read(buf + 3, 2);
    PrepareDataAfterRead(buf, 3);
    dev_.AttemptCounter = 1;
  } catch (const JQException&) {
    throw;
  } catch (...) {
    throw JQException(jq::kCommandFailed, "Невозможно установить скорость обмена");
  }
}

void SptProtocol::SendSpeed(int32_t baud) {
  try {
    if (!ks_->GetChannelState || !ks_->SetChannelState) throw std::runtime_error("state");
    DCB state;
    ks_->GetChannelState(channel_, &state);
    state.BaudRate = static_cast<uint32_t>(baud);
    ks_->SetChannelState(channel_, &state);
    // Set last, so a throwing channel call leaves the old rate in force; from here on the pauses
    // follow the new one.
    baud_ = baud;
  } catch (...) {
    throw JQException(jq::kCommandFailed, "Невозможно выполнить команду SendSpeed()");
  }
}

void SptProtocol::GetCurrentValues(uint8_t* buf, uint16_t model) {
  Guard("GetCurrentValues", [&] {
    RequireModel(model);
    const uint8_t l = static_cast<uint8_t>(ValuesLength(model));
    const SptRequestTemplate& t = SptRequestTemplates()[kTplValues];
    const uint8_t first[] = {0x00, 0x02, l};
    Exchange(BuildSptRequest(t, address_, first), buf, l, false);
    if (model != kSpt943Model) return;
    const uint8_t second[] = {0x00, 0x30, l};
    // The first answer takes 48 + 5 = 53 bytes, so the second starts at byte 53, where
    // archive_spt::add_current expects it. Both together need 106 bytes.
    Exchange(BuildSptRequest(t, address_, second), buf + l + 5, l, false);
  });
}

void SptProtocol::GetCurrentNS(uint8_t* buf, uint16_t model) {
  Guard("GetCurrentNS", [&] {
    RequireModel(model);
    if (model != kSpt943Model) return;
    // Written from byte 0 of buf, so sharing the buffer with GetCurrentValues would overwrite the
    // values.
    Exchange(BuildSptRequest(SptRequestTemplates()[kTplNs], address_), buf, 5, false);
  });
}

bool SptProtocol::RecordRead(uint8_t* buf, uint8_t function, std::span<const uint8_t> params, uint16_t model,
                             const char* name) {
  return Guard(name, [&] {
    RequireModel(model);
    const auto& all = SptRequestTemplates();
    const SptRequestTemplate& t = function == kFnHour ? all[kTplHour] : function == kFnDay ? all[kTplDay] : all[kTplMonth];
    // An error answer of any code comes back as false, with that answer in buf; silence and
    // checksum failures still throw. On an SPT-943 the heat input has to be selected beforehand
    // with GetVersion.
    return Exchange(BuildSptRequest(t, address_, params), buf, RecordLength(model), true);
  });
}

bool SptProtocol::ReadHourRecord(uint8_t* buf, int year1900, int month, int day, int hour, uint16_t model) {
  // The year travels as one byte, so it must be passed as an offset such as 124; a full 2024 would
  // be cut to 232.
  const uint8_t p[] = {static_cast<uint8_t>(year1900), static_cast<uint8_t>(month), static_cast<uint8_t>(day),
                       static_cast<uint8_t>(hour)};
  return RecordRead(buf, kFnHour, p, model, "ReadHourRecord");
}

bool SptProtocol::ReadDayRecord(uint8_t* buf, int year1900, int month, int day, uint16_t model) {
  const uint8_t p[] = {static_cast<uint8_t>(year1900), static_cast<uint8_t>(month), static_cast<uint8_t>(day), 0};
  return RecordRead(buf, kFnDay, p, model, "ReadDayRecord");
}

bool SptProtocol::ReadMonthRecord(uint8_t* buf, int year1900, int month, uint16_t model) {
  const uint8_t p[] = {static_cast<uint8_t>(year1900), static_cast<uint8_t>(month), 0, 0};
  return RecordRead(buf, kFnMonth, p, model, "ReadMonthRecord");
}

void SptProtocol::WakeUpSpt() {
  Guard("WakeUpSpt", [&] {
    if (!ks_ || !ks_->WriteByte) throw JQException(jq::kNoChannel, "Нет порта или порт не открыт");
    if (ks_->ClearInputBuffer) ks_->ClearInputBuffer(channel_);
    if (ks_->ClearOutputBuffer) ks_->ClearOutputBuffer(channel_);
    // No answer is awaited. Unscaled, the sequence takes 24 x 150 + 1000 = 4600 ms, and framesSent
    // does not count it.
    for (int i = 0; i < 24; ++i) {
      ks_->WriteByte(channel_, 0xFF);
      sleep_(150);
    }
    sleep_(1000);
  });
}

}  // namespace spt

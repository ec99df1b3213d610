/*
 * Builds request frames for the meter, exchanges them over the channel and extracts values from
 * the replies. A command method runs inside Run, which names the command in any failure that is
 * not already a JQException, and sends through ExecuteCmd, which reads the answer in stages
 * because its first bytes tell its length. An exception answer counts as a complete reply there;
 * the command methods decide whether it means "no such record", a refusal or something for the
 * caller to inspect. The functions at the end work on a reply already received and throw when it
 * is too short for them.
 */
#include "devices/Doz7/Protocol.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"
#include "runtime/Logging.h"
#include "runtime/Modbus.h"
#include "runtime/text/Codepage.h"

namespace {

constexpr const char* kDevice = "[ВКТ-7] ";
constexpr const char* kCannot = "Невозможно выполнить команду";

// A reply that is shorter than what its reader takes from it.
JQException ShortReply(const char* command) {
  return JQException(jq::kCommandFailed, std::string(kCannot) + " " + command + "()");
}

// Called before the data is indexed, so that a short reply ends in an error naming the command and
// not in bytes left from elsewhere.
void RequireData(const Doz7Reply& reply, int32_t need, const char* command) {
  if (reply.DataCount() < need) throw ShortReply(command);
}

// A failure of a command's own work (not a transport or CRC failure).
struct CommandFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A setting the meter refused with an exception answer: what follows would
// be read under a type, sector or date the meter did not take, so the
// command fails as by a fault of its own (the reading step is repeated,
// then ends with the command's text).
void Refuse() { throw CommandFault("refused"); }

}  // namespace

bool Doz7Date::ToDateTime(TDateTime* out) const {
  int y = 2000 + year;
  // The month is tested before DaysInMonth uses it. On false the output is left untouched.
  if (month < 1 || month > 12 || day < 1 || day > DaysInMonth(y, month) || hour > 23 || minute > 59 ||
      second > 59)
    return false;
  *out = EncodeDateTime(y, month, day, hour, minute, second);
  return true;
}

Doz7Date Doz7Date::FromDateTime(TDateTime t) {
  DateParts p = DecodeDateTime(t);
  Doz7Date d;
  d.day = static_cast<uint8_t>(p.day);
  d.month = static_cast<uint8_t>(p.month);
  // The low byte of the year plus 48: year - 2000 for the years 2000..2255.
  d.year = static_cast<uint8_t>((p.year & 0xFF) + 48);
  d.hour = static_cast<uint8_t>(p.hour);
  d.minute = static_cast<uint8_t>(p.minute);
  d.second = static_cast<uint8_t>(p.second);
  return d;
}

// Sends one frame and reads one answer. It returns true or throws, so the result carries no
// further information; an exception answer also returns true and has to be recognised from the
// reply.
bool Doz7Protocol::ExecuteCmd(const uint8_t* frame, int32_t frameLength, Doz7Reply& reply) {
  const std::string prefix = "[ExecuteCmd] ";
  // Cleared first, so a failed exchange does not leave the length of an earlier reply.
  reply.length = 0;
  uint8_t* r = reply.bytes;
  // The transports tell no count: a serial read may end with fewer bytes
  // than asked. The place of the bytes is cleared first, so that bytes of
  // an earlier reply can never complete a short one; its CRC check fails.
  auto readExact = [&](uint8_t* to, int32_t count) {
    std::memset(to, 0, static_cast<size_t>(count));
    ks_->ReadBuffer(channel_, to, count);
  };
  try {
    // Writing and reading are required of the channel; the two buffer-clearing calls are optional.
    if (!ks_ || !ks_->WriteBuffer || !ks_->ReadBuffer || !frame || frameLength <= 0)
      throw CommandFault("no channel");
    // Bytes of a late answer to an earlier request would otherwise be taken as the start of this
    // one.
    if (ks_->ClearInputBuffer) ks_->ClearInputBuffer(channel_);
    if (ks_->ClearOutputBuffer) ks_->ClearOutputBuffer(channel_);
    ks_->WriteBuffer(channel_, frame, frameLength);
    // Counted once the write returns, so requests that get no valid answer are included.
    ++framesSent_;
    // The reply gathers in the channel's input buffer meanwhile.
    if (whileAnswering_) whileAnswering_();
    readExact(r, 2);
    // The high bit of the function byte marks an exception answer. It is read as six bytes in all,
    // four of content and two of CRC.
    if (r[1] & 0x80) {
      readExact(r + 2, 4);
      PrepareDataAfterRead(r, 4);
      reply.length = 6;
      return true;
    }
    readExact(r + 2, 1);
    if (r[1] == 3) {
      // The byte count decides how much follows: n data bytes and two of CRC. Together with the
      // three header bytes that is n + 5, up to 260, which the reply buffer must be able to hold.
      int32_t n = r[2];
      readExact(r + 3, n + 2);
      PrepareDataAfterRead(r, n + 3);
      reply.length = n + 5;
    } else if (r[1] == 16) {
      // The answer to a write has a fixed size of eight bytes, two of them CRC.
      readExact(r + 3, 5);
      PrepareDataAfterRead(r, 6);
      reply.length = 8;
    } else {
      throw CommandFault("function");  // logged with the system's last error, as it stands
    }
    return true;
  } catch (const JQException& e) {
    LogError(prefix + kDevice + e.text);
    throw;
  } catch (...) {
    // Saved at once, because building and writing the log text can change errno.
    const int lastError = errno;
    LogError(prefix + kDevice + kCannot + " [" + std::strerror(lastError) + "]");
    throw JQException(jq::kCommandFailed, std::string(kCannot) + " ExecuteCmd()");
  }
}

// Runs a command body and passes its result through. A JQException goes on unchanged, as
// ExecuteCmd has already logged it, so a transport failure keeps its own text; anything else, such
// as a CommandFault, is logged and replaced by an error carrying the command's name.
template <class Fn>
auto Doz7Protocol::Run(const char* name, Fn&& fn) {
  try {
    return fn();
  } catch (const JQException&) {
    throw;
  } catch (...) {
    std::string log = std::string("[") + name + "] " + kDevice + kCannot;
    if (std::strcmp(name, "GetCurrentDate") == 0) log += " GetCurrentDate()";
    LogError(log);
    throw JQException(jq::kCommandFailed, std::string(kCannot) + " " + name + "()");
  }
}

void Doz7Protocol::Send(const Doz7Frame& frame, Doz7Reply& reply) {
  ExecuteCmd(frame.data(), static_cast<int32_t>(frame.size()), reply);
}

void Doz7Protocol::GetVersionServer(Doz7Reply& reply) {
  Run("GetVersionServer", [&] { Send(doz7req::GetVersionServer(), reply); });
}

uint8_t Doz7Protocol::GetVersion(Doz7Reply& reply) {
  return Run("GetVersion", [&] {
    Send(doz7req::GetVersion(), reply);
    // The version is the sixteenth data byte, so anything shorter cannot hold it.
    if (reply.DataCount() < 16) throw CommandFault("short");
    return reply.Data()[15];
  });
}

uint16_t Doz7Protocol::GetCurrentDB(Doz7Reply& reply) {
  return Run("GetCurrentDB", [&] {
    Send(doz7req::GetCurrentDB(), reply);
    if (reply.DataCount() < 1) throw CommandFault("short");
    // The meter's number counts from 0 and the result from 1: byte 0 gives 1.
    return static_cast<uint16_t>(reply.Data()[0] + 1);
  });
}

void Doz7Protocol::GetActiveElements(Doz7Reply& reply) {
  Run("GetActiveElements", [&] { Send(doz7req::GetActiveElements(), reply); });
}

void Doz7Protocol::SetActiveElements(Doz7Reply& reply, const Doz7ElementList& elements) {
  Run("SetActiveElements", [&] { Send(doz7req::SetActiveElements(elements), reply); });
}

bool Doz7Protocol::GetDateInterval(Doz7Reply& reply) {
  return Run("GetDateInterval", [&] {
    Send(doz7req::GetDateInterval(), reply);
    // Only exception code 3 gives false. Other exception answers return true and stay visible in
    // the reply.
    return !reply.IsExceptionCode(3);
  });
}

// Three outcomes: true when the meter took the sector, false when it answered with exception code
// 3, and an error for any other refusal. Callers need to test the result before reading on.
bool Doz7Protocol::SetFlashSector(Doz7Reply& reply, uint16_t sector) {
  return Run("SetFlashSector", [&] {
    Send(doz7req::SetFlashSector(sector), reply);
    if (reply.IsExceptionCode(3)) return false;
    if (reply.IsException()) Refuse();
    return true;
  });
}

bool Doz7Protocol::GetFlashSector(Doz7Reply& reply) {
  return Run("GetFlashSector", [&] {
    Send(doz7req::GetFlashSector(), reply);
    return true;
  });
}

void Doz7Protocol::GetCurrentDate(Doz7Reply& reply) {
  Run("GetCurrentDate", [&] { Send(doz7req::GetCurrentDate(), reply); });
}

bool Doz7Protocol::SetCurrentDate(Doz7Reply& reply, const uint8_t date[4]) {
  return Run("SetCurrentDate", [&] {
    Send(doz7req::SetCurrentDate(date), reply);
    if (reply.IsExceptionCode(3)) return false;  // no record of that date
    if (reply.IsException()) Refuse();
    return true;
  });
}

bool Doz7Protocol::SetDataType(Doz7Reply& reply, uint8_t type) {
  return Run("SetDataType", [&] {
    Send(doz7req::SetDataType(type), reply);
    // Unlike the sector and date settings, code 3 has no special meaning here: every exception
    // answer throws, so false is never returned.
    if (reply.IsException()) Refuse();
    return true;
  });
}

void Doz7Protocol::GetData(Doz7Reply& reply) {
  Run("GetData", [&] { Send(doz7req::GetData(), reply); });
}

// ---- the request frames ----------------------------------------------------

namespace doz7req {

// Puts two FF bytes before a Modbus packet. The frame is allocated at its full limit, then cut to
// the size the packet writer reports back through packet, which goes in as the space available.
Doz7Frame Build(uint8_t function, std::span<const uint8_t> data, size_t frameBytes) {
  if (frameBytes < 2) throw std::length_error("VKT-7 request does not fit a frame");
  Doz7Frame frame(frameBytes);
  frame[0] = 0xFF;
  frame[1] = 0xFF;
  int32_t packet = static_cast<int32_t>(frameBytes - 2);
  // The size is tested before the cast to 16 bits, where 65536 would turn into 0.
  if (data.size() > 0xFFFF ||
      !WriteModbusPaket(frame.data() + 2, &packet, 0, function, data.data(), static_cast<uint16_t>(data.size())))
    throw std::length_error("VKT-7 request does not fit a frame");
  frame.resize(static_cast<size_t>(packet) + 2);
  return frame;
}

Doz7Frame GetVersionServer() { return Build(16, std::array<uint8_t, 9>{0x3F, 0xFF, 0x00, 0x00, 0xCC, 0x80, 0x00, 0x00, 0x00}); }
Doz7Frame GetData() { return Build(3, std::array<uint8_t, 4>{0x3F, 0xFE, 0x00, 0x00}); }
Doz7Frame GetVersion() { return Build(3, std::array<uint8_t, 6>{0x3F, 0xF9, 0x00, 0x00, 0x98, 0x3E}); }
Doz7Frame GetCurrentDB() { return Build(3, std::array<uint8_t, 6>{0x3F, 0xE9, 0x00, 0x01, 0x58, 0x3B}); }
Doz7Frame GetActiveElements() { return Build(3, std::array<uint8_t, 6>{0x3F, 0xFC, 0x00, 0x00, 0x88, 0x3F}); }

Doz7Frame SetActiveElements(const Doz7ElementList& elements, size_t frameBytes) {
  // 6 bytes per element after 5 bytes of header: 41 elements fill a packet
  // of 255 bytes.
  if (2 + 4 + 5 + 6 * elements.size() > frameBytes) throw std::length_error("too many elements");
  std::vector<uint8_t> d = {0x3F, 0xFF, 0x00, 0x00, static_cast<uint8_t>(6 * elements.size())};
  for (const auto& e : elements) {
    const uint32_t n = e.number;
    const uint16_t len = static_cast<uint16_t>(e.length);
    // The number goes out with its flag, low byte first: 0x40000013 is sent as 13 00 00 40.
    for (int shift : {0, 8, 16, 24}) d.push_back(static_cast<uint8_t>(n >> shift));
    d.push_back(static_cast<uint8_t>(len));
    d.push_back(static_cast<uint8_t>(len >> 8));
  }
  return Build(16, d, frameBytes);
}

Doz7Frame GetDateInterval() { return Build(3, std::array<uint8_t, 4>{0x3F, 0xF6, 0x00, 0x00}); }

Doz7Frame SetFlashSector(uint16_t sector) {
  // The fifth byte counts the value bytes that follow. The sector goes low byte first, so 0x0102
  // is sent as 02 01.
  return Build(16, std::array<uint8_t, 7>{0x3F, 0xF7, 0x00, 0x00, 0x02, static_cast<uint8_t>(sector),
                                          static_cast<uint8_t>(sector >> 8)});
}

Doz7Frame GetFlashSector() { return Build(3, std::array<uint8_t, 4>{0x3F, 0xF8, 0x00, 0x00}); }
Doz7Frame GetCurrentDate() { return Build(3, std::array<uint8_t, 4>{0x3F, 0xFB, 0x00, 0x00}); }

Doz7Frame SetCurrentDate(const uint8_t date[4]) {
  return Build(16, std::array<uint8_t, 9>{0x3F, 0xFB, 0x00, 0x00, 0x04, date[0], date[1], date[2], date[3]});
}

Doz7Frame SetDataType(uint8_t type) {
  // The type travels as a 16-bit value whose high byte is always zero.
  return Build(16, std::array<uint8_t, 7>{0x3F, 0xFD, 0x00, 0x00, 0x02, type, 0x00});
}

}  // namespace doz7req

// ---- what the reading procedure takes from replies -------------------------

int32_t Doz7TextFormat(const Doz7Reply& reply) {
  RequireData(reply, 62, "GetData");
  return reply.Data()[61];
}

// The reverse of the list built in SetActiveElements, six bytes per element. Numbers are kept with
// the flag as received, and decimals stay 0 until ResolveDoz7Decimals sets them.
Doz7ElementList Doz7ActiveElements(const Doz7Reply& reply) {
  Doz7ElementList list;
  // Division drops an incomplete last entry: 20 data bytes give 3 elements.
  int32_t count = reply.DataCount() / 6;
  const uint8_t* p = reply.Data();
  for (int32_t i = 0; i < count; ++i, p += 6) {
    DOZ7_namespace::ACTIVE_ELEMENT e;
    e.number = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
    e.length = static_cast<int16_t>(p[4] | (p[5] << 8));
    list.push_back(std::move(e));
  }
  return list;
}

Doz7ElementList Doz7Elements(std::initializer_list<std::pair<uint32_t, int16_t>> items) {
  Doz7ElementList l;
  for (auto [n, len] : items) {
    DOZ7_namespace::ACTIVE_ELEMENT e;
    // OR leaves a number that already has the flag unchanged.
    e.number = n | DOZ7_namespace::kElementFlag;
    e.length = len;
    l.push_back(e);
  }
  return l;
}

// From firmware 0x27 on the answer also has minutes and seconds, and six bytes are required;
// before that four suffice and both are set to 0. The fields are not checked for range here;
// ToDateTime does that.
Doz7Date Doz7DeviceClock(const Doz7Reply& reply, uint8_t firmware) {
  bool withSeconds = firmware >= 0x27;
  RequireData(reply, withSeconds ? 6 : 4, "GetCurrentDate");
  const uint8_t* d = reply.Data();
  Doz7Date c{d[0], d[1], d[2], d[3], 0, 0};
  if (withSeconds) {
    c.minute = d[4];
    c.second = d[5];
  }
  return c;
}

void Doz7ArchiveStart(const Doz7Reply& reply, Doz7Date* hours, Doz7Date* days) {
  // The day archive's start ends at byte 11, hence 12 bytes. Bytes 4 to 7 lie between the two
  // dates and are not used.
  RequireData(reply, 12, "GetDateInterval");
  const uint8_t* d = reply.Data();
  *hours = Doz7Date{d[0], d[1], d[2], d[3], 0, 0};
  *days = Doz7Date{d[8], d[9], d[10], d[11], 0, 0};
}

int16_t Doz7FlashColdWater(const Doz7Reply& reply) {
  RequireData(reply, 20, "GetFlashSector");
  // The cast restores the sign: FF FF gives -1, not 65535.
  return static_cast<int16_t>(reply.Data()[18] | (reply.Data()[19] << 8));
}

// Fills the list in place by position, so it must be the list that was requested, in the same
// order. Each property takes three bytes and the first is its value: the second property is at
// byte 3, the third at byte 6.
void Doz7Properties(const Doz7Reply& reply, Doz7ElementList& properties) {
  RequireData(reply, static_cast<int32_t>(3 * properties.size()), "GetData");
  for (size_t i = 0; i < properties.size(); ++i) properties[i].decimals = reply.Data()[3 * i];
}

std::string Doz7UnitText(const Doz7Reply& reply, int32_t textFormat) {
  std::string oem;
  // Format 0 is a fixed field of seven characters, format 1 a text behind a 16-bit length; any
  // other format yields an empty text.
  if (textFormat == 0) {
    RequireData(reply, 7, "GetData");
    oem.assign(reinterpret_cast<const char*>(reply.Data()), 7);
  } else if (textFormat == 1) {
    RequireData(reply, 2, "GetData");
    int32_t len = reply.Data()[0] | (reply.Data()[1] << 8);
    // Checked a second time because the length itself comes from the reply: a length of 10 needs
    // 12 data bytes.
    RequireData(reply, 2 + len, "GetData");
    oem.assign(reinterpret_cast<const char*>(reply.Data() + 2), static_cast<size_t>(len));
  }
  while (!oem.empty() && (oem.back() == '\0' || oem.back() == ' ')) oem.pop_back();
  return dortex::Cp866ToUtf8(oem);
}

// Searches for the unit anywhere in the text, so other characters around it do no harm, but case
// matters. The text must be UTF-8, as Doz7UnitText returns it, and an unknown or empty text gives
// -1.
int32_t Doz7UnitCode(const std::string& unitText) {
  if (unitText.find("Гкал") != std::string::npos) return 0;
  if (unitText.find("ГДж") != std::string::npos) return 1;
  if (unitText.find("MWh") != std::string::npos) return 2;
  return -1;
}

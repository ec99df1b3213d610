/*
 * Asks a unit for its version over the serial port and turns the answer into text lines. Open sets
 * the line for the type; GetVersionN1 then exchanges one command byte for up to two reply bytes,
 * while GetVersionN2 waits for the CTS line and sends a request through ExecuteCmd. Silence is
 * thrown with a code of its own, kNoAnswer, by which the caller polls again instead of giving up.
 */
#include "tools/ZlnInfo/ZlnVersion.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "modules/ZlnCore/ZlnCodec.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"

namespace dortex::zlninfo {

namespace {

constexpr const char* kVersionFailed = "Невозможно выполнить команду GetVersion()";
constexpr const char* kExecuteFailed = "Невозможно выполнить команду ExecuteCmd()";
constexpr const char* kCheckFailed = "Невозможно выполнить команду PrepareDataAfterRead()";

[[noreturn]] void NoAnswer() { throw JQException(jq::kNoAnswer, "Прибор не отвечает"); }

// The meters a ЮЩ-Н1 reads, by version 0 .. 5.
constexpr const char* kN1Meters[] = {
    "НРВ-Н1, ZA-R1",
    "",
    "НРВ-Н1, НРВ-Н2, НРВ-Н3, ZA-R1",
    "НРВ-Н1, НРВ-Н2, НРВ-Н3, НРВ-Н5, ZA-R1",
    "НРВ-Н1, НРВ-Н2, НРВ-Н3, НРВ-Н5, НРВ-Н13, ZA-R1",
    "НРВ-Н1, НРВ-Н2, НРВ-Н3, НРВ-Н5, НРВ-Н13, НРВ-Н12, ZA-R1",
};

// The meters a ЮЩ-Н2 reads, by execution a.b and firmware c.d.
struct N2Meters {
  uint8_t a, b, c, d;
  const char* meters;
};
constexpr const char* kWithH100 = "НРВ-Н1, НРВ-Н2, НРВ-Н3, НРВ-Н5, НРВ-Н13, НРВ-Н12, ZA-R1, ЩЮ-02, НРВ-Н100";
constexpr const char* kWithZa01 = "НРВ-Н1, НРВ-Н2, НРВ-Н3, НРВ-Н5, НРВ-Н13, НРВ-Н12, ZA-R1, ZA-01, ЩЮ-02, НРВ-Н100";
constexpr N2Meters kN2Meters[] = {
    {1, 0, 1, 0, "НРВ-Н1, НРВ-Н2, НРВ-Н3, ZA-R1, ЩЮ-02"},
    {1, 0, 1, 1, "НРВ-Н1, НРВ-Н2, НРВ-Н3, НРВ-Н5, НРВ-Н13, НРВ-Н12, ZA-R1, ЩЮ-02"},
    {1, 0, 1, 2, kWithH100},
    {1, 0, 2, 0, kWithZa01},
    {1, 1, 1, 1, kWithH100},
    {1, 1, 1, 2, kWithH100},
    {1, 1, 2, 0, kWithZa01},
    {1, 1, 2, 1, kWithZa01},
};

constexpr const char* kUpdateHint = "Обновите ПО с сайта разработчика";
constexpr const char* kSupported = "Поддерживаемые приборы: ";

}  // namespace

int BaudRate(ZlnType type) { return type == ZlnType::N1 ? 57600 : 115200; }

void ZlnPort::Open(const std::string& portName, ZlnType type) {
  Close();
  const std::string path = ResolveSerialPort(portName);
  if (path.empty() || !port_.Open(path)) throw JQException(jq::kPortNotOpen, "COM-порт не открыт");
  DCB dcb;
  port_.GetState(&dcb);
  dcb.BaudRate = static_cast<uint32_t>(BaudRate(type));
  dcb.DtrControl = 1;
  dcb.RtsControl = 0;
  dcb.ByteSize = 8;
  dcb.Parity = 0;
  dcb.StopBits = 0;
  COMMTIMEOUTS t{};
  // The other timeouts stay zero, so a read waits the same kReadTimeoutMs in total for 1 byte as
  // for many.
  t.ReadTotalTimeoutConstant = kReadTimeoutMs;
  if (!port_.SetState(dcb) || !port_.SetTimeouts(t)) {
    port_.Close();
    throw JQException(jq::kPortNotOpen, "COM-порт не открыт");
  }
}

void ZlnPort::Close() { port_.Close(); }

uint8_t ZlnPort::ReadByte() {
  uint8_t b = 0;
  ReadBytes(&b, 1);
  return b;
}

void ZlnPort::ReadBytes(uint8_t* buffer, size_t n) {
  // Nothing at all is a unit not yet on; a cut answer stays zero-filled and
  // fails its check.
  const SerialIo io = port_.Read(buffer, static_cast<int32_t>(n));
  if (io.count <= 0) NoAnswer();
}

void ZlnPort::Write(const std::vector<uint8_t>& bytes) {
  const SerialIo io = port_.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  if (io.status == SerialStatus::kCancelled) NoAnswer();
  if (io.status != SerialStatus::kDone) throw JQException(jq::kCommandFailed, kExecuteFailed);
}

int ZlnPort::GetVersionN1() {
  return zln::Guarded(kVersionFailed, [&] {
    Write({zln::kZln1Version});
    uint8_t reply[2] = {ReadByte(), 0};
    // A first byte of 0xFF gives version 0 at once: no second byte is read and no check made.
    // Otherwise the second byte is the version, so a 3 there picks kN1Meters[3].
    if (reply[0] == 0xFF) return 0;
    reply[1] = ReadByte();
    zln::Guarded(kCheckFailed, [&] { zln::CheckZln1Reply(reply, 1, zln::kZln1Version, false); });
    return static_cast<int>(reply[1]);
  });
}

N2Version ZlnPort::GetVersionN2() {
  return zln::Guarded(kVersionFailed, [&] {
    // The unit is switched on by hand: it raises its CTS line then.
    if (!port_.WaitCtsChange(kCtsWaitMs)) NoAnswer();
    const std::vector<uint8_t> reply = ExecuteCmd(zln::GetVersionRequest());
    // The version sits in data bytes 5 to 8 of the reply; a shorter reply
    // carries none.
    if (reply.size() < 13 || reply[2] < 8) throw JQException(jq::kCommandFailed, kVersionFailed);
    // Data byte 1 is reply[3], so bytes 5 to 8 are reply[7] to reply[10]. Three leading bytes, 8
    // data bytes and 2 CRC bytes make the 13.
    return N2Version{reply[7], reply[8], reply[9], reply[10]};
  });
}

std::vector<uint8_t> ZlnPort::ExecuteCmd(const std::vector<uint8_t>& request) {
  return zln::Guarded(kExecuteFailed, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Bytes left from an earlier poll would be read as the start of this reply, so the buffers are
    // emptied before the request goes out.
    port_.PurgeInput();
    port_.PurgeOutput();
    Write(request);
    std::vector<uint8_t> reply(zln::kReplySize, 0);
    // The first three bytes decide how many follow. With a rest of 10 the reply is cut to 13
    // bytes, and CheckReplyCrc gets 11, the length before the CRC.
    ReadBytes(reply.data(), 3);
    const size_t rest = zln::ReplyRest(reply.data());
    ReadBytes(reply.data() + 3, rest);
    reply.resize(3 + rest);
    // Checked before the exception bit, so that a damaged second byte isn't mistaken for an
    // exception reply.
    zln::Guarded(kCheckFailed, [&] { zln::CheckReplyCrc(reply.data(), reply.size() - 2); });
    // Every exception reply is reported as the general failure, whatever
    // its code.
    if (reply[1] & 0x80) throw zln::DeviceException(0);
    return reply;
  });
}

std::vector<std::string> InfoLinesN1(int version) {
  std::vector<std::string> lines = {"Подключенный прибор ЮЩ-Н1", "Версия прошивки: " + std::to_string(version)};
  // The bounds match the six entries of kN1Meters; a version such as 6 gets the update hint
  // instead of reading past the table.
  if (version >= 0 && version <= 5) {
    lines.push_back(kSupported);
    lines.push_back(kN1Meters[version]);
  } else {
    lines.push_back(kUpdateHint);
  }
  return lines;
}

std::vector<std::string> InfoLinesN2(const N2Version& v) {
  char minor[8];
  // The minor number takes two digits: c = 2 and d = 1 print as 2.01.
  std::snprintf(minor, sizeof minor, "%02u", static_cast<unsigned>(v.d));
  std::vector<std::string> lines = {"Подключенный прибор ЮЩ-Н2",
                                    "Исполнение: " + std::to_string(v.a) + "." + std::to_string(v.b) +
                                        " Версия прошивки: " + std::to_string(v.c) + "." + minor};
  // All four numbers must match: execution 1.1 with firmware 2.1 is listed, 1.0 with 2.1 is not
  // and gets the update hint.
  for (const N2Meters& m : kN2Meters)
    if (m.a == v.a && m.b == v.b && m.c == v.c && m.d == v.d) {
      lines.push_back(kSupported);
      lines.push_back(m.meters);
      return lines;
    }
  lines.push_back(kUpdateHint);
  return lines;
}

}  // namespace dortex::zlninfo

/*
 * Builds request frames, checks replies and turns archive bytes into images, record counts, meter
 * numbers and times, with no I/O and no state kept between calls. For the Modbus-framed unit,
 * Frame closes a request with its CRC, ReplyRest sizes the answer from its first three bytes and
 * CheckReplyCrc verifies it. ParseHeader then feeds ImageLength and Rearrange, while ArchiveSize
 * and WholeRecords work from kTypes instead of a header. The other unit's pages pass
 * CheckZln1Reply, and a complete image goes through Zln1Repack before Zln1Number, because the
 * number offsets hold for the rotated order.
 */
#include "modules/ZlnCore/ZlnCodec.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "devices/NrvByte/Bcd.h"
#include "runtime/Extfunctions.h"

namespace zln {

namespace {

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// One row of the archive type table.
struct TypeRow {
  int type;
  uint8_t family;
  int numberAt;  // meter data offset of the number (byte types); -1: none
  bool bigEndian;
  // Counts lists days first, so {365, 1080} means 365 day records and 1080 hour records.
  Counts defaults;
  uint32_t perDay, perHour, fixed;  // firmware-2 size: perDay × N2 + perHour × N1 + fixed
  // Byte-protocol types: the meter data as the meters' plug-ins read it
  // (identification and current block, then N1 hour and N2 day records).
  uint32_t head = 0, hour = 0, day = 0;
};

// Byte-protocol types: fixed is the bytes before the series; Modbus types
// add 256 × (pc + pb + 1) instead (fixed 0), and their records are perHour
// and perDay bytes.
constexpr TypeRow kTypes[] = {
    {2, 0, 18, true, {365, 1080}, 78, 42, 99, 92, 36, 69},
    {3, 1, 63, false, {365, 1080}, 31, 24, 79, 68, 20, 26},
    {4, 2, 105, false, {365, 1080}, 49, 39, 117, 110, 36, 46},
    {5, 3, 13, true, {365, 1080}, 24, 13, 47, 40, 10, 21},
    {6, 10, 105, false, {365, 1080}, 51, 40, 121, 114, 37, 48},
    {7, 6, 71, false, {365, 1080}, 28, 23, 81, 78, 21, 27},
    {8, 5, 110, false, {365, 1080}, 51, 41, 126, 123, 39, 50},
    {9, 9, 55, false, {365, 1080}, 38, 19, 1595, 88, 16, 35},
    {11, 8, 0, true, {365, 1080}, 16, 16, 0},      {12, 7, 0, true, {743, 1503}, 478, 256, 0},
    {13, 14, 0, true, {767, 1599}, 128, 64, 0},    {14, 15, 0, true, {751, 1535}, 191, 100, 0},
    {15, 16, 0, true, {767, 1599}, 128, 64, 0},    {16, 17, 0, true, {751, 1535}, 191, 100, 0},
    {17, 18, 0, true, {751, 1535}, 132, 56, 0},
};

const TypeRow* RowOf(int type) {
  for (const TypeRow& r : kTypes)
    if (r.type == type) return &r;
  return nullptr;
}

// Copies n bytes from src[at] to dst[to]; false when either range does not fit.
bool CopyRange(std::span<const uint8_t> src, uint64_t at, Bytes& dst, uint64_t to, uint64_t n) {
  // Each offset is compared before it is subtracted, so the unsigned differences cannot wrap and a
  // huge offset or length fails the test.
  if (at > src.size() || n > src.size() - at || to > dst.size() || n > dst.size() - to) return false;
  // An empty buffer may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(dst.data() + to, src.data() + at, n);
  return true;
}

int Bcd(uint8_t b) { return static_cast<int>(BcdToInt(&b, 2)); }

// The month is tested before DaysInMonth is called, so that function gets only months 1 to 12.
TDateTime CheckedTime(int y, int mo, int d, int h, int mi, int s) {
  if (mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 || mi > 59 || s > 59 || h < 0 || mi < 0 ||
      s < 0)
    throw std::runtime_error("bad clock");
  return EncodeDateTime(y, mo, d, h, mi, s);
}

}  // namespace

// ---- frames -----------------------------------------------------------------

Bytes Frame(std::initializer_list<uint8_t> body) {
  Bytes f(body);
  const uint16_t crc = CalcCrc16(f.data(), static_cast<int32_t>(f.size()));
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

Bytes GetVersionRequest() { return Frame({0x00, 0x11}); }
Bytes GetCountPagesRequest() { return Frame({0x00, 0x03, 0x00, 0x01, 0x00, 0x01}); }
// The 432 directory bytes take two reads because a reply states its byte count in a single byte:
// 0x7F registers give 254 bytes, and 0x59 more, starting at register 0x7F, give the other 178.
Bytes GetArchiveInfoRequest(int part) {
  return part == 0 ? Frame({0x00, 0x04, 0x00, 0x00, 0x00, 0x7F}) : Frame({0x00, 0x04, 0x00, 0x7F, 0x00, 0x59});
}
Bytes GetTypeArchiveRequest(uint8_t index) { return Frame({0x00, 0x48, 0x00, index}); }
// Page 300 goes out as 01 2C here but as 2C 01 in GetPagesRequest, so the two builders are not
// interchangeable.
Bytes GetArchivePageRequest(int page) {
  return Frame({0x00, 0x47, static_cast<uint8_t>(page / 256 & 0xFF), static_cast<uint8_t>(page % 256)});
}
Bytes GetPagesRequest(int page) {
  return Frame({0x00, 0x43, static_cast<uint8_t>(page & 0xFF), static_cast<uint8_t>(page >> 8 & 0xFF)});
}
Bytes SendSpeedRequest() { return Frame({0x00, 0x06, 0x00, 0x07, 0x00, 0x09}); }
Bytes RestoreSpeedRequest() { return Frame({0x00, 0x06, 0x00, 0x07, 0x00, 0x07}); }
Bytes ClearArchiveV2Request() { return Frame({0x00, 0x49}); }
Bytes ClearArchiveV3Request() { return Frame({0x00, 0x06, 0x00, 0x08, 0x55, 0xAA}); }

// The result includes the two CRC bytes. An exception reply has its code in head[2], so just the
// CRC is left to read.
size_t ReplyRest(const uint8_t head[3]) {
  const uint8_t f = head[1];
  if (f & 0x80) return 2;
  switch (f) {
    case 0x06: return 5;
    case 0x43:
    // Three bytes read plus 259 make 262, exactly kReplySize: four leading bytes, a 256-byte page
    // and the CRC.
    case 0x47: return 259;
    case 0x48: return 9;
    case 0x49:
    // These replies are four bytes long, so head[2] is already the first CRC byte and one more
    // completes it.
    case 0x4C: return 1;
    default: return static_cast<size_t>(head[2]) + 2;
  }
}

// The buffer must hold covered + 2 bytes, as the CRC is read right behind the covered ones.
void CheckReplyCrc(const uint8_t* reply, size_t covered) {
  const uint16_t crc = CalcCrc16(reply, static_cast<int32_t>(covered));
  if (Le16(reply + covered) != crc) throw JQException(jq::kChecksumMismatch, "Несовпадение контрольной суммы");
}

JQException DeviceException(uint8_t code) {
  switch (code) {
    case 1: return {jq::kModbusBadFunction, "Недопустимый(неподдерживаемый) код команды"};
    case 2: return {jq::kModbusBadRegister, "Недопустимый(неверный) номер регистра"};
    case 3: return {jq::kModbusBadValue, "Недопустимое значение в поле данных"};
    case 4: return {jq::kModbusDeviceFailure, "Внутренняя ошибка прибора"};
    case 6: return {jq::kModbusBusy, "Устройство занято"};
    case 7: return {jq::kModbusAccessDenied, "Доступ к регистру закрыт"};
    default: return {jq::kModbusGeneral, "Общая ошибка(без конкретизации причины)"};
  }
}

// ---- directory, header, types ---------------------------------------------------

DirectoryEntry DirectoryAt(std::span<const uint8_t> d, int i) {
  // Entries of four bytes follow a 32-byte lead. The last one, i = 99, starts at 428 and ends at
  // 432, the full directory size. An index or buffer out of range gives an entry of zero pages.
  const size_t at = 32 + 4 * static_cast<size_t>(i);
  if (i < 0 || i >= kMaxArchivesV3 || d.size() < at + 4) return {};
  return {Be16(d.data() + at), Be16(d.data() + at + 2)};
}

ArchiveHeader ParseHeader(std::span<const uint8_t> b) {
  ArchiveHeader h;
  // Short input yields a default header, whose type 0 has no row in kTypes.
  if (b.size() < kHeaderSize) return h;
  const uint8_t* p = b.data();
  h.type = p[9];
  h.a = Le16(p + 10);
  h.b = Le16(p + 12);
  h.c = Le16(p + 14);
  h.s1 = Le16(p + 16);
  h.n1 = Le16(p + 18);
  h.s2 = Le16(p + 20);
  h.n2 = Le16(p + 22);
  h.third = Le16(p + 26);
  h.s3 = Le16(p + 32);
  h.n3 = Le16(p + 34);
  return h;
}

uint8_t FamilyCode(int type) {
  const TypeRow* r = RowOf(type);
  return r ? r->family : kUnknownFamily;
}
bool IsByteProtocolType(int type) { return type >= 2 && type <= 9; }
bool IsModbusType(int type) { return type >= 11 && type <= 17; }

Counts DefaultCounts(int type) {
  const TypeRow* r = RowOf(type);
  return r ? r->defaults : Counts{};
}

// The products are taken in 64 bits. Type 2 with its default counts gives 78 × 365 + 42 × 1080 +
// 99 = 73929 bytes; for Modbus types pc and pb add whole 256-byte pages.
uint64_t ArchiveSize(int type, Counts n, uint32_t pc, uint32_t pb) {
  const TypeRow* r = RowOf(type);
  if (!r) return 0;
  const uint64_t series = uint64_t{r->perDay} * n.n2 + uint64_t{r->perHour} * n.n1;
  return IsModbusType(type) ? 256 * (uint64_t{pc} + pb + 1) + series : series + r->fixed;
}

// Example: type 2 with 365 days, 1080 hours and 1000 bytes read. The fixed part is 256 + 92 = 348,
// the remaining 652 bytes hold 18 whole hour records of 36 bytes, and no day record is reached.
std::optional<Counts> WholeRecords(int type, Counts n, uint32_t pc, uint32_t pb, uint64_t bytes) {
  const TypeRow* r = RowOf(type);
  if (!r) return std::nullopt;
  const bool modbus = IsModbusType(type);
  const uint64_t fixed = modbus ? 256 * (uint64_t{pc} + pb + 1) : 256 + uint64_t{r->head};
  if (bytes < fixed) return std::nullopt;
  // The series one after the other; a record counts when its last byte was read.
  uint64_t at = fixed;
  auto whole = [&](uint32_t size, uint32_t count) {
    const uint64_t room = bytes > at ? bytes - at : 0;
    // The position moves by the full series even when it was cut short, because the next series
    // starts behind all its records, not behind those read.
    at += uint64_t{size} * count;
    return static_cast<uint32_t>(std::min<uint64_t>(count, room / size));
  };
  const uint32_t hour = modbus ? r->perHour : r->hour, day = modbus ? r->perDay : r->day;
  Counts out;
  // The same order as Rearrange gives type 11; the two must agree or the counts would be applied
  // to the wrong series.
  if (type == 11) {  // days before hours
    out.n2 = whole(day, n.n2);
    out.n1 = whole(hour, n.n1);
  } else {
    out.n1 = whole(hour, n.n1);
    out.n2 = whole(day, n.n2);
  }
  return out;
}

std::optional<int32_t> MeterNumber(int type, std::span<const uint8_t> m) {
  const TypeRow* r = RowOf(type);
  if (!r) return std::nullopt;
  // Modbus types ignore numberAt and keep a 32-bit number, high byte first, at the start of the
  // meter data. A value with the top bit set comes back negative.
  if (IsModbusType(type)) {
    if (m.size() < 4) return std::nullopt;
    return static_cast<int32_t>(uint32_t{m[0]} << 24 | uint32_t{m[1]} << 16 | uint32_t{m[2]} << 8 | m[3]);
  }
  const size_t at = static_cast<size_t>(r->numberAt);
  if (m.size() < at + 2) return std::nullopt;
  return r->bigEndian ? Be16(m.data() + at) : Le16(m.data() + at);
}

std::optional<TDateTime> ArchiveTime(int type, std::span<const uint8_t> m) {
  if (!RowOf(type)) return std::nullopt;
  if (IsModbusType(type)) {
    if (m.size() < 16) throw std::runtime_error("no clock");
    // Six big-endian words from offset 4: year since 2000, month, day, hour, minute, second. They
    // end at byte 16, hence the size test.
    const uint8_t* p = m.data() + 4;
    return CheckedTime(2000 + Be16(p), Be16(p + 2), Be16(p + 4), Be16(p + 6), Be16(p + 8), Be16(p + 10));
  }
  if (m.size() < 5) throw std::runtime_error("no clock");
  try {
    // The BCD bytes run from minute up to year, and bit 7 of the month byte is masked off. Bytes
    // 30 14 05 83 24 (hex) give 2024-03-05 14:30:00.
    return CheckedTime(2000 + Bcd(m[4]), Bcd(m[3] & 0x7F), Bcd(m[2]), Bcd(m[1]), Bcd(m[0]), 0);
  } catch (DCDResult) {
    throw std::runtime_error("bad clock digit");
  }
}

uint64_t ImageLength(const ArchiveHeader& h, uint32_t pc, uint32_t pb) {
  const uint64_t series = uint64_t{h.n1} * h.s1 + uint64_t{h.n2} * h.s2;
  // Block A is not added here: Rearrange puts it at offset 128, inside the first 256 bytes.
  if (IsModbusType(h.type)) return 256 + 256 * (uint64_t{pc} + pb) + series;
  uint64_t length = 256 + uint64_t{h.a} + h.b + series;
  // The third series of type 9 has a fixed place at 30399, so the image must reach its end even
  // when the other blocks stop earlier.
  if (h.type == 9) length = std::max<uint64_t>(length, 30399 + uint64_t{h.n3} * h.s3);
  return length;
}

bool Rearrange(const ArchiveHeader& h, uint32_t pc, uint32_t pb, std::span<const uint8_t> pages, Bytes& image) {
  const uint64_t length = ImageLength(h, pc, pb);
  // Tested before the buffer is allocated, since the lengths come from header fields and their
  // products can reach gigabytes.
  if (length > kImageLimit) return false;
  Bytes d(length, 0);
  const uint64_t s1 = uint64_t{h.n1} * h.s1, s2 = uint64_t{h.n2} * h.s2;
  bool ok = true;
  if (!IsModbusType(h.type)) {
    const uint64_t l = uint64_t{h.a} + h.b + s1 + s2;
    ok = CopyRange(pages, 36, d, 256, l);
    if (ok && h.type == 9) ok = CopyRange(pages, 36 + l, d, 30399, uint64_t{h.n3} * h.s3);
  } else {
    // Blocks C and B must fit their pages, or they would overlap what follows.
    if (h.c > 256 * uint64_t{pc} || h.b > 256 * uint64_t{pb}) return false;
    // The pages hold A, B, C and then the series, while the image wants A at 128, C from 256 and B
    // behind the pc pages. With pc = 2 and pb = 1, B starts at 768 and the series at 1024.
    const uint64_t base = 36 + uint64_t{h.a} + h.b + h.c, series = 256 + 256 * (uint64_t{pc} + pb);
    ok = h.a <= 128 && CopyRange(pages, 36, d, 128, h.a) &&
         CopyRange(pages, 36 + uint64_t{h.a} + h.b, d, 256, h.c) &&
         CopyRange(pages, 36 + uint64_t{h.a}, d, 256 + 256 * uint64_t{pc}, h.b);
    // Type 11 has its two series swapped: the one stored second in the pages comes first in the
    // image.
    if (ok && h.type == 11)
      ok = CopyRange(pages, base + s1, d, series, s2) && CopyRange(pages, base, d, series + s2, s1);
    else if (ok)
      ok = CopyRange(pages, base, d, series, s1 + s2);
  }
  if (!ok) return false;
  image = std::move(d);
  return true;
}

// ---- ЮЩ-Н1 --------------------------------------------------------------------

void CheckZln1Reply(const uint8_t* frame, size_t length, uint8_t command, bool withSum) {
  // Only the echo is checked when withSum is false; otherwise the frame must hold length + 3
  // bytes.
  if (frame[0] != command) throw JQException(jq::kEchoMismatch, "Несовпадение переданных и принятых данных");
  if (!withSum) return;
  uint32_t sum = 0;
  for (size_t i = 1; i <= length; ++i) sum += frame[i];
  if (Be16(frame + length + 1) != (sum & 0xFFFF))
    throw JQException(jq::kChecksumMismatch, "Несовпадение контрольной суммы");
}

// Data shorter than 264 bytes is padded with zeros and longer data is cut. The sum covers the
// padded area and is stored high byte first, as CheckZln1Reply expects it. 264 bytes of 0xFF add
// up to 67320, stored as 06 F8.
Bytes Zln1PageFrame(uint8_t command, std::span<const uint8_t> data) {
  Bytes f(kZln1Frame, 0);
  f[0] = command;
  std::copy_n(data.begin(), std::min(data.size(), kZln1PageData), f.begin() + 1);
  uint32_t sum = 0;
  for (size_t i = 1; i <= kZln1PageData; ++i) sum += f[i];
  f[265] = static_cast<uint8_t>(sum >> 8 & 0xFF);
  f[266] = static_cast<uint8_t>(sum & 0xFF);
  return f;
}

std::optional<Zln1Layout> Zln1LayoutOf(int pages) {
  static const Zln1Layout kLayouts[] = {
      {67, "ZA-R1", 29, 13, true},     {71, "ZA-R1", 29, 13, true},    {115, "ZA-01.1.1", 0, -1, false},
      {119, "НРВ-Н2", 57, 63, false},  {124, "НРВ-Н12", 67, 71, false}, {212, "НРВ-Н3", 99, 105, false},
      {219, "НРВ-Н5", 103, 105, false}, {230, "НРВ-Н13", 112, 110, false}, {244, "НРВ-Н1", 81, 18, true},
  };
  for (const Zln1Layout& l : kLayouts)
    if (l.pages == pages) return l;
  return std::nullopt;
}

// Only version 0 has the header block; for other versions just b0 moves behind the ten bytes. With
// L = 2, the first 13 bytes b0 H0 H1 T0..T9 become T0..T9 b0 H0 H1. Run it once per image, as a
// second call would rotate again.
bool Zln1Repack(Bytes& image, int version, const Zln1Layout& layout) {
  const size_t head = version == 0 ? layout.header : 0;
  if (image.size() < 11 + head) return false;
  // b0 [header] T0..T9  ->  T0..T9 b0 [header]
  std::rotate(image.begin(), image.begin() + 1 + static_cast<std::ptrdiff_t>(head),
              image.begin() + 11 + static_cast<std::ptrdiff_t>(head));
  return true;
}

std::optional<int32_t> Zln1Number(const Bytes& image, const Zln1Layout& layout) {
  // The negative offset is ruled out first, because the cast to size_t would turn it into a huge
  // value.
  if (layout.numberAt < 0 || image.size() < static_cast<size_t>(layout.numberAt) + 2) return std::nullopt;
  const uint8_t* p = image.data() + layout.numberAt;
  return layout.bigEndian ? Be16(p) : Le16(p);
}

}  // namespace zln

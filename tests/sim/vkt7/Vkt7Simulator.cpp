/*
 * Answers heat-meter request frames from an in-memory device, keeping between requests whatever
 * earlier writes selected. AnswerFunction() cuts a frame out of the byte stream with
 * FrameLength(), Respond() checks preamble, address and CRC, AnswerLocked() reads or changes the
 * state, and ApplyFault() may then spoil the finished answer. A data read depends on earlier
 * writes: the element list, the data type, then the date, which is checked against the archive of
 * the type in force. One non-recursive mutex covers selection, faults and counters, so code that
 * holds it must not call the public accessors.
 */
#include "Vkt7Simulator.h"

#include <algorithm>
#include <cstring>

#include "runtime/DateTime.h"
#include "runtime/Extfunctions.h"
#include "runtime/text/Codepage.h"

namespace vkt7sim {

namespace {

// The CRC covers what `f` already holds and goes out low byte first, so this must be the last step
// of building a frame. Answers carry no 0xFF preamble, so nothing is skipped here, unlike in
// Respond().
void AppendCrc(std::vector<uint8_t>& f) {
  uint16_t crc = CalcCrc16(f.data(), static_cast<int32_t>(f.size()));
  f.push_back(static_cast<uint8_t>(crc));
  f.push_back(static_cast<uint8_t>(crc >> 8));
}

void PutLe(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Bit 30 exists on the wire only: flagged list entries get it, and a selection request has it
// masked off, so lookups use plain numbers such as 53.
constexpr uint32_t kFlag = 0x40000000;

}  // namespace

Value U16(uint16_t v, uint8_t q, uint8_t ns) {
  Value x{{}, q, ns};
  PutLe(x.bytes, v, 2);
  return x;
}
Value I32(int32_t v, uint8_t q, uint8_t ns) {
  Value x{{}, q, ns};
  PutLe(x.bytes, static_cast<uint32_t>(v), 4);
  return x;
}
// The bit pattern is copied, not converted: 1.5f is 0x3FC00000 and is stored as 00 00 C0 3F.
Value F32(float v, uint8_t q, uint8_t ns) {
  Value x{{}, q, ns};
  uint32_t u;
  std::memcpy(&u, &v, 4);
  PutLe(x.bytes, u, 4);
  return x;
}
Value NsTime(std::array<uint16_t, 5> v) {
  Value x;
  for (uint16_t w : v) PutLe(x.bytes, w, 2);
  return x;
}

// The length travels in one byte, so `data` may hold at most 255 bytes. The five extra bytes
// reserved are three of header and two of CRC.
std::vector<uint8_t> ReadAnswer(std::span<const uint8_t> data) {
  std::vector<uint8_t> f;
  f.reserve(data.size() + 5);
  f.push_back(0x00);
  f.push_back(0x03);
  f.push_back(static_cast<uint8_t>(data.size()));
  for (uint8_t b : data) f.push_back(b);
  AppendCrc(f);
  return f;
}

std::vector<uint8_t> WriteAnswer(uint16_t reg) {
  std::vector<uint8_t> f{0x00, 0x10, static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), 0x00, 0x00};
  AppendCrc(f);
  return f;
}

// The high bit of the function marks a refusal: 3 becomes 0x83, 16 becomes 0x90.
std::vector<uint8_t> ExceptionAnswer(uint8_t function, uint8_t code) {
  std::vector<uint8_t> f{0x00, static_cast<uint8_t>(function | 0x80), code, 0x00};
  AppendCrc(f);
  return f;
}

namespace {

// A record whose values follow from a seed, so tests can predict them.
Record ArchiveRecord(int seed) {
  // The seeds used below do not overlap (current 0 and 100, days 10 to 15, hours 1400 to 1513,
  // months 1 to 3, totals 1001 to 1003), so T1 tells which record was read: seed 1513 gives 8513,
  // that is 85.13. Much larger seeds would wrap the 16-bit values.
  Record r;
  r[0] = U16(static_cast<uint16_t>(7000 + seed));     // T1, 2 decimals
  r[1] = U16(static_cast<uint16_t>(5000 + seed));     // T2
  r[2] = U16(0, 4);                                   // T3: no sensor
  r[14] = U16(static_cast<uint16_t>(2000));           // DT
  r[3] = I32(100000 + seed * 10);                     // V1, 3 decimals
  r[4] = I32(90000 + seed * 10, 0, 1);                // V2, abnormal situation
  r[6] = I32(99000 + seed);                           // M1
  r[7] = I32(89000 + seed);                           // M2
  r[9] = U16(600);                                    // P1, 2 decimals
  r[10] = U16(400, 0, 255);                           // P2: 255 is no abnormal situation
  r[12] = I32(12345 + seed);                          // QO, 4 decimals
  r[13] = I32(0, 8);                                  // QGVS out of range
  r[17] = I32(24);                                    // BHP
  r[18] = I32(-1);                                    // BOC reads -1
  r[19] = F32(1.5f);                                  // G1
  r[20] = F32(1.25f);                                 // G2
  r[22] = U16(6500);
  r[23] = U16(4500);
  r[25] = I32(5000 + seed);
  r[81] = F32(0.0f);
  r[79] = NsTime({1, 2, 3, 4, static_cast<uint16_t>(seed)});
  return r;
}

// `y` is the full year. The tuple begins with the day, so the maps sort by day, then month, then
// year.
DateKey Key(int y, int m, int d, int h) {
  return DateKey{static_cast<uint8_t>(d), static_cast<uint8_t>(m), static_cast<uint8_t>(y - 2000),
                 static_cast<uint8_t>(h)};
}

}  // namespace

Memory SampleMemory() {
  Memory m;
  m.version = {0x27, 0x01, 0x00, 0x02, 0x00, '0', '0', '0', '1', '2', '3', '4', '5', 0x00, 1, 1};
  m.textFormat = 1;
  m.unitOem = dortex::Utf8ToCp866("Гкал");
  // decimals of 57 T, 58 G, 59 V, 60 M, 61 P, 62 DT, 63 TCW, 64 TA, 65 MG, 66 Q, 67..76 input 2
  m.properties = {2, 3, 3, 3, 2, 2, 1, 1, 3, 4, 2, 3, 3, 3, 2, 2, 0, 0, 3, 4};
  // Two status bytes follow each value, so selecting this whole list gives 8 * (2 + 2) + 12 * (4 +
  // 2) = 104 data bytes, within the limit of 255.
  m.activeList = {{0, 2},  {1, 2},  {2, 2},  {14, 2}, {3, 4},  {4, 4},  {6, 4},  {7, 4},
                  {9, 2},  {10, 2}, {12, 4}, {13, 4}, {17, 4}, {18, 4}, {19, 4}, {20, 4},
                  {22, 2}, {23, 2}, {25, 4}, {81, 4}};
  m.clock = {15, 3, 24, 14, 5, 30};
  m.currentDb = 2;
  // Both starts must agree with the oldest keys filled in below, because the date-interval answer
  // takes them from here and does not search the maps.
  m.hourStart = {14, 3, 24, 0};
  m.dayStart = {10, 3, 24, 0};
  std::vector<uint8_t> sector(64, 0);
  sector[18] = 85;  // 8.5 degrees with one decimal
  m.flash[1320] = sector;
  m.current = ArchiveRecord(0);
  // Elements 15 and 16 are set in this record alone; selected from another one they read as zeros.
  m.current[15] = U16(123);
  m.current[16] = U16(215);
  m.currentTotals = ArchiveRecord(100);
  for (int d = 10; d <= 15; ++d) m.days[Key(2024, 3, d, 23)] = ArchiveRecord(d);
  // The 15th ends at hour 13 because the clock stands at 14:05.
  for (int d = 14; d <= 15; ++d)
    for (int h = 0; h < (d == 15 ? 14 : 24); ++h) m.hours[Key(2024, 3, d, h)] = ArchiveRecord(d * 100 + h);
  for (int mo = 1; mo <= 3; ++mo) {
    m.months[Key(2024, mo, 1, 23)] = ArchiveRecord(mo);
    m.totals[Key(2024, mo, 1, 23)] = ArchiveRecord(1000 + mo);
  }
  return m;
}

// Sector numbers rise while the keys fall: the sample puts March at 0x0500, February at 0x0501 and
// January at 0x0502. It takes no lock, so on a served simulator it has to run inside EditMemory().
void AddMonthDirectory(Memory& m) {
  uint16_t sector = kMonthDirectory;
  for (auto it = m.months.rbegin(); it != m.months.rend(); ++it, ++sector) {
    std::vector<uint8_t> content(8, 0);
    content[0] = std::get<0>(it->first);
    content[1] = std::get<1>(it->first);
    content[2] = std::get<2>(it->first);
    content[3] = std::get<3>(it->first);
    m.flash[sector] = content;
  }
}

Simulator::Simulator(Memory memory) : mem_(std::move(memory)) {}

// A prefix gives 0 until one of its bytes rules a frame out. The address byte is not judged here
// but in Respond().
int Simulator::FrameLength(std::span<const uint8_t> b) {
  if (b.size() >= 1 && b[0] != 0xFF) return -1;
  if (b.size() >= 2 && b[1] != 0xFF) return -1;
  if (b.size() < 6) return 0;
  uint16_t reg = static_cast<uint16_t>((b[4] << 8) | b[5]);
  if (b[3] == 3) {
    bool withTail = reg == kRegVersion || reg == kRegCurrentDb || reg == kRegActiveList;
    // Preamble, address, function, register, count and CRC make 10 bytes; reads of these three
    // registers carry two more.
    int len = withTail ? 12 : 10;
    return static_cast<int>(b.size()) >= len ? len : 0;
  }
  if (b[3] == 16) {
    if (b.size() < 9) return 0;
    // 0xCC is also the byte count of a list of 34 elements (34 * 6 = 204), so the CRC decides: if
    // it fits at 15 bytes this is the fixed request, otherwise the frame is 11 + 204 = 215 bytes
    // long.
    if (reg == kRegServer && b[8] == 0xCC) {
      // The fixed server request: its count byte is followed by four bytes only.
      if (b.size() < 15) return 0;
      uint16_t crc = CalcCrc16(b.data() + 2, 11);
      if (b[13] == static_cast<uint8_t>(crc) && b[14] == static_cast<uint8_t>(crc >> 8)) return 15;
    }
    int len = 11 + b[8];
    return static_cast<int>(b.size()) >= len ? len : 0;
  }
  return -1;
}

void Simulator::AddFault(const Fault& f) {
  std::lock_guard<std::mutex> l(mu_);
  faults_.push_back({f, 0, 0});
}
void Simulator::ClearFaults() {
  std::lock_guard<std::mutex> l(mu_);
  faults_.clear();
}
// The selection itself stays stored; the next valid list request replaces it and clears the flag.
void Simulator::LoseActiveList() {
  std::lock_guard<std::mutex> l(mu_);
  listLost_ = true;
}
int Simulator::requests() const {
  std::lock_guard<std::mutex> l(mu_);
  return static_cast<int>(seen_.size());
}
// Reads and writes of a register count together, which matters for the current-date register, used
// by both.
int Simulator::requests(uint16_t reg) const {
  std::lock_guard<std::mutex> l(mu_);
  int n = 0;
  for (uint16_t r : seen_) n += r == reg;
  return n;
}
int64_t Simulator::bytesIn() const {
  std::lock_guard<std::mutex> l(mu_);
  return bytesIn_;
}
int64_t Simulator::bytesOut() const {
  std::lock_guard<std::mutex> l(mu_);
  return bytesOut_;
}
std::vector<uint16_t> Simulator::registersSeen() const {
  std::lock_guard<std::mutex> l(mu_);
  return seen_;
}

std::vector<uint8_t> Simulator::Answer(std::span<const uint8_t> req) { return Respond(req).bytes; }

Simulator::Response Simulator::Respond(std::span<const uint8_t> req) {
  std::lock_guard<std::mutex> l(mu_);
  if (req.size() < 8 || req[0] != 0xFF || req[1] != 0xFF || req[2] != 0x00) return {};
  // The sum leaves out the two preamble bytes and the CRC itself, hence size - 4. A frame refused
  // up to here is not counted and changes no state.
  uint16_t crc = CalcCrc16(req.data() + 2, static_cast<int32_t>(req.size() - 4));
  if (req[req.size() - 2] != static_cast<uint8_t>(crc) || req[req.size() - 1] != static_cast<uint8_t>(crc >> 8))
    return {};
  uint8_t function = req[3];
  uint16_t reg = static_cast<uint16_t>((req[4] << 8) | req[5]);
  seen_.push_back(reg);
  // The span runs from the register to just before the CRC: for a write, d[2..3] is the count,
  // d[4] the byte count and d[5] the first payload byte.
  Response answer{AnswerLocked(function, reg, req.subspan(4, req.size() - 6)), false};
  // The fault comes after the state change: a data-type write answered with silence has still
  // switched the type.
  ApplyFault(function, reg, answer);
  bytesIn_ += static_cast<int64_t>(req.size());
  bytesOut_ += static_cast<int64_t>(answer.bytes.size());
  return answer;
}

// Faults are tried in the order they were added and the first that fires ends the search, so later
// ones do not count this request. With skip 1 and count 2, a fault hits its second and third
// match.
bool Simulator::ApplyFault(uint8_t function, uint16_t reg, Response& r) {
  std::vector<uint8_t>& answer = r.bytes;
  for (ActiveFault& a : faults_) {
    if (a.f.reg && a.f.reg != reg) continue;
    if (a.f.function && a.f.function != function) continue;
    if (++a.seen <= a.f.skip) continue;
    if (a.f.count >= 0 && a.applied >= a.f.count) continue;
    ++a.applied;
    switch (a.f.kind) {
      case Fault::BadCrc:
        if (!answer.empty()) answer.back() ^= 0x5A;
        break;
      case Fault::Exception: answer = ExceptionAnswer(function, a.f.code); break;
      case Fault::Short:
        answer.resize(answer.size() > static_cast<size_t>(a.f.shortBy) ? answer.size() - a.f.shortBy : 0);
        break;
      case Fault::Silent: answer.clear(); break;
      case Fault::DropLink:
        answer.clear();
        r.dropLink = true;
        break;
    }
    return true;
  }
  return false;
}

std::vector<uint8_t> Simulator::AnswerLocked(uint8_t function, uint16_t reg, std::span<const uint8_t> d) {
  if (function == 3) {
    std::vector<uint8_t> data;
    switch (reg) {
      case kRegVersion: return ReadAnswer(mem_.version);
      case kRegCurrentDb: data = {mem_.currentDb, 0}; return ReadAnswer(data);
      case kRegActiveList:
        for (const ListedElement& e : mem_.activeList) {
          PutLe(data, e.flagged ? e.number | kFlag : e.number, 4);
          PutLe(data, e.length, 2);
        }
        return ReadAnswer(data);
      case kRegDateInterval:
        if (mem_.archiveEmpty) return ExceptionAnswer(3, 3);
        data.assign(mem_.hourStart.begin(), mem_.hourStart.end());
        data.insert(data.end(), 4, 0);
        data.insert(data.end(), mem_.dayStart.begin(), mem_.dayStart.end());
        data.insert(data.end(), 4, 0);
        return ReadAnswer(data);
      case kRegFlashRead: {
        auto it = mem_.flash.find(sector_);
        if (it == mem_.flash.end()) return ExceptionAnswer(3, 3);
        return ReadAnswer(it->second);
      }
      case kRegCurrentDate:
        // A nonzero clockLength wins over the firmware rule and must not exceed the six bytes
        // held.
        data.assign(mem_.clock.begin(),
                    mem_.clock.begin() + (mem_.clockLength ? mem_.clockLength : mem_.version[0] >= 0x27 ? 6 : 4));
        return ReadAnswer(data);
      case kRegData: return DataAnswer();
      default: return ExceptionAnswer(3, 2);
    }
  }
  if (function == 16) {
    switch (reg) {
      case kRegServer:
        // Nine bytes are the 15-byte fixed frame without preamble, address, function and CRC. It
        // keeps the selection and redirects only the next data read.
        if (d.size() == 9 && d[4] == 0xCC) {
          serverInfoNext_ = true;
          return WriteAnswer(reg);
        }
        // All checks come before the old selection is cleared, so a malformed list changes
        // nothing. A byte count of 0 passes and selects no elements.
        if (d.size() < 5 || d.size() != 5u + d[4] || d[4] % 6 != 0) return ExceptionAnswer(16, 3);
        selected_.clear();
        for (size_t i = 5; i + 6 <= d.size(); i += 6) {
          uint32_t n = static_cast<uint32_t>(d[i]) | (static_cast<uint32_t>(d[i + 1]) << 8) |
                       (static_cast<uint32_t>(d[i + 2]) << 16) | (static_cast<uint32_t>(d[i + 3]) << 24);
          selected_.push_back({n & ~kFlag, static_cast<uint16_t>(d[i + 4] | (d[i + 5] << 8))});
        }
        listLost_ = false;
        return WriteAnswer(reg);
      case kRegDataType:
        if (d.size() < 6) return ExceptionAnswer(16, 3);
        if (std::find(mem_.refusedTypes.begin(), mem_.refusedTypes.end(), d[5]) != mem_.refusedTypes.end())
          return ExceptionAnswer(16, 3);
        dataType_ = d[5];
        return WriteAnswer(reg);
      case kRegCurrentDate: {
        if (d.size() < 9) return ExceptionAnswer(16, 3);
        // The date is stored even when it is refused below, so a data read that follows with the
        // same type answers exception 3 too. Types above 3 have no archive here and take any date.
        date_ = DateKey{d[5], d[6], d[7], d[8]};
        const std::map<DateKey, Record>* archive = dataType_ == 0   ? &mem_.hours
                                                   : dataType_ == 1 ? &mem_.days
                                                   : dataType_ == 2 ? &mem_.months
                                                   : dataType_ == 3 ? &mem_.totals
                                                                    : nullptr;
        if (archive && !archive->count(date_)) return ExceptionAnswer(16, 3);
        return WriteAnswer(reg);
      }
      case kRegFlashSector:
        if (d.size() < 7) return ExceptionAnswer(16, 3);
        sector_ = static_cast<uint16_t>(d[5] | (d[6] << 8));
        if (!mem_.flash.count(sector_)) return ExceptionAnswer(16, 3);
        return WriteAnswer(reg);
      default: return ExceptionAnswer(16, 2);
    }
  }
  return ExceptionAnswer(function, 1);
}

std::vector<uint8_t> Simulator::DataAnswer() {
  std::vector<uint8_t> data;
  // This one-shot flag is tested before the lost list, so server information can be read while no
  // list is set.
  if (serverInfoNext_) {
    serverInfoNext_ = false;
    data.assign(64, 0);
    data[61] = mem_.textFormat;
    return ReadAnswer(data);
  }
  if (listLost_) return ExceptionAnswer(3, 5);
  const Record* rec = nullptr;
  // The record is looked up again because the type or the memory may have changed since the date
  // was accepted. Types 4 and 5 ignore the date.
  switch (dataType_) {
    case 0: rec = mem_.hours.count(date_) ? &mem_.hours.at(date_) : nullptr; break;
    case 1: rec = mem_.days.count(date_) ? &mem_.days.at(date_) : nullptr; break;
    case 2: rec = mem_.months.count(date_) ? &mem_.months.at(date_) : nullptr; break;
    case 3: rec = mem_.totals.count(date_) ? &mem_.totals.at(date_) : nullptr; break;
    case 4: rec = &mem_.current; break;
    case 5: rec = &mem_.currentTotals; break;
    default: break;
  }
  if (dataType_ <= 3 && !rec) return ExceptionAnswer(3, 3);
  for (const ListedElement& e : selected_) {
    if (e.number == 53) {  // the heat-unit text
      // Format 0 cuts or pads the text to 7 bytes, other formats put a 2-byte length first. With
      // the two status bytes, a 4-byte unit takes 9 or 8 bytes.
      if (mem_.textFormat == 0) {
        std::string t = mem_.unitOem;
        t.resize(7, ' ');
        data.insert(data.end(), t.begin(), t.end());
      } else {
        PutLe(data, static_cast<uint32_t>(mem_.unitOem.size()), 2);
        data.insert(data.end(), mem_.unitOem.begin(), mem_.unitOem.end());
      }
      data.push_back(0);
      data.push_back(0);
      continue;
    }
    if (e.number >= 57 && e.number <= 76) {  // property bytes
      data.push_back(mem_.properties[e.number - 57]);
      data.push_back(0);
      data.push_back(0);
      continue;
    }
    Value v;
    if (rec) {
      auto it = rec->find(e.number);
      if (it != rec->end()) v = it->second;
    }
    // The length asked for in the selection governs, not the stored one: a longer value loses its
    // high bytes. An element the record lacks becomes zeros with quality 0.
    v.bytes.resize(e.length, 0);
    data.insert(data.end(), v.bytes.begin(), v.bytes.end());
    data.push_back(v.quality);
    data.push_back(v.ns);
  }
  if (data.size() > 255) return ExceptionAnswer(3, 4);
  return ReadAnswer(data);
}

// The lambda keeps a reference, so the simulator must outlive the peer. Dropping one byte at a
// time lets a frame behind noise be found; a frame that Respond() refuses is still consumed and
// gives an empty reply without delay.
sim::AnswerFn AnswerFunction(Simulator& simulator, int baud, int turnaroundMs) {
  return [&simulator, baud, turnaroundMs](sim::Bytes& pending) -> std::optional<sim::Reply> {
    for (;;) {
      int len = Simulator::FrameLength(pending);
      if (len == 0) return std::nullopt;
      if (len < 0) {
        pending.erase(pending.begin());
        continue;
      }
      std::vector<uint8_t> frame(pending.begin(), pending.begin() + len);
      pending.erase(pending.begin(), pending.begin() + len);
      Simulator::Response r = simulator.Respond(frame);
      sim::Reply reply;
      reply.bytes = std::move(r.bytes);
      reply.baud = baud;
      reply.delayMs = reply.bytes.empty() ? 0 : turnaroundMs;
      reply.dropLink = r.dropLink;
      return reply;
    }
  };
}

}  // namespace vkt7sim

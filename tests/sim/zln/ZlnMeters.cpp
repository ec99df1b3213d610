/*
 * Turns the sample memories of the meter simulators into the bytes a collector would hold for
 * those meters, next to a live simulator that answers for the meter itself. Byte-protocol frames
 * lose their echo and sum first, while the register meters hand over their blocks and rings
 * directly; MakeV3Archive then joins the pieces behind a header. Both sides of a Meter start from
 * the same sample memory, so a direct read and the archive can be compared. AsFirmware2 takes a
 * finished firmware 3 archive, finds its pieces again through the header and lays them out anew.
 */
#include "sim/zln/ZlnMeters.h"

#include <algorithm>
#include <map>

#include "JzSimulator.h"
#include "Nrv12Memory.h"
#include "Nrv1Simulator.h"
#include "Nrv130Memory.h"
#include "Nrv13Memory.h"
#include "Nrv20Memory.h"
#include "Nrv2Memory.h"
#include "Nrv3Memory.h"
#include "NrvSimulator.h"
#include "Wz02Simulator.h"
#include "Wz03Memory.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "devices/Nrv30/Nrv30Meter.h"
#include "devices/Wz02/Wz02Protocol.h"

namespace zlnsim {

namespace {

// Joins the parts after dropping `from` bytes at the front and `cut` at the end of each, so a part
// must hold at least from + cut bytes. With 1 and 2, a 45-byte frame leaves 42 bytes.
Bytes Concat(const std::vector<Bytes>& parts, size_t from, size_t cut) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin() + static_cast<long>(from), p.end() - static_cast<long>(cut));
  return out;
}

// A byte-protocol meter of the Nrv simulator: identification, current
// block, hours, days (each record without its echo and sum).
Meter NrvByteMeter(const nrv1sim::Memory& m, uint8_t type) {
  // The simulator is shared with the answer closure, which outlives this call. The identification
  // is read from a second one, so the live simulator has seen no request when a test starts.
  auto sim = std::make_shared<nrv1sim::Simulator>(m);
  nrv1sim::Simulator probe(m);
  nrv1sim::Bytes req{6};
  const nrv1sim::Bytes a = *probe.Take(req);
  const Bytes id(a.begin() + 1, a.end() - 2);
  const Bytes hours = Concat(m.hours, 1, 2), days = Concat(m.days, 1, 2);
  Meter meter;
  meter.answer = [sim] { return nrv1sim::AnswerFunction(*sim); };
  // The record size is the frame length less 3, one echo byte and two sum bytes, matching what
  // Concat cut. It is taken from the first frame, so both series need at least one record and
  // frames of equal length.
  meter.archive = zlnsim::MakeV3Archive(type, id, m.current, {}, hours, static_cast<uint16_t>(m.hours.front().size() - 3),
                                        days, static_cast<uint16_t>(m.days.front().size() - 3));
  return meter;
}

// A meter of the Jz simulator. `full`: the image of every slot (the ЮЩ-Н1
// form, records from `hourAt`, days from `dayAt`, `size` bytes).
Meter JzMeter(const jzsim::Memory& m, uint8_t type, size_t current, size_t dayAt, size_t size) {
  auto sim = std::make_shared<jzsim::Simulator>(m);
  jzsim::Simulator probe(m);
  jzsim::Bytes req{6};
  const jzsim::Bytes a = probe.Take(req)->bytes;
  // The identification is the 11 bytes behind the echo; the image below relies on that length when
  // it puts the current block at offset 11.
  const Bytes id(a.begin() + 1, a.begin() + 12);
  const Bytes cur(m.current.begin() + 1, m.current.begin() + 1 + static_cast<long>(current));
  const Bytes hours = Concat(m.hours, 1, 2), days = Concat(m.days, 1, 2);
  const uint16_t hour = static_cast<uint16_t>(m.hours.front().size() - 3), day = static_cast<uint16_t>(m.days.front().size() - 3);
  Meter meter;
  meter.answer = [sim] { return jzsim::AnswerFunction(*sim); };
  // Type 9 also carries a journal, passed as the extra series with its own record size; the
  // journal must not be empty, since its first frame gives that size.
  if (type == 9) {
    const Bytes journal = Concat(m.journal, 1, 2);
    meter.archive = zlnsim::MakeV3Archive(type, id, cur, {}, hours, hour, days, day, 0, journal,
                                          static_cast<uint16_t>(m.journal.front().size() - 3));
  } else {
    meter.archive = zlnsim::MakeV3Archive(type, id, cur, {}, hours, hour, days, day);
  }
  // A size of 0 means no image is wanted. Otherwise slots without a record keep 0xFF, hours follow
  // the current block directly, and days start at the fixed `dayAt`, however few hours there are.
  if (size) {
    Bytes full(size, 0xFF);
    std::copy(id.begin(), id.end(), full.begin());
    std::copy(cur.begin(), cur.end(), full.begin() + 11);
    std::copy(hours.begin(), hours.end(), full.begin() + 11 + static_cast<long>(current));
    std::copy(days.begin(), days.end(), full.begin() + static_cast<long>(dayAt));
    meter.zln1 = full;
    meter.zln1Header = current;
  }
  return meter;
}

// The Wz02: identification (block A), settings (C), current block (B),
// then its records newest first (hours, then days: the unit's order).
Meter Wz02Meter() {
  const wz02sim::Device d = wz02sim::SampleDevice();
  auto sim = std::make_shared<wz02sim::Simulator>(d);
  Bytes settings = wz02sim::SettingsImage(d), current = wz02sim::CurrentImage(d);
  wz02::ConvertSettingsBlock(settings.data());
  wz02::ConvertCurrentBlock(current.data());
  // Walks back from the slot before `next`, going from 0 to `top`, and stops at the first empty
  // slot. The sample's day ring with next 8 gives slots 7 to 0, then 365 to 360, and ends at 359:
  // 14 records. The ring needs a free slot, because nothing else ends the walk.
  auto newestFirst = [](const std::map<uint16_t, Bytes>& ring, uint16_t next, uint16_t top) {
    Bytes out;
    for (uint16_t i = next == 0 ? top : next - 1; ring.count(i); i = i == 0 ? top : i - 1)
      out.insert(out.end(), ring.at(i).begin(), ring.at(i).end());
    return out;
  };
  Meter meter;
  meter.answer = [sim] { return wz02sim::AnswerFunction(*sim); };
  meter.networkAddress = true;
  // The current block goes in as block B and the settings as block C, although the settings were
  // built first; AsFirmware2 depends on this order.
  meter.archive = zlnsim::MakeV3Archive(11, wz02sim::Ident(d), current, settings,
                                        newestFirst(d.hours, d.hourNext, d.hourTop), 16,
                                        newestFirst(d.days, d.dayNext, d.dayTop), 16);
  return meter;
}

// The Nrv100: identification (A), input registers (B), holding registers
// (C), hours and days newest first.
Meter Nrv100Meter() {
  auto sim = std::make_shared<nrvsim::Simulator>(nrvsim::Nrv100Table(), nrvsim::SampleNrv100Memory());
  Meter meter;
  meter.answer = [sim] { return nrvsim::AnswerFunction(*sim); };
  meter.networkAddress = true;
  // ModbusArchive loads the same sample memory again, so the archive matches what the live
  // simulator answers.
  meter.archive = ModbusArchive(12);
  return meter;
}

}  // namespace

// Picks the sample memory by archive type, then cuts the rings down to the newest records asked
// for. Types without a case of their own, 16 among them, take the Nrv30 shape. Both rings need at
// least one record, since the first one gives the record size.
Archive2 ModbusArchive(uint8_t type, size_t hourCount, size_t dayCount) {
  nrvsim::Memory m;
  size_t identBytes = 20;
  switch (type) {
    case 12: m = nrvsim::SampleNrv100Memory(), identBytes = 10; break;
    case 13: m = nrvsim::SampleNrv20Memory(true); break;
    case 14: m = nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv130>::Family()); break;
    case 15: m = nrvsim::SampleNrv20Memory(false); break;
    case 17: m = nrvsim::SampleWz03Memory(); break;
    default: m = nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv30>::Family()); break;
  }
  // A ring's records newest first: back from the slot in front of the gap
  // between the used slots (or from the highest, when they do not wrap).
  auto newest = [](const std::map<uint16_t, Bytes>& ring, size_t count) {
    // The map yields its slots in rising order, so a jump between neighbours marks the gap. For
    // slots 0-7 and 360-365 the jump follows index 7, so slot 7 is the newest.
    std::vector<uint16_t> slots;
    for (const auto& [slot, record] : ring) slots.push_back(slot);
    size_t top = slots.size() - 1;
    for (size_t i = 0; i + 1 < slots.size(); ++i)
      if (slots[i + 1] != slots[i] + 1) top = i;
    Bytes out;
    for (size_t k = 0; k < slots.size() && k < count; ++k) {
      // Adding the slot count before subtracting k keeps the unsigned index from going below zero.
      // With 14 slots and top 7, k = 8 gives index 13, slot 365.
      const Bytes& r = ring.at(slots[(top + slots.size() - k) % slots.size()]);
      out.insert(out.end(), r.begin(), r.end());
    }
    return out;
  };
  // The identification may be shorter than the length asked for, and copying past its end must not
  // happen.
  identBytes = std::min(identBytes, m.ident.size());
  return zlnsim::MakeV3Archive(type, Bytes(m.ident.begin(), m.ident.begin() + static_cast<long>(identBytes)), m.input,
                               m.holding, newest(m.hours, hourCount),
                               static_cast<uint16_t>(m.hours.begin()->second.size()), newest(m.days, dayCount),
                               static_cast<uint16_t>(m.days.begin()->second.size()));
}

namespace {

jzsim::Memory VaZMemory(int days = 5, int hours = 38) {
  jzsim::Memory m = jzsim::Jz1Memory(0x8000 + 17, days, hours);
  m.versionFlags6 = 0x80;
  return m;
}

}  // namespace

Archive2 ByteArchive(uint8_t type, int days, int hours) {
  // The zero image size makes JzMeter skip the full image, as only the archive is kept here.
  if (type == 5) return JzMeter(VaZMemory(days, hours), 5, 29, 0, 0).archive;
  const nrv1sim::Memory m = type == 6 ? nrv1sim::Nrv3Memory(10, days, hours) : nrv1sim::Nrv13Memory(days, hours);
  return NrvByteMeter(m, type).archive;
}

// An index without a case, kJz2 included, gives the Jz meter of type 9, the one with a journal.
Meter MeterOf(int i) {
  switch (i) {
    case kNrv2: return NrvByteMeter(nrv1sim::Nrv2Memory(), 3);
    case kNrv3: return NrvByteMeter(nrv1sim::Nrv3Memory(), 4);
    case kNrv12: return NrvByteMeter(nrv1sim::Nrv12Memory(), 7);
    case kVaZ: return JzMeter(VaZMemory(), 5, 29, 0, 0);
    case kWz02: return Wz02Meter();
    case kNrv100: return Nrv100Meter();
    default: return JzMeter(jzsim::Jz2Memory(), 9, 77, 0, 0);
  }
}

Nrv1Pieces Nrv1PiecesOf(const nrv1sim::Memory& m) {
  nrv1sim::Simulator s(m);
  auto data = [&](uint8_t req) {
    nrv1sim::Bytes r{req};
    nrv1sim::Bytes a = *s.Take(r);
    return Bytes(a.begin() + 1, a.end() - 2);
  };
  // The hour and day buffers get their full size here, because the loops below copy into them by
  // offset and do not grow them.
  Nrv1Pieces p{data(6), data(8), Bytes(36 * m.hours.size()), Bytes(69 * m.days.size())};
  for (size_t k = 0; k < m.hours.size(); ++k) {
    // An hour frame holds two runs of 18 data bytes, at 1-18 and 22-39. The three bytes between
    // them are left out, so the halves join into one record of 36.
    std::copy(m.hours[k].begin() + 1, m.hours[k].begin() + 19, p.hours.begin() + 36 * static_cast<long>(k));
    std::copy(m.hours[k].begin() + 22, m.hours[k].begin() + 40, p.hours.begin() + 36 * static_cast<long>(k) + 18);
  }
  // A day frame has three sections 26 bytes apart with 23 data bytes in each, at 1-23, 27-49 and
  // 53-75, which makes 69.
  for (size_t k = 0; k < m.days.size(); ++k)
    for (int j = 0; j < 3; ++j)
      std::copy(m.days[k].begin() + 26 * j + 1, m.days[k].begin() + 26 * j + 24,
                p.days.begin() + 69 * static_cast<long>(k) + 23 * j);
  return p;
}

Bytes Nrv1FullImage(const nrv1sim::Memory& m) {
  const Nrv1Pieces p = Nrv1PiecesOf(m);
  // Hours start at 11 + 81 = 92, and 1080 slots of 36 bytes end at 38972, where the days begin.
  // 365 days of 69 bytes end at 64157, inside the 64416 bytes of the image.
  Bytes image(244 * 264, 0xFF);  // slots never written stay erased
  std::copy(p.id.begin(), p.id.end(), image.begin());
  std::copy(p.cur.begin(), p.cur.end(), image.begin() + 11);
  std::copy(p.hours.begin(), p.hours.end(), image.begin() + 92);
  std::copy(p.days.begin(), p.days.end(), image.begin() + 38972);
  return image;
}

Archive2 AsFirmware2(const Archive2& v3) {
  const Bytes& p = v3.pages;
  auto le = [&](size_t at) { return static_cast<uint32_t>(p[at] | p[at + 1] << 8); };
  const uint8_t type = p[9];
  // These are the header fields MakeV3Archive wrote: the sizes of blocks A, B and C, then record
  // size and count of both series. A change of offsets there must be repeated here.
  const uint32_t a = le(10), b = le(12), c = le(14), s1 = le(16), n1 = le(18), s2 = le(20), n2 = le(22);
  auto part = [&](size_t at, size_t n) { return Bytes(p.begin() + static_cast<long>(at), p.begin() + static_cast<long>(at + n)); };
  // The unit's archive sizes by type: day and hour record bytes, fixed bytes.
  struct Size {
    uint8_t type;
    uint32_t day, hour, fixed;
  };
  static const Size kSizes[] = {{2, 78, 42, 99},   {3, 31, 24, 79},  {4, 49, 39, 117},  {5, 24, 13, 47},
                                {6, 51, 40, 121},  {7, 28, 23, 81},  {8, 51, 41, 126},  {9, 38, 19, 1595},
                                {11, 16, 16, 0},   {12, 478, 256, 0}, {13, 128, 64, 0}, {14, 191, 100, 0},
                                {15, 128, 64, 0},  {16, 191, 100, 0}, {17, 132, 56, 0}};
  const Size* z = nullptr;
  for (const Size& k : kSizes)
    if (k.type == type) z = &k;
  const bool modbus = type >= 11;
  // Block sizes are rounded up to whole pages. The Wz02's 158-byte settings and 84-byte current
  // block take one page each.
  const uint8_t pc = modbus ? static_cast<uint8_t>((c + 255) / 256) : 0, pb = modbus ? static_cast<uint8_t>((b + 255) / 256) : 0;
  Bytes data, own;
  const size_t series = 36 + a + b + c;
  if (modbus) {
    own = part(36, a);
    data = part(36 + a + b, c);
    // Block C is filled up to its page count before block B is added, so that B starts on a page
    // boundary; the second resize does the same for the series.
    data.resize(256 * size_t{pc}, 0);
    const Bytes block = part(36 + a, b);
    data.insert(data.end(), block.begin(), block.end());
    data.resize(256 * (size_t{pc} + pb), 0);
    const Bytes hours = part(series, size_t{n1} * s1), days = part(series + size_t{n1} * s1, size_t{n2} * s2);
    const Bytes& first = type == 11 ? days : hours;
    const Bytes& second = type == 11 ? hours : days;
    data.insert(data.end(), first.begin(), first.end());
    data.insert(data.end(), second.begin(), second.end());
  } else {
    // Byte types pass an empty block C, so blocks A and B and both series lie in one run behind
    // the 36-byte header.
    data = part(36, a + b + size_t{n1} * s1 + size_t{n2} * s2);
  }
  Archive2 out = MakeV2Archive(type, pc, pb, static_cast<uint16_t>(n1), static_cast<uint16_t>(n2), data, own);
  // The unit keeps as many pages as its size rule gives the archive.
  const size_t size = z ? z->day * n2 + z->hour * n1 + (modbus ? 256 * (size_t{pc} + pb + 1) : z->fixed) : 0;
  // The larger size wins, so meter data is not cut off. For the Wz02 sample, 14 days and 34 hours
  // of 16 bytes make 768, plus 256 * 3 gives 1536, or 6 pages. A type missing from the table has
  // size 0 and keeps its own length.
  out.pages.resize(std::max(out.pages.size(), (size + 255) / 256 * 256), 0);
  return out;
}

// The ЮЩ-Н1 meters: the Nrv1 (244 pages) and a ZA-R1 (71 pages), each a
// full image of every slot.
Meter Zln1Meter(int i) {
  // The image leaves 10800 bytes for hours, from 11 + 29 = 40 to 10840, and 7665 for days. 18505
  // bytes fill 71 pages of 264 once padded.
  if (i == 1) return JzMeter(jzsim::Jz1Memory(), 5, 29, 10840, 18505);
  const nrv1sim::Memory m = nrv1sim::SampleMemory(5, 38);
  auto sim = std::make_shared<nrv1sim::Simulator>(m);
  Meter meter;
  meter.answer = [sim] { return nrv1sim::AnswerFunction(*sim); };
  meter.zln1 = Nrv1FullImage(m);
  meter.zln1Header = 81;
  return meter;
}

}  // namespace zlnsim

#include "sim/zln/ZlnMeters.h"

#include <algorithm>
#include <map>

#include "JzSimulator.h"
#include "Nrv12Memory.h"
#include "Nrv1Simulator.h"
#include "Nrv2Memory.h"
#include "Nrv3Memory.h"
#include "NrvSimulator.h"
#include "Wz02Simulator.h"
#include "devices/Wz02/Wz02Protocol.h"

namespace zlnsim {

namespace {

Bytes Concat(const std::vector<Bytes>& parts, size_t from, size_t cut) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin() + static_cast<long>(from), p.end() - static_cast<long>(cut));
  return out;
}

// A byte-protocol meter of the Nrv simulator: identification, current
// block, hours, days (each record without its echo and sum).
Meter NrvByteMeter(const nrv1sim::Memory& m, uint8_t type) {
  auto sim = std::make_shared<nrv1sim::Simulator>(m);
  nrv1sim::Simulator probe(m);
  nrv1sim::Bytes req{6};
  const nrv1sim::Bytes a = *probe.Take(req);
  const Bytes id(a.begin() + 1, a.end() - 2);
  const Bytes hours = Concat(m.hours, 1, 2), days = Concat(m.days, 1, 2);
  Meter meter;
  meter.answer = [sim] { return nrv1sim::AnswerFunction(*sim); };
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
  const Bytes id(a.begin() + 1, a.begin() + 12);
  const Bytes cur(m.current.begin() + 1, m.current.begin() + 1 + static_cast<long>(current));
  const Bytes hours = Concat(m.hours, 1, 2), days = Concat(m.days, 1, 2);
  const uint16_t hour = static_cast<uint16_t>(m.hours.front().size() - 3), day = static_cast<uint16_t>(m.days.front().size() - 3);
  Meter meter;
  meter.answer = [sim] { return jzsim::AnswerFunction(*sim); };
  if (type == 9) {
    const Bytes journal = Concat(m.journal, 1, 2);
    meter.archive = zlnsim::MakeV3Archive(type, id, cur, {}, hours, hour, days, day, 0, journal,
                                          static_cast<uint16_t>(m.journal.front().size() - 3));
  } else {
    meter.archive = zlnsim::MakeV3Archive(type, id, cur, {}, hours, hour, days, day);
  }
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
  auto newestFirst = [](const std::map<uint16_t, Bytes>& ring, uint16_t next, uint16_t top) {
    Bytes out;
    for (uint16_t i = next == 0 ? top : next - 1; ring.count(i); i = i == 0 ? top : i - 1)
      out.insert(out.end(), ring.at(i).begin(), ring.at(i).end());
    return out;
  };
  Meter meter;
  meter.answer = [sim] { return wz02sim::AnswerFunction(*sim); };
  meter.networkAddress = true;
  meter.archive = zlnsim::MakeV3Archive(11, wz02sim::Ident(d), current, settings,
                                        newestFirst(d.hours, d.hourNext, d.hourTop), 16,
                                        newestFirst(d.days, d.dayNext, d.dayTop), 16);
  return meter;
}

// The Nrv100: identification (A), input registers (B), holding registers
// (C), hours and days newest first.
Meter Nrv100Meter() {
  const nrvsim::Memory m = nrvsim::SampleNrv100Memory();
  auto sim = std::make_shared<nrvsim::Simulator>(nrvsim::Nrv100Table(), m);
  Bytes hours, days;
  for (auto it = m.hours.rbegin(); it != m.hours.rend(); ++it) hours.insert(hours.end(), it->second.begin(), it->second.end());
  for (auto it = m.days.rbegin(); it != m.days.rend(); ++it) days.insert(days.end(), it->second.begin(), it->second.end());
  Meter meter;
  meter.answer = [sim] { return nrvsim::AnswerFunction(*sim); };
  meter.networkAddress = true;
  meter.archive = zlnsim::MakeV3Archive(12, Bytes(m.ident.begin(), m.ident.begin() + 10), m.input, m.holding, hours,
                                        static_cast<uint16_t>(m.hours.begin()->second.size()), days,
                                        static_cast<uint16_t>(m.days.begin()->second.size()));
  return meter;
}

jzsim::Memory VaZMemory() {
  jzsim::Memory m = jzsim::Jz1Memory(0x8000 + 17);
  m.versionFlags6 = 0x80;
  return m;
}

}  // namespace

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
  Nrv1Pieces p{data(6), data(8), Bytes(36 * m.hours.size()), Bytes(69 * m.days.size())};
  for (size_t k = 0; k < m.hours.size(); ++k) {
    std::copy(m.hours[k].begin() + 1, m.hours[k].begin() + 19, p.hours.begin() + 36 * static_cast<long>(k));
    std::copy(m.hours[k].begin() + 22, m.hours[k].begin() + 40, p.hours.begin() + 36 * static_cast<long>(k) + 18);
  }
  for (size_t k = 0; k < m.days.size(); ++k)
    for (int j = 0; j < 3; ++j)
      std::copy(m.days[k].begin() + 26 * j + 1, m.days[k].begin() + 26 * j + 24,
                p.days.begin() + 69 * static_cast<long>(k) + 23 * j);
  return p;
}

Bytes Nrv1FullImage(const nrv1sim::Memory& m) {
  const Nrv1Pieces p = Nrv1PiecesOf(m);
  Bytes image(244 * 264, 0xFF);  // slots never written stay erased
  std::copy(p.id.begin(), p.id.end(), image.begin());
  std::copy(p.cur.begin(), p.cur.end(), image.begin() + 11);
  std::copy(p.hours.begin(), p.hours.end(), image.begin() + 92);
  std::copy(p.days.begin(), p.days.end(), image.begin() + 38972);
  return image;
}

// The ЮЩ-Н1 meters: the Nrv1 (244 pages) and a ZA-R1 (71 pages), each a
// full image of every slot.
Meter Zln1Meter(int i) {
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

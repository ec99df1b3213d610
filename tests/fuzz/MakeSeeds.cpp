// Writes the seed corpora of the targets that read answers: the answers a
// simulated meter, adapter or collector gives to a clean read, recorded as
// they come off the line (FuzzChannel chunks that add nothing), and the
// records, images and blocks of the simulators' sample memories.
//
//   fuzz_seeds <tests/fuzz/corpus>
//
// Built on demand (not part of the suite): cmake --build <dir> --target fuzz_seeds

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "JzCollectorImage.h"
#include "JzSimulator.h"
#include "ModbusMeters.h"
#include "NrvByteOps.h"
#include "QjSessionRun.h"
#include "NrvSimulator.h"
#include "Nrv130Memory.h"
#include "Nrv1Simulator.h"
#include "Nrv12Memory.h"
#include "Nrv13Memory.h"
#include "Nrv20Memory.h"
#include "Nrv2Memory.h"
#include "Nrv3Memory.h"
#include "Wz02Simulator.h"
#include "Wz03Memory.h"
#include "devices/Jz/Jz1Layout.h"
#include "devices/Jz/Jz2Layout.h"
#include "devices/NrvByte/Nrv1Layout.h"
#include "devices/NrvModbus/Link.h"
#include "devices/NrvModbus/Reader.h"
#include "devices/Wz02/Wz02Protocol.h"
#include "modules/QjChannel/ChanelCore.h"
#include "modules/QjChannel/Qj02Codec.h"
#include "modules/QjXqCore/QjXqLink.h"
#include "modules/QjXqCore/QjXqParams.h"
#include "modules/ZlnCore/ZlnCodec.h"
#include "qj02/Qj02Adapter.h"
#include "qjxq/QjXqAdapter.h"
#include "zln/ZlnSimulator.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// Set once by main from its argument, before the first seed function runs, since Save builds every
// path from it.
fs::path g_root;

// The file is opened in binary mode so that no byte is translated, and an existing seed of the
// same name is replaced.
void Save(const std::string& target, const std::string& name, const Bytes& bytes) {
  fs::create_directories(g_root / target);
  std::ofstream(g_root / target / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A chunk that adds nothing: the bytes as they came.
void PutChunk(Bytes& out, const uint8_t* p, size_t n) {
  // The length field has 12 bits, so a longer run is split: 5000 bytes become a chunk of 4095 (FF
  // 0F) and one of 905 (89 03). The high byte never passes 0x0F, which keeps bits 14..15 at zero.
  // An empty run writes nothing, not even a length word.
  while (n > 0) {
    const size_t k = std::min<size_t>(n, 0x0FFF);
    out.push_back(static_cast<uint8_t>(k & 0xFF));
    out.push_back(static_cast<uint8_t>(k >> 8));
    out.insert(out.end(), p, p + k);
    p += k;
    n -= k;
  }
}

// A channel to a simulator's answer function that keeps every answer.
class Recorder {
 public:
  // The stKS members are plain function pointers, so the lambdas can capture nothing and find
  // their object through Current(). The Recorder made last gets all the calls, hence one is used
  // at a time.
  explicit Recorder(sim::AnswerFn answer) : answer_(std::move(answer)) {
    Current() = this;
    ks.Kind = kTransportSerial;
    ks.WriteBuffer = [](ChannelHandle, const void* d, int32_t n) {
      Current()->Write(static_cast<const uint8_t*>(d), static_cast<size_t>(n));
      return n;
    };
    ks.WriteByte = [](ChannelHandle, int32_t v) {
      const uint8_t b = static_cast<uint8_t>(v);
      Current()->Write(&b, 1);
      return 1;
    };
    ks.ReadBuffer = [](ChannelHandle, void* to, int32_t n) { return Current()->Read(static_cast<uint8_t*>(to), n); };
    ks.ReadByte = [](ChannelHandle) {
      uint8_t b = 0;
      Current()->Read(&b, 1);
      return b;
    };
    // Clearing the input does not touch queue_. Bytes already answered stay readable, as they do
    // in FuzzChannel, so a replay of the chunks meets the same stream as the recorded read.
    ks.ClearInputBuffer = ks.ClearOutputBuffer = ks.SetRTS = ks.ClrRTS = [](ChannelHandle) { return 1; };
    ks.GetChannelState = [](ChannelHandle, DCB* d) {
      *d = DCB{};
      return 1;
    };
    ks.GetChannelTimeouts = [](ChannelHandle, COMMTIMEOUTS* t) {
      *t = COMMTIMEOUTS{};
      return 1;
    };
    ks.SetChannelTimeouts = [](ChannelHandle, const COMMTIMEOUTS*) { return 1; };
  }
  ChannelHandle Handle() { return this; }
  const Bytes& Chunks() const { return chunks_; }

  stKS ks;

 private:
  static Recorder*& Current() {
    static Recorder* r = nullptr;
    return r;
  }
  void Write(const uint8_t* d, size_t n) {
    // A request may arrive byte by byte, so bytes gather here until the answer function has enough
    // of them to reply. Nothing in this loop shortens pending_: it relies on answer_ taking out
    // the request it has answered, and one write may bring several replies.
    pending_.insert(pending_.end(), d, d + n);
    while (!pending_.empty()) {
      auto reply = answer_(pending_);
      if (!reply) break;
      // Each reply goes to both places: chunks_ for the seed, queue_ for the code that is reading
      // now.
      PutChunk(chunks_, reply->bytes.data(), reply->bytes.size());
      queue_.insert(queue_.end(), reply->bytes.begin(), reply->bytes.end());
    }
  }
  int32_t Read(uint8_t* to, int32_t n) {
    // Gives at most what is queued, so a read may be short, and fails like a silent meter when
    // nothing is left. That is the same rule as in FuzzChannel, which the seed is played back
    // through.
    const size_t k = std::min<size_t>(static_cast<size_t>(n), queue_.size() - at_);
    if (k == 0) throw jq::Make(jq::kNoAnswer);
    std::copy_n(queue_.begin() + static_cast<long>(at_), k, to);
    at_ += k;
    return static_cast<int32_t>(k);
  }

  sim::AnswerFn answer_;
  // Request bytes not yet answered, answer bytes for Read, and the same answers in chunk form.
  // Read bytes stay in queue_, and only at_ moves on.
  Bytes pending_, queue_, chunks_;
  size_t at_ = 0;
};

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// For 0..99 only: 47 gives 0x47, while 100 would give 0xA0, which is no BCD digit pair.
uint8_t Bcd(int v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

// ---- the byte-protocol meters -------------------------------------------------------------

// The identification answer of a memory (echo, 11 data bytes, sum).
template <class M>
Bytes IdentAnswer(const M& m) {
  // The braces make one byte of value 6, not six bytes. The clock and archive start go in as BCD,
  // the model as a plain number.
  Bytes id{6};
  for (int v : m.clock) id.push_back(Bcd(v));
  for (int v : m.archiveStart) id.push_back(Bcd(v));
  id.push_back(m.model);
  uint32_t sum = 0;
  // The sum starts at index 1 because the echo is not part of it, and goes out high byte first.
  for (size_t i = 1; i < id.size(); ++i) sum += id[i];
  id.push_back(static_cast<uint8_t>(sum >> 8));
  id.push_back(static_cast<uint8_t>(sum));
  return id;
}

// The current block as an answer (echo 8, data, sum), `size` bytes.
Bytes CurrentAnswer(const Bytes& data, size_t size) {
  Bytes b{8};
  b.insert(b.end(), data.begin(), data.end());
  // Pads with zeros or cuts so that echo, data and sum come to exactly `size` bytes: for 10 that
  // is the echo, 7 data bytes and 2 of sum. It must come before the summing, which covers the
  // bytes as sent. `size` has to be at least 2.
  b.resize(size - 2);
  uint32_t sum = 0;
  for (size_t i = 1; i < b.size(); ++i) sum += b[i];
  b.push_back(static_cast<uint8_t>(sum >> 8));
  b.push_back(static_cast<uint8_t>(sum));
  return b;
}

// Cuts or zero-pads to n bytes. The layout seeds store no length per record, so one record of
// another size would shift all that follow it.
Bytes Fitted(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

// Writes a seed as selector, identification, current block, day count, day records, hour records
// and, for a layout that has one, the journal. All sizes come from the layout's constants, and the
// counts are single bytes, so at most 255 records of a kind can be told.
template <class Layout>
void LayoutSeed(const std::string& name, uint8_t selector, const Bytes& id, const Bytes& current,
                const std::vector<Bytes>& days, const std::vector<Bytes>& hours,
                const std::vector<Bytes>& journal = {}) {
  Bytes s{selector};
  s.insert(s.end(), id.begin(), id.end());
  const Bytes c = Fitted(current, Layout::kCurrentSize);
  s.insert(s.end(), c.begin(), c.end());
  s.push_back(static_cast<uint8_t>(days.size()));
  for (const Bytes& d : days) {
    const Bytes f = Fitted(d, Layout::kRawDay);
    s.insert(s.end(), f.begin(), f.end());
  }
  // The hour count is written only when a journal follows, to show where the hours end. Without a
  // journal the hours are the last thing in the seed and need no count.
  if constexpr (Layout::kRawJournal > 0) s.push_back(static_cast<uint8_t>(hours.size()));
  for (const Bytes& h : hours) {
    const Bytes f = Fitted(h, Layout::kRawHour);
    s.insert(s.end(), f.begin(), f.end());
  }
  if constexpr (Layout::kRawJournal > 0)
    for (const Bytes& j : journal) {
      const Bytes f = Fitted(j, Layout::kRawJournal);
      s.insert(s.end(), f.begin(), f.end());
    }
  Save("fuzz_nrv_byte", name, s);
}

std::vector<Bytes> First(const std::vector<Bytes>& v, size_t n) {
  // The bound is clamped to the vector's size, so asking for more records than there are gives all
  // of them.
  return {v.begin(), v.begin() + static_cast<long>(std::min(n, v.size()))};
}

void NrvByteSeeds() {
  struct Meter {
    const char* name;
    nrv1sim::Memory memory;
    uint8_t sizes;  // selector bits 0..2 of the exchange
    bool adapter;
  };
  const Meter meters[] = {
      {"nrv1", nrv1sim::SampleMemory(3, 6), 0, false},   {"nrv2", nrv1sim::Nrv2Memory(3, 6), 1, true},
      {"nrv3", nrv1sim::Nrv3Memory(9, 3, 6), 2, true},   {"nrv5", nrv1sim::Nrv3Memory(kNrv5Model, 3, 6), 3, true},
      {"nrv12", nrv1sim::Nrv12Memory(3, 6), 4, true},    {"nrv13", nrv1sim::Nrv13Memory(3, 6), 5, true},
  };
  for (const Meter& m : meters) {
    // The fields are request, count and start. A count of 0 asks for one record, as RunNrvByteOps
    // adds 1. For kOpPage the start picks the page: 0 and 2 are day pages (bytes 11 and 10), 1 and
    // 3 the hour pages.
    const std::vector<NrvByteOp> ops = {
        {kOpVersion, 0, 0}, {kOpSetTcw, 0, 0}, {kOpCurrent, 0, 0}, {kOpDay, 0, 0},  {kOpPage, 0, 0},
        {kOpPage, 0, 2},    {kOpPage, 0, 0},   {kOpHour, 0, 0},    {kOpPage, 0, 3}, {kOpPage, 0, 1},
        {kOpEnd, 0, 0}};
    for (bool adapter : {false, true}) {
      if (adapter && !m.adapter) continue;
      nrv1sim::Simulator sim(m.memory, adapter);
      Recorder rec(nrv1sim::AnswerFunction(sim));
      // Bit 7 marks an exchange seed, as the layout seeds below use plain 0..6, and RunNrvByteOps
      // does not look at it. nrv2 through an adapter gives 0x80 | 1 | 8 = 0x89.
      const uint8_t selector = static_cast<uint8_t>(0x80 | m.sizes | (adapter ? 8 : 0));
      // Must run before the seed is put together, because the chunks fill only while the requests
      // are made. The seed then carries this same list of operations, so that its answers meet the
      // requests they were recorded for.
      RunNrvByteOps(selector, ops, &rec.ks, rec.Handle());
      Bytes s{selector, static_cast<uint8_t>(ops.size())};
      for (const NrvByteOp& op : ops) s.insert(s.end(), {op.request, op.count, op.start});
      s.insert(s.end(), rec.Chunks().begin(), rec.Chunks().end());
      Save("fuzz_nrv_byte", std::string("exchange_") + m.name + (adapter ? "_adapter" : "_native"), s);
    }
  }
  // The layouts, from the same memories (records as the meters send them).
  auto layout = [&](auto tag, const char* name, uint8_t selector, const nrv1sim::Memory& m) {
    using Layout = typename decltype(tag)::type;
    LayoutSeed<Layout>(name, selector, IdentAnswer(m), CurrentAnswer(m.current, Layout::kCurrentSize),
                       First(m.days, 3), First(m.hours, 6));
  };
  // A lambda with an auto parameter is awkward to call with an explicit type, so type_identity
  // carries the layout in as an empty argument.
  layout(std::type_identity<nrv1_layout>{}, "layout_nrv1", 0, meters[0].memory);
  layout(std::type_identity<nrv2_layout>{}, "layout_nrv2", 1, meters[1].memory);
  layout(std::type_identity<nrv3_layout>{}, "layout_nrv3", 2, meters[2].memory);
  // nrv5 has no layout of its own here: it shares nrv3's selector and layout and differs by its
  // memory.
  layout(std::type_identity<nrv3_layout>{}, "layout_nrv5", 2, meters[3].memory);
  layout(std::type_identity<nrv12_layout>{}, "layout_nrv12", 3, meters[4].memory);
  layout(std::type_identity<nrv13_layout>{}, "layout_nrv13", 4, meters[5].memory);
  const jzsim::Memory jz1 = jzsim::Jz1Memory(12345, 3, 6), jz2 = jzsim::Jz2Memory(3, 6);
  // The Jz current blocks go in as the memory holds them, without the echo and sum that
  // CurrentAnswer adds for the Nrv meters.
  LayoutSeed<jz1_layout>("layout_jz1", 5, IdentAnswer(jz1), jz1.current, First(jz1.days, 3), First(jz1.hours, 6));
  LayoutSeed<jz2_layout>("layout_jz2", 6, IdentAnswer(jz2), jz2.current, First(jz2.days, 3), First(jz2.hours, 6),
                         First(jz2.journal, 4));
}

// ---- the Modbus meters ---------------------------------------------------------------------

// The simulated meter of each Modbus family, in kFuzzModbusMeters' order.
struct SimulatedMeter {
  nrvsim::FamilyTable table;
  nrvsim::Memory memory;
};
std::vector<SimulatedMeter> SimulatedMeters() {
  // ModbusSeeds pairs this list with kFuzzModbusMeters by index, so a family added or moved there
  // must be added or moved here too. The third entry, nrv120, is the Nrv20 table with the other
  // variant of the sample memory.
  return {{nrvsim::Nrv100Table(), nrvsim::SampleNrv100Memory()},
          {nrvsim::Nrv20Table(), nrvsim::SampleNrv20Memory(false)},
          {nrvsim::Nrv20Table(), nrvsim::SampleNrv20Memory(true)},
          {nrvsim::Nrv130Table(), nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv130>::Family())},
          {nrvsim::Nrv130Table(), nrvsim::SampleNrv130Memory(Nrv130Shape<Nrv30>::Family())},
          {nrvsim::Wz03Table(), nrvsim::SampleWz03Memory()}};
}

// Records newest first from a ring's next index, at most n.
std::vector<Bytes> NewestFirst(const std::map<uint16_t, Bytes>& ring, size_t n) {
  std::vector<Bytes> out;
  // A std::map is sorted by key, so walking it from the end starts at the highest index, which
  // counts as the newest record.
  for (auto it = ring.rbegin(); it != ring.rend() && out.size() < n; ++it) out.push_back(it->second);
  return out;
}

// Low byte first, and bits above 15 are dropped: 300 becomes 2C 01.
Bytes Word16(uint32_t v) { return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8 & 0xFF)}; }

void ModbusSeeds() {
  const auto sims = SimulatedMeters();
  for (size_t i = 0; i < kFuzzModbusMeterCount; ++i) {
    const FuzzModbusMeter& meter = kFuzzModbusMeters[i];
    const SimulatedMeter& m = sims[i];
    {
      nrvsim::Simulator sim(m.table, m.memory);
      Recorder rec(nrvsim::AnswerFunction(sim));
      const nrv::Family& family = meter.family();
      nrv::Link link(&rec.ks, rec.Handle(), 1, family.link);
      const auto archive = meter.archive();
      nrv::Reader reader(family, link, *archive);
      // The reader goes through start, days, hour start and hours in this order. An EndCommand
      // stops it with a message, and the answers recorded until then are still saved.
      try {
        reader.Start(true, false, false);
        while (reader.DayStep()) {
        }
        if (reader.HourStart(true, true))
          while (reader.HourStep()) {
          }
      } catch (const nrv::EndCommand& e) {
        std::fprintf(stderr, "%s: %s\n", meter.name, e.error.text.c_str());
      }
      // The low bits hold the meter's index and bit 3 is set on top: wz03, at index 5, gets 0x0D.
      // This works while there are at most eight meters.
      Bytes s{static_cast<uint8_t>(i | 8)};
      s.insert(s.end(), rec.Chunks().begin(), rec.Chunks().end());
      Save("fuzz_nrv_modbus", std::string("read_") + meter.name, s);
    }
    // The counted image: identification at 128, the blocks on pages of
    // their own from 256, then hour and day records.
    const size_t settingsPages = (m.memory.holding.size() + 255) / 256;
    // Rounds up to whole pages: 300 bytes take 2 pages, an empty block none.
    const size_t inputPages = (m.memory.input.size() + 255) / 256;
    const auto days = NewestFirst(m.memory.days, 3), hours = NewestFirst(m.memory.hours, 8);
    // Page 0 is for the identification, then come the settings pages and the input pages. The zero
    // fill covers the gaps before and after each block.
    Bytes img(256 * (1 + settingsPages + inputPages), 0);
    std::copy(m.memory.ident.begin(), m.memory.ident.end(), img.begin() + 128);
    std::copy(m.memory.holding.begin(), m.memory.holding.end(), img.begin() + 256);
    std::copy(m.memory.input.begin(), m.memory.input.end(), img.begin() + 256 * static_cast<long>(1 + settingsPages));
    // The hours come first in the image although the header below gives the day count first.
    for (const Bytes& h : hours) img.insert(img.end(), h.begin(), h.end());
    for (const Bytes& d : days) img.insert(img.end(), d.begin(), d.end());
    Save("fuzz_images", std::string("counted_") + meter.name,
         Joined({{static_cast<uint8_t>(4 + i)}, Word16(days.size()), Word16(hours.size()), Word16(settingsPages),
                 Word16(inputPages), img}));
  }
}

// ---- Wz02 ----------------------------------------------------------------------------------

void Wz02Seeds() {
  const wz02sim::Device d = wz02sim::SampleDevice();
  {
    wz02sim::Simulator sim(d);
    Recorder rec(wz02sim::AnswerFunction(sim));
    nrv::Link link(&rec.ks, rec.Handle(), 1, wz02::LinkProfile());
    archive_wz archive;
    wz02::Reader reader(link, archive);
    // Activate comes before the batches, and the two batch loops have empty bodies because the
    // recorder keeps the answers by itself.
    reader.Activate(true, false);
    while (reader.DayBatch()) {
    }
    if (reader.StartHours(true, true))
      while (reader.HourBatch()) {
      }
    Bytes s{1};
    s.insert(s.end(), rec.Chunks().begin(), rec.Chunks().end());
    Save("fuzz_wz02_batches", "read", s);
  }
  // The paged image: identification at 128, one settings and one current
  // page (the device's byte order), then the records newest first.
  Bytes settings = wz02sim::SettingsImage(d), current = wz02sim::CurrentImage(d);
  // Both blocks are converted in place, so this has to come before they are copied into the image.
  // They are local copies, and the device's own data stays as it was.
  wz02::ConvertSettingsBlock(settings.data());
  wz02::ConvertCurrentBlock(current.data());
  const Bytes id = wz02sim::Ident(d);
  // One page each for identification, settings and current block. The copies below do not check
  // sizes: the identification must fit in 128 bytes and each block in its 256.
  Bytes img(3 * 256, 0);
  std::copy(id.begin(), id.end(), img.begin() + 128);
  std::copy(settings.begin(), settings.end(), img.begin() + 256);
  std::copy(current.begin(), current.end(), img.begin() + 512);
  const auto days = NewestFirst(d.days, 4), hours = NewestFirst(d.hours, 10);
  // Here the days precede the hours, the reverse of the counted images.
  for (const Bytes& r : days) img.insert(img.end(), r.begin(), r.end());
  for (const Bytes& r : hours) img.insert(img.end(), r.begin(), r.end());
  Save("fuzz_images", "paged_wz02", Joined({{3}, Word16(days.size()), Word16(hours.size()), Word16(1), Word16(1), img}));
}

// ---- the other images ------------------------------------------------------------------------

// The data bytes of a native answer (without echo and sum) of `page` bytes.
Bytes PageData(const Bytes& raw, size_t page) {
  Bytes out;
  // From each answer the echo in front and the two sum bytes behind are left out: a page of 10
  // gives bytes 1..7. A last piece shorter than a page is dropped. `page` must be at least 3, and
  // 0 would never end the loop.
  for (size_t at = 0; at + page <= raw.size(); at += page) out.insert(out.end(), raw.begin() + static_cast<long>(at + 1),
                                                                        raw.begin() + static_cast<long>(at + page - 2));
  return out;
}

void ImageSeeds() {
  // Nrv1: identification, current block, hour pages (two answers), day
  // pages (three answers), counted.
  const nrv1sim::Memory m = nrv1sim::SampleMemory(3, 6);
  const Bytes id = IdentAnswer(m);
  // Takes bytes 1..11 of the answer, the 11 data bytes between echo and sum.
  Bytes img(id.begin() + 1, id.begin() + 12);
  Bytes cur = m.current;
  // The fixed size puts the first hour page at 11 + 81 = 92, whatever the length of the sample
  // block.
  cur.resize(81);
  img.insert(img.end(), cur.begin(), cur.end());
  for (const Bytes& h : m.hours) {
    const Bytes d = PageData(h, static_cast<size_t>(m.hourPage));
    img.insert(img.end(), d.begin(), d.end());
  }
  for (const Bytes& day : m.days) {
    const Bytes d = PageData(day, static_cast<size_t>(m.dayPage));
    img.insert(img.end(), d.begin(), d.end());
  }
  // Both page counts are 0, since this image has no blocks on pages of their own.
  Save("fuzz_images", "counted_nrv1", Joined({{0}, Word16(m.days.size()), Word16(m.hours.size()), Word16(0), Word16(0), img}));

  const jzsim::Memory jz1 = jzsim::Jz1Memory(12345, 3, 6), jz2 = jzsim::Jz2Memory(3, 6);
  Save("fuzz_images", "counted_jz1",
       Joined({{1}, Word16(jz1.days.size()), Word16(jz1.hours.size()), Word16(0), Word16(0),
               JzCollectorImage(jz1, false, {18505, 29, 10, 21, 10840})}));
  Save("fuzz_images", "counted_jz2",
       Joined({{2}, Word16(jz2.days.size()), Word16(jz2.hours.size()), Word16(0), Word16(0),
               JzCollectorImage(jz2, false, {31343, 77, 16, 35, 17368})}));
}

// ---- the adapters and the collector ----------------------------------------------------------

void QjCodecSeeds() {
  using namespace dortex::qj;
  // Stands in for the line under the codec: each packet is copied and kept, and nothing is
  // answered until all the requests have been sent.
  class Capture : public TChanelObject {
   public:
    bool Write(const uint8_t* data, int32_t length) override {
      packets.emplace_back(data, data + length);
      return true;
    }
    std::vector<Bytes> packets;
  };
  qj02sim::Qj02Adapter adapter;
  adapter.SetId("0123456789ABCDEF");
  // The meter behind the adapter returns each request as its answer, so forwarded requests bring
  // back data without a meter simulator.
  adapter.SetMeter([](const Bytes& request) { return request; });
  Capture capture;
  TQj02Chanel codec(&capture, Gathering::kDatagram);
  // A complete Modbus request to address 1 for two holding registers from 0, its CRC low byte
  // first.
  const uint8_t modbus[] = {1, 3, 0, 0, 0, 2, 0xC4, 0x0B};
  const uint8_t uart[] = {0x06};
  const uint8_t words[] = {1, 0, 2, 3};
  codec.SendConnectionRequest();
  codec.SendConnectAction(25);
  codec.SetUart1Params(3, 1000, 50, 9000, 0, 1);
  codec.SendRecvUart1(uart, sizeof uart, 14, 2);
  codec.NrvRequest(words, 2, 3);
  codec.ModbusRequest(modbus, sizeof modbus, 4);
  codec.RepeatQueue(1, 4);
  std::vector<Bytes> answers;
  // The packets reach the adapter in the order they were sent, and one packet may give several
  // answers or none.
  for (const Bytes& p : capture.packets)
    for (const Bytes& a : adapter.Handle(p)) answers.push_back(a);
  for (uint8_t selector : {0, 1, 2}) {
    Bytes s{selector};
    for (const Bytes& a : answers) {
      // Only selector 0 gets the answers wrapped in frames. The other two seeds hold the same raw
      // bytes and differ just in the selector.
      const Bytes wire = selector == 0 ? EncodeFrame(a.data(), a.size()) : a;
      PutChunk(s, wire.data(), wire.size());
    }
    Save("fuzz_qj_codec", selector == 0 ? "framed" : selector == 1 ? "stream" : "datagrams", s);
  }
}

void QjSessionSeeds() {
  for (uint8_t selector : {0, 1, 2, 3, 4}) {
    qj02sim::Qj02Adapter adapter;
    adapter.SetPassword("secret");
    adapter.SetMeter([](const Bytes& request) { return request; });
    // Counts the sent datagrams the adapter has already seen. It is an index into `sent`, so it
    // relies on that list only growing between calls.
    size_t handled = 0;
    int requests = 0;
    std::vector<Bytes> queue;
    Bytes s{selector};
    // The callback plays the far end. It feeds the adapter new datagrams until one yields answers
    // and hands those out one per call. With none waiting, state 2 lets it ask for up to three
    // requests, and after that it has no step left and returns nothing.
    RunQjSession(selector, [&](const std::vector<Bytes>& sent, uint8_t state) -> std::optional<QjSessionStep> {
      while (queue.empty() && handled < sent.size()) queue = adapter.Handle(sent[handled++]);
      QjSessionStep step;
      if (!queue.empty()) {
        step.datagram = queue.front();
        queue.erase(queue.begin());
      } else if (state == 2 && requests < 3) {
        step.request = true;
        ++requests;
      } else {
        std::fprintf(stderr, "session %d: state %d, %d requests, %zu datagrams sent\n", selector, state, requests,
                     sent.size());
        return std::nullopt;
      }
      // Bit 11 marks a request step, the bits below hold the datagram's size, which must therefore
      // stay under 2048. A 20-byte answer gives 14 00, a request without a datagram 00 08.
      const uint16_t word = static_cast<uint16_t>(step.datagram.size() | (step.request ? 0x0800 : 0));
      // Written before the step is returned, so the seed lists exactly the steps the session was
      // given, in order.
      s.push_back(static_cast<uint8_t>(word & 0xFF));
      s.push_back(static_cast<uint8_t>(word >> 8));
      s.insert(s.end(), step.datagram.begin(), step.datagram.end());
      return step;
    });
    Save("fuzz_qj_session", selector == 4 ? "relay_session" : "mode" + std::to_string(selector), s);
  }
}

void QjXqSeeds() {
  using qjxq::Role;
  for (bool line : {false, true}) {
    qjxqsim::Adapter adapter(line, qjxq::kQjAddress);
    Recorder rec(qjxqsim::LineAnswer({&adapter}));
    const qjxq::Adapter kind = line ? qjxq::Adapter::Xq : qjxq::Adapter::Qj;
    qjxq::AdapterLink link(&rec.ks, rec.Handle(), kind);
    const std::vector<std::pair<Role, uint8_t>> requests = {
        {Role::Connect, 0}, {Role::General, 0}, {Role::Clock, 0}, {Role::DeviceList, 0}, {Role::LineTimes, 0}};
    // The seed starts with the adapter kind and the number of requests, followed by a role and
    // function pair for each, then the chunks.
    Bytes s{static_cast<uint8_t>(line ? 1 : 0), static_cast<uint8_t>(requests.size())};
    Bytes answer(qjxq::kAnswerSize);
    for (auto [role, fn] : requests) {
      // The pair is stored even when this adapter has no parameter for the role. Such a request is
      // not sent, and the count above still holds.
      s.insert(s.end(), {static_cast<uint8_t>(role), fn});
      // Caught per request, so that a failure leaves the later ones to be made.
      try {
        if (qjxq::ParamNumber(kind, role) >= 0)
          link.ExecuteCmd(qjxq::BuildRoleRequest(kind, qjxq::kQjAddress, role, qjxq::kFnRead, {}), answer.data());
      } catch (const JQException& e) {
        std::fprintf(stderr, "qjxq: %s\n", e.text.c_str());
      }
    }
    s.insert(s.end(), rec.Chunks().begin(), rec.Chunks().end());
    Save("fuzz_qjxq_link", line ? "line_adapter" : "modem_adapter", s);
  }
  // The block of default parameters, with no adapter involved. Its selector 8 keeps it apart from
  // the link seeds' 0 and 1.
  stQJXQparams p;
  const auto image = qjxq::WriteParamsImage(p);
  Save("fuzz_qjxq_link", "params_block", Joined({{8}, Bytes(image.begin(), image.end())}));
}

void ZlnSeeds() {
  // Each seed of this target opens with three bytes: the first picks the case, the other two are
  // its arguments, or 0 where unused.
  const Bytes reply = zln::Frame({0, 3, 4, 0, 1, 0, 2});
  Save("fuzz_zln_codec", "reply", Joined({{0, 0, 0}, reply}));
  Bytes series(20 * 3);
  // Multiplying by 7 modulo 256 makes all 60 bytes different: index 36 gives 252, index 37 gives
  // 3.
  for (size_t i = 0; i < series.size(); ++i) series[i] = static_cast<uint8_t>(i * 7);
  const zlnsim::Archive2 v3 = zlnsim::MakeV3Archive(3, Bytes(11, 1), Bytes(57, 2), {}, series, 20, Bytes(26 * 2, 3), 26);
  Save("fuzz_zln_codec", "archive_v3", Joined({{3, 0, 0}, v3.pages}));
  Bytes directory(zln::kDirectorySize);
  for (int i = 0; i < 4; ++i) {
    // Four entries of 4 bytes from offset 32. Their second bytes are 1, 4, 7 and 10, and each
    // fourth byte is 3, so every entry starts where the one before it ends.
    directory[32 + 4 * i + 1] = static_cast<uint8_t>(1 + 3 * i);
    directory[32 + 4 * i + 3] = 3;
  }
  Save("fuzz_zln_codec", "directory", Joined({{1, 0, 0}, directory}));
  Bytes meterData(140);
  const uint8_t clock[] = {0x59, 0x23, 0x31, 0x12, 0x24};
  // Only the first five bytes are set; the other 135 stay zero.
  std::copy(std::begin(clock), std::end(clock), meterData.begin());
  Save("fuzz_zln_codec", "meter_data", Joined({{2, 3, 0}, meterData}));
  Bytes page(zln::kZln1PageData);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i);
  Save("fuzz_zln_codec", "zln1_page", Joined({{5, zln::kZln1OddPage, 1}, zln::Zln1PageFrame(zln::kZln1OddPage, page)}));
  // Looks for the smallest page count that has a layout and stops there, so one image is written.
  // The count has to fit in the seed's second byte, which is why the search ends at 255.
  for (int pages = 0; pages < 256; ++pages)
    if (const auto l = zln::Zln1LayoutOf(pages)) {
      Bytes image(11 + l->header + 64, 0x21);
      Save("fuzz_zln_codec", "zln1_image_" + std::to_string(pages),
           Joined({{6, static_cast<uint8_t>(pages), 0}, image}));
      break;
    }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
    return 2;
  }
  // Has to be set before the calls below. These are independent of each other and could run in any
  // order, as each writes files under its own names.
  g_root = argv[1];
  NrvByteSeeds();
  ModbusSeeds();
  Wz02Seeds();
  ImageSeeds();
  QjCodecSeeds();
  QjSessionSeeds();
  QjXqSeeds();
  ZlnSeeds();
  return 0;
}

/*
 * Plays two kinds of collector on a byte stream and builds the archives they hold. Unit2 takes
 * requests closed by a CRC and serves 256-byte pages, from a selected archive or from one common
 * page space, depending on its firmware; Unit1 takes single-byte commands and serves 264-byte
 * pages through a read position. In both, Take cuts a request from the pending bytes, looks for a
 * matching fault, builds the answer and then spoils or drops it. The mutex guards the state that
 * tests change while the link is being served.
 */
#include "sim/zln/ZlnSimulator.h"

#include <algorithm>
#include <tuple>

#include "runtime/Extfunctions.h"

namespace zlnsim {

namespace {

void PutLe(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v & 0xFF);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The low byte goes first, so a CRC run over the whole frame gives zero, which is the check Take
// makes on requests.
Bytes WithCrc(Bytes f) {
  const uint16_t crc = CalcCrc16(f.data(), static_cast<int32_t>(f.size()));
  f.push_back(static_cast<uint8_t>(crc & 0xFF));
  f.push_back(static_cast<uint8_t>(crc >> 8));
  return f;
}

// Rounds up with zeros: 257 bytes become 512 for a page of 256, while an exact multiple or an
// empty buffer stays as it is.
void PadToPages(Bytes& b, size_t page) { b.resize((b.size() + page - 1) / page * page, 0); }

// The fault that hits this request, if any.
std::optional<Fault> Match(const std::vector<Fault>& faults, std::vector<int>& seen, int request) {
  // The first fault that applies wins, and the ones behind it do not count this request.
  for (size_t i = 0; i < faults.size(); ++i) {
    const Fault& f = faults[i];
    if (f.request != -1 && f.request != request) continue;
    // A request is counted even while the fault is still skipping. With skip 1 and count 2, the
    // second and third matching requests are hit; a negative count has no end.
    const int n = seen[i]++;
    if (n >= f.skip && (f.count < 0 || n < f.skip + f.count)) return f;
  }
  return std::nullopt;
}

// Whole request length, address and CRC included. An unknown function counts as 8 bytes, so it
// gets its exception after that many have arrived.
size_t RequestLength(uint8_t function) {
  switch (function) {
    case 0x11:
    case 0x49: return 4;
    case 0x43:
    case 0x47:
    case 0x48: return 6;
    default: return 8;
  }
}

}  // namespace

Archive2 MakeV3Archive(uint8_t type, const Bytes& a, const Bytes& b, const Bytes& c, const Bytes& series1, uint16_t s1,
                       const Bytes& series2, uint16_t s2, uint16_t third, const Bytes& extra, uint16_t s3) {
  Bytes p(36, 0);
  p[9] = type;
  PutLe(p, 10, static_cast<uint16_t>(a.size()));
  PutLe(p, 12, static_cast<uint16_t>(b.size()));
  PutLe(p, 14, static_cast<uint16_t>(c.size()));
  PutLe(p, 16, s1);
  // The count comes from the series length, and a record size of 0 gives a count of 0 instead of a
  // division by zero.
  PutLe(p, 18, static_cast<uint16_t>(s1 ? series1.size() / s1 : 0));
  PutLe(p, 20, s2);
  PutLe(p, 22, static_cast<uint16_t>(s2 ? series2.size() / s2 : 0));
  PutLe(p, 26, third);
  PutLe(p, 32, s3);
  PutLe(p, 34, static_cast<uint16_t>(s3 ? extra.size() / s3 : 0));
  // No offsets are stored, so a reader finds a part by adding up the sizes before it; this order
  // must match the header. The Wz02 sample has 36 + 8 + 84 + 158 + 544 + 224 = 1054 bytes, padded
  // to 5 pages.
  for (const Bytes* part : {&a, &b, &c, &series1, &series2, &extra}) p.insert(p.end(), part->begin(), part->end());
  PadToPages(p, 256);
  return {type, p};
}

Archive2 MakeV2Archive(uint16_t type, uint8_t pc, uint8_t pb, uint16_t n1, uint16_t n2, const Bytes& data,
                       const Bytes& own) {
  // The first page is the descriptor. The unit's own block goes into its second half and is cut at
  // 128 bytes so that it cannot run past the page.
  Bytes p(256, 0);
  std::copy_n(own.begin(), std::min<size_t>(own.size(), 128), p.begin() + 128);
  p[0] = pc;
  p[1] = pb;
  PutLe(p, 2, n1);
  PutLe(p, 4, n2);
  p.insert(p.end(), data.begin(), data.end());
  PadToPages(p, 256);
  return {type, p};
}

// ---- Unit2 ---------------------------------------------------------------------

Unit2::Unit2(int firmware, std::vector<Archive2> archives) : firmware_(firmware), archives_(std::move(archives)) {
  // The page space of firmware 3: page 0 is the unit's own, archives follow.
  space_.assign(256, 0);
  for (const Archive2& a : archives_) {
    // The space filled so far gives the start page, so this comes before the insert. An archive of
    // 5 pages at page 1 puts the next one at page 6. Archives must be whole pages.
    first_.push_back(static_cast<uint16_t>(space_.size() / 256));
    space_.insert(space_.end(), a.pages.begin(), a.pages.end());
  }
}

sim::AnswerFn Unit2::AnswerFunction() {
  // The closure holds a bare pointer, so the unit must outlive it and stay at its address.
  return [this](Bytes& pending) { return Take(pending); };
}

void Unit2::SetFaults(std::vector<Fault> f) {
  std::lock_guard<std::mutex> l(m_);
  faults_ = std::move(f);
  // Match indexes the counters by fault position, so they are replaced together with the list and
  // start from zero.
  seen_.assign(faults_.size(), 0);
}
void Unit2::SetVersion(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  std::lock_guard<std::mutex> l(m_);
  version_ = std::array<uint8_t, 4>{a, b, c, d};
}
void Unit2::SetOff(bool off) {
  std::lock_guard<std::mutex> l(m_);
  off_ = off;
}
void Unit2::LieCount(uint8_t n) {
  std::lock_guard<std::mutex> l(m_);
  // Changes the reported count alone; the archives themselves can still be read.
  lieCount_ = n;
}
void Unit2::LieEntry(int i, uint16_t first, uint16_t pages) {
  std::lock_guard<std::mutex> l(m_);
  lieEntries_.emplace_back(i, first, pages);
}
std::vector<uint16_t> Unit2::SpeedWrites() const {
  std::lock_guard<std::mutex> l(m_);
  return speed_;
}
std::vector<Bytes> Unit2::Requests() const {
  std::lock_guard<std::mutex> l(m_);
  return requests_;
}
size_t Unit2::ArchiveCount() const {
  std::lock_guard<std::mutex> l(m_);
  return archives_.size();
}
uint16_t Unit2::FirstPage(int i) const {
  std::lock_guard<std::mutex> l(m_);
  return first_.at(static_cast<size_t>(i));
}

// Takes no lock, because Take already holds the mutex when Answer calls this. The size is 32 bytes
// of head plus 100 entries of 4, with first page and page count high byte first.
Bytes Unit2::Directory() const {
  Bytes d(432, 0);
  d[1] = lieCount_ ? *lieCount_ : static_cast<uint8_t>(archives_.size());
  for (size_t i = 0; i < archives_.size() && i < 100; ++i) {
    const uint16_t pages = static_cast<uint16_t>(archives_[i].pages.size() / 256);
    d[32 + 4 * i] = static_cast<uint8_t>(first_[i] >> 8);
    d[33 + 4 * i] = static_cast<uint8_t>(first_[i] & 0xFF);
    d[34 + 4 * i] = static_cast<uint8_t>(pages >> 8);
    d[35 + 4 * i] = static_cast<uint8_t>(pages & 0xFF);
  }
  // Written after the true entries so that they replace them, and a later lie about the same index
  // wins. An index above 99 would write past the 432 bytes.
  for (auto [i, first, pages] : lieEntries_) {
    d[32 + 4 * i] = static_cast<uint8_t>(first >> 8);
    d[33 + 4 * i] = static_cast<uint8_t>(first & 0xFF);
    d[34 + 4 * i] = static_cast<uint8_t>(pages >> 8);
    d[35 + 4 * i] = static_cast<uint8_t>(pages & 0xFF);
  }
  return d;
}

// No value means the request is still incomplete and the pending bytes stay; an empty reply means
// the request was used up and the unit keeps silent.
std::optional<sim::Reply> Unit2::Take(Bytes& pending) {
  if (pending.size() < 2) return std::nullopt;
  const size_t n = RequestLength(pending[1]);
  if (pending.size() < n) return std::nullopt;
  Bytes req(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
  std::lock_guard<std::mutex> l(m_);
  // Recorded before the checks, so the list also holds requests that get no answer.
  requests_.push_back(req);
  if (off_ || CalcCrc16(req.data(), static_cast<int32_t>(n)) != 0) return sim::Reply{};
  std::optional<Fault> f = Match(faults_, seen_, req[1]);
  Bytes a;
  // An exception fault skips Answer, so the request changes nothing. The other faults act on a
  // finished answer: an erase whose reply is dropped has still taken place.
  if (f && f->kind == Fault::Exception) {
    a = WithCrc({0x00, static_cast<uint8_t>(req[1] | 0x80), f->code});
  } else {
    a = Answer(req);
  }
  if (f) switch (f->kind) {
      case Fault::Silent: return sim::Reply{};
      case Fault::BadCheck: a.back() ^= 0x5A; break;
      // The CRC is not computed again, so the changed function byte fails the check as well.
      case Fault::WrongEcho: a[1] ^= 0x01; break;
      case Fault::Short: a.resize(a.size() / 2); break;
      case Fault::Exception: break;
    }
  return sim::Reply{a};
}

Bytes Unit2::Answer(const Bytes& req) {
  const uint8_t fn = req[1];
  auto exception = [&](uint8_t code) { return WithCrc({0x00, static_cast<uint8_t>(fn | 0x80), code}); };
  if (fn == 0x11) {
    const std::array<uint8_t, 4> v = version_.value_or(std::array<uint8_t, 4>{1, 0, static_cast<uint8_t>(firmware_), 4});
    return WithCrc({0x00, 0x11, 8, 'Z', 'L', 'N', '2', v[0], v[1], v[2], v[3]});
  }
  const bool v2 = firmware_ == 2, v3 = firmware_ == 3;
  if (!v2 && !v3) return exception(1);
  const uint16_t r = static_cast<uint16_t>(req[2] << 8 | req[3]);
  switch (fn) {
    case 0x03:
      if (!v2 || r != 1) return exception(2);
      return WithCrc({0x00, 0x03, 2, 0x00, lieCount_ ? *lieCount_ : static_cast<uint8_t>(archives_.size())});
    case 0x04: {
      if (!v3) return exception(1);
      const Bytes d = Directory();
      // 432 bytes do not fit a one-byte length, so the directory is read as 254 and then 178
      // bytes. A register other than 0 gives the second part.
      const size_t at = r == 0 ? 0 : 254, len = r == 0 ? 254 : 178;
      Bytes f{0x00, 0x04, static_cast<uint8_t>(len)};
      f.insert(f.end(), d.begin() + static_cast<std::ptrdiff_t>(at), d.begin() + static_cast<std::ptrdiff_t>(at + len));
      return WithCrc(f);
    }
    case 0x48: {
      if (!v2) return exception(1);
      const size_t i = r;
      // Index N (one past the last archive) closes the list: no archive is
      // current and the type is 0. Any index past that is refused.
      if (i > archives_.size()) return exception(2);
      // The selection stays for later 0x47 requests, which carry a page number but no archive
      // index.
      current_ = static_cast<int>(i);
      const uint16_t t = i < archives_.size() ? archives_[i].type : 0;
      return WithCrc({0x00, 0x48, 0x00, req[3], static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t & 0xFF), 0, 0, 0, 0});
    }
    case 0x47:
    case 0x43: {
      if ((fn == 0x47 && !v2) || (fn == 0x43 && !v3)) return exception(1);
      // The two page requests differ in byte order: bytes 01 00 mean page 256 for 0x47 and page 1
      // for 0x43.
      const size_t page = fn == 0x47 ? r : static_cast<size_t>(req[2] | req[3] << 8);
      // A negative selection becomes a huge number in this cast and is refused too, as is the
      // index that closed the list.
      if (fn == 0x47 && static_cast<size_t>(current_) >= archives_.size()) return exception(2);
      const Bytes& src = fn == 0x47 ? archives_.at(static_cast<size_t>(current_)).pages : space_;
      if (256 * page + 256 > src.size()) return exception(2);
      Bytes f{0x00, fn, req[2], req[3]};
      f.insert(f.end(), src.begin() + static_cast<std::ptrdiff_t>(256 * page),
               src.begin() + static_cast<std::ptrdiff_t>(256 * page + 256));
      return WithCrc(f);
    }
    case 0x06: {
      const uint16_t v = static_cast<uint16_t>(req[4] << 8 | req[5]);
      if (r == 7) speed_.push_back(v);
      else if (r == 8 && v == 0x55AA && v3) archives_.clear();
      else return exception(2);
      // A successful write is answered with the request itself, its address and CRC included,
      // where the other answers start with 0.
      return Bytes(req.begin(), req.end());
    }
    case 0x49:
      if (!v2) return exception(1);
      archives_.clear();
      return WithCrc({0x00, 0x49});
    default: return exception(1);
  }
}

// ---- Unit1 ---------------------------------------------------------------------

Bytes Zln1Stored(const Bytes& image, int version, size_t headerL) {
  // The stored form moves byte 10 to the front, followed by the header block for version 0, then
  // bytes 0-9 and the rest. With a header of 81 the order is 10, 11-91, 0-9, 92 onwards; the
  // length does not change.
  const size_t l = version == 0 ? headerL : 0;
  Bytes s;
  s.push_back(image.at(10));
  s.insert(s.end(), image.begin() + 11, image.begin() + static_cast<std::ptrdiff_t>(11 + l));
  s.insert(s.end(), image.begin(), image.begin() + 10);
  s.insert(s.end(), image.begin() + static_cast<std::ptrdiff_t>(11 + l), image.end());
  return s;
}

Unit1::Unit1(int version, std::vector<Bytes> archives) : version_(version), archives_(std::move(archives)) {
  directory_.assign(264, 0);
  directory_[0] = static_cast<uint8_t>(archives_.size());
  for (size_t i = 0; i < archives_.size(); ++i) {
    // Padding comes first so that the division is exact. Page counts are single bytes, so an
    // archive can have at most 255 pages; the 244 of a full Nrv1 image fit.
    PadToPages(archives_[i], 264);
    directory_[1 + i] = static_cast<uint8_t>(archives_[i].size() / 264);
  }
}

sim::AnswerFn Unit1::AnswerFunction() {
  return [this](Bytes& pending) { return Take(pending); };
}
void Unit1::SetFaults(std::vector<Fault> f) {
  std::lock_guard<std::mutex> l(m_);
  faults_ = std::move(f);
  seen_.assign(faults_.size(), 0);
}
void Unit1::SetOff(bool off) {
  std::lock_guard<std::mutex> l(m_);
  off_ = off;
}
bool Unit1::Erased() const {
  std::lock_guard<std::mutex> l(m_);
  return erased_;
}
void Unit1::SetPageCount(int i, uint8_t pages) {
  std::lock_guard<std::mutex> l(m_);
  // Page goes by the real archive sizes, so this changes what the directory says and not what is
  // served.
  directory_[1 + static_cast<size_t>(i)] = pages;
}

// Finds a page counted across all archives by subtracting the pages of those before it. With
// archives of 244 and 71 pages, page 250 is page 6 of the second. Past the end the page reads as
// 0xFF.
Bytes Unit1::Page(size_t global) const {
  for (const Bytes& a : archives_) {
    const size_t pages = a.size() / 264;
    if (global < pages)
      return Bytes(a.begin() + static_cast<std::ptrdiff_t>(264 * global),
                   a.begin() + static_cast<std::ptrdiff_t>(264 * global + 264));
    global -= pages;
  }
  return Bytes(264, 0xFF);
}

std::optional<sim::Reply> Unit1::Take(Bytes& pending) {
  if (pending.empty()) return std::nullopt;
  const uint8_t cmd = pending.front();
  pending.erase(pending.begin());
  std::lock_guard<std::mutex> l(m_);
  if (off_) return sim::Reply{};
  std::optional<Fault> f = Match(faults_, seen_, cmd);
  Bytes a;
  auto frame = [&](const Bytes& data) {
    a.assign(267, 0);
    a[0] = cmd;
    std::copy(data.begin(), data.end(), a.begin() + 1);
    uint32_t sum = 0;
    // The sum covers the 264 data bytes without the echo and keeps its low 16 bits: a page of 0xFF
    // adds up to 67320 and is sent as 1784.
    for (size_t i = 1; i <= 264; ++i) sum += a[i];
    a[265] = static_cast<uint8_t>(sum >> 8 & 0xFF);
    a[266] = static_cast<uint8_t>(sum & 0xFF);
  };
  switch (cmd) {
    case 0: a = version_ == 0 ? Bytes{0xFF} : Bytes{0x00, static_cast<uint8_t>(version_)}; break;
    case 1:
      frame(directory_);
      // Reading the directory sends the read position back to page 0.
      pos_ = 0;
      last_ = 1;
      break;
    case 10:
    case 11:
      // The same command twice repeats the last page, and switching between 10 and 11 moves on.
      // After the directory, 10, 11, 11, 10 give pages 0, 1, 1, 2, so a reader can ask again after
      // a damaged answer.
      if (cmd == last_ && pos_ > 0) {
        frame(Page(pos_ - 1));
      } else {
        frame(Page(pos_++));
      }
      last_ = cmd;
      break;
    case 2:
      // Handled before the erase, so this fault refuses the command and keeps the archives, while
      // a silent fault loses the reply after the erase is done.
      if (f && f->kind == Fault::BadCheck) return sim::Reply{Bytes{0xFF}};
      archives_.clear();
      directory_.assign(264, 0);
      erased_ = true;
      a = {0x00};
      break;
    default: return sim::Reply{};
  }
  if (f) switch (f->kind) {
      case Fault::Silent: return sim::Reply{};
      case Fault::BadCheck: a.back() ^= 0x5A; break;
      // The echo lies outside the sum, so a page with a wrong echo still has a matching sum,
      // unlike in Unit2.
      case Fault::WrongEcho: a[0] ^= 0x01; break;
      case Fault::Short: a.resize(a.size() / 2); break;
      case Fault::Exception: break;
    }
  return sim::Reply{a};
}

}  // namespace zlnsim

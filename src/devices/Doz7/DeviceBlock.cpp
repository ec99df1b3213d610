/*
 * Serialises a device's header values and archive pages into the byte layout of device files and
 * reads them back. The writer builds the whole image in memory, type id first; the file overload
 * then writes it in one call. Both readers start after the type id and share ReadBlock, which
 * draws on a Source that hides whether bytes come from a stream or from memory. ReadBlock takes
 * the parts in exactly the order the writer emits them, so the two must change together.
 */
#include "devices/Doz7/DeviceBlock.h"

#include <cstring>
#include <functional>

#include "plugin/store/DeviceFile.h"
#include "runtime/JQException.h"

namespace {

void PutI32(std::vector<uint8_t>& out, int32_t v) {
  // Shifting the unsigned form gives the two's complement bytes, low byte first: -1 becomes FF FF
  // FF FF.
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

template <class Page>
void PutPage(std::vector<uint8_t>& out, const Page& page) {
  // The old size is kept as an offset, not a pointer, because resize may move the buffer.
  size_t at = out.size();
  out.resize(at + Page::kSize);
  WriteDoz7Page(page, out.data() + at);
}

template <class Page>
void PutSection(std::vector<uint8_t>& out, const std::vector<Page>& pages) {
  // The prefix counts bytes, not pages. An empty section is just four zero bytes.
  PutI32(out, static_cast<int32_t>(pages.size() * Page::kSize));
  for (const Page& p : pages) PutPage(out, p);
}

JQException ImportFailed() {
  return JQException(jq::kCommandFailed, "Невозможно выполнить команду Import_u()");
}
using dortex::plugin::DeviceFileDamaged;

// A source of bytes that knows, when it can, how many are left.
struct Source {
  std::function<bool(void*, size_t)> read;  // false when fewer bytes were left
  int64_t remaining = -1;                   // -1: unknown

  void Read(void* to, size_t n) {
    // Tested first, so a request beyond the known rest consumes nothing. The test after it covers
    // a source of unknown length.
    if (remaining >= 0 && static_cast<int64_t>(n) > remaining) throw DeviceFileDamaged();
    if (!read(to, n)) throw DeviceFileDamaged();
    if (remaining >= 0) remaining -= static_cast<int64_t>(n);
  }
  int32_t I32() {
    uint8_t b[4];
    Read(b, 4);
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
  }
  // Replaces the vector with the pages of one section. The length is checked for sign before the
  // comparison with the rest, and an exact multiple of the page size keeps the next section
  // aligned.
  template <class Page>
  void Section(std::vector<Page>& pages) {
    int32_t length = I32();
    if (length < 0 || length % static_cast<int32_t>(Page::kSize) != 0) throw DeviceFileDamaged();
    if (remaining >= 0 && length > remaining) throw DeviceFileDamaged();
    pages.clear();
    uint8_t buf[Page::kSize];
    // Page by page: a length larger than the data ends at the data's end.
    for (int32_t n = length / static_cast<int32_t>(Page::kSize); n > 0; --n) {
      Read(buf, Page::kSize);
      Page p{};
      ReadDoz7Page(p, buf);
      pages.push_back(p);
    }
  }
};

void ReadBlock(Source& src, Doz7DeviceBlock& block) {
  // Filled locally and moved out at the end, so damaged data leaves the caller's block unchanged.
  Doz7DeviceBlock b;
  // One buffer serves the version block and both current pages, so an archive page must stay the
  // largest of them: at least the 223 bytes of a total page.
  uint8_t buf[archive_doz7::arch_page::kSize];
  src.Read(buf, archive_doz7::version_block::kSize);
  b.archive.info.Read(buf);
  b.model = src.I32();
  src.Read(b.serial, 8);
  b.qdim = src.I32();
  src.Read(buf, archive_doz7::current_page::kSize);
  ReadDoz7Page(b.archive.current, buf);
  src.Read(buf, archive_doz7::total_page::kSize);
  ReadDoz7Page(b.archive.current_total, buf);
  src.Section(b.archive.months);
  src.Section(b.archive.totals);
  src.Section(b.archive.days);
  src.Section(b.archive.hours);
  block = std::move(b);
}

}  // namespace

std::vector<uint8_t> WriteDoz7DeviceBlock(const Doz7DeviceBlock& block) {
  std::vector<uint8_t> out;
  const archive_doz7& a = block.archive;
  // The fixed part: type id 4, version 20, model 4, serial 8, QDIM 4, current page 215, current
  // totals 223 and four section lengths 16, together 494. It is a reservation, so a wrong sum
  // would cost a reallocation and not change the output.
  out.reserve(494 + (a.months.size() + a.days.size() + a.hours.size()) * archive_doz7::arch_page::kSize +
              a.totals.size() * archive_doz7::total_page::kSize);
  PutI32(out, kDoz7TypeId);
  uint8_t v[archive_doz7::version_block::kSize];
  a.info.Write(v);
  out.insert(out.end(), v, v + sizeof v);
  PutI32(out, block.model);
  out.insert(out.end(), block.serial, block.serial + 8);
  PutI32(out, block.qdim);
  PutPage(out, a.current);
  PutPage(out, a.current_total);
  PutSection(out, a.months);
  PutSection(out, a.totals);
  PutSection(out, a.days);
  PutSection(out, a.hours);
  return out;
}

bool WriteDoz7DeviceBlock(std::FILE* file, const Doz7DeviceBlock& block) {
  std::vector<uint8_t> bytes = WriteDoz7DeviceBlock(block);
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

void ReadDoz7DeviceBlock(std::FILE* file, Doz7DeviceBlock& block) {
  if (!file) throw ImportFailed();
  Source src;
  src.read = [file](void* to, size_t n) { return std::fread(to, 1, n, file) == n; };
  // A seekable file tells how much is left, so lengths are checked up front.
  long here = std::ftell(file);
  // A stream that cannot seek, such as a pipe, leaves the rest unknown, and damage is then found
  // when a read comes up short. The rest counts everything up to the end of the file, including
  // data after this block.
  if (here >= 0 && std::fseek(file, 0, SEEK_END) == 0) {
    long end = std::ftell(file);
    if (end >= here && std::fseek(file, here, SEEK_SET) == 0) src.remaining = end - here;
  }
  ReadBlock(src, block);
}

size_t ReadDoz7DeviceBlock(const uint8_t* data, size_t size, Doz7DeviceBlock& block) {
  size_t pos = 0;
  Source src;
  src.remaining = static_cast<int64_t>(size);
  src.read = [&](void* to, size_t n) {
    // Compared by subtraction, as pos never exceeds size, while pos + n could overflow.
    if (n > size - pos) return false;
    std::memcpy(to, data + pos, n);
    pos += n;
    return true;
  };
  ReadBlock(src, block);
  return pos;
}

// Takes count characters without looking for a terminator. Zeros after the first other character
// stay: "00120450" gives "120450", and "00000000" gives "0".
std::string DeviceNumberText(const char* chars, int count) {
  std::string s;
  bool started = false;
  for (int i = 0; i < count; ++i) {
    if (!started && chars[i] == '0') continue;
    started = true;
    s.push_back(chars[i]);
  }
  return s.empty() ? "0" : s;
}

// The reverse of DeviceNumberText for eight characters: "120450" becomes "00120450" and
// "1234567890" becomes "34567890". The output has no terminating null.
void Doz7SerialFromNumber(const std::string& devNum, char out[8]) {
  std::string s = devNum.size() > 8 ? devNum.substr(devNum.size() - 8) : devNum;
  std::memset(out, '0', 8);
  std::memcpy(out + 8 - s.size(), s.data(), s.size());
}

/*
 * Turns modem connections, modem types and parameter settings into checksummed byte images and
 * back, and moves those images between memory and disk. The writers lay out fixed-width
 * Windows-1251 fields and add the CRC last; the readers check size and CRC before they take any
 * record, and refuse the data on a mismatch. TConfigFolders joins both halves: it picks the path,
 * has ReadFileBytes or WriteFileBytes do the transfer, and parses what was loaded. WriteFileBytes
 * replaces a file by renaming a finished temporary one over it.
 */
#include "tools/QjXqIni/ConfigFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include "modules/QjXqCore/QjXqParams.h"
#include "runtime/Extfunctions.h"
#include "runtime/ModuleResults.h"
#include "runtime/paths/Paths.h"
#include "runtime/settings/SettingsStore.h"
#include "runtime/text/Codepage.h"

namespace dortex::qjxqini {

namespace {

namespace fs = std::filesystem;

// The count is masked to 16 bits, so a span of 65536 bytes would be summed as an empty one.
uint16_t Crc(std::span<const uint8_t> bytes) {
  return CalcCrc16(bytes.data(), static_cast<int32_t>(bytes.size() & 0xFFFF));
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// A text into a fixed field: Windows-1251, cut to the field's width minus
// one, zeros behind it.
void PutText(uint8_t* field, size_t width, std::string_view utf8) {
  // Converting before the cut matters: Windows-1251 has one byte per character, so the cut cannot
  // split one, as it could in UTF-8.
  const std::string b = Utf8ToCp1251(utf8);
  std::memset(field, 0, width);
  std::memcpy(field, b.data(), std::min(b.size(), width - 1));
}
// A field's text up to its first zero, never beyond the field.
std::string GetText(const uint8_t* field, size_t width) {
  // A field filled to its last byte has no zero; memchr then gives null and the full width is
  // taken.
  const auto* end = static_cast<const uint8_t*>(std::memchr(field, 0, width));
  return Cp1251ToUtf8(std::string(reinterpret_cast<const char*>(field), end ? end - field : width));
}

// Takes an unsigned char because the UTF-8 bytes of Cyrillic letters would be negative as signed
// chars and pass for blanks.
bool IsBlankOrControl(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// Texts of the block as the adapter keeps them (Windows-1251).
void PutBlockText(char (&field)[qjxq::kTextSize], std::string_view utf8) {
  qjxq::SetBlockText(field, Utf8ToCp1251(utf8));
}
std::string GetBlockText(const char (&field)[qjxq::kTextSize]) { return Cp1251ToUtf8(qjxq::BlockText(field)); }

constexpr const char* kNoParams = "Файл не содержит параметров ЯЖ/ЦЯ";

// The checksum of the records, over as many bytes as a 16-bit count
// takes (the length modulo 65536).
uint16_t ConnectionsCrc(std::span<const uint8_t> records) { return Crc(records.first(records.size() & 0xFFFF)); }

}  // namespace

// ---- Modem.con ------------------------------------------------------------------------

Bytes WriteModemConnections(const std::vector<TModemConnection>& list) {
  // Layout: a 4-byte length, the records, a 2-byte checksum. Two connections give l = 320, the
  // checksum at offset 324 and a file of 326 bytes.
  const size_t l = list.size() * kConnectionSize;
  Bytes out(4 + l + 2, 0);
  Put16(out.data(), static_cast<uint16_t>(l));
  Put16(out.data() + 2, static_cast<uint16_t>(l >> 16));
  for (size_t i = 0; i < list.size(); ++i) {
    uint8_t* r = out.data() + 4 + i * kConnectionSize;
    PutText(r, 128, list[i].name);
    PutText(r + 128, 32, list[i].phone);
  }
  Put16(out.data() + 4 + l, ConnectionsCrc({out.data() + 4, l}));
  return out;
}

std::optional<std::vector<TModemConnection>> ReadModemConnections(std::span<const uint8_t> bytes) {
  if (bytes.size() < 6) return std::nullopt;
  // The length is read as signed, so a value with the top bit set turns negative and is refused
  // before it is cast to size_t.
  const int32_t l = static_cast<int32_t>(Get16(bytes.data()) | static_cast<uint32_t>(Get16(bytes.data() + 2)) << 16);
  // Bytes behind the checksum are not read.
  if (l < 0 || l % kConnectionSize != 0 || bytes.size() < 4 + size_t(l) + 2) return std::nullopt;
  // Relies on the size check above: both the record span and the checksum word lie within the
  // bytes.
  if (ConnectionsCrc(bytes.subspan(4, size_t(l))) != Get16(bytes.data() + 4 + l)) return std::nullopt;
  std::vector<TModemConnection> list;
  for (size_t at = 4; at < 4 + size_t(l); at += kConnectionSize)
    list.push_back({GetText(bytes.data() + at, 128), GetText(bytes.data() + at + 128, 32)});
  return list;
}

// ---- .qji -------------------------------------------------------------------------------

TQji UnknownModem() {
  TQji q;
  q.flag = 0;
  q.name = kUnknownModem;
  return q;
}

Bytes WriteQji(const TQji& q) {
  Bytes out(kQjiSize, 0);
  // Each offset is the previous one plus its field width: 1 + 32 = 33, 33 + 64 = 97, then 129, 161
  // and 193. The checksum covers all 193 bytes before it, flag included, and ReadQji uses the same
  // offsets.
  out[0] = q.flag;
  PutText(&out[1], 32, q.name);
  PutText(&out[33], 64, q.init);
  PutText(&out[97], 32, q.ok);
  PutText(&out[129], 32, q.answer);
  PutText(&out[161], 32, q.ring);
  Put16(&out[193], Crc({out.data(), 193}));
  return out;
}

std::optional<TQji> ReadQji(std::span<const uint8_t> b) {
  // The size test must come first, since first(193) and b[193] need that many bytes. Bytes beyond
  // the record are ignored.
  if (b.size() < kQjiSize || Crc(b.first(193)) != Get16(&b[193])) return std::nullopt;
  TQji q;
  q.flag = b[0];
  q.name = GetText(&b[1], 32);
  q.init = GetText(&b[33], 64);
  q.ok = GetText(&b[97], 32);
  q.answer = GetText(&b[129], 32);
  q.ring = GetText(&b[161], 32);
  return q;
}

// ---- .cfg -------------------------------------------------------------------------------

Bytes WriteConfig(const TConfigValues& v) {
  stQJXQparams p;
  std::copy(v.devices.begin(), v.devices.end(), p.DeviceList);
  p.LineSeizeTime = static_cast<uint16_t>(v.lineSeize);
  p.LineReleaseTime = static_cast<uint16_t>(v.lineRelease);
  PutBlockText(p.InitString, v.init);
  PutBlockText(p.OkString, v.ok);
  PutBlockText(p.AnswerString, v.answer);
  PutBlockText(p.RingString, v.ring);
  // The block keeps the correction as an unsigned byte shifted by 30: -30 is stored as 0 and 30 as
  // 60. ReadConfig takes the 30 off again.
  p.RtcCorrection = static_cast<uint8_t>(v.rtc + 30);
  const qjxq::ParamsImage image = qjxq::WriteParamsImage(p);
  Bytes out(image.begin(), image.end());
  // Makes room behind the image for the checksum, which covers the image alone.
  out.resize(kCfgSize);
  Put16(&out[qjxq::kParamsImageSize], Crc(image));
  return out;
}

TConfigRead ReadConfig(std::span<const uint8_t> bytes) {
  TConfigRead r;
  if (bytes.size() < kCfgSize) {
    r.error = kNoParams;
    return r;
  }
  const auto image = bytes.first(qjxq::kParamsImageSize);
  // Checked before ReadParamsImage, so a damaged image leaves r.values empty and only the error
  // text set.
  if (Crc(image) != Get16(&bytes[qjxq::kParamsImageSize])) {
    r.error = "Несовпадение контрольной суммы";
    return r;
  }
  stQJXQparams p;
  qjxq::ReadParamsImage(image, p);
  TConfigValues v;
  std::copy(std::begin(p.DeviceList), std::end(p.DeviceList), v.devices.begin());
  v.lineSeize = p.LineSeizeTime;
  v.lineRelease = p.LineReleaseTime;
  v.init = TrimText(GetBlockText(p.InitString));
  v.ok = TrimText(GetBlockText(p.OkString));
  v.answer = TrimText(GetBlockText(p.AnswerString));
  v.ring = TrimText(GetBlockText(p.RingString));
  v.rtc = int{p.RtcCorrection} - 30;
  r.values = v;
  return r;
}

// ---- texts ---------------------------------------------------------------------------------

std::string TrimText(std::string_view s) {
  // The range is half open; a text of blanks alone ends with a == b and gives an empty string.
  size_t a = 0, b = s.size();
  while (a < b && IsBlankOrControl(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && IsBlankOrControl(static_cast<unsigned char>(s[b - 1]))) --b;
  return std::string(s.substr(a, b - a));
}

// 465 minutes give "07:45".
std::string TimeText(int minutes) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60, minutes % 60);
  return buf;
}

std::optional<int> MinutesOf(std::string_view t) {
  if (t.size() < 5) return std::nullopt;
  int d[4];
  // Position 2, the separator, is skipped, so any character passes there, and so does anything
  // after the fifth. "07:45" gives 0 + 420 + 40 + 5 = 465.
  const size_t at[4] = {0, 1, 3, 4};
  for (int i = 0; i < 4; ++i) {
    if (t[at[i]] < '0' || t[at[i]] > '9') return std::nullopt;
    d[i] = t[at[i]] - '0';
  }
  return d[0] * 600 + d[1] * 60 + d[2] * 10 + d[3];
}

// ---- files on disk --------------------------------------------------------------------------

std::optional<Bytes> ReadFileBytes(const std::string& path, std::string* readError) {
  if (readError) readError->clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  Bytes b;
  uint8_t buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Opened, but its bytes cannot be read: the system says why.
      if (readError) *readError = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    b.insert(b.end(), buf, buf + n);
  }
  ::close(fd);
  return b;
}

std::string WriteFileBytes(const std::string& path, std::span<const uint8_t> bytes, bool* notCreated) {
  // The temporary file lies in the same folder because rename cannot cross file systems. Until the
  // rename, the old file stays complete under its name.
  const std::string tmp = path + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (notCreated) *notCreated = fd < 0;
  if (fd < 0) return std::strerror(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved at once, because close and unlink may change errno.
      const int e = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::strerror(e);
    }
    // A write may take fewer bytes than asked; the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so the final name is not given to contents that have
  // yet to reach the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return std::strerror(e);
  }
  return {};
}

TConfigFolders::TConfigFolders(std::string userFolder, std::string programFolder)
    : user_(std::move(userFolder)), program_(std::move(programFolder)) {}

TConfigFolders TConfigFolders::Default() {
  const std::string user = fs::path(SettingsStore::Instance().FilePath()).parent_path().string();
  return TConfigFolders(user, ProgramFolder());
}

std::vector<TModemConnection> TConfigFolders::LoadModemConnections(bool* damaged) const {
  if (damaged) *damaged = false;
  const std::string path = user_ + "/" + kModemConFile;
  const std::optional<Bytes> bytes = ReadFileBytes(path);
  // A file that cannot be opened or read counts as absent: the list is empty and damaged stays
  // false.
  if (!bytes) return {};
  if (auto list = ReadModemConnections(*bytes)) return *list;
  std::error_code ec;
  // With an error code passed, a failed copy does not throw and the load still returns.
  fs::copy_file(path, path + ".bak", fs::copy_options::overwrite_existing, ec);
  if (damaged) *damaged = true;
  return {};
}

std::string TConfigFolders::SaveModemConnections(const std::vector<TModemConnection>& list) const {
  std::error_code ec;
  // The result is not looked at: if the folder could not be made, opening the file in it fails and
  // that error is returned.
  fs::create_directories(user_, ec);
  return WriteFileBytes(user_ + "/" + kModemConFile, WriteModemConnections(list));
}

std::vector<TQji> TConfigFolders::LoadModemList() const {
  std::vector<TQji> list = {UnknownModem()};
  std::vector<std::string> seen;
  for (const std::string& folder : {user_, program_}) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".qji" && it->is_regular_file(ec)) files.push_back(it->path());
    // The directory iterator gives files in no set order, so they are sorted to keep the list
    // stable.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
      const std::string name = f.filename().string();
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      const std::optional<Bytes> bytes = ReadFileBytes(f.string());
      if (!bytes) continue;
      if (auto q = ReadQji(*bytes)) {
        list.push_back(*q);
        // A name is noted only once its file was read and parsed, so a damaged user file does not
        // hide the shipped one of the same name.
        seen.push_back(name);
      }
    }
  }
  return list;
}

std::string TConfigFolders::QjiPath(const std::string& name) const {
  const std::string trimmed = TrimText(name);
  // The file takes the whole name; the record keeps what fits its field.
  if (!IsSafeFileName(trimmed)) return {};
  return user_ + "/" + trimmed + ".qji";
}

}  // namespace dortex::qjxqini

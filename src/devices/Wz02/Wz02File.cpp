/*
 * Writes an archive as a device-file block, reads one back, and decodes a memory image into a
 * fresh archive. Both inbound paths fill a local archive and move it to the caller only after the
 * last check, so a refused input leaves the caller's archive alone. They report failure
 * differently: the file functions return false, while DecodeImage ends the command through
 * nrv::End. A record that does not decode is only counted.
 */
#include "devices/Wz02/Wz02File.h"

#include <cstring>
#include <vector>

#include "devices/NrvModbus/Columns.h"
#include "devices/NrvModbus/Reader.h"
#include "devices/Wz02/Wz02Protocol.h"
#include "runtime/JQException.h"

namespace wz02 {

namespace {

bool Put(std::FILE* f, const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; }
// An empty vector's data() may be null, so a length of 0 succeeds without a call.
bool Get(std::FILE* f, void* p, size_t n) { return n == 0 || std::fread(p, 1, n, f) == n; }

bool PutPages(std::FILE* f, const std::vector<archive_wz::page>& pages) {
  std::vector<uint8_t> b(4 + pages.size() * archive_wz::kPageSize);
  // The prefix counts bytes, not pages: two pages give 56. An empty list still writes its
  // four-byte 0.
  nrv::PutU32(b.data(), static_cast<uint32_t>(pages.size() * archive_wz::kPageSize));
  for (size_t i = 0; i < pages.size(); ++i) archive_wz::WritePage(pages[i], b.data() + 4 + i * archive_wz::kPageSize);
  return Put(f, b.data(), b.size());
}

bool GetPages(std::FILE* f, uint32_t limit, std::vector<archive_wz::page>& out) {
  uint8_t n[4];
  if (!Get(f, n, 4)) return false;
  const uint32_t bytes = nrv::GetU32(n);
  // Both checks come before the allocation, so a damaged length cannot ask for more than limit
  // pages. A length of 57 fails on the remainder.
  if (bytes % archive_wz::kPageSize != 0 || bytes / archive_wz::kPageSize > limit) return false;
  std::vector<uint8_t> all(bytes);
  if (!Get(f, all.data(), bytes)) return false;
  out.clear();
  for (size_t at = 0; at < bytes; at += archive_wz::kPageSize) out.push_back(archive_wz::ReadPage(all.data() + at));
  return true;
}

[[noreturn]] void Malformed() { nrv::End(jq::kCommandFailed, "Невозможно выполнить команду SaveDecodeArch_u()"); }

}  // namespace

bool WriteDeviceBlock(std::FILE* file, const archive_wz& a) {
  if (!file) return false;
  uint8_t head[4 + archive_wz::kIdentSize + archive_wz::kHeaderSize];
  nrv::PutU32(head, static_cast<uint32_t>(kDllId));
  std::memcpy(head + 4, a.ident.data(), archive_wz::kIdentSize);
  a.WriteHeader(head + 4 + archive_wz::kIdentSize);
  return Put(file, head, sizeof head) && PutPages(file, a.days) && PutPages(file, a.hours);
}

bool ReadDeviceBlock(std::FILE* file, archive_wz& out) {
  uint8_t head[archive_wz::kIdentSize + archive_wz::kHeaderSize];
  archive_wz a;
  if (!file || !Get(file, head, sizeof head) || !GetPages(file, kFileDays, a.days) ||
      !GetPages(file, kFileHours, a.hours))
    return false;
  a.SetIdentification(head);
  a.ReadHeader(head + archive_wz::kIdentSize);
  out = std::move(a);
  return true;
}

DecodedImage DecodeImage(const Image& im, archive_wz& out) {
  if (!im.data) Malformed();
  const bool paged = im.Paged();
  const size_t identAt = paged ? 128 : 1;
  // A flat image supplies only 16 settings bytes. The rest of the buffer stays zero, so the
  // network number, read at offset 104, becomes 0.
  const size_t settingsAt = paged ? 256 : 9, settingsLen = paged ? kSettingsImage : 16;
  const size_t currentAt = paged ? 256 + 256 * static_cast<size_t>(im.settingsPages) : 263;
  const size_t currentLen = paged ? kCurrentImage : 68;
  const bool rings = !paged && im.days == 0xFFFF;
  const size_t listAt = 256 * (1 + static_cast<size_t>(im.settingsPages) + im.currentPages);
  if (im.settingsPages > 0xFFFF || im.currentPages > 0xFFFF) Malformed();
  // Any count of records is taken that the image holds.
  const size_t need =
      rings ? kFlatImageSize
            : listAt + archive_wz::kRecordSize * (static_cast<size_t>(im.days) + static_cast<size_t>(im.hours));
  // The first test alone does not cover the fixed blocks: with A = 1, B = 0 and no records, need
  // is 512, while the current block ends at 512 + 84 = 596.
  if (im.size < need || im.size < currentAt + currentLen || im.size < settingsAt + settingsLen) Malformed();

  archive_wz a;
  std::array<uint8_t, 20> id{};
  std::memcpy(id.data(), im.data + identAt, 8);
  a.SetIdentification(id.data());
  if (ModelIndex(a.Version()) < 0 || a.Kind() != kDeviceKind)
    nrv::End(jq::kForeignDevice, "Не найдена библиотека обслуживающая подключенный прибор");
  uint8_t settings[kSettingsImage] = {}, current[kCurrentImage] = {};
  std::memcpy(settings, im.data + settingsAt, settingsLen);
  std::memcpy(current, im.data + currentAt, currentLen);
  // add_current and RingsOf read host byte order, so both conversions must come first.
  ConvertSettingsBlock(settings);
  ConvertCurrentBlock(current);
  if (a.add_current(current, settings) != 0) nrv::End(jq::kCommandFailed, "Некорректные текущие параметры");
  const Rings r = RingsOf(current);
  if (r.days.count < 1) nrv::End(jq::kCommandFailed, "Архив прибора не содержит записей");

  DecodedImage d;
  auto offer = [&](const uint8_t* rec, bool day) {
    if ((day ? a.add_day_record(rec) : a.add_hour_record(rec)) != 0) ++d.badRecords;
  };
  if (rings) {
    using nrv::GetU16;
    auto walk = [&](uint16_t oldest, uint16_t next, int slots, size_t at, bool day) {
      // The loop below stops only when i equals next, and i stays below slots, so a next outside
      // the ring would never be met.
      if (oldest >= slots || next >= slots) Malformed();
      // The slot at next is not taken: with 366 slots, oldest 364 and next 2 visit 364, 365, 0 and
      // 1. Equal words visit nothing.
      for (int i = oldest; i != next; i = (i + 1) % slots) offer(im.data + at + archive_wz::kRecordSize * i, day);
    };
    walk(GetU16(current + 52), GetU16(current + 54), kDaySlots, 517, true);
    walk(GetU16(current + 58), GetU16(current + 60), kHourSlots, 6405, false);
  } else {
    const uint8_t* p = im.data + listAt;
    for (uint32_t i = 0; i < im.days; ++i, p += archive_wz::kRecordSize) offer(p, true);
    for (uint32_t i = 0; i < im.hours; ++i, p += archive_wz::kRecordSize) offer(p, false);
  }
  out = std::move(a);
  return d;
}

}  // namespace wz02

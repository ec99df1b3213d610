/*
 * Decodes a collector's memory image by rebuilding the answers the meter would have sent. Piece
 * copies a bounded stretch of the image into an answer slot; the head is returned as two such
 * answers, while day and hour pages go straight to the archive's own decoders.
 */
#include "devices/Nrv1/Nrv1Image.h"

#include <algorithm>
#include <cstring>

namespace {

// Copies n data bytes at offset into an answer slot (after its echo byte);
// false when they do not lie inside the image.
bool Piece(const Nrv1Image& image, size_t offset, size_t n, uint8_t* slot) {
  // The offset is tested before the subtraction, as the unsigned difference would otherwise wrap
  // to a huge number and let the copy run past the image.
  if (!image.data || offset > image.length || image.length - offset < n) return false;
  std::memcpy(slot + 1, image.data + offset, n);
  return true;
}

}  // namespace

bool Nrv1ImageHead(const Nrv1Image& image, uint8_t id[14], uint8_t current[84]) {
  // Clearing first leaves the echo and the bytes after the data at 0, and also defines both
  // buffers when the image is too short.
  std::memset(id, 0, 14);
  std::memset(current, 0, 84);
  return Piece(image, 0, 11, id) && Piece(image, 11, 81, current);
}

void DecodeNrv1ImagePages(const Nrv1Image& image, archive_nrv1& a,
                          const std::function<void(bool day, int page, int result)>& damaged) {
  const bool full = image.dayPages == kNrv1FullImage;
  // Day pages follow the last hour page: with 10 hour pages they start at 92 + 360 = 452. A full
  // image gives 92 + 36 * 1080 = 38972, the constant.
  const size_t dayArea = full ? kNrv1FullDayArea : kNrv1HourArea + 36 * static_cast<size_t>(image.hourPages);
  const uint32_t days = full ? 365 : image.dayPages;
  const uint32_t hours = full ? 1080 : image.hourPages;

  // The counter starts at 1 and each damaged page raises it, so after two in a row it is 3 and the
  // next page is decoded before the loop ends; a good page sets it back to 1. endFlag is a
  // reference because add() may change it on any page.
  auto run = [&](bool day, uint32_t pages, auto&& page, auto&& add, const uint8_t& endFlag) {
    int run = 1;
    for (uint32_t k = 0; k < pages; ++k) {
      if (!page(k)) break;  // past the image
      const int r = add();
      if (endFlag || run >= 3) break;
      if (r != 0) {
        ++run;
        if (damaged) damaged(day, static_cast<int>(k), r);
      } else {
        run = 1;
      }
    }
  };

  // Three slots of 26 bytes, each taking 23 data bytes after its echo byte; the bytes not copied
  // stay 0. The hour buffer below has two slots of 21 with 18 data bytes.
  uint8_t dayRaw[nrv1_layout::kRawDay] = {};
  run(
      true, days,
      [&](uint32_t k) {
        const size_t d = dayArea + 69 * static_cast<size_t>(k);
        return Piece(image, d, 23, dayRaw) && Piece(image, d + 23, 23, dayRaw + 26) &&
               Piece(image, d + 46, 23, dayRaw + 52);
      },
      [&] { return static_cast<int>(a.add_day_record(dayRaw)); }, a.day_end);

  uint8_t hourRaw[nrv1_layout::kRawHour] = {};
  run(
      false, hours,
      [&](uint32_t k) {
        const size_t h = kNrv1HourArea + 36 * static_cast<size_t>(k);
        return Piece(image, h, 18, hourRaw) && Piece(image, h + 18, 18, hourRaw + 21);
      },
      [&] { return static_cast<int>(a.add_hour_record(hourRaw)); }, a.hour_end);
}

#pragma once

// A collector's memory image of one Nrv1 meter (command 20): the data bytes
// of the meter's answers without their echo and sum bytes, one after the
// other: identification (11 bytes), current block (81), hour pages (36
// bytes: two hour answers) and day pages (69 bytes: three day answers). A
// full image holds 1080 hour pages and 365 day pages; otherwise the counts
// come with the image.
//
// The decoders take answer-shaped records (echo, data, sum); each piece is
// copied into one, and a piece that does not lie wholly inside the image is
// not read.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "devices/NrvByte/Nrv1Layout.h"

inline constexpr uint32_t kNrv1FullImage = 0xFFFF;
inline constexpr size_t kNrv1HourArea = 92;
inline constexpr size_t kNrv1FullDayArea = 38972;

struct Nrv1Image {
  const uint8_t* data = nullptr;  // B: the start of the image (after a 256-byte prefix)
  size_t length = 0;              // bytes of the image from B
  uint32_t dayPages = 0;          // kNrv1FullImage: a full image
  uint32_t hourPages = 0;
};

// The identification and current block as answers (false when the image is
// shorter than both).
bool Nrv1ImageHead(const Nrv1Image& image, uint8_t id[14], uint8_t current[84]);

// Feeds the day pages, then the hour pages to the archive's decoders, with
// the rules of a read: a kind stops when its end flag is set or after two
// damaged pages in a row (the page after them is still decoded). `damaged`
// hears of each damaged page (day or hour, page number, result).
void DecodeNrv1ImagePages(const Nrv1Image& image, archive_nrv1& a,
                          const std::function<void(bool day, int page, int result)>& damaged);

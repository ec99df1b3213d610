// Collector images of every family on the Nrv Modbus core (command 20's
// decoding): whether the meter holds days is told by its day ring, in either
// form of the image, and a counted image needs areas that hold its blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NrvMeters.h"
#include "Nrv130Memory.h"
#include "Nrv20Memory.h"
#include "NrvSimulator.h"
#include "Wz03Memory.h"
#include "devices/Nrv100/Nrv100Family.h"
#include "devices/Nrv130/Nrv130Meter.h"
#include "devices/Nrv20/Nrv20Family.h"
#include "devices/Nrv30/Nrv30Meter.h"
#include "devices/NrvModbus/Archive.h"
#include "devices/NrvModbus/Image.h"
#include "devices/NrvModbus/Reader.h"
#include "devices/Wz03/Wz03Family.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The core's meters (NrvMeters.h), each with the last slot of its day ring.
struct Meter : nrvtest::NrvMeter {
  uint16_t dayHighest;
};

const Meter kMeters[] = {
    {nrvtest::kNrvMeters[0], 99},
    {nrvtest::kNrvMeters[1], 99},
    {nrvtest::kNrvMeters[2], 99},
    {nrvtest::kNrvMeters[3], 364},
    {nrvtest::kNrvMeters[4], 364},
    {nrvtest::kNrvMeters[5], 99},
};

// The error a decoding ended the command with (none: it went through).
std::optional<JQException> EndOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const nrv::EndCommand& e) {
    return e.error;
  }
  return std::nullopt;
}

int Pages(size_t bytes) { return static_cast<int>((bytes + 255) / 256); }

// The memory as a counted image: identification at 128, the settings area
// from 256, the input area after it, then every hour record and every day
// record of the memory. `counts` says what the image holds.
Bytes CountedImage(const nrv::Family& f, const nrvsim::Memory& m, nrv::ImageCounts* counts) {
  const int s = Pages(std::max<size_t>(m.holding.size(), static_cast<size_t>(f.settings.bytes)));
  const int c = Pages(std::max<size_t>(m.input.size(), static_cast<size_t>(f.input.bytes)));
  Bytes img(256 + 256 * static_cast<size_t>(s + c), 0);
  std::copy_n(m.ident.begin(), 10, img.begin() + 128);
  std::copy(m.holding.begin(), m.holding.end(), img.begin() + 256);
  std::copy(m.input.begin(), m.input.end(), img.begin() + 256 + 256 * s);
  for (auto it = m.hours.rbegin(); it != m.hours.rend(); ++it) img.insert(img.end(), it->second.begin(), it->second.end());
  for (auto it = m.days.rbegin(); it != m.days.rend(); ++it) img.insert(img.end(), it->second.begin(), it->second.end());
  *counts = {static_cast<int32_t>(m.days.size()), static_cast<int32_t>(m.hours.size()), s, c};
  return img;
}

TEST(NrvImages, AnEmptyDayRingHasNothingToStoreInEitherForm) {
  for (const Meter& meter : kMeters) {
    SCOPED_TRACE(meter.name);
    const nrv::Family& f = meter.family();
    nrvsim::Memory m = meter.memory();
    ASSERT_FALSE(m.days.empty());
    nrv::ImageCounts counts;
    Bytes img = CountedImage(f, m, &counts);
    auto archive = meter.archive();
    // The meter's own ring: the image's days are taken.
    ASSERT_FALSE(EndOf([&] { nrv::DecodeImage(f, img, counts, *archive); }));
    EXPECT_GT(archive->DayPages(), 0u);

    // The day ring emptied (its oldest slot is the next one): the counted
    // image still carries its day records, and is refused all the same.
    nrvsim::SetRing(m, meter.table(), true, meter.dayHighest, 7, 7);
    img = CountedImage(f, m, &counts);
    ASSERT_GT(counts.days, 0);
    auto e = EndOf([&] { nrv::DecodeImage(f, img, counts, *meter.archive()); });
    if (!e) {
      ADD_FAILURE() << "the image's days were taken";
      continue;
    }
    EXPECT_EQ(e->code, 1003);
    EXPECT_EQ(e->text, "Архив прибора не содержит записей");
  }
}

// Counts of days with both area sizes 0 would put the records from byte 257,
// inside the settings block (from 11) and before the input block (at 1536)
// of a ring image: such an image is refused rather than read out of its
// blocks.
TEST(NrvImages, DaysCountedWithoutAreasAreRefused) {
  for (const Meter& meter : kMeters) {
    SCOPED_TRACE(meter.name);
    const nrv::Family& f = meter.family();
    const nrvsim::Memory m = meter.memory();
    nrv::ImageCounts counts;
    const Bytes img = CountedImage(f, m, &counts);
    const auto e = EndOf([&] { nrv::DecodeImage(f, img, {counts.days, counts.hours, 0, 0}, *meter.archive()); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, 1003);
    EXPECT_EQ(e->text, "Невозможно выполнить команду SaveDecodeArch_u()");
  }
}

// An image whose identification names another family's meter, at a version
// this family accepts, is refused with 1024 rather than decoded with this
// family's layout (its blocks and records would be read as this meter's).
TEST(NrvImages, AnotherFamilysImageIsRefused) {
  for (const Meter& meter : kMeters) {
    SCOPED_TRACE(meter.name);
    const nrv::Family& f = meter.family();
    nrvsim::Memory m = meter.memory();
    const char* other = std::string(f.tag) == "NRV020" ? "NRV130" : "NRV020";
    std::copy_n(other, 6, m.ident.begin());
    nrv::ImageCounts counts;
    const Bytes img = CountedImage(f, m, &counts);
    auto archive = meter.archive();
    const auto e = EndOf([&] { nrv::DecodeImage(f, img, counts, *archive); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, 1024);
    EXPECT_EQ(archive->DayPages(), 0u);
  }
}

// A counted image with both areas 0 and no records keeps the meter's
// identification and blocks where the ring form has them: it is decoded and
// stored without records. The Nrv100's counted form puts both of its blocks
// at byte 256, one over the other, and such an image of it stays refused.
TEST(NrvImages, BlocksWithoutAreasOrRecords) {
  struct Case {
    const char* name;
    bool decoded;
  };
  const Case cases[] = {{"НРВ-Н100", false}, {"НРВ-Н20", true}, {"НРВ-Н120", true},
                        {"НРВ-Н130", true},  {"НРВ-Н30", true},  {"ЩЮ-03", true}};
  for (size_t k = 0; k < std::size(kMeters); ++k) {
    const Meter& meter = kMeters[k];
    SCOPED_TRACE(meter.name);
    ASSERT_STREQ(cases[k].name, meter.name);
    const nrv::Family& f = meter.family();
    const nrvsim::Memory m = meter.memory();
    const nrv::RingImage& r = f.ringImage;
    Bytes img(r.input + m.input.size(), 0);
    std::copy_n(m.ident.begin(), f.ident.bytes, img.begin() + r.ident);
    std::copy_n(m.holding.begin(), std::min<size_t>(m.holding.size(), r.input - r.settings), img.begin() + r.settings);
    std::copy(m.input.begin(), m.input.end(), img.begin() + r.input);
    auto archive = meter.archive();
    const auto e = EndOf([&] { nrv::DecodeImage(f, img, {0, 0, 0, 0}, *archive); });
    if (!cases[k].decoded) {
      ASSERT_TRUE(e);
      EXPECT_EQ(e->code, 1003);
      EXPECT_EQ(e->text, "Невозможно выполнить команду SaveDecodeArch_u()");
      continue;
    }
    ASSERT_FALSE(e) << e->text;
    EXPECT_EQ(std::string(archive->Header(), archive->Header() + 6), std::string(m.ident.begin(), m.ident.begin() + 6));
    EXPECT_NE(archive->DeviceNumber(), 0u);
    EXPECT_NE(archive->DeviceClock(), 0);
    EXPECT_EQ(archive->DayPages(), 0u);
    EXPECT_EQ(archive->HourPages(), 0u);
    // With an hour counted beside them, the records would lie in the
    // settings block: refused.
    const auto withHour = EndOf([&] { nrv::DecodeImage(f, img, {0, 1, 0, 0}, *meter.archive()); });
    ASSERT_TRUE(withHour);
    EXPECT_EQ(withHour->text, "Невозможно выполнить команду SaveDecodeArch_u()");
  }
}

}  // namespace

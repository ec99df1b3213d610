#include "devices/NrvModbus/Image.h"

#include <algorithm>
#include <string>
#include <vector>

#include "devices/NrvModbus/Reader.h"
#include "runtime/Extfunctions.h"
#include "runtime/Logging.h"

namespace nrv {

namespace {

[[noreturn]] void Malformed() { End(jq::kCommandFailed, "Невозможно выполнить команду SaveDecodeArch_u()"); }

// The bytes [at, at + n) of the image, or a refusal.
const uint8_t* Take(std::span<const uint8_t> image, uint64_t at, uint64_t n) {
  if (at + n > image.size()) Malformed();
  return image.data() + at;
}

// The used slots of a ring, newest first: from end - 1 back to first.
std::vector<uint32_t> UsedSlots(uint16_t highest, uint16_t first, uint16_t end) {
  if (first > highest || end > highest) Malformed();
  std::vector<uint32_t> slots;
  const uint32_t size = highest + 1u;
  for (uint32_t s = first; s != end && slots.size() < size; s = (s + 1) % size) slots.push_back(s);
  std::reverse(slots.begin(), slots.end());
  return slots;
}

bool CrcHolds(const std::vector<CrcPart>& parts, const uint8_t* record) {
  for (const CrcPart& p : parts)
    if (CalcCrc16(record + p.from, p.length) != GetU16(record + p.from + p.length)) return false;
  return true;
}

}  // namespace

DecodedImage DecodeImage(const Family& family, std::span<const uint8_t> image, const ImageCounts& n,
                         ArchiveBase& archive) {
  DecodedImage out;
  const bool noAreas = n.settingsPages == 0 && n.inputPages == 0;
  const bool ring = n.days == 0xFFFF && noAreas;
  // 65535 days names the ring form, which has no pages.
  if (!ring && (n.days < 0 || n.days == 0xFFFF || n.hours < 0 || n.settingsPages < 0 || n.inputPages < 0))
    Malformed();
  // A counted image without areas keeps its identification and blocks where
  // the ring form has them. Its records would lie from byte 257, inside the
  // settings block: an image that counts any is refused rather than read
  // out of its blocks. Without records it is the meter's blocks alone.
  const bool blocksOnly = !ring && noAreas && family.blocksOnlyImages;
  if (blocksOnly && (n.days != 0 || n.hours != 0)) Malformed();
  const bool ringOffsets = ring || blocksOnly;
  const uint64_t S = static_cast<uint64_t>(n.settingsPages) * 256, I = static_cast<uint64_t>(n.inputPages) * 256;
  const RingImage& r = family.ringImage;
  const uint64_t identAt = ringOffsets ? r.ident : 128, settingsAt = ringOffsets ? r.settings : 256;
  const uint64_t inputAt = ringOffsets ? r.input : 256 + S, recordsAt = ring ? r.records : 256 + S + I;
  const size_t settingsBytes = static_cast<size_t>(family.settings.bytes);
  const size_t inputBytes = static_cast<size_t>(family.input.bytes);
  // A counted image's areas hold their blocks.
  if (!ringOffsets && (S < settingsBytes || I < inputBytes)) Malformed();

  const IdentLayout& idl = family.ident;
  const uint8_t* id = Take(image, identAt, idl.bytes);
  std::copy(id, id + idl.bytes, out.ident.begin());
  const auto& v = family.versions;
  const bool ownTag = std::string(out.ident.begin(), out.ident.begin() + idl.tagLength) == family.tag;
  const bool accepted = std::find(v.begin(), v.end(), out.ident[idl.versionAt]) != v.end();
  // A family whose read tells an unaccepted version apart from a foreign
  // tag refuses an image in the read's own words.
  if (family.versionText && !ownTag) End(jq::kForeignDevice, family.ownForeignText);
  if (family.versionText && !accepted) End(jq::kForeignDevice, family.versionText);
  if (!ownTag || !accepted) End(jq::kForeignDevice, "Не найдена библиотека обслуживающая подключенный прибор");
  const uint16_t model = idl.Model(out.ident.data());
  if (family.ModelIndex(model) < 0) {
    if (!family.unknownModelReadOn) End(family.unknownModelCode, "Не найдена модификация прибора.");
    LogWarning(UnknownModelLine("SaveDecodeArch_u", std::string(family.link.meterName) + " ", model));
  }

  const uint8_t* s = Take(image, settingsAt, settingsBytes);
  const uint8_t* in = Take(image, inputAt, inputBytes);
  std::vector<uint8_t> settings(s, s + settingsBytes), input(in, in + inputBytes);
  ConvertByteOrder(settings, family.settings.map);
  ConvertByteOrder(input, family.input.map);
  std::copy(out.ident.begin(), out.ident.end(), archive.Header());
  if (archive.AddCurrent(input.data(), settings.data()) != 0) End(jq::kCommandFailed, "Некорректные текущие параметры");

  auto word = [&](uint16_t k) { return GetU16(&input[2u * k]); };
  const RingWords& w = family.ring;
  const uint16_t cd = word(w.dayHighest), ch = word(w.hourHighest);
  // The meter's day ring says whether it holds days, in either form: an
  // empty ring has nothing to store, whatever records a counted image
  // carries beside it.
  if (RingOf(cd, word(w.dayOldest), word(w.dayNext)).count < 1)
    End(jq::kCommandFailed, "Архив прибора не содержит записей");

  archive.ClearDays();
  archive.ClearHours();
  archive.SetDayBuild(1);
  const uint64_t day = archive.DayRecordSize(), hour = archive.HourRecordSize();
  auto add = [&](bool isDay, uint64_t at) {
    const uint8_t* rec = Take(image, at, isDay ? day : hour);
    // A record with an impossible date is left out quietly.
    if ((isDay ? archive.AddDay(rec) : archive.AddHour(rec)) != 0) ++out.badDates;
  };
  // The day records first, then the hours.
  std::vector<uint32_t> hourSlots;
  if (ring) {
    const std::vector<uint32_t> days = UsedSlots(cd, word(w.dayOldest), word(w.dayNext));
    hourSlots = UsedSlots(ch, word(w.hourOldest), word(w.hourNext));
    const uint64_t daysAt = recordsAt + hour * (ch + 1u);
    Take(image, daysAt, day * (cd + 1u));  // both rings lie whole in the image
    for (uint32_t k : days) add(true, daysAt + day * k);
  } else {
    const uint64_t daysAt = recordsAt + hour * static_cast<uint64_t>(n.hours);
    Take(image, daysAt, day * static_cast<uint64_t>(n.days));
    for (int32_t j = 0; j < n.days; ++j) {
      const uint64_t at = daysAt + day * static_cast<uint64_t>(j);
      if (CrcHolds(family.countedDayCrc, image.data() + at)) {
        add(true, at);
        continue;
      }
      ++out.badCrcs;  // a day record whose sums fail is skipped without a message
    }
  }
  // The unfinished day continues the running totals of the meter's closed
  // days. An image that brought none of them (a collector archive cut short
  // within its hours, day records that failed their checks) would give it
  // totals counted from zero, which the meter never had: its hours then
  // build no day, as a read reads no hours without a day record.
  if (archive.DayPages() == 0) archive.SetDayBuild(0);
  if (ring) {
    for (uint32_t k : hourSlots) add(false, recordsAt + hour * k);
  } else {
    for (int32_t i = 0; i < n.hours; ++i) add(false, recordsAt + hour * static_cast<uint64_t>(i));
  }
  return out;
}

}  // namespace nrv

// VKT-7 answer frames: the frame check, what the reading procedure takes
// from a reply, and the data-answer decoders of every page kind. Input: a
// selector byte, an element count and three bytes per element (number,
// value length, decimals), then the reply frame.

#include <cstring>

#include "FuzzInput.h"
#include "devices/Doz7/Protocol.h"
#include "runtime/JQException.h"

namespace {

template <class F>
void Guarded(F&& f) {
  try {
    f();
  } catch (const JQException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t selector = in.Byte();
  Doz7ElementList list(in.Byte() % 48);
  for (auto& e : list) {
    e.number = (in.Byte() % 96) | DOZ7_namespace::kElementFlag;
    e.length = static_cast<int16_t>(in.Byte() % 12);
    e.decimals = in.Byte() % 10;
  }
  Doz7Reply reply;
  const size_t n = std::min<size_t>(in.RestSize(), Doz7Reply::kSize);
  std::memcpy(reply.bytes, in.Rest(), n);
  reply.length = static_cast<int32_t>(n);
  if (n >= 2) Guarded([&] { PrepareDataAfterRead(reply.bytes, reply.length - 2); });

  // The accessors check the reply's byte count themselves.
  Guarded([&] { Doz7TextFormat(reply); });
  Guarded([&] { Doz7ActiveElements(reply); });
  Guarded([&] { Doz7DeviceClock(reply, selector); });
  Guarded([&] {
    Doz7Date hours, days;
    Doz7ArchiveStart(reply, &hours, &days);
    TDateTime t;
    if (hours.ToDateTime(&t)) Doz7Date::FromDateTime(t);
  });
  Guarded([&] { Doz7FlashColdWater(reply); });
  Guarded([&] {
    Doz7ElementList props = list;
    Doz7Properties(reply, props);
    Doz7ElementList scaled = list;
    ResolveDoz7Decimals(scaled, props);
  });
  Guarded([&] { Doz7UnitCode(Doz7UnitText(reply, selector & 1)); });

  archive_doz7 archive;
  const TDateTime date = EncodeDateTime(2024, 3, 15, 14, 0, 0);
  using Decoder = int (*)(archive_doz7&, std::span<const uint8_t>, const Doz7ElementList&, TDateTime);
  static const Decoder kDecoders[] = {DecodeDoz7CurrentParams, DecodeDoz7CurrentTotals, DecodeDoz7TotalRecord,
                                      DecodeDoz7MonthRecord,   DecodeDoz7DayRecord,     DecodeDoz7HourRecord};
  Guarded([&] { kDecoders[selector % 6](archive, reply.Frame(), list, date); });
  return 0;
}

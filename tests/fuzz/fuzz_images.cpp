// Collector images of every family that takes one (command 20): the head
// and record decoding of the Nrv1, ZA-R1 and ZA-01 images, the Wz02 image
// in its flat and paged forms, and the Nrv Modbus image (ring and counted
// forms) of each family on the Modbus core. Input: a selector byte (the
// family), four little-endian words as the host hands them with the image
// (day count, hour count, and the settings and input/current page counts;
// 65535 days: a full image or one in ring form), then the image, in a
// buffer of exactly its size.

#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "ModbusMeters.h"
#include "devices/Jz1/Jz1Transfer.h"
#include "devices/Jz2/Jz2Transfer.h"
#include "devices/Nrv1/Nrv1Image.h"
#include "devices/NrvModbus/Image.h"
#include "devices/NrvModbus/Reader.h"
#include "devices/Wz02/Wz02File.h"

namespace {

struct Counts {
  uint32_t days, hours, a, b;
};

void Nrv1(const std::vector<uint8_t>& bytes, const Counts& c) {
  Nrv1Image image{bytes.data(), bytes.size(), c.days, c.hours};
  uint8_t id[14], current[84];
  archive_nrv1 a;
  if (!Nrv1ImageHead(image, id, current) || a.add_time_ver(id) != kDcdOk || a.add_current(current) != kDcdOk)
    return;
  a.reset_days();
  a.reset_hours();
  DecodeNrv1ImagePages(image, a, {});
}

template <class Layout, class Head, class Decode>
void Jz(const std::vector<uint8_t>& bytes, const Counts& c, Head head, Decode decode) {
  JzImage image{bytes.data(), bytes.size(), c.days, c.hours};
  uint8_t version[14];
  std::vector<uint8_t> current(Layout::kCurrentSize);
  archive_nrv<Layout> a;
  if (!head(image, version, current.data()) || a.add_time_ver(version) != kDcdOk ||
      a.add_current(current.data()) != kDcdOk)
    return;
  a.reset_days();
  a.reset_hours();
  a.reset_journal();
  decode(image, a);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t selector = in.Byte();
  Counts c{};
  for (uint32_t* w : {&c.days, &c.hours, &c.a, &c.b}) *w = in.Byte() | in.Byte() << 8;
  const std::vector<uint8_t> image(in.Rest(), in.Rest() + in.RestSize());
  try {
    switch (selector % 10) {
      case 0: Nrv1(image, c); break;
      case 1: Jz<jz1_layout>(image, c, Jz1ImageHead, [](const JzImage& i, archive_jz1& a) { DecodeJz1Image(i, a); });
        break;
      case 2:
        Jz<jz2_layout>(image, c, Jz2ImageHead, [](const JzImage& i, archive_jz2& a) { DecodeJz2Image(i, a); });
        break;
      case 3: {
        archive_wz a;
        wz02::DecodeImage({image.data(), image.size(), c.days, c.hours, c.a, c.b}, a);
        break;
      }
      default: {
        const FuzzModbusMeter& m = kFuzzModbusMeters[selector % 10 - 4];
        const auto a = m.archive();
        nrv::DecodeImage(m.family(), image, {static_cast<int32_t>(c.days), static_cast<int32_t>(c.hours),
                                             static_cast<int32_t>(c.a), static_cast<int32_t>(c.b)},
                         *a);
        break;
      }
    }
  } catch (const nrv::EndCommand&) {
  }
  return 0;
}

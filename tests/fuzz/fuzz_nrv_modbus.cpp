// The Nrv Modbus meters' side of a read (command 17) against answers from
// the input: the link's frame checks, the reader's identification, blocks,
// rings and record steps, and the archive's record decoders, for every
// family on the Modbus core. Input: a selector byte (bits 0..2 the family,
// bit 3 read days, bit 4 keep days, bit 5 an NPort link, bits 6..7 the
// newest stored day: none, or 1, 10, 100 days before 15.03.2024), then
// the answers as FuzzChannel chunks. A failed step is tried again, as the
// transfer does, until the answers run out.

#include <memory>

#include "FuzzChannel.h"
#include "FuzzInput.h"
#include "FuzzSteps.h"
#include "ModbusMeters.h"
#include "devices/NrvModbus/Frames.h"
#include "devices/NrvModbus/Link.h"
#include "devices/NrvModbus/Reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t selector = in.Byte();
  const FuzzModbusMeter& meter = kFuzzModbusMeters[(selector & 7) % kFuzzModbusMeterCount];
  const nrv::Family& family = meter.family();
  FuzzChannel ch(in.Rest(), in.RestSize(), selector & 0x20 ? kTransportNPort : kTransportSerial);
  nrv::Link link(&ch.ks, ch.Handle(), 1, family.link);
  link.SetPause([](int) { return true; });
  const auto archive = meter.archive();
  nrv::Reader reader(family, link, *archive);
  static const int kStoredBack[4] = {0, 1, 10, 100};
  const int back = kStoredBack[selector >> 6];
  if (back) reader.SetLastStored(EncodeDate(2024, 3, 15) - back);
  try {
    ReadPhases(
        ch, [&] { reader.Start(selector & 8, selector & 0x10, false); }, [&] { return reader.DayStep(); },
        [&] { return reader.HourStart(true, true); }, [&] { return reader.HourStep(); });
  } catch (const nrv::EndCommand&) {
  }
  return 0;
}

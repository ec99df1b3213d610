// The Wz02 block device's side of a read (command 17) against answers from
// the input: identification, both blocks and their byte-order maps, the
// ring words, and the 0x41 batches of day and hour records with the
// archive's record decoder. Input: a selector byte (bit 0 read days, bit 1
// keep days, bit 2 an NPort link, bits 3..4 the newest stored day: none,
// or 1, 10, 100 days before 15.03.2024), then the answers as FuzzChannel
// chunks. A failed step is tried again, as the transfer does, until the
// answers run out.

#include "FuzzChannel.h"
#include "FuzzInput.h"
#include "FuzzSteps.h"
#include "devices/NrvModbus/Link.h"
#include "devices/NrvModbus/Reader.h"
#include "devices/Wz02/Wz02Protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t selector = in.Byte();
  FuzzChannel ch(in.Rest(), in.RestSize(), selector & 4 ? kTransportNPort : kTransportSerial);
  nrv::Link link(&ch.ks, ch.Handle(), 1, wz02::LinkProfile());
  link.SetPause([](int) { return true; });
  archive_wz archive;
  wz02::Reader reader(link, archive);
  static const int kStoredBack[4] = {0, 1, 10, 100};
  const int back = kStoredBack[(selector >> 3) & 3];
  if (back) reader.SetLastStored(EncodeDate(2024, 3, 15) - back);
  try {
    ReadPhases(
        ch, [&] { reader.Activate(selector & 1, selector & 2); }, [&] { return reader.DayBatch(); },
        [&] { return reader.StartHours(true, true); }, [&] { return reader.HourBatch(); });
  } catch (const nrv::EndCommand&) {
  }
  return 0;
}

// The byte-protocol meters' answers and layouts. Input: a selector byte;
// bit 7 picks the part:
//
// - layouts (bit 7 clear): bits 0..2 the layout (Nrv1, Nrv2, Nrv3, Nrv12,
//   Nrv13, ZA-R1, ZA-01), then a day-record count byte and the answers as
//   they arrive: identification (14 bytes), current block, that many day
//   records, hour records (and for the ZA-01 journal records) to the end;
//   each record in a buffer of exactly its size.
// - exchange (bit 7 set): bits 0..2 the answer sizes (Nrv1, Nrv2, Nrv3,
//   Nrv5, Nrv12, Nrv13), bit 3 adapter mode, bit 4 through the BIF
//   adapter, bit 5 an NPort link; then an operation count byte, three bytes
//   per operation (request, count, start), then the answers as FuzzChannel
//   chunks. Every request fills a buffer of exactly the bytes it delivers.

#include <vector>

#include "FuzzChannel.h"
#include "FuzzInput.h"
#include "NrvByteOps.h"
#include "devices/Jz/Jz1Layout.h"
#include "devices/Jz/Jz2Layout.h"
#include "devices/NrvByte/Nrv12Layout.h"
#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvByte/Nrv1Layout.h"
#include "devices/NrvByte/Nrv23Layout.h"

namespace {

// The next n bytes of the input in a buffer of exactly n bytes (zeros past
// the input's end).
std::vector<uint8_t> Take(FuzzInput& in, size_t n) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = in.Byte();
  return b;
}

template <class Layout>
void Decode(FuzzInput& in) {
  archive_nrv<Layout> a;
  a.add_time_ver(Take(in, 14).data());
  a.add_current(Take(in, Layout::kCurrentSize).data());
  const int days = in.Byte();
  a.reset_days();
  for (int i = 0; i < days && in.RestSize() > 0; ++i) a.add_day_record(Take(in, Layout::kRawDay).data());
  a.reset_hours();
  if constexpr (Layout::kRawJournal > 0) {
    const int hours = in.Byte();
    for (int i = 0; i < hours && in.RestSize() > 0; ++i) a.add_hour_record(Take(in, Layout::kRawHour).data());
    a.reset_journal();
    while (in.RestSize() > 0) a.add_journal_record(Take(in, Layout::kRawJournal).data());
  } else {
    while (in.RestSize() > 0) a.add_hour_record(Take(in, Layout::kRawHour).data());
  }
}

void Exchange(uint8_t selector, FuzzInput& in) {
  std::vector<NrvByteOp> ops(in.Byte() % 24);
  for (auto& op : ops) op = {in.Byte(), in.Byte(), in.Byte()};
  FuzzChannel ch(in.Rest(), in.RestSize(), selector & 0x20 ? kTransportNPort : kTransportSerial);
  RunNrvByteOps(selector, ops, &ch.ks, ch.Handle());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t selector = in.Byte();
  if (selector & 0x80) {
    Exchange(selector, in);
    return 0;
  }
  switch ((selector & 7) % 7) {
    case 0: Decode<nrv1_layout>(in); break;
    case 1: Decode<nrv2_layout>(in); break;
    case 2: Decode<nrv3_layout>(in); break;
    case 3: Decode<nrv12_layout>(in); break;
    case 4: Decode<nrv13_layout>(in); break;
    case 5: Decode<jz1_layout>(in); break;
    default: Decode<jz2_layout>(in); break;
  }
  return 0;
}

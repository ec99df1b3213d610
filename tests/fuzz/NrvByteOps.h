#pragma once

// The requests fuzz_nrv_byte makes of a byte-protocol meter, shared with
// the seed maker (which records a simulated meter's answers to them). The
// selector's bits 0..2 give the answer sizes (Nrv1, Nrv2, Nrv3, Nrv5,
// Nrv12, Nrv13), bit 3 adapter mode, bit 4 the BIF adapter. Each operation
// is a request (mod 12), a count and a start; every request fills a buffer
// of exactly the bytes it delivers, and a failed one goes on to the next.

#include <iterator>
#include <vector>

#include "devices/NrvByte/Nrv12Layout.h"
#include "devices/NrvByte/Nrv13Layout.h"
#include "devices/NrvByte/Nrv23Layout.h"
#include "devices/NrvByte/NrvExchange.h"
#include "runtime/JQException.h"

struct NrvByteOp {
  uint8_t request, count, start;
};

enum NrvByteRequest : uint8_t {
  kOpVersion,
  kOpCurrent,
  kOpDay,
  kOpHour,
  kOpPage,  // start bit 0: hours; bit 1: page byte 10 (else 11)
  kOpRecords,
  kOpNextRecords,
  kOpSetTcw,
  kOpUseBif,
  kOpSetBif,
  kOpSleep,
  kOpEnd,
};

inline void RunNrvByteOps(uint8_t selector, const std::vector<NrvByteOp>& ops, stKS* ks, ChannelHandle channel) {
  static const NrvAnswerSizes kSizes[] = {NrvAnswerSizes{}, kNrv2Sizes,  Nrv23Sizes(3),
                                          Nrv23Sizes(kNrv5Model), kNrv12Sizes, kNrv13Sizes};
  const NrvAnswerSizes sizes = kSizes[(selector & 7) % std::size(kSizes)];
  NrvLinkSettings link;
  link.adapterMode = selector & 8;
  link.useBif = selector & 0x10;
  link.address = 1;
  link.busyRepeats = 3;
  NrvExchange x(ks, channel, link, sizes);
  x.SetSleep([](int) {});
  for (const NrvByteOp& op : ops) {
    // Whole records through the converter: as many as one answer holds.
    const int count = 1 + op.count % 8;
    const int n = link.adapterMode ? count : 1;
    using Buffer = std::vector<uint8_t>;
    try {
      switch (op.request % 12) {
        case kOpVersion: x.GetVersionTime(Buffer(sizes.version + 3).data()); break;
        case kOpCurrent: x.GetCurrentParam(Buffer(sizes.current + 3).data()); break;
        case kOpDay: x.GetDayRecord(Buffer(n * (sizes.day + 3)).data(), n, op.start); break;
        case kOpHour: x.GetHourRecord(Buffer(n * (sizes.hour + 3)).data(), n, op.start); break;
        case kOpPage: {
          const bool hours = op.start & 1;
          Buffer b(n * ((hours ? sizes.hour : sizes.day) + 3));
          x.GetArchPage(b.data(), op.start & 2 ? kNrvPageA : kNrvPageB, hours ? kNrvHourPage : kNrvDayPage, n);
          break;
        }
        case kOpRecords:
        case kOpNextRecords: {
          const NrvRecordKind kind{"Records", 4 + op.start % 60, 0x0E, 0x54, (op.start & 0x80) == 0};
          Buffer b((kind.withIndex && link.adapterMode ? count : 1) * kind.size);
          if (op.request % 12 == kOpRecords)
            x.ReadRecords(kind, b.data(), count, op.start);
          else
            x.ReadNextRecords(kind, kNrvPageA, b.data(), count, op.start);
          break;
        }
        case kOpSetTcw: x.SetTCW(); break;
        case kOpUseBif: x.UseBIF(); break;
        case kOpSetBif: x.SetBIF(); break;
        case kOpSleep: x.SetSleepMode(op.count); break;
        default: x.SetEnd(); break;
      }
    } catch (const JQException&) {
    }
  }
}

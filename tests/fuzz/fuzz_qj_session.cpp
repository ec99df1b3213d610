// The modem-adapter sessions (the adapter's and the relay server's) over
// UDP against datagrams from the input: the set-up answers (connection,
// redirection, activation, port configuration, signals, password), packet
// answers under their ids, error answers, repeats and losses. Input: a
// selector byte (bits 0..1 the interface mode, bit 2 the relay session),
// then steps, each a little-endian word and the datagram's bytes: bits
// 0..10 its length, bit 11 a meter request handed to the connected session
// after it, bit 12 the clock moved on by a second after it, bit 13 a
// CRC-16/MODBUS put behind the bytes.

#include "FuzzInput.h"
#include "QjSessionRun.h"
#include "runtime/Extfunctions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t selector = in.Byte();
  RunQjSession(selector, [&](const std::vector<std::vector<uint8_t>>&, uint8_t) -> std::optional<QjSessionStep> {
    if (in.RestSize() < 2) return std::nullopt;
    const uint16_t word = static_cast<uint16_t>(in.Byte() | in.Byte() << 8);
    QjSessionStep step;
    const size_t n = std::min<size_t>(word & 0x07FF, in.RestSize());
    step.datagram.assign(in.Rest(), in.Rest() + n);
    for (size_t i = 0; i < n; ++i) in.Byte();
    if (word & 0x2000) {
      const uint16_t crc = CalcCrc16(step.datagram.data(), static_cast<int32_t>(step.datagram.size()));
      step.datagram.push_back(static_cast<uint8_t>(crc & 0xFF));
      step.datagram.push_back(static_cast<uint8_t>(crc >> 8));
    }
    step.request = word & 0x0800;
    step.advanceMs = word & 0x1000 ? 1000 : 0;
    return step;
  });
  return 0;
}

// The modem adapter's packet codec: received bytes gathered into answers
// (0x7E frames with their escapes on a serial line or call, a TCP stream
// cut by type and length, one datagram per answer), each answer's CRC and
// length checked and raised as its event; the relay session's layer too.
// Every event reads all the bytes it is told it has. Input: a selector byte
// (bits 0..1 the gathering, bit 2 the relay session's layer, bit 3 packets
// wrapped as the codec writes them: framed on the line, CRC added), then
// the blocks read from the transport, each a little-endian length word
// (bits 0..11) and its bytes.

#include <cstring>
#include <memory>
#include <vector>

#include "FuzzInput.h"
#include "modules/QjChannel/ChanelCore.h"
#include "modules/QjChannel/Qj02Codec.h"

namespace {

using namespace dortex::qj;

class Silent : public TChanelObject {
 public:
  bool Write(const uint8_t*, int32_t) override { return true; }
};

volatile uint32_t sink;

void Touch(const uint8_t* data, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s += data[i];
  sink = s;
}

void Listen(TQj02Chanel& c) {
  c.OnSendRecvUart1Anwer = [](uint16_t, uint16_t, uint16_t n, const uint8_t* d) { Touch(d, n); };
  c.OnSendRecvUart2Anwer = [](uint16_t, uint16_t, uint16_t n, const uint8_t* d) { Touch(d, n); };
  c.OnNrvRequestAnwer = [](uint16_t, uint16_t n, const uint8_t* d) { Touch(d, n); };
  c.OnModbusAnwer = [](uint16_t, uint16_t n, const uint8_t* d) { Touch(d, n); };
  c.OnConnectionRequest = [](const CONNECTION_REQUEST_COMMAND& a) {
    sink = static_cast<uint32_t>(a.AdapterType().size() + a.AdapterId().size());
  };
  c.OnCommandError = [](uint16_t, uint8_t, uint8_t) {};
  c.OnConnectActionAnsver = [](uint8_t) {};
  c.OnChangeUdpPortAnsver = [](uint8_t, uint16_t) {};
  c.OnRepeatQueueAnsver = [](uint8_t, uint16_t) {};
  c.OnGetQueueStatusAnsver = [](uint16_t, uint16_t, uint16_t, uint16_t) {};
  c.OnPasswordAnsver = [](uint8_t) {};
  c.OnSetUart1ParamsAnwer = [](uint16_t) {};
  c.OnSetUart2ParamsAnwer = [](uint16_t) {};
  c.OnSignalUart1Anwer = [](uint16_t, uint8_t) {};
  c.OnInOutSignalAnwer = [](uint16_t, uint8_t) {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t selector = in.Byte();
  static const Gathering kGathering[] = {Gathering::kFramed, Gathering::kStream, Gathering::kDatagram};
  const Gathering gathering = kGathering[(selector & 3) % 3];
  Silent transport;
  std::unique_ptr<TQj02Chanel> codec = selector & 4 ? std::make_unique<TGPRSChanel>(&transport, gathering)
                                                    : std::make_unique<TQj02Chanel>(&transport, gathering);
  Listen(*codec);
  while (in.RestSize() >= 2) {
    const size_t n = std::min<size_t>((in.Byte() | in.Byte() << 8) & 0x0FFF, in.RestSize());
    std::vector<uint8_t> block(in.Rest(), in.Rest() + n);
    for (size_t i = 0; i < n; ++i) in.Byte();
    if (selector & 8) block = codec->Wire(WithCrc(std::move(block)));
    codec->ReceiveBytes(block.data(), block.size());
  }
  return 0;
}

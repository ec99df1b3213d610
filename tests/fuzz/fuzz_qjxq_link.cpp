// The link of the line adapters (ЯЖ-01, ЦЯ-01) against answers from the
// input: the transaction with its answer checks (CRC, the parameter number,
// answers to other requests passed over, error answers, the echo of a
// ЦЯ-01 line turned round), and what the transfer takes from an answer:
// the adapter's clock and its parameter block. Input: a selector byte
// (bit 0 the ЦЯ-01, bit 1 its line turned round by RTS, bit 2 an NPort
// link, bit 3 a parameter block of 3343 bytes from the rest and no link),
// a request count byte, two bytes per request (role, function), then the
// answers as FuzzChannel chunks.

#include <vector>

#include "FuzzChannel.h"
#include "FuzzInput.h"
#include "modules/QjXqCore/QjXqLink.h"
#include "modules/QjXqCore/QjXqParams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const uint8_t selector = in.Byte();
  if (selector & 8) {
    // A block of the adapter as the configurator reads it back.
    const std::vector<uint8_t> image(in.Rest(), in.Rest() + in.RestSize());
    stQJXQparams p;
    try {
      qjxq::ReadParamsImage(image, p);
      qjxq::AdapterTypeName(p);
      if (qjxq::WriteParamsImage(p) != qjxq::WriteParamsImage(p)) __builtin_trap();
    } catch (const JQException&) {
    }
    return 0;
  }
  const qjxq::Adapter adapter = selector & 1 ? qjxq::Adapter::Xq : qjxq::Adapter::Qj;
  struct Request {
    uint8_t role, function;
  };
  std::vector<Request> requests(in.Byte() % 16);
  for (auto& r : requests) r = {in.Byte(), in.Byte()};
  FuzzChannel ch(in.Rest(), in.RestSize(), selector & 4 ? kTransportNPort : kTransportSerial);
  qjxq::AdapterLink link(&ch.ks, ch.Handle(), adapter);
  link.SetSoftRxTx(selector & 2);
  std::vector<uint8_t> answer(qjxq::kAnswerSize);
  for (const Request& r : requests) {
    const auto role = static_cast<qjxq::Role>(r.role % (static_cast<int>(qjxq::Role::RingString) + 1));
    const uint8_t function = r.function & 1 ? qjxq::kFnWrite : qjxq::kFnRead;
    const uint8_t address = r.function & 2 ? qjxq::kBroadcast : qjxq::kQjAddress;
    try {
      const std::vector<uint8_t> payload(r.function >> 2, 0x5A);
      const auto request = qjxq::BuildRoleRequest(adapter, address, role, function, payload);
      if (!link.ExecuteCmd(request, answer.data())) continue;
      // The data of the answer, as far as its count byte says.
      if (role == qjxq::Role::Clock && answer[4] >= 7) {
        TDateTime t;
        qjxq::DecodeBcdClock(answer.data() + 5, t);
      }
    } catch (const JQException&) {
    }
  }
  return 0;
}

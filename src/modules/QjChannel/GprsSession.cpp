/*
 * Fits the adapter session to Modbus packets: Open stores the set-up data and starts the
 * transport, AssignEvents ties the codec's Modbus answers to OnAnswer, and SendPacket and
 * DeliverAnswer carry requests out and answers back. An answer of length zero counts as the
 * meter's silence, not as data.
 */
#include "modules/QjChannel/GprsSession.h"

#include <algorithm>

namespace dortex::qj {

// Closed here because virtual calls still reach this class; in a base destructor they would not.
TGPRSQueueIDChanel::~TGPRSQueueIDChanel() { CloseSilently(); }

uint8_t TGPRSQueueIDChanel::StateNumber(Step step) const {
  switch (step) {
    case Step::kClosed: return 0;
    case Step::kOpenTransport:
    case Step::kTcpConnect: return 1;
    case Step::kServerVersion: return 2;
    case Step::kClientInfo: return 3;
    case Step::kAssociate: return 4;
    case Step::kConnection: return 5;
    case Step::kRedirect: return 6;
    case Step::kActivation: return 7;
    // Steps without a number of their own, later ones included, report 8.
    default: return 8;
  }
}

int32_t TGPRSQueueIDChanel::Open(uint8_t kind, const std::string& adapterId, const std::string& address, int32_t port,
                                 uint32_t commandMs, const uint8_t* clientInfo) {
  commandMs_ = commandMs;
  adapterId_ = adapterId;
  // The caller's block must hold at least clientInfo_.size() bytes; null keeps the bytes from
  // before.
  if (clientInfo) std::copy(clientInfo, clientInfo + clientInfo_.size(), clientInfo_.begin());
  if (const int32_t r = BeginOpen(); r != 0) return r;
  TransportTarget t;
  // Any kind other than TCP or UDP is passed on as 0.
  t.kind = static_cast<ChannelKind>(kind == kKindTcp || kind == kKindUdp ? kind : 0);
  t.address = address;
  t.port = port;
  return OpenTransport(t);
}

std::unique_ptr<TQj02Chanel> TGPRSQueueIDChanel::MakeCodec(TChanelObject* transport, Gathering gathering) {
  return std::make_unique<TGPRSChanel>(transport, gathering);
}

void TGPRSQueueIDChanel::AssignEvents(TQj02Chanel& c) {
  c.OnModbusAnwer = [this](uint16_t id, uint16_t n, const uint8_t* data) { OnAnswer(id, n, data); };
}

void TGPRSQueueIDChanel::SendPacket(const uint8_t* data, int32_t length, uint16_t id) {
  Codec()->ModbusRequest(data, static_cast<uint16_t>(length), id);
}

void TGPRSQueueIDChanel::DeliverAnswer(const QUEUE_IDENT_STRUCT& packet, const uint8_t* data, uint16_t length) {
  if (length != 0) {
    if (OnRecvPacketEvent) {
      ShowTraffic(true, false);
      OnRecvPacketEvent(data, length, packet.tag);
    }
    return;
  }
  // No answer from the meter: the owner of a packet that is not silent
  // hears of it at once; a silent one is only forgotten.
  if (packet.silent) return;
  WriteConsole("Нет ответа на команду");
  if (OnLostPacketEvent) OnLostPacketEvent(packet.tag);
}

}  // namespace dortex::qj

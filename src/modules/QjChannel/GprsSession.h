#pragma once

// The relay-server session: the computer reaches the adapter through the
// relay server (TCP: greeting, client information, association with the
// adapter's channel) or talks UDP to it, activates the exchange and then
// carries Modbus packets with ids 1 to 65535.

#include "modules/QjChannel/QueueSession.h"

namespace dortex::qj {

class TGPRSQueueIDChanel : public TAdapterSession {
 public:
  ~TGPRSQueueIDChanel() override;
  // kind 3 (TCP) or 4 (UDP); 1 set-up started, -1 failed, -3 was not closed.
  int32_t Open(uint8_t kind, const std::string& adapterId, const std::string& address, int32_t port,
               uint32_t commandMs, const uint8_t* clientInfo);
  int32_t GetChanelType() const override { return kChanelGprs; }
  // After another packet's answer the waiting packets start afresh with
  // their whole time.
  uint32_t RearmTicks() const override { return StartTicks(); }

 protected:
  uint8_t StateNumber(Step step) const override;
  uint16_t LastPacketId() const override { return 65535; }
  uint8_t ActivationAction() const override { return 1; }
  std::unique_ptr<TQj02Chanel> MakeCodec(TChanelObject* transport, Gathering gathering) override;
  void AssignEvents(TQj02Chanel& codec) override;
  void AfterActivation() override { EnterConnected(2); }
  void SendPacket(const uint8_t* data, int32_t length, uint16_t id) override;
  void DeliverAnswer(const QUEUE_IDENT_STRUCT& packet, const uint8_t* data, uint16_t length) override;
  // Only the answer of a packet still waited for restarts the others.
  bool StrayAnswerRearms() const override { return false; }
  // A packet with an error answer is removed after its event.
  bool ErrorRecordKeptForItsEvent() const override { return true; }
};

}  // namespace dortex::qj

#pragma once

// The session core of the numbered-packet channels: the adapter session
// (TQj02QueueIDChanel) and the relay-server session (TGPRSQueueIDChanel)
// are this core with their own strategy (state numbers, packet ids, the
// steps after activation, how packets are sent and answers handed on).
//
// The core opens the transport the connection asks for, runs the set-up
// dialogue (on TCP first the relay server's greeting, client information
// and association), keeps up to 20 outstanding packets with their
// time-outs, and raises each packet's answer, loss or error with the tag
// its owner gave.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/QjChannel/ChanelCore.h"
#include "modules/QjChannel/Qj02Codec.h"

namespace dortex::qj {

enum ChannelKind : uint8_t { kKindSerial = 1, kKindTapi = 2, kKindTcp = 3, kKindUdp = 4 };

// The set-up steps in their order; each session numbers them its own way.
enum class Step : uint8_t {
  kClosed,
  kOpenTransport,   // the serial port or the modem call
  kTcpConnect,      // the TCP connection (the UDP socket)
  kServerVersion,   // relay: greeting
  kClientInfo,      // relay: client information
  kAssociate,       // relay: association with the adapter's channel
  kConnection,      // the adapter's connection answer
  kRedirect,        // the UDP redirection answer
  kActivation,      // the activation answer
  kPortConfig,      // the port configuration answer
  kSignals,         // the signal answer
  kPassword,        // the password answer
  kConnected,       // packets
};

struct QUEUE_IDENT_STRUCT {
  uint16_t packetId = 0;
  uint32_t tag = 0;
  bool silent = false;
  uint32_t ticks = 0;
};

inline constexpr size_t kMaxOutstanding = 20;

// Where the transport is: what each kind of transport needs.
struct TransportTarget {
  ChannelKind kind = kKindSerial;
  int32_t portNumber = 0;
  std::string portName;
  uint32_t linkBaud = 9600;
  uint32_t answerMs = 0;  // read time-out of a serial or modem link
  std::string modemName;
  std::string phone;
  std::string address;
  int32_t port = 0;
};

// The adapter ID as 16 bytes: its first 16 characters, zero bytes after a
// shorter one.
std::array<uint8_t, 16> AdapterId16(const std::string& id);

class TAdapterSession : public TQueueIDChanel {
 public:
  ~TAdapterSession() override;

  void Close() override;
  bool Write(const uint8_t* data, int32_t length, uint32_t tag, bool silent) override;
  using TQueueIDChanel::Write;
  int32_t OutstandingCount() const override { return static_cast<int32_t>(outstanding_.size()); }
  void Tick() override;

  uint8_t SessionState() const { return StateNumber(step_); }
  Step CurrentStep() const { return step_; }
  uint32_t Countdown() const { return countdown_; }
  int32_t Retries() const { return retries_; }
  uint16_t NextPacketId() const { return nextId_; }
  const std::map<uint16_t, QUEUE_IDENT_STRUCT>& Outstanding() const { return outstanding_; }
  TChanelObject* Transport() const { return transport_.get(); }

  // Packet ticks: at the start, and after another packet's answer.
  uint32_t StartTicks() const { return commandMs_ / 50; }
  virtual uint32_t RearmTicks() const;

 protected:
  // ---- the strategy ----
  virtual uint8_t StateNumber(Step step) const = 0;
  virtual uint16_t LastPacketId() const = 0;
  virtual uint8_t ActivationAction() const = 0;
  virtual std::unique_ptr<TQj02Chanel> MakeCodec(TChanelObject* transport, Gathering gathering) = 0;
  // Assigns the answer events of the packets (and later set-up steps).
  virtual void AssignEvents(TQj02Chanel& codec) = 0;
  // False when the adapter is refused (the strategy said why and refused).
  virtual bool AcceptAdapter(const CONNECTION_REQUEST_COMMAND& answer) { return true; }
  virtual void AfterActivation() = 0;
  virtual void SendPacket(const uint8_t* data, int32_t length, uint16_t id) = 0;
  virtual void DeliverAnswer(const QUEUE_IDENT_STRUCT& packet, const uint8_t* data, uint16_t length) = 0;
  // Whether an answer under an id no longer waited for also restarts the
  // waiting packets.
  virtual bool StrayAnswerRearms() const { return true; }
  // Whether a packet with an error answer is still waited for while its
  // event runs (its record removed after the event, not before).
  virtual bool ErrorRecordKeptForItsEvent() const { return false; }
  // Sends a step again; false for a step the strategy does not know.
  virtual bool Resend(Step step);

  // ---- for the strategies ----
  // -1 failed, -3 was not closed (closed now); 0 go on.
  int32_t BeginOpen();
  // Creates the transport and the command layer, opens the transport; 1
  // set-up started, -1 failed.
  int32_t OpenTransport(const TransportTarget& target);
  void SetSessionState(Step step, uint32_t ms);
  void EnterConnected(int32_t retries);
  // Ends the set-up with a text.
  void Fail(const std::string& text);
  // The adapter refused: the text, no more retries or time-out, channel
  // state 0; the session and its transport stay as they are until the owner,
  // told by the state, closes them.
  void Refuse(const std::string& text);
  void OnAnswer(uint16_t packetId, uint16_t length, const uint8_t* data);
  void RecordPacket(uint16_t id, uint32_t tag, bool silent);
  // Takes the next free packet number for the tag and records it as
  // outstanding; the number is returned.
  uint16_t EnterPacket(uint32_t tag, bool silent);
  // Drops an outstanding packet without raising any event.
  void ForgetPacket(uint16_t id) { outstanding_.erase(id); }

  void RequestServerVersion();
  void SendClientInfo();
  void AssociateChannel();
  void RequestConnection();
  void RedirectUdpPort(uint8_t flag);
  void ActivateExchange();

  TQj02Chanel* Codec() const { return codec_.get(); }
  ChannelKind Kind() const { return kind_; }

  int32_t retries_ = 0;
  uint32_t countdown_ = 0;
  uint32_t commandMs_ = 0;
  std::array<uint8_t, 10> clientInfo_{};
  std::string adapterId_;
  std::map<uint32_t, uint16_t> lost_;  // tag -> packet id

 private:
  void OnTransportState(ChanelState state);
  void OnTransportData();
  void HandleBytes(const uint8_t* bytes, size_t count);
  void ServePreDialogue();
  void OnConnectionAnswer(const CONNECTION_REQUEST_COMMAND& answer);
  void OnRedirectAnswer();
  void OnActivationAnswer();
  void OnPacketError(uint16_t packetId, uint8_t error, uint8_t command);
  void TimeOut();

  ChannelKind kind_ = kKindSerial;
  std::unique_ptr<TAsyncChanel> transport_;
  std::unique_ptr<TQj02Chanel> codec_;
  Step step_ = Step::kClosed;
  uint16_t nextId_ = 1;
  std::map<uint16_t, QUEUE_IDENT_STRUCT> outstanding_;
  std::vector<uint8_t> relayReply_;  // relay replies gathered to their length
};

}  // namespace dortex::qj

#pragma once

// The modem-adapter session: the adapter reached over a serial port, a
// modem call, the relay server (TCP) or UDP. After the connection request
// and activation it configures the adapter's port towards the meter (or
// gives the password in Modbus mode) and carries each request as one
// adapter command with a packet id (1 to 32767).

#include "modules/QjChannel/QueueSession.h"

namespace dortex::qj {

// Which adapter commands carry the packets.
enum InterfaceMode : uint8_t { kModeUart1 = 0, kModeUart2 = 1, kModeNrv = 2, kModeModbus = 3 };

// The adapter's code of the meter-side baud rate.
uint8_t BaudCode(uint32_t baud);

struct TQj02OpenParams {
  uint32_t meterBaud = 9600;
  uint32_t answerMs = 1000;
  uint32_t interByteMs = 50;
  bool dtr = false;
  bool rts = false;
  uint8_t mode = kModeModbus;
  ChannelKind kind = kKindSerial;
  int32_t portNumber = 0;
  std::string portName;
  uint32_t linkBaud = 9600;
  std::string modemName;
  std::string phone;
  std::string adapterId;  // 16 characters, or empty for any adapter
  std::string address;
  int32_t port = 0;
  uint32_t commandMs = 6000;
  // The adapter's password (Modbus mode): a connection setting, never
  // logged or shown.
  std::string password;
  const uint8_t* clientInfo = nullptr;  // 10 bytes for the relay server, or null
};

class TQj02QueueIDChanel : public TAdapterSession {
 public:
  ~TQj02QueueIDChanel() override;
  // 1 set-up started, -1 failed, -3 was not closed (closed now).
  int32_t Open(const TQj02OpenParams& params);
  // Asks the adapter to send again the answer of the packet lost under tag.
  bool RepeatPacket(uint32_t tag, bool silent);
  // The meter port's speed and times, set again in a connected session as
  // a request under the caller's packet id (tag); its empty answer comes
  // through OnRecvPacketEvent with that tag. The new values stay the
  // session's port parameters. False (nothing sent, nothing outstanding)
  // before the session is connected. The Modbus interface mode sends
  // nothing: the packet stays outstanding until it is reported lost.
  bool SetUartParams(int32_t baud, uint16_t answerMs, uint16_t interByteMs, int32_t tag);
  // The meter port's DTR and RTS lines, likewise; only the first UART has
  // them (false in the other modes).
  bool SetUartSignals(uint8_t dtr, uint8_t rts, int32_t tag);
  int32_t GetChanelType() const override { return kChanelQj02; }

 protected:
  uint8_t StateNumber(Step step) const override { return static_cast<uint8_t>(step); }
  uint16_t LastPacketId() const override { return 32767; }
  uint8_t ActivationAction() const override { return 25; }
  std::unique_ptr<TQj02Chanel> MakeCodec(TChanelObject* transport, Gathering gathering) override;
  void AssignEvents(TQj02Chanel& codec) override;
  bool AcceptAdapter(const CONNECTION_REQUEST_COMMAND& answer) override;
  void AfterActivation() override;
  void SendPacket(const uint8_t* data, int32_t length, uint16_t id) override;
  void DeliverAnswer(const QUEUE_IDENT_STRUCT& packet, const uint8_t* data, uint16_t length) override;
  bool Resend(Step step) override;

 private:
  void ConfigurePort();
  void SetServiceSignals();
  void SetPassword();
  void OnPortConfigAnswer(uint16_t packetId);
  void OnSignalAnswer(uint16_t packetId);
  void OnPasswordAnswer(uint8_t result);
  bool CanSetPort() const;
  // Records a port command's packet under the tag; its answer removes it.
  void EnterPortCommand(int32_t tag);

  uint8_t mode_ = kModeModbus;
  uint8_t baudCode_ = 3;
  uint32_t answerMs_ = 0;
  uint32_t interByteMs_ = 0;
  bool dtr_ = false;
  bool rts_ = false;
  std::string password_;
  std::map<uint32_t, uint16_t> portCommands_;  // tag -> packet number
};

}  // namespace dortex::qj

#pragma once

// The command layer of the modem-adapter link: every packet is a type byte,
// its fields (16-bit fields little-endian) and a CRC-16/MODBUS, low byte
// first. On a serial line or modem call each packet travels framed between
// 0x7E flags, 0x7D, 0x7E and bytes below 0x20 sent as 0x7D and the byte
// XOR 0x20; on TCP and UDP it travels as it is.
//
// TQj02Chanel builds the commands, writes them through its transport,
// gathers the received bytes into answers, checks each answer's CRC and
// raises one event per answer. Framed bytes are gathered frame by frame; a
// TCP stream is gathered across reads and cut into answers by type and
// length; a datagram is one block. The relay session's layer
// (TGPRSChanel) is the same layer unframed, taking fewer answer types.

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dortex::qj {

class TChanelObject;

// The 28-byte answer to the connection request.
struct CONNECTION_REQUEST_COMMAND {
  uint8_t bytes[28] = {};
  std::string AdapterType() const { return std::string(reinterpret_cast<const char*>(bytes + 1), 4); }
  // The 16 ID bytes as they came (zero bytes included).
  std::string AdapterId() const { return std::string(reinterpret_cast<const char*>(bytes + 10), 16); }
};

// How received bytes are gathered into answers.
enum class Gathering : uint8_t {
  kFramed,    // 0x7E-framed frames (serial port, modem)
  kStream,    // a byte stream cut by type and length (TCP)
  kDatagram,  // each block is whole (UDP)
};

// The longest frame or answer taken (after unescaping); a longer one is
// dropped.
inline constexpr size_t kMaxAdapterFrame = 512;

// Frame encoding: 0x7E, the escaped bytes, 0x7E.
std::vector<uint8_t> EncodeFrame(const uint8_t* packet, size_t length);
// A packet with its CRC appended.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> packet);

// The whole length of an answer of this type at the front of bytes (CRC
// included); 0 while too few bytes are there to tell, -1 for a type no
// answer has.
int32_t AnswerLength(const uint8_t* bytes, size_t available);

class TQj02Chanel {
 public:
  TQj02Chanel(TChanelObject* transport, Gathering gathering);
  virtual ~TQj02Chanel() = default;

  Gathering Mode() const { return gathering_; }

  // Commands.
  void SendConnectionRequest();
  void ChangeUdpPort(uint8_t flag, uint16_t port);
  void SendConnectAction(uint8_t action);
  void RepeatQueue(uint8_t flag, uint16_t packetId);
  void SendPassword(const std::string& password);
  void SetUart1Params(uint8_t baudCode, uint16_t timeout1, uint16_t timeout2, uint16_t word3, uint8_t flags,
                      uint16_t packetId);
  void SendRecvUart1(const uint8_t* data, uint16_t length, uint16_t request, uint16_t packetId);
  void SetSignals(uint8_t first, uint8_t second, uint16_t packetId);
  void SetUart2Params(uint8_t baudCode, uint16_t timeout1, uint16_t timeout2, uint8_t flags, uint16_t packetId);
  void SendRecvUart2(const uint8_t* data, uint16_t length, uint16_t request, uint16_t packetId);
  void NrvRequest(const uint8_t* words, uint16_t wordCount, uint16_t packetId);
  void ModbusRequest(const uint8_t* data, uint16_t length, uint16_t packetId);

  // The packet as it goes on the wire (framed when the layer frames).
  std::vector<uint8_t> Wire(const std::vector<uint8_t>& packetWithCrc) const;
  void SendFrame(const std::vector<uint8_t>& packetWithCrc);

  // Every block read from the transport comes here.
  void ReceiveBytes(const uint8_t* bytes, size_t count);
  // Walks the answers of one block; returns how many bytes were used (the
  // rest is an answer not yet whole).
  virtual size_t ParseAnswers(const uint8_t* block, size_t length);

  // Ends event delivery (the owner is closing): the walk in progress stops.
  void Detach();

  // Events.
  std::function<void(uint16_t packetID, uint8_t error, uint8_t command)> OnCommandError;
  std::function<void(uint8_t conectAction)> OnConnectActionAnsver;
  std::function<void(uint8_t flag, uint16_t port)> OnChangeUdpPortAnsver;
  std::function<void(uint8_t flag, uint16_t port)> OnRepeatQueueAnsver;
  std::function<void(uint16_t, uint16_t, uint16_t, uint16_t)> OnGetQueueStatusAnsver;
  std::function<void(uint8_t conectAction)> OnPasswordAnsver;
  std::function<void(uint16_t packetID)> OnSetUart1ParamsAnwer;
  std::function<void(uint16_t packetID)> OnSetUart2ParamsAnwer;
  std::function<void(uint16_t packetID, uint16_t numRequestByte, uint16_t numRecvByte, const uint8_t* data)>
      OnSendRecvUart1Anwer;
  std::function<void(uint16_t packetID, uint16_t numRequestByte, uint16_t numRecvByte, const uint8_t* data)>
      OnSendRecvUart2Anwer;
  std::function<void(uint16_t packetID, uint8_t signalState)> OnSignalUart1Anwer;
  std::function<void(uint16_t packetID, uint8_t signalState)> OnInOutSignalAnwer;
  std::function<void(uint16_t packetID, uint16_t numRecvByte, const uint8_t* data)> OnNrvRequestAnwer;
  std::function<void(uint16_t packetID, uint16_t numRecvByte, const uint8_t* data)> OnModbusAnwer;
  std::function<void(const CONNECTION_REQUEST_COMMAND&)> OnConnectionRequest;

 protected:
  // Answer types this layer takes; any other ends the walk.
  std::bitset<256> allowed_;

 private:
  void Raise(const uint8_t* a, size_t length);
  void TakeFramed(const uint8_t* bytes, size_t count);
  void TakeStream(const uint8_t* bytes, size_t count);

  TChanelObject* transport_;
  Gathering gathering_;
  std::vector<uint8_t> buffer_;
  bool escape_ = false;
  bool dropping_ = false;  // an oversize frame is being skipped
  bool detached_ = false;
};

// The relay session's command layer: unframed, with the connection,
// activation, UDP redirection and Modbus answers (and error answers).
class TGPRSChanel : public TQj02Chanel {
 public:
  TGPRSChanel(TChanelObject* transport, Gathering gathering);
};

}  // namespace dortex::qj

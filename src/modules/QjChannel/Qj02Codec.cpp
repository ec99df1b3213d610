/*
 * Builds the adapter's request packets and turns received bytes into answer events. Requests end
 * in SendFrame, which wraps them between flag bytes when the gathering is kFramed and sends them
 * bare otherwise. ReceiveBytes gathers input in one of three ways, all leading to ParseAnswers,
 * which checks type, length and CRC before Raise calls the matching handler. A handler may call
 * Detach in the middle of a block; no further answer is raised after that.
 */
#include "modules/QjChannel/Qj02Codec.h"

#include <cstring>

#include "modules/QjChannel/ChanelCore.h"
#include "runtime/Extfunctions.h"

namespace dortex::qj {

namespace {

constexpr uint8_t kFlag = 0x7E;
constexpr uint8_t kEscape = 0x7D;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Low byte first: 0x1234 is stored as 34 12, which Le16 reads back.
void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x & 0xFF));
  v.push_back(static_cast<uint8_t>(x >> 8));
}

// The CRC covers everything before the last two bytes. The length must be at least 2 or the
// subtraction wraps; the parser passes 4 or more.
bool CrcMatches(const uint8_t* a, size_t lengthWithCrc) {
  const int32_t body = static_cast<int32_t>(lengthWithCrc - 2);
  return CalcCrc16(a, body) == Le16(a + body);
}

}  // namespace

std::vector<uint8_t> WithCrc(std::vector<uint8_t> packet) {
  const uint16_t crc = CalcCrc16(packet.data(), static_cast<int32_t>(packet.size()));
  Put16(packet, crc);
  return packet;
}

// The flag, the escape byte and values below 0x20 are sent as 7D and the byte XOR 0x20, so a flag
// on the wire can only mark a frame's edge. The packet 02 7E 41 becomes 7E 7D 22 7D 5E 41 7E. The
// reserve covers the worst case, every byte escaped.
std::vector<uint8_t> EncodeFrame(const uint8_t* packet, size_t length) {
  std::vector<uint8_t> out;
  out.reserve(length * 2 + 2);
  out.push_back(kFlag);
  for (size_t i = 0; i < length; ++i) {
    const uint8_t b = packet[i];
    if (b == kEscape || b == kFlag || b < 0x20) {
      out.push_back(kEscape);
      out.push_back(b ^ 0x20);
    } else {
      out.push_back(b);
    }
  }
  out.push_back(kFlag);
  return out;
}

// Gives the whole length of the answer, CRC included. 0 means that the length field has not come
// yet, -1 that the type is unknown; the parser waits or gives up accordingly.
int32_t AnswerLength(const uint8_t* a, size_t available) {
  if (available == 0) return 0;
  const uint8_t t = a[0];
  if (t & 0x80) return 6;
  switch (t) {
    case 0x00: return 28;
    case 0x01:
    case 0x03:
    case 0x12:
    case 0x30: return 6;
    case 0x02:
    case 0x05: return 4;
    case 0x04: return 11;
    case 0x10:
    case 0x20: return 13;
    case 0x11:
    // Seven bytes of header (type, id, request, length) and two of CRC: a length field of 10 makes
    // 19 bytes.
    case 0x21: return available < 7 ? 0 : Le16(a + 5) + 9;
    case 0x40:
    case 0x50: return available < 5 ? 0 : Le16(a + 3) + 7;
    default: return -1;
  }
}

// ---- TQj02Chanel -----------------------------------------------------------------

TQj02Chanel::TQj02Chanel(TChanelObject* transport, Gathering gathering)
    : transport_(transport), gathering_(gathering) {
  for (int t : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x11, 0x12, 0x20, 0x21, 0x30, 0x40, 0x50}) allowed_.set(t);
}

TGPRSChanel::TGPRSChanel(TChanelObject* transport, Gathering gathering) : TQj02Chanel(transport, gathering) {
  // The base constructor has already allowed its full set, so it is cleared first. Error answers,
  // with the high bit set, are recognised before this set is consulted and pass regardless.
  allowed_.reset();
  for (int t : {0x00, 0x01, 0x02, 0x50}) allowed_.set(t);
}

std::vector<uint8_t> TQj02Chanel::Wire(const std::vector<uint8_t>& packet) const {
  if (gathering_ == Gathering::kFramed) return EncodeFrame(packet.data(), packet.size());
  return packet;
}

void TQj02Chanel::SendFrame(const std::vector<uint8_t>& packet) {
  const std::vector<uint8_t> wire = Wire(packet);
  if (transport_) transport_->Write(wire.data(), static_cast<int32_t>(wire.size()));
}

void TQj02Chanel::SendConnectionRequest() { SendFrame({0x00, 0xBF, 0x40}); }

void TQj02Chanel::ChangeUdpPort(uint8_t flag, uint16_t port) {
  std::vector<uint8_t> p{0x01, flag};
  Put16(p, port);
  SendFrame(WithCrc(std::move(p)));
}

void TQj02Chanel::SendConnectAction(uint8_t action) { SendFrame(WithCrc({0x02, action})); }

void TQj02Chanel::RepeatQueue(uint8_t flag, uint16_t packetId) {
  std::vector<uint8_t> p{0x03, flag};
  Put16(p, packetId);
  SendFrame(WithCrc(std::move(p)));
}

void TQj02Chanel::SendPassword(const std::string& password) {
  std::vector<uint8_t> p{0x05};
  // Exactly eight bytes go out: a shorter password is filled up with zeros, a longer one is cut.
  for (size_t i = 0; i < 8; ++i) p.push_back(i < password.size() ? static_cast<uint8_t>(password[i]) : 0);
  SendFrame(WithCrc(std::move(p)));
}

void TQj02Chanel::SetUart1Params(uint8_t baudCode, uint16_t timeout1, uint16_t timeout2, uint16_t word3,
                                 uint8_t flags, uint16_t packetId) {
  std::vector<uint8_t> p{0x10};
  // The id is the last argument but comes right after the type byte. Answers and error answers
  // carry it at the same offset, where the parser reads it to tell which request they belong to.
  Put16(p, packetId);
  p.push_back(baudCode);
  Put16(p, timeout1);
  Put16(p, timeout2);
  Put16(p, word3);
  p.push_back(flags);
  SendFrame(WithCrc(std::move(p)));
}

void TQj02Chanel::SetUart2Params(uint8_t baudCode, uint16_t timeout1, uint16_t timeout2, uint8_t flags,
                                 uint16_t packetId) {
  std::vector<uint8_t> p{0x20};
  Put16(p, packetId);
  p.push_back(baudCode);
  Put16(p, timeout1);
  Put16(p, timeout2);
  // A zero takes the place of word3, which keeps the flags at offset 10 as in the 0x10 packet.
  Put16(p, 0);
  p.push_back(flags);
  SendFrame(WithCrc(std::move(p)));
}

namespace {
std::vector<uint8_t> UartPacket(uint8_t type, const uint8_t* data, uint16_t length, uint16_t request,
                                uint16_t packetId) {
  std::vector<uint8_t> p{type};
  Put16(p, packetId);
  Put16(p, request);
  Put16(p, length);
  if (length) p.insert(p.end(), data, data + length);
  return WithCrc(std::move(p));
}

// The count field and the byte count are separate because type 0x40 counts words: three words give
// count 3 and six data bytes.
std::vector<uint8_t> DataPacket(uint8_t type, const uint8_t* data, uint16_t count, size_t bytes, uint16_t packetId) {
  std::vector<uint8_t> p{type};
  Put16(p, packetId);
  Put16(p, count);
  if (bytes) p.insert(p.end(), data, data + bytes);
  return WithCrc(std::move(p));
}
}  // namespace

void TQj02Chanel::SendRecvUart1(const uint8_t* data, uint16_t length, uint16_t request, uint16_t packetId) {
  SendFrame(UartPacket(0x11, data, length, request, packetId));
}

void TQj02Chanel::SendRecvUart2(const uint8_t* data, uint16_t length, uint16_t request, uint16_t packetId) {
  SendFrame(UartPacket(0x21, data, length, request, packetId));
}

void TQj02Chanel::SetSignals(uint8_t first, uint8_t second, uint16_t packetId) {
  std::vector<uint8_t> p{0x12};
  Put16(p, packetId);
  // Two fields of two bits: first 1 and second 2 give 9. A first above 3 would run into the
  // second.
  p.push_back(static_cast<uint8_t>(first | (second << 2)));
  SendFrame(WithCrc(std::move(p)));
}

void TQj02Chanel::NrvRequest(const uint8_t* words, uint16_t wordCount, uint16_t packetId) {
  SendFrame(DataPacket(0x40, words, wordCount, size_t(wordCount) * 2, packetId));
}

void TQj02Chanel::ModbusRequest(const uint8_t* data, uint16_t length, uint16_t packetId) {
  SendFrame(DataPacket(0x50, data, length, length, packetId));
}

// May be called from inside one of the codec's own events. The gathering and parsing loops read
// the flag again after the handler returns, so the object has to outlive that call and must not be
// deleted in the handler.
void TQj02Chanel::Detach() { detached_ = true; }

void TQj02Chanel::ReceiveBytes(const uint8_t* bytes, size_t count) {
  if (detached_ || count == 0) return;
  switch (gathering_) {
    case Gathering::kFramed: TakeFramed(bytes, count); break;
    case Gathering::kStream: TakeStream(bytes, count); break;
    case Gathering::kDatagram: ParseAnswers(bytes, count); break;
  }
}

// The buffer, the open escape and the dropping mark last from call to call, so a frame may arrive
// in pieces of any size.
void TQj02Chanel::TakeFramed(const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count && !detached_; ++i) {
    const uint8_t b = bytes[i];
    if (b == kFlag) {
      // A flag ends a frame (an empty one is nothing); an open escape stays
      // for the next frame's first byte.
      std::vector<uint8_t> frame;
      // Emptied before parsing, so that bytes received while a handler runs do not mix with this
      // frame.
      frame.swap(buffer_);
      const bool whole = !dropping_;
      dropping_ = false;
      if (whole && !frame.empty()) ParseAnswers(frame.data(), frame.size());
      continue;
    }
    if (dropping_) continue;
    if (b == kEscape) {
      escape_ = true;
      continue;
    }
    // Undoes EncodeFrame: 7D 5E gives back 7E, which is stored as data and does not end the frame.
    const uint8_t v = escape_ ? static_cast<uint8_t>(b ^ 0x20) : b;
    escape_ = false;
    if (buffer_.size() >= kMaxAdapterFrame) {
      // Longer than any answer: skipped up to the next flag.
      buffer_.clear();
      dropping_ = true;
      continue;
    }
    buffer_.push_back(v);
  }
}

void TQj02Chanel::TakeStream(const uint8_t* bytes, size_t count) {
  buffer_.insert(buffer_.end(), bytes, bytes + count);
  std::vector<uint8_t> work;
  // Parsed from a local block, because a handler that leads back to ReceiveBytes would otherwise
  // change the buffer being read.
  work.swap(buffer_);
  const size_t used = ParseAnswers(work.data(), work.size());
  if (detached_) return;
  // What is left is the start of an answer still coming.
  work.erase(work.begin(), work.begin() + static_cast<long>(used));
  if (work.size() > kMaxAdapterFrame) work.clear();
  // Bytes left in buffer_ during the handlers came later than the unfinished answer, so they go
  // behind it.
  work.insert(work.end(), buffer_.begin(), buffer_.end());
  buffer_.swap(work);
}

// Returns how many bytes are used up. A stream holding a 4-byte answer and 6 bytes of a 17-byte
// one returns 4, and TakeStream keeps the other 6. A frame or datagram gets no continuation, so an
// unfinished answer in it is dropped by returning the full length.
size_t TQj02Chanel::ParseAnswers(const uint8_t* block, size_t length) {
  const bool stream = gathering_ == Gathering::kStream;
  size_t pos = 0;
  while (pos < length && !detached_) {
    const uint8_t* a = block + pos;
    const size_t rem = length - pos;
    const uint8_t t = a[0];
    if (t & 0x80) {
      if (rem < 6) return stream ? pos : length;
      // The handler gets the packet id, the error byte and the request's type without the high
      // bit: 0x91 is reported as 0x11.
      if (CrcMatches(a, 6) && OnCommandError) OnCommandError(Le16(a + 1), a[3], t & 0x7F);
      // In a stream the next answer follows; a block ends with an error.
      if (!stream) return length;
      pos += 6;
      continue;
    }
    // A type that is not allowed gives no length to skip by, so the next answer cannot be found
    // and the rest of the block is given up, in a stream too.
    if (!allowed_[t]) return length;
    const int32_t need = AnswerLength(a, rem);
    if (need < 0 || static_cast<size_t>(need) > kMaxAdapterFrame) return length;
    if (need == 0 || rem < static_cast<size_t>(need)) return stream ? pos : length;
    // An answer with a wrong CRC raises nothing, but is still stepped over by its computed length.
    if (CrcMatches(a, static_cast<size_t>(need))) Raise(a, static_cast<size_t>(need));
    pos += static_cast<size_t>(need);
  }
  return detached_ ? length : pos;
}

// Gets only complete answers with a matching CRC, so the fixed offsets need no length checks. An
// answer whose handler is not set is dropped. Data pointers lead into the block being parsed and
// hold only during the call; a handler that needs the bytes later must copy them.
void TQj02Chanel::Raise(const uint8_t* a, size_t n) {
  switch (a[0]) {
    case 0x00:
      if (OnConnectionRequest) {
        CONNECTION_REQUEST_COMMAND c;
        std::memcpy(c.bytes, a, sizeof c.bytes);
        OnConnectionRequest(c);
      }
      break;
    case 0x01:
      if (OnChangeUdpPortAnsver) OnChangeUdpPortAnsver(a[1], Le16(a + 2));
      break;
    case 0x02:
      if (OnConnectActionAnsver) OnConnectActionAnsver(a[1]);
      break;
    case 0x03:
      if (OnRepeatQueueAnsver) OnRepeatQueueAnsver(a[1], Le16(a + 2));
      break;
    case 0x04:
      if (OnGetQueueStatusAnsver) OnGetQueueStatusAnsver(Le16(a + 1), Le16(a + 3), Le16(a + 5), Le16(a + 7));
      break;
    case 0x05:
      if (OnPasswordAnsver) OnPasswordAnsver(a[1]);
      break;
    case 0x10:
      if (OnSetUart1ParamsAnwer) OnSetUart1ParamsAnwer(Le16(a + 1));
      break;
    case 0x20:
      if (OnSetUart2ParamsAnwer) OnSetUart2ParamsAnwer(Le16(a + 1));
      break;
    case 0x11:
      if (OnSendRecvUart1Anwer) OnSendRecvUart1Anwer(Le16(a + 1), Le16(a + 3), Le16(a + 5), a + 7);
      break;
    case 0x21:
      if (OnSendRecvUart2Anwer) OnSendRecvUart2Anwer(Le16(a + 1), Le16(a + 3), Le16(a + 5), a + 7);
      break;
    case 0x12:
      if (OnSignalUart1Anwer) OnSignalUart1Anwer(Le16(a + 1), a[3]);
      break;
    case 0x30:
      if (OnInOutSignalAnwer) OnInOutSignalAnwer(Le16(a + 1), a[3]);
      break;
    case 0x40:
      if (OnNrvRequestAnwer) OnNrvRequestAnwer(Le16(a + 1), Le16(a + 3), a + 5);
      break;
    case 0x50:
      if (OnModbusAnwer) OnModbusAnwer(Le16(a + 1), Le16(a + 3), a + 5);
      break;
    default: break;
  }
  (void)n;
}

}  // namespace dortex::qj

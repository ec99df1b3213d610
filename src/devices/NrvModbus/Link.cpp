#include "devices/NrvModbus/Link.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "runtime/Logging.h"
#include "runtime/Modbus.h"

namespace nrv {

namespace {

// A failure of the link's own work (not the meter's, not the transport's).
struct LinkFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

bool HasModbusError(uint8_t code) { return code <= 4 || code == 6 || code == 7; }

JQException BadFrame() { return JQException(jq::kCommandFailed, "Неверный формат ответа прибора"); }

Link::Link(stKS* ks, ChannelHandle channel, uint8_t address, const LinkProfile& profile)
    : ks_(ks), channel_(channel), address_(address), profile_(profile) {}

void Link::ReadExact(uint8_t* to, int32_t count) {
  if (count <= 0) return;
  // The transports tell no count: a serial read may end with part of the
  // bytes. The place is cleared first, so that bytes of an earlier reply
  // never complete a short one: its CRC check fails.
  std::memset(to, 0, static_cast<size_t>(count));
  // 0: a cancelled or broken read.
  if (ks_->ReadBuffer(channel_, to, count) == 0) throw jq::Make(jq::kNoAnswer);
  bytesOnWire_ += count;
}

int32_t Link::ExecuteCmd(const uint8_t* request, int32_t requestLength, uint8_t* reply, int32_t maxLength) {
  try {
    if (!ks_ || !ks_->WriteBuffer || !ks_->ReadBuffer || !request || requestLength < 4 || !reply)
      throw LinkFault("no channel");
    if (ks_->ClearInputBuffer) ks_->ClearInputBuffer(channel_);
    if (ks_->ClearOutputBuffer) ks_->ClearOutputBuffer(channel_);
    ks_->WriteBuffer(channel_, request, requestLength);
    bytesOnWire_ += requestLength;
    // The answer gathers in the channel's input buffer meanwhile.
    if (whileAnswering_) whileAnswering_();

    // From the addressed meter, an answer to what was asked.
    auto fromTheMeter = [&] {
      return (request[0] == 0 || reply[0] == request[0]) && (reply[1] & 0x7F) == request[1];
    };
    ReadExact(reply, 2);
    bool exception = (reply[1] & kExceptionBit) != 0;
    if (exception) {
      ReadExact(reply + 2, 3);
      PrepareDataAfterRead(reply, 3);
      if (!fromTheMeter()) throw BadFrame();
      if (HasModbusError(reply[2])) throw jq::ModbusError(reply[2]);
      // A code without an entry raises nothing: the reply is read on as a
      // plain one (a meter that sent the five bytes only sends no more).
    }
    const int32_t head = exception ? 3 : HeadLength(reply[1]);
    if (!exception || !profile_.exceptionCodeIsCount) ReadExact(reply + 2, head - 2);
    const int32_t total = exception ? 3 + reply[2] + 2 : FrameLength({reply, static_cast<size_t>(head)}, profile_.shape);
    if (total > kReplyCapacity || (!exception && total > maxLength)) throw BadFrame();
    int32_t at = head;
    if (!exception && reply[1] == kFnArchive) {
      // Part by part, then the CRC: a reply cut inside a part ends with the
      // read of what follows, which gets nothing.
      for (int32_t bytes : ArchiveReads({reply, static_cast<size_t>(head)}, profile_.shape)) {
        ReadExact(reply + at, bytes);
        at += bytes;
      }
    }
    ReadExact(reply + at, total - at);
    PrepareDataAfterRead(reply, total - 2);
    // An exception frame is no answer to the request, whatever follows it.
    if (!fromTheMeter() || exception) throw BadFrame();
    return total;
  } catch (const JQException& e) {
    if (profile_.logsFailures)
      LogError(std::string("[ExecuteCmd] ") + profile_.meterName + profile_.afterName +
               BytesToHex(reply, requestLength) + " " + e.text);
    throw;
  } catch (...) {
    if (profile_.logsFailures)
      LogError(std::string("[ExecuteCmd] ") + profile_.meterName + profile_.afterName +
               std::strerror(errno ? errno : EIO));
    throw JQException(jq::kCommandFailed, "Невозможно выполнить команду ExecuteCmd()");
  }
}

void Link::Drain() {
  if (!ks_ || ks_->Kind != kTransportNPort || !ks_->ReadBuffer) return;
  uint8_t rest[1024];
  try {
    ks_->ReadBuffer(channel_, rest, sizeof rest);
  } catch (...) {
    // Nothing more came: the channel is clean.
  }
}

template <class Fn>
auto Link::Request(const char* operation, Fn&& fn) {
  try {
    return fn();
  } catch (const JQException&) {
    Drain();
    throw;
  } catch (...) {
    throw JQException(jq::kCommandFailed, std::string("Невозможно выполнить команду ") + operation + "()");
  }
}

std::vector<uint8_t> Link::GetVersionTime() {
  return Request("GetVersionTime", [&] {
    uint8_t request[8];
    int32_t length = sizeof request;
    WriteModbusPaket(request, &length, address_, kFnIdentify, nullptr, 0);
    uint8_t reply[kReplyCapacity];
    ExecuteCmd(request, length, reply);
    if (reply[2] < profile_.identBytes) throw BadFrame();
    return std::vector<uint8_t>(reply + 3, reply + 3 + reply[2]);
  });
}

bool Link::Pause(int ms) {
  if (pause_) return pause_(ms);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return true;
}

std::vector<uint8_t> Link::ReadBlock(uint16_t firstRegister, int32_t bytes, const char* operation) {
  return Request(operation, [&] {
    constexpr int32_t kChunk = kRegistersPerRequest * 2;
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(bytes + kChunk));
    for (int32_t i = 0; i * kChunk < bytes; ++i) {
      uint8_t request[8];
      int32_t length = sizeof request;
      WriteReadRegistersPaket(request, &length, address_, static_cast<uint16_t>(firstRegister + 127 * i),
                              kRegistersPerRequest);
      uint8_t reply[kReplyCapacity];
      for (int attempt = 1;; ++attempt) {
        try {
          ExecuteCmd(request, length, reply);
          // The last page need only cover the rest of the block; a page
          // short of the block's bytes would fill them with bytes of no reply.
          if (reply[2] < std::min(kChunk, bytes - i * kChunk)) throw BadFrame();
          break;
        } catch (const JQException&) {
          // The next attempt clears the channel itself; the pending bytes
          // are read away once, when the request has used up its attempts.
          if (attempt >= profile_.blockAttempts) throw;
          if (!Pause(profile_.blockPauseMs)) throw;
        }
      }
      out.insert(out.end(), reply + 3, reply + 3 + kChunk);
    }
    out.resize(static_cast<size_t>(bytes));
    return out;
  });
}

RecordReply Link::GetDayRecord(uint8_t type, uint16_t index) {
  return Request("GetDayRecord", [&] {
    RecordReply r;
    const auto& masks = type == kRecordDay ? profile_.dayMasks : profile_.hourMasks;
    for (size_t k = 0; k < masks.size(); ++k) {
      const uint8_t data[5] = {type, masks[k], static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8),
                               1};
      uint8_t request[16];
      int32_t length = sizeof request;
      WriteModbusPaket(request, &length, address_, kFnArchive, data, sizeof data);
      uint8_t reply[kReplyCapacity];
      ExecuteCmd(request, length, reply);
      // The head must name what was asked; a later request of the same
      // record must agree with the first.
      const uint8_t count = reply[6];
      const uint16_t next = static_cast<uint16_t>(reply[4] | (reply[5] << 8));
      if (profile_.shape.byType ? count > 0 && reply[2] != type : reply[2] != type || reply[3] != masks[k])
        throw BadFrame();
      if (k == 0) {
        r.type = type;
        r.mask = masks[k];
        r.next = next;
        r.count = count;
      } else if (count != r.count || next != r.next) {
        // The halves of two different records would make one.
        throw BadFrame();
      }
      const int32_t parts = profile_.shape.PartsLength(type, masks[k]);
      r.payload.insert(r.payload.end(), reply + 7, reply + 7 + parts);
    }
    return r;
  });
}

std::vector<uint8_t> Link::ReadRegisters(uint16_t firstRegister, uint16_t count, const char* operation) {
  return Request(operation, [&] {
    if (count == 0 || count > kRegistersPerRequest) throw std::invalid_argument("count");
    uint8_t request[8];
    int32_t length = sizeof request;
    WriteReadRegistersPaket(request, &length, address_, firstRegister, count);
    uint8_t reply[kReplyCapacity];
    ExecuteCmd(request, length, reply, 5 + 2 * count);
    if (reply[2] != 2 * count) throw BadFrame();
    return std::vector<uint8_t>(reply + 3, reply + 3 + 2 * count);
  });
}

RecordBatch Link::GetRecords(uint8_t kind, uint8_t second, uint16_t index, uint8_t count) {
  return Request("GetDayRecord", [&] {
    const int32_t size = profile_.shape.batchRecord;
    if (count == 0 || size == 0) throw std::invalid_argument("count");
    const uint8_t data[5] = {kind, second, static_cast<uint8_t>(index & 0xFF), static_cast<uint8_t>(index >> 8),
                             count};
    uint8_t request[16];
    int32_t length = sizeof request;
    WriteModbusPaket(request, &length, address_, kFnArchive, data, sizeof data);
    uint8_t reply[kReplyCapacity];
    const int32_t total = ExecuteCmd(request, length, reply, 7 + count * size + 2);
    if (reply[1] != kFnArchive || reply[2] != kind || total != 7 + reply[6] * size + 2) throw BadFrame();
    RecordBatch b;
    b.next = static_cast<uint16_t>(reply[4] | (reply[5] << 8));
    b.count = reply[6];
    b.records.assign(reply + 7, reply + 7 + b.count * size);
    return b;
  });
}

}  // namespace nrv

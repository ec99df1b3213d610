/*
 * Runs the exchanges with both units over the host's channel and keeps the images and result block
 * of a transfer. For the Modbus unit, each Zln2 method calls ExecuteCmd, which repeats Transact
 * while the shared retryCount allows, then copies data out of the checked reply. The Zln1 methods
 * send a single command byte and do not retry by themselves; MayRetry serves callers that repeat a
 * step. Guarded gives unexpected failures a text for the step, and good replies generally set
 * retryCount back to 1. PublishImages points the block into images_, so the images must outlive
 * its use.
 */
#include "modules/ZlnCore/ZlnThread.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "devices/NrvModbus/Frames.h"
#include "runtime/Logging.h"
#include "runtime/settings/SettingsStore.h"

namespace zln {

namespace {

constexpr const char* kLogPrefix = "[ExecuteCmd] [ЮЩ-Н2] ";
constexpr uint32_t kHighRate = 460800, kLowRate = 115200;

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

JQException Unsupported() {
  const std::string site =
      dortex::SettingsStore::Instance().ReadString(dortex::kSettingsKey, "WebSite", "www.ortakon.ru");
  return JQException(jq::kCommandFailed, "ЮЩ-Н2 не поддерживается. Обновите Дортекс с интернет сайта " + site);
}

// block_ owns the result block and resultBlock is a plain pointer to it, so block_ must not be
// replaced by a new allocation while that pointer is in use.
ZlnThread::ZlnThread() : block_(std::make_unique<stZlnArchives>()) { resultBlock = block_.get(); }

void ZlnThread::ReadExact(void* buffer, int32_t n) {
  // The transports report only whether some bytes came, so a ЮЩ-Н1 page
  // frame is taken byte by byte: a frame that stops short fails here instead
  // of leaving stale bytes in the buffer to be checked.
  auto* to = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < n; ++i) {
    try {
      if (ChannelRead(to + i, 1) == 0) throw JQException(jq::kNoAnswer, "Прибор не отвечает");
    } catch (const JQException& e) {
      // Silence before the first byte stays "no answer", and other errors pass unchanged. Silence
      // later, say at byte 100 of 267, means a truncated frame and gets its own error.
      if (i == 0 || e.code != jq::kNoAnswer) throw;
      throw JQException(jq::kCommandFailed, "Неполный ответ прибора");
    }
  }
}

void ZlnThread::WriteAll(const Bytes& frame) { ChannelWrite(frame.data(), static_cast<int32_t>(frame.size())); }

void ZlnThread::WaitingCaption() {
  showProgress = 1;
  // The number shown is the count of tries left: 4 when retryCount is 1, and 0 when it is 5.
  Caption("Включите считывающее устройство (" + std::to_string(kAttempts - retryCount) + ")");
}

void ZlnThread::Caption(const std::string& text) {
  SetProgressText(text);
  if (!Scheduled()) ReportProgress();
}

void ZlnThread::FillTransferFields() {
  block_->Database = params.Database;
  block_->ChannelKey = params.ChannelKey;
  block_->Transport = params.KS;
  block_->Module = params.UBP;
}

// The block's pointers refer to the buffers freed here, so they are cleared in the same step;
// otherwise the block would keep dangling addresses.
void ZlnThread::ReleaseImages() {
  images_.clear();
  images_.shrink_to_fit();
  std::fill(std::begin(block_->Images), std::end(block_->Images), nullptr);
  std::fill(std::begin(block_->ImageLength), std::end(block_->ImageLength), 0u);
}

// Assigns a fresh value into the existing block so that resultBlock stays valid. The transfer
// fields are overwritten by this and have to be filled in again.
void ZlnThread::ResetBlock() {
  stZlnArchives fresh;
  *block_ = fresh;
  FillTransferFields();
}

// Stores addresses inside images_ without copying. Call it again after an image is resized or
// replaced, since that can move its bytes. Missing or empty images get a null pointer and length
// 0; entries from n on are left alone.
void ZlnThread::PublishImages(int n) {
  for (int i = 0; i < n && i < kCollectorArchives; ++i) {
    const bool held = static_cast<size_t>(i) < images_.size() && !images_[i].empty();
    block_->Images[i] = held ? images_[i].data() : nullptr;
    block_->ImageLength[i] = held ? static_cast<uint32_t>(images_[i].size()) : 0;
  }
}

dortex::plugin::Step ZlnThread::FinishRead(int n) {
  PublishImages(n);
  showProgress = 0;
  // The text is unchanged; setting it again passes the new showProgress value on through
  // ReportProgress, unless the transfer is scheduled.
  Caption(ProgressText());
  return dortex::plugin::Step::Done;
}

// Starting from a counter of 1 this grants four repeats, five runs in total, provided nothing in
// between sets the counter back.
bool ZlnThread::MayRetry() {
  if (retryCount >= kAttempts || Breaking()) return false;
  ++retryCount;
  return true;
}

// ---- ЮЩ-Н2 ---------------------------------------------------------------------

void ZlnThread::Transact(const Bytes& request, uint8_t* reply) {
  // Drops late bytes of an earlier reply, which would otherwise be read as the start of this one.
  ChannelClear();
  WriteAll(request);
  // A reply that stops short leaves the earlier bytes of the buffer behind
  // it and fails its CRC check.
  ChannelRead(reply, 3);
  if (reply[1] & 0x80) {
    ChannelRead(reply + 3, 2);
    // The CRC is checked before the code is believed, so a damaged function byte is reported as a
    // checksum error and not as a device exception.
    CheckReplyCrc(reply, 3);
    LogError(kLogPrefix + nrv::BytesToHex(reply, 5));
    throw DeviceException(reply[2]);
  }
  const size_t rest = ReplyRest(reply);
  ChannelRead(reply + 3, static_cast<int32_t>(rest));
  // Everything but the two CRC bytes is covered. For a page reply rest is 259, so 260 bytes are
  // covered and the CRC sits at 260 and 261.
  CheckReplyCrc(reply, 3 + rest - 2);
}

// With retryCount at 1 a request is sent up to five times; with 5 it is sent once. Device
// exceptions are retried like any other error. The counter is not reset here on success, which is
// left to the calling method.
void ZlnThread::ExecuteCmd(const Bytes& request, uint8_t* reply) {
  for (;;) {
    try {
      Transact(request, reply);
      return;
    } catch (const JQException& e) {
      LogError(kLogPrefix + e.text);
      // The plain rethrow keeps the code and text of the last failure for the caller.
      if (retryCount >= kAttempts || Breaking()) throw;
    } catch (...) {
      // EIO stands in when errno is zero, so the log line still names an error.
      LogError(kLogPrefix + std::string(std::strerror(errno ? errno : EIO)));
      if (retryCount >= kAttempts || Breaking())
        throw JQException(jq::kCommandFailed, "Невозможно выполнить команду ExecuteCmd()");
    }
    Pause(100);
    ++retryCount;
  }
}

void ZlnThread::Zln2GetVersion() {
  Guarded("Невозможно выполнить команду GetVersion()", [&] {
    uint8_t reply[kReplySize] = {};
    // The first pass can use up retryCount, after which each later pass sends one request. A
    // silent unit thus gets 5 + 4 = 9 requests before the error, unless a break is asked for.
    for (int attempt = 1;; ++attempt) {
      try {
        ExecuteCmd(GetVersionRequest(), reply);
        break;
      } catch (...) {
        Pause(500);
        if (attempt >= kAttempts || Breaking()) throw JQException(jq::kCommandFailed, "Прибор не отвечает");
      }
    }
    // Fewer than eight data bytes would leave zeros or CRC bytes in version_.
    if (reply[2] < 8) throw JQException(jq::kCommandFailed, "Неполный ответ прибора");
    std::memcpy(version_, reply + 3, 8);
    // The fifth and sixth data bytes, low byte first: 34 12 (hex) gives 0x1234.
    result.ModelId = reply[7] | reply[8] << 8;
    retryCount = 1;
  });
}

int ZlnThread::Zln2GetCountPages() {
  return Guarded("Невозможно выполнить команду GetCountPages()", [&] {
    uint8_t reply[kReplySize] = {};
    ExecuteCmd(GetCountPagesRequest(), reply);
    if (reply[2] < 2) throw JQException(jq::kCommandFailed, "Неполный ответ прибора");
    retryCount = 1;
    // Takes the low byte of the register, so the result lies between 0 and 255.
    return static_cast<int>(reply[4]);
  });
}

void ZlnThread::Zln2GetArchiveInfo(uint8_t directory[kDirectorySize]) {
  Guarded("Невозможно выполнить команду GetCountPages()", [&] {
    uint8_t reply[kReplySize] = {};
    const size_t parts[2] = {254, 178};
    size_t at = 0;
    for (int part = 0; part < 2; ++part) {
      ExecuteCmd(GetArchiveInfoRequest(part), reply);
      // The count must match exactly, as the copy and the offset of the second part rely on it. If
      // that part fails, the first 254 bytes of directory are already written.
      if (reply[2] != parts[part]) throw JQException(jq::kCommandFailed, "Неполный ответ прибора");
      std::memcpy(directory + at, reply + 3, parts[part]);
      at += parts[part];
      retryCount = 1;
    }
  });
}

int ZlnThread::Zln2GetTypeArchive(uint8_t index) {
  return Guarded("Невозможно выполнить команду GetTypeArchive()", [&] {
    uint8_t reply[kReplySize] = {};
    ExecuteCmd(GetTypeArchiveRequest(index), reply);
    retryCount = 1;
    // High byte first: 00 0B gives 11.
    return reply[4] << 8 | reply[5];
  });
}

void ZlnThread::Zln2GetArchivePage(int page, uint8_t data[256]) {
  Guarded("Невозможно выполнить команду GetArchivePage()", [&] {
    uint8_t reply[kReplySize] = {};
    ExecuteCmd(GetArchivePageRequest(page), reply);
    // The page starts at byte 4, behind address, function and two more bytes. It is copied only
    // after the CRC check, so data keeps its old content on failure.
    std::memcpy(data, reply + 4, 256);
    retryCount = 1;
  });
}

void ZlnThread::Zln2GetPage(int page, uint8_t data[256]) {
  Guarded("Невозможно выполнить команду GetCountPages()", [&] {
    uint8_t reply[kReplySize] = {};
    ExecuteCmd(GetPagesRequest(page), reply);
    std::memcpy(data, reply + 4, 256);
    retryCount = 1;
  });
}

void ZlnThread::Zln2Clear(int firmware) {
  Guarded("Невозможно очистить архив ЮЩ-Н2", [&] {
    uint8_t reply[kReplySize] = {};
    // Firmware 2 has its own clear function; every other value takes the register write.
    ExecuteCmd(firmware == 2 ? ClearArchiveV2Request() : ClearArchiveV3Request(), reply);
    retryCount = 1;
  });
}

// The order matters: try the high rate, go back to the low one, send the request, and raise the
// port only after the unit's echo. Raising the port first would send the request at a rate the
// unit is not yet using. False means no request was sent.
bool ZlnThread::SendSpeed() {
  stKS* ks = KS();
  if (!ks || !ks->GetChannelState || !ks->SetChannelState || !ks->GetChannelTimeouts || !ks->SetChannelTimeouts)
    return false;
  DCB dcb;
  // The rate is tried on the channel itself: a transport or driver that
  // refuses it leaves the unit and the port as they are.
  try {
    if (!ks->GetChannelState(Channel(), &dcb)) return false;
    dcb.BaudRate = kHighRate;
    if (!ks->SetChannelState(Channel(), &dcb)) return false;
  } catch (...) {
    return false;
  }
  return Guarded("Невозможно выполнить команду SendSpeed()", [&] {
    dcb.BaudRate = kLowRate;
    ks->SetChannelState(Channel(), &dcb);
    // Saved before the short time-outs are set below, so RestoreSpeed can put the channel's own
    // values back.
    ks->GetChannelTimeouts(Channel(), &savedTimeouts_);
    timeoutsSaved_ = true;
    // The echo comes at 115200; the request has the attempts the counter
    // leaves, and a good echo does not set the counter back.
    uint8_t reply[kReplySize] = {};
    ExecuteCmd(SendSpeedRequest(), reply);
    ks->GetChannelState(Channel(), &dcb);
    dcb.BaudRate = kHighRate;
    ks->SetChannelState(Channel(), &dcb);
    COMMTIMEOUTS t{};
    ks->GetChannelTimeouts(Channel(), &t);
    // With a zero multiplier a read ends after 50 ms whatever its length, or after a gap of 1 ms
    // between bytes.
    t.ReadIntervalTimeout = 1;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = 50;
    ks->SetChannelTimeouts(Channel(), &t);
    return true;
  });
}

void ZlnThread::RestoreSpeed() {
  stKS* ks = KS();
  if (!ks || !ks->GetChannelState || !ks->SetChannelState) return;
  DCB dcb;
  try {
    // A port that is not at 460800 was not raised, so the call does nothing and can follow a
    // SendSpeed that returned false.
    if (!ks->GetChannelState(Channel(), &dcb) || dcb.BaudRate != kHighRate) return;
  } catch (...) {
    return;
  }
  try {
    uint8_t reply[kReplySize] = {};
    ExecuteCmd(RestoreSpeedRequest(), reply);  // the echo comes at 460800
  } catch (...) {
  }
  // The port goes back to 115200 with its own read time-outs also when the
  // unit gave no echo: left at 460800 (or waiting 50 ms a reply), every
  // later command of the transfer would find the unit silent.
  try {
    ks->GetChannelState(Channel(), &dcb);
    dcb.BaudRate = kLowRate;
    ks->SetChannelState(Channel(), &dcb);
    // Needs the saved values; without them a zeroed structure would be written to the port.
    if (timeoutsSaved_ && ks->SetChannelTimeouts) ks->SetChannelTimeouts(Channel(), &savedTimeouts_);
  } catch (...) {
  }
  timeoutsSaved_ = false;
}

// ---- ЮЩ-Н1 ---------------------------------------------------------------------

int ZlnThread::Zln1GetVersion() {
  return Guarded("Невозможно выполнить команду GetVersion()", [&] {
    try {
      stKS* ks = KS();
      if (!ks || !ks->WriteByte || !ks->ReadByte || params.ChannelKey == 0)
        throw JQException(jq::kNoChannel, "Нет порта или порт не открыт");
      if (ks->ClearInputBuffer) ks->ClearInputBuffer(Channel());
      ks->WriteByte(Channel(), kZln1Version);
      uint8_t reply[2] = {ks->ReadByte(Channel()), 0};
      int version = 0;
      // A first byte of 0xFF is taken as version 0 and no second byte is read. Any other reply
      // must echo the command 0x00 and carry the version in its second byte.
      if (reply[0] != 0xFF) {
        reply[1] = ks->ReadByte(Channel());
        CheckZln1Reply(reply, 1, 0x00, false);
        version = reply[1];
      }
      result.ModelId = version;
      retryCount = 1;
      return version;
    } catch (const JQException&) {
      // Waits before handing the error on, which spaces out the polls of a caller that repeats the
      // step.
      Pause(1500);
      throw;
    }
  });
}

void ZlnThread::Zln1Erase() {
  Guarded("Невозможно выполнить команду EraseFlash()", [&] {
    stKS* ks = KS();
    if (!ks || !ks->WriteByte || !ks->ReadByte || params.ChannelKey == 0)
      throw JQException(jq::kNoChannel, "Нет порта или порт не открыт");
    if (ks->ClearInputBuffer) ks->ClearInputBuffer(Channel());
    ks->WriteByte(Channel(), kZln1Erase);
    // Only 0xFF counts as failure; any other answer byte is accepted as done.
    if (ks->ReadByte(Channel()) == 0xFF) throw JQException(jq::kCommandFailed, "Невозможно выполнить команду EraseFlash()");
    retryCount = 1;
  });
}

void ZlnThread::Zln1GetPage(uint8_t command, uint8_t frame[kZln1Frame]) {
  const char* text = command == kZln1FirstPage  ? "Невозможно выполнить команду GetFirstPage()"
                     : command == kZln1OddPage ? "Невозможно выполнить команду GetOddPage()"
                                               : "Невозможно выполнить команду GetEvenPage()";
  Guarded(text, [&] {
    stKS* ks = KS();
    // ClearInputBuffer is required here, though optional in the other two commands: one leftover
    // byte would shift the whole 267-byte frame.
    if (!ks || !ks->ClearInputBuffer || !ks->WriteByte || params.ChannelKey == 0) throw JQException(jq::kNoChannel, "Нет порта или порт не открыт");
    ks->ClearInputBuffer(Channel());
    ks->WriteByte(Channel(), command);
    ReadExact(frame, static_cast<int32_t>(kZln1Frame));
    // The echo also tells odd from even pages, so a repeated answer to the other command is
    // rejected. The frame may already be overwritten when this throws, so use it only after a
    // normal return.
    CheckZln1Reply(frame, kZln1PageData, command, true);
    retryCount = 1;
  });
}

}  // namespace zln

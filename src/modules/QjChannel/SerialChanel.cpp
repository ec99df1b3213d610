/*
 * Runs a byte channel over a serial port, either one opened here by name or list place, or one
 * handed in by a derived channel. Both ways meet in AttachPort, which sets the read time-outs and
 * puts the port under the owner's loop. From then on rxArmed_ paces the data event: OnPortReady
 * clears it when bytes wait, Read and Tick set it again. Close, the destructor and a vanished port
 * all let the port go through ReleasePort.
 */
#include "modules/QjChannel/SerialChanel.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "runtime/Extfunctions.h"

namespace dortex::qj {

namespace {
std::string SystemText() { return std::strerror(errno); }
}  // namespace

std::vector<std::string> ComList() {
  std::vector<std::string> names;
  const std::string all = ListSerialPorts();
  size_t start = 0;
  while (start < all.size()) {
    // A text of "A\r\n\r\nB" gives A and B: an empty piece is skipped, and a last name without a
    // line end runs to the end of the text.
    size_t end = all.find("\r\n", start);
    if (end == std::string::npos) end = all.size();
    if (end > start) names.push_back(all.substr(start, end - start));
    start = end + 2;
  }
  if (names.empty())
    for (int i = 1; i <= 20; ++i) names.push_back("COM" + std::to_string(i));
  return names;
}

TSerialLinkAsyncChanel::~TSerialLinkAsyncChanel() {
  CloseSilently();
  ReleasePort();
}

int32_t TSerialLinkAsyncChanel::Open(const std::string& portName, uint32_t baud, uint32_t readTotalMs,
                                     uint32_t readIntervalMs, bool dtr, bool rts) {
  if (State() != 0) return -2;
  ReleasePort();
  const std::string path = ResolveSerialPort(portName);
  if (path.empty()) {
    // No such port: the system's word for a device that is not there.
    WriteConsole(std::strerror(ENOENT));
    return -1;
  }
  if (!own_.Open(path)) {
    WriteConsole(SystemText());
    return -1;
  }
  DCB dcb;
  // Starts from the port's present settings, so fields not set below keep their values. In a Win32
  // DCB, zero Parity and StopBits mean no parity and one stop bit.
  bool ok = own_.GetState(&dcb);
  if (ok) {
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.Parity = 0;
    dcb.StopBits = 0;
    dcb.DtrControl = dtr ? 1 : 0;
    dcb.RtsControl = rts ? 1 : 0;
    ok = own_.SetState(dcb);
  }
  if (!ok) {
    // The text is taken before own_.Close(), which could overwrite errno.
    WriteConsole(SystemText());
    own_.Close();
    return -1;
  }
  AttachPort(&own_, readTotalMs, readIntervalMs);
  SetState(2);
  return 0;
}

int32_t TSerialLinkAsyncChanel::OpenByNumber(int32_t number, uint32_t baud, uint32_t readTotalMs,
                                             uint32_t readIntervalMs, bool dtr, bool rts) {
  if (State() != 0) return -2;
  const std::vector<std::string> names = ComList();
  // When no port is present the list holds 20 made-up names, so 20 goes on to try "COM20" and 21
  // fails here.
  if (number < 1 || static_cast<size_t>(number) > names.size()) {
    // Beyond the port list: as a port that cannot be opened.
    WriteConsole(std::strerror(ENOENT));
    return -1;
  }
  return Open(names[static_cast<size_t>(number - 1)], baud, readTotalMs, readIntervalMs, dtr, rts);
}

void TSerialLinkAsyncChanel::AttachPort(SerialPort* port, uint32_t readTotalMs, uint32_t readIntervalMs) {
  // Open has already left port_ null, so this does not close the own_ it has just opened.
  ReleasePort();
  port_ = port;
  COMMTIMEOUTS t{};
  t.ReadTotalTimeoutConstant = readTotalMs;
  t.ReadIntervalTimeout = readIntervalMs;
  port_->SetTimeouts(t);
  bool known = false;
  // A carrier that is already up counts as seen, so its first fall is noticed by Tick.
  carrierSeen_ = port_->CarrierDetect(&known) && known;
  StartWatch();
}

void TSerialLinkAsyncChanel::StartWatch() {
  rxArmed_ = true;
  // While disarmed no input is asked for, otherwise bytes the owner has not read yet would wake
  // the loop again and again.
  watch_ = Loop().Watch(
      port_->fd(), [this]() -> short { return rxArmed_ ? POLLIN : 0; }, [this](short re) { OnPortReady(re); });
}

void TSerialLinkAsyncChanel::ReleasePort() {
  // The watch ends before the descriptor is closed. Zero and null mark what is already gone, so a
  // second call does nothing.
  if (watch_) Loop().Unwatch(watch_);
  watch_ = 0;
  if (port_ == &own_) own_.Close();
  port_ = nullptr;
}

void TSerialLinkAsyncChanel::Close() {
  ReleasePort();
  SetState(0);
}

void TSerialLinkAsyncChanel::OnPortReady(short revents) {
  if (revents & POLLIN) {
    if (InQueueCount() > 0) {
      rxArmed_ = false;  // once, until the owner reads or the next tick
      // The handler may close the channel, so nothing is touched after it; a hang-up reported
      // together with bytes is left for a later call.
      if (OnRecvDataEvent) OnRecvDataEvent();
      return;
    }
  }
  if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
    // The device is gone: nothing more will come through it, and a port
    // left watched would wake the loop for ever.
    Close();
  }
}

int32_t TSerialLinkAsyncChanel::InQueueCount() {
  int n = 0;
  if (!port_ || ::ioctl(port_->fd(), FIONREAD, &n) != 0) return 0;
  return n;
}

int32_t TSerialLinkAsyncChanel::Read(uint8_t* buffer, int32_t size) {
  if (!port_) {
    WriteConsole("COM-порт не открыт");
    return -1;
  }
  rxArmed_ = true;
  SerialIo io = port_->Read(buffer, size);
  if (io.count <= 0) {
    WriteConsole("Прибор не отвечает");
    return -1;
  }
  ShowTraffic(true, false);
  return io.count;
}

bool TSerialLinkAsyncChanel::Write(const uint8_t* data, int32_t length) {
  if (!port_) {
    WriteConsole("COM-порт не открыт");
    return false;
  }
  SerialIo io = port_->Write(data, length);
  if (io.status != SerialStatus::kDone || io.count != length) {
    // A short write is the system's write fault.
    WriteConsole(io.status == SerialStatus::kFailed ? SystemText() : std::string(std::strerror(EIO)));
    return false;
  }
  ShowTraffic(false, true);
  return true;
}

void TSerialLinkAsyncChanel::Tick() {
  if (!port_) return;
  rxArmed_ = true;
  // Line changes: the carrier is looked at each tick (a pseudo-terminal
  // has none and never reports a fall).
  bool known = false;
  const bool carrier = port_->CarrierDetect(&known);
  if (!known) return;
  if (carrier) {
    carrierSeen_ = true;
  } else if (carrierSeen_) {
    // Cleared before the call, so one fall is reported once, even if the override closes the port.
    carrierSeen_ = false;
    OnCarrierLost();
  }
}

}  // namespace dortex::qj

/*
 * Keeps what the channel kinds share: a state that raises its event on a real change, traffic
 * lamps that fade on the 50 ms timer, and console text. The timer sits in the constructing
 * thread's loop and is removed without a lock, so the object must be destroyed in that thread too.
 */
#include "modules/QjChannel/ChanelCore.h"

#include <cstdio>

#include "runtime/net/Socketcore.h"

namespace dortex::qj {

std::string SocketErrorLine(int32_t code) {
  if (code == -1) code = SocketLastError();
  char buf[512];
  std::snprintf(buf, sizeof buf, "Ошибка - %d \"%s\"", code, SocketErrorText(code));
  return buf;
}

TChanelObject::TChanelObject() : loop_(ChannelLoop::ForThisThread()) {
  timer_ = loop_.AddTimer(50, [this] { OnTimerTick(); });
}

TChanelObject::~TChanelObject() {
  CloseSilently();
  loop_.RemoveTimer(timer_);
}

void TChanelObject::CloseSilently() {
  // Handlers go first, so the state change made by Close reaches no owner that may be half
  // destroyed.
  RxControl = nullptr;
  TxControl = nullptr;
  OnChanelStateEvent = nullptr;
  ConsoleFunction = nullptr;
  if (state_ != 0) Close();
}

void TChanelObject::Close() { SetState(0); }
bool TChanelObject::Write(const uint8_t*, int32_t) { return false; }
int32_t TChanelObject::Read(uint8_t*, int32_t) { return -1; }

void TChanelObject::SetState(ChanelState state) {
  if (state == state_) return;
  state_ = state;
  if (OnChanelStateEvent) OnChanelStateEvent(state);
}

void TChanelObject::WriteConsole(const std::string& text) {
  if (ConsoleFunction) ConsoleFunction(text);
}

void TChanelObject::ShowTraffic(bool rx, bool tx) {
  if (rx) {
    if (RxControl) RxControl->Paint(clYellow);
    // Two ticks: the lamp turns green 50 to 100 ms after the last traffic, since new traffic
    // restarts the count.
    rxCountdown_ = 2;
  }
  if (tx) {
    if (TxControl) TxControl->Paint(clYellow);
    txCountdown_ = 2;
  }
}

void TChanelObject::OnTimerTick() {
  if (rxCountdown_ != 0 && --rxCountdown_ == 0 && RxControl) RxControl->Paint(clGreen);
  if (txCountdown_ != 0 && --txCountdown_ == 0 && TxControl) TxControl->Paint(clGreen);
  Tick();
}

}  // namespace dortex::qj

/*
 * Carries the serial channel over a modem call. Open checks its arguments, builds the telephony
 * objects and dials; notices then come through the loop to Dispatch, and OnCallState attaches the
 * call's port once state 2 is reached. From there the inherited serial code moves the bytes, until
 * DropCall takes the call down.
 */
#include "modules/QjChannel/TapiChanel.h"

#include <stdexcept>

namespace dortex::qj {

// One set shared by all channels; Open copies the values into each new call, so a change counts
// from the next one.
ModemTimes& ChannelModemTimes() {
  static ModemTimes times;
  return times;
}

TTapiAsyncChanel::~TTapiAsyncChanel() {
  CloseSilently();
  DropCall();
}

void TTapiAsyncChanel::DropCall() {
  ReleasePort();
  if (!call_) return;
  // The call lives on until the loop deletes it, perhaps longer than this channel, so the handlers
  // holding this are cleared now.
  if (connection_) {
    connection_->OnText = nullptr;
    connection_->OnState = nullptr;
  }
  connection_ = nullptr;
  // Hanging up ends the call's thread; a notice of the call may be the
  // caller, so the call goes when the loop is back at its top.
  Loop().DeleteLater(std::move(call_));
}

int32_t TTapiAsyncChanel::Open(const std::string& modemName, const std::string& phone, uint32_t readTotalMs,
                               uint32_t readIntervalMs) {
  if (call_) {
    DropCall();
    SetState(0);
    WriteConsole("Отмена звонка");
    return -3;
  }
  // Kept because the port comes only later, with state 2.
  readTotalMs_ = readTotalMs;
  readIntervalMs_ = readIntervalMs;
  try {
    if (modemName.empty()) throw std::runtime_error("Не выбран модем");
    if (phone.empty()) throw std::runtime_error("Нет номера телефона");
    if (phone.size() > kMaxDialable)
      throw std::runtime_error("Номер телефона длиннее " + std::to_string(kMaxDialable) + " символов");
    call_ = std::make_unique<Call>();
    call_->tapi = std::make_unique<tapi::TTapi>();
    tapi::TTapi* tapi = call_->tapi.get();
    tapi->commandMs = ChannelModemTimes().commandMs;
    tapi->guardMs = ChannelModemTimes().guardMs;
    call_->sink = std::make_unique<LoopSink>(Loop(), [tapi](const Message& m) { tapi->Dispatch(m); });
    tapi->SetNotifySink(call_->sink.get());
    connection_ = new tapi::TTapiConnection(tapi);
    connection_->PhoneNumber = phone;
    connection_->ModemName = modemName;
    connection_->OnText = [this](const std::string& text) { WriteConsole(text); };
    connection_->OnState = [this](int state) { OnCallState(state); };
    int index = -1;
    for (size_t i = 0; i < tapi->LineCount(); ++i)
      if (tapi->LineName(static_cast<int>(i)) == modemName) {
        index = static_cast<int>(i);
        break;
      }
    if (index < 0 || !connection_->OpenLine(index)) throw std::runtime_error("Ошибка открытия линии");
    connection_->MakeCall(phone);
    SetState(1);
    return 1;
  } catch (const std::exception& e) {
    // Close adds its own line only if call_ was already made: an empty modem name gives the reason
    // alone, an unknown one also the end-of-call line.
    WriteConsole(e.what());
    Close();
    return -1;
  }
}

void TTapiAsyncChanel::OnCallState(int state) {
  switch (state) {
    case 0:
      // Only the port goes; call_ stays, so an Open without a Close before it returns -3.
      ReleasePort();
      SetState(0);
      break;
    case 1: SetState(1); break;
    case 2: {
      SerialPort* port = connection_ ? connection_->CommHandle() : nullptr;
      if (!port) {
        WriteConsole("COM-порт не открыт");
        Close();
        return;
      }
      AttachPort(port, readTotalMs_, readIntervalMs_);
      SetState(2);
      break;
    }
    default: break;
  }
}

void TTapiAsyncChanel::Close() {
  // Noted first, as DropCall gives call_ away; a repeated Close writes nothing.
  const bool hadCall = call_ != nullptr;
  DropCall();
  SetState(0);
  if (hadCall) WriteConsole("Вызов завершен");
}

}  // namespace dortex::qj

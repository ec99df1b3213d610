#pragma once

// The polling transfer of the modules that read meters behind a modem
// adapter (ЯЖ-02). The worker runs the channel loop of its own thread
// between the steps of command 17, so the session's timers, descriptors
// and packet events all run in that thread and the request slots need no
// lock.
//
// Each request travels as one numbered packet through a request slot; a
// module chooses how many slots it keeps (QjPoll<N>). The answer of a slot
// is kept only while the step that sent it is still running; a rejected
// answer counts toward the module's limit and is asked again, a lost one is
// written again, and too many lost answers in a row end the read.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "plugin/ExchangeThread.h"
#include "runtime/JQException.h"
#include "runtime/ModuleResults.h"

namespace dortex::qj {

class TAdapterSession;

inline constexpr int kSlotBytes = 1024;
// A transfer that waits for its answers (WaitsForAnswers) sleeps this long
// each time the oldest request of a phase is still unanswered; the wait
// after kAnswerWaitLimit such sleeps ends the read.
inline constexpr std::chrono::milliseconds kAnswerPause{500};
inline constexpr int kAnswerWaitLimit = 180;
inline constexpr int kLostAnswersLimit = 20;

inline constexpr const char* kNoAnswerText = "Оконечное устройство не отвечает";
inline constexpr const char* kNoChannelText = "Невозможно открыть канал связи";

enum SlotStatus : uint8_t { kSlotFree = 0, kSlotSent = 1, kSlotAnswered = 2 };

struct RequestSlot {
  uint8_t status = kSlotFree;
  int32_t packetId = 0;
  uint8_t phase = 0;
  std::array<uint8_t, kSlotBytes> request{};
  std::array<uint8_t, kSlotBytes> answer{};
  int32_t requestLength = 0;
  bool repeatAsked = false;
  int32_t recordCount = 0;  // the sender's value
  uint16_t answerLength = 0;
  int32_t busyResends = 0;
  uint64_t sequence = 0;  // order of sending (packet ids wrap)
};

// The module's table of the meter's exception codes. The VKT-7 module writes
// the first three texts without the blank before the bracket.
enum class AnswerErrorTexts { Spaced, Joined };
JQException ModbusAnswerError(uint8_t code, AnswerErrorTexts texts = AnswerErrorTexts::Spaced);

class QjPollThread : public dortex::plugin::ExchangeThread {
 public:
  ~QjPollThread() override;

  // ---- request slots (worker thread) ---------------------------------------
  // False when every slot is taken; otherwise the request is written.
  bool SendRequest(const uint8_t* data, int32_t length, uint8_t phase, int32_t recordCount);
  // The slot of the oldest request of the phase once it is answered; -1
  // while it is not (or the phase has no request). A transfer that waits
  // for its answers sleeps answerPause then, and raises 1003 "Оконечное
  // устройство не отвечает" at the wait after kAnswerWaitLimit of them
  // (counted in answerWaits, cleared by an answer found).
  int FindAnsweredSlot(uint8_t phase);
  int32_t answerWaits = 0;
  std::chrono::milliseconds answerPause = kAnswerPause;
  bool FreeRequestSlot(bool all, int32_t packetId);
  // True while a request of the phase holds a slot.
  bool PhaseInUse(uint8_t phase) const;
  virtual std::span<RequestSlot> Slots() = 0;
  std::span<const RequestSlot> Slots() const { return const_cast<QjPollThread*>(this)->Slots(); }

  // The session's events.
  void RecvPacketEvent(const uint8_t* data, uint16_t length, uint32_t tag);
  virtual void LostPacketEvent(uint32_t tag);
  virtual void ErrorPacketEvent(uint32_t tag);

  // Ends the command with an error (taken at the end of the current turn).
  void PostResult(const JQException& error);
  bool Ending() const { return ending_.has_value(); }

  // 1127, or 1131 with the state code for a scheduled read.
  void ReportReadProgress(uint8_t state);
  // 1128 for an interactive read (the module's multi-device window).
  void PostModuleProgress();

  uint8_t InterfaceMode() const { return params.Link.AdapterInterface; }
  virtual bool UsesRelay() const { return params.ViaRelay != 0; }
  stDeviceParams& Meter() { return items.DeviceParams[0]; }

  int32_t lostAnswers = 0;
  int32_t failedAnswers = 0;
  int32_t packetCounter = 0;
  bool lastFailureWasCrc = false;
  int32_t progressMax = 0, progressPos = 0;
  stQJXQparams items;

 protected:
  // tag: the module's name in the log; failedLimit: rejected answers in a
  // row that end the read.
  QjPollThread(std::string tag, int failedLimit);

  // The session opened for this transfer (tests may look at it).
  TAdapterSession* Session() const;

  // The read runs over the module's own link: the caller's transport is
  // never asked to cancel anything.
  bool UsesCallersChannel() const override { return false; }
  // The link texts and the caller's identification are copied as the
  // transfer is made: the session is opened later, in the worker.
  void TransferParamsTaken() override;
  // Every end of a command gives the item block the result's database,
  // key, stKS and stUBP.
  void ResultFilled() override;
  // The session opens as the worker starts; between commands the worker
  // serves it.
  void WorkerStarted() override;
  bool IdleTurn() override;

  // The step function of command 17: runs one turn of the channel loop,
  // then one step of the read.
  dortex::plugin::Step Read_u();
  // The step function of command 21 (finish).
  dortex::plugin::Step Finish_u();
  // The meter port's speed the adapter session opens with.
  virtual uint32_t OpenBaud() const { return params.Link.DeviceBaud; }
  // At the start of command 17, after the common state was reset.
  virtual void StartRead() {}
  // One step of the read; Finish() ends it.
  virtual void GetArchive_u() = 0;
  // Checks an answer before it is kept; throws to reject it; false when the
  // check dealt with the answer itself (e.g. a busy meter asked again).
  virtual bool CheckAnswer(RequestSlot& slot, const uint8_t* data, uint16_t length) { return true; }
  // Whether FindAnsweredSlot sleeps and counts while the answer it looks
  // for is missing (the other transfers only look).
  virtual bool WaitsForAnswers() const { return false; }
  // Keeps an accepted answer in its slot (default: from the first byte).
  virtual void KeepAnswer(RequestSlot& slot, const uint8_t* data, uint16_t length);
  // The largest answer a slot keeps.
  virtual uint16_t MaxAnswer() const { return kSlotBytes; }

  // A break ends the command as the adapter modules end one: 1126 with
  // wParam 21 and no error; the item block holds no meter read (no device
  // in state 9), so the host relays nothing.
  int32_t BrokenEndCode() override;

  // Writes the request of a slot (again) under its packet id.
  void Resend(RequestSlot& s);
  RequestSlot* SlotOf(uint32_t tag);
  // Closes the session and ends the command with success: a break that
  // comes from now on no longer turns it into a broken one.
  void Finish();
  [[noreturn]] void LinkFailed();
  const std::string& LogTag() const { return tag_; }

 private:
  void OpenSession();
  void BeginRead();
  // The session is opening: the progress says so, and an interactive
  // command hears of it.
  void AnnounceOpening();

  std::string tag_;
  int failedLimit_;
  // The transfer's own copies of the link texts and the caller's
  // identification that `params` points at.
  std::array<std::string, 5> linkTexts_;
  std::array<uint8_t, 10> clientInfo_{};
  std::optional<JQException> ending_;
  bool sessionOpened_ = false;
  bool openFailed_ = false;  // the open refused at once
  bool finished_ = false;
  uint64_t sequence_ = 0;
};

// A transfer with N request slots.
template <int N>
class QjPoll : public QjPollThread {
 public:
  static constexpr int kSlotCount = N;
  std::array<RequestSlot, N> requestSlots;
  std::span<RequestSlot> Slots() override { return requestSlots; }
  using QjPollThread::Slots;

 protected:
  QjPoll(std::string tag, int failedLimit) : QjPollThread(std::move(tag), failedLimit) {}
};

}  // namespace dortex::qj

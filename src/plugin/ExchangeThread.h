#pragma once

// The worker of one transfer. Every device plug-in and module runs the
// commands of a channel in an ExchangeThread: a real thread with its own
// ordered message queue that carries out a command one step at a time.
//
// How a family uses it
// --------------------
// A family derives its transfer class and registers one step function per
// command it serves; everything else (the message loop, the break sequence,
// the end of a command, error reports, progress messages) is done here.
//
//   class Doz7Thread : public dortex::plugin::ExchangeThread {
//    public:
//     Doz7Thread() {
//       Handle(kCmdReadArchives, &Doz7Thread::GetArch_u);
//       Handle(kCmdStoreArchive, &Doz7Thread::SaveVector_u);
//     }
//    private:
//     Step GetArch_u() {              // one request and answer per call
//       if (step == -1) { ...; step = 0; return Step::Next; }
//       ChannelClear();
//       ChannelWrite(frame, n);        // through the transfer's transport
//       ChannelRead(answer, m);        // transport errors pass as JQException
//       ...                            // throw JQException on any failure
//       return Step::Done;             // the command is finished
//     }
//   };
//
// The members a step works with: `command` (the copy of the command
// record), `step` (-1 at the start of a command), `retryCount`, `params`
// (the transfer record: channel, window, stKS, stUBP), `result` (ModelId
// and the error are filled here), `storedDevice`, `archive`, `devId`.
//
// A step function returns Step::Next (the framework posts the next step
// message) or Step::Done (the command ends and the caller gets message 1126
// with the command's code). A JQException thrown by a step is reported to
// the caller (1126 with wParam 2, the code and the text in the result
// block); any other std::exception is reported as 1003. A command that the
// library accepts but has no step function for ends at once (1126 with its
// code). Steps run only in the worker thread.
//
// Progress: a step sets progressText (SetProgressText), showProgress,
// cancelEnabled and the phase totals, calls SetProgressRange at a phase
// change and StepProgress per unit; the framework posts 1127 (interactive:
// the caller calls SyncroFunc 1127, which refreshes the progress window) or
// 1131 with the progress block (scheduled commands).
//
// Storing: Trn/QrFind/SqlUpd are the command's store transaction and its
// statements on the transfer's connection, FindOrInsertId finds or inserts
// a row, CommitStore commits (after which a late break no longer turns the
// command into a broken one), StoreError makes the 1022 of a failed store,
// AddJournalEvent writes a LOG row.
//
// Breaks: command 1 and the progress window's cancel mark the command as
// breaking and cancel a read waiting in the channel; the failing step or
// the next step message ends the command with wParam 1 (the read's error
// code and text stay in the block; a library may end it otherwise,
// BrokenEndCode). CommandEnding runs in the worker at every end. The cancel is taken back (CancelOff) in
// the worker before the command's end is reported.
//
// Messages of the transfer's queue: 1124 with wParam -1 (break), 1125 (run
// the next step of the current command), 1126 (finish the command: the
// result block goes to the caller's window once per command). Step and
// finish messages carry the number of their command, so one left over from
// an earlier command never acts on a later one.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/JQException.h"
#include "runtime/Plugin.h"
#include "runtime/Thread.h"
#include "platform/db/DataSet.h"
#include "platform/db/Database.h"
#include "runtime/events/MessageQueue.h"

namespace dortex::plugin {

class TFormProgress;

// The name of the step function that serves a command code, as failure
// texts name it ("GetArch_u" for 17); "ExecuteFunctionUBP" for a code no
// family serves.
const char* CommandStepName(int32_t code);
// JQException 1003 naming the command's step function: "Невозможно
// выполнить команду GetArch_u()".
JQException CommandFailed(int32_t code);

// What a step function asks for next.
enum class Step { Next, Done };

// States of a transfer (ExchangeThreadState): idle, breaking, error, or the
// code of the running command.
enum ExchangeThreadState : int32_t {
  kStateIdleTransfer = -1,
  kStateBreaking = 1,
  kStateErrorPending = 2,
};

// Prepared statements a transfer's database attachment keeps for reuse.
inline constexpr size_t kTransferStatements = 64;

// Progress phases of SetProgressRange.
enum ProgressPhase : int32_t {
  kPhaseHours = 1,
  kPhaseDays = 2,
  kPhaseOther = 4,
};

class ExchangeThread {
 public:
  ExchangeThread();
  virtual ~ExchangeThread();
  ExchangeThread(const ExchangeThread&) = delete;
  ExchangeThread& operator=(const ExchangeThread&) = delete;

  // ---- used by the exports (caller's GUI thread) --------------------------

  // Starts the worker; returns once its thread id is known. Suspended, the
  // worker waits for Resume (or Stop) before it does anything: the caller
  // fills the transfer record first.
  void Start(bool suspended = false);
  void Resume();
  // Ends the worker: no further message is taken, a read waiting in the
  // channel is cancelled (when cancelChannel and a command runs), and the
  // thread is awaited at most `timeout`. True when the thread has ended (and
  // was joined).
  bool Stop(std::chrono::milliseconds timeout, bool cancelChannel);
  // Waits (at most `timeout`) for a worker that Stop could not end in time.
  bool WaitEnded(std::chrono::milliseconds timeout);
  bool Ended() const { return ended_.load(); }

  // The worker's thread id (a Linux task id).
  uintptr_t ThreadId() const { return threadId_; }
  // The transfer's own queue (the thread to post to).
  MessageQueue& Queue() { return queue_; }

  // Starts a command copied from cmd (the state must be idle). Returns false
  // when the worker no longer takes messages; the transfer is idle then.
  bool StartCommand(const stFunctionParams& cmd);
  // A break asked through the command record (command 1): only the state
  // changes and the step message is posted; the running command's record
  // stays as it is. A read waiting in the channel is cancelled.
  bool RequestBreak();

  // Marks a running command as breaking (an idle transfer stays idle).
  void MarkBreaking();

  int32_t State() const { return state.load(); }
  bool HasHandler(int32_t code) const { return handlers_.count(code) != 0; }

  // ---- records of the transfer --------------------------------------------

  stTransferParams params{};     // copy made by InitTransfer
  stFunctionParams command{};    // copy of the current command
  stTransferResult result{};     // posted with message 1126
  stReadProgress readProgress;   // posted with message 1131
  stStoredDevice storedDevice{};  // result.Device points here
  int32_t devId = 0;              // the device the current command works on

  // ---- working members of the steps (worker thread) -----------------------

  std::atomic<int32_t> state{kStateIdleTransfer};
  int32_t step = -1;        // -1 at the start of every command
  int32_t retryCount = 1;   // 1 at the start of every command
  uint8_t resume = 0;       // command byte 22
  uint8_t keepHours = 0;    // command byte 23
  int32_t value63 = 0;      // command word 63 (taken when not 0)
  uint8_t phaseFlags[2] = {0, 0};
  // Expected units of the progress phases other (4), days (2), hours (1).
  int32_t phaseTotalOther = 0, phaseTotalDays = 0, phaseTotalHours = 0;
  std::vector<uint64_t> pending;  // remaining units of the "other" phase
  void* archive = nullptr;        // the archive the store step writes
  // Modules: the result block that 1126 hands over (stQJXQparams,
  // stZlnArchives); device plug-ins leave it null and hand storedDevice.
  void* resultBlock = nullptr;

  // ---- progress (written by the worker, read by the GUI thread) -----------

  std::atomic<int32_t> progressTotal{0};
  std::atomic<int32_t> progressDone{0};
  std::atomic<uint8_t> showProgress{0};
  std::atomic<uint8_t> cancelEnabled{0};
  std::atomic<uint8_t> progressState{0};  // CONNECTIONS.STATE code of the phase
  // The start of the command (StartCommand, GUI thread) or of its store
  // (ShowStoreProgress, the worker): the progress window counts from it.
  std::atomic<TDateTime> startTime{0};
  TDateTime elapsed = 0, remaining = 0;   // last computed by the refresh
  TFormProgress* progressForm = nullptr;  // owned by the library

  void SetProgressText(const std::string& text);
  std::string ProgressText() const;

  // ---- services for the steps ---------------------------------------------

  // Stores the exception's code and text (cut to 127 characters, keeping
  // its cause: FitErrorText) in the result block and ends the command with
  // an error (1 when a break is pending). A longer text is written to the
  // exchange log whole.
  void ReportError(const JQException& e);
  // Starts a progress phase (hours, days, other); other numbers change
  // nothing. A failure of the counting leaves total and done 0.
  void SetProgressRange(int32_t phase);
  // One unit done; an interactive command posts 1127 (a scheduled one
  // nothing: its procedure reports 1131 where it says so).
  void StepProgress();
  // Sends the progress to the caller: 1127 for an interactive command, the
  // progress block with 1131 for a scheduled one.
  void ReportProgress();
  // Fills the progress block (connection, percent of done in total, state)
  // without posting it: the caller's next 1131 carries it.
  void FillReadProgress();
  bool Scheduled() const { return command.Scheduled != 0; }
  // Whether the store of a scheduled read posts its progress block (1131)
  // at its start and after each page; by default it only fills the block.
  virtual bool PostsScheduledStoreProgress() const { return false; }

  // Channel operations through the transport of the transfer; without a
  // channel they throw 109 "Нет порта или порт не открыт". Transport
  // failures pass through as the transport's JQException.
  int32_t ChannelWrite(const void* data, int32_t count);
  int32_t ChannelRead(void* buffer, int32_t count);
  void ChannelClear();  // both buffers

  // Waits `ms`, or less when the command is broken off meanwhile (the
  // progress window's cancel, command 1, the transfer's end); true when the
  // break ended the wait.
  bool PauseUnlessBroken(int ms);

  // The channel of the transfer (null without one).
  ChannelHandle Channel() const { return reinterpret_cast<ChannelHandle>(params.ChannelKey); }
  stKS* KS() const { return params.KS; }

  // ---- database work of the steps (worker thread) --------------------------
  //
  // The store transaction ("concurrency", "nowait"), the lookup query and
  // the statement on it, all on the transfer's connection. They are made on
  // first use and belong to the current command: when it ends, an
  // uncommitted transaction is rolled back and all three are freed before
  // the caller hears of the end (the caller may free the connection then).
  TIBTransaction& Trn();
  TIBQuery& QrFind();
  TIBSQL& SqlUpd();
  // Commits the store transaction and marks the command's data as stored:
  // a break that arrives from now on no longer turns the finished command
  // into a broken one.
  void CommitStore();
  // Marks the data as stored (for a step that committed by other means).
  void MarkStored() { stored_ = true; }
  bool Stored() const { return stored_.load(); }

  // Inserts one LOG row on the transfer's connection in a transaction of its
  // own. A failure is swallowed; an interactive command also shows the box
  // "Событие не добавлено в журнал работы программы".
  void AddJournalEvent(const std::string& text);
  // The id of the row `select` finds, inserting it with `insert` when
  // missing (at most twice), through QrFind and SqlUpd inside Trn. The
  // values go to both texts as bound parameters. Fails (after rolling Trn back) with
  // std::runtime_error "Невозможно сохранить прибор в базе данных".
  int32_t FindOrInsertId(const std::string& select, const std::string& insert, const std::string& idField,
                         const DbParams& values = {});

  // ---- statements prepared while the meter answers (worker thread) ---------
  //
  // A read spends most of its time waiting for the meter, and the transfer's
  // attachment is idle meanwhile. While the first answer of a read (command
  // 17) comes, the texts its database work will run are queued: the library's own
  // (StoreTexts), the journal line, and those the last stored read of this
  // library on the same database left prepared. Channel code calls
  // WhileAnswerComes after a request went out and before its answer is read;
  // each call from the read's second answer on prepares one queued text, in
  // this thread, into the attachment's statement cache (the answer waits in
  // the channel's input buffer meanwhile), so the store later finds its
  // statements prepared.
  // Nothing is written: a read that fails or is broken off leaves only
  // prepared statements behind. ChannelRead after ChannelWrite does it by
  // itself.
  void WhileAnswerComes();


 protected:
  // The texts a library's read will run on the transfer's connection (its
  // device row, store and lookups), as its statements give them. Called at
  // the start of every read; the default knows none.
  virtual std::vector<std::string> StoreTexts() { return {}; }

  using StepFn = std::function<Step()>;
  // Registers the step function of a command.
  void Handle(int32_t code, StepFn fn) { handlers_[code] = std::move(fn); }
  template <class T>
  void Handle(int32_t code, Step (T::*fn)()) {
    handlers_[code] = [this, fn] { return (static_cast<T*>(this)->*fn)(); };
  }

  // Units of a phase the archive already holds (phases 1 and 2); families
  // with an archive override it. May throw.
  virtual int32_t PagesInArchive(int32_t phase) { return 0; }

  // Called in the worker as every command ends, before its store
  // transaction is rolled back and its end is posted: a library lets go of
  // what the command holds outside that transaction. Must not throw.
  virtual void CommandEnding() {}
  // Whether the commands run on the caller's channel (the channel key and
  // stKS of the record): a break, the transfer's end and the progress
  // window then cancel it (CancelOn/CancelOff). A library that reaches its
  // device over a link of its own returns false: the caller's transport is
  // never called.
  virtual bool UsesCallersChannel() const { return true; }
  // Called by InitTransfer in the caller's thread once the transfer record
  // is copied into `params`, before the worker runs: a library that keeps
  // what the record points at copies it here. Must not throw.
  virtual void TransferParamsTaken() {}
  // Called in the worker as every command ends, once `result` holds the
  // transfer's database, key, stKS and stUBP: a library whose result block
  // repeats them copies them there. Must not throw.
  virtual void ResultFilled() {}
  // Called once in the worker as it starts, before it takes a message: a
  // library with a link of its own opens it here. Must not throw.
  virtual void WorkerStarted() {}
  // Called in the worker whenever no message waits. A library whose link
  // lives in the worker (its timers and descriptors) serves it here, waiting
  // at most a few milliseconds, and returns true; the default returns false
  // and the worker waits for its next message.
  virtual bool IdleTurn() { return false; }
  // The wParam with which a command broken off ends (1 here; the block keeps
  // the read's error code and text). Called in the worker just before the
  // end is posted.
  virtual int32_t BrokenEndCode() { return kCmdBreak; }

 private:
  void Run(std::promise<uintptr_t> started);
  void OnBreakMessage();
  void OnStep();
  void OnFinish();
  // Posts a step or finish message tagged with the current command.
  bool PostSelf(uint32_t msg);
  Step BreakCmd_u();

  MessageQueue queue_;
  // Started with the stack that device test scripts need (the read runs
  // the analyser in this thread).
  dortex::StackThread thread_;
  uintptr_t threadId_ = 0;
  std::atomic<bool> quit_{false};
  std::mutex goMutex_;
  std::condition_variable goCv_;
  bool go_ = true;  // false while a suspended worker waits for Resume
  std::atomic<bool> ended_{false};
  std::mutex endMutex_;
  std::condition_variable endCv_;
  std::atomic<bool> cancelRaised_{false};  // CancelOn was called, CancelOff pending
  // Woken when the command is broken off (PauseUnlessBroken).
  std::mutex pauseMutex_;
  std::condition_variable pauseCv_;
  void WakePauses();
  std::atomic<bool> resultPosted_{false};  // 1126 of the current command went out
  // Number of the current command; step and finish messages carry it, so a
  // message left over from an earlier command never acts on a later one.
  std::atomic<uint32_t> commandSeq_{0};
  std::map<int32_t, StepFn> handlers_;
  mutable std::mutex textMutex_;
  std::string progressText_;

  friend class TFormProgress;
  friend class PluginLibrary;
  void RaiseCancel();
  void FreeDbComponents();
  // Queues the texts to prepare ahead for the running read.
  void QueueAhead();
  // Keeps the texts the attachment holds prepared after a stored read.
  void RememberAhead();
  std::string AheadKey() const;

  std::unique_ptr<TIBTransaction> trn_;
  std::unique_ptr<TIBQuery> qrFind_;
  std::unique_ptr<TIBSQL> sqlUpd_;
  std::atomic<bool> stored_{false};

  std::deque<std::string> ahead_;             // texts to prepare while the meter answers
  std::unique_ptr<TIBTransaction> aheadTrn_;  // they are prepared in it (reads nothing)
  uint32_t aheadCommand_ = 0;                 // the command they were queued for
  int aheadWaits_ = 0;                        // answers waited for since
  bool requestOut_ = false;                   // ChannelWrite came since the last read
};

// The failure of a store step: 1022 "Невозможно сохранить прибор в базе
// данных", followed by a line break and the database's message when there
// is one.
JQException StoreError(const std::exception& e);

// The "Невозможно выполнить команду" text of a failed operation.
std::string CommandFailedText(const std::string& operation);
// The text of a failure with its cause under it, after a line feed ("" adds
// nothing).
std::string WithCause(const std::string& text, const std::string& cause);

}  // namespace dortex::plugin

#include "plugin/ExchangeThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <typeinfo>

#include "runtime/DateTime.h"
#include "runtime/Logging.h"
#include "runtime/TextUtil.h"
#include "platform/db/DbHelpers.h"
#include "platform/script/ScriptEngine.h"
#include "runtime/events/OperatorPrompt.h"

namespace dortex::plugin {

namespace {
constexpr uintptr_t kBreakParam = static_cast<uintptr_t>(-1);
const std::string kJournalEventLost = "Событие не добавлено в журнал работы программы";
}

std::string CommandFailedText(const std::string& operation) {
  return "Невозможно выполнить команду " + operation + "()";
}

const char* CommandStepName(int32_t code) {
  switch (code) {
    case kCmdBreak: return "BreakCmd_u";
    case kCmdVersionTime: return "GetVersionTime_u";
    case kCmdCurrentValues: return "GetCurrentParam_u";
    case kCmdReadArchives: return "GetArch_u";
    case kCmdWriteColdWater: return "SetTCW_u";
    case kCmdStoreArchive: return "SaveVector_u";
    case kCmdStoreImage: return "SaveDecodeArch_u";
    case kCmdFinish: return "FreeBuffer_u";
    case kCmdClearCollector: return "EraseFlash_u";
    case kCmdExportDevice: return "Export_u";
    case kCmdImportDevice: return "Import_u";
    case kCmdNrv1Extra: return "TP_Deviation_u";
    default: return "ExecuteFunctionUBP";
  }
}

std::string WithCause(const std::string& text, const std::string& cause) {
  return cause.empty() ? text : text + "\n" + cause;
}

JQException CommandFailed(int32_t code) {
  return JQException(jq::kCommandFailed, CommandFailedText(CommandStepName(code)));
}

ExchangeThread::ExchangeThread() {
  result.Device = &storedDevice;
  result.Command = &command;
  result.Transfer = this;
}

ExchangeThread::~ExchangeThread() {
  if (thread_.joinable()) {
    // The library deletes only transfers whose worker has ended; this is the
    // last guard against a worker still using the object.
    quit_ = true;
    queue_.Close();
    thread_.join();
  }
  FreeDbComponents();
}

JQException StoreError(const std::exception& e) {
  std::string text = jq::DefaultText(jq::kStoreFailed);
  std::string what = e.what();
  if (!what.empty() && what != text) text += "\n" + what;
  return JQException(jq::kStoreFailed, text);
}

TIBTransaction& ExchangeThread::Trn() {
  if (!trn_) {
    // A transfer given no database fails its store here instead of using a
    // null connection.
    if (!params.Database) throw std::runtime_error("Нет подключения к базе данных");
    // A store runs the same few finds, inserts and updates for every row:
    // the transfer's attachment keeps them prepared.
    params.Database->EnableStatementCache(kTransferStatements);
    trn_ = std::make_unique<TIBTransaction>(*params.Database, std::vector<std::string>{"concurrency", "nowait"});
  }
  return *trn_;
}

TIBQuery& ExchangeThread::QrFind() {
  if (!qrFind_) qrFind_ = std::make_unique<TIBQuery>(Trn());
  return *qrFind_;
}

TIBSQL& ExchangeThread::SqlUpd() {
  if (!sqlUpd_) sqlUpd_ = std::make_unique<TIBSQL>(Trn());
  return *sqlUpd_;
}

void ExchangeThread::CommitStore() {
  Trn().Commit();
  stored_ = true;
}

void ExchangeThread::FreeDbComponents() {
  ahead_.clear();
  try {
    sqlUpd_.reset();
    qrFind_.reset();
    if (trn_ && trn_->InTransaction()) trn_->Rollback();
    if (aheadTrn_ && aheadTrn_->InTransaction()) aheadTrn_->Rollback();
  } catch (...) {
    // The connection is gone or broken: nothing is left to undo.
  }
  trn_.reset();
  aheadTrn_.reset();
}

// ---- statements prepared while the meter answers -----------------------------

namespace {
// Texts the last stored read left prepared, per library class and database
// (the framework is linked into every library on its own, so each keeps
// its own).
std::mutex g_aheadMutex;
std::map<std::string, std::vector<std::string>>& RememberedTexts() {
  static std::map<std::string, std::vector<std::string>> texts;
  return texts;
}
}  // namespace

std::string ExchangeThread::AheadKey() const {
  return std::string(typeid(*this).name()) + "\n" + (params.Database ? params.Database->DatabaseName() : "");
}

void ExchangeThread::QueueAhead() {
  ahead_.clear();
  if (!params.Database || !params.Database->Connected()) return;
  std::vector<std::string> texts;
  try {
    texts = StoreTexts();
  } catch (...) {
    texts.clear();
  }
  texts.emplace_back(kJournalInsertSql);
  {
    std::lock_guard<std::mutex> lock(g_aheadMutex);
    auto it = RememberedTexts().find(AheadKey());
    if (it != RememberedTexts().end()) texts.insert(texts.end(), it->second.begin(), it->second.end());
  }
  for (const std::string& t : texts) {
    if (ahead_.size() >= kTransferStatements) break;
    if (t.empty() || std::find(ahead_.begin(), ahead_.end(), t) != ahead_.end()) continue;
    ahead_.push_back(t);
  }
}

void ExchangeThread::RememberAhead() {
  if (!params.Database || !params.Database->Connected()) return;
  std::vector<std::string> texts = params.Database->CachedStatementTexts();
  if (texts.size() > kTransferStatements) texts.erase(texts.begin(), texts.end() - kTransferStatements);
  std::lock_guard<std::mutex> lock(g_aheadMutex);
  RememberedTexts()[AheadKey()] = std::move(texts);
}

void ExchangeThread::WhileAnswerComes() {
  // Only the read the texts were queued for, and never inside the database
  // work of a step (that runs outside channel waits).
  if (aheadCommand_ != commandSeq_.load()) return;
  // The first answer of a read is mostly a short one (an identification),
  // and the first statement of a new attachment the slowest to prepare:
  // while it comes the texts are only queued (not before the first request,
  // which would wait for them), and the work starts with the second answer.
  if (++aheadWaits_ == 1) {
    QueueAhead();
    return;
  }
  if (ahead_.empty()) return;
  TIBDatabase* db = params.Database;
  if (!db || !db->Connected()) {
    ahead_.clear();
    return;
  }
  try {
    db->EnableStatementCache(kTransferStatements);
    while (!ahead_.empty()) {
      const std::string text = ahead_.front();
      ahead_.pop_front();
      if (db->IsCached(text)) continue;
      if (!aheadTrn_)
        aheadTrn_ = std::make_unique<TIBTransaction>(
            *db, std::vector<std::string>{"read", "read_committed", "rec_version", "nowait"});
      try {
        // Freed at once: the attachment keeps it prepared for the store.
        TIBSQL q(*aheadTrn_);
        q.SetSQL(text);
        q.Prepare();
      } catch (const EIBError&) {
        // A text this database does not take is simply not prepared.
      }
      break;  // one statement per answer
    }
    if (ahead_.empty() && aheadTrn_) {
      if (aheadTrn_->InTransaction()) aheadTrn_->Commit();
      aheadTrn_.reset();
    }
  } catch (...) {
    // The connection failed: the store will meet it and report it.
    ahead_.clear();
    try {
      aheadTrn_.reset();
    } catch (...) {
    }
  }
}

void ExchangeThread::AddJournalEvent(const std::string& text) {
  std::string reason;
  if (::AddJournalEvent(params.Database, text, &reason)) return;
  if (Scheduled()) {
    // A scheduled read has nobody to answer a box (it would wait for ever);
    // the row it could not write goes to the exchange log with the server's
    // reason, so that a full disk is not passed over in silence.
    LogError(WithCause(kJournalEventLost + (": " + text), reason));
    return;
  }
  dortex::BoxRequest r;
  r.text = kJournalEventLost;
  r.caption = "Ошибка";
  r.kind = dortex::BoxKind::Error;
  r.topmost = true;
  dortex::ShowBox(r);
}

int32_t ExchangeThread::FindOrInsertId(const std::string& select, const std::string& insert,
                                       const std::string& idField, const DbParams& values) {
  return ::FindOrInsertId(QrFind(), SqlUpd(), select, insert, idField, values);
}

void ExchangeThread::Start(bool suspended) {
  go_ = !suspended;
  std::promise<uintptr_t> started;
  std::future<uintptr_t> id = started.get_future();
  thread_ = dortex::StackThread(dortex::script::ScriptEngine::kThreadStackSize,
                                [this, s = std::move(started)]() mutable { Run(std::move(s)); });
  threadId_ = id.get();
}

void ExchangeThread::Run(std::promise<uintptr_t> started) {
  started.set_value(static_cast<uintptr_t>(::syscall(SYS_gettid)));
  {
    std::unique_lock<std::mutex> lock(goMutex_);
    goCv_.wait(lock, [&] { return go_ || quit_.load(); });
  }
  if (!quit_.load()) WorkerStarted();
  Message m;
  for (;;) {
    if (quit_.load()) break;
    if (!queue_.Peek(m)) {
      // Nothing waits: a library with a link of its own turns it (and
      // itself waits a little); any other waits for the next message.
      if (IdleTurn() && !queue_.Closed()) continue;
      if (!queue_.Get(m)) break;
    }
    if (quit_.load()) break;
    switch (m.msg) {
      case kMsgBreak:
        if (m.wparam == kBreakParam) OnBreakMessage();
        break;
      case kMsgNextStep:
        if (m.wparam == commandSeq_.load()) OnStep();
        break;
      case kMsgFinished:
        if (m.wparam == commandSeq_.load()) OnFinish();
        break;
      default:
        break;
    }
  }
  queue_.Close();
  FreeDbComponents();
  {
    std::lock_guard<std::mutex> lock(endMutex_);
    ended_ = true;
  }
  endCv_.notify_all();
}

void ExchangeThread::Resume() {
  {
    std::lock_guard<std::mutex> lock(goMutex_);
    go_ = true;
  }
  goCv_.notify_all();
}

bool ExchangeThread::Stop(std::chrono::milliseconds timeout, bool cancelChannel) {
  {
    std::lock_guard<std::mutex> lock(goMutex_);
    quit_ = true;
  }
  goCv_.notify_all();
  queue_.Close();
  // Only a running command can wait in the channel; after the end of a
  // command the caller may already have closed it.
  if (cancelChannel && state.load() != kStateIdleTransfer) RaiseCancel();
  return WaitEnded(timeout);
}

bool ExchangeThread::WaitEnded(std::chrono::milliseconds timeout) {
  {
    std::unique_lock<std::mutex> lock(endMutex_);
    if (!endCv_.wait_for(lock, timeout, [&] { return ended_.load(); })) return false;
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

bool ExchangeThread::PostSelf(uint32_t msg) { return queue_.Post(msg, commandSeq_.load(), 0); }

void ExchangeThread::RaiseCancel() {
  stKS* ks = params.KS;
  if (!ks || !ks->CancelOn || params.ChannelKey == 0 || !UsesCallersChannel()) return;
  cancelRaised_ = true;
  try {
    ks->CancelOn(Channel());
  } catch (...) {
  }
  WakePauses();
}

bool ExchangeThread::PauseUnlessBroken(int ms) {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  return pauseCv_.wait_for(lock, std::chrono::milliseconds(ms),
                           [&] { return state.load() == kStateBreaking || cancelRaised_.load(); });
}

void ExchangeThread::WakePauses() {
  // Taken once, so that a pause between its test and its wait cannot miss it.
  { std::lock_guard<std::mutex> lock(pauseMutex_); }
  pauseCv_.notify_all();
}

bool ExchangeThread::StartCommand(const stFunctionParams& cmd) {
  if (state.load() != kStateIdleTransfer) return false;
  command = cmd;
  step = -1;
  retryCount = 1;
  startTime = NowDateTime();
  resume = cmd.Resume;
  keepHours = cmd.KeepHours;
  storedDevice.ResumeDays = storedDevice.ResumeHours = 0;
  if (cmd.Value63 != 0) value63 = cmd.Value63;
  result.ErrorCode = 0;
  result.ErrorText[0] = '\0';
  resultPosted_ = false;
  stored_ = false;
  // Work the last command left waiting is not this one's.
  commandSeq_.fetch_add(1);
  state = cmd.CommandCode;
  // Command 21 (finish) is answered at once: its 1126 goes first; a
  // library with a step function for it (the collectors free their images
  // there) runs it like any other command.
  const bool finishAtOnce = cmd.CommandCode == kCmdFinish && !HasHandler(kCmdFinish);
  bool ok = true;
  if (finishAtOnce) ok = PostSelf(kMsgFinished);
  if (ok) ok = PostSelf(kMsgNextStep);
  if (!ok) state = kStateIdleTransfer;
  return ok;
}

bool ExchangeThread::RequestBreak() {
  int32_t s = state.load();
  for (;;) {
    if (s == kStateBreaking) return true;
    if (s == kStateIdleTransfer) {
      // A break of an idle transfer is a command of its own: it ends with
      // 1126 and wParam 1.
      step = -1;
      retryCount = 1;
      startTime = NowDateTime();
      result.ErrorCode = 0;
      result.ErrorText[0] = '\0';
      resultPosted_ = false;
      stored_ = false;
      commandSeq_.fetch_add(1);
      if (!state.compare_exchange_strong(s, kStateBreaking)) continue;
      if (!PostSelf(kMsgNextStep)) {
        state = kStateIdleTransfer;
        return false;
      }
      return true;
    }
    if (state.compare_exchange_strong(s, kStateBreaking)) break;
  }
  // A running command: cancel a read that waits in the channel (and a
  // pause), then let the next step message run the break.
  WakePauses();
  RaiseCancel();
  return PostSelf(kMsgNextStep);
}

void ExchangeThread::MarkBreaking() {
  int32_t s = state.load();
  while (s != kStateIdleTransfer && s != kStateBreaking)
    if (state.compare_exchange_weak(s, kStateBreaking)) break;
  WakePauses();
}

void ExchangeThread::OnBreakMessage() {
  stKS* ks = params.KS;
  if (ks && ks->CancelOff && params.ChannelKey != 0 && UsesCallersChannel()) {
    try {
      ks->CancelOff(Channel());
    } catch (...) {
    }
  }
  cancelRaised_ = false;
  int32_t s = state.load();
  while (s != kStateIdleTransfer) {
    if (state.compare_exchange_weak(s, kStateBreaking)) {
      PostSelf(kMsgNextStep);
      break;
    }
  }
}

Step ExchangeThread::BreakCmd_u() { return Step::Done; }

void ExchangeThread::OnStep() {
  int32_t s = state.load();
  if (s == kStateIdleTransfer || s == kStateErrorPending || (s == kCmdFinish && !HasHandler(kCmdFinish))) return;
  if (s == kCmdReadArchives && aheadCommand_ != commandSeq_.load()) {
    // A new read: its texts are queued while its first answer comes.
    ahead_.clear();
    aheadWaits_ = 0;
    aheadCommand_ = commandSeq_.load();
  }
  try {
    Step next = Step::Done;
    if (s == kStateBreaking) {
      next = BreakCmd_u();
    } else {
      auto it = handlers_.find(s);
      // A command accepted without a step function fails: left running, it
      // would keep its caller waiting for ever (no step shows the progress
      // window whose cancel could break it), and ended as done it would
      // tell the caller of work that was never done.
      if (it == handlers_.end()) throw CommandFailed(s);
      next = it->second();
    }
    PostSelf(next == Step::Next ? kMsgNextStep : kMsgFinished);
  } catch (const JQException& e) {
    ReportError(e);
  } catch (const std::exception& e) {
    const JQException failed = CommandFailed(s);
    LogError(failed.text + ": " + e.what());
    ReportError(failed);
  } catch (...) {
    ReportError(CommandFailed(s));
  }
}

void ExchangeThread::ReportError(const JQException& e) {
  result.ErrorCode = e.code;
  // The result holds 127 characters: the cause is kept within them, and a
  // text that does not fit goes to the exchange log whole.
  if (Utf8Length(e.text) > static_cast<size_t>(kErrorTextChars)) LogError(e.text);
  CopyTextCut(result.ErrorText, sizeof(result.ErrorText), FitErrorText(e.text, kErrorTextChars), kErrorTextChars);
  // A pending break keeps its state: the command then ends with wParam 1
  // and the error code and text in the block.
  int32_t s = state.load();
  while (s != kStateBreaking && s != kStateIdleTransfer) {
    if (state.compare_exchange_weak(s, kStateErrorPending)) break;
  }
  PostSelf(kMsgFinished);
}

void ExchangeThread::OnFinish() {
  if (resultPosted_.load()) return;
  if (state.load() == kStateIdleTransfer) return;
  resultPosted_ = true;
  result.Database = params.Database;
  result.ChannelKey = params.ChannelKey;
  result.KS = params.KS;
  result.UBP = params.UBP;
  result.Device = resultBlock ? resultBlock : &storedDevice;
  result.Transfer = this;
  result.Command = &command;
  ResultFilled();
  // A cancel raised for this command is taken back before the next one can
  // start on the channel.
  if (cancelRaised_.exchange(false)) {
    stKS* ks = params.KS;
    if (ks && ks->CancelOff) {
      try {
        ks->CancelOff(Channel());
      } catch (...) {
      }
    }
  }
  try {
    CommandEnding();
  } catch (...) {
  }
  // The command's own database work ends with it.
  FreeDbComponents();
  // What a stored read left prepared is prepared ahead by the next one.
  if (command.CommandCode == kCmdReadArchives && stored_.load()) {
    try {
      RememberAhead();
    } catch (...) {
    }
  }
  int32_t finished = state.exchange(kStateIdleTransfer);
  // Data committed before a break came is stored: the command finished.
  if (finished == kStateBreaking && stored_.load() && command.CommandCode != kCmdBreak)
    finished = command.CommandCode;
  else if (finished == kStateBreaking)
    finished = BrokenEndCode();
  if (params.Window)
    params.Window->Post(kMsgFinished, static_cast<uintptr_t>(finished), reinterpret_cast<intptr_t>(&result));
}

namespace {
[[noreturn]] void NoChannel() { throw jq::Make(jq::kNoChannel); }
}  // namespace

int32_t ExchangeThread::ChannelWrite(const void* data, int32_t count) {
  stKS* ks = params.KS;
  if (!ks || !ks->WriteBuffer || params.ChannelKey == 0) NoChannel();
  const int32_t n = ks->WriteBuffer(Channel(), data, count);
  requestOut_ = true;
  return n;
}

int32_t ExchangeThread::ChannelRead(void* buffer, int32_t count) {
  stKS* ks = params.KS;
  if (!ks || !ks->ReadBuffer || params.ChannelKey == 0) NoChannel();
  if (requestOut_) {
    requestOut_ = false;
    WhileAnswerComes();
  }
  return ks->ReadBuffer(Channel(), buffer, count);
}

void ExchangeThread::ChannelClear() {
  stKS* ks = params.KS;
  if (!ks || params.ChannelKey == 0) NoChannel();
  if (ks->ClearInputBuffer) ks->ClearInputBuffer(Channel());
  if (ks->ClearOutputBuffer) ks->ClearOutputBuffer(Channel());
}

void ExchangeThread::SetProgressText(const std::string& text) {
  std::lock_guard<std::mutex> lock(textMutex_);
  progressText_ = text;
}

std::string ExchangeThread::ProgressText() const {
  std::lock_guard<std::mutex> lock(textMutex_);
  return progressText_;
}

void ExchangeThread::SetProgressRange(int32_t phase) {
  if (phase != kPhaseHours && phase != kPhaseDays && phase != kPhaseOther) return;
  try {
    int32_t total = 0, done = 0;
    switch (phase) {
      case kPhaseHours:
        total = phaseTotalHours;
        done = PagesInArchive(phase);
        progressState = kStateReadHours;
        break;
      case kPhaseDays:
        total = phaseTotalDays;
        done = PagesInArchive(phase);
        progressState = kStateReadDays;
        break;
      default:
        total = phaseTotalOther;
        done = total - static_cast<int32_t>(pending.size());
        progressState = kStateReadDays;
        break;
    }
    progressTotal = total;
    progressDone = done;
  } catch (...) {
    progressTotal = 0;
    progressDone = 0;
  }
}

void ExchangeThread::StepProgress() {
  progressDone.fetch_add(1);
  // A scheduled read reports its progress (1131) itself, at the points of
  // its procedure.
  if (!Scheduled()) ReportProgress();
}

void ExchangeThread::FillReadProgress() {
  int32_t total = progressTotal.load(), done = progressDone.load();
  int32_t percent = total < 1 ? 0 : static_cast<int32_t>(static_cast<int64_t>(done) * 100 / total);
  readProgress.ConnectionId = command.ConnectionId;
  readProgress.Percent = std::clamp(percent, 0, 100);
  readProgress.State = progressState.load();
}

void ExchangeThread::ReportProgress() {
  IMessageSink* window = params.Window;
  if (!window) return;
  if (Scheduled()) {
    FillReadProgress();
    window->Post(kMsgReadProgress, reinterpret_cast<uintptr_t>(this), reinterpret_cast<intptr_t>(&readProgress));
  } else {
    TSyncroFunc sync = params.UBP ? params.UBP->SyncroFunc : nullptr;
    window->Post(kMsgProgress, reinterpret_cast<uintptr_t>(this), reinterpret_cast<intptr_t>(sync));
  }
}

}  // namespace dortex::plugin

#include "plugin/PluginLibrary.h"

#include <QCoreApplication>
#include <QApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "runtime/JQException.h"
#include "runtime/paths/Paths.h"

namespace dortex::plugin {

namespace {

// Widgets may be made and destroyed only in the GUI thread of a running
// application.
bool InGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && qobject_cast<QApplication*>(app) && QThread::currentThread() == app->thread();
}

}  // namespace

DataWindow::DataWindow() : QWidget(nullptr, Qt::Window) {}
DataWindow::~DataWindow() = default;

std::string DataWindowCaption(const std::string& devNum, int digits, const std::string& modelName,
                              const std::string& infobaseName) {
  std::string num = devNum;
  if (digits > 0) {
    char* end = nullptr;
    long long v = std::strtoll(devNum.c_str(), &end, 10);
    if (end && end != devNum.c_str() && *end == '\0') {
      char buf[40];
      std::snprintf(buf, sizeof buf, "%0*lld", digits, v);
      num = buf;
    }
  }
  return "№" + num + " [" + modelName + "] - " + infobaseName;
}

namespace {
std::vector<std::function<void()>>& WindowsClosedHooks() {
  static std::vector<std::function<void()>> hooks;
  return hooks;
}
}  // namespace

void AtDataWindowsClosed(std::function<void()> hook) { WindowsClosedHooks().push_back(std::move(hook)); }

PluginLibrary::PluginLibrary(PluginDescriptor descriptor) : d_(std::move(descriptor)) {}

PluginLibrary::~PluginLibrary() {
  // Normally DeInitUBP has ended everything. At unloading without it, end
  // the workers briefly and leave the windows to the application.
  for (auto* list : {&transfers_, &strays_})
    for (auto& t : *list) {
      t.thread->Stop(std::chrono::milliseconds(1000), true);
      if (!t.thread->Ended()) (void)t.thread.release();
      if (!InGuiThread()) (void)t.form.release();
    }
}

bool PluginLibrary::Accepts(int32_t code) const {
  return code == kCmdBreak || std::find(d_.commands.begin(), d_.commands.end(), code) != d_.commands.end();
}

int32_t PluginLibrary::ModelIndex(int32_t modelId) const {
  auto it = std::find(d_.models.begin(), d_.models.end(), modelId);
  return it == d_.models.end() ? -1 : static_cast<int32_t>(it - d_.models.begin());
}

ExchangeThread* PluginLibrary::FindTransfer(TransferHandle transfer) const {
  if (!transfer) return nullptr;
  std::lock_guard<std::recursive_mutex> lock(transfersLock_);
  for (const auto& t : transfers_)
    if (t.thread.get() == transfer) return t.thread.get();
  return nullptr;
}

// ---- InitUBP / DeInitUBP ---------------------------------------------------

stUBPInfo* PluginLibrary::InitUBP(TIBDatabase* db) {
  programFolder_ = dortex::ProgramFolder();
  if (initialised_) return nullptr;
  initialised_ = true;
  db_ = db;
  try {
    if (d_.checkSchema) d_.checkSchema(db);
    modelList_.clear();
    modelList_.push_back(static_cast<int32_t>(d_.models.size()));
    modelList_.insert(modelList_.end(), d_.models.begin(), d_.models.end());
    familyName_ = d_.familyName;
    info_ = std::make_unique<stUBPInfo>();
    info_->TypeId = d_.typeId;
    info_->FamilyName = familyName_.c_str();
    info_->Models = modelList_.data();
    info_->Methods = d_.methods;
    info_->BaudWord = d_.baudWord;
    info_->Adapters = d_.adapters;
    windows_.clear();
    return info_.get();
  } catch (const JQException&) {
    // A failed load leaves the library unloaded, so that a later one runs
    // every check again.
    initialised_ = false;
    db_ = nullptr;
    throw;
  } catch (...) {
    initialised_ = false;
    db_ = nullptr;
    throw JQException(jq::kPluginInit, "Невозможно подключить библиотеку прибора " + d_.deviceName);
  }
}

void PluginLibrary::DeInitUBP() {
  if (!initialised_) return;
  try {
    for (auto& w : windows_)
      if (w) delete w.data();
    windows_.clear();
    for (auto& hook : WindowsClosedHooks()) hook();
    while (!transfers_.empty()) {
      Transfer t = std::move(transfers_.front());
      transfers_.erase(transfers_.begin());
      if (!StopTransfer(t)) strays_.push_back(std::move(t));
    }
    ReapStrays();
    for (auto& t : strays_)
      if (t.thread->WaitEnded(stopTimeout_)) t.form.reset();
    ReapStrays();
  } catch (...) {
    throw JQException(jq::kPluginRelease, "Невозможно отключить библиотеку прибора " + d_.deviceName);
  }
  // A worker still running would run in freed code once the library is
  // released: the caller must keep the library loaded.
  if (!strays_.empty())
    throw JQException(jq::kPluginRelease, "Невозможно отключить библиотеку прибора " + d_.deviceName);
  try {
    if (d_.release) d_.release();
  } catch (...) {
    throw JQException(jq::kPluginRelease, "Невозможно отключить библиотеку прибора " + d_.deviceName);
  }
  db_ = nullptr;
  info_.reset();
  modelList_.clear();
  familyName_.clear();
  exportOptions_ = nullptr;
  initialised_ = false;
}

// ---- transfers -------------------------------------------------------------

TransferHandle PluginLibrary::InitTransfer(stTransferParams* params) {
  // The live transfer of the key; none: a new one. The list's lock is held
  // only while the list is looked at or changed, not while a transfer is
  // made: starting its worker waits until the machine runs it, and the
  // commands of other transfers (from the window's thread) take the lock.
  auto live = [&](uintptr_t key) -> ExchangeThread* {
    for (auto& t : transfers_) {
      if (t.thread->params.ChannelKey == key) {
        if (params->NewKey != 0) {
          t.thread->params.ChannelKey = params->NewKey;
          if (t.form && !d_.progressBreaksOnly) t.form->SetChannelKey(params->NewKey);
        }
        return t.thread.get();
      }
    }
    return nullptr;
  };
  {
    std::lock_guard<std::recursive_mutex> lock(transfersLock_);
    ReapStrays();
    if (!params) return nullptr;
    if (ExchangeThread* t = live(params->ChannelKey)) return t;
  }
  if (!params->Database || !d_.makeTransfer) return nullptr;
  Transfer t;
  try {
    t.thread = d_.makeTransfer();
    if (!t.thread) return nullptr;
    // The worker waits until the transfer record is filled in.
    t.thread->Start(true);
    const uintptr_t asked = params->ChannelKey;
    if (params->ChannelKey == 0) params->ChannelKey = t.thread->ThreadId();
    t.thread->params = *params;
    t.thread->TransferParamsTaken();
    t.thread->state = kStateIdleTransfer;
    t.thread->step = -1;
    t.thread->phaseFlags[0] = t.thread->phaseFlags[1] = 0;
    if (InGuiThread()) {
      t.form = std::make_unique<TFormProgress>();
      if (d_.progressBreaksOnly)
        t.form->Bind(t.thread.get(), params->Database, nullptr, 0);
      else
        t.form->Bind(t.thread.get(), params->Database, params->KS, params->ChannelKey);
      t.thread->progressForm = t.form.get();
    }
    ExchangeThread* made = t.thread.get();
    {
      std::lock_guard<std::recursive_mutex> lock(transfersLock_);
      // A transfer of the same key made meanwhile by another thread is the
      // one: this one ends unused, as if it had been asked for after it.
      ExchangeThread* other = asked != 0 ? live(asked) : nullptr;
      if (!other) {
        transfers_.push_back(std::move(t));
        made->Resume();  // only wakes the new worker, which waits for nothing else
        return made;
      }
      made = other;
    }
    if (!t.thread->Stop(stopTimeout_, false)) {
      (void)t.thread.release();  // never free an object a running worker uses
      (void)t.form.release();
    }
    return made;
  } catch (...) {
    if (t.thread && !t.thread->Stop(stopTimeout_, false)) {
      (void)t.thread.release();  // never free an object a running worker uses
      (void)t.form.release();
    }
    return nullptr;
  }
}

bool PluginLibrary::StopTransfer(Transfer& t) {
  ExchangeThread& th = *t.thread;
  th.Stop(std::chrono::milliseconds(0), true);
  const auto deadline = std::chrono::steady_clock::now() + stopTimeout_;
  const bool gui = InGuiThread();
  for (;;) {
    // The worker may be waiting for the operator's answer to a box that the
    // GUI thread shows: keep the GUI handling events while waiting.
    if (th.WaitEnded(std::chrono::milliseconds(gui ? 20 : 100))) break;
    if (std::chrono::steady_clock::now() >= deadline) break;
    if (gui) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
  }
  if (!th.Ended()) {
    if (t.form) t.form->hide();
    return false;
  }
  t.form.reset();
  t.thread.reset();
  return true;
}

void PluginLibrary::ReapStrays() {
  std::lock_guard<std::recursive_mutex> lock(transfersLock_);
  for (auto it = strays_.begin(); it != strays_.end();) {
    if (it->thread->WaitEnded(std::chrono::milliseconds(0))) {
      it->form.reset();
      it->thread.reset();
      it = strays_.erase(it);
    } else {
      ++it;
    }
  }
}

size_t PluginLibrary::StrayCount() {
  std::lock_guard<std::recursive_mutex> lock(transfersLock_);
  ReapStrays();
  return strays_.size();
}

intptr_t PluginLibrary::DeInitTransfer(TransferHandle transfer) {
  if (!transfer) return 0;
  Transfer t;
  {
    std::lock_guard<std::recursive_mutex> lock(transfersLock_);
    auto it = std::find_if(transfers_.begin(), transfers_.end(),
                           [&](const Transfer& x) { return x.thread.get() == transfer; });
    if (it != transfers_.end()) {
      // Out of the list first: while the GUI handles events below, nothing
      // can reach this transfer any more.
      t = std::move(*it);
      transfers_.erase(it);
    } else {
      // A worker that did not end when its transfer was ended is waited for
      // again.
      auto stray = std::find_if(strays_.begin(), strays_.end(),
                                [&](const Transfer& x) { return x.thread.get() == transfer; });
      if (stray == strays_.end()) {
        ReapStrays();
        return reinterpret_cast<intptr_t>(transfer);
      }
      t = std::move(*stray);
      strays_.erase(stray);
    }
    ReapStrays();
  }
  try {
    if (!StopTransfer(t)) {
      // Its worker still runs and may still use the caller's channel and
      // database connection: the transfer has not ended.
      std::lock_guard<std::recursive_mutex> lock(transfersLock_);
      strays_.push_back(std::move(t));
      return reinterpret_cast<intptr_t>(transfer);
    }
  } catch (...) {
    return reinterpret_cast<intptr_t>(transfer);
  }
  return 0;
}

intptr_t PluginLibrary::ExecuteFunctionUBP(TransferHandle transfer, stFunctionParams* cmd) {
  if (!cmd) return 0;
  const int32_t code = cmd->CommandCode;
  if (code == kCmdExportOptions && Accepts(code)) {
    // The caller keeps the options while it asks for the exports.
    exportOptions_ = static_cast<const stExportOptions*>(cmd->Data);
    return 1;
  }
  // A command answered without a transfer is one no transfer serves.
  const bool direct = d_.directCommand && Accepts(code) &&
                      std::find(d_.directCommands.begin(), d_.directCommands.end(), code) != d_.directCommands.end();
  if (direct && !transfer) return d_.directCommand(*cmd);
  ExchangeThread* t = FindTransfer(transfer);
  if (!t) return 0;
  const int32_t state = t->State();
  if (state == kStateBreaking) return 0;
  if (code == kCmdBreak) {
    if (!t->RequestBreak()) throw CommandFailed(kCmdBreak);
    return 1;
  }
  if (state != kStateIdleTransfer) throw jq::Make(jq::kTransferBusy);
  if (!Accepts(code) || direct) throw jq::Make(jq::kUnknownCommand);
  // A worker that has ended takes no message: say so at once.
  if (!t->StartCommand(*cmd)) throw CommandFailed(code);
  return 1;
}

// ---- SyncroFunc --------------------------------------------------------------

std::vector<DataWindow*> PluginLibrary::DataWindows() const {
  std::vector<DataWindow*> live;
  for (const auto& w : windows_)
    if (w) live.push_back(w.data());
  return live;
}

DataWindow* PluginLibrary::FindWindow(int32_t devId) {
  windows_.erase(std::remove_if(windows_.begin(), windows_.end(), [](const QPointer<DataWindow>& w) { return !w; }),
                 windows_.end());
  for (auto& w : windows_)
    if (w->DeviceId() == devId) return w.data();
  return nullptr;
}

DataWindow* PluginLibrary::CreateWindow(int32_t devId) {
  DataWindow* w = d_.dataWindow.create();
  if (!w) throw jq::Make(jq::kDataWindow);
  w->setAttribute(Qt::WA_DeleteOnClose, true);
  windows_.emplace_back(w);
  w->setObjectName(QString::fromStdString(d_.dataWindow.namePrefix +
                                          std::to_string(reinterpret_cast<uintptr_t>(w))));
  try {
    w->OpenDevice(db_, devId);
  } catch (...) {
    delete w;
    throw;
  }
  return w;
}

void PluginLibrary::SyncroFunc(intptr_t arg, int32_t code, void* storage) {
  switch (code) {
    case kSyncProgress: {
      ExchangeThread* t = FindTransfer(reinterpret_cast<TransferHandle>(arg));
      if (t && t->progressForm) t->progressForm->Refresh(*t);
      return;
    }
    case kSyncModuleProgress:
      if (d_.moduleProgress) d_.moduleProgress(arg);
      return;
    case kSyncOpenDataWindow:
    case kSyncExportExcel:
      break;
    default:
      return;
  }
  // A library without a data window cannot show or export a device: say so
  // rather than do nothing and let the caller take it for done.
  if (!d_.dataWindow.create) throw jq::Make(jq::kDataWindow);
  const int32_t devId = static_cast<int32_t>(arg);
  try {
    DataWindow* w = FindWindow(devId);
    const bool found = w != nullptr;
    if (found) {
      w->Reopen();  // a window that cannot show the device's data now says so
    } else {
      w = CreateWindow(devId);
    }
    if (code == kSyncOpenDataWindow) {
      if (!found) w->SetStorage(storage);
      // Shown in its normal state: neither minimised nor maximised.
      w->showNormal();
      w->raise();
      return;
    }
    const stExportOptions options = exportOptions_ ? *exportOptions_ : stExportOptions{};
    try {
      w->ExportToExcel(options);
    } catch (...) {
      // A window made only for this export does not stay behind unseen.
      if (!found) w->close();
      throw;
    }
    if (!found) w->close();
  } catch (const JQException&) {
    throw;  // the window's own failure (e.g. a workbook that could not be written) reaches the caller as it is
  } catch (...) {
    throw jq::Make(jq::kDataWindow);
  }
}

}  // namespace dortex::plugin

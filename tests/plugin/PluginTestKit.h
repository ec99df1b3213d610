#pragma once

// Shared parts of the framework tests: the fake transport loaded as the
// main program loads a transport, an in-process plug-in whose transfer
// records its steps, and a window that collects the posted messages.

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/loader/ModuleLoader.h"
#include "runtime/JQException.h"
#include "runtime/events/MessageQueue.h"
#include "runtime/events/OperatorPrompt.h"
#include "plugin/PluginLibrary.h"
#include "platform/db/Database.h"

// The fake transport of build/tests/modules, bound into an stKS.
class FakeLink {
 public:
  FakeLink() {
    module_ = ::dlopen(DORTEX_TEST_DIR "/modules/FakeLink.so", RTLD_NOW | RTLD_LOCAL);
    if (!module_) return;
    ks.Module = module_;
    dortex::app::ModuleLoader::BindTransportEntryPoints(module_, ks);
    feed_ = reinterpret_cast<void (*)(ChannelHandle, const uint8_t*, int32_t)>(::dlsym(module_, "FakeFeed"));
    waitReader_ = reinterpret_cast<int32_t (*)(ChannelHandle, int32_t)>(::dlsym(module_, "FakeWaitForReader"));
    cancels_ = reinterpret_cast<int32_t (*)(ChannelHandle, int32_t)>(::dlsym(module_, "FakeCancelCount"));
  }
  ~FakeLink() {
    for (ChannelHandle c : open_) ks.CloseChannel(c);
    if (module_) ::dlclose(module_);
  }
  bool Loaded() const { return module_ && feed_ && waitReader_ && cancels_; }
  // deaf: the channel ignores CancelOn (as the socket transports do).
  ChannelHandle Open(int32_t timeoutMs = 60000, bool deaf = false) {
    int32_t p[2] = {timeoutMs, deaf ? 1 : 0};
    ChannelHandle c = ks.OpenChannel(p);
    open_.push_back(c);
    return c;
  }
  void Feed(ChannelHandle c, std::vector<uint8_t> bytes) {
    feed_(c, bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  bool WaitForReader(ChannelHandle c, int ms = 10000) { return waitReader_(c, ms) != 0; }
  int CancelOns(ChannelHandle c) { return cancels_(c, 0); }
  int CancelOffs(ChannelHandle c) { return cancels_(c, 1); }

  stKS ks{};

 private:
  void* module_ = nullptr;
  std::vector<ChannelHandle> open_;
  void (*feed_)(ChannelHandle, const uint8_t*, int32_t) = nullptr;
  int32_t (*waitReader_)(ChannelHandle, int32_t) = nullptr;
  int32_t (*cancels_)(ChannelHandle, int32_t) = nullptr;
};

// What the steps of the test transfer did.
struct StepTrace {
  std::atomic<bool> inSave{false};   // command 24 has written and waits
  std::atomic<bool> release{false};  // lets command 24 go on
  std::mutex m;
  std::vector<int> steps;
  std::vector<std::thread::id> threads;
  void Add(int step) {
    std::lock_guard<std::mutex> lock(m);
    steps.push_back(step);
    threads.push_back(std::this_thread::get_id());
  }
};

// What a store on a full disk fails with: the heading and the server's
// message, whose path is long enough to push the cause past 127 characters.
inline std::string FullDiskStoreText() {
  return "Невозможно сохранить прибор в базе данных\nI/O error during \"write\" operation for file "
         "\"/home/operator/Документы/Дортекс/Базы данных/Котельная 12/read.fdb\"\n"
         "Error while trying to write to file\nNo space left on device";
}

// Command 17: Values[0] steps (3 by default), each reading one byte from the
// channel when there is one; Values[1] = n fails step n with a 200-character
// text (with ModuleParam1 set, the text of a store on a full disk). Command 19 asks the operator a question when Values[2] is set.
// Command 23 fails with a plain std::exception. Command 24 inserts a row
// (ID Values[3], NUM Values[4]) into table T through the store transaction,
// waits until the test releases it, then commits unless Values[2] is set.
class TraceThread : public dortex::plugin::ExchangeThread {
 public:
  explicit TraceThread(StepTrace* trace) : trace_(trace) {
    Handle(kCmdReadArchives, &TraceThread::Read_u);
    Handle(kCmdStoreArchive, &TraceThread::Store_u);
    Handle(kCmdExportDevice, [] () -> dortex::plugin::Step { throw std::runtime_error("boom"); });
    Handle(kCmdImportDevice, &TraceThread::Save_u);
  }

 private:
  dortex::plugin::Step Read_u() {
    using dortex::plugin::Step;
    const int32_t steps = command.Values[0] > 0 ? command.Values[0] : 3;
    if (step == -1) {
      phaseTotalOther = steps;
      pending.assign(steps, 0);
      SetProgressText("Чтение архива");
      showProgress = Scheduled() ? 0 : 1;
      cancelEnabled = 1;
      SetProgressRange(dortex::plugin::kPhaseOther);
      ReportProgress();
      step = 0;
      return Step::Next;
    }
    if (trace_) trace_->Add(step);
    if (command.Values[1] != 0 && step == command.Values[1])
      throw JQException(jq::kCommandFailed, command.ModuleParam1 ? FullDiskStoreText() : std::string(200, 'x'));
    if (KS()) {
      uint8_t request = static_cast<uint8_t>(step), answer = 0;
      ChannelClear();
      ChannelWrite(&request, 1);
      ChannelRead(&answer, 1);
    }
    if (!pending.empty()) pending.pop_back();
    StepProgress();
    if (Scheduled()) ReportProgress();
    return ++step < steps ? Step::Next : Step::Done;
  }
  dortex::plugin::Step Save_u() {
    try {
      SqlUpd().SetSQL("insert into T (ID, NUM) values (:ID, :NUM)");
      SqlUpd().ParamByName("ID") = command.Values[3];
      SqlUpd().ParamByName("NUM") = command.Values[4];
      SqlUpd().ExecQuery();
      if (trace_) {
        trace_->inSave = true;
        while (!trace_->release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (!command.Values[2]) CommitStore();
    } catch (const EIBError& e) {
      throw dortex::plugin::StoreError(e);
    }
    return dortex::plugin::Step::Done;
  }
  dortex::plugin::Step Store_u() {
    if (command.Values[2]) {
      asking = true;
      dortex::BoxRequest r;
      r.text = "Прибор не определен. Занести его в базу?";
      r.caption = "Подтвердите";
      r.kind = dortex::BoxKind::Question;
      r.buttons = dortex::BoxButtons::YesNo;
      r.defaultAnswer = dortex::BoxAnswer::No;
      answer = dortex::ShowBox(r);
    }
    return dortex::plugin::Step::Done;
  }

 public:
  dortex::BoxAnswer answer = dortex::BoxAnswer::Ok;
  std::atomic<bool> asking{false};  // the store step is asking the operator

 private:
  StepTrace* trace_;
};

inline dortex::plugin::PluginDescriptor TraceDescriptor(StepTrace* trace) {
  dortex::plugin::PluginDescriptor d;
  d.typeId = 950;
  d.familyName = "Тест";
  d.deviceName = "Тест";
  d.models = {1, 2, 3};
  d.methods = 7;
  d.baudWord = 0x0B002B40;
  d.adapters = 1;
  d.makeTransfer = [trace] { return std::make_unique<TraceThread>(trace); };
  return d;
}

// The caller's window: a queue that collects what the transfer posts.
class Window {
 public:
  // The next message with this number, skipping others (kept in `seen`).
  bool WaitFor(uint32_t msg, Message& out, int ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      Message m;
      if (!queue.GetFor(m, left)) return false;
      seen.push_back(m);
      if (m.msg == msg) {
        out = m;
        return true;
      }
    }
  }
  size_t Count(uint32_t msg) const {
    size_t n = 0;
    for (const auto& m : seen) n += m.msg == msg;
    return n;
  }
  MessageQueue queue;
  std::vector<Message> seen;
};

// A database pointer for transfers of tests that store nothing.
inline TIBDatabase* FakeDb() {
  static TIBDatabase never;  // never opened
  return &never;
}

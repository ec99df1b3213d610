/*
 * Carries out a planned read and ends it again. LaunchRead moves the plan into an ActiveRead,
 * opens channel, database connection and module transfer through StartReadTransfer, and puts the
 * running read into the ReadList. EndSimpleRead later finds it by the key in the module's result,
 * and ReleaseRead gives everything back in reverse order of use. The host's count of running reads
 * rises once a read is in the list and falls when a counted read is released. The rest are helpers
 * for message boxes, progress calls, the connections query and the list of rates.
 */
#include "app/reads/ReadTransfer.h"

#include <QApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/loader/ModuleLoader.h"
#include "runtime/JQException.h"

namespace dortex::app {

IReadHost::~IReadHost() = default;

// Every start disables the actions of kReadActionMask, and the end of any
// read or write enables every action again, other reads running or not.
void IReadHost::ReadStarted() {
  ++runningReads_;
  EnableActions(kReadActionMask);
}

void IReadHost::ReadEnded() {
  // The test keeps the count at zero or above when an end arrives without a counted start.
  if (runningReads_ > 0) --runningReads_;
  EnableActions(0);
}

// Gives the read a connection of its own to the main database's name, so closing it after the read
// leaves the main connection open. Throws when there is no main database; errors of Open pass
// through as well.
std::unique_ptr<TIBDatabase> OpenReadDatabase(IReadHost& host) {
  TIBDatabase* main = host.MainDatabase();
  if (!main) throw JQException(jq::kCommandFailed, "Невозможно открыть БД.");
  auto db = std::make_unique<TIBDatabase>(main->DatabaseName());
  db->Open();
  return db;
}

// Swallows errors of Close because it runs inside catch blocks, where a new exception would hide
// the first. A null pointer is accepted, so a second release does nothing.
void CloseReadDatabase(std::unique_ptr<TIBDatabase>& db) {
  if (!db) return;
  try {
    if (db->Connected()) db->Close();
  } catch (...) {
  }
  db.reset();
}

void OpenReadTransfer(ActiveRead& r, IReadHost& host, IMessageSink* window, ChannelRecord& channel,
                      int waitAfterOpenMs) {
  try {
    // Kind -1 means that the module gets no channel and works from the link fields; ChannelKey
    // then goes in as 0.
    if (channel.kind >= 0) {
      if (!r.ks || !r.ks->OpenChannel) throw JQException(jq::kNoChannel, "Нет порта или порт не открыт");
      r.channel = r.ks->OpenChannel(channel.Params());
      if (waitAfterOpenMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitAfterOpenMs));
    }
    r.db = OpenReadDatabase(host);
    r.callerId = host.CallerIdBytes();
    if (r.plan) r.params.Link = r.plan->link;
    r.params.Database = r.db.get();
    r.params.ChannelKey = reinterpret_cast<uintptr_t>(r.channel);
    r.params.NewKey = 0;
    r.params.Window = window;
    r.params.KS = r.ks;
    r.params.UBP = r.ubp;
    // This points into r, so r must stay where it is while the transfer runs. The ReadList holds
    // it by unique_ptr, so the list may grow without moving it.
    r.params.CallerId = r.callerId.data();
    if (r.plan) r.params.ViaRelay = r.plan->viaRelay;
    r.transfer = r.ubp && r.ubp->InitTransfer ? r.ubp->InitTransfer(&r.params) : nullptr;
    if (!r.transfer) throw JQException(jq::kCommandFailed, "Библиотека прибора не начала обмен.");
    r.key = r.params.ChannelKey;  // a transfer without a channel is keyed by its worker
  } catch (...) {
    // ReleaseRead tests each handle, so it can clean up after a failure at any of the steps above.
    ReleaseRead(r, true);
    throw;
  }
}

void StartReadTransfer(ActiveRead& r, IReadHost& host, IMessageSink* window, ChannelRecord& channel,
                       const stFunctionParams& cmd, int waitAfterOpenMs) {
  OpenReadTransfer(r, host, window, channel, waitAfterOpenMs);
  try {
    // The module gets a pointer to a copy, so nothing it writes there reaches the caller's record.
    stFunctionParams copy = cmd;
    r.ubp->ExecuteFunctionUBP(r.transfer, &copy);
  } catch (...) {
    ReleaseRead(r, true);
    throw;
  }
}

// The functions keep the bare loader pointer, so the loader must outlive them. With no loader they
// return null, which PlanReadStart turns into a refusal.
ReadLookups LoaderLookups(ModuleLoader* loader) {
  ReadLookups l;
  l.findByAdapter = [loader](const std::string& family, int32_t code) -> stUBP* {
    return loader ? loader->FindModuleByAdapter(family, code) : nullptr;
  };
  l.transport = [loader](int32_t kind) -> stKS* { return loader ? loader->GetTransport(kind) : nullptr; };
  return l;
}

ActiveRead* LaunchRead(ReadList& reads, IReadHost& host, IMessageSink* window, std::unique_ptr<ReadStartPlan> plan,
                       const stFunctionParams& cmd, bool nameDatabase) {
  auto read = std::make_unique<ActiveRead>();
  read->ks = plan->transport;
  read->ubp = plan->module;
  // Moving the unique_ptr leaves the plan object in place, so this reference and the link's text
  // pointers stay valid. The wait has to be read before the move, as plan is null after it.
  ChannelRecord& channel = plan->channel;
  const int wait = plan->waitAfterOpenMs;
  read->plan = std::move(plan);
  try {
    StartReadTransfer(*read, host, window, channel, cmd, wait);
  } catch (const std::exception& e) {
    // A database error can show two boxes, first the general text and then the details. The read
    // has been released by now, so nothing stays open while they are shown.
    if (nameDatabase && dynamic_cast<const EIBError*>(&e)) ShowReadBox(BoxKind::Error, "Невозможно открыть БД.");
    ShowReadBox(BoxKind::Error, e.what());
    return nullptr;
  }
  // Set after a successful start, so a failed one does not lower the host's count later.
  read->counted = true;
  ActiveRead& added = reads.Add(std::move(read));
  host.ReadStarted();
  return &added;
}

// The transfer ends before its channel closes, as the module may still use the channel, and the
// database goes last. Handles are cleared on the way, so a second call finds nothing to do. An
// error in one step is swallowed so that the next steps still run.
void ReleaseRead(ActiveRead& r, bool endTransfer) {
  if (endTransfer && r.transfer && r.ubp && r.ubp->DeInitTransfer) {
    try {
      r.ubp->DeInitTransfer(r.transfer);
    } catch (...) {
    }
  }
  r.transfer = nullptr;
  if (r.channel && r.ks && r.ks->CloseChannel) {
    try {
      r.ks->CloseChannel(r.channel);
    } catch (...) {
    }
  }
  r.channel = nullptr;
  CloseReadDatabase(r.db);
}

ActiveRead* ReadList::Find(uintptr_t key) const {
  for (const auto& r : reads_)
    if (r->key == key) return r.get();
  return nullptr;
}

void ReadList::ReleaseAll(IReadHost* host) {
  // The list is emptied first, so a Find or Take reached from a release or from ReadEnded no
  // longer sees these reads.
  auto reads = std::move(reads_);
  reads_.clear();
  for (auto& r : reads) {
    ReleaseRead(*r, true);
    if (r->counted && host) host->ReadEnded();
  }
}

ActiveRead& ReadList::Add(std::unique_ptr<ActiveRead> r) {
  reads_.push_back(std::move(r));
  return *reads_.back();
}

// Hands ownership to the caller, so a read can be taken and released just once. An unknown key
// gives null.
std::unique_ptr<ActiveRead> ReadList::Take(uintptr_t key) {
  for (auto it = reads_.begin(); it != reads_.end(); ++it)
    if ((*it)->key == key) {
      auto r = std::move(*it);
      reads_.erase(it);
      return r;
    }
  return nullptr;
}

void ShowReadBox(BoxKind kind, const std::string& text, const std::string& caption) {
  BoxRequest r;
  r.kind = kind;
  r.text = text;
  // An information box has an empty caption.
  r.caption = !caption.empty() ? caption
              : kind == BoxKind::Error   ? "Ошибка"
              : kind == BoxKind::Warning ? "Предупреждение"
                                         : " ";
  r.topmost = true;
  ShowBox(r);
}

bool AskReadQuestion(const std::string& text) {
  BoxRequest r;
  r.kind = BoxKind::Question;
  r.buttons = BoxButtons::YesNo;
  r.caption = "Подтвердите";
  r.text = text;
  r.defaultAnswer = BoxAnswer::No;
  r.topmost = true;
  return ShowBox(r) == BoxAnswer::Yes;
}

void EndSimpleRead(ReadList& reads, IReadHost* host, uintptr_t code, stTransferResult* r, uintptr_t okCode,
                   const char* okText) {
  if (!r) return;
  // The library's text is copied before the transfer that holds it ends.
  const std::string error = code == kCmdError ? std::string(r->ErrorText) : std::string();
  // Done: said while the line is still held; a break says nothing.
  if (code == okCode) ShowReadBox(BoxKind::Information, okText, " ");
  if (auto read = reads.Take(r->ChannelKey)) {
    ReleaseRead(*read, true);
    if (read->counted && host) host->ReadEnded();
  } else if (r->UBP && r->UBP->DeInitTransfer && r->Transfer) {
    r->UBP->DeInitTransfer(r->Transfer);
  }
  // Shown after the release, so the line and the database are free while the box waits for the
  // operator.
  if (code == kCmdError) ShowReadBox(BoxKind::Error, error);
}

// The address of the function to call travels in lparam; 0 means that there is none. Exceptions
// stop here instead of passing into the code that delivered the message.
void CallProgress(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (auto f = reinterpret_cast<TSyncroFunc>(lparam)) {
    try {
      f(static_cast<intptr_t>(wparam), static_cast<int32_t>(msg), nullptr);
    } catch (...) {
    }
  }
}

std::string ConnectionsSql(bool byMethod, int sortColumn) {
  std::string sql =
      "select C.ID, C.DEV_ID, C.STATE, C.DATELASTREAD, D.DEV_NUM, M.DLL_ID, M.NUM_MASK, M.MODEL_NAME, "
      "P1.PTRPST_NAME as DEV_PTR, P2.PTRPST_NAME as DEV_PST, CP.DEVICE, CP.NUMBER, CP.DISABLECONNECTION "
      "from CONNECTIONS C left join DEVICES D on D.DEV_ID = C.DEV_ID left join DEVMODELS M on M.MODEL_ID = "
      "D.MODEL_ID left join PTRPST P1 on P1.PTRPST_ID = D.PTR_ID left join PTRPST P2 on P2.PTRPST_ID = D.PST_ID "
      "left join CONNECTPARAMS CP on CP.CON_ID = C.ID ";
  // The caller must bind :METHOD when byMethod is set. The condition also drops connections
  // without a CONNECTPARAMS row, which the left join would otherwise keep.
  if (byMethod) sql += "where CP.METHOD = :METHOD ";
  // The numbers count the selected columns: 9 is DEV_PTR and 12 is CP.NUMBER. Any other sortColumn
  // falls back to 12, so a change to the select list must keep these positions.
  sql += sortColumn == 9 ? "order by 9" : "order by 12";
  return sql;
}

// Bit i of allowedBits admits kBaudRates[i]. defaultPos is a position in the returned list, not a
// bit: bits 1, 2 and 4 with defaultIndex 4 give three rates and position 2. It stays -1 when the
// default rate is not allowed.
std::vector<int32_t> AllowedRates(uint32_t allowedBits, int defaultIndex, int& defaultPos) {
  std::vector<int32_t> rates;
  defaultPos = -1;
  for (int i = 0; i < 18; ++i) {
    if (!(allowedBits & (1u << i))) continue;
    if (i == defaultIndex) defaultPos = static_cast<int>(rates.size());
    rates.push_back(kBaudRates[i]);
  }
  return rates;
}

}  // namespace dortex::app

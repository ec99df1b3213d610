#pragma once

// One read or write that a read window started and that has not ended yet:
// its channel, its own database connection, the plug-in's transfer and the
// records handed to it. The windows keep them by channel key until the
// plug-in's end message has been handled.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/reads/ReadHost.h"
#include "app/reads/ReadStart.h"
#include "platform/db/Database.h"
#include "runtime/Plugin.h"
#include "runtime/events/OperatorPrompt.h"

namespace dortex::app {

struct ActiveRead {
  std::unique_ptr<ReadStartPlan> plan;  // keeps the texts the transfer record points at
  std::unique_ptr<TIBDatabase> db;
  stKS* ks = nullptr;
  ChannelHandle channel = nullptr;  // opened here; null when the module opens its own
  stUBP* ubp = nullptr;             // the library that runs the transfer now
  TransferHandle transfer = nullptr;
  uintptr_t key = 0;
  stTransferParams params;
  std::array<uint8_t, 10> callerId{};
  // The plug-ins a device was handed on from: it does not go back to one of
  // them (two plug-ins that each name the other would pass it on for ever).
  std::vector<const stUBP*> handedFrom;
  bool counted = false;     // counted in the host's running reads
};

class ReadList;

// A new database connection on the main connection's database (its user,
// password and character set come from the same settings). Throws on failure.
std::unique_ptr<TIBDatabase> OpenReadDatabase(IReadHost& host);

// Closes and frees such a connection; a failure to close is passed over
// (the connection is given up either way).
void CloseReadDatabase(std::unique_ptr<TIBDatabase>& db);

// Opens the channel of `channel` (kind -1: none) through `r.ks`, the read's
// connection and the transfer of `r.ubp`, without starting a command in it;
// on failure everything opened is closed again and the failure passes on.
// Safe on a worker thread: it touches `r` and the host's fixed data only.
void OpenReadTransfer(ActiveRead& r, IReadHost& host, IMessageSink* window, ChannelRecord& channel,
                      int waitAfterOpenMs = 0);

// Opens the channel of `channel` (kind -1: none) through `r.ks`, the read's
// connection, the transfer of `r.ubp`, and starts `cmd` in it. The transfer
// record gets the database, key, window, stKS, stUBP and the plan's link
// fields. On any failure everything opened is closed again and the failure
// passes on (a transfer the library does not create fails with 1003).
void StartReadTransfer(ActiveRead& r, IReadHost& host, IMessageSink* window, ChannelRecord& channel,
                       const stFunctionParams& cmd, int waitAfterOpenMs = 0);

// The lookups of a start over the loaded libraries (none when null).
ReadLookups LoaderLookups(ModuleLoader* loader);

// Carries a start's plan out: the plan's channel, the read's connection and
// the transfer of the plan's library with cmd (StartReadTransfer). The read
// joins `reads` and counts as running; a failure shows its box (with
// `nameDatabase`, a database that does not open says so first), leaves
// nothing open and gives null.
ActiveRead* LaunchRead(ReadList& reads, IReadHost& host, IMessageSink* window, std::unique_ptr<ReadStartPlan> plan,
                       const stFunctionParams& cmd, bool nameDatabase);

// Ends what a read holds: the transfer (when `endTransfer`), the channel and
// the connection. Failures are ignored.
void ReleaseRead(ActiveRead& r, bool endTransfer);

// The reads a window keeps.
class ReadList {
 public:
  ActiveRead* Find(uintptr_t key) const;
  ActiveRead& Add(std::unique_ptr<ActiveRead> r);
  std::unique_ptr<ActiveRead> Take(uintptr_t key);
  size_t size() const { return reads_.size(); }
  // Ends every read still running (before its libraries are unloaded).
  void ReleaseAll(IReadHost* host);
  const std::vector<std::unique_ptr<ActiveRead>>& all() const { return reads_; }

 private:
  std::vector<std::unique_ptr<ActiveRead>> reads_;
};

// A message box of the read windows: system-modal, topmost, no owner.
// The caption is the kind's usual one when not given: "Ошибка",
// "Предупреждение", none for an information box.
void ShowReadBox(BoxKind kind, const std::string& text, const std::string& caption = "");
// A Yes/No question; true on Yes.
bool AskReadQuestion(const std::string& text);

// The end of a write or clearing (message 1126 of its transfer): okCode
// shows okText, then the read of the result's key releases channel,
// connection and transfer; code 2 shows the library's text after that; a
// break (1) shows nothing.
void EndSimpleRead(ReadList& reads, IReadHost* host, uintptr_t code, stTransferResult* r, uintptr_t okCode,
                   const char* okText);
// Message 1127 or 1128: the library's progress function with the transfer.
void CallProgress(uint32_t msg, uintptr_t wparam, intptr_t lparam);

// The connections list of the read dialogs (main connection): C.ID, C.DEV_ID,
// C.STATE, C.DATELASTREAD, DEV_NUM, DLL_ID, NUM_MASK, MODEL_NAME, DEV_PTR,
// DEV_PST, DEVICE, NUMBER, DISABLECONNECTION, ordered by column 9
// (consumer) for sortColumn 9 and by 12 (phone number) for any other.
std::string ConnectionsSql(bool byMethod, int sortColumn);

// The rates of a baud word's bits 0-17 in table order, and the position of
// the default index among them (-1 when the default rate is not allowed).
std::vector<int32_t> AllowedRates(uint32_t allowedBits, int defaultIndex, int& defaultPos);

}  // namespace dortex::app

#pragma once

// The scheduler of the connection table: which connections fall due, the
// start of their reads (the link and plug-in chosen as for a manual read),
// the reads running with their attempts and watchdog, the links in use and
// the end of each read, a module's meters handed to their plug-ins included.
// No widgets: the connection window drives it with its timer and hands it
// the plug-ins' messages; the clock is given, so a test can move time.
//
// The decisions run on the owner's thread; what may take long does not: a
// start marks its link, shows "Соединение" and opens channel, database
// connection and transfer on a worker, and so does a read handed to another
// plug-in end its transfer and make the other's; the end of a read leaves ending the
// transfer, closing its channel (only then: a plug-in keys its transfers by
// the channel's handle, which a new channel may get once this one is
// closed), asking the journal for the analyser's findings and closing the
// read's database connection to a worker, and frees the link when that is
// done. A transfer whose worker does not end keeps its channel and
// connection open. The transfers that store a module's meters are made and
// ended on workers too. The states of a pass are written by a writer of
// their own. The workers' ends come back as messages to the same sink the
// plug-ins post to.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/reads/ReadHost.h"
#include "app/reads/ReadStart.h"
#include "app/sched/ReadTimes.h"
#include "app/sched/RelayLists.h"
#include "runtime/Plugin.h"
#include "platform/db/Database.h"
#include "runtime/events/MessageQueue.h"

class TIBDatabase;

namespace dortex::app {

struct ActiveRead;

// Message of a finished start (the worker that opened the channel): wParam
// the connection ID.
inline constexpr uint32_t kMsgReadOpened = kMsgUser + 210;
// Message of a read released by a worker: wParam the connection ID, lParam
// the state it ends in.
inline constexpr uint32_t kMsgReadReleased = kMsgUser + 211;
// Message of states written: the rows whose stored columns changed are
// read again.
inline constexpr uint32_t kMsgStatesWritten = kMsgUser + 212;
// Message of the rows a worker read for the window's tick.
inline constexpr uint32_t kMsgRowsLoaded = kMsgUser + 213;
// Message of a store's transfer made by a worker: wParam the store's
// number, lParam the transfer (0: none was made).
inline constexpr uint32_t kMsgStoreOpened = kMsgUser + 214;
// Message of a store's transfer ended by a worker: wParam the store's number.
inline constexpr uint32_t kMsgStoreReleased = kMsgUser + 215;

// One row of the connection table as the tick sees it.
struct ConnectionRow {
  int32_t id = 0;
  int32_t state = 0;
  TDateTime lastRead = 0;  // 0: never (NULL)
  bool hasParams = false;
  bool disabled = false;
  int32_t attempts = 0;
  ReadSchedule schedule;
  int32_t paramId = 0;
  std::string method, device, adapter, port, modemName, adapterId, number, baud;
  int32_t devPort = 0, dataPort = 0, portIndex = 0, serverPort = 0, lineAddress = 0, readAllDevices = 0;
  int32_t devId = 0;  // the device read last
  bool readNecessary = false, readDays = false, readHours = false, useBif = false, rs485 = false, softRxTx = false;
};

// An entry of the active reads: a read running, opening or waiting for its
// next attempt.
struct ActiveReadEntry {
  int32_t id = 0;
  double progress = -1;
  int32_t attempt = 1;
  int64_t lastHeard = 0;  // seconds of the clock; 0: not watched yet
};

// What the scheduler needs of its surroundings besides the read host.
struct SchedOptions {
  std::function<TDateTime()> clock;            // local time
  std::function<int32_t()> maxReads;           // GlobalMaxQueryConnections
  std::function<bool(int32_t)> hasFindings;    // unused when null: the journal is asked
  std::string sortColumn = "METHOD";           // queue order (a column of the grid)
};

// The queue order by a field of the connection grid ("NUMBER",
// "MODEL_NAME", "DEV_PTR", ... or a CONNECTPARAMS column); false for a field
// the queue cannot follow.
bool QueueOrderKnown(const std::string& field);

// The start of a connection's scheduled read: the module of its device
// family and adapter, the channel record of its link and the command
// record's fields (the link fields of the modem-adapter modules included).
// Pure: nothing is opened. A start the link or the loaded libraries refuse
// gives the refusal's text; a baud or address that is no number throws
// ReadInputError.
std::unique_ptr<ReadStartPlan> PlanScheduledStart(const ConnectionRow& row, const ReadLinkSettings& settings,
                                                  const ReadLookups& lookups, stFunctionParams& cmd);

class SchedEngine {
 public:
  // `db` is the main connection; `sink` is where the transfers post (the
  // owner hands those messages back to HandleMessage on its thread).
  SchedEngine(IReadHost& host, TIBDatabase& db, IMessageSink* sink, SchedOptions options);
  ~SchedEngine();
  // Ends every read and store still running (before the libraries go).
  void EndAll();
  SchedEngine(const SchedEngine&) = delete;
  SchedEngine& operator=(const SchedEngine&) = delete;

  // Program start: every row that is not at 9, 10, 11, 17 or 18 back to 1.
  void ResetUnfinishedStates();
  // Every connection back to 1 with no last read.
  void RestartPolling();

  void SetRunning(bool running) { running_ = running; }
  bool Running() const { return running_; }
  // While set (a connection-table import or export), the tick does nothing.
  void SetBusy(bool busy) { busy_ = busy; }
  // The queue follows the grid's sort: its field and direction (an unknown
  // field gives the default order). Rows are taken in this order from the
  // next load on.
  void SetQueueOrder(const std::string& field, bool ascending);

  // One pass of the scheduler. Never throws: a failure is logged and the
  // next tick tries again. Returns false when the pass failed.
  bool Tick();
  // The window's tick: the rows are read on a worker and the pass runs on
  // this thread when they are there (kMsgRowsLoaded); while they are being
  // read, a tick does nothing.
  void TickInBackground();

  // 1126 (transfer ended), 1131 (progress), kMsgReadOpened,
  // kMsgReadReleased and kMsgStatesWritten; false for other messages.
  bool HandleMessage(const Message& m);

  // The window's read command: the rows at rest are queued and started.
  void ReadNow(const std::vector<int32_t>& ids);
  // The window's break command and the watchdog: the transfer is broken
  // and its channel closed when it has ended; the state becomes 11. A break
  // by the operator is not retried.
  void Break(int32_t id, bool byOperator);

  // Writes the state (bound values); the date when not 0, DEV_ID when
  // above 0. The same state again writes nothing. 9, 10, 11 and 18 end the
  // connection's active-read entry. Inside a pass (a tick, a message, a
  // read or break command) the writes are kept and handed to the writer
  // together when the pass ends, outside one at once; the writer puts each
  // pass's writes into the database in one transaction (FlushStates waits
  // for it), and until then they stand in the rows loaded. A failure (11,
  // 16, 17) with a reason keeps the reason for the row (shown with it).
  void SetNewState(int32_t id, int32_t state, TDateTime date, int32_t devId, const std::string& reason = {});
  // Why the connection's last read failed or was refused; empty once a read
  // stored its data or the polling was restarted.
  std::string FailureReason(int32_t id) const;
  // A row as the engine knows it now (the state a progress message showed
  // included); none when it is not loaded.
  const ConnectionRow* RowOf(int32_t id) const;
  // The states the database does not hold yet, by connection: the phases
  // the progress messages showed (written with the next tick) and the
  // states on their way to the writer.
  std::map<int32_t, int32_t> UnwrittenStates() const;

  // Waits until the states written so far are in the database.
  void FlushStates();

  // Active reads and links in use.
  size_t ActiveCount() const { return entries_.size(); }
  // Reads holding a link or a transfer now (retries waiting excluded).
  size_t RunningCount() const;
  const ActiveReadEntry* Entry(int32_t id) const;
  bool TryNextAttempt(int32_t id);
  bool IsResourceInUse(const std::string& name) const;
  std::vector<std::string> ResourcesInUse() const;
  // Reads whose transfers have not ended yet (stores of a module included).
  size_t OpenTransfers() const;
  // Starts whose channel is being opened now.
  size_t OpeningCount() const;
  // The relay records of the stores running now, and the relay counter (one
  // more for every meter a module read, whether or not it was relayed).
  const RelayLists& Relays() const { return relays_; }
  int32_t RelayCounter() const { return relayCounter_; }

  // Called after a row's state, progress or attempt changed; `reload` when
  // the row's stored columns besides its state and last read changed too
  // (the device read), so that the window reads the row again; otherwise
  // the window shows it from RowOf and Entry.
  std::function<void(int32_t id, bool reload)> onRowChanged;
  // The text of the status bar's first panel while a channel opens.
  std::function<void(const std::string&)> onStatusText;
  // An error box ("Ошибка"): a meter no plug-in takes, or a plug-in that
  // failed to take over a read or a module's meter; shown when the pass
  // that met it has ended.
  std::function<void(const std::string&)> onErrorBox;

  const std::vector<ConnectionRow>& Rows() const { return rows_; }
  // Reloads the rows (one pass over the tables).
  void LoadRows();

 private:
  struct Read;
  struct Store;
  class Workers;
  class Writer;
  // A device read stored, its transfer being ended by a worker: what its
  // final state takes.
  struct Ending {
    TDateTime date = 0;
    int32_t devId = 0;
  };
  struct StateWrite {
    int32_t id = 0, state = 0, devId = 0;
    TDateTime date = 0;
  };
  // The phase a progress message shows: kept in the row and written with
  // the next tick's states, not once per message.
  void ShowProgressState(int32_t id, int32_t state);
  void Changed(int32_t id, bool reload);
  // Rows read from the database, with the writes that were not in it yet.
  struct RowSet {
    std::vector<ConnectionRow> rows;
    std::map<int32_t, size_t> index;
    std::vector<StateWrite> pending;
    bool failed = false;  // the read failed
  };
  // Reads them in the queue order of the grid's field; any thread (the
  // writes not in the database yet are the caller's to take, before).
  void ReadRows(TIBDatabase& db, const std::string& sortColumn, bool ascending, RowSet& out) const;
  // The rows read, with the states written since (`since`, in order) over them.
  void UseRows(RowSet&& set, const std::vector<StateWrite>& since);
  // The phases the progress messages showed go to the writer.
  void FlushProgressStates();
  // The tick's walk over the rows loaded.
  bool Walk();
  void RowsLoaded();
  // A pass of the engine on the owner's thread: the state writes it makes
  // are written when the outermost pass ends.
  class Pass {
   public:
    explicit Pass(SchedEngine& e) : e_(e) { ++e_.passDepth_; }
    ~Pass();
    Pass(const Pass&) = delete;
    Pass& operator=(const Pass&) = delete;

   private:
    SchedEngine& e_;
  };
  void WriteStates();
  void ErrorBox(const std::string& text);

  int64_t NowSeconds() const;
  ConnectionRow* Row(int32_t id);
  ActiveReadEntry& EntryFor(int32_t id);
  void RemoveEntry(int32_t id);
  void CheckReadTimeout(int32_t id);
  void StartRead(ConnectionRow& row);
  void Opened(int32_t id);
  void Finished(uint32_t code, stTransferResult* r);
  void Redirect(Read& read, stUBP* target);
  void ReadFailed(Read& read, bool retry, const std::string& reason);
  void DeviceRead(Read& read, stTransferResult* r);
  void ModuleRead(Read& read, stTransferResult* r);
  bool StartStore(Read& read, const stDeviceParams& e, int place);
  void StoreOpened(uint64_t serial, TransferHandle transfer);
  void StoreEnded(uint32_t code, stTransferResult* r);
  // Ends the store's transfer on a worker; its message frees the store.
  void EndStore(Store& s);
  void StoreReleased(uint64_t serial);
  void StoreFailed(Store& s, const std::string& why);
  // Leaves the end of the read to a worker: the transfer, then the channel
  // and the database connection; its message frees the link. `read` is
  // gone afterwards. With `stored` set the worker asks for the analyser's
  // findings of `devId` and its message writes the read's state.
  void EndRead(Read& read, bool stored = false, int32_t devId = 0);
  // The end of a read's transfer, channel and database connection on a
  // worker; its message frees the link (and writes a stored read's state).
  void EndTransfer(int32_t id, const std::string& resource, const stTransferResult* result,
                   std::unique_ptr<ActiveRead> r, bool stored, int32_t devId);
  void Released(int32_t id, int32_t state);
  void FinishModule(Read& read);
  void ModuleReadEnded(Read& read);
  void ReleaseResource(int32_t id, const std::string& name);
  // A module's meters write the state in their order, the stores' results
  // theirs as they come: the last one written stands.
  void WriteLast(Read& read, int32_t state, int32_t devId, const std::string& reason = {});
  int32_t Findings(Read& read, int32_t devId);
  void Exec(const std::string& sql, const DbParams& params = {});
  Read* ReadOf(int32_t id);
  Read* ReadOfTransfer(void* transfer);

  IReadHost& host_;
  TIBDatabase& db_;
  IMessageSink* sink_;
  SchedOptions options_;
  bool ascending_ = true;
  bool running_ = false, busy_ = false, ticking_ = false;
  int32_t relayCounter_ = 0;
  std::vector<ConnectionRow> rows_;
  std::map<int32_t, size_t> rowIndex_;
  std::vector<ActiveReadEntry> entries_;
  std::vector<std::pair<int32_t, std::string>> used_;
  std::vector<std::unique_ptr<Read>> reads_;
  std::vector<std::unique_ptr<Store>> stores_;
  RelayLists relays_;  // a record is freed when its store has ended
  int passDepth_ = 0;
  std::vector<StateWrite> stateWrites_;  // kept until the pass ends
  std::map<int32_t, size_t> stateWriteIndex_;
  std::map<int32_t, int32_t> progressStates_;  // shown, written by the next tick
  std::map<int32_t, std::string> reasons_;     // why the last read failed
  std::vector<std::string> boxes_;             // errors to show when the pass ends
  std::vector<int32_t> reload_;                // rows to read again once written
  std::map<int32_t, Ending> ending_;
  // Reads whose end a worker carries out, with the link each holds and the
  // result block of its transfer (null: no 1126 of it came); a 1126 that
  // names the block is not read (the block goes with the transfer).
  struct Releasing {
    int32_t id = 0;
    std::string resource;
    const stTransferResult* result = nullptr;
  };
  std::vector<Releasing> releasing_;
  // The same for the stores being ended.
  std::vector<const stTransferResult*> endedResults_;
  uint64_t storeSerial_ = 0;
  std::atomic<bool> stopping_{false};  // EndAll: the workers give up waiting for transfers
  bool refreshDevices_ = false;  // a read stored since the list was refreshed
  std::unique_ptr<Workers> workers_;
  std::unique_ptr<Writer> writer_;
  bool loading_ = false;                   // a worker reads the rows for a tick
  std::vector<StateWrite> sinceLoad_;      // states set while it reads
  std::unique_ptr<TIBDatabase> loadDb_;    // its connection (the workers' only)
  // The rows a worker read, handed over by one exchange.
  std::atomic<RowSet*> loaded_{nullptr};
};

}  // namespace dortex::app

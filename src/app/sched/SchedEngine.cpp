#include "app/sched/SchedEngine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

#include "app/loader/ModuleLoader.h"
#include "app/reads/ModuleMeters.h"
#include "app/reads/ReadStart.h"
#include "app/reads/ReadTransfer.h"
#include "app/sched/HandOff.h"
#include "runtime/JQException.h"
#include "runtime/ModuleResults.h"
#include "runtime/TextUtil.h"
#include "platform/db/DbHelpers.h"

namespace dortex::app {

namespace {

bool IsModule(int32_t dll) { return dll == 6 || dll == 7 || dll == 13 || dll == 16 || dll == 18; }
// The plug-ins of one meter, whose result names the device they stored.
bool IsDevicePlugin(int32_t dll) {
  return (dll >= 1 && dll <= 23) && !IsModule(dll) && dll != 5 && dll != 9;
}

// Older method and device texts read as the current ones.
std::string CurrentMethod(const std::string& m) {
  if (m == "Локальный") return kMethodNames[0];
  if (m == "Модем") return kMethodNames[1];
  if (m == "Ethernet" || m == "Ethernet (Moxa)" || m == "Moxa NPort 5xxx, ЦЯС-xx.01" || m == "ЦЯС-485.02")
    return kMethodNames[2];
  return m;
}

void CurrentDevice(std::string& device, std::string& adapter) {
  if (device == "НРВ-Н, ЖЮ-Н, VA-Z, ЩЮ") {
    device = kNrvFamily;
    adapter = "Прямое подключение";
  } else if (device == "Адаптер модема") {
    device = kNrvFamily;
    adapter = "Адаптер модема (ЯЖ-01)";
  } else if (device == "Адаптер линии") {
    device = kNrvFamily;
    adapter = "Адаптер линии (ЦЯ-01)";
  }
}

std::string Trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// The device a device plug-in stored.
int32_t StoredDevId(const stTransferResult* r) {
  const auto* d = static_cast<const stStoredDevice*>(r->Device);
  if (d && d->DevId > 0) return d->DevId;
  return r->Command ? r->Command->DevId : 0;
}

}  // namespace

// A start of the scheduler, from the mark of its link to the end of its
// transfer (and of the stores of a module's meters).
struct SchedEngine::Read {
  int32_t id = 0;
  std::string resource;  // the link it marked in use
  std::unique_ptr<ActiveRead> r;  // database connection, channel, transfer, plan
  stFunctionParams cmd;
  int waitMs = 0;
  bool opening = true;
  std::string openError;
  bool breaking = false, byOperator = false;
  bool redirected = false;
  bool finishing = false;   // command 21 sent to the module
  int storesRunning = 0;    // stores of the module's meters not ended yet
  bool moduleDone = false;  // the module's result 17 was handled
  bool moduleEnded = false; // the module has finished (its transfer, channel and link end then)
  bool linkHanded = false;  // they were handed to a worker to end
  bool anyRead = false;     // a meter of the module was read
  // The state a module's meters and their stores wrote last, and the last
  // device named.
  int32_t last = 0, lastDev = 0;
  std::string reason;       // why it was broken, or why a module's meters failed
  // The result block of its transfer, once a 1126 of it came: a message of
  // the transfer still queued when the transfer is ended names it.
  const stTransferResult* result = nullptr;
};

// A store of one meter of a module read (command 19, then 21).
struct SchedEngine::Store {
  uint64_t serial = 0;
  int place = 0;  // the meter's place in the module, from 1
  Read* owner = nullptr;
  stUBP* ubp = nullptr;
  TransferHandle transfer = nullptr;  // set once the worker's message is in
  TransferHandle made = nullptr;      // what the worker made (read once it has ended)
  bool opening = true;                // a worker makes the transfer
  bool ending = false;                // a worker ends it
  stTransferParams params;
  stFunctionParams cmd;
  RelayRef relay;  // the copy of the meter's archive the store reads
  const stTransferResult* result = nullptr;  // its result block, once a 1126 of it came
  std::string openError;  // why the worker made no transfer
  // The store's own database connection, opened and closed on a worker: a
  // connection object serves one thread at a time, and the stores of one
  // module read run side by side.
  std::unique_ptr<TIBDatabase> db;
};

namespace {

// Ends a transfer and waits until its worker has ended: true then. A
// library's worker that does not end in the time DeInitTransfer gives it is
// asked again until it has, unless `stopping` (the program ends): false,
// and the channel and database connection it may still use stay open. A
// handle the library answers at once as not its own has nothing running.
// Asks the plug-in once to end the transfer; what it returns (0: ended, a
// failure counts as not ended).
intptr_t AskToEnd(stUBP* ubp, TransferHandle transfer) {
  try {
    return ubp->DeInitTransfer(transfer);
  } catch (...) {
    return reinterpret_cast<intptr_t>(transfer);
  }
}

bool EndTransferOf(stUBP* ubp, TransferHandle transfer, const std::atomic<bool>& stopping) {
  if (!transfer || !ubp || !ubp->DeInitTransfer) return true;
  for (;;) {
    const auto start = std::chrono::steady_clock::now();
    if (AskToEnd(ubp, transfer) == 0) return true;
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(50)) return true;
    if (stopping) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace

// A few threads that run the engine's slow jobs (opening a read, ending
// one); there are more of them while many jobs wait, sixteen at most. A job
// is handed to them without waiting for any of them: the window's thread
// never waits for a worker that waits for a CPU.
class SchedEngine::Workers {
 public:
  ~Workers() {
    stop_ = true;
    jobs_.WakeAll();
    for (auto& t : threads_) t.join();
  }
  // On the owner's thread.
  void Run(std::function<void()> job) {
    const uint32_t jobs = outstanding_.fetch_add(1) + 1;
    jobs_.Push(std::move(job));
    // A thread for every job given and not ended yet (a worker runs one at
    // a time), so no job waits behind workers that wait themselves.
    if (jobs > threads_.size() && threads_.size() < kThreads) threads_.emplace_back([this] { Loop(); });
  }
  // Waits until every job given so far has ended.
  void WaitIdle() {
    for (uint32_t n = outstanding_.load(); n != 0; n = outstanding_.load()) outstanding_.wait(n);
  }

 private:
  static constexpr size_t kThreads = 16;
  void Loop() {
    for (;;) {
      const uint32_t mark = jobs_.Mark();
      std::function<void()> job;
      if (jobs_.TryTake(job)) {
        try {
          job();
        } catch (...) {
        }
        job = nullptr;  // what it holds goes before it counts as ended
        if (outstanding_.fetch_sub(1) == 1) outstanding_.notify_all();
        continue;
      }
      if (stop_) return;  // stopped, nothing left
      jobs_.WaitFrom(mark);
    }
  }
  HandOff<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;  // the owner's thread only
  std::atomic<uint32_t> outstanding_{0};
  std::atomic<bool> stop_{false};
};

namespace {

constexpr const char* kNotStarted = "Библиотека прибора не приняла команду.";

// The analyser's findings of a device: the journal holds a row of it (until
// the operator clears the device's journal).
constexpr const char* kFindingsSql = "select first 1 LOG_ID from LOG where DEV_ID = :DEV";

// The update of a connection's state, with DEV_ID when above 0 and the
// date of the last read when not 0.
std::string StateUpdateSql(int32_t id, int32_t state, int32_t devId, TDateTime date, DbParams& params) {
  std::string sql = "update CONNECTIONS set STATE = :STATE";
  params = {{"STATE", state}, {"ID", id}};
  if (devId > 0) {
    sql += ", DEV_ID = :DEV";
    params.push_back({"DEV", devId});
  }
  if (date != 0) {
    sql += ", DATELASTREAD = :LASTREAD";
    params.push_back({"LASTREAD", DbValue::Timestamp(date)});
  }
  return sql + " where ID = :ID";
}

}  // namespace

// Writes the states of the passes, in their order, on a thread and a
// database connection of its own; a pass's states go
// in one transaction. Until a batch is in the database it stands in the
// rows the engine loads. The owner's thread hands it the batches without
// waiting for it and keeps its own copy of the writes not yet in the
// database; the writer only says how far it has come.
class SchedEngine::Writer {
 public:
  struct Batch {
    std::vector<StateWrite> writes;
    std::vector<int32_t> reload;
  };
  Writer(std::string database, IMessageSink* sink) : database_(std::move(database)), sink_(sink) {}
  ~Writer() {
    {
      std::lock_guard<std::mutex> lock(retryLock_);
      stop_ = true;
    }
    retry_.notify_all();
    batches_.WakeAll();
    if (thread_.joinable()) thread_.join();
  }
  // On the owner's thread, as are the calls below.
  void Write(Batch batch) {
    Sent sent;
    sent.number = ++sentCount_;
    sent.writes = batch.writes;
    sent.reload = std::move(batch.reload);
    batches_.Push(Job{sent.number, std::move(batch.writes), !sent.reload.empty()});
    sent_.push_back(std::move(sent));
    if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  }
  void Flush() {
    std::unique_lock<std::mutex> lock(doneLock_);
    done_.wait(lock, [this] { return writtenCount_.load() >= sentCount_ || !thread_.joinable(); });
  }
  // The writes not in the database yet, the oldest first.
  std::vector<StateWrite> Pending() {
    Prune();
    std::vector<StateWrite> out;
    for (const Sent& b : sent_) out.insert(out.end(), b.writes.begin(), b.writes.end());
    return out;
  }
  // The rows to read again: their batches are in the database.
  std::vector<int32_t> TakeWritten() {
    Prune();
    std::vector<int32_t> out;
    out.swap(written_);
    return out;
  }

 private:
  // What the writer thread gets of a batch.
  struct Job {
    uint64_t number = 0;
    std::vector<StateWrite> writes;
    bool reload = false;
  };
  // The owner's copy of a batch handed on.
  struct Sent {
    uint64_t number = 0;
    std::vector<StateWrite> writes;
    std::vector<int32_t> reload;
  };
  // The batches the writer has written leave the copies.
  void Prune() {
    const uint64_t written = writtenCount_.load(std::memory_order_acquire);
    while (!sent_.empty() && sent_.front().number <= written) {
      written_.insert(written_.end(), sent_.front().reload.begin(), sent_.front().reload.end());
      sent_.pop_front();
    }
  }
  void Loop() {
    std::unique_ptr<TIBDatabase> db;
    std::deque<Job> batches;
    for (;;) {
      const uint32_t mark = batches_.Mark();
      for (Job job; batches_.TryTake(job);) batches.push_back(std::move(job));
      if (batches.empty()) {
        if (stop_) return;
        batches_.WaitFrom(mark);
        continue;
      }
      const Job& batch = batches.front();
      bool written = false;
      try {
        if (!db) {
          db = std::make_unique<TIBDatabase>(database_);
          db->Open();
        }
        WriteBatch(*db, batch.writes);
        written = true;
      } catch (const std::exception& e) {
        db.reset();
      }
      if (!written && !stop_) {
        // The database is away for now: the batch is tried again.
        std::unique_lock<std::mutex> lock(retryLock_);
        retry_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_.load(); });
        continue;
      }
      const bool reload = batch.reload;
      writtenCount_.store(batch.number, std::memory_order_release);
      batches.pop_front();
      { std::lock_guard<std::mutex> lock(doneLock_); }
      done_.notify_all();
      if (reload && sink_) sink_->Post(kMsgStatesWritten, 0, 0);
    }
  }
  static void WriteBatch(TIBDatabase& db, const std::vector<StateWrite>& writes) {
    try {
      // One transaction and one prepared update of each shape for the pass.
      TIBTransaction trn(db);
      std::map<std::string, std::unique_ptr<TIBSQL>> updates;
      for (const StateWrite& w : writes) {
        DbParams params;
        const std::string sql = StateUpdateSql(w.id, w.state, w.devId, w.date, params);
        auto& q = updates[sql];
        if (!q) {
          q = std::make_unique<TIBSQL>(trn);
          q->SetSQL(sql);
        }
        q->SetParams(params);
        q->ExecQuery();
      }
      updates.clear();
      trn.Commit();
      return;
    } catch (const std::exception&) {
      if (!db.Connected()) throw;
      // Something of the pass could not be written (a row held by another
      // workstation, say): each write on its own, so only that one is lost.
    }
    for (const StateWrite& w : writes) {
      DbParams params;
      const std::string sql = StateUpdateSql(w.id, w.state, w.devId, w.date, params);
      try {
        ExecCommitted(db, sql, params);
      } catch (const std::exception&) {
      }
    }
  }

  const std::string database_;
  IMessageSink* sink_;
  HandOff<Job> batches_;
  std::atomic<uint64_t> writtenCount_{0};  // batches in the database, by number
  std::atomic<bool> stop_{false};
  std::mutex retryLock_, doneLock_;  // neither held while the owner's thread waits for nothing
  std::condition_variable retry_, done_;
  std::thread thread_;
  // The owner's thread only.
  uint64_t sentCount_ = 0;
  std::deque<Sent> sent_;
  std::vector<int32_t> written_;
};

SchedEngine::SchedEngine(IReadHost& host, TIBDatabase& db, IMessageSink* sink, SchedOptions options)
    : host_(host), db_(db), sink_(sink), options_(std::move(options)) {
  if (!options_.clock) options_.clock = NowDateTime;
  if (!options_.maxReads) options_.maxReads = [] { return 5; };
  workers_ = std::make_unique<Workers>();
  writer_ = std::make_unique<Writer>(db_.DatabaseName(), sink_);
}

SchedEngine::~SchedEngine() {
  EndAll();
  workers_.reset();
  writer_.reset();
  delete loaded_.exchange(nullptr);
}

void SchedEngine::FlushStates() {
  if (passDepth_ == 0) WriteStates();
  writer_->Flush();
}

void SchedEngine::EndAll() {
  stopping_ = true;
  workers_->WaitIdle();  // the opens, ends and loads under way
  loadDb_.reset();
  loading_ = false;
  sinceLoad_.clear();
  for (auto& s : stores_) {
    TransferHandle t = s->opening ? s->made : s->transfer;
    if (s->ending || !t || !s->ubp || !s->ubp->DeInitTransfer) continue;
    // Its worker may still use the connection: it stays open (the program ends).
    if (AskToEnd(s->ubp, t) != 0) (void)s->db.release();
  }
  for (auto& read : reads_)
    if (read->r) ReleaseRead(*read->r, true);
  stores_.clear();
  relays_.Clear();
  reads_.clear();
  used_.clear();
  entries_.clear();
  ending_.clear();
  releasing_.clear();
  endedResults_.clear();
  FlushStates();
  stopping_ = false;
}

int64_t SchedEngine::NowSeconds() const {
  return static_cast<int64_t>(std::floor(options_.clock() * 86400.0 + 1e-3));
}

void SchedEngine::Exec(const std::string& sql, const DbParams& params) { ExecCommitted(db_, sql, params); }

void SchedEngine::ResetUnfinishedStates() {
  FlushStates();
  Exec("update CONNECTIONS set STATE = 1 where STATE <> 9 and STATE <> 11 and STATE <> 17 and STATE <> 18 and STATE <> 10");
}

void SchedEngine::RestartPolling() {
  FlushStates();
  Exec("update CONNECTIONS set STATE = 1, DATELASTREAD = NULL");
  progressStates_.clear();
  reasons_.clear();
  LoadRows();
}

// ---- rows ---------------------------------------------------------------------

namespace {

// The order of the queue by a field of the grid: its expression and the
// tables it needs besides CONNECTIONS C and CONNECTPARAMS P.
struct QueueField {
  const char* field;
  const char* expr;
  const char* joins;
};
constexpr const char* kDeviceJoin = " left join DEVICES D on D.DEV_ID = C.DEV_ID";
const QueueField kQueueFields[] = {
    {"METHOD", "P.METHOD", ""},
    {"DEVICE", "P.DEVICE", ""},
    {"NUMBER", "P.NUMBER", ""},
    {"IDQJ02", "P.IDQJ02", ""},
    {"PORT", "P.PORT", ""},
    {"ADAPTER", "P.ADAPTER", ""},
    {"BAUDRATE", "P.BAUDRATE", ""},
    {"STATE", "C.STATE", ""},
    {"DATELASTREAD", "C.DATELASTREAD", ""},
    {"ID", "C.ID", ""},
    {"DEV_NUM", "D.DEV_NUM", kDeviceJoin},
    {"DEV_NOTES", "D.DEV_NOTES", kDeviceJoin},
    {"MODEL_NAME", "DM.MODEL_NAME", " left join DEVICES D on D.DEV_ID = C.DEV_ID left join DEVMODELS DM on "
                                    "DM.MODEL_ID = D.MODEL_ID"},
    {"DEV_PTR", "P1.PTRPST_NAME", " left join DEVICES D on D.DEV_ID = C.DEV_ID left join PTRPST P1 on "
                                   "P1.PTRPST_ID = D.PTR_ID"},
    {"DEV_PST", "P2.PTRPST_NAME", " left join DEVICES D on D.DEV_ID = C.DEV_ID left join PTRPST P2 on "
                                   "P2.PTRPST_ID = D.PST_ID"},
};

const QueueField* FindQueueField(const std::string& field) {
  for (const auto& f : kQueueFields)
    if (field == f.field) return &f;
  return nullptr;
}

}  // namespace

bool QueueOrderKnown(const std::string& field) { return FindQueueField(field) != nullptr; }

void SchedEngine::SetQueueOrder(const std::string& field, bool ascending) {
  const bool known = QueueOrderKnown(field);
  options_.sortColumn = known ? field : "METHOD";
  ascending_ = !known || ascending;
}

void SchedEngine::LoadRows() {
  RowSet set;
  // Taken before the rows are read: a batch written meanwhile is in both.
  set.pending = writer_->Pending();
  ReadRows(db_, options_.sortColumn, ascending_, set);
  UseRows(std::move(set), {});
}

void SchedEngine::ReadRows(TIBDatabase& db, const std::string& sortColumn, bool ascending, RowSet& out) const {
  const QueueField* sort = FindQueueField(sortColumn);
  if (!sort) sort = FindQueueField("METHOD");
  const std::string sortExpr = sort->expr;
  TIBTransaction trn(db, {"read", "read_committed", "rec_version"});
  TIBSQL q(trn);
  q.SetSQL(
      "select C.ID, C.STATE, C.DATELASTREAD, P.ID, P.DISABLECONNECTION, P.ATTEMPTSOFREAD, P.ALLTIMES, P.EVERYHOUR, "
      "P.EVERYDAY, P.EVERYWEEK, P.METHOD, P.DEVICE, P.ADAPTER, P.PORT, M.NAME, P.IDQJ02, P.NUMBER, P.BAUDRATE, "
      "P.DEVPORTQJ02, P.NETADDRQJ02, P.PORTIX, P.SERVER_PORT, P.NETADDRXQ, P.READNECESSARYDATA, P.READDAYDATA, "
      "P.READHOURDATA, P.USEBIF, P.USERS232485, P.SOFTRXTX, P.READALLDEVICES, C.DEV_ID, " +
      sortExpr +
      " from CONNECTIONS C left join CONNECTPARAMS P on P.CON_ID = C.ID left join MODEMS M on M.ID = P.MODEM_ID" +
      std::string(sort->joins) + " where C.DEV_ID is null or C.DEV_ID >= 0");
  q.ExecQuery();
  // The rows are ordered here, not by the server: a sort of the wide rows
  // there costs more than the whole pass.
  std::vector<ConnectionRow> rows;
  std::vector<std::pair<DbValue, size_t>> order;
  std::map<int32_t, size_t> index;
  while (!q.Eof()) {
    ConnectionRow row;
    int c = 0;
    auto i = [&] { return q.Field(c++).AsInteger(); };
    auto s = [&] { return q.Field(c++).AsString(); };
    row.id = i();
    row.state = i();
    row.lastRead = q.Field(c++).AsDateTime();
    row.hasParams = !q.Field(c).IsNull();
    row.paramId = i();
    row.disabled = i() != 0;
    row.attempts = i();
    row.schedule.queue = i() != 0;
    row.schedule.everyHour = i();
    row.schedule.everyDay = i() != 0;
    row.schedule.everyWeek = i();
    row.method = s();
    row.device = s();
    row.adapter = s();
    row.port = Trimmed(s());
    row.modemName = Trimmed(s());
    row.adapterId = s();
    row.number = s();
    row.baud = s();
    row.devPort = i();
    row.dataPort = i();
    row.portIndex = i();
    row.serverPort = i();
    row.lineAddress = i();
    row.readNecessary = i() != 0;
    row.readDays = i() != 0;
    row.readHours = i() != 0;
    row.useBif = i() != 0;
    row.rs485 = i() != 0;
    row.softRxTx = i() != 0;
    row.readAllDevices = i();
    row.devId = i();
    if (!index.count(row.id)) {
      index[row.id] = rows.size();
      order.push_back({q.Field(c), rows.size()});
      rows.push_back(std::move(row));
    }
    q.Next();
  }
  q.Close();
  const bool up = ascending;
  std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    const DbValue &x = a.first, &y = b.first;
    // NULL first going up and last going down, as the server orders them.
    if (x.IsNull() != y.IsNull()) return x.IsNull() == up;
    if (x.IsNumber() || x.IsDateTime()) {
      if (x.AsDouble() != y.AsDouble()) return (x.AsDouble() < y.AsDouble()) == up;
    } else if (x.AsString() != y.AsString()) {
      return (x.AsString() < y.AsString()) == up;
    }
    return rows[a.second].id < rows[b.second].id;
  });
  {
    std::vector<ConnectionRow> sorted;
    sorted.reserve(rows.size());
    index.clear();
    for (const auto& o : order) {
      index[rows[o.second].id] = sorted.size();
      sorted.push_back(std::move(rows[o.second]));
    }
    rows = std::move(sorted);
  }
  std::map<int32_t, std::vector<TDateTime>> times;
  q.SetSQL("select PARAM_ID, TIMETOREAD from TIMES");  // GetReadTimes orders them
  q.ExecQuery();
  while (!q.Eof()) {
    times[q.Field(0).AsInteger()].push_back(q.Field(1).AsDateTime());
    q.Next();
  }
  q.Close();
  trn.Commit();
  for (auto& row : rows)
    if (auto it = times.find(row.paramId); row.hasParams && it != times.end()) row.schedule.times = it->second;
  out.rows = std::move(rows);
  out.index = std::move(index);
}

void SchedEngine::UseRows(RowSet&& set, const std::vector<StateWrite>& since) {
  std::vector<ConnectionRow>& rows = set.rows;
  const std::map<int32_t, size_t>& index = set.index;
  // States written but not yet in the database stand, and so do the
  // phases the progress messages showed.
  using Writes = const std::vector<StateWrite>*;
  for (Writes writes : std::initializer_list<Writes>{&set.pending, &since, &stateWrites_})
    for (const StateWrite& w : *writes) {
      auto it = index.find(w.id);
      if (it == index.end()) continue;
      rows[it->second].state = w.state;
      if (w.date != 0) rows[it->second].lastRead = w.date;
    }
  for (const auto& [id, state] : progressStates_)
    if (auto it = index.find(id); it != index.end()) rows[it->second].state = state;
  rows_ = std::move(rows);
  rowIndex_ = std::move(set.index);
}

ConnectionRow* SchedEngine::Row(int32_t id) {
  auto it = rowIndex_.find(id);
  return it == rowIndex_.end() ? nullptr : &rows_[it->second];
}

void SchedEngine::SetNewState(int32_t id, int32_t state, TDateTime date, int32_t devId, const std::string& reason) {
  ConnectionRow* row = Row(id);
  const bool failure = state == 11 || state == 16 || state == 17;
  if (failure && !reason.empty()) reasons_[id] = reason;
  if (state == 1 || state == 9 || state == 10 || state == 18) reasons_.erase(id);
  if (row && row->state == state) return;
  progressStates_.erase(id);  // this write decides the state
  if (loading_) sinceLoad_.push_back({id, state, devId > 0 ? devId : 0, std::floor(date) != 0 ? date : 0});
  const bool dated = std::floor(date) != 0;
  auto it = stateWriteIndex_.find(id);
  if (it == stateWriteIndex_.end()) {
    stateWriteIndex_[id] = stateWrites_.size();
    stateWrites_.push_back({id, state, devId > 0 ? devId : 0, dated ? date : 0});
  } else {
    StateWrite& w = stateWrites_[it->second];
    w.state = state;
    if (devId > 0) w.devId = devId;
    if (dated) w.date = date;
  }
  if (row) {
    row->state = state;
    if (dated) row->lastRead = date;
  }
  if (state == 9 || state == 10 || state == 11 || state == 18) RemoveEntry(id);
  // A row whose stored columns changed (another device than before) is
  // read again once it is written.
  if (!row || (devId > 0 && devId != row->devId)) reload_.push_back(id);
  else Changed(id, false);
  if (row && devId > 0) row->devId = devId;
  if (passDepth_ == 0) WriteStates();
}

void SchedEngine::ShowProgressState(int32_t id, int32_t state) {
  ConnectionRow* row = Row(id);
  if (!row) return SetNewState(id, state, 0, 0);
  if (row->state == state) return;
  row->state = state;
  progressStates_[id] = state;
  if (loading_) sinceLoad_.push_back({id, state, 0, 0});
}

void SchedEngine::Changed(int32_t id, bool reload) {
  if (onRowChanged) onRowChanged(id, reload);
}

std::string SchedEngine::FailureReason(int32_t id) const {
  auto it = reasons_.find(id);
  return it == reasons_.end() ? std::string() : it->second;
}

std::map<int32_t, int32_t> SchedEngine::UnwrittenStates() const {
  std::map<int32_t, int32_t> out;
  for (const StateWrite& w : writer_->Pending()) out[w.id] = w.state;  // the newest stands
  for (const StateWrite& w : stateWrites_) out[w.id] = w.state;
  for (const auto& [id, state] : progressStates_) out[id] = state;
  return out;
}

const ConnectionRow* SchedEngine::RowOf(int32_t id) const {
  auto it = rowIndex_.find(id);
  return it == rowIndex_.end() ? nullptr : &rows_[it->second];
}

void SchedEngine::WriteStates() {
  if (stateWrites_.empty() && reload_.empty()) return;
  Writer::Batch batch;
  batch.writes.swap(stateWrites_);
  batch.reload.swap(reload_);
  stateWriteIndex_.clear();
  writer_->Write(std::move(batch));
}

void SchedEngine::ErrorBox(const std::string& text) { boxes_.push_back(text); }

SchedEngine::Pass::~Pass() {
  if (--e_.passDepth_ > 0) return;
  try {
    e_.WriteStates();
    // The main window's device list follows the reads stored: at each tick
    // (ticks refresh it themselves) and when the last read has ended.
    if (e_.refreshDevices_ && e_.OpenTransfers() == 0) {
      e_.refreshDevices_ = false;
      e_.host_.RefreshDevices();
    }
  } catch (...) {
  }
  // The errors of the pass are shown once it is done with (a box lets
  // messages in, and they make passes of their own).
  std::vector<std::string> boxes;
  boxes.swap(e_.boxes_);
  for (const std::string& text : boxes) try {
      if (e_.onErrorBox) e_.onErrorBox(text);
    } catch (...) {
    }
}

// ---- active reads and links -------------------------------------------------------

const ActiveReadEntry* SchedEngine::Entry(int32_t id) const {
  for (const auto& e : entries_)
    if (e.id == id) return &e;
  return nullptr;
}

ActiveReadEntry& SchedEngine::EntryFor(int32_t id) {
  for (auto& e : entries_)
    if (e.id == id) return e;
  entries_.push_back({id});
  return entries_.back();
}

void SchedEngine::RemoveEntry(int32_t id) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [id](const ActiveReadEntry& e) { return e.id == id; });
  if (it != entries_.end()) entries_.erase(it);
}

size_t SchedEngine::RunningCount() const { return reads_.size(); }

size_t SchedEngine::OpenTransfers() const {
  return reads_.size() + stores_.size() + ending_.size() + releasing_.size();
}

size_t SchedEngine::OpeningCount() const {
  return static_cast<size_t>(std::count_if(reads_.begin(), reads_.end(), [](const auto& r) { return r->opening; }));
}

bool SchedEngine::TryNextAttempt(int32_t id) {
  ConnectionRow* row = Row(id);
  if (!row) return false;
  const ActiveReadEntry* e = Entry(id);
  const int32_t a = e && e->attempt > 0 ? e->attempt : 1;
  if (a >= row->attempts) return false;
  EntryFor(id).attempt = a + 1;
  return true;
}

bool SchedEngine::IsResourceInUse(const std::string& name) const {
  return std::any_of(used_.begin(), used_.end(), [&](const auto& u) { return u.second == name; });
}

std::vector<std::string> SchedEngine::ResourcesInUse() const {
  std::vector<std::string> out;
  for (const auto& u : used_) out.push_back(u.second);
  return out;
}

void SchedEngine::ReleaseResource(int32_t id, const std::string& name) {
  auto it = std::find(used_.begin(), used_.end(), std::make_pair(id, name));
  if (it != used_.end()) used_.erase(it);
  if (onStatusText) onStatusText("");
}

SchedEngine::Read* SchedEngine::ReadOf(int32_t id) {
  for (auto& r : reads_)
    if (r->id == id) return r.get();
  return nullptr;
}

SchedEngine::Read* SchedEngine::ReadOfTransfer(void* transfer) {
  if (!transfer) return nullptr;
  for (auto& r : reads_)
    if (!r->opening && r->r && r->r->transfer == transfer) return r.get();
  return nullptr;
}

// ---- the tick ---------------------------------------------------------------------

void SchedEngine::FlushProgressStates() {
  // The phases the progress messages showed since the last tick go to the
  // database with this pass's states.
  for (const auto& [id, state] : progressStates_) {
    if (stateWriteIndex_.count(id)) continue;
    stateWriteIndex_[id] = stateWrites_.size();
    stateWrites_.push_back({id, state, 0, 0});
  }
  progressStates_.clear();
}

bool SchedEngine::Tick() {
  if (ticking_ || busy_) return true;
  Pass pass(*this);
  FlushProgressStates();
  try {
    LoadRows();
  } catch (const std::exception& e) {
    return false;
  }
  return Walk();
}

void SchedEngine::TickInBackground() {
  if (ticking_ || busy_ || loading_) return;
  {
    Pass pass(*this);
    FlushProgressStates();
  }
  // From here on the states set stand over the rows read.
  loading_ = true;
  sinceLoad_.clear();
  IMessageSink* sink = sink_;
  // The writes not in the database yet are taken here, before the rows are
  // read (a batch written meanwhile is in both); those after are in
  // sinceLoad_. The worker does not touch the writer.
  auto pending = std::make_shared<std::vector<StateWrite>>(writer_->Pending());
  workers_->Run([this, sink, pending, sortColumn = options_.sortColumn, ascending = ascending_] {
    auto set = std::make_unique<RowSet>();
    set->pending = std::move(*pending);
    try {
      if (!loadDb_) {
        loadDb_ = std::make_unique<TIBDatabase>(db_.DatabaseName());
        loadDb_->Open();
      }
      ReadRows(*loadDb_, sortColumn, ascending, *set);
    } catch (const std::exception&) {
      loadDb_.reset();
      set->failed = true;
    }
    delete loaded_.exchange(set.release());
    if (sink) sink->Post(kMsgRowsLoaded, 0, 0);
  });
}

void SchedEngine::RowsLoaded() {
  std::unique_ptr<RowSet> set(loaded_.exchange(nullptr));
  if (!loading_ || !set) return;
  loading_ = false;
  std::vector<StateWrite> since;
  since.swap(sinceLoad_);
  if (set->failed || ticking_ || busy_) return;
  UseRows(std::move(*set), since);
  Walk();
}

bool SchedEngine::Walk() {
  ticking_ = true;
  bool ok = true;
  try {
    const TDateTime now = options_.clock();
    const size_t limit = static_cast<size_t>(std::max(1, options_.maxReads()));
    std::vector<TDateTime> times;
    for (size_t k = 0; k < rows_.size(); ++k) {
      ConnectionRow& row = rows_[k];
      // A row without its parameter row reads as all columns 0: enabled,
      // without a schedule, so it fails for want of a due time.
      if (row.disabled) continue;
      if (row.state == 2 && RunningCount() < limit) {
        StartRead(rows_[k]);
        continue;
      }
      if (!row.schedule.queue) {
        if (!GetReadTimes(row.schedule, now, times)) {
          // Not a read running: its state is the read's until it ends.
          if (IsAtRestState(row.state) || (row.state == 2 && !ReadOf(row.id)))
            SetNewState(row.id, 11, now, 0, "Не задано время опроса");
        } else if (IsAtRestState(row.state) && IsReadDue(times, now, row.lastRead)) {
          // Due: queued; the next tick starts it while the limit leaves room.
          SetNewState(row.id, 2, 0, 0);
        }
      } else if (row.state <= 1 && RunningCount() < limit) {
        SetNewState(row.id, 2, 0, 0);
      }
    }
    std::vector<int32_t> ids;
    for (const auto& e : entries_) ids.push_back(e.id);
    for (int32_t id : ids) CheckReadTimeout(id);
    if (entries_.empty())
      for (auto& row : rows_)
        // Also a disabled one: it stays queued, and is never started.
        if (row.hasParams && row.schedule.queue && row.state != 2) SetNewState(row.id, 2, 0, 0);
    if (refreshDevices_) {
      refreshDevices_ = false;
      host_.RefreshDevices();
    }
  } catch (const std::exception& e) {
    ok = false;
  } catch (...) {
    ok = false;
  }
  ticking_ = false;
  return ok;
}

void SchedEngine::ReadNow(const std::vector<int32_t>& ids) {
  if (busy_) return;
  Pass pass(*this);
  LoadRows();
  for (int32_t id : ids) {
    ConnectionRow* row = Row(id);
    if (!row || !IsAtRestState(row->state)) continue;
    SetNewState(id, 2, 0, 0);
    StartRead(*row);
  }
}

// The watchdog: a read not heard of for more than 60 s is broken. A start
// restarts the watch, and opening a channel counts as being heard of.
void SchedEngine::CheckReadTimeout(int32_t id) {
  const ActiveReadEntry* found = Entry(id);
  if (!found) return;
  Read* read = ReadOf(id);
  const int64_t now = NowSeconds();
  ActiveReadEntry& e = EntryFor(id);
  if (!read) return;  // waiting for its next attempt
  if (read->opening || e.lastHeard == 0) {
    e.lastHeard = now;
    return;
  }
  if (now - e.lastHeard <= 60 || read->breaking) return;
  Break(id, false);
}

// ---- start ----------------------------------------------------------------------

std::unique_ptr<ReadStartPlan> PlanScheduledStart(const ConnectionRow& row, const ReadLinkSettings& settings,
                                                  const ReadLookups& lookups, stFunctionParams& cmd) {
  const std::string method = CurrentMethod(row.method);
  std::string device = row.device, adapter = row.adapter;
  CurrentDevice(device, adapter);
  ReadStartInput in;
  in.scheduled = true;
  in.methodText = method;
  in.adapterCode = ConnectionTypeCode(adapter);
  in.deviceFamily = device;
  in.ethernetItem = row.method == "ЦЯС-485.02" ? 1 : 0;
  in.readNecessary = row.readNecessary;
  in.readDays = row.readDays;
  in.readHours = row.readHours;
  const std::string addr = std::to_string(row.readAllDevices);
  const std::string baud = Trimmed(row.baud);
  in.portLocal = row.port;
  in.baudLocal = in.baudModem = in.baudEthernet = in.baudInternet = baud;
  in.netAddrLocal = in.netAddrModem = in.netAddrEthernet = in.netAddrInternet = addr;
  in.netAddrXQ01Local = in.netAddrXQ01Ethernet = std::to_string(row.lineAddress >= 1 && row.lineAddress <= 254 ? row.lineAddress : 1);
  in.bifLocal = in.bifEthernet = row.useBif;
  in.rs485Local = in.rs485Ethernet = row.rs485;
  in.rs485LocalShown = row.rs485;
  in.softRxTxLocal = row.softRxTx;
  in.interfaceLocal = in.interfaceModem = in.interfaceInternet = row.devPort;
  in.haveModems = true;
  in.modemName = row.modemName;
  in.phoneChecked = true;
  in.phoneText = row.number;
  in.hasConnectionRow = true;
  in.ipEthernet = row.number;
  in.portIxEthernet = std::to_string(row.portIndex);
  // A port above 32767 lies in its small-integer column as the same 16
  // bits: the channel takes those.
  auto port = [](int32_t stored) { return std::to_string(stored < 0 ? stored + 65536 : stored); };
  in.dataPortEthernet = port(row.dataPort != 0 ? row.dataPort : 4001);
  in.ioctlPortEthernet = port(row.devPort != 0 ? row.devPort : 966);
  in.ipInternet = row.number;
  in.serverPortInternet = std::to_string(row.serverPort);
  in.adapterIdInternet = row.adapterId;

  auto plan = PlanReadStart(in, settings, lookups, cmd);
  if (!plan->refusal.empty()) return plan;
  if (plan->channel.kind == kTransportModem) plan->channel.modem.OnlyThisModem = 1;
  // A module that opens its own link (the modem-adapter modules, the relay
  // server) gets no transport with its transfer.
  if (plan->channel.kind < 0) plan->transport = nullptr;
  cmd.Scheduled = 1;
  cmd.ConnectionId = row.id;
  cmd.ModuleParam1 = 0;
  return plan;
}

void SchedEngine::StartRead(ConnectionRow& row) {
  if (row.state != 2 || ReadOf(row.id)) return;
  const int32_t id = row.id;
  const TDateTime now = options_.clock();
  auto refuse = [&](int32_t state, const std::string& why) {
    SetNewState(id, state, now, 0, why);
  };
  if (!row.hasParams) return refuse(16, "Параметры не найдены");
  // The link and its mark.
  std::string resource;
  const ReadMethod m = MethodOfText(CurrentMethod(row.method));
  switch (m) {
    case ReadMethod::ComPort: resource = row.port; break;
    case ReadMethod::Modem:
      if (row.modemName.empty()) return refuse(17, "Не задан модем");
      resource = row.modemName;
      break;
    case ReadMethod::Ethernet: resource = row.number; break;
    case ReadMethod::Internet:
      resource = row.number.empty() ? "" : row.adapterId + "@" + row.number;
      break;
    case ReadMethod::Unknown: return refuse(16, "Неизвестный способ соединения '" + row.method + "'");
  }
  if (resource.empty()) return refuse(16, "Не задан порт или адрес");
  if (IsResourceInUse(resource)) return;  // the link is busy: wait

  auto read = std::make_unique<Read>();
  read->id = id;
  read->resource = resource;
  std::unique_ptr<ReadStartPlan> plan;
  try {
    plan = PlanScheduledStart(row, host_.LinkSettings(), LoaderLookups(host_.Loader()), read->cmd);
  } catch (const std::exception& e) {
    return refuse(16, e.what());
  }
  if (!plan->refusal.empty()) return refuse(16, plan->refusal);
  read->waitMs = plan->waitAfterOpenMs;
  read->r = std::make_unique<ActiveRead>();
  read->r->ks = plan->transport;
  read->r->ubp = plan->module;
  read->r->plan = std::move(plan);

  used_.push_back({id, resource});
  ActiveReadEntry& e = EntryFor(id);
  e.lastHeard = 0;
  const ChannelRecord& ch = read->r->plan->channel;
  if (onStatusText) {
    if (ch.kind == kTransportSerial) onStatusText("Соединение через Com-порт '" + row.port + "'");
    else if (ch.kind == kTransportModem)
      onStatusText("Соединение через модем '" + row.modemName + "' по номеру " + ch.text1);
    else if (ch.kind >= 0) onStatusText("Соединение через Ethernet через сетевой адаптер '" + row.number + "'");
  }
  Read* r = read.get();
  reads_.push_back(std::move(read));
  SetNewState(id, 3, 0, 0);
  IMessageSink* sink = sink_;
  IReadHost* host = &host_;
  // The read stays until its message is handled: the job may use it.
  workers_->Run([r, sink, host, id] {
    try {
      OpenReadTransfer(*r->r, *host, sink, r->r->plan->channel, r->waitMs);
    } catch (const std::exception& e) {
      r->openError = e.what();
      if (r->openError.empty()) r->openError = "Ошибка соединения";
    } catch (...) {
      r->openError = "Ошибка соединения";
    }
    sink->Post(kMsgReadOpened, static_cast<uintptr_t>(id), 0);
  });
}

void SchedEngine::Opened(int32_t id) {
  Read* read = nullptr;
  for (auto& r : reads_)
    if (r->id == id && r->opening) read = r.get();
  if (!read) return;
  read->opening = false;
  std::string error = read->openError;
  if (error.empty() && read->breaking) error = read->reason;
  if (error.empty()) {
    try {
      stFunctionParams copy = read->cmd;
      if (read->r->ubp->ExecuteFunctionUBP(read->r->transfer, &copy) != 0) return;
      // The transfer took no command: nothing would ever end the read.
      error = kNotStarted;
    } catch (const std::exception& e) {
      error = e.what();
    }
  }
  // The hand-over to another plug-in failed in that plug-in: shown.
  if (read->redirected && !read->breaking && !stopping_) ErrorBox(error);
  // A start that failed is not tried again, nor a read whose hand-over to
  // another plug-in failed.
  ReadFailed(*read, false, error);
}

// ---- messages -------------------------------------------------------------------

bool SchedEngine::HandleMessage(const Message& m) {
  Pass pass(*this);
  try {
    if (m.msg == kMsgReadOpened) {
      Opened(static_cast<int32_t>(m.wparam));
    } else if (m.msg == kMsgReadProgress) {
      void* transfer = reinterpret_cast<void*>(m.wparam);
      Read* read = ReadOfTransfer(transfer);
      int32_t id = read ? read->id : 0;
      if (!read)
        for (auto& s : stores_)
          if (s->transfer == transfer && !s->ending) id = s->owner->id;  // an ending one's block may be gone
      if (id == 0 || !m.lparam) return true;  // a transfer that has ended: its block is gone
      const auto p = reinterpret_cast<const stReadProgress*>(m.lparam)->Snapshot();
      ActiveReadEntry& e = EntryFor(id);
      e.lastHeard = NowSeconds();
      e.progress = p.Percent;
      if ((p.State >= 3 && p.State <= 8) || p.State == 12) ShowProgressState(id, p.State);
      Changed(id, false);
    } else if (m.msg == kMsgFinished) {
      // A place or link freed here is taken by the next tick's pass.
      if (m.lparam) Finished(static_cast<uint32_t>(m.wparam), reinterpret_cast<stTransferResult*>(m.lparam));
    } else if (m.msg == kMsgReadReleased) {
      Released(static_cast<int32_t>(m.wparam), static_cast<int32_t>(m.lparam));
    } else if (m.msg == kMsgStoreOpened) {
      StoreOpened(static_cast<uint64_t>(m.wparam), reinterpret_cast<TransferHandle>(m.lparam));
    } else if (m.msg == kMsgStoreReleased) {
      StoreReleased(static_cast<uint64_t>(m.wparam));
    } else if (m.msg == kMsgRowsLoaded) {
      RowsLoaded();
    } else if (m.msg == kMsgStatesWritten) {
      for (int32_t id : writer_->TakeWritten()) Changed(id, true);
    } else {
      return false;
    }
  } catch (const std::exception&) {
  }
  return true;
}

void SchedEngine::Finished(uint32_t code, stTransferResult* r) {
  // A message its transfer posted before it was ended (a read broken while
  // its result was on the way): the block lies in the transfer, which a
  // worker ends or has ended, so it is not read.
  if (std::find(endedResults_.begin(), endedResults_.end(), r) != endedResults_.end()) return;
  for (const Releasing& e : releasing_)
    if (e.result == r) return;
  for (auto& s : stores_)
    if (s->transfer == r->Transfer) {
      s->result = r;
      return StoreEnded(code, r);
    }
  Read* read = ReadOfTransfer(r->Transfer);
  if (!read) return;
  read->result = r;
  if (read->finishing) {
    read->moduleEnded = true;
    return ModuleReadEnded(*read);
  }
  const bool retry = running_ && !read->byOperator;
  if (read->breaking) return ReadFailed(*read, retry, read->reason);
  if (code == kCmdError && r->ErrorCode >= 1024 && r->ErrorCode <= 1029) {
    // The meter belongs to another plug-in. Handed on once: a meter the
    // other plug-in hands back would go to and fro for ever.
    ModuleLoader* loader = host_.Loader();
    stUBP* from = read->r->ubp;
    stUBP* target = nullptr;
    if (loader) {
      if (r->ErrorCode == 1024)
        target = loader->FindModuleByFamily(r->ModelId, from && from->FamilyName ? from->FamilyName : "");
      else
        target = loader->FindModuleByDllId(r->ErrorCode == 1025 ? 12 : 19 + (r->ErrorCode - 1026));
    }
    if (!read->redirected && target && target != from && target->InitTransfer && target->ExecuteFunctionUBP) {
      read->cmd = r->Command ? *r->Command : read->cmd;
      read->cmd.UseBif = 0;
      read->cmd.SerialLine = 0;
      return Redirect(*read, target);
    }
    // No plug-in takes it: the read ends with the plug-in's error, not
    // retried, and the error is shown.
    const std::string reason = r->ErrorText[0] ? std::string(r->ErrorText) : std::string("Операция прервана.");
    ErrorBox(reason);
    return ReadFailed(*read, false, reason);
  }
  if (code == kCmdError || code == kCmdBreak) {
    // The reason as the manual read gives it.
    const std::string reason = r->ErrorText[0] ? std::string(r->ErrorText) : std::string("Операция прервана.");
    return ReadFailed(*read, retry, reason);
  }
  if (code == kCmdReadArchives) {
    const int32_t dll = read->r->ubp ? read->r->ubp->TypeId : 0;
    if (IsModule(dll)) return ModuleRead(*read, r);
    if (IsDevicePlugin(dll)) return DeviceRead(*read, r);
    // A collector read on its own: its result is the collector's block,
    // which names no device of the connection. The read has ended, so the
    // row comes to rest as read (left in its last reading state it would
    // hold that state for good and never be queued again).
    return EndRead(*read, true, 0);
  }
  EndRead(*read);
}

// The meter belongs to another plug-in: the read goes on over the same
// channel with a transfer of that plug-in. Ending the first transfer waits
// for its worker and the new one is made by the plug-in: both on a worker,
// as a start's; its message starts the read's command (Opened).
void SchedEngine::Redirect(Read& read, stUBP* target) {
  const TransferHandle old = read.r->transfer;
  stUBP* from = read.r->ubp;
  read.r->transfer = nullptr;
  read.result = nullptr;  // the old transfer's, which ends now
  read.redirected = true;
  read.opening = true;
  read.r->ubp = target;
  read.r->params.UBP = target;
  read.r->params.NewKey = 0;
  Read* r = &read;
  IMessageSink* sink = sink_;
  const std::atomic<bool>* stopping = &stopping_;
  const int32_t id = read.id;
  // The read stays until its message is handled: the job may use it.
  workers_->Run([r, from, old, target, sink, stopping, id] {
    if (!EndTransferOf(from, old, *stopping)) {
      // The program ends with the first transfer still running: the read
      // ends with it, as any other read then.
      r->r->transfer = old;
      r->r->ubp = from;
      r->openError = "Операция прервана.";
    } else {
      try {
        r->r->transfer = target->InitTransfer(&r->r->params);
        if (!r->r->transfer) r->openError = "Библиотека прибора не начала обмен.";
      } catch (const std::exception& e) {
        r->openError = e.what();
        if (r->openError.empty()) r->openError = "Библиотека прибора не начала обмен.";
      }
    }
    if (sink) sink->Post(kMsgReadOpened, static_cast<uintptr_t>(id), 0);
  });
}

void SchedEngine::EndRead(Read& read, bool stored, int32_t devId) {
  const int32_t id = read.id;
  const bool handed = read.linkHanded;
  const std::string resource = read.resource;
  const stTransferResult* result = read.result;
  std::unique_ptr<ActiveRead> r = std::move(read.r);
  auto it = std::find_if(reads_.begin(), reads_.end(), [&](const auto& p) { return p.get() == &read; });
  if (it != reads_.end()) reads_.erase(it);
  if (stored) ending_[id] = {options_.clock(), devId};
  if (handed) return;  // its transfer and link are ended already, or being ended
  EndTransfer(id, resource, result, std::move(r), stored, devId);
}

void SchedEngine::EndTransfer(int32_t id, const std::string& resource, const stTransferResult* result,
                              std::unique_ptr<ActiveRead> r, bool stored, int32_t devId) {
  std::shared_ptr<ActiveRead> a(std::move(r));
  releasing_.push_back({id, resource, result});
  if (!a) return Released(id, 9);
  // Ending the transfer waits for its worker, and closing the read's
  // database connection for the server: neither on this thread. The
  // channel is closed once the transfer has ended, and the link is free
  // when the message comes. A stored read asks there, on its own
  // connection, whether the analyser wrote findings into the journal while
  // it stored.
  IMessageSink* sink = sink_;
  auto findings = options_.hasFindings;
  const std::atomic<bool>* stopping = &stopping_;
  workers_->Run([a, stored, devId, findings, sink, id, stopping] {
    const bool ended = EndTransferOf(a->ubp, a->transfer, *stopping);
    int32_t state = 9;
    if (ended && stored && devId > 0) {
      try {
        bool found = false;
        if (findings) {
          found = findings(devId);
        } else if (a->db) {
          TIBTransaction trn(*a->db, {"read", "read_committed", "rec_version"});
          TIBSQL q(trn);
          q.SetSQL(kFindingsSql);
          q.SetParams({{"DEV", devId}});
          q.ExecQuery();
          found = !q.Eof();
          trn.Commit();
        }
        state = found ? 18 : 9;
      } catch (const std::exception&) {
      }
    }
    if (ended) {
      a->transfer = nullptr;
      ReleaseRead(*a, false);
    } else {
      // Its worker may still use them: they stay open (the program ends).
      a->channel = nullptr;
      (void)a->db.release();
    }
    if (sink) sink->Post(kMsgReadReleased, static_cast<uintptr_t>(id), state);
  });
}

void SchedEngine::Released(int32_t id, int32_t state) {
  auto link = std::find_if(releasing_.begin(), releasing_.end(), [id](const auto& r) { return r.id == id; });
  if (link != releasing_.end()) {
    ReleaseResource(id, link->resource);
    releasing_.erase(link);  // every message of the ended transfer came before this one
  }
  auto it = ending_.find(id);
  if (it == ending_.end()) return;
  const Ending e = it->second;
  ending_.erase(it);
  SetNewState(id, state, e.date, e.devId);
  refreshDevices_ = true;
}

void SchedEngine::ReadFailed(Read& read, bool retry, const std::string& reason) {
  const int32_t id = read.id;
  const std::string why = reason.empty() ? std::string("Операция прервана.") : reason;
  EndRead(read);
  if (retry && TryNextAttempt(id)) {
    reasons_[id] = why;  // shown while the next attempt waits
    SetNewState(id, 2, 0, 0);
  } else {
    SetNewState(id, 11, options_.clock(), 0, why);
  }
}

int32_t SchedEngine::Findings(Read& read, int32_t devId) {
  if (devId <= 0) return 9;
  bool found = false;
  if (options_.hasFindings) {
    found = options_.hasFindings(devId);
  } else {
    TIBTransaction trn(db_, {"read", "read_committed", "rec_version"});
    TIBSQL q(trn);
    q.SetSQL(kFindingsSql);
    q.SetParams({{"DEV", devId}});
    q.ExecQuery();
    found = !q.Eof();
    trn.Commit();
  }
  return found ? 18 : 9;
}

void SchedEngine::DeviceRead(Read& read, stTransferResult* r) { EndRead(read, true, StoredDevId(r)); }

void SchedEngine::WriteLast(Read& read, int32_t state, int32_t devId, const std::string& reason) {
  read.last = state;
  if (devId > 0) read.lastDev = devId;
  if (state == 11 && !reason.empty() && read.reason.empty()) read.reason = reason;
}

void SchedEngine::ModuleRead(Read& read, stTransferResult* r) {
  // Each meter read is copied into a relay record that its family's
  // plug-in stores; the module is then told to finish at once: the stores
  // read the copies only. They run side by side, each on a database
  // connection of its own (one connection object used by several threads
  // at once corrupts its statement lists). The module's transfer, its link
  // and its connection end once it has finished; the read ends once the
  // last of the stores has ended.
  read.moduleDone = true;
  auto* block = static_cast<stQJXQparams*>(r->Device);
  for (int k = 0; block && k < 5; ++k) {
    const stDeviceParams& e = block->DeviceParams[k];
    if (e.State == kMeterSkipped) WriteLast(read, 10, 0);
    if (e.State == kMeterNoAnswer) WriteLast(read, 11, 0, "Прибор " + std::to_string(k + 1) + " не ответил");
    if (e.State != kMeterRead) continue;
    read.anyRead = true;
    ++relayCounter_;
    if (!StartStore(read, e, k + 1)) {
      const std::string why = "Прибор " + std::to_string(k + 1) + " не передан на сохранение";
      WriteLast(read, 11, 0, why);
    }
  }
  FinishModule(read);
}

// The store of one meter a module read (command 19) from a relay record
// numbered by the relay counter; false when no plug-in takes it. Its
// transfer is made on a worker; the command starts when that is done.
bool SchedEngine::StartStore(Read& read, const stDeviceParams& e, int place) {
  MeterKind kind;
  int32_t serial = 0;
  if (!ModuleMeterKind(e, kind, serial)) return false;
  ModuleLoader* loader = host_.Loader();
  stUBP* plugin = loader ? loader->FindModuleByDllId(kind.dll) : nullptr;
  if (!plugin || !plugin->InitTransfer || !plugin->ExecuteFunctionUBP) return false;
  auto store = std::make_unique<Store>();
  store->relay = relays_.Add(kind.family, relayCounter_, e.Archive);
  if (!store->relay) return false;
  store->serial = ++storeSerial_;
  store->place = place;
  store->owner = &read;
  store->ubp = plugin;
  store->params.Window = sink_;
  store->params.UBP = plugin;
  store->params.Link.RelayNumber = relayCounter_;
  store->cmd.CommandCode = kCmdStoreArchive;
  store->cmd.Scheduled = 1;
  store->cmd.ConnectionId = read.id;
  store->cmd.Archive = store->relay.archive;
  ++read.storesRunning;
  Store* s = store.get();
  stores_.push_back(std::move(store));
  SetNewState(read.id, 12, 0, 0);
  // The store stays until its message is handled: the job may use it.
  IMessageSink* sink = sink_;
  IReadHost* host = &host_;
  workers_->Run([s, sink, host] {
    TransferHandle t = nullptr;
    try {
      s->db = OpenReadDatabase(*host);
      s->params.Database = s->db.get();
      t = s->ubp->InitTransfer(&s->params);
    } catch (const std::exception& ex) {
      s->openError = ex.what();
    }
    s->made = t;
    if (sink) sink->Post(kMsgStoreOpened, static_cast<uintptr_t>(s->serial), reinterpret_cast<intptr_t>(t));
  });
  return true;
}

void SchedEngine::StoreOpened(uint64_t serial, TransferHandle transfer) {
  auto it = std::find_if(stores_.begin(), stores_.end(), [&](const auto& s) { return s->serial == serial; });
  if (it == stores_.end()) return;
  Store& s = **it;
  s.opening = false;
  s.transfer = transfer;
  if (!transfer) return StoreFailed(s, s.openError.empty() ? "Библиотека прибора не начала обмен." : s.openError);
  try {
    stFunctionParams cmd = s.cmd;
    if (s.ubp->ExecuteFunctionUBP(transfer, &cmd) != 0) return;
    StoreFailed(s, kNotStarted);
  } catch (const std::exception& e) {
    StoreFailed(s, e.what());
  }
}

// A store that did not start: the meter counts as not handed on.
void SchedEngine::StoreFailed(Store& s, const std::string& why) {
  Read& read = *s.owner;
  const std::string what = "Прибор " + std::to_string(s.place) + " не передан на сохранение";
  ErrorBox(why);
  WriteLast(read, 11, 0, what);
  EndStore(s);
}

void SchedEngine::StoreEnded(uint32_t code, stTransferResult* r) {
  auto it = std::find_if(stores_.begin(), stores_.end(), [&](const auto& s) { return s->transfer == r->Transfer; });
  Store& s = **it;
  if (s.ending) return;
  Read& read = *s.owner;
  if (code == kCmdStoreArchive) {
    const int32_t devId = StoredDevId(r);
    WriteLast(read, Findings(read, devId), devId);
    stFunctionParams fin;
    fin.CommandCode = kCmdFinish;
    fin.Scheduled = 1;
    try {
      if (s.ubp->ExecuteFunctionUBP(s.transfer, &fin) != 0) return;  // its result 21 ends the store
    } catch (const std::exception& e) {
      ErrorBox(e.what());
    }
  } else if (code != kCmdFinish) {
    const std::string reason = r->ErrorText[0] ? std::string(r->ErrorText) : std::string("Ошибка сохранения в БД");
    WriteLast(read, 11, 0, reason);
  }
  EndStore(s);
}

void SchedEngine::EndStore(Store& s) {
  if (s.ending) return;
  s.ending = true;
  IMessageSink* sink = sink_;
  const std::atomic<bool>* stopping = &stopping_;
  stUBP* ubp = s.ubp;
  TransferHandle transfer = s.transfer;
  const uint64_t serial = s.serial;
  if (s.result) endedResults_.push_back(s.result);
  Store* store = &s;  // stays until its message is handled
  workers_->Run([store, ubp, transfer, serial, sink, stopping] {
    if (EndTransferOf(ubp, transfer, *stopping)) {
      CloseReadDatabase(store->db);
    } else {
      (void)store->db.release();  // its worker may still use it (the program ends)
    }
    if (sink) sink->Post(kMsgStoreReleased, static_cast<uintptr_t>(serial), 0);
  });
}

void SchedEngine::StoreReleased(uint64_t serial) {
  auto it = std::find_if(stores_.begin(), stores_.end(), [&](const auto& s) { return s->serial == serial; });
  if (it == stores_.end()) return;
  Store& s = **it;
  Read& read = *s.owner;
  // The store has ended: its relay record is no longer read.
  relays_.Release(s.relay);
  if (s.result)
    if (auto e = std::find(endedResults_.begin(), endedResults_.end(), s.result); e != endedResults_.end())
      endedResults_.erase(e);
  stores_.erase(it);
  refreshDevices_ = true;
  --read.storesRunning;
  ModuleReadEnded(read);
}

// The module has handed its meters on: it is told to finish (21); its
// transfer ends with the read once that result and the stores are in.
void SchedEngine::FinishModule(Read& read) {
  read.finishing = true;
  stFunctionParams fin;
  fin.CommandCode = kCmdFinish;
  fin.Scheduled = 1;
  bool sent = false;
  try {
    stUBP* u = read.r->ubp;
    sent = u && u->ExecuteFunctionUBP && read.r->transfer && u->ExecuteFunctionUBP(read.r->transfer, &fin) != 0;
  } catch (const std::exception&) {
  }
  if (sent) return;
  read.moduleEnded = true;
  ModuleReadEnded(read);
}

// Once the module has finished, its transfer, link and database connection
// end; once the stores of its meters have all ended too, the state written
// last is the connection's, and the read is gone.
void SchedEngine::ModuleReadEnded(Read& read) {
  if (!read.moduleEnded) return;
  if (!read.linkHanded) {
    // The module has finished: its transfer, channel and link end now; the
    // stores of its meters read their copies on connections of their own.
    read.linkHanded = true;
    EndTransfer(read.id, read.resource, read.result, std::move(read.r), false, 0);
  }
  if (read.storesRunning > 0) return;
  const int32_t id = read.id;
  const int32_t state = read.last ? read.last : 11;
  const int32_t devId = read.lastDev;
  // Queued again while attempts are left, the scheduler running or not.
  const bool retry = state == 11 && !read.anyRead && TryNextAttempt(id);
  const std::string reason = read.reason.empty() ? std::string("Ни один прибор не считан") : read.reason;
  EndRead(read);
  if (retry) {
    reasons_[id] = reason;
    SetNewState(id, 2, 0, 0);
  } else {
    SetNewState(id, state, options_.clock(), devId, state == 11 ? reason : std::string());
  }
}

void SchedEngine::Break(int32_t id, bool byOperator) {
  Pass pass(*this);
  Read* read = ReadOf(id);
  const std::string reason =
      byOperator ? "Считывание прервано оператором" : "Прибор не отвечал более 60 с, считывание прервано";
  if (!read) {
    SetNewState(id, 11, options_.clock(), 0, reason);
    return;
  }
  if (read->breaking) return;
  read->breaking = true;
  read->byOperator = byOperator;
  read->reason = reason;
  if (read->opening || read->finishing || read->moduleDone) return;  // ends when the open or the stores end
  stFunctionParams cmd;
  cmd.CommandCode = kCmdBreak;
  bool sent = false;
  try {
    stUBP* u = read->r->ubp;
    sent = u && u->ExecuteFunctionUBP && read->r->transfer && u->ExecuteFunctionUBP(read->r->transfer, &cmd) != 0;
  } catch (const std::exception&) {
  }
  // A transfer that takes no break has ended already: its channel is closed now.
  if (!sent) ReadFailed(*read, running_ && !byOperator, reason);
}

}  // namespace dortex::app

#include "plugin/store/StoreSteps.h"

#include <cctype>
#include <cmath>
#include <vector>

#include "common/analyser/DataAnalizer.h"
#include "platform/db/DbHelpers.h"
#include "runtime/Logging.h"
#include "runtime/events/OperatorPrompt.h"

namespace dortex::plugin {

namespace {
constexpr const char* kStoreFailed = "Невозможно сохранить прибор в базе данных";
constexpr double kClockTolerance = 1.0 / 48;  // 30 minutes in days
// The statements of the steps every family takes.
constexpr const char* kFindDevice =
    "select Dev_Id from DEVICES where (Dev_Num = :NUM) and (Type_Id = :TYPE) and (Model_Id = :MODEL)";
constexpr const char* kInsertDevice =
    "insert into DEVICES (Dev_Busy, Dev_Num, Type_Id, Model_Id) values (1, :NUM, :TYPE, :MODEL)";
constexpr const char* kMarkBusy = "update DEVICES set Dev_Busy = 1 where Dev_Id = :ID";
constexpr const char* kClearBusy = "update DEVICES set Dev_Busy = 0 where Dev_Id = :DEV";
constexpr const char* kStampRead = "update DEVICES set Dev_DateRead = 'now' where Dev_Id = :DEV";
std::string CurrentRowsSql(const std::string& table) {
  return "select CurDate from " + table + " where Hdr_Id = :HDR order by CurDate desc";
}
std::string InsertReturningSql(const std::string& insert, const std::string& idField) {
  return insert + " returning " + idField;
}
}  // namespace

std::vector<std::string> StoreStepTexts(const std::string& currentTable, const std::string& headerSelect) {
  std::vector<std::string> texts = {kFindDevice, kInsertDevice, kMarkBusy, headerSelect};
  if (!currentTable.empty()) texts.push_back(CurrentRowsSql(currentTable));
  texts.insert(texts.end(), {kClearBusy, kStampRead, kTestScriptSql});
  return texts;
}

std::vector<std::string> FindOrInsertTexts(const std::string& select, const std::string& insert,
                                           const std::string& idField) {
  // A select the stored keys answer reads its scope's keys and has the
  // insert return the key it stored too.
  if (const std::optional<StoredKeys::Texts> keys = StoredKeys::TextsOf(select))
    return {keys->load, select, InsertReturningSql(insert, idField + keys->returned)};
  return {select, InsertReturningSql(insert, idField)};
}

std::vector<std::string> FindOrInsertRowTexts(const std::string& select, const std::string& insert,
                                              const std::string& idField) {
  std::vector<std::string> texts = FindOrInsertTexts(select, insert, idField);
  if (StoredKeys::TextsOf(select)) texts.push_back(insert);
  return texts;
}

std::vector<std::string> FindTexts(const std::string& select) {
  if (const std::optional<StoredKeys::Texts> keys = StoredKeys::TextsOf(select)) return {keys->load, select};
  return {select};
}

// ---- attempts -------------------------------------------------------------

void EndWith(int32_t code, const std::string& text) { throw EndCommand{JQException(code, text)}; }

StoreStepFailure::StoreStepFailure(std::string cause)
    : std::runtime_error(WithCause(kStoreFailed, cause)), cause_(std::move(cause)) {}

Step AttemptStep(ExchangeThread& t, const std::function<Step()>& body, const std::string& failText) {
  try {
    const Step s = body();
    // The attempt counter goes back to 1 here, when a step completes, and
    // only here, for every family whose reading steps run under this rule
    // (VKT-7, SPT, the byte-protocol families Nrv1, Nrv13, Nrv3, Nrv12,
    // Nrv2, Jz1, Jz2 and Wz02, the Modbus families Nrv100, Nrv130, Nrv30,
    // Nrv20, Nrv120 and Wz03), whether its procedure sets it back after a
    // step or after every answered request. Kept for the latter: a step with two
    // requests would retry for ever when its second keeps failing (its first
    // request, answered, would set the counter back at every attempt).
    t.retryCount = 1;
    return s;
  } catch (const EndCommand& e) {
    throw e.error;
  } catch (const JQException&) {
    if (t.retryCount < kMaxAttempts) {
      ++t.retryCount;
      return Step::Next;  // the same step again
    }
    throw;
  } catch (const StoreStepFailure& e) {
    throw JQException(jq::kCommandFailed, WithCause(failText, e.cause()));
  } catch (...) {
    throw JQException(jq::kCommandFailed, failText);
  }
}

Step OnceStep(const std::function<Step()>& body, const std::string& failText) {
  try {
    return body();
  } catch (const EndCommand& e) {
    throw e.error;
  } catch (const JQException&) {
    throw;
  } catch (const StoreStepFailure& e) {
    throw JQException(jq::kCommandFailed, WithCause(failText, e.cause()));
  } catch (...) {
    throw JQException(jq::kCommandFailed, failText);
  }
}

// ---- the device row -------------------------------------------------------

namespace {

void RollbackQuietly(TIBTransaction& trn) {
  try {
    if (trn.InTransaction()) trn.Rollback();
  } catch (...) {
  }
}

[[noreturn]] void DeviceBusy(TIBTransaction& trn, const DeviceKey& key) {
  RollbackQuietly(trn);
  if (!key.busyLog.empty()) LogError(key.busyLog);
  EndWith(jq::kDeviceInUse, "Прибор обрабатывается другим потоком обмена");
}

// The device row that could not be found or inserted, once; the server's
// message goes with it.
[[noreturn]] void DeviceRowFailed(TIBTransaction& trn, const DeviceKey& key, const std::string& serverMessage) {
  switch (key.rowFailure) {
    case DeviceRowFailure::Busy1021: DeviceBusy(trn, key);
    case DeviceRowFailure::Store1022:
      RollbackQuietly(trn);
      EndWith(jq::kStoreFailed, WithCause(kStoreFailed, serverMessage));
    case DeviceRowFailure::StepsOwn: break;
  }
  RollbackQuietly(trn);
  throw StoreStepFailure(serverMessage);
}

}  // namespace

void FindDeviceAndMarkBusy(ExchangeThread& t, const DeviceKey& key) {
  using Cause = EFindOrInsertFailed::Cause;
  TIBTransaction& trn = t.Trn();
  for (int pass = 0;; ++pass) {
    // The store transaction holds only this attempt's own changes: those of
    // an earlier attempt are undone, never committed.
    RollbackQuietly(trn);
    try {
      trn.StartTransaction();
    } catch (const std::exception& e) {
      DeviceRowFailed(trn, key, e.what());
    }
    try {
      t.devId = t.FindOrInsertId(kFindDevice, kInsertDevice, "Dev_Id",
                                 {{"NUM", key.number}, {"TYPE", key.typeId}, {"MODEL", key.modelId}});
    } catch (const EFindOrInsertFailed& e) {
      // Another transfer registered the same new meter at the same moment:
      // its row is committed (a fresh transaction finds it) or still held.
      if (e.cause() == Cause::KeyClash && pass == 0) continue;
      if (e.cause() == Cause::LockConflict || e.cause() == Cause::KeyClash) DeviceBusy(trn, key);
      DeviceRowFailed(trn, key, e.serverMessage());
    } catch (const std::exception& e) {
      DeviceRowFailed(trn, key, e.what());
    }
    try {
      t.SqlUpd().SetSQL(kMarkBusy);
      t.SqlUpd().ParamByName("ID") = t.devId;
      t.SqlUpd().ExecQuery();
    } catch (...) {
      // Above all another transfer's lock; whatever the server says, the
      // device cannot be held for this read.
      DeviceBusy(trn, key);
    }
    return;
  }
}

// ---- the new-device question -----------------------------------------------

std::string NewDeviceQuestion(const NewDeviceAsk& a) {
  TDateTime now = a.now != 0 ? a.now : NowDateTime();
  if (a.command != kCmdStoreImage && a.command != kCmdImportDevice && std::fabs(now - a.deviceTime) > kClockTolerance)
    return a.wording.clock;
  return "Прибор " + a.family + " №" + a.number + a.wording.unknown;
}

bool ConfirmNewDevice(const NewDeviceAsk& a) {
  if (a.scheduled) return true;
  return AskYesNo(NewDeviceQuestion(a), a.ask);
}

bool AskYesNo(const std::string& question, const std::function<bool(const std::string& question)>& ask) {
  if (ask) return ask(question);
  dortex::BoxRequest r;
  r.text = question;
  r.caption = "Подтвердите";
  r.kind = dortex::BoxKind::Question;
  r.buttons = dortex::BoxButtons::YesNo;
  r.defaultAnswer = dortex::BoxAnswer::No;
  r.topmost = true;
  return dortex::ShowBox(r) == dortex::BoxAnswer::Yes;
}

// ---- one store ------------------------------------------------------------

NewDeviceAsk AskFor(const StoreRequest& in, const std::string& family, const std::string& number,
                    TDateTime deviceTime) {
  NewDeviceAsk ask;
  ask.family = family;
  ask.number = number;
  ask.command = in.command;
  ask.scheduled = in.scheduled;
  ask.deviceTime = deviceTime;
  ask.now = in.now;
  ask.ask = in.ask;
  ask.window = in.window;
  return ask;
}

double StoredReal(double v) { return RoundToSqlDigits(v); }

DbValue RealOrNull(double v) { return std::isfinite(v) ? DbValue(StoredReal(v)) : DbValue::Null(); }

namespace {
// The values as the store binds them: reals with 15 significant digits.
// The values themselves when every real has them already (most rows: a
// value the family rounded when it made the row), else a copy in `copy`.
const DbParams& Stored(const DbParams& params, DbParams& copy) {
  const DbParams* out = &params;
  for (size_t i = 0; i < params.size(); ++i) {
    const DbValue& v = params[i].second;
    if (v.kind() != DbValue::Kind::Float) continue;
    const double x = v.AsDouble(), stored = StoredReal(x);
    if (stored == x || (std::isnan(x) && std::isnan(stored))) continue;
    if (out == &params) {
      copy = params;
      out = &copy;
    }
    copy[i].second = DbValue(stored);
  }
  return *out;
}
}  // namespace

std::string InsertSql(const std::string& table, const DbParams& values) {
  std::string cols, vals;
  for (const auto& [name, v] : values) cols += ", " + name, vals += ", :" + name;
  return "insert into " + table + " (" + cols.substr(2) + ") values (" + vals.substr(2) + ")";
}

TIBSQL& DeviceStore::Statement(const std::string& sql) {
  std::unique_ptr<TIBSQL>& q = statements_[sql];
  if (!q) {
    q = std::make_unique<TIBSQL>(trn_);
    q->SetSQL(sql);
  }
  q->Close();
  return *q;
}

void DeviceStore::CloseAll() {
  for (auto& [sql, q] : statements_) q->Close();
}

TIBSQL& DeviceStore::Exec(const std::string& sql, const DbParams& params) {
  keys_.Ran(sql);
  try {
    TIBSQL& q = Statement(sql);
    DbParams copy;
    q.ResetParams(Stored(params, copy));
    q.ExecQuery();
    return q;
  } catch (const EIBError& e) {
    throw StoreDbFailure(e.what());
  }
}

TIBSQL& DeviceStore::InsertReturning(const std::string& insert, const std::string& idField, const std::string& also) {
  // Row after row stores through the same insert: its statement is found
  // without making and hashing the key of a text of a hundred columns.
  if (lastInsert_.q && lastInsert_.insert == insert && lastInsert_.idField == idField && lastInsert_.also == also) {
    lastInsert_.q->Close();
    return *lastInsert_.q;
  }
  std::unique_ptr<TIBSQL>& q = statements_[insert + "\n-- returning " + idField + also];
  if (!q) {
    q = std::make_unique<TIBSQL>(trn_);
    // "insert into T (...) values (...)" hands back the id its trigger gave
    // the row (and the key it stored, for the keys kept in memory); any
    // other form (or a server that refuses it) runs as written and the row
    // is selected again.
    std::string lower = insert;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool plain = lower.rfind("insert", 0) == 0 && lower.find("values") != std::string::npos &&
                       lower.find("returning") == std::string::npos && lower.find("select") == std::string::npos;
    bool returning = false;
    std::vector<std::string> tries = {idField + also};
    if (!also.empty()) tries.push_back(idField);
    for (size_t i = 0; plain && !returning && i < tries.size(); ++i) {
      try {
        q->SetSQL(InsertReturningSql(insert, tries[i]));
        q->Prepare();
        returning = true;
      } catch (const EIBError&) {
      }
    }
    if (!returning) q->SetSQL(insert);
  }
  q->Close();
  lastInsert_ = {insert, idField, also, q.get()};
  return *q;
}

std::optional<int32_t> DeviceStore::SelectRow(const std::string& select, const std::string& idField,
                                              const DbParams& params) {
  TIBSQL& find = Statement(select);
  find.ResetParams(params);
  find.ExecQuery();
  std::optional<int32_t> id;
  if (!find.Eof()) id = find.FieldByName(idField).AsInteger();
  find.Close();
  return id;
}

StoredKeys::Look DeviceStore::LookFor(const StoredKeys::Query* query, const DbParams& params) {
  if (!query) return {};
  try {
    return keys_.Find(*query, params);
  } catch (const EIBError& e) {
    throw StoreDbFailure(e.what());
  }
}

std::optional<int32_t> DeviceStore::FirstFind(const std::string& select, const std::string& idField,
                                              const DbParams& params, const StoredKeys::Look& look) {
  using Answer = StoredKeys::Look::Answer;
  if (look.answer == Answer::Found) return look.id;
  if (look.answer == Answer::Missing) return std::nullopt;
  const std::optional<int32_t> id = SelectRow(select, idField, params);
  if (look.answer == Answer::Uncertain) keys_.Selected(look, id);
  return id;
}

int32_t DeviceStore::FindOrInsert(const std::string& select, const std::string& insert, const std::string& idField,
                                  const DbParams& values) {
  return FindOrInsertAs(select, insert, idField, values, true);
}

void DeviceStore::FindOrInsertRow(const std::string& select, const std::string& insert, const std::string& idField,
                                  const DbParams& values) {
  FindOrInsertAs(select, insert, idField, values, false);
}

int32_t DeviceStore::FindOrInsertAs(const std::string& select, const std::string& insert, const std::string& idField,
                                    const DbParams& values, bool withId) {
  if (stage_ == Stage::Header) stage_ = Stage::Rows;
  DbParams copy;
  const DbParams& params = Stored(values, copy);
  const StoredKeys::Query* query = keys_.QueryOf(select);
  const StoredKeys::Look look = LookFor(query, params);
  if (withId || look.answer != StoredKeys::Look::Answer::Missing)
    return FindOrInsertLooked(select, insert, idField, params, query, look);
  // Missing for sure, and no id asked for: one insert, its key kept in
  // memory.
  if (!lastRowInsert_.q || lastRowInsert_.insert != insert) lastRowInsert_ = {insert, &Statement(insert)};
  TIBSQL& ins = *lastRowInsert_.q;
  try {
    ins.Close();
    ins.ResetParams(params);
    ins.ExecQuery();
  } catch (const EIBError&) {
    FailFindOrInsert([&] { Statement(select); }, trn_);
  }
  keys_.InsertedUnseen(*query, look);
  return 0;
}

int32_t DeviceStore::FindOrInsertLooked(const std::string& select, const std::string& insert,
                                        const std::string& idField, const DbParams& params,
                                        const StoredKeys::Query* query, const StoredKeys::Look& look) {
  static const std::string nothing;
  TIBSQL& ins = InsertReturning(insert, idField, query ? StoredKeys::Returned(*query) : nothing);
  // The first find is memory's where it is sure; every later one (after an
  // insert that gave no id) selects the row.
  bool first = true;
  bool found = false;
  auto find = [&](int32_t& id) {
    const std::optional<int32_t> row =
        first ? FirstFind(select, idField, params, look) : SelectRow(select, idField, params);
    first = false;
    found = row.has_value();
    if (found) id = *row;
    return found;
  };
  const int32_t id =
      FindOrInsertWith(find, [&] { Statement(select); }, trn_, ins, ins.SQL(), idField, params);
  if (found) {
    if (look.answer == StoredKeys::Look::Answer::Uncertain) keys_.Selected(look, id);
  } else if (query) {
    keys_.Inserted(*query, look, ins);
  } else {
    keys_.Forget();  // the row went to a table the keys may hold
  }
  return id;
}

std::optional<int32_t> DeviceStore::Find(const std::string& select, const std::string& idField,
                                         const DbParams& values) {
  if (stage_ == Stage::Header) stage_ = Stage::Rows;
  DbParams copy;
  const DbParams& params = Stored(values, copy);
  const StoredKeys::Look look = LookFor(keys_.QueryOf(select), params);
  try {
    return FirstFind(select, idField, params, look);
  } catch (const EIBError& e) {
    throw StoreDbFailure(e.what());
  }
}

HeaderRow DeviceStore::Header(int32_t devId, const NewDeviceAsk& ask, const std::string& insertSql,
                              const DbParams& insertParams, const std::string& select) {
  stage_ = Stage::Header;
  HeaderRow h;
  auto find = [&] {
    TIBSQL& q = Exec(select, {{"DEV", devId}});
    bool found = !q.Eof();
    if (found) h.hdrId = q.Field(0).AsInteger();
    q.Close();
    return found;
  };
  if (find()) {
    stage_ = Stage::Rows;
    return h;
  }
  // The progress window steps aside for the question and comes back for
  // the rest of the store after a Yes (a No ends the store: it stays away).
  const bool asking = !ask.scheduled;
  if (asking && ask.window) ask.window(false);
  if (!ConfirmNewDevice(ask)) {
    CloseAll();
    trn_.Rollback();
    h.declined = true;
    return h;
  }
  if (asking && ask.window) ask.window(true);
  Exec(insertSql, insertParams);
  if (!find()) throw StoreDbFailure("");
  h.created = true;
  stage_ = Stage::Rows;
  return h;
}

void DeviceStore::TrimCurrentRows(const std::string& table, int32_t hdrId, int keep) {
  EnterClosing();
  TIBSQL& q = Exec(CurrentRowsSql(table), {{"HDR", hdrId}});
  int rows = 0;
  DbValue keepFrom;
  for (; !q.Eof(); q.Next())
    if (++rows == keep) keepFrom = q.Field(0);
  q.Close();
  if (rows > keep)
    Exec("delete from " + table + " where (Hdr_Id = :HDR) and (CurDate < :D)", {{"HDR", hdrId}, {"D", keepFrom}});
}

void DeviceStore::Release(int32_t devId) {
  EnterClosing();
  Exec(kClearBusy, {{"DEV", devId}});
  Exec(kStampRead, {{"DEV", devId}});
}

void DeviceStore::ReleaseImported(int32_t devId, TDateTime lastRead) {
  EnterClosing();
  Exec(kClearBusy, {{"DEV", devId}});
  if (lastRead > 0)
    Exec("update DEVICES set Dev_DateRead = :D where Dev_Id = :DEV and (Dev_DateRead is null or Dev_DateRead < :D)",
         {{"DEV", devId}, {"D", DbValue::Timestamp(lastRead)}});
}

void DeviceStore::EnterClosing() {
  if (stage_ == Stage::Closing) return;
  stage_ = Stage::Closing;
  if (savepointAtClosing_) Exec(std::string("savepoint ") + kClosingSavepoint);
}

void DeviceStore::Commit() {
  EnterClosing();
  CloseAll();
  try {
    trn_.Commit();
  } catch (const EIBError& e) {
    throw StoreDbFailure(e.what());
  }
}

namespace {
// Back to the savepoint the closing began with; false when the transaction
// cannot be taken back there (it is no longer open, or had no closing).
bool UndoClosing(TIBTransaction& trn) {
  if (!trn.InTransaction()) return false;
  try {
    TIBSQL q(trn);
    q.SetSQL(std::string("rollback to savepoint ") + kClosingSavepoint);
    q.ExecQuery();
    return true;
  } catch (...) {
    return false;
  }
}
}  // namespace

void FailStore(TIBTransaction& trn, const StoreFailures& failures, DeviceStore::Stage stage,
               const std::exception_ptr& failure) {
  if (stage != DeviceStore::Stage::Closing || !failures.closingLeavesOpen) RollbackQuietly(trn);
  // The cause, and whether a statement of the store's own failed (the
  // finds and inserts of rows write no log line).
  std::string cause;
  bool ownStatement = true;
  try {
    std::rethrow_exception(failure);
  } catch (const EndCommand&) {
    throw;
  } catch (const JQException&) {
    throw;
  } catch (const EFindOrInsertFailed& e) {
    cause = e.serverMessage();
    ownStatement = false;
  } catch (const StoreStepFailure& e) {
    cause = e.cause();
  } catch (const std::exception& e) {
    cause = e.what();
  } catch (...) {
  }
  using Stage = DeviceStore::Stage;
  if (stage == Stage::Closing && failures.closingLeavesOpen && !UndoClosing(trn)) RollbackQuietly(trn);
  const bool ends1022 = stage == Stage::Closing || (stage == Stage::Header && failures.headerEnds1022) ||
                        (stage == Stage::Rows && failures.rowsEnd1022);
  if (!ends1022) throw StoreStepFailure(cause);
  if (ownStatement && !cause.empty() && !failures.logTag.empty())
    LogError("[ExchangeThread::SaveInDB] " + failures.logTag + " " + cause);
  throw JQException(jq::kStoreFailed, WithCause(kStoreFailed, cause));
}

// ---- around the store -----------------------------------------------------

namespace {
// The store's progress to the caller: 1127 for an interactive command; a
// scheduled one fills its progress block, posted only where the family's
// store says so (PostsScheduledStoreProgress).
void RefreshStoreProgress(ExchangeThread& t) {
  if (t.Scheduled() && !t.PostsScheduledStoreProgress())
    t.FillReadProgress();
  else
    t.ReportProgress();
}
}  // namespace

void ShowStoreProgress(ExchangeThread& t) {
  t.SetProgressText("Сохранение в базе данных");
  t.showProgress = t.Scheduled() ? 0 : 1;
  t.cancelEnabled = 0;
  t.progressState = kStateSaving;
  // The elapsed and remaining times count from the store's own start.
  t.startTime = NowDateTime();
  // The storing starts at 0 percent, whatever the reading left.
  t.progressTotal = 0;
  t.progressDone = 0;
  RefreshStoreProgress(t);
}

void StepStoreProgress(ExchangeThread& t, int done, int total) {
  t.progressTotal = total;
  t.progressDone = done;
  RefreshStoreProgress(t);
}

std::function<void(bool shown)> StoreWindow(ExchangeThread& t) {
  return [&t](bool shown) {
    t.showProgress = shown && !t.Scheduled() ? 1 : 0;
    RefreshStoreProgress(t);
  };
}

std::string AnalyserRemark(TIBDatabase* db, int32_t devId, TDateTime first, TDateTime last, bool unattended) {
  try {
    DataAnalizer analyser(db);
    analyser.SetUnattended(unattended);
    if (!analyser.RunAnalysis(devId, first, last)) return " (обнаружены некорректные параметры)";
  } catch (...) {
    // The analyser's failure is ignored: the journal line goes without it.
  }
  return {};
}

void FinishStore(ExchangeThread& t, bool newDevice, const std::string& journal, TDateTime first, TDateTime last) {
  t.MarkStored();
  t.command.DevId = t.devId;
  t.storedDevice.DevId = t.devId;
  t.storedDevice.NewDevice = newDevice ? 1 : 0;
  t.AddJournalEvent(journal + AnalyserRemark(t.params.Database, t.devId, first, last, t.Scheduled()));
}

}  // namespace dortex::plugin

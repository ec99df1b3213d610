#pragma once

// The steps every device family takes to store a read, and the attempt rule
// of its reading steps, in one place. A family supplies only its own rows.
//
// Storing, in the transfer's store transaction (ExchangeThread::Trn()):
//
//   // command start (17, 19, 20, 24): a fresh transaction, the device row
//   // found or registered by number, type and model, marked busy (1021
//   // when another transfer holds it or the mark fails; a row that cannot
//   // be found or registered is the step's own failure, 1003 and its text
//   // with the server's message under it, unless the family says 1022 or
//   // 1021: DeviceKey::rowFailure)
//   FindDeviceAndMarkBusy(*this, {number, typeId, modelId, "[ExchangeThread::GetDayArch_u] [НРВ-Н1] "});
//   ...
//   // the store itself: every failure rolls back; the family says which of
//   // its stages end with 1022 and which are the calling step's failure
//   StoreOutcome out = GuardStore(Trn(), StoreFailures{}, [&](DeviceStore& s) {
//     StoreOutcome o;
//     HeaderRow h = s.Header(devId, ask, "insert into NRV_HDR (...) values (...)", params);
//     if (h.declined) return o;                    // "No": rolled back, nothing stored
//     ... s.FindOrInsert(...) per day and hour row ...
//     s.TrimCurrentRows("NRV1_CUR", h.hdrId);      // the newest 59 stay
//     s.Exec("insert into NRV1_CUR ...", params);
//     s.Release(devId);                            // not busy, read now
//     s.Commit();
//     o.stored = true; o.newDevice = h.created;
//     return o;
//   });
//   if (out.stored) FinishStore(*this, out.newDevice, "Считан прибор НРВ-Н1 №" + n, first, last);
//
// FinishStore marks the command stored, hands the DEV_ID back (command
// record and stored-device record), runs the data analyser over the stored
// period and writes the journal line (with the analyser's remark).
//
// The busy mark lives only in the uncommitted store transaction: a failed
// command ends with the transaction rolled back by the framework, so the
// device is never left busy and nothing of a failed attempt is committed.
//
// Attempts: a reading step runs under AttemptStep. A JQException repeats the
// same step (the framework posts the step message again) until that step
// has failed kMaxAttempts times in a row; then the exception ends the
// command. Each step that completes starts the next one's count at 1, so no
// step loops for ever. EndCommand (EndWith) ends the command at once; any
// other failure ends it at once with 1003 and the step's own text (for a
// StoreStepFailure, a line feed and its cause follow).
//
// A store's failure is reported once, never repeated: the guard has rolled
// the transaction back, the busy mark and a new device row with it, and
// another attempt could only store half.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/Database.h"
#include "plugin/ExchangeThread.h"
#include "plugin/store/StoredKeys.h"
#include "runtime/DateTime.h"
#include "runtime/JQException.h"

namespace dortex::plugin {

// ---- attempts -------------------------------------------------------------

inline constexpr int kMaxAttempts = 5;

// A failure that ends the command at once, without another attempt.
struct EndCommand {
  JQException error;
};
[[noreturn]] void EndWith(int32_t code, const std::string& text);

// A failure of the store's database work that the calling step reports as
// its own: 1003 with the step's text, a line feed and the cause (the
// server's message; none when empty). what() is the store's plain text
// "Невозможно сохранить прибор в базе данных", the cause under it.
class StoreStepFailure : public std::runtime_error {
 public:
  explicit StoreStepFailure(std::string cause);
  const std::string& cause() const { return cause_; }

 private:
  std::string cause_;
};

// Runs one step under the attempt rule (see above); failText is the 1003
// text of a failure that is no JQException.
Step AttemptStep(ExchangeThread& t, const std::function<Step()>& body, const std::string& failText);
// A single-step command (or a store): EndCommand becomes its error, a
// JQException passes, anything else becomes 1003 failText. No repetition.
Step OnceStep(const std::function<Step()>& body, const std::string& failText);

// ---- the device row -------------------------------------------------------

// How a failed find or insert of the device row ends the command.
enum class DeviceRowFailure {
  StepsOwn,   // the calling step's 1003, the server's message under it
  Store1022,  // 1022 "Невозможно сохранить прибор в базе данных", the server's message under it
  Busy1021,   // as a busy device: the busy line, 1021
};

struct DeviceKey {
  DbValue number;       // DEVICES.DEV_NUM
  int32_t typeId = 0;   // DEVICES.TYPE_ID
  int32_t modelId = 0;  // DEVICES.MODEL_ID
  // Written to the exchange log when the device is busy (empty: no line).
  std::string busyLog;
  DeviceRowFailure rowFailure = DeviceRowFailure::StepsOwn;
};

// Rolls back whatever the store transaction holds, starts it afresh, finds
// or inserts (already busy) the DEVICES row into t.devId and marks it busy.
// A row held by another transfer (a lock conflict), and any failure of the
// busy mark: rollback and EndCommand 1021 "Прибор обрабатывается другим
// потоком обмена". An insert that breaks the unique key of DEVICES (another
// transfer registered the same meter just now) is followed by one more pass
// in a fresh transaction, which finds the committed row or meets the held
// one (1021). Any other failure to find or insert the row: rollback, then as
// key.rowFailure says (reported once).
void FindDeviceAndMarkBusy(ExchangeThread& t, const DeviceKey& key);

// The select of a device's NRV_HDR row (bound :DEV). Most families read
// its model code with it; Nrv1's header has none, and the families on the
// NRV3 tables read its scheme too.
inline constexpr const char* kHeaderSelect = "select Hdr_Id, Global_ver from NRV_HDR where Dev_Id = :DEV";
inline constexpr const char* kHeaderSelectIdOnly = "select Hdr_Id from NRV_HDR where Dev_Id = :DEV";
inline constexpr const char* kHeaderSelectWithScheme =
    "select Hdr_Id, Hdr_Shm, Global_ver from NRV_HDR where Dev_Id = :DEV";

// The statements of the steps above and of DeviceStore's header, trim of a
// current-values table (none when empty), release and analyser, and those
// DeviceStore::FindOrInsert runs for a select and insert: a read prepares
// them while the meter answers (ExchangeThread::StoreTexts).
std::vector<std::string> StoreStepTexts(const std::string& currentTable,
                                        const std::string& headerSelect = kHeaderSelect);
std::vector<std::string> FindOrInsertTexts(const std::string& select, const std::string& insert,
                                           const std::string& idField);
// Those of DeviceStore::FindOrInsertRow.
std::vector<std::string> FindOrInsertRowTexts(const std::string& select, const std::string& insert,
                                              const std::string& idField);
// Those of a find without insert (DeviceStore::Find).
std::vector<std::string> FindTexts(const std::string& select);

// ---- the new-device question -----------------------------------------------

// The wording of the new-device question.
struct NewDeviceWording {
  const char* unknown = " не определен. Занести его в базу?";  // after "Прибор <family> №<number>"
  const char* clock = "Время в приборе отличается от системного времени более чем на 30 мин. Занести прибор в базу?";
};

struct NewDeviceAsk {
  std::string family;       // "НРВ-Н1", "ВКТ-7": in "Прибор <family> №<number> не определен. ..."
  std::string number;       // the device number as shown
  int32_t command = 17;     // 20 and 24 (data of the past) make no clock check
  bool scheduled = false;   // a scheduled read asks nothing and registers the device
  TDateTime deviceTime = 0; // the meter's clock
  TDateTime now = 0;        // the computer's clock (0: now)
  NewDeviceWording wording;
  // Asks the operator; true for Yes. Empty: a Yes/No box titled "Подтвердите".
  std::function<bool(const std::string& question)> ask;
  // Hides (false) the progress window before the question and shows it
  // again (true) after a Yes; not called in a scheduled read (StoreWindow).
  std::function<void(bool shown)> window;
};

// The question: the clock text when the clocks differ by more than 30
// minutes (not for 20 and 24), else the unknown-device text.
std::string NewDeviceQuestion(const NewDeviceAsk& a);
// Whether to register the device: true without asking for a scheduled read.
bool ConfirmNewDevice(const NewDeviceAsk& a);
// A Yes/No question titled "Подтвердите" (through `ask` when given); true for Yes.
bool AskYesNo(const std::string& question, const std::function<bool(const std::string& question)>& ask);

// ---- one store in the caller's transaction --------------------------------

// What a family's store is told besides its archive.
struct StoreRequest {
  int32_t devId = 0;        // the DEVICES row (exists, marked busy in the transaction)
  int32_t command = 17;     // 19 stores without day records; 20 and 24 make no clock check
  bool scheduled = false;   // no question; a new device is registered
  bool readDays = true;     // day records were asked for
  TDateTime now = 0;        // the computer's clock (0: now)
  NewDeviceWording wording;
  std::function<bool(const std::string& question)> ask;  // empty: the operator's box
  std::function<void(int done, int total)> progress;     // per stored day
  std::function<void(bool shown)> window;                // NewDeviceAsk::window
};

// The new-device question of a store (family as shown, device number).
NewDeviceAsk AskFor(const StoreRequest& in, const std::string& family, const std::string& number,
                    TDateTime deviceTime);

// A real that is no number is stored as null; any other is stored with 15
// significant digits (StoredReal).
DbValue RealOrNull(double v);
// "insert into <table> (A, B) values (:A, :B)" over the named values.
std::string InsertSql(const std::string& table, const DbParams& values);

// A database failure inside a store, with the server's message.
struct StoreDbFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct HeaderRow {
  int32_t hdrId = 0;
  bool created = false;   // the row was inserted now
  bool declined = false;  // the operator said No: rolled back, store nothing
};

// A store runs the same few statements for every row: each text keeps one
// statement of its own, prepared at its first use and executed again with
// new values for every later row (no parsing or preparing per row).
//
// Its finds look in the keys of the stored rows, read once per scope (the
// days of a header, the hours of a day) instead of a select per row, where
// the select allows (StoredKeys.h); every other select finds row by row.
// A statement run on Transaction() directly, and not through Exec, is not
// seen by the keys: call ForgetKeys() after one that changes a table the
// store finds rows in.
// The savepoint the closing of a store that leaves its transaction open
// on failure begins with.
inline constexpr const char* kClosingSavepoint = "STORE_CLOSING";

class DeviceStore {
 public:
  // savepointAtClosing: the closing begins with the savepoint
  // kClosingSavepoint (StoreFailures::closingLeavesOpen).
  explicit DeviceStore(TIBTransaction& trn, bool savepointAtClosing = false)
      : trn_(trn), keys_(trn), savepointAtClosing_(savepointAtClosing) {}

  // Where the store stands, for the codes of a failure (StoreFailures): the
  // header until Header() has settled it (or the first row is looked up),
  // then the rows, and the closing from the trim of the current rows, the
  // release or the commit on.
  enum class Stage { Header, Rows, Closing };
  Stage stage() const { return stage_; }

  TIBTransaction& Transaction() { return trn_; }
  // Runs a statement with bound values; its rows can be read from the
  // returned statement (the text's own, valid while the store lives). A
  // database failure throws StoreDbFailure. Reals are bound with 15
  // significant digits here and in the finds (StoredReal).
  TIBSQL& Exec(const std::string& sql, const DbParams& params = {});
  // The id the select finds, inserting the row first when missing (as
  // FindOrInsertId, on the store's own statements of the two texts). A
  // re-read row is found, never stored twice.
  int32_t FindOrInsert(const std::string& select, const std::string& insert, const std::string& idField,
                       const DbParams& params);
  // The same for a row nothing refers to (an hour): where memory knows the
  // row is missing, it is inserted without handing back its id.
  void FindOrInsertRow(const std::string& select, const std::string& insert, const std::string& idField,
                       const DbParams& params);
  // The id the select finds (its first row's idField), or nothing.
  std::optional<int32_t> Find(const std::string& select, const std::string& idField, const DbParams& params);
  // Every key read before is forgotten (see above).
  void ForgetKeys() { keys_.Forget(); }
  // The device's NRV_HDR row, found by the family's select (bound :DEV).
  // When missing, the question is asked (unless the read is scheduled) with
  // the progress window hidden; No rolls the transaction back (declined),
  // Yes shows the window again, inserts the row with insertSql (bound
  // insertParams) and selects again.
  HeaderRow Header(int32_t devId, const NewDeviceAsk& ask, const std::string& insertSql, const DbParams& insertParams,
                   const std::string& select = kHeaderSelect);
  // Keeps the header's newest 59 rows of a current-values table (all rows
  // sharing the 59th one's moment), so the insert that follows makes 60.
  void TrimCurrentRows(const std::string& table, int32_t hdrId, int keep = 59);
  // Clears the busy mark and stamps the read time ('now').
  void Release(int32_t devId);
  // The same for a device imported from a device file: its archive date is
  // that of its last read (lastRead, the time of its newest current values),
  // unless a later one is stored already; 0 leaves it as it is.
  void ReleaseImported(int32_t devId, TDateTime lastRead);
  void Commit();

 private:
  // The statement of this text, its cursor closed.
  TIBSQL& Statement(const std::string& sql);
  // FindOrInsert (withId) or FindOrInsertRow; 0 for a row inserted
  // without its id.
  int32_t FindOrInsertAs(const std::string& select, const std::string& insert, const std::string& idField,
                         const DbParams& values, bool withId);
  // FindOrInsert once memory has been asked.
  int32_t FindOrInsertLooked(const std::string& select, const std::string& insert, const std::string& idField,
                             const DbParams& params, const StoredKeys::Query* query, const StoredKeys::Look& look);
  // The insert of a row, returning its id (and `also`, a list of further
  // columns after a comma) when the text allows.
  TIBSQL& InsertReturning(const std::string& insert, const std::string& idField, const std::string& also);
  // The select of one row: its idField, or nothing.
  std::optional<int32_t> SelectRow(const std::string& select, const std::string& idField, const DbParams& params);
  // What the stored keys say of a row (row by row for a select of no form
  // they answer); a failed read of a scope's keys is the store's failure.
  StoredKeys::Look LookFor(const StoredKeys::Query* query, const DbParams& params);
  // A row's first find: memory where it is sure, else the row's select,
  // whose answer memory keeps.
  std::optional<int32_t> FirstFind(const std::string& select, const std::string& idField, const DbParams& params,
                                   const StoredKeys::Look& look);
  void CloseAll();
  // The closing begins (see savepointAtClosing).
  void EnterClosing();
  TIBTransaction& trn_;
  Stage stage_ = Stage::Header;
  std::unordered_map<std::string, std::unique_ptr<TIBSQL>> statements_;
  // The insert InsertReturning gave last, and its statement.
  struct {
    std::string insert, idField, also;
    TIBSQL* q = nullptr;
  } lastInsert_;
  // The insert FindOrInsertRow ran last without returning.
  struct {
    std::string insert;
    TIBSQL* q = nullptr;
  } lastRowInsert_;
  StoredKeys keys_;
  bool savepointAtClosing_ = false;
};

// How a family's store ends when it fails. Whatever fails, the transaction
// is rolled back and the text keeps the cause (the server's message) under
// it; the result's 127 characters keep the cause's last word, and a text
// they cut goes to the exchange log whole (ExchangeThread::ReportError).
//   - the closing (current rows, release, commit): JQException 1022
//     "Невозможно сохранить прибор в базе данных" (the family's step ends
//     the command with it at once: EndCommand; or, where the family leaves
//     the transaction open, repeats its step: closingLeavesOpen);
//   - the header and the rows: StoreStepFailure, the calling step's 1003
//     (most families), or 1022 where the family says so.
struct StoreFailures {
  bool headerEnds1022 = false;
  bool rowsEnd1022 = false;
  // The tag of the exchange-log line "[ExchangeThread::SaveInDB] <tag>
  // <message>" that a failed statement of the store writes before its 1022
  // (the finds and inserts of rows write none); empty: no line.
  std::string logTag;
  // A failure of the closing leaves the transaction open instead, with what
  // the closing did undone (it runs from a savepoint): the calling step may
  // run the store again in the same transaction, which finds the header,
  // day and hour rows of the failed run and stores the current row once.
  bool closingLeavesOpen = false;
};

// Runs a store under `failures` (above). A JQException or EndCommand thrown
// by the body passes unchanged, after the rollback.
template <class Fn>
auto GuardStore(TIBTransaction& trn, const StoreFailures& failures, Fn&& body)
    -> decltype(body(std::declval<DeviceStore&>()));

// What a store did.
struct StoreOutcome {
  bool stored = false;     // false: the operator declined, nothing stored
  bool newDevice = false;  // the header row was created
};

// A real as the store writes it: with at most 15 significant digits, the
// value of its shortest text of that many (12.3f is 12.3000001907349,
// 0.1 + 0.2 is 0.3). Infinities and NaN stay as they are.
double StoredReal(double v);

// Progress of a store: caption "Сохранение в базе данных", cancel disabled,
// state 12 at 0 percent, the elapsed and remaining times counted from now.
// An interactive command posts 1127 at once; a scheduled one fills its
// progress block and posts nothing (but where the family's store posts it:
// ExchangeThread::PostsScheduledStoreProgress).
void ShowStoreProgress(ExchangeThread& t);
// One page of a section stored: the bar stands at done of total (each
// section starts again), the block's percent at done x 100 / total;
// reported as ShowStoreProgress says.
void StepStoreProgress(ExchangeThread& t, int done, int total);
// The progress window of the store steps aside for the new-device question
// (NewDeviceAsk::window, StoreRequest::window): shown or hidden, refreshed
// as above.
std::function<void(bool shown)> StoreWindow(ExchangeThread& t);

// After a committed store: the command is stored, its DEV_ID goes back to the
// caller, the analyser runs over [first, last] and the journal line (with
// " (обнаружены некорректные параметры)" when the analyser found anything)
// is written. A failing analyser is only logged.
void FinishStore(ExchangeThread& t, bool newDevice, const std::string& journal, TDateTime first, TDateTime last);

// The analyser's remark for a stored period ("" when it found nothing or
// failed). An unattended (scheduled) read asks nobody about a journal row
// the analyser cannot write: it goes to the exchange log.
std::string AnalyserRemark(TIBDatabase* db, int32_t devId, TDateTime first, TDateTime last, bool unattended);

// ---- implementation of GuardStore -------------------------------------------

// Ends a failed store (see StoreFailures).
[[noreturn]] void FailStore(TIBTransaction& trn, const StoreFailures& failures, DeviceStore::Stage stage,
                            const std::exception_ptr& failure);

template <class Fn>
auto GuardStore(TIBTransaction& trn, const StoreFailures& failures, Fn&& body)
    -> decltype(body(std::declval<DeviceStore&>())) {
  DeviceStore::Stage stage = DeviceStore::Stage::Header;
  std::exception_ptr failure;
  {
    // The store's statements are gone before the rollback.
    DeviceStore store(trn, failures.closingLeavesOpen);
    try {
      return body(store);
    } catch (...) {
      stage = store.stage();
      failure = std::current_exception();
    }
  }
  FailStore(trn, failures, stage, failure);
}

}  // namespace dortex::plugin

#pragma once

// The Firebird database layer: connection, transactions and statements.
//
// Usage:
//
//   TIBDatabase db("/data/dortex.fdb");    // no host: the embedded engine
//   db.Open();                             // user and password from the settings
//   TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
//   TIBSQL sql(trn);                       // the statement starts trn when needed
//   sql.SetSQL("insert into LOG (LOG_DATE, LOG_EVENT) values (:D, :E)");
//   sql.ParamByName("D") = DbValue::Timestamp(NowDateTime());
//   sql.ParamByName("E") = "Текст";        // UTF-8; the server converts to WIN1251
//   sql.ExecQuery();
//   trn.Commit();
//
//   sql.SetSQL("select DEV_ID, DEV_NUM from DEVICES where TYPE_ID = :T");
//   sql.ParamByName("T") = 3;
//   for (sql.ExecQuery(); !sql.Eof(); sql.Next())
//     use(sql.FieldByName("DEV_ID").AsInteger());
//
// Buffered data sets for windows (fields with labels, calculated and lookup
// fields, master-detail) are TIBQuery in DataSet.h; single-statement helpers,
// the journal writer and FindOrInsertId are in DbHelpers.h.
//
// Names: a database name without a host ("/path/file.fdb") opens the file
// with the embedded engine in this process (no server needed); "host:path" or
// "host/port:path" goes to a Firebird server. New databases get the default
// character set WIN1251; every connection uses the UTF8 connection character
// set, so all texts in and out of this layer are UTF-8.
//
// Values never enter SQL text: statements take ":NAME" parameters (dates as
// DbValue::Timestamp/Date, numbers as numbers, texts of any length; a text
// bound to a BLOB parameter is written as a BLOB).
//
// Errors: every failure of the server or the client library throws EIBError
// (its what() is the server's own message). A lock conflict (another
// connection holds an uncommitted change of the same row, under a "nowait"
// transaction) throws EIBLockConflict, derived from EIBError.
//
// Threads: a connection and everything made on it are used by one thread at
// a time; each worker opens its own connection.
//
// Sharing: several TIBDatabase objects may use one attachment (Share): each
// keeps its own transactions and statements, and the attachment is detached
// when the last of them closes. An attachment may keep the statements its
// connections free, prepared, for the next statement of the same text
// (EnableStatementCache); they are dropped at detaching, when a statement
// failed, and after DDL run through this layer.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/DateTime.h"
#include "runtime/Export.h"

// ---- errors ----------------------------------------------------------------

// A failure reported by the database server or the client library.
class DORTEX_API EIBError : public std::runtime_error {
 public:
  EIBError(const std::string& message, int sqlCode = 0, long gdsCode = 0, bool damaged = false,
           bool fileMissing = false);
  ~EIBError() override;
  int SQLCode() const { return sqlCode_; }   // the SQLCODE (e.g. -913 for a deadlock)
  long IBErrorCode() const { return gdsCode_; }  // the first GDS code of the status vector
  // The server found the database file damaged: a page of the wrong kind or
  // with a bad checksum, a failed consistency check, an index it cannot make
  // where the catalogue says there is room, a file shorter than its pages.
  // Only a backup or a new database helps then. After a failed consistency
  // check the engine refuses every statement on that database with "can't
  // continue after bugcheck": such a failure carries the message of the
  // check that failed first, the one that names the damage.
  bool DatabaseDamaged() const { return damaged_; }
  // The server could not open the database file because there is none at
  // that path.
  bool DatabaseFileMissing() const { return fileMissing_; }

 private:
  int sqlCode_;
  long gdsCode_;
  bool damaged_;
  bool fileMissing_;
};

// The row or object is locked by another transaction ("nowait", or an update
// conflict with a concurrent transaction).
class DORTEX_API EIBLockConflict : public EIBError {
 public:
  using EIBError::EIBError;
  ~EIBLockConflict() override;
};

// The statements of a thread were stopped (StopStatementsOn): no statement
// ran after the one under way.
class DORTEX_API EStatementsStopped : public std::runtime_error {
 public:
  EStatementsStopped();
  ~EStatementsStopped() override;
};

// While an object lives, each statement the constructing thread starts first
// looks at `stop`: once it is set, the statement throws EStatementsStopped
// instead of running. The statement under way and a commit are never cut
// short; other threads' statements run on.
class DORTEX_API StopStatementsOn {
 public:
  explicit StopStatementsOn(const std::atomic<bool>& stop);
  ~StopStatementsOn();
  StopStatementsOn(const StopStatementsOn&) = delete;
  StopStatementsOn& operator=(const StopStatementsOn&) = delete;

 private:
  const std::atomic<bool>* previous_;
};

// Every thread's statements, for a program that leaves at once: from this
// call on, a statement or commit not yet begun throws EStatementsStopped,
// and the call waits for those under way (rollbacks too) to end. True when
// none is left under way within the bound, so that leaving cuts no write
// short (what was not committed is then simply not stored).
DORTEX_API bool StopAllStatements(std::chrono::milliseconds bound);

// ---- values ----------------------------------------------------------------

// One value of a parameter or a field. Texts are UTF-8 (a BLOB field reads as
// its bytes); dates are TDateTime (days since 30.12.1899).
class DORTEX_API DbValue {
 public:
  enum class Kind { Null, Integer, Float, Text, Timestamp, Date, Time };

  DbValue() = default;  // null
  DbValue(const DbValue&) = default;
  DbValue(DbValue&&) noexcept = default;
  // A number or a date leaves the text alone (values are assigned row
  // after row, a hundred at a time).
  DbValue& operator=(const DbValue& o) {
    if (o.kind_ == Kind::Text || !s_.empty()) s_ = o.s_;
    kind_ = o.kind_, i_ = o.i_, f_ = o.f_;
    return *this;
  }
  DbValue& operator=(DbValue&& o) noexcept {
    if (o.kind_ == Kind::Text || !s_.empty()) s_ = std::move(o.s_);
    kind_ = o.kind_, i_ = o.i_, f_ = o.f_;
    return *this;
  }
  DbValue(int v) : kind_(Kind::Integer), i_(v) {}
  DbValue(long v) : kind_(Kind::Integer), i_(v) {}
  DbValue(long long v) : kind_(Kind::Integer), i_(v) {}
  DbValue(unsigned v) : kind_(Kind::Integer), i_(v) {}
  DbValue(unsigned long v) : kind_(Kind::Integer), i_(static_cast<int64_t>(v)) {}
  DbValue(unsigned long long v) : kind_(Kind::Integer), i_(static_cast<int64_t>(v)) {}
  DbValue(double v) : kind_(Kind::Float), f_(v) {}
  DbValue(bool v) : kind_(Kind::Integer), i_(v ? 1 : 0) {}
  DbValue(std::string v) : kind_(Kind::Text), s_(std::move(v)) {}
  DbValue(const char* v) : kind_(v ? Kind::Text : Kind::Null), s_(v ? v : "") {}
  static DbValue Null() { return DbValue(); }
  static DbValue Timestamp(TDateTime t);  // date and time of day
  static DbValue Date(TDateTime t);       // date only (the time part is dropped)
  static DbValue Time(TDateTime t);       // time of day only

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::Null; }
  bool IsNumber() const { return kind_ == Kind::Integer || kind_ == Kind::Float; }
  bool IsDateTime() const { return kind_ == Kind::Timestamp || kind_ == Kind::Date || kind_ == Kind::Time; }

  // Conversions; a null gives 0 / empty text. AsInteger rounds a float; a
  // text that is no number gives 0.
  int32_t AsInteger() const { return static_cast<int32_t>(AsInt64()); }
  int64_t AsInt64() const;
  double AsDouble() const;
  TDateTime AsDateTime() const;
  // Numbers in C form ("1.5"), dates as "dd.mm.yyyy hh:mm:ss" / "dd.mm.yyyy".
  std::string AsString() const;

  bool operator==(const DbValue& o) const;

 private:
  Kind kind_ = Kind::Null;
  int64_t i_ = 0;
  double f_ = 0;  // also the TDateTime of the date kinds
  std::string s_;
};

// Named parameter values, e.g. {{"NUM", 1234}, {"TYPE", 3}}.
using DbParams = std::vector<std::pair<std::string, DbValue>>;

// ---- credentials ------------------------------------------------------------

// Value names of the database user and password under the settings key
// "Software\ОРТАКОН\Дортекс 4\settings". The built-in defaults live only in
// the implementation; the password is never logged or shown.
inline constexpr const char* kDbUserValue = "DBUser";
inline constexpr const char* kDbPasswordValue = "DBPassword";

struct DbCredentials {
  std::string user;
  std::string password;
};
// The user and password of the settings, or the built-in defaults.
DORTEX_API DbCredentials ReadDbCredentials();

// ---- connection --------------------------------------------------------------

class TIBTransaction;
class TIBSQL;

class DORTEX_API TIBDatabase {
 public:
  TIBDatabase();
  explicit TIBDatabase(std::string databaseName);
  ~TIBDatabase();  // rolls back its active transactions and closes
  TIBDatabase(const TIBDatabase&) = delete;
  TIBDatabase& operator=(const TIBDatabase&) = delete;

  void SetDatabaseName(std::string name);
  const std::string& DatabaseName() const { return name_; }
  // Override the settings' user or password for this connection.
  void SetCredentials(DbCredentials c);

  void Open();   // throws EIBError
  // Rolls back this connection's active transactions and frees its
  // statements; detaches when no other connection shares the attachment.
  void Close();
  bool Connected() const;

  // Uses the attachment of `other` (connected; this one closed first): the
  // name is taken over, the transactions and statements stay this
  // connection's own.
  void Share(const TIBDatabase& other);
  // Whether another connection shares this one's attachment.
  bool Shared() const;
  // Keeps up to `capacity` freed statements of the attachment prepared for
  // reuse (0: none, the default). Set before Open, or on an open connection
  // to let its attachment keep at least that many; shared attachments take
  // the setting of the connection that opened them.
  void EnableStatementCache(size_t capacity);
  // Prepared statements waiting for reuse in the attachment.
  size_t CachedStatements() const;
  // Their texts (as given, with parameter names), oldest first, each once.
  std::vector<std::string> CachedStatementTexts() const;
  // Whether a statement of this text waits prepared in the attachment.
  bool IsCached(const std::string& sql) const;
  // Whether the attachment still answers (false when closed or lost).
  bool Ping();

  // Runs `f` when this connection is about to close (Close, destruction);
  // returns an id for RemoveCloseObserver.
  int AddCloseObserver(std::function<void()> f);
  void RemoveCloseObserver(int id);

  // Creates a new database file (WIN1251 default character set, page size
  // 4096) and leaves it closed. Throws EIBError when it exists or cannot be made.
  static void CreateDatabase(const std::string& name, const DbCredentials* credentials = nullptr,
                             int pageSize = 4096);

  // Commits every active transaction of this connection keeping its context
  // (makes rows written through other components of the connection visible).
  void CommitRetainingAll();
  const std::vector<TIBTransaction*>& Transactions() const { return transactions_; }

  // The client library handle (for the layer's own use).
  unsigned* Handle();

  // One attachment of the client library and its prepared statements.
  struct Attachment;

 private:
  friend class TIBTransaction;
  friend class TIBSQL;
  void NotifyClosing();
  std::string name_;
  std::unique_ptr<DbCredentials> credentials_;
  std::shared_ptr<Attachment> att_;
  unsigned noHandle_ = 0;  // Handle() of a closed connection
  size_t cacheCapacity_ = 0;
  std::vector<TIBTransaction*> transactions_;
  std::vector<TIBSQL*> statements_;
  std::vector<std::pair<int, std::function<void()>>> closeObservers_;
  int nextObserver_ = 1;
};


// ---- transaction -------------------------------------------------------------

// A transaction of one connection, described by parameter words: "read",
// "write", "read_committed", "rec_version", "no_rec_version", "concurrency",
// "consistency", "wait", "nowait" (an "isc_tpb_" prefix is accepted), and
// table reservations: "lock_write=TABLE" or "lock_read=TABLE", each followed
// by "protected" or "shared" (the default), e.g. {"read_committed",
// "rec_version", "wait", "lock_timeout=20", "lock_write=DEVTYPES",
// "protected"}: no other transaction writes DEVTYPES while it runs, and it
// starts only when no other one does (waiting up to "lock_timeout=" seconds
// under "wait"). With no words: "write", "concurrency", "wait". Statements
// start it when needed.
// Destroying an active transaction rolls it back.
class DORTEX_API TIBTransaction {
 public:
  explicit TIBTransaction(TIBDatabase& db, std::vector<std::string> params = {});
  ~TIBTransaction();
  TIBTransaction(const TIBTransaction&) = delete;
  TIBTransaction& operator=(const TIBTransaction&) = delete;

  TIBDatabase& Database() { return *db_; }
  void SetParams(std::vector<std::string> params);  // throws EIBError on an unknown word
  const std::vector<std::string>& Params() const { return params_; }

  void StartTransaction();
  bool InTransaction() const { return handle_ != 0; }
  void Commit();            // ends it; open cursors of its statements are closed
  void Rollback();          // ends it; likewise
  void CommitRetaining();   // commits and keeps it (and its cursors) going
  void RollbackRetaining();

  unsigned* Handle() { return &handle_; }

 private:
  friend class TIBDatabase;
  friend class TIBSQL;
  void CloseCursors();
  void Ended();
  TIBDatabase* db_;
  std::vector<std::string> params_;
  std::string tpb_;
  unsigned handle_ = 0;
  bool ranDdl_ = false;  // DDL ran in it: kept statements get old once it ends
};

// ---- statement ---------------------------------------------------------------

// Description of one result column.
struct DbColumn {
  std::string name;      // alias as the select names it (upper case unless quoted)
  std::string relation;  // table, when the column comes from one
  short sqlType = 0;     // SQL_* type code of the client library (nullable bit removed)
  short scale = 0;       // NUMERIC/DECIMAL scale (negative)
  short subType = 0;     // BLOB sub-type (1 = text) / character set id of texts
  int length = 0;        // bytes
  bool nullable = true;
};

// The value as the server compares it with a column of this type, as one
// number, when that is sure: a whole number against a SMALLINT, INTEGER or
// BIGINT column (within its range), a date or date and time against a DATE
// (day number) or TIMESTAMP column (1/10000 s). Nothing for a null, another
// kind of value or another type of column. Two values that give the same
// number are equal to the server.
DORTEX_API std::optional<int64_t> DbKeyValue(const DbValue& v, const DbColumn& column);

// One statement on a transaction, prepared once per SQL text and executed
// any number of times. ":NAME" in the text marks a parameter (outside quotes
// and comments; names are case-insensitive; one name may occur several
// times). Statements beginning with CREATE, ALTER, RECREATE, DROP, SET,
// DECLARE or COMMENT take no parameters, so ":var" in trigger and procedure
// bodies stays as written.
class DORTEX_API TIBSQL {
 public:
  explicit TIBSQL(TIBTransaction& trn);
  ~TIBSQL();
  TIBSQL(const TIBSQL&) = delete;
  TIBSQL& operator=(const TIBSQL&) = delete;

  // (A statement must not outlive its transaction's use: after the
  // transaction is destroyed every call but the destructor throws.)
  TIBTransaction& Transaction() { CheckUsable(); return *trn_; }
  TIBDatabase& Database() { CheckUsable(); return *trn_->db_; }

  // A new text closes the cursor and drops the prepared form and the values
  // of the parameters; the same text keeps both.
  void SetSQL(const std::string& sql);
  const std::string& SQL() const { return sql_; }

  // The parameter's value (null until set); throws EIBError for a name the
  // text does not hold.
  DbValue& ParamByName(const std::string& name);
  bool HasParam(const std::string& name) const;
  // Sets the given values; names the text does not hold are skipped.
  void SetParams(const DbParams& params);
  void ClearParams();  // every parameter null
  // ClearParams and then SetParams, in one: the values of a statement
  // stored row after row, named in the text's order, go straight to their
  // parameters.
  void ResetParams(const DbParams& params);
  const std::vector<std::string>& ParamNames() const { return paramNames_; }

  void Prepare();  // done by ExecQuery when needed
  // Executes the statement (starting the transaction when needed). A select
  // opens its cursor and fetches the first row (Eof() when there is none).
  void ExecQuery();
  bool Next();  // fetches the next row; false (and Eof()) at the end
  bool Eof() const { return eof_; }
  bool Open() const { return cursorOpen_; }
  void Close();  // closes the cursor

  // Called while the cursor is still open, just before the transaction ends
  // (commit, rollback, the database closing): a buffering reader takes the
  // rest of its rows here.
  std::function<void()> BeforeTransactionEnd;

  // Rows changed by the last insert, update or delete.
  int64_t RowsAffected();

  // Columns of the result (after Prepare/ExecQuery) and the current row.
  int FieldCount() const { return static_cast<int>(columns_.size()); }
  const std::vector<DbColumn>& Columns() const { return columns_; }
  const DbValue& Field(int index) const;
  const DbValue& FieldByName(const std::string& name) const;  // throws EIBError if missing
  int FieldIndex(const std::string& name) const;              // -1 if missing

  struct Impl;

 private:
  friend class TIBTransaction;
  friend class TIBDatabase;
  void FreeHandle();
  void CheckRun(const intptr_t* status);
  void Fetch();
  void CheckUsable() const;
  TIBTransaction* trn_;
  std::string sql_;
  std::string nativeSql_;  // with "?" in place of the names
  std::vector<std::string> paramNames_;  // distinct names
  std::vector<int> paramSlots_;          // slot -> index into paramNames_
  std::vector<DbValue> paramValues_;
  std::vector<std::string> spelled_;  // the names as ResetParams was last given them in order
  std::vector<DbColumn> columns_;
  std::vector<DbValue> row_;
  std::unique_ptr<Impl> impl_;
  bool eof_ = true;
  bool cursorOpen_ = false;
};

// Sets up the embedded engine's environment once per process (a lock folder
// this user may write when the system one is not usable). Open() calls it.
DORTEX_API void PrepareEmbeddedEngine();

// Statements prepared by the server for this process so far (reused kept
// statements do not count): what a benchmark divides by its reads.
DORTEX_API uint64_t PreparedStatements();

#pragma once

// Single-statement helpers, the journal writer and the store helpers shared
// by the main program and the device plug-ins.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/db/DataSet.h"
#include "platform/db/Database.h"

// If the text, trimmed of blanks, is empty nothing happens; otherwise closes
// the query, sets the text (untrimmed) and opens it.
DORTEX_API void OpenQuerySql(TIBQuery& query, const std::string& sql, const DbParams& params = {});

// Runs one statement in a transaction of its own and commits it. Errors
// pass to the caller (the transaction is rolled back).
DORTEX_API void ExecCommitted(TIBDatabase& db, const std::string& sql, const DbParams& params = {});

// If the trimmed text is empty nothing happens; otherwise closes the query,
// sets the text, executes it and commits the query's transaction keeping its
// context (commit-retaining). Errors pass to the caller.
DORTEX_API void ExecQuerySql(TIBQuery& query, const std::string& sql, const DbParams& params = {});

// Runs the select; only when it returns no row executes the statement (no
// commit). Errors pass to the caller. The params go to both texts (each
// takes the names it holds).
DORTEX_API void ExecIfEmpty(TIBQuery& query, const std::string& selectSql, const std::string& statementSql,
                            const DbParams& params = {});

// What FindOrInsertId throws: a std::runtime_error whose what() is
// "Невозможно сохранить прибор в базе данных", telling why.
class DORTEX_API EFindOrInsertFailed : public std::runtime_error {
 public:
  enum class Cause {
    NoRow,         // the insert made no row the select finds
    LockConflict,  // another transaction holds the row (EIBLockConflict)
    KeyClash,      // the insert broke a unique key: another transaction made the same row
    Database,      // any other database failure
  };
  EFindOrInsertFailed(Cause cause, std::string serverMessage);
  ~EFindOrInsertFailed() override;
  Cause cause() const { return cause_; }
  // The server's message ("" for NoRow).
  const std::string& serverMessage() const { return server_; }

 private:
  Cause cause_;
  std::string server_;
};

// Whether a database failure is a broken unique or primary key.
DORTEX_API bool IsKeyClash(const EIBError& e);

// The id of the row the select finds, inserting it first when missing (at
// most two inserts). The params (e.g. {{"NUM", 1234}, {"TYPE", 3}}) go to
// both texts. On a database failure, or when no row shows up, rolls back
// the transaction of `find` and throws EFindOrInsertFailed (a
// std::runtime_error with "Невозможно сохранить прибор в базе данных").
// `find` and `insert` should share one transaction.
DORTEX_API int32_t FindOrInsertId(TIBQuery& find, TIBSQL& insert, const std::string& selectSql,
                                  const std::string& insertSql, const std::string& idField,
                                  const DbParams& params = {});
// The same with a plain statement for the select (a statement that keeps
// its text stays prepared from one call to the next). An insert text that
// returns the new id ("insert ... returning ID") saves the second select.
DORTEX_API int32_t FindOrInsertId(TIBSQL& find, TIBSQL& insert, const std::string& selectSql,
                                  const std::string& insertSql, const std::string& idField,
                                  const DbParams& params = {});
// The rule itself, with a find of the caller's own: `find` looks for the row
// (true and the id when found; it may answer from keys read before), `close`
// closes whatever it left open. It is asked before each insert and once
// after the second; an insert that returns idField gives the id at once.
DORTEX_API int32_t FindOrInsertWith(const std::function<bool(int32_t&)>& find, const std::function<void()>& close,
                                    TIBTransaction& trn, TIBSQL& insert, const std::string& insertSql,
                                    const std::string& idField, const DbParams& params = {});
// Inside the catch of a find-or-insert's statement: a database failure
// closes (`close`), rolls `trn` back and is thrown as the rule above throws
// it; any other exception goes on as it is.
[[noreturn]] DORTEX_API void FailFindOrInsert(const std::function<void()>& close, TIBTransaction& trn);
// The same on a transaction, with statements of its own.
DORTEX_API int32_t FindOrInsertId(TIBTransaction& trn, const std::string& selectSql, const std::string& insertSql,
                                  const std::string& idField, const DbParams& params = {});

// Inserts a journal row (LOG_DATE = the server's current time, LOG_EVENT =
// text, bound as a parameter, cut to the column's 256 characters) in a transaction of its own ("read_committed",
// "rec_version", "nowait") and commits. A failure is rolled back and
// swallowed (false); the caller tells the operator, and finds the server's
// reason in `failure` when it asks for it.
DORTEX_API bool AddJournalEvent(TIBDatabase* db, const std::string& text, std::string* failure = nullptr);
// The statement AddJournalEvent runs.
inline constexpr const char* kJournalInsertSql = "insert into LOG (LOG_DATE, LOG_EVENT) values ('now', :EVENT)";

// The number as SQL text with a point as decimal separator, whatever the
// locale: shortest form of up to 15 significant digits (1.5 -> "1.5",
// 2 -> "2"). Throws std::runtime_error("Невозможно преобразовать дробное
// число") for infinities and NaN. Prefer bound parameters where possible.
DORTEX_API std::string FloatToSql(double x);
// The number FloatToSql's text stands for: x with at most 15 significant
// digits (12.3f gives 12.3000001907349, 0.1 + 0.2 gives 0.3). Infinities and
// NaN come back as they are.
DORTEX_API double RoundToSqlDigits(double x);

// Next value of a generator (gen_id(name, step)); the name must be a plain
// identifier.
DORTEX_API int64_t GenId(TIBTransaction& trn, const std::string& generator, int64_t step = 1);

// Metadata questions (names compared without regard to case, bound as
// parameters).
DORTEX_API bool TableExists(TIBTransaction& trn, const std::string& table);
DORTEX_API bool ColumnExists(TIBTransaction& trn, const std::string& table, const std::string& column);
DORTEX_API bool GeneratorExists(TIBTransaction& trn, const std::string& generator);
DORTEX_API bool TriggerExists(TIBTransaction& trn, const std::string& trigger);
// Name of the UNIQUE or PRIMARY KEY constraint that covers exactly this one
// column, or "" when there is none.
DORTEX_API std::string FindSingleColumnConstraint(TIBTransaction& trn, const std::string& table,
                                                  const std::string& column);

// Whether the database is read-only (set so with "gfix -mode read_only"):
// it can be read, and nothing can be stored in it.
DORTEX_API bool DatabaseIsReadOnly(TIBDatabase& db);

// True when the text is a plain SQL identifier (letters, digits, "_", "$",
// starting with a letter), safe to put into DDL.
DORTEX_API bool IsPlainIdentifier(const std::string& name);

// ---- failure texts ------------------------------------------------------------

// What the operator reads when the server finds the database damaged
// (EIBError::DatabaseDamaged): nothing the program does mends it.
inline constexpr const char* kDamagedDatabaseText =
    "База данных повреждена. Восстановите её из резервной копии (gbak) или создайте базу данных заново.";

// What the operator reads when there is no database file at the path
// (EIBError::DatabaseFileMissing).
inline constexpr const char* kMissingDatabaseText =
    "Файл базы данных не найден: по этому пути его нет. Проверьте путь к файлу (диск, папку и имя) или выберите "
    "в списке баз данных другую базу; если файл удалён, восстановите его из резервной копии или создайте базу "
    "данных заново.";

// A failure's text with the server's own message under it: text, separator
// and the server's message; for a damaged database kDamagedDatabaseText,
// for a missing database file kMissingDatabaseText follows after an empty
// line.
//
//   catch (const EIBError& e) {
//     throw JQException(1011, ServerFailureText("Невозможно создать таблицу LOG", e));
//   }                              // "Невозможно создать таблицу LOG:\n<server's message>"
DORTEX_API std::string ServerFailureText(const std::string& text, const EIBError& e,
                                         const std::string& separator = ":\n");
// Where a step's text stands alone: the text, unless the database is
// damaged; then ServerFailureText.
DORTEX_API std::string StepFailureText(const std::string& text, const EIBError& e);
// Throws a step's failure as JQException `code`: a database error with
// ServerFailureText (text, separator, the server's message), any other
// failure with the text alone. Called with std::current_exception() inside
// a catch (...).
[[noreturn]] DORTEX_API void ThrowStepFailure(int32_t code, const std::string& text, const std::exception_ptr& cause,
                                             const std::string& separator = ":\n");

// ---- schema objects ----------------------------------------------------------
//
// Two workstations may open a new database at the same moment, and both
// bring its schema up to date: each reads the catalogue, finds the same
// objects missing and makes them. The schema steps make their objects
// through CreateSchemaObject (the plug-ins' check makes a step's objects
// together and uses SchemaObjectExists and IsConcurrentChange the same way),
// so the one that comes second takes the first one's object as made instead
// of failing:
//
//   if (CreateSchemaObject(trn, "create generator GNR_LOG", {SchemaObjectKind::Generator, "GNR_LOG"}))
//     ...;  // made here (false: another attachment made it)

enum class SchemaObjectKind { Table, Column, Generator, Trigger, Index, Procedure };

struct SchemaObject {
  SchemaObjectKind kind;
  std::string name;   // the object's name; for a column, the column's
  std::string table;  // a column's table
};

// Whether the catalogue holds the object (names trimmed, without regard to
// case).
DORTEX_API bool SchemaObjectExists(TIBTransaction& trn, const SchemaObject& object);

// Whether a failure is that of a change another transaction makes at the
// same time (a lock conflict, a deadlock, an update conflict, a broken
// unique key of the catalogue, an object in use).
DORTEX_API bool IsConcurrentChange(const EIBError& e);

// A start killed while it committed a new table leaves the table's relation
// id half made: the catalogue hands the id out again, but the pages the
// killed commit gave it (with the killed table's unique index) are still
// recorded, and every table made on that id fails with "cannot create
// index". IsStaleRelationId tells such a failure; ClearStaleRelationId
// makes a table without indices on the id and drops it again, which takes
// the stale pages with it, so that the next table gets a clean id. Both
// schema helpers below do this by themselves (a few ids at most).
DORTEX_API bool IsStaleRelationId(const EIBError& e);
DORTEX_API void ClearStaleRelationId(TIBTransaction& trn);
// The name of the table ClearStaleRelationId makes and drops.
inline constexpr const char* kStaleIdTable = "DORTEX_STALE_ID";

// Makes one schema object: runs the statement and commits the transaction,
// keeping it (the caller's own work, if any, is committed with it). When the
// statement fails (the server undoes it) or the commit fails (the
// transaction is rolled back), the catalogue is read again: an object that
// exists now was made by another attachment, and the step is done. While another attachment's transaction holds the same object
// uncommitted (IsConcurrentChange), the step waits for it and tries again,
// for up to `patience`. Returns true when this call made the object, false
// when another attachment did. A real failure passes to the caller as the
// statement's EIBError.
DORTEX_API bool CreateSchemaObject(TIBTransaction& trn, const std::string& ddl, const SchemaObject& object,
                                   std::chrono::milliseconds patience = std::chrono::seconds(20));

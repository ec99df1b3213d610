/*
 * Runs SQL for its callers on the TIB query, statement and transaction classes: single statements,
 * find-or-insert, a journal row, catalogue questions and the making of schema objects. Several
 * functions work on a transaction the caller passes in, so a commit or rollback made here also
 * takes the caller's own pending work. The three FindOrInsertId forms meet in FindOrInsertWith,
 * whose failures end as EFindOrInsertFailed after a rollback. CreateSchemaObject runs DDL, and on
 * failure uses SchemaObjectExists, IsStaleRelationId and IsConcurrentChange to choose between
 * accepting, cleaning up, waiting and throwing. The rest turns numbers into SQL text and server
 * errors into messages.
 */
#include "platform/db/DbHelpers.h"

#include <cctype>
#include <charconv>
#include <bit>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "runtime/JQException.h"
#include "runtime/TextUtil.h"

namespace {

// An empty string counts as blank, since the loop finds nothing to reject. The cast is needed
// because isspace is undefined for negative char values, which UTF-8 bytes can be.
bool IsBlank(const std::string& s) {
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Whether a select with these parameters returns a row.
bool Exists(TIBTransaction& trn, const std::string& sql, const DbParams& params) {
  TIBSQL q(trn);
  q.SetSQL(sql);
  q.SetParams(params);
  q.ExecQuery();
  bool found = !q.Eof();
  q.Close();
  return found;
}

}  // namespace

void OpenQuerySql(TIBQuery& query, const std::string& sql, const DbParams& params) {
  // The return comes before Close, so with a blank text a query that was open stays open on its
  // old rows.
  if (IsBlank(sql)) return;
  query.Close();
  query.SetSQL(sql);
  query.SetParams(params);
  query.Open();
}

void ExecQuerySql(TIBQuery& query, const std::string& sql, const DbParams& params) {
  if (IsBlank(sql)) return;
  query.Close();
  query.SetSQL(sql);
  query.SetParams(params);
  query.ExecSQL();
  // This commits the query's whole transaction, including whatever other statements left pending
  // in it.
  query.Transaction().CommitRetaining();
}

void ExecIfEmpty(TIBQuery& query, const std::string& selectSql, const std::string& statementSql,
                 const DbParams& params) {
  query.Close();
  query.SetSQL(selectSql);
  query.SetParams(params);
  query.Open();
  // Emptiness is read while the cursor is open; the Close after it frees the same query object for
  // the second text.
  bool empty = query.IsEmpty();
  query.Close();
  if (empty) {
    query.SetSQL(statementSql);
    query.SetParams(params);
    query.ExecSQL();
  }
}

// what() is the same text for each cause, so a caller that must tell them apart reads cause() and
// serverMessage().
EFindOrInsertFailed::EFindOrInsertFailed(Cause cause, std::string serverMessage)
    : std::runtime_error("Невозможно сохранить прибор в базе данных"), cause_(cause), server_(std::move(serverMessage)) {}
EFindOrInsertFailed::~EFindOrInsertFailed() = default;

bool IsKeyClash(const EIBError& e) {
  // isc_unique_key_violation, isc_no_dup
  return e.IBErrorCode() == 335544665L || e.IBErrorCode() == 335544349L || e.SQLCode() == -803;
}

namespace {
[[noreturn]] void EndFindOrInsert(EFindOrInsertFailed::Cause cause, const std::string& server,
                                  const std::function<void()>& close, TIBTransaction& trn) {
  // A failure of the clean-up itself is swallowed, so the caller sees the cause that led here and
  // not a secondary error.
  try {
    close();
    trn.Rollback();
  } catch (...) {
  }
  throw EFindOrInsertFailed(cause, server);
}
}  // namespace

void FailFindOrInsert(const std::function<void()>& close, TIBTransaction& trn) {
  using Cause = EFindOrInsertFailed::Cause;
  try {
    // Rethrows the exception being handled to sort it by type, so this must run inside a catch;
    // with none active the program terminates. EIBLockConflict is an EIBError and must be caught
    // first, or it would be reported as Database. Other exception types pass through without close
    // or rollback.
    throw;
  } catch (const EIBLockConflict& e) {
    EndFindOrInsert(Cause::LockConflict, e.what(), close, trn);
  } catch (const EIBError& e) {
    EndFindOrInsert(IsKeyClash(e) ? Cause::KeyClash : Cause::Database, e.what(), close, trn);
  }
}

int32_t FindOrInsertWith(const std::function<bool(int32_t&)>& find, const std::function<void()>& close,
                         TIBTransaction& trn, TIBSQL& insert, const std::string& insertSql, const std::string& idField,
                         const DbParams& params) {
  try {
    // Rounds 0 and 1 look and then insert; round 2 looks once more and gives up. That makes at
    // most three finds and two inserts. An insert that throws is not tried again: even a key clash
    // leaves the loop at once.
    for (int attempt = 0; attempt < 3; ++attempt) {
      int32_t id = 0;
      if (find(id)) return id;
      if (attempt == 2) break;
      insert.SetSQL(insertSql);
      insert.ResetParams(params);
      insert.ExecQuery();
      // An insert text without a returning clause has no such field, or the value may be null; the
      // next round's find then fetches the id.
      if (const int at = insert.FieldIndex(idField); at >= 0 && !insert.Field(at).IsNull())
        return insert.Field(at).AsInteger();
    }
  } catch (const EIBError&) {
    // Still inside the handler, which the bare throw in FailFindOrInsert depends on. Errors from
    // the find arrive here as well as those from the insert.
    FailFindOrInsert(close, trn);
  }
  // Reached only through the break, when the last find saw no row either.
  EndFindOrInsert(EFindOrInsertFailed::Cause::NoRow, std::string(), close, trn);
}

int32_t FindOrInsertId(TIBQuery& find, TIBSQL& insert, const std::string& selectSql, const std::string& insertSql,
                       const std::string& idField, const DbParams& params) {
  return FindOrInsertWith(
      [&](int32_t& id) {
        find.Close();
        find.SetSQL(selectSql);
        find.SetParams(params);
        find.Open();
        const bool found = !find.IsEmpty();
        // The id has to be read before Close, while the cursor still stands on the row.
        if (found) id = find.FieldByName(idField).AsInteger();
        find.Close();
        return found;
      },
      [&] { find.Close(); }, find.Transaction(), insert, insertSql, idField, params);
}

int32_t FindOrInsertId(TIBSQL& find, TIBSQL& insert, const std::string& selectSql, const std::string& insertSql,
                       const std::string& idField, const DbParams& params) {
  return FindOrInsertWith(
      [&](int32_t& id) {
        find.SetSQL(selectSql);  // the same text stays prepared
        find.ResetParams(params);
        find.ExecQuery();
        const bool found = !find.Eof();
        if (found) id = find.FieldByName(idField).AsInteger();
        find.Close();
        return found;
      },
      [&] { find.Close(); }, find.Transaction(), insert, insertSql, idField, params);
}

int32_t FindOrInsertId(TIBTransaction& trn, const std::string& selectSql, const std::string& insertSql,
                       const std::string& idField, const DbParams& params) {
  // Nothing is committed here: a new row stays pending in the caller's transaction. A database
  // failure rolls that transaction back with all the caller had done in it.
  TIBQuery find(trn);
  TIBSQL insert(trn);
  return FindOrInsertId(find, insert, selectSql, insertSql, idField, params);
}

bool AddJournalEvent(TIBDatabase* db, const std::string& text, std::string* failure) {
  // Cleared first, so an old message can't be taken for this call's. False with an empty text
  // means a null database or an exception not derived from std::exception.
  if (failure) failure->clear();
  if (!db) return false;
  try {
    // Built inside the outer try, so a failure to set up the transaction is swallowed too. With
    // nowait a lock conflict fails at once instead of holding up the caller.
    TIBTransaction trn(*db, {"read_committed", "rec_version", "nowait"});
    TIBSQL sql(trn);
    try {
      trn.StartTransaction();
      sql.SetSQL(kJournalInsertSql);
      // LOG_EVENT holds 256 characters; a longer text is cut rather than lost.
      sql.ParamByName("EVENT") = Utf8Left(text, 256);
      sql.ExecQuery();
      trn.Commit();
      return true;
    } catch (...) {
      // The inner try keeps a failed rollback from replacing the insert's error, which the throw
      // below passes to the outer handlers.
      try {
        trn.Rollback();
      } catch (...) {
      }
      throw;
    }
  } catch (const std::exception& e) {
    // The caller tells the operator; the exchange goes on.
    if (failure) *failure = e.what();
  } catch (...) {
  }
  return false;
}

std::string FloatToSql(double x) {
  if (!std::isfinite(x)) throw std::runtime_error("Невозможно преобразовать дробное число");
  char buf[64];
  // to_chars ignores the locale, and the general format drops trailing zeros. Large and very small
  // values take an exponent: 1e15 gives "1e+15".
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 15);
  if (r.ec != std::errc()) throw std::runtime_error("Невозможно преобразовать дробное число");
  return std::string(buf, r.ptr);
}

namespace {
// Whether x is exactly a decimal of at most 15 significant digits (an
// integer below 10^15, 0.25, 1234.5): it is then its own 15-digit text's
// value, and needs no text. x = M / 2^k is such a decimal when M * 5^k,
// its digits, stays below 10^15.
// Read from the bits of a finite x: |x| = m * 2^e2 (no library calls, it
// runs for every real a store binds).
bool HasFewDecimalDigits(double x) {
  const uint64_t bits = std::bit_cast<uint64_t>(x);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  if (biased != 0) m |= uint64_t{1} << 52;  // a subnormal has no hidden bit
  // Covers 0.0 and -0.0. It must come before the shift by tz: countr_zero of 0 is 64, and shifting
  // a 64-bit value by 64 is undefined.
  if (m == 0) return true;
  // 1075 is the exponent bias 1023 plus the 52 fraction bits, which makes m an integer. For 0.25,
  // m is 2^52 and e2 is -54; dropping 52 trailing zero bits leaves m = 1 and e2 = -2, and two
  // multiplications by 5 give the digits 25.
  int e2 = (biased != 0 ? biased : 1) - 1075;
  const int tz = std::countr_zero(m);
  m >>= tz;
  e2 += tz;
  constexpr uint64_t kLimit = 1000000000000000ULL;  // 10^15
  // The e2 < 64 test keeps the shift defined. The shift rounds down, so a value near the limit can
  // get false, such as 2^49, where 1 < 1 fails; that costs only the trip through the text.
  if (e2 >= 0) return e2 < 64 && m < (kLimit >> e2);
  for (int k = -e2; k > 0; --k) {
    // Tested before multiplying, so m stays below 10^15 and can't overflow. It also ends the loop
    // after at most 21 multiplications however large k is. For 0.1, m is already 3602879701896397,
    // and the first test returns false.
    if (m >= kLimit / 5) return false;
    m *= 5;
  }
  return m < kLimit;
}
}  // namespace

double RoundToSqlDigits(double x) {
  if (!std::isfinite(x)) return x;
  if (HasFewDecimalDigits(x)) return x;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 15);
  if (r.ec != std::errc()) return x;
  // Starts as x because from_chars leaves its target alone when the text is out of range. The
  // largest double rounds up to 1.79769313486232e+308, which no double holds, and so comes back
  // unchanged.
  double v = x;
  std::from_chars(buf, r.ptr, v);
  return v;
}

bool DatabaseIsReadOnly(TIBDatabase& db) {
  TIBTransaction trn(db, {"read", "read_committed", "rec_version", "nowait"});
  TIBSQL q(trn);
  q.SetSQL("select MON$READ_ONLY from MON$DATABASE");
  q.ExecQuery();
  // No row counts as not read-only.
  const bool readOnly = !q.Eof() && q.Field(0).AsInteger() != 0;
  q.Close();
  trn.Commit();
  return readOnly;
}

bool IsPlainIdentifier(const std::string& name) {
  // The rule lets GenId put a name straight into its SQL: quotes, blanks and semicolons fail.
  // "GNR_LOG" passes, while "_LOG" and "1LOG" fail on the first character.
  if (name.empty() || name.size() > 63 || !std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$')) return false;
  return true;
}

int64_t GenId(TIBTransaction& trn, const std::string& generator, int64_t step) {
  // A generator name can't be a bound parameter, so it is checked and then joined into the text.
  if (!IsPlainIdentifier(generator)) throw EIBError("Недопустимое имя генератора: " + generator);
  TIBSQL q(trn);
  q.SetSQL("select gen_id(" + generator + ", " + std::to_string(step) + ") from RDB$DATABASE");
  q.ExecQuery();
  // gen_id works outside transaction control: a later rollback doesn't give the number back. A
  // step of 0 reads the current value without moving it.
  int64_t v = q.Field(0).AsInt64();
  q.Close();
  return v;
}

bool TableExists(TIBTransaction& trn, const std::string& table) {
  // RDB$RELATIONS lists views as well, so a view of this name also gives true, unlike the Table
  // case of SchemaObjectExists.
  return Exists(trn,
                "select 1 from RDB$RELATIONS where upper(trim(RDB$RELATION_NAME)) = :T",
                {{"T", Upper(table)}});
}

bool ColumnExists(TIBTransaction& trn, const std::string& table, const std::string& column) {
  return Exists(trn,
                "select 1 from RDB$RELATION_FIELDS where upper(trim(RDB$RELATION_NAME)) = :T "
                "and upper(trim(RDB$FIELD_NAME)) = :C",
                {{"T", Upper(table)}, {"C", Upper(column)}});
}

bool GeneratorExists(TIBTransaction& trn, const std::string& generator) {
  return Exists(trn, "select 1 from RDB$GENERATORS where upper(trim(RDB$GENERATOR_NAME)) = :G",
                {{"G", Upper(generator)}});
}

bool TriggerExists(TIBTransaction& trn, const std::string& trigger) {
  return Exists(trn, "select 1 from RDB$TRIGGERS where upper(trim(RDB$TRIGGER_NAME)) = :G", {{"G", Upper(trigger)}});
}

std::string FindSingleColumnConstraint(TIBTransaction& trn, const std::string& table, const std::string& column) {
  TIBSQL q(trn);
  // A constraint is tied to its columns through its index, which has one segment row for each
  // column. The count of 1 drops composite keys: UNIQUE (A, B) is not reported for column A.
  q.SetSQL(
      "select trim(rc.RDB$CONSTRAINT_NAME) from RDB$RELATION_CONSTRAINTS rc "
      "join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = rc.RDB$INDEX_NAME "
      "where upper(trim(rc.RDB$RELATION_NAME)) = :T and rc.RDB$CONSTRAINT_TYPE in ('UNIQUE', 'PRIMARY KEY') "
      "and upper(trim(s.RDB$FIELD_NAME)) = :C "
      "and (select count(*) from RDB$INDEX_SEGMENTS s2 where s2.RDB$INDEX_NAME = rc.RDB$INDEX_NAME) = 1");
  q.ParamByName("T") = Upper(table);
  q.ParamByName("C") = Upper(column);
  q.ExecQuery();
  std::string name = q.Eof() ? std::string() : q.Field(0).AsString();
  q.Close();
  return name;
}

bool SchemaObjectExists(TIBTransaction& trn, const SchemaObject& o) {
  switch (o.kind) {
    case SchemaObjectKind::Table:  // a table, not a view of that name
      return Exists(trn,
                    "select 1 from RDB$RELATIONS where upper(trim(RDB$RELATION_NAME)) = :T and RDB$VIEW_SOURCE is null",
                    {{"T", Upper(o.name)}});
    case SchemaObjectKind::Column:
      return ColumnExists(trn, o.table, o.name);
    case SchemaObjectKind::Generator:
      return GeneratorExists(trn, o.name);
    case SchemaObjectKind::Trigger:
      return TriggerExists(trn, o.name);
    case SchemaObjectKind::Index:
      return Exists(trn, "select 1 from RDB$INDICES where upper(trim(RDB$INDEX_NAME)) = :N", {{"N", Upper(o.name)}});
    case SchemaObjectKind::Procedure:
      return Exists(trn, "select 1 from RDB$PROCEDURES where upper(trim(RDB$PROCEDURE_NAME)) = :N",
                    {{"N", Upper(o.name)}});
  }
  return false;
}

std::string ServerFailureText(const std::string& text, const EIBError& e, const std::string& separator) {
  std::string out = text + separator + e.what();
  if (e.DatabaseDamaged()) out += std::string("\n\n") + kDamagedDatabaseText;
  if (e.DatabaseFileMissing()) out += std::string("\n\n") + kMissingDatabaseText;
  return out;
}

std::string StepFailureText(const std::string& text, const EIBError& e) {
  // A missing database file gets no extra text here; only damage brings in the server's message.
  return e.DatabaseDamaged() ? ServerFailureText(text, e) : text;
}

void ThrowStepFailure(int32_t code, const std::string& text, const std::exception_ptr& cause,
                      const std::string& separator) {
  // Rethrowing is the way to get the type back out of an exception_ptr; cause must not be null. A
  // JQException thrown from the first handler is not caught by the catch (...) beside it.
  try {
    std::rethrow_exception(cause);
  } catch (const EIBError& e) {
    throw JQException(code, ServerFailureText(text, e, separator));
  } catch (...) {
    throw JQException(code, text);
  }
}

bool IsConcurrentChange(const EIBError& e) {
  // A lock conflict, a deadlock or an update conflict anywhere in the
  // server's status makes the layer throw EIBLockConflict.
  if (dynamic_cast<const EIBLockConflict*>(&e) || e.SQLCode() == -803 || e.SQLCode() == -913) return true;
  // The catalogue's own unique keys and objects in use come under a
  // metadata failure: the server's texts name them.
  const std::string text = e.what();
  for (const char* sign : {"violation of PRIMARY or UNIQUE KEY constraint", "concurrent transaction number", "is in use"})
    if (text.find(sign) != std::string::npos) return true;
  return false;
}

bool IsStaleRelationId(const EIBError& e) {
  // The test is on the message text alone, so CreateSchemaObject applies it to tables only.
  return std::string(e.what()).find("cannot create index") != std::string::npos;
}

void ClearStaleRelationId(TIBTransaction& trn) {
  const SchemaObject stale{SchemaObjectKind::Table, kStaleIdTable};
  // Each statement gets its own commit, because the table must be committed before it can be
  // dropped. The first commit also takes the caller's pending work.
  auto run = [&trn](const std::string& sql) {
    TIBSQL q(trn);
    q.SetSQL(sql);
    q.ExecQuery();
    q.Close();
    trn.Commit();
  };
  // The table may be left over from a run that stopped between the two steps; then it is just
  // dropped. The commit in the other branch ends the transaction the catalogue read used.
  if (!SchemaObjectExists(trn, stale)) run(std::string("create table ") + kStaleIdTable + " (A integer)");
  else if (trn.InTransaction()) trn.Commit();
  run(std::string("drop table ") + kStaleIdTable);
}

namespace {
// Stale relation ids cleared at most by one schema step.
constexpr int kStaleIdsAtMost = 8;
}  // namespace

bool CreateSchemaObject(TIBTransaction& trn, const std::string& ddl, const SchemaObject& object,
                        std::chrono::milliseconds patience) {
  // The steady clock keeps the limit right when the system time is changed. The deadline is
  // checked after a failure, so the statement is tried at least once even with zero patience.
  const auto deadline = std::chrono::steady_clock::now() + patience;
  auto pause = std::chrono::milliseconds(50);
  int staleIds = 0;
  for (;;) {
    // Tells a failed statement from a failed commit; only the latter needs the rollback below.
    bool executed = false;
    try {
      TIBSQL q(trn);
      q.SetSQL(ddl);
      q.ExecQuery();
      q.Close();
      executed = true;
      trn.CommitRetaining();
      return true;
    } catch (const EIBError& e) {
      // A failed statement is undone by the server; a failed commit leaves
      // the work pending, and it goes.
      if (executed) {
        try {
          if (trn.InTransaction()) trn.Rollback();
        } catch (...) {
        }
      }
      bool exists = false;
      try {
        // Looks at the catalogue whatever the error was, so an object that existed before the call
        // also ends in false. If this read fails, the object counts as absent and the first error
        // decides.
        exists = SchemaObjectExists(trn, object);
        // Ends the transaction so that the next try starts afresh. After a failed statement this
        // also commits the caller's earlier work, even if the error is then thrown.
        if (trn.InTransaction()) trn.Commit();
      } catch (const EIBError&) {
      }
      if (exists) return false;
      // The count runs over the whole call, not one round. After a clean-up the statement is tried
      // again with no pause and no look at the deadline.
      if (object.kind == SchemaObjectKind::Table && IsStaleRelationId(e) && staleIds < kStaleIdsAtMost) {
        ++staleIds;
        try {
          ClearStaleRelationId(trn);
        } catch (const EIBError&) {
          // A bare throw here would pass on the clean-up's error; this throws the statement's own,
          // copied as a plain EIBError.
          throw e;
        }
        continue;
      }
      if (!IsConcurrentChange(e) || std::chrono::steady_clock::now() >= deadline) throw;
    }
    // Another attachment holds the object uncommitted: wait for its end.
    std::this_thread::sleep_for(pause);
    // The waits run 50, 100, 200 and then 400 ms each, so the last one can pass the deadline by up
    // to 400 ms.
    pause = std::min(pause * 2, std::chrono::milliseconds(400));
  }
}

void ExecCommitted(TIBDatabase& db, const std::string& sql, const DbParams& params) {
  // If a statement throws before the Commit, the locals unwind in reverse order: first the
  // statement, then its transaction.
  TIBTransaction trn(db);
  TIBSQL q(trn);
  q.SetSQL(sql);
  q.SetParams(params);
  q.ExecQuery();
  trn.Commit();
}

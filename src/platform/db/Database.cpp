/*
 * Wraps the Firebird client library in database, transaction and statement classes that exchange
 * DbValue objects. A statement's text passes through ParseParams, which makes named parameters
 * positional, then Prepare, which describes columns and parameters, ExecQuery, which binds the
 * values and runs it, and Fetch, which decodes a row. Statements and transactions register with
 * their database by plain pointer, and each side clears the links when it goes. Prepared
 * statements can be kept on the attachment for reuse until the global schema generation moves on.
 * Server failures are thrown by Check as EIBError or EIBLockConflict.
 */
#include "platform/db/Database.h"

#include <ibase.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <atomic>
#include <mutex>

#include "runtime/settings/SettingsStore.h"

// ---- errors ----------------------------------------------------------------

EIBError::EIBError(const std::string& message, int sqlCode, long gdsCode, bool damaged, bool fileMissing)
    : std::runtime_error(message), sqlCode_(sqlCode), gdsCode_(gdsCode), damaged_(damaged), fileMissing_(fileMissing) {}
EIBError::~EIBError() = default;
EIBLockConflict::~EIBLockConflict() = default;

namespace {

// The server's message of the last failure in which it found a database
// damaged. Once the engine has met damage (a bug check) it refuses every
// later statement on that database with "can't continue after bugcheck",
// which names nothing: those failures carry this message instead.
std::mutex g_damageMutex;
// One text for the whole process, whichever database it came from, so it is read and written under
// g_damageMutex.
std::string g_lastDamage;

constexpr const char* kAfterBugCheck = "can't continue after bugcheck";
// A file cut short: the server reads a page past its end.
constexpr const char* kFileCutShort = "File size is less than expected";

// Throws the error the status vector describes, when it holds one.
void Check(const ISC_STATUS* status) {
  // A failure starts with isc_arg_gds, which is 1, and a non-zero code. A zero code means success,
  // perhaps with warnings after it, and does not throw.
  if (!(status[0] == 1 && status[1] > 0)) return;
  std::string text;
  char buf[1024];
  const ISC_STATUS* pv = status;
  // fb_interpret moves pv on to the next message and returns 0 after the last, so the text gets
  // one line per message.
  while (fb_interpret(buf, sizeof buf, &pv) > 0) {
    if (!text.empty()) text += "\n";
    text += buf;
  }
  long gds = static_cast<long>(status[1]);
  int sqlcode = static_cast<int>(isc_sqlcode(status));
  bool lock = false, damaged = false, ioError = false, noSuchFile = false;
  // Walks the vector entry by entry, since the code that matters may stand behind a more general
  // first one.
  for (const ISC_STATUS* p = status; *p != isc_arg_end;) {
    ISC_STATUS kind = p[0];
    if (kind == isc_arg_gds) {
      long c = static_cast<long>(p[1]);
      if (c == isc_lock_conflict || c == isc_deadlock || c == isc_update_conflict || c == isc_lock_timeout)
        lock = true;
      if (c == isc_db_corrupt || c == isc_bug_check || c == isc_badpage || c == isc_bad_checksum ||
          c == isc_page_type_err || c == isc_idx_create_err)
        damaged = true;
      // An I/O error alone is no sign of damage; only the message about the file size makes it
      // one.
      if (c == isc_io_error && text.find(kFileCutShort) != std::string::npos) damaged = true;
      if (c == isc_io_error) ioError = true;
      p += 2;
    } else if (kind == isc_arg_cstring) {
      // A counted string takes three places: kind, length and pointer. A step of two would read
      // the pointer as the next kind.
      p += 3;
    } else if (kind == isc_arg_unix) {
      if (p[1] == ENOENT) noSuchFile = true;  // the system's reason of the I/O error
      p += 2;
    } else {
      p += 2;
    }
  }
  if (damaged) {
    std::lock_guard<std::mutex> guard(g_damageMutex);
    // A message that says what is wrong is remembered; one that only refuses to continue is
    // replaced by the remembered one, if there is any.
    if (text.find(kAfterBugCheck) == std::string::npos) g_lastDamage = text;
    else if (!g_lastDamage.empty()) text = g_lastDamage;
  }
  const bool missing = ioError && noSuchFile;
  // A lock conflict anywhere in the vector decides the type thrown, whatever the first code is.
  if (lock) throw EIBLockConflict(text, sqlcode, gds, damaged, missing);
  throw EIBError(text, sqlcode, gds, damaged, missing);
}

// Days between 17.11.1858 (the server's day 0) and 30.12.1899 (TDateTime 0).
constexpr int kDateShift = 15018;
constexpr int64_t kTicksPerDay = 864000000;  // 1/10000 s

// Splits a TDateTime into the server's day number and ticks; either target may be null. The
// fraction counts forward in time even for negative days: -1.25 is day -1 at six o'clock, giving
// date 15017 and 216000000 ticks.
void SplitDateTime(TDateTime t, ISC_DATE* d, ISC_TIME* tm) {
  double days = std::trunc(t);
  double frac = std::fabs(t - days);
  int64_t ticks = std::llround(frac * kTicksPerDay);
  int64_t dd = static_cast<int64_t>(days);
  // Rounding can reach a full day: 1.99999999999 gives 864000000 ticks, which becomes day 2 with 0
  // ticks.
  if (ticks >= kTicksPerDay) {
    ticks -= kTicksPerDay;
    dd += t < 0 ? -1 : 1;
  }
  if (d) *d = static_cast<ISC_DATE>(dd + kDateShift);
  if (tm) *tm = static_cast<ISC_TIME>(ticks);
}

// The reverse of SplitDateTime: for a negative day the time is subtracted, so date 15017 with
// 216000000 ticks gives -1.25 again.
TDateTime JoinDateTime(ISC_DATE d, ISC_TIME tm) {
  double days = static_cast<double>(static_cast<int64_t>(d) - kDateShift);
  double frac = static_cast<double>(tm) / kTicksPerDay;
  return days < 0 ? days - frac : days + frac;
}

std::string Upper(std::string s) {
  // toupper is undefined for negative values other than EOF, and bytes of non-ASCII text are
  // negative where char is signed, hence the cast.
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string RTrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Doubles each quote inside the text, as SQL asks: it's becomes 'it''s'.
std::string QuoteLiteral(const std::string& s) {
  std::string r = "'";
  for (char c : s) {
    r += c;
    if (c == '\'') r += '\'';
  }
  return r + "'";
}

}  // namespace

// ---- values ----------------------------------------------------------------

DbValue DbValue::Timestamp(TDateTime t) {
  DbValue v;
  v.kind_ = Kind::Timestamp;
  v.f_ = t;
  return v;
}
DbValue DbValue::Date(TDateTime t) {
  DbValue v;
  v.kind_ = Kind::Date;
  // Drops the time of day, so two dates of the same day compare equal.
  v.f_ = std::trunc(t);
  return v;
}
DbValue DbValue::Time(TDateTime t) {
  DbValue v;
  v.kind_ = Kind::Time;
  // Drops the day and the sign: 3.25 and -3.25 both give 0.25, six o'clock.
  v.f_ = std::fabs(t - std::trunc(t));
  return v;
}

int64_t DbValue::AsInt64() const {
  switch (kind_) {
    case Kind::Integer:
      return i_;
    case Kind::Float:
    case Kind::Timestamp:
    case Kind::Date:
    case Kind::Time:
      // Halves round away from zero, so 2.5 gives 3. NaN and infinities give 0, as llround has no
      // defined result for them.
      return std::isfinite(f_) ? std::llround(f_) : 0;
    case Kind::Text: {
      int64_t v = 0;
      const char* b = s_.data();
      const char* e = b + s_.size();
      while (b < e && *b == ' ') ++b;
      // Parsing stops at the first character that is not a digit: "12 pcs" gives 12 and "3.7"
      // gives 3. Only text without a leading integer, such as ".7", or with one out of range goes
      // on to AsDouble.
      auto r = std::from_chars(b, e, v);
      if (r.ec == std::errc()) return v;
      return std::llround(AsDouble());
    }
    default:
      return 0;
  }
}

double DbValue::AsDouble() const {
  switch (kind_) {
    case Kind::Integer:
      return static_cast<double>(i_);
    case Kind::Float:
    case Kind::Timestamp:
    case Kind::Date:
    case Kind::Time:
      return f_;
    case Kind::Text: {
      std::string t = s_;
      // from_chars knows only the point, whatever the locale, so "1,5" is read as 1.5. Text that
      // starts with no number gives 0.
      std::replace(t.begin(), t.end(), ',', '.');
      double v = 0;
      const char* b = t.data();
      while (*b == ' ') ++b;
      auto r = std::from_chars(b, t.data() + t.size(), v);
      return r.ec == std::errc() ? v : 0.0;
    }
    default:
      return 0;
  }
}

TDateTime DbValue::AsDateTime() const { return kind_ == Kind::Integer ? static_cast<double>(i_) : AsDouble(); }

std::string DbValue::AsString() const {
  switch (kind_) {
    case Kind::Null:
      return std::string();
    case Kind::Integer:
      return std::to_string(i_);
    case Kind::Float: {
      char buf[64];
      // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3. The buffer
      // gets no terminating zero, so the string is built up to r.ptr.
      auto r = std::to_chars(buf, buf + sizeof buf, f_, std::chars_format::general, 15);
      return std::string(buf, r.ptr);
    }
    case Kind::Text:
      return s_;
    case Kind::Timestamp:
      return FormatDateTime(f_);
    case Kind::Date:
      return FormatDate(f_);
    case Kind::Time:
      return FormatTime(f_);
  }
  return std::string();
}

bool DbValue::operator==(const DbValue& o) const {
  // Unlike in SQL, two nulls are equal here; a null and a value never are.
  if (IsNull() || o.IsNull()) return IsNull() && o.IsNull();
  if (kind_ == Kind::Text || o.kind_ == Kind::Text) {
    if (kind_ == Kind::Text && o.kind_ == Kind::Text) return s_ == o.s_;
    // A text equals another kind when the written forms match, or, with a number on either side,
    // when the numeric values do: "1,50" equals 1.5 although the texts differ.
    return AsString() == o.AsString() || (IsNumber() || o.IsNumber() ? AsDouble() == o.AsDouble() : false);
  }
  // Two integers are compared as such, because a double cannot tell all values beyond 2^53 apart.
  if (kind_ == Kind::Integer && o.kind_ == Kind::Integer) return i_ == o.i_;
  return AsDouble() == o.AsDouble();
}

// ---- credentials --------------------------------------------------------------

DbCredentials ReadDbCredentials() {
  // The built-in account of the suite's databases; both are settings.
  static const char* const kDefaultUser = "SYSDBA";
  static const char* const kDefaultPassword = "plumbvine";
  auto& s = dortex::SettingsStore::Instance();
  DbCredentials c;
  c.user = s.ReadString(dortex::kSettingsKey, kDbUserValue, kDefaultUser);
  c.password = s.ReadString(dortex::kSettingsKey, kDbPasswordValue, kDefaultPassword);
  // An empty user name in the settings falls back to the default; the password is taken as read.
  if (c.user.empty()) c.user = kDefaultUser;
  return c;
}

// ---- embedded engine ------------------------------------------------------------

void PrepareEmbeddedEngine() {
  // Has to run before the engine is first used, so both Open and CreateDatabase call it ahead of
  // their first call to the library. A FIREBIRD_LOCK already set is left alone.
  static std::once_flag once;
  std::call_once(once, [] {
    const char* lock = std::getenv("FIREBIRD_LOCK");
    if (lock && *lock) return;
    // The engine keeps its lock files in /tmp/firebird. On Debian that folder
    // belongs to the server's account; a user outside its group gets a
    // folder of its own (the same for every process of the user).
    const char* sys = "/tmp/firebird";
    struct stat st {};
    if (::stat(sys, &st) == 0) {
      // The folder will do only if this user can list it, write to it and enter it.
      if (::access(sys, R_OK | W_OK | X_OK) == 0) return;
    } else {
      return;  // the engine makes it
    }
    std::string own = "/tmp/firebird-" + std::to_string(::getuid());
    ::mkdir(own.c_str(), 0700);
    ::setenv("FIREBIRD_LOCK", own.c_str(), 1);
  });
}

// ---- connection -------------------------------------------------------------------

namespace {
// Counts the DDL run through this layer: a kept statement prepared before
// the latest is not reused (its columns may have changed).
std::atomic<uint64_t> g_schemaGeneration{0};
// Counts calls of isc_dsql_prepare, failed ones included; a statement taken from the kept ones
// adds nothing.
std::atomic<uint64_t> g_prepared{0};
}  // namespace

uint64_t PreparedStatements() { return g_prepared.load(); }

namespace {

// A date as the server keeps it once bound: its day number; a date and time:
// whole 1/10000 s (the day number times a day's ticks plus the time of day).
int64_t DbDayNumber(TDateTime t) {
  ISC_DATE d;
  SplitDateTime(t, &d, nullptr);
  return d;
}

int64_t DbTimestampTicks(TDateTime t) {
  ISC_DATE d;
  ISC_TIME tm;
  SplitDateTime(t, &d, &tm);
  // Each day is a block of 864000000 ticks, so these numbers sort as the timestamps do. A 32-bit
  // day number times that still fits in 64 bits.
  return static_cast<int64_t>(d) * kTicksPerDay + static_cast<int64_t>(tm);
}

}  // namespace

// Gives the value as the integer the column would hold once it is bound, so that keys can be
// compared without asking the server. An empty result means that this cannot be told here, not
// that nothing matches.
std::optional<int64_t> DbKeyValue(const DbValue& v, const DbColumn& column) {
  // A column with a scale holds its number times a power of ten, which the plain integer would not
  // match.
  if (v.IsNull() || column.scale != 0) return std::nullopt;
  switch (column.sqlType) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64: {
      // A float or a text is converted by the server: not sure here.
      if (v.kind() != DbValue::Kind::Integer) return std::nullopt;
      const int64_t x = v.AsInt64();
      // A value outside the column's range cannot be stored in it, so it has no key.
      if (column.sqlType == SQL_SHORT && (x < INT16_MIN || x > INT16_MAX)) return std::nullopt;
      if (column.sqlType == SQL_LONG && (x < INT32_MIN || x > INT32_MAX)) return std::nullopt;
      return x;
    }
    case SQL_TYPE_DATE:
      // A timestamp is accepted for a date column and loses its time of day.
      if (v.kind() != DbValue::Kind::Date && v.kind() != DbValue::Kind::Timestamp) return std::nullopt;
      return DbDayNumber(v.AsDateTime());
    // Both kinds end up as ticks: the date 2.0 and the timestamp 2.0 each give 15020 * 864000000.
    case SQL_TIMESTAMP:
      // A date is bound as a DATE: midnight of its day.
      if (v.kind() == DbValue::Kind::Date) return DbDayNumber(v.AsDateTime()) * kTicksPerDay;
      if (v.kind() != DbValue::Kind::Timestamp) return std::nullopt;
      return DbTimestampTicks(v.AsDateTime());
    default:
      return std::nullopt;
  }
}

// The prepared form of a statement (kept with its attachment for reuse).
struct TIBSQL::Impl {
  isc_stmt_handle stmt = 0;
  bool prepared = false;
  bool failed = false;  // execution failed: not kept for reuse
  int type = 0;
  // The value of g_schemaGeneration when it was prepared; any difference from the current one
  // rules out reuse.
  uint64_t generation = 0;
  std::string key;   // the native text it was prepared from
  std::string text;  // the text as given (with its parameter names)
  std::vector<DbColumn> columns;  // while kept
  struct Sqlda {
    // An XSQLDA ends in an array of variable length, so it lives in raw bytes sized by
    // XSQLDA_LENGTH. Its entries point into data and ind, so those pointers have to be set again
    // whenever a buffer is resized.
    std::vector<char> mem;
    std::vector<std::vector<char>> data;
    std::vector<short> ind;
    XSQLDA* da() { return reinterpret_cast<XSQLDA*>(mem.data()); }
    void Alloc(int n) {
      if (n < 1) n = 1;
      // Wipes earlier descriptions and buffer pointers, so a describe call has to follow.
      mem.assign(XSQLDA_LENGTH(n), 0);
      da()->version = SQLDA_VERSION1;
      da()->sqln = static_cast<ISC_SHORT>(n);
    }
  };
  Sqlda in, out;
  std::vector<short> inTypes;  // parameter types as the server described them
};

// One connection to the server with its kept statements, owned jointly by the databases that share
// it. The last owner to let go drops the statements and then detaches, in that order, since the
// handles belong to the connection.
struct TIBDatabase::Attachment {
  unsigned handle = 0;
  size_t capacity = 0;
  std::vector<std::unique_ptr<TIBSQL::Impl>> kept;  // oldest first

  static void Drop(TIBSQL::Impl& p) {
    if (!p.stmt) return;
    ISC_STATUS_ARRAY st;
    isc_dsql_free_statement(st, &p.stmt, DSQL_drop);  // a lost attachment frees nothing more
    p.stmt = 0;
  }
  // A prepared statement of this text, or null.
  std::unique_ptr<TIBSQL::Impl> Take(const std::string& key) {
    const uint64_t now = g_schemaGeneration.load();
    // Searches from the newest and takes the match out of the list, so one handle never serves two
    // statements at once. Outdated entries of the same text are dropped on the way.
    for (size_t i = kept.size(); i-- > 0;) {
      if (kept[i]->key != key) continue;
      std::unique_ptr<TIBSQL::Impl> p = std::move(kept[i]);
      kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      if (p->generation == now) return p;
      Drop(*p);
    }
    return nullptr;
  }
  void Keep(std::unique_ptr<TIBSQL::Impl> p) {
    kept.push_back(std::move(p));
    // New entries go to the back, so the front is the one kept longest ago.
    while (kept.size() > capacity) {
      Drop(*kept.front());
      kept.erase(kept.begin());
    }
  }
  ~Attachment() {
    for (auto& p : kept) Drop(*p);
    kept.clear();
    if (handle) {
      ISC_STATUS_ARRAY st;
      isc_detach_database(st, &handle);
    }
  }
};

TIBDatabase::TIBDatabase() = default;
TIBDatabase::TIBDatabase(std::string databaseName) : name_(std::move(databaseName)) {}

TIBDatabase::~TIBDatabase() {
  if (!att_) NotifyClosing();  // Close tells them otherwise
  try {
    Close();
  } catch (...) {
  }
  // Transactions may outlive the database; a null db_ tells them, and the statements on them, that
  // it is gone.
  for (auto* t : transactions_) t->db_ = nullptr;
}

bool TIBDatabase::Connected() const { return att_ && att_->handle != 0; }
bool TIBDatabase::Shared() const { return att_ && att_.use_count() > 1; }
// Without an attachment the library still gets the address of a handle rather than a null pointer.
unsigned* TIBDatabase::Handle() { return att_ ? &att_->handle : &noHandle_; }

void TIBDatabase::SetDatabaseName(std::string name) {
  if (Connected()) throw EIBError("Нельзя сменить имя открытой базы данных");
  name_ = std::move(name);
}

void TIBDatabase::SetCredentials(DbCredentials c) { credentials_ = std::make_unique<DbCredentials>(std::move(c)); }

namespace {
// Writes an entry as tag, length and value. The length has a single byte, so a longer value is cut
// to 255 bytes.
void AddDpb(std::string& dpb, char tag, const std::string& value) {
  dpb += tag;
  dpb += static_cast<char>(std::min<size_t>(value.size(), 255));
  dpb.append(value, 0, std::min<size_t>(value.size(), 255));
}
}  // namespace

void TIBDatabase::Open() {
  if (Connected()) return;
  if (name_.empty()) throw EIBError("Не задано имя базы данных");
  PrepareEmbeddedEngine();
  DbCredentials c = credentials_ ? *credentials_ : ReadDbCredentials();
  std::string dpb;
  dpb += static_cast<char>(isc_dpb_version1);
  AddDpb(dpb, isc_dpb_user_name, c.user);
  AddDpb(dpb, isc_dpb_password, c.password);
  // Sets the connection's character set, so that the server converts text to and from UTF-8
  // whatever set a column uses.
  AddDpb(dpb, isc_dpb_lc_ctype, "UTF8");
  ISC_STATUS_ARRAY st;
  isc_db_handle h = 0;
  isc_attach_database(st, static_cast<short>(name_.size()), name_.c_str(), &h, static_cast<short>(dpb.size()),
                      dpb.data());
  Check(st);
  // Made only after the attach succeeded, so a failed Open leaves the database closed.
  att_ = std::make_shared<Attachment>();
  att_->handle = h;
  att_->capacity = cacheCapacity_;
}

// Joins the other database's connection instead of opening a second one. Transactions and
// statements stay separate; those on this database are ended by Close first.
void TIBDatabase::Share(const TIBDatabase& other) {
  // Close would otherwise let go of the very attachment that is to be shared.
  if (&other == this) return;
  if (!other.Connected()) throw EIBError("База данных не открыта");
  Close();
  name_ = other.name_;
  att_ = other.att_;
}

void TIBDatabase::EnableStatementCache(size_t capacity) {
  cacheCapacity_ = capacity;
  // Other databases may use this attachment, so its limit is only ever raised here: 50 stays 50
  // when 20 is asked for. The lower number counts at the next Open.
  if (att_ && att_->capacity < capacity) att_->capacity = capacity;
}

size_t TIBDatabase::CachedStatements() const { return att_ ? att_->kept.size() : 0; }

std::vector<std::string> TIBDatabase::CachedStatementTexts() const {
  std::vector<std::string> texts;
  if (!att_) return texts;
  // Entries from before the latest DDL may still be in the list, as they are dropped only when
  // asked for or pushed out, so they are passed over.
  const uint64_t now = g_schemaGeneration.load();
  for (const auto& p : att_->kept)
    if (p->generation == now && std::find(texts.begin(), texts.end(), p->text) == texts.end())
      texts.push_back(p->text);
  return texts;
}

bool TIBDatabase::IsCached(const std::string& sql) const {
  if (!att_) return false;
  const uint64_t now = g_schemaGeneration.load();
  for (const auto& p : att_->kept)
    if (p->generation == now && p->text == sql) return true;
  return false;
}

bool TIBDatabase::Ping() {
  if (!Connected()) return false;
  ISC_STATUS_ARRAY st;
  fb_ping(st, &att_->handle);
  // The same test as in Check, but a lost connection is an answer here and not an exception.
  return !(st[0] == 1 && st[1] > 0);
}

int TIBDatabase::AddCloseObserver(std::function<void()> f) {
  closeObservers_.emplace_back(nextObserver_, std::move(f));
  return nextObserver_++;
}

void TIBDatabase::RemoveCloseObserver(int id) {
  closeObservers_.erase(std::remove_if(closeObservers_.begin(), closeObservers_.end(),
                                       [id](const auto& o) { return o.first == id; }),
                        closeObservers_.end());
}

void TIBDatabase::NotifyClosing() {
  // An observer may remove itself (or others) while it runs.
  auto copy = closeObservers_;
  for (auto& [id, f] : copy)
    if (f) {
      // An observer that throws must neither keep the others from being told nor stop the closing.
      try {
        f();
      } catch (...) {
      }
    }
}

// The order matters: observers run while the connection still works, statements are freed or kept
// while it exists, open transactions are rolled back, and only then is the attachment let go.
void TIBDatabase::Close() {
  if (!att_) return;
  NotifyClosing();
  for (auto* s : statements_) s->FreeHandle();
  for (auto* t : transactions_) {
    if (t->InTransaction()) {
      try {
        t->Rollback();
      } catch (...) {
        // The handle belongs to the attachment about to go, so it is forgotten even when the
        // rollback threw.
        t->handle_ = 0;
      }
    }
  }
  att_.reset();  // the last user detaches
}

void TIBDatabase::CreateDatabase(const std::string& name, const DbCredentials* credentials, int pageSize) {
  PrepareEmbeddedEngine();
  DbCredentials c = credentials ? *credentials : ReadDbCredentials();
  // The values become part of the statement's text, so each goes in as a quoted literal.
  std::string sql = "CREATE DATABASE " + QuoteLiteral(name) + " USER " + QuoteLiteral(c.user) + " PASSWORD " +
                    QuoteLiteral(c.password) + " PAGE_SIZE " + std::to_string(pageSize) +
                    " DEFAULT CHARACTER SET WIN1251";
  ISC_STATUS_ARRAY st;
  isc_db_handle h = 0;
  isc_tr_handle tr = 0;
  // This statement runs without a connection and leaves the handle of the new database in h, which
  // is then detached.
  isc_dsql_execute_immediate(st, &h, &tr, 0, sql.c_str(), 3, nullptr);
  Check(st);
  isc_detach_database(st, &h);
  Check(st);
}

void TIBDatabase::CommitRetainingAll() {
  for (auto* t : transactions_)
    if (t->InTransaction()) t->CommitRetaining();
}

namespace {
// Per thread, so stopping the statements of one thread leaves the others running.
thread_local const std::atomic<bool>* t_statementStop = nullptr;
}  // namespace

EStatementsStopped::EStatementsStopped() : std::runtime_error("statements stopped") {}
EStatementsStopped::~EStatementsStopped() = default;

// Keeps the address of the flag, not its value: the flag has to outlive this object and may be set
// from another thread.
StopStatementsOn::StopStatementsOn(const std::atomic<bool>& stop) : previous_(t_statementStop) {
  t_statementStop = &stop;
}
// Brings back the flag of an enclosing guard, so nested guards have to end in reverse order.
StopStatementsOn::~StopStatementsOn() { t_statementStop = previous_; }

namespace {
std::atomic<int> g_underWay{0};
std::atomic<bool> g_allStopped{false};

// A statement, commit or rollback in the server. One that would begin after
// StopAllStatements throws (a rollback never does: it runs in destructors).
class UnderWay {
 public:
  explicit UnderWay(bool refusable) {
    // Counted before the flag is read, while StopAllStatements sets the flag before it reads the
    // count. So either this call sees the stop or the stop sees this call; the other order would
    // let one slip through.
    ++g_underWay;
    if (refusable && g_allStopped.load()) {
      // No destructor runs after a constructor throws, so the count is taken back here.
      --g_underWay;
      throw EStatementsStopped();
    }
  }
  ~UnderWay() { --g_underWay; }
  UnderWay(const UnderWay&) = delete;
  UnderWay& operator=(const UnderWay&) = delete;
};
}  // namespace

// Refuses new work first, then looks every 2 ms whether the calls under way have ended. False
// means the time ran out with at least one still running; the refusal stays in force either way.
bool StopAllStatements(std::chrono::milliseconds bound) {
  g_allStopped = true;
  const auto until = std::chrono::steady_clock::now() + bound;
  while (g_underWay.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// ---- transaction ----------------------------------------------------------------

TIBTransaction::TIBTransaction(TIBDatabase& db, std::vector<std::string> params) : db_(&db) {
  // Comes before the registration because it throws on an unknown word, and the database would
  // then keep a pointer to a transaction that was never built.
  SetParams(std::move(params));
  db_->transactions_.push_back(this);
}

TIBTransaction::~TIBTransaction() {
  if (db_) {
    // statements left on this transaction become unusable
    std::vector<TIBSQL*> mine;
    // Collected first, since the loop below removes entries from the list walked here.
    for (auto* s : db_->statements_)
      if (s->trn_ == this) mine.push_back(s);
    for (auto* s : mine) {
      // FreeHandle reaches the connection through trn_, so the link is cut only afterwards.
      s->FreeHandle();
      auto& v = db_->statements_;
      v.erase(std::remove(v.begin(), v.end(), s), v.end());
      s->trn_ = nullptr;
    }
  }
  if (InTransaction()) {
    ISC_STATUS_ARRAY st;
    // Calls the library directly because Rollback can throw, which a destructor must not do; the
    // status is ignored for the same reason.
    isc_rollback_transaction(st, &handle_);
    Ended();
  }
  if (db_) {
    auto& v = db_->transactions_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
}

// Translates the words into the parameter block for isc_start_transaction: a version byte followed
// by one code per word. The members are replaced only at the end, so an unknown word leaves the
// previous settings in force.
void TIBTransaction::SetParams(std::vector<std::string> params) {
  static const struct {
    const char* word;
    char code;
  } kWords[] = {{"read", isc_tpb_read},
                {"write", isc_tpb_write},
                {"read_committed", isc_tpb_read_committed},
                {"rec_version", isc_tpb_rec_version},
                {"no_rec_version", isc_tpb_no_rec_version},
                {"concurrency", isc_tpb_concurrency},
                {"consistency", isc_tpb_consistency},
                {"wait", isc_tpb_wait},
                {"nowait", isc_tpb_nowait},
                {"protected", isc_tpb_protected},
                {"shared", isc_tpb_shared}};
  auto word = [](std::string w) {
    for (auto& ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    while (!w.empty() && std::isspace(static_cast<unsigned char>(w.back()))) w.pop_back();
    while (!w.empty() && std::isspace(static_cast<unsigned char>(w.front()))) w.erase(w.begin());
    // Words are accepted with or without the library's prefix and in any case: "isc_tpb_NoWait"
    // and "nowait" are the same.
    if (w.rfind("isc_tpb_", 0) == 0) w = w.substr(8);
    return w;
  };
  std::string tpb(1, static_cast<char>(isc_tpb_version3));
  for (size_t i = 0; i < params.size(); ++i) {
    const std::string& p = params[i];
    const std::string w = word(p);
    // Table reservations and the lock timeout carry a value after "=".
    const size_t eq = w.find('=');
    if (eq != std::string::npos) {
      // The key is compared as it stands, so no blank may come before the equals sign. The value
      // is cut from the original text, not from the lower-case copy.
      const std::string key = w.substr(0, eq);
      std::string value = p.substr(p.find('=') + 1);
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
      while (!value.empty() && std::isspace(static_cast<unsigned char>(value.front()))) value.erase(value.begin());
      if ((key == "lock_write" || key == "lock_read") && !value.empty() && value.size() < 64) {
        tpb += static_cast<char>(key == "lock_write" ? isc_tpb_lock_write : isc_tpb_lock_read);
        // The name is preceded by its length in one byte.
        tpb += static_cast<char>(value.size());
        tpb += Upper(value);
        // The mode that follows applies to this table; shared unless told.
        const bool modeFollows =
            i + 1 < params.size() && (word(params[i + 1]) == "protected" || word(params[i + 1]) == "shared");
        // "lock_write=orders" on its own gives the lock code, 6, ORDERS and shared. When
        // "protected" comes next, nothing is added here, as the next turn of the loop writes that
        // mode.
        if (!modeFollows) tpb += static_cast<char>(isc_tpb_shared);
        continue;
      }
      int seconds = 0;
      auto r = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // The whole value has to be a positive number; anything else ends in the exception below.
      if (key == "lock_timeout" && r.ec == std::errc() && r.ptr == value.data() + value.size() && seconds > 0) {
        tpb += static_cast<char>(isc_tpb_lock_timeout);
        tpb += static_cast<char>(4);
        // Four bytes, lowest first: 300 seconds, hex 12C, is written as 2C 01 00 00.
        for (int b = 0; b < 4; ++b) tpb += static_cast<char>((static_cast<uint32_t>(seconds) >> (8 * b)) & 0xFF);
        continue;
      }
      throw EIBError("Неизвестный параметр транзакции: " + p);
    }
    bool found = false;
    for (const auto& k : kWords)
      if (w == k.word) {
        tpb += k.code;
        found = true;
      }
    if (!found) throw EIBError("Неизвестный параметр транзакции: " + p);
  }
  params_ = std::move(params);
  tpb_ = std::move(tpb);
}

void TIBTransaction::StartTransaction() {
  // Calling it on a running transaction is harmless, so Prepare and ExecQuery can both ask for
  // one.
  if (InTransaction()) return;
  if (!db_ || !db_->Connected()) throw EIBError("База данных не открыта");
  ISC_STATUS_ARRAY st;
  isc_tr_handle h = 0;
  isc_start_transaction(st, &h, 1, db_->Handle(), static_cast<unsigned short>(tpb_.size()), tpb_.data());
  Check(st);
  handle_ = h;
}

void TIBTransaction::CloseCursors() {
  if (!db_) return;
  // Readers still reading take their rows first (a reader may open other
  // statements meanwhile, so the list is copied and checked again).
  std::vector<TIBSQL*> open;
  for (auto* s : db_->statements_)
    if (s->trn_ == this && s->cursorOpen_ && s->BeforeTransactionEnd) open.push_back(s);
  // The callback of one reader may have destroyed another statement, so a pointer is looked up in
  // the list before it is used.
  for (auto* s : open)
    if (std::find(db_->statements_.begin(), db_->statements_.end(), s) != db_->statements_.end() && s->cursorOpen_ &&
        s->BeforeTransactionEnd) {
      try {
        s->BeforeTransactionEnd();
      } catch (...) {
      }
    }
  // Only the flags change here: the server closes the cursors itself when the transaction ends.
  for (auto* s : db_->statements_)
    if (s->trn_ == this) {
      s->cursorOpen_ = false;
      s->eof_ = true;
    }
}

// After DDL the generation goes up once more at the end of the transaction. Statements prepared
// between the DDL and this point may rest on a schema that was not committed yet or has just been
// rolled back.
void TIBTransaction::Ended() {
  if (!ranDdl_) return;
  ranDdl_ = false;
  ++g_schemaGeneration;
}

void TIBTransaction::Commit() {
  if (!InTransaction()) return;
  const UnderWay underWay(true);
  ISC_STATUS_ARRAY st;
  CloseCursors();
  isc_commit_transaction(st, &handle_);
  // A failed commit throws before the handle is cleared, so the transaction is still there to be
  // rolled back or tried again.
  Check(st);
  handle_ = 0;
  Ended();
}

void TIBTransaction::Rollback() {
  if (!InTransaction()) return;
  const UnderWay underWay(false);
  ISC_STATUS_ARRAY st;
  CloseCursors();
  isc_rollback_transaction(st, &handle_);
  handle_ = 0;  // a failed rollback leaves nothing usable either
  Ended();
  Check(st);
}

// Commits the work but keeps the transaction's context, so the handle stays and open cursors can
// go on reading; CloseCursors is therefore not called.
void TIBTransaction::CommitRetaining() {
  if (!InTransaction()) return;
  const UnderWay underWay(true);
  ISC_STATUS_ARRAY st;
  isc_commit_retaining(st, &handle_);
  Check(st);
  Ended();
}

void TIBTransaction::RollbackRetaining() {
  if (!InTransaction()) return;
  const UnderWay underWay(false);
  ISC_STATUS_ARRAY st;
  isc_rollback_retaining(st, &handle_);
  Check(st);
  Ended();
}

// ---- statement ----------------------------------------------------------------------

namespace {

bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

// The first keyword of the text, upper case (comments and blanks skipped).
std::string FirstKeyword(const std::string& s) {
  size_t i = 0, n = s.size();
  for (;;) {
    while (i < n && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    if (i + 1 < n && s[i] == '-' && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
    } else if (i + 1 < n && s[i] == '/' && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      // A comment that is never closed takes the rest of the text, and the keyword is then empty.
      i = e == std::string::npos ? n : e + 2;
    } else {
      break;
    }
  }
  size_t b = i;
  while (i < n && IsIdentChar(s[i])) ++i;
  return Upper(s.substr(b, i - b));
}

// Replaces ":NAME" by "?" outside quotes and comments.
void ParseParams(const std::string& sql, std::string& out, std::vector<std::string>& names, std::vector<int>& slots) {
  out.clear();
  names.clear();
  slots.clear();
  // In these statements a colon can belong to the body of a procedure or trigger, so the text goes
  // to the server unchanged and has no parameters.
  static const char* const kNoParams[] = {"CREATE", "ALTER", "RECREATE", "DROP", "SET", "DECLARE", "COMMENT", "GRANT", "REVOKE"};
  std::string kw = FirstKeyword(sql);
  for (auto* k : kNoParams)
    if (kw == k) {
      out = sql;
      return;
    }
  size_t i = 0, n = sql.size();
  while (i < n) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < n) {
        if (sql[j] == c) {
          // A doubled quote is a character of the literal, not its end.
          if (j + 1 < n && sql[j + 1] == c) {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      // Without a closing quote j stops at n, and the limit keeps the copy inside the text.
      size_t e = std::min(j + 1, n);
      out.append(sql, i, e - i);
      i = e;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      size_t e = sql.find('\n', i);
      if (e == std::string::npos) e = n;
      out.append(sql, i, e - i);
      i = e;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      size_t e = sql.find("*/", i + 2);
      e = e == std::string::npos ? n : e + 2;
      out.append(sql, i, e - i);
      i = e;
    } else if (c == ':' && i + 1 < n && IsIdentStart(sql[i + 1])) {
      size_t j = i + 1;
      while (j < n && IsIdentChar(sql[j])) ++j;
      // A repeated name shares one value: "a = :x or b = :X or c = :y" gives the names X and Y,
      // the slots 0, 0, 1 and three question marks.
      std::string name = Upper(sql.substr(i + 1, j - i - 1));
      auto it = std::find(names.begin(), names.end(), name);
      int idx;
      if (it == names.end()) {
        names.push_back(name);
        idx = static_cast<int>(names.size()) - 1;
      } else {
        idx = static_cast<int>(it - names.begin());
      }
      slots.push_back(idx);
      out += '?';
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
}

}  // namespace

TIBSQL::TIBSQL(TIBTransaction& trn) : trn_(&trn), impl_(std::make_unique<Impl>()) {
  if (!trn.db_) throw EIBError("Транзакция без базы данных");
  // The database holds this object's address until the destructor takes it out.
  trn.db_->statements_.push_back(this);
}

TIBSQL::~TIBSQL() {
  FreeHandle();
  if (trn_ && trn_->db_) {
    auto& v = trn_->db_->statements_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
}

// Gives up the server's statement. It is kept on the attachment if keeping is on, it is fully
// prepared, it did not fail and the schema has not changed since; otherwise it is dropped. Without
// a connection the handle is merely forgotten.
void TIBSQL::FreeHandle() {
  if (impl_->stmt && trn_ && trn_->db_ && trn_->db_->Connected()) {
    auto& att = *trn_->db_->att_;
    ISC_STATUS_ARRAY st;
    // Closes the cursor but leaves the statement prepared, so a kept one can be executed again by
    // its next user.
    if (cursorOpen_ && trn_->InTransaction()) isc_dsql_free_statement(st, &impl_->stmt, DSQL_close);
    if (att.capacity > 0 && impl_->prepared && !impl_->failed && impl_->generation == g_schemaGeneration.load()) {
      // Kept prepared for the next statement of this text on the attachment.
      impl_->columns = std::move(columns_);
      columns_.clear();
      att.Keep(std::move(impl_));
      // The other methods use impl_ without a test, so it must never stay null.
      impl_ = std::make_unique<Impl>();
    } else {
      isc_dsql_free_statement(st, &impl_->stmt, DSQL_drop);
    }
    impl_->stmt = 0;
  }
  impl_->prepared = false;
  impl_->failed = false;
  cursorOpen_ = false;
  eof_ = true;
}

void TIBSQL::SetSQL(const std::string& sql) {
  // (a statement given its own text back is not compared with it)
  if ((&sql == &sql_ || sql == sql_) && (impl_->prepared || !nativeSql_.empty())) {
    // Setting the same text again keeps the prepared form and the parameter values; only the
    // cursor is closed.
    Close();
    return;
  }
  FreeHandle();
  sql_ = sql;
  ParseParams(sql_, nativeSql_, paramNames_, paramSlots_);
  paramValues_.assign(paramNames_.size(), DbValue());
  // The remembered spellings belong to the old text's names, and ResetParams would otherwise trust
  // them.
  spelled_.clear();
  columns_.clear();
  row_.clear();
}

namespace {

// Whether a parameter name as the text holds it (upper case) is `name`,
// compared without regard to case and without building a new text.
bool SameParam(const std::string& upper, const std::string& name) {
  if (upper.size() != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (upper[i] != c && upper[i] != (c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c)) return false;
  }
  return true;
}

// The index of the name in `names` (looked for at `hint` first), or names.size().
size_t FindParam(const std::vector<std::string>& names, const std::string& name, size_t hint = 0) {
  if (hint < names.size() && SameParam(names[hint], name)) return hint;
  for (size_t i = 0; i < names.size(); ++i)
    if (SameParam(names[i], name)) return i;
  return names.size();
}

}  // namespace

bool TIBSQL::HasParam(const std::string& name) const { return FindParam(paramNames_, name) < paramNames_.size(); }

// The reference points into paramValues_, so it is not to be used after another text has been set.
DbValue& TIBSQL::ParamByName(const std::string& name) {
  const size_t i = FindParam(paramNames_, name);
  if (i == paramNames_.size()) throw EIBError("Параметр " + name + " не найден");
  return paramValues_[i];
}

void TIBSQL::SetParams(const DbParams& params) {
  // Values mostly come in the order the text names them (an insert built
  // from its values): each name is looked for after the previous one first.
  size_t next = 0;
  for (const auto& [n, v] : params) {
    const size_t i = FindParam(paramNames_, n, next);
    // Names the text does not use are passed over, where ParamByName would throw. Parameters not
    // mentioned keep their values.
    if (i == paramNames_.size()) continue;
    paramValues_[i] = v;
    next = i + 1;
  }
}

void TIBSQL::ClearParams() { paramValues_.assign(paramNames_.size(), DbValue()); }

// Replaces all values at once. It tries the cheapest way first: names spelled exactly as last
// time, then names in the same order in any case, then a search for each name.
void TIBSQL::ResetParams(const DbParams& params) {
  const size_t n = paramNames_.size();
  bool inOrder = params.size() == n;
  // Names spelled as the last time are known to be in order.
  if (inOrder && spelled_.size() == n) {
    for (size_t i = 0; inOrder && i < n; ++i) inOrder = params[i].first == spelled_[i];
    if (inOrder) {
      for (size_t i = 0; i < n; ++i) paramValues_[i] = params[i].second;
      return;
    }
    // Another spelling may still be in the right order, so the test starts afresh without regard
    // to case.
    inOrder = true;
  }
  for (size_t i = 0; inOrder && i < n; ++i) inOrder = SameParam(paramNames_[i], params[i].first);
  if (!inOrder) {
    // Cleared first, so that parameters missing from the list become null instead of keeping an
    // old value.
    ClearParams();
    SetParams(params);
    return;
  }
  spelled_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    spelled_[i] = params[i].first;
    paramValues_[i] = params[i].second;
  }
}

void TIBSQL::CheckRun(const ISC_STATUS* status) {
  // A statement that failed is prepared afresh next time.
  if (status[0] == 1 && status[1] > 0) impl_->failed = true;
  Check(status);
}

void TIBSQL::CheckUsable() const {
  if (!trn_ || !trn_->db_) throw EIBError("Транзакция запроса уже удалена");
}

// Takes a kept statement of the same text or prepares and describes a new one. The prepared flag
// is set last, so after a failure half way the next call does the work again, on the handle if it
// was already allocated.
void TIBSQL::Prepare() {
  CheckUsable();
  if (impl_->prepared) return;
  TIBDatabase& db = *trn_->db_;
  if (!db.Connected()) throw EIBError("База данных не открыта");
  if (sql_.empty()) throw EIBError("Пустой текст запроса");
  // The server prepares a statement within a transaction, so one has to be running.
  trn_->StartTransaction();
  ISC_STATUS_ARRAY st;
  if (!impl_->stmt) {
    // Looked up by the text with question marks, so two texts that differ only in parameter names
    // share one prepared form.
    if (auto kept = db.att_->Take(nativeSql_)) {
      // Prepared before on this attachment (a statement is not bound to the
      // transaction it was prepared in).
      impl_ = std::move(kept);
      columns_ = std::move(impl_->columns);
      impl_->columns.clear();
      row_.assign(columns_.size(), DbValue());
      return;
    }
    isc_dsql_allocate_statement(st, db.Handle(), &impl_->stmt);
    Check(st);
  }
  impl_->key = nativeSql_;
  impl_->text = sql_;
  // Read before the server is asked: DDL that runs in the meantime then makes this statement
  // outdated rather than seemingly current.
  impl_->generation = g_schemaGeneration.load();
  auto& out = impl_->out;
  out.Alloc(16);
  isc_dsql_prepare(st, trn_->Handle(), &impl_->stmt, 0, nativeSql_.c_str(), 3, out.da());
  g_prepared.fetch_add(1, std::memory_order_relaxed);
  Check(st);
  // sqld is the number of columns, sqln the room given. With 20 columns the 16 entries do not
  // suffice, so the area is enlarged to 20 and described again.
  if (out.da()->sqld > out.da()->sqln) {
    out.Alloc(out.da()->sqld);
    isc_dsql_describe(st, &impl_->stmt, 3, out.da());
    Check(st);
  }
  // statement type
  char item = isc_info_sql_stmt_type;
  char buf[16];
  isc_dsql_sql_info(st, &impl_->stmt, 1, &item, sizeof buf, buf);
  Check(st);
  impl_->type = 0;
  if (buf[0] == isc_info_sql_stmt_type) {
    // The answer is the item's byte, a two-byte length and the value, both numbers lowest byte
    // first, which isc_vax_integer turns into the machine's order.
    short len = static_cast<short>(isc_vax_integer(buf + 1, 2));
    impl_->type = static_cast<int>(isc_vax_integer(buf + 3, len));
  }
  // output buffers
  int n = out.da()->sqld;
  out.data.assign(n, {});
  out.ind.assign(n, 0);
  columns_.clear();
  for (int i = 0; i < n; ++i) {
    XSQLVAR& v = out.da()->sqlvar[i];
    DbColumn c;
    c.name = std::string(v.aliasname, v.aliasname_length);
    c.relation = std::string(v.relname, v.relname_length);
    c.sqlType = static_cast<short>(v.sqltype & ~1);
    c.scale = v.sqlscale;
    c.subType = v.sqlsubtype;
    c.length = v.sqllen;
    c.nullable = (v.sqltype & 1) != 0;
    columns_.push_back(c);
    // A VARYING value starts with a two-byte length that sqllen leaves out: a sqllen of 40 gives
    // 40 + 2 + 8 = 50 bytes.
    size_t size = static_cast<size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0) + 8;
    out.data[i].assign(size, 0);
    v.sqldata = out.data[i].data();
    v.sqlind = &out.ind[i];
    // An odd type number means that an indicator is present. It is set for each column, so Fetch
    // can test the indicator without asking whether the column is nullable.
    v.sqltype = static_cast<ISC_SHORT>(v.sqltype | 1);
  }
  row_.assign(n, DbValue());
  // input description
  auto& in = impl_->in;
  int np = static_cast<int>(paramSlots_.size());
  in.Alloc(std::max(np, 1));
  isc_dsql_describe_bind(st, &impl_->stmt, 3, in.da());
  Check(st);
  if (in.da()->sqld > in.da()->sqln) {
    in.Alloc(in.da()->sqld);
    isc_dsql_describe_bind(st, &impl_->stmt, 3, in.da());
    Check(st);
  }
  // The server has to count as many parameters as ParseParams found. A question mark written
  // directly in the text, for example, has no name or value here.
  if (in.da()->sqld != np) {
    impl_->failed = true;
    FreeHandle();
    throw EIBError("Число параметров запроса не совпадает с описанием сервера");
  }
  // Sixteen bytes hold any of the fixed-size values bound by ExecQuery; longer text enlarges its
  // own buffer there.
  in.data.assign(np, std::vector<char>(16, 0));
  in.ind.assign(np, 0);
  impl_->inTypes.assign(np, 0);
  for (int i = 0; i < np; ++i) impl_->inTypes[i] = static_cast<short>(in.da()->sqlvar[i].sqltype & ~1);
  impl_->prepared = true;
}

namespace {

std::string ReadBlob(isc_db_handle* db, isc_tr_handle* tr, ISC_QUAD id) {
  ISC_STATUS_ARRAY st;
  isc_blob_handle bh = 0;
  isc_open_blob2(st, db, tr, &bh, &id, 0, nullptr);
  Check(st);
  std::string out;
  char buf[32768];
  for (;;) {
    unsigned short got = 0;
    ISC_STATUS r = isc_get_segment(st, &bh, &got, sizeof buf, buf);
    // isc_segment means that the segment did not fit into the buffer: the part read is valid and
    // the next call brings the rest.
    if (r == 0 || st[1] == isc_segment) {
      out.append(buf, got);
      continue;
    }
    if (st[1] == isc_segstr_eof) break;
    // Closing gets a status vector of its own, so that it does not overwrite the error reported
    // below.
    ISC_STATUS_ARRAY st2;
    isc_close_blob(st2, &bh);
    Check(st);
  }
  isc_close_blob(st, &bh);
  Check(st);
  return out;
}

// Stores the text as a new blob in the transaction and returns its id. Empty text gives an empty
// blob, not a null.
ISC_QUAD WriteBlob(isc_db_handle* db, isc_tr_handle* tr, const std::string& data) {
  ISC_STATUS_ARRAY st;
  isc_blob_handle bh = 0;
  ISC_QUAD id{};
  isc_create_blob2(st, db, tr, &bh, &id, 0, nullptr);
  Check(st);
  size_t pos = 0;
  while (pos < data.size()) {
    // A segment's length has 16 bits, so the data goes in pieces: 70000 bytes are written as
    // 32000, 32000 and 6000.
    unsigned short len = static_cast<unsigned short>(std::min<size_t>(data.size() - pos, 32000));
    isc_put_segment(st, &bh, len, data.data() + pos);
    if (st[0] == 1 && st[1]) {
      ISC_STATUS_ARRAY st2;
      // Cancelling discards the half-written blob, where closing would keep it.
      isc_cancel_blob(st2, &bh);
      Check(st);
    }
    pos += len;
  }
  isc_close_blob(st, &bh);
  Check(st);
  return id;
}

}  // namespace

// Binds the values, runs the statement and, for a select, reads the first row, so the caller knows
// at once whether there is one. It starts the transaction and prepares by itself when needed.
void TIBSQL::ExecQuery() {
  CheckUsable();
  // Looked at only before the statement begins; one already running in the server is not
  // interrupted by this flag.
  if (t_statementStop && t_statementStop->load()) throw EStatementsStopped();
  const UnderWay underWay(true);
  // A statement with an open cursor cannot be executed again.
  Close();
  trn_->StartTransaction();
  Prepare();
  TIBDatabase& db = *trn_->db_;
  auto& in = impl_->in;
  ISC_STATUS_ARRAY st;
  int np = static_cast<int>(paramSlots_.size());
  // Goes through the question marks, not the names, so a name used twice is bound twice from the
  // same value.
  for (int i = 0; i < np; ++i) {
    XSQLVAR& v = in.da()->sqlvar[i];
    const DbValue& val = paramValues_[paramSlots_[i]];
    // The type the server described (an earlier execution may have bound
    // another type to the slot).
    short described = impl_->inTypes[i];
    auto& buf = in.data[i];
    v.sqlind = &in.ind[i];
    in.ind[i] = 0;
    // Values are sent unscaled. With the described scale of a NUMERIC(9,2) column left in place, 5
    // would be taken as 0.05.
    v.sqlscale = 0;
    switch (val.kind()) {
      case DbValue::Kind::Null:
        v.sqltype = static_cast<ISC_SHORT>(described | 1);
        // A negative indicator marks the null; the server then ignores the buffer.
        in.ind[i] = -1;
        if (buf.size() < static_cast<size_t>(v.sqllen) + 2) buf.resize(v.sqllen + 2);
        break;
      case DbValue::Kind::Integer:
      case DbValue::Kind::Float:
        // For a text or blob column the number is written out here, by AsString.
        if (described == SQL_BLOB || described == SQL_TEXT || described == SQL_VARYING) {
          goto as_text;
        }
        if (val.kind() == DbValue::Kind::Integer) {
          // In the column's own integer type where the value fits: the
          // server then has nothing to convert.
          int64_t x = val.AsInt64();
          // A value that does not fit the column's type, such as 40000 for a SMALLINT, goes as a
          // 64-bit integer, and the server decides about it.
          if (described == SQL_SHORT && x >= INT16_MIN && x <= INT16_MAX) {
            const int16_t n = static_cast<int16_t>(x);
            v.sqltype = SQL_SHORT | 1;
            v.sqllen = 2;
            std::memcpy(buf.data(), &n, 2);
          } else if (described == SQL_LONG && x >= INT32_MIN && x <= INT32_MAX) {
            const int32_t n = static_cast<int32_t>(x);
            v.sqltype = SQL_LONG | 1;
            v.sqllen = 4;
            std::memcpy(buf.data(), &n, 4);
          } else {
            v.sqltype = SQL_INT64 | 1;
            v.sqllen = 8;
            std::memcpy(buf.data(), &x, 8);
          }
        } else {
          double x = val.AsDouble();
          v.sqltype = SQL_DOUBLE | 1;
          v.sqllen = 8;
          std::memcpy(buf.data(), &x, 8);
        }
        break;
      case DbValue::Kind::Timestamp: {
        ISC_TIMESTAMP ts;
        SplitDateTime(val.AsDateTime(), &ts.timestamp_date, &ts.timestamp_time);
        v.sqltype = SQL_TIMESTAMP | 1;
        v.sqllen = sizeof ts;
        std::memcpy(buf.data(), &ts, sizeof ts);
        break;
      }
      case DbValue::Kind::Date: {
        ISC_DATE d;
        SplitDateTime(val.AsDateTime(), &d, nullptr);
        if (described == SQL_TIMESTAMP) {  // the date at midnight, as the server would make it
          ISC_TIMESTAMP ts{d, 0};
          v.sqltype = SQL_TIMESTAMP | 1;
          v.sqllen = sizeof ts;
          std::memcpy(buf.data(), &ts, sizeof ts);
          break;
        }
        v.sqltype = SQL_TYPE_DATE | 1;
        v.sqllen = sizeof d;
        std::memcpy(buf.data(), &d, sizeof d);
        break;
      }
      case DbValue::Kind::Time: {
        ISC_TIME t;
        SplitDateTime(val.AsDateTime(), nullptr, &t);
        v.sqltype = SQL_TYPE_TIME | 1;
        v.sqllen = sizeof t;
        std::memcpy(buf.data(), &t, sizeof t);
        break;
      }
      case DbValue::Kind::Text:
      as_text: {
        std::string s = val.AsString();
        if (described == SQL_BLOB) {
          // Only the id of the blob is bound, so its content has to be written first, in the same
          // transaction.
          ISC_QUAD id = WriteBlob(db.Handle(), trn_->Handle(), s);
          v.sqltype = SQL_BLOB | 1;
          v.sqllen = sizeof id;
          std::memcpy(buf.data(), &id, sizeof id);
        } else {
          // The longest VARCHAR in Firebird has 32765 bytes; this counts UTF-8 bytes, not
          // characters.
          if (s.size() > 32765) throw EIBError("Слишком длинный текст параметра");
          v.sqltype = SQL_VARYING | 1;
          v.sqlsubtype = 4;  // UTF8
          v.sqllen = static_cast<ISC_SHORT>(s.size());
          if (buf.size() < s.size() + 2) buf.resize(s.size() + 2);
          uint16_t len = static_cast<uint16_t>(s.size());
          std::memcpy(buf.data(), &len, 2);
          std::memcpy(buf.data() + 2, s.data(), s.size());
        }
        break;
      }
    }
    // Set after the switch, because enlarging a buffer may have moved it.
    v.sqldata = buf.data();
  }
  XSQLDA* inDa = np > 0 ? in.da() : nullptr;
  int type = impl_->type;
  if (type == isc_info_sql_stmt_exec_procedure && FieldCount() > 0) {
    // A procedure with results returns its single row straight into the output area, without a
    // cursor.
    isc_dsql_execute2(st, trn_->Handle(), &impl_->stmt, 3, inDa, impl_->out.da());
    CheckRun(st);
    eof_ = false;
    cursorOpen_ = false;
    // decode the single row
    cursorOpen_ = true;
    Fetch();
    cursorOpen_ = false;
    // The caller finds one row. As no cursor is open, the next call of Next reports the end.
    eof_ = false;
    return;
  }
  isc_dsql_execute(st, trn_->Handle(), &impl_->stmt, 3, inDa);
  CheckRun(st);
  if (type == isc_info_sql_stmt_ddl) {
    // Kept statements become outdated at once, and the flag makes Ended raise the generation again
    // when the transaction ends.
    trn_->ranDdl_ = true;
    ++g_schemaGeneration;
  }
  if (type == isc_info_sql_stmt_select || type == isc_info_sql_stmt_select_for_upd) {
    cursorOpen_ = true;
    eof_ = false;
    Next();
  } else {
    eof_ = true;
  }
}

bool TIBSQL::Next() {
  if (!cursorOpen_ || eof_) {
    eof_ = true;
    return false;
  }
  ISC_STATUS_ARRAY st;
  ISC_STATUS r = isc_dsql_fetch(st, &impl_->stmt, 3, impl_->out.da());
  // The library returns 100 when no row is left, which is not an error. The last row stays
  // readable in row_.
  if (r == 100) {
    eof_ = true;
    return false;
  }
  CheckRun(st);
  Fetch();
  return true;
}

void TIBSQL::Fetch() {
  TIBDatabase& db = *trn_->db_;
  auto& out = impl_->out;
  for (int i = 0; i < FieldCount(); ++i) {
    XSQLVAR& v = out.da()->sqlvar[i];
    // A negative indicator means null, and the buffer may still hold the value of an earlier row.
    if (out.ind[i] < 0) {
      row_[i] = DbValue();
      continue;
    }
    const char* p = v.sqldata;
    short t = static_cast<short>(v.sqltype & ~1);
    auto scaled = [&](int64_t x) -> DbValue {
      // A whole number stays an exact integer. With a scale of -2 the stored 1234 becomes the
      // double 12.34.
      if (v.sqlscale == 0) return DbValue(static_cast<long long>(x));
      return DbValue(static_cast<double>(x) * std::pow(10.0, v.sqlscale));
    };
    switch (t) {
      case SQL_TEXT:
        // The server pads CHAR values with blanks to their full length, so trailing blanks are
        // cut; those of a VARCHAR are kept.
        row_[i] = DbValue(RTrim(std::string(p, v.sqllen)));
        break;
      case SQL_VARYING: {
        uint16_t len;
        // Copied bytewise, here and below, since the buffer is plain char storage.
        std::memcpy(&len, p, 2);
        row_[i] = DbValue(std::string(p + 2, len));
        break;
      }
      case SQL_SHORT: {
        int16_t x;
        std::memcpy(&x, p, 2);
        row_[i] = scaled(x);
        break;
      }
      case SQL_LONG: {
        int32_t x;
        std::memcpy(&x, p, 4);
        row_[i] = scaled(x);
        break;
      }
      case SQL_INT64: {
        int64_t x;
        std::memcpy(&x, p, 8);
        row_[i] = scaled(x);
        break;
      }
      case SQL_FLOAT: {
        float x;
        std::memcpy(&x, p, 4);
        row_[i] = DbValue(static_cast<double>(x));
        break;
      }
      case SQL_DOUBLE:
      case SQL_D_FLOAT: {
        double x;
        std::memcpy(&x, p, 8);
        row_[i] = DbValue(x);
        break;
      }
      case SQL_TIMESTAMP: {
        ISC_TIMESTAMP ts;
        std::memcpy(&ts, p, sizeof ts);
        row_[i] = DbValue::Timestamp(JoinDateTime(ts.timestamp_date, ts.timestamp_time));
        break;
      }
      case SQL_TYPE_DATE: {
        ISC_DATE d;
        std::memcpy(&d, p, sizeof d);
        row_[i] = DbValue::Date(JoinDateTime(d, 0));
        break;
      }
      case SQL_TYPE_TIME: {
        ISC_TIME tm;
        std::memcpy(&tm, p, sizeof tm);
        // kDateShift is the day number of TDateTime 0, so only the fraction remains: 216000000
        // ticks give 0.25.
        row_[i] = DbValue::Time(JoinDateTime(kDateShift, tm));
        break;
      }
      case SQL_BLOB: {
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        // The row buffer holds only the id, so the whole content is read now, while the
        // transaction is running.
        row_[i] = DbValue(ReadBlob(db.Handle(), trn_->Handle(), id));
        break;
      }
      case SQL_BOOLEAN:
        row_[i] = DbValue(static_cast<int>(*p != 0));
        break;
      default:
        // A column of any other type reads as null.
        row_[i] = DbValue();
        break;
    }
  }
}

// Ends the reading but keeps the statement prepared, along with its parameter values and the row
// last read. Without a running transaction the server has no cursor left to close.
void TIBSQL::Close() {
  if (cursorOpen_ && impl_->stmt && trn_ && trn_->InTransaction()) {
    ISC_STATUS_ARRAY st;
    isc_dsql_free_statement(st, &impl_->stmt, DSQL_close);
  }
  cursorOpen_ = false;
  eof_ = true;
}

int64_t TIBSQL::RowsAffected() {
  if (!impl_->stmt || !trn_) return 0;
  char item = isc_info_sql_records;
  char buf[128];
  ISC_STATUS_ARRAY st;
  isc_dsql_sql_info(st, &impl_->stmt, 1, &item, sizeof buf, buf);
  Check(st);
  if (buf[0] != isc_info_sql_records) return 0;
  int64_t total = 0;
  // Behind the item's byte and the two-byte length come groups of a code, a two-byte length and a
  // count.
  const char* p = buf + 3;
  while (p < buf + sizeof buf && *p != isc_info_end) {
    char code = *p++;
    short len = static_cast<short>(isc_vax_integer(p, 2));
    p += 2;
    int64_t count = isc_vax_integer(p, len);
    p += len;
    // Selected rows are counted by the server too but left out: a statement that inserts 2 rows
    // and updates 3 gives 5.
    if (code == isc_info_req_insert_count || code == isc_info_req_update_count ||
        code == isc_info_req_delete_count)
      total += count;
  }
  return total;
}

const DbValue& TIBSQL::Field(int index) const {
  if (index < 0 || index >= static_cast<int>(row_.size())) throw EIBError("Поле вне набора: " + std::to_string(index));
  return row_[index];
}

// Compares names without regard to case, and the first of several columns with the same name wins.
// The result is -1 if there is none, which FieldByName turns into an exception.
int TIBSQL::FieldIndex(const std::string& name) const {
  std::string u = Upper(name);
  for (size_t i = 0; i < columns_.size(); ++i)
    if (Upper(columns_[i].name) == u) return static_cast<int>(i);
  return -1;
}

const DbValue& TIBSQL::FieldByName(const std::string& name) const {
  int i = FieldIndex(name);
  if (i < 0) throw EIBError("Поле " + name + " не найдено");
  return row_[i];
}

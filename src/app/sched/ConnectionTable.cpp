/*
 * Moves connection parameters between stTableConnectParams, the database tables CONNECTPARAMS and
 * TIMES, and a byte format for files. Both saving an existing connection and adding a new one end
 * in WriteParams, which works inside its caller's transaction, so the caller alone decides on
 * commit or rollback. Export loads rows one after another into a table that WriteConnectionTable
 * turns into bytes; ReadConnectionTable does the reverse and import passes the rows to
 * AddConnection. The column list, the positional reads in LoadConnectParams and the field order of
 * the two file functions have to change together.
 */
#include "app/sched/ConnectionTable.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/db/Database.h"
#include "runtime/text/Codepage.h"

namespace dortex::app {

namespace {

// LoadConnectParams reads these columns by position, so a column added or moved here must be added
// or moved there too. MODEM_ID is missing on purpose: the load takes the modem's name through a
// join instead.
constexpr const char* kColumns =
    "METHOD, DEVICE, PORT, ADAPTER, IDQJ02, PORTIX, BAUDRATE, SOFTRXTX, NETADDRXQ, USERS232485, SERVER_PORT, "
    "NETADDRQJ02, DEVPORTQJ02, NUMBER, USEBIF, ATTEMPTSOFREAD, DISABLECONNECTION, READNECESSARYDATA, READFULLDATA, "
    "READTOLAST, READTODATE, READALLDEVICES, SAVEBROKENDATA, READDAYDATA, READHOURDATA, ALLTIMES, EVERYHOUR, EVERYDAY, "
    "EVERYWEEK";

// The result stays in the single-byte code page, so it serves for comparing and is not text to
// store or show.
std::string Upper(const std::string& s) {
  // Letter case of Latin and Cyrillic text ignored through the code page.
  std::string c = Utf8ToCp1251(s);
  for (auto& ch : c) {
    const auto u = static_cast<unsigned char>(ch);
    // In Windows-1251 the capitals lie 32 below the small letters, both for a to z and for 0xE0 to
    // 0xFF: 0xFF becomes 0xDF. The letter ё is outside that range and is mapped by itself, 0xB8 to
    // 0xA8.
    if (u >= 'a' && u <= 'z') ch = static_cast<char>(u - 32);
    else if (u >= 0xE0) ch = static_cast<char>(u - 32);
    else if (u == 0xB8) ch = static_cast<char>(0xA8);
  }
  return c;
}

// Gives 0 for an empty name and for a name that no row matches. With several matching names the
// lowest ID wins, because the rows come in ID order and the loop ends at the first hit. The query
// object is left closed, ready for the caller's next statement.
int32_t ModemId(TIBSQL& q, const std::string& name) {
  if (name.empty()) return 0;
  q.Close();
  q.SetSQL("select ID, NAME from MODEMS order by ID");
  q.ExecQuery();
  int32_t id = 0;
  const std::string want = Upper(name);
  while (!q.Eof() && id == 0) {
    if (Upper(q.Field(1).AsString()) == want) id = q.Field(0).AsInteger();
    q.Next();
  }
  q.Close();
  return id;
}

// A date-time as the statements keep it: whole seconds, the part of a
// second dropped.
TDateTime WholeSeconds(TDateTime t) { return std::floor(t * 86400.0 + 1e-3) / 86400.0; }

// Each name serves both as the column and as the statement parameter in WriteParams, so it has to
// be spelled exactly like the column. The modem is not here, since its ID needs a lookup first.
DbParams Values(const stTableConnectParams& p) {
  return {{"METHOD", p.METHOD},
          {"DEVICE", p.DEVICE},
          {"PORT", p.PORT},
          {"ADAPTER", p.ADAPTER},
          {"IDQJ02", p.IDQJ02},
          {"PORTIX", p.PORTIX},
          {"BAUDRATE", p.BAUDRATE},
          {"SOFTRXTX", p.SOFTRXTX},
          {"NETADDRXQ", p.NETADDRXQ},
          {"USERS232485", p.USERS232485},
          {"SERVER_PORT", p.SERVER_PORT},
          {"NETADDRQJ02", p.NETADDRQJ02},
          {"DEVPORTQJ02", p.DEVPORTQJ02},
          {"NUMBER", p.NUMBER},
          {"USEBIF", p.USEBIF},
          {"ATTEMPTSOFREAD", p.ATTEMPTSOFREAD},
          {"DISABLECONNECTION", p.DISABLECONNECTION},
          {"READNECESSARYDATA", p.READNECESSARYDATA},
          {"READFULLDATA", p.READFULLDATA},
          {"READTOLAST", p.READTOLAST},
          {"READTODATE", DbValue::Timestamp(WholeSeconds(p.READTODATE))},
          {"READALLDEVICES", p.READALLDEVICES},
          {"SAVEBROKENDATA", p.SAVEBROKENDATA},
          {"READDAYDATA", p.READDAYDATA},
          {"READHOURDATA", p.READHOURDATA},
          {"ALLTIMES", p.ALLTIMES},
          {"EVERYHOUR", p.EVERYHOUR},
          {"EVERYDAY", p.EVERYDAY},
          {"EVERYWEEK", p.EVERYWEEK}};
}

// The columns that several connections share.
const char* const kCommon[] = {"ATTEMPTSOFREAD", "DISABLECONNECTION", "READNECESSARYDATA", "READFULLDATA",
                               "READTOLAST",     "READTODATE",        "SAVEBROKENDATA",    "READDAYDATA",
                               "READHOURDATA",   "ALLTIMES",          "EVERYHOUR",         "EVERYDAY",
                               "EVERYWEEK"};

// One query object runs many statements in a row, so it is closed before the text is replaced and
// again after the run.
void Exec(TIBSQL& q, const std::string& sql, const DbParams& params) {
  q.Close();
  q.SetSQL(sql);
  q.SetParams(params);
  q.ExecQuery();
  q.Close();
}

// Writes the parameter row and the times inside `trn`.
void WriteParams(TIBTransaction& trn, int32_t conId, const stTableConnectParams& p, bool common) {
  TIBSQL q(trn);
  DbParams values = Values(p);
  // The modem is looked up for a full write only. A common write leaves the stored MODEM_ID as it
  // is, since that column is not among the shared ones.
  if (!common) values.push_back({"MODEM_ID", ModemId(q, p.MODEM_NAME)});
  else
    values.erase(std::remove_if(values.begin(), values.end(),
                                [](const auto& v) {
                                  // Drops each value whose column is not listed in kCommon, so the
                                  // update below does not touch the other columns of the row.
                                  return std::none_of(std::begin(kCommon), std::end(kCommon),
                                                      [&](const char* c) { return v.first == c; });
                                }),
                 values.end());
  q.SetSQL("select ID from CONNECTPARAMS where CON_ID = :CON");
  q.SetParams({{"CON", conId}});
  q.ExecQuery();
  int32_t paramId = q.Eof() ? 0 : q.Field(0).AsInteger();
  q.Close();
  // No parameter row yet: one is inserted under a fresh generator number. In a common write this
  // insert names the shared columns only, and the rest get what the database gives to unnamed
  // columns.
  if (paramId == 0) {
    q.SetSQL("select gen_id(GNR_CONNECTPARAMS, 1) from RDB$DATABASE");
    q.ExecQuery();
    paramId = q.Field(0).AsInteger();
    q.Close();
    std::string names = "ID, CON_ID", marks = ":ID, :CON";
    // The text is built before ID and CON join the values; otherwise they would be listed a second
    // time. A value BAUDRATE adds ", BAUDRATE" to the names and ", :BAUDRATE" to the marks.
    for (const auto& v : values) {
      names += ", " + v.first;
      marks += ", :" + v.first;
    }
    values.push_back({"ID", paramId});
    values.push_back({"CON", conId});
    Exec(q, "insert into CONNECTPARAMS (" + names + ") values (" + marks + ")", values);
  } else {
    std::string sets;
    for (const auto& v : values) sets += (sets.empty() ? "" : ", ") + v.first + " = :" + v.first;
    values.push_back({"ID", paramId});
    Exec(q, "update CONNECTPARAMS set " + sets + " where ID = :ID", values);
  }
  // The times are replaced as a whole, in a common write too. An empty list therefore removes the
  // stored times.
  Exec(q, "delete from TIMES where PARAM_ID = :P", {{"P", paramId}});
  for (TDateTime t : p.times)
    Exec(q, "insert into TIMES (PARAM_ID, TIMETOREAD) values (:P, :T)",
         {{"P", paramId}, {"T", DbValue::Timestamp(WholeSeconds(t))}});
}

// ---- bytes ---------------------------------------------------------------------------

void PutText(std::string& out, const std::string& utf8) {
  // The zero byte is what Reader::Text looks for, so a text with a zero inside would be read back
  // cut short, and the fields after it would shift.
  out += Utf8ToCp1251(utf8);
  out.push_back('\0');
}
// Copies the value's bytes in the machine's own order, and Reader::Get copies them back the same
// way. The width follows T, so callers must pass exactly the type that the reader asks for.
template <class T>
void Put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));
}

// Walks through the bytes with one position that each read moves forward. It holds a reference, so
// the bytes must outlive the reader.
class Reader {
 public:
  explicit Reader(const std::string& b) : b_(b) {}
  std::string Text() {
    const size_t end = b_.find('\0', at_);
    if (end == std::string::npos) Short();
    std::string s = b_.substr(at_, end - at_);
    at_ = end + 1;
    return Cp1251ToUtf8(s);
  }
  template <class T>
  T Get() {
    // The position does not pass the end of the bytes, because each read checks before it moves.
    // The subtraction therefore cannot wrap below zero.
    if (b_.size() - at_ < sizeof(T)) Short();
    T v;
    std::memcpy(&v, b_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return v;
  }
  [[noreturn]] static void Short() {
    throw ConnectionTableError("Файл таблицы соединений повреждён: он кончается раньше своих строк.");
  }

 private:
  const std::string& b_;
  size_t at_ = 0;
};

}  // namespace

// An unlisted state counts as reading. A new idle state has to be added to the list, or
// SaveConnectParams will skip its connections.
bool IsReadingState(int32_t state) {
  switch (state) {
    case 0:
    case 1:
    case 9:
    case 10:
    case 11:
    case 17:
    case 18: return false;
    default: return true;
  }
}

bool LoadConnectParams(TIBDatabase& db, int32_t conId, stTableConnectParams& p) {
  TIBTransaction trn(db, {"read", "read_committed", "rec_version"});
  TIBSQL q(trn);
  q.SetSQL(std::string("select P.ID, M.NAME, ") + kColumns +
           " from CONNECTPARAMS P left join MODEMS M on M.ID = P.MODEM_ID where P.CON_ID = :CON");
  q.SetParams({{"CON", conId}});
  q.ExecQuery();
  // Without a row the output is left untouched. ExportConnections relies on this to export an
  // empty row.
  if (q.Eof()) {
    trn.Commit();
    return false;
  }
  const int32_t paramId = q.Field(0).AsInteger();
  // Clears what the caller passed in; otherwise the times appended below would follow the old
  // ones.
  p = {};
  p.MODEM_NAME = q.Field(1).AsString();
  // Fields 0 and 1 are the row's ID and the modem's name, so kColumns starts at 2. Each call of s
  // or i moves on by one column, which makes the order of the assignments below part of the query.
  int c = 2;
  auto s = [&] { return q.Field(c++).AsString(); };
  auto i = [&] { return q.Field(c++).AsInteger(); };
  p.METHOD = s();
  p.DEVICE = s();
  p.PORT = s();
  p.ADAPTER = s();
  p.IDQJ02 = s();
  p.PORTIX = i();
  p.BAUDRATE = i();
  p.SOFTRXTX = i();
  p.NETADDRXQ = i();
  p.USERS232485 = i();
  p.SERVER_PORT = i();
  p.NETADDRQJ02 = i();  // a port above 32767 as its small-integer column holds it
  p.DEVPORTQJ02 = i();
  p.NUMBER = s();
  p.USEBIF = i();
  p.ATTEMPTSOFREAD = i();
  p.DISABLECONNECTION = i();
  p.READNECESSARYDATA = i();
  p.READFULLDATA = i();
  p.READTOLAST = i();
  p.READTODATE = q.Field(c++).AsDateTime();
  p.READALLDEVICES = i();
  p.SAVEBROKENDATA = i();
  p.READDAYDATA = i();
  p.READHOURDATA = i();
  p.ALLTIMES = i();
  p.EVERYHOUR = i();
  p.EVERYDAY = i();
  p.EVERYWEEK = i();
  q.Close();
  q.SetSQL("select TIMETOREAD from TIMES where PARAM_ID = :P order by TIMETOREAD");
  q.SetParams({{"P", paramId}});
  q.ExecQuery();
  while (!q.Eof()) {
    p.times.push_back(q.Field(0).AsDateTime());
    q.Next();
  }
  q.Close();
  trn.Commit();
  return true;
}

size_t SaveConnectParams(TIBDatabase& db, const std::vector<int32_t>& ids, const stTableConnectParams& p,
                         bool common) {
  size_t skipped = 0;
  // With "nowait" a row locked by another transaction fails at once instead of holding up the
  // program.
  TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
  try {
    TIBSQL q(trn);
    for (int32_t conId : ids) {
      q.SetSQL("select STATE from CONNECTIONS where ID = :ID");
      q.SetParams({{"ID", conId}});
      q.ExecQuery();
      // An ID without a CONNECTIONS row counts as state 0, which is not a reading state.
      const int32_t state = q.Eof() ? 0 : q.Field(0).AsInteger();
      q.Close();
      if (IsReadingState(state)) {
        // A skipped connection does not stop the others: they are still written and committed.
        ++skipped;
        continue;
      }
      WriteParams(trn, conId, p, common);
    }
    trn.Commit();
  } catch (...) {
    // The query belongs to the try block and is already destroyed here. The rollback takes back
    // the connections written earlier in the loop as well.
    if (trn.InTransaction()) trn.Rollback();
    throw;
  }
  return skipped;
}

bool SaveConnectParams(TIBDatabase& db, int32_t conId, const stTableConnectParams& p, bool common) {
  return SaveConnectParams(db, std::vector<int32_t>{conId}, p, common) == 0;
}

int32_t AddConnection(TIBDatabase& db, const stTableConnectParams& p) {
  TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
  try {
    TIBSQL q(trn);
    // Generator numbers are not given back by a rollback, so a failed add leaves a gap in the IDs.
    q.SetSQL("select gen_id(GNR_CONNECTIONS, 1) from RDB$DATABASE");
    q.ExecQuery();
    const int32_t id = q.Field(0).AsInteger();
    Exec(q, "insert into CONNECTIONS (ID, DEV_ID, STATE) values (:ID, 0, 1)", {{"ID", id}});
    WriteParams(trn, id, p, false);
    trn.Commit();
    return id;
  } catch (...) {
    if (trn.InTransaction()) trn.Rollback();
    throw;
  }
}

bool CheckInstalledModems(TIBDatabase& db, const std::vector<std::string>& offered) {
  std::vector<std::string> gone;
  TIBTransaction trn(db, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(trn);
  q.SetSQL("select NAME from MODEMS order by ID");
  q.ExecQuery();
  while (!q.Eof()) {
    const std::string name = q.Field(0).AsString();
    // Names are compared exactly here, letter case included, unlike the lookup in ModemId. An
    // empty offer marks all registered modems.
    if (std::find(offered.begin(), offered.end(), name) == offered.end()) gone.push_back(name);
    q.Next();
  }
  q.Close();
  // The updates wait until the list is read to its end, because they reuse the same query object.
  for (const auto& name : gone) Exec(q, "update MODEMS set INSTALLED = 0 where NAME = :N", {{"N", name}});
  trn.Commit();
  return gone.empty();
}

// A row with empty texts and no times takes 107 bytes: 7 zero bytes for the texts, 23 integers of
// 4 bytes including the count of times, and 8 bytes for READTODATE. The version and the row count
// before the rows add 8.
std::string WriteConnectionTable(const stAllTableConnectParams& t) {
  std::string out;
  Put<int32_t>(out, t.version);
  Put<int32_t>(out, static_cast<int32_t>(t.rows.size()));
  for (const auto& r : t.rows) {
    for (const auto* s : {&r.METHOD, &r.DEVICE, &r.PORT, &r.ADAPTER, &r.IDQJ02}) PutText(out, *s);
    for (int32_t v : {r.PORTIX, r.BAUDRATE, r.SOFTRXTX, r.NETADDRXQ, r.USERS232485, r.SERVER_PORT, r.NETADDRQJ02,
                      r.DEVPORTQJ02})
      Put(out, v);
    PutText(out, r.MODEM_NAME);
    PutText(out, r.NUMBER);
    for (int32_t v : {r.USEBIF, r.ATTEMPTSOFREAD, r.DISABLECONNECTION, r.READNECESSARYDATA, r.READFULLDATA,
                      r.READTOLAST})
      Put(out, v);
    Put<double>(out, r.READTODATE);
    for (int32_t v : {r.READALLDEVICES, r.SAVEBROKENDATA, r.READDAYDATA, r.READHOURDATA, r.ALLTIMES, r.EVERYHOUR,
                      r.EVERYDAY, r.EVERYWEEK})
      Put(out, v);
    Put<int32_t>(out, static_cast<int32_t>(r.times.size()));
    for (TDateTime t2 : r.times) Put<double>(out, t2);
  }
  return out;
}

stAllTableConnectParams ReadConnectionTable(const std::string& bytes) {
  Reader in(bytes);
  stAllTableConnectParams t;
  t.version = in.Get<int32_t>();
  // Checked before anything else is read, as the layout below holds for version 1 only.
  if (t.version != 1) throw ConnectionTableError("Версия файла не поддерживается программой");
  const int32_t n = in.Get<int32_t>();
  // A negative count is reported like a file that ends too early. A count that is too large needs
  // no test of its own: the reads run out of bytes and throw.
  if (n < 0) Reader::Short();
  for (int32_t k = 0; k < n; ++k) {
    stTableConnectParams r;
    for (auto* s : {&r.METHOD, &r.DEVICE, &r.PORT, &r.ADAPTER, &r.IDQJ02}) *s = in.Text();
    for (int32_t* v : {&r.PORTIX, &r.BAUDRATE, &r.SOFTRXTX, &r.NETADDRXQ, &r.USERS232485, &r.SERVER_PORT,
                       &r.NETADDRQJ02, &r.DEVPORTQJ02})
      *v = in.Get<int32_t>();
    r.MODEM_NAME = in.Text();
    r.NUMBER = in.Text();
    for (int32_t* v : {&r.USEBIF, &r.ATTEMPTSOFREAD, &r.DISABLECONNECTION, &r.READNECESSARYDATA, &r.READFULLDATA,
                       &r.READTOLAST})
      *v = in.Get<int32_t>();
    r.READTODATE = in.Get<double>();
    for (int32_t* v : {&r.READALLDEVICES, &r.SAVEBROKENDATA, &r.READDAYDATA, &r.READHOURDATA, &r.ALLTIMES,
                       &r.EVERYHOUR, &r.EVERYDAY, &r.EVERYWEEK})
      *v = in.Get<int32_t>();
    const int32_t k2 = in.Get<int32_t>();
    if (k2 < 0) Reader::Short();
    for (int32_t j = 0; j < k2; ++j) r.times.push_back(in.Get<double>());
    t.rows.push_back(std::move(r));
  }
  return t;
}

stAllTableConnectParams ExportConnections(TIBDatabase& db, const std::vector<int32_t>& ids,
                                          const std::function<bool(int, int)>& progress) {
  stAllTableConnectParams t;
  const int n = static_cast<int>(ids.size());
  for (int i = 0; i < n; ++i) {
    if (progress && !progress(i, n)) return t;
    // A connection without parameters goes as a row of empty texts and
    // zeros.
    stTableConnectParams p;
    // The result can be ignored, because a connection without parameters leaves p at its defaults.
    LoadConnectParams(db, ids[i], p);
    t.rows.push_back(std::move(p));
  }
  if (progress) progress(n, n);
  return t;
}

ImportResult ImportConnections(TIBDatabase& db, const stAllTableConnectParams& table,
                               const std::function<bool(int, int)>& progress) {
  ImportResult res;
  const int n = static_cast<int>(table.rows.size());
  for (int i = 0; i < n; ++i) {
    if (progress && !progress(i, n)) {
      res.cancelled = true;
      return res;
    }
    const auto& r = table.rows[i];
    try {
      TIBTransaction trn(db, {"read", "read_committed", "rec_version"});
      TIBSQL q(trn);
      // An empty and a null number, port or adapter ID count as equal, and letter case is ignored
      // in the number only. Each imported row is committed before the next check, so a row that
      // occurs twice in the file is imported once and then skipped.
      q.SetSQL(
          "select count(*) from CONNECTPARAMS where METHOD is not distinct from :M and upper(coalesce(NUMBER, '')) "
          "= upper(cast(:N as varchar(32))) and coalesce(PORT, '') = :P and coalesce(IDQJ02, '') = :A");
      q.SetParams({{"M", r.METHOD}, {"N", r.NUMBER}, {"P", r.PORT}, {"A", r.IDQJ02}});
      q.ExecQuery();
      const bool exists = q.Field(0).AsInteger() > 0;
      q.Close();
      trn.Commit();
      if (exists) {
        ++res.skipped;
        continue;
      }
      AddConnection(db, r);
      ++res.imported;
    } catch (const std::exception& e) {
      // The row's own transaction is rolled back: nothing of it is stored,
      // and the rows after it are still imported.
      res.failed.push_back({i + 1, e.what()});
    }
  }
  if (progress) progress(n, n);
  return res;
}

}  // namespace dortex::app

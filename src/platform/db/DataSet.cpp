/*
 * Runs a select through a statement object and buffers its rows in memory, each row having extra
 * slots for calculated and lookup values. Opening executes the statement, binds fields to slots,
 * reads the first rows, then tells observers and re-opens detail data sets. Later moves, searches
 * and reads by row go through FetchTo, which takes more rows from the cursor when the wanted one
 * is not buffered yet. Fields hold no values: they read their slot in the current row, so slots,
 * buffer and row position must stay in step. The helpers at the top turn column types and values
 * into field types and display text.
 */
#include "platform/db/DataSet.h"

#include <ibase.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/Extfunctions.h"
#include "runtime/TextUtil.h"

namespace {

std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Field names compare without regard to ASCII case (no copies: data
// windows look fields up for every row they compute).
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x != y && (x | 0x20) != (y | 0x20)) return false;
    // Setting bit 0x20 folds letters but also pairs some punctuation: '[' and '{' differ in that
    // bit alone. Such a pair counts as equal only if it is a letter.
    if (x != y && !((x | 0x20) >= 'a' && (x | 0x20) <= 'z')) return false;
  }
  return true;
}

// Splits at ";" and drops spaces wherever they stand: "A; B" gives A and B. A trailing ";" adds
// nothing, while an empty string gives one empty name, so the result is never empty.
std::vector<std::string> SplitNames(const std::string& s) {
  std::vector<std::string> r;
  std::string cur;
  for (char c : s) {
    if (c == ';') {
      r.push_back(cur);
      cur.clear();
    } else if (c != ' ') {
      cur += c;
    }
  }
  if (!cur.empty() || r.empty()) r.push_back(cur);
  return r;
}

DbFieldType TypeOfColumn(const DbColumn& c) {
  switch (c.sqlType) {
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
      // A scaled column holds a decimal number as an integer, so any scale other than 0 makes it a
      // Float field.
      return c.scale == 0 ? DbFieldType::Integer : DbFieldType::Float;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
      return DbFieldType::Float;
    case SQL_TIMESTAMP:
      return DbFieldType::DateTime;
    case SQL_TYPE_DATE:
      return DbFieldType::Date;
    case SQL_TYPE_TIME:
      return DbFieldType::Time;
    case SQL_BLOB:
      return DbFieldType::Blob;
    case SQL_BOOLEAN:
      return DbFieldType::Integer;
    default:
      return DbFieldType::Text;
  }
}

// A text column's declared length in characters: its byte length over the
// bytes a character of its character set takes (UTF8 4, UNICODE_FSS 3).
int TextLength(const DbColumn& c) {
  if (c.sqlType != SQL_TEXT && c.sqlType != SQL_VARYING) return 0;
  const int charset = c.subType & 0xFF;
  const int perChar = charset == 4 ? 4 : charset == 3 ? 3 : 1;
  // A UTF8 column of 80 bytes gives 80 / 4 = 20 characters.
  return c.length / perChar;
}

// "0.00", "#,##0.000", "0": decimals after the point, grouping when "," is
// in the integer part.
std::string FormatNumber(double x, const std::string& fmt) {
  // "0" and "#" after the point count alike, so "0.0#" always shows two decimals.
  size_t point = fmt.find('.');
  int decimals = 0;
  if (point != std::string::npos)
    for (size_t i = point + 1; i < fmt.size() && (fmt[i] == '0' || fmt[i] == '#'); ++i) ++decimals;
  bool group = fmt.find(',') != std::string::npos && (point == std::string::npos || fmt.find(',') < point);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  std::string s = buf;
  // A small negative number can round to zero: -0.001 with two decimals prints as "-0.00". The
  // sign is dropped when nothing but zeros follows it.
  if (s == "-0" || (s.rfind("-0.", 0) == 0 && s.find_first_not_of("-0.") == std::string::npos)) s.erase(0, 1);
  const char sep = DecimalSeparator() == U',' ? ',' : '.';
  size_t dot = s.find('.');
  std::string ip = s.substr(0, dot == std::string::npos ? s.size() : dot);
  std::string fp = dot == std::string::npos ? "" : s.substr(dot + 1);
  // Each "0" before the point is a digit always shown ("00000": 45 -> 00045).
  size_t minDigits = 0;
  for (size_t i = 0; i < (point == std::string::npos ? fmt.size() : point); ++i)
    if (fmt[i] == '0') ++minDigits;
  {
    // The sign is set aside so that the zeros go between it and the digits: -45 with "00000" gives
    // -00045.
    bool neg = !ip.empty() && ip[0] == '-';
    std::string digits = neg ? ip.substr(1) : ip;
    if (digits.size() < minDigits) digits.insert(0, minDigits - digits.size(), '0');
    ip = (neg ? "-" : "") + digits;
  }
  if (group) {
    bool neg = !ip.empty() && ip[0] == '-';
    std::string digits = neg ? ip.substr(1) : ip;
    std::string g;
    int n = static_cast<int>(digits.size());
    // A space follows a digit when the number of digits after it is a multiple of 3, except after
    // the last: 1234567 has 6 left after "1" and 3 after "4", giving "1 234 567". Padding zeros
    // are already in place and are grouped too, so 45 with "000,000" gives "000 045".
    for (int i = 0; i < n; ++i) {
      g += digits[i];
      if ((n - i - 1) % 3 == 0 && i != n - 1) g += ' ';
    }
    ip = (neg ? "-" : "") + g;
  }
  return fp.empty() ? ip : ip + sep + fp;
}

std::string Two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

// Tokens: yyyy, yy, mm (month; minutes after hh), nn, dd, hh, ss, zzz.
std::string FormatDateText(TDateTime t, const std::string& fmt) {
  DateParts p = DecodeDateTime(t);
  std::string r;
  bool afterHour = false;
  for (size_t i = 0; i < fmt.size();) {
    auto at = [&](const char* tok) { return fmt.compare(i, std::strlen(tok), tok) == 0; };
    // The longer token is tested first; otherwise "yyyy" would be taken as "yy" twice.
    if (at("yyyy")) {
      r += std::to_string(p.year);
      i += 4;
    } else if (at("yy")) {
      r += Two(p.year % 100);
      i += 2;
    } else if (at("mm")) {
      r += afterHour ? Two(p.minute) : Two(p.month);
      i += 2;
    } else if (at("nn")) {
      r += Two(p.minute);
      i += 2;
    } else if (at("dd")) {
      r += Two(p.day);
      i += 2;
    } else if (at("hh")) {
      r += Two(p.hour);
      afterHour = true;
      i += 2;
    } else if (at("ss")) {
      r += Two(p.second);
      i += 2;
    } else if (at("zzz")) {
      char b[8];
      std::snprintf(b, sizeof b, "%03d", p.msec);
      r += b;
      i += 3;
    } else {
      // Anything that is not a token, such as separators, is copied byte by byte.
      r += fmt[i++];
    }
  }
  return r;
}

}  // namespace

// ---- field -------------------------------------------------------------------

int TField::Index() const {
  // The position is found by comparing addresses in the display order, so it changes after
  // SetFieldOrder and costs a scan per call.
  for (int i = 0; i < ds_->FieldCount(); ++i)
    if (&ds_->Fields(i) == this) return i;
  return -1;
}

// Gives null when the data set is closed, has no current row, or the field has no slot yet, as
// with a calculated field added before the first Open. Otherwise the reference points into the row
// buffer and ends with it on Close or Refresh.
const DbValue& TField::Value() const {
  if (!ds_->active_ || ds_->cur_ < 0 || column_ < 0) return ds_->nullValue_;
  return ds_->rows_[ds_->cur_][column_];
}

// Writes into the buffered row and tells no observer. While ComputeRow runs, the current row is
// the one being computed, so OnCalcFields fills the right row even during a read ahead.
void TField::SetValue(const DbValue& v) {
  if (!ds_->active_ || ds_->cur_ < 0 || column_ < 0) throw EIBError("Набор данных не открыт: " + name_);
  ds_->rows_[ds_->cur_][column_] = v;
}

// Chooses the format by the kind of the value, not by the field's declared type, so a calculated
// field shows whatever its callback stored.
std::string TField::FormatValue(const DbValue& v) const {
  if (v.IsNull()) return std::string();
  switch (v.kind()) {
    case DbValue::Kind::Integer:
      if (!DisplayFormat.empty()) return FormatNumber(v.AsDouble(), DisplayFormat);
      return v.AsString();
    case DbValue::Kind::Float:
      if (!DisplayFormat.empty()) return FormatNumber(v.AsDouble(), DisplayFormat);
      {
        std::string s = v.AsString();
        if (DecimalSeparator() == U',') std::replace(s.begin(), s.end(), '.', ',');
        return s;
      }
    case DbValue::Kind::Timestamp:
      return FormatDateText(v.AsDateTime(), DisplayFormat.empty() ? "dd.mm.yyyy hh:nn:ss" : DisplayFormat);
    case DbValue::Kind::Date:
      return FormatDateText(v.AsDateTime(), DisplayFormat.empty() ? "dd.mm.yyyy" : DisplayFormat);
    case DbValue::Kind::Time:
      return FormatDateText(v.AsDateTime(), DisplayFormat.empty() ? "hh:nn:ss" : DisplayFormat);
    default:
      return v.AsString();
  }
}

// ---- data set ------------------------------------------------------------------

TIBQuery::TIBQuery(TIBTransaction& trn) : trn_(&trn), sql_(std::make_unique<TIBSQL>(trn)) {}

// Unlinks in both directions: the master's detail list and the details' master pointers would
// otherwise keep pointing at a destroyed object. Details that are open stay open.
TIBQuery::~TIBQuery() {
  SetMaster(nullptr);
  for (auto* d : details_) d->master_ = nullptr;
}

void TIBQuery::SetSQL(const std::string& sql) {
  // Setting the same text again does not close an open data set.
  if (sql != sql_->SQL()) Close();
  sql_->SetSQL(sql);
}

const std::string& TIBQuery::SQL() const { return sql_->SQL(); }
DbValue& TIBQuery::ParamByName(const std::string& name) { return sql_->ParamByName(name); }
void TIBQuery::SetParams(const DbParams& params) { sql_->SetParams(params); }
const std::vector<std::string>& TIBQuery::ParamNames() const { return sql_->ParamNames(); }

// Returns the first match. Binding puts data fields first, so a select column wins over a
// calculated field of the same name.
TField* TIBQuery::FindField(const std::string& name) {
  for (auto& f : fields_)
    if (SameName(f->name_, name)) return f.get();
  return nullptr;
}

TField& TIBQuery::FieldByName(const std::string& name) {
  TField* f = FindField(name);
  if (!f) throw EIBError("Поле " + name + " не найдено");
  return *f;
}

// Returns -1 both for an unknown name and for a field not yet bound to a slot.
int TIBQuery::SlotOf(const std::string& name) const {
  for (auto& f : fields_)
    if (SameName(f->name_, name)) return f->column_;
  return -1;
}

std::vector<int> TIBQuery::FieldSlots(const std::string& fields) const {
  std::vector<int> r;
  for (auto& n : SplitNames(fields)) {
    int s = SlotOf(n);
    if (s < 0) throw EIBError("Поле " + n + " не найдено");
    r.push_back(s);
  }
  return r;
}

TField& TIBQuery::AddCalcField(const std::string& name, DbFieldType type) {
  if (FindField(name)) throw EIBError("Поле " + name + " уже есть");
  auto f = std::make_unique<TField>();
  f->ds_ = this;
  f->name_ = name;
  f->kind_ = FieldKind::Calculated;
  f->type_ = type;
  fields_.push_back(std::move(f));
  order_.push_back(fields_.back().get());
  // The new field has no slot in rows already buffered, so an open data set is opened again, which
  // puts it back on its first row.
  if (active_) {
    Close();
    Open();
  }
  // Binding keeps calculated fields after the data fields in the order added, so the new field is
  // still the last one here.
  return *fields_.back();
}

TField& TIBQuery::AddLookupField(const std::string& name, const std::string& keyFields, TIBQuery* lookupDataSet,
                                 const std::string& lookupKeyFields, const std::string& resultField) {
  if (!lookupDataSet) throw EIBError("Не задан набор подстановки поля " + name);
  TField& f = AddCalcField(name, DbFieldType::Text);
  f.kind_ = FieldKind::Lookup;
  f.keyFields_ = SplitNames(keyFields);
  f.lookupKeyFields_ = SplitNames(lookupKeyFields);
  f.resultField_ = resultField;
  f.lookup_ = lookupDataSet;
  if (f.keyFields_.size() != f.lookupKeyFields_.size())
    throw EIBError("Число ключевых полей подстановки не совпадает: " + name);
  // AddCalcField may have reopened the data set already, but the field had no lookup definition
  // then and its values were computed without one. This second opening fills them.
  if (active_) {
    Close();
    Open();
  }
  return f;
}

// Unknown and repeated names are skipped: with fields A, B, C, D, the list C, X, C, A gives C, A,
// B, D.
void TIBQuery::SetFieldOrder(const std::vector<std::string>& names) {
  std::vector<TField*> r;
  for (auto& n : names) {
    TField* f = FindField(n);
    if (f && std::find(r.begin(), r.end(), f) == r.end()) r.push_back(f);
  }
  for (auto* f : order_)
    if (std::find(r.begin(), r.end(), f) == r.end()) r.push_back(f);
  order_ = r;
  if (!binding_) Notify(DataSetEvent::Opened);
}

// True when each field's slot equals its index, data fields first. Comparing the slot count with
// the number of fields catches one added since the last binding: 3 columns and 1 calculated field
// left 4 slots, and a fifth field forces a new binding. Types are not compared, since BindFields
// renews them either way.
bool TIBQuery::SameColumns(const std::vector<DbColumn>& cols) const {
  // The data fields come first, in column order, as the last binding left them.
  if (fields_.size() < cols.size() || slotCount_ != static_cast<int>(fields_.size())) return false;
  for (size_t i = 0; i < fields_.size(); ++i) {
    const TField& f = *fields_[i];
    if (i < cols.size() ? f.kind_ != FieldKind::Data || f.name_ != cols[i].name || f.column_ != static_cast<int>(i)
                        : f.kind_ == FieldKind::Data || f.column_ != static_cast<int>(i))
      return false;
  }
  return true;
}

void TIBQuery::BindFields() {
  // Data fields from the statement's columns; existing ones keep their
  // display properties. Data fields no longer in the result are dropped.
  const auto& cols = sql_->Columns();
  if (SameColumns(cols)) {
    // Opened again with the columns it had: the fields stay as they are.
    for (size_t i = 0; i < cols.size(); ++i) {
      TField& f = *fields_[i];
      f.type_ = TypeOfColumn(cols[i]);
      f.size_ = f.type_ == DbFieldType::Text ? TextLength(cols[i]) : 0;
    }
    return;
  }
  // Fields move between the lists as owning pointers, so a kept field keeps its address, and
  // references held by callers survive a new binding.
  std::vector<std::unique_ptr<TField>> kept;
  std::vector<TField*> newOrder;
  std::vector<TField*> dataFields;
  for (size_t i = 0; i < cols.size(); ++i) {
    TField* f = nullptr;
    std::string u = Upper(cols[i].name);
    for (auto& e : fields_)
      if (e && e->kind_ == FieldKind::Data && Upper(e->name_) == u) {
        // Moving leaves a null entry behind, which the loops skip. Two result columns with the
        // same name therefore get two separate fields.
        kept.push_back(std::move(e));
        f = kept.back().get();
        break;
      }
    if (!f) {
      auto nf = std::make_unique<TField>();
      nf->ds_ = this;
      nf->name_ = cols[i].name;
      nf->kind_ = FieldKind::Data;
      kept.push_back(std::move(nf));
      f = kept.back().get();
    }
    f->type_ = TypeOfColumn(cols[i]);
    f->size_ = f->type_ == DbFieldType::Text ? TextLength(cols[i]) : 0;
    f->column_ = static_cast<int>(i);
    dataFields.push_back(f);
  }
  // Calculated and lookup slots follow the columns: with 3 columns and 2 such fields they get
  // slots 3 and 4, and the row width becomes 5.
  int slot = static_cast<int>(cols.size());
  for (auto& e : fields_)
    if (e && e->kind_ != FieldKind::Data) {
      e->column_ = slot++;
      kept.push_back(std::move(e));
    }
  // keep the old order for fields that existed; new ones in column order
  for (auto* f : order_)
    for (auto& k : kept)
      if (k.get() == f) newOrder.push_back(f);
  for (auto& k : kept)
    if (std::find(newOrder.begin(), newOrder.end(), k.get()) == newOrder.end()) {
      // a new data field goes before the calculated fields
      if (k->kind_ == FieldKind::Data) {
        // With the order A, CALC and a new column B, the result is A, B, CALC.
        auto pos = std::find_if(newOrder.begin(), newOrder.end(), [](TField* f) { return f->kind_ != FieldKind::Data; });
        newOrder.insert(pos, k.get());
      } else {
        newOrder.push_back(k.get());
      }
    }
  // Destroys the data fields that were not kept; pointers to them are invalid from here on, and
  // the order that still lists them is replaced next.
  fields_ = std::move(kept);
  order_ = newOrder;
  slotCount_ = slot;
}

// Fills the lookup fields first, then calls OnCalcFields, so the callback can read lookup results.
// The current row is moved here for the time of the work without telling observers or details.
void TIBQuery::ComputeRow(int row) {
  int saved = cur_;
  cur_ = row;
  for (auto& f : fields_) {
    if (f->kind_ != FieldKind::Lookup) continue;
    DbValue result;
    TIBQuery* l = f->lookup_;
    if (l && l->active_) {
      std::vector<DbValue> keys;
      bool anyNull = false;
      for (auto& k : f->keyFields_) {
        int s = SlotOf(k);
        // A key field that is missing or null makes the whole lookup null, without a search.
        keys.push_back(s >= 0 ? rows_[row][s] : DbValue());
        anyNull = anyNull || keys.back().IsNull();
      }
      std::string names;
      for (size_t i = 0; i < f->lookupKeyFields_.size(); ++i) names += (i ? ";" : "") + f->lookupKeyFields_[i];
      // Find scans the lookup data set from its first row and may fetch more of it, but leaves its
      // current row alone. Each computed row pays for such a scan.
      int r = anyNull ? -1 : l->Find(names, keys);
      int rs = l->SlotOf(f->resultField_);
      if (r >= 0 && rs >= 0) result = l->rows_[r][rs];
    }
    rows_[row][f->column_] = result;
  }
  if (OnCalcFields) OnCalcFields(*this);
  cur_ = saved;
}

void TIBQuery::Open() {
  if (active_) return;
  // A parameter with no field of its name in the master keeps the value set by the caller. If the
  // master has no current row, the matching parameters become null.
  if (master_ && master_->active_) {
    for (const auto& n : sql_->ParamNames()) {
      TField* mf = master_->FindField(n);
      if (mf) sql_->ParamByName(n) = mf->Value();
    }
  }
  rows_.clear();
  sql_->ExecQuery();
  BindFields();
  // Must be set before the first fetch: computing a row runs OnCalcFields, and SetValue throws
  // while the data set is inactive.
  active_ = true;
  fetching_ = true;
  // The rest must be read while the cursor still exists. StopFetching removes this hook, so it is
  // present only while rows may remain.
  sql_->BeforeTransactionEnd = [this] { FetchAll(); };
  try {
    // One row is enough to decide the starting position and whether the result is empty.
    FetchRows(ReadWhole ? INT32_MAX : 1);
  } catch (...) {
    StopFetching();
    active_ = false;
    rows_.clear();
    throw;
  }
  cur_ = rows_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = rows_.empty();
  binding_ = true;
  try {
    Notify(DataSetEvent::FieldsBound);
  } catch (...) {
    binding_ = false;
    throw;
  }
  binding_ = false;
  Notify(DataSetEvent::Opened);
  // Details are opened here, after observers have handled Opened.
  Moved();
}

// The statement's current row is the next one to take; after taking it the
// statement moves on, and the cursor closes at the end.
bool TIBQuery::FetchRows(int n) {
  int added = 0;
  while (fetching_ && added < n) {
    // The end is noticed when a further row is asked for. After opening a one-row result,
    // fetching_ is still true; the next FetchTo(2) finds the end here and closes the cursor.
    if (sql_->Eof()) {
      StopFetching();
      break;
    }
    const int nc = sql_->FieldCount();
    // The buffer is as wide as all slots; those past the columns stay null until ComputeRow fills
    // them. The row must be in rows_ before that call, which addresses it by index.
    std::vector<DbValue> r(slotCount_);
    for (int i = 0; i < nc; ++i) r[i] = sql_->Field(i);
    rows_.push_back(std::move(r));
    ++added;
    ComputeRow(static_cast<int>(rows_.size()) - 1);
    try {
      sql_->Next();
    } catch (...) {
      StopFetching();
      throw;
    }
  }
  return added > 0;
}

// Ends reading but leaves the data set active, so rows already buffered remain usable.
void TIBQuery::StopFetching() {
  fetching_ = false;
  sql_->BeforeTransactionEnd = nullptr;
  sql_->Close();
}

// Const, so that readers such as ValueAt and RecordCount can fetch on demand; the buffer and
// cursor do change. With 5 rows buffered, FetchTo(8) asks for 3 more and sends one Fetched for the
// batch. Returns false when the result is shorter than n.
bool TIBQuery::FetchTo(int n) const {
  auto* self = const_cast<TIBQuery*>(this);
  if (n > FetchedCount() && fetching_ && active_) {
    const int before = FetchedCount();
    self->FetchRows(n == INT32_MAX ? INT32_MAX : n - before);
    if (FetchedCount() > before) self->Notify(DataSetEvent::Fetched);
  }
  return FetchedCount() >= n;
}

int TIBQuery::FetchMore(int count) {
  const int before = FetchedCount();
  // Compared by subtraction, because before + count could overflow an int.
  if (count > 0) FetchTo(count >= INT32_MAX - before ? INT32_MAX : before + count);
  return FetchedCount() - before;
}

void TIBQuery::Close() {
  // Stopping a fetch closes the statement; otherwise it is closed here.
  if (fetching_)
    StopFetching();
  else
    sql_->Close();
  // A data set that was not open tells nobody. For an open one the state is cleared before the
  // notice, so observers that read it get nulls rather than old rows.
  if (!active_) return;
  active_ = false;
  rows_.clear();
  cur_ = -1;
  eof_ = bof_ = true;
  Notify(DataSetEvent::Closed);
  for (auto* d : details_) d->Close();
}

void TIBQuery::Refresh() {
  int pos = cur_;
  if (active_) {
    if (fetching_)
      StopFetching();
    else
      sql_->Close();
    // Open returns at once for an active data set, so the flag is cleared here. Close is not used:
    // observers get no Closed event, and details are handled by Moved.
    active_ = false;
    rows_.clear();
  }
  Open();
  // Open starts on row 0. For position 5, six rows must exist; if the result has shrunk to four,
  // the data set stays on its first row.
  if (pos >= 0 && pos != cur_ && FetchTo(pos + 1)) SetRecNo(pos);
}

// The width lets ReadRows allocate room for the calculated slots without touching this object.
TIBQuery::RowsToRead TIBQuery::Reading() const {
  RowsToRead r;
  r.sql = sql_->SQL();
  for (const auto& n : sql_->ParamNames()) r.params.emplace_back(n, sql_->ParamByName(n));
  r.width = slotCount_;
  return r;
}

std::vector<std::vector<DbValue>> TIBQuery::ReadRows(TIBTransaction& trn, const RowsToRead& reading) {
  TIBSQL q(trn);
  q.SetSQL(reading.sql);
  q.SetParams(reading.params);
  q.ExecQuery();
  std::vector<std::vector<DbValue>> rows;
  while (!q.Eof()) {
    const int nc = q.FieldCount();
    std::vector<DbValue> r(std::max(reading.width, nc));
    for (int i = 0; i < nc; ++i) r[i] = q.Field(i);
    rows.push_back(std::move(r));
    q.Next();
  }
  q.Close();
  return rows;
}

// Does nothing when the data set is closed. The fields are not bound again, so the rows must come
// from the same select, with columns in the same order.
void TIBQuery::RefreshWith(std::vector<std::vector<DbValue>> rows) {
  if (!active_) return;
  const int pos = cur_;
  if (fetching_)
    StopFetching();
  else
    sql_->Close();
  // Only the rows that changed are computed again: a row whose columns are
  // those of the row it replaces keeps that row's calculated fields (which
  // come from the row alone; a lookup field looks into another data set,
  // so with one every row is computed).
  bool lookups = false;
  for (const auto& f : fields_)
    if (f && f->kind_ == FieldKind::Lookup) lookups = true;
  // With lookups the count is one more than a row's width, so the size test below fails for each
  // row and nothing is reused. Without them just the select's columns are compared: the first 3 of
  // 5 slots for 3 columns and 2 calculated fields.
  const size_t columns = lookups ? slotCount_ + 1 : sql_->Columns().size();
  std::vector<std::vector<DbValue>> old = std::move(rows_);
  rows_ = std::move(rows);
  for (size_t i = 0; i < rows_.size(); ++i) {
    auto& r = rows_[i];
    r.resize(slotCount_);
    // Rows are matched by position, so one row inserted at the top shifts the others, and those
    // that then differ are computed again.
    if (i < old.size() && old[i].size() == r.size() && columns <= r.size() &&
        std::equal(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(columns), old[i].begin())) {
      r.swap(old[i]);
      continue;
    }
    ComputeRow(static_cast<int>(i));
  }
  cur_ = rows_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = rows_.empty();
  Notify(DataSetEvent::Opened);
  Moved();
  if (pos > 0 && pos < static_cast<int>(rows_.size())) SetRecNo(pos);
}

void TIBQuery::ExecSQL() {
  Close();
  sql_->ExecQuery();
  sql_->Close();
}

int64_t TIBQuery::RowsAffected() { return sql_->RowsAffected(); }

// Tells Moved even if the first row was already current, so details run their queries again.
void TIBQuery::First() {
  FetchTo(1);
  cur_ = rows_.empty() ? -1 : 0;
  bof_ = true;
  eof_ = rows_.empty();
  Moved();
}

void TIBQuery::Last() {
  FetchAll();
  cur_ = static_cast<int>(rows_.size()) - 1;
  // On a non-empty result Eof stays false here: it means a Next was tried beyond the last row,
  // which lets a loop until Eof handle the last row too.
  eof_ = rows_.empty();
  bof_ = rows_.empty();
  Moved();
}

void TIBQuery::Next() {
  // Row cur_ + 1 needs cur_ + 2 rows in the buffer. With 3 rows and cur_ at 2, FetchTo(4) fails:
  // Eof is set, the current row stays and no move is told.
  if (cur_ < 0 || !FetchTo(cur_ + 2)) {
    eof_ = true;
    return;
  }
  ++cur_;
  bof_ = false;
  Moved();
}

void TIBQuery::Prior() {
  if (rows_.empty() || cur_ <= 0) {
    bof_ = true;
    return;
  }
  --cur_;
  eof_ = false;
  Moved();
}

// A row outside the result is ignored. Staying on the same row clears Eof and Bof but sends no
// move, so details are not queried again.
void TIBQuery::SetRecNo(int row) {
  if (row < 0 || !FetchTo(row + 1)) return;
  bool changed = row != cur_;
  cur_ = row;
  eof_ = bof_ = false;
  if (changed) Moved();
}

// Rows are fetched one at a time as the scan reaches them, so a match near the top leaves the rest
// unread. Unknown field names throw, as does a number of values different from the number of
// fields.
int TIBQuery::Find(const std::string& fields, const std::vector<DbValue>& values, bool caseInsensitive) const {
  if (!active_) return -1;
  std::vector<int> slots = FieldSlots(fields);
  if (slots.size() != values.size()) throw EIBError("Число значений не совпадает с числом полей: " + fields);
  for (int r = 0; FetchTo(r + 1); ++r) {
    bool ok = true;
    for (size_t i = 0; i < slots.size() && ok; ++i) {
      const DbValue& a = rows_[r][slots[i]];
      const DbValue& b = values[i];
      // Case is ignored only when both sides are text; other kinds use plain equality.
      if (caseInsensitive && a.kind() == DbValue::Kind::Text && b.kind() == DbValue::Kind::Text)
        ok = EqualsNoCase(a.AsString(), b.AsString());
      else
        ok = a == b;
    }
    if (ok) return r;
  }
  return -1;
}

bool TIBQuery::Locate(const std::string& fields, const std::vector<DbValue>& values, bool caseInsensitive) {
  int r = Find(fields, values, caseInsensitive);
  if (r < 0) return false;
  SetRecNo(r);
  return true;
}

// The field index counts in display order and is turned into a slot here. A closed data set has an
// empty buffer, so the row test fails and null is returned.
const DbValue& TIBQuery::ValueAt(int row, int field) const {
  if (row < 0 || field < 0 || field >= FieldCount() || !FetchTo(row + 1)) return nullValue_;
  int slot = order_[field]->column_;
  return slot < 0 ? nullValue_ : rows_[row][slot];
}

std::string TIBQuery::DisplayTextAt(int row, int field) const {
  if (field < 0 || field >= FieldCount()) return std::string();
  return order_[field]->FormatValue(ValueAt(row, field));
}

// Leaves the old master's list first, so setting the same master twice does not list this data set
// twice. It runs no query itself: that happens when this data set opens or the master next moves.
void TIBQuery::SetMaster(TIBQuery* master) {
  if (master_) {
    auto& v = master_->details_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  master_ = master;
  if (master_) master_->details_.push_back(this);
}

int TIBQuery::AddObserver(std::function<void(DataSetEvent)> f) {
  int id = nextObserver_++;
  observers_[id] = std::move(f);
  return id;
}

void TIBQuery::RemoveObserver(int id) { observers_.erase(id); }

void TIBQuery::Notify(DataSetEvent e) {
  // Works on a copy, so an observer may add or remove observers while being told. One removed
  // during the round can still receive this event.
  auto copy = observers_;
  for (auto& [id, f] : copy)
    if (f) f(e);
}

void TIBQuery::Moved() {
  for (auto* d : details_) {
    // Details always close, and open again only if there is a current row, so an empty master
    // leaves them closed. They do so before Scrolled is sent, and each one's own Open carries the
    // change on to its details.
    d->Close();
    if (active_ && cur_ >= 0) d->Open();
  }
  Notify(DataSetEvent::Scrolled);
}

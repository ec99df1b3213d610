#include "plugin/store/StoredKeys.h"

#include <cctype>
#include <regex>
#include <string_view>

#include "runtime/TextUtil.h"

namespace dortex::plugin {

struct StoredKeys::Scope {
  struct Entry {
    int32_t id;
    uint64_t generation;  // when it was read or stored
  };
  std::unordered_map<int64_t, Entry> keys;
};

struct StoredKeys::Form {
  std::string table, id, scope, key;  // as the first select wrote them
  std::string load;                   // the select of a scope's keys
  std::unique_ptr<TIBSQL> loader;
  bool described = false;
  bool usable = false;
  DbColumn scopeColumn, keyColumn;
  std::unordered_map<int64_t, Scope> scopes;  // read so far, by scope value
};

namespace {

// The last value of the name (binding keeps the last one); null when none.
const DbValue& ValueOf(const DbParams& params, const std::string& name) {
  static const DbValue none = DbValue::Null();
  if (name.empty()) return none;
  const auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); };
  const char first = lower(name[0]);
  for (auto it = params.rbegin(); it != params.rend(); ++it)
    if (it->first.size() == name.size() && lower(it->first[0]) == first && EqualsNoCaseAscii(it->first, name))
      return it->second;
  return none;
}

// Whether values of the column can be compared in memory at all.
bool Comparable(const DbColumn& c) {
  return DbKeyValue(DbValue(0), c).has_value() || DbKeyValue(DbValue::Timestamp(0), c).has_value();
}

}  // namespace

StoredKeys::StoredKeys(TIBTransaction& trn) : trn_(trn) {}
StoredKeys::~StoredKeys() = default;

namespace {

// The parts of a select of the form the keys answer.
struct Parts {
  std::string id, table, scope, scopeParam, key, keyParam;
  std::string Load() const { return "select " + id + ", " + scope + ", " + key + " from " + table + " where " + scope + " = :S"; }
  std::string Returned() const { return ", " + scope + ", " + key; }
};

std::optional<Parts> Parse(const std::string& select) {
  static const std::string name = R"(([A-Za-z][A-Za-z0-9_$]*))";
  static const std::string cond = R"((?:\(\s*)" + name + R"(\s*=\s*:)" + name + R"(\s*\)|)" + name + R"(\s*=\s*:)" +
                                  name + ")";
  static const std::regex form(R"(^\s*select\s+)" + name + R"(\s+from\s+)" + name + R"(\s+where\s+)" + cond +
                                   R"(\s+and\s+)" + cond + R"(\s*$)",
                               std::regex::icase | std::regex::ECMAScript | std::regex::optimize);
  std::smatch m;
  if (!std::regex_match(select, m, form)) return std::nullopt;
  auto pick = [&](int bracketed) { return m[bracketed].matched ? m[bracketed].str() : m[bracketed + 2].str(); };
  Parts p{m[1], m[2], pick(3), pick(4), pick(7), pick(8)};
  if (EqualsNoCaseAscii(p.scope, p.key)) return std::nullopt;
  return p;
}

}  // namespace

std::optional<StoredKeys::Texts> StoredKeys::TextsOf(const std::string& select) {
  const std::optional<Parts> p = Parse(select);
  if (!p) return std::nullopt;
  return Texts{p->Load(), p->Returned()};
}

const StoredKeys::Query* StoredKeys::QueryOf(const std::string& select) {
  for (const Recent& r : recent_)
    if (r.text && *r.text == select) return r.query;
  auto [it, added] = byText_.try_emplace(select);
  recent_[1] = recent_[0];
  recent_[0] = {&it->first, nullptr};
  if (!added) return recent_[0].query = it->second.get();
  const std::optional<Parts> p = Parse(select);
  if (!p) return nullptr;
  std::unique_ptr<Form>& f = forms_[Utf8ToLower(p->table + "|" + p->id + "|" + p->scope + "|" + p->key)];
  if (!f) {
    f = std::make_unique<Form>();
    f->table = p->table, f->id = p->id, f->scope = p->scope, f->key = p->key;
    f->load = p->Load();
  }
  it->second = std::make_unique<Query>(Query{f.get(), p->scopeParam, p->keyParam, p->Returned()});
  return recent_[0].query = it->second.get();
}

const std::string& StoredKeys::Returned(const Query& q) { return q.returned; }

bool StoredKeys::Describe(Form& f) {
  if (f.described) return f.usable;
  f.described = true;
  try {
    f.loader = std::make_unique<TIBSQL>(trn_);
    f.loader->SetSQL(f.load);
    f.loader->Prepare();
    const std::vector<DbColumn>& cols = f.loader->Columns();
    if (cols.size() != 3) return false;
    f.scopeColumn = cols[1];
    f.keyColumn = cols[2];
    f.usable = Comparable(f.scopeColumn) && Comparable(f.keyColumn);
  } catch (const EIBError&) {
    f.usable = false;  // found row by row, as written
  }
  return f.usable;
}

StoredKeys::Scope* StoredKeys::ScopeOf(Form& f, const DbValue& value, int64_t canon) {
  if (auto it = f.scopes.find(canon); it != f.scopes.end()) return &it->second;
  Scope scope;
  try {
    TIBSQL& q = *f.loader;
    q.SetSQL(f.load);
    q.ClearParams();
    q.ParamByName("S") = value;
    for (q.ExecQuery(); !q.Eof(); q.Next()) {
      // A null key is found by no select; of equal keys the first counts.
      if (const std::optional<int64_t> k = DbKeyValue(q.Field(2), f.keyColumn))
        scope.keys.try_emplace(*k, Scope::Entry{q.Field(0).AsInteger(), generation_});
    }
    q.Close();
  } catch (const EIBError&) {
    f.usable = false;
    f.scopes.clear();
    return nullptr;
  }
  return &f.scopes.emplace(canon, std::move(scope)).first->second;
}

StoredKeys::Look StoredKeys::Find(const Query& q, const DbParams& params) {
  Look look;
  Form& f = *q.form;
  if (!Describe(f)) return look;
  const DbValue& scopeValue = ValueOf(params, q.scopeParam);
  const std::optional<int64_t> scope = DbKeyValue(scopeValue, f.scopeColumn);
  const std::optional<int64_t> key = DbKeyValue(ValueOf(params, q.keyParam), f.keyColumn);
  if (!scope || !key) return look;
  look.scope = ScopeOf(f, scopeValue, *scope);
  if (!look.scope) return look;
  look.key = *key;
  const auto it = look.scope->keys.find(*key);
  if (it == look.scope->keys.end()) {
    look.answer = Look::Answer::Missing;
  } else {
    look.id = it->second.id;
    look.answer = it->second.generation == generation_ ? Look::Answer::Found : Look::Answer::Uncertain;
  }
  return look;
}

void StoredKeys::Selected(const Look& look, std::optional<int32_t> id) {
  if (!look.scope) return;
  if (id)
    look.scope->keys.insert_or_assign(look.key, Scope::Entry{*id, generation_});
  else
    look.scope->keys.erase(look.key);
}

void StoredKeys::Inserted(const Query& q, const Look& look, const TIBSQL& insert) {
  Form& f = *q.form;
  // Other keys read of the same table may miss the new row.
  for (auto& [name, other] : forms_)
    if (other.get() != &f && EqualsNoCaseAscii(other->table, f.table)) other->scopes.clear();
  // The select found nothing: a key kept from before a delete is gone.
  if (look.scope && look.answer == Look::Answer::Uncertain) look.scope->keys.erase(look.key);
  // Only an insert that returns the id and the columns of Returned gives
  // three columns (the store adds them to a text that returns nothing).
  if (!f.usable || insert.FieldCount() != 3) {
    f.scopes.clear();  // where the row went is not known
    return;
  }
  const std::optional<int64_t> scope = DbKeyValue(insert.Field(1), f.scopeColumn);
  const std::optional<int64_t> key = DbKeyValue(insert.Field(2), f.keyColumn);
  if (!scope || !key) return;  // a null is found by no select
  const auto sc = f.scopes.find(*scope);
  if (sc == f.scopes.end()) return;  // read with the row when it is needed
  if (!sc->second.keys.try_emplace(*key, Scope::Entry{insert.Field(0).AsInteger(), generation_}).second)
    f.scopes.erase(sc);  // two rows of one key now: which comes first is the server's to say
}

void StoredKeys::InsertedUnseen(const Query& q, const Look& look) {
  Form& f = *q.form;
  for (auto& [name, other] : forms_)
    if (other.get() != &f && EqualsNoCaseAscii(other->table, f.table)) other->scopes.clear();
  if (!look.scope || look.answer != Look::Answer::Missing) {
    f.scopes.clear();  // where the row went is not known
    return;
  }
  // Generation 0 is older than every look: the id is selected when asked.
  look.scope->keys.try_emplace(look.key, Scope::Entry{0, 0});
}

void StoredKeys::Ran(const std::string& sql) {
  size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
  size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
  const std::string_view word = std::string_view(sql).substr(i, j - i);
  if (EqualsNoCaseAscii(word, "select")) return;
  if (EqualsNoCaseAscii(word, "delete"))
    ++generation_;
  else
    Forget();
}

void StoredKeys::Forget() {
  for (auto& [name, f] : forms_) f->scopes.clear();
}

}  // namespace dortex::plugin

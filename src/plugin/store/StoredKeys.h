#pragma once

// The keys of stored rows, read once per store, so that finding a row the
// store is about to write is a look in memory instead of a select per row.
//
// A find of the form
//
//   select <Id> from <Table> where (<Scope> = :<a>) and (<Key> = :<b>)
//
// (the brackets may be left out) is answered from one select of the rows of
// the table with that scope value, "select <Id>, <Scope>, <Key> from <Table>
// where <Scope> = :S", read at the first find of the scope in the store
// (the days of a header, the hours of a day). Values are compared as the
// server compares them (DbKeyValue): whole numbers against integer columns,
// dates and moments against DATE and TIMESTAMP columns. Anything else (a
// select of another form, a null, a value of another kind, a column of
// another type, a table the select of keys fails on) is found row by row.
// Of several stored rows with one key the first the server gives is taken,
// as the select of the row takes it.
//
// The store tells the keys what else it changes in the transaction:
//  - a delete can only take rows away (its cascades delete too): every key
//    read before it becomes uncertain. A key found in memory is then
//    checked by the select of its row; a key not found stays not found;
//  - any other statement (insert, update, procedure) forgets every key;
//  - a row inserted by the store's find-or-insert adds the key it stored,
//    as the insert returns it, to the keys of its scope (other keys read of
//    the same table are forgotten). A row the store keeps without its id
//    (a row nothing refers to) adds its key as the values give it (the
//    values' key is the server's, see DbKeyValue), its id to be selected.
// The triggers of the tables a store looks up give ids; they must not
// change rows of other tables the store looks up.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/db/Database.h"

namespace dortex::plugin {

class StoredKeys {
 public:
  // The rows of one table looked up by one scope and key column.
  struct Form;
  struct Scope;
  // A select text the keys can answer: its form and its parameter names.
  struct Query {
    Form* form = nullptr;
    std::string scopeParam, keyParam;
    std::string returned;  // Returned's text
  };
  // What memory says of one row.
  struct Look {
    enum class Answer {
      RowByRow,   // memory cannot tell: select the row
      Found,      // stored with this id
      Missing,    // not stored
      Uncertain,  // found before a delete: select the row to be sure
    } answer = Answer::RowByRow;
    int32_t id = 0;
    Scope* scope = nullptr;  // the keys of the row's scope (when read)
    int64_t key = 0;
  };

  explicit StoredKeys(TIBTransaction& trn);
  ~StoredKeys();
  StoredKeys(const StoredKeys&) = delete;
  StoredKeys& operator=(const StoredKeys&) = delete;

  // The statements the keys run for a select of the form above: the select
  // of a scope's keys, and the columns an insert also returns (Returned).
  // Nothing for a select of another form.
  struct Texts {
    std::string load, returned;
  };
  static std::optional<Texts> TextsOf(const std::string& select);

  // The query of a select text (read once per text); nullptr when it is of
  // no form the keys can answer.
  const Query* QueryOf(const std::string& select);
  // Looks for the row the select would find with these values (the last
  // value of a name counts, as in binding), reading the keys of its scope
  // when they are not read yet.
  Look Find(const Query& q, const DbParams& params);
  // The columns an insert into the query's table also returns so that the
  // key it stored can be kept: ", <Scope>, <Key>".
  static const std::string& Returned(const Query& q);

  // The select of the row found it (id) or not (after a look that was not
  // sure).
  void Selected(const Look& look, std::optional<int32_t> id);
  // The store inserted a row into the query's table; `insert` holds what it
  // returned (the id and the columns of Returned, when it returned them).
  void Inserted(const Query& q, const Look& look, const TIBSQL& insert);
  // The store inserted a row memory had missing (a look that answered
  // Missing) with an insert that returned nothing: its key, the look's, is
  // kept with its id unknown, so that a later look for it selects the row.
  void InsertedUnseen(const Query& q, const Look& look);

  // A statement the store runs besides its finds (its first word tells
  // what it may change).
  void Ran(const std::string& sql);
  // Every key read is forgotten.
  void Forget();

 private:
  bool Describe(Form& form);
  Scope* ScopeOf(Form& form, const DbValue& value, int64_t canon);

  TIBTransaction& trn_;
  std::unordered_map<std::string, std::unique_ptr<Query>> byText_;  // null: no form
  // The selects looked up last (a store asks for two in turn, row after row).
  struct Recent {
    const std::string* text = nullptr;  // the key in byText_
    const Query* query = nullptr;
  } recent_[2];
  std::map<std::string, std::unique_ptr<Form>> forms_;  // by table, id, scope and key
  uint64_t generation_ = 1;                             // counts the deletes
};

}  // namespace dortex::plugin

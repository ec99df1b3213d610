#pragma once

// The client library used directly (isc_dsql_*), for benchmarks that weigh
// our database layer against what the bare client costs: a transaction, a
// statement prepared once with its output columns described into buffers,
// every column of every row fetched, and rows kept as bytes to be inserted
// again through a parameter description of the same types.

#include <ibase.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace rawclient {

inline void Check(const ISC_STATUS* st) {
  if (st[0] == 1 && st[1]) {
    char buf[512];
    const ISC_STATUS* p = st;
    fb_interpret(buf, sizeof buf, &p);
    throw std::runtime_error(buf);
  }
}

class Transaction {
 public:
  // Read committed, record version, no wait (as the stores and windows run).
  explicit Transaction(isc_db_handle* db, bool readOnly = false) {
    char tpb[] = {isc_tpb_version3, static_cast<char>(readOnly ? isc_tpb_read : isc_tpb_write),
                  isc_tpb_read_committed, isc_tpb_rec_version, isc_tpb_nowait};
    ISC_STATUS_ARRAY st;
    isc_start_transaction(st, &tr_, 1, db, static_cast<unsigned short>(sizeof tpb), tpb);
    Check(st);
  }
  ~Transaction() {
    if (tr_) {
      ISC_STATUS_ARRAY st;
      isc_rollback_transaction(st, &tr_);
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  isc_tr_handle* Handle() { return &tr_; }
  void Commit() {
    ISC_STATUS_ARRAY st;
    isc_commit_transaction(st, &tr_);
    Check(st);
    tr_ = 0;
  }

 private:
  isc_tr_handle tr_ = 0;
};

// A descriptor area of n variables.
class Sqlda {
 public:
  explicit Sqlda(int n = 1) { Resize(n); }
  void Resize(int n) {
    if (n < 1) n = 1;
    mem_.assign(XSQLDA_LENGTH(n), 0);
    da()->version = SQLDA_VERSION1;
    da()->sqln = static_cast<ISC_SHORT>(n);
  }
  XSQLDA* da() { return reinterpret_cast<XSQLDA*>(mem_.data()); }

 private:
  std::vector<char> mem_;
};

// Row buffers laid out from a described area: every variable's data, then
// its null indicator, in one block of Size() bytes. Bind() points the area
// at a block; a block copied from a fetched row is that row.
class RowLayout {
 public:
  void Build(XSQLDA* da) {
    offsets_.clear();
    size_t at = 0;
    for (int i = 0; i < da->sqld; ++i) {
      const XSQLVAR& v = da->sqlvar[i];
      const size_t len = static_cast<size_t>(v.sqllen) + ((v.sqltype & ~1) == SQL_VARYING ? 2 : 0);
      offsets_.push_back(at);
      at += (len + 7) & ~size_t{7};
    }
    indAt_ = at;
    size_ = at + sizeof(short) * static_cast<size_t>(da->sqld);
  }
  size_t Size() const { return size_; }
  void Bind(XSQLDA* da, char* block) const {
    for (int i = 0; i < da->sqld; ++i) {
      XSQLVAR& v = da->sqlvar[i];
      v.sqltype = static_cast<ISC_SHORT>(v.sqltype | 1);
      v.sqldata = block + offsets_[static_cast<size_t>(i)];
      v.sqlind = reinterpret_cast<short*>(block + indAt_) + i;
    }
  }

 private:
  std::vector<size_t> offsets_;
  size_t indAt_ = 0, size_ = 0;
};

// One statement prepared once on an attachment.
class Statement {
 public:
  Statement(isc_db_handle* db, isc_tr_handle* tr, const std::string& sql) {
    ISC_STATUS_ARRAY st;
    isc_dsql_allocate_statement(st, db, &stmt_);
    Check(st);
    isc_dsql_prepare(st, tr, &stmt_, 0, sql.c_str(), 3, out_.da());
    Check(st);
    if (out_.da()->sqld > out_.da()->sqln) {
      out_.Resize(out_.da()->sqld);
      isc_dsql_describe(st, &stmt_, 3, out_.da());
      Check(st);
    }
    layout_.Build(out_.da());
    row_.assign(layout_.Size(), 0);
    layout_.Bind(out_.da(), row_.data());
  }
  ~Statement() {
    ISC_STATUS_ARRAY st;
    if (stmt_) isc_dsql_free_statement(st, &stmt_, DSQL_drop);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // The output columns, bound to the current row's block.
  XSQLDA* Out() { return out_.da(); }
  const RowLayout& Layout() const { return layout_; }
  const std::vector<char>& Row() const { return row_; }

  void Execute(isc_tr_handle* tr, XSQLDA* in = nullptr) {
    ISC_STATUS_ARRAY st;
    isc_dsql_execute(st, tr, &stmt_, 3, in);
    Check(st);
  }
  // The next row into Row(); false at the end.
  bool Fetch() {
    ISC_STATUS_ARRAY st;
    const ISC_STATUS r = isc_dsql_fetch(st, &stmt_, 3, out_.da());
    if (r == 100) return false;
    Check(st);
    return true;
  }
  void CloseCursor() {
    ISC_STATUS_ARRAY st;
    isc_dsql_free_statement(st, &stmt_, DSQL_close);
    Check(st);
  }
  // Executes the select and fetches every column of every row; the rows.
  int64_t FetchAll(isc_tr_handle* tr, XSQLDA* in = nullptr) {
    Execute(tr, in);
    int64_t rows = 0;
    while (Fetch()) ++rows;
    CloseCursor();
    return rows;
  }

 private:
  isc_stmt_handle stmt_ = 0;
  Sqlda out_{32};
  RowLayout layout_;
  std::vector<char> row_;
};

// One INTEGER parameter (a key).
class IntParam {
 public:
  IntParam() {
    XSQLVAR& v = da_.da()->sqlvar[0];
    da_.da()->sqld = 1;
    v.sqltype = SQL_LONG | 1;
    v.sqllen = 4;
    v.sqldata = reinterpret_cast<char*>(&value_);
    v.sqlind = &ind_;
  }
  XSQLDA* Set(int32_t v) {
    value_ = v;
    return da_.da();
  }

 private:
  Sqlda da_{1};
  int32_t value_ = 0;
  short ind_ = 0;
};

// Rows of a select kept as bytes, to be inserted again with the same column
// types: Insert prepares "insert into <table> (<the select's columns>)
// values (?, ...)" once and executes it for each row.
class KeptRows {
 public:
  KeptRows(isc_db_handle* db, isc_tr_handle* tr, const std::string& select) {
    Statement s(db, tr, select);
    XSQLDA* out = s.Out();
    for (int i = 0; i < out->sqld; ++i) {
      const XSQLVAR& v = out->sqlvar[i];
      columns_.push_back(std::string(v.sqlname, static_cast<size_t>(v.sqlname_length)));
    }
    in_.Resize(out->sqld);
    std::memcpy(in_.da()->sqlvar, out->sqlvar, sizeof(XSQLVAR) * static_cast<size_t>(out->sqld));
    in_.da()->sqld = out->sqld;
    layout_ = s.Layout();
    s.Execute(tr);
    while (s.Fetch()) blocks_.insert(blocks_.end(), s.Row().begin(), s.Row().end());
    s.CloseCursor();
  }
  size_t Rows() const { return layout_.Size() ? blocks_.size() / layout_.Size() : 0; }
  const std::vector<std::string>& Columns() const { return columns_; }

  std::string InsertSql(const std::string& table) const {
    std::string cols, marks;
    for (const auto& c : columns_) {
      cols += (cols.empty() ? "" : ", ") + c;
      marks += marks.empty() ? "?" : ", ?";
    }
    return "insert into " + table + " (" + cols + ") values (" + marks + ")";
  }

  // Inserts every row (the statement prepared once); the rows inserted.
  size_t Insert(isc_db_handle* db, isc_tr_handle* tr, const std::string& table) {
    ISC_STATUS_ARRAY st;
    isc_stmt_handle stmt = 0;
    isc_dsql_allocate_statement(st, db, &stmt);
    Check(st);
    isc_dsql_prepare(st, tr, &stmt, 0, InsertSql(table).c_str(), 3, nullptr);
    Check(st);
    std::vector<char> bound(layout_.Size());
    layout_.Bind(in_.da(), bound.data());
    const size_t n = Rows();
    for (size_t r = 0; r < n; ++r) {
      std::memcpy(bound.data(), blocks_.data() + r * layout_.Size(), layout_.Size());
      isc_dsql_execute(st, tr, &stmt, 3, in_.da());
      Check(st);
    }
    isc_dsql_free_statement(st, &stmt, DSQL_drop);
    Check(st);
    return n;
  }

 private:
  std::vector<std::string> columns_;
  Sqlda in_;
  RowLayout layout_;
  std::vector<char> blocks_;
};

}  // namespace rawclient

#pragma once

// TIBQuery: a buffered data set for windows, reports and exports.
//
//   TIBQuery q(trn);
//   q.SetSQL("select DEV_ID, DEV_NUM, MODEL_ID from DEVICES where TYPE_ID = :T");
//   q.ParamByName("T") = 3;
//   q.AddCalcField("NUM_TEXT", DbFieldType::Text);
//   q.AddLookupField("MODEL", "MODEL_ID", &models, "MODEL_ID", "MODEL_NAME");
//   q.OnCalcFields = [](TIBQuery& ds) {
//     ds.FieldByName("NUM_TEXT").SetValue("№" + ds.FieldByName("DEV_NUM").AsString());
//   };
//   q.Open();                               // runs the select
//   q.FieldByName("DEV_NUM").DisplayLabel = "Номер";
//   q.FieldByName("DEV_ID").Visible = false;
//   for (q.First(); !q.Eof(); q.Next()) ...
//   q.Locate("DEV_ID", 17);                 // moves to the row, true if found
//
// Open() runs the select; rows are fetched as they are asked for (moving,
// ValueAt, Locate, RecordCount, FetchMore) and kept in memory, so a window
// over ten years of records reads only what it shows. RecordCount(), Last()
// and a Locate that finds nothing read to the end. Before the transaction
// ends, its open data sets read their remaining rows, so they stay whole.
// The current row moves with First/Next/Prior/Last/SetRecNo/Locate. Fields: the select's columns in
// their order, then the calculated and lookup fields in the order added;
// SetFieldOrder changes the order. A field's display properties (label,
// width, format, visibility) belong to the field by name and survive Close
// and Open. Calculated fields are computed per row by OnCalcFields right
// after the row is fetched, in row order; lookup fields take the result field of the row
// of the lookup data set whose key fields equal this row's key fields (the
// lookup data set must be open when this one opens; Refresh() after it
// changed).
//
// Master-detail: SetMaster(&master) makes this data set re-query whenever
// the master's current row changes (also when the master opens); each
// parameter whose name is a field of the master takes that field's value.
//
// ExecSQL() runs a statement that returns no rows on the same transaction.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/Database.h"

enum class DbFieldType { Integer, Float, Text, DateTime, Date, Time, Blob };
enum class FieldKind { Data, Calculated, Lookup };

class TIBQuery;

class DORTEX_API TField {
 public:
  const std::string& FieldName() const { return name_; }
  FieldKind Kind() const { return kind_; }
  DbFieldType DataType() const { return type_; }
  // A text column's declared length in characters (0 for other fields).
  int Size() const { return size_; }
  int Index() const;  // position in the data set's field order

  // Display properties (read by grids, reports and the Excel export).
  std::string DisplayLabel;   // header text; the field name when empty
  int DisplayWidth = 0;       // characters; 0 = by type
  std::string DisplayFormat;  // numbers: "0", "0.00", "#,##0.000"; dates: "dd.mm.yyyy hh:nn:ss"
  bool Visible = true;

  // Value in the current row.
  const DbValue& Value() const;
  bool IsNull() const { return Value().IsNull(); }
  int32_t AsInteger() const { return Value().AsInteger(); }
  int64_t AsInt64() const { return Value().AsInt64(); }
  double AsFloat() const { return Value().AsDouble(); }
  std::string AsString() const { return Value().AsString(); }
  TDateTime AsDateTime() const { return Value().AsDateTime(); }
  // The value formatted with DisplayFormat ("" for null).
  std::string DisplayText() const { return FormatValue(Value()); }
  std::string FormatValue(const DbValue& v) const;
  // The label, or the field name when no label is set.
  const std::string& Label() const { return DisplayLabel.empty() ? name_ : DisplayLabel; }

  // Sets the value in the current row: for calculated fields inside
  // OnCalcFields (any field may be changed in memory; nothing is written).
  void SetValue(const DbValue& v);

 private:
  friend class TIBQuery;
  TIBQuery* ds_ = nullptr;
  std::string name_;
  FieldKind kind_ = FieldKind::Data;
  DbFieldType type_ = DbFieldType::Text;
  int column_ = -1;  // slot in the row buffer
  int size_ = 0;
  // lookup definition
  std::vector<std::string> keyFields_, lookupKeyFields_;
  std::string resultField_;
  TIBQuery* lookup_ = nullptr;
};

// What observers (e.g. the Qt model) are told.
// Fetched: more rows were read (the rows before them are unchanged).
// FieldsBound: an opening has bound its fields and read its first row; told
// just before Opened, it is the place to set labels, visibility and order
// (SetFieldOrder then tells nothing: Opened follows).
enum class DataSetEvent { Opened, Closed, Scrolled, ValuesChanged, Fetched, FieldsBound };

class DORTEX_API TIBQuery {
 public:
  explicit TIBQuery(TIBTransaction& trn);
  ~TIBQuery();
  TIBQuery(const TIBQuery&) = delete;
  TIBQuery& operator=(const TIBQuery&) = delete;

  TIBTransaction& Transaction() { return *trn_; }
  TIBDatabase& Database() { return trn_->Database(); }

  // A new text closes the data set.
  void SetSQL(const std::string& sql);
  const std::string& SQL() const;
  DbValue& ParamByName(const std::string& name);
  void SetParams(const DbParams& params);
  const std::vector<std::string>& ParamNames() const;

  // The whole result is read when the data set opens (also by Refresh),
  // before its observers are told: a window over it then never waits for
  // the database while it scrolls or paints, and the cursor is closed at
  // once.
  bool ReadWhole = false;

  void Open();     // throws EIBError; the data set stays closed then
  void Close();
  bool Active() const { return active_; }
  void Refresh();  // re-runs the select, keeping the current row by position

  // The select read elsewhere, for a refresh that does not hold the caller:
  // Reading() gives the open query's text, parameters and row width;
  // ReadRows runs them on another connection's transaction (any thread, the
  // data set itself is not touched); RefreshWith then takes those rows in
  // as Refresh takes the rows it reads (calculated fields, observers,
  // current row by position).
  struct RowsToRead {
    std::string sql;
    DbParams params;
    int width = 0;
  };
  RowsToRead Reading() const;
  static std::vector<std::vector<DbValue>> ReadRows(TIBTransaction& trn, const RowsToRead& reading);
  void RefreshWith(std::vector<std::vector<DbValue>> rows);
  void ExecSQL();  // a statement without rows (insert, update, DDL)
  int64_t RowsAffected();

  // Navigation.
  // Every row: reads the rest of the result first.
  int RecordCount() const {
    FetchAll();
    return static_cast<int>(rows_.size());
  }
  bool IsEmpty() const { return !FetchTo(1); }
  // The rows read so far, and whether the result has been read to its end.
  int FetchedCount() const { return static_cast<int>(rows_.size()); }
  bool AllFetched() const { return !fetching_; }
  // Reads up to `count` more rows; returns how many were added.
  int FetchMore(int count);
  bool Eof() const { return eof_; }  // moved past the last row (or empty)
  bool Bof() const { return bof_; }
  void First();
  void Last();
  void Next();
  void Prior();
  int RecNo() const { return cur_; }  // 0-based; -1 when empty
  void SetRecNo(int row);
  // Moves to the first row whose fields equal the values (fields separated
  // by ";"); a text compares without regard to case when caseInsensitive.
  // Returns false and stays when none matches.
  bool Locate(const std::string& fields, const std::vector<DbValue>& values, bool caseInsensitive = false);
  bool Locate(const std::string& field, const DbValue& value) { return Locate(field, std::vector<DbValue>{value}); }
  // The row index of the first match, or -1; does not move.
  int Find(const std::string& fields, const std::vector<DbValue>& values, bool caseInsensitive = false) const;

  // Fields.
  int FieldCount() const { return static_cast<int>(order_.size()); }
  TField& Fields(int index) { return *order_.at(index); }
  const TField& Fields(int index) const { return *order_.at(index); }
  TField& FieldByName(const std::string& name);  // throws EIBError if missing
  TField* FindField(const std::string& name);
  // Defined before or after Open; kept across Close/Open.
  TField& AddCalcField(const std::string& name, DbFieldType type);
  TField& AddLookupField(const std::string& name, const std::string& keyFields, TIBQuery* lookupDataSet,
                         const std::string& lookupKeyFields, const std::string& resultField);
  // The named fields first, in this order; the others follow in their order
  // (observers are told Opened, except while the fields are being bound).
  void SetFieldOrder(const std::vector<std::string>& names);

  // Values by row without moving (row 0..RecordCount()-1, field by order).
  const DbValue& ValueAt(int row, int field) const;
  std::string DisplayTextAt(int row, int field) const;

  // Computes the calculated fields of the current row; set their values
  // with FieldByName(name).SetValue(...).
  std::function<void(TIBQuery&)> OnCalcFields;

  void SetMaster(TIBQuery* master);
  TIBQuery* Master() const { return master_; }

  int AddObserver(std::function<void(DataSetEvent)> f);
  void RemoveObserver(int id);

 private:
  friend class TField;
  void Notify(DataSetEvent e);
  void Moved();  // current row changed: detail re-query, observers
  void BindFields();
  // The fields are bound to these columns already.
  bool SameColumns(const std::vector<DbColumn>& cols) const;
  void ComputeRow(int row);
  // Reading: FetchTo makes rows 0..n-1 present if the result has them.
  bool FetchTo(int n) const;
  void FetchAll() const { FetchTo(INT32_MAX); }
  bool FetchRows(int n);
  void StopFetching();
  int SlotOf(const std::string& name) const;
  std::vector<int> FieldSlots(const std::string& fields) const;

  TIBTransaction* trn_;
  std::unique_ptr<TIBSQL> sql_;
  std::vector<std::unique_ptr<TField>> fields_;  // owned, by creation
  std::vector<TField*> order_;                   // display order
  std::vector<std::vector<DbValue>> rows_;       // by slot
  bool fetching_ = false;                         // the cursor has more rows
  int slotCount_ = 0;
  int cur_ = -1;
  bool eof_ = true, bof_ = true, active_ = false;
  bool binding_ = false;  // FieldsBound is being told
  TIBQuery* master_ = nullptr;
  std::vector<TIBQuery*> details_;
  std::map<int, std::function<void(DataSetEvent)>> observers_;
  int nextObserver_ = 1;
  DbValue nullValue_;
};

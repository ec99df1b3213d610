#pragma once

// A Qt table model over a TIBQuery (library dortexdbqt): one column per
// visible field in the data set's field order, headers from the display
// labels, cells from the fields' display texts. The model follows the data
// set (open, close, refresh). Setting the current row from the view moves
// the data set, so detail data sets re-query. Rows come as the view asks
// for them (canFetchMore/fetchMore), and rows the data set read for others
// are added too.
//
// By default every opening, close or change of values resets the model. A
// model that keeps its rows on reopening (keepRowsOnReopen) follows a data
// set that closes and opens again with the same columns (a detail following
// its master's row, a period reopened) in place: rows that stay are redrawn,
// the difference is inserted or removed, and the titles are told only when
// a label changed, so the view keeps its column widths, its scroll position
// and its header measurements; a change of values redraws in place (as
// Refresh). A close that no opening follows, or other columns, reset it.
//
// While HoldReopening says so (its views are not following the data set,
// e.g. a report walks it), such a model leaves its rows as they are through
// closes, openings and reads, and follows the data set once, as above, when
// the events run again.

#include <QAbstractTableModel>

#include <functional>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"

class DORTEX_API TDataSetModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TDataSetModel(TIBQuery* dataSet, QObject* parent = nullptr, bool keepRowsOnReopen = false);
  ~TDataSetModel() override;

  TIBQuery* DataSet() const { return ds_; }
  // Field index (in the data set's order) shown in a column; -1 if none.
  int FieldOfColumn(int column) const;
  // Moves the data set to a row (e.g. from the view's current-row signal).
  void SetCurrentRow(int row);
  // Re-reads the column list and rows (after display properties changed).
  void Reload();
  // After display properties changed with the data set as it was: redraws
  // headers and cells in place when the shown columns are the same, else
  // reloads.
  void Refresh();
  // Whether reopenings are followed later (models that keep their rows).
  std::function<bool()> HoldReopening;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  // DisplayRole: display text; EditRole/UserRole: the raw value; alignment:
  // numbers and dates to the right.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  void DataSetChanged(DataSetEvent e);
  // Columns, titles and the first rows, read again.
  void Rebuild();
  // Reads the first screenful of an open data set.
  void FetchFirstRows();
  std::vector<int> VisibleFields() const;
  // The visible fields are the ones the columns show.
  bool SameColumns() const;
  std::vector<std::string> Titles() const;
  void ShowFetched();
  // The data set opened again: the rows in place when the columns stay.
  void Reopened();
  void DropClosedRows();
  // Follows the data set after a hold.
  void CatchUp();

  TIBQuery* ds_;
  static constexpr int kFirstRows = 256;
  const bool keepRows_;
  int shown_ = 0;                     // rows the views know of
  bool fetching_ = false;             // reading the first rows (not told as new rows)
  bool closedRows_ = false;           // the data set closed; its rows still shown until it opens again
  bool held_ = false;                 // changes held; followed when the events run
  int observer_ = 0;
  std::vector<int> columns_;          // visible field indexes
  std::vector<TField*> fieldsShown_;  // the fields behind columns_
  std::vector<std::string> titles_;   // their titles as last told
};

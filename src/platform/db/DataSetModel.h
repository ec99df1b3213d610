#pragma once

// A Qt table model over a TIBQuery (library dortexdbqt): one column per
// visible field in the data set's field order, headers from the display
// labels, cells from the fields' display texts. The model follows the data
// set (open, close, refresh). Setting the current row from the view moves
// the data set, so detail data sets re-query. Rows come as the view asks
// for them (canFetchMore/fetchMore), and rows the data set read for others
// are added too.

#include <QAbstractTableModel>

#include "platform/db/DataSet.h"

class DORTEX_API TDataSetModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TDataSetModel(TIBQuery* dataSet, QObject* parent = nullptr);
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

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  // DisplayRole: display text; EditRole/UserRole: the raw value; alignment:
  // numbers and dates to the right.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  void Rebuild();
  void ShowFetched();
  TIBQuery* ds_;
  static constexpr int kFirstRows = 256;
  int shown_ = 0;  // rows the views know of
  bool rebuilding_ = false;
  int observer_ = 0;
  std::vector<int> columns_;  // visible field indexes
};

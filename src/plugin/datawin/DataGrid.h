#pragma once

// The grid of a data window: a read-only table over one buffered data set.
//
//   DataGrid grid(&qrDay, parent);
//   grid.cellText = [](TIBQuery& q, int row, TField& f) -> std::optional<std::string> { ... };
//   grid.cellColour = [](TIBQuery& q, TField& f) { return QColor(255, 182, 193); };
//   grid.onDoubleClick = [](TIBQuery& q) { ... };   // q stands on the clicked row
//   grid.LoadLayout("Software\\...\\gui\\Doz7\\DataForm\\dbGrid\\0-0\\dbgDay");
//
// Columns are the visible fields of the data set in its field order, titled
// with their labels. Choosing a row moves the data set to it (detail data
// sets re-query); moving the data set moves the grid's current row. A cell
// shows what cellText gives, else the field's display text; its background
// is what cellColour gives (an invalid colour keeps the grid's colours; the
// selection is always painted over it). The header's context menu opens the
// column chooser. A layout (column order, widths and visibility) is kept as
// one text value "Columns" under a settings key.

#include <QColor>
#include <QTableView>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/DataSetModel.h"

namespace dortex::datawin {

using CellTextFn = std::function<std::optional<std::string>(TIBQuery& q, int row, TField& field)>;
using CellColourFn = std::function<QColor(TIBQuery& q, TField& field)>;
// A column's alignment of its own (none: numbers right, texts left).
using CellAlignmentFn = std::function<std::optional<Qt::Alignment>(TIBQuery& q, TField& field)>;

class DataGrid;

// The grid's table model: the data-set model with the grid's cell hooks,
// keeping its rows when the data set opens again with the same columns (a
// detail following its master's row, a period reopened), so the view keeps
// its column widths, scroll position and header measurements.
class GridModel : public TDataSetModel {
 public:
  GridModel(TIBQuery* dataSet, DataGrid* grid);
  // The text a cell shows (hooks applied).
  std::string CellText(int row, int column) const;
  // DisplayRole: the cell text; BackgroundRole: the grid's colour hook;
  // alignment: the grid's alignment hook, else numbers to the right. (The
  // grid is read-only: no edit role.)
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  // The column titles, with the whole title as the tooltip.
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

 private:
  DataGrid* grid_;
};

class DataGrid : public QTableView {
 public:
  DataGrid(TIBQuery* dataSet, QWidget* parent = nullptr);
  ~DataGrid() override;

  TIBQuery* DataSet() const { return ds_; }
  GridModel* Model() const { return model_; }

  CellTextFn cellText;
  CellColourFn cellColour;
  CellAlignmentFn cellAlignment;
  std::function<void(TIBQuery&)> onDoubleClick;

  // Shows changed labels, formats or visibility (the model is reset only
  // when the shown columns changed).
  void Reload();
  // Column of a field name, -1 when it is not shown.
  int ColumnOf(const std::string& fieldName) const;
  // The text shown in a cell (for tests and the export).
  std::string CellTextAt(int row, int column) const { return model_->CellText(row, column); }

  // Keeps and restores column order, widths and visibility. Failures of the
  // store are ignored.
  void SaveLayout(const std::string& key) const;
  void LoadLayout(const std::string& key);
  // The stored layout text: "NAME,width,visible;..." in column order.
  std::string LayoutText() const;
  void ApplyLayoutText(const std::string& text);

  // The column chooser ("Select columns"); keeps at least one column.
  void ChooseColumns();
  // Sets the visibility of the named fields from the chooser's answer; false
  // (nothing changed) when no column would stay visible.
  bool SetVisibleFields(const std::vector<std::pair<std::string, bool>>& choice);

  // Simulates a double click on a row (the data set moves to it first).
  void DoubleClickRow(int row);

  // The height that shows the column titles and `rows` data rows with the
  // horizontal scroll bar below them.
  int HeightForRows(int rows) const;
  // The rows the grid asks room for (its size hint); it never gets less
  // room than one row.
  void SetPreferredRows(int rows);
  int PreferredRows() const { return preferredRows_; }
  // The data rows wholly inside the visible area.
  int VisibleRows() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  void FollowDataSet();
  // Gives the shown columns their kept widths.
  void ApplyWidths();
  TIBQuery* ds_;
  GridModel* model_;
  int observer_ = 0;
  bool following_ = false;
  int preferredRows_ = 1;
  std::vector<std::pair<std::string, int>> widths_;  // kept widths by field name
};

}  // namespace dortex::datawin

/*
 * Ties a table view to one data set in both directions. Painting goes through GridModel::data to
 * CellText, where the grid's hooks come before the field's own text. A row chosen in the view
 * moves the data set, and a Scrolled event of the data set comes back through FollowDataSet. The
 * flag following_ is shared by both directions and by ApplyWidths, so that a change made by the
 * code is not taken for the operator's. Column widths are kept by field name in widths_, outlive
 * model resets, and travel with order and visibility as one text between LayoutText and
 * ApplyLayoutText.
 */
#include "plugin/datawin/DataGrid.h"

#include <QScrollBar>

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <sstream>

#include "platform/report/Report.h"
#include "runtime/settings/SettingsStore.h"

namespace dortex::datawin {

namespace {
// Data rows and the title row share this height; HeightForRows counts on the header being fixed to
// it in the constructor.
constexpr int kRowHeight = 17;
const QColor kAlternateRow(0xFB, 0xFE, 0xFF);  // the grids' alternate row colour (16776955)
}  // namespace

// ---- model --------------------------------------------------------------------------

GridModel::GridModel(TIBQuery* dataSet, DataGrid* grid) : TDataSetModel(dataSet, grid, true), grid_(grid) {}

// A hook that gives nothing or throws leaves the field's display text, while an empty string from
// it shows a blank cell. Rows beyond those fetched so far give an empty text instead of a read
// past the buffer.
std::string GridModel::CellText(int row, int column) const {
  TIBQuery* ds = DataSet();
  const int field = FieldOfColumn(column);
  if (!ds || field < 0 || row < 0 || row >= ds->FetchedCount()) return std::string();
  if (grid_->cellText) {
    try {
      if (auto t = grid_->cellText(*ds, row, ds->Fields(field))) return *t;
    } catch (...) {
    }
  }
  return ds->DisplayTextAt(row, field);
}

// Roles not listed here get an empty value even where the base model would have an answer, so a
// new role needs its own case.
QVariant GridModel::data(const QModelIndex& index, int role) const {
  TIBQuery* ds = DataSet();
  if (!index.isValid() || !ds) return QVariant();
  const int field = FieldOfColumn(index.column());
  if (field < 0) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(CellText(index.row(), index.column()));
    case Qt::BackgroundRole:
      if (grid_->cellColour) {
        try {
          // The data set is not moved to the painted row before this call and the hook gets no row
          // number, so an answer based on the current record would colour the whole column alike.
          QColor c = grid_->cellColour(*ds, ds->Fields(field));
          if (c.isValid()) return c;
        } catch (...) {
        }
      }
      return QVariant();
    case Qt::TextAlignmentRole:
      if (grid_->cellAlignment) {
        try {
          if (const auto a = grid_->cellAlignment(*ds, ds->Fields(field))) return QVariant::fromValue(int(*a));
        } catch (...) {
        }
      }
      return TDataSetModel::data(index, role);
    default:
      return QVariant();
  }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role == Qt::ToolTipRole && orientation == Qt::Horizontal)
    return TDataSetModel::headerData(section, orientation, Qt::DisplayRole);
  return TDataSetModel::headerData(section, orientation, role);
}

// ---- grid ------------------------------------------------------------------------------

int DataGrid::HeightForRows(int rows) const {
  // isHidden looks at the header's own flag, not at whether it is on the screen, so the height
  // also comes out right before the window is shown.
  const int header = horizontalHeader()->isHidden() ? 0 : kRowHeight;
  // Room for the scroll bar is counted even while it is not needed, so its appearance does not
  // cover the last row.
  const int scroll = horizontalScrollBar()->sizeHint().height();
  // Three rows with a visible header take 17 + 3 * 17 = 68 pixels plus the frame on both sides and
  // the scroll bar. A negative count is taken as no rows.
  return 2 * frameWidth() + header + std::max(rows, 0) * verticalHeader()->defaultSectionSize() + scroll;
}

// Zero and negative counts become one row; updateGeometry makes the layout ask for the new size
// hint.
void DataGrid::SetPreferredRows(int rows) {
  preferredRows_ = std::max(rows, 1);
  updateGeometry();
}

int DataGrid::VisibleRows() const {
  const int rows = model_->rowCount();
  const int h = viewport()->height();
  int n = 0;
  for (int r = 0; r < rows; ++r) {
    const int y = rowViewportPosition(r);
    // Rows scrolled off above have a negative position. In a viewport 40 pixels high, rows of 17
    // pixels starting at 0, 17 and 34 end at 17, 34 and 51, so two are counted.
    if (y >= 0 && y + rowHeight(r) <= h) ++n;
  }
  return n;
}

QSize DataGrid::sizeHint() const {
  return QSize(QTableView::sizeHint().width(), HeightForRows(preferredRows_));
}

QSize DataGrid::minimumSizeHint() const {
  return QSize(QTableView::minimumSizeHint().width(), HeightForRows(1));
}

DataGrid::DataGrid(TIBQuery* dataSet, QWidget* parent) : QTableView(parent), ds_(dataSet) {
  model_ = new GridModel(dataSet, this);
  // A report walks the data sets while the grids stand still: the grid shows
  // what the report leaves, once, when the events run again.
  model_->HoldReopening = [] { return report::Report::Preparing(); };
  setModel(model_);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setAlternatingRowColors(true);
  QPalette pal = palette();
  pal.setColor(QPalette::AlternateBase, kAlternateRow);
  setPalette(pal);
  // The least height first: the default below the style's least would not hold.
  verticalHeader()->setMinimumSectionSize(kRowHeight);
  verticalHeader()->setDefaultSectionSize(kRowHeight);
  horizontalHeader()->setFixedHeight(kRowHeight);
  horizontalHeader()->setSectionsMovable(true);
  horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(horizontalHeader(), &QWidget::customContextMenuRequested, this, [this](const QPoint& p) {
    QMenu menu(this);
    menu.addAction("Select columns", [this] { ChooseColumns(); });
    menu.exec(horizontalHeader()->mapToGlobal(p));
  });
  // A width is kept under the field's name, not the column number, so it still fits after columns
  // are reordered or hidden. Widths set by ApplyWidths pass by here, because following_ is on
  // then.
  connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int logical, int, int size) {
    if (following_) return;
    const int f = model_->FieldOfColumn(logical);
    if (f < 0 || !ds_) return;
    const std::string name = ds_->Fields(f).FieldName();
    auto it = std::find_if(widths_.begin(), widths_.end(), [&](auto& w) { return w.first == name; });
    if (it == widths_.end())
      widths_.emplace_back(name, size);
    else
      it->second = size;
  });
  // After a reset the view has neither a current row nor the kept widths, so both are given back.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] {
    ApplyWidths();
    FollowDataSet();
  });
  // The selection model is made by setModel, so this connection has to come after it; another
  // setModel would bring a new selection model without the connection.
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& cur, const QModelIndex&) {
            // A row set by FollowDataSet comes from the data set already; sending it back would
            // move the data set again.
            if (!following_ && cur.isValid()) model_->SetCurrentRow(cur.row());
          });
  if (ds_)
    observer_ = ds_->AddObserver([this](DataSetEvent e) {
      if (e == DataSetEvent::Scrolled) FollowDataSet();
    });
}

DataGrid::~DataGrid() {
  // An observer number of 0 means that none was added. The observer holds this grid, so it has to
  // go before the grid does, and the data set must still exist here.
  if (ds_ && observer_) ds_->RemoveObserver(observer_);
}

void DataGrid::FollowDataSet() {
  if (!ds_ || !ds_->Active() || ds_->RecNo() < 0 || following_) return;
  if (report::Report::Preparing()) {
    // A report walks the rows: the grid takes the row the report leaves,
    // once, when the events run again.
    if (!property("followAfterReport").toBool()) {
      setProperty("followAfterReport", true);
      QTimer::singleShot(0, this, [this] {
        setProperty("followAfterReport", false);
        FollowDataSet();
      });
    }
    return;
  }
  following_ = true;
  const int row = ds_->RecNo();
  // A record number the model has no row for leaves the current row as it is.
  if (row < model_->rowCount()) {
    QModelIndex cur = currentIndex();
    // The operator's column is kept while the row changes; without a current cell the first column
    // is taken.
    const int col = cur.isValid() ? cur.column() : 0;
    if (!cur.isValid() || cur.row() != row)
      selectionModel()->setCurrentIndex(model_->index(row, std::max(col, 0)),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  following_ = false;
}

void DataGrid::ApplyWidths() {
  // The former state is put back at the end instead of plain false, so a call made while the flag
  // is already on does not switch it off for its caller.
  const bool following = following_;
  following_ = true;
  // A column is at least as wide as its whole title (a centred title cut
  // on both sides reads as another word); the widths kept for the columns
  // then apply.
  for (int c = 0; c < model_->columnCount(); ++c) {
    const int title = horizontalHeader()->sectionSizeHint(c);
    if (columnWidth(c) < title) setColumnWidth(c, title);
  }
  // Kept widths come after the title widths and win over them: a column with an 80 pixel title and
  // a kept width of 50 ends at 50. Widths of hidden columns stay in the list until the column
  // shows again.
  for (auto& [name, width] : widths_) {
    const int c = ColumnOf(name);
    if (c >= 0 && columnWidth(c) != width) setColumnWidth(c, width);
  }
  following_ = following;
}

void DataGrid::Reload() { model_->Refresh(); }

int DataGrid::ColumnOf(const std::string& fieldName) const {
  if (!ds_) return -1;
  for (int c = 0; c < model_->columnCount(); ++c) {
    const int f = model_->FieldOfColumn(c);
    if (f >= 0 && ds_->Fields(f).FieldName() == fieldName) return c;
  }
  return -1;
}

// Hidden fields are written too, so that their visibility and kept width survive. A shown CURDAY
// column of 70 pixels gives "CURDAY,70,1;".
std::string DataGrid::LayoutText() const {
  if (!ds_) return std::string();
  std::string out;
  // Visible columns in the order the operator sees them, then the others.
  std::vector<int> fields;
  // logicalIndex turns a place on the screen into a model column, so columns dragged by the
  // operator are written in the dragged order.
  for (int v = 0; v < model_->columnCount(); ++v) fields.push_back(model_->FieldOfColumn(horizontalHeader()->logicalIndex(v)));
  for (int f = 0; f < ds_->FieldCount(); ++f)
    if (std::find(fields.begin(), fields.end(), f) == fields.end()) fields.push_back(f);
  for (int f : fields) {
    if (f < 0) continue;
    const TField& field = ds_->Fields(f);
    const int c = ColumnOf(field.FieldName());
    // A hidden field without a kept width is written with 0, which ApplyLayoutText takes as no
    // width.
    int width = c >= 0 ? columnWidth(c) : 0;
    for (auto& w : widths_)
      if (w.first == field.FieldName() && c < 0) width = w.second;
    out += field.FieldName() + "," + std::to_string(width) + "," + (field.Visible ? "1" : "0") + ";";
  }
  return out;
}

// Entries with fewer than three parts and names the data set does not know are skipped one by one;
// the rest of the text still applies.
void DataGrid::ApplyLayoutText(const std::string& text) {
  if (!ds_ || text.empty()) return;
  std::vector<std::string> order;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ';')) {
    std::stringstream is(item);
    std::string name, width, visible;
    if (!std::getline(is, name, ',') || !std::getline(is, width, ',') || !std::getline(is, visible, ',')) continue;
    TField* f = ds_->FindField(name);
    if (!f) continue;
    order.push_back(f->FieldName());
    f->Visible = visible == "1";
    // A width that is not a number throws in stoi. By then the field's place and visibility have
    // been taken, so the damaged entry loses its width alone.
    try {
      const int w = std::stoi(width);
      auto it = std::find_if(widths_.begin(), widths_.end(), [&](auto& e) { return e.first == f->FieldName(); });
      if (w > 0) {
        if (it == widths_.end())
          widths_.emplace_back(f->FieldName(), w);
        else
          it->second = w;
      }
    } catch (...) {
    }
  }
  // The order changes only when it differs (a new order resets the model,
  // and with it the header's moved sections); otherwise the shown columns
  // are refreshed.
  bool sameOrder = !horizontalHeader()->sectionsMoved();
  // The stored names are compared with the first fields of the data set; fields that the text does
  // not name do not count as a difference.
  for (size_t i = 0; sameOrder && i < order.size(); ++i)
    sameOrder = static_cast<int>(i) < ds_->FieldCount() && ds_->Fields(static_cast<int>(i)).FieldName() == order[i];
  if (!order.empty() && !sameOrder) {
    horizontalHeader()->reset();
    ds_->SetFieldOrder(order);  // tells the model
  }
  Reload();
  ApplyWidths();  // a model kept in place keeps its columns' widths until told
}

void DataGrid::SaveLayout(const std::string& key) const {
  try {
    SettingsStore::Instance().WriteString(key, "Columns", LayoutText());
  } catch (...) {
  }
}

void DataGrid::LoadLayout(const std::string& key) {
  try {
    auto text = SettingsStore::Instance().GetString(key, "Columns");
    // Without a stored text the columns stay as the window set them up.
    if (text) ApplyLayoutText(*text);
  } catch (...) {
  }
}

bool DataGrid::SetVisibleFields(const std::vector<std::pair<std::string, bool>>& choice) {
  if (!ds_) return false;
  int visible = 0;
  // The outcome is counted before any field is touched, so a refusal has nothing to undo. Fields
  // the choice does not name count with their present visibility.
  for (int f = 0; f < ds_->FieldCount(); ++f) {
    const TField& field = ds_->Fields(f);
    bool v = field.Visible;
    for (auto& [name, shown] : choice)
      if (name == field.FieldName()) v = shown;
    visible += v ? 1 : 0;
  }
  if (visible == 0) return false;
  for (auto& [name, shown] : choice)
    if (TField* f = ds_->FindField(name)) f->Visible = shown;
  Reload();
  return true;
}

void DataGrid::ChooseColumns() {
  if (!ds_) return;
  QDialog dlg(this);
  dlg.setWindowTitle("Select columns");
  auto* lay = new QVBoxLayout(&dlg);
  auto* area = new QScrollArea(&dlg);
  auto* inner = new QWidget(area);
  auto* il = new QVBoxLayout(inner);
  // The boxes are paired with field names because skipped auxiliary fields make the box numbers
  // differ from the field numbers.
  std::vector<std::pair<std::string, QCheckBox*>> boxes;
  for (int f = 0; f < ds_->FieldCount(); ++f) {
    const TField& field = ds_->Fields(f);
    // Auxiliary fields (a blank label) are not offered.
    if (field.Label().find_first_not_of(' ') == std::string::npos) continue;
    auto* cb = new QCheckBox(QString::fromStdString(field.Label()), inner);
    cb->setChecked(field.Visible);
    il->addWidget(cb);
    boxes.emplace_back(field.FieldName(), cb);
  }
  // QScrollArea wants the inner widget's layout in place before it takes the widget, so the boxes
  // are added first.
  area->setWidget(inner);
  lay->addWidget(area);
  auto* bb = new QDialogButtonBox(QDialogButtonBox::Ok, &dlg);
  bb->button(QDialogButtonBox::Ok)->setText("&OK");
  lay->addWidget(bb);
  // The references caught here stay valid because exec returns before the locals go. A refused
  // choice leaves the dialog open; closing it another way than with OK changes nothing.
  connect(bb, &QDialogButtonBox::accepted, &dlg, [&] {
    std::vector<std::pair<std::string, bool>> choice;
    for (auto& [name, cb] : boxes) choice.emplace_back(name, cb->isChecked());
    if (!SetVisibleFields(choice)) {
      QMessageBox::warning(&dlg, dlg.windowTitle(), "At least one column must be visible!");
      return;
    }
    dlg.accept();
  });
  dlg.exec();
}

void DataGrid::DoubleClickRow(int row) {
  if (!ds_ || !ds_->Active()) return;
  // The move comes before the handler, which receives the data set without a row number and reads
  // the current record.
  ds_->SetRecNo(row);
  if (onDoubleClick) onDoubleClick(*ds_);
}

void DataGrid::mouseDoubleClickEvent(QMouseEvent* e) {
  const QModelIndex idx = indexAt(e->position().toPoint());
  // On a row the base handler is skipped, so Qt's doubleClicked signal is not sent for it;
  // onDoubleClick takes its place.
  if (idx.isValid())
    DoubleClickRow(idx.row());
  else
    QTableView::mouseDoubleClickEvent(e);
}

}  // namespace dortex::datawin

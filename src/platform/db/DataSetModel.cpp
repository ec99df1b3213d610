#include "platform/db/DataSetModel.h"

TDataSetModel::TDataSetModel(TIBQuery* dataSet, QObject* parent) : QAbstractTableModel(parent), ds_(dataSet) {
  Rebuild();
  if (ds_)
    observer_ = ds_->AddObserver([this](DataSetEvent e) {
      if (e == DataSetEvent::Opened || e == DataSetEvent::Closed || e == DataSetEvent::ValuesChanged) Reload();
      if (e == DataSetEvent::Fetched) ShowFetched();
    });
}

TDataSetModel::~TDataSetModel() {
  if (ds_ && observer_) ds_->RemoveObserver(observer_);
}

void TDataSetModel::Rebuild() {
  columns_.clear();
  // A first screenful (and a little more) is there at once, also for a
  // view not shown yet; the rest comes as the view scrolls.
  if (ds_ && ds_->Active()) {
    rebuilding_ = true;
    try {
      ds_->FetchMore(kFirstRows - ds_->FetchedCount());
    } catch (...) {
    }
    rebuilding_ = false;
  }
  shown_ = ds_ && ds_->Active() ? ds_->FetchedCount() : 0;
  if (!ds_) return;
  for (int i = 0; i < ds_->FieldCount(); ++i)
    if (ds_->Fields(i).Visible) columns_.push_back(i);
}

void TDataSetModel::Reload() {
  beginResetModel();
  Rebuild();
  endResetModel();
}

void TDataSetModel::Refresh() {
  std::vector<int> columns;
  if (ds_)
    for (int i = 0; i < ds_->FieldCount(); ++i)
      if (ds_->Fields(i).Visible) columns.push_back(i);
  const int rows = ds_ && ds_->Active() ? ds_->FetchedCount() : 0;
  if (columns != columns_ || rows < shown_) {
    Reload();
    return;
  }
  ShowFetched();
  if (columns_.empty()) return;
  const int last = static_cast<int>(columns_.size()) - 1;
  emit headerDataChanged(Qt::Horizontal, 0, last);
  if (shown_ > 0) emit dataChanged(index(0, 0), index(shown_ - 1, last));
}

int TDataSetModel::FieldOfColumn(int column) const {
  return column >= 0 && column < static_cast<int>(columns_.size()) ? columns_[column] : -1;
}

void TDataSetModel::SetCurrentRow(int row) {
  if (ds_ && ds_->Active()) ds_->SetRecNo(row);
}

int TDataSetModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !ds_ || !ds_->Active()) return 0;
  return shown_;
}

bool TDataSetModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && ds_ && ds_->Active() && (!ds_->AllFetched() || shown_ < ds_->FetchedCount());
}

void TDataSetModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || !ds_ || !ds_->Active()) return;
  try {
    ds_->FetchMore(256);
  } catch (...) {
    // A failed read leaves the rows read so far; the data set stops there.
  }
  ShowFetched();
}

void TDataSetModel::ShowFetched() {
  if (rebuilding_) return;
  const int n = ds_ && ds_->Active() ? ds_->FetchedCount() : 0;
  if (n <= shown_) return;
  beginInsertRows(QModelIndex(), shown_, n - 1);
  shown_ = n;
  endInsertRows();
}

int TDataSetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TDataSetModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || !ds_) return QVariant();
  int field = FieldOfColumn(index.column());
  if (field < 0) return QVariant();
  const DbValue& v = ds_->ValueAt(index.row(), field);
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(ds_->DisplayTextAt(index.row(), field));
    case Qt::EditRole:
    case Qt::UserRole:
      switch (v.kind()) {
        case DbValue::Kind::Null:
          return QVariant();
        case DbValue::Kind::Integer:
          return QVariant::fromValue<qlonglong>(v.AsInt64());
        case DbValue::Kind::Text:
          return QString::fromStdString(v.AsString());
        default:
          return v.AsDouble();
      }
    case Qt::TextAlignmentRole: {
      DbFieldType t = ds_->Fields(field).DataType();
      bool right = t == DbFieldType::Integer || t == DbFieldType::Float;
      return QVariant::fromValue(int((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    default:
      return QVariant();
  }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || !ds_) return QVariant();
  if (orientation == Qt::Vertical) return section + 1;
  int field = FieldOfColumn(section);
  if (field < 0) return QVariant();
  return QString::fromStdString(ds_->Fields(field).Label());
}

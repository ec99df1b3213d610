/*
 * Keeps a Qt table view in step with a data set. An observer callback turns data set events into
 * model signals, while calls of fetchMore from the view read further rows. shown_ is the row count
 * the views have been told, so once the constructor is done it changes only inside a reset or
 * between the begin and end calls of an insertion or removal. The mode chosen at construction
 * decides whether an opening resets the model or is followed in place, and closedRows_ and held_
 * mark the times when the rows on view may no longer match the data set.
 */
#include "platform/db/DataSetModel.h"

#include <QMetaObject>

#include <algorithm>

TDataSetModel::TDataSetModel(TIBQuery* dataSet, QObject* parent, bool keepRowsOnReopen)
    : QAbstractTableModel(parent), ds_(dataSet), keepRows_(keepRowsOnReopen) {
  Rebuild();
  // The callback captures this, so its id is kept for the destructor to take the observer off
  // again.
  if (ds_) observer_ = ds_->AddObserver([this](DataSetEvent e) { DataSetChanged(e); });
}

TDataSetModel::~TDataSetModel() {
  // Reads ds_, so the data set has to outlive the model.
  if (ds_ && observer_) ds_->RemoveObserver(observer_);
}

void TDataSetModel::DataSetChanged(DataSetEvent e) {
  // A held model takes everything in at its catch-up; a hold starts with a
  // close, an opening or a read.
  if (keepRows_ && held_) return;
  if (keepRows_ && (e == DataSetEvent::Opened || e == DataSetEvent::Closed || e == DataSetEvent::Fetched) &&
      HoldReopening && HoldReopening()) {
    held_ = true;
    // Queued with this as the context object, so Qt drops the call if the model is destroyed
    // first.
    QMetaObject::invokeMethod(this, [this] { CatchUp(); }, Qt::QueuedConnection);
    return;
  }
  // Rows read are appended in both modes, hence before the modes part.
  if (e == DataSetEvent::Fetched) {
    ShowFetched();
    return;
  }
  if (!keepRows_) {
    if (e == DataSetEvent::Opened || e == DataSetEvent::Closed || e == DataSetEvent::ValuesChanged) Reload();
    return;
  }
  switch (e) {
    case DataSetEvent::Opened:
      Reopened();
      break;
    case DataSetEvent::Closed: {
      // A detail whose master stands on a row opens again at once (and a
      // query given a new text is opened by the code that gave it): its
      // rows stay until then. Anything else empties the view now; should
      // no opening come after all, the rows go when the events run.
      TIBQuery* m = ds_->Master();
      if (shown_ > 0 && m && m->Active() && m->RecNo() >= 0) {
        // A set flag means a check is already queued for this close. An opening clears the flag,
        // and the check then finds nothing to do.
        if (!closedRows_)
          QMetaObject::invokeMethod(
              this, [this] { if (closedRows_) DropClosedRows(); }, Qt::QueuedConnection);
        closedRows_ = true;
      } else {
        DropClosedRows();
      }
      break;
    }
    case DataSetEvent::ValuesChanged:
      Refresh();
      break;
    default:
      break;
  }
}

std::vector<int> TDataSetModel::VisibleFields() const {
  std::vector<int> v;
  if (ds_)
    for (int i = 0; i < ds_->FieldCount(); ++i)
      if (ds_->Fields(i).Visible) v.push_back(i);
  return v;
}

bool TDataSetModel::SameColumns() const {
  const std::vector<int> columns = VisibleFields();
  if (columns != columns_) return false;
  // The same indexes can belong to other field objects, and fieldsShown_ would then point at the
  // old ones, so the addresses are compared too.
  for (size_t i = 0; i < columns.size(); ++i)
    if (&ds_->Fields(columns[i]) != fieldsShown_[i]) return false;
  return true;
}

std::vector<std::string> TDataSetModel::Titles() const {
  std::vector<std::string> t;
  for (TField* f : fieldsShown_) t.push_back(f->Label());
  return t;
}

// Sends no signals itself: outside the constructor it has to run inside a model reset, as Reload
// does.
void TDataSetModel::Rebuild() {
  closedRows_ = false;
  columns_ = VisibleFields();
  fieldsShown_.clear();
  for (int f : columns_) fieldsShown_.push_back(&ds_->Fields(f));
  titles_ = Titles();
  FetchFirstRows();
  shown_ = ds_ && ds_->Active() ? ds_->FetchedCount() : 0;
}

void TDataSetModel::FetchFirstRows() {
  // A first screenful (and a little more) is there at once, also for a
  // view not shown yet; the rest comes as the view scrolls.
  if (!ds_ || !ds_->Active()) return;
  // Makes ShowFetched return at once, as the callers of this read work out the new row count and
  // tell the views themselves.
  fetching_ = true;
  try {
    // Asks only for what is missing: with 100 rows already read, 256 - 100 = 156 more.
    ds_->FetchMore(kFirstRows - ds_->FetchedCount());
  } catch (...) {
    // A failed read leaves the rows read so far.
  }
  fetching_ = false;
}

void TDataSetModel::Reload() {
  beginResetModel();
  Rebuild();
  endResetModel();
}

void TDataSetModel::DropClosedRows() {
  closedRows_ = false;
  // Qt takes an inclusive range, and no rows would give 0 to -1.
  if (shown_ <= 0) return;
  beginRemoveRows(QModelIndex(), 0, shown_ - 1);
  shown_ = 0;
  endRemoveRows();
}

void TDataSetModel::CatchUp() {
  if (!held_) return;
  if (HoldReopening && HoldReopening()) {
    QMetaObject::invokeMethod(this, [this] { CatchUp(); }, Qt::QueuedConnection);
    return;
  }
  // Cleared before the signals below, so that views asking for more rows in answer to them are
  // served again.
  held_ = false;
  if (ds_ && ds_->Active())
    Reopened();
  else
    DropClosedRows();
}

void TDataSetModel::Reopened() {
  closedRows_ = false;
  if (!SameColumns()) {
    Reload();
    return;
  }
  // With 300 rows shown and 256 now, rows 256 to 299 are removed and 0 to 255 redrawn. With 100
  // shown and 256 now, 0 to 99 are redrawn and 100 to 255 inserted.
  const int before = shown_;
  FetchFirstRows();
  const int now = ds_->Active() ? ds_->FetchedCount() : 0;
  if (now < before) {
    beginRemoveRows(QModelIndex(), now, before - 1);
    shown_ = now;
    endRemoveRows();
  }
  const int kept = std::min(before, now);
  if (kept > 0 && !columns_.empty())
    emit dataChanged(index(0, 0), index(kept - 1, static_cast<int>(columns_.size()) - 1));
  if (now > before) {
    beginInsertRows(QModelIndex(), before, now - 1);
    // rowCount returns shown_, so it has to change between the begin and end calls.
    shown_ = now;
    endInsertRows();
  }
  std::vector<std::string> titles = Titles();
  if (titles != titles_ && !columns_.empty()) {
    titles_ = std::move(titles);
    emit headerDataChanged(Qt::Horizontal, 0, static_cast<int>(columns_.size()) - 1);
  }
}

void TDataSetModel::Refresh() {
  const int rows = ds_ && ds_->Active() ? ds_->FetchedCount() : 0;
  // Other columns or fewer rows cannot be shown by a redraw alone.
  if (!SameColumns() || rows < shown_) {
    Reload();
    return;
  }
  ShowFetched();
  if (columns_.empty()) return;
  titles_ = Titles();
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

int TDataSetModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shown_; }

bool TDataSetModel::canFetchMore(const QModelIndex& parent) const {
  // There is more when the data set has unread rows, or when it has read rows for others that the
  // views have not been told of.
  return !parent.isValid() && !closedRows_ && !held_ && ds_ && ds_->Active() &&
         (!ds_->AllFetched() || shown_ < ds_->FetchedCount());
}

void TDataSetModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid() || closedRows_ || held_ || !ds_ || !ds_->Active()) return;
  try {
    ds_->FetchMore(kFirstRows);
  } catch (...) {
    // A failed read leaves the rows read so far; the data set stops there.
  }
  // Runs after a failed read too, to show what arrived before the failure. If the rows were
  // already added through a Fetched event, it finds none left.
  ShowFetched();
}

void TDataSetModel::ShowFetched() {
  if (fetching_ || closedRows_ || held_) return;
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
  const int field = FieldOfColumn(index.column());
  if (field < 0) return QVariant();
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(ds_->DisplayTextAt(index.row(), field));
    case Qt::EditRole:
    case Qt::UserRole: {
      const DbValue& v = ds_->ValueAt(index.row(), field);
      switch (v.kind()) {
        case DbValue::Kind::Null:
          return QVariant();
        case DbValue::Kind::Integer:
          return QVariant::fromValue<qlonglong>(v.AsInt64());
        case DbValue::Kind::Text:
          return QString::fromStdString(v.AsString());
        default:
          // Floats, dates and times leave as a double, a date being its day count and a time the
          // fraction of a day.
          return v.AsDouble();
      }
    }
    case Qt::TextAlignmentRole: {
      const DbFieldType t = ds_->Fields(field).DataType();
      const bool right = t == DbFieldType::Integer || t == DbFieldType::Float;
      return QVariant::fromValue(int((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    default:
      return QVariant();
  }
}

QVariant TDataSetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole || !ds_) return QVariant();
  if (orientation == Qt::Vertical) return section + 1;
  const int field = FieldOfColumn(section);
  if (field < 0) return QVariant();
  return QString::fromStdString(ds_->Fields(field).Label());
}

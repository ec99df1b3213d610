/*
 * Shows a connection query in a table view and keeps the two on the same row. Sort does the main
 * work: it reopens the query in the wanted order, finds the row to stand on and, on first use,
 * creates the model; header clicks call it again. Row changes in the view move the query's record,
 * from which Id and Number read.
 */
#include "app/reads/ConnectionGrid.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableView>

#include "app/reads/ReadTransfer.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSetModel.h"
#include "platform/db/Database.h"

namespace dortex::app {

TConnectionGrid::TConnectionGrid(TIBDatabase* db, QTableView* view, bool byMethod, QObject* parent)
    : QObject(parent), view_(view), byMethod_(byMethod) {
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->verticalHeader()->hide();
  // With no database query_ stays null: Sort then returns at once and HasRow is false.
  if (db) {
    trn_ = std::make_unique<TIBTransaction>(*db, std::vector<std::string>{"read", "read_committed", "rec_version"});
    query_ = std::make_unique<TIBQuery>(*trn_);
  }
  connect(view_->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int col) {
    if (!model_) return;
    // The column is told by its title, so these strings must equal the labels Sort gives the
    // fields. Passing method_ on keeps the filter.
    const QString title = model_->headerData(col, Qt::Horizontal).toString();
    if (title == "Потребитель")
      Sort(9, method_);
    else if (title == "Номер телефона")
      Sort(12, method_);
  });
}

// The model reads query_ and is a child of this object, so without the delete it would outlive
// query_. The query in turn goes before the transaction it was built on.
TConnectionGrid::~TConnectionGrid() {
  delete model_;
  query_.reset();
  trn_.reset();
}

void TConnectionGrid::Sort(int column, const std::string& method, int32_t devId) {
  if (!query_) return;
  sortColumn_ = column;
  method_ = method;
  try {
    // The ID is taken before Close, while the row can still be read.
    DbValue id;
    const bool had = query_->Active() && !query_->IsEmpty();
    if (had) id = query_->FieldByName("ID").Value();
    query_->Close();
    trn_->CommitRetaining();
    query_->SetSQL(ConnectionsSql(byMethod_, column));
    if (byMethod_) query_->ParamByName("METHOD") = method;
    query_->Open();
    for (int i = 0; i < query_->FieldCount(); ++i) query_->Fields(i).Visible = false;
    auto show = [this](const char* field, const char* title) {
      auto& f = query_->FieldByName(field);
      f.Visible = true;
      f.DisplayLabel = title;
    };
    show("DEV_PTR", "Потребитель");
    show("NUMBER", "Номер телефона");
    // A given devId, 0 included, wins over the earlier row.
    if (devId >= 0)
      query_->Locate("DEV_ID", DbValue(devId));
    else if (had)
      query_->Locate("ID", id);
    if (!model_) {
      model_ = new TDataSetModel(query_.get(), this);
      view_->setModel(model_);
      // The consumer 30 characters wide, the phone number 15.
      const int chars[2] = {30, 15};
      for (int c = 0; c < 2 && c < model_->columnCount(); ++c)
        view_->setColumnWidth(c, chars[c] * view_->fontMetrics().averageCharWidth());
      // setModel gives the view a new selection model, so this connection has to come after it.
      connect(view_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this](const QModelIndex& cur) {
        if (!cur.isValid() || !model_) return;
        model_->SetCurrentRow(cur.row());
        if (OnRowChanged) OnRowChanged();
      });
    } else {
      model_->Reload();
    }
    // selectRow can change the current row, so OnRowChanged may run inside Sort.
    if (!query_->IsEmpty()) view_->selectRow(query_->RecNo());
  } catch (const std::exception&) {
    // an unreadable connection list leaves the grid empty
  }
}

bool TConnectionGrid::HasRow() const {
  return query_ && query_->Active() && !query_->IsEmpty() && query_->RecNo() >= 0;
}

int32_t TConnectionGrid::Id() const { return HasRow() ? query_->FieldByName("ID").AsInteger() : 0; }

std::string TConnectionGrid::Number() const { return HasRow() ? query_->FieldByName("NUMBER").AsString() : ""; }

}  // namespace dortex::app

#include "app/journal/FormEvents.h"

#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

#include "platform/db/DataSetModel.h"

namespace {

// An event of several lines (a failure with its reason below it) on one
// line of the grid: the lines in order, empty ones dropped, each ended as a
// sentence.
QString OneLine(const QString& text) {
  QString line;
  for (const QString& part : text.split(QRegularExpression("[\\r\\n]+"), Qt::SkipEmptyParts)) {
    const QString p = part.trimmed();
    if (p.isEmpty()) continue;
    if (!line.isEmpty()) line += QString(".!?:;,").contains(line.back()) ? " " : ". ";
    line += p;
  }
  return line;
}

// The journal model: analyser entries in red; an event reads on one line,
// and its cell's tooltip holds it as written.
class EventsModel : public TDataSetModel {
 public:
  using TDataSetModel::TDataSetModel;
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::ForegroundRole && index.isValid()) {
      TIBQuery* ds = DataSet();
      TField* code = ds->FindField("ARCH_CODE");
      if (code && !ds->ValueAt(index.row(), code->Index()).IsNull()) return QColor(Qt::red);
      return QVariant();
    }
    if ((role == Qt::DisplayRole || role == Qt::ToolTipRole) && IsEvent(index)) {
      const QString text = TDataSetModel::data(index, Qt::DisplayRole).toString();
      return role == Qt::ToolTipRole ? text : OneLine(text);
    }
    return TDataSetModel::data(index, role);
  }

 private:
  bool IsEvent(const QModelIndex& index) const {
    const int f = index.isValid() ? FieldOfColumn(index.column()) : -1;
    return f >= 0 && DataSet()->Fields(f).FieldName() == "LOG_EVENT";
  }
};

// The end of a day as the journal's day questions take it.
constexpr double kDayEnd = 0.9999881796690308;

}  // namespace

TFormEvents::TFormEvents(TIBDatabase& db, QWidget* owner)
    : QDialog(owner),
      trnRead(db, {"read", "read_committed", "rec_version"}),
      trnWrite(db),
      qrEvents(trnRead),
      qrUtil(trnWrite) {
  setObjectName(QStringLiteral("FormEvents"));
  setWindowTitle(QStringLiteral("Журнал работы программы"));
  setProperty("helpKeyword", QStringLiteral("events"));
  setMinimumSize(700, 500);

  qrEvents.SetSQL(kDefaultSql);
  SetUpFields();

  dbGrid = new QTableView(this);
  dbGrid->setObjectName(QStringLiteral("dbGrid"));
  model_ = new EventsModel(&qrEvents, dbGrid);
  dbGrid->setModel(model_);
  dbGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  dbGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  dbGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dbGrid->setAlternatingRowColors(true);
  dbGrid->verticalHeader()->hide();

  btnOk = new QPushButton(QStringLiteral("OK"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setDefault(true);
  btnClear = new QPushButton(QStringLiteral("Очистить"), this);
  btnClear->setObjectName(QStringLiteral("btnClear"));
  btnClear->setVisible(false);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnClear);
  buttons->addStretch();
  buttons->addWidget(btnOk);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(dbGrid, 1);
  lay->addLayout(buttons);
  resize(800, 560);
}

TFormEvents::~TFormEvents() {
  dbGrid->setModel(nullptr);
  delete model_;
  model_ = nullptr;
}

void TFormEvents::SetUpFields() {
  struct Column {
    const char* field;
    const char* label;
    const char* format;
  } columns[] = {{"LOG_DATE", "Дата", "dd.mm.yy hh:nn"},
                 {"LOG_EVENT", "Событие", ""},
                 {"LOG_DEVICE", "Прибор", ""},
                 {"ARCH_CODE", "Данные", ""},
                 {"CURDAY", "Дата в приборе", ""}};
  // Display properties belong to the fields by name and survive Close/Open;
  // the fields exist once the data set has been opened.
  for (const auto& c : columns) {
    if (TField* f = qrEvents.FindField(c.field)) {
      f->DisplayLabel = c.label;
      if (*c.format) f->DisplayFormat = c.format;
    }
  }
  // LOG_ID and any other column stay hidden.
  for (int i = 0; i < qrEvents.FieldCount(); ++i) {
    TField& f = qrEvents.Fields(i);
    bool shown = false;
    for (const auto& c : columns) shown = shown || f.FieldName() == c.field;
    f.Visible = shown;
  }
  std::vector<std::string> order;
  for (const auto& c : columns) {
    if (qrEvents.FindField(c.field)) order.push_back(c.field);
  }
  if (qrEvents.Active()) qrEvents.SetFieldOrder(order);
}

void TFormEvents::FilterByDevice(int dev_id, double first, double last) {
  std::string sql = "SELECT * FROM log WHERE dev_id = :dev_id ";
  bool period = first != 0 && last != 0;
  if (period)
    sql += "AND curday BETWEEN :first_date AND :last_date ORDER BY log_date DESC, curday DESC";
  else
    sql += "ORDER BY log_date DESC, curday DESC";
  qrEvents.Close();
  qrEvents.SetSQL(sql);
  if (period) {
    qrEvents.ParamByName("first_date") = DbValue::Timestamp(first);
    qrEvents.ParamByName("last_date") = DbValue::Timestamp(last);
  }
  qrEvents.ParamByName("dev_id") = dev_id;
  btnClear->setVisible(true);
}

bool TFormEvents::HasEvents(int dev_id) {
  return AnyRow("SELECT FIRST (1) * FROM log WHERE dev_id = :dev_id", {{"dev_id", dev_id}});
}

bool TFormEvents::HasEventsOnDay(int dev_id, double first, double last) {
  if (first == 0 || last == 0) return HasEvents(dev_id);
  return AnyRow("SELECT FIRST (1) * FROM log WHERE dev_id = :dev_id AND curday >= :day_start AND curday <= :day_end",
                {{"dev_id", dev_id},
                 {"day_start", DbValue::Timestamp(std::floor(first))},
                 {"day_end", DbValue::Timestamp(last + kDayEnd)}});
}

// Whether the select returns a row; the question ends its transaction.
bool TFormEvents::AnyRow(const std::string& sql, const DbParams& params) {
  bool found = false;
  try {
    qrUtil.Close();
    qrUtil.SetSQL(sql);
    qrUtil.SetParams(params);
    qrUtil.Open();
    found = !qrUtil.IsEmpty();
  } catch (...) {
    qrUtil.Close();
    EndUtilTransaction();
    throw;
  }
  qrUtil.Close();
  EndUtilTransaction();
  return found;
}

// The window lives as long as the program: every question ends its
// transaction, so that the next one sees what was committed meanwhile.
void TFormEvents::EndUtilTransaction() {
  if (trnWrite.InTransaction()) trnWrite.Rollback();
}

void TFormEvents::ClearDevice(int dev_id) {
  try {
    qrUtil.Close();
    qrUtil.SetSQL("DELETE FROM log WHERE dev_id = :dev_id");
    qrUtil.ParamByName("dev_id") = dev_id;
    qrUtil.ExecSQL();
    trnWrite.Commit();
  } catch (...) {
    if (trnWrite.InTransaction()) trnWrite.Rollback();
    throw;
  }
}

void TFormEvents::FormShow() {
  // A fresh statement of the read-committed transaction sees every
  // committed entry.
  qrEvents.Open();
  SetUpFields();
  model_->Reload();
  dbGrid->resizeColumnsToContents();
  // The event column takes the rest of the width.
  for (int c = 0; c < model_->columnCount(); ++c) {
    int f = model_->FieldOfColumn(c);
    if (f >= 0 && qrEvents.Fields(f).FieldName() == "LOG_EVENT")
      dbGrid->horizontalHeader()->setSectionResizeMode(c, QHeaderView::Stretch);
  }
}

void TFormEvents::FormClose() {
  qrEvents.Close();
  if (trnRead.InTransaction()) trnRead.Rollback();
  qrEvents.SetSQL(kDefaultSql);
  btnClear->setVisible(false);
}

void TFormEvents::btnClearClick() {
  int dev_id = qrEvents.ParamByName("dev_id").AsInteger();
  qrEvents.Close();
  ClearDevice(dev_id);
  qrEvents.Open();
  model_->Reload();
}

void TFormEvents::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TFormEvents::done(int result) {
  FormClose();
  QDialog::done(result);
}

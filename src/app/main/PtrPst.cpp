/*
 * Edits the directory of energy consumers and suppliers in PTRPST and assigns one of each to a
 * device. TFormAddPtrPst opens a transaction in exec, writes posted rows and deletions into it,
 * commits on OK and rolls back in done otherwise. Its state_ goes from Inactive to Browse, to
 * Insert or Edit while a row is pending, and back to Browse through Reopen, which also brings ids_
 * in line with the active grid. TFormEditDev fills two lists from the same table, opens the
 * directory for either of them and turns the chosen names back into ids.
 */
#include "app/main/PtrPst.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/main/Messages.h"
#include "platform/gui/WindowFit.h"
#include "platform/db/Database.h"
#include "platform/db/DbHelpers.h"

namespace dortex::app {

namespace {
// The name's cell takes no more characters than PTRPST_NAME holds.
constexpr int kNameLength = 128;
// Changes nothing but the editor's length limit; the cast skips the limit if the base class
// returns no line edit.
class NameDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QWidget* w = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->setMaxLength(kNameLength);
    return w;
  }
};
}  // namespace

namespace {
const char* kNameLabel = "Потребитель (поставщик) энергоресурсов";
// With nowait a row locked by another transaction makes the statement fail at once, so the window
// does not hang.
const std::vector<std::string> kTrnParams = {"read_committed", "rec_version", "nowait"};

// The grid starts no editing by itself; a cell opens only when sbInsert or sbEdit calls editItem,
// so an open editor goes with a pending row.
QTableWidget* MakeGrid(const char* name, const char* title) {
  auto* g = new QTableWidget(0, 1);
  g->setObjectName(name);
  g->setHorizontalHeaderLabels({title});
  g->horizontalHeader()->setStretchLastSection(true);
  g->verticalHeader()->hide();
  g->setSelectionBehavior(QAbstractItemView::SelectRows);
  g->setSelectionMode(QAbstractItemView::SingleSelection);
  g->setEditTriggers(QAbstractItemView::NoEditTriggers);
  return g;
}

QToolButton* SpeedButton(const char* name, const QString& hint, const QString& text) {
  auto* b = new QToolButton;
  b->setObjectName(name);
  b->setToolTip(hint);
  b->setText(text);
  b->setAutoRaise(true);
  return b;
}
}  // namespace

// ---- TFormAddPtrPst ---------------------------------------------------------

TFormAddPtrPst::TFormAddPtrPst(TIBDatabase* db, QWidget* parent) : QDialog(parent), db_(db) {
  setObjectName("FormAddPtrPst");
  setWindowTitle("Потребители и поставщики энергоресурсов");
  setProperty("helpKeyword", QStringLiteral("ptrpst"));
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  setMinimumSize(460, 340);

  pgcPtrPst = new QTabWidget;
  dbgPtr = MakeGrid("dbgPtr", "Наименование потребителя энергоресурсов");
  dbgPst = MakeGrid("dbgPst", "Наименование поставщика энергоресурсов");
  pgcPtrPst->addTab(dbgPtr, "Потребители");
  pgcPtrPst->addTab(dbgPst, "Поставщики");

  sbInsertBtn = SpeedButton("sbInsert", "Добавить", "+");
  sbDeleteBtn = SpeedButton("sbDelete", "Удалить", "−");
  sbEditBtn = SpeedButton("sbEdit", "Редактировать", "✎");
  sbPostBtn = SpeedButton("sbPost", "Принять изменения", "✔");
  sbCancelBtn = SpeedButton("sbCancel", "Отменить изменения", "✖");
  dbFind = new QLineEdit;
  dbFind->setObjectName("dbFind");
  dbFind->setToolTip("Поиск потребителя/поставщика");
  auto* ok = new QPushButton("OK");
  ok->setObjectName("btnOk");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Отмена");
  cancel->setObjectName("btnCancel");

  auto* footer = new QHBoxLayout;
  for (auto* b : {sbInsertBtn, sbDeleteBtn, sbEditBtn, sbPostBtn, sbCancelBtn}) footer->addWidget(b);
  footer->addWidget(new QLabel("Поиск:"));
  footer->addWidget(dbFind, 1);
  footer->addWidget(ok);
  footer->addWidget(cancel);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(pgcPtrPst);
  lay->addLayout(footer);

  connect(sbInsertBtn, &QToolButton::clicked, this, &TFormAddPtrPst::sbInsert);
  connect(sbEditBtn, &QToolButton::clicked, this, &TFormAddPtrPst::sbEdit);
  connect(sbPostBtn, &QToolButton::clicked, this, [this] { sbPost(); });
  connect(sbCancelBtn, &QToolButton::clicked, this, &TFormAddPtrPst::sbCancel);
  connect(sbDeleteBtn, &QToolButton::clicked, this, &TFormAddPtrPst::sbDelete);
  connect(ok, &QPushButton::clicked, this, &TFormAddPtrPst::btnOkClick);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // A pending row is written to the page it was started on, or dropped if that fails, before the
  // new page is read. While the window is Inactive there is no transaction to read with.
  connect(pgcPtrPst, &QTabWidget::currentChanged, this, [this](int) {
    if (state_ == State::Inactive) return;
    if (state_ == State::Insert || state_ == State::Edit)
      if (!sbPost()) sbCancel();
    Reopen();
  });
  connect(dbFind, &QLineEdit::textEdited, this, &TFormAddPtrPst::Find);
  for (auto* g : {dbgPtr, dbgPst}) {
    // The view does not take ownership of a delegate, so the grid is made its parent.
    g->setItemDelegate(new NameDelegate(g));
    connect(g, &QTableWidget::cellDoubleClicked, this, [this](int, int) {
      if (chooser_ && state_ == State::Browse) btnOkClick();
    });
    // Enter in the name's cell posts the row (an empty name says so), Escape
    // cancels it; the editor has taken its text into the row by then.
    connect(g->itemDelegate(), &QAbstractItemDelegate::closeEditor, this,
            [this](QWidget*, QAbstractItemDelegate::EndEditHint hint) {
              // Enter arrives as SubmitModelCache and Escape as RevertModelCache; other hints,
              // such as the one on losing focus, leave the row pending. The timer puts off the
              // work until the view has closed its editor, because posting and cancelling both
              // rebuild the grid.
              if (state_ != State::Insert && state_ != State::Edit) return;
              if (hint == QAbstractItemDelegate::SubmitModelCache)
                QTimer::singleShot(0, this, [this] { sbPost(); });
              else if (hint == QAbstractItemDelegate::RevertModelCache)
                QTimer::singleShot(0, this, [this] { sbCancel(); });
            });
  }
  UpdateButtons();
}

TFormAddPtrPst::~TFormAddPtrPst() = default;

// 0 leaves only the consumers' page and 1 only the suppliers', both as a chooser in which a double
// click means OK. A negative flag shows both pages for plain editing.
void TFormAddPtrPst::ShowOnly(int flag) {
  chooser_ = flag >= 0;
  pgcPtrPst->setTabVisible(0, flag != 1);
  pgcPtrPst->setTabVisible(1, flag != 0);
}

// The transaction and the rows must be ready before the window appears.
int TFormAddPtrPst::exec() {
  FormShow();
  return QDialog::exec();
}

void TFormAddPtrPst::FormShow() {
  // One transaction spans the whole session, so posted rows can be seen here but are not final
  // until OK.
  trn_ = std::make_unique<TIBTransaction>(*db_, kTrnParams);
  state_ = State::Browse;
  // The state is already Browse, so without the block a page change would run the tab handler and
  // read the rows twice.
  QSignalBlocker block(pgcPtrPst);
  pgcPtrPst->setCurrentIndex(pgcPtrPst->isTabVisible(0) ? 0 : 1);
  Reopen();
}

// The page index is also the value of PTRPST_FLAG: 0 for consumers, 1 for suppliers.
int TFormAddPtrPst::ActiveFlag() const { return pgcPtrPst->currentIndex() == 1 ? 1 : 0; }
QTableWidget* TFormAddPtrPst::Grid() const { return ActiveFlag() == 1 ? dbgPst : dbgPtr; }

// Drops a pending row and reads the active page again. ids_ covers the active grid alone, which is
// why both grids are emptied. After a failed read the rows fetched so far stay, with ids_ matching
// them.
void TFormAddPtrPst::Reopen(int selectId) {
  ids_.clear();
  dbgPtr->setRowCount(0);
  dbgPst->setRowCount(0);
  auto* g = Grid();
  pendingRow_ = -1;
  pendingGrid_ = nullptr;
  state_ = State::Browse;
  try {
    TIBSQL q(*trn_);
    q.SetSQL("select * from PTRPST where (PTRPST_ID > 1) and (PTRPST_FLAG = :FLAG) order by PTRPST_NAME");
    q.ParamByName("FLAG") = ActiveFlag();
    for (q.ExecQuery(); !q.Eof(); q.Next()) {
      const int row = g->rowCount();
      g->insertRow(row);
      g->setItem(row, 0, new QTableWidgetItem(QString::fromStdString(q.FieldByName("PTRPST_NAME").AsString())));
      ids_.push_back(q.FieldByName("PTRPST_ID").AsInteger());
    }
  } catch (const std::exception& e) {
    ShowError(this, FailureText(e));
  }
  if (g->rowCount() > 0) {
    // Rows and ids_ share an index: with ids 12, 5, 9 a selectId of 5 selects row 1. An unknown id
    // selects row 0.
    const auto it = std::find(ids_.begin(), ids_.end(), selectId);
    g->setCurrentCell(it == ids_.end() ? 0 : static_cast<int>(it - ids_.begin()), 0);
  }
  UpdateButtons();
}

// The Post and Cancel buttons are enabled only while a row is pending, and keyPressEvent relies on
// that to decide what Enter and Escape do.
void TFormAddPtrPst::UpdateButtons() {
  const bool usable = state_ != State::Inactive;
  const bool browse = state_ == State::Browse;
  sbInsertBtn->setEnabled(usable);
  sbDeleteBtn->setEnabled(usable && browse && !ids_.empty());
  sbEditBtn->setEnabled(usable && browse && !ids_.empty());
  sbPostBtn->setEnabled(usable && !browse);
  sbCancelBtn->setEnabled(usable && !browse);
}

// The new row goes on top while ids_ stays as it was, so until the next Reopen row 1 belongs to
// ids_[0]. This is why editing and deleting demand the Browse state.
void TFormAddPtrPst::sbInsert() {
  if (state_ != State::Browse) return;
  auto* g = Grid();
  g->setFocus();
  g->insertRow(0);
  g->setItem(0, 0, new QTableWidgetItem());
  pendingRow_ = 0;
  pendingGrid_ = g;
  state_ = State::Insert;
  g->setCurrentCell(0, 0);
  g->editItem(g->item(0, 0));
  UpdateButtons();
}

void TFormAddPtrPst::sbEdit() {
  if (state_ != State::Browse || CurrentRow() < 0) return;
  auto* g = Grid();
  g->setFocus();
  pendingRow_ = CurrentRow();
  pendingGrid_ = g;
  // The id is kept from the start of the edit, so the update does not depend on which row is
  // current later.
  editId_ = ids_[pendingRow_];
  state_ = State::Edit;
  g->editItem(g->item(pendingRow_, 0));
  UpdateButtons();
}

void TFormAddPtrPst::SetPendingName(const QString& name) {
  if (pendingGrid_ && pendingRow_ >= 0) pendingGrid_->item(pendingRow_, 0)->setText(name);
}

// Returns true when nothing is pending, so callers can read true as leave to go on. After a false
// the state and the pending row are unchanged and the operator can correct the name.
bool TFormAddPtrPst::sbPost() {
  if (state_ != State::Insert && state_ != State::Edit) return true;
  // The page of the pending row (the operator may have switched pages since).
  auto* g = pendingGrid_ ? pendingGrid_ : Grid();
  const int flag = g == dbgPst ? 1 : 0;
  // Take the text of an open cell editor into the item.
  if (auto* ed = qobject_cast<QLineEdit*>(QApplication::focusWidget()))
    if (g->viewport()->isAncestorOf(ed)) g->item(pendingRow_, 0)->setText(ed->text());
  g->setCurrentCell(pendingRow_, 0);
  g->setFocus();
  const QString name = g->item(pendingRow_, 0)->text();
  if (name.isEmpty()) {
    ShowError(this, QString("Поле '%1' должно иметь значение.").arg(kNameLabel), "Ошибка");
    return false;
  }
  // Right for an edit; an insert replaces it with the generated id, so that Reopen can find the
  // row in its sorted place.
  int postedId = editId_;
  try {
    TIBSQL q(*trn_);
    if (state_ == State::Insert) {
      // Ids 0 and 1 are never listed (0 in a device means "none"), so a new
      // row takes the generator's next value above 1: the first name entered
      // into a new database is listed like every other.
      int64_t id = GenId(*trn_, "GNR_PTRPST");
      while (id <= 1) id = GenId(*trn_, "GNR_PTRPST");
      q.SetSQL(
          "insert into PTRPST (PTRPST_ID, PTRPST_FLAG, PTRPST_NAME) values (:PTRPST_ID, :PTRPST_FLAG, :PTRPST_NAME)");
      q.ParamByName("PTRPST_ID") = static_cast<long long>(id);
      postedId = static_cast<int>(id);
    } else {
      q.SetSQL("update PTRPST set PTRPST_FLAG = :PTRPST_FLAG, PTRPST_NAME = :PTRPST_NAME where PTRPST_ID = :OLD_ID");
      q.ParamByName("OLD_ID") = editId_;
    }
    q.ParamByName("PTRPST_FLAG") = flag;
    q.ParamByName("PTRPST_NAME") = name.toStdString();
    q.ExecQuery();
  } catch (const std::exception&) {
    return false;  // the row stays pending
  }
  // In its place in the sorted list, and the current row (what OK chooses).
  Reopen(postedId);
  return true;
}

// A pending row exists only in the grid, so reading the page again is enough to undo it.
void TFormAddPtrPst::sbCancel() {
  if (state_ != State::Insert && state_ != State::Edit) return;
  Reopen();
}

// The deletion stays in the open transaction: closing the window with Cancel brings the record
// back.
void TFormAddPtrPst::sbDelete() {
  const int row = CurrentRow();
  if (state_ != State::Browse || row < 0) return;
  if (!Confirm(this, "Удалить текущую запись?")) return;
  try {
    TIBSQL q(*trn_);
    q.SetSQL("delete from PTRPST where PTRPST_ID = :OLD_ID");
    q.ParamByName("OLD_ID") = ids_[row];
    q.ExecQuery();
  } catch (const std::exception&) {
    return;
  }
  Reopen();
}

// Posts a pending row first, which also makes it the current one, so ChosenName is the name just
// entered. An empty page gives an empty name.
void TFormAddPtrPst::btnOkClick() {
  if (state_ == State::Insert || state_ == State::Edit)
    if (!sbPost()) return;
  const int row = CurrentRow();
  ChosenName = row >= 0 ? Grid()->item(row, 0)->text() : QString();
  try {
    if (trn_ && trn_->InTransaction()) trn_->Commit();
  } catch (const std::exception& e) {
    // The changes are still pending in the transaction: the window stays
    // open with the error so the operator can try again or cancel.
    ShowError(this, "Изменения не сохранены:\n\n" + FailureText(e));
    return;
  }
  // The commit has to come before this, since accept leads to done, which rolls back a transaction
  // that is still active.
  accept();
}

// Both accept and reject end here, so the clean-up is in one place. After OK the transaction is
// already committed and there is nothing to roll back; after Cancel the session's posts and
// deletions are undone. Errors are swallowed so that the window still closes, and both pages are
// made visible for the next opening.
void TFormAddPtrPst::done(int r) {
  ShowOnly(-1);
  if (trn_) {
    try {
      if (trn_->InTransaction()) trn_->Rollback();
    } catch (const std::exception&) {
      try {
        if (trn_->InTransaction()) trn_->Rollback();
      } catch (const std::exception&) {
      }
    }
  }
  trn_.reset();
  state_ = State::Inactive;
  chooser_ = false;
  QDialog::done(r);
}

// While a row is pending, Enter and Escape act on the row. Passed on to QDialog they would press
// the default OK button or close the window; a second press, with nothing pending, does just that.
void TFormAddPtrPst::keyPressEvent(QKeyEvent* e) {
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && sbPostBtn->isEnabled()) {
    sbPost();
    return;
  }
  if (e->key() == Qt::Key_Escape && sbCancelBtn->isEnabled()) {
    sbCancel();
    return;
  }
  QDialog::keyPressEvent(e);
}

QStringList TFormAddPtrPst::Names() const {
  QStringList out;
  auto* g = Grid();
  for (int i = 0; i < g->rowCount(); ++i) out << g->item(i, 0)->text();
  return out;
}

int TFormAddPtrPst::CurrentRow() const { return Grid()->currentRow(); }
void TFormAddPtrPst::SetCurrentRow(int row) { Grid()->setCurrentCell(row, 0); }
// A real change of page runs the tab handler, which settles a pending row and loads the page.
void TFormAddPtrPst::SetPage(int flag) { pgcPtrPst->setCurrentIndex(flag == 1 ? 1 : 0); }

// Moves to the first row that begins with the text, whatever the case of the letters: "ga" stops
// at "Gamma", "gas" goes on to "Gas plant". Without a match the current row stays. A pending row
// blocks the search, which would move away from it.
void TFormAddPtrPst::Find(const QString& text) {
  if (text.isEmpty() || state_ != State::Browse) return;
  auto* g = Grid();
  for (int i = 0; i < g->rowCount(); ++i)
    if (g->item(i, 0)->text().startsWith(text, Qt::CaseInsensitive)) {
      g->setCurrentCell(i, 0);
      return;
    }
}

// ---- TFormEditDev ------------------------------------------------------------

TFormEditDev::TFormEditDev(QWidget* parent) : QDialog(parent) {
  setObjectName("FormEditDev");
  setWindowTitle("Параметры прибора");
  setProperty("helpKeyword", QStringLiteral("ptrpst"));
  // A title without buttons: the dialog ends through OK or Cancel.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  cbPtr = new QComboBox;
  cbPtr->setObjectName("cbPtr");
  cbPst = new QComboBox;
  cbPst->setObjectName("cbPst");
  edtNotes = new QLineEdit;
  edtNotes->setObjectName("edtNotes");
  edtNotes->setMaxLength(128);
  auto* btnPtr = new QPushButton("...");
  btnPtr->setObjectName("btnPtr");
  auto* btnPst = new QPushButton("...");
  btnPst->setObjectName("btnPst");
  for (auto* b : {btnPtr, btnPst}) {
    // Otherwise Enter on a focused "..." button would open the directory instead of pressing OK.
    b->setAutoDefault(false);
    b->setFixedWidth(30);
  }
  connect(btnPtr, &QPushButton::clicked, this, [this] { btnPtrPstClick(0); });
  connect(btnPst, &QPushButton::clicked, this, [this] { btnPtrPstClick(1); });
  // Both lists open when the operator types in them; the consumer list also
  // picks its item by the typed character itself (below).
  for (QComboBox* box : {cbPtr, cbPst}) box->installEventFilter(this);
  // An open list takes the key presses in its view, not in the combo box, so the view needs the
  // filter too.
  cbPtr->view()->installEventFilter(this);

  auto* form = new QFormLayout;
  auto* rowPtr = new QHBoxLayout;
  rowPtr->addWidget(cbPtr, 1);
  rowPtr->addWidget(btnPtr);
  auto* rowPst = new QHBoxLayout;
  rowPst->addWidget(cbPst, 1);
  rowPst->addWidget(btnPst);
  form->addRow("Потребитель:", rowPtr);
  form->addRow("Поставщик:", rowPst);
  form->addRow("Примечание:", edtNotes);
  auto* ok = new QPushButton("OK");
  ok->setObjectName("BitBtn1");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Отмена");
  cancel->setObjectName("BitBtn2");
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(form);
  lay->addLayout(buttons);
  resize(420, sizeHint().height());
  dortex::FitToContent(this);
}

TFormEditDev::~TFormEditDev() = default;

// The first entry, meaning none, is in the box but not in the list, so list[i] is box item i + 1.
// The box ends on that first entry, and the caller restores a choice afterwards. Errors pass to
// the caller.
void TFormEditDev::Fill(int flag) {
  auto& list = flag == 0 ? ptr_ : pst_;
  auto* box = flag == 0 ? cbPtr : cbPst;
  list.clear();
  box->clear();
  box->addItem(flag == 0 ? "Нет потребителя" : "Нет поставщика");
  TIBSQL q(*trn_);
  q.SetSQL("select * from PTRPST where (PTRPST_ID > 1) and (PTRPST_FLAG = :FLAG) order by PTRPST_NAME");
  q.ParamByName("FLAG") = flag;
  for (q.ExecQuery(); !q.Eof(); q.Next()) {
    list.emplace_back(q.FieldByName("PTRPST_ID").AsInteger(), q.FieldByName("PTRPST_NAME").AsString());
    box->addItem(QString::fromStdString(list.back().second));
  }
  box->setCurrentIndex(0);
}

// An id that is not in its list leaves the box on the "none" entry. With ids 12 and 9 in ptr_, a
// PTR_ID of 9 is found at i = 1 and selects item 2.
int TFormEditDev::Execute(TEditDevResult& result, TIBDatabase* db, bool show) {
  try {
    db_ = db;
    trn_ = std::make_unique<TIBTransaction>(*db, std::vector<std::string>{"read_committed", "rec_version", "nowait"});
    Fill(0);
    Fill(1);
    for (size_t i = 0; i < ptr_.size(); ++i)
      if (ptr_[i].first == result.PTR_ID) cbPtr->setCurrentIndex(static_cast<int>(i) + 1);
    for (size_t i = 0; i < pst_.size(); ++i)
      if (pst_[i].first == result.PST_ID) cbPst->setCurrentIndex(static_cast<int>(i) + 1);
    edtNotes->setText(QString::fromStdString(result.DEV_NOTES));
    // Without show the form is only filled: Finish is not run here, and the transaction stays
    // open.
    if (!show) return QDialog::Accepted;
    const int r = exec();
    // Filled in after Cancel as well, so the return code is what tells the caller whether to use
    // it.
    result = Finish();
    return r;
  } catch (const std::exception&) {
    if (isVisible()) reject();
    return QDialog::Rejected;
  }
}

// Looks up the names shown in the boxes. The "none" entry is in neither list, so for it the id
// keeps the default of TEditDevResult.
TEditDevResult TFormEditDev::Finish() {
  TEditDevResult r;
  const std::string ptr = cbPtr->currentText().toStdString();
  const std::string pst = cbPst->currentText().toStdString();
  for (const auto& [id, name] : ptr_)
    if (name == ptr) {
      r.PTR_ID = id;
      break;
    }
  for (const auto& [id, name] : pst_)
    if (name == pst) {
      r.PST_ID = id;
      break;
    }
  r.DEV_NOTES = edtNotes->text().toStdString();
  try {
    // This form only reads through its transaction, so a failed commit loses no data and the
    // result is still returned.
    if (trn_ && trn_->InTransaction()) trn_->Commit();
  } catch (const std::exception&) {
  }
  return r;
}

// The tag is 0 for the consumer and 1 for the supplier, as in ShowOnly and Fill. Leaving the
// directory without OK keeps the present choice. After OK only the list of that tag is read again,
// and the other box is not touched.
void TFormEditDev::btnPtrPstClick(int tag) {
  if (!Directory) return;
  Directory->ShowOnly(tag);
  if (Directory->exec() != QDialog::Accepted) return;
  if (OnDirectoryChanged) OnDirectoryChanged();
  try {
    if (trn_ && trn_->InTransaction()) trn_->Commit();
    Fill(tag);
  } catch (const std::exception& e) {
    ShowError(this, FailureText(e));
    return;
  }
  auto* box = tag == 0 ? cbPtr : cbPst;
  // Fill has put the box back on "none", and it stays there if the chosen name is not found.
  const int i = box->findText(Directory->ChosenName, Qt::MatchExactly);
  if (i >= 0) box->setCurrentIndex(i);
}

bool TFormEditDev::eventFilter(QObject* obj, QEvent* e) {
  const bool consumer = obj == cbPtr || obj == cbPtr->view();
  if (e->type() != QEvent::KeyPress || !(consumer || obj == cbPst)) return QDialog::eventFilter(obj, e);
  const auto* key = static_cast<QKeyEvent*>(e);
  const QString t = key->text();
  // Arrows, Enter and shortcuts with Ctrl or Alt keep their usual effect; only a single printable
  // character goes further.
  if (t.size() != 1 || !t[0].isPrint() || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
    return QDialog::eventFilter(obj, e);
  QComboBox* box = consumer ? cbPtr : cbPst;
  const bool open = box->view()->isVisible();
  if (!consumer) {
    // The supplier list searches as lists do; it opens first.
    if (!open)
      QTimer::singleShot(0, box, [box] {
        // Opens after the present key press has been handled, and checks again because the list
        // may have opened by then.
        if (!box->view()->isVisible()) box->showPopup();
      });
    // The key is not consumed, so the box still runs its own search with it.
    return false;
  }
  // The consumer: the first item that begins with exactly the typed
  // character (a capital is not its small letter); no other search.
  for (int i = 0; i < box->count(); ++i) {
    const QString item = box->itemText(i);
    // With the items "Альфа" and "альфа", typing "а" picks the second.
    if (!item.isEmpty() && item[0] == t[0]) {
      box->setCurrentIndex(i);
      // The highlight in an open list is separate from the box's current item and has to be moved
      // as well.
      if (open) box->view()->setCurrentIndex(box->model()->index(i, box->modelColumn()));
      break;
    }
  }
  if (!open) box->showPopup();
  // The key is consumed even without a match, so that the box's built-in search cannot move the
  // choice.
  return true;
}

}  // namespace dortex::app

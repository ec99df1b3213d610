/*
 * Shows the modem names found in the system beside those registered in MODEMS, and lets the
 * operator register, replace or delete them. A click handler gets an answer text from one of two
 * small dialogs, Exec turns it into one committed statement, and ReopenModemQueries reads the
 * table again, rebuilds the grid and calls OnModemsChanged. Grid row i and modems_[i] describe the
 * same modem. The dialogs answer with names, not ids, and two fixed texts stand for a new modem
 * and a free one.
 */
#include "app/main/Modems.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/main/Messages.h"
#include "runtime/TextUtil.h"
#include "platform/db/Database.h"

namespace dortex::app {

namespace {
// Serves as an answer as well as a word: TFormRegistryModem returns it and RegisterModem compares
// with it, so both must use this constant.
const char* kNewModem = "Новый";
// The first entry of the deletion dialog; MoveConnections recognises it by this text and stores 0
// as the modem id.
const char* kAnyModem = "Любой свободный модем";

// The box starts without a parent; the dialog owns it once it is added to the dialog's layout.
QDialogButtonBox* OkCancel(QDialog* d) {
  auto* b = new QDialogButtonBox;
  b->addButton("OK", QDialogButtonBox::AcceptRole)->setObjectName("btnOk");
  b->addButton("Отмена", QDialogButtonBox::RejectRole)->setObjectName("btnCancel");
  QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return b;
}
}  // namespace

std::vector<RegisteredModem> ReadRegisteredModems(TIBDatabase& db) {
  std::vector<RegisteredModem> out;
  TIBTransaction trn(db, {"read", "read_committed", "rec_version"});
  TIBSQL q(trn);
  q.SetSQL(
      "select M.ID, M.NAME,M.INSTALLED, (select count(*) from CONNECTPARAMS CP where CP.MODEM_ID=M.ID) AS CON_COUNT "
      "from MODEMS M");
  // Fields are read by position, so the order of the select's columns must follow the members of
  // RegisteredModem.
  for (q.ExecQuery(); !q.Eof(); q.Next())
    out.push_back({q.Field(0).AsInteger(), q.Field(1).AsString(), q.Field(2).AsInteger() != 0, q.Field(3).AsInteger()});
  trn.Commit();
  return out;
}

// ---- TFormRegistryModem --------------------------------------------------------

TFormRegistryModem::TFormRegistryModem(QWidget* parent) : QDialog(parent) {
  setObjectName("FormRegistryModem");
  setWindowTitle("Регистрация модема");
  auto* grp = new QGroupBox("Метод регистрации модема");
  rbNewModem = new QRadioButton("Новый модем");
  rbNewModem->setObjectName("rbNewModem");
  rbNewModem->setChecked(true);
  rbReplaceModem = new QRadioButton("Заменить существующий");
  rbReplaceModem->setObjectName("rbReplaceModem");
  cbModems = new QComboBox;
  cbModems->setObjectName("cbModems");
  auto* g = new QVBoxLayout(grp);
  g->addWidget(rbNewModem);
  g->addWidget(rbReplaceModem);
  g->addWidget(cbModems);
  // The activated signal comes only from the operator's own choice, so filling the list in Execute
  // does not switch the method to replacement.
  connect(cbModems, qOverload<int>(&QComboBox::activated), this, [this](int) { rbReplaceModem->setChecked(true); });
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(grp);
  lay->addWidget(OkCancel(this));
}

// The dialog is reused, and the method chosen last time stays checked. With no registered modems
// there is nothing to replace, so the choice is forced to a new modem and the other button is
// disabled.
int TFormRegistryModem::Execute(const QString& caption, const std::vector<RegisteredModem>& modems,
                                QString& answer) {
  setWindowTitle(caption);
  cbModems->clear();
  for (const auto& m : modems) cbModems->addItem(QString::fromStdString(m.name));
  if (modems.empty()) rbNewModem->setChecked(true);
  rbReplaceModem->setEnabled(!modems.empty());
  const int r = exec();
  if (r != QDialog::Accepted)
    answer.clear();
  else
    answer = rbNewModem->isChecked() ? QString(kNewModem) : cbModems->currentText();
  return r;
}

// ---- TFormDeleteModem ------------------------------------------------------------

TFormDeleteModem::TFormDeleteModem(QWidget* parent) : QDialog(parent) {
  setObjectName("FormDeleteModem");
  setWindowTitle("Подтвердите");
  auto* grp = new QGroupBox("Выбор нового модема взамен удаляемого");
  cbModems = new QComboBox;
  cbModems->setObjectName("cbModems");
  auto* g = new QVBoxLayout(grp);
  g->addWidget(new QLabel("Список модемов"));
  g->addWidget(cbModems);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(grp);
  lay->addWidget(OkCancel(this));
}

// Offers only modems that can take over: installed ones other than the modem named. With A and C
// installed and B not, a call for A lists the free-modem entry and C.
int TFormDeleteModem::Execute(const QString& name, const std::vector<RegisteredModem>& modems, QString& answer) {
  cbModems->clear();
  cbModems->addItem(kAnyModem);
  for (const auto& m : modems)
    if (m.installed && QString::fromStdString(m.name) != name) cbModems->addItem(QString::fromStdString(m.name));
  cbModems->setCurrentIndex(0);
  const int r = exec();
  answer = r == QDialog::Accepted ? cbModems->currentText() : QString();
  return r;
}

// ---- TFormModems ------------------------------------------------------------------

TFormModems::TFormModems(TIBDatabase* db, std::vector<std::string> systemModems, QWidget* parent,
                         TFormRegistryModem* registry, TFormDeleteModem* deleting)
    : QDialog(parent), db_(db), system_(std::move(systemModems)) {
  setObjectName("FormModems");
  setWindowTitle("Модемы");
  resize(640, 360);
  auto* left = new QGroupBox("Найденные в системе");
  listModems = new QListWidget;
  listModems->setObjectName("listModems");
  (new QVBoxLayout(left))->addWidget(listModems);
  auto* right = new QGroupBox("Зарегистрированные в программе");
  dbgModems = new QTableWidget(0, 1);
  dbgModems->setObjectName("dbgModems");
  dbgModems->setHorizontalHeaderLabels({"Название модема"});
  dbgModems->horizontalHeader()->setStretchLastSection(true);
  dbgModems->verticalHeader()->hide();
  dbgModems->setSelectionBehavior(QAbstractItemView::SelectRows);
  dbgModems->setSelectionMode(QAbstractItemView::SingleSelection);
  dbgModems->setEditTriggers(QAbstractItemView::NoEditTriggers);
  (new QVBoxLayout(right))->addWidget(dbgModems);

  auto button = [](const char* name, const char* hint, const char* text) {
    auto* b = new QToolButton;
    b->setObjectName(name);
    b->setToolTip(hint);
    b->setText(text);
    b->setAutoRaise(true);
    return b;
  };
  btnAddModems = button("btnAddModems", "Добавить все модемы", ">>");
  btnAddModem = button("btnAddModem", "Добавить выбранный модем", ">");
  btnDeleteModem = button("btnDeleteModem", "Удалить выбранный модем", "<");
  btnRepairModem = button("btnRepairModem", "Заменить проблемный модем", "↺");
  auto* mid = new QVBoxLayout;
  mid->addStretch();
  for (auto* b : {btnAddModems, btnAddModem, btnDeleteModem, btnRepairModem}) mid->addWidget(b);
  mid->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(left, 1);
  top->addLayout(mid);
  top->addWidget(right, 1);
  auto* lay = new QVBoxLayout(this);
  lay->addLayout(top);
  lay->addWidget(OkCancel(this));

  // Dialogs passed in stay with the caller and must outlive their use here; those made here are
  // children of this window and are deleted with it.
  FormRegistryModem = registry ? registry : new TFormRegistryModem(this);
  FormDeleteModem = deleting ? deleting : new TFormDeleteModem(this);
  connect(btnAddModems, &QToolButton::clicked, this, &TFormModems::btnAddModemsClick);
  connect(btnAddModem, &QToolButton::clicked, this, &TFormModems::btnAddModemClick);
  connect(btnDeleteModem, &QToolButton::clicked, this, &TFormModems::btnDeleteModemClick);
  connect(btnRepairModem, &QToolButton::clicked, this, &TFormModems::btnRepairModemClick);
  connect(dbgModems, &QTableWidget::currentCellChanged, this, [this] { UpdateButtons(); });
  // OnModemsChanged is still empty during construction, so this first load notifies nobody.
  FormActivate();
  ReopenModemQueries();
}

TFormModems::~TFormModems() = default;

void TFormModems::Reload(std::vector<std::string> systemModems) {
  system_ = std::move(systemModems);
  FormActivate();
  ReopenModemQueries();
}

void TFormModems::FormActivate() {
  listModems->clear();
  for (const auto& n : system_) listModems->addItem(QString::fromStdString(n));
}

// The current row is noted first, because emptying the grid loses it. If the last of five modems
// is deleted, keep is 4 and four modems remain, so the clamp gives row 3; without a current row,
// -1 becomes 0.
void TFormModems::ReopenModemQueries() {
  const int keep = CurrentModem();
  modems_ = ReadRegisteredModems(*db_);
  dbgModems->setRowCount(0);
  for (size_t i = 0; i < modems_.size(); ++i) {
    auto* item = new QTableWidgetItem(QString::fromStdString(modems_[i].name));
    if (!modems_[i].installed) item->setForeground(Qt::red);  // no longer in the system
    dbgModems->insertRow(static_cast<int>(i));
    dbgModems->setItem(static_cast<int>(i), 0, item);
  }
  // An empty register is skipped because the clamp's upper bound would be -1, below its lower
  // bound, which std::clamp does not allow.
  if (!modems_.empty()) SetCurrentModem(std::clamp(keep, 0, static_cast<int>(modems_.size()) - 1));
  UpdateButtons();
  if (OnModemsChanged) OnModemsChanged();
}

int TFormModems::CurrentModem() const { return dbgModems->currentRow(); }
// The buttons are updated directly as well, since setting the row that is already current raises
// no signal.
void TFormModems::SetCurrentModem(int row) {
  dbgModems->setCurrentCell(row, 0);
  UpdateButtons();
}

// Can run while the grid is being rebuilt, when its row count and modems_ differ, so the row is
// checked against modems_ before it is used as an index. Repair is offered only for a modem that
// is no longer installed.
void TFormModems::UpdateButtons() {
  const int row = CurrentModem();
  const bool on = row >= 0 && row < static_cast<int>(modems_.size());
  btnDeleteModem->setEnabled(on);
  btnRepairModem->setEnabled(on && !modems_[row].installed);
}

// Each call is a transaction of its own, so a statement is permanent before the next one starts.
// With nowait a lock held by someone else raises an error at once instead of blocking the window.
// On an exception the commit is not reached and the handler that called shows the message.
void TFormModems::Exec(const std::string& sql, const std::vector<std::pair<std::string, std::string>>& text,
                       const std::vector<std::pair<std::string, int32_t>>& ints) {
  TIBTransaction trn(*db_, {"read_committed", "rec_version", "nowait"});
  TIBSQL q(trn);
  q.SetSQL(sql);
  for (const auto& [k, v] : text) q.ParamByName(k) = v;
  for (const auto& [k, v] : ints) q.ParamByName(k) = v;
  q.ExecQuery();
  trn.Commit();
}

// A name already registered is skipped without a question, so adding the whole list can be
// repeated. The check uses modems_, which is read again after each registration, so a name that
// occurs twice in the system list is asked about once if the first is accepted.
void TFormModems::RegisterModem(const QString& name) {
  for (const auto& m : modems_)
    if (EqualsNoCase(m.name, name.toStdString())) return;
  QString answer;
  if (FormRegistryModem->Execute(name, modems_, answer) != QDialog::Accepted) return;
  if (answer == kNewModem)
    Exec("insert into MODEMS (NAME, INSTALLED) values (:NAME, 1)", {{"NAME", name.toStdString()}}, {});
  else if (!answer.isEmpty())
    Exec("update MODEMS set NAME = :NAME, INSTALLED = 1 where NAME = :OLD",
         {{"NAME", name.toStdString()}, {"OLD", answer.toStdString()}}, {});
  ReopenModemQueries();
}

// A failing statement ends the handler with one message; the modems
// registered before it stay.
void TFormModems::btnAddModemsClick() {
  try {
    // Cancelling the dialog for one modem ends only that call; the loop goes on to the next name.
    for (int i = 0; i < listModems->count(); ++i) RegisterModem(listModems->item(i)->text());
  } catch (const std::exception& e) {
    ShowError(this, FailureText(e));
  }
}

void TFormModems::btnAddModemClick() {
  try {
    if (auto* item = listModems->currentItem()) RegisterModem(item->text());
  } catch (const std::exception& e) {
    ShowError(this, FailureText(e));
  }
}

// For the free-modem answer newId stays 0. With oldId 7 each connection that held 7 then holds 0;
// with the name of modem 3 it holds 3.
void TFormModems::MoveConnections(int32_t oldId, const QString& answer) {
  int32_t newId = 0;
  if (answer != kAnyModem)
    for (const auto& m : modems_)
      if (EqualsNoCase(m.name, answer.toStdString())) {
        newId = m.id;
        break;
      }
  Exec("update CONNECTPARAMS set MODEM_ID = :NEW_ID where MODEM_ID = :OLD_ID", {},
       {{"NEW_ID", newId}, {"OLD_ID", oldId}});
}

void TFormModems::btnDeleteModemClick() {
  const int row = CurrentModem();
  if (row < 0 || row >= static_cast<int>(modems_.size())) return;
  // A copy, because the dialogs below run their own event loops and modems_ is replaced whenever
  // the register is read again.
  const RegisteredModem m = modems_[row];
  try {
    // A modem without connections is deleted without a question. Otherwise the operator confirms
    // first and then names the successor; leaving either step returns before anything is written.
    if (m.conCount > 0) {
      if (!Confirm(this, QString("Удаляемый модем содержится в %1 соединениях").arg(m.conCount),
                   "Подтвердите удаление"))
        return;
      QString answer;
      if (FormDeleteModem->Execute(QString::fromStdString(m.name), modems_, answer) != QDialog::Accepted) return;
      // Connections move before the row goes, so that none is left pointing to a deleted modem.
      MoveConnections(m.id, answer);
    }
    Exec("delete from MODEMS where ID = :ID", {}, {{"ID", m.id}});
  } catch (const std::exception& e) {
    ShowError(this, FailureText(e));
  }
  // Runs after an error too: the move is committed separately and may have changed the connection
  // counts before the delete failed.
  ReopenModemQueries();
}

// Replaces a modem that has gone from the system by moving its connections to the chosen one and
// deleting its row. The choice dialog is the only question here, and it appears even when the
// modem has no connections.
void TFormModems::btnRepairModemClick() {
  const int row = CurrentModem();
  if (row < 0 || row >= static_cast<int>(modems_.size())) return;
  const RegisteredModem m = modems_[row];
  QString answer;
  if (FormDeleteModem->Execute(QString::fromStdString(m.name), modems_, answer) != QDialog::Accepted) return;
  try {
    MoveConnections(m.id, answer);
    Exec("delete from MODEMS where ID = :ID", {}, {{"ID", m.id}});
  } catch (const std::exception& e) {
    ShowError(this, FailureText(e));
  }
  ReopenModemQueries();
}

}  // namespace dortex::app

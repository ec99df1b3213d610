/*
 * Puts a window over the register of databases: a list with one row per entry, buttons and dropped
 * files that change the register, and a dialog that builds a connection string. A row number is
 * also the index of the entry in TdmData, so a handler takes the selected row, passes it to
 * TdmData and then brings the list into line with the register. TdmData reports failures by
 * throwing, and the handlers turn these into message boxes. The name box, the copy and connection
 * dialogs and the start of Dortex go through function members which the constructor fills and a
 * caller can replace. Activating the window rebuilds the list from the register.
 */
#include "tools/DortexDb/Databases.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QShowEvent>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>

#include "common/ui/SimpleProgress.h"
#include "platform/gui/WindowFit.h"
#include "runtime/process/StartProgram.h"

namespace dortex::dbm {

namespace {

// Both conversions use UTF-8, so Cyrillic names and paths survive the way from the register to the
// widgets and back.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

const char* const kHelpKeyword = "work_db";
const char* const kNoConnection = "Невозможно установить соединение с БД:\n";

// Files the register takes when dropped: the database files of the suite.
bool IsDatabaseFileName(const QString& file) { return QFileInfo(file).suffix().toUpper() == "GDB"; }

}  // namespace

// Gives the boxes of both windows the same caption. Callers that ask a question pass the refusing
// answer (Cancel or No) as the default and compare the result with the agreeing one, so any other
// answer changes nothing.
BoxAnswer ShowMessage(BoxKind kind, const QString& text, BoxButtons buttons, BoxAnswer defaultAnswer) {
  BoxRequest r;
  r.text = S(text);
  r.caption = kAppTitle;
  r.kind = kind;
  r.buttons = buttons;
  r.defaultAnswer = defaultAnswer;
  return ShowBox(r);
}

// ---- connection dialog ------------------------------------------------------------

TfrmDbConnect::TfrmDbConnect(TdmData& data, QWidget* owner) : QDialog(owner), data_(data) {
  setWindowTitle("Подключение базы данных");
  rbLocal = new QRadioButton("Локальный путь к базе данных", this);
  edtLocalPath = new QLineEdit(this);
  btnLocalBrowse = new QPushButton("Обзор...", this);
  rbRemote = new QRadioButton("Сетевой путь к базе данных", this);
  edtRemoteHost = new QLineEdit(this);
  edtRemotePath = new QLineEdit(this);
  btnTestConnection = new QPushButton("Проверка соединения", this);
  btnOk = new QPushButton("Принять", this);
  btnCancel = new QPushButton("Отмена", this);
  // Enter in one of the text fields then accepts the dialog; with no default set, QDialog would
  // pick another of its push buttons for that key.
  btnOk->setDefault(true);

  auto* grid = new QGridLayout(this);
  grid->addWidget(rbLocal, 0, 0, 1, 3);
  grid->addWidget(new QLabel("Путь к файлу:", this), 1, 0);
  grid->addWidget(edtLocalPath, 1, 1);
  grid->addWidget(btnLocalBrowse, 1, 2);
  grid->addWidget(rbRemote, 2, 0, 1, 3);
  grid->addWidget(new QLabel("Имя удаленного компьютера:", this), 3, 0);
  grid->addWidget(edtRemoteHost, 3, 1, 1, 2);
  grid->addWidget(new QLabel("Путь к файлу:", this), 4, 0);
  grid->addWidget(edtRemotePath, 4, 1, 1, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnTestConnection);
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  grid->addLayout(buttons, 5, 0, 1, 3);
  // The height comes from the layout and the width is at least 460: a hint of 380 x 190 becomes
  // 460 x 190, and one of 500 x 190 stays as it is.
  setFixedSize(sizeHint().expandedTo(QSize(460, 0)));

  connect(rbLocal, &QRadioButton::clicked, this, [this] { rbLocalClick(); });
  connect(rbRemote, &QRadioButton::clicked, this, [this] { rbRemoteClick(); });
  connect(btnLocalBrowse, &QPushButton::clicked, this, [this] { btnLocalBrowseClick(); });
  connect(btnTestConnection, &QPushButton::clicked, this, [this] { btnTestConnectionClick(); });
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // setChecked does not emit clicked, so the handler is called by hand to grey out the network
  // fields at the start.
  rbLocal->setChecked(true);
  rbLocalClick();
}

// Decides by the checked radio button, not by which fields hold text, because the fields of the
// other choice keep what was typed. A blank field that is needed gives an empty string, and Accept
// closes the dialog in that case too, so callers must expect one.
std::string TfrmDbConnect::GetDatabasePath() const {
  if (rbLocal->isChecked()) {
    // Text with a colon is kept as typed, so "localhost:/base/a.gdb" is left alone. Without a
    // colon a relative path is completed: "base/a.gdb" typed while the current folder is /home/u
    // becomes "/home/u/base/a.gdb".
    const QString path = edtLocalPath->text().trimmed();
    if (path.isEmpty()) return {};
    // A relative path would depend on the folder the program runs in.
    return S(path.contains(':') || QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
  }
  // The path belongs to the other computer, so it is not made absolute here: host "server" and
  // path "/base/a.gdb" give "server:/base/a.gdb".
  if (rbRemote->isChecked()) {
    const QString host = edtRemoteHost->text().trimmed();
    const QString path = edtRemotePath->text().trimmed();
    if (host.isEmpty() || path.isEmpty()) return {};
    return S(host + ":" + path);
  }
  return {};
}

void TfrmDbConnect::rbLocalClick() {
  edtLocalPath->setEnabled(true);
  btnLocalBrowse->setEnabled(true);
  edtRemoteHost->setEnabled(false);
  edtRemotePath->setEnabled(false);
}

void TfrmDbConnect::rbRemoteClick() {
  edtLocalPath->setEnabled(false);
  btnLocalBrowse->setEnabled(false);
  edtRemoteHost->setEnabled(true);
  edtRemotePath->setEnabled(true);
}

void TfrmDbConnect::btnLocalBrowseClick() {
  const QString file =
      QFileDialog::getOpenFileName(this, "Выбор базы данных", QString(), "Файлы баз данных (*.gdb)");
  // Cancelling the file dialog gives an empty string, and the path typed before then stays.
  if (!file.isEmpty()) edtLocalPath->setText(file);
}

// Collects the failure text instead of showing it at once, so the dialog is enabled and the cursor
// restored before a message box opens. An empty text at the end means the connection succeeded.
void TfrmDbConnect::btnTestConnectionClick() {
  const std::string path = GetDatabasePath();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  setEnabled(false);
  QString failure;
  try {
    data_.TestConnection(path);
  } catch (const EDatabaseInUse& e) {
    failure = QString::fromUtf8(e.what());
  } catch (const EIBError& e) {
    failure = kNoConnection + QString::fromUtf8(e.what());
  } catch (const std::exception& e) {
    failure = QString::fromUtf8(e.what());
  }
  setEnabled(true);
  QApplication::restoreOverrideCursor();
  if (failure.isEmpty())
    ShowMessage(BoxKind::Information, "Соединение с БД успешно установлено.");
  else
    ShowMessage(BoxKind::Error, failure);
}

// Keys other than F1 must reach QDialog, which handles Enter and Escape.
void TfrmDbConnect::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    ShowHelp(data_.ExeDir(), kHelpKeyword);
    return;
  }
  QDialog::keyPressEvent(e);
}

// ---- list window ---------------------------------------------------------------------

TfrmDatabases::TfrmDatabases(TdmData& data, QWidget* parent) : QWidget(parent), data_(data) {
  setWindowTitle(kAppTitle);
  // Replaces the whole set of window flags; the maximize button is left out because the window has
  // a fixed size. Changing flags hides a widget that is already visible, so this belongs before
  // the first show.
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint);
  setAcceptDrops(true);
  // The name box and the other dialogs open with their whole title.
  dortex::FitWindowsOnShow(this);

  lstDb = new QListWidget(this);
  lstDb->setSelectionMode(QAbstractItemView::SingleSelection);
  // The list receives the keys while it has the focus, so Delete is caught in eventFilter before
  // the list sees it.
  lstDb->installEventFilter(this);
  Panel1 = new QWidget(this);
  // Each button runs the handler named after it.
  auto button = [this](const char* text, void (TfrmDatabases::*handler)()) {
    auto* b = new QPushButton(text, Panel1);
    // The member pointer is captured by value, since the click comes long after this call has
    // returned.
    connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
    return b;
  };
  btnStartDortex = button("Начать работу", &TfrmDatabases::btnStartDortexClick);
  btnCreateDB = button("Создать", &TfrmDatabases::btnCreateDBClick);
  btnConnectDB = button("Подключить", &TfrmDatabases::btnConnectDBClick);
  btnRenameDB = button("Переименовать", &TfrmDatabases::btnRenameDBClick);
  btnDeleteDB = button("Удалить", &TfrmDatabases::btnDeleteDBClick);
  btnCopyDB = button("Создать копию", &TfrmDatabases::btnCopyDBClick);
  btnCheckDBs = button("Проверка соединения", &TfrmDatabases::btnCheckDBsClick);
  btnMoveUp = button("Переместить вверх", &TfrmDatabases::btnMoveUpClick);
  btnMoveDown = button("Переместить вниз", &TfrmDatabases::btnMoveDownClick);
  btnExit = button("Выход", &TfrmDatabases::btnExitClick);
  auto* column = new QVBoxLayout(Panel1);
  column->setContentsMargins(0, 0, 0, 0);
  for (auto* b : {btnStartDortex, btnCreateDB, btnConnectDB, btnRenameDB, btnDeleteDB, btnCopyDB, btnCheckDBs,
                  btnMoveUp, btnMoveDown})
    column->addWidget(b);
  column->addStretch();
  column->addWidget(btnExit);

  stb = new QStatusBar(this);
  stb->setSizeGripEnabled(false);
  stbPanel1 = new QLabel(stb);
  stbPanel1->setFixedWidth(60);
  stbPanel2 = new QLabel(stb);
  stb->addWidget(stbPanel1);
  stb->addWidget(stbPanel2, 1);

  auto* top = new QHBoxLayout;
  top->addWidget(lstDb, 1);
  top->addWidget(Panel1);
  auto* all = new QVBoxLayout(this);
  all->setContentsMargins(4, 4, 4, 0);
  all->addLayout(top, 1);
  all->addWidget(stb);
  setFixedSize(432, 296);

  frmSimpleProgress = new TfrmSimpleProgress(this);

  // Moving through the list by mouse or keys updates the status bar this way; code that blocks the
  // list's signals has to call UpdateStatus itself.
  connect(lstDb, &QListWidget::currentRowChanged, this, [this] { UpdateStatus(); });
  connect(lstDb, &QListWidget::itemDoubleClicked, this, [this] { btnStartDortexClick(); });

  // Cancel (nullopt) and an accepted empty text are kept apart: AskDatabaseName stops on the
  // first, but warns and asks again on the second.
  InputBox = [this](const QString& caption, const QString& prompt, const QString& text) -> std::optional<QString> {
    bool ok = false;
    const QString typed = QInputDialog::getText(this, caption, prompt, QLineEdit::Normal, text, &ok);
    if (!ok) return std::nullopt;
    return typed;
  };
  // Returns an empty string when the user cancels. The default suffix completes a bare name:
  // "copy" is returned as "copy.gdb".
  AskCopyFile = [this](const QString& suggested) {
    QFileDialog dlg(this, "Сохранение базы данных", QDir::homePath(), "Файлы баз данных (*.gdb)");
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setDefaultSuffix("gdb");
    // The dialog asks before an existing file is replaced.
    dlg.selectFile(suggested);
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return QString();
    return dlg.selectedFiles().first();
  };
  RunConnectDialog = [](TfrmDbConnect& dialog) { return dialog.exec() == QDialog::Accepted; };
  StartProgram = [](const QString& program, const QStringList& args, const QString& folder) {
    std::vector<std::string> list;
    for (const QString& a : args) list.push_back(a.toStdString());
    return dortex::StartDetachedProgram(program.toStdString(), list, folder.toStdString());
  };

  // Nothing is current yet, so the row -1 is raised to 0 and the first entry, if there is one,
  // starts out selected.
  RefreshList();
}

TfrmDatabases::~TfrmDatabases() = default;

// The row has to exist in the list and in the register, as the two can differ for a moment: with
// three rows and two entries left, row 2 gives -1. Handlers treat -1 as nothing to do.
int TfrmDatabases::Selected() const {
  const int row = lstDb->currentRow();
  return row >= 0 && row < lstDb->count() && row < data_.Count() ? row : -1;
}

// A negative row means no selection; the highlight is then cleared along with the current row.
void TfrmDatabases::Select(int row) {
  lstDb->setCurrentRow(row);
  if (row < 0) lstDb->clearSelection();
}

// Runs a step that may throw and tells whether it ran to its end. Exceptions must not leave a
// handler called by Qt, whose event loop does not support them. Since nothing thrown by the step
// gets past this method, callers can restore the cursor right after it without a guard.
bool TfrmDatabases::Try(const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    ShowMessage(BoxKind::Error, QString::fromUtf8(e.what()));
  } catch (...) {
    ShowMessage(BoxKind::Error, "Произошла неизвестная ошибка.");
  }
  return false;
}

// Keeps the selection by row number, not by entry, and clips it to the new length: row 4 with
// three entries left becomes row 2. An empty register gives min(0, -1) = -1, which is no
// selection.
void TfrmDatabases::RefreshList() {
  const int row = std::max(lstDb->currentRow(), 0);
  // Clearing and filling would otherwise emit currentRowChanged and run UpdateStatus on a
  // half-filled list; the one call at the end replaces those.
  const QSignalBlocker block(lstDb);
  lstDb->clear();
  for (int i = 0; i < data_.Count(); ++i) lstDb->addItem(Q(data_.GetName(i)));
  Select(std::min(row, lstDb->count() - 1));
  UpdateStatus();
}

// The position is shown counting from 1, so row 1 of three entries reads "2/3". "0/0" means that
// nothing is selected, even if the register has entries.
void TfrmDatabases::UpdateStatus() {
  const int row = Selected();
  if (row < 0) {
    stbPanel1->setText("0/0");
    stbPanel2->clear();
    stb->setToolTip(QString());
    return;
  }
  stbPanel1->setText(QString("%1/%2").arg(row + 1).arg(data_.Count()));
  stbPanel2->setText(Q(data_.GetPath(row)));
  stb->setToolTip(stbPanel2->text());
}

// To be called only after an operation that registered an entry: it relies on new entries going to
// the end of the register, and on there being at least one.
void TfrmDatabases::AppendLastEntry() {
  lstDb->addItem(Q(data_.GetName(data_.Count() - 1)));
  Select(lstDb->count() - 1);
  UpdateStatus();
}

// Asks until the name is acceptable or the user cancels. The empty result can only mean cancel,
// because empty names are refused in the loop. Each new round offers the initial text again, not
// the refused one.
QString TfrmDatabases::AskDatabaseName(const QString& caption, const QString& text) {
  for (;;) {
    const auto typed = InputBox(caption, "Введите наименование базы данных:", text);
    if (!typed) return {};
    const QString name = typed->trimmed();
    QString problem;
    if (name.isEmpty())
      problem = "Не введено наименование базы данных.";
    else if (data_.NameExists(S(name)))
      problem = "База данных с таким именем уже существует.";
    if (problem.isEmpty()) return name;
    ShowMessage(BoxKind::Warning, problem);
  }
}

void TfrmDatabases::btnStartDortexClick() {
  const int row = Selected();
  if (row < 0) return;
  const QString folder = Q(data_.ExeDir());
  // ExeDir ends with a slash, so the program name can be appended directly.
  const QString program = folder + "Dortex";
  // DortexDb ends whether or not Dortex could be started; only a missing
  // program is said. The connection string is one argument as it stands:
  // no shell, no quotes.
  if (!QFileInfo(program).isExecutable())
    ShowMessage(BoxKind::Error, "Не найден файл Dortex.\nПереустановите программу.");
  else
    StartProgram(program, {Q(data_.GetPath(row))}, folder);
  close();
}

void TfrmDatabases::btnCreateDBClick() {
  const QString name = AskDatabaseName("Создание новой базы данных", QString());
  if (name.isEmpty()) return;
  // Override cursors stack in Qt, so each one set needs exactly one restore, on failure too.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = Try([&] { data_.CreateDatabase(S(name)); });
  QApplication::restoreOverrideCursor();
  if (ok) AppendLastEntry();
}

void TfrmDatabases::btnConnectDBClick() {
  TfrmDbConnect dialog(data_, this);
  if (!RunConnectDialog(dialog)) return;
  const std::string path = dialog.GetDatabasePath();
  // The user is not asked for a name here: the entry takes the one stored in the database, and
  // AppendLastEntry reads it back from the register.
  if (Try([&] { data_.GetInfobaseName(path); })) AppendLastEntry();
}

void TfrmDatabases::btnRenameDBClick() {
  const int row = Selected();
  if (row < 0) return;
  const QString name = AskDatabaseName("Переименование базы данных", lstDb->item(row)->text());
  if (name.isEmpty()) return;
  // The result of Try is not needed, since the row text is read back from the register either way.
  // The item is looked up again by row, because activating the window after a dialog rebuilds the
  // list and deletes the old items.
  Try([&] { data_.RenameDatabase(row, S(name)); });
  // The row shows what the register holds, after a failure too.
  lstDb->item(row)->setText(Q(data_.GetName(row)));
  UpdateStatus();
}

void TfrmDatabases::btnDeleteDBClick() {
  const int row = Selected();
  if (row < 0) return;
  const QString text = "Удалить базу данных '" + lstDb->item(row)->text() + "' из списка зарегистрированных?";
  if (ShowMessage(BoxKind::Question, text, BoxButtons::OkCancel, BoxAnswer::Cancel) != BoxAnswer::Ok) return;
  // The register goes first; if it refuses, the row stays and the two still match.
  if (!Try([&] { data_.RemoveDatabase(row); })) return;
  // takeItem hands the item over to the caller, so it has to be deleted here.
  delete lstDb->takeItem(row);
  // Leaves nothing selected, so pressing Delete again does not go on to the next entry until a row
  // is selected.
  Select(-1);
  UpdateStatus();
}

void TfrmDatabases::btnCopyDBClick() {
  const int row = Selected();
  if (row < 0) return;
  const QString target = AskCopyFile(Q(data_.CopyFileName(row)));
  if (target.isEmpty()) return;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const bool ok = Try([&] { data_.CopyDatabase(row, S(target)); });
  QApplication::restoreOverrideCursor();
  // The copy is not registered, so the list needs no change.
  if (ok) ShowMessage(BoxKind::Information, "База данных скопирована.");
}

void TfrmDatabases::btnMoveUpClick() { MoveSelected(-1); }

void TfrmDatabases::btnMoveDownClick() { MoveSelected(+1); }

// Takes -1 for up and +1 for down. The flag stays false both when the entry has no neighbour on
// that side and when the move throws, and the list is then left alone. After moving row 2 up,
// RefreshList still selects row 2, which now holds the neighbour, so row 1 has to be selected
// afterwards.
void TfrmDatabases::MoveSelected(int step) {
  const int row = Selected();
  if (row < 0) return;
  bool moved = false;
  Try([&] { moved = step < 0 ? data_.MoveUp(row) : data_.MoveDown(row); });
  if (!moved) return;
  RefreshList();
  Select(row + step);  // the moved entry stays selected
  UpdateStatus();
}

void TfrmDatabases::btnCheckDBsClick() {
  if (data_.Count() == 0) return;
  frmSimpleProgress->Init(0, data_.Count(), "Инициализация", "Проверка соединения с БД", 1);
  frmSimpleProgress->show();
  // The loop below holds the window thread, so pending events are handled by hand; without this
  // the progress window would not be painted and a click on its cancel button would not arrive.
  QApplication::processEvents();
  // The count is read anew in each round because entries can be removed on the way.
  for (int i = 0; i < data_.Count(); ++i) {
    if (frmSimpleProgress->IsCancelled()) break;
    Select(i);
    frmSimpleProgress->StepIt();
    const QString name = Q(data_.GetName(i));
    frmSimpleProgress->lblText->setText("Соединение с " + name);
    QApplication::processEvents();
    // The kind of failure decides how the check goes on: a database in use is reported and kept,
    // one that cannot be opened may be removed from the register, and any other failure ends the
    // whole check. EDatabaseInUse is itself a std::exception, so its handler must stand before the
    // general one.
    try {
      data_.TestConnection(data_.GetPath(i));
    } catch (const EDatabaseInUse& e) {
      ShowMessage(BoxKind::Error, QString::fromUtf8(e.what()));
    } catch (const EIBError& e) {
      const QString text = kNoConnection + QString::fromUtf8(e.what()) + "\n\nУдалить базу данных '" + name +
                           "' из списка зарегистрированных?";
      if (ShowMessage(BoxKind::Error, text, BoxButtons::YesNo, BoxAnswer::No) != BoxAnswer::Yes) continue;
      // With entries A, B, C and B removed at index 1, C moves to index 1; the step back to 0 and
      // the loop's increment lead to 1, so C is not skipped. If the removal fails, the index stays
      // and the loop goes on to the next entry.
      if (!Try([&] { data_.RemoveDatabase(i); })) continue;
      delete lstDb->takeItem(i);
      --i;  // the entry that moved into this place is next
      UpdateStatus();
    } catch (const std::exception& e) {
      ShowMessage(BoxKind::Error, QString::fromUtf8(e.what()));
      break;
    }
  }
  // Reached after a full run, a cancel and an early end alike, so the progress window does not
  // stay open.
  frmSimpleProgress->hide();
  raise();
  activateWindow();
  UpdateStatus();
}

void TfrmDatabases::btnExitClick() { close(); }

// Registers the files in the order given and stops at the first one without the GDB suffix; those
// before it stay registered. The suffix is compared in upper case, so "a.gdb" passes, while
// "a.gdb.bak" does not. A file whose registration fails is reported and the next one is tried.
void TfrmDatabases::WMDropFiles(const QStringList& files) {
  for (const QString& file : files) {
    const QString full = QFileInfo(file).absoluteFilePath();
    if (!IsDatabaseFileName(full)) {
      ShowMessage(BoxKind::Error, "Файл не является базой данных:\n" + full);
      break;
    }
    if (Try([&] { data_.GetInfobaseName(S(full)); })) lstDb->addItem(Q(data_.GetName(data_.Count() - 1)));
  }
  // Selects the last row once at the end, also when no file was added; an empty list gives -1, no
  // selection.
  Select(lstDb->count() - 1);
  UpdateStatus();
}

bool TfrmDatabases::FormHelp(const QString& keyword) { return ShowHelp(data_.ExeDir(), keyword); }

// Also happens when a dialog closes and the window becomes active again. RefreshList deletes the
// items, so handlers keep row numbers across a dialog, not item pointers. The names come from the
// register in memory; the settings are not read again.
bool TfrmDatabases::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) RefreshList();
  return QWidget::event(e);
}

void TfrmDatabases::showEvent(QShowEvent* e) {
  // The window opens in the middle of the desktop.
  if (!placed_) {
    // Done at the first show only, so a window the user has moved stays there when it is shown
    // again.
    placed_ = true;
    if (const QScreen* screen = this->screen()) {
      // move() places the outer frame, so the frame margins are added before centring. With a
      // title bar of 30 and no side borders, 432 x 296 becomes 432 x 326, and on a free area of
      // 1920 x 1040 starting at 0, 0 the corner lands at 744, 357.
      QRect r(pos(), size().grownBy(FrameMargins(this)));
      r.moveCenter(screen->availableGeometry().center());
      move(r.topLeft());
    }
  }
  QWidget::showEvent(e);
}

bool TfrmDatabases::eventFilter(QObject* watched, QEvent* e) {
  if (watched == lstDb && e->type() == QEvent::KeyRelease && static_cast<QKeyEvent*>(e)->key() == Qt::Key_Delete) {
    btnDeleteDBClick();
    // True stops the event here, so the list does not handle this key release as well.
    return true;
  }
  return QWidget::eventFilter(watched, e);
}

// Key presses that the focused child does not take travel up to its parent, so F1 also arrives
// here from the list and the buttons.
void TfrmDatabases::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    FormHelp(kHelpKeyword);
    return;
  }
  QWidget::keyPressEvent(e);
}

// Qt delivers no drop to a widget that has not accepted the drag on entry. Only the presence of
// URLs is checked here; the file type is judged after the drop.
void TfrmDatabases::dragEnterEvent(QDragEnterEvent* e) {
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void TfrmDatabases::dropEvent(QDropEvent* e) {
  QStringList files;
  // URLs that are not local files, such as web links, are left out without a message.
  for (const QUrl& url : e->mimeData()->urls())
    if (url.isLocalFile()) files << url.toLocalFile();
  e->acceptProposedAction();
  WMDropFiles(files);
}

}  // namespace dortex::dbm

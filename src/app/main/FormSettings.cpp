/*
 * Builds and runs two dialogs: one for the program's settings and a smaller one for a single modem
 * line. The settings dialog fills its widgets once, in its constructor, partly from the caller's
 * MainSettings and partly from the SettingsStore. Modem lines are edited in a private copy of the
 * list, and a flag records whether that copy differs from what was read. The apply button moves
 * the widget values into the caller's MainSettings, writes the store, and writes the modem list
 * only when the flag is set. The modem dialog is created once and reused for adding and editing,
 * returning its result through the caller's entry.
 */
#include "app/main/FormSettings.h"

#include "platform/gui/KeyFilter.h"
#include "platform/gui/WindowFit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/main/Messages.h"
#include "runtime/Extfunctions.h"
#include "runtime/TextUtil.h"
#include "runtime/settings/SettingsStore.h"

namespace dortex::app {

namespace {
// Sets only the object name; no validator or key filter comes with it. Text typed here is judged
// when TakeNumber parses it on apply, and the dialling prefix, which is kept as text, is made with
// it too.
QLineEdit* NumberEdit(const char* name) {
  auto* e = new QLineEdit;
  e->setObjectName(name);
  return e;
}

QPushButton* Button(const char* text, const char* name) {
  auto* b = new QPushButton(text);
  b->setObjectName(name);
  // Push buttons inside a QDialog are auto-default unless told otherwise, so Enter could press one
  // of these when it has the focus. Turning that off leaves Enter to the dialog's default button.
  b->setAutoDefault(false);
  return b;
}

// The serial ports there are now, for the port list of a modem line.
QStringList SerialPortNames() {
  QStringList names;
  // Skipping empty parts drops the piece after a closing separator: "COM1\r\nCOM3\r\n" gives two
  // names, not three, and an empty text gives an empty list.
  for (const QString& n : QString::fromStdString(ListSerialPorts()).split("\r\n", Qt::SkipEmptyParts)) names << n;
  return names;
}
}  // namespace

// ---- TFormModemLine -------------------------------------------------------------

TFormModemLine::TFormModemLine(QWidget* parent) : QDialog(parent) {
  setObjectName("FormModemLine");
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);
  auto* form = new QFormLayout;
  edtName = new QLineEdit;
  edtName->setObjectName("edtName");
  edtName->setMaxLength(100);
  cbPort = new QComboBox;
  cbPort->setObjectName("cbPort");
  // Editable, so a port that is not in the list can be typed. With NoInsert the typed text stays
  // in the edit field and is not added as an item when Enter is pressed.
  cbPort->setEditable(true);
  cbPort->setInsertPolicy(QComboBox::NoInsert);
  edtInit = new QLineEdit;
  edtInit->setObjectName("edtInit");
  edtInit->setMaxLength(255);
  sedNoAnswer = new QSpinBox;
  sedNoAnswer->setObjectName("sedNoAnswer");
  // The spin box clamps whatever setValue gives it to this range, which matters for the comparison
  // in btnOkClick.
  sedNoAnswer->setRange(tapi::kMinNoAnswerSeconds, tapi::kMaxNoAnswerSeconds);
  form->addRow("Имя модема", edtName);
  form->addRow("Порт", cbPort);
  form->addRow("Строка инициализации", edtInit);
  form->addRow("Время ожидания ответа, с", sedNoAnswer);

  auto* buttons = new QDialogButtonBox;
  auto* btnOk = buttons->addButton("OK", QDialogButtonBox::AcceptRole);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  auto* btnCancel = buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
  btnCancel->setObjectName("btnCancel");
  // OK is tied to the check and not to accept(), so the dialog stays open until btnOkClick finds
  // the entry valid. The button box's own accepted signal is left unconnected.
  connect(btnOk, &QPushButton::clicked, this, &TFormModemLine::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* lay = new QVBoxLayout(this);
  lay->addLayout(form);
  lay->addWidget(buttons);
}

// Refills every field on each call, because the same dialog object serves one modem after another.
// The caller's line is copied to entry_ and written back only after OK, so cancelling leaves it as
// it was.
int TFormModemLine::Execute(const QString& caption, tapi::TapiLineEntry& line,
                            const std::vector<tapi::TapiLineEntry>& lines, int self) {
  setWindowTitle(caption);
  entry_ = line;
  // Only the address of the caller's list is kept, for btnOkClick to check against while exec()
  // runs. It is reset right after, so no pointer to the list outlives the call.
  lines_ = &lines;
  self_ = self;
  edtName->setText(QString::fromStdString(line.name));
  cbPort->clear();
  QStringList ports = SerialPortNames();
  const QString port = QString::fromStdString(line.port);
  // A stored port that is not present now is put first, so it can still be chosen: stored COM7
  // with COM1 and COM3 found gives COM7, COM1, COM3.
  if (!port.isEmpty() && !ports.contains(port)) ports.prepend(port);
  cbPort->addItems(ports);
  // An entry without a port starts with the first one found. When none is found either, the field
  // stays empty.
  cbPort->setCurrentText(port.isEmpty() && !ports.isEmpty() ? ports.first() : port);
  edtInit->setText(QString::fromStdString(line.init));
  // Milliseconds are rounded to the nearest second for display: 1499 shows as 1 and 1500 as 2.
  sedNoAnswer->setValue((line.noAnswerMs + 500) / 1000);
  edtName->setFocus();
  const int r = exec();
  lines_ = nullptr;
  if (r == QDialog::Accepted) line = entry_;
  return r;
}

// Starts from a copy of entry_, so fields that have no widget, such as deviceId, pass through
// unchanged. entry_ is replaced only once the check has passed; after a warning the dialog stays
// open with the typed text still in place.
void TFormModemLine::btnOkClick() {
  tapi::TapiLineEntry e = entry_;
  e.name = edtName->text().trimmed().toStdString();
  e.port = cbPort->currentText().trimmed().toStdString();
  e.init = edtInit->text().trimmed().toStdString();
  // A time-out left as shown keeps its milliseconds.
  if (sedNoAnswer->value() != (entry_.noAnswerMs + 500) / 1000) e.noAnswerMs = sedNoAnswer->value() * 1000;
  // Stands in for the list when the handler is called while Execute is not running and lines_ is
  // null.
  static const std::vector<tapi::TapiLineEntry> kNone;
  const std::string error = tapi::CheckModemLine(e, lines_ ? *lines_ : kNone, self_);
  if (!error.empty()) {
    ShowWarning(this, QString::fromStdString(error), "Модем");
    return;
  }
  entry_ = e;
  accept();
}

// ---- TFormSettings --------------------------------------------------------------

TFormSettings::TFormSettings(MainSettings& settings, QWidget* parent) : QDialog(parent), settings_(settings) {
  setObjectName("FormSettings");
  setWindowTitle("Настройки");
  setProperty("helpKeyword", QStringLiteral("settings"));
  setWindowFlag(Qt::MSWindowsFixedSizeDialogHint, true);

  pages = new QTabWidget(this);

  auto* ui = new QWidget;
  auto* uiLay = new QVBoxLayout(ui);
  chkAskToClose = new QCheckBox("Запрашивать подтверждение при выходе");
  chkAskToClose->setObjectName("chkAskToClose");
  chkMinToTray = new QCheckBox("Сворачивать в область уведомлений");
  chkMinToTray->setObjectName("chkMinToTray");
  auto* btnClear = new QPushButton("Сбросить все сохраняемые параметры");
  btnClear->setObjectName("btnClearGuiSettings");
  btnClear->setAutoDefault(false);
  uiLay->addWidget(chkAskToClose);
  uiLay->addWidget(chkMinToTray);
  uiLay->addWidget(btnClear);
  uiLay->addStretch();
  pages->addTab(ui, "Интерфейс");

  auto* link = new QWidget;
  auto* linkLay = new QVBoxLayout(link);
  auto* maxLay = new QFormLayout;
  edtMaxQueryConnections = NumberEdit("edtMaxQueryConnections");
  InstallIntegerKeyFilter(edtMaxQueryConnections);
  maxLay->addRow("Количество соединений", edtMaxQueryConnections);
  linkLay->addLayout(maxLay);
  auto* grpModem = new QGroupBox("Модем (TAPI)");
  auto* modemLay = new QFormLayout(grpModem);
  edtModemNumberPrefix = NumberEdit("edtModemNumberPrefix");
  edtModemTimeout = NumberEdit("edtModemTimeout");
  modemLay->addRow("Префикс набора номера", edtModemNumberPrefix);
  modemLay->addRow("Таймаут чтения, мс", edtModemTimeout);
  linkLay->addWidget(grpModem);
  grpSerialLink = new QGroupBox("COM-порт (RS-232)");
  grpSerialLink->setObjectName("grpSerialLink");
  grpSerialLink->setCheckable(true);
  // QGroupBox switches itself on when it becomes checkable, so it is cleared here. While it is off
  // its edits are disabled, yet btnOkClick still reads and stores their numbers.
  grpSerialLink->setChecked(false);
  auto* comLay = new QFormLayout(grpSerialLink);
  edtComReadTimeout = NumberEdit("edtComReadTimeout");
  edtComCharTimeout = NumberEdit("edtComCharTimeout");
  comLay->addRow("Таймаут чтения, мс", edtComReadTimeout);
  comLay->addRow("Межбайтовый таймаут, мс", edtComCharTimeout);
  linkLay->addWidget(grpSerialLink);
  grpEthernet = new QGroupBox("Ethernet адаптер");
  grpEthernet->setObjectName("grpEthernet");
  grpEthernet->setCheckable(true);
  grpEthernet->setChecked(false);
  auto* moxaLay = new QFormLayout(grpEthernet);
  edtMoxaReadTimeout = NumberEdit("edtMoxaReadTimeout");
  edtMoxaCharTimeout = NumberEdit("edtMoxaCharTimeout");
  moxaLay->addRow("Таймаут чтения, мс", edtMoxaReadTimeout);
  moxaLay->addRow("Межбайтовый таймаут, мс", edtMoxaCharTimeout);
  linkLay->addWidget(grpEthernet);
  linkLay->addStretch();
  pages->addTab(link, "Связь");

  auto* modems = new QWidget;
  modems->setObjectName("pageModems");
  auto* modemsLay = new QHBoxLayout(modems);
  tblModems = new QTableWidget(0, 4);
  tblModems->setObjectName("tblModems");
  tblModems->setHorizontalHeaderLabels({"Имя модема", "Порт", "Строка инициализации", "Ожидание ответа, с"});
  tblModems->setSelectionBehavior(QAbstractItemView::SelectRows);
  tblModems->setSelectionMode(QAbstractItemView::SingleSelection);
  // Cells cannot be edited in place; changes go through FormModemLine, so each one passes its
  // check before it reaches modemLines_.
  tblModems->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tblModems->verticalHeader()->hide();
  tblModems->horizontalHeader()->setStretchLastSection(true);
  modemsLay->addWidget(tblModems);
  auto* modemButtons = new QVBoxLayout;
  btnAddModem = Button("Добавить", "btnAddModem");
  btnEditModem = Button("Изменить", "btnEditModem");
  btnDeleteModem = Button("Удалить", "btnDeleteModem");
  modemButtons->addWidget(btnAddModem);
  modemButtons->addWidget(btnEditModem);
  modemButtons->addWidget(btnDeleteModem);
  modemButtons->addStretch();
  modemsLay->addLayout(modemButtons);
  pages->addTab(modems, "Модемы");
  // Owned by this dialog as its Qt parent and shared by adding and editing; Execute resets its
  // fields each time.
  FormModemLine = new TFormModemLine(this);

  auto* log = new QWidget;
  auto* logLay = new QVBoxLayout(log);
  chkLogging = new QCheckBox("Вести журнал событий обмена*");
  chkLogging->setObjectName("chkLogging");
  chkLogging->setChecked(false);
  chkLogClear = new QCheckBox("Очищать журнал при запуске программы");
  chkLogClear->setObjectName("chkLogClear");
  // This state is what the user sees when FormShow cannot read "LogClear", or gives up before
  // reaching it.
  chkLogClear->setChecked(true);
  logLay->addWidget(chkLogging);
  logLay->addWidget(chkLogClear);
  auto* note = new QLabel("* Для всупления изменений в силу необходимо перезапустить программу.");
  note->setWordWrap(true);
  logLay->addWidget(note);
  logLay->addStretch();
  pages->addTab(log, "Журнал событий обмена");
  pages->setCurrentIndex(0);
  dortex::ShowAllTabs(pages);  // every page's caption shows

  auto* buttons = new QDialogButtonBox;
  auto* btnOk = buttons->addButton("Применить", QDialogButtonBox::AcceptRole);
  btnOk->setObjectName("btnOk");
  btnOk->setDefault(true);
  auto* btnCancel = buttons->addButton("Отмена", QDialogButtonBox::RejectRole);
  btnCancel->setObjectName("btnCancel");

  auto* lay = new QVBoxLayout(this);
  lay->addWidget(pages);
  lay->addWidget(buttons);

  connect(btnOk, &QPushButton::clicked, this, &TFormSettings::btnOkClick);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btnClear, &QPushButton::clicked, this, &TFormSettings::btnClearGuiSettingsClick);
  connect(btnAddModem, &QPushButton::clicked, this, &TFormSettings::btnAddModemClick);
  connect(btnEditModem, &QPushButton::clicked, this, &TFormSettings::btnEditModemClick);
  connect(btnDeleteModem, &QPushButton::clicked, this, &TFormSettings::btnDeleteModemClick);
  // The lambda drops the row and column of the signal; btnEditModemClick takes the table's current
  // row instead.
  connect(tblModems, &QTableWidget::cellDoubleClicked, this, [this] { btnEditModemClick(); });
  connect(tblModems, &QTableWidget::itemSelectionChanged, this, &TFormSettings::UpdateModemButtons);

  // Has to come after all widgets exist, since it writes to them, and before the fitting, so that
  // the size is worked out with the values and modem rows already in place.
  FormShow();
  dortex::FitToContent(this);
}

// Runs only from the constructor, so an open dialog does not follow later changes of settings_ or
// the store. The modem lines come from the store, not from settings_.
void TFormSettings::FormShow() {
  chkAskToClose->setChecked(settings_.AskToClose);
  chkMinToTray->setChecked(settings_.MinToTray);
  grpSerialLink->setChecked(settings_.UseComSettings);
  grpEthernet->setChecked(settings_.UseMoxaSettings);
  edtMaxQueryConnections->setText(QString::number(settings_.GlobalMaxQueryConnections));
  edtComReadTimeout->setText(QString::number(settings_.ComReadTimeout));
  edtComCharTimeout->setText(QString::number(settings_.ComCharTimeout));
  edtMoxaReadTimeout->setText(QString::number(settings_.MoxaReadTimeout));
  edtMoxaCharTimeout->setText(QString::number(settings_.MoxaCharTimeout));
  edtModemTimeout->setText(QString::number(settings_.ModemTimeout));
  edtModemNumberPrefix->setText(QString::fromStdString(settings_.GlobalModemNumberPrefix));
  modemLines_ = tapi::ReadModemLines(SettingsStore::Instance());
  modemLinesChanged_ = false;
  ShowModemLines(0);

  // The log switches as stored; reading stops at the first value that
  // cannot be read, and a box not read keeps its designed state.
  auto& store = SettingsStore::Instance();
  // "Logging" has no member in MainSettings, so it is read from the store here. The return below
  // ends the method when the value cannot be read; anything added after it would then be skipped
  // too.
  auto logging = store.GetInteger(kSettingsKey, "Logging");
  if (!logging) return;
  chkLogging->setChecked(*logging != 0);
  auto logClear = store.GetInteger(kSettingsKey, "LogClear");
  if (logClear) chkLogClear->setChecked(*logClear != 0);
}

void TFormSettings::TakeNumber(QLineEdit* edit, int32_t& member) {
  // Any whole number is taken as it is; other text keeps the member.
  int32_t v = 0;
  // Parsing into a local first keeps the member intact on failure: " 250 " gives 250, while an
  // empty text, "12a" or 3000000000, which does not fit in 32 bits, change nothing. No range is
  // applied, so -5 is taken as -5.
  if (ParseDecimal(edit->text().trimmed().toStdString(), v)) member = v;
}

// Updates the caller's settings first, then the store. The two interface switches change only in
// memory here, as WriteDialogSettings does not write them; WriteCloseSettings does.
void TFormSettings::btnOkClick() {
  settings_.AskToClose = chkAskToClose->isChecked();
  settings_.MinToTray = chkMinToTray->isChecked();
  TakeNumber(edtMaxQueryConnections, settings_.GlobalMaxQueryConnections);
  settings_.UseComSettings = grpSerialLink->isChecked();
  TakeNumber(edtComReadTimeout, settings_.ComReadTimeout);
  TakeNumber(edtComCharTimeout, settings_.ComCharTimeout);
  settings_.GlobalModemNumberPrefix = edtModemNumberPrefix->text().trimmed().toStdString();
  TakeNumber(edtModemTimeout, settings_.ModemTimeout);
  settings_.UseMoxaSettings = grpEthernet->isChecked();
  TakeNumber(edtMoxaReadTimeout, settings_.MoxaReadTimeout);
  TakeNumber(edtMoxaCharTimeout, settings_.MoxaCharTimeout);
  // The log switches go straight from the boxes to the store; settings_.LogClear keeps the value
  // it had.
  WriteDialogSettings(SettingsStore::Instance(), settings_, chkLogging->isChecked(), chkLogClear->isChecked());
  // The modem lines are written only when they were changed here, so lines
  // kept in the file in another form stay as they are otherwise.
  if (modemLinesChanged_) {
    if (!tapi::WriteModemLines(SettingsStore::Instance(), modemLines_)) {
      // The dialog stays open and modemLinesChanged_ stays set, so pressing the button again
      // repeats the write.
      ShowError(this, "Не удалось сохранить список модемов.", "Настройки");
      return;
    }
    modemLinesChanged_ = false;
  }
  accept();
}

// Rebuilds the whole table from modemLines_ and selects the row asked for. Row number and list
// index must stay equal, because the edit and delete handlers use the current row as an index into
// the list.
void TFormSettings::ShowModemLines(int current) {
  tblModems->setRowCount(static_cast<int>(modemLines_.size()));
  for (size_t i = 0; i < modemLines_.size(); ++i) {
    tapi::TapiLineEntry& e = modemLines_[i];
    // Changes the list itself, not a copy: after the first of three lines is deleted, the other
    // two become 0 and 1.
    e.deviceId = static_cast<uint8_t>(i);  // as the line layer will number them
    const QString cells[] = {QString::fromStdString(e.name), QString::fromStdString(e.port),
                             QString::fromStdString(e.init), QString::number((e.noAnswerMs + 500) / 1000)};
    // The table takes ownership of each new item and deletes the one it replaces.
    for (int c = 0; c < 4; ++c) tblModems->setItem(static_cast<int>(i), c, new QTableWidgetItem(cells[c]));
  }
  tblModems->resizeColumnsToContents();
  // Deleting the last of three lines asks for row 2 while only two rows remain, so row 1 is
  // selected. An empty table gives -1 and nothing is selected.
  if (current >= tblModems->rowCount()) current = tblModems->rowCount() - 1;
  if (current >= 0) tblModems->selectRow(current);
  // Called directly as well, since a selection signal need not come when the table is empty or the
  // selection stays the same.
  UpdateModemButtons();
}

void TFormSettings::UpdateModemButtons() {
  // currentRow() is -1 when there is no current cell, as with an empty list.
  const bool any = tblModems->currentRow() >= 0 && tblModems->currentRow() < tblModems->rowCount();
  btnEditModem->setEnabled(any);
  btnDeleteModem->setEnabled(any);
  btnAddModem->setEnabled(modemLines_.size() < tapi::kMaxLines);
}

void TFormSettings::btnAddModemClick() {
  // Repeats the limit that disables the button, because this public method can also be called
  // directly.
  if (modemLines_.size() >= tapi::kMaxLines) return;
  tapi::TapiLineEntry e;
  // The first free "Модем N" is offered.
  for (size_t n = modemLines_.size() + 1; e.name.empty(); ++n) {
    e.name = "Модем " + std::to_string(n);
    for (const tapi::TapiLineEntry& l : modemLines_)
      if (EqualsNoCase(l.name, e.name)) e.name.clear();
  }
  // The -1 tells the check that the new entry has no place in the list yet.
  if (FormModemLine->Execute("Новый модем", e, modemLines_, -1) != QDialog::Accepted) return;
  modemLines_.push_back(e);
  modemLinesChanged_ = true;
  ShowModemLines(static_cast<int>(modemLines_.size()) - 1);
}

void TFormSettings::btnEditModemClick() {
  const int row = tblModems->currentRow();
  if (row < 0 || static_cast<size_t>(row) >= modemLines_.size()) return;
  // Works on a copy, so the list is untouched until the dialog is accepted.
  tapi::TapiLineEntry e = modemLines_[static_cast<size_t>(row)];
  if (FormModemLine->Execute("Модем", e, modemLines_, row) != QDialog::Accepted) return;
  // OK without a real change leaves the flag alone, so the stored lines are not rewritten on its
  // account.
  if (e == modemLines_[static_cast<size_t>(row)]) return;
  modemLines_[static_cast<size_t>(row)] = e;
  modemLinesChanged_ = true;
  ShowModemLines(row);
}

void TFormSettings::btnDeleteModemClick() {
  const int row = tblModems->currentRow();
  if (row < 0 || static_cast<size_t>(row) >= modemLines_.size()) return;
  // The name is copied out before the question is asked, and the line is removed only after it is
  // confirmed.
  const QString name = QString::fromStdString(modemLines_[static_cast<size_t>(row)].name);
  if (!Confirm(this, QString("Удалить модем \"%1\"?").arg(name))) return;
  modemLines_.erase(modemLines_.begin() + row);
  modemLinesChanged_ = true;
  // The same row number now belongs to the line that followed the deleted one; ShowModemLines
  // moves it back when the last line went.
  ShowModemLines(row);
}

// Takes effect at once rather than on apply, so closing the dialog with cancel does not bring the
// key back.
void TFormSettings::btnClearGuiSettingsClick() { SettingsStore::Instance().DeleteKey(kGuiKey); }

}  // namespace dortex::app

/*
 * Runs the two modal windows of a modem call: one dials a given line and follows the call, the
 * other lets the operator pick the line. The dialling window hooks two callbacks into the
 * connection when it is activated, then hangs up and dials; status texts go to the memo, while
 * state changes set the buttons and close the window once the call is connected. Both windows end
 * through done() with kResultOk or kResultCancel. The connection belongs to the caller and
 * outlives the window, so the callbacks must be removed before the window goes.
 */
#include "ModemDialogs.h"

#include <QEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include "platform/tapi/Tapi.h"

namespace dortex::modem {

// Building the window neither hooks the connection nor dials; both wait for the first showing.
TDialingProcess::TDialingProcess(QWidget* owner, int deviceIndex, tapi::TTapiConnection* connection)
    : QDialog(owner, Qt::Tool), Connection(connection), DeviceIndex(deviceIndex) {
  setWindowTitle(QString::fromUtf8("Установка соединения"));
  // A tool-window border of a fixed size, in the middle of the screen.
  setFixedSize(272, 226);
  setProperty("centreOnScreen", true);
  setProperty("fitToContent", false);
  auto* layout = new QVBoxLayout(this);
  GroupBox1 = new QGroupBox(QString::fromUtf8(" Статус соединения "), this);
  auto* groupLayout = new QVBoxLayout(GroupBox1);
  Memo1 = new QPlainTextEdit(GroupBox1);
  // Read-only bars typing, while AddStatusLine can still insert through a text cursor.
  Memo1->setReadOnly(true);
  groupLayout->addWidget(Memo1);
  layout->addWidget(GroupBox1, 1);
  Panel5 = new QWidget(this);
  auto* buttons = new QHBoxLayout(Panel5);
  btnRedial = new QPushButton(QString::fromUtf8("Повтор"), Panel5);
  btnCancel = new QPushButton(QString::fromUtf8("Отмена"), Panel5);
  buttons->addStretch();
  buttons->addWidget(btnRedial);
  buttons->addWidget(btnCancel);
  layout->addWidget(Panel5);
  connect(btnRedial, &QPushButton::clicked, this, [this] { btnRedialClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

TDialingProcess::~TDialingProcess() { Detach(); }

// The callbacks capture this window, so they are cleared before the pointer is dropped. A second
// call, such as the destructor's after an explicit one, finds null and does nothing.
void TDialingProcess::Detach() {
  if (!Connection) return;
  Connection->OnText = nullptr;
  Connection->OnState = nullptr;
  Connection = nullptr;
}

namespace {
// The Cancel key: Esc clicks the button, while it is enabled.
bool EscapeClicks(QKeyEvent* e, QPushButton* cancel) {
  // A plain Esc counts as handled even while the button is disabled or hidden; otherwise QDialog
  // would take the key and call reject().
  if (e->key() != Qt::Key_Escape || e->modifiers() != Qt::NoModifier) return false;
  if (cancel->isEnabled() && cancel->isVisible()) cancel->click();
  return true;
}
}  // namespace

// The dialog is activated when it is first shown, and again whenever it
// becomes the active window after another one was.
bool TDialingProcess::event(QEvent* e) {
  bool r = QDialog::event(e);
  switch (e->type()) {
    case QEvent::Show:
      if (!shown_) {
        shown_ = true;
        FormActivate();
      }
      break;
    case QEvent::WindowDeactivate: deactivated_ = true; break;
    case QEvent::WindowActivate:
      // An activation also comes with the first showing. Without this flag the call just started
      // there would be hung up and dialled again.
      if (deactivated_) {
        deactivated_ = false;
        FormActivate();
      }
      break;
    default: break;
  }
  return r;
}

void TDialingProcess::keyPressEvent(QKeyEvent* e) {
  if (!EscapeClicks(e, btnCancel)) QDialog::keyPressEvent(e);
}

void TDialingProcess::FormActivate() {
  if (!Connection) return;
  // Both callbacks are set before dialling, so the first text and state of the new call already
  // reach the window.
  Connection->OnText = [this](const std::string& text) { AddStatusLine(QString::fromStdString(text)); };
  Connection->OnState = [this](int state) { OnCallState(state); };
  btnRedialClick();
}

void TDialingProcess::btnRedialClick() {
  if (!Connection) return;
  // The old call is dropped before the line is opened again, and the number is dialled only if the
  // line opened.
  Connection->HangUp();
  if (Connection->OpenLine(DeviceIndex)) Connection->MakeCall(Connection->PhoneNumber);
}

void TDialingProcess::btnCancelClick() {
  if (Connection) Connection->HangUp();
  done(kResultCancel);
}

// Closing by the window frame must hang up as the button does; QDialog's own reject() would leave
// the call as it is.
void TDialingProcess::reject() { btnCancelClick(); }

// The line goes in at the caret, which then stands after it.
void TDialingProcess::AddStatusLine(const QString& text) {
  QTextCursor c = Memo1->textCursor();
  c.insertText(text + "\r\n");
  Memo1->setTextCursor(c);
}

void TDialingProcess::OnCallState(int state) {
  // State 0 allows only a redial, and any other state only a cancel. While a call is being placed
  // (1) Cancel is enabled, and state 2 ends the dialog with kResultOk.
  btnRedial->setEnabled(state == 0);
  btnCancel->setEnabled(state != 0);
  if (state == 2) done(kResultOk);
}

TSelectModem::TSelectModem(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QString::fromUtf8("Выбор модема"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  // A dialog border of a fixed size, in the middle of the screen.
  setFixedSize(272, 226);
  setProperty("centreOnScreen", true);
  setProperty("fitToContent", false);
  auto* layout = new QVBoxLayout(this);
  GroupBox1 = new QGroupBox(QString::fromUtf8(" Список доступных модемов "), this);
  auto* groupLayout = new QVBoxLayout(GroupBox1);
  ListBox1 = new QListWidget(GroupBox1);
  groupLayout->addWidget(ListBox1);
  layout->addWidget(GroupBox1, 1);
  Panel5 = new QWidget(this);
  auto* buttons = new QHBoxLayout(Panel5);
  btnSelect = new QPushButton(QString::fromUtf8("Выбрать"), Panel5);
  btnCancel = new QPushButton(QString::fromUtf8("Отмена"), Panel5);
  buttons->addStretch();
  buttons->addWidget(btnSelect);
  buttons->addWidget(btnCancel);
  layout->addWidget(Panel5);
  connect(ListBox1, &QListWidget::itemClicked, this, [this] { ListBox1Click(); });
  connect(btnSelect, &QPushButton::clicked, this, [this] { done(kResultOk); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
}

void TSelectModem::keyPressEvent(QKeyEvent* e) {
  if (!EscapeClicks(e, btnCancel)) QDialog::keyPressEvent(e);
}

// Closed by its window frame: the last clicked modem stays chosen.
void TSelectModem::reject() { done(kResultCancel); }

int TSelectModem::Execute(tapi::TTapi* tapi) {
  ListBox1->clear();
  // Starts with no choice, so confirming without a click leaves -1, which DialModem takes as no
  // modem. Rows are added in line order, so a row number is also the line index: a click on the
  // third row gives 2.
  SelectedIndex = -1;
  for (size_t i = 0; i < tapi->LineCount(); ++i)
    ListBox1->addItem(QString::fromStdString(tapi->LineName(static_cast<int>(i))));
  return exec();
}

void TSelectModem::ListBox1Click() { SelectedIndex = ListBox1->currentRow(); }

// DialModem looks at SelectedIndex and not at the dialog's result, so the -1 is what makes a
// cancel count.
void TSelectModem::btnCancelClick() {
  SelectedIndex = -1;
  done(kResultCancel);
}

}  // namespace dortex::modem

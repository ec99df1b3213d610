/*
 * Waits for a unit that is switched on by hand and shows its version. OK opens the port and starts
 * a single-shot timer; timTimer starts a worker thread, which asks the unit and queues its
 * PollResult to the window's thread, where PollDone restarts the timer on silence or closes the
 * port and shows the lines. The worker touches no widgets and must be joined before the next one
 * starts. The wait window's closed flag stops the cycle: timTimer reads it before it starts a
 * worker.
 */
#include "tools/ZlnInfo/VersionZln.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cerrno>
#include <cstring>
#include <exception>

#include "platform/gui/Help.h"
#include "platform/gui/WindowFit.h"
#include "runtime/Extfunctions.h"
#include "runtime/JQException.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/paths/Paths.h"

namespace dortex::zlninfo {

namespace {

constexpr int kPollMs = 100;

void Box(BoxKind kind, const std::string& caption, const std::string& text) { ShowTopBox(kind, caption, text); }

// Skipping empty parts drops the piece behind the last separator: "COM1\r\nCOM3\r\n" gives two
// entries, not three.
QStringList SplitPorts(const std::string& list) {
  QStringList ports;
  for (const QString& p : QString::fromStdString(list).split("\r\n", Qt::SkipEmptyParts)) ports << p;
  return ports;
}

}  // namespace

// ---- wait window --------------------------------------------------------------------

TFormWaitZln::TFormWaitZln(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Ожидание подключения ЮЩ-Н");
  setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  Label1 = new QLabel("Включите ЮЩ-Н...", this);
  BitBtn1 = new QPushButton("Прервать", this);
  auto* box = new QVBoxLayout(this);
  box->addWidget(Label1);
  box->addWidget(BitBtn1, 0, Qt::AlignHCenter);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::close);
}

void TFormWaitZln::showEvent(QShowEvent* e) {
  // Cleared on each showing, so a wait started after an earlier cancel isn't ended by the old flag
  // at its first poll.
  closed_ = false;
  QDialog::showEvent(e);
}

void TFormWaitZln::closeEvent(QCloseEvent* e) {
  closed_ = true;
  QDialog::closeEvent(e);
}

void TFormWaitZln::done(int r) {
  // Escape ends the wait as "Прервать" does.
  closed_ = true;
  QDialog::done(r);
}

// ---- information window ---------------------------------------------------------------

TFormZlnInformation::TFormZlnInformation(QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle("Информация о версии ЮЩ-Н");
  Memo1 = new QPlainTextEdit(this);
  Memo1->setReadOnly(true);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(Memo1);
  resize(420, 200);
}

// ---- main window ----------------------------------------------------------------------

TFormVersionZln::TFormVersionZln(std::function<std::string()> ports, QWidget* parent)
    : QWidget(parent), ports_(ports ? std::move(ports) : std::function<std::string()>(ListSerialPorts)) {
  setWindowTitle("Считать версию ЮЩ-Н");
  setWindowFlags(Qt::Window | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  Label1 = new QLabel("Тип ЮЩ-Н", this);
  cbZLN = new QComboBox(this);
  cbZLN->addItems({"ЮЩ-Н1", "ЮЩ-Н2"});
  cbZLN->setCurrentIndex(0);
  Label3 = new QLabel("Порт ПК", this);
  cbPort = new QComboBox(this);
  lbZln = new QLabel("Нажмите 'ОК' и включите ЮЩ-Н", this);
  btnOK = new QPushButton("OK", this);
  btnOK->setDefault(true);
  auto* grid = new QGridLayout(this);
  grid->addWidget(Label1, 0, 0);
  grid->addWidget(cbZLN, 0, 1);
  grid->addWidget(Label3, 1, 0);
  grid->addWidget(cbPort, 1, 1);
  grid->addWidget(lbZln, 2, 0, 1, 2);
  grid->addWidget(btnOK, 3, 0, 1, 2, Qt::AlignHCenter);
  // The fixed size is wide enough for the whole title.
  const QMargins m = grid->contentsMargins();
  grid->addItem(new QSpacerItem(dortex::TitleBarWidth(this) - m.left() - m.right(), 0), 4, 0, 1, 2);
  grid->setSizeConstraint(QLayout::SetFixedSize);

  tim.setInterval(kPollMs);
  tim.setSingleShot(true);
  connect(&tim, &QTimer::timeout, this, &TFormVersionZln::timTimer);
  connect(cbPort, &QComboBox::activated, this, [this] { FillPortList(); });
  connect(btnOK, &QPushButton::clicked, this, &TFormVersionZln::btnOKClick);

  wait_ = std::make_unique<TFormWaitZln>();
  info_ = std::make_unique<TFormZlnInformation>();
}

TFormVersionZln::~TFormVersionZln() {
  // The worker uses port_ and this window, so it must finish before the port closes and the
  // members go. A PollDone still queued is dropped with the window, its context object.
  port_.Cancel();
  JoinWorker();
  port_.Close();
}

void TFormVersionZln::showEvent(QShowEvent* e) {
  FillPortList();
  if (!placed_) {
    placed_ = true;
    dortex::CentreOnOwner(this);  // no owner: the middle of the screen
  }
  QWidget::showEvent(e);
}

void TFormVersionZln::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    FormHelp(kHelpKeyword);
    return;
  }
  QWidget::keyPressEvent(e);
}

bool TFormVersionZln::FormHelp(const QString& keyword) { return ShowHelp(ProgramFolder() + "/", keyword); }

void TFormVersionZln::FillPortList() {
  const QString kept = cbPort->currentText();
  cbPort->clear();
  cbPort->addItems(SplitPorts(ports_()));
  // The choice is kept by name, as its index may shift: COM3 moves from 1 to 0 when COM1
  // disappears. A vanished port falls back to the first entry, an empty list to -1. A disabled
  // cbZLN marks a running wait and keeps OK off.
  const int at = cbPort->findText(kept);
  cbPort->setCurrentIndex(at >= 0 ? at : (cbPort->count() > 0 ? 0 : -1));
  btnOK->setEnabled(cbPort->count() > 0 && cbZLN->isEnabled());
}

void TFormVersionZln::btnOKClick() {
  // The port stays open between polls, when no worker exists, so Polling() alone wouldn't refuse a
  // second start.
  if (Polling() || PortOpen()) return;
  const QString type = cbZLN->currentText();
  if (type == "ЮЩ-Н1")
    type_ = ZlnType::N1;
  else if (type == "ЮЩ-Н2")
    type_ = ZlnType::N2;
  else
    return;
  try {
    port_.Open(cbPort->currentText().toStdString(), type_);
  } catch (const JQException& e) {
    Box(BoxKind::Warning, "Предупреждение", e.text);
    return;
  } catch (const std::exception&) {
    Box(BoxKind::Error, "Ошибка", std::strerror(errno));
    return;
  }
  cbZLN->setEnabled(false);
  cbPort->setEnabled(false);
  btnOK->setEnabled(false);
  wait_->show();
  info_->close();
  tim.start();
}

void TFormVersionZln::timTimer() {
  tim.stop();
  if (wait_->Closed()) {
    ClosePort();
    emit PollEnded();
    return;
  }
  wait_->show();
  const ZlnType type = type_;
  worker_ = std::thread([this, type] {
    PollResult r;
    // An exception leaving a thread function terminates the program, so both kinds become a
    // PollResult here. JQException keeps its code because PollDone tells silence from failure by
    // it.
    try {
      r.lines = type == ZlnType::N1 ? InfoLinesN1(port_.GetVersionN1()) : InfoLinesN2(port_.GetVersionN2());
      r.answered = true;
    } catch (const JQException& e) {
      r.code = e.code;
      r.lines = {e.text};
    } catch (const std::exception& e) {
      r.code = jq::kCommandFailed;
      r.lines = {e.what()};
    }
    // Queued to the window's thread, since PollDone touches widgets and joins this very thread,
    // which can't join itself.
    QMetaObject::invokeMethod(this, [this, r] { PollDone(r); }, Qt::QueuedConnection);
  });
}

void TFormVersionZln::PollDone(PollResult r) {
  // Assigning a new std::thread over a joinable one terminates the program, so the finished worker
  // is joined before tim can start the next. Joining also turns Polling() false.
  JoinWorker();
  if (!r.answered && r.code == jq::kNoAnswer) {
    // Not on yet: the port stays open and the next poll follows (it closes
    // the port if the wait window was closed meanwhile).
    tim.start();
  } else {
    // An answer or a failure other than silence ends the wait, and its lines are shown even if the
    // wait window was closed during this poll.
    ClosePort();
    wait_->close();
    ShowInformation(r.lines);
  }
  emit PollEnded();
}

void TFormVersionZln::ShowInformation(const std::vector<std::string>& lines) {
  info_->Memo1->clear();
  for (const std::string& l : lines) info_->Memo1->appendPlainText(QString::fromStdString(l));
  info_->show();
}

void TFormVersionZln::ClosePort() {
  cbZLN->setEnabled(true);
  cbPort->setEnabled(true);
  btnOK->setEnabled(cbPort->count() > 0);
  port_.Close();
}

void TFormVersionZln::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

}  // namespace dortex::zlninfo

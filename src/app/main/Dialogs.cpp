/*
 * Builds three small modal windows, with their layouts and signal connections made in the
 * constructors. The time dialog is ruled by one flag: btnOKClick and btnCancelClick set
 * CanCloseFlag, and done() and closeEvent() look at it before they let the window go. The result
 * window is filled and run by ShowResult, and its event filter lays the strip's picture, which no
 * layout manages.
 */
#include "app/main/Dialogs.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QDate>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTime>
#include <QUrl>
#include <QVBoxLayout>

#include "app/main/Messages.h"
#include "app/main/Version.h"
#include "platform/gui/DesktopOpen.h"
#include "platform/gui/WindowFit.h"
#include <QApplication>
#include <QStyle>

namespace dortex::app {

namespace {
const char* kHomePage = "https://www.ortakon.ru";
const char* kEmail = "support@ortakon.ru";

// The link's target is only "#": the label raises linkActivated and the caller's handler decides
// what is opened. The shown text is escaped, so it cannot act as markup.
QLabel* LinkLabel(const QString& text, const char* name) {
  auto* l = new QLabel(QString("<a href=\"#\" style=\"color:blue\">%1</a>").arg(text.toHtmlEscaped()));
  l->setObjectName(name);
  l->setCursor(Qt::PointingHandCursor);
  l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  return l;
}
}  // namespace

TFormAbout::TFormAbout(QWidget* parent, const QString& versionText) : QDialog(parent) {
  setObjectName("FormAbout");
  setWindowTitle("О программе");
  // Only a null string asks for the program's own version; an empty but non-null text is taken as
  // it is given.
  VersionText = versionText.isNull() ? QString::fromStdString(ProgramVersionText()) : versionText;
  VersionBytes = ParseVersionBytes(VersionText.toStdString());

  auto* name = new QLabel("Дортекс");
  name->setObjectName("Label1");
  QFont f = name->font();
  f.setPointSize(f.pointSize() + 8);
  f.setBold(true);
  name->setFont(f);
  lbVersion = new QLabel("Версия " + VersionText);
  lbVersion->setObjectName("lbVersion");
  lbFirm = new QLabel(QString("© ООО \"ОРТАКОН\", %1.").arg(QDate::currentDate().year()));
  lbFirm->setObjectName("lbFirm");
  lbHomePage = LinkLabel(kHomePage, "lbHomePage");
  lbEmail = LinkLabel(kEmail, "lbEmail");
  connect(lbHomePage, &QLabel::linkActivated, this, [] { dortex::OpenWithDesktop(kHomePage); });
  connect(lbEmail, &QLabel::linkActivated, this,
          [] { dortex::OpenWithDesktop(QString("mailto:") + kEmail); });

  auto* ok = new QPushButton("OK");
  ok->setObjectName("BitBtn1");
  connect(ok, &QPushButton::clicked, this, &QDialog::reject);

  // The program's emblem beside its name.
  auto* logo = new QLabel;
  logo->setObjectName("Image1");
  const QIcon icon = QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                                          : QApplication::windowIcon();
  logo->setPixmap(icon.pixmap(48, 48));
  auto* head = new QHBoxLayout;
  head->addWidget(logo);
  head->addWidget(name, 1);

  auto* lay = new QVBoxLayout(this);
  lay->addLayout(head);
  lay->addWidget(lbVersion);
  lay->addWidget(lbFirm);
  lay->addWidget(lbHomePage);
  auto* mail = new QHBoxLayout;
  mail->addWidget(new QLabel("E-mail:"));
  mail->addWidget(lbEmail);
  mail->addStretch();
  lay->addLayout(mail);
  lay->addWidget(ok, 0, Qt::AlignRight);
  dortex::FitToContent(this);
  // Fixed only after the fitting, so that the fitted size is the one that is frozen.
  setFixedSize(size());
}

TFormAddTime::TFormAddTime(QWidget* parent) : QDialog(parent) {
  setObjectName("FormAddTime");
  setWindowTitle("Время считывания");
  edTime = new QLineEdit;
  edTime->setObjectName("edTime");
  // In a Qt input mask "0" is a digit that may be left out and "9" one that must be there, so the
  // first hour place alone may stay blank.
  edTime->setInputMask("09:99;_");
  edTime->setText("  :  ");
  auto* ok = new QPushButton("OK");
  ok->setObjectName("btnOK");
  ok->setDefault(true);
  auto* cancel = new QPushButton("Отмена");
  cancel->setObjectName("btnCancel");
  connect(ok, &QPushButton::clicked, this, &TFormAddTime::btnOKClick);
  connect(cancel, &QPushButton::clicked, this, &TFormAddTime::btnCancelClick);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(new QLabel("Время (чч:мм)"));
  lay->addWidget(edTime);
  auto* b = new QHBoxLayout;
  b->addStretch();
  b->addWidget(ok);
  b->addWidget(cancel);
  lay->addLayout(b);
  dortex::FitToContent(this);
  // A dialog border, in the middle of the screen.
  setFixedSize(size());
  setProperty("centreOnScreen", true);
}

int TFormAddTime::Execute(QString& time) {
  edTime->setText(time);
  const int r = exec();
  // accepted_ still holds the text of an earlier OK after a Cancel, so it is read only when this
  // run was accepted.
  time = r == QDialog::Accepted ? accepted_ : QString();
  return r;
}

namespace {
// The five characters of a valid hh:mm text (a blank for an empty first hour
// place), or an empty text.
QString NormalTime(const QString& text) {
  // "7:05" splits into "7" and "05" and comes back as " 7:05", five characters. "7:5" is refused
  // because the minutes need two digits, "24:00" because the hour ends at 23.
  const int colon = text.indexOf(':');
  if (colon < 0) return {};
  const QString h = text.left(colon).trimmed(), m = text.mid(colon + 1).trimmed();
  bool okH = false, okM = false;
  const int hh = h.toInt(&okH), mm = m.toInt(&okM);
  if (!okH || !okM || h.size() > 2 || m.size() != 2 || hh < 0 || hh > 23 || mm < 0 || mm > 59) return {};
  return QString("%1:%2").arg(h, 2, QChar(' ')).arg(m);
}
}  // namespace

void TFormAddTime::btnOKClick() {
  const QString t = NormalTime(edTime->text());
  // Set before accept(), which passes through done() and would be dropped there while the flag is
  // false.
  CanCloseFlag = !t.isEmpty();
  if (!CanCloseFlag) {
    ShowWarning(this, "Время должно быть задано в формате чч:мм", "Предупреждение");
    return;
  }
  accepted_ = t;
  accept();
}

void TFormAddTime::btnCancelClick() {
  // Set before reject() for the same reason; a Cancel needs no valid time.
  CanCloseFlag = true;
  reject();
}

// QDialog sends both accept() and reject() through here, so this one test covers every ending that
// uses them.
void TFormAddTime::done(int r) {
  if (!CanCloseFlag) return;  // the window may close only after a valid OK or a Cancel
  QDialog::done(r);
}

// QDialog would answer Escape with reject(), which done() drops while the flag is false; going
// through the Cancel handler sets the flag first.
void TFormAddTime::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Escape) {
    btnCancelClick();
    return;
  }
  QDialog::keyPressEvent(e);
}

void TFormAddTime::closeEvent(QCloseEvent* e) {
  if (!CanCloseFlag) {
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

namespace {
// The picture of the window's bottom strip: the window's own shading, from
// light at the top to the button colour below, stretched to the strip.
QPixmap StripPicture() {
  // One pixel of width is enough, because the shading changes only from top to bottom and the
  // label scales the picture to its own size.
  QPixmap picture(1, 32);
  QPainter p(&picture);
  QLinearGradient g(0, 0, 0, picture.height());
  g.setColorAt(0, QApplication::palette().color(QPalette::Light));
  g.setColorAt(1, QApplication::palette().color(QPalette::Button));
  p.fillRect(picture.rect(), g);
  return picture;
}
}  // namespace

TFormResultMessage::TFormResultMessage(QWidget* parent) : QDialog(parent) {
  resize(469, 370);
  Memo1 = new QPlainTextEdit;
  Memo1->setObjectName("Memo1");
  Memo1->setReadOnly(true);
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The strip at the bottom: its picture stretched under the flat OK button
  // at its right.
  auto* strip = new QWidget;
  strip->setObjectName("Panel1");
  Image1 = new QLabel(strip);
  Image1->setObjectName("Image1");
  Image1->setScaledContents(true);
  Image1->setPixmap(StripPicture());
  auto* ok = new QPushButton("OK", strip);
  ok->setObjectName("SpeedButton1");
  ok->setFlat(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* b = new QHBoxLayout(strip);
  b->addStretch();
  b->addWidget(ok);
  // The picture label is in no layout, so the strip's resize events are what tells this window to
  // lay it again.
  strip->installEventFilter(this);
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  lay->addWidget(Memo1, 1);
  lay->addWidget(strip);
}

bool TFormResultMessage::eventFilter(QObject* watched, QEvent* e) {
  // The picture covers the whole strip, behind its button.
  if (e->type() == QEvent::Resize && watched == Image1->parentWidget()) {
    Image1->setGeometry(Image1->parentWidget()->rect());
    Image1->lower();
  }
  return QDialog::eventFilter(watched, e);
}

void TFormResultMessage::ShowResult(const QString& caption, const QString& text, bool show) {
  setWindowTitle(caption);
  Memo1->clear();
  Memo1->setPlainText(text);
  // With show false the window is only filled and stays as it was, shown or hidden.
  if (show) exec();
}

}  // namespace dortex::app

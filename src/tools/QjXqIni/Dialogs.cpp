/*
 * Builds three modal dialogs: one for a meter's network address, one for a modem connection and
 * one about the program. The first two are run through Execute, which fills the edits, blocks in
 * exec and hands the input back only when the operator accepts. OkCancel supplies their buttons
 * and routes both into QDialog, whose accept and reject end in the virtual done. The address
 * dialog overrides done to refuse an address that is already taken, using the list stored by
 * Prepare.
 */
#include "tools/QjXqIni/Dialogs.h"

#include <QApplication>
#include <QDate>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/gui/DesktopOpen.h"
#include "platform/gui/KeyFilter.h"
#include "runtime/events/OperatorPrompt.h"

#ifndef QJXQINI_FILE_VERSION
// Used when the build passes no version; the version label then shows its caption alone.
#define QJXQINI_FILE_VERSION ""
#endif

namespace dortex::qjxqini {

namespace {

constexpr const char* kHomePage = "https://www.ortakon.ru";
constexpr const char* kEmail = "support@ortakon.ru";

QDialogButtonBox* OkCancel(QDialog* d) {
  auto* b = new QDialogButtonBox(d);
  b->addButton("OK", QDialogButtonBox::AcceptRole)->setDefault(true);
  b->addButton("Отмена", QDialogButtonBox::RejectRole);
  // accept calls done(Accepted), so a dialog that overrides done can still refuse to close.
  QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
  QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
  return b;
}

QLabel* Link(const QString& text, const QString& url, const char* name) {
  // The href is only a placeholder that makes the label clickable; the handler opens the captured
  // url. Shown text and target can thus differ, as with the mailto link. Escaping keeps the text
  // from being read as markup.
  auto* l = new QLabel(QString("<a href=\"#\" style=\"color:blue\">%1</a>").arg(text.toHtmlEscaped()));
  l->setObjectName(name);
  l->setCursor(Qt::PointingHandCursor);
  l->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  QObject::connect(l, &QLabel::linkActivated, l, [url] { dortex::OpenWithDesktop(url); });
  return l;
}

}  // namespace

// ---- TFormEditNetAddr -------------------------------------------------------------------

TFormEditNetAddr::TFormEditNetAddr(QWidget* parent) : QDialog(parent) {
  edAddr = new QSpinBox(this);
  // Starting the range at 1 leaves 0 free as Execute's sign of a cancelled dialog.
  edAddr->setRange(1, 63);
  edAddr->setValue(1);
  // The spin box keeps its editor as a child widget, so the key filter has to be put on that
  // child.
  if (auto* line = edAddr->findChild<QLineEdit*>()) InstallIntegerKeyFilter(line, EnterKey::Beeps);
  buttons = OkCancel(this);
  auto* form = new QFormLayout(this);
  form->setContentsMargins(3, 3, 3, 3);
  form->addRow("Сетевой адрес прибора:", edAddr);
  form->addRow(buttons);
  form->setSizeConstraint(QLayout::SetFixedSize);
}

void TFormEditNetAddr::Prepare(const QString& caption, int start, std::vector<uint8_t> taken) {
  setWindowTitle(caption);
  // The spin box clamps the start value to 1 .. 63, so a start of 0 shows as 1.
  edAddr->setValue(start);
  // When a meter is edited, its own address must not be in this list, or confirming it unchanged
  // would be refused as a double.
  taken_ = std::move(taken);
}

int TFormEditNetAddr::Execute(const QString& caption, int start, std::vector<uint8_t> taken) {
  Prepare(caption, start, std::move(taken));
  return exec() == QDialog::Accepted ? edAddr->value() : 0;
}

void TFormEditNetAddr::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  edAddr->setFocus();
  // With the whole value selected, the first digit typed replaces it.
  edAddr->selectAll();
}

void TFormEditNetAddr::done(int r) {
  if (r == QDialog::Accepted) {
    // Takes over text still being typed; without it value() could return the number from before
    // the edit.
    edAddr->interpretText();
    const int v = edAddr->value();
    if (std::find(taken_.begin(), taken_.end(), v) != taken_.end()) {
      ShowTopBox(BoxKind::Warning, "Предупреждение",
                 "Прибор с сетевым адресом " + std::to_string(v) + " уже существует");
      edAddr->setFocus();
      edAddr->selectAll();
      // Returning without QDialog::done keeps the dialog open for another try. Cancelling skips
      // the check, so a taken address does not block it.
      return;
    }
  }
  QDialog::done(r);
}

// ---- TFormModemConnection ------------------------------------------------------------------

TFormModemConnection::TFormModemConnection(QWidget* parent) : QDialog(parent) {
  edName = new QLineEdit(this);
  // One less than the 128-byte name field of the connection file, which needs a closing zero; the
  // phone's 31 fits its 32-byte field the same way.
  edName->setMaxLength(127);
  edNumber = new QLineEdit(this);
  edNumber->setMaxLength(31);
  auto* form = new QFormLayout(this);
  form->setContentsMargins(5, 5, 5, 5);
  form->addRow("Имя соединения:", edName);
  form->addRow("Номер телефона:", edNumber);
  form->addRow(OkCancel(this));
}

// The record is both input and output: it fills the edits and is replaced only on OK, so after a
// cancel the caller's values are unchanged.
int TFormModemConnection::Execute(const QString& caption, TModemConnection& record) {
  setWindowTitle(caption);
  edName->setText(QString::fromStdString(record.name));
  edNumber->setText(QString::fromStdString(record.phone));
  const int r = exec();
  // The texts as typed; empty ones are taken too.
  if (r == QDialog::Accepted) record = {edName->text().toStdString(), edNumber->text().toStdString()};
  return r;
}

// ---- TFormAboutQJXQ --------------------------------------------------------------------------

TFormAboutQJXQ::TFormAboutQJXQ(QWidget* parent) : QDialog(parent) {
  setWindowTitle("О программе");
  auto* panel = new QFrame(this);
  panel->setFrameShape(QFrame::Panel);
  panel->setFrameShadow(QFrame::Raised);
  auto* picture = new QLabel(panel);
  // Without an application icon the style's computer icon stands in, so the picture is not left
  // blank.
  const QIcon icon = QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                                          : QApplication::windowIcon();
  picture->setPixmap(icon.pixmap(48, 48));
  auto* name = new QLabel("Конфигуратор ЯЖ/ЦЯ", panel);
  QFont f = name->font();
  f.setBold(true);
  f.setPointSize(f.pointSize() + 4);
  name->setFont(f);
  lbVersion = new QLabel(QString("Версия ") + QJXQINI_FILE_VERSION, panel);
  lbFirm = new QLabel(QString("© ООО \"ОРТАКОН\", %1.").arg(QDate::currentDate().year()), panel);
  lbHomePage = Link(kHomePage, kHomePage, "lbHomePage");
  lbEmail = Link(kEmail, QString("mailto:") + kEmail, "lbEmail");
  auto* p = new QFormLayout(panel);
  p->addRow(picture, name);
  p->addRow(lbVersion);
  p->addRow(lbFirm);
  p->addRow(lbHomePage);
  p->addRow("E-mail:", lbEmail);
  auto* ok = new QPushButton("OK", this);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* lay = new QVBoxLayout(this);
  lay->addWidget(panel);
  lay->addWidget(ok, 0, Qt::AlignHCenter);
  // Ties the dialog to its layout's size hint, so the operator cannot resize it.
  lay->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace dortex::qjxqini

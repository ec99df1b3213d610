/*
 * Shows a text modally in one of two widgets that share the window: a memo for plain lines or a
 * scrollable label for rich text. ShowText and ShowHtml each show their own widget and hide the
 * other, so one window can serve both in turn. Only the rich text path also resizes the window to
 * its content.
 */
#include "common/ui/FormErr.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/gui/WindowFit.h"

TFormErr::TFormErr(QWidget* owner) : QDialog(owner) {
  setObjectName("FormErr");
  setWindowTitle("Расшифровка нештатных ситуаций");
  resize(649, 368);

  Memo = new QPlainTextEdit(this);
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFont memoFont("Courier New");
  memoFont.setStyleHint(QFont::TypeWriter);
  memoFont.setFixedPitch(true);
  memoFont.setPixelSize(12);
  Memo->setFont(memoFont);

  ScrollBox = new QScrollArea(this);
  ScrollBox->setBackgroundRole(QPalette::Base);
  ScrollBox->setWidgetResizable(true);
  HTLabel = new QLabel(ScrollBox);
  HTLabel->setTextFormat(Qt::RichText);
  HTLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont labelFont("Courier New");
  labelFont.setStyleHint(QFont::TypeWriter);
  labelFont.setFixedPitch(true);
  labelFont.setPixelSize(11);
  HTLabel->setFont(labelFont);
  ScrollBox->setWidget(HTLabel);

  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(Memo);
  l->addWidget(ScrollBox);
  ScrollBox->hide();
}

TFormErr::~TFormErr() = default;

void TFormErr::ShowText(const QString& caption, const QStringList& lines) {
  setWindowTitle(caption);
  Memo->show();
  ScrollBox->hide();
  // The memo keeps its text between calls, so the lines of an earlier showing have to go first.
  Memo->clear();
  for (const QString& line : lines) Memo->appendPlainText(line);
  exec();
}

// Only a "<" with a blank on both sides is escaped, so tags keep working: "a < b\n<b>x</b>"
// becomes "a &lt; b<br><b>x</b>".
QString TFormErr::HtmlOf(const QString& text) {
  QString s = text;
  s.replace("\n", "<br>");
  s.replace(" < ", " &lt; ");
  return s;
}

// Needs the label's text to be set already, as the size comes from its hint. The scroll bar's
// width is added so that a bar that appears does not cover the text.
void TFormErr::FitToText() {
  HTLabel->adjustSize();
  const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  const int frame = 2 * ScrollBox->frameWidth();
  const QSize text = HTLabel->sizeHint();
  const QRect area = dortex::AvailableArea(this);
  const QMargins m = dortex::FrameMargins(this);
  const int w = std::min(text.width() + frame + scroll, area.width() - m.left() - m.right());
  const int h = std::min(text.height() + frame + scroll, area.height() - m.top() - m.bottom());
  // The window only grows: a text needing 400 pixels leaves a width of 649 as it is.
  resize(std::max(w, width()), std::max(h, height()));
  dortex::KeepOnScreen(this);
}

void TFormErr::ShowHtml(const QString& caption, const QString& text) {
  setWindowTitle(caption);
  ScrollBox->show();
  Memo->hide();
  // The texts line their values up in columns with runs of blanks: the
  // label keeps every blank (rich text would fold each run into one).
  HTLabel->setText("<div style=\"white-space:pre\">" + HtmlOf(text) + "</div>");
  // Must come before exec, which returns only after the window is closed.
  FitToText();
  exec();
}

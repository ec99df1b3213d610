#include "common/ui/FormErr.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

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
  memoFont.setPixelSize(12);
  Memo->setFont(memoFont);

  ScrollBox = new QScrollArea(this);
  ScrollBox->setBackgroundRole(QPalette::Base);
  ScrollBox->setWidgetResizable(true);
  HTLabel = new QLabel(ScrollBox);
  HTLabel->setTextFormat(Qt::RichText);
  HTLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont labelFont("Courier New");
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
  Memo->clear();
  for (const QString& line : lines) Memo->appendPlainText(line);
  exec();
}

QString TFormErr::HtmlOf(const QString& text) {
  QString s = text;
  s.replace("\n", "<br>");
  s.replace(" < ", " &lt; ");
  return s;
}

void TFormErr::ShowHtml(const QString& caption, const QString& text) {
  setWindowTitle(caption);
  ScrollBox->show();
  Memo->hide();
  HTLabel->setText(HtmlOf(text));
  exec();
}

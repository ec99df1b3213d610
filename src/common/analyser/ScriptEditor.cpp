/*
 * Splits a stored script into three bodies, edits each one on its own tab and joins them again for
 * storing. LoadScript fills the memos through SplitTestScript and StoredScript reads them back
 * through JoinTestScript; between the two, the memos alone hold the text. Confirming ends in done,
 * which passes the memos to CompileBody in tab order and closes the dialog only when all three
 * compile. A memo has a highlighter attached to its document and a gutter child widget that asks
 * the memo for its width and its painting.
 */
#include "common/analyser/ScriptEditor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QVBoxLayout>

#include "runtime/events/OperatorPrompt.h"
#include "platform/script/ScriptEngine.h"

namespace dortex::analyser {

namespace {

// The gutter only forwards to its memo: the block geometry needed for painting is protected in
// QPlainTextEdit, so the drawing has to live in ScriptMemo. It is a child of the memo, which
// therefore outlives the memo_ pointer's use.
class Gutter : public QWidget {
 public:
  explicit Gutter(ScriptMemo* memo) : QWidget(memo), memo_(memo) {}
  QSize sizeHint() const override { return QSize(memo_->GutterWidth(), 0); }

 protected:
  void paintEvent(QPaintEvent* event) override { memo_->PaintGutter(event); }

 private:
  ScriptMemo* memo_;
};

const QColor kNavy(0, 0, 128);

}  // namespace

// The \b on both sides matches whole words only, so "int" is not made bold inside "printer". Case
// is ignored, so "IF" counts as a keyword too.
ScriptHighlighter::ScriptHighlighter(QTextDocument* document)
    : QSyntaxHighlighter(document),
      keywords_(QStringLiteral("\\b(if|else|while|for|do|switch|case|default|break|continue|return|"
                               "int|long|double|float|string|bool|variant|var|void|true|false|null)\\b"),
                QRegularExpression::CaseInsensitiveOption) {
  keywordFormat_.setFontWeight(QFont::Bold);
  commentFormat_.setForeground(kNavy);
  commentFormat_.setFontItalic(true);
  stringFormat_.setForeground(kNavy);
}

void ScriptHighlighter::highlightBlock(const QString& text) {
  // Keywords first; texts and comments laid over them.
  for (auto it = keywords_.globalMatch(text); it.hasNext();) {
    auto m = it.next();
    setFormat(static_cast<int>(m.capturedStart()), static_cast<int>(m.capturedLength()), keywordFormat_);
  }
  int i = 0;
  const int n = static_cast<int>(text.size());
  // Reset first, since the block may still carry 1 from an earlier pass; only the two branches
  // that find no closing mark set it again.
  setCurrentBlockState(0);
  if (previousBlockState() == 1) {
    int end = static_cast<int>(text.indexOf(QLatin1String("*/")));
    if (end < 0) {
      setFormat(0, n, commentFormat_);
      setCurrentBlockState(1);
      return;
    }
    setFormat(0, end + 2, commentFormat_);
    i = end + 2;
  }
  while (i < n) {
    QChar c = text[i];
    if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      setFormat(i, n - i, commentFormat_);
      return;
    }
    if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      int end = static_cast<int>(text.indexOf(QLatin1String("*/"), i + 2));
      if (end < 0) {
        setFormat(i, n - i, commentFormat_);
        setCurrentBlockState(1);
        return;
      }
      setFormat(i, end + 2 - i, commentFormat_);
      i = end + 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      // A backslash skips the character after it, so an escaped quote does not end the text: in
      // "a\"b" j goes 1, 2, 4, 5 and stops at the last quote.
      int j = i + 1;
      while (j < n && text[j] != c) j += (text[j] == '\\') ? 2 : 1;
      // An unclosed text runs to the end of the line. j can pass n when the line ends in a
      // backslash, hence the limit; the state stays 0, so texts do not continue on the next line.
      int len = std::min(j + 1, n) - i;
      setFormat(i, len, stringFormat_);
      i += len;
      continue;
    }
    ++i;
  }
}

ScriptMemo::ScriptMemo(QWidget* parent) : QPlainTextEdit(parent), gutter_(new Gutter(this)) {
  QFont font(QStringLiteral("Courier New"));
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(13);
  setFont(font);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  // The document becomes the highlighter's parent and deletes it, so no pointer is kept.
  new ScriptHighlighter(document());
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { setViewportMargins(GutterWidth(), 0, 0, 0); });
  // A scroll moves the gutter's pixels by the same dy as the text; any other update repaints only
  // the strip beside the changed rectangle.
  connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& rect, int dy) {
    if (dy) gutter_->scroll(0, dy);
    else gutter_->update(0, rect.y(), gutter_->width(), rect.height());
  });
  setViewportMargins(GutterWidth(), 0, 0, 0);
}

int ScriptMemo::GutterWidth() const {
  int digits = 1;
  for (int max = std::max(1, blockCount()); max >= 10; max /= 10) ++digits;
  return 8 + fontMetrics().horizontalAdvance(QLatin1Char('9')) * std::max(digits, 2);
}

void ScriptMemo::resizeEvent(QResizeEvent* event) {
  QPlainTextEdit::resizeEvent(event);
  QRect cr = contentsRect();
  // The gutter covers the left margin that setViewportMargins reserves, so both have to use
  // GutterWidth or the numbers would overlap the text.
  gutter_->setGeometry(QRect(cr.left(), cr.top(), GutterWidth(), cr.height()));
}

// Walks the blocks from the first visible one downwards and stops below the rectangle to repaint,
// so the cost depends on the visible lines and not on the script's length.
void ScriptMemo::PaintGutter(QPaintEvent* event) {
  QPainter painter(gutter_);
  painter.fillRect(event->rect(), palette().color(QPalette::Window));
  QTextBlock block = firstVisibleBlock();
  int number = block.blockNumber();
  int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
  int bottom = top + qRound(blockBoundingRect(block).height());
  while (block.isValid() && top <= event->rect().bottom()) {
    if (block.isVisible() && bottom >= event->rect().top()) {
      painter.setPen(palette().color(QPalette::PlaceholderText));
      painter.drawText(0, top, gutter_->width() - 4, fontMetrics().height(), Qt::AlignRight,
                       QString::number(number + 1));
    }
    // Each block starts where the one before it ended, so top and bottom have to advance together
    // with the block and its number.
    block = block.next();
    top = bottom;
    bottom = top + qRound(blockBoundingRect(block).height());
    ++number;
  }
}

}  // namespace dortex::analyser

using dortex::analyser::ScriptMemo;

TfrmScriptEditor::TfrmScriptEditor(QWidget* owner) : QDialog(owner) {
  setObjectName(QStringLiteral("frmScriptEditor"));
  setWindowTitle(QStringLiteral("Редактирование скриптов анализатора данных"));
  setMinimumSize(500, 400);
  resize(640, 480);

  pgcScripts = new QTabWidget(this);
  pgcScripts->setObjectName(QStringLiteral("pgcScripts"));
  struct Page {
    const char* sheet;
    const char* caption;
    const char* memo;
  } pages[] = {{"TabSheet1", "Текущие параметры", "synmCurrent"},
               {"TabSheet2", "Суточная запись", "synmDay"},
               {"TabSheet3", "Часовая запись", "synmHour"}};
  ScriptMemo* memos[3];
  for (int i = 0; i < 3; ++i) {
    auto* sheet = new QWidget(pgcScripts);
    sheet->setObjectName(QString::fromLatin1(pages[i].sheet));
    auto* lay = new QVBoxLayout(sheet);
    lay->setContentsMargins(0, 0, 0, 0);
    auto* memo = new ScriptMemo(sheet);
    memo->setObjectName(QString::fromLatin1(pages[i].memo));
    // CompileBody uses Tag as the tab index to switch to, so it must follow the order of the
    // addTab calls.
    memo->Tag = i;
    lay->addWidget(memo);
    // Footer of the memo: the caret position.
    auto* footer = new QLabel(sheet);
    footer->setObjectName(QString::fromLatin1(pages[i].memo) + QStringLiteral("Footer"));
    auto showPos = [memo, footer] {
      QTextCursor c = memo->textCursor();
      footer->setText(QStringLiteral("%1: %2").arg(c.blockNumber() + 1).arg(c.positionInBlock() + 1));
    };
    connect(memo, &QPlainTextEdit::cursorPositionChanged, footer, showPos);
    // Called once by hand, because no cursor signal has arrived yet and the footer would stay
    // blank.
    showPos();
    lay->addWidget(footer);
    pgcScripts->addTab(sheet, QString::fromUtf8(pages[i].caption));
    memos[i] = memo;
  }
  synmCurrent = memos[0];
  synmDay = memos[1];
  synmHour = memos[2];

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  btnOk = new QPushButton(QStringLiteral("ОК"), this);
  btnOk->setObjectName(QStringLiteral("btnOk"));
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  // accept calls the virtual done, so the OK button passes through the compile check without a
  // handler of its own.
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* main = new QVBoxLayout(this);
  main->addWidget(pgcScripts, 1);
  main->addLayout(buttons);
}

void TfrmScriptEditor::LoadScript(const std::string& stored) {
  dortex::analyser::TestScriptBodies b = dortex::analyser::SplitTestScript(stored);
  auto put = [](ScriptMemo* memo, std::string body) {
    // The stored body ends with the line break of its last line.
    if (!body.empty() && body.back() == '\n') body.pop_back();
    // Taken off after the line feed, so "a;\r\n" becomes "a;". Only one break is removed, and
    // JoinTestScript puts one back when storing.
    if (!body.empty() && body.back() == '\r') body.pop_back();
    memo->setPlainText(QString::fromStdString(body));
  };
  put(synmCurrent, b.current);
  put(synmDay, b.day);
  put(synmHour, b.hour);
}

std::string TfrmScriptEditor::StoredScript() const {
  return dortex::analyser::JoinTestScript({synmCurrent->toPlainText().toStdString(),
                                          synmDay->toPlainText().toStdString(),
                                          synmHour->toPlainText().toStdString()});
}

bool TfrmScriptEditor::CompileBody(ScriptMemo* memo) {
  using dortex::script::ScriptEngine;
  using dortex::script::Value;
  ScriptEngine engine;
  // Nothing runs during a trial compile: the host functions are stubs.
  auto stub = [](const std::vector<Value>&) { return Value(); };
  // The names must be declared even for a trial compile, or a body calling val or log would be
  // refused as using an unknown function.
  engine.AddFunction("val", 1, 1, stub);
  engine.AddFunction("log", 1, 1, stub);
  std::string body = memo->toPlainText().toStdString();
  // Without the break, a // comment on the last line would swallow the closing brace added next.
  if (!body.empty() && body.back() != '\n') body += "\n";
  engine.SetProgram("{\n" + body + "}");
  if (engine.Compile()) return true;

  pgcScripts->setCurrentIndex(memo->Tag);
  std::string pos = engine.ErrorPos();
  std::string posText;
  if (pos.find(':') != std::string::npos) {
    posText = "Строка: " + std::to_string(engine.ErrorRow() - 1) +
              ", Cимвол: " + std::to_string(engine.ErrorColumn());
  }
  std::string text = "Ошибка: " + engine.ErrorMessage() + "\n\n" + posText;
  lastError_ = QString::fromStdString(text);
  dortex::BoxRequest box;
  box.text = text;
  box.caption = "Ошибка";
  box.kind = dortex::BoxKind::Error;
  box.buttons = dortex::BoxButtons::Ok;
  dortex::ShowBox(box);
  return false;
}

// Returning without calling QDialog::done leaves the dialog open with the failing page in front.
// Cancel arrives with another result and skips the compile.
void TfrmScriptEditor::done(int result) {
  if (result == QDialog::Accepted) {
    lastError_.clear();
    for (ScriptMemo* memo : {synmCurrent, synmDay, synmHour}) {
      if (!CompileBody(memo)) return;
    }
  }
  QDialog::done(result);
}

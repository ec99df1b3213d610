#pragma once

// The editor of a device's analyser script: one page per script function
// (current values, daily rows, hourly rows). Every body must compile before
// the window can be confirmed.

#include <QDialog>
#include <QPlainTextEdit>
#include <QSyntaxHighlighter>
#include <QRegularExpression>

#include <string>

#include "common/analyser/TestScript.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace dortex::analyser {

// Highlighting of the "C++Script" syntax: comments navy italic, keywords
// bold, texts navy.
class ScriptHighlighter : public QSyntaxHighlighter {
 public:
  explicit ScriptHighlighter(QTextDocument* document);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  QRegularExpression keywords_;
  QTextCharFormat keywordFormat_;
  QTextCharFormat commentFormat_;
  QTextCharFormat stringFormat_;
};

// A script memo: monospaced text with a gutter of line numbers.
class ScriptMemo : public QPlainTextEdit {
 public:
  explicit ScriptMemo(QWidget* parent = nullptr);
  int GutterWidth() const;
  void PaintGutter(QPaintEvent* event);
  // The memo's index of its page (0 current, 1 daily, 2 hourly).
  int Tag = 0;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* gutter_;
};

}  // namespace dortex::analyser

class TfrmScriptEditor : public QDialog {
 public:
  explicit TfrmScriptEditor(QWidget* owner = nullptr);

  // The three bodies as the memos hold them.
  dortex::analyser::ScriptMemo* synmCurrent;
  dortex::analyser::ScriptMemo* synmDay;
  dortex::analyser::ScriptMemo* synmHour;
  QTabWidget* pgcScripts;
  QPushButton* btnOk;
  QPushButton* btnCancel;

  // Puts the bodies of a stored script into the memos, and builds the stored
  // script from the memos.
  void LoadScript(const std::string& stored);
  std::string StoredScript() const;

  // Trial compile of one body (the body inside a block, with the analyser's
  // host functions declared). On failure the memo's page becomes active and
  // the error is shown: "Ошибка: " + message + "\n\n" + "Строка: " + row +
  // ", Cимвол: " + column, the row counted from the body's first line.
  bool CompileBody(dortex::analyser::ScriptMemo* memo);

  // The text of the last error shown (empty when none).
  const QString& LastError() const { return lastError_; }

  // Confirming checks the current, daily and hourly bodies in turn and stays
  // open at the first that does not compile; any other close is not checked.
  void done(int result) override;

 private:
  QString lastError_;
};

#pragma once

// A modal window showing a longer text: plain lines in a read-only memo or
// formatted (HTML) text in a label.

#include <QDialog>
#include <QStringList>

#include "runtime/Export.h"

class QPlainTextEdit;
class QScrollArea;
class QLabel;

class DORTEX_API TFormErr : public QDialog {
  Q_OBJECT

 public:
  explicit TFormErr(QWidget* owner = nullptr);
  ~TFormErr() override;

  // Plain lines in the memo; shows the window modally.
  void ShowText(const QString& caption, const QStringList& lines);
  // Formatted text in the label ("\n" becomes a line break, " < " a
  // less-than sign); shows the window modally.
  void ShowHtml(const QString& caption, const QString& text);

  // The label text ShowHtml makes of a text.
  static QString HtmlOf(const QString& text);

  QPlainTextEdit* Memo = nullptr;
  QScrollArea* ScrollBox = nullptr;
  QLabel* HTLabel = nullptr;

 private:
  // Makes the window as large as the label's text, within the screen.
  void FitToText();
};

#pragma once

// The about box, the time input and the result message windows.

#include <QDialog>

#include <array>
#include <cstdint>

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace dortex::app {

// "О программе": product name, version and the maker. Keeps the program's
// version bytes that every read hands to the plug-ins.
class TFormAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TFormAbout(QWidget* parent = nullptr, const QString& versionText = QString());

  QString VersionText;
  std::array<uint8_t, 4> VersionBytes{0, 0, 0, 0};
  QLabel* lbVersion;
  QLabel* lbFirm;
  QLabel* lbHomePage;
  QLabel* lbEmail;
};

// "Время считывания": one time of day as hh:mm.
class TFormAddTime : public QDialog {
  Q_OBJECT
 public:
  explicit TFormAddTime(QWidget* parent = nullptr);

  // The edit starts with time; on OK time receives the edit's five
  // characters, else "".
  int Execute(QString& time);

  void btnOKClick();
  void btnCancelClick();

  QLineEdit* edTime;
  bool CanCloseFlag = false;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void done(int r) override;

 private:
  QString accepted_;
};

// A caption and a longer text in a read-only memo.
class TFormResultMessage : public QDialog {
  Q_OBJECT
 public:
  explicit TFormResultMessage(QWidget* parent = nullptr);
  // Sets the caption and text; shows the window modally unless show is false.
  void ShowResult(const QString& caption, const QString& text, bool show = true);
  QPlainTextEdit* Memo1;
  QLabel* Image1;  // the stretched picture of the bottom strip

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
};

}  // namespace dortex::app

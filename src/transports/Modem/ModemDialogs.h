#pragma once

// The dialling dialog and the modem chooser of the modem transport.

#include <QDialog>
#include <QString>

class QGroupBox;
class QKeyEvent;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace dortex::tapi {
class TTapi;
class TTapiConnection;
}  // namespace dortex::tapi

namespace dortex::modem {

// Modal results of the two dialogs.
inline constexpr int kResultOk = 1;
inline constexpr int kResultCancel = 2;

// "Установка соединения": dials the number on one modem and shows the call's
// status texts; closes with result 1 when the call is connected.
class TDialingProcess : public QDialog {
 public:
  TDialingProcess(QWidget* owner, int deviceIndex, tapi::TTapiConnection* connection);
  ~TDialingProcess() override;

  tapi::TTapiConnection* Connection;
  int DeviceIndex;

  QGroupBox* GroupBox1;
  QPlainTextEdit* Memo1;
  QWidget* Panel5;
  QPushButton* btnRedial;
  QPushButton* btnCancel;

  // Takes the connection's notifications and drops and dials the call
  // anew: at the first showing and at every return to the dialog.
  void FormActivate();
  void btnRedialClick();
  void btnCancelClick();
  void AddStatusLine(const QString& text);
  void OnCallState(int state);
  // Removes the dialog's handlers from the connection and forgets it.
  void Detach();

 protected:
  bool event(QEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void reject() override;

 private:
  bool shown_ = false;
  bool deactivated_ = false;
};

// "Выбор модема": the operator picks one of the modem lines.
class TSelectModem : public QDialog {
 public:
  explicit TSelectModem(QWidget* owner = nullptr);
  int Execute(tapi::TTapi* tapi);
  void ListBox1Click();
  void btnCancelClick();

  QGroupBox* GroupBox1;
  QListWidget* ListBox1;
  QWidget* Panel5;
  QPushButton* btnSelect;
  QPushButton* btnCancel;
  int SelectedIndex = -1;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void reject() override;
};

}  // namespace dortex::modem

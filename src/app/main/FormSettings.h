#pragma once

#include <QDialog>

#include <vector>

#include "app/main/MainSettings.h"
#include "platform/tapi/Tapi.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;

namespace dortex::app {

// "Модем": one modem line of the settings dialog's list.
class TFormModemLine : public QDialog {
  Q_OBJECT
 public:
  explicit TFormModemLine(QWidget* parent = nullptr);
  // Shows line (self: its place in lines, -1 for a new one); on OK line holds
  // what was entered, checked against the others.
  int Execute(const QString& caption, tapi::TapiLineEntry& line, const std::vector<tapi::TapiLineEntry>& lines,
              int self);
  void btnOkClick();

  QLineEdit* edtName;
  QComboBox* cbPort;
  QLineEdit* edtInit;
  QSpinBox* sedNoAnswer;

 private:
  tapi::TapiLineEntry entry_;
  const std::vector<tapi::TapiLineEntry>* lines_ = nullptr;
  int self_ = -1;
};

// "Настройки": the interface, connection, modem-line and exchange-log
// settings. Shows the main window's members; "Применить" changes them and
// writes the connection and log values, and the modem lines when they were
// changed, at once.
class TFormSettings : public QDialog {
  Q_OBJECT
 public:
  TFormSettings(MainSettings& settings, QWidget* parent = nullptr);

  QCheckBox* chkAskToClose;
  QCheckBox* chkMinToTray;
  QCheckBox* chkLogging;
  QCheckBox* chkLogClear;
  QGroupBox* grpSerialLink;
  QGroupBox* grpEthernet;
  QLineEdit* edtMaxQueryConnections;
  QLineEdit* edtModemNumberPrefix;
  QLineEdit* edtModemTimeout;
  QLineEdit* edtComReadTimeout;
  QLineEdit* edtComCharTimeout;
  QLineEdit* edtMoxaReadTimeout;
  QLineEdit* edtMoxaCharTimeout;
  QTabWidget* pages;
  // "Модемы": the modem lines, stored on "Применить".
  QTableWidget* tblModems;
  QPushButton *btnAddModem, *btnEditModem, *btnDeleteModem;
  TFormModemLine* FormModemLine;

  void btnOkClick();
  void btnClearGuiSettingsClick();
  void btnAddModemClick();
  void btnEditModemClick();
  void btnDeleteModemClick();
  const std::vector<tapi::TapiLineEntry>& ModemLines() const { return modemLines_; }

 private:
  void FormShow();
  void ShowModemLines(int current);
  void UpdateModemButtons();
  // The number of an edit, or the member's value when the text is no number.
  static void TakeNumber(QLineEdit* edit, int32_t& member);

  MainSettings& settings_;
  std::vector<tapi::TapiLineEntry> modemLines_;
  bool modemLinesChanged_ = false;
};

}  // namespace dortex::app

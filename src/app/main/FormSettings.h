#pragma once

#include <QDialog>

#include "app/main/MainSettings.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QTabWidget;

namespace dortex::app {

// "Настройки": the interface, connection and exchange-log settings. Shows the
// main window's members; "Применить" changes them and writes the connection
// and log values at once.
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

  void btnOkClick();
  void btnClearGuiSettingsClick();

 private:
  void FormShow();
  // The number of an edit, or the member's value when the text is no number.
  // Returns false (after telling the operator) when it is below min.
  bool TakeNumber(QLineEdit* edit, const QString& label, int32_t min, int32_t& member);

  MainSettings& settings_;
};

}  // namespace dortex::app

#pragma once

// The configurator's small dialogs: the network address of one meter on an
// adapter's line, one modem connection, and the about box.

#include <QDialog>

#include <cstdint>
#include <vector>

#include "tools/QjXqIni/ConfigFiles.h"

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace dortex::qjxqini {

// "Добавить прибор" / "Изменить прибор": one address 1 .. 63. OK is refused
// while the value is among the addresses already taken (a warning says
// so, the dialog stays open).
class TFormEditNetAddr : public QDialog {
  Q_OBJECT
 public:
  explicit TFormEditNetAddr(QWidget* parent = nullptr);

  // Shows the dialog modally: the address, or 0 when cancelled.
  int Execute(const QString& caption, int start, std::vector<uint8_t> taken);
  // Prepares the dialog as Execute does, without showing it (tests).
  void Prepare(const QString& caption, int start, std::vector<uint8_t> taken);

  QSpinBox* edAddr;
  QDialogButtonBox* buttons;

 protected:
  void showEvent(QShowEvent* e) override;
  void done(int r) override;

 private:
  std::vector<uint8_t> taken_;
};

// "Добавить модемное соединение" / "Изменить модемное соединение".
class TFormModemConnection : public QDialog {
  Q_OBJECT
 public:
  explicit TFormModemConnection(QWidget* parent = nullptr);
  // On OK the record holds the new texts.
  int Execute(const QString& caption, TModemConnection& record);

  QLineEdit* edName;
  QLineEdit* edNumber;
};

// "О программе".
class TFormAboutQJXQ : public QDialog {
  Q_OBJECT
 public:
  explicit TFormAboutQJXQ(QWidget* parent = nullptr);

  QLabel* lbVersion;
  QLabel* lbFirm;
  QLabel* lbHomePage;
  QLabel* lbEmail;
};

}  // namespace dortex::qjxqini

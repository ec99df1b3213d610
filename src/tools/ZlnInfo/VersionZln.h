#pragma once

// The windows of ZlnInfo: the choice of collector type and port, the wait
// for the unit while it is switched on, and the version information.
//
// After OK the port stays open and a poll runs every 100 ms until the unit
// answers, an answer is wrong or the wait window is closed. Each poll runs
// in a worker thread, so the windows stay live. A poll under way always
// finishes: closing the wait window is seen by the next poll, which closes
// the port instead of asking the unit.

#include <QDialog>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/ZlnInfo/ZlnVersion.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace dortex::zlninfo {

inline constexpr const char* kAppTitle = "Версия ЮЩН";
inline constexpr const char* kHelpKeyword = "zln_info";

// "Ожидание подключения ЮЩ-Н".
class TFormWaitZln : public QDialog {
  Q_OBJECT
 public:
  explicit TFormWaitZln(QWidget* parent = nullptr);
  bool Closed() const { return closed_; }

  QLabel* Label1;
  QPushButton* BitBtn1;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void done(int r) override;

 private:
  bool closed_ = true;
};

// "Информация о версии ЮЩ-Н".
class TFormZlnInformation : public QWidget {
  Q_OBJECT
 public:
  explicit TFormZlnInformation(QWidget* parent = nullptr);
  QPlainTextEdit* Memo1;
};

// "Считать версию ЮЩ-Н", the main window.
class TFormVersionZln : public QWidget {
  Q_OBJECT
 public:
  // ports: the openable serial ports, each followed by "\r\n" (the system's
  // list unless given).
  explicit TFormVersionZln(std::function<std::string()> ports = {}, QWidget* parent = nullptr);
  ~TFormVersionZln() override;

  TFormWaitZln& WaitWindow() { return *wait_; }
  TFormZlnInformation& InfoWindow() { return *info_; }
  bool PortOpen() const { return port_.IsOpen(); }
  bool Polling() const { return worker_.joinable(); }

  void FillPortList();
  void btnOKClick();
  bool FormHelp(const QString& keyword);

  QLabel* Label1;
  QComboBox* cbZLN;
  QLabel* Label3;
  QComboBox* cbPort;
  QLabel* lbZln;
  QPushButton* btnOK;
  QTimer tim;

 signals:
  // A poll ended (the result is shown or the next poll is due).
  void PollEnded();

 protected:
  void showEvent(QShowEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

 private:
  // What one poll brought back.
  struct PollResult {
    bool answered = false;
    int code = 0;  // JQException code when not answered
    std::vector<std::string> lines;
  };

  void timTimer();
  void PollDone(PollResult r);
  void ClosePort();
  void JoinWorker();
  void ShowInformation(const std::vector<std::string>& lines);

  std::function<std::string()> ports_;
  bool placed_ = false;  // centred on the screen at its first showing
  ZlnPort port_;
  ZlnType type_ = ZlnType::N1;
  std::thread worker_;
  std::unique_ptr<TFormWaitZln> wait_;
  std::unique_ptr<TFormZlnInformation> info_;
};

}  // namespace dortex::zlninfo

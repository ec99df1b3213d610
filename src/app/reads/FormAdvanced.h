#pragma once

// "Очистить память ЮЩ-Н": erases a portable collector's memory after its
// archives were brought in. The collector's module gets command 22 on the
// chosen COM port; the end comes back to this dialog after it closed.

#include <QDialog>

#include <functional>
#include <string>

#include "app/reads/ReadHost.h"
#include "app/reads/ReadTransfer.h"

class QComboBox;
class QLabel;
class QPushButton;

struct Message;
namespace dortex {
class QtMessageSink;
}

namespace dortex::app {

class TFormAdvanced : public QDialog {
  Q_OBJECT
 public:
  explicit TFormAdvanced(IReadHost& host, QWidget* parent = nullptr);
  ~TFormAdvanced() override;
  // Ends the transfers still running (the libraries are about to go).
  void EndAllReads();

  // Refreshes the port list and shows the dialog modally.
  int Execute();
  void btnOKClick();
  void Dispatch(const Message& m);
  QtMessageSink* Sink() const { return sink_; }
  size_t RunningClearings() const { return reads_.size(); }

  std::function<std::string()> ListPorts;
  QComboBox *cbZLN, *cbPort;
  QLabel* lbZln;
  QPushButton *btnOK, *BitBtn2;

 private:
  IReadHost& host_;
  QtMessageSink* sink_ = nullptr;
  ReadList reads_;
};

}  // namespace dortex::app

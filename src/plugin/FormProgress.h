#pragma once

// The progress window of a transfer: a small always-on-top window with the
// phase as its caption, elapsed and remaining time, a progress bar and the
// "Прервать" button that breaks the running command. The worker never
// touches it: it writes its progress members and posts 1127; the caller's
// window calls SyncroFunc(transfer, 1127), which runs Refresh in the GUI
// thread. (The transaction, query and statement of the worker's database
// steps belong to the transfer itself, see ExchangeThread::Trn, so that
// transfers without a window store the same way.)

#include <QWidget>

#include <cstdint>
#include <string>

#include "runtime/DateTime.h"
#include "runtime/Plugin.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QCloseEvent;

namespace dortex::plugin {

class ExchangeThread;

// "hh:nn:ss" of a span of days: whole seconds (a part of a second is not
// shown); hours keep counting past a day, a negative span shows 00:00:00.
std::string FormatSpan(TDateTime span);

class TFormProgress : public QWidget {
 public:
  TFormProgress();
  ~TFormProgress() override;

  // Binds the window to a transfer: its worker (where the break is posted),
  // its database, the transport of its channel and the channel key. Clears
  // the cancelled flag.
  void Bind(ExchangeThread* thread, TIBDatabase* db, stKS* ks, uintptr_t channelKey);
  void SetChannelKey(uintptr_t key) { key_ = key; }

  // Shows the transfer's progress (SyncroFunc 1127).
  void Refresh(ExchangeThread& t);

  // The cancel button: marks the running command as breaking, cancels a
  // read waiting in the channel and posts the break (1124, wParam -1) ahead
  // of the worker's queued steps.
  void btnCancelClick();
  bool Cancelled() const { return cancelled_; }

  QProgressBar* ProgressBar1 = nullptr;
  QLabel* Label1 = nullptr;
  QPushButton* btnCancel = nullptr;

  // Stays hidden while the operator is asked something (the window is on
  // top of all others) and comes back afterwards.
  void setVisible(bool visible) override;

 protected:
  // The window closes only after Cancel (FormCloseQuery).
  void closeEvent(QCloseEvent* e) override;

 private:
  ExchangeThread* thread_ = nullptr;
  TIBDatabase* db_ = nullptr;
  stKS* ks_ = nullptr;
  uintptr_t key_ = 0;
  bool cancelled_ = false;
};

}  // namespace dortex::plugin

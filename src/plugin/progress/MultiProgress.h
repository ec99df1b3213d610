#pragma once

// The multi-device progress window of the adapter modules: a small
// always-on-top window listing the devices behind an adapter with their
// state and a progress bar, with "Прервать" (break the exchange) and
// "Пропустить" (skip the current device). The module's SyncroFunc 1128
// hands it the rows in the GUI thread; the window keeps a pointer to them,
// so they must belong to the GUI thread (ModuleRows copies the worker's
// rows over under a lock).

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/Plugin.h"

class QCloseEvent;
class QPushButton;
class QTableWidget;

namespace dortex::plugin {

class ExchangeThread;

// One row of the window: a device, the state code of its read (the device
// states of the adapter modules), and its progress.
struct TMultiProgress {
  std::string name;
  uint8_t state = 0;
  int32_t position = 0;
  int32_t range = 0;
};

class TFormMultiProgress : public QWidget {
 public:
  TFormMultiProgress();
  ~TFormMultiProgress() override;

  void Setup(ExchangeThread* thread, stKS* ks, uintptr_t channelKey);
  // Runs in the GUI thread when "Пропустить" is pressed, before 1124 with
  // wParam 2 is posted: a module marks the skip there for its worker and
  // cancels the read waiting in the channel itself, in one step its worker
  // cannot come between. Without a hook the window cancels the read.
  void SetSkipHook(std::function<void()> hook) { skipHook_ = std::move(hook); }
  void SetDeviceList(const std::vector<TMultiProgress>* rows);

  static std::string StateText(uint8_t state);
  // RGB of a state's cell; 0 (no colour of its own) for the window colour.
  static uint32_t StateColor(uint8_t state);
  // Width of the bar over an inner width, and the text over it.
  static int BarWidth(int32_t position, int32_t range, int innerWidth);
  static std::string PercentText(int32_t position, int32_t range);

  void btnAbortClick();
  void btnSkipClick();
  bool Aborted() const { return aborted_; }

  const std::vector<TMultiProgress>* Rows() const { return rows_; }
  QTableWidget* sgDevices = nullptr;
  QPushButton* btnAbort = nullptr;
  QPushButton* btnSkip = nullptr;

  // Stays hidden while the operator is asked something (the window is on
  // top of all others) and comes back afterwards.
  void setVisible(bool visible) override;

 protected:
  // The window closes only after Abort.
  void closeEvent(QCloseEvent* e) override;

 private:
  void CancelChannel();
  ExchangeThread* thread_ = nullptr;
  stKS* ks_ = nullptr;
  uintptr_t key_ = 0;
  bool aborted_ = false;
  const std::vector<TMultiProgress>* rows_ = nullptr;
  std::function<void()> skipHook_;
};

// The rows of a module's transfer and its window. The worker publishes a
// copy of its rows; SyncroFunc 1128 takes the latest copy in the GUI thread
// and refreshes the window (made there on first use).
class ModuleRows {
 public:
  // `skipHook` goes to the window (SetSkipHook).
  explicit ModuleRows(std::function<void()> skipHook = {});
  ~ModuleRows();
  // Worker thread.
  void Publish(const std::vector<TMultiProgress>& rows);
  // GUI thread: the window's caption, visibility and rows from the thread.
  void Refresh(ExchangeThread* thread);
  TFormMultiProgress* Form() const { return form_.get(); }
  const std::vector<TMultiProgress>& Shown() const { return shown_; }

 private:
  std::mutex lock_;
  std::vector<TMultiProgress> published_;
  std::vector<TMultiProgress> shown_;
  std::unique_ptr<TFormMultiProgress> form_;
  std::function<void()> skipHook_;
};

}  // namespace dortex::plugin

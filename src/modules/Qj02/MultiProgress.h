#pragma once

// The multi-device progress window of the modem-adapter module: a small
// always-on-top window listing the devices behind an adapter with their
// state and a progress bar, with "Прервать" (break the exchange) and
// "Пропустить" (skip the current device). The exchange thread owns the row
// list; SyncroFunc 1128 hands it over in the GUI thread.

#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/Plugin.h"

class QCloseEvent;
class QPushButton;
class QTableWidget;

namespace dortex::plugin {
class ExchangeThread;
}

namespace qj02 {

struct TMultiProgress {
  std::string name;
  uint8_t state = 0;
  int32_t done = 0;
  int32_t total = 0;
};

class TFormMultiProgress : public QWidget {
 public:
  TFormMultiProgress();
  ~TFormMultiProgress() override;

  void Setup(dortex::plugin::ExchangeThread* thread, stKS* ks, uintptr_t channelKey);
  void SetDeviceList(const std::vector<TMultiProgress>* rows);

  static std::string StateText(uint8_t state);
  // RGB of a state's cell; 0 (no colour of its own) for the window colour.
  static uint32_t StateColor(uint8_t state);
  // Width of the bar over an inner width, and the text over it.
  static int BarWidth(int32_t done, int32_t total, int innerWidth);
  static std::string PercentText(int32_t done, int32_t total);

  void btnAbortClick();
  void btnSkipClick();
  bool Aborted() const { return aborted_; }

  const std::vector<TMultiProgress>* Rows() const { return rows_; }
  QTableWidget* sgDevices = nullptr;
  QPushButton* btnAbort = nullptr;
  QPushButton* btnSkip = nullptr;

 protected:
  // The window closes only after Abort.
  void closeEvent(QCloseEvent* e) override;

 private:
  void CancelChannel();
  dortex::plugin::ExchangeThread* thread_ = nullptr;
  stKS* ks_ = nullptr;
  uintptr_t key_ = 0;
  bool aborted_ = false;
  const std::vector<TMultiProgress>* rows_ = nullptr;
};

}  // namespace qj02

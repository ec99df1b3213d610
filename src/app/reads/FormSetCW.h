#pragma once

// "Установить Тхв": writes the cold-water temperature into a meter of the
// byte-protocol family, directly or behind the first modem adapter or the
// line adapter, over a COM port, a modem or an NPort server (command 18).

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

#include "app/reads/ReadHost.h"
#include "app/reads/ReadStart.h"
#include "app/reads/ReadTransfer.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

struct Message;
namespace dortex {
class QtMessageSink;
}

namespace dortex::app {

class TConnectionGrid;

inline constexpr const char* kColdWaterMethods[3] = {"Локальный", "Модем", "Ethernet"};
inline constexpr const char* kColdWaterRange = "Температура вне диапазона 0,1-25,5 °C";

// The temperature text in tenths of a degree (1 to 255), or -1 when the
// text is no real number with the given decimal separator or lies outside
// 0,1 to 25,5 (a negative value too). Tenths past the first digit are
// dropped.
int ColdWaterTenths(const std::string& text, char32_t separator);

struct ColdWaterInput {
  int method = 0;  // 0 local, 1 modem, 2 Ethernet
  std::string adapterText;
  std::string port, baud, ip, portIx = "1";
  std::string temperature, nrvAddr, xqAddr;
  char32_t separator = ',';  // the locale's decimal separator
  bool bif = false, rs485 = false, softRxTx = false;
  bool hasConnectionRow = false;
  std::string rowNumber;
};

// The plan of a write: refusal, plug-in, transport, channel record; fills
// the command record (zeroed first). Throws ReadInputError for a rate or
// port index that is no number.
std::unique_ptr<ReadStartPlan> PlanColdWaterWrite(const ColdWaterInput& in, const ReadLinkSettings& settings,
                                                  const ReadLookups& lookups, stFunctionParams& cmd);

class TFormSetCW : public QDialog {
  Q_OBJECT
 public:
  explicit TFormSetCW(IReadHost& host, QWidget* parent = nullptr);
  ~TFormSetCW() override;
  // Ends the transfers still running (the libraries are about to go).
  void EndAllReads();

  int Execute(int32_t devId, int32_t methodIndex);
  void FormShow();
  void cbMethodChange();
  void cbAdapterChange();
  void btnReadClick();
  void RefreshConnections();
  void SortConnections(int column);
  // "Добавить", "Изменить" (the connection of the current row) and
  // "Модемы": the connection table's commands, given by its window.
  void BitBtn2Click();
  void btnEditClick();
  std::function<void()> AddConnection;
  std::function<void(int32_t connectionId)> EditConnection;
  std::function<void()> ShowModems;
  void Dispatch(const Message& m);
  QtMessageSink* Sink() const { return sink_; }
  size_t RunningWrites() const { return reads_.size(); }

  std::function<std::string()> ListPorts;
  QComboBox *cbMethod, *cbAdapter, *cbPort, *cbBaudRate;
  QLabel *lbPort, *lbIP, *lbPortIx, *lbNetAddrXQ;
  QLineEdit *edIP, *edPortIx, *edNetAddrXQ, *edNrvAddr, *edT_CW;
  QCheckBox *chkRS232_485, *chkBIF, *chkSoftRxTx;
  QGroupBox* gbDeviceParams;
  QWidget* pnlModemConnection;
  QTableView* dbgConnections;
  QPushButton *btnRead, *btnCancel, *BitBtn1, *BitBtn2, *btnEdit;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  int MethodNumber() const;
  IReadHost& host_;
  QtMessageSink* sink_ = nullptr;
  TConnectionGrid* grid_ = nullptr;
  int32_t preDevId_ = -1, preMethod_ = 0;
  bool building_ = false;
  ReadList reads_;
};

}  // namespace dortex::app

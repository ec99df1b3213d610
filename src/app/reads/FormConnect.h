#pragma once

// "Параметры обмена": the manual read of one device. The operator chooses
// what to read, the link method, the adapter and the device family from the
// loaded libraries and the link parameters on one of four pages; "Считать"
// starts the read and closes the dialog. The dialog lives for the whole run:
// the ends of its reads (1126) and their progress (1127, 1128) reach it
// after it closed, and several reads may run at once.

#include <QComboBox>
#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/reads/EthernetPage.h"
#include "app/reads/ReadHost.h"
#include "app/reads/ReadStart.h"
#include "app/reads/ReadTransfer.h"
#include "runtime/ModuleResults.h"
#include "runtime/Plugin.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableView;
class QWidget;

struct Message;
namespace dortex {
class QtMessageSink;
}

namespace dortex::app {

class TfrmZln2Archives;
class TConnectionGrid;
class TFormAdvanced;

// A combo box that tells before its list drops down.
class TDropDownCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;
  std::function<void()> OnDropDown;
  void showPopup() override;
};

// The adapter IDs registered on the relay server at address:serverPort, as
// the modem-adapter polling module lists them (command 30), sorted into
// `box`; the list is emptied on any failure, never with a message. The text
// typed in the box stays.
void FillRelayAdapterIds(IReadHost& host, QComboBox& box, const QString& address, const QString& serverPort);

// The number a modem channel was dialled with, for a re-dial.
struct stLastModemParam {
  uintptr_t channel = 0;
  std::string phone;
  int32_t timeout = 0;
  std::string modemName;
};

// A finished read whose meters are still being handed on.
struct stHash {
  uintptr_t key = 0;
  stTransferResult result;  // copy of the finished command 17
  std::string text;         // result lines
  // The finished command 17 itself: the transfer's copy is overwritten by
  // the commands that follow it (21), the next line adapter reads with it.
  stFunctionParams command{};
};

class TFormConnect : public QDialog {
  Q_OBJECT
 public:
  explicit TFormConnect(IReadHost& host, QWidget* parent = nullptr);
  ~TFormConnect() override;
  // Ends the transfers still running (the libraries are about to go).
  void EndAllReads();

  // Stores the preselections (-1 keeps the current choice) and shows the
  // dialog modally.
  int Execute(int32_t devId, int32_t methodIndex, int32_t adapterIndex);

  // The serial ports that can be opened now, one per line (tests replace it).
  std::function<std::string()> ListPorts;
  // The collector windows of the results.
  TfrmZln2Archives* Archives = nullptr;
  TFormAdvanced* Advanced = nullptr;

  // ---- the handlers -----------------------------------------------------------
  void FormShow();
  void cbMethodChange();
  void cbAdapterChange();
  void cbDeviceChange();
  void cbAdapterEthernetChange();
  void btnReadClick();
  void RefreshConnections();
  void SortConnections(int column);
  void cbIDQJ02InternetDropDown();

  void AddModemParams(const stLastModemParam& p);
  const stLastModemParam* FindModemParams(uintptr_t channel) const;
  void RemoveModemParams(uintptr_t channel);
  stHash* FindSession(uintptr_t key);
  void RemoveSession(uintptr_t key);

  // The message handler (1126 results, 1127 and 1128 progress).
  void Dispatch(const Message& m);
  QtMessageSink* Sink() const { return sink_; }
  // Reads started and not ended yet.
  size_t RunningReads() const { return reads_.size(); }
  const stFunctionParams& CommandRecord() const { return command_; }

  // ---- widgets ------------------------------------------------------------------
  QRadioButton *rbReadNecessaryData, *rbReadFullData;
  QCheckBox *chkDayData, *chkHourData;
  QComboBox *cbMethod, *cbAdapter, *cbDevice;
  QTabWidget* pgcParams;
  QWidget *TabSheetLocal, *TabSheetModem, *TabSheetEthernet, *TabSheetInternet;
  // local
  QComboBox *cbPortLocal, *cbBaudRateLocal;
  QLabel *lbBaudRateLocal, *lbNetAddrLocal;
  QCheckBox *chkBifLocal, *chkRS232_485Local, *chkGetAddrListLocal, *chkSoftRxTxLocal;
  QWidget *pnlNetAddrLocal, *pnlPortQJ02Local, *pnlNetAddrXQ01Local;
  QLineEdit *edNetAddrLocal, *edNetAddrXQ01Local;
  QRadioButton *rbRS232QJ02Local, *rbRS485QJ02Local, *rbABQJ02Local;
  // modem
  QComboBox *cbModem, *cbBaudRateModem;
  QWidget *pnlBaudRateModem, *pnlPortQJ02Modem;
  QLineEdit *edNetAddrModem, *edtPhoneNumber;
  QRadioButton *rbRS232QJ02Modem, *rbRS485QJ02Modem, *rbABQJ02Modem;
  QTableView* dbgConnections;
  QCheckBox* chkPhoneNumber;
  // Ethernet
  QComboBox *cbAdapterEthernet, *cbBaudRateEthernet;
  QWidget *pnlBaudRateEthernet, *pnlPortsEthernet, *pnlNetAddrEthernet, *pnlNetAddrXQ01Ethernet;
  QLineEdit *edIPEthernet, *edPortIxEthernet, *edtDataPortEthernet, *edtIoctlPortEthernet, *edNetAddrEthernet,
      *edNetAddrXQ01Ethernet;
  QLabel *lbPortIx, *lbBaudRateEthernet, *lbNetAddrEthernet;
  QCheckBox *chkBifEthernet, *chkRS232_485Ethernet, *chkSoftRxTxEthernet;
  // Internet
  QComboBox* cbBaudRateInternet;
  TDropDownCombo* cbIDQJ02Internet;
  QWidget *pnlBaudRateInternet, *pnlNetAddrInternet, *pnlPortQJ02Internet;
  QLineEdit *edIPInternet, *edServerPortInternet, *edNetAddrInternet;
  QRadioButton *rbRS232QJ02Internet, *rbRS485QJ02Internet, *rbABQJ02Internet;
  QPushButton *btnRead, *btnCancel;

  TConnectionGrid* Connections() const { return grid_; }

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void done(int result) override;

 private:
  void BuildWidgets();
  void FitWindow();
  void SaveLayout();
  void RestoreLayout();
  std::vector<stUBP*> Plugins() const;
  ReadMethod Method() const { return MethodOfText(cbMethod->currentText().toStdString()); }
  int32_t AdapterCode() const;
  void FillBaudRates();
  void LocalInterfaceRule();
  void EthernetInterfaceRule();
  void ConnectionRowRule();
  void ReadOptionsChanged();
  ReadStartInput Inputs() const;

  // ---- results ----------------------------------------------------------------
  // The result record lives in its transfer: once the transfer has ended
  // (endTransfer) the record is gone, and nothing reads it again.
  void OnTransferDone(uintptr_t code, stTransferResult* r);
  void FinishRead(uintptr_t key, int32_t dll, TransferHandle transfer);
  void Redirect(stTransferResult* r, stUBP* target);
  void ContinueRead(stTransferResult* r);
  void ContinueByteRead(stTransferResult* r);
  // An adapter module's block with a meter whose archive was broken off.
  static bool ModuleBroken(const stTransferResult* r);
  bool LineAdapterWalk() const;
  stTransferParams FollowOnParams(const stTransferResult* r, stUBP* ubp);
  static bool IsByteProtocolPlugin(int32_t dll);
  static bool ResumeFlags(const stTransferResult* r);
  void SaveVector(uintptr_t key);
  void SaveDecodeArch(uintptr_t key);
  // Starts the read of the next line adapter found, ending the finished
  // transfer first (endTransfer); true when none is left.
  bool ReadFromXQ(stTransferResult* r, const std::function<void()>& endTransfer);
  TransferHandle StartStore(uintptr_t key, stUBP* plugin, const stFunctionParams& cmd, TIBDatabase* db, stKS* ks);
  void FinishModule(uintptr_t key, stUBP* module, TIBDatabase* db, stKS* ks);

  IReadHost& host_;
  QtMessageSink* sink_ = nullptr;
  TConnectionGrid* grid_ = nullptr;
  EthernetPage ethernet_;
  int32_t preDevId_ = -1, preMethod_ = 0, preAdapter_ = 0;
  stFunctionParams command_{};
  bool building_ = false;
  std::vector<stLastModemParam> modemParams_;
  std::vector<stHash> sessions_;
  uint8_t lineAdapterCount_ = 0;
  uint8_t lineAdapters_[254] = {};
  uint8_t lineAdapterStates_[254] = {};
  ReadList reads_;
};

}  // namespace dortex::app

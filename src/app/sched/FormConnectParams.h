#pragma once

// "Параметры считывания": how one connection (or several at once) is
// reached, what a read takes and when the scheduler reads it. The dialog
// edits the parameters as a record; the connection window stores them.

#include <QDialog>

#include <array>
#include <functional>
#include <string>

#include "app/reads/EthernetPage.h"
#include "app/reads/FormConnect.h"
#include "app/reads/ReadHost.h"
#include "app/sched/ConnectionTable.h"

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QListWidgetItem;
class TIBDatabase;

namespace dortex::app {

class TFormConnectParams : public QDialog {
  Q_OBJECT
 public:
  TFormConnectParams(IReadHost& host, TIBDatabase& db, QWidget* parent = nullptr);

  // Fills the dialog from `p` (a new connection: the defaults and the values
  // last used for one), shows it and, on OK, writes it back into `p`. An OK
  // whose values cannot be stored says why and keeps the dialog open.
  bool Execute(stTableConnectParams& p, bool isNew, bool several);
  // Runs the dialog (tests replace it); the modal result.
  std::function<int()> RunModal;
  // The COM ports offered (tests replace it), one per line.
  std::function<std::string()> ListPorts;
  // The time dialog: starts with `time` ("hh:mm"), on OK leaves the chosen
  // time in it and returns true. Without it the time is taken as offered.
  std::function<bool(QString& time)> AskTime;

  void LoadParams(const stTableConnectParams* p);
  // The dialog's values; false with the reason when they cannot be stored.
  bool SaveParams(stTableConnectParams& p, std::string& error) const;

  void FillMethodAndAdapterLists();
  void FillAdapterList();
  void FillDeviceList();
  void FillEthernetList();  // the Ethernet adapter kinds the chosen adapter allows
  void FillBaudRates();
  // The handlers of a changed method and adapter.
  void cbMethodChange();
  void cbAdapterChange();
  // The time list's commands: add ("00:00" first), edit the selected entry,
  // delete it.
  void btnAddTimeClick();
  void btnEditTimeClick();
  void btnDeleteTimeClick();
  void UpdateControls();

  // ---- widgets ------------------------------------------------------------------
  QTabWidget *pgcParams, *pgcConnection;
  QFormLayout *flLocal_, *flModem_, *flInternet_;  // their rows show and hide as panels
  QComboBox *cbMethod, *cbAdapter, *cbDevice;
  QLineEdit* edAttemptsOfRead;
  QCheckBox* chkDisableConnection;
  // local
  QComboBox *cbPortLocal, *cbBaudRateLocal;
  QCheckBox *chkBifLocal, *chkRS232_485Local, *chkSoftRxTxLocal;
  QLineEdit *edNetAddrLocal, *edNetAddrXQ01Local;
  std::array<QRadioButton*, 3> rbQJ02Local;
  // modem
  QLineEdit *edNumberModem, *edNetAddrModem;
  QComboBox *cbModem, *cbBaudRateModem;
  std::array<QRadioButton*, 3> rbQJ02Modem;
  // Ethernet
  QComboBox *cbAdapterEthernet, *cbBaudRateEthernet;
  QLineEdit *edIPEthernet, *edPortIxEthernet, *edtDataPortEthernet, *edtIoctlPortEthernet, *edNetAddrEthernet,
      *edNetAddrXQ01Ethernet;
  QCheckBox *chkBifEthernet, *chkRS232_485Ethernet, *chkSoftRxTxEthernet;
  QLabel *lbPortIx, *lbBaudRateEthernet, *lbNetAddrEthernet;
  QWidget *pnlBaudRateEthernet, *pnlPortsEthernet, *pnlNetAddrEthernet, *pnlNetAddrXQ01Ethernet;
  // Internet
  QComboBox* cbBaudRateInternet;
  TDropDownCombo* cbIDQJ02Internet;  // lists the relay server's adapter IDs as it drops down
  QLineEdit *edIPInternet, *edServerPortInternet, *edNetAddrInternet;
  std::array<QRadioButton*, 3> rbQJ02Internet;
  // data
  QRadioButton *rbReadNecessaryData, *rbReadFullData;
  QCheckBox *chkDayData, *chkHourData, *chkSaveBrokenData;
  // schedule
  QRadioButton *rbAllTimes, *rbEveryHour, *rbEveryDay, *rbEveryWeek;
  QLineEdit* edMinute;
  QWidget* udMinute;  // its up-down buttons (1 to 59)
  QWidget *pnlMinute, *pnlWeek, *pnlTimes;
  std::array<QCheckBox*, 7> chkDays;  // Sunday first, as the bits
  QListWidget* lbTimes;
  QPushButton *btnAddTime, *btnEditTime, *btnDeleteTime, *btnOk, *btnCancel;

 private:
  std::vector<stUBP*> Plugins() const;
  int32_t AdapterCode() const;
  QListWidgetItem* SelectedTime() const;  // the selected read time, if any
  void StoreLastUsed();
  void RestoreLastUsed();

  IReadHost& host_;
  TIBDatabase& db_;
  bool loading_ = false;
  EthernetPage ethernet_;
};

}  // namespace dortex::app

#pragma once

// The main window: the device register with its type tabs, model filter,
// search and sort, the actions on the selected devices, the tray icon and
// the status bar.

#include <QMainWindow>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "app/loader/ModuleLoader.h"
#include "app/main/DeviceRules.h"
#include "app/main/MainSettings.h"
#include "app/reads/ReadHost.h"
#include "runtime/Plugin.h"
#include "platform/db/DataSet.h"
#include "platform/db/Database.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QSystemTrayIcon;
class QFrame;
class QProgressBar;
class QPushButton;
class QTabBar;
class QTableView;
class QToolBar;
class TIBDatabase;
class TIBTransaction;
class TIBQuery;
class TDataSetModel;
class TfrmSimpleProgress;
class TFormEvents;
class TFormDatePeriod;
class TFormExport2File;

namespace dortex {
class QtMessageSink;
}

namespace dortex::app {

class TFormAbout;
class TFormAddTime;
class TFormAddPtrPst;
class TFormEditDev;
struct TEditDevResult;

class TFormConnect;
class TFormSetCW;
class TFormAdvanced;
class TfrmZln2Archives;
class TFormConnections;
class TFormConnectParams;
class TFormDeleteModem;
class TFormRegistryModem;
class TFormModems;

class TFormDevices : public QMainWindow, public ILoaderUi, public IActionSwitch, public IReadHost {
  Q_OBJECT
 public:
  // db: the open connection with a current schema (the window owns it), or
  // null for the window frame alone.
  explicit TFormDevices(std::unique_ptr<TIBDatabase> db = nullptr, QWidget* parent = nullptr);
  ~TFormDevices() override;

 signals:
  // The window has closed for good: the program ends with it.
  void Closed();
  // The rows of a refresh after a read are in the list.
  void DevicesRefreshed();

 public:

  // ---- members other windows read -----------------------------------------
  MainSettings Settings;
  std::string ProgramFolder;  // with a trailing "/"
  // The loaded transports and plug-ins (ModemNames, PluginTable, lookups).
  ModuleLoader* Loader() const override { return loader_.get(); }
  // Where the libraries are loaded from (empty: the program folder).
  std::string ModuleFolder;
  // The serial ports the read and scheduler windows offer ("COM1\r\n...");
  // empty: the ports of the system that can be opened now.
  std::function<std::string()> ListPorts;
  // Plug-ins the program provides itself besides the loaded ones (tests).
  std::vector<stUBP*> ExtraPlugins;
  stUBP* FindModuleByDllId(int32_t dllId);
  bool SelectDbOnClose = false;
  std::vector<SortField> SavedSortFields;
  std::vector<stDeviceHash> ReportList;
  QString InfoBaseName;

  TIBDatabase* Database() const { return db_.get(); }
  TFormAbout* FormAbout = nullptr;
  TFormAddTime* FormAddTime = nullptr;
  TFormAddPtrPst* FormAddPtrPst = nullptr;
  TFormEditDev* FormEditDev = nullptr;
  ::TFormEvents* FormEvents = nullptr;
  class TFormSelectedDevices* FormSelectedDevices = nullptr;
  // The read windows: the manual read is made on first use, the others with
  // the window; all live until the program ends.
  TFormConnect* FormConnect = nullptr;
  TFormSetCW* FormSetCW = nullptr;
  TFormAdvanced* FormAdvanced = nullptr;
  TfrmZln2Archives* FrmZln2Archives = nullptr;
  TFormDeleteModem* FormDeleteModem = nullptr;
  TFormRegistryModem* FormRegistryModem = nullptr;
  TFormModems* FormModems = nullptr;
  ::TFormDatePeriod* FormDatePeriod = nullptr;
  ::TFormExport2File* FormExport2File = nullptr;
  // The scheduler's window and its parameter editor (with a database only).
  TFormConnections* FormConnections = nullptr;
  TFormConnectParams* FormConnectParams = nullptr;
  void actReadDevArchiveExecute();

  // ---- widgets and actions --------------------------------------------------
  QTabBar* tsTypes = nullptr;
  QTableView* dbgDevices = nullptr;
  QLineEdit* edFind = nullptr;
  QComboBox* cbFindBy = nullptr;
  QComboBox* cbModels = nullptr;
  QLabel* stPanels[3] = {nullptr, nullptr, nullptr};
  QSystemTrayIcon* trayIcon = nullptr;
  QToolBar* toolBar = nullptr;
  // The progress panel of the Excel export, over the middle of the grid.
  QFrame* pnlExportImport = nullptr;
  QLabel* lbProgress = nullptr;
  QProgressBar* pb = nullptr;
  QPushButton* btnBreakExportImport = nullptr;
  std::map<std::string, QAction*> Actions;  // by action name ("actEditDev")
  std::set<std::string> unavailable_;       // actions whose windows are not part of the program yet
  QAction* Action(const std::string& name) const;

  // ---- start-up and lifecycle -------------------------------------------------
  void FormShow();  // the work of the first show
  // The tray icon's hint: the information base and the scheduler's state,
  // rewritten whenever the scheduler starts or stops.
  void UpdateTrayHint();
  bool FirstShowDone() const { return !firstShow_; }
  void actSchedulerExecute();
  // The folder of the help pages' "help" folder: the program's (ending "/").
  std::string HelpFolder() const;
  // Enables (clear bit) or disables (set bit) the thirteen actions of the
  // device-file transfers.
  void EnableActions(uint16_t mask) override;
  void SetActionEnabled(LockAction action, bool enabled) override;
  void Notify(LoaderNotice kind, const std::string& text) override;
  void CheckInstalledModems() override;
  // An end signal came, or the start met a damaged database.
  bool Ending() const override { return noQuestion_ || !startFailure_.isEmpty(); }

  // ---- what the read windows use --------------------------------------------
  TIBDatabase* MainDatabase() const override { return db_.get(); }
  ReadLinkSettings LinkSettings() const override;
  std::array<uint8_t, 10> CallerIdBytes() const override;
  void EditNewDevice(int32_t devId) override;
  void ShowResultText(const QString& caption, const QString& text) override;
  QWidget* HostWindow() override { return this; }

  // ---- device list ----------------------------------------------------------
  void LoadDeviceList();
  void tsTypesChange(int index);
  void FillModelFilter();
  void cbModelsSelect();
  void SortBy(const std::vector<SortField>& fields);
  // After a read: the list is read again on a connection of its own beside
  // the window's thread, and its rows are swapped in when they are there
  // (DevicesRefreshed); refreshes asked for meanwhile are one more.
  void RefreshDevices() override;
  // The window's own refresh (after an edit or a transfer): at once.
  void RefreshDevicesNow();
  // Search by the chosen field; false when nothing was found.
  bool FindDevice(const QString& text);
  // The search box got the focus for the given reason.
  void edFindEnter(Qt::FocusReason reason);
  // Rows of the device list selected in the grid, in list order; the
  // current row when none is selected.
  std::vector<int> SelectedRows(bool selectCurrent = true);
  void SelectRows(const std::vector<int>& rows);
  TIBQuery* Devices() const { return qrDevices_.get(); }
  TIBQuery* Types() const { return qrTypes_.get(); }
  TIBQuery* Models() const { return qrModels_.get(); }
  // The shown number of the list's current row.
  std::string CurrentNumberText() const;

  void AddToReportList();
  bool IsInReportList(const stDeviceHash& e) const;

  // ---- actions ----------------------------------------------------------------
  void actEditDevExecute();
  void actDeleteDevExecute();
  void actClearArchiveExecute();
  void actOpenArchiveExecute();
  void actPtrPstExecute();
  void actAppSettingsExecute();
  void actConnectLogExecute();
  void AddSelectedToReportList();
  void actAddToReportExecute();
  void actShowReportExecute();
  void actPrintDevTableExecute();
  void actHelpExecute();
  void actExportAllDevExecute(bool single);
  void actImportDevExecute();
  // Excel export of the selected devices through their plug-ins.
  void actExportToExcelExecute();
  void btnBreakExportImportClick() { excelBreak_ = true; }
  bool ExcelExportRunning() const { return excelRunning_; }
  // The analyser: analysis of the current device over a period, its journal
  // and its test script.
  void actAnalizeDataExecute();
  void actAnalizeDataUpdate();
  void actAnalizerJournalExecute();
  void actEditTestScriptExecute();
  // Assigns consumer, supplier and notes (devId -1: every selected row).
  void EditDevice(TEditDevResult& result, int devId);

  // ---- device files ----------------------------------------------------------
  // Export of the rows of the list (single: only the current row) into a
  // file, and import of a file; the transfer goes on in the 1126 handler.
  bool ExportDevicesToFile(const std::string& path, bool single);
  bool ImportDevicesFromFile(const std::string& path);
  bool TransferRunning() const { return transfer_ != nullptr; }
  dortex::QtMessageSink* MessageSink() const { return sink_; }

  // Ends the program as closing the window does, without the question:
  // open dialogs are cancelled, transfers broken, settings and layout
  // saved (an end signal).
  void CloseWithoutQuestion();

  // Starts a helper program of the program folder, working in that folder
  // or (inProgramFolder false) in this program's working folder; false when
  // it is missing, which is said only when sayMissing is set.
  bool StartHelper(const std::string& name, bool sayMissing = true, bool inProgramFolder = true);

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  QMenu* createPopupMenu() override;
  void changeEvent(QEvent* e) override;

 private:
  struct Transfer;
  void BuildActions();
  void BuildWidgets();
  void FormCreate();
  void CreateScheduler();
  bool FormCloseQuery();
  void FormClose();
  void SaveLayout();
  void RestoreLayout();
  void OnMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam);
  void OnTransferDone(uintptr_t code, intptr_t result);
  int ExportNextDevice();
  int ImportNextDevice();
  void EndTransfer();
  bool StartPluginTransfer(stUBP* ubp, uint8_t command, int32_t devId);
  void UpdateSortIndicator();
  void OpenDevices();
  void LoadModules();
  void UnloadModules();
  // During the first show a damaged database ends the start, as a database
  // that cannot be opened does: the first failure is kept (true) instead of
  // shown, and nothing more is loaded.
  bool KeepStartFailure(const QString& text, bool damaged);
  bool KeepStartFailure(const std::exception& e);
  // Shows the kept failure (unless an end signal came), hands over to the
  // database list manager and closes the window; false when none was kept.
  bool EndFailedStart();

  std::unique_ptr<TIBDatabase> db_;
  std::unique_ptr<ModuleLoader> loader_;
  std::unique_ptr<TIBTransaction> trnr_, trnw_;
  std::unique_ptr<TIBQuery> qrTypes_, qrModels_, qrDevices_, qrPtrPst_;
  TDataSetModel* devicesModel_ = nullptr;
  std::vector<std::string> columnFields_;  // sort field of each grid column
  std::string orderClause_ = "D.DEV_NUM";
  std::optional<int32_t> modelFilter_;
  bool firstShow_ = true;
  bool firstShowQueued_ = false;
  bool closing_ = false;
  bool noQuestion_ = false;
  bool starting_ = false;   // the first show's work runs
  QString startFailure_;    // what ended the start (a damaged database)
  dortex::QtMessageSink* sink_ = nullptr;
  std::unique_ptr<Transfer> transfer_;
  TfrmSimpleProgress* progress_ = nullptr;
  // The refresh of the list read beside the window's thread.
  struct ListRefresh;
  void ListRead(std::shared_ptr<ListRefresh> refresh);
  void EndListRead();
  // The list read again by `read`, back on its device.
  void RefreshInPlace(const std::function<void()>& read);
  std::shared_ptr<ListRefresh> listRefresh_;
  std::thread listThread_;
  std::unique_ptr<TIBDatabase> listDb_;
  bool refreshAgain_ = false;
  bool excelRunning_ = false;
  bool excelBreak_ = false;
  bool closeAfterExcel_ = false;
  // A close asked for while the first show loads (done once the loading is
  // over).
  bool closeAfterLoad_ = false;
  bool scriptReading_ = false;
};

// The main window while the program runs (null before and after).
TFormDevices* FormDevices();

}  // namespace dortex::app

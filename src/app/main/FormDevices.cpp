/*
 * Runs the main window: it loads the plug-in libraries, lists the devices of one database and
 * passes device commands to the plug-in found by DLL_ID. Work begins in the constructor, goes on
 * in FormShow once the window is up and ends in closeEvent, which waits for loading or an Excel
 * export to stop. Lists are read in one transaction and changes written in another. A file
 * transfer runs from message to message: OnTransferDone finishes one device and starts the next.
 * Dialogs run nested event loops, so flags such as starting_, noQuestion_ and closing_ guard the
 * entry points.
 */
#include "app/main/FormDevices.h"

#include <QAction>
#include <QDialog>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QProgressBar>
#include <QPushButton>
#include <QFileDialog>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QThread>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "app/db/MainSchema.h"
#include "app/journal/AnalyserActions.h"
#include "app/journal/FormEvents.h"
#include "app/main/DeviceFile.h"
#include "app/main/StartUp.h"
#include "app/reports/FormSelectedDevices.h"
#include "app/reads/FormAdvanced.h"
#include "app/reads/FormConnect.h"
#include "app/reads/FormSetCW.h"
#include "app/main/Modems.h"
#include "app/sched/ConnectionTable.h"
#include "app/sched/FormConnectParams.h"
#include <QTabWidget>
#include "app/sched/FormConnections.h"
#include "app/reads/Zln2Archives.h"
#include "app/main/Dialogs.h"
#include "app/main/FormSettings.h"
#include "app/main/Messages.h"
#include "app/main/PtrPst.h"
#include "app/main/Version.h"
#include "runtime/DateTime.h"
#include "runtime/JQException.h"
#include "runtime/Logging.h"
#include "runtime/TextUtil.h"
#include "platform/db/DataSet.h"
#include "platform/db/DataSetModel.h"
#include "platform/db/Database.h"
#include "platform/gui/AppStart.h"
#include "platform/gui/GuiEvents.h"
#include "platform/gui/Help.h"
#include "platform/gui/ViewFit.h"
#include "platform/gui/WindowFit.h"
#include "runtime/paths/Paths.h"
#include "runtime/settings/SettingsStore.h"
#include "runtime/Extfunctions.h"
#include "runtime/events/OperatorPrompt.h"
#include "common/ui/FormDatePeriod.h"
#include "common/ui/FormErr.h"
#include "common/ui/FormExport2File.h"
#include "common/ui/SimpleProgress.h"
#include "platform/db/DbHelpers.h"
#include "runtime/process/StartProgram.h"
#include "plugin/excel/ExcelExport.h"

namespace dortex::app {

namespace {
TFormDevices* g_main = nullptr;

// With rec_version a reader gets the last committed version of a row even while another
// transaction is changing it.
const std::vector<std::string> kReadParams = {"read", "read_committed", "rec_version"};
// With nowait a row locked by another transaction raises an error at once, instead of holding up
// the window until the lock is gone.
const std::vector<std::string> kWriteParams = {"read_committed", "rec_version", "nowait"};

// Grid columns: field, title, sort field.
struct Column {
  const char* field;
  const char* title;
  const char* sortField;
};
// The order here is the order of the grid: OpenDevices arranges the fields by it and a header
// click uses the column number as an index into it. The first two columns show calculated text but
// sort by the stored field, so dates and numbers are ordered by value and not as text.
const Column kColumns[] = {{"DEV_DATEREAD_TEXT", "Дата архива", "DEV_DATEREAD"},
                           {"DEV_NUM_TEXT", "Номер прибора", "DEV_NUM"},
                           {"MODEL_NAME", "Исполнение", "MODEL_NAME"},
                           {"DEV_PTR", "Потребитель", "DEV_PTR"},
                           {"DEV_PST", "Поставщик", "DEV_PST"},
                           {"NUMBER", "Номер телефона (IP)", "NUMBER"},
                           {"DEV_NOTES", "Примечание", "DEV_NOTES"}};
// Indexed by the position chosen in cbFindBy, so the order must match the items that BuildWidgets
// adds there.
const char* const kFindFields[] = {"DEV_NUM", "MODEL_NAME", "DEV_PTR", "DEV_PST", "NUMBER", "DEV_NOTES"};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The named field's value in a row of the data set, without moving to it.
DbValue ValueOfRow(TIBQuery& q, int row, const std::string& name) {
  for (int i = 0; i < q.FieldCount(); ++i)
    if (q.Fields(i).FieldName() == name) return q.ValueAt(row, i);
  return q.FieldByName(name).Value();
}

// "dd.mm.yy  hh:nn" of the archive date column.
std::string ShortDateTime(TDateTime t) {
  const DateParts p = DecodeDateTime(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d  %02d:%02d", p.day, p.month, p.year % 100, p.hour, p.minute);
  return buf;
}

// The device-count words for 0 to 20 devices.
const char* DeviceWordForm(int count) {
  static const char* const forms[21] = {" приборов", " прибор",   " прибора",  " прибора",  " прибора",
                                        " приборов", " приборов", " приборов", " приборов", " приборов",
                                        " приборов", " приборов", " приборов", " приборов", " приборов",
                                        " приборов", " приборов", " приборов", " приборов", " приборов",
                                        " приборов"};
  const int i = WordEndingIndex(count);
  // An index outside the table falls back to the form for zero. Each form begins with a space, so
  // the caller puts it straight after the number.
  return forms[i >= 0 && i < 21 ? i : 0];
}
}  // namespace

TFormDevices* FormDevices() { return g_main; }

// The state of the one export or import in work, kept from one plug-in message to the next. A
// filled transfer_ also keeps a second transfer from starting. The struct closes nothing by
// itself: EndTransfer releases the plug-in's thread, the database and both streams, and a start
// that fails before transfer_ is set closes its file on the spot.
struct TFormDevices::Transfer {
  bool exporting = false;
  bool single = false;
  int format = kDeviceFileFormat;
  std::string path;  // export: the file, removed when a single export wrote no entry
  std::FILE* file = nullptr;
  std::FILE* entry = nullptr;  // the stream of the entry in work (export, format-1 import)
  std::unique_ptr<TIBDatabase> db;
  std::vector<int> rows;  // export: rows of the list
  // The index in rows of the device to try next; it moves on before that device is started.
  size_t next = 0;
  // Counts entries really written to the export file, not devices tried.
  int done = 0;
  // Devices passed over because no plug-in was loaded for them or it did not start.
  int skipped = 0;
  stUBP* ubp = nullptr;
  TransferHandle thread = nullptr;
  // The plug-in is given pointers to params, cmd and callerId, so they live with the transfer and
  // not as locals of StartPluginTransfer.
  stTransferParams params;
  stFunctionParams cmd;
  std::array<uint8_t, 10> callerId{};
};

// The order of the steps matters. Actions come before widgets, because menus and tool bars look
// them up by name; transactions come before the queries and dialogs that are given them;
// CreateScheduler comes after the dialogs it wires together. Without a database the windows that
// need one stay null, so their users test the pointer. Libraries and the device list are left to
// FormShow.
TFormDevices::TFormDevices(std::unique_ptr<TIBDatabase> db, QWidget* parent)
    : QMainWindow(parent), db_(std::move(db)) {
  g_main = this;
  setObjectName("FormDevices");
  setWindowTitle("Дортекс");
  resize(896, 635);
  setMinimumSize(600, 450);
  setProperty("helpKeyword", QStringLiteral("devices"));
  ProgramFolder = dortex::ProgramFolder() + "/";
  // F1 opens the page of the window in front; every dialog opens fitted to
  // its content over its owner.
  InstallHelpKey([this] { return HelpFolder(); }, this);
  FitWindowsOnShow(this);
  BuildActions();
  BuildWidgets();
  if (db_) {
    trnr_ = std::make_unique<TIBTransaction>(*db_, kReadParams);
    trnw_ = std::make_unique<TIBTransaction>(*db_, kWriteParams);
    qrTypes_ = std::make_unique<TIBQuery>(*trnr_);
    qrModels_ = std::make_unique<TIBQuery>(*trnr_);
    qrDevices_ = std::make_unique<TIBQuery>(*trnr_);
    qrDevices_->ReadWhole = true;
    qrPtrPst_ = std::make_unique<TIBQuery>(*trnr_);
  }
  // The program's windows, in their order (those on the database only with
  // one).
  FormAbout = new TFormAbout(this);
  if (db_) FormAddPtrPst = new TFormAddPtrPst(db_.get(), this);
  FormAddTime = new TFormAddTime(this);
  if (db_) FormConnections = new TFormConnections(*this, *db_, this);
  FormDeleteModem = new TFormDeleteModem(this);
  FormEditDev = new TFormEditDev(this);
  FormRegistryModem = new TFormRegistryModem(this);
  if (db_) {
    FormSelectedDevices = new TFormSelectedDevices(this, *trnr_, ReportList, ProgramFolder);
    FormModems = new TFormModems(db_.get(), {}, this, FormRegistryModem, FormDeleteModem);
    FormConnectParams = new TFormConnectParams(*this, *db_, this);
  }
  FormAdvanced = new TFormAdvanced(*this, this);
  FormSetCW = new TFormSetCW(*this, this);
  FormDatePeriod = new ::TFormDatePeriod(this);
  FormDatePeriod->setObjectName("FormDatePeriod");
  FormExport2File = new ::TFormExport2File(this);
  FormExport2File->setObjectName("FormExport2File");
  progress_ = new TfrmSimpleProgress(this);
  progress_->setObjectName("frmSimpleProgress");
  if (db_) FormEvents = new ::TFormEvents(*db_, this);
  FrmZln2Archives = new TfrmZln2Archives(this);
  if (db_) {
    FormEditDev->Directory = FormAddPtrPst;
    FormEditDev->OnDirectoryChanged = [this] { RefreshDevicesNow(); };
  }
  // StartPluginTransfer hands this sink to a plug-in as its window; what arrives there comes back
  // through OnMessage.
  sink_ = new QtMessageSink([this](const Message& m) { OnMessage(m.msg, m.wparam, m.lparam); }, this);
  if (db_) CreateScheduler();
  // The scheduler runs on the open database: without one there is nothing
  // to schedule.
  if (!FormConnections) unavailable_.insert("actScheduler");
  // SetActionEnabled looks in the same set, so giving the actions back after a transfer does not
  // turn these on.
  for (const auto& name : unavailable_) Action(name)->setEnabled(false);
  FormCreate();
}

void TFormDevices::actSchedulerExecute() {
  if (!FormConnections) return;
  // A plain show() would leave a minimised window minimised.
  if (FormConnections->isMinimized()) FormConnections->showNormal();
  else FormConnections->show();
  FormConnections->raise();
  FormConnections->activateWindow();
}

namespace {
// Calls `on` with each event of the watched object; the event goes on to
// the object unless `on` gives true.
class EventHook : public QObject {
 public:
  // The watched object becomes the hook's parent and deletes it at its own end, so the code that
  // makes a hook need not keep the pointer.
  EventHook(std::function<bool(QEvent*)> on, QObject* watched) : QObject(watched), on_(std::move(on)) {
    watched->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* e) override { return on_(e); }

 private:
  std::function<bool(QEvent*)> on_;
};
}  // namespace

void TFormDevices::CreateScheduler() {
  // It opens over the window that runs it, in the middle of this one.
  FormConnectParams->setProperty("centreOver", QVariant::fromValue<QObject*>(this));
  FormConnectParams->AskTime = [this](QString& time) {
    return FormAddTime && FormAddTime->Execute(time) == QDialog::Accepted;
  };
  FormConnections->setWindowFlag(Qt::Window);
  FormConnections->OnRunText = [this](const QString& t) {
    if (stPanels[1]) stPanels[1]->setText(t);
    UpdateTrayHint();
  };
  FormConnections->InfoBaseName = [this] { return InfoBaseName; };
  FormConnections->ShowDeviceJournal = [this](int32_t devId) {
    if (!FormEvents) return;
    FilterJournalByDevice(*FormEvents, devId);
    FormEvents->exec();
  };
  // The scheduler's dialogs open over it (or over the dialog that runs its
  // command), so that closing them leaves it in front.
  FormConnections->EditParams = [this](stTableConnectParams& p, bool isNew, bool several) {
    if (ListPorts) FormConnectParams->ListPorts = ListPorts;
    // The window flags are passed along because setParent without them would make the dialog a
    // plain child widget inside its new parent.
    FormConnectParams->setParent(FormConnections->DialogOwner(), FormConnectParams->windowFlags());
    const bool ok = FormConnectParams->Execute(p, isNew, several);
    // Given back to the main window at once: as a child of a dialog that lives for a shorter time
    // it would be deleted together with it.
    FormConnectParams->setParent(this, FormConnectParams->windowFlags());
    return ok;
  };
  FormConnections->ShowFirstParamsPage = [this] { FormConnectParams->pgcParams->setCurrentIndex(0); };
  FormConnections->ShowModems = [this] {
    FormModems->Reload(loader_ ? loader_->ModemNames : std::vector<std::string>{});
    FormModems->setParent(FormConnections->DialogOwner(), FormModems->windowFlags());
    FormModems->exec();
    FormModems->setParent(this, FormModems->windowFlags());
    FormConnections->ReopenConnectionQueries();
  };
  // The cold-water dialog adds and edits connections and manages modems here.
  FormSetCW->BitBtn2->setEnabled(true);
  FormSetCW->btnEdit->setEnabled(true);
  FormSetCW->BitBtn1->setEnabled(true);
  FormSetCW->AddConnection = [this] { FormConnections->AddConnection(); };
  FormSetCW->EditConnection = [this](int32_t id) {
    // The dialog's connection alone becomes the one in focus, so that the
    // edit goes to it and to no other row selected in the table.
    const int row = FormConnections->RowOfId(id);
    // An id that is not in the table edits nothing, rather than whatever row happens to be
    // selected.
    if (row < 0) return;
    FormConnections->dbgConnections->clearSelection();
    FormConnections->dbgConnections->setCurrentCell(row, 0);
    FormConnections->dbgConnections->selectRow(row);
    FormConnections->EditConnection();
  };
  FormSetCW->ShowModems = [this] { FormConnections->ShowModems(); };
}

// The app:: in the call picks the free function of the same name; without it the name would mean
// this method, which takes no arguments.
void TFormDevices::CheckInstalledModems() {
  if (!db_ || !loader_) return;
  // A database error passes to the loading, which it ends.
  if (!app::CheckInstalledModems(*db_, loader_->ModemNames))
    ShowTopBox(BoxKind::Warning, "Предупреждение", "Некоторые модемы были удалены из системы, проверьте настройки");
}

// The order of taking down is fixed. The list's worker thread is joined first, because it uses
// this object. The transfer and the libraries go while the queries and transactions they may touch
// still exist. The model goes before the data set it shows, the queries before their transactions,
// and all of them before db_, which is destroyed as a member after this body.
TFormDevices::~TFormDevices() {
  EndListRead();
  listDb_.reset();
  if (transfer_) EndTransfer();
  UnloadModules();
  delete devicesModel_;
  devicesModel_ = nullptr;
  qrDevices_.reset();
  qrModels_.reset();
  qrTypes_.reset();
  qrPtrPst_.reset();
  trnw_.reset();
  trnr_.reset();
  // Cleared only when it still points here, so that a window made later keeps its place.
  if (g_main == this) g_main = nullptr;
}

QAction* TFormDevices::Action(const std::string& name) const {
  auto it = Actions.find(name);
  return it == Actions.end() ? nullptr : it->second;
}

void TFormDevices::BuildActions() {
  struct Def {
    const char* name;
    const char* caption;
    QKeySequence key;
  };
  const Def defs[] = {
      {"actReadDevArchive", "Считать архив из прибора...", QKeySequence("Ctrl+R")},
      {"actOpenArchive", "Открыть архивные данные", QKeySequence("Ctrl+V")},
      {"actScheduler", "Планировщик опроса...", QKeySequence("Ctrl+P")},
      {"actEditDev", "Изменить потребителя/поставщика...", QKeySequence("Ctrl+E")},
      {"actClearArchive", "Очистить архивы прибора...", QKeySequence("Ctrl+C")},
      {"actDeleteDev", "Удалить прибор из базы данных...", QKeySequence(Qt::Key_Delete)},
      {"actClearFlash", "Очистить память считывающего устройства...", {}},
      {"actSetTcw", "Установить Тхв...", {}},
      {"actPtrPst", "Список потребителей/поставщиков...", {}},
      {"actEventsLog", "Журнал работы программы...", {}},
      {"actConnectLog", "Журнал событий обмена...", {}},
      {"actPrintDevTable", "Печатать таблицу приборов", {}},
      {"actQjXqConf", "Конфигуратор ЯЖ/ЦЯ...", {}},
      {"actZlnInfo", "Информация о версии ЮЩ-Н...", {}},
      {"actSelectDb", "Выбор рабочей базы данных...", QKeySequence("Ctrl+D")},
      {"actAppSettings", "Настройки программы...", {}},
      {"actExit", "Выход", QKeySequence("Ctrl+Q")},
      {"actHelp", "Справка", {}},
      {"actAbout", "О программе", {}},
      {"actAddToReport", "Добавить в отчет...", {}},
      {"actShowReport", "Показать выбранные...", {}},
      {"actExportToExcel", "Экспортировать в Excel...", {}},
      {"actSelectAll", "Выделить все", QKeySequence("Ctrl+A")},
      {"actExportAllDev", "Экспорт выборки приборов в файл...", {}},
      {"actExportDev", "Экспорт текущего прибора в файл...", {}},
      {"actImportDev", "Импорт приборов из файла...", {}},
      {"actAnalizeData", "Анализировать данные", {}},
      {"actAnalizerJournal", "Журнал анализатора...", QKeySequence("Ctrl+J")},
      {"actEditTestScript", "Cкрипт анализатора...", {}},
  };
  // The name is both the Qt object name and the key in Actions. Menus, tool bars, the connections
  // below and the lock table find an action by that text, so a rename has to be made in all of
  // them.
  for (const auto& d : defs) {
    auto* a = new QAction(QString::fromUtf8(d.caption), this);
    a->setObjectName(d.name);
    if (!d.key.isEmpty()) a->setShortcut(d.key);
    Actions[d.name] = a;
  }
  auto on = [this](const char* name, auto f) { connect(Action(name), &QAction::triggered, this, f); };
  on("actReadDevArchive", [this] { actReadDevArchiveExecute(); });
  on("actSetTcw", [this] {
    // The window's own ListPorts is handed on only when it is set; otherwise the dialog keeps the
    // one it has.
    if (ListPorts) FormSetCW->ListPorts = ListPorts;
    FormSetCW->Execute(-1, -1);
  });
  on("actClearFlash", [this] {
    if (ListPorts) FormAdvanced->ListPorts = ListPorts;
    FormAdvanced->Execute();
  });
  on("actOpenArchive", [this] { actOpenArchiveExecute(); });
  on("actEditDev", [this] { actEditDevExecute(); });
  on("actClearArchive", [this] { actClearArchiveExecute(); });
  on("actDeleteDev", [this] { actDeleteDevExecute(); });
  on("actPtrPst", [this] { actPtrPstExecute(); });
  on("actConnectLog", [this] { actConnectLogExecute(); });
  // The adapter configurator and the collector information are started as
  // the shell starts a program: a missing one starts nothing.
  on("actQjXqConf", [this] { StartHelper("QjXqIni", false, false); });
  on("actZlnInfo", [this] { StartHelper("ZlnInfo", false, false); });
  on("actSelectDb", [this] {
    // Set before close(), because FormCloseQuery reads it once the operator has agreed, and clears
    // it when the operator refuses.
    SelectDbOnClose = true;
    close();
  });
  on("actEventsLog", [this] {
    if (FormEvents) FormEvents->exec();
  });
  on("actAppSettings", [this] { actAppSettingsExecute(); });
  on("actExit", [this] { close(); });
  on("actHelp", [this] { actHelpExecute(); });
  on("actAbout", [this] { FormAbout->exec(); });
  on("actAddToReport", [this] { actAddToReportExecute(); });
  on("actShowReport", [this] { actShowReportExecute(); });
  on("actPrintDevTable", [this] { actPrintDevTableExecute(); });
  on("actSelectAll", [this] {
    // The grid has a selection model only after LoadDeviceList has given it the data, hence the
    // test for an open list with rows.
    if (qrDevices_ && qrDevices_->Active() && !qrDevices_->IsEmpty()) dbgDevices->selectAll();
  });
  on("actExportAllDev", [this] { actExportAllDevExecute(false); });
  on("actExportDev", [this] { actExportAllDevExecute(true); });
  on("actImportDev", [this] { actImportDevExecute(); });
  on("actExportToExcel", [this] { actExportToExcelExecute(); });
  on("actAnalizeData", [this] { actAnalizeDataExecute(); });
  on("actAnalizerJournal", [this] { actAnalizerJournalExecute(); });
  on("actEditTestScript", [this] { actEditTestScriptExecute(); });

  on("actScheduler", [this] { actSchedulerExecute(); });
  // Help is on only when the help pages are installed with the program.
}

void TFormDevices::BuildWidgets() {
  auto* mFile = menuBar()->addMenu("Файл");
  for (const char* n : {"actSelectDb", "actAppSettings"}) mFile->addAction(Action(n));
  mFile->addSeparator();
  mFile->addAction(Action("actExit"));
  auto* mDev = menuBar()->addMenu("Приборы");
  for (const char* n : {"actReadDevArchive", "actOpenArchive", "actScheduler"}) mDev->addAction(Action(n));
  mDev->addSeparator();
  for (const char* n : {"actEditDev", "actClearArchive", "actDeleteDev"}) mDev->addAction(Action(n));
  mDev->addSeparator();
  for (const char* n : {"actClearFlash", "actSetTcw"}) mDev->addAction(Action(n));
  auto* mSrv = menuBar()->addMenu("Сервис");
  for (const char* n : {"actPtrPst", "actEventsLog", "actConnectLog", "actPrintDevTable"}) mSrv->addAction(Action(n));
  mSrv->addSeparator();
  for (const char* n : {"actQjXqConf", "actZlnInfo"}) mSrv->addAction(Action(n));
  auto* mIo = menuBar()->addMenu("Импорт/Экспорт");
  for (const char* n : {"actExportAllDev", "actExportDev"}) mIo->addAction(Action(n));
  mIo->addSeparator();
  mIo->addAction(Action("actImportDev"));
  auto* mHelp = menuBar()->addMenu("Помощь");
  for (const char* n : {"actHelp", "actAbout"}) mHelp->addAction(Action(n));

  toolBar = addToolBar(QString());
  toolBar->setObjectName("tbMain");
  toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
  for (const char* n : {"actReadDevArchive", "actOpenArchive", "actScheduler"}) toolBar->addAction(Action(n));
  toolBar->addSeparator();
  for (const char* n : {"actEditDev", "actDeleteDev", "actPtrPst"}) toolBar->addAction(Action(n));

  auto* tbFilter = new QToolBar("Поиск", this);
  tbFilter->setObjectName("tbFilter");
  tbFilter->addWidget(new QLabel("Поиск прибора: "));
  edFind = new QLineEdit;
  edFind->setObjectName("edFind");
  edFind->setToolTip("Введите текст для поиска и нажмите 'Enter'");
  edFind->setMaximumWidth(200);
  tbFilter->addWidget(edFind);
  cbFindBy = new QComboBox;
  cbFindBy->setObjectName("cbFindBy");
  cbFindBy->addItems({"по номеру прибора", "по исполнению", "по потребителю", "по поставщику",
                      "по номеру телефона (IP)", "по примечанию"});
  tbFilter->addWidget(cbFindBy);
  tbFilter->addSeparator();
  cbModels = new QComboBox;
  cbModels->setObjectName("cbModels");
  cbModels->setToolTip("Выборка по исполнению прибора");
  cbModels->setMinimumWidth(160);
  tbFilter->addWidget(cbModels);
  addToolBarBreak();
  addToolBar(tbFilter);

  auto* central = new QWidget;
  auto* lay = new QVBoxLayout(central);
  lay->setContentsMargins(2, 2, 2, 2);
  tsTypes = new QTabBar;
  tsTypes->setObjectName("tsTypes");
  tsTypes->setExpanding(false);
  dbgDevices = new QTableView;
  dbgDevices->setObjectName("dbgDevices");
  dbgDevices->setSelectionBehavior(QAbstractItemView::SelectRows);
  dbgDevices->setSelectionMode(QAbstractItemView::ExtendedSelection);
  dbgDevices->setAlternatingRowColors(true);
  dbgDevices->setEditTriggers(QAbstractItemView::NoEditTriggers);
  dbgDevices->verticalHeader()->setDefaultSectionSize(dbgDevices->fontMetrics().height() + 6);
  dbgDevices->verticalHeader()->hide();
  dbgDevices->horizontalHeader()->setSectionsClickable(true);
  dbgDevices->horizontalHeader()->setStretchLastSection(true);
  dbgDevices->setContextMenuPolicy(Qt::CustomContextMenu);
  lay->addWidget(tsTypes);
  lay->addWidget(dbgDevices, 1);
  setCentralWidget(central);

  // A sibling of the grid, so that it stays usable while the grid is off.
  pnlExportImport = new QFrame(central);
  pnlExportImport->setObjectName("pnlExportImport");
  pnlExportImport->setFrameShape(QFrame::StyledPanel);
  pnlExportImport->setAutoFillBackground(true);
  lbProgress = new QLabel(pnlExportImport);
  lbProgress->setObjectName("lbProgress");
  pb = new QProgressBar(pnlExportImport);
  pb->setObjectName("pb");
  btnBreakExportImport = new QPushButton("Прервать", pnlExportImport);
  btnBreakExportImport->setObjectName("btnBreakExportImport");
  connect(btnBreakExportImport, &QPushButton::clicked, this, [this] { btnBreakExportImportClick(); });
  auto* pl = new QVBoxLayout(pnlExportImport);
  pl->addWidget(lbProgress);
  pl->addWidget(pb);
  pl->addWidget(btnBreakExportImport, 0, Qt::AlignHCenter);
  // The panel is in no layout: it keeps this size, and the Excel export moves it over the middle
  // of the grid before showing it.
  pnlExportImport->resize(300, 110);
  pnlExportImport->hide();

  auto* popup = new QMenu(this);
  for (const char* n : {"actAddToReport", "actShowReport", "actExportToExcel"}) popup->addAction(Action(n));
  popup->addSeparator();
  popup->addAction(Action("actAnalizeData"));
  popup->addAction(Action("actAnalizerJournal"));
  // The script action goes by its plural caption in the pop-up menu.
  QAction* scripts = popup->addAction("Cкрипты анализатора...");
  scripts->setObjectName("actEditTestScriptPopup");
  connect(scripts, &QAction::triggered, Action("actEditTestScript"), &QAction::trigger);
  // QAction raises changed() also when it is switched on or off, so the pop-up's copy follows the
  // original's state, while a click on the copy triggers the original.
  connect(Action("actEditTestScript"), &QAction::changed, scripts,
          [this, scripts] { scripts->setEnabled(Action("actEditTestScript")->isEnabled()); });
  popup->addSeparator();
  popup->addAction(Action("actSelectAll"));
  // Short cuts of the pop-up's actions work in the whole window.
  for (const char* n : {"actAnalizerJournal", "actSelectAll"}) addAction(Action(n));
  connect(popup, &QMenu::aboutToShow, this, [this] { actAnalizeDataUpdate(); });
  connect(dbgDevices, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& p) {
    const QModelIndex at = dbgDevices->indexAt(p);
    // With fewer than two rows selected the row under the pointer becomes the selection, so the
    // menu acts on what was clicked. A click below the last row gives an invalid index and changes
    // nothing.
    if (at.isValid() && dbgDevices->selectionModel()->selectedRows().size() < 2) dbgDevices->selectRow(at.row());
    popup->popup(dbgDevices->viewport()->mapToGlobal(p));
  });
  connect(dbgDevices, &QTableView::doubleClicked, this, [this] { actOpenArchiveExecute(); });

  const int widths[3] = {300, 170, 50};
  const char* texts[3] = {"", " Планировщик: остановлен", ""};
  for (int i = 0; i < 3; ++i) {
    stPanels[i] = new QLabel(texts[i]);
    stPanels[i]->setObjectName(QString("stPanel%1").arg(i));
    stPanels[i]->setMinimumWidth(widths[i]);
    statusBar()->addWidget(stPanels[i]);
  }
  // A click on the scheduler's panel (the button's release) starts or stops it.
  new EventHook(
      [this](QEvent* e) {
        if (e->type() == QEvent::MouseButtonRelease && FormConnections) FormConnections->btnRunClick();
        return false;
      },
      stPanels[1]);

  trayIcon = new QSystemTrayIcon(this);
  trayIcon->setIcon(QApplication::windowIcon().isNull() ? style()->standardIcon(QStyle::SP_ComputerIcon)
                                                        : QApplication::windowIcon());
  trayIcon->setToolTip("Дортекс");
  // Whatever kind of click it was, the window comes back and the icon goes, the reverse of what
  // changeEvent does.
  connect(trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason) {
    showNormal();
    raise();
    activateWindow();
    trayIcon->hide();
  });

  connect(tsTypes, &QTabBar::currentChanged, this, &TFormDevices::tsTypesChange);
  connect(cbModels, qOverload<int>(&QComboBox::activated), this, [this](int) { cbModelsSelect(); });
  // Only Enter searches; a failure of the search is passed over in silence.
  connect(edFind, &QLineEdit::returnPressed, this, [this] {
    try {
      FindDevice(edFind->text());
    } catch (const std::exception&) {
    }
  });
  // The search box empties when the operator comes to it (not when the
  // window or a menu gives the focus back).
  new EventHook(
      [this](QEvent* e) {
        if (e->type() == QEvent::FocusIn) edFindEnter(static_cast<QFocusEvent*>(e)->reason());
        return false;
      },
      edFind);
  // A right click keeps a selection of several rows, so that the pop-up
  // menu acts on all of them.
  new EventHook(
      [this](QEvent* e) {
        // Giving true below swallows the press, so the view never reduces the selection to one
        // row. The context menu still opens, because its request is an event of its own.
        if (e->type() != QEvent::MouseButtonPress || static_cast<QMouseEvent*>(e)->button() != Qt::RightButton)
          return false;
        return dbgDevices->selectionModel() && dbgDevices->selectionModel()->selectedRows().size() >= 2;
      },
      dbgDevices->viewport());
  connect(dbgDevices->horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int col) {
    if (col < 0 || col >= static_cast<int>(std::size(kColumns))) return;
    const std::string field = kColumns[col].sortField;
    std::vector<SortField> fields = SavedSortFields;
    auto it = std::find_if(fields.begin(), fields.end(), [&](const SortField& f) { return f.name == field; });
    // With Ctrl the column is added as the last sort field, ascending, or, when it is there
    // already, only its direction turns and its place in the order stays.
    if (QApplication::keyboardModifiers() & Qt::ControlModifier) {
      if (it == fields.end())
        fields.push_back({field, true});
      else
        it->ascending = !it->ascending;
    } else {
      // Without Ctrl the column becomes the only sort field. It turns to descending just when it
      // was the only one and ascending: {DEV_NUM asc} gives {DEV_NUM desc}, but {DEV_NUM asc,
      // NUMBER asc} gives {DEV_NUM asc}. The direction is worked out before fields is replaced,
      // since the iterator points into the old vector.
      const bool asc = it != fields.end() && fields.size() == 1 ? !it->ascending : true;
      fields = {{field, asc}};
    }
    SortBy(fields);
  });
}

void TFormDevices::FormCreate() {
  auto& store = SettingsStore::Instance();
  Settings = ReadMainSettings(store);
  if (Settings.LogClear) ClearLog();
  // Stored names that match no known column are dropped here, so the sort mark and the SQL work
  // from the same list.
  SavedSortFields = KnownSortFields(ReadSortFields(store));
}

void TFormDevices::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // The first show's work (libraries, device list) runs once the window is
  // on the screen, so messages of the loading appear over it.
  if (firstShow_ && !firstShowQueued_) {
    // Marks the call as queued, while firstShow_ stays true until FormShow really runs. A second
    // show in between therefore queues nothing more.
    firstShowQueued_ = true;
    QTimer::singleShot(0, this, [this] { FormShow(); });
  }
}


void TFormDevices::FormShow() {
  // The call was queued, so the window may have been closed before it came.
  if (!firstShow_ || closing_) return;
  firstShow_ = false;
  // The first show loads the libraries, whose plug-ins make their tables,
  // and reads the list: an end signal waits for it.
  dortex::EndSignalHold hold;
  if (db_) {
    try {
      InfoBaseName = Q(ReadInfoBaseName(*trnr_));
    } catch (const std::exception&) {
      // a database without INFOBASE keeps an empty name
    }
    stPanels[0]->setText(InfoBaseName);
    statusBar()->setToolTip(Q(db_->DatabaseName()));
    // While this is set, closeEvent only notes a wish to close, and KeepStartFailure collects the
    // failure of a damaged database instead of letting it be shown.
    starting_ = true;
    LoadModules();
    try {
      // Stands between the loading and the list, so that the list is read after the commit. A
      // failure here is not reported.
      db_->CommitRetainingAll();
    } catch (const std::exception&) {
    }
    if (startFailure_.isEmpty() && !noQuestion_) LoadDeviceList();
    starting_ = false;
    if (closeAfterLoad_) {
      // Asked for while the libraries were loading (by the window system
      // while a message of the loading was open, or an end signal).
      closeAfterLoad_ = false;
      // Queued so that the close runs after this method has returned. By then another path may
      // have closed the window, hence the test.
      QTimer::singleShot(0, this, [this] {
        if (isVisible()) close();
      });
    }
    // A failed start ends here, before the layout is restored and any further query is made.
    if (EndFailedStart() || noQuestion_ || closing_) return;
  }
  // Only now are the tabs and the models filled; earlier the stored positions would find nothing
  // to select.
  RestoreLayout();
  if (tsTypes->count() > 0 && tsTypes->currentIndex() < 0) tsTypes->setCurrentIndex(0);
  setWindowTitle("Дортекс - " + InfoBaseName);
  UpdateTrayHint();
  // Choosing a model in the box by code raises no activated() signal, so the restored filter is
  // applied by hand.
  if (db_) cbModelsSelect();
}

// True means the failure has been taken over and the caller must show nothing. Only a damaged
// database met during the start is taken, and only the first text is kept, so several libraries
// failing on the same damage lead to one message.
bool TFormDevices::KeepStartFailure(const QString& text, bool damaged) {
  if (!starting_ || !damaged) return false;
  if (startFailure_.isEmpty()) startFailure_ = text;
  return true;
}

bool TFormDevices::KeepStartFailure(const std::exception& e) {
  // For an exception that is no database error the cast gives null, damaged becomes false and the
  // caller shows the text itself.
  auto* db = dynamic_cast<const EIBError*>(&e);
  return KeepStartFailure(FailureText(e), db && db->DatabaseDamaged());
}

bool TFormDevices::EndFailedStart() {
  if (startFailure_.isEmpty()) return false;
  // What the start does with a database it cannot use: one message, then
  // the database list manager, then the end (nothing is written to the
  // settings). An end signal closes the message and ends the program there.
  if (!noQuestion_) ShowError(this, startFailure_);
  // Tested again because the message above ran an event loop, in which an end signal may have set
  // noQuestion_.
  if (!noQuestion_) StartDatabaseManager(this);
  CloseWithoutQuestion();
  return true;
}

void TFormDevices::UpdateTrayHint() {
  if (!trayIcon) return;
  const bool running = FormConnections && FormConnections->Running();
  trayIcon->setToolTip("Дортекс\nБаза данных: " + InfoBaseName + "\nПланировщик: " +
                       (running ? "запущен" : "остановлен"));
}

void TFormDevices::CloseWithoutQuestion() {
  noQuestion_ = true;
  // Rejecting a dialog only asks its exec() to return; the code that opened it still has to
  // finish, which it cannot do while this call runs on top of it.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
  // The window closes from the program's own event loop, once the loops of
  // the dialogs cancelled above have returned to their callers.
  if (QThread::currentThread()->loopLevel() > 1) {
    // Level 1 is the program's own loop. With a message open over a dialog the level is 3, so the
    // call comes back every 10 milliseconds until both callers have returned.
    QTimer::singleShot(10, this, [this] { CloseWithoutQuestion(); });
    return;
  }
  close();
}

bool TFormDevices::FormCloseQuery() {
  if (Settings.AskToClose && !noQuestion_ && !Confirm(this, "Закрыть программу?")) {
    // Without this a later ordinary close would start the database manager as well.
    SelectDbOnClose = false;
    return false;
  }
  // The database list manager, in the program's own working folder.
  if (SelectDbOnClose) StartHelper("DortexDb", true, false);
  return true;
}

// The window offers no menu of its bars to hide them.
QMenu* TFormDevices::createPopupMenu() { return nullptr; }

// A close can be put off in two cases, while the libraries load and while the Excel export runs.
// In both a flag is left behind, and the work that ends calls close() again. The operator is asked
// only after these tests, when the window can really go.
void TFormDevices::closeEvent(QCloseEvent* e) {
  // A further close of a window already closed is accepted without saving and unloading again.
  if (closing_) {
    e->accept();
    return;
  }
  if (starting_) {
    // The libraries are loading (a close from the window system while a
    // message of the loading is open): the window closes once they are
    // loaded.
    closeAfterLoad_ = true;
    e->ignore();
    return;
  }
  if (excelRunning_) {
    // The export loop still calls into the plug-ins: it stops first, and the
    // window closes once it has ended.
    excelBreak_ = true;
    closeAfterExcel_ = true;
    e->ignore();
    return;
  }
  if (!FormCloseQuery()) {
    e->ignore();
    return;
  }
  // Runs before closing_ is set and Closed is raised, so whoever hears the signal finds the
  // settings stored and the libraries unloaded.
  FormClose();
  closing_ = true;
  e->accept();
  emit Closed();
}

void TFormDevices::FormClose() {
  if (!startFailure_.isEmpty()) {
    // A start that did not come through keeps the stored settings.
    if (transfer_) EndTransfer();
    UnloadModules();
    return;
  }
  auto& store = SettingsStore::Instance();
  WriteCloseSettings(store, Settings);
  WriteSortFields(store, SavedSortFields);
  SaveLayout();
  if (transfer_) EndTransfer();
  UnloadModules();
}

void TFormDevices::SaveLayout() {
  // The window's placement and the three choices of its form storage.
  auto& store = SettingsStore::Instance();
  const std::string key = MainFormKey();
  auto bytes = [](const QByteArray& a) { return std::vector<uint8_t>(a.begin(), a.end()); };
  store.WriteBinary(key, "Geometry", bytes(saveGeometry()));
  // Positions are stored, not names, so a changed set of types or models can make them
  // meaningless; RestoreLayout therefore checks each against the current count.
  store.WriteInteger(key, "tsTypes.TabIndex", tsTypes->currentIndex());
  store.WriteInteger(key, "cbFindBy.ItemIndex", cbFindBy->currentIndex());
  store.WriteInteger(key, "cbModels.ItemIndex", cbModels->currentIndex());
}

void TFormDevices::RestoreLayout() {
  auto& store = SettingsStore::Instance();
  const std::string key = MainFormKey();
  if (auto g = store.GetBinary(key, "Geometry")) {
    restoreGeometry(QByteArray(reinterpret_cast<const char*>(g->data()), g->size()));
    // Stored on a larger screen, or where the screen no longer reaches: the
    // window is fitted as every other window is.
    KeepOnScreen(this);
  }
  // The tab has to come before the model: changing the tab runs tsTypesChange, which fills the
  // model box anew and sets it back to its first item.
  const int tab = store.ReadInteger(key, "tsTypes.TabIndex", 0);
  if (tab >= 0 && tab < tsTypes->count()) tsTypes->setCurrentIndex(tab);
  const int findBy = store.ReadInteger(key, "cbFindBy.ItemIndex", 0);
  if (findBy >= 0 && findBy < cbFindBy->count()) cbFindBy->setCurrentIndex(findBy);
  const int model = store.ReadInteger(key, "cbModels.ItemIndex", 0);
  if (model >= 0 && model < cbModels->count()) cbModels->setCurrentIndex(model);
  FitSectionsToTitles(dbgDevices->horizontalHeader());
}

void TFormDevices::changeEvent(QEvent* e) {
  QMainWindow::changeEvent(e);
  if (e->type() != QEvent::WindowStateChange || !isMinimized() || !Settings.MinToTray) return;
  // Qt still counts a minimised window as visible, so 1 means this window alone. With any other
  // window open the program stays in the task bar.
  int visible = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isWindow() && !qobject_cast<QMenu*>(w)) ++visible;
  // Without a tray there would be no icon to click, and the hidden window could not be brought
  // back.
  if (visible > 1 || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  trayIcon->show();
  hide();
}

void TFormDevices::EnableActions(uint16_t mask) { dortex::app::EnableActions(*this, mask); }

// The action is a position in kLockActions, and one outside the table is ignored. One entry goes
// by another name in this window and is translated before the lookup. An action listed in
// unavailable_ stays off even when it is to be enabled.
void TFormDevices::SetActionEnabled(LockAction action, bool enabled) {
  if (action < 0 || action >= kLockActionCount) return;
  std::string name = kLockActions[action].name;
  if (name == "actAmAlConf") name = "actQjXqConf";  // the adapter configurator
  if (QAction* a = Action(name)) a->setEnabled(enabled && !unavailable_.count(name));
}

void TFormDevices::Notify(LoaderNotice kind, const std::string& text) {
  switch (kind) {
    case LoaderNotice::TransportMissing: ShowPlain(this, Q(text)); break;
    case LoaderNotice::PluginRefused:
      // The loader gives a text and no exception here, so damage is recognised by the fixed phrase
      // inside it.
      if (!KeepStartFailure(Q(text), text.find(kDamagedDatabaseText) != std::string::npos)) ShowWarning(this, Q(text));
      break;
    case LoaderNotice::UnloadFailed: ShowError(this, Q(text)); break;
  }
}

// ---- read windows ---------------------------------------------------------------

void TFormDevices::actReadDevArchiveExecute() {
  // Made at the first reading and kept for the later ones; until then the pointer is null, which
  // UnloadModules allows for.
  if (!FormConnect) {
    FormConnect = new TFormConnect(*this, this);
    FormConnect->Archives = FrmZln2Archives;
    FormConnect->Advanced = FormAdvanced;
  }
  if (ListPorts) FormConnect->ListPorts = ListPorts;
  FormConnect->Execute(-1, -1, -1);
}

ReadLinkSettings TFormDevices::LinkSettings() const { return Settings; }

std::array<uint8_t, 10> TFormDevices::CallerIdBytes() const { return CallerId(FormAbout->VersionBytes); }

void TFormDevices::EditNewDevice(int32_t devId) {
  if (!trnr_) return;
  trnr_->CommitRetaining();
  TEditDevResult r;
  // With an id given, EditDevice changes that device alone, whatever is selected in the grid.
  EditDevice(r, devId);
}

void TFormDevices::ShowResultText(const QString& caption, const QString& text) {
  TFormResultMessage dlg(this);
  dlg.ShowResult(caption, text);
}

// ---- libraries ----------------------------------------------------------------

void TFormDevices::LoadModules() {
  // The loader is made once and kept, since its modem names are also needed after the loading. A
  // set ModuleFolder takes the place of the program's folder.
  if (!loader_)
    loader_ = std::make_unique<ModuleLoader>(ModuleFolder.empty() ? dortex::ProgramFolder() : ModuleFolder, this);
  try {
    loader_->LoadModules(db_.get());
  } catch (const std::exception& e) {
    if (!KeepStartFailure(e)) ShowError(this, FailureText(e));
  }
}

// On a normal end this runs twice, from FormClose and from the destructor, so a step added here
// must bear a second call.
void TFormDevices::UnloadModules() {
  EndListRead();
  // Reads still running end before their libraries go.
  if (FormConnections) FormConnections->EndAllReads();
  if (FormConnect) FormConnect->EndAllReads();
  if (FormSetCW) FormSetCW->EndAllReads();
  if (FormAdvanced) FormAdvanced->EndAllReads();
  if (loader_) loader_->UnloadModules();
}

// The loader's plug-ins come first, so one in ExtraPlugins is found only when the loader has none
// for that DLL_ID. A null result is left to the caller: opening an archive says so, an export
// passes the device over, and a format-0 import fails.
stUBP* TFormDevices::FindModuleByDllId(int32_t dllId) {
  if (loader_)
    if (stUBP* p = loader_->FindModuleByDllId(dllId)) return p;
  for (stUBP* p : ExtraPlugins)
    if (p->TypeId == dllId) return p;
  return nullptr;
}

// ---- device list ----------------------------------------------------------------

void TFormDevices::LoadDeviceList() {
  if (!db_ || noQuestion_) return;  // the program is ending
  // The waiting cursor is put on a stack in Qt, so each way out of this method has to restore it
  // exactly once.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    qrTypes_->SetSQL("select * from DEVTYPES order by TYPE_NAME");
    qrTypes_->Open();
    {
      // Adding and removing tabs raises currentChanged, which would run tsTypesChange before the
      // other queries are open.
      QSignalBlocker block(tsTypes);
      while (tsTypes->count()) tsTypes->removeTab(0);
      for (int i = 0; i < qrTypes_->RecordCount(); ++i)
        tsTypes->addTab(Q(qrTypes_->ValueAt(i, qrTypes_->FieldByName("TYPE_NAME").Index()).AsString()));
      qrTypes_->First();
      if (tsTypes->count()) tsTypes->setCurrentIndex(0);
    }
    qrModels_->SetSQL("select * from DEVMODELS where TYPE_ID=:TYPE_ID order by MODEL_NAME");
    // The :TYPE_ID of this query is not set by hand: the master's current row supplies it, so
    // moving in qrTypes_ is enough to change the list of models.
    qrModels_->SetMaster(qrTypes_.get());
    qrModels_->Open();
    qrPtrPst_->SetSQL("select * from PTRPST");
    qrPtrPst_->Open();

    // The two text fields are declared and their handler set before the query is first opened,
    // because OpenDevices looks them up by the names in kColumns.
    qrDevices_->AddCalcField("DEV_DATEREAD_TEXT", DbFieldType::Text);
    qrDevices_->AddCalcField("DEV_NUM_TEXT", DbFieldType::Text);
    // A device never read has a null date and shows an empty cell. The number is formed with the
    // mask and DLL_ID of its own row, so devices of different models can differ in length.
    qrDevices_->OnCalcFields = [](TIBQuery& ds) {
      const auto& date = ds.FieldByName("DEV_DATEREAD");
      ds.FieldByName("DEV_DATEREAD_TEXT")
          .SetValue(date.IsNull() ? std::string() : ShortDateTime(date.AsDateTime()));
      ds.FieldByName("DEV_NUM_TEXT")
          .SetValue(FormatDevNum(ds.FieldByName("DEV_NUM").AsInt64(), ds.FieldByName("NUM_MASK").AsString(),
                                 ds.FieldByName("DLL_ID").AsInteger()));
    };
    FillModelFilter();
    orderClause_ = OrderClause(SavedSortFields);
    qrDevices_->SetSQL(DeviceListSql(std::nullopt, orderClause_));
    OpenDevices();
    // Made after the first opening, during which OpenDevices finds no model and skips its reload;
    // each later opening reloads it.
    devicesModel_ = new TDataSetModel(qrDevices_.get(), this, true);
    dbgDevices->setModel(devicesModel_);
    // First widths that hold the date with its time and the number.
    const QFontMetrics fm(dbgDevices->font());
    const int pad = 3 * fm.averageCharWidth();
    const int widths[] = {fm.horizontalAdvance("00.00.00  00:00") + pad, fm.horizontalAdvance("Номер прибора") + pad,
                          100, 140, 140, 140};
    // Six widths for seven columns: the last one stretches to the edge of the grid.
    for (int i = 0; i < static_cast<int>(std::size(widths)); ++i) dbgDevices->setColumnWidth(i, widths[i]);
    // Keeps the data set's cursor on the grid's current row, on which every action that reads
    // FieldByName relies. The link belongs to this selection model; another setModel would bring a
    // new one without it.
    connect(dbgDevices->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& cur) {
              if (cur.isValid() && devicesModel_) devicesModel_->SetCurrentRow(cur.row());
            });
    UpdateSortIndicator();
  } catch (const std::exception& e) {
    // Restored before the message, which would otherwise stand under the waiting cursor.
    QApplication::restoreOverrideCursor();
    if (!KeepStartFailure(e)) ShowError(this, FailureText(e));
    return;
  }
  QApplication::restoreOverrideCursor();
}

// Expects the query closed and its SQL set. It binds the parameters, opens, and sets up the
// columns again after each opening.
void TFormDevices::OpenDevices() {
  // Only the grid's columns are shown, in the grid's order and with its
  // titles; the other fields stay hidden.
  if (!qrTypes_->Active() || qrTypes_->IsEmpty()) {
    qrDevices_->Close();
    return;
  }
  qrDevices_->ParamByName("TYPE_ID") = qrTypes_->FieldByName("TYPE_ID").Value();
  // The SQL has :MODEL_ID only when it was built for a model, so modelFilter_ and the SQL must
  // always be changed together.
  if (modelFilter_) qrDevices_->ParamByName("MODEL_ID") = *modelFilter_;
  qrDevices_->Open();
  std::vector<std::string> order;
  for (const auto& c : kColumns) order.push_back(c.field);
  qrDevices_->SetFieldOrder(order);
  // First every field is hidden, then those of kColumns are shown, so a field added to the select
  // stays out of the grid until it is listed there.
  for (int i = 0; i < qrDevices_->FieldCount(); ++i) qrDevices_->Fields(i).Visible = false;
  for (const auto& c : kColumns) {
    auto& f = qrDevices_->FieldByName(c.field);
    f.Visible = true;
    f.DisplayLabel = c.title;
  }
  if (devicesModel_) devicesModel_->Reload();
}

// The type is found by the tab's text, and the models follow it as their master. FillModelFilter
// leaves the box on its first item, so a new tab starts with all models. An index of -1 comes when
// no tab is left.
void TFormDevices::tsTypesChange(int index) {
  if (!db_ || !qrTypes_->Active() || index < 0 || noQuestion_ || closing_) return;
  try {
    qrTypes_->Locate("TYPE_NAME", {DbValue(tsTypes->tabText(index).toStdString())}, true);
    FillModelFilter();
    cbModelsSelect();
  } catch (const std::exception& e) {
    ShowError(this, FailureText(e));
  }
}

void TFormDevices::FillModelFilter() {
  cbModels->clear();
  // The item for no filter: cbModelsSelect looks its text up among the model names, finds no row
  // and leaves modelId empty.
  cbModels->addItem("Все исполнения");
  cbModels->setCurrentIndex(0);
  try {
    // With the query closed the box keeps just its first item.
    if (!qrModels_->Active()) return;
    const int name = qrModels_->FieldByName("MODEL_NAME").Index();
    for (int i = 0; i < qrModels_->RecordCount(); ++i) cbModels->addItem(Q(qrModels_->ValueAt(i, name).AsString()));
  } catch (const std::exception&) {
  }
}

void TFormDevices::cbModelsSelect() {
  // A closing window queries nothing more (the program is ending).
  if (!db_ || !qrDevices_ || noQuestion_ || closing_) return;
  try {
    std::optional<int32_t> modelId;
    if (qrModels_->Active()) {
      // The name is looked up among the models of the current type only, since qrModels_ holds no
      // others.
      const int row = qrModels_->Find("MODEL_NAME", {DbValue(cbModels->currentText().toStdString())});
      if (row >= 0) modelId = qrModels_->ValueAt(row, qrModels_->FieldByName("MODEL_ID").Index()).AsInteger();
    }
    // A text that names no model shows the whole type, and the box is made to say so.
    if (!modelId) cbModels->setCurrentIndex(0);
    // The selected rows are positions in the old list and would mark other devices in the new one.
    dbgDevices->clearSelection();
    qrDevices_->Close();
    modelFilter_ = modelId;
    qrDevices_->SetSQL(DeviceListSql(modelId, orderClause_));
    OpenDevices();
  } catch (const std::exception& e) {
    ShowError(this, FailureText(e));
  }
}

void TFormDevices::SortBy(const std::vector<SortField>& fields) {
  SavedSortFields = KnownSortFields(fields);
  // Set before cbModelsSelect, which builds the SQL from it and opens the list again with the
  // model now chosen.
  orderClause_ = OrderClause(SavedSortFields);
  cbModelsSelect();
  UpdateSortIndicator();
}

void TFormDevices::UpdateSortIndicator() {
  auto* h = dbgDevices->horizontalHeader();
  h->setSortIndicatorShown(!SavedSortFields.empty());
  // A selected row turns the titles bold: each column holds its bold title.
  FitSectionsToTitles(h);
  if (SavedSortFields.empty()) return;
  // Only the first sort field gets the arrow, as the header can show one; fields added with Ctrl
  // sort without a mark.
  for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i)
    if (SavedSortFields.front().name == kColumns[i].sortField)
      h->setSortIndicator(i, SavedSortFields.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

// One reading of the list on the worker thread. The thread and the message it posts both hold the
// shared pointer, so it outlives a reset of listRefresh_. The worker fills rows or failure, and
// the window looks at them only after joining it.
struct TFormDevices::ListRefresh {
  TIBQuery::RowsToRead reading;
  std::string path;
  std::unique_ptr<TIBDatabase> db;  // the worker's while it reads
  std::vector<std::vector<DbValue>> rows;
  std::exception_ptr failure;
};

void TFormDevices::RefreshDevices() {
  if (!qrDevices_ || !qrDevices_->Active() || !db_) return;
  // Requests during a reading are gathered: three of them lead to one more reading afterwards,
  // which sees all the changes made until then.
  if (listRefresh_) {
    refreshAgain_ = true;
    return;
  }
  auto refresh = std::make_shared<ListRefresh>();
  refresh->reading = qrDevices_->Reading();
  refresh->path = db_->DatabaseName();
  // The connection is lent to the worker and comes back in ListRead or EndListRead, so it is
  // opened only for the first reading.
  refresh->db = std::move(listDb_);
  listRefresh_ = refresh;
  // The thread object must not be joinable here, or the assignment would end the program; both
  // ways out of a reading join it. An exception leaving the thread function would do the same, so
  // it is stored for the window.
  listThread_ = std::thread([this, refresh] {
    try {
      if (!refresh->db) {
        refresh->db = std::make_unique<TIBDatabase>(refresh->path);
        refresh->db->Open();
      }
      TIBTransaction trn(*refresh->db, kReadParams);
      refresh->rows = TIBQuery::ReadRows(trn, refresh->reading);
      trn.Commit();
    } catch (...) {
      refresh->failure = std::current_exception();
    }
    // Widgets may be touched only in the window's thread, so the result is handed over through its
    // event queue.
    QMetaObject::invokeMethod(this, [this, refresh] { ListRead(refresh); }, Qt::QueuedConnection);
  });
}

// Waits for the running reading, which cannot be cut short. A result already in the queue is
// recognised later as outdated, because listRefresh_ no longer points to it.
void TFormDevices::EndListRead() {
  if (listThread_.joinable()) listThread_.join();
  if (listRefresh_) listDb_ = std::move(listRefresh_->db);
  listRefresh_.reset();
  refreshAgain_ = false;
}

void TFormDevices::ListRead(std::shared_ptr<ListRefresh> refresh) {
  // The result of a reading that EndListRead has already dealt with.
  if (refresh != listRefresh_) return;
  // The worker posts its result as its last act, so this wait is short.
  if (listThread_.joinable()) listThread_.join();
  listDb_ = std::move(refresh->db);
  listRefresh_.reset();
  // Rows of the list as it still is (not of another tab or filter opened
  // meanwhile) are swapped in.
  const auto now = qrDevices_ && qrDevices_->Active() ? qrDevices_->Reading() : TIBQuery::RowsToRead{};
  // The lists are compared by SQL text, parameters and width. If they differ, the rows are dropped
  // without a word, and so is a failure, since both belong to a list no longer shown.
  if (now.sql == refresh->reading.sql && now.params == refresh->reading.params && now.width == refresh->reading.width) {
    if (refresh->failure) {
      try {
        std::rethrow_exception(refresh->failure);
      } catch (const std::exception& e) {
        ShowError(this, FailureText(e));
      }
    } else {
      RefreshInPlace([&] { qrDevices_->RefreshWith(std::move(refresh->rows)); });
    }
  }
  // Raised also when the rows were dropped or the reading failed; it tells that the reading is
  // over, not that the list changed.
  emit DevicesRefreshed();
  if (refreshAgain_) {
    refreshAgain_ = false;
    RefreshDevices();
  }
}

// The reading in the window's own thread, for callers that go on working with the new rows at
// once, as EditDevice does when it sets the record number.
void TFormDevices::RefreshDevicesNow() {
  if (!qrDevices_ || !qrDevices_->Active()) return;
  RefreshInPlace([this] { qrDevices_->Refresh(); });
}

void TFormDevices::RefreshInPlace(const std::function<void()>& read) {
  // The device is remembered by its id, because its row number may be another one after the
  // reading; 0 stands for none.
  const int32_t devId = qrDevices_->IsEmpty() ? 0 : qrDevices_->FieldByName("DEV_ID").AsInteger();
  try {
    if (qrPtrPst_->Active()) qrPtrPst_->Refresh();
    // The rows are read again whole and shown in place: the rows that stay
    // are redrawn where they are, and the titles and the scroll bar only
    // when the number of rows changed.
    read();
    if (devId && qrDevices_->Locate("DEV_ID", DbValue(devId))) {
      dbgDevices->setCurrentIndex(devicesModel_->index(qrDevices_->RecNo(), 0));
    } else {
      dbgDevices->clearSelection();
      dbgDevices->selectionModel()->clearCurrentIndex();
    }
  } catch (const std::exception& e) {
    // The data set may have changed before the failure, so the grid is brought into line with it
    // before the message.
    if (devicesModel_) devicesModel_->Reload();
    ShowError(this, FailureText(e));
  }
}

void TFormDevices::edFindEnter(Qt::FocusReason reason) {
  if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
  edFind->clear();
}

bool TFormDevices::FindDevice(const QString& raw) {
  if (!qrDevices_ || !qrDevices_->Active()) return false;
  dbgDevices->clearSelection();
  const QString text = raw.trimmed();
  // A box without a choice gives -1, which becomes 0, the search by number.
  const int by = std::clamp(cbFindBy->currentIndex(), 0, 5);
  int row = -1;
  if (by == 0) {
    bool ok = false;
    int num = text.toInt(&ok);
    if (!ok) return false;  // not a number: nothing more happens
    // For DLL_ID 4 numbers are shown without bit 15 but compared with it set: a typed 5 is
    // searched as 32773. The family is judged by the row the cursor is on, not by each row.
    if (!qrDevices_->IsEmpty() && qrDevices_->FieldByName("DLL_ID").AsInteger() == 4) num |= 0x8000;
    row = qrDevices_->Find("DEV_NUM", {DbValue(num)});
  } else {
    const int field = qrDevices_->FieldByName(kFindFields[by]).Index();
    const std::string t = text.toStdString();
    // Looks for the first row whose text begins with the typed one, with the same case. An empty
    // text fits every row and so finds the first.
    for (int i = 0; i < qrDevices_->RecordCount(); ++i)
      if (qrDevices_->ValueAt(i, field).AsString().rfind(t, 0) == 0) {
        row = i;
        break;
      }
  }
  if (row < 0)
    ShowInfo(this, "Прибор не найден в базе данных.");
  else
    qrDevices_->SetRecNo(row);
  // The found row, or the row the cursor stayed on, is selected, and the
  // search text is ready to be typed over.
  if (!qrDevices_->IsEmpty()) dbgDevices->selectRow(std::max(0, qrDevices_->RecNo()));
  edFind->selectAll();
  return row >= 0;
}

// Gives row numbers in ascending order, whatever order they were selected in. They hold only until
// the list is read again, and walking them with SetRecNo moves the cursor that other code reads.
std::vector<int> TFormDevices::SelectedRows(bool selectCurrent) {
  std::vector<int> rows;
  if (!qrDevices_ || !qrDevices_->Active() || qrDevices_->IsEmpty()) return rows;
  for (const auto& i : dbgDevices->selectionModel()->selectedRows()) rows.push_back(i.row());
  std::sort(rows.begin(), rows.end());
  if (rows.empty() && selectCurrent) {
    // A cursor that stands on no record gives a negative number; the first row is taken then.
    const int cur = std::max(0, qrDevices_->RecNo());
    dbgDevices->selectRow(cur);
    rows.push_back(cur);
  }
  return rows;
}

void TFormDevices::SelectRows(const std::vector<int>& rows) {
  dbgDevices->clearSelection();
  auto* sel = dbgDevices->selectionModel();
  for (int r : rows)
    sel->select(devicesModel_->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  // The cursor goes to the first row of the given order, which need not be the topmost.
  if (!rows.empty()) qrDevices_->SetRecNo(rows.front());
}

std::string TFormDevices::CurrentNumberText() const {
  if (!qrDevices_ || !qrDevices_->Active() || qrDevices_->IsEmpty()) return {};
  return qrDevices_->FieldByName("DEV_NUM_TEXT").AsString();
}

void TFormDevices::AddToReportList() {
  auto code = FamilyCode(qrDevices_->FieldByName("MODEL_NAME").AsString());
  // A model outside the report's families is left out silently.
  if (!code) return;
  stDeviceHash e{*code, qrDevices_->FieldByName("DEV_ID").AsInteger()};
  if (!IsInReportList(e)) ReportList.push_back(e);
}

bool TFormDevices::IsInReportList(const stDeviceHash& e) const {
  return std::find(ReportList.begin(), ReportList.end(), e) != ReportList.end();
}

void TFormDevices::AddSelectedToReportList() {
  const auto rows = SelectedRows();
  for (int r : rows) {
    qrDevices_->SetRecNo(r);
    AddToReportList();
  }
  // AddToReportList reads the current record, so the loop had to move the cursor; it is put on the
  // first selected row, not back where it was.
  if (!rows.empty()) qrDevices_->SetRecNo(rows.front());
}

void TFormDevices::actAddToReportExecute() {
  AddSelectedToReportList();
  actShowReportExecute();
}

void TFormDevices::actShowReportExecute() {
  if (!FormSelectedDevices) return;
  try {
    // A list without a device of the report's families shows nothing.
    FormSelectedDevices->UpdateReport();
  } catch (const std::exception& e) {
    ShowError(this, FailureText(e));
  }
}

void TFormDevices::actPrintDevTableExecute() {
  if (!qrDevices_ || !qrDevices_->Active()) return;
  try {
    // A template that does not load shows nothing.
    PrintDeviceTable(*qrDevices_, ProgramFolder, this);
  } catch (const std::exception& e) {
    ShowError(this, FailureText(e));
  }
}

// ---- actions ----------------------------------------------------------------------

void TFormDevices::actOpenArchiveExecute() {
  for (int r : SelectedRows()) {
    qrDevices_->SetRecNo(r);
    stUBP* ubp = FindModuleByDllId(qrDevices_->FieldByName("DLL_ID").AsInteger());
    if (!ubp || !ubp->SyncroFunc) {
      ShowError(this, "Библиотека для выбранного прибора не загружена.");
      // One missing library does not stop the rest of the selection.
      continue;
    }
    // A data window that fails to open only gives the cursor back.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Whatever the plug-in throws is caught here, so the waiting cursor is always taken off and
    // the next device still gets its turn.
    try {
      ubp->SyncroFunc(qrDevices_->FieldByName("DEV_ID").AsInteger(), kSyncOpenDataWindow, nullptr);
    } catch (...) {
    }
    QApplication::restoreOverrideCursor();
  }
}

void TFormDevices::actEditDevExecute() {
  if (!qrDevices_ || !qrDevices_->Active() || qrDevices_->IsEmpty()) return;
  TEditDevResult r;
  r.PTR_ID = qrDevices_->FieldByName("PTR_ID").AsInteger();
  r.PST_ID = qrDevices_->FieldByName("PST_ID").AsInteger();
  r.DEV_NOTES = qrDevices_->FieldByName("DEV_NOTES").AsString();
  // The dialog starts with the values of the current device; the -1 then writes what was entered
  // to all selected devices.
  EditDevice(r, -1);
}

void TFormDevices::EditDevice(TEditDevResult& r, int devId) {
  if (FormEditDev->Execute(r, db_.get()) != QDialog::Accepted) return;
  const int current = qrDevices_->RecNo();
  try {
    // The ids are gathered before the first update, so the writing no longer depends on the cursor
    // or the selection.
    std::vector<int32_t> ids;
    if (devId == -1) {
      for (int row : SelectedRows()) {
        qrDevices_->SetRecNo(row);
        ids.push_back(qrDevices_->FieldByName("DEV_ID").AsInteger());
      }
    } else {
      ids.push_back(devId);
    }
    TIBSQL q(*trnw_);
    q.SetSQL("update DEVICES set PTR_ID = :PTR_ID, PST_ID = :PST_ID, DEV_NOTES = :DEV_NOTES where DEV_ID = :DEV_ID");
    // Each device is committed by itself: if the third update fails, the first two stay changed
    // and only the third is rolled back.
    for (int32_t id : ids) {
      q.ParamByName("PTR_ID") = r.PTR_ID;
      q.ParamByName("PST_ID") = r.PST_ID;
      q.ParamByName("DEV_NOTES") = Utf8Left(r.DEV_NOTES, 128);
      q.ParamByName("DEV_ID") = id;
      q.ExecQuery();
      trnw_->Commit();
    }
    // The list again, the cursor on the record number it stood on after the
    // updates (the last row edited), whichever device is there now.
    const int rec = devId == -1 ? qrDevices_->RecNo() : current;
    trnr_->CommitRetaining();
    RefreshDevicesNow();
    if (rec >= 0 && rec < qrDevices_->RecordCount()) {
      qrDevices_->SetRecNo(rec);
      dbgDevices->setCurrentIndex(devicesModel_->index(rec, 0));
    }
  } catch (const std::exception& e) {
    // The failure may have come before anything was begun or after a commit, when there is nothing
    // to roll back.
    if (trnw_->InTransaction()) trnw_->Rollback();
    ShowError(this, FailureText(e));
  }
}

void TFormDevices::actDeleteDevExecute() {
  const auto rows = SelectedRows();
  if (rows.empty()) return;
  QStringList nums;
  for (int r : rows) {
    // The cursor is moved because CurrentNumberText reads the current record.
    qrDevices_->SetRecNo(r);
    nums << "№" + Q(CurrentNumberText());
  }
  const QString list = nums.join(", ");
  const QString text = rows.size() == 1 ? "Удалить прибор " + list + " из базы данных?"
                                        : "Удалить приборы:\n" + list + "\n\nиз базы данных?";
  if (!Confirm(this, text)) return;
  try {
    TIBSQL del(*trnw_), log(*trnw_);
    del.SetSQL("delete from DEVICES where DEV_ID = :DEV_ID");
    log.SetSQL("insert into LOG (LOG_DATE, LOG_EVENT) values (:LOG_DATE, :LOG_EVENT)");
    for (int r : rows) {
      // The list is not read again inside the loop, so the row numbers stay right although earlier
      // devices are already gone from the database.
      qrDevices_->SetRecNo(r);
      del.ParamByName("DEV_ID") = qrDevices_->FieldByName("DEV_ID").AsInteger();
      del.ExecQuery();
      log.ParamByName("LOG_DATE") = DbValue::Timestamp(NowDateTime());
      log.ParamByName("LOG_EVENT") = "Удален прибор " + CurrentNumberText();
      log.ExecQuery();
      // The deletion and its log entry go in together, so no device disappears without a trace in
      // LOG.
      trnw_->Commit();
    }
  } catch (const std::exception& e) {
    if (trnw_->InTransaction()) trnw_->Rollback();
    ShowError(this, FailureText(e));
  }
  // Runs after a failure as well, because the devices before the failed one were committed and
  // must leave the grid.
  trnr_->CommitRetaining();
  dbgDevices->clearSelection();
  qrDevices_->Close();
  OpenDevices();
}

void TFormDevices::actClearArchiveExecute() {
  const auto rows = SelectedRows();
  if (rows.empty()) return;
  try {
    for (int r : rows) {
      qrDevices_->SetRecNo(r);
      const std::string num = CurrentNumberText();
      // Each device has its own question; a refusal leaves that one out and goes on to the next.
      if (!Confirm(this, Q("Очистить архивы прибора №" + num + "?"))) continue;
      const std::vector<std::string> tables = ClearedArchiveTables(qrDevices_->FieldByName("DLL_ID").AsInteger());
      if (tables.empty()) {
        ShowError(this, "Неизвестный тип прибора, обратитесь к разработчику.");
        continue;
      }
      // The current and daily rows of the device; its hourly rows go with
      // the days where the family's schema cascades. A table the family's
      // library never created holds nothing to clear.
      const DbValue hdr = qrDevices_->FieldByName("HDR_ID").Value();
      for (const auto& table : tables) {
        TIBSQL t(*trnw_);
        // The database keeps unquoted table names in capitals, as FamilyTablePrefix writes them,
        // so the plain comparison finds them.
        t.SetSQL("select count(*) from RDB$RELATIONS where RDB$RELATION_NAME = :T");
        t.ParamByName("T") = table;
        t.ExecQuery();
        if (t.Field(0).AsInteger() == 0) continue;
        TIBSQL d(*trnw_);
        // A table name cannot be a parameter of a statement, so it is joined into the text; it
        // comes from the fixed names of ClearedArchiveTables.
        d.SetSQL("delete from " + table + " where HDR_ID = :HDR_ID");
        // For a device without a header row this is null, which equals nothing in SQL, so no row
        // is deleted.
        d.ParamByName("HDR_ID") = hdr;
        d.ExecQuery();
      }
      TIBSQL u(*trnw_);
      // The date column is emptied too, so the grid no longer shows an archive date for the
      // device.
      u.SetSQL("update DEVICES set DEV_DATEREAD = null where DEV_ID = :DEV_ID");
      u.ParamByName("DEV_ID") = qrDevices_->FieldByName("DEV_ID").AsInteger();
      u.ExecQuery();
      TIBSQL log(*trnw_);
      log.SetSQL("insert into LOG (LOG_DATE, LOG_EVENT) values (:LOG_DATE, :LOG_EVENT)");
      log.ParamByName("LOG_DATE") = DbValue::Timestamp(NowDateTime());
      log.ParamByName("LOG_EVENT") = "Очищены архивы прибора " + num;
      log.ExecQuery();
      // The deleted rows, the emptied date and the log entry of one device are committed together;
      // a failure at the next device leaves this one cleared.
      trnw_->Commit();
    }
  } catch (const std::exception& e) {
    if (trnw_->InTransaction()) trnw_->Rollback();
    ShowError(this, FailureText(e));
  }
  // The position is taken before the query is closed and put back only if the new list is long
  // enough.
  const int rec = qrDevices_->RecNo();
  trnr_->CommitRetaining();
  qrDevices_->Close();
  OpenDevices();
  if (rec >= 0 && rec < qrDevices_->RecordCount()) qrDevices_->SetRecNo(rec);
}

void TFormDevices::actPtrPstExecute() {
  if (!FormAddPtrPst) return;
  FormAddPtrPst->ShowOnly(-1);
  FormAddPtrPst->exec();
  // The list takes the names of consumers and suppliers from the directory by its joins, so a
  // change made in the dialog shows only after a new reading.
  trnr_->CommitRetaining();
  RefreshDevicesNow();
}

void TFormDevices::actAppSettingsExecute() {
  TFormSettings dlg(Settings, this);
  dlg.exec();
}

void TFormDevices::actConnectLogExecute() {
  const std::string docs = CommonDocumentsFolder();
  if (docs.empty()) return;
  const QString path = Q(docs + "/Dortex/Dortex.log");
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    ShowInfo(this, "Журнал не найден.");
    return;
  }
  const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
  f.close();
  TFormErr dlg(this);
  dlg.ShowText("Журнал событий обмена", lines);
}

void TFormDevices::actHelpExecute() { ShowHelp(HelpFolder(), "introduction"); }

// Ends with a slash in both cases: ProgramFolder was given one in the constructor, ModuleFolder
// gets it here.
std::string TFormDevices::HelpFolder() const { return ModuleFolder.empty() ? ProgramFolder : ModuleFolder + "/"; }

bool TFormDevices::StartHelper(const std::string& name, bool sayMissing, bool inProgramFolder) {
  const QString path = Q(ProgramFolder + name);
  // The test is false for a missing file as well as for one that may not be run; either way
  // nothing is started and false comes back.
  if (!QFileInfo(path).isExecutable()) {
    if (sayMissing) ShowError(this, "Программа " + Q(name) + " не найдена в папке программы.");
    return false;
  }
  return StartDetachedProgram(path.toStdString(), {}, inProgramFolder ? ProgramFolder : std::string());
}

// ---- device files ---------------------------------------------------------------

void TFormDevices::actExportAllDevExecute(bool single) {
  if (!qrDevices_ || !qrDevices_->Active() || qrDevices_->IsEmpty()) return;
  SelectedRows(true);  // with no row selected, the current one is
  QString name;
  if (single) name = Q(CurrentNumberText()) + ".jq4";
  const QString path = QFileDialog::getSaveFileName(this, "Экспорт", name, "Файлы приборов (*.jq4)");
  if (path.isEmpty()) return;
  ExportDevicesToFile((path.endsWith(".jq4", Qt::CaseInsensitive) ? path : path + ".jq4").toStdString(), single);
}

void TFormDevices::actImportDevExecute() {
  const QString path = QFileDialog::getOpenFileName(this, "Импорт", QString(), "Файлы приборов (*.jq4)");
  if (path.isEmpty()) return;
  ImportDevicesFromFile(path.toStdString());
}

// Starts one command and returns at once; its end is told later by a message that reaches
// OnTransferDone. False means that nothing was started and no message will come, so the caller has
// to close the entry's stream itself.
bool TFormDevices::StartPluginTransfer(stUBP* ubp, uint8_t command, int32_t devId) {
  auto& t = *transfer_;
  // An export goes through a stream of its own, appended when it succeeded;
  // a format-0 import reads the file itself.
  std::FILE* stream = t.exporting || t.format != 0 ? t.entry : t.file;
  t.ubp = ubp;
  // The same Transfer serves one device after another, so the parameters are cleared before each,
  // lest something of the previous plug-in remain.
  t.params = stTransferParams{};
  t.params.Database = t.db.get();
  t.params.ChannelKey = reinterpret_cast<uintptr_t>(stream);
  t.params.Window = sink_;
  t.params.UBP = ubp;
  t.callerId = CallerId(FormAbout->VersionBytes);
  t.params.CallerId = t.callerId.data();
  t.thread = ubp->InitTransfer ? ubp->InitTransfer(&t.params) : nullptr;
  // Either the plug-in has no InitTransfer or it gave no handle.
  if (!t.thread) return false;
  t.cmd = stFunctionParams{};
  t.cmd.CommandCode = command;
  t.cmd.Data = stream;
  t.cmd.DevId = devId;
  ubp->ExecuteFunctionUBP(t.thread, &t.cmd);
  return true;
}

bool TFormDevices::ExportDevicesToFile(const std::string& path, bool single) {
  if (transfer_ || !qrDevices_ || !qrDevices_->Active() || qrDevices_->IsEmpty()) return false;
  auto t = std::make_unique<Transfer>();
  t->exporting = true;
  t->single = single;
  t->path = path;
  // Rows are positions in the list as it stands now. A single export takes the row of the cursor,
  // the other one the whole list, whatever is selected.
  t->rows = single ? std::vector<int>{std::max(0, qrDevices_->RecNo())} : std::vector<int>{};
  if (!single)
    for (int i = 0; i < qrDevices_->RecordCount(); ++i) t->rows.push_back(i);
  t->file = std::fopen(path.c_str(), "wb");
  // The header goes in before the first device, since entries are only ever appended. If writing
  // it fails, the file is closed here, because transfer_ does not own it yet.
  if (!t->file || !WriteDeviceFileHeader(t->file)) {
    if (t->file) std::fclose(t->file);
    ShowError(this, "Невозможно создать файл для экспорта прибора(ов).");
    return false;
  }
  try {
    // The transfer gets a connection of its own, which EndTransfer closes, so the plug-ins do not
    // work on the window's.
    t->db = std::make_unique<TIBDatabase>(db_->DatabaseName());
    t->db->Open();
  } catch (const std::exception& e) {
    std::fclose(t->file);
    ShowError(this, FailureText(e));
    return false;
  }
  // From here on EndTransfer does all the cleaning up, and a failure needs nothing more than a
  // call to it.
  transfer_ = std::move(t);
  EnableActions(7695);
  // The range is the whole list, for the current device alone too.
  progress_->Init(0, qrDevices_->RecordCount(), "", "Экспорт приборов", 1);
  progress_->show();
  try {
    if (ExportNextDevice() < 0) {
      // None of the devices has a loaded plug-in.
      const int total = static_cast<int>(transfer_->rows.size());
      EndTransfer();
      ShowInfo(this, QString("Экспортированно 0%1 из %2.").arg(QString::fromUtf8(DeviceWordForm(0))).arg(total));
    }
  } catch (const std::exception& e) {
    EndTransfer();
    ShowError(this, FailureText(e));
  }
  // True says that the transfer was begun, not that it succeeded: the rest follows by messages,
  // and a failure since then has already been shown.
  return true;
}

// Starts the next device that can be started and passes over the others. The result is the count
// of rows gone through, or -1 at the end; callers look only at its sign. With three rows, the
// second without a plug-in, the calls give 1, 3 and -1.
int TFormDevices::ExportNextDevice() {
  auto& t = *transfer_;
  while (t.next < t.rows.size()) {
    // The list stays on the operator's row: the devices are read by row.
    const int row = t.rows[t.next];
    ++t.next;
    stUBP* ubp = FindModuleByDllId(ValueOfRow(*qrDevices_, row, "DLL_ID").AsInteger());
    if (!ubp) {
      // No plug-in for this device: it is left out and counted.
      ++t.skipped;
      progress_->StepIt();
      continue;
    }
    // A temporary file vanishes when it is closed, so an export that fails half way leaves nothing
    // of this device in the real file.
    t.entry = std::tmpfile();
    if (!t.entry) throw JQException(0, "Невозможно создать файл для экспорта прибора(ов).");
    if (StartPluginTransfer(ubp, kCmdExportDevice, ValueOfRow(*qrDevices_, row, "DEV_ID").AsInteger()))
      return static_cast<int>(t.next);
    // Nothing was started, so no message will come to close this stream.
    std::fclose(t.entry);
    t.entry = nullptr;
    ++t.skipped;
    progress_->StepIt();
  }
  return -1;
}

bool TFormDevices::ImportDevicesFromFile(const std::string& path) {
  if (transfer_ || !db_) return false;
  auto t = std::make_unique<Transfer>();
  t->file = std::fopen(path.c_str(), "rb");
  if (!t->file) {
    ShowError(this, "Невозможно открыть файл для импорта прибора(ов).");
    return false;
  }
  // Leaves the file just behind the header, where the first entry begins; the format decides how
  // ImportNextDevice finds its way from entry to entry.
  t->format = ReadDeviceFileHeader(t->file);
  try {
    t->db = std::make_unique<TIBDatabase>(db_->DatabaseName());
    t->db->Open();
  } catch (const std::exception& e) {
    std::fclose(t->file);
    ShowError(this, FailureText(e));
    return false;
  }
  transfer_ = std::move(t);
  EnableActions(7695);
  try {
    if (ImportNextDevice() < 0) {
      // Copied before EndTransfer does away with the counter.
      const int skipped = transfer_ ? transfer_->skipped : 0;
      EndTransfer();
      ShowInfo(this, skipped ? QString("Импорт завершен. Пропущено приборов без загруженной библиотеки: %1.").arg(skipped)
                             : QString("Импорт завершен."));
    }
  } catch (const std::exception& e) {
    EndTransfer();
    ShowError(this, FailureText(e));
  }
  return true;
}

// Starts the import of one entry and gives 1, or -1 at the end of the file. A damaged file or a
// failed start in format 0 is thrown; the callers end the transfer and show the text.
int TFormDevices::ImportNextDevice() {
  auto& t = *transfer_;
  for (;;) {
    int32_t dllId = 0;
    if (t.format == 0) {
      uint8_t w[4];
      const size_t n = std::fread(w, 1, 4, t.file);
      // The file may end only between two entries; 1 to 3 bytes are a cut id.
      if (n == 0) return -1;
      if (n != 4) throw JQException(0, "Файл приборов поврежден.");
      std::memcpy(&dllId, w, 4);
      stUBP* ubp = FindModuleByDllId(dllId);
      // Without lengths a block of an unknown plug-in cannot be skipped.
      if (!ubp) throw JQException(0, "Библиотека для прибора из файла не загружена (тип " + std::to_string(dllId) + ").");
      // The plug-in reads its block from the file itself, from just behind the id. Where it stops
      // is where the next id is expected, so it must take exactly its own block.
      if (!StartPluginTransfer(ubp, kCmdImportDevice, 0))
        throw JQException(jq::kPluginInit, "Библиотека прибора не начала импорт.");
      return 1;
    }
    std::vector<uint8_t> block;
    switch (ReadDeviceEntry(t.file, dllId, block)) {
      case EntryRead::End: return -1;
      case EntryRead::Corrupt: throw JQException(0, "Файл приборов поврежден.");
      case EntryRead::Ok: break;
    }
    stUBP* ubp = FindModuleByDllId(dllId);
    if (!ubp) {
      ++t.skipped;
      continue;
    }
    // The block is copied into the stream, so the vector may go when this method returns while the
    // plug-in is still reading.
    t.entry = StreamOf(block);
    if (!t.entry) throw JQException(0, "Невозможно открыть файл для импорта прибора(ов).");
    if (StartPluginTransfer(ubp, kCmdImportDevice, 0)) return 1;
    std::fclose(t.entry);
    t.entry = nullptr;
    // The length has already carried the file past this block, so the loop can go on with the next
    // entry.
    ++t.skipped;
  }
}

void TFormDevices::OnMessage(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (msg == kMsgFinished) {
    OnTransferDone(wparam, lparam);
  } else if (msg == kMsgProgress || msg == kMsgModuleProgress) {
    // For progress messages lparam carries the function to call and wparam its first argument; a
    // null one is passed over. An exception must not leave an event handler in Qt, so it stops
    // here.
    if (auto f = reinterpret_cast<TSyncroFunc>(lparam)) {
      try {
        f(static_cast<intptr_t>(wparam), static_cast<int32_t>(msg), nullptr);
      } catch (...) {
      }
    }
  }
}

void TFormDevices::OnTransferDone(uintptr_t code, intptr_t lparam) {
  // A message that arrives after the transfer has ended has nothing left to work on.
  if (!transfer_) return;
  auto& t = *transfer_;
  auto* result = reinterpret_cast<stTransferResult*>(lparam);
  // Releases the plug-in's handle and clears it, so EndTransfer, which tests it, does not release
  // it a second time.
  auto finishThread = [&] {
    if (t.ubp && t.ubp->DeInitTransfer && t.thread) t.ubp->DeInitTransfer(t.thread);
    t.thread = nullptr;
  };
  try {
    // A broken command ends the transfer as a failed one does: no further
    // message would come, and the file and the actions would stay taken.
    if (code == kCmdError || code == kCmdBreak) {
      // Code and text are copied before finishThread, since the result may go together with the
      // plug-in's thread.
      const int32_t err = result ? result->ErrorCode : 0;
      const std::string text = result ? std::string(result->ErrorText) : std::string();
      finishThread();
      // Thrown so that the one handler at the end closes the transfer and shows the text.
      throw JQException(err, text);
    }
    if (code == kCmdExportDevice) {
      finishThread();
      // A family without a device-file block writes nothing: its devices
      // are passed over, not counted as exported.
      const EntryAppend appended = AppendDeviceEntry(t.file, t.entry);
      // Closed whatever the append gave, and set to null before the throw, or EndTransfer would
      // close it again.
      std::fclose(t.entry);
      t.entry = nullptr;
      if (appended == EntryAppend::Failed) throw JQException(0, "Невозможно записать файл экспорта прибора(ов).");
      if (appended == EntryAppend::Written) ++t.done;
      if (t.single) {
        // With nothing written, done is still 0 and EndTransfer removes the file, as the second
        // message says.
        EndTransfer();
        ShowInfo(this, appended == EntryAppend::Written
                           ? QString("Прибор экспортирован.")
                           : QString("Библиотека прибора не записывает его данные в файл: записывать нечего, "
                                     "файл не создан."));
        return;
      }
      progress_->StepIt();
      // A cancel takes effect here, between two devices; the one in work is always finished.
      // Cancel and end of list share the closing message below.
      if (!progress_->IsCancelled() && ExportNextDevice() >= 0) return;
      // t refers into transfer_, which EndTransfer destroys, so the numbers are copied first.
      const int pos = t.done;
      const int total = static_cast<int>(t.rows.size());
      EndTransfer();
      ShowInfo(this, QString("Экспортированно %1%2 из %3.")
                         .arg(pos)
                         .arg(QString::fromUtf8(DeviceWordForm(pos)))
                         .arg(total));
      return;
    }
    if (code == kCmdImportDevice) {
      // The id and the flag are read before the thread is released, for they belong to the
      // plug-in's result.
      auto* dev = result ? static_cast<stStoredDevice*>(result->Device) : nullptr;
      const int32_t devId = dev ? dev->DevId : 0;
      const bool isNew = dev && dev->NewDevice;
      finishThread();
      // Only a format-1 import has a stream for the entry; in format 0 the plug-in read the file
      // itself, which stays open for the next device.
      if (t.entry) {
        std::fclose(t.entry);
        t.entry = nullptr;
      }
      if (isNew) {
        TEditDevResult r;
        EditDevice(r, devId);  // the operator names consumer, supplier and notes
      }
      // The next entry is started only after the dialog for a new device has been closed, so the
      // operator meets the new devices one at a time.
      if (ImportNextDevice() < 0) {
        const int skipped = t.skipped;
        EndTransfer();
        ShowInfo(this, skipped ? QString("Импорт завершен. Пропущено приборов без загруженной библиотеки: %1.")
                                     .arg(skipped)
                               : QString("Импорт завершен."));
      }
    }
  } catch (const std::exception& e) {
    EndTransfer();
    ShowError(this, FailureText(e));
  }
}

// Ends a transfer at any point, finished or broken off. Without one it only hides the progress
// window, so a needless call does no harm to the list.
void TFormDevices::EndTransfer() {
  progress_->hide();
  raise();
  if (!transfer_) return;
  // Moved out first: a message handled from here on, or a second call, finds no transfer and
  // returns.
  auto t = std::move(transfer_);
  // The plug-in's thread goes before the database and the streams, which it may still be using.
  if (t->thread && t->ubp && t->ubp->DeInitTransfer) {
    try {
      t->ubp->DeInitTransfer(t->thread);
    } catch (...) {
    }
  }
  CloseReadDatabase(t->db);
  if (t->entry) std::fclose(t->entry);
  if (t->file) std::fclose(t->file);
  // A single export is the device's entry or nothing: no file of a header
  // alone is left behind.
  if (t->exporting && t->single && t->done == 0 && !t->path.empty()) std::remove(t->path.c_str());
  // An import may have added devices, so the list is read again, after the read transaction has
  // been renewed.
  trnr_->CommitRetaining();
  RefreshDevicesNow();
  EnableActions(0);
}

// ---- Excel export -----------------------------------------------------------------

void TFormDevices::actExportToExcelExecute() {
  // The loop below handles window messages, so the command can come again while it runs.
  if (excelRunning_) return;
  excelRunning_ = true;
  excelBreak_ = false;
  dbgDevices->setEnabled(false);
  try {
    // The devices are taken before the loop: the list may change while the
    // window handles its messages between two devices.
    struct Item {
      int32_t devId;
      stUBP* ubp;
      std::string number;
    };
    std::vector<Item> items;
    for (int r : SelectedRows(false)) {
      qrDevices_->SetRecNo(r);
      items.push_back({qrDevices_->FieldByName("DEV_ID").AsInteger(),
                       FindModuleByDllId(qrDevices_->FieldByName("DLL_ID").AsInteger()), CurrentNumberText()});
    }
    std::optional<stExportOptions> options;
    // With no row selected there is nothing to ask about: options stay empty and the export is
    // skipped, as it is after a cancelled dialog.
    if (!items.empty()) {
      TFormExport2File dlg(this);
      if (const stExportOptions* o = dlg.Execute(nullptr, true)) options = *o;
    }
    if (options) {
      stFunctionParams cmd{};
      cmd.CommandCode = kCmdExportOptions;
      // Points to the local options, which outlive every call made with cmd.
      cmd.Data = &*options;
      const int maximum = static_cast<int>(items.size());
      pb->setRange(0, maximum);
      pb->setValue(0);
      const QRect g = dbgDevices->geometry();
      pnlExportImport->move(g.left() + std::max(0, g.width() / 2 - pnlExportImport->width() / 2),
                            g.top() + std::max(0, g.height() / 2 - pnlExportImport->height() / 2));
      lbProgress->setText(QString("Обработано 0 из %1").arg(maximum));
      pnlExportImport->show();
      pnlExportImport->raise();
      pnlExportImport->repaint();
      // Lets the panel and its button appear before the first plug-in takes over the thread.
      QApplication::processEvents();

      int count = 0;      // rows gone through (the bar)
      int attempted = 0;  // rows handed to their plug-in
      std::vector<std::string> failures;
      for (const auto& item : items) {
        QApplication::processEvents();
        // Tested between two devices, so the one in work is finished first. closeEvent sets the
        // flag as well when the window is to close.
        if (excelBreak_) break;
        // The cursor goes to the device, wherever a refresh has put it; the
        // selection stays.
        if (qrDevices_->Active() && qrDevices_->Locate("DEV_ID", DbValue(item.devId)))
          dbgDevices->selectionModel()->setCurrentIndex(devicesModel_->index(qrDevices_->RecNo(), 0),
                                                        QItemSelectionModel::NoUpdate);
        // Counts devices without a library too, so the bar reaches its end: of five rows with two
        // such devices the bar goes to 5 and the closing message speaks of 3.
        ++count;
        if (item.ubp) {
          ++attempted;
          try {
            // The options are handed over anew for each device, because the next one may belong to
            // another plug-in. The export itself follows through SyncroFunc.
            if (item.ubp->ExecuteFunctionUBP) item.ubp->ExecuteFunctionUBP(nullptr, &cmd);
            if (!item.ubp->SyncroFunc) throw jq::Make(jq::kDataWindow);
            item.ubp->SyncroFunc(item.devId, kSyncExportExcel, nullptr);
          } catch (const std::exception& e) {
            // A failure is noted with the device's number and the loop goes on; the message at the
            // end tells of all of them.
            failures.push_back("№" + item.number + ": " + e.what());
          } catch (...) {
            failures.push_back("№" + item.number);
          }
        }
        pb->setValue(count);
        lbProgress->setText(QString("Обработано %1 из %2").arg(count).arg(maximum));
      }
      QApplication::processEvents();
      pnlExportImport->hide();
      // Rows without a loaded plug-in are passed over silently; the message,
      // the same after a break, counts the devices handed to a plug-in.
      const BoxRequest box = excel::BatchExportMessage(ProgramFolder + "export/", attempted, failures);
      if (box.kind == BoxKind::Information)
        ShowInfo(this, Q(box.text), Q(box.caption));
      else
        ShowWarning(this, Q(box.text), Q(box.caption));
    }
  } catch (...) {
    // A failure ends the export without a word; the grid comes back.
    pnlExportImport->hide();
  }
  // Stands after the handler, so the grid comes back on each way out.
  dbgDevices->setEnabled(true);
  dbgDevices->repaint();
  excelRunning_ = false;
  // A close asked for during the export was put off by closeEvent; it is made up for now that
  // excelRunning_ is false, or it would be put off again.
  if (closeAfterExcel_) {
    closeAfterExcel_ = false;
    QTimer::singleShot(0, this, [this] { close(); });
  }
}

// ---- analyser -----------------------------------------------------------------------

void TFormDevices::actAnalizeDataUpdate() {
  // Off only while a device's test script is being read.
  Action("actAnalizeData")->setEnabled(!scriptReading_);
}

void TFormDevices::actAnalizeDataExecute() {
  if (!db_ || !FormEvents || !qrDevices_ || !qrDevices_->Active() || qrDevices_->IsEmpty()) return;
  // Taken before the period dialog, while the cursor is still on the chosen device; a refresh
  // during the dialog may move it.
  const int devId = qrDevices_->FieldByName("DEV_ID").AsInteger();
  stPeriod chosen;
  chosen.first = chosen.last = NowDateTime();
  // A cancelled choice analyses nothing.
  if (!ChoosePeriod(this, chosen)) return;
  try {
    // Zero dates ("Весь период") analyse and show the whole archive.
    if (AnalyseDeviceData(*db_, *FormEvents, devId, chosen.first, chosen.last)) FormEvents->exec();
  } catch (const std::exception& e) {
    ShowError(this, FailureText(e));
  }
}

void TFormDevices::actAnalizerJournalExecute() {
  if (!FormEvents || !qrDevices_ || !qrDevices_->Active() || qrDevices_->IsEmpty()) return;
  FilterJournalByDevice(*FormEvents, qrDevices_->FieldByName("DEV_ID").AsInteger());
  FormEvents->exec();
}

void TFormDevices::actEditTestScriptExecute() {
  // The selection only decides whether anything is done; the script is that of the device under
  // the cursor, even with several rows selected.
  if (!db_ || SelectedRows(false).empty()) return;
  const int devId = qrDevices_->FieldByName("DEV_ID").AsInteger();
  scriptReading_ = true;
  actAnalizeDataUpdate();
  try {
    EditDeviceTestScript(*trnw_, devId, this);
  } catch (const std::exception& e) {
    if (trnw_->InTransaction()) trnw_->Rollback();
    ShowError(this, FailureText(e));
  }
  // Reached after a failure too, so the analysis command does not stay switched off.
  scriptReading_ = false;
  actAnalizeDataUpdate();
}

}  // namespace dortex::app

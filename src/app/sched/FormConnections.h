#pragma once

// "Планировщик": the connection table with its states, progress and
// schedules, and the commands on it: read now, break, add, edit and delete
// connections, restart the polling cycle, start and stop the scheduler, and
// the export and import of connection-table files. The scheduler itself is
// the engine; the window ticks it every 5 s while started and hands it the
// plug-ins' messages.

#include <QIcon>
#include <QList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "app/reads/ReadHost.h"
#include "runtime/Plugin.h"
#include "platform/db/Database.h"
#include "app/sched/ConnectionTable.h"

class QAction;
class QLabel;
class QPainter;
class QProgressBar;
class QPushButton;
class QRect;
class QStatusBar;
class QTabWidget;
class QTableWidget;
class QTimer;
class TIBDatabase;

namespace dortex {
class QtMessageSink;
}

namespace dortex::app {

class SchedEngine;

// Message of the changed rows of the grid, read by the window's reader
// thread: they are filled in.
inline constexpr uint32_t kMsgGridRowsRead = kMsgUser + 216;

// The parameter editor as the window uses it: fills `p` (a new connection
// when `isNew`; `several` when more than one is edited); false on Cancel.
using EditParamsFn = std::function<bool(stTableConnectParams& p, bool isNew, bool several)>;

class TFormConnections : public QWidget {
  Q_OBJECT
 public:
  TFormConnections(IReadHost& host, TIBDatabase& db, QWidget* parent = nullptr);
  ~TFormConnections() override;

  SchedEngine& Engine() { return *engine_; }
  // Stops the scheduler and ends its reads (the libraries are about to go).
  void EndAllReads();
  // The main window's status text of the scheduler (" Планировщик: ...").
  std::function<void(const QString&)> OnRunText;
  std::function<QString()> InfoBaseName;
  EditParamsFn EditParams;
  // The editor shows its first page: the edit command asks it before every
  // edit (adding, and an edit the cold-water dialog starts, keep the page).
  std::function<void()> ShowFirstParamsPage;
  std::function<void()> ShowModems;
  // The file dialogs (tests answer them); an empty name cancels.
  std::function<QString()> AskOpenFile, AskSaveFile;
  // "Журнал анализатора...": the analyser journal of a device, shown modally.
  std::function<void(int32_t devId)> ShowDeviceJournal;

  // The grid's sort: (field name, ascending), the first entry first.
  using SortList = std::vector<std::pair<std::string, bool>>;

  // ---- commands ---------------------------------------------------------------
  void btnRunClick();
  bool Running() const;
  void timConnectionsTimer();
  void actReadExecute();
  void actBreakExecute();
  // Opens the data window of each selected row's device.
  void actViewDataExecute();
  // The analyser journal of the current row's device.
  void actViewLogExecute();
  // A right-button press on the grid: with fewer than two rows selected,
  // the current row alone becomes the selection.
  void dbgConnectionsMouseDown();
  void AddConnection();
  void EditConnection();
  // "Изменить" and actEdit: the editor's first page, then the edit.
  void actEditExecute();
  void DeleteSelectedConnections();
  void BitBtn7Click();  // "Начать опрос заново"
  void actExportConTableExecute();
  void actImportConTableExecute();
  // Reloads the grid, keeping the current row.
  void ReopenConnectionQueries();
  // The IDs of the selected rows (the current row when none is selected).
  std::vector<int32_t> SelectedIds() const;
  int RowOfId(int32_t id) const;
  // Orders both the grid and its reload by the given fields (those the list
  // cannot order by are left out); false while busy.
  bool ApplySort(const SortList& sort);
  const SortList& Sort() const { return sort_; }
  // The stored sort ("SortFields", "SortDirections" under ScheduleForm).
  const SortList& StoredSort() const { return storedSort_; }
  // Shows the columns marked true; false (nothing changed) when none is.
  bool SetShownColumns(const std::vector<bool>& shown);
  // "Выбор колонок": the column chooser of the grid.
  void ChooseColumns();
  // The window's look and sort to the settings (also when it is hidden).
  void SaveFormState();
  // The window the scheduler's dialogs open over: a modal dialog that runs
  // a command of the scheduler (the cold-water dialog), else the scheduler.
  QWidget* DialogOwner();

  // ---- widgets ------------------------------------------------------------------
  QTableWidget* dbgConnections = nullptr;
  QPushButton *btnRun, *btnBreak, *btnAdd, *btnEdit, *btnDelete, *btnRestart;
  QStatusBar* StatusBar = nullptr;
  QLabel* stPanel = nullptr;  // its one panel
  // The window's images: 0 on the run button while the scheduler stands, 1
  // while it runs.
  QList<QIcon> ilConnections;
  QTimer* timConnections = nullptr;
  QTabWidget* pgcConnections = nullptr;  // the page "Список соединений"
  // The progress panel of the file export and import.
  QWidget* pnlProgress = nullptr;
  QLabel* lbProgress = nullptr;
  QProgressBar* pb = nullptr;
  QPushButton* BitBtn1 = nullptr;  // "Прервать": asks the export or import to stop
  std::map<std::string, QAction*> Actions;

  // Columns of the grid, in order.
  enum Column { cMethod, cNumber, cIdQj02, cLastRead, cDevNum, cModel, cPtr, cPst, cState, cProgress, cAttempt,
                cData, cSchedule, cNotes, cCount };

 protected:
  void showEvent(QShowEvent* e) override;
  void hideEvent(QHideEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Busy(bool busy);
  // Shows the progress panel in the middle of the grid, for n rows.
  void StartProgress(int n);
  // The panel's "Обработано i из n"; false once "Прервать" was pressed.
  bool StepProgress(int i, int n);
  void LoadStoredSort();
  int32_t RowValue(int row, int column) const;
  void UpdateEnabling();
  // The grid's row of every connection, made again from the grid itself
  // when it does not match.
  void IndexRows() const;
  void RefreshRow(int32_t id, bool reload);
  void RefreshChangedRows();
  // The rows of the select handed to the reader are in.
  void ChangedRowsRead();
  // One row of the grid from a row of the connection select.
  void FillRow(int row, const std::vector<DbValue>& values);
  // The state, last read, progress and attempt of a row as the engine knows
  // them now, without reading the database.
  void ShowRowState(int row, int32_t id);
  // The cells that follow the state: its text with the failure's reason,
  // the colours, the progress bar and the attempt.
  void FillStateCells(int row, int32_t id, int32_t state, bool disabled, int32_t attempts);
  // Column widths in characters, each at least as wide as its title.
  void SizeColumns();

  IReadHost& host_;
  TIBDatabase& db_;
  QtMessageSink* sink_ = nullptr;
  std::unique_ptr<SchedEngine> engine_;
  bool busy_ = false;
  bool refreshPending_ = false;
  std::set<int32_t> changedRows_;  // rows to read again
  std::set<int32_t> shownRows_;    // rows to show from the engine
  class GridReader;
  std::unique_ptr<GridReader> reader_;  // reads the changed rows
  uint64_t readSerial_ = 0;             // of the select out; the list read whole counts one up
  std::vector<int32_t> asked_;          // the rows of the select out
  std::map<int32_t, int32_t> unwrittenAsked_;  // the states not written when it was handed on
  std::map<int32_t, int32_t> unwritten_;  // states the rows read do not hold yet
  mutable std::unordered_map<int32_t, int> rowOfId_;  // the grid's row of each connection
  bool cancel_ = false;
  bool restored_ = false;
  SortList sort_;
  SortList storedSort_;
};

// The open (save false) or save dialog of a connection-table file: the
// files "*.tcp", a name without an extension gets ".tcp", the save dialog
// asks before it overwrites. The chosen file, empty when cancelled.
QString TableFileDialog(QWidget* parent, bool save);

// Draws a read's progress bar into a grid cell: the percent filled in navy
// over sky blue, framed, with the percent in white.
void PaintProgressBar(QPainter& painter, const QRect& cell, int percent);
// Where the percent's text starts in the bar (the cell inset by a pixel):
// the bar's left plus half of what five pixels a digit leave of its width.
int ProgressTextLeft(const QRect& bar, int percent);

// The device number of a row: through the model's mask (its zeros keep
// leading zeros), for the ZA-R1 / VA-Z family (DLL_ID 4) its low 15 bits;
// 0 is shown as "0".
std::string DeviceNumberText(int64_t number, const std::string& mask, int32_t dll);
// The short tag of a method text ("Com", "Мод", "Eth", "Int").
std::string MethodTag(const std::string& method);
// The schedule text of a connection's row.
std::string ScheduleText(int32_t everyHour, int32_t everyDay, int32_t everyWeek);
// The last read of a row: "никогда" for none, the date alone at exactly
// midnight, else the date and time.
std::string LastReadText(TDateTime t);
// "Тек", "Тек+Сут" or "Тек+Сут+Час".
std::string DataToReadText(int32_t days, int32_t hours);

}  // namespace dortex::app

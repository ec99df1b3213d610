#pragma once

// "Планировщик": the connection table with its states, progress and
// schedules, and the commands on it: read now, break, add, edit and delete
// connections, restart the polling cycle, start and stop the scheduler, and
// the export and import of connection-table files. The scheduler itself is
// the engine; the window ticks it every 5 s while started and hands it the
// plug-ins' messages.

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/reads/ReadHost.h"
#include "app/sched/ConnectionTable.h"

class QAction;
class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class TIBDatabase;

namespace dortex {
class QtMessageSink;
}

namespace dortex::app {

class SchedEngine;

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
  std::function<void()> ShowModems;
  // The file dialogs (tests answer them); an empty name cancels.
  std::function<QString()> AskOpenFile, AskSaveFile;

  // ---- commands ---------------------------------------------------------------
  void btnRunClick();
  bool Running() const;
  void timConnectionsTimer();
  void actReadExecute();
  void actBreakExecute();
  void AddConnection();
  void EditConnection();
  void DeleteSelectedConnections();
  void BitBtn7Click();  // "Начать опрос заново"
  void actExportConTableExecute();
  void actImportConTableExecute();
  // Reloads the grid, keeping the current row.
  void ReopenConnectionQueries();
  // The IDs of the selected rows (the current row when none is selected).
  std::vector<int32_t> SelectedIds() const;
  int RowOfId(int32_t id) const;

  // ---- widgets ------------------------------------------------------------------
  QTableWidget* dbgConnections = nullptr;
  QPushButton *btnRun, *btnBreak, *btnAdd, *btnEdit, *btnDelete, *btnRestart;
  QLabel* stPanel = nullptr;
  QTimer* timConnections = nullptr;
  std::map<std::string, QAction*> Actions;

  // Columns of the grid, in order.
  enum Column { cMethod, cNumber, cIdQj02, cLastRead, cDevNum, cModel, cPtr, cPst, cState, cProgress, cAttempt,
                cData, cSchedule, cNotes, cCount };

 private:
  void Busy(bool busy);
  void UpdateEnabling();
  void RefreshRow(int32_t id);

  IReadHost& host_;
  TIBDatabase& db_;
  QtMessageSink* sink_ = nullptr;
  std::unique_ptr<SchedEngine> engine_;
  bool busy_ = false;
  bool refreshPending_ = false;
  std::string sort_ = "CP.METHOD";
};

// The short tag of a method text ("Com", "Мод", "Eth", "Int").
std::string MethodTag(const std::string& method);
// The schedule text of a connection's row.
std::string ScheduleText(int32_t everyHour, int32_t everyDay, int32_t everyWeek);
// "Тек", "Тек+Сут" or "Тек+Сут+Час".
std::string DataToReadText(int32_t days, int32_t hours);

}  // namespace dortex::app

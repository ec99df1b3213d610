#pragma once

// The report manager ("Создание отчета"): the operator picks a report of the
// data window's kind, its pages and options, the column template and the
// period; the dialog also creates, copies, renames and deletes the
// operator's own reports ("report/" + prefix + name + ".fr3").

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

#include "runtime/Period.h"
#include "plugin/report/FormSettingsFormReport.h"

class QAction;
class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QToolButton;
class QWidget;

// What the report manager returns; lives inside the dialog.
struct stReportOptions {
  stPeriod* Period = nullptr;
  uint8_t Pages = 0;    // 1 cur, 2 day, 4 hour, 8 err, 16 settings, 64 hide first/last, 128 whole period
  uint8_t Systems = 0;  // 1..16: chkTC1..chkTC5
  uint8_t PageNumbers = 0;
  uint8_t Designer = 0;
  uint8_t ModelVersion = 0;
};

class TFormCreateRep : public QDialog {
  Q_OBJECT
 public:
  using PeriodChooser = std::function<bool(stPeriod& period)>;

  TFormCreateRep(QWidget* owner, int kind, std::string programFolder = {});
  ~TFormCreateRep() override;

  // Shows the dialog modally. index: in N (built-in reports at the top of
  // the list), out the selected index. reports: the caller's report list,
  // refreshed on OK (may be null). Null when the operator cancels.
  stReportOptions* Execute(const stPeriod& period, bool noSettings, int& index, std::vector<std::string>* reports);

  // The two halves of Execute around the modal loop.
  void BeginExecute(const stPeriod& period, bool noSettings, int builtIn, const std::vector<std::string>* reports);
  stReportOptions* EndExecute(bool accepted, int& index, std::vector<std::string>* reports);

  TFormSettingsFormReport* FormSettings() { return settings_; }
  stReportOptions& Options() { return options_; }
  const stPeriod& PeriodCopy() const { return period_; }

  void SetTextPrompt(dortex::reportui::TextPrompt prompt);
  void SetPeriodChooser(PeriodChooser chooser) { chooser_ = std::move(chooser); }

  void FillTemplateList();
  void UpdateControls();

  // Handlers.
  void FormShow();
  void SpeedButton1Click();
  void btnRepParamsClick();
  void cbbRepParamsSelect();
  void sbPeriodClick();
  void btnOkClick();
  void lstRepFormsClick();
  void lstRepFormsDblClick();
  void actCreateExecute();
  void actCreateCopyExecute();
  void actEditExecute();
  void actRenameExecute();
  void actDeleteExecute();
  void UpdateActions();

  // The file operations behind the actions, with the name already asked;
  // false after an error box.
  bool CreateReport(const std::string& name);
  bool CopyReport(const std::string& name);
  bool RenameReport(const std::string& name);
  bool DeleteReport();

  // Controls.
  QCheckBox *chkCur, *chkDay, *chkHour, *chkErr, *chkSettings, *chkFirstLast, *chkPgNums, *chkModelVer;
  QWidget* pnlTC;
  QCheckBox *chkTC1, *chkTC2, *chkTC3, *chkTC4, *chkTC5;
  QToolButton* SpeedButton1;
  QComboBox* cbbRepParams;
  QPushButton* btnRepParams;
  QListWidget* lstRepForms;
  QPushButton* sbPeriod;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QAction *actCreate, *actCreateCopy, *actEdit, *actRename, *actDelete;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  std::string ReportPath(const std::string& prefix, const std::string& name) const;
  bool CheckName(const std::string& name) const;
  void AppendAndSelect(const std::string& name);
  void PaintList();
  void SetPeriodCaption();
  int Selected() const;

  int kind_;
  std::string programFolder_;
  int builtIn_ = 0;
  stPeriod period_;
  bool noSettings_ = false;
  stReportOptions options_;
  TFormSettingsFormReport* settings_;
  dortex::reportui::TextPrompt prompt_;
  PeriodChooser chooser_;
};

#pragma once

// The report column settings dialog ("Настройки формы отчета"): per page
// the shown and the available columns, named column templates kept as .ffr
// files in the report folder under the program folder.

#include <QDialog>

#include <functional>
#include <string>

#include "plugin/report/ReportColumns.h"

class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace dortex::reportui {
// Asks the operator for a text (caption, prompt, in: proposal, out: answer);
// false when cancelled.
using TextPrompt = std::function<bool(const std::string& caption, const std::string& prompt, std::string& value)>;
TextPrompt DefaultTextPrompt(QWidget* parent);
// An error box "Ошибка" and a Yes/No question "Подтвердите" through the
// suite's message boxes.
void ShowError(const std::string& text);
bool AskYesNo(const std::string& text);
}  // namespace dortex::reportui

class TFormSettingsFormReport : public QDialog {
  Q_OBJECT
 public:
  // programFolder: where "report/" lies; the running program's folder when empty.
  TFormSettingsFormReport(QWidget* owner, int kind, std::string programFolder = {});

  void LoadDefaults();
  // Loads the named template; false (default columns loaded) when it is
  // missing, damaged or its name cannot be a file name.
  bool LoadFromFile(const std::string& name);
  // Writes the settings as the named template; false after an error box.
  bool SaveToFile(const std::string& name);
  void FillLists();

  stSettingsReport& Settings() { return settings_; }
  const std::string& ReportFolder() const { return reportFolder_; }
  void SetTextPrompt(dortex::reportui::TextPrompt prompt) { prompt_ = std::move(prompt); }

  // Handlers of the buttons; they act on the page of the active tab.
  void btnMoveLeftClick();
  void btnMoveRightClick();
  void btnMoveUpClick();
  void btnMoveDownClick();
  void btnSaveClick();
  void btnRestoreClick();

  QLabel* lbFormReport = nullptr;
  QTabWidget* pcFormReport = nullptr;
  QListWidget* shown[kReportPageCount] = {};      // lbTitle1 .. lbHour1
  QListWidget* available[kReportPageCount] = {};  // lbTitle2 .. lbHour2
  QPushButton* btnSave = nullptr;
  QPushButton* btnRestore = nullptr;

 private:
  void FillListsFrom(const stSettingsReport& s);
  int kind_;
  std::string reportFolder_;
  stSettingsReport settings_;
  dortex::reportui::TextPrompt prompt_;
};

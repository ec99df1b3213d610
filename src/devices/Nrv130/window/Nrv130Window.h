#pragma once

// The data window of the one-system Nrv Modbus meters (НРВ-Н130, НРВ-Н30):
// totals of the chosen period, current values, day and hour rows of one
// meter whose column group "C1_" serves two heat systems and an extra
// volume channel V5; the columns each system's scheme uses, coloured by
// system; flag texts and their decoding, the settings text, the chart, the
// reports with their column layout, and the Excel export. One class for
// both meters: the traits record gives names, paths and the settings block.

#include <map>
#include <memory>
#include <string>

#include "devices/Nrv130/Nrv130Traits.h"
#include "devices/Nrv130/window/Nrv130Schemes.h"
#include "devices/NrvModbus/window/NrvWindow.h"

class QCheckBox;
class QFrame;
class QLineEdit;

class Td_Nrv130 : public nrvwin::NrvDataWindow {
 public:
  explicit Td_Nrv130(const Nrv130Traits& traits);
  ~Td_Nrv130() override;

  QLineEdit *DBEdit1, *DBEdit2, *DBEdit4, *DBEdit5, *DBEdit6, *DBEdit7;
  QCheckBox *chkTS1, *chkTS2, *chkV5;
  QFrame *shpTS1, *shpTS2, *shpV5;
  QLineEdit *edScheme1, *edScheme2;

  bool V5Present = true;

  // The schemes of the current row qrCur stands on (no row: codes 0 and 0).
  nrv130win::Schemes CurrentSchemes();
  // Tags and visibility of every grid column by the schemes of the current
  // row and the check boxes; labels of the temperature differences; the
  // boxes take the state the schemes give them.
  void SetupColumns();
  // A system's box: the columns of its tag (and of both systems) shown or
  // hidden as the boxes say; the tags stay as the schemes gave them.
  void chbSystemClick(QCheckBox* box);
  // The tag of a grid column (0 when not bound to a scheme, -1 hidden).
  int ColumnTag(const std::string& field) const;
  // The colour of a tag (invalid for none).
  QColor TagColour(int tag) const;
  // Lays out the columns of a built-in report (0 standard, 1 full daily,
  // 2 full hourly) by the schemes and the column settings.
  void LayoutColumns(dortex::report::Report& r, int index, const stSettingsReport& settings);

  const Nrv130Traits& Traits() const { return traits_; }

 protected:
  nrvwin::GridLooks Looks(TIBQuery& q) const override;
  std::string FormatSettings(const std::vector<uint8_t>& block) const override;
  void FamilyCalcFields(TIBQuery& q) override;
  void ErrorQueryFields(TIBQuery& q) override;
  void FieldsConfigured(TIBQuery& q) override;
  void DeviceOpened() override;
  int FormVersion() const override { return traits_.formVersion; }
  void SetUnitLabels(const dortex::datawin::UnitDef& unit) override;
  QColor CellColour(TIBQuery& q, TField& f) override;
  QStringList DecodeRow(TIBQuery& q) override;
  dortex::excel::SheetOptions ExportSheetOptions() override;
  std::unique_ptr<dortex::datawin::ChartWindowBase> MakeChart() override;
  QStringList ChartTitles() override;
  int ReportKind() const override { return 17; }
  std::vector<std::string> BuiltInReports() const override;
  std::string CurrentSql(int skip) const override;
  bool NarrowedCurrentOnFirstRow() const override { return true; }
  std::string ReportShortModelName() const override;
  void SetSettingsVariables(dortex::report::Report& r, const std::vector<uint8_t>& block, int index,
                            const stReportOptions& options) override;
  void LayoutReport(dortex::report::Report& r, const stReportOptions& options, const stSettingsReport& settings,
                    int index) override;
  void PrepareReportManager(TFormCreateRep& manager) override;

 private:
  void ShowInfo();
  const Nrv130Traits& traits_;
  std::vector<const char*> hardwareTexts_;
  // Applies the boxes to the tagged columns; retag: the tags and labels
  // first from the schemes of the current row.
  void ApplyColumns(bool retag);
  std::vector<nrvwin::FieldLook> cur_, rows_, hourRows_, hourHidden_;
  std::map<std::string, int> tags_;
  std::map<const TIBQuery*, std::map<std::string, bool>> shown_;  // visible by the catalogue
  bool settingUp_ = false;
};

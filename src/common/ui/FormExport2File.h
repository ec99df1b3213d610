#pragma once

// The Excel export options dialog: which kinds of data are exported, whether
// titles are written, whether the file is opened afterwards, whether all
// devices go into one workbook per kind, and the period.

#include <QDialog>

#include <functional>

#include "runtime/Export.h"
#include "runtime/Period.h"

class QCheckBox;
class QPushButton;
class QToolButton;
class TFormDatePeriod;

class DORTEX_API TFormExport2File : public QDialog {
  Q_OBJECT

 public:
  explicit TFormExport2File(QWidget* owner = nullptr);
  ~TFormExport2File() override;

  // Shows the dialog for one device (period given, may be null) or for
  // several devices. Returns the dialog's options after "ОК", else null.
  // The options carry their period by value (hasPeriod 1 when a period was
  // given), so a copy of them stays valid after the dialog is freed.
  stExportOptions* Execute(const stPeriod* period, bool manyDevices);

  // The period button: asks for a period with the period dialog.
  void sbPeriodClick();

  // Called with each period dialog the period button creates, before it is
  // shown (lets the owner adjust it, e.g. its clock).
  void SetPeriodDialogHook(std::function<void(TFormDatePeriod&)> hook) { periodHook_ = std::move(hook); }

  const stPeriod& OwnPeriod() const { return period_; }

  // Controls, named as the operator's form names them.
  QCheckBox* chbHdr = nullptr;
  QCheckBox* chbTotal = nullptr;
  QCheckBox* chbCur = nullptr;
  QCheckBox* chbDay = nullptr;
  QCheckBox* chbHour = nullptr;
  QToolButton* sbPeriod = nullptr;
  QCheckBox* chbOpen = nullptr;
  QCheckBox* chbOneFile = nullptr;
  QPushButton* btnOk = nullptr;
  QPushButton* btnCancel = nullptr;

 private:
  void ShowPeriodCaption();

  stPeriod period_;
  stExportOptions options_;
  std::function<void(TFormDatePeriod&)> periodHook_;
};

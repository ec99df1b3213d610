/*
 * Builds a modal options dialog, runs it and turns its ticks into one flags value plus a period.
 * Execute prepares the controls, blocks in exec() and reads the boxes only after acceptance. The
 * period button works while that loop is running: it opens a second dialog and writes its answer
 * straight into period_ and the whole-period flag, which Execute picks up afterwards. The result
 * lives inside the dialog object, so it shares the dialog's lifetime.
 */
#include "common/ui/FormExport2File.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/ui/FormDatePeriod.h"

namespace {
const char kWholeCaption[] = "Весь период потребления";

// The group box passed as parent owns the new check box, so nothing here has to delete it.
QCheckBox* MakeBox(const char* text, bool checked, QWidget* parent, QLayout* layout) {
  auto* b = new QCheckBox(QString::fromUtf8(text), parent);
  b->setChecked(checked);
  layout->addWidget(b);
  return b;
}
}  // namespace

TFormExport2File::TFormExport2File(QWidget* owner) : QDialog(owner) {
  setWindowTitle("Экспорт данных в Excel");
  // A dialog border: the operator does not resize it.
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
  setModal(true);
  QFont f("Tahoma");
  setFont(f);

  auto* dataBox = new QGroupBox("Экспортируемые данные", this);
  auto* dataLayout = new QVBoxLayout(dataBox);
  chbHdr = MakeBox("Названия заголовков", true, dataBox, dataLayout);
  chbTotal = MakeBox("Итоговые данные", true, dataBox, dataLayout);
  chbCur = MakeBox("Текущие данные", true, dataBox, dataLayout);
  chbDay = MakeBox("Суточные данные", true, dataBox, dataLayout);
  chbHour = MakeBox("Часовые данные", true, dataBox, dataLayout);

  auto* moreBox = new QGroupBox("Дополнительные настройки", this);
  auto* moreLayout = new QVBoxLayout(moreBox);
  sbPeriod = new QToolButton(moreBox);
  sbPeriod->setAutoRaise(true);
  sbPeriod->setToolTip("Выбор периода");
  sbPeriod->setText(kWholeCaption);
  moreLayout->addWidget(sbPeriod);
  chbOpen = MakeBox("Открыть файл после экспорта", false, moreBox, moreLayout);
  chbOneFile = MakeBox("Экспортировать все приборы в один файл", false, moreBox, moreLayout);
  connect(sbPeriod, &QToolButton::clicked, this, [this] { sbPeriodClick(); });

  btnOk = new QPushButton("ОК", this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton("Отмена", this);
  connect(btnOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);

  auto* main = new QVBoxLayout(this);
  main->addWidget(dataBox);
  main->addWidget(moreBox);
  main->addLayout(buttons);
  // The dialog follows its size hint, so it grows or shrinks when the period button's caption
  // changes length.
  main->setSizeConstraint(QLayout::SetFixedSize);
}

TFormExport2File::~TFormExport2File() = default;

void TFormExport2File::ShowPeriodCaption() {
  sbPeriod->setText(QString::fromUtf8("Период с " + FormatDate(period_.first) + " по " + FormatDate(period_.last)));
}

// The pointer returned leads to a member of this dialog: copy the options before the dialog is
// deleted or Execute runs again.
stExportOptions* TFormExport2File::Execute(const stPeriod* period, bool manyDevices) {
  // The two boxes exclude each other: several devices enable and tick the one-file box and disable
  // the open-file box, and a single device does the reverse.
  chbOneFile->setEnabled(manyDevices);
  chbOneFile->setChecked(manyDevices);
  chbOpen->setEnabled(!manyDevices);

  if (period) {
    // The copy is the starting value for the period button, which may replace it before "ОК"; the
    // caller's own period is not changed.
    period_ = *period;
    ShowPeriodCaption();
  } else {
    sbPeriod->setText(kWholeCaption);
    options_.flags |= kExportWholePeriod;
  }

  if (exec() != QDialog::Accepted) return nullptr;

  // The period travels by value: the options stay valid after the dialog is
  // gone. Without a given period (an export of several devices) none is
  // handed on, even when one was picked with the period button.
  options_.hasPeriod = period ? 1 : 0;
  options_.period = period ? period_ : stPeriod{};
  if (chbHdr->isChecked()) options_.flags |= kExportTitles;
  if (chbTotal->isChecked()) options_.flags |= kExportTotals;
  if (chbCur->isChecked()) options_.flags |= kExportCurrent;
  if (chbDay->isChecked()) options_.flags |= kExportDays;
  if (chbHour->isChecked()) options_.flags |= kExportHours;
  // Disabling a box does not clear its tick, so the enabled state is tested too; otherwise an
  // open-file tick would still count for several devices.
  if (chbOpen->isChecked() && chbOpen->isEnabled()) options_.flags |= kExportOpenFile;
  if (chbOneFile->isChecked() && chbOneFile->isEnabled()) options_.flags |= kExportOneFile;
  return &options_;
}

void TFormExport2File::sbPeriodClick() {
  auto* dlg = new TFormDatePeriod(this);
  // An unset hook is skipped, since calling an empty std::function throws.
  if (periodHook_) periodHook_(*dlg);
  const stPeriod* answer = dlg->Execute(&period_);
  if (answer->whole) {
    options_.flags |= kExportWholePeriod;
    // period_ keeps its former dates here, and the next press of the button hands them to the
    // period dialog again.
    sbPeriod->setText(kWholeCaption);
  } else {
    period_ = *answer;
    // The complement is computed as an int, hence the cast back to the flags' byte; only the
    // whole-period bit is cleared.
    options_.flags &= static_cast<uint8_t>(~kExportWholePeriod);
    ShowPeriodCaption();
  }
  // Deleted only after the answer has been read; without this each press would leave another child
  // dialog alive until this one is destroyed.
  delete dlg;
}

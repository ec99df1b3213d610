/*
 * Builds and runs a modal dialog that turns the operator's choices into a stReportOptions. Execute
 * fills the list through BeginExecute, runs the modal loop and reads the controls back in
 * EndExecute; showing the dialog fills the template combo and then adapts the controls to the
 * selected row. Row numbers less than builtIn_ are built-in reports and the rest are the
 * operator's own, and this split together with kind_ decides what is enabled. Create, copy, rename
 * and delete change the file first and the list after success, so a failed operation leaves the
 * list as it was.
 */
#include "plugin/report/FormCreateRep.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/ui/FormDatePeriod.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/paths/Paths.h"

using namespace dortex::reportui;

namespace {
bool IsNoTemplateKind(int kind) { return !KindHasColumnTemplates(kind); }
// Stands at index 0 of cbbRepParams after each fill; other code tests for or falls back to index 0
// to mean that no column template applies.
const QString kAllColumns = QStringLiteral("Показывать все столбцы");

// The report list: a selection moved with the keys counts as a click, as a
// mouse click does; a selection set by the dialog itself does not.
class ReportList : public QListWidget {
 public:
  using QListWidget::QListWidget;
  // May stay empty, in which case key moves just change the row; the dialog sets it to
  // lstRepFormsClick.
  std::function<void()> onKeySelect;

 protected:
  // The row is compared before and after the base class handles the key, so Up on the first row,
  // which moves nothing, does not count as a click.
  void keyPressEvent(QKeyEvent* e) override {
    const int before = currentRow();
    QListWidget::keyPressEvent(e);
    if (currentRow() != before && onKeySelect) onKeySelect();
  }
};
}  // namespace

TFormCreateRep::TFormCreateRep(QWidget* owner, int kind, std::string programFolder)
    : QDialog(owner), kind_(kind) {
  programFolder_ = programFolder.empty() ? dortex::ProgramFolder() : programFolder;
  // Takes programFolder_, so the fallback to ProgramFolder() has to be resolved first.
  settings_ = new TFormSettingsFormReport(this, kind, programFolder_);
  prompt_ = DefaultTextPrompt(this);
  chooser_ = [this](stPeriod& p) { return ChoosePeriod(this, p); };
  setWindowTitle(QStringLiteral("Создание отчета"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

  auto* main = new QVBoxLayout(this);
  // Report pages.
  auto* gbPages = new QGroupBox(QStringLiteral(" Страницы отчета "), this);
  auto* pg = new QGridLayout(gbPages);
  // Object names repeat the member names, so a box can also be found through Qt by name.
  auto mk = [&](const char* name, const char* text, QWidget* parent) {
    auto* c = new QCheckBox(QString::fromUtf8(text), parent);
    c->setObjectName(name);
    return c;
  };
  chkCur = mk("chkCur", "Текущие значения", gbPages);
  chkDay = mk("chkDay", "Среднесуточные значения", gbPages);
  chkHour = mk("chkHour", "Среднечасовые значения", gbPages);
  chkErr = mk("chkErr", "Нештатные ситуации", gbPages);
  chkSettings = mk("chkSettings", "Настройки прибора", gbPages);
  chkFirstLast = mk("chkFirstLast", "Скрыть значения на начало/конец периода", gbPages);
  chkPgNums = mk("chkPgNums", "Скрывать номера страниц", gbPages);
  chkModelVer = mk("chkModelVer", "Выводить номер модификации прибора", gbPages);
  SpeedButton1 = new QToolButton(gbPages);
  SpeedButton1->setText(QStringLiteral("✓"));
  SpeedButton1->setToolTip(QStringLiteral("Выбрать все страницы"));
  pnlTC = new QWidget(gbPages);
  pnlTC->setObjectName("pnlTC");
  auto* tcl = new QVBoxLayout(pnlTC);
  chkTC1 = mk("chkTC1", "Тепловая система 1", pnlTC);
  chkTC2 = mk("chkTC2", "Тепловая система 2", pnlTC);
  chkTC3 = mk("chkTC3", "Тепловая система 3", pnlTC);
  chkTC4 = mk("chkTC4", "Тепловая система 4", pnlTC);
  chkTC5 = mk("chkTC5", "Доп. канал", pnlTC);
  // The systems start checked, and EndExecute reads them whether they are visible or not. A kind
  // that shows none of them therefore still reports 1 + 2 + 4 + 8 + 16 = 31 in Systems.
  for (QCheckBox* c : {chkTC1, chkTC2, chkTC3, chkTC4, chkTC5}) {
    c->setChecked(true);
    tcl->addWidget(c);
  }
  // Counts the rows used: after the eight boxes it is 8, which becomes the row span of pnlTC so
  // that the panel runs along the whole column.
  int row = 0;
  for (QCheckBox* c : {chkCur, chkDay, chkHour, chkErr, chkSettings, chkFirstLast, chkPgNums, chkModelVer})
    pg->addWidget(c, row++, 0);
  pg->addWidget(SpeedButton1, 0, 1);
  pg->addWidget(pnlTC, 0, 2, row, 1);
  main->addWidget(gbPages);

  // Further settings: column template, reports, period.
  auto* gbMore = new QGroupBox(QStringLiteral(" Дополнительные настройки отчета "), this);
  auto* ml = new QGridLayout(gbMore);
  ml->addWidget(new QLabel(QStringLiteral("Шаблон отчета:"), gbMore), 0, 0);
  cbbRepParams = new QComboBox(gbMore);
  cbbRepParams->setObjectName("cbbRepParams");
  btnRepParams = new QPushButton(QStringLiteral("Настройка"), gbMore);
  ml->addWidget(cbbRepParams, 0, 1);
  ml->addWidget(btnRepParams, 0, 2);
  ml->addWidget(new QLabel(QStringLiteral("Формы отчетов:"), gbMore), 1, 0, 1, 3);
  auto* list = new ReportList(gbMore);
  list->onKeySelect = [this] { lstRepFormsClick(); };
  lstRepForms = list;
  lstRepForms->setObjectName("lstRepForms");
  // Mouse events of an item view arrive at its viewport, not at the list widget, so the filter has
  // to sit there.
  lstRepForms->viewport()->installEventFilter(this);
  auto* bar = new QToolBar(gbMore);
  bar->setOrientation(Qt::Vertical);
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  auto act = [&](const char* name, const char* text, const char* hint, QStyle::StandardPixmap icon) {
    auto* a = new QAction(style()->standardIcon(icon), QString::fromUtf8(text), this);
    a->setObjectName(name);
    a->setToolTip(QString::fromUtf8(hint));
    a->setStatusTip(QString::fromUtf8(hint));
    bar->addAction(a);
    return a;
  };
  actCreate = act("actCreate", "Создать", "Создать пустой отчет", QStyle::SP_FileIcon);
  actCreateCopy = act("actCreateCopy", "Создать копию", "Создать копию выбранного отчета", QStyle::SP_FileDialogNewFolder);
  actEdit = act("actEdit", "Дизайнер", "Запустить дизайнер отчета", QStyle::SP_FileDialogDetailedView);
  actRename = act("actRename", "Переименовать", "Переименовать отчет", QStyle::SP_FileDialogContentsView);
  actDelete = act("actDelete", "Удалить", "Удалить отчет", QStyle::SP_TrashIcon);
  // Pop-up menu of the report list, separators after the second and fourth.
  lstRepForms->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto sep = [this] {
    auto* s = new QAction(this);
    s->setSeparator(true);
    return s;
  };
  // The menu uses the same QAction objects as the toolbar, so enabling or disabling one in
  // UpdateActions changes both places.
  lstRepForms->addActions({actCreate, actCreateCopy, sep(), actEdit, actRename, sep(), actDelete});
  auto* listRow = new QHBoxLayout;
  listRow->addWidget(lstRepForms, 1);
  listRow->addWidget(bar);
  ml->addLayout(listRow, 2, 0, 1, 3);
  sbPeriod = new QPushButton(gbMore);
  sbPeriod->setToolTip(QStringLiteral("Выбор периода"));
  ml->addWidget(sbPeriod, 3, 0, 1, 3);
  main->addWidget(gbMore, 1);

  auto* buttons = new QHBoxLayout;
  btnOk = new QPushButton(QStringLiteral("ОК"), this);
  btnOk->setDefault(true);
  btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
  buttons->addStretch();
  buttons->addWidget(btnOk);
  buttons->addWidget(btnCancel);
  main->addLayout(buttons);
  // Ties the dialog to its size hint: the operator cannot resize it, and it grows or shrinks when
  // UpdateControls shows or hides pnlTC.
  main->setSizeConstraint(QLayout::SetFixedSize);

  connect(SpeedButton1, &QToolButton::clicked, this, &TFormCreateRep::SpeedButton1Click);
  connect(btnRepParams, &QPushButton::clicked, this, &TFormCreateRep::btnRepParamsClick);
  connect(cbbRepParams, &QComboBox::activated, this, &TFormCreateRep::cbbRepParamsSelect);
  connect(sbPeriod, &QPushButton::clicked, this, &TFormCreateRep::sbPeriodClick);
  // btnOkClick must run before accept(), so that a row is selected and the template is loaded when
  // exec() returns to the caller.
  connect(btnOk, &QPushButton::clicked, this, [this] {
    btnOkClick();
    accept();
  });
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(lstRepForms, &QListWidget::itemClicked, this, &TFormCreateRep::lstRepFormsClick);
  connect(lstRepForms, &QListWidget::itemDoubleClicked, this, &TFormCreateRep::lstRepFormsDblClick);
  // Fires for row changes made by code as well as by the operator, so it does just the light
  // refresh; UpdateControls is called separately where the whole state must follow.
  connect(lstRepForms, &QListWidget::currentRowChanged, this, [this] { UpdateActions(); PaintList(); });
  connect(actCreate, &QAction::triggered, this, &TFormCreateRep::actCreateExecute);
  connect(actCreateCopy, &QAction::triggered, this, &TFormCreateRep::actCreateCopyExecute);
  connect(actEdit, &QAction::triggered, this, &TFormCreateRep::actEditExecute);
  connect(actRename, &QAction::triggered, this, &TFormCreateRep::actRenameExecute);
  connect(actDelete, &QAction::triggered, this, &TFormCreateRep::actDeleteExecute);
  SetPeriodCaption();
}

TFormCreateRep::~TFormCreateRep() = default;

// The same prompt goes to this dialog and to the settings dialog: copied here first, then moved
// on.
void TFormCreateRep::SetTextPrompt(TextPrompt prompt) {
  prompt_ = prompt;
  settings_->SetTextPrompt(std::move(prompt));
}

// Gives -1 when no row is current, which callers test before they use the row.
int TFormCreateRep::Selected() const { return lstRepForms->currentRow(); }

void TFormCreateRep::SetPeriodCaption() {
  sbPeriod->setText(QString::fromStdString("Период с " + FormatDate(period_.first) + " по " + FormatDate(period_.last)));
}

// Must run before the dialog is shown, because FormShow relies on the list, builtIn_ and
// noSettings_ set here. With null reports the list stays empty and disabled.
void TFormCreateRep::BeginExecute(const stPeriod& period, bool noSettings, int builtIn,
                                  const std::vector<std::string>* reports) {
  period_ = period;
  noSettings_ = noSettings;
  btnRepParams->setEnabled(!noSettings);
  lstRepForms->clear();
  if (reports) {
    lstRepForms->setEnabled(true);
    for (const auto& r : *reports) lstRepForms->addItem(QString::fromStdString(r));
  } else {
    lstRepForms->setEnabled(false);
  }
  // A period that arrives as the whole period reads as one chosen with the
  // period button.
  if (period_.whole) {
    options_.Pages |= 128;
    sbPeriod->setText(QStringLiteral("Весь период потребления"));
  } else {
    SetPeriodCaption();
  }
  builtIn_ = builtIn;
  // Clears the mark left by an earlier actEditExecute, so reusing the dialog does not ask for the
  // designer again.
  options_.Designer = 0;
  // Row changes signalled while the list was being cleared were handled with the previous
  // builtIn_, so colours and actions are worked out again with the new one.
  PaintList();
  UpdateActions();
}

// On cancel it returns null and leaves index and reports untouched. Otherwise the result points
// into this dialog, and its Period at period_, so both are valid only while the dialog lives and
// change with its next use.
stReportOptions* TFormCreateRep::EndExecute(bool accepted, int& index, std::vector<std::string>* reports) {
  if (!accepted) return nullptr;
  options_.Period = &period_;
  auto bit = [](QCheckBox* c, uint8_t b) { return c->isChecked() ? b : uint8_t(0); };
  // The bits are added with OR so that 128, set when the whole period was chosen, survives:
  // current and hourly values give 1 + 4 = 5, and with the whole period 133. A disabled box counts
  // if it is checked.
  options_.Pages |= bit(chkCur, 1) | bit(chkDay, 2) | bit(chkHour, 4) | bit(chkErr, 8) | bit(chkSettings, 16) |
                    bit(chkFirstLast, 64);
  options_.Systems |= bit(chkTC1, 1) | bit(chkTC2, 2) | bit(chkTC3, 4) | bit(chkTC4, 8) | bit(chkTC5, 16);
  // The sense is inverted: the box says to hide page numbers, while the field is 1 when they are
  // to be printed.
  options_.PageNumbers = chkPgNums->isChecked() ? 0 : 1;
  options_.ModelVersion = chkModelVer->isChecked() ? 1 : 0;
  // Overwrites the built-in count the caller passed in through Execute; it is -1 if no report is
  // selected.
  index = Selected();
  // Rebuilt from the list in display order, so reports created, renamed or deleted during the
  // dialog reach the caller.
  if (reports) {
    reports->clear();
    for (int i = 0; i < lstRepForms->count(); ++i) reports->push_back(lstRepForms->item(i)->text().toStdString());
  }
  return &options_;
}

stReportOptions* TFormCreateRep::Execute(const stPeriod& period, bool noSettings, int& index,
                                         std::vector<std::string>* reports) {
  // index is read here as the number of built-in reports and gets its second meaning, the selected
  // row, in EndExecute.
  BeginExecute(period, noSettings, index, reports);
  bool ok = exec() == QDialog::Accepted;
  return EndExecute(ok, index, reports);
}

void TFormCreateRep::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
}

// The order matters: FillTemplateList may select the first report, and UpdateControls depends on
// the selected row.
void TFormCreateRep::FormShow() {
  FillTemplateList();
  UpdateControls();
}

void TFormCreateRep::FillTemplateList() {
  // Taken before clear() empties the combo, so that the operator's choice can be found again after
  // the refill.
  QString remembered = cbbRepParams->currentText();
  cbbRepParams->clear();
  cbbRepParams->addItem(kAllColumns);
  if (noSettings_) {
    cbbRepParams->setCurrentIndex(0);
    return;
  }
  if (Selected() < 0 && lstRepForms->count() > 0) lstRepForms->setCurrentRow(0);
  QDir dir(QString::fromStdString(programFolder_ + "/report"));
  const QStringList files = dir.entryList({"*.ffr"}, QDir::Files | QDir::Hidden, QDir::Name);
  for (const QString& file : files) {
    QFile f(dir.filePath(file));
    if (!f.open(QIODevice::ReadOnly)) continue;
    char d8 = 0;
    // The first byte tells which kind the template belongs to; an empty file has none and is
    // skipped.
    if (f.read(&d8, 1) != 1) continue;
    // Goes through uint8_t because char may be signed, and a byte of 128 or more would otherwise
    // turn negative.
    int d = static_cast<uint8_t>(d8);
    // Cuts the four characters of ".ffr", so "abc.ffr" is offered as "abc".
    QString name = file.size() > 4 ? file.left(file.size() - 4) : file;
    if (IsNoTemplateKind(kind_)) {
      cbbRepParams->setCurrentIndex(0);
      cbbRepParams->setEnabled(false);
      btnRepParams->setEnabled(false);
    } else {
      cbbRepParams->setEnabled(true);
      btnRepParams->setEnabled(true);
    }
    bool offer = false;
    // This one template is offered by its name to the listed kinds, whatever its first byte says;
    // for other kinds it goes through the switch like the rest.
    if (name == QStringLiteral("Только холодная вода") &&
        (kind_ == 0 || kind_ == 1 || kind_ == 2 || kind_ == 4 || kind_ == 9 || kind_ == 10)) {
      offer = true;
    } else {
      // Some kinds share their templates: 1 with 10, and 2, 4 and 9 among themselves. A file with
      // byte 4 is thus offered for kind 9, while one with byte 13 needs kind 13 exactly. Bytes not
      // listed are not offered.
      switch (d) {
        case 0: case 11: case 13: case 14: case 15: case 16: case 17: offer = d == kind_; break;
        case 1: case 10: offer = kind_ == 1 || kind_ == 10; break;
        case 2: case 4: case 9: offer = kind_ == 2 || kind_ == 4 || kind_ == 9; break;
        default: offer = false;
      }
      // Makes this template the default for kind 17 at the first fill only. Every fill leaves a
      // current entry, so the remembered text is not empty later and a deliberate choice of all
      // columns is kept.
      if (offer && d == 17 && remembered.isEmpty() && name == QStringLiteral("Скрывать dV"))
        remembered = QStringLiteral("Скрывать dV");
    }
    if (offer) cbbRepParams->addItem(name);
  }
  // A remembered template that is no longer offered, for example because its file is gone, falls
  // back to all columns.
  int i = cbbRepParams->findText(remembered, Qt::MatchExactly);
  cbbRepParams->setCurrentIndex(i >= 0 ? i : 0);
}

// Starts from a common state with the systems hidden, their usual captions and the optional boxes
// disabled, then opens what kind_ and the selected row allow. It must be called after each change
// of selection, since nothing is carried over from the previous row.
void TFormCreateRep::UpdateControls() {
  pnlTC->hide();
  for (QCheckBox* c : {chkTC1, chkTC2, chkTC3, chkTC4, chkTC5}) c->hide();
  chkTC1->setText(QStringLiteral("Тепловая система 1"));
  chkTC2->setText(QStringLiteral("Тепловая система 2"));
  chkTC3->setText(QStringLiteral("Тепловая система 3"));
  chkTC4->setText(QStringLiteral("Тепловая система 4"));
  chkSettings->setEnabled(false);
  chkModelVer->setEnabled(false);
  int i = Selected();
  int n = builtIn_;
  switch (kind_) {
    case 11:
      // For kinds 11, 16 and 17 the choice of systems belongs to the built-in reports; with one of
      // the operator's own selected the panel stays hidden.
      if (i < n) {
        pnlTC->show();
        for (QCheckBox* c : {chkTC1, chkTC2, chkTC3, chkTC4}) c->show();
      }
      break;
    case 16:
      if (i < n) {
        pnlTC->show();
        chkTC1->show();
        chkTC3->setText(QStringLiteral("Доп. канал V3"));
        chkTC3->show();
      }
      chkModelVer->setEnabled(true);
      break;
    case 17:
      if (i < n) {
        pnlTC->show();
        chkTC1->show();
        chkTC2->show();
        // This caption is not among those reset above; that is enough because kind_ is fixed at
        // construction and no other kind shows chkTC5.
        chkTC5->setText(QStringLiteral("Доп. канал V5"));
        chkTC5->show();
      }
      chkModelVer->setEnabled(true);
      break;
    case 13:
    case 15:
      // Unlike the kinds above, these two show their inputs for the operator's own reports too.
      pnlTC->show();
      chkTC1->setText(QStringLiteral("Тепловой ввод 1"));
      chkTC2->setText(QStringLiteral("Тепловой ввод 2"));
      chkTC1->show();
      chkTC2->show();
      break;
    default: break;
  }
  if ((kind_ == 11 || kind_ == 16 || kind_ == 17 || kind_ == 18) && i == 0) chkSettings->setEnabled(true);
  // The page boxes apply to the first report in the list. Disabling them keeps their check marks,
  // so they return unchanged when that report is selected again.
  for (QCheckBox* c : {chkCur, chkDay, chkHour, chkErr, chkFirstLast}) c->setEnabled(i == 0);
  // With a built-in count, templates go with the built-in rows: for n = 3, row 2 has them and row
  // 3 does not. With n = 0 the first two rows have them instead.
  bool templates = !IsNoTemplateKind(kind_) && (n == 0 ? i <= 1 : i < n);
  if (templates) {
    cbbRepParams->setEnabled(true);
    btnRepParams->setEnabled(true);
  } else {
    cbbRepParams->setCurrentIndex(0);
    cbbRepParams->setEnabled(false);
    btnRepParams->setEnabled(false);
  }
  UpdateActions();
  PaintList();
}

// With builtIn_ = 3, row 2 can be used to create and copy, while row 3 can also be edited, renamed
// and deleted. With builtIn_ = 0 or no selection all five actions are off.
void TFormCreateRep::UpdateActions() {
  int i = Selected();
  bool create = builtIn_ > 0 && i >= 0;
  bool own = builtIn_ > 0 && i >= builtIn_;
  actCreate->setEnabled(create);
  actCreateCopy->setEnabled(create);
  actEdit->setEnabled(own);
  actRename->setEnabled(own);
  actDelete->setEnabled(own);
}

void TFormCreateRep::PaintList() {
  // Own reports are written in navy while not selected.
  for (int i = 0; i < lstRepForms->count(); ++i) {
    QListWidgetItem* it = lstRepForms->item(i);
    bool navy = builtIn_ > 0 && i >= builtIn_ && i != Selected();
    // An empty brush removes the item's own colour, so the list's normal text colour applies, also
    // to an own report that has just become selected.
    it->setForeground(navy ? QBrush(QColor(0, 0, 128)) : QBrush());
  }
}

void TFormCreateRep::cbbRepParamsSelect() {
  cbbRepParams->setToolTip(cbbRepParams->currentIndex() == 0
                               ? QStringLiteral("В отчете отображаются все столбцы")
                               : QStringLiteral("Столбцы в отчете отображаются в соответствии с выбранным шаблоном"));
}

void TFormCreateRep::btnRepParamsClick() {
  if (!settings_->LoadFromFile(cbbRepParams->currentText().toStdString())) cbbRepParams->setCurrentIndex(0);
  settings_->exec();
  // Reads the folder again, so templates added or removed while the settings dialog was open show
  // up, and the current choice is kept if it still exists.
  FillTemplateList();
}

// Shared by OK, double click and the designer action, each of which calls accept() itself. It
// makes sure a report is selected if there is one, and loads the chosen template into settings_,
// where the caller reaches it through FormSettings().
void TFormCreateRep::btnOkClick() {
  if (Selected() < 0 && lstRepForms->count() > 0) lstRepForms->setCurrentRow(0);
  if (!settings_->LoadFromFile(cbbRepParams->currentText().toStdString())) cbbRepParams->setCurrentIndex(0);
}

void TFormCreateRep::sbPeriodClick() {
  // The chooser works on a copy, so cancelling leaves period_ and its caption as they were.
  stPeriod p = period_;
  if (!chooser_ || !chooser_(p)) return;
  period_ = p;
  if (period_.whole) {
    options_.Pages |= 128;
    sbPeriod->setText(QStringLiteral("Весь период потребления"));
  } else {
    // Drops just the whole-period bit: the mask is 127, so 133 becomes 5.
    options_.Pages &= static_cast<uint8_t>(~128u);
    SetPeriodCaption();
  }
}

void TFormCreateRep::SpeedButton1Click() {
  // Checks the page boxes even while they are disabled; the options below them, such as hiding
  // page numbers, are left alone.
  for (QCheckBox* c : {chkCur, chkDay, chkHour, chkErr, chkSettings}) c->setChecked(true);
}

void TFormCreateRep::lstRepFormsClick() { UpdateControls(); }

void TFormCreateRep::lstRepFormsDblClick() {
  // Without a selected report there is nothing to confirm, so the dialog stays open.
  if (Selected() < 0) return;
  btnOkClick();
  accept();
}

bool TFormCreateRep::eventFilter(QObject* o, QEvent* e) {
  if (o == lstRepForms->viewport() && e->type() == QEvent::MouseButtonPress) {
    // Any button selects the entry under the mouse (none below the last
    // one), so a right click selects before the pop-up menu opens.
    auto* me = static_cast<QMouseEvent*>(e);
    QListWidgetItem* it = lstRepForms->itemAt(me->position().toPoint());
    lstRepForms->setCurrentRow(it ? lstRepForms->row(it) : -1);
    UpdateControls();
    // A press on the empty area is swallowed, so the list does not act on it after the selection
    // has been cleared here. A press on an entry goes on to the list as usual.
    if (!it) return true;
  }
  return QDialog::eventFilter(o, e);
}

// Puts the prefix directly before the name: prefix "p" and name "A" give report/pA.fr3 under the
// program folder. The list shows the name without the prefix.
std::string TFormCreateRep::ReportPath(const std::string& prefix, const std::string& name) const {
  return programFolder_ + "/report/" + prefix + name + ".fr3";
}

// Shows the error itself, so callers just return false. Whether the name is already taken is
// tested later, by the file operations.
bool TFormCreateRep::CheckName(const std::string& name) const {
  if (name.empty()) {
    ShowError("Название отчета не должно быть пустым.");
    return false;
  }
  // A separator would put the file outside the report folder.
  if (dortex::HasFolderSeparator(name)) {
    ShowError("Название отчета не должно содержать знаки \"/\" и \"\\\".");
    return false;
  }
  return true;
}

void TFormCreateRep::AppendAndSelect(const std::string& name) {
  lstRepForms->addItem(QString::fromStdString(name));
  // With five entries after the insertion this selects row 4. builtIn_ does not change, so the new
  // row counts as one of the operator's own.
  lstRepForms->setCurrentRow(lstRepForms->count() - 1);
  UpdateControls();
}

namespace {
// Tests both paths before copying so that each failure gets its own message; QFile::copy would
// refuse to overwrite but not say why.
bool CopyTemplate(const std::string& source, const std::string& target) {
  if (!QFile::exists(QString::fromStdString(source))) {
    ShowError("Файл отчета не найден.");
    return false;
  }
  if (QFile::exists(QString::fromStdString(target))) {
    ShowError("Отчет с таким именем уже существует.");
    return false;
  }
  if (!QFile::copy(QString::fromStdString(source), QString::fromStdString(target))) {
    ShowError("Невозможно скопировать файл отчета.");
    return false;
  }
  return true;
}
}  // namespace

// An empty report is a copy of template.fr3 from the report folder, saved under the prefix of the
// dialog's kind.
bool TFormCreateRep::CreateReport(const std::string& name) {
  if (!CheckName(name)) return false;
  if (!CopyTemplate(programFolder_ + "/report/template.fr3", ReportPath(ReportPrefix(kind_), name))) return false;
  AppendAndSelect(name);
  return true;
}

bool TFormCreateRep::CopyReport(const std::string& name) {
  if (!CheckName(name)) return false;
  int i = Selected();
  if (i < 0) return false;
  std::string prefix = ReportPrefix(kind_);
  // The first two reports of kind 7 are stored under the prefix of kind 5, and those of kind 9
  // under the prefix of kind 2. This affects the source alone; the copy is saved under the
  // dialog's own kind.
  if (kind_ == 7 && (i == 0 || i == 1)) prefix = ReportPrefix(5);
  if (kind_ == 9 && (i == 0 || i == 1)) prefix = ReportPrefix(2);
  std::string source = ReportPath(prefix, lstRepForms->item(i)->text().toStdString());
  if (!CopyTemplate(source, ReportPath(ReportPrefix(kind_), name))) return false;
  AppendAndSelect(name);
  return true;
}

// The row keeps its place and stays selected. Entering the present name again ends in the message
// that the report already exists, since the target file is then the source itself.
bool TFormCreateRep::RenameReport(const std::string& name) {
  if (!CheckName(name)) return false;
  int i = Selected();
  if (i < 0) return false;
  QString from = QString::fromStdString(ReportPath(ReportPrefix(kind_), lstRepForms->item(i)->text().toStdString()));
  QString to = QString::fromStdString(ReportPath(ReportPrefix(kind_), name));
  if (!QFile::exists(from)) {
    ShowError("Файл отчета не найден.");
    return false;
  }
  if (QFile::exists(to)) {
    ShowError("Отчет с таким именем уже существует.");
    return false;
  }
  if (!QFile::rename(from, to)) {
    ShowError("Невозможно переименовать файл отчета.");
    return false;
  }
  lstRepForms->item(i)->setText(QString::fromStdString(name));
  return true;
}

// Works on whatever row is selected and asks nothing: the confirmation is in actDeleteExecute, and
// the limit to the operator's own reports comes from UpdateActions. Other callers must see to
// both.
bool TFormCreateRep::DeleteReport() {
  int i = Selected();
  if (i < 0) return false;
  QString file = QString::fromStdString(ReportPath(ReportPrefix(kind_), lstRepForms->item(i)->text().toStdString()));
  if (!QFile::exists(file)) {
    ShowError("Файл отчета не найден.");
    return false;
  }
  if (!QFile::remove(file)) {
    ShowError("Невозможно удалить файл отчета.");
    return false;
  }
  // takeItem hands the item over to the caller, so it has to be deleted here.
  delete lstRepForms->takeItem(i);
  // Moves to the row above: deleting the first own report, row 3 with three built-in ones, selects
  // built-in row 2.
  lstRepForms->setCurrentRow(i - 1);
  UpdateControls();
  return true;
}

void TFormCreateRep::actCreateExecute() {
  std::string name;
  // A missing prompt or a cancelled one ends the action quietly, before any file is touched.
  if (!prompt_ || !prompt_("Создание пустого отчета", "Введите название отчета", name)) return;
  CreateReport(name);
}

void TFormCreateRep::actCreateCopyExecute() {
  std::string name;
  if (!prompt_ || !prompt_("Создание копии отчета", "Введите название отчета", name)) return;
  CopyReport(name);
}

void TFormCreateRep::actEditExecute() {
  // The designer is not opened here. The dialog closes as with OK, and the caller finds Designer
  // set to 1 in the returned options.
  options_.Designer = 1;
  btnOkClick();
  accept();
}

void TFormCreateRep::actRenameExecute() {
  std::string name;
  if (!prompt_ || !prompt_("Переименование отчета", "Введите новое название отчета", name)) return;
  RenameReport(name);
}

void TFormCreateRep::actDeleteExecute() {
  dortex::BoxRequest r;
  r.text = "Удалить отчет?";
  r.caption = windowTitle().toStdString();
  r.kind = dortex::BoxKind::Question;
  r.buttons = dortex::BoxButtons::OkCancel;
  // Cancel is preselected, so confirming by reflex does not delete the file.
  r.defaultAnswer = dortex::BoxAnswer::Cancel;
  r.topmost = true;
  if (dortex::ShowBox(r) != dortex::BoxAnswer::Ok) return;
  DeleteReport();
}

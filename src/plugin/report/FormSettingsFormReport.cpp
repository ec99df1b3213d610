/*
 * Shows the columns of a report in two lists per page, lets the operator move and reorder them,
 * and keeps the arrangement as a named file. settings_ is the model and the lists are a view of
 * it: loading changes settings_ and FillLists redraws, while the move buttons change the list
 * items alone. btnSaveClick carries the lists back into settings_ before it calls SaveToFile,
 * which writes settings_ and then redraws from it. The constructor leaves the lists empty, so
 * LoadDefaults or LoadFromFile has to run before there are columns to arrange.
 */
#include "plugin/report/FormSettingsFormReport.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QTabWidget>
#include <QVBoxLayout>

#include "runtime/TextUtil.h"
#include "runtime/events/OperatorPrompt.h"
#include "runtime/paths/Paths.h"

namespace dortex::reportui {

// The returned function keeps the bare parent pointer, so it must not be called once that widget
// is gone. On cancel the value stays as the caller passed it.
TextPrompt DefaultTextPrompt(QWidget* parent) {
  return [parent](const std::string& caption, const std::string& prompt, std::string& value) {
    bool ok = false;
    QString t = QInputDialog::getText(parent, QString::fromStdString(caption), QString::fromStdString(prompt),
                                      QLineEdit::Normal, QString::fromStdString(value), &ok);
    if (ok) value = t.toStdString();
    return ok;
  };
}

void ShowError(const std::string& text) { ShowTopBox(BoxKind::Error, "Ошибка", text); }

// No is the default answer and whatever is not Yes counts as a refusal, since the questions asked
// in this dialog come before a loss: a saved form replaced or the columns reset.
bool AskYesNo(const std::string& text) {
  BoxRequest r;
  r.text = text;
  r.caption = "Подтвердите";
  r.kind = BoxKind::Question;
  r.buttons = BoxButtons::YesNo;
  r.defaultAnswer = BoxAnswer::No;
  r.topmost = true;
  return ShowBox(r) == BoxAnswer::Yes;
}

}  // namespace dortex::reportui

using namespace dortex::reportui;

namespace {
// Items carry the column's Name under this role beside their visible caption: FillListsFrom sets
// it, clone() in MoveSelected copies it and btnSaveClick reads it back.
constexpr int kNameRole = Qt::UserRole + 1;
// These three arrays follow the index order of stSettingsReport::Page: index 3 is "Суточные",
// tsDay, lbDay and the Day list. Reordering one of them alone would put columns under the wrong
// tab.
const char* const kTabs[kReportPageCount] = {"Титульный лист", "Итоговые", "Текущие", "Суточные", "Часовые"};
const char* const kTabNames[kReportPageCount] = {"tsTitle", "tsTotal", "tsCurrent", "tsDay", "tsHour"};
const char* const kListStems[kReportPageCount] = {"lbTitle", "lbTotal", "lbCurrent", "lbDay", "lbHour"};
}  // namespace

TFormSettingsFormReport::TFormSettingsFormReport(QWidget* owner, int kind, std::string programFolder)
    : QDialog(owner), kind_(kind) {
  if (programFolder.empty()) programFolder = dortex::ProgramFolder();
  // The closing slash lets paths be built by plain joining: the name "abc" becomes "<program
  // folder>/report/abc.ffr".
  reportFolder_ = programFolder + "/report/";
  prompt_ = DefaultTextPrompt(this);
  setWindowTitle(QStringLiteral("Настройки формы отчета"));
  auto* main = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Форма отчета:"), this));
  lbFormReport = new QLabel(this);
  QFont bold = lbFormReport->font();
  bold.setBold(true);
  lbFormReport->setFont(bold);
  top->addWidget(lbFormReport, 1);
  main->addLayout(top);
  pcFormReport = new QTabWidget(this);
  pcFormReport->setObjectName("pcFormReport");
  for (int p = 0; p < kReportPageCount; ++p) {
    auto* tab = new QWidget(pcFormReport);
    tab->setObjectName(kTabNames[p]);
    auto* h = new QHBoxLayout(tab);
    auto* g1 = new QGroupBox(QStringLiteral("Отображать в отчете"), tab);
    auto* g2 = new QGroupBox(QStringLiteral("Доступные параметры"), tab);
    shown[p] = new QListWidget(g1);
    available[p] = new QListWidget(g2);
    shown[p]->setObjectName(QString(kListStems[p]) + "1");
    available[p]->setObjectName(QString(kListStems[p]) + "2");
    for (QListWidget* l : {shown[p], available[p]}) l->setSelectionMode(QAbstractItemView::ExtendedSelection);
    (new QVBoxLayout(g1))->addWidget(shown[p]);
    (new QVBoxLayout(g2))->addWidget(available[p]);
    auto* buttons = new QVBoxLayout;
    buttons->addStretch();
    struct B { const char* glyph; const char* name; void (TFormSettingsFormReport::*fn)(); };
    for (const B& b : {B{"<", "btnMoveLeft", &TFormSettingsFormReport::btnMoveLeftClick},
                       B{">", "btnMoveRight", &TFormSettingsFormReport::btnMoveRightClick},
                       B{"↑", "btnMoveUp", &TFormSettingsFormReport::btnMoveUpClick},
                       B{"↓", "btnMoveDown", &TFormSettingsFormReport::btnMoveDownClick}}) {
      auto* btn = new QPushButton(QString::fromUtf8(b.glyph), tab);
      // Names go to the first page's buttons alone, so they stay unique among the twenty buttons
      // of the five pages.
      if (p == 0) btn->setObjectName(b.name);
      btn->setFixedWidth(32);
      connect(btn, &QPushButton::clicked, this, b.fn);
      buttons->addWidget(btn);
    }
    buttons->addStretch();
    h->addWidget(g1, 1);
    h->addLayout(buttons);
    h->addWidget(g2, 1);
    pcFormReport->addTab(tab, QString::fromUtf8(kTabs[p]));
  }
  main->addWidget(pcFormReport, 1);
  auto* bottom = new QHBoxLayout;
  btnSave = new QPushButton(QStringLiteral("Сохранить форму отчета"), this);
  btnSave->setDefault(true);
  btnRestore = new QPushButton(QStringLiteral("Восстановить исходные"), this);
  bottom->addStretch();
  bottom->addWidget(btnSave);
  bottom->addWidget(btnRestore);
  main->addLayout(bottom);
  connect(btnSave, &QPushButton::clicked, this, &TFormSettingsFormReport::btnSaveClick);
  connect(btnRestore, &QPushButton::clicked, this, &TFormSettingsFormReport::btnRestoreClick);
  resize(640, 480);
}

void TFormSettingsFormReport::LoadDefaults() {
  LoadDefaultFields(kind_, settings_);
  // btnSaveClick compares the label with this same text to recognise a form without a name, so the
  // two literals must stay equal.
  lbFormReport->setText(QStringLiteral("без имени"));
  FillLists();
}

bool TFormSettingsFormReport::LoadFromFile(const std::string& name) {
  // This reserved name, in whatever letter case, stands for the default columns. It is answered
  // before the disk is looked at, so a file of that name would not be loaded.
  if (Utf8ToLower(name) == "показывать все столбцы") {
    LoadDefaults();
    return true;
  }
  // A name with a separator would read a file outside the report folder.
  QFile f(QString::fromStdString(reportFolder_ + name + ".ffr"));
  if (dortex::HasFolderSeparator(name) || !f.open(QIODevice::ReadOnly)) {
    LoadDefaults();
    return false;
  }
  const QByteArray data = f.readAll();
  // readAll() returns what it got even when reading failed, so the error is asked for separately,
  // before settings_ is touched.
  if (f.error() != QFileDevice::NoError) {
    LoadDefaults();
    return false;
  }
  // A file cut short leaves the pages it no longer holds as they were.
  ReadSettingsReport(data.toStdString(), settings_);
  lbFormReport->setText(QString::fromStdString(name));
  FillLists();
  return true;
}

// The caller must have checked the name for folder separators, as btnSaveClick does.
bool TFormSettingsFormReport::SaveToFile(const std::string& name) {
  // QSaveFile replaces the target at commit(), so a failed open, a short write or a failed commit
  // leaves an older form of that name intact.
  QSaveFile f(QString::fromStdString(reportFolder_ + name + ".ffr"));
  // The file gets the dialog's own kind through a copy; settings_ keeps its Kind, which may have
  // come from a loaded file.
  stSettingsReport s = settings_;
  s.Kind = static_cast<uint8_t>(kind_);
  std::string bytes = WriteSettingsReport(s);
  if (!f.open(QIODevice::WriteOnly) ||
      f.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) || !f.commit()) {
    ShowError("Невозможно сохранить настройки отчета");
    return false;
  }
  lbFormReport->setText(QString::fromStdString(name));
  FillLists();
  return true;
}

void TFormSettingsFormReport::FillLists() { FillListsFrom(settings_); }

// Rebuilds both lists of the five pages; items keep the order of the page. A page with A shown, B
// hidden and C shown gives A, C on the left and B on the right.
void TFormSettingsFormReport::FillListsFrom(const stSettingsReport& s) {
  for (int p = 0; p < kReportPageCount; ++p) {
    shown[p]->clear();
    available[p]->clear();
    for (const auto& f : *s.Page(p)) {
      auto* item = new QListWidgetItem(QString::fromStdString(f.Caption));
      item->setData(kNameRole, QString::fromStdString(f.Name));
      (f.Shown ? shown[p] : available[p])->addItem(item);
    }
  }
}

namespace {
// Appends the selected items to the end of the other list in their old order, then removes the
// originals.
void MoveSelected(QListWidget* from, QListWidget* to) {
  std::vector<int> rows;
  for (int i = 0; i < from->count(); ++i)
    if (from->item(i)->isSelected()) rows.push_back(i);
  for (int r : rows) {
    auto* copy = from->item(r)->clone();
    copy->setSelected(false);
    to->addItem(copy);
  }
  // Going from the last row to the first keeps the remaining row numbers valid: with rows 1 and 3,
  // taking row 1 first would turn the old row 4 into row 3. takeItem hands the item over, hence
  // the delete.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) delete from->takeItem(*it);
}
}  // namespace

void TFormSettingsFormReport::btnMoveLeftClick() {
  int p = pcFormReport->currentIndex();
  MoveSelected(available[p], shown[p]);
}

void TFormSettingsFormReport::btnMoveRightClick() {
  int p = pcFormReport->currentIndex();
  MoveSelected(shown[p], available[p]);
}

// Walks downwards, so a moved item lands on a row already passed and moves one step per click.
// Selected rows 2 and 3 become 1 and 2, and the old row 1 ends up at 3.
void TFormSettingsFormReport::btnMoveUpClick() {
  QListWidget* l = shown[pcFormReport->currentIndex()];
  for (int i = 0; i < l->count(); ++i) {
    if (!l->item(i)->isSelected()) continue;
    // A selected top row ends the whole move, so a block that has reached the top keeps its order.
    if (i == 0) break;
    QListWidgetItem* it = l->takeItem(i);
    l->insertItem(i - 1, it);
    it->setSelected(true);
  }
}

// Mirror of btnMoveUpClick: it walks upwards, because on a downward walk an item moved to i + 1
// would be met again and carried to the end.
void TFormSettingsFormReport::btnMoveDownClick() {
  QListWidget* l = shown[pcFormReport->currentIndex()];
  for (int i = l->count() - 1; i >= 0; --i) {
    if (!l->item(i)->isSelected()) continue;
    if (i == l->count() - 1) break;
    QListWidgetItem* it = l->takeItem(i);
    l->insertItem(i + 1, it);
    // Taking the item out loses its selection; setting it again lets the operator press the button
    // repeatedly.
    it->setSelected(true);
  }
}

void TFormSettingsFormReport::btnSaveClick() {
  // The lists are read back by column name: two columns of one page may
  // share a caption.
  stSettingsReport fresh;
  fresh.Kind = settings_.Kind;
  for (int p = 0; p < kReportPageCount; ++p) {
    const TFieldList& old = *settings_.Page(p);
    TFieldList& out = *fresh.Page(p);
    // Shown columns are written first and available ones after them, so the order on the left
    // becomes the page's column order.
    for (int pass = 0; pass < 2; ++pass) {
      QListWidget* l = pass == 0 ? shown[p] : available[p];
      for (int i = 0; i < l->count(); ++i) {
        std::string name = l->item(i)->data(kNameRole).toString().toStdString();
        for (const auto& f : old)
          if (f.Name == name) {
            // Caption and Group come from the old entry; the list the item stands in decides
            // Shown.
            stFieldProperty c = f;
            c.Shown = pass == 0 ? 1 : 0;
            out.push_back(c);
            break;
          }
      }
    }
  }
  // This happens before the name is asked for, so a cancelled prompt still leaves the new
  // arrangement in settings_, though no file is written.
  settings_ = std::move(fresh);
  std::string name = lbFormReport->text().toStdString();
  if (name == "без имени") name.clear();
  // A prompt function that was set empty counts as cancelled.
  if (!prompt_ || !prompt_("Сохранение формы отчета", "Введите имя формы отчета", name)) return;
  // An empty name is taken as typed: the form is kept as ".ffr".
  // A separator would put the file outside the report folder.
  if (dortex::HasFolderSeparator(name)) {
    ShowError("Имя формы отчета не должно содержать знаки \"/\" и \"\\\".");
    return;
  }
  if (QFile::exists(QString::fromStdString(reportFolder_ + name + ".ffr")) &&
      !AskYesNo("Сохранение удалит старую форму отчета '" + name + "'. Продолжить?"))
    return;
  SaveToFile(name);
}

// Resets settings_ and the lists; the saved .ffr files stay as they are.
void TFormSettingsFormReport::btnRestoreClick() {
  if (!AskYesNo("Восстановить первоначальные настройки отчета?")) return;
  LoadDefaults();
}

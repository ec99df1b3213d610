/*
 * Drives the report manager and the column settings dialog through their own widgets and action
 * methods, on real files in a temporary program folder. Nothing waits for a person: message boxes
 * go to RecordBox, and names and periods come from functions handed to the dialogs. A manager is
 * used in the order BeginExecute, FormShow, actions, EndExecute, and the settings dialog starts
 * from LoadDefaults or LoadFromFile. Steps inside a test build on each other, since files, list
 * rows and recorded boxes carry over from one to the next.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QAction>
#include <QKeyEvent>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "QtTestApp.h"
#include "TestEnv.h"
#include "runtime/events/OperatorPrompt.h"
#include "plugin/report/FormCreateRep.h"
#include "plugin/report/FormSettingsFormReport.h"

using namespace dortex::reportui;
namespace fs = std::filesystem;

namespace {

// RecordBox is installed as a plain function and can hold no state of its own, so the boxes it saw
// and the answer it gives live here. SetUp resets both before each test.
std::vector<dortex::BoxRequest> g_boxes;
dortex::BoxAnswer g_answer = dortex::BoxAnswer::Ok;
dortex::BoxAnswer RecordBox(const dortex::BoxRequest& r) {
  g_boxes.push_back(r);
  return g_answer;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no failure, so a comparison with known content also proves that the file exists.
std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A program folder with the shipped empty template and two built-in reports.
class ReportForms : public ::testing::Test {
 protected:
  // The order matters: the application object has to exist before a dialog is built, and the box
  // handler has to be in place before a dialog can report something. The files carry the prefix
  // "Nrv3_", which the manager puts before the names of reports of kind 2.
  void SetUp() override {
    TestApp();
    g_boxes.clear();
    g_answer = dortex::BoxAnswer::Ok;
    dortex::SetBoxHandler(&RecordBox);
    fs::create_directories(reportDir());
    fs::copy_file(std::string(DORTEX_BIN_DIR) + "/report/template.fr3", reportDir() + "template.fr3");
    std::ofstream(reportDir() + "Nrv3_Основной.fr3") << "<report/>";
    std::ofstream(reportDir() + "Nrv3_Краткий.fr3") << "<report/>";
  }
  // Takes the recorder out again, so that boxes raised after this test do not land in g_boxes.
  void TearDown() override { dortex::SetBoxHandler(nullptr); }
  std::string reportDir() const { return dir.path() + "/report/"; }
  // Gives an empty string when no box was shown, so it can be streamed into a failure message
  // without a check first.
  std::string LastBox() const { return g_boxes.empty() ? std::string() : g_boxes.back().text; }

  // Answers the next input boxes from a queue.
  TextPrompt Answers(std::vector<std::string> answers) {
    // The queue is behind a shared pointer because the prompt may be copied and is called several
    // times: copies then draw on the same answers, and the lambda can erase from the queue without
    // being mutable. Once the queue is empty the prompt returns false and leaves the value alone.
    auto q = std::make_shared<std::vector<std::string>>(std::move(answers));
    return [q](const std::string&, const std::string&, std::string& value) {
      if (q->empty()) return false;
      value = q->front();
      q->erase(q->begin());
      return true;
    };
  }

  TempDir dir;
};

}  // namespace

// One dialog is taken through the whole life of the operator's own reports. Rows 0 and 1 are the
// built-in reports, so own reports start at row 2, and the row numbers below follow from the
// creations and deletions before them.
TEST_F(ReportForms, OwnReportsAreCreatedCopiedRenamedAndDeleted) {
  TFormCreateRep f(nullptr, 2, dir.path());
  std::vector<std::string> reports = {"Основной", "Краткий"};
  // The end of the period lies inside its last day, so the button text still names 31.01.2024.
  stPeriod period{EncodeDate(2024, 1, 1), EncodeDate(2024, 1, 31) + kDayEnd, 0};
  f.BeginExecute(period, false, 2, &reports);
  f.FormShow();
  EXPECT_EQ(f.sbPeriod->text().toStdString(), "Период с 01.01.2024 по 31.01.2024");
  ASSERT_EQ(f.lstRepForms->currentRow(), 0);

  f.SetTextPrompt(Answers({"Мой отчет"}));
  f.actCreateExecute();
  EXPECT_TRUE(g_boxes.empty()) << LastBox();
  // A new own report starts as a byte copy of template.fr3, and it becomes the selected row.
  EXPECT_EQ(ReadAll(reportDir() + "Nrv3_Мой отчет.fr3"), ReadAll(reportDir() + "template.fr3"));
  EXPECT_EQ(f.lstRepForms->currentRow(), 2);
  EXPECT_TRUE(f.actEdit->isEnabled());
  EXPECT_FALSE(f.cbbRepParams->isEnabled());

  // The same name again: refused, both files as they were.
  std::ofstream(reportDir() + "Nrv3_Мой отчет.fr3") << "<report title=\"мой\"/>";
  // The file was just given content of its own, so a second copy of the template over it would
  // show in the comparison below. The same content later proves what the copy action copied.
  EXPECT_FALSE(f.CreateReport("Мой отчет"));
  EXPECT_EQ(LastBox(), "Отчет с таким именем уже существует.");
  EXPECT_EQ(g_boxes.back().caption, "Ошибка");
  EXPECT_EQ(ReadAll(reportDir() + "Nrv3_Мой отчет.fr3"), "<report title=\"мой\"/>");

  // Names that would leave the report folder are refused, and an empty one.
  for (const char* bad : {"", "../Мой", "a/b", "a\\b"}) {
    // Emptied in each round, so that exactly one box per refused name can be asked for.
    g_boxes.clear();
    EXPECT_FALSE(f.CreateReport(bad)) << bad;
    ASSERT_EQ(g_boxes.size(), 1u) << bad;
    EXPECT_EQ(g_boxes[0].kind, dortex::BoxKind::Error);
    // The first character is NUL only for the empty name, which has a message of its own.
    EXPECT_EQ(g_boxes[0].text, *bad ? "Название отчета не должно содержать знаки \"/\" и \"\\\"."
                                    : "Название отчета не должно быть пустым.")
        << bad;
  }
  EXPECT_FALSE(fs::exists(dir.path() + "/Мой.fr3"));
  // With the prefix in front, "a/b" would lead through a folder named Nrv3_a, so no such entry may
  // appear either.
  EXPECT_FALSE(fs::exists(dir.path() + "/report/Nrv3_a"));
  EXPECT_EQ(f.lstRepForms->count(), 3);
  // Dots stay inside the folder behind the prefix: such names are the operator's.
  for (const char* dotted : {"a..b", "Итоги...", ".."}) {
    g_boxes.clear();
    EXPECT_TRUE(f.CreateReport(dotted)) << dotted;
    EXPECT_TRUE(g_boxes.empty()) << LastBox();
    EXPECT_TRUE(fs::exists(reportDir() + "Nrv3_" + dotted + ".fr3")) << dotted;
    EXPECT_EQ(f.lstRepForms->currentItem()->text().toStdString(), dotted);
    // Deletes the report just created, which is the selected one, so each round starts with three
    // rows again.
    f.actDeleteExecute();
    EXPECT_FALSE(fs::exists(reportDir() + "Nrv3_" + dotted + ".fr3")) << dotted;
  }
  ASSERT_EQ(f.lstRepForms->count(), 3);
  // The copy below takes the selected report, so the row of "Мой отчет" is chosen by hand after
  // the deletions.
  f.lstRepForms->setCurrentRow(2);

  g_boxes.clear();
  // Three answers for three prompts: the name of the copy, the first rename, and a rename that has
  // to be refused.
  f.SetTextPrompt(Answers({"Копия", "Другой", "../../evil"}));
  f.actCreateCopyExecute();
  EXPECT_EQ(ReadAll(reportDir() + "Nrv3_Копия.fr3"), "<report title=\"мой\"/>");
  // The copy is now the selected row, which is why the rename right after it acts on the copy and
  // not on its source.
  ASSERT_EQ(f.lstRepForms->currentRow(), 3);
  f.actRenameExecute();
  EXPECT_FALSE(fs::exists(reportDir() + "Nrv3_Копия.fr3"));
  EXPECT_TRUE(fs::exists(reportDir() + "Nrv3_Другой.fr3"));
  EXPECT_EQ(f.lstRepForms->item(3)->text().toStdString(), "Другой");
  EXPECT_TRUE(g_boxes.empty()) << LastBox();
  // Draws "../../evil" from the queue. The refusal shows one box and the file keeps the name from
  // the rename before.
  f.actRenameExecute();
  EXPECT_EQ(g_boxes.size(), 1u);
  EXPECT_TRUE(fs::exists(reportDir() + "Nrv3_Другой.fr3"));

  // Delete asks first; Cancel keeps the file.
  g_boxes.clear();
  g_answer = dortex::BoxAnswer::Cancel;
  f.actDeleteExecute();
  EXPECT_EQ(LastBox(), "Удалить отчет?");
  EXPECT_EQ(g_boxes.back().caption, "Создание отчета");
  EXPECT_TRUE(fs::exists(reportDir() + "Nrv3_Другой.fr3"));
  // The recorder goes on giving the last answer set, so it is put back to Ok before the delete
  // that has to succeed.
  g_answer = dortex::BoxAnswer::Ok;
  f.actDeleteExecute();
  EXPECT_FALSE(fs::exists(reportDir() + "Nrv3_Другой.fr3"));
  // After a delete the selection moves one row up, here from 3 to 2, so the next delete hits "Мой
  // отчет".
  EXPECT_EQ(f.lstRepForms->currentRow(), 2);
  // Deleting the first own report selects the last built-in report.
  f.actDeleteExecute();
  EXPECT_EQ(f.lstRepForms->currentRow(), 1);
  EXPECT_FALSE(fs::exists(reportDir() + "Nrv3_Мой отчет.fr3"));

  f.SetTextPrompt(Answers({"Итог"}));
  f.actCreateExecute();
  int index = 2;
  // The list goes in with two names and comes back with "Итог" added. The deleted own reports are
  // not in it, so the caller's list matches the files.
  stReportOptions* o = f.EndExecute(true, index, &reports);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(reports, (std::vector<std::string>{"Основной", "Краткий", "Итог"}));
  EXPECT_EQ(o->Period->first, period.first);
  // 31 is 1 + 2 + 4 + 8 + 16, one bit for each system.
  EXPECT_EQ(o->Systems, 31);  // the five systems are checked from the start
  EXPECT_EQ(o->PageNumbers, 1);
}

TEST_F(ReportForms, MissingTemplateAndCancelAreReported) {
  fs::remove(reportDir() + "template.fr3");
  TFormCreateRep f(nullptr, 2, dir.path());
  std::vector<std::string> reports = {"Основной"};
  f.BeginExecute({}, false, 1, &reports);
  f.FormShow();
  EXPECT_FALSE(f.CreateReport("Новый"));
  EXPECT_EQ(LastBox(), "Файл отчета не найден.");
  int index = 1;
  // A dialog that was not accepted gives no options, so a caller has to test the pointer before
  // reading it.
  EXPECT_EQ(f.EndExecute(false, index, &reports), nullptr);
}

// Three rows cover three states. Built-in row 0 has the page boxes and the column templates,
// built-in row 1 has the templates only, and own row 2 has neither but can be edited, renamed and
// deleted.
TEST_F(ReportForms, ControlsFollowTheSelectedReport) {
  TFormCreateRep f(nullptr, 17, dir.path());
  std::vector<std::string> reports = {"A", "B", "Own"};
  f.BeginExecute({}, false, 2, &reports);
  f.FormShow();
  EXPECT_TRUE(f.chkCur->isEnabled());
  EXPECT_TRUE(f.chkSettings->isEnabled());
  EXPECT_FALSE(f.pnlTC->isHidden());
  EXPECT_FALSE(f.chkTC5->isHidden());
  EXPECT_EQ(f.chkTC5->text().toStdString(), "Доп. канал V5");
  EXPECT_TRUE(f.chkTC3->isHidden());
  EXPECT_FALSE(f.actEdit->isEnabled());
  f.lstRepForms->setCurrentRow(1);
  // Called by hand after a row is set from code, so the checks do not depend on which signals the
  // list sends.
  f.UpdateControls();
  EXPECT_FALSE(f.chkCur->isEnabled());
  EXPECT_FALSE(f.chkSettings->isEnabled());
  EXPECT_TRUE(f.cbbRepParams->isEnabled());
  f.lstRepForms->setCurrentRow(2);
  f.UpdateControls();
  EXPECT_TRUE(f.pnlTC->isHidden());
  EXPECT_FALSE(f.cbbRepParams->isEnabled());
  // An own report takes no column template, so the box falls back to its first entry as well as
  // being disabled.
  EXPECT_EQ(f.cbbRepParams->currentIndex(), 0);
  EXPECT_TRUE(f.actEdit->isEnabled() && f.actRename->isEnabled() && f.actDelete->isEnabled());
  EXPECT_TRUE(f.chkModelVer->isEnabled());
  f.SpeedButton1Click();
  f.chkPgNums->setChecked(true);
  int index = 2;
  // The list of names may be null when the caller does not want it back. The index is still filled
  // in.
  stReportOptions* o = f.EndExecute(true, index, nullptr);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->Pages, 1 | 2 | 4 | 8 | 16);
  // The field is 0 with chkPgNums checked, while the first test, which leaves the box alone, ends
  // with 1. Do not read PageNumbers as the state of the box.
  EXPECT_EQ(o->PageNumbers, 0);
  EXPECT_EQ(index, 2);
}

TEST_F(ReportForms, PeriodButtonTakesTheChosenPeriod) {
  TFormCreateRep f(nullptr, 2, dir.path());
  // No built-in reports and no list of names: the period part has to work without a report to
  // select.
  f.BeginExecute({}, false, 0, nullptr);
  f.SetPeriodChooser([](stPeriod& p) {
    // The chooser writes the period through its reference and returns true to have it taken. Here
    // both dates are 0 and whole is 1.
    p = {0, 0, 1};
    return true;
  });
  f.sbPeriodClick();
  EXPECT_EQ(f.PeriodCopy().whole, 1);
  EXPECT_EQ(f.sbPeriod->text().toStdString(), "Весь период потребления");
  // Bit 128 of Pages goes with a whole period. It is set here and has to be cleared again once a
  // period with dates is chosen, as the second choice below checks.
  EXPECT_EQ(f.Options().Pages & 128, 128);
  f.SetPeriodChooser([](stPeriod& p) {
    p = {EncodeDate(2024, 5, 1), EncodeDate(2024, 5, 2) + kDayEnd, 0};
    return true;
  });
  f.sbPeriodClick();
  EXPECT_EQ(f.sbPeriod->text().toStdString(), "Период с 01.05.2024 по 02.05.2024");
  EXPECT_EQ(f.Options().Pages & 128, 0);
  EXPECT_EQ(f.PeriodCopy().first, EncodeDate(2024, 5, 1));

  // A whole period given by the caller starts as one chosen with the button.
  TFormCreateRep g(nullptr, 2, dir.path());
  g.BeginExecute({0, 0, 1}, false, 0, nullptr);
  EXPECT_EQ(g.sbPeriod->text().toStdString(), "Весь период потребления");
  int index = 0;
  stReportOptions* o = g.EndExecute(true, index, nullptr);
  ASSERT_NE(o, nullptr);
  // The bit is set although the button was never clicked, so BeginExecute has to derive it from
  // the period it is given.
  EXPECT_EQ(o->Pages & 128, 128);
  EXPECT_EQ(o->Period->whole, 1);
}

TEST_F(ReportForms, TemplateBoxOffersColumnFilesByKind) {
  // Stores a file with the default columns of a kind. The names below carry no kind, so what a
  // dialog offers can depend only on the kind stored inside the file.
  auto write = [&](const std::string& name, int kind) {
    stSettingsReport s;
    LoadDefaultFields(kind, s);
    // LoadDefaultFields does not set Kind, and without this line the kind written to the file
    // would not be the one asked for.
    s.Kind = static_cast<uint8_t>(kind);
    std::ofstream(reportDir() + name + ".ffr", std::ios::binary) << WriteSettingsReport(s);
  };
  write("Вариант Н3", 2);
  write("Вариант Н2", 1);
  write("Только холодная вода", 13);
  write("Скрывать dV", 17);
  write("Для Wz", 18);
  auto offered = [&](int kind) {
    TFormCreateRep f(nullptr, kind, dir.path());
    std::vector<std::string> reports = {"A", "B"};
    f.BeginExecute({}, false, 2, &reports);
    f.FormShow();
    std::vector<std::string> names;
    // Starts at 1 because entry 0 is not a file but the choice of all columns.
    for (int i = 1; i < f.cbbRepParams->count(); ++i) names.push_back(f.cbbRepParams->itemText(i).toStdString());
    // Sorted so that the expected lists do not depend on the order in which the dialog found the
    // files.
    std::sort(names.begin(), names.end());
    return std::make_pair(names, f.cbbRepParams->currentText().toStdString());
  };
  using V = std::vector<std::string>;
  // A kind can take files of another kind: 4 takes those of 2 and 13. Sharing default columns does
  // not decide it, since 10 has the defaults of 2 and yet takes the file of kind 1. Kind 18 is
  // offered nothing, although a file of its own kind is there.
  EXPECT_EQ(offered(4).first, (V{"Вариант Н3", "Только холодная вода"}));
  EXPECT_EQ(offered(10).first, (V{"Вариант Н2", "Только холодная вода"}));
  EXPECT_EQ(offered(13).first, V{"Только холодная вода"});
  EXPECT_EQ(offered(18).first, V{});
  auto k17 = offered(17);
  EXPECT_EQ(k17.first, V{"Скрывать dV"});
  // For kind 17 this file is already selected when the dialog opens, not the entry for all
  // columns.
  EXPECT_EQ(k17.second, "Скрывать dV");
}

// A column file cut short is taken without a message: the pages it holds
// whole come from it, the others keep the columns they had.
TEST_F(ReportForms, ACutShortColumnFileIsTakenAsFarAsItGoes) {
  stSettingsReport s;
  LoadDefaultFields(2, s);
  s.Kind = 2;
  s.Title = {{"Ptr", "Потребитель", 1, 0}};
  // The piece kept is 56 bytes long. The kind and the title list take 1 + 4 + 4 + 12 + 5 = 26 of
  // them, with 12 for the eleven letters of "Потребитель" and a NUL, and the other 30 break off
  // inside the totals.
  std::string bytes = WriteSettingsReport(s);
  // Kind, the title list (count, "Ptr", "Потребитель", Shown, Group) and a
  // part of the totals.
  std::ofstream(reportDir() + "Обрезанный.ffr", std::ios::binary) << bytes.substr(0, 1 + 4 + 4 + 12 + 5 + 30);
  TFormCreateRep f(nullptr, 2, dir.path());
  std::vector<std::string> reports = {"A", "B"};
  f.BeginExecute({}, false, 2, &reports);
  f.FormShow();
  // The entry for all columns and the cut file, which is offered because its kind can still be
  // read.
  ASSERT_EQ(f.cbbRepParams->count(), 2);
  // A report with all columns first, then one with the cut file.
  f.cbbRepParams->setCurrentIndex(0);
  // Loads the defaults into the settings form first, so it is known which columns the cut file has
  // to leave standing.
  f.btnOkClick();
  f.cbbRepParams->setCurrentIndex(1);
  f.btnOkClick();
  EXPECT_TRUE(g_boxes.empty()) << LastBox();
  EXPECT_EQ(f.cbbRepParams->currentText().toStdString(), "Обрезанный");
  EXPECT_EQ(f.FormSettings()->lbFormReport->text().toStdString(), "Обрезанный");
  const stSettingsReport& got = f.FormSettings()->Settings();
  EXPECT_EQ(got.Title, (TFieldList{{"Ptr", "Потребитель", 1, 0}}));
  stSettingsReport defaults;
  LoadDefaultFields(2, defaults);
  // The totals were begun but not finished, so they keep the defaults whole and are not a mix of
  // both lists.
  EXPECT_EQ(got.Total, defaults.Total);
  EXPECT_EQ(got.Hour, defaults.Hour);
}

TEST_F(ReportForms, SavingMatchesColumnsByNameAndChecksTheName) {
  TFormSettingsFormReport d(nullptr, 17, dir.path());
  d.LoadDefaults();
  EXPECT_EQ(d.lbFormReport->text().toStdString(), "без имени");
  // Hide the second of the two columns that share a caption on "Часовые".
  d.pcFormReport->setCurrentIndex(4);
  QListWidget* shown = d.shown[4];
  // Columns 12 and 13 look the same on screen, so saving has to tell them apart by name. Matching
  // by caption could hide the wrong one.
  ASSERT_EQ(shown->item(13)->text(), shown->item(12)->text());
  shown->item(13)->setSelected(true);
  // Moves the selected entries from the shown list of the current page to its available list.
  d.btnMoveRightClick();
  EXPECT_EQ(d.available[4]->count(), 1);

  for (const char* bad : {"a/b", "..\\x", "../x"}) {
    g_boxes.clear();
    d.SetTextPrompt(Answers({bad}));
    d.btnSaveClick();
    ASSERT_EQ(g_boxes.size(), 1u) << bad;
    EXPECT_EQ(g_boxes[0].text, "Имя формы отчета не должно содержать знаки \"/\" и \"\\\".");
  }
  // A refused name must leave no column file behind, neither in the report folder nor, as checked
  // next, outside it.
  EXPECT_TRUE(QDir(QString::fromStdString(reportDir())).entryList({"*.ffr"}).isEmpty());
  EXPECT_FALSE(fs::exists(dir.path() + "/a"));
  EXPECT_FALSE(fs::exists(dir.path() + "/x.ffr"));
  // Dots inside a name, or a name of dots, keep the file in the folder.
  for (const char* dotted : {"a..b", "Итоги...", ".."}) {
    g_boxes.clear();
    d.SetTextPrompt(Answers({dotted}));
    d.btnSaveClick();
    EXPECT_TRUE(g_boxes.empty()) << LastBox();
    EXPECT_TRUE(fs::exists(reportDir() + dotted + ".ffr")) << dotted;
    TFormSettingsFormReport reader(nullptr, 17, dir.path());
    EXPECT_TRUE(reader.LoadFromFile(dotted)) << dotted;
    EXPECT_EQ(reader.lbFormReport->text().toStdString(), dotted);
    // The reader is a fresh dialog, so the one hidden column can have come only from the file.
    EXPECT_EQ(reader.available[4]->count(), 1) << dotted;
    fs::remove(reportDir() + dotted + ".ffr");
  }
  // Brings the hidden column back to its place, so item 13 is again the second of the pair.
  d.LoadDefaults();
  d.pcFormReport->setCurrentIndex(4);
  d.shown[4]->item(13)->setSelected(true);
  d.btnMoveRightClick();

  g_boxes.clear();
  d.SetTextPrompt(Answers({"Скрывать W2"}));
  d.btnSaveClick();
  EXPECT_TRUE(g_boxes.empty()) << LastBox();
  EXPECT_EQ(d.lbFormReport->text().toStdString(), "Скрывать W2");
  stSettingsReport back;
  ASSERT_TRUE(ReadSettingsReport(ReadAll(reportDir() + "Скрывать W2.ffr"), back));
  EXPECT_EQ(back.Kind, 17);
  // Hiding a column does not drop it from the file: the page still has 27 entries. The hidden ones
  // are written behind the shown ones with Shown 0, which puts "_Q2" last while "_Q1" stays at 12.
  ASSERT_EQ(back.Hour.size(), 27u);
  EXPECT_EQ(back.Hour[12].Name, "_Q1");
  EXPECT_EQ(back.Hour[12].Shown, 1);
  EXPECT_EQ(back.Hour.back().Name, "_Q2");
  EXPECT_EQ(back.Hour.back().Shown, 0);

  // Saving over an existing template asks; No keeps the old file.
  g_answer = dortex::BoxAnswer::No;
  std::string before = ReadAll(reportDir() + "Скрывать W2.ffr");
  d.pcFormReport->setCurrentIndex(1);
  // Changes another page first, so the file would come out different if the save went ahead
  // despite the answer No.
  d.shown[1]->item(0)->setSelected(true);
  d.btnMoveRightClick();
  d.SetTextPrompt(Answers({"Скрывать W2"}));
  d.btnSaveClick();
  EXPECT_EQ(LastBox(), "Сохранение удалит старую форму отчета 'Скрывать W2'. Продолжить?");
  EXPECT_EQ(ReadAll(reportDir() + "Скрывать W2.ffr"), before);

  TFormSettingsFormReport other(nullptr, 17, dir.path());
  EXPECT_TRUE(other.LoadFromFile("Скрывать W2"));
  EXPECT_EQ(other.available[4]->item(0)->text().toStdString(), "Wот, ГДж(Гкал)/ч");
  // This name stands for all columns and is no file in the folder. Loading it succeeds and brings
  // back the column that the file before had hidden.
  EXPECT_TRUE(other.LoadFromFile("ПОКАЗЫВАТЬ ВСЕ СТОЛБЦЫ"));
  EXPECT_EQ(other.available[4]->count(), 0);
  EXPECT_FALSE(other.LoadFromFile("нет такого"));
}

// A form saved under an empty name is the file ".ffr": the report manager
// offers it as ".ffr", and choosing it gives all columns again.
TEST_F(ReportForms, AnEmptyFormNameIsSavedAsFfrAndOfferedAsIt) {
  TFormSettingsFormReport d(nullptr, 2, dir.path());
  d.LoadDefaults();
  // Unlike a report name, a form name may be empty, so no box is expected here.
  d.SetTextPrompt(Answers({""}));
  d.btnSaveClick();
  EXPECT_TRUE(g_boxes.empty()) << LastBox();
  ASSERT_TRUE(fs::exists(reportDir() + ".ffr"));
  EXPECT_EQ(d.lbFormReport->text().toStdString(), "");
  stSettingsReport back;
  ASSERT_TRUE(ReadSettingsReport(ReadAll(reportDir() + ".ffr"), back));
  EXPECT_EQ(back.Kind, 2);

  TFormCreateRep f(nullptr, 2, dir.path());
  std::vector<std::string> reports = {"Основной", "Краткий"};
  stPeriod period{EncodeDate(2024, 1, 1), EncodeDate(2024, 1, 31) + kDayEnd, 0};
  f.BeginExecute(period, false, 2, &reports);
  f.FormShow();
  ASSERT_EQ(f.cbbRepParams->count(), 2);
  EXPECT_EQ(f.cbbRepParams->itemText(1).toStdString(), ".ffr");
  f.cbbRepParams->setCurrentIndex(1);
  f.btnOkClick();
  // The box returns to entry 0 and the form bears the label it has after LoadDefaults, so the
  // choice of ".ffr" does not last.
  EXPECT_EQ(f.cbbRepParams->currentIndex(), 0);
  EXPECT_EQ(f.FormSettings()->lbFormReport->text().toStdString(), "без имени");
}

TEST_F(ReportForms, MovingUpStopsAtTheTop) {
  TFormSettingsFormReport d(nullptr, 0, dir.path());
  d.LoadDefaults();
  d.pcFormReport->setCurrentIndex(1);
  QListWidget* l = d.shown[1];
  // With the top row in the selection the whole move is dropped: row 3 stays where it is and does
  // not close up towards row 0.
  l->item(0)->setSelected(true);
  l->item(3)->setSelected(true);
  d.btnMoveUpClick();
  EXPECT_EQ(l->item(0)->text().toStdString(), "Qi, ГДж(Гкал)");
  EXPECT_EQ(l->item(3)->text().toStdString(), "Pi, кгс/см2");
  l->clearSelection();
  l->item(3)->setSelected(true);
  d.btnMoveUpClick();
  EXPECT_EQ(l->item(2)->text().toStdString(), "Pi, кгс/см2");
  // The selection has to travel with the entry, because the next click acts on what is selected.
  // That is how two moves down take it from row 2 to row 4.
  EXPECT_TRUE(l->item(2)->isSelected());
  d.btnMoveDownClick();
  d.btnMoveDownClick();
  EXPECT_EQ(l->item(4)->text().toStdString(), "Pi, кгс/см2");
}

// The "Настройка" button goes with the template box: enabled for a built-in
// report of a kind with column templates, also when the caller asked for no
// settings (that only empties the template box).
TEST_F(ReportForms, SettingsButtonGoesWithTheTemplateBox) {
  // Kinds 18 and 5 have no column templates, so they stay disabled even on a built-in row. With a
  // built-in count of 0, rows 0 and 1 are still treated as built-in: row 1 is enabled and row 2 is
  // not.
  struct Case {
    int kind, builtIn;
    bool noSettings;
    int row;
    bool enabled;
  } cases[] = {
      {2, 2, false, 0, true}, {2, 2, true, 0, true},   {2, 2, true, 1, true},  {2, 2, true, 2, false},
      {2, 0, true, 1, true},  {2, 0, true, 2, false},  {18, 2, false, 0, false}, {5, 2, true, 0, false},
  };
  for (const Case& c : cases) {
    TFormCreateRep f(nullptr, c.kind, dir.path());
    std::vector<std::string> reports = {"A", "B", "Own"};
    f.BeginExecute({}, c.noSettings, c.builtIn, &reports);
    // Before FormShow a caller that asked for no settings sees the button disabled. Only after
    // FormShow does it follow the selected row.
    EXPECT_FALSE(f.btnRepParams->isEnabled() && c.noSettings) << c.kind;
    f.FormShow();
    f.lstRepForms->setCurrentRow(c.row);
    f.UpdateControls();
    EXPECT_EQ(f.btnRepParams->isEnabled(), c.enabled) << c.kind << " " << c.builtIn << " " << c.noSettings << " " << c.row;
    EXPECT_EQ(f.cbbRepParams->isEnabled(), c.enabled) << c.kind << " " << c.row;
    if (c.noSettings) EXPECT_EQ(f.cbbRepParams->count(), 1);
  }
}

// Moving the selection with the keys updates the controls as a click does.
TEST_F(ReportForms, KeysMoveTheSelectionLikeAClick) {
  TFormCreateRep f(nullptr, 2, dir.path());
  std::vector<std::string> reports = {"A", "B", "Own"};
  f.BeginExecute({}, false, 2, &reports);
  f.FormShow();
  ASSERT_EQ(f.lstRepForms->currentRow(), 0);
  // Sends the press straight to the list, so no window needs the focus. UpdateControls is not
  // called in this test: the dialog has to react by itself.
  auto key = [&](Qt::Key k) {
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(f.lstRepForms, &press);
  };
  struct Step {
    Qt::Key key;
    int row;
    bool pages, templates, own;
  } steps[] = {
      {Qt::Key_Down, 1, false, true, false},
      {Qt::Key_Down, 2, false, false, true},
      {Qt::Key_Home, 0, true, true, false},
  };
  // The steps run in order, each from the row the last one reached: 0 to 1, 1 to 2, then Home back
  // to 0.
  for (const Step& s : steps) {
    key(s.key);
    ASSERT_EQ(f.lstRepForms->currentRow(), s.row);
    EXPECT_EQ(f.chkCur->isEnabled(), s.pages) << s.row;
    EXPECT_EQ(f.chkFirstLast->isEnabled(), s.pages) << s.row;
    EXPECT_EQ(f.cbbRepParams->isEnabled(), s.templates) << s.row;
    EXPECT_EQ(f.actDelete->isEnabled(), s.own) << s.row;
  }
}

// A column file that cannot be written ends with the error box; the folder
// is not made and the dialog stays as it was.
TEST_F(ReportForms, SavingWithoutTheReportFolderFails) {
  // A second folder without "report" in it, since the one of the fixture already has it.
  TempDir bare;
  TFormSettingsFormReport d(nullptr, 2, bare.path());
  d.LoadDefaults();
  EXPECT_FALSE(d.SaveToFile("Форма"));
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0].text, "Невозможно сохранить настройки отчета");
  EXPECT_EQ(g_boxes[0].caption, "Ошибка");
  EXPECT_FALSE(fs::exists(bare.path() + "/report"));
  // The label takes the new name only when the file was written, so a failed save leaves the old
  // one.
  EXPECT_EQ(d.lbFormReport->text().toStdString(), "без имени");
}

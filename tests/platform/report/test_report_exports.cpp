// The exports the report preview offers beside printing (PDF, RTF, ODS,
// ODT) and e-mail through the desktop's mail program, offscreen.
#include <gtest/gtest.h>

#include <zip.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QToolBar>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "ReportTestUtil.h"
#include "TestEnv.h"
#include "platform/report/Report.h"
#include "platform/report/ReportRender.h"
#include "runtime/events/OperatorPrompt.h"

using namespace dortex::report;
namespace fs = std::filesystem;

namespace {

// An upright page followed by a lying one, so exports must start a second page. The two texts on
// the first page share a line and must become neighbouring cells or be parted by a tab. The
// ampersand is plain once loaded, so XML formats have to escape it again.
const char* kTwoPages = R"(<?xml version="1.0" encoding="UTF-8"?>
<report title="Теплопотребление">
 <page name="P1" width="210" height="297">
  <band type="ReportTitle" name="T1" height="10">
   <text name="A" left="0" top="0" width="60" height="8" text="Потребитель: Школа &amp; сад"/>
   <text name="B" left="100" top="0" width="40" height="8" text="12,5 ГДж"/>
  </band>
 </page>
 <page name="P2" width="297" height="210">
  <band type="ReportTitle" name="T2" height="10">
   <text name="C" left="0" top="0" width="60" height="8" text="Вторая страница"/>
  </band>
 </page>
</report>)";

// Opened as binary so the bytes arrive unchanged. A file that cannot be opened gives an empty
// string.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Returns the unpacked member. A missing archive or member gives a marker text, so the comparison
// in the test fails with a readable reason.
std::string ZipMember(const std::string& path, const char* name) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return "<no archive>";
  std::string out;
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat(z, name, 0, &st) == 0) {
    out.resize(st.size);
    zip_file_t* f = zip_fopen(z, name, 0);
    if (f) {
      zip_fread(f, out.data(), st.size);
      zip_fclose(f);
    }
  } else {
    out = "<no member>";
  }
  // Closes the archive without writing anything back.
  zip_discard(z);
  return out;
}

std::string g_path;  // the export's file the asker hands out
// Stands in for the file dialog and ignores its arguments. An empty path means that the user
// cancelled.
std::string AskPath(const std::string&, const std::string&, const std::string&) { return g_path; }

std::vector<dortex::BoxRequest> g_boxes;
// Records a message box and answers it at once, so no test waits for a click.
dortex::BoxAnswer KeepBox(const dortex::BoxRequest& r) {
  g_boxes.push_back(r);
  return dortex::BoxAnswer::Ok;
}

// Runs `inPreview` with the preview's window once it is up, then closes it.
void WithPreview(Report& r, const std::function<void(QWidget&)>& inPreview) {
  bool ran = false;
  QTimer timer;
  // The timer repeats because the window may not be up at the first tick. The flag is set before
  // inPreview is called, since inPreview may run events itself and the timer would then enter
  // again.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || ran) return;
    ran = true;
    inPreview(*w);
    w->close();
  });
  timer.start(20);
  // Blocks until the window is closed from the timer.
  ShowPreview(r);
  EXPECT_TRUE(ran);
}

// Waits for `done` while the events run; a time bound only catches a hang.
bool WaitFor(const std::function<bool()>& done) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > 20000) return false;
    // The end of the mail program and the layout of the window are both learned through events, so
    // sleeping alone would never make the condition true.
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Gives each test a freshly loaded two-page report and an empty directory. The file question and
// the message boxes go to the functions above, and all hooks are reset afterwards because they are
// global.
class ReportExports : public ::testing::Test {
 protected:
  void SetUp() override {
    TestApp();
    ASSERT_TRUE(report.LoadFromXml(kTwoPages)) << report.LastError();
    SetExportFileAsker(AskPath);
    dortex::SetBoxHandler(KeepBox);
    g_boxes.clear();
  }
  void TearDown() override {
    SetExportFileAsker(nullptr);
    SetMailProgram("");
    dortex::SetBoxHandler(nullptr);
  }
  // A mail program: a script that keeps its arguments and ends with `code`.
  std::string Mailer(int code) {
    const std::string script = dir / "mailer.sh";
    // Writes one line for each argument, so a test can tell how many there were. The stream closes
    // at the end of the statement, before the script can be run.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" << (dir / "args.txt") << "'\nexit "
                          << code << "\n";
    // Without the execute permission the script could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
    return script;
  }
  Report report;
  TempDir dir;
};

TEST_F(ReportExports, ThePreviewWritesEachExportItOffers) {
  struct Case {
    const char* action;
    const char* suffix;
    std::function<void(const std::string& file)> check;
  };
  // Actions are found by object name, and the suffix differs from case to case, so a file left by
  // one export cannot pass for another's.
  const Case cases[] = {
      {"actExportPdf", "pdf",
       [](const std::string& file) {
         const std::string text = PdfText(file);
         EXPECT_NE(text.find("Потребитель: Школа & сад"), std::string::npos) << text;
         EXPECT_NE(text.find("Вторая страница"), std::string::npos) << text;
       }},
      {"actExportRtf", "rtf",
       [](const std::string& file) {
         const std::string rtf = ReadFile(file);
         // The signature has to be at the very start, hence the search from position 0.
         EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u) << rtf;
         // "Школа": Ш is U+0428, ш... every Cyrillic letter as \uN?.
         EXPECT_NE(rtf.find("\\u1064?\\u1082?\\u1086?\\u1083?\\u1072? & \\u1089?\\u1072?\\u1076?\\tab 12,5 "
                            "\\u1043?\\u1044?\\u1078?\\par"),
                   std::string::npos)
             << rtf;
         EXPECT_NE(rtf.find("\\page"), std::string::npos);
         // Paper sizes are in twips, 1440 to the inch: 210 / 25.4 * 1440 = 11905.5 and 297 / 25.4
         // * 1440 = 16837.8, both rounded up.
         EXPECT_NE(rtf.find("\\paperw11906\\paperh16838"), std::string::npos) << rtf;
       }},
      {"actExportOds", "ods",
       [](const std::string& file) {
         EXPECT_EQ(ZipMember(file, "mimetype"), "application/vnd.oasis.opendocument.spreadsheet");
         const std::string content = ZipMember(file, "content.xml");
         // Each report page becomes a sheet of its own, and texts on one line become cells of one
         // row. "12,5 ГДж" stays a text because of its unit.
         EXPECT_NE(content.find("<table:table table:name=\"Страница 1\"><table:table-row>"
                                "<table:table-cell office:value-type=\"string\"><text:p>Потребитель: Школа &amp; сад"
                                "</text:p></table:table-cell><table:table-cell office:value-type=\"string\"><text:p>"
                                "12,5 ГДж</text:p></table:table-cell></table:table-row></table:table>"),
                   std::string::npos)
             << content;
         EXPECT_NE(content.find("<table:table table:name=\"Страница 2\">"), std::string::npos);
         EXPECT_NE(ZipMember(file, "META-INF/manifest.xml").find("opendocument.spreadsheet"), std::string::npos);
       }},
      {"actExportOdt", "odt",
       [](const std::string& file) {
         EXPECT_EQ(ZipMember(file, "mimetype"), "application/vnd.oasis.opendocument.text");
         EXPECT_NE(ZipMember(file, "content.xml").find("Вторая страница"), std::string::npos);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Set before the click, because the asker hands out this path while the action runs.
    g_path = dir / (std::string("report.") + c.suffix);
    WithPreview(report, [&](QWidget& preview) {
      QAction* a = preview.findChild<QAction*>(c.action);
      // A failed assertion leaves only the lambda; the window is still closed, and the check for
      // the file below then fails.
      ASSERT_NE(a, nullptr);
      a->trigger();
    });
    ASSERT_TRUE(fs::exists(g_path));
    c.check(g_path);
  }
  EXPECT_TRUE(g_boxes.empty());
}

// A number of the report goes to the spreadsheet as a number (its value in
// the spreadsheet's form beside the text the report shows); anything else as
// a text.
TEST(ReportOdsExport, NumbersGoAsNumbersOtherTextsAsTexts) {
  TestApp();
  struct Case {
    const char* text;
    char separator;
    const char* value;  // "": a text cell
  };
  // Spaces count as digit grouping only when they part full groups of three, so "1 23" and "1234
  // 567" stay texts. So do values with extra leading zeros, such as "00001234" or "01.02", which
  // would lose them as numbers. "3.068" is a number only if the point is the report's separator.
  const Case cases[] = {
      {"3,068", ',', "3.068"},     {"-12", ',', "-12"},        {"0", ',', "0"},
      {"1 234,5", ',', "1234.5"},  {"-0,25", ',', "-0.25"},    {",5", ',', "0.5"},
      {"3.068", '.', "3.068"},     {"3.068", ',', ""},         {"12,5 ГДж", ',', ""},
      {"01.02.2026", ',', ""},     {"01.02", '.', ""},         {"00001234", ',', ""},
      {"12:30", ',', ""},          {"1 23", ',', ""},          {"1234 567", ',', ""},
      {"-", ',', ""},              {"3,", ',', ""},            {"НС1", ',', ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.separator);
    PreparedReport prepared;
    prepared.decimalSeparator = c.separator;
    PreparedItem item;
    item.text = c.text;
    // A page built by hand, bypassing the template, so only the text and the separator decide the
    // kind of cell.
    prepared.pages.push_back({210, 297, {item}});
    const std::string file = dir / "cells.ods";
    ASSERT_TRUE(ExportOds(prepared, file));
    const std::string cell =
        *c.value ? std::string("<table:table-cell office:value-type=\"float\" office:value=\"") + c.value + "\">"
                 : std::string("<table:table-cell office:value-type=\"string\">");
    const std::string content = ZipMember(file, "content.xml");
    // The shown text is kept as it stands in both kinds of cell; only the attribute carries the
    // converted value.
    EXPECT_NE(content.find("<table:table-row>" + cell + "<text:p>" + c.text + "</text:p></table:table-cell>"),
              std::string::npos)
        << content;
  }
}

// The report's separator reaches the spreadsheet through the laid-out report.
TEST_F(ReportExports, TheOdsReadsNumbersWithTheReportsSeparator) {
  report.FindObject("B")->text = "3,068";
  const std::string file = dir / "report.ods";
  ASSERT_TRUE(ExportOds(report.Prepare(), file));
  EXPECT_NE(ZipMember(file, "content.xml")
                .find("<table:table-cell office:value-type=\"float\" office:value=\"3.068\"><text:p>3,068</text:p>"),
            std::string::npos);
  // Under the comma "3.068" would be a text cell, so a number here shows that Prepare took over
  // the changed separator.
  report.decimalSeparator = '.';
  report.FindObject("B")->text = "3.068";
  ASSERT_TRUE(ExportOds(report.Prepare(), file));
  EXPECT_NE(ZipMember(file, "content.xml")
                .find("<table:table-cell office:value-type=\"float\" office:value=\"3.068\"><text:p>3.068</text:p>"),
            std::string::npos);
}

// On a screen 1024 by 768 every export and the e-mail are one click away:
// none of them hides behind a tool bar's "more" button.
TEST_F(ReportExports, EveryExportIsOnAVisibleButtonAt1024By768) {
  WithPreview(report, [&](QWidget& preview) {
    preview.resize(1024, 768);
    preview.show();
    std::vector<std::string> names;
    // The names come from the preview's own list, so an export added there is checked without
    // changing this test.
    for (const PreviewExport& e : PreviewExports()) names.push_back(e.action);
    names.push_back("actMail");
    auto shown = [&](const std::string& name) {
      QAction* a = preview.findChild<QAction*>(QString::fromStdString(name));
      if (!a) return false;
      for (QToolBar* bar : preview.findChildren<QToolBar*>()) {
        // The result is null when the action is not on this bar. A button's geometry is relative
        // to its bar, so it can be compared with the bar's rectangle; one pushed behind "more" is
        // hidden or lies outside.
        QWidget* button = bar->widgetForAction(a);
        if (button && button->isVisible() && bar->rect().contains(button->geometry())) return true;
      }
      return false;
    };
    // Layout settles only after some events. The width is checked too, because a window may refuse
    // to shrink below its minimum, and the buttons would then fit for the wrong reason.
    EXPECT_TRUE(WaitFor([&] {
      return preview.width() <= 1024 && std::all_of(names.begin(), names.end(), shown);
    }));
    // Repeated for each name so that a failure says which button is missing.
    for (const std::string& name : names) EXPECT_TRUE(shown(name)) << name;
  });
}

TEST_F(ReportExports, ACancelledFileQuestionWritesNothing) {
  // An empty answer is a cancelled question: no file may appear and no box may complain.
  g_path.clear();
  WithPreview(report, [&](QWidget& preview) { preview.findChild<QAction*>("actExportPdf")->trigger(); });
  EXPECT_TRUE(fs::is_empty(dir.path()));
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(ReportExports, EMailHandsThePdfToTheMailProgramOrSaysWhyNot) {
  struct Case {
    std::string program;  // "": the script
    int code;
    std::string box;  // "": none
  };
  // The three outcomes are a program that succeeds, one that ends with code 4, and one that cannot
  // be found. The message names the script without its directory.
  const Case cases[] = {
      {"", 0, ""},
      {"", 4, "Почтовая программа (mailer.sh) не приняла отчет: код 4"},
      {"dortex-no-such-mailer", 0, "Почтовая программа не найдена (dortex-no-such-mailer): отчет не отправлен"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    g_boxes.clear();
    // The arguments of an earlier run would otherwise satisfy the wait below at once.
    fs::remove(dir / "args.txt");
    SetMailProgram(c.program.empty() ? Mailer(c.code) : c.program);
    WithPreview(report, [&](QWidget& preview) {
      QAction* mail = preview.findChild<QAction*>("actMail");
      ASSERT_NE(mail, nullptr);
      EXPECT_EQ(mail->text().toStdString(), "Отправить по e-mail");
      mail->trigger();
    });
    if (c.box.empty()) {
      // The shell creates the file before echo fills it, so existing is not enough; it must also
      // have some content.
      ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "args.txt") && fs::file_size(dir / "args.txt") > 0; }));
      std::istringstream args(ReadFile(dir / "args.txt"));
      std::string flag, file, rest;
      std::getline(args, flag);
      std::getline(args, file);
      EXPECT_EQ(flag, "--attach");
      EXPECT_EQ(fs::path(file).extension(), ".pdf");
      // The attached file is named after the report's title, followed by a space and a further
      // part that is not checked.
      EXPECT_EQ(fs::path(file).filename().string().rfind("Теплопотребление ", 0), 0u) << file;
      EXPECT_NE(PdfText(file).find("Вторая страница"), std::string::npos);
      // No third line means that exactly two arguments were passed.
      EXPECT_FALSE(std::getline(args, rest));
      // The PDF is still there after the hand-over, so the test deletes it.
      fs::remove(file);
      // The program ended well: nothing to tell.
      QApplication::processEvents();
      EXPECT_TRUE(g_boxes.empty());
    } else {
      // The failure is reported through events, possibly after the preview has closed, so it has
      // to be waited for.
      ASSERT_TRUE(WaitFor([&] { return !g_boxes.empty(); }));
      EXPECT_EQ(g_boxes[0].text, c.box);
      EXPECT_EQ(g_boxes[0].caption, "Ошибка");
      EXPECT_EQ(g_boxes[0].kind, dortex::BoxKind::Error);
    }
  }
}

}  // namespace

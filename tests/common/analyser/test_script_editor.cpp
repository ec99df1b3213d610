/*
 * Checks the stored form of the analyser's script and the window in which its three bodies are
 * edited. Joining puts each body into its own function between marker comments, splitting finds
 * the bodies again by these markers, and the window loads and stores the same form. Tests of the
 * window compile a body directly or through accept(), then read the outcome from LastError, the
 * current page and whether the window is still visible. They call TestApp() before they make the
 * editor, because Qt widgets need an application object.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextLayout>

#include "QtTestApp.h"
#include "common/analyser/ScriptEditor.h"
#include "common/analyser/TestScript.h"

using dortex::analyser::JoinTestScript;
using dortex::analyser::SplitTestScript;
using dortex::analyser::TestScriptBodies;

// The third body ends in a line comment without a line break, and joining adds one. Without it the
// closing "} //hour" would become part of that comment and the function would stay open. A body
// that already ends in a line break, like "a;\n", gets no second one.
TEST(TestScript, JoinsTheBodiesBetweenTheMarkers) {
  EXPECT_EQ(JoinTestScript({"a;\n", "", "log(\"x\"); // last"}),
            "void AnalizeCurrentParams()\n{ //current\na;\n} //current\n\n"
            "void AnalizeDayRecord()\n{ //day\n} //day\n\n"
            "void AnalizeHourRecord()\n{ //hour\nlog(\"x\"); // last\n} //hour\n{}");
}

TEST(TestScript, SplitGivesBackTheBodies) {
  // The bodies here end with a line break or are empty, which is why they come back unchanged; a
  // body without its last line break would return with one added.
  TestScriptBodies b{"int a = 1;\nlog(\"c\");\n", "log(\"d\");\n", ""};
  TestScriptBodies s = SplitTestScript(JoinTestScript(b));
  EXPECT_EQ(s.current, b.current);
  EXPECT_EQ(s.day, b.day);
  EXPECT_EQ(s.hour, b.hour);
  // A script without its markers gives empty bodies.
  TestScriptBodies e = SplitTestScript("{}");
  EXPECT_EQ(e.current + e.day + e.hour, "");
  // A missing closing marker: the rest of the text.
  EXPECT_EQ(SplitTestScript("{ //day\nlog(\"x\");").day, "log(\"x\");");
}

TEST(ScriptEditor, PagesMemosAndCaptions) {
  TestApp();
  TfrmScriptEditor ed;
  EXPECT_EQ(ed.windowTitle(), QString("Редактирование скриптов анализатора данных"));
  ASSERT_EQ(ed.pgcScripts->count(), 3);
  EXPECT_EQ(ed.pgcScripts->tabText(0), QString("Текущие параметры"));
  EXPECT_EQ(ed.pgcScripts->tabText(1), QString("Суточная запись"));
  EXPECT_EQ(ed.pgcScripts->tabText(2), QString("Часовая запись"));
  // The Tag of each memo equals the index of its page in pgcScripts.
  EXPECT_EQ(ed.synmCurrent->Tag, 0);
  EXPECT_EQ(ed.synmDay->Tag, 1);
  EXPECT_EQ(ed.synmHour->Tag, 2);
  EXPECT_GE(ed.minimumWidth(), 500);
  EXPECT_GE(ed.minimumHeight(), 400);
}

TEST(ScriptEditor, SyntaxErrorInSecondDailyLineShowsTheDailyPageAndRow) {
  TestApp();
  TfrmScriptEditor ed;
  ed.synmDay->setPlainText("log(\"first\");\nlog(\"second\") log(\"x\");\n");
  // Starts from another page, so that the change to page 1 can only come from CompileBody.
  ed.pgcScripts->setCurrentIndex(0);
  EXPECT_FALSE(ed.CompileBody(ed.synmDay));
  EXPECT_EQ(ed.pgcScripts->currentIndex(), 1);
  // Only the page changes: the caret stays where the operator left it.
  EXPECT_EQ(ed.synmDay->textCursor().position(), 0);
  EXPECT_TRUE(ed.LastError().startsWith("Ошибка: ")) << ed.LastError().toStdString();
  // Character 15 is where the second log begins: log("second") takes 13 characters and a blank
  // follows. The error is placed where the missing ';' was expected, counted from 1.
  EXPECT_TRUE(ed.LastError().endsWith("\n\nСтрока: 2, Cимвол: 15")) << ed.LastError().toStdString();
}

TEST(ScriptEditor, BodiesThatCompileAndThatDoNot) {
  TestApp();
  // An empty body is valid. Unknown functions, a call without its argument and an unclosed block
  // are all found by compiling alone, without a database or a run.
  struct Case {
    const char* body;
    bool compiles;
  } cases[] = {
      {"", true},
      {"if (val(\"c1_t1\") > 100) log(\"Температура \" + val(\"c1_t1\"));", true},
      {"double t = val(\"C1_T1\");\n// comment\nif (VarIsNull(t)) log('нет');", true},
      {"Undeclared(1);", false},
      {"log();", false},
      {"{", false},
  };
  for (const auto& c : cases) {
    // A new editor for each case, so that no error text or memo content carries over from the case
    // before.
    TfrmScriptEditor ed;
    ed.synmHour->setPlainText(QString::fromUtf8(c.body));
    EXPECT_EQ(ed.CompileBody(ed.synmHour), c.compiles) << c.body << ": " << ed.LastError().toStdString();
  }
}

TEST(ScriptEditor, OkChecksTheBodiesInOrderAndStaysOpenAtTheFirstError) {
  TestApp();
  TfrmScriptEditor ed;
  // Two bodies are wrong and the daily one is empty, which compiles. The first accept() must stop
  // at the current body, although the hourly page is in front and has an error as well.
  ed.synmCurrent->setPlainText("bad(;");
  ed.synmHour->setPlainText("\n\nalso bad");
  // The window has to be shown first, otherwise the later isVisible() checks would say nothing
  // about whether it closed.
  ed.show();
  ed.pgcScripts->setCurrentIndex(2);
  ed.accept();
  EXPECT_TRUE(ed.isVisible());
  EXPECT_EQ(ed.pgcScripts->currentIndex(), 0);
  EXPECT_TRUE(ed.LastError().contains("Строка: 1,")) << ed.LastError().toStdString();

  ed.synmCurrent->setPlainText("log(\"ok\");");
  ed.accept();
  EXPECT_TRUE(ed.isVisible());
  EXPECT_EQ(ed.pgcScripts->currentIndex(), 2);
  EXPECT_TRUE(ed.LastError().contains("Строка: 3,")) << ed.LastError().toStdString();

  ed.synmHour->clear();
  ed.accept();
  EXPECT_FALSE(ed.isVisible());
  EXPECT_EQ(ed.result(), QDialog::Accepted);
}

TEST(ScriptEditor, CancelClosesWithoutChecking) {
  TestApp();
  TfrmScriptEditor ed;
  ed.synmDay->setPlainText("not a script (");
  ed.show();
  ed.reject();
  EXPECT_FALSE(ed.isVisible());
  // An empty LastError shows that the broken daily body was not even compiled.
  EXPECT_TRUE(ed.LastError().isEmpty());
}

TEST(ScriptEditor, LoadAndStoreTheScriptForm) {
  TestApp();
  TfrmScriptEditor ed;
  std::string stored = JoinTestScript({"log(\"c\");\n", "", "int a;\na = 1;\n"});
  ed.LoadScript(stored);
  // Loading drops the last line break of a body, so the memo shows no empty line at its end.
  // Storing adds it again, and the result equals the loaded text exactly.
  EXPECT_EQ(ed.synmCurrent->toPlainText(), QString("log(\"c\");"));
  EXPECT_EQ(ed.synmDay->toPlainText(), QString(""));
  EXPECT_EQ(ed.synmHour->toPlainText(), QString("int a;\na = 1;"));
  EXPECT_EQ(ed.StoredScript(), stored);
  // An empty script: three empty functions with their markers and "{}".
  ed.LoadScript("");
  EXPECT_EQ(ed.StoredScript(),
            "void AnalizeCurrentParams()\n{ //current\n} //current\n\n"
            "void AnalizeDayRecord()\n{ //day\n} //day\n\n"
            "void AnalizeHourRecord()\n{ //hour\n} //hour\n{}");
}

TEST(ScriptEditor, HighlightsKeywordsTextsAndComments) {
  TestApp();
  TfrmScriptEditor ed;
  ed.synmDay->setPlainText("IF (x) log(\"text\"); // note\n/* a\nb */ int y;");
  ed.show();
  ed.grab();  // paints the memo and its gutter
  // Looks in the layout of the text block, where a syntax highlighter leaves its formats; the
  // formats of the document itself do not contain them. Gives a default format when no range
  // covers the position.
  auto formatAt = [&](int blockNo, int pos) {
    QTextBlock block = ed.synmDay->document()->findBlockByNumber(blockNo);
    for (const QTextLayout::FormatRange& r : block.layout()->formats()) {
      if (pos >= r.start && pos < r.start + r.length) return r.format;
    }
    return QTextCharFormat();
  };
  // Positions count from 0 within a line. In the first line "text" has its quotes at 11 and 16, so
  // 12 lies inside it, and 21 is the second slash of the comment. The upper case IF checks that
  // keywords are found in either case.
  EXPECT_EQ(formatAt(0, 0).fontWeight(), QFont::Bold);                  // IF
  EXPECT_EQ(formatAt(0, 12).foreground().color(), QColor(0, 0, 128));   // "text"
  EXPECT_FALSE(formatAt(0, 12).fontItalic());
  EXPECT_TRUE(formatAt(0, 21).fontItalic());                            // // note
  EXPECT_TRUE(formatAt(1, 0).fontItalic());                             // /* a
  EXPECT_TRUE(formatAt(2, 0).fontItalic());                             // b */
  EXPECT_EQ(formatAt(2, 5).fontWeight(), QFont::Bold);                  // int
  EXPECT_NE(formatAt(0, 4).fontWeight(), QFont::Bold);                  // x
  EXPECT_EQ(ed.synmDay->font().family(), QString("Courier New"));
  EXPECT_EQ(ed.synmDay->font().pixelSize(), 13);
}

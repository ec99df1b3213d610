#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>

#include "DialogTestUtil.h"
#include "common/ui/FormErr.h"
#include "common/ui/SimpleProgress.h"

namespace {

TEST(FormErr, PlainTextWithNoLinesShowsAnEmptyModalMemo) {
  TestApp();
  TFormErr dlg;
  bool checked = false;
  WhenShown([&] {
    EXPECT_TRUE(dlg.isModal());
    EXPECT_TRUE(dlg.Memo->isVisible());
    EXPECT_FALSE(dlg.ScrollBox->isVisible());
    EXPECT_TRUE(dlg.Memo->toPlainText().isEmpty());
    checked = true;
    dlg.accept();
  });
  dlg.Memo->setPlainText("left over");
  dlg.ShowText("Журнал событий обмена", {});
  EXPECT_TRUE(checked);
  EXPECT_EQ(dlg.windowTitle(), "Журнал событий обмена");
}

TEST(FormErr, PlainTextShowsEveryLine) {
  TestApp();
  TFormErr dlg;
  WhenShown([&] { dlg.accept(); });
  dlg.ShowText("x", {"first", "", "third"});
  EXPECT_EQ(dlg.Memo->toPlainText(), "first\n\nthird");
}

TEST(FormErr, HtmlTurnsLineFeedsAndSpacedLessThanIntoMarkup) {
  TestApp();
  TFormErr dlg;
  bool checked = false;
  WhenShown([&] {
    EXPECT_TRUE(dlg.ScrollBox->isVisible());
    EXPECT_FALSE(dlg.Memo->isVisible());
    checked = true;
    dlg.accept();
  });
  dlg.ShowHtml("Настройки", "a < b\nc");
  EXPECT_TRUE(checked);
  EXPECT_EQ(dlg.HTLabel->text(), "a &lt; b<br>c");
  QTextDocument doc;
  doc.setHtml(dlg.HTLabel->text());
  EXPECT_EQ(doc.toPlainText(), "a < b\nc");
  // Without a blank on both sides the sign is passed on unchanged.
  EXPECT_EQ(TFormErr::HtmlOf("a<b"), "a<b");
  EXPECT_EQ(TFormErr::HtmlOf("a <b"), "a <b");
}

TEST(TfrmSimpleProgress, StepsStopAtTheMaximum) {
  TestApp();
  TfrmSimpleProgress p;
  p.Init(0, 3, "", "Экспорт приборов", 2);
  EXPECT_EQ(p.windowTitle(), "Экспорт приборов");
  std::vector<int> seen{p.GetPosition()};
  for (int i = 0; i < 3; ++i) {
    p.StepIt();
    seen.push_back(p.GetPosition());
  }
  EXPECT_EQ(seen, (std::vector<int>{0, 2, 3, 3}));
}

TEST(TfrmSimpleProgress, ShowingAgainClearsCancel) {
  TestApp();
  TfrmSimpleProgress p;
  p.Init(0, 5, "", "", 1);
  p.show();
  p.btnCancel->click();
  EXPECT_TRUE(p.IsCancelled());
  p.StepIt();
  EXPECT_TRUE(p.IsCancelled());  // the window stays open until the caller closes it
  EXPECT_TRUE(p.isVisible());
  p.hide();
  p.show();
  EXPECT_FALSE(p.IsCancelled());
  p.hide();
}

}  // namespace

/*
 * Checks the text window and the progress window. The text window's ShowText and ShowHtml block,
 * so the action that closes it is queued beforehand. The progress window is shown without
 * blocking, and the tests play the part of the working caller: they step it, ask whether it was
 * cancelled, and hide it. Cancelling sets a state that the caller polls; it does not close the
 * window.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTextDocument>

#include <string>

#include "DialogTestUtil.h"
#include "common/ui/FormErr.h"
#include "common/ui/SimpleProgress.h"

namespace {

TEST(FormErr, PlainTextWithNoLinesShowsAnEmptyModalMemo) {
  TestApp();
  TFormErr dlg;
  // Set inside the modal loop, to prove that the queued checks really ran.
  bool checked = false;
  WhenShown([&] {
    EXPECT_TRUE(dlg.isModal());
    EXPECT_TRUE(dlg.Memo->isVisible());
    EXPECT_FALSE(dlg.ScrollBox->isVisible());
    EXPECT_TRUE(dlg.Memo->toPlainText().isEmpty());
    checked = true;
    dlg.accept();
  });
  // Old text must be replaced even when the new list of lines is empty.
  dlg.Memo->setPlainText("left over");
  dlg.ShowText("Журнал событий обмена", {});
  EXPECT_TRUE(checked);
  EXPECT_EQ(dlg.windowTitle(), "Журнал событий обмена");
}

TEST(FormErr, PlainTextShowsEveryLine) {
  TestApp();
  TFormErr dlg;
  WhenShown([&] { dlg.accept(); });
  // The empty entry must keep its place, giving two line feeds in a row.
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
  EXPECT_EQ(TFormErr::HtmlOf("a < b\nc"), "a &lt; b<br>c");
  // Looks for the converted text inside the label, so markup placed around it is allowed.
  EXPECT_TRUE(dlg.HTLabel->text().contains("a &lt; b<br>c")) << dlg.HTLabel->text().toStdString();
  // Rendering the markup back to plain text must give the input again, which shows the escaping
  // loses nothing.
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
  // Range 0 to 3 with a step of 2: the positions run 0, 2, then 3 instead of 4, and stay at 3.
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
  // A caller that hides and shows the window starts a new run, so the earlier cancel must not end
  // it at once.
  p.hide();
  p.show();
  EXPECT_FALSE(p.IsCancelled());
  p.hide();
}

// Lets events run until `done` holds (at most a few seconds, against a hang).
template <class F>
bool Until(F done) {
  // Processes events in slices of up to 20 ms. The condition is evaluated once more on return, so
  // the result is its current state even after the time limit.
  QElapsedTimer t;
  t.start();
  while (!done() && t.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

TEST(TfrmSimpleProgress, TheLabelKeepsTheCallersText) {
  TestApp();
  struct Case {
    QString text;
  } cases[] = {{""}, {"Инициализация"}};
  // Stepping must leave the label alone, whether the caller's text is empty or not.
  for (const Case& c : cases) {
    TfrmSimpleProgress p;
    p.Init(0, 4, c.text, "Экспорт приборов", 1);
    p.show();
    p.StepIt();
    p.StepIt();
    EXPECT_EQ(p.lblText->text(), c.text);
    p.hide();
  }
}

TEST(TfrmSimpleProgress, ACancelPressedBeforeAQuestionOutlastsIt) {
  TestApp();
  TfrmSimpleProgress p;
  p.Init(0, 3, "Инициализация", "Проверка соединения с БД", 1);
  p.show();
  p.btnCancel->click();
  // A question comes up before the caller looks again: the window steps
  // aside while it is open and comes back after it.
  QDialog question;
  question.setModal(true);
  bool asideWhileAsked = false;
  // Fires inside question.exec(); the question is also the timer's context object, so the call is
  // dropped if the question is gone.
  QTimer::singleShot(0, &question, [&] {
    asideWhileAsked = !p.isVisible();
    question.reject();
  });
  question.exec();
  EXPECT_TRUE(asideWhileAsked);
  // The window comes back through the event loop, not before exec() returns, so the test has to
  // wait for it.
  ASSERT_TRUE(Until([&] { return p.isVisible(); }));
  // This return must keep the cancel, unlike a hide and show by the caller, or the operator's
  // click would be lost.
  EXPECT_TRUE(p.IsCancelled());
  p.hide();
}

TEST(TfrmSimpleProgress, EscapeAndTheCloseButtonCancelAndTheWindowStays) {
  TestApp();
  for (const char* how : {"Esc", "close"}) {
    TfrmSimpleProgress p;
    p.Init(0, 3, "", "Экспорт приборов", 1);
    p.show();
    // Compared as a std::string, since == on two char pointers compares addresses.
    if (std::string(how) == "Esc") {
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      // Sent straight to the window, so the test does not depend on which window has the focus.
      QApplication::sendEvent(&p, &esc);
    } else {
      p.close();
    }
    EXPECT_TRUE(p.IsCancelled()) << how;
    EXPECT_TRUE(p.isVisible()) << how;  // until the caller closes it
    p.hide();
  }
}

}  // namespace

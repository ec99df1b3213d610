/*
 * Checks that work handed over by a worker thread is done in the GUI thread: posted messages reach
 * the callback in order, and a worker's question brings its answer back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QThread>
#include <QAbstractButton>

#include <atomic>
#include <thread>
#include <vector>

#include "QtTestApp.h"
#include "runtime/events/OperatorPrompt.h"
#include "platform/gui/GuiEvents.h"

TEST(QtMessageSink, PostsFromWorkerThreadsArriveInTheGuiThreadInOrder) {
  TestApp();
  std::vector<intptr_t> seen;
  Qt::HANDLE guiThread = QThread::currentThreadId();
  bool allInGui = true;
  dortex::QtMessageSink sink([&](const Message& m) {
    allInGui = allInGui && QThread::currentThreadId() == guiThread;
    seen.push_back(m.lparam);
  });
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) sink.Post(1126, 0, i);
  });
  // With the worker finished, one pass of event handling must deliver all 100 messages.
  worker.join();
  QCoreApplication::processEvents();
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_TRUE(allInGui);
}

TEST(GuiHandlers, WorkerQuestionIsAskedInTheGuiThreadAndAnswered) {
  TestApp();
  dortex::InstallGuiHandlers();
  // Answer the box as soon as it shows.
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->button(QMessageBox::Yes)->click();
  });
  // The timer repeats: ticks before the box is visible do nothing, a later one clicks Yes.
  timer.start(10);
  // Neither Cancel here nor the default No can pass for the expected Yes.
  dortex::BoxAnswer answer = dortex::BoxAnswer::Cancel;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    dortex::BoxRequest r;
    r.text = "Зарегистрировать новый прибор?";
    r.caption = "Подтвердите";
    r.buttons = dortex::BoxButtons::YesNo;
    r.defaultAnswer = dortex::BoxAnswer::No;
    answer = dortex::ShowBox(r);
    // Ends the GUI thread's event loop below; joining before that would block the thread that has
    // to show the box.
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  worker.join();
  EXPECT_EQ(answer, dortex::BoxAnswer::Yes);
  dortex::SetBoxHandler(nullptr);
}

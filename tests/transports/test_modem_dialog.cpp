// The dialling dialog and the modem chooser, offscreen, with the call's
// notifications delivered in the GUI thread.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QGroupBox>
#include <QListWidget>
#include <QPointer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <QThread>
#include <QTimer>

#include <functional>
#include <memory>
#include <thread>

#include "ModemDialogs.h"
#include "QtTestApp.h"
#include "TestEnv.h"
#include "TransportLoader.h"
#include "platform/gui/GuiEvents.h"
#include "platform/gui/WindowFit.h"
#include "platform/tapi/Tapi.h"
#include "sim/FakeModem.h"

namespace {

using dortex::modem::TDialingProcess;
using dortex::modem::TSelectModem;
using dortex::tapi::TTapi;
using dortex::tapi::TTapiConnection;
using sim::FakeModem;

class ModemDialogs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestApp(); }

  ModemDialogs() {
    for (int i = 1; i <= 2; ++i) {
      const std::string key = std::string(dortex::tapi::kModemsKey) + "\\" + std::to_string(i);
      settings.store().WriteString(key, "Name", i == 1 ? "Modem A" : "Modem B");
      settings.store().WriteString(key, "Port", "COM3" + std::to_string(i));
      settings.store().WriteString(dortex::kPortsKey, "COM3" + std::to_string(i), modem.SlavePath());
    }
    tapi = std::make_unique<TTapi>();
    tapi->guardMs = 50;
    sink = std::make_unique<dortex::QtMessageSink>([this](const Message& m) {
      EXPECT_EQ(QThread::currentThread(), qApp->thread());
      tapi->Dispatch(m);
    });
    tapi->SetNotifySink(sink.get());
  }
  ~ModemDialogs() override { tapi->SetNotifySink(nullptr); }

  // Runs the GUI thread's events until the condition holds (at most ms).
  static bool PumpUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  TestSettings settings;
  FakeModem modem;
  std::unique_ptr<TTapi> tapi;
  std::unique_ptr<dortex::QtMessageSink> sink;
};

void SendEscape(QWidget* w) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
}

// The dialog dials when it is first shown and drops the call and dials anew
// whenever it becomes the active window again after another one was.
TEST_F(ModemDialogs, DialsAtShowingAndAgainAtEveryReturn) {
  TTapiConnection* c = new TTapiConnection(tapi.get());
  c->PhoneNumber = "5551234";
  TDialingProcess dialog(nullptr, 0, c);
  EXPECT_EQ(dialog.windowTitle(), QString::fromUtf8("Установка соединения"));
  EXPECT_EQ(dialog.GroupBox1->title(), QString::fromUtf8(" Статус соединения "));
  EXPECT_EQ(dialog.btnRedial->text(), QString::fromUtf8("Повтор"));
  EXPECT_EQ(dialog.btnCancel->text(), QString::fromUtf8("Отмена"));
  modem.SetDialResult(FakeModem::DialResult::kSilence);
  dialog.show();
  ASSERT_TRUE(PumpUntil([&] { return c->State() == 1 && modem.DialCount() == 1; }));
  // An activation that follows no other window is the same one.
  QEvent activate(QEvent::WindowActivate), deactivate(QEvent::WindowDeactivate);
  QCoreApplication::sendEvent(&dialog, &activate);
  QCoreApplication::processEvents();
  EXPECT_EQ(modem.DialCount(), 1);
  // Another window was active: coming back drops the call and dials again.
  modem.SetDialResult(FakeModem::DialResult::kConnect, 300);
  QWidget other;
  other.show();
  QCoreApplication::sendEvent(&dialog, &deactivate);
  QCoreApplication::sendEvent(&dialog, &activate);
  ASSERT_TRUE(PumpUntil([&] { return dialog.result() == dortex::modem::kResultOk; }));
  EXPECT_EQ(c->State(), 2);
  EXPECT_EQ(modem.DialCount(), 2);
  const QString memo = dialog.Memo1->toPlainText();
  EXPECT_TRUE(memo.contains(QString::fromUtf8("Линия готова"))) << memo.toStdString();
  EXPECT_TRUE(memo.contains(QString::fromUtf8("Набор номера 5551234"))) << memo.toStdString();
  EXPECT_TRUE(memo.contains(QString::fromUtf8("Соединение установлено"))) << memo.toStdString();
  dialog.Detach();
  delete c;
}

// A status line goes in at the caret of the memo.
TEST_F(ModemDialogs, StatusLinesGoInAtTheCaret) {
  TTapiConnection* c = new TTapiConnection(tapi.get());
  TDialingProcess dialog(nullptr, 0, c);
  dialog.AddStatusLine(QString::fromUtf8("Линия готова"));
  dialog.AddStatusLine(QString::fromUtf8("Ожидание ответа"));
  QTextCursor caret = dialog.Memo1->textCursor();
  caret.movePosition(QTextCursor::Start);
  dialog.Memo1->setTextCursor(caret);
  dialog.AddStatusLine(QString::fromUtf8("Пауза"));
  const QStringList lines = dialog.Memo1->toPlainText().split(QChar(0x0A));
  // One line per status text, each ended by its line break.
  EXPECT_EQ(lines, QStringList({QString::fromUtf8("Пауза"), QString::fromUtf8("Линия готова"),
                                QString::fromUtf8("Ожидание ответа"), QString()}))
      << dialog.Memo1->toPlainText().toStdString();
  dialog.Detach();
  delete c;
}

TEST_F(ModemDialogs, BusyLineLetsTheOperatorRedial) {
  TTapiConnection* c = new TTapiConnection(tapi.get());
  c->PhoneNumber = "777";
  TDialingProcess dialog(nullptr, 1, c);
  modem.SetDialResult(FakeModem::DialResult::kBusy);
  dialog.show();
  ASSERT_TRUE(PumpUntil([&] { return dialog.btnRedial->isEnabled() && modem.DialCount() == 1; }));
  const QString memo = dialog.Memo1->toPlainText();
  EXPECT_TRUE(memo.contains(QString::fromUtf8("Линия занята"))) << memo.toStdString();
  EXPECT_TRUE(memo.contains(QString::fromUtf8("Соединение разорвано"))) << memo.toStdString();
  EXPECT_FALSE(dialog.btnCancel->isEnabled());
  EXPECT_EQ(c->State(), 0);
  // Esc is the Cancel key: with the button disabled it does nothing.
  SendEscape(&dialog);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), 0);
  modem.SetDialResult(FakeModem::DialResult::kConnect);
  dialog.btnRedial->click();
  ASSERT_TRUE(PumpUntil([&] { return dialog.result() == dortex::modem::kResultOk; }));
  EXPECT_EQ(modem.DialCount(), 2);
  dialog.Detach();
  delete c;
}

TEST_F(ModemDialogs, CancelHangsUp) {
  TTapiConnection* c = new TTapiConnection(tapi.get());
  c->PhoneNumber = "1";
  TDialingProcess dialog(nullptr, 0, c);
  modem.SetDialResult(FakeModem::DialResult::kSilence);
  dialog.show();
  ASSERT_TRUE(PumpUntil([&] { return modem.DialCount() == 1; }));
  dialog.btnCancel->click();
  EXPECT_EQ(dialog.result(), dortex::modem::kResultCancel);
  EXPECT_EQ(c->State(), 0);
  EXPECT_EQ(c->CommHandle(), nullptr);
  dialog.Detach();
  delete c;
}

// Esc presses "Отмена" while it is enabled: the call is dropped.
TEST_F(ModemDialogs, EscapeWhileDiallingHangsUp) {
  TTapiConnection* c = new TTapiConnection(tapi.get());
  c->PhoneNumber = "1";
  TDialingProcess dialog(nullptr, 0, c);
  modem.SetDialResult(FakeModem::DialResult::kSilence);
  dialog.show();
  ASSERT_TRUE(PumpUntil([&] { return modem.DialCount() == 1 && dialog.btnCancel->isEnabled(); }));
  SendEscape(&dialog);
  EXPECT_EQ(dialog.result(), dortex::modem::kResultCancel);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(c->State(), 0);
  dialog.Detach();
  delete c;
}

TEST_F(ModemDialogs, ChooserListsTheModemsAndCancelChoosesNone) {
  TSelectModem chooser;
  EXPECT_EQ(chooser.windowTitle(), QString::fromUtf8("Выбор модема"));
  QTimer::singleShot(0, &chooser, [&] {
    EXPECT_EQ(chooser.ListBox1->count(), 2);
    EXPECT_EQ(chooser.ListBox1->item(1)->text(), QString::fromUtf8("Modem B"));
    chooser.ListBox1->setCurrentRow(1);
    chooser.ListBox1Click();
    EXPECT_EQ(chooser.SelectedIndex, 1);
    chooser.btnCancel->click();
  });
  EXPECT_EQ(chooser.Execute(tapi.get()), dortex::modem::kResultCancel);
  EXPECT_EQ(chooser.SelectedIndex, -1);
  QTimer::singleShot(0, &chooser, [&] {
    chooser.ListBox1->setCurrentRow(0);
    chooser.ListBox1Click();
    chooser.btnSelect->click();
  });
  EXPECT_EQ(chooser.Execute(tapi.get()), dortex::modem::kResultOk);
  EXPECT_EQ(chooser.SelectedIndex, 0);
}

// Both windows keep their client area of 272 x 226, cannot be resized, and
// open in the middle of the screen whatever window opens them, as every
// window of the program is placed.
TEST_F(ModemDialogs, BothWindowsHaveTheirFixedSizeInTheMiddleOfTheScreen) {
  QObject placing;
  dortex::FitWindowsOnShow(&placing);
  QWidget owner;
  owner.setGeometry(10, 10, 300, 200);  // away from the middle of the screen
  owner.show();
  TTapiConnection* c = new TTapiConnection(tapi.get());
  c->PhoneNumber = "5551234";
  modem.SetDialResult(FakeModem::DialResult::kSilence);
  TDialingProcess dialling(&owner, 0, c);
  TSelectModem chooser(&owner);
  for (QDialog* d : std::initializer_list<QDialog*>{&chooser, &dialling}) {
    SCOPED_TRACE(d->windowTitle().toStdString());
    d->show();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(d->size(), QSize(272, 226));
    EXPECT_EQ(d->minimumSize(), QSize(272, 226));
    EXPECT_EQ(d->maximumSize(), QSize(272, 226));
    const QPoint middle = dortex::AvailableArea(d).center();
    EXPECT_LT((d->frameGeometry().center() - middle).manhattanLength(), 4);
    d->hide();
  }
  dialling.Detach();
  delete c;
}

// Esc is "Отмена": no modem. Closing the window by its frame keeps the
// modem clicked last.
TEST_F(ModemDialogs, ChooserEscapeChoosesNoneClosingKeepsTheClickedModem) {
  TSelectModem chooser;
  struct Case {
    const char* name;
    std::function<void()> close;
    int result;
    int selected;
  } cases[] = {
      {"Esc", [&] { SendEscape(&chooser); }, dortex::modem::kResultCancel, -1},
      {"window closed", [&] { chooser.close(); }, dortex::modem::kResultCancel, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTimer::singleShot(0, &chooser, [&] {
      chooser.ListBox1->setCurrentRow(1);
      chooser.ListBox1Click();
      c.close();
    });
    EXPECT_EQ(chooser.Execute(tapi.get()), c.result);
    EXPECT_EQ(chooser.SelectedIndex, c.selected);
  }
}

// The library in a GUI process: the chooser and the dialling dialog are
// shown by OpenChannel itself.
TEST_F(ModemDialogs, OpenChannelWithTheWindows) {
  LoadedTransport lib("Modem");
  stModemOpenParams p;
  p.PhoneNumber = "123";
  p.Timeout = 500;
  p.ModemName = "";
  // Two modems, no name: the chooser; its "Отмена" places no call.
  QTimer::singleShot(200, [] {
    auto* chooser = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(chooser->windowTitle(), QString::fromUtf8("Выбор модема"));
    for (QPushButton* b : chooser->findChildren<QPushButton*>())
      if (b->text() == QString::fromUtf8("Отмена")) b->click();
  });
  auto e = Thrown([&] { lib.ks.OpenChannel(&p); });
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(e->code, jq::kNotConnected);
  EXPECT_EQ(e->text, "Соединение не установлено");
  EXPECT_EQ(modem.DialCount(), 0);

  // A named modem: the dialling dialog at once; it closes on the connection.
  p.ModemName = "Modem B";
  modem.SetDevice(sim::EchoAnswer());
  ChannelHandle h = lib.ks.OpenChannel(&p);
  EXPECT_EQ(modem.DialCount(), 1);
  const uint8_t data[2] = {4, 5};
  EXPECT_NE(lib.ks.WriteBuffer(h, data, 2), 0);
  uint8_t buf[2];
  EXPECT_NE(lib.ks.ReadBuffer(h, buf, 2), 0);
  EXPECT_EQ(sim::Bytes(buf, buf + 2), (sim::Bytes{4, 5}));
  lib.ks.CloseChannel(h);
}

}  // namespace

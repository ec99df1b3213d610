// Where the program's windows open and what they show: wholly inside the
// screen's available area, their whole title, and the always-on-top
// progress windows out of the way while the operator is asked something.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPaintEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QtTestApp.h"
#include "platform/gui/WindowFit.h"

namespace {

using dortex::AvailableArea;
using dortex::TitleFont;
using dortex::TitleRoom;

// The fitting of the program, once for the test program.
void Fitting() {
  static QObject* owner = [] {
    TestApp();
    auto* o = new QObject(qApp);
    dortex::FitWindowsOnShow(o);
    return o;
  }();
  (void)owner;
}

// Handles events until the program's deferred fitting has run.
void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

std::string Rect(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

// What the operator would miss of a shown window: parts off the screen, a
// cut title.
std::string Missing(const QWidget* w) {
  std::string out;
  const QRect area = AvailableArea(w), frame = w->frameGeometry();
  if (!area.contains(frame)) out += "at " + Rect(frame) + " outside " + Rect(area) + "; ";
  const int text = QFontMetrics(TitleFont()).horizontalAdvance(w->windowTitle());
  if (text > TitleRoom(w)) out += "title " + std::to_string(text) + " px in " + std::to_string(TitleRoom(w)) + " px";
  return out;
}

struct PlaceCase {
  const char* name;
  // Makes the window (its owner, when it has one, is `owner`), as its code
  // would before showing it.
  std::function<QWidget*(QWidget* owner)> make;
};
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class WindowPlace : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(WindowPlace, OpensWhollyOnTheScreenWithItsWholeTitle) {
  Fitting();
  const QRect area = AvailableArea(nullptr);
  // The main window high on the screen: a tall dialog centred on it would
  // reach above the screen.
  QWidget owner;
  owner.setWindowTitle("Дортекс");
  owner.setGeometry(area.x() + 20, area.y() + 30, area.width() / 2, 120);
  owner.show();
  Settle();
  QWidget* w = GetParam().make(&owner);
  std::unique_ptr<QWidget> own(w->parentWidget() ? nullptr : w);
  w->show();
  Settle();
  EXPECT_EQ(Missing(w), "") << GetParam().name;
  EXPECT_GT(w->width(), 0);
  w->hide();
  if (!own) delete w;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowPlace,
    ::testing::Values(
        PlaceCase{"TallDialogOverALowOwner",
                  [](QWidget* owner) {
                    auto* d = new QDialog(owner);
                    d->setWindowTitle("Сохранить как");
                    d->resize(500, AvailableArea(owner).height() - 60);
                    return d;
                  }},
        PlaceCase{"DataWindowPlacedBelowTheScreen",
                  [](QWidget* owner) {
                    auto* w = new QWidget(owner, Qt::Window);
                    w->setWindowTitle("Данные прибора");
                    const QRect a = AvailableArea(owner);
                    w->setGeometry(a.x() + 10, a.y() + a.height() * 2 / 5, 1024, 720);
                    return w;
                  }},
        PlaceCase{"WindowLargerThanTheScreenEvenAtItsMinimum",
                  [](QWidget*) {
                    auto* w = new QWidget(nullptr, Qt::Window);
                    w->setWindowTitle("Просмотр отчёта");
                    const QSize big = AvailableArea(nullptr).size() + QSize(200, 200);
                    w->setMinimumSize(big);
                    w->move(AvailableArea(nullptr).topLeft() + QPoint(0, 268));
                    return w;
                  }},
        PlaceCase{"ProgressWindowWithALongPhase",
                  [](QWidget*) {
                    auto* w = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
                    w->setProperty("fitToContent", true);
                    (new QVBoxLayout(w))->addWidget(new QLabel("Прошло времени: 00:00:01"));
                    w->setWindowTitle("Обмен данными");
                    w->adjustSize();
                    w->setWindowTitle("Чтение часового архива за период");
                    return w;
                  }},
        PlaceCase{"ProgressWindowWhoseTitleGrowsWhileShown",
                  [](QWidget*) {
                    auto* w = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
                    w->setProperty("fitToContent", true);
                    w->setWindowTitle("Обмен");
                    w->resize(120, 40);
                    QTimer::singleShot(0, w, [w] { w->setWindowTitle("Сохранение в базе данных"); });
                    return w;
                  }}),
    [](const ::testing::TestParamInfo<PlaceCase>& i) { return std::string(i.param.name); });

// A progress window whose title grows while it is shown widens about its
// middle: opened centred on its owner, it stays centred.
TEST(WindowPlace, AProgressWindowWideningForItsTitleStaysCentred) {
  Fitting();
  const QRect area = AvailableArea(nullptr);
  QWidget owner;
  owner.setWindowTitle("Дортекс");
  owner.setGeometry(area.x() + 100, area.y() + 80, 800, 600);
  owner.show();
  Settle();
  QWidget w(&owner, Qt::Window | Qt::WindowStaysOnTopHint);
  w.setProperty("fitToContent", true);
  (new QVBoxLayout(&w))->addWidget(new QLabel("Прошло времени: 00:00:01"));
  w.setWindowTitle("Обмен данными");
  w.show();
  Settle();
  const auto middle = [&w] { return QRect(w.pos(), w.size().grownBy(dortex::FrameMargins(&w))).center(); };
  const QPoint before = middle();
  const int widthBefore = w.width();
  w.setWindowTitle("Считывание часового архива прибора за выбранный период");
  Settle();
  ASSERT_GT(w.width(), widthBefore);
  EXPECT_LE((middle() - before).manhattanLength(), 1)
      << Rect(QRect(before, QSize(1, 1))) << " -> " << Rect(QRect(middle(), QSize(1, 1)));
  w.hide();
}

// A dialog that opens over one window and is to be centred on another
// (the connection editor over the scheduler, in the middle of the main
// window): the middle of the window its property names, while that shows;
// else the middle of its owner.
TEST(WindowPlace, ADialogCentresOnTheWindowItNames) {
  Fitting();
  const QRect area = AvailableArea(nullptr);
  QWidget main, other;
  main.setWindowTitle("Дортекс");
  other.setWindowTitle("Планировщик");
  main.setGeometry(area.x() + 10, area.y() + 40, area.width() / 2 - 20, area.height() / 2);
  other.setGeometry(area.x() + area.width() / 2 + 10, area.y() + area.height() / 2, area.width() / 2 - 20,
                    area.height() / 2 - 40);
  main.show();
  other.show();
  Settle();
  for (bool mainShown : {true, false}) {
    SCOPED_TRACE(mainShown ? "main window shown" : "main window hidden");
    main.setVisible(mainShown);
    Settle();
    QDialog d(&other);
    d.setWindowTitle("Параметры считывания");
    d.resize(200, 120);
    d.setProperty("centreOver", QVariant::fromValue<QObject*>(&main));
    d.show();
    Settle();
    const QPoint want = (mainShown ? main.frameGeometry() : other.frameGeometry()).center();
    EXPECT_LE((d.frameGeometry().center() - want).manhattanLength(), 4)
        << Rect(d.frameGeometry()) << " over " << Rect(mainShown ? main.frameGeometry() : other.frameGeometry());
    d.hide();
  }
}

// A message box as each of its callers shows it: its own sizing, the title
// bar's needs added.
TEST(WindowPlace, MessageBoxesShowTheirWholeTitle) {
  Fitting();
  for (const char* title : {"Предупреждение", "Информация", "Подтвердите", "Ошибка"}) {
    QMessageBox box(QMessageBox::Warning, title, "Да.", QMessageBox::Ok);
    std::string missing;
    QTimer::singleShot(0, &box, [&] {
      Settle();
      missing = Missing(&box);
      box.accept();
    });
    box.exec();
    EXPECT_EQ(missing, "") << title;
  }
}

// A window always on top, as the progress windows are: its setVisible asks
// the helper first.
class OnTop : public QWidget {
 public:
  OnTop() : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint) {
    setWindowTitle("Сохранение в базе данных");
    resize(400, 80);
  }
  void setVisible(bool visible) override {
    if (dortex::StepAsideForQuestions(this, visible)) return;
    QWidget::setVisible(visible);
  }
};

TEST(StepAside, AProgressWindowMakesWayForEachQuestionAndComesBack) {
  Fitting();
  struct Case {
    const char* name;
    bool shownBefore;
    std::function<void(OnTop&)> whileAsked;  // what its owner does meanwhile
    bool shownAfter;
  };
  const std::vector<Case> cases = {
      {"ShownStaysAside", true, [](OnTop&) {}, true},
      {"ShownAgainByItsRefresh", true, [](OnTop& p) { p.setVisible(true); }, true},
      {"HiddenByItsOwnerMeanwhile", true, [](OnTop& p) { p.hide(); }, false},
      {"FirstShownWhileAsked", false, [](OnTop& p) { p.show(); }, true},
  };
  for (const Case& c : cases) {
    OnTop progress;
    if (c.shownBefore) progress.show();
    Settle();
    bool visibleWhileAsked = true;
    QMessageBox box(QMessageBox::Question, "Подтвердите", "Занести прибор в базу?", QMessageBox::Yes | QMessageBox::No);
    QTimer::singleShot(0, &box, [&] {
      Settle();
      c.whileAsked(progress);
      Settle();
      visibleWhileAsked = progress.isVisible() && box.isVisible();
      box.button(QMessageBox::Yes)->click();
    });
    box.exec();
    Settle();
    EXPECT_FALSE(visibleWhileAsked) << c.name;
    EXPECT_EQ(progress.isVisible(), c.shownAfter) << c.name;
    EXPECT_FALSE(dortex::QuestionOpen()) << c.name;
  }
}

TEST(StepAside, TwoQuestionsInARowKeepTheWindowAsideUntilTheLast) {
  Fitting();
  OnTop progress;
  progress.show();
  Settle();
  std::vector<bool> visible;
  QDialog first, second;
  first.setWindowTitle("Подтвердите");
  second.setWindowTitle("Параметры прибора");
  QTimer::singleShot(0, &first, [&] {
    visible.push_back(progress.isVisible());
    first.accept();
    // The next question opens at once, from the answer's handling.
    QTimer::singleShot(0, &second, [&] {
      visible.push_back(progress.isVisible());
      second.accept();
    });
    second.exec();
  });
  first.exec();
  Settle();
  EXPECT_EQ(visible, (std::vector<bool>{false, false}));
  EXPECT_TRUE(progress.isVisible());
}

class PaintCount : public QWidget {
 public:
  int paints = 0;

 protected:
  void paintEvent(QPaintEvent*) override { ++paints; }
};

TEST(ShowPainted, TheWindowIsOnTheScreenAndPaintedWhenItReturns) {
  TestApp();
  PaintCount w;
  w.setWindowTitle("Запуск программы");
  w.resize(300, 100);
  dortex::ShowPainted(&w);
  EXPECT_TRUE(w.isVisible());
  ASSERT_NE(w.windowHandle(), nullptr);
  EXPECT_TRUE(w.windowHandle()->isExposed());
  EXPECT_GT(w.paints, 0);
}

}  // namespace

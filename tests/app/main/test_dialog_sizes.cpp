// Every dialog of the main program at its minimum size still shows its
// texts whole: labels, buttons, tab captions (no scroll arrows) and title.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTabBar>
#include <QTabWidget>

#include <functional>
#include <memory>

#include "MainTestDb.h"
#include "TestEnv.h"
#include "app/main/Dialogs.h"
#include "app/main/FormSettings.h"
#include "app/main/MainSettings.h"
#include "app/main/Messages.h"
#include "app/main/PtrPst.h"
#include "app_test_main.h"
#include "common/ui/FormDatePeriod.h"
#include "common/ui/FormErr.h"
#include "common/ui/FormExport2File.h"
#include "common/ui/SimpleProgress.h"
#include "platform/gui/WindowFit.h"

using namespace dortex::app;

namespace {

// The ampersand only marks the shortcut letter and is not drawn, so it must not count in the
// width.
QString Plain(QString s) { return s.remove('&'); }

// The texts of a window that its minimum size cuts.
QStringList CutTexts(QWidget* window) {
  window->show();
  // The first resize shrinks the window towards its size hint but never enlarges it; the second
  // applies the minimum size if one is set. With minimum 0 x 0, hint 300 x 200 and current size
  // 400 x 300, the window ends at 300 x 200.
  window->resize(window->minimumSize().expandedTo(window->minimumSizeHint()).boundedTo(window->size()));
  window->resize(window->minimumSize().isEmpty() ? window->size() : window->minimumSize());
  // Lets the layout settle, as the checks below read the geometry of the children.
  QApplication::processEvents();
  QStringList cut;
  if (window->width() < dortex::TitleBarWidth(window)) cut << "title: " + window->windowTitle();
  for (auto* l : window->findChildren<QLabel*>()) {
    // Wrapped and rich texts are left out, because the width of their raw string says nothing
    // about the lines drawn.
    if (!l->isVisibleTo(window) || l->wordWrap() || l->text().isEmpty() || l->textFormat() == Qt::RichText ||
        Qt::mightBeRichText(l->text()))
      continue;
    // Each line is measured alone; the whole text at once would add up the widths of all its
    // lines.
    for (const QString& line : l->text().split('\n'))
      if (l->fontMetrics().horizontalAdvance(line) > l->contentsRect().width()) cut << "label: " + line;
  }
  for (auto* b : window->findChildren<QAbstractButton*>()) {
    if (!b->isVisibleTo(window) || b->text().isEmpty()) continue;
    if (b->fontMetrics().horizontalAdvance(Plain(b->text())) > b->width()) cut << "button: " + b->text();
  }
  for (auto* t : window->findChildren<QTabWidget*>()) {
    QTabBar* bar = t->tabBar();
    // When the last tab ends beyond the bar, the bar has to scroll. The count is tested first,
    // since an empty bar has no last tab.
    if (bar->count() && bar->tabRect(bar->count() - 1).right() > bar->width()) cut << "tabs of " + t->objectName();
  }
  window->hide();
  return cut;
}

// Holds a function instead of a window, because a QWidget can only be made once the QApplication
// exists. Each test thus gets a fresh window that it owns.
struct DialogCase {
  const char* name;
  std::function<std::unique_ptr<QWidget>()> make;
};
// GoogleTest finds this by its name and prints the case name instead of the raw bytes of the
// struct.
void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class DialogSizes : public ::testing::TestWithParam<DialogCase> {};

TEST_P(DialogSizes, MinimumSizeHoldsTheTexts) {
  // Declared before the window, so the settings exist while it is built and are destroyed after
  // it.
  TestSettings ts;
  std::unique_ptr<QWidget> w = GetParam().make();
  EXPECT_EQ(CutTexts(w.get()).join("; ").toStdString(), "") << GetParam().name;
}

// At namespace scope it outlives the windows, and the lambdas below can use it without a capture.
MainSettings g_settings;

// The last lambda makes the case name part of the test name, so names must be unique and contain
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    MainProgram, DialogSizes,
    ::testing::Values(
        DialogCase{"Period", [] { return std::unique_ptr<QWidget>(new TFormDatePeriod); }},
        DialogCase{"Progress",
                   [] {
                     auto* p = new TfrmSimpleProgress;
                     p->Init(0, 10, "", "Экспорт приборов", 1);
                     return std::unique_ptr<QWidget>(p);
                   }},
        DialogCase{"About", [] { return std::unique_ptr<QWidget>(new TFormAbout); }},
        DialogCase{"Settings", [] { return std::unique_ptr<QWidget>(new TFormSettings(g_settings)); }},
        DialogCase{"DeviceEdit", [] { return std::unique_ptr<QWidget>(new TFormEditDev); }},
        DialogCase{"Time", [] { return std::unique_ptr<QWidget>(new TFormAddTime); }},
        DialogCase{"ExportOptions", [] { return std::unique_ptr<QWidget>(new TFormExport2File); }}),
    [](const ::testing::TestParamInfo<DialogCase>& i) { return std::string(i.param.name); });

TEST(DialogSizes, AMessageBoxShowsItsWholeTitle) {
  QStringList cut;
  bool seen = false;
  // Set up before ShowInfo, which does not return until the box is closed; accept() in the
  // callback closes it. The seen flag is needed because cut would also stay empty if no box
  // appeared.
  maintest::WhenModal([&](QWidget* w) {
    seen = true;
    if (w->width() < dortex::TitleBarWidth(w)) cut << w->windowTitle();
    static_cast<QMessageBox*>(w)->accept();
  });
  ShowInfo(nullptr, "Готово.", "Информация о завершении экспорта приборов");
  EXPECT_TRUE(seen);
  EXPECT_EQ(cut.join("; ").toStdString(), "");
}

TEST(DialogSizes, TheProgressWindowOpensOverItsOwner) {
  QWidget owner;
  owner.setGeometry(60, 40, 640, 480);  // wholly on the screen
  owner.show();
  TfrmSimpleProgress p(&owner);
  p.Init(0, 4, "", "Экспорт приборов", 1);
  p.show();
  QApplication::processEvents();
  // The distance is the sum of both offsets: 10 across and 20 down give 30 and pass.
  EXPECT_LT((p.frameGeometry().center() - owner.frameGeometry().center()).manhattanLength(), 40);
  p.StepIt();
  EXPECT_EQ(p.lblText->text(), "");  // the caller's text, empty here
}

}  // namespace

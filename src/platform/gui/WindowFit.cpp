#include "platform/gui/WindowFit.h"

#include <QApplication>
#include <QGridLayout>
#include <QDialog>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>

namespace dortex {

int TitleBarWidth(const QWidget* window) {
  const QFontMetrics fm(QApplication::font("QMdiSubWindowTitleBar"));
  // The caption, the window's icon and its three buttons.
  return fm.horizontalAdvance(window->windowTitle()) + 4 * fm.height() + 48;
}

void ShowAllTabs(QTabWidget* tabs) {
  tabs->setUsesScrollButtons(false);
  tabs->tabBar()->setExpanding(false);
  tabs->setMinimumWidth(std::max(tabs->minimumWidth(), tabs->tabBar()->sizeHint().width() + 8));
}

void FitToContent(QWidget* window) {
  QSize min = window->minimumSizeHint().expandedTo(window->minimumSize());
  min.setWidth(std::max(min.width(), TitleBarWidth(window)));
  window->setMinimumSize(min);
  window->resize(window->size().expandedTo(window->sizeHint()).expandedTo(min));
}

namespace {
// The window a window without a parent belongs to: the active one, else the
// program's main window.
QWidget* ImpliedOwner(const QWidget* window) {
  if (QWidget* a = QApplication::activeWindow(); a && a != window && a->isVisible()) return a;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != window && w->isVisible() && qobject_cast<QMainWindow*>(w)) return w;
  return nullptr;
}
}  // namespace

void CentreOnOwner(QWidget* window) {
  QRect area;
  QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : ImpliedOwner(window);
  if (owner && owner->isVisible())
    area = owner->frameGeometry();
  else if (QScreen* s = window->screen())
    area = s->availableGeometry();
  if (area.isEmpty()) return;
  QRect r = window->frameGeometry();
  r.moveCenter(area.center());
  window->move(r.topLeft());
}

void FitTitle(QMessageBox* box) {
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
    grid->addItem(new QSpacerItem(TitleBarWidth(box), 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

namespace {

class FitOnShowFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Show && e->type() != QEvent::WindowTitleChange) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || !w->isWindow() || qobject_cast<QMessageBox*>(w) || qobject_cast<QMenu*>(w)) return false;
    if (!qobject_cast<QDialog*>(w) && !w->property("fitToContent").toBool()) return false;
    if (e->type() == QEvent::WindowTitleChange) {
      if (w->isVisible() && w->width() < TitleBarWidth(w)) FitToContent(w);
      return false;
    }
    // After the window's own show handling, which may fill and hide parts.
    QPointer<QWidget> keep(w);
    QTimer::singleShot(0, w, [keep] {
      if (!keep || !keep->isVisible()) return;
      FitToContent(keep);
      CentreOnOwner(keep);
    });
    return false;
  }
};

}  // namespace

void FitWindowsOnShow(QObject* owner) {
  if (qApp) qApp->installEventFilter(new FitOnShowFilter(owner));
}

}  // namespace dortex

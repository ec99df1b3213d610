#include "platform/gui/WindowFit.h"

#include <QApplication>
#include <QGridLayout>
#include <QMessageBox>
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

void CentreOnOwner(QWidget* window) {
  QRect area;
  if (QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : nullptr; owner && owner->isVisible())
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

}  // namespace dortex

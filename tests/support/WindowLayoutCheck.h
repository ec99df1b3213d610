#pragma once

// A data window at its default size, as the operator first sees it: every
// grid with data shows at least one whole row, and no box or control lies
// over another.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QSplitterHandle>
#include <QTableView>

#include <string>

// Data rows wholly inside a grid's visible area.
inline int RowsInView(const QTableView* grid) {
  int n = 0;
  for (int r = 0; r < grid->model()->rowCount(); ++r) {
    const int y = grid->rowViewportPosition(r);
    if (y >= 0 && y + grid->rowHeight(r) <= grid->viewport()->height()) ++n;
  }
  return n;
}

// Visible siblings under `parent` that overlap, as "a / b" texts.
inline std::vector<std::string> OverlappingChildren(const QWidget* parent) {
  std::vector<std::string> out;
  std::vector<const QWidget*> kids;
  for (const QObject* o : parent->children())
    // (A splitter's handle reaches over its neighbours to be easier to grab.)
    if (auto* w = qobject_cast<const QWidget*>(o);
        w && w->isVisible() && !w->isWindow() && !qobject_cast<const QSplitterHandle*>(w))
      kids.push_back(w);
  auto name = [](const QWidget* w) {
    std::string n = w->metaObject()->className();
    if (auto* g = qobject_cast<const QGroupBox*>(w)) n += " \"" + g->title().toStdString() + "\"";
    return n;
  };
  for (size_t i = 0; i < kids.size(); ++i) {
    const QRect a = kids[i]->geometry();
    if (!parent->rect().contains(a)) out.push_back(name(kids[i]) + " outside " + name(parent));
    for (size_t j = i + 1; j < kids.size(); ++j)
      if (a.intersects(kids[j]->geometry())) out.push_back(name(kids[i]) + " / " + name(kids[j]));
  }
  return out;
}

// Shows the window (when it is not yet) at its default size and checks its
// info boxes and grids.
inline void ExpectDefaultLayout(QWidget* window) {
  ASSERT_NE(window, nullptr);
  if (!window->isVisible()) window->show();
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 100) QApplication::processEvents(QEventLoop::AllEvents, 10);
  int grids = 0;
  for (QGroupBox* box : window->findChildren<QGroupBox*>()) {
    if (!box->isVisible()) continue;
    // The boxes above the grids and the controls inside each box.
    for (const std::string& o : OverlappingChildren(box)) ADD_FAILURE() << o;
    EXPECT_GE(box->height(), box->minimumSizeHint().height()) << box->title().toStdString();
    auto* grid = box->findChild<QTableView*>(QString(), Qt::FindDirectChildrenOnly);
    if (!grid || grid->model()->rowCount() == 0) continue;
    ++grids;
    EXPECT_GE(RowsInView(grid), 1) << box->title().toStdString() << ": " << grid->viewport()->height() << " px";
  }
  for (QWidget* w : window->findChildren<QWidget*>())
    if (w->isVisible() && w->findChild<QGroupBox*>(QString(), Qt::FindDirectChildrenOnly) &&
        !qobject_cast<QGroupBox*>(w))
      for (const std::string& o : OverlappingChildren(w)) ADD_FAILURE() << o;
  EXPECT_GT(grids, 0);
}

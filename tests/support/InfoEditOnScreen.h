#pragma once

// What the data-window tests on a real X server ask of a read-only info
// edit holding a name longer than itself: the part drawn is the name's
// start, and the tooltip holds it whole.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
#include <QRect>

#include <string>

inline void ExpectNameFromItsStart(QLineEdit* e, const std::string& name, const char* when) {
  for (int i = 0; i < 10; ++i) QApplication::processEvents();
  ASSERT_EQ(e->text().toStdString(), name) << when;
  // Longer than its edit, so that only a part shows.
  ASSERT_GT(e->fontMetrics().horizontalAdvance(e->text()), e->width()) << when;
  // The part shown is the start: the cursor, drawn where the edit has
  // scrolled it, stands at the left edge.
  EXPECT_EQ(e->cursorPosition(), 0) << when << ": " << name;
  const QRect cursor = e->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  EXPECT_LT(cursor.left(), e->width() / 4) << when << ": " << name;
  EXPECT_EQ(e->toolTip().toStdString(), name) << when;
}

/*
 * Checks the series line editor against a live QLineSeries. Width and style edits reach the series
 * pen at once, while a colour goes through a nested colour dialog and is applied when that dialog
 * is accepted. Steps that happen inside a modal loop are queued with WhenShown before the call
 * that blocks.
 */
#include <gtest/gtest.h>

#include <QButtonGroup>
#include <QColorDialog>
#include <QFrame>
#include <QPushButton>
#include <QSpinBox>
#include <QtCharts/QLineSeries>

#include "DialogTestUtil.h"
#include "common/ui/SeriesEdit.h"

namespace {

TEST(TFormSeriesEdit, OpensWithTheSeriesLine) {
  TestApp();
  QLineSeries series;
  QPen pen(QColor(10, 20, 30));
  pen.setWidth(3);
  pen.setStyle(Qt::DashDotLine);
  series.setPen(pen);
  TFormSeriesEdit dlg(&series);
  EXPECT_EQ(dlg.LineWidthEdit->value(), 3);
  // Button ids follow the editor's own order, not Qt's enum: 0 solid, 1 dot, 2 dash, 3 dash-dot.
  EXPECT_EQ(dlg.StyleRadioGrp->checkedId(), 3);
  EXPECT_EQ(dlg.ColorShape->palette().color(QPalette::Window), QColor(10, 20, 30));
  EXPECT_EQ(dlg.ColorDlg->currentColor(), QColor(10, 20, 30));
}

TEST(TFormSeriesEdit, StyleOutsideTheTableChangesOnlyWhenPicked) {
  TestApp();
  QLineSeries series;
  QPen pen(Qt::red);
  // No button stands for NoPen. The editor shows button 0, but must not write that style to the
  // series by itself.
  pen.setStyle(Qt::NoPen);
  series.setPen(pen);
  TFormSeriesEdit dlg(&series);
  EXPECT_EQ(dlg.StyleRadioGrp->checkedId(), 0);
  EXPECT_EQ(series.pen().style(), Qt::NoPen);
  // A width edit must carry the pen's existing style along, not the style of the checked button.
  dlg.LineWidthEdit->setValue(4);
  EXPECT_EQ(series.pen().width(), 4);
  EXPECT_EQ(series.pen().style(), Qt::NoPen);
  dlg.StyleRadioGrp->button(2)->click();
  EXPECT_EQ(series.pen().style(), Qt::DashLine);
  dlg.StyleRadioGrp->button(0)->click();
  EXPECT_EQ(series.pen().style(), Qt::SolidLine);
}

TEST(TFormSeriesEdit, ColourChangesOnlyWhenConfirmed) {
  TestApp();
  QLineSeries series;
  series.setColor(Qt::blue);
  TFormSeriesEdit dlg(&series);
  WhenShown([&] {
    // The colour is changed before the dialog is rejected, so a preview that leaked into the
    // series or the sample would show.
    dlg.ColorDlg->setCurrentColor(Qt::green);
    dlg.ColorDlg->reject();
  });
  dlg.ColorBtn->click();
  EXPECT_EQ(series.color(), QColor(Qt::blue));
  EXPECT_EQ(dlg.ColorShape->palette().color(QPalette::Window), QColor(Qt::blue));

  WhenShown([&] {
    dlg.ColorDlg->setCurrentColor(QColor(200, 100, 50));
    dlg.ColorDlg->accept();
  });
  dlg.ColorBtn->click();
  EXPECT_EQ(series.color(), QColor(200, 100, 50));
  EXPECT_EQ(dlg.ColorShape->palette().color(QPalette::Window), QColor(200, 100, 50));
}

TEST(TFormSeriesEdit, ClosingKeepsEveryChange) {
  TestApp();
  QLineSeries series;
  series.setPen(QPen(QColor(1, 2, 3), 1));
  {
    // The inner scope destroys the editor before the series is checked, so the changes must
    // outlast it.
    TFormSeriesEdit dlg(&series);
    WhenShown([&] {
      dlg.LineWidthEdit->setValue(7);
      dlg.StyleRadioGrp->button(1)->click();
      dlg.reject();  // Escape closes like "Закрыть"
    });
    // Even a reject ends as Accepted, because the edits are already in the series and there is
    // nothing to cancel.
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
  }
  EXPECT_EQ(series.pen().width(), 7);
  EXPECT_EQ(series.pen().style(), Qt::DotLine);
  EXPECT_EQ(series.color(), QColor(1, 2, 3));
}

}  // namespace

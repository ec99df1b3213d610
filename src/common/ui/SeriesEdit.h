#pragma once

// The chart line editor: width, colour and dash style of one line series;
// every change is applied to the series at once (there is no cancel).

#include <QDialog>

#include "runtime/Export.h"

class QButtonGroup;
class QColorDialog;
class QFrame;
class QPushButton;
class QSpinBox;
class QXYSeries;

class DORTEX_API TFormSeriesEdit : public QDialog {
  Q_OBJECT

 public:
  TFormSeriesEdit(QXYSeries* series, QWidget* owner = nullptr);
  ~TFormSeriesEdit() override;

  // The radio entry of a pen style (0 for a style outside the table) and the
  // pen style of an entry (solid for none).
  static int EntryOfStyle(Qt::PenStyle style);
  static Qt::PenStyle StyleOfEntry(int entry);

  void FormCreate();
  void LineWidthEditChange();
  void ColorBtnClick();
  void StyleRadioGrpClick();

  // Escape closes like "Закрыть": every change made stays.
  void reject() override;

  QSpinBox* LineWidthEdit = nullptr;
  QPushButton* ColorBtn = nullptr;
  QFrame* ColorShape = nullptr;
  QButtonGroup* StyleRadioGrp = nullptr;
  QPushButton* CloseBtn = nullptr;
  QColorDialog* ColorDlg = nullptr;

 private:
  void FillShape(const QColor& c);

  QXYSeries* series_;
};

/*
 * Edits the pen of a chart series in place. The constructor builds the controls, FormCreate loads
 * them from the series, and only then are the signals connected. From there each handler changes
 * one property and writes it to the series at once, so closing has nothing left to apply. A null
 * series is tolerated: the dialog opens, but the handlers do nothing.
 */
#include "common/ui/SeriesEdit.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtCharts/QXYSeries>

#include <cmath>

namespace {
// A row's index in the table is also its radio button id. The row count 5 is written out in both
// lookup functions and in the constructor's loop, so a new row needs all three changed.
struct StyleEntry {
  const char* text;
  Qt::PenStyle style;
};
const StyleEntry kStyles[] = {
    {"Сплошная", Qt::SolidLine},
    {"Точки", Qt::DotLine},
    {"Пунктирная", Qt::DashLine},
    {"Пунктир с точкой", Qt::DashDotLine},
    {"Пунктир с двумя точками", Qt::DashDotDotLine},
};
}  // namespace

// For example, Qt::DashDotLine gives 3, while Qt::NoPen is not in the table and gives 0, the solid
// entry.
int TFormSeriesEdit::EntryOfStyle(Qt::PenStyle style) {
  for (int i = 0; i < 5; ++i)
    if (kStyles[i].style == style) return i;
  return 0;
}

// The range check also covers -1, which QButtonGroup::checkedId() returns when no button is
// checked.
Qt::PenStyle TFormSeriesEdit::StyleOfEntry(int entry) {
  return entry >= 0 && entry < 5 ? kStyles[entry].style : Qt::SolidLine;
}

// The series is neither copied nor owned; it must outlive the dialog, because the handlers use the
// pointer at every change.
TFormSeriesEdit::TFormSeriesEdit(QXYSeries* series, QWidget* owner) : QDialog(owner), series_(series) {
  setWindowTitle("Редактор линии");
  setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);

  LineWidthEdit = new QSpinBox(this);
  LineWidthEdit->setRange(1, 10);
  ColorBtn = new QPushButton("Цвет...", this);
  ColorShape = new QFrame(this);
  ColorShape->setFrameShape(QFrame::Box);
  ColorShape->setFixedSize(24, 24);
  // Without this the frame would not paint the palette's Window colour that FillShape sets.
  ColorShape->setAutoFillBackground(true);

  auto* styleBox = new QGroupBox(" Стиль ", this);
  auto* styleLayout = new QVBoxLayout(styleBox);
  StyleRadioGrp = new QButtonGroup(this);
  for (int i = 0; i < 5; ++i) {
    auto* rb = new QRadioButton(QString::fromUtf8(kStyles[i].text), styleBox);
    StyleRadioGrp->addButton(rb, i);
    styleLayout->addWidget(rb);
  }

  CloseBtn = new QPushButton("Закрыть", this);
  CloseBtn->setDefault(true);
  ColorDlg = new QColorDialog(this);
  ColorDlg->setOption(QColorDialog::DontUseNativeDialog);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel("Толщина:", this));
  top->addWidget(LineWidthEdit);
  top->addStretch();
  top->addWidget(ColorBtn);
  top->addWidget(ColorShape);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(CloseBtn);
  auto* main = new QVBoxLayout(this);
  main->addLayout(top);
  main->addWidget(styleBox);
  main->addLayout(bottom);
  layout()->setSizeConstraint(QLayout::SetFixedSize);

  // Must run before the connections below: setValue would otherwise trigger LineWidthEditChange
  // and write the rounded width back, turning a 2.5 pen into 3 merely by opening the dialog.
  FormCreate();

  connect(LineWidthEdit, &QSpinBox::valueChanged, this, [this] { LineWidthEditChange(); });
  connect(ColorBtn, &QPushButton::clicked, this, [this] { ColorBtnClick(); });
  // Only the operator's pick changes the style (a style outside the table
  // stays until an entry is picked).
  connect(StyleRadioGrp, &QButtonGroup::idClicked, this, [this] { StyleRadioGrpClick(); });
  // "Закрыть" is the default and the cancel button; both end with OK.
  connect(CloseBtn, &QPushButton::clicked, this, &QDialog::accept);
}

TFormSeriesEdit::~TFormSeriesEdit() = default;

void TFormSeriesEdit::FillShape(const QColor& c) {
  QPalette p = ColorShape->palette();
  p.setColor(QPalette::Window, c);
  ColorShape->setPalette(p);
}

void TFormSeriesEdit::FormCreate() {
  if (!series_) return;
  const QPen pen = series_->pen();
  // The pen width is rounded and raised to at least 1, and the spin box holds it to 10. A pen of
  // width 12 shows as 10 but stays 12 until the operator changes the number.
  LineWidthEdit->setValue(std::max(1, static_cast<int>(std::lround(pen.widthF()))));
  FillShape(series_->color());
  ColorDlg->setCurrentColor(series_->color());
  if (QAbstractButton* b = StyleRadioGrp->button(EntryOfStyle(pen.style()))) b->setChecked(true);
}

void TFormSeriesEdit::LineWidthEditChange() {
  if (!series_) return;
  // Starting from the current pen keeps its colour and dash style; a fresh QPen would reset them.
  QPen pen = series_->pen();
  pen.setWidth(LineWidthEdit->value());
  series_->setPen(pen);
}

void TFormSeriesEdit::ColorBtnClick() {
  if (!series_) return;
  // Cancelling the colour dialog leaves both the sample square and the series as they were.
  if (ColorDlg->exec() != QDialog::Accepted) return;
  const QColor c = ColorDlg->selectedColor();
  if (!c.isValid()) return;
  FillShape(c);
  series_->setColor(c);
}

void TFormSeriesEdit::StyleRadioGrpClick() {
  if (!series_) return;
  QPen pen = series_->pen();
  pen.setStyle(StyleOfEntry(StyleRadioGrp->checkedId()));
  series_->setPen(pen);
}

// The window's close box also arrives here through QDialog, so a caller cannot tell the ways of
// closing apart by the result.
void TFormSeriesEdit::reject() { accept(); }

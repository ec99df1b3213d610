#include "plugin/datawin/DeviceBox.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>

#include <algorithm>

#include "platform/db/DataSet.h"
#include "plugin/datawin/HeatWindow.h"

namespace dortex::datawin {

QLineEdit* NewInfoEdit(QWidget* parent, bool flat) {
  auto* e = new QLineEdit(parent);
  e->setReadOnly(true);
  e->setFocusPolicy(Qt::NoFocus);
  e->setFrame(!flat);
  QObject::connect(e, &QLineEdit::textChanged, e, [e](const QString& text) {
    e->setCursorPosition(0);
    e->setToolTip(text);
  });
  // The windows give the edits their texts again whenever their rows open or
  // move; a text given again, unchanged, puts the cursor at its end without
  // a change of text, and the edit would then show the text's tail. The
  // cursor goes back to the start unless the operator is selecting a part.
  QObject::connect(e, &QLineEdit::cursorPositionChanged, e, [e](int, int now) {
    if (now != 0 && !e->hasSelectedText() && QApplication::mouseButtons() == Qt::NoButton) e->setCursorPosition(0);
  });
  return e;
}

void KeepTextWhole(QLineEdit* e) {
  auto fit = [e](const QString& text) {
    // The text, the edit's own margins on both sides, its frame and the
    // cursor's room.
    const QMargins m = e->textMargins();
    const int frame = e->hasFrame() ? 2 * e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, e) : 0;
    const int need = e->fontMetrics().horizontalAdvance(text) + m.left() + m.right() + 2 * 2 + frame + 4;
    if (e->maximumWidth() < need) e->setMaximumWidth(need);
    e->setMinimumWidth(std::max(need, 0));
  };
  QObject::connect(e, &QLineEdit::textChanged, e, fit);
  fit(e->text());
}

DeviceBox AddDeviceBox(QWidget* panel, QHBoxLayout* layout, bool temperatures) {
  auto* info = new QGroupBox(" Информация о приборе ", panel);
  auto* il = new QGridLayout(info);
  auto box = [info, il](int row, int col, const char* label) {
    il->addWidget(new QLabel(QString::fromUtf8(label), info), row, col * 2);
    QLineEdit* e = NewInfoEdit(info, true);
    il->addWidget(e, row, col * 2 + 1);
    return e;
  };
  DeviceBox b;
  b.model = box(0, 0, "Тип прибора");
  b.number = box(1, 0, "Заводской номер");
  b.consumer = box(0, 1, "Потребитель");
  b.supplier = box(1, 1, "Поставщик");
  if (temperatures) {
    b.air = box(0, 2, "Температура воздуха");
    b.cold = box(1, 2, "Температура Тхв");
  }
  layout->addWidget(info, 1);
  return b;
}

void ShowDeviceBox(const DeviceBox& b, TIBQuery& models, TIBQuery& devices) {
  auto q = [](const std::string& s) { return QString::fromStdString(s); };
  b.model->setText(q(models.Active() ? models.FieldByName("MODEL_NAME").AsString() : std::string()));
  if (devices.Active() && !devices.IsEmpty()) {
    b.number->setText(q(DevNumText(devices.FieldByName("DEV_NUM").AsInt64())));
    b.consumer->setText(q(devices.FieldByName("DEV_PTR").AsString()));
    b.supplier->setText(q(devices.FieldByName("DEV_PST").AsString()));
  }
}

}  // namespace dortex::datawin

/*
 * Shows a progress window that a working caller advances with StepIt after setting it up with
 * Init. Cancelling only sets a mark for the caller to read; nothing here stops the work or closes
 * the window. The mark is cleared in showEvent, except when the window returns after stepping
 * aside.
 */
#include "common/ui/SimpleProgress.h"
#include "platform/gui/WindowFit.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

TfrmSimpleProgress::TfrmSimpleProgress(QWidget* owner) : QDialog(owner) {
  setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
  setFont(QFont("Tahoma"));
  resize(297, 113);

  lblText = new QLabel(this);
  lblText->setMinimumWidth(265);
  pb = new QProgressBar(this);
  btnCancel = new QPushButton("Отмена", this);
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });

  auto* l = new QVBoxLayout(this);
  l->addWidget(lblText);
  l->addWidget(pb);
  auto* b = new QHBoxLayout;
  b->addStretch();
  b->addWidget(btnCancel);
  b->addStretch();
  l->addLayout(b);
}

TfrmSimpleProgress::~TfrmSimpleProgress() = default;

void TfrmSimpleProgress::showEvent(QShowEvent* e) {
  if (!dortex::ComingBackFromAside()) FormShow();
  QDialog::showEvent(e);
}

// The base reject() is deliberately not called, as it would hide the window. With the button
// hidden, Esc does nothing at all.
void TfrmSimpleProgress::reject() {
  if (btnCancel->isVisibleTo(this)) btnCancelClick();
}

void TfrmSimpleProgress::setVisible(bool visible) {
  // On top of all windows: it stays hidden while the operator is asked
  // something, and comes back afterwards.
  if (dortex::StepAsideForQuestions(this, visible)) return;
  // Size and place are set only on the change from hidden to visible, so a repeated show does not
  // move the window.
  if (visible && !isVisible()) {
    dortex::FitToContent(this);
    dortex::CentreOnOwner(this);
  }
  QDialog::setVisible(visible);
}

void TfrmSimpleProgress::Init(int minimum, int maximum, const QString& text, const QString& caption, int step) {
  pb->setRange(minimum, maximum);
  setWindowTitle(caption);
  lblText->setText(text);
  pb->setValue(0);
  step_ = step;
}

int TfrmSimpleProgress::GetPosition() const { return pb->value(); }

void TfrmSimpleProgress::StepIt() {
  // QProgressBar ignores a value above its maximum, so the sum is capped: at 9 of 10 with step 3
  // the bar goes to 10 instead of staying at 9.
  pb->setValue(std::min(pb->value() + step_, pb->maximum()));
  // Other event handlers can run inside this call, in the middle of the caller's loop.
  QApplication::processEvents();
}

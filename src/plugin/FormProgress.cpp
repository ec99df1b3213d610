#include "plugin/FormProgress.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/gui/WindowFit.h"
#include "plugin/ExchangeThread.h"

namespace dortex::plugin {

std::string FormatSpan(TDateTime span) {
  if (!(span >= 0)) span = 0;
  // Whole seconds of the span counted in milliseconds: a second shows only
  // once it is complete.
  const long long s = std::llround(span * 86400000.0) / 1000;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
  return buf;
}

TFormProgress::TFormProgress()
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowMinMaxButtonsHint) {
  setWindowTitle(QString::fromUtf8("Обмен данными"));
  // The program fits the window to its content and title and opens it over
  // the window it belongs to.
  setProperty("fitToContent", true);
  // A border of 10 around the label (at the top), the bar of 256 x 25 three
  // pixels below it and the button of 81 x 25 seven pixels below the bar,
  // 88 pixels in from the bar's left end.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->setSpacing(0);
  Label1 = new QLabel(QString::fromUtf8("Прошло времени: 00:00:00 Осталось: 00:00:00"), this);
  Label1->setMinimumWidth(235);
  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFixedSize(256, 25);
  ProgressBar1->setRange(0, 1);
  ProgressBar1->setValue(0);
  btnCancel = new QPushButton(QString::fromUtf8("Прервать"), this);
  btnCancel->setFixedSize(81, 25);
  layout->addWidget(Label1, 0, Qt::AlignLeft);
  layout->addSpacing(3);
  layout->addWidget(ProgressBar1, 0, Qt::AlignLeft);
  layout->addSpacing(7);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  row->addSpacing(88);
  row->addWidget(btnCancel);
  row->addStretch();
  layout->addLayout(row);
  QObject::connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  adjustSize();
}

TFormProgress::~TFormProgress() = default;

void TFormProgress::Bind(ExchangeThread* thread, TIBDatabase* db, stKS* ks, uintptr_t channelKey) {
  thread_ = thread;
  db_ = db;
  ks_ = ks;
  key_ = channelKey;
  cancelled_ = false;
}

void TFormProgress::btnCancelClick() {
  cancelled_ = true;
  // Marked first, so that a read failing on the cancel below ends the
  // command as broken, whichever message the worker takes first.
  if (thread_) thread_->MarkBreaking();
  // A channel is cancelled only while a command runs in it: once the command
  // has ended the caller may have closed it.
  const bool running = thread_ && thread_->State() != kStateIdleTransfer;
  if (running && ks_ && ks_->CancelOn && key_ != 0) {
    try {
      ks_->CancelOn(reinterpret_cast<ChannelHandle>(key_));
    } catch (...) {
      // The break below still ends the command.
    }
  }
  if (thread_) thread_->Queue().PostFront(kMsgBreak, static_cast<uintptr_t>(-1), 0);
}

void TFormProgress::setVisible(bool visible) {
  if (StepAsideForQuestions(this, visible)) return;
  QWidget::setVisible(visible);
}

void TFormProgress::closeEvent(QCloseEvent* e) {
  if (cancelled_)
    e->accept();
  else
    e->ignore();
}

void TFormProgress::Refresh(ExchangeThread& t) {
  std::string text;
  int32_t total = t.progressTotal.load(), done = t.progressDone.load();
  if (done > 0) {
    TDateTime elapsed = NowDateTime() - t.startTime;
    TDateTime remaining = elapsed / done * (total - done);
    if (std::isfinite(elapsed) && std::isfinite(remaining)) {
      t.elapsed = elapsed;
      t.remaining = remaining;
      text = "Прошло времени: " + FormatSpan(elapsed) + "  Осталось: " + FormatSpan(remaining);
    }
  }
  setWindowTitle(QString::fromStdString(t.ProgressText()));
  Label1->setText(QString::fromStdString(text));
  ProgressBar1->setRange(0, std::max(total, 1));
  ProgressBar1->setValue(std::clamp(done, 0, std::max(total, 0)));
  btnCancel->setEnabled(t.cancelEnabled.load() != 0);
  setVisible(t.showProgress.load() != 0);
}

}  // namespace dortex::plugin

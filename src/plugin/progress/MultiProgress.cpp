/*
 * Shows an always-on-top window with a row of name, state and progress for each device of an
 * exchange, and lets the operator abort the exchange or skip a device. The table holds no texts: a
 * delegate paints every cell straight from the row list the form points to. ModuleRows feeds it:
 * Publish stores a list under a lock, and Refresh copies that list for the form, creates the form
 * when needed and shows or hides it. Refresh works with widgets and so belongs on the GUI thread.
 * The buttons reach the exchange thread through its message queue and by cancelling the command
 * running in the channel.
 */
#include "plugin/progress/MultiProgress.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "platform/gui/WindowFit.h"
#include "plugin/ExchangeThread.h"

namespace dortex::plugin {

namespace {

constexpr uint32_t kLightBlue = 0xA6CAF0;  // RGB 166, 202, 240
constexpr uint32_t kRed = 0xFF0000;

// Draws a device row: the state's colour, name and state text, and the
// progress bar with its percentage.
class RowDelegate : public QStyledItemDelegate {
 public:
  explicit RowDelegate(TFormMultiProgress* form) : QStyledItemDelegate(form), form_(form) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto* rows = form_->Rows();
    // The table keeps one row when the list is empty, so a row without data is possible and stays
    // unpainted.
    if (!rows || rows->empty() || index.row() >= static_cast<int>(rows->size())) return;
    const TMultiProgress& d = (*rows)[static_cast<size_t>(index.row())];
    const QRect inner = option.rect.adjusted(3, 3, -3, -3);
    const uint32_t rgb = TFormMultiProgress::StateColor(d.state);
    // Colour 0 stands for no state colour and gives the normal background. QColor(QRgb) ignores
    // the missing alpha, so the other colours come out opaque.
    p->fillRect(inner, rgb ? QColor(QRgb(rgb)) : option.palette.base().color());
    p->setPen(Qt::black);
    if (index.column() == 0) p->drawText(inner, Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(d.name));
    if (index.column() == 1)
      p->drawText(inner, Qt::AlignLeft | Qt::AlignTop, QString::fromStdString(TFormMultiProgress::StateText(d.state)));
    if (index.column() == 2) {
      p->drawRect(inner);
      QRect bar = inner;
      bar.setWidth(TFormMultiProgress::BarWidth(d.position, d.range, inner.width()));
      p->fillRect(bar, QColor(0, 0, 128));
      p->setPen(Qt::white);
      p->drawText(inner, Qt::AlignHCenter | Qt::AlignTop, QString::fromStdString(TFormMultiProgress::PercentText(d.position, d.range)));
    }
  }

 private:
  TFormMultiProgress* form_;
};

}  // namespace

TFormMultiProgress::TFormMultiProgress() {
  setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  resize(337, 204);
  // As wide as its title needs (the program fits it and opens it over the
  // window it belongs to); no taller than its list.
  setMaximumHeight(238);
  setProperty("fitToContent", true);
  auto* box = new QGroupBox(" Список подключенных приборов ", this);
  sgDevices = new QTableWidget(2, 3, box);
  sgDevices->verticalHeader()->hide();
  sgDevices->verticalHeader()->setDefaultSectionSize(20);
  sgDevices->setShowGrid(false);
  sgDevices->setEditTriggers(QAbstractItemView::NoEditTriggers);
  sgDevices->setSelectionMode(QAbstractItemView::NoSelection);
  // The table does not take ownership of a delegate; the form, passed as its parent, deletes it.
  sgDevices->setItemDelegate(new RowDelegate(this));
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->addWidget(sgDevices);
  btnAbort = new QPushButton("Прервать", this);
  btnSkip = new QPushButton("Пропустить", this);
  for (QPushButton* b : {btnAbort, btnSkip}) b->setFixedSize(95, 25);
  auto* panel = new QHBoxLayout;
  panel->addStretch();
  panel->addWidget(btnAbort);
  panel->addWidget(btnSkip);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(box);
  layout->addLayout(panel);
  QObject::connect(btnAbort, &QPushButton::clicked, this, [this] { btnAbortClick(); });
  QObject::connect(btnSkip, &QPushButton::clicked, this, [this] { btnSkipClick(); });
}

TFormMultiProgress::~TFormMultiProgress() = default;

// Later clicks use thread and ks, so both must still exist then. Resetting aborted_ makes the
// window refuse to close again.
void TFormMultiProgress::Setup(ExchangeThread* thread, stKS* ks, uintptr_t channelKey) {
  thread_ = thread;
  ks_ = ks;
  key_ = channelKey;
  aborted_ = false;
  sgDevices->setHorizontalHeaderLabels({"Прибор", "Текущее состояние", "Прогресс"});
  sgDevices->setColumnWidth(0, 100);
  sgDevices->setColumnWidth(1, 150);
  sgDevices->setColumnWidth(2, 60);
}

// Keeps the pointer, not a copy: the list must stay alive while the window can be painted. With no
// rows a single blank row remains.
void TFormMultiProgress::SetDeviceList(const std::vector<TMultiProgress>* rows) {
  rows_ = rows;
  if (rows && !rows->empty()) {
    sgDevices->setRowCount(static_cast<int>(rows->size()));
  } else {
    sgDevices->setRowCount(1);
    for (int c = 0; c < 3; ++c) sgDevices->setItem(0, c, nullptr);
  }
  // The table's model knows nothing of the changed rows, so the repaint has to be requested here.
  sgDevices->viewport()->update();
}

std::string TFormMultiProgress::StateText(uint8_t state) {
  switch (state) {
    case 1: return "Ожидание";
    case 4: return "Активация прибора";
    case 7: return "Чтение суточного архива";
    case 8: return "Чтение часового архива";
    case 9: return "Данные считаны";
    case 10: return "Прибор пропущен";
    case 11: return "Прибор не отвечает";
    default: return "";
  }
}

// Activation and both archive readings are light blue, a device that does not answer is red, and 0
// means no colour of its own.
uint32_t TFormMultiProgress::StateColor(uint8_t state) {
  if (state == 4 || state == 7 || state == 8) return kLightBlue;
  if (state == 11) return kRed;
  return 0;
}

// With a width of 54, position 25 of 100 gives 54 * 25 / 100 = 13 pixels. Position 0 gives no bar;
// a position at or past the range, a negative one or a range of 0 fills it. The 64-bit product
// avoids overflow.
int TFormMultiProgress::BarWidth(int32_t position, int32_t range, int innerWidth) {
  if (position == 0) return 0;
  if (range != 0 && position > 0 && position < range)
    return static_cast<int>(static_cast<int64_t>(innerWidth) * position / range);
  return innerWidth;
}

// Rounds down and stops at 100: 1 of 3 gives 33%, 5 of 4 gives 100%. A range of 0 gives no text,
// which also avoids the division by zero.
std::string TFormMultiProgress::PercentText(int32_t position, int32_t range) {
  if (range == 0) return "";
  return std::to_string(std::min<int64_t>(100, static_cast<int64_t>(position) * 100 / range)) + "%";
}

// The thread is marked before the channel is cancelled, so the mark is already set when the
// interrupted command returns. Setting aborted_ lets closeEvent accept from now on.
void TFormMultiProgress::btnAbortClick() {
  aborted_ = true;
  if (thread_) thread_->MarkBreaking();
  CancelChannel();
  if (thread_) thread_->Queue().PostFront(kMsgBreak, static_cast<uintptr_t>(-1), 0);
}

void TFormMultiProgress::CancelChannel() {
  // Only a running command waits in the channel; afterwards the caller may
  // have closed it.
  const bool running = thread_ && thread_->State() != kStateIdleTransfer;
  if (!running || !ks_ || !ks_->CancelOn || key_ == 0) return;
  // An exception from the cancel call is dropped so that the click handlers still get to post
  // their break message.
  try {
    ks_->CancelOn(reinterpret_cast<ChannelHandle>(key_));
  } catch (...) {
  }
}

// A skip hook replaces the channel cancelling, not the message: the thread is told in both cases.
// Unlike an abort, a skip neither marks the thread nor sets aborted_.
void TFormMultiProgress::btnSkipClick() {
  if (skipHook_)
    skipHook_();
  else
    CancelChannel();
  if (thread_) thread_->Queue().Post(kMsgBreak, 2, 0);
}

// QWidget's show and hide come through here too. When StepAsideForQuestions returns true, the
// visibility is left unchanged by this call.
void TFormMultiProgress::setVisible(bool visible) {
  if (StepAsideForQuestions(this, visible)) return;
  QWidget::setVisible(visible);
}

// Until the operator aborts, a request to close is refused; hiding through setVisible still works.
void TFormMultiProgress::closeEvent(QCloseEvent* e) {
  if (aborted_)
    e->accept();
  else
    e->ignore();
}

ModuleRows::ModuleRows(std::function<void()> skipHook) : skipHook_(std::move(skipHook)) {}
ModuleRows::~ModuleRows() = default;

// Replaces the whole list under the lock, so Refresh sees either the old rows or the new ones,
// never a mixture.
void ModuleRows::Publish(const std::vector<TMultiProgress>& rows) {
  std::lock_guard<std::mutex> lock(lock_);
  published_ = rows;
}

void ModuleRows::Refresh(ExchangeThread* thread) {
  if (!thread) return;
  // Setup runs only when the form is created, so later calls have to pass the same thread.
  if (!form_) {
    form_ = std::make_unique<TFormMultiProgress>();
    form_->Setup(thread, thread->params.KS, thread->params.ChannelKey);
    form_->SetSkipHook(skipHook_);
  }
  {
    // The lock is held just for the copy. Painting then reads shown_ without it, while Publish may
    // already be storing the next list.
    std::lock_guard<std::mutex> lock(lock_);
    shown_ = published_;
  }
  form_->setWindowTitle(QString::fromStdString(thread->ProgressText()));
  form_->SetDeviceList(&shown_);
  // Comes last, so the window appears with its title and rows already in place.
  form_->setVisible(thread->showProgress.load() != 0);
}

}  // namespace dortex::plugin

#include "platform/gui/WindowFit.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <vector>

namespace dortex {

namespace {
// Room for a caption font larger than ours, in quarters.
constexpr int kCaptionAllowance = 5;

// The icon and up to four buttons of a title bar, with their spacing.
int TitleChrome() {
  const int h = QFontMetrics(TitleFont()).height();
  return 5 * (h + 10) + 16;
}

// The largest a window may be inside the available area, frame included.
QSize MostSize(const QWidget* window) {
  const QRect area = AvailableArea(window);
  const QMargins m = FrameMargins(window);
  return {area.width() - m.left() - m.right(), area.height() - m.top() - m.bottom()};
}
}  // namespace

QFont TitleFont() {
  QFont f = QApplication::font("QMdiSubWindowTitleBar");
  f.setBold(true);
  return f;
}

int TitleTextWidth(const QString& title) {
  const int advance = QFontMetrics(TitleFont()).horizontalAdvance(title);
  return (advance * kCaptionAllowance + 3) / 4;
}

int TitleBarWidth(const QWidget* window) { return TitleTextWidth(window->windowTitle()) + TitleChrome(); }

int TitleRoom(const QWidget* window) { return window->width() - TitleChrome(); }

QRect AvailableArea(const QWidget* window) {
  QScreen* s = window ? window->screen() : nullptr;
  if (!s) s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect();
}

QMargins FrameMargins(const QWidget* window) {
  const QRect f = window->frameGeometry(), g = window->geometry();
  if (f != g) return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
  if (window->windowFlags() & Qt::FramelessWindowHint) return {};
  // Not framed yet: a title bar for the caption font and thin borders.
  return QMargins(4, QFontMetrics(TitleFont()).height() * kCaptionAllowance / 4 + 12, 4, 4);
}

void KeepOnScreen(QWidget* window) {
  if (!window || !window->isWindow()) return;
  if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) return;
  const QRect area = AvailableArea(window);
  if (area.isEmpty()) return;
  const QSize most = MostSize(window);
  if (most.isEmpty()) return;
  // A content larger than the screen gives way: the window never reaches
  // past it.
  const QSize min = window->minimumSize();
  if (min.width() > most.width() || min.height() > most.height()) window->setMinimumSize(min.boundedTo(most));
  if (window->width() > most.width() || window->height() > most.height())
    window->resize(window->size().boundedTo(most));
  // A window's position is that of its frame.
  QRect frame(window->pos(), window->size().grownBy(FrameMargins(window)));
  if (frame.right() > area.right()) frame.moveRight(area.right());
  if (frame.bottom() > area.bottom()) frame.moveBottom(area.bottom());
  if (frame.left() < area.left()) frame.moveLeft(area.left());
  if (frame.top() < area.top()) frame.moveTop(area.top());
  if (frame.topLeft() != window->pos()) window->move(frame.topLeft());
}

void ShowAllTabs(QTabWidget* tabs) {
  tabs->setUsesScrollButtons(false);
  tabs->tabBar()->setExpanding(false);
  tabs->setMinimumWidth(std::max(tabs->minimumWidth(), tabs->tabBar()->sizeHint().width() + 8));
}

void FitToContent(QWidget* window) {
  QSize min = window->minimumSizeHint().expandedTo(window->minimumSize());
  min.setWidth(std::max(min.width(), std::min(TitleBarWidth(window), MostSize(window).width())));
  window->setMinimumSize(min);
  window->resize(window->size().expandedTo(window->sizeHint()).expandedTo(min));
}

namespace {
// The window a window without a parent belongs to: the active one, else the
// program's main window.
QWidget* ImpliedOwner(const QWidget* window) {
  if (QWidget* a = QApplication::activeWindow(); a && a != window && a->isVisible()) return a;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != window && w->isVisible() && qobject_cast<QMainWindow*>(w)) return w;
  return nullptr;
}
}  // namespace

void CentreOnOwner(QWidget* window) {
  QRect area;
  QWidget* owner = window->parentWidget() ? window->parentWidget()->window() : ImpliedOwner(window);
  // A window may be placed over another one than the window it opens over.
  if (auto* over = qobject_cast<QWidget*>(window->property("centreOver").value<QObject*>()); over && over->isVisible())
    owner = over->window();
  if (window->property("centreOnScreen").toBool())
    area = AvailableArea(window);
  else if (owner && owner->isVisible())
    area = owner->frameGeometry();
  else
    area = AvailableArea(window);
  if (!area.isEmpty()) {
    QRect r(window->pos(), window->size().grownBy(FrameMargins(window)));
    r.moveCenter(area.center());
    window->move(r.topLeft());
  }
  KeepOnScreen(window);
}

void FitTitle(QMessageBox* box) {
  if (box->property("dortexTitleFitted").toBool()) return;
  box->setProperty("dortexTitleFitted", true);
  const int width = std::min(TitleBarWidth(box), MostSize(box).width());
  if (auto* grid = qobject_cast<QGridLayout*>(box->layout()))
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

namespace {

// Windows the program places: ordinary windows, dialogs and tool windows,
// not menus, tool tips or other pop-ups.
bool Placed(const QWidget* w) {
  if (!w->isWindow() || qobject_cast<const QMenu*>(w) || w->testAttribute(Qt::WA_DontShowOnScreen)) return false;
  switch (w->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Tool:
      return true;
    default:
      return false;
  }
}

class FitOnShowFilter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Show && e->type() != QEvent::WindowTitleChange) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || !Placed(w)) return false;
    if (auto* box = qobject_cast<QMessageBox*>(w)) {
      // The box sizes itself as it shows; it is kept on the screen after.
      if (e->type() == QEvent::Show) {
        FitTitle(box);
        Later(box, [](QWidget* b) { KeepOnScreen(b); });
      }
      return false;
    }
    // A window whose property "fitToContent" is set is fitted as it says
    // (false: its size is its own); else every dialog is.
    const QVariant fitProperty = w->property("fitToContent");
    const bool fit = fitProperty.isValid() ? fitProperty.toBool() : qobject_cast<QDialog*>(w) != nullptr;
    if (e->type() == QEvent::WindowTitleChange) {
      if (fit && w->isVisible() && w->width() < TitleBarWidth(w)) {
        // Widened about its middle: a window centred on its owner stays so.
        const QPoint middle = QRect(w->pos(), w->size().grownBy(FrameMargins(w))).center();
        FitToContent(w);
        QRect r(w->pos(), w->size().grownBy(FrameMargins(w)));
        r.moveCenter(middle);
        if (r.topLeft() != w->pos()) w->move(r.topLeft());
        KeepOnScreen(w);
      }
      return false;
    }
    // Before the window system shows it: a place of its own, on the screen.
    if (!w->testAttribute(Qt::WA_Moved))
      CentreOnOwner(w);
    else
      KeepOnScreen(w);
    // Again after the window's own show handling, which may fill, hide and
    // resize parts.
    if (fit)
      Later(w, [](QWidget* v) {
        FitToContent(v);
        CentreOnOwner(v);
      });
    else
      Later(w, [](QWidget* v) { KeepOnScreen(v); });
    return false;
  }

 private:
  template <class F>
  void Later(QWidget* w, F f) {
    QPointer<QWidget> keep(w);
    QTimer::singleShot(0, w, [keep, f] {
      if (keep && keep->isVisible()) f(keep);
    });
  }
};

// The windows that step aside for questions, with what their owners wish.
class AsideKeeper : public QObject {
 public:
  static AsideKeeper& Instance() {
    static QPointer<AsideKeeper> keeper;
    if (!keeper) {
      keeper = new AsideKeeper(qApp);
      qApp->installEventFilter(keeper);
    }
    return *keeper;
  }

  bool Changing() const { return changing_; }
  void Wish(QWidget* w, bool visible) {
    Forget();
    auto it = std::find_if(entries_.begin(), entries_.end(), [w](const Entry& e) { return e.window == w; });
    if (it == entries_.end()) entries_.push_back({w, visible});
    else it->wish = visible;
  }
  bool Kept(const QWidget* w) const {
    return std::any_of(entries_.begin(), entries_.end(), [w](const Entry& e) { return e.window == w; });
  }
  void Set(QWidget* w, bool visible) {
    changing_ = true;
    w->setVisible(visible);
    changing_ = false;
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::Show && e->type() != QEvent::Hide) return false;
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || !w->isWindow() || !w->isModal() || Kept(w)) return false;
    if (e->type() == QEvent::Show) {
      for (const Entry& en : entries_)
        if (en.window && en.window->isVisible()) Set(en.window, false);
    } else {
      QTimer::singleShot(0, this, [this] { Restore(); });
    }
    return false;
  }

 private:
  using QObject::QObject;
  struct Entry {
    QPointer<QWidget> window;
    bool wish;
  };
  void Forget() {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.window; }),
                   entries_.end());
  }
  void Restore() {
    if (QuestionOpen()) return;
    Forget();
    for (const Entry& en : std::vector<Entry>(entries_))
      if (en.window && en.wish && !en.window->isVisible()) Set(en.window, true);
  }
  std::vector<Entry> entries_;
  bool changing_ = false;
};

}  // namespace

void FitWindowsOnShow(QObject* owner) {
  if (qApp) qApp->installEventFilter(new FitOnShowFilter(owner));
}

bool QuestionOpen() {
  const AsideKeeper& k = AsideKeeper::Instance();
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->isModal() && !k.Kept(w)) return true;
  return false;
}

bool StepAsideForQuestions(QWidget* window, bool visible) {
  AsideKeeper& k = AsideKeeper::Instance();
  // The keeper's own showing and hiding.
  if (k.Changing()) return false;
  k.Wish(window, visible);
  if (!visible || !QuestionOpen()) return false;
  if (window->isVisible()) k.Set(window, false);
  return true;
}

bool ComingBackFromAside() { return AsideKeeper::Instance().Changing(); }

void ShowPainted(QWidget* window, int waitMs) {
  window->show();
  window->raise();
  QElapsedTimer t;
  t.start();
  QWindow* handle = window->windowHandle();
  while (handle && window->isVisible() && !handle->isExposed() && t.elapsed() < waitMs) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    if (!handle->isExposed()) QThread::msleep(5);
  }
  window->repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace dortex

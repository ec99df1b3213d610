#include "platform/gui/Help.h"

#include <QApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/gui/WindowFit.h"

#if DORTEX_HAVE_XCB
#include <QGuiApplication>
#include <xcb/xcb.h>
#endif

namespace dortex {

namespace {

// Tells an X window manager the owner of a window that is on the screen
// (Qt tells it only for dialogs and tool windows, and only as they are
// mapped). The window stays where it is: it is not taken off the screen and
// put back, which lets the manager place it anew. False on other window
// systems.
bool TellOwnerInPlace(QWindow* window, QWindow* owner) {
#if DORTEX_HAVE_XCB
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return false;
  const xcb_window_t id = static_cast<xcb_window_t>(window->winId());
  if (owner) {
    const xcb_window_t ownerId = static_cast<xcb_window_t>(owner->winId());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 32, 1, &ownerId);
  } else {
    xcb_delete_property(c, id, XCB_ATOM_WM_TRANSIENT_FOR);
  }
  xcb_flush(c);
  return true;
#else
  (void)window;
  (void)owner;
  return false;
#endif
}

// The help window: the page, "Назад", "Вперёд" and "Содержание".
class HelpViewer : public QWidget {
 public:
  HelpViewer() : QWidget(nullptr, Qt::Window) {
    setObjectName("HelpViewer");
    setAttribute(Qt::WA_DeleteOnClose, false);
    // An open help window does not keep the program running once its main
    // window has closed.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle("Справка");
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    auto* back = new QPushButton("Назад", this);
    back->setObjectName("btnBack");
    auto* forward = new QPushButton("Вперёд", this);
    forward->setObjectName("btnForward");
    auto* home = new QPushButton("Содержание", this);
    home->setObjectName("btnHome");
    bar->addWidget(back);
    bar->addWidget(forward);
    bar->addWidget(home);
    bar->addStretch();
    layout->addLayout(bar);
    browser = new QTextBrowser(this);
    browser->setObjectName("HelpText");
    browser->setOpenExternalLinks(true);
    layout->addWidget(browser, 1);
    connect(back, &QPushButton::clicked, browser, &QTextBrowser::backward);
    connect(forward, &QPushButton::clicked, browser, &QTextBrowser::forward);
    connect(home, &QPushButton::clicked, this, [this] {
      if (!homePage.isEmpty()) browser->setSource(QUrl::fromLocalFile(homePage));
    });
    connect(browser, &QTextBrowser::backwardAvailable, back, &QWidget::setEnabled);
    connect(browser, &QTextBrowser::forwardAvailable, forward, &QWidget::setEnabled);
    connect(browser, &QTextBrowser::sourceChanged, this, [this] {
      const QString title = browser->documentTitle();
      setWindowTitle(title.isEmpty() ? QString("Справка") : "Справка - " + title);
    });
    back->setEnabled(false);
    forward->setEnabled(false);
    resize(760, 560);
  }
  QTextBrowser* browser = nullptr;
  QString homePage;

  // The window the help belongs to (a top-level window, or none): the window
  // system keeps the help above it, and while it is a modal dialog its
  // modality does not block the help, so the page can be read, scrolled and
  // closed with the dialog still open. When that window closes the help
  // passes to the window it belonged to in turn (or to the next open
  // dialog), so it is never left behind the window the dialog came from.
  void SetOwner(QWidget* owner) {
    if (owner == this) owner = nullptr;
    if (owner_ != owner) {
      if (owner_) owner_->removeEventFilter(this);
      QObject::disconnect(ownerGone_);
      owner_ = owner;
      next_ = owner && owner->parentWidget() ? owner->parentWidget()->window() : nullptr;
      if (owner) {
        owner->installEventFilter(this);
        ownerGone_ = connect(owner, &QObject::destroyed, this, [this] { OwnerGone(); });
      }
    }
    winId();
    QWindow* handle = windowHandle();
    QWindow* parent = owner && owner->winId() ? owner->windowHandle() : nullptr;
    if (!handle || handle->transientParent() == parent) return;
    const bool shown = isVisible();
    if (shown && TellOwnerInPlace(handle, parent)) {
      handle->setTransientParent(parent);  // for the modality of the program's own windows
      // The window system keeps a window above its owner only from the
      // owner's next raise: a new owner raised meanwhile (the window a
      // dialog belonged to, raised as the dialog ends) would stay over it.
      raise();
      return;
    }
    // Elsewhere the window system learns the owner when the window is shown,
    // at the place it had.
    const QPoint place = pos();
    if (shown) hide();
    handle->setTransientParent(parent);
    if (shown) {
      move(place);
      show();
    }
  }

  // Tells the window system the owner once the window is on the screen.
  void TellOwner() {
    QWindow* handle = windowHandle();
    if (handle && isVisible()) TellOwnerInPlace(handle, handle->transientParent());
  }

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (watched == owner_ && e->type() == QEvent::Hide) OwnerGone();
    return false;
  }

 private:
  void OwnerGone() {
    // Once the closing window has left the modal stack.
    QTimer::singleShot(0, this, [this] {
      if (owner_ && owner_->isVisible()) return;  // shown again meanwhile
      QWidget* next = QApplication::activeModalWidget();
      if (!next || next == this) next = next_ && next_->isVisible() ? next_.data() : nullptr;
      if (isVisible()) SetOwner(next);
      else {
        if (owner_) owner_->removeEventFilter(this);
        owner_ = nullptr;
      }
    });
  }

  QPointer<QWidget> owner_, next_;
  QMetaObject::Connection ownerGone_;
};

QPointer<HelpViewer> g_viewer;

class HelpKeyFilter : public QObject {
 public:
  HelpKeyFilter(std::function<std::string()> exeDir, QObject* owner) : QObject(owner), exeDir_(std::move(exeDir)) {}
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::KeyPress || static_cast<QKeyEvent*>(e)->key() != Qt::Key_F1) return false;
    // At the first widget the key reaches (it goes no further).
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w) return false;
    ShowHelp(exeDir_(), HelpKeyword(w->window()));
    return true;
  }

 private:
  std::function<std::string()> exeDir_;
};

}  // namespace

QString HelpPage(const std::string& exeDir, const QString& keyword) {
  const QString page =
      QString::fromStdString(exeDir) + "help/" + (keyword.isEmpty() ? QString("introduction") : keyword) + ".htm";
  return QFileInfo::exists(page) ? page : QString();
}

bool ShowHelp(const std::string& exeDir, const QString& keyword) {
  const QString page = HelpPage(exeDir, keyword);
  if (page.isEmpty()) return false;
  if (!g_viewer) g_viewer = new HelpViewer;
  g_viewer->homePage = HelpPage(exeDir, "");
  g_viewer->browser->setSearchPaths({QFileInfo(page).absolutePath()});
  g_viewer->browser->setSource(QUrl::fromLocalFile(page));
  // The help belongs to the open dialog, else to the window it was asked
  // from.
  const bool shown = g_viewer->isVisible();
  QWidget* owner = QApplication::activeModalWidget();
  if (!owner) owner = QApplication::activeWindow();
  // F1 in the help window itself keeps its owner.
  if (owner != g_viewer) g_viewer->SetOwner(owner);
  if (!g_viewer->isVisible()) {
    g_viewer->show();
    if (!shown) CentreOnOwner(g_viewer);
    g_viewer->TellOwner();
  }
  g_viewer->raise();
  g_viewer->activateWindow();
  return true;
}

QWidget* HelpWindow() { return g_viewer; }

QString HelpKeyword(const QWidget* window) {
  for (const QWidget* w = window; w; w = w->parentWidget()) {
    const QString k = w->property("helpKeyword").toString();
    if (!k.isEmpty()) return k;
  }
  return {};
}

void InstallHelpKey(std::function<std::string()> exeDir, QObject* owner) {
  qApp->installEventFilter(new HelpKeyFilter(std::move(exeDir), owner));
}

}  // namespace dortex

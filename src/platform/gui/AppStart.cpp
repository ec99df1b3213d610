#include "platform/gui/AppStart.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QObject>
#include <QSocketNotifier>
#include <QTranslator>

namespace dortex {

namespace {
sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

class EndSignalWatcher : public QObject {
 public:
  EndSignalWatcher(int fd, std::function<void()> onSignal, QObject* parent)
      : QObject(parent), fd_(fd), onSignal_(std::move(onSignal)), notifier_(fd, QSocketNotifier::Read, this) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { Take(); });
  }
  ~EndSignalWatcher() override { ::close(fd_); }

 private:
  void Take() {
    signalfd_siginfo info;
    bool got = false;
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) got = true;
    if (!got || fired_) return;
    fired_ = true;
    if (onSignal_) onSignal_();
  }

  int fd_;
  std::function<void()> onSignal_;
  QSocketNotifier notifier_;
  bool fired_ = false;
};
}  // namespace

void BlockEndSignals() {
  sigset_t set = EndSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void OnEndSignal(std::function<void()> onSignal, QObject* parent) {
  sigset_t set = EndSignals();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  const int fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) return;
  // A signal that came before is pending: the descriptor is readable at once.
  new EndSignalWatcher(fd, std::move(onSignal), parent);
}

StartUpEndSignals::StartUpEndSignals() : owner_(new QObject), requested_(std::make_shared<bool>(false)) {
  OnEndSignal(
      [requested = requested_] {
        *requested = true;
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) d->reject();
      },
      owner_);
}

StartUpEndSignals::~StartUpEndSignals() { delete owner_; }

bool InstallRussianTranslations() {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  auto* qt = new QTranslator(app);
  if (!qt->load(QLocale(QLocale::Russian, QLocale::Russia), "qtbase", "_",
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete qt;
    return false;
  }
  QCoreApplication::installTranslator(qt);
  return true;
}

}  // namespace dortex

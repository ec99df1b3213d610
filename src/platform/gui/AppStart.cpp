#include "platform/gui/AppStart.h"

#include <signal.h>
#include <poll.h>
#include <sys/eventfd.h>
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

#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/gui/ViewFit.h"
#include "runtime/events/OperatorPrompt.h"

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

// How long the window's thread has to take an end signal before the program
// leaves without it: a thread held in a device's connect or a long statement
// would otherwise keep the program from its end for seconds.
constexpr int kTakeSignalMs = 500;

std::atomic<int> g_holds{0};
std::function<void()> g_beforeLeaving;

class EndSignalWatcher : public QObject {
 public:
  EndSignalWatcher(int fd, std::function<void()> onSignal, QObject* parent)
      : QObject(parent),
        fd_(fd),
        stop_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
        onSignal_(std::move(onSignal)),
        notifier_(fd, QSocketNotifier::Read, this) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { Take(); });
    if (stop_ >= 0) watchdog_ = std::thread([this] { Watch(); });
  }
  ~EndSignalWatcher() override {
    if (watchdog_.joinable()) {
      const uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      watchdog_.join();
    }
    if (stop_ >= 0) ::close(stop_);
    ::close(fd_);
  }

 private:
  enum State { kIdle, kSeen, kTaken, kLeft };

  void Take() {
    signalfd_siginfo info;
    bool got = false;
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) got = true;
    if (!got) return;
    int s = state_.load();
    // The first signal is handled; later ones are dropped.
    while ((s == kIdle || s == kSeen) && !state_.compare_exchange_weak(s, kTaken)) {
    }
    if (s != kIdle && s != kSeen) return;
    SetProgramEnding();
    if (onSignal_) onSignal_();
  }

  // Beside the window's thread: a signal it has not taken within
  // kTakeSignalMs ends the program here.
  void Watch() {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stop_, POLLIN, 0}};
    for (;;) {
      const bool taken = state_.load() == kTaken;
      const int r = ::poll(taken ? p + 1 : p, taken ? 1 : 2, -1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 || (p[1].revents & POLLIN)) return;
      if (taken || !(p[0].revents & POLLIN)) continue;
      SetProgramEnding();  // no box opens from now on
      int idle = kIdle;
      state_.compare_exchange_strong(idle, kSeen);
      if (state_.load() != kSeen) continue;
      pollfd stop{stop_, POLLIN, 0};
      int w;
      do {
        w = ::poll(&stop, 1, kTakeSignalMs);
      } while (w < 0 && errno == EINTR);
      if (w != 0) return;
      // Work that must not be cut short ends first; then the window's
      // thread has its time again to take the signal.
      if (g_holds.load() > 0) {
        while (g_holds.load() > 0 && state_.load() == kSeen) {
          do {
            w = ::poll(&stop, 1, 20);
          } while (w < 0 && errno == EINTR);
          if (w != 0) return;
        }
        do {
          w = ::poll(&stop, 1, kTakeSignalMs);
        } while (w < 0 && errno == EINTR);
        if (w != 0) return;
      }
      int seen = kSeen;
      if (!state_.compare_exchange_strong(seen, kLeft)) continue;
      if (g_beforeLeaving) g_beforeLeaving();
      std::fflush(nullptr);
      ::_exit(0);
    }
  }

  int fd_;
  int stop_;
  std::function<void()> onSignal_;
  QSocketNotifier notifier_;
  std::atomic<int> state_{kIdle};
  std::thread watchdog_;
};
}  // namespace

void SetBeforeLeaving(std::function<void()> hook) { g_beforeLeaving = std::move(hook); }

EndSignalHold::EndSignalHold() { ++g_holds; }
EndSignalHold::~EndSignalHold() { --g_holds; }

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

namespace {
// The C library's categories that the environment changes for Qt, as the
// system's settings give them (empty: nothing to give back).
struct SystemCategories {
  std::string time, messages;
};
SystemCategories& SystemCLocale() {
  static SystemCategories saved;
  return saved;
}

// Qt's file dialog names its entries' types ("Folder", "Drive", "Unknown")
// under the context of its icon provider, which Qt's Russian translation
// does not have; the same texts are translated under the file dialog's own
// context.
class FileTypeTexts : public QTranslator {
 public:
  FileTypeTexts(const QTranslator& qt, QObject* parent) : QTranslator(parent), qt_(qt) {}
  QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
    if (!context || std::strcmp(context, "QAbstractFileIconProvider") != 0) return {};
    QString text = qt_.translate("QFileDialog", source, disambiguation, n);
    if (text.isEmpty()) text = qt_.translate("QFileDialog", source, nullptr, n);
    return text;
  }
  bool isEmpty() const override { return false; }

 private:
  const QTranslator& qt_;
};
}  // namespace

void PrepareRussianQt() {
  // What the application object sets from the system's settings: it is set
  // again once the application object exists.
  std::setlocale(LC_ALL, "");
  if (const char* l = std::setlocale(LC_TIME, nullptr)) SystemCLocale().time = l;
  if (const char* l = std::setlocale(LC_MESSAGES, nullptr)) SystemCLocale().messages = l;
  // LC_ALL would override the two categories below: every other category
  // gets its value instead.
  if (const char* all = std::getenv("LC_ALL"); all && *all) {
    const std::string value = all;
    for (const char* category : {"LC_CTYPE", "LC_NUMERIC", "LC_COLLATE", "LC_MONETARY", "LC_PAPER", "LC_NAME",
                                 "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
      ::setenv(category, value.c_str(), 1);
    ::unsetenv("LC_ALL");
  }
  // Dates and month names, and the languages of the texts (file types).
  ::setenv("LC_TIME", "ru_RU.UTF-8", 1);
  ::setenv("LC_MESSAGES", "ru_RU.UTF-8", 1);
}

bool InstallRussianTranslations() {
  auto* app = QCoreApplication::instance();
  if (!app) return false;
  // The C library keeps the system's dates and messages (its numbers never
  // changed).
  if (!SystemCLocale().time.empty()) std::setlocale(LC_TIME, SystemCLocale().time.c_str());
  if (!SystemCLocale().messages.empty()) std::setlocale(LC_MESSAGES, SystemCLocale().messages.c_str());
  // Russian dates and file types are wider than the file dialog's first
  // column widths.
  FitFileDialogColumns(app);
  auto* qt = new QTranslator(app);
  if (!qt->load(QLocale(QLocale::Russian, QLocale::Russia), "qtbase", "_",
                QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete qt;
    return false;
  }
  QCoreApplication::installTranslator(qt);
  QCoreApplication::installTranslator(new FileTypeTexts(*qt, app));
  return true;
}

}  // namespace dortex

/*
 * Serves a thread's descriptors, timers and posted work from one poll-based turn. Post fills a
 * mutex-guarded list and writes to an eventfd to end the wait; RunOnce then runs posts, ready
 * descriptors and due timers in that order, and last frees what DeleteLater kept. Watches and
 * timers have no lock, so other threads may use Post alone. Under the manual clock RunOnce leaves
 * timers alone and Advance fires them.
 */
#include "modules/QjChannel/ChannelLoop.h"

#include <errno.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

namespace dortex::qj {

namespace {
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

ChannelLoop::ChannelLoop() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

ChannelLoop::~ChannelLoop() {
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    closed_ = true;
    posts_.clear();
  }
  graveyard_.clear();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

ChannelLoop& ChannelLoop::ForThisThread() {
  thread_local ChannelLoop loop;
  return loop;
}

int ChannelLoop::Watch(int fd, EventsFn events, ReadyFn onReady) {
  // Watches and timers draw on one rising counter, so an id noted before a handler ran cannot name
  // a watch added since.
  const int id = nextId_++;
  watches_[id] = WatchEntry{fd, std::move(events), std::move(onReady)};
  return id;
}

void ChannelLoop::Unwatch(int id) { watches_.erase(id); }

int ChannelLoop::AddTimer(int intervalMs, std::function<void()> fn) {
  const int id = nextId_++;
  if (intervalMs < 1) intervalMs = 1;
  timers_[id] = TimerEntry{intervalMs, NowMs() + intervalMs, std::move(fn)};
  return id;
}

void ChannelLoop::RemoveTimer(int id) { timers_.erase(id); }

bool ChannelLoop::Post(std::function<void()> fn) {
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    if (closed_) return false;
    posts_.push_back(std::move(fn));
  }
  // The eventfd adds up its writes, so several posts before a turn cause one wake-up, and the
  // single read in RunOnce resets it.
  uint64_t one = 1;
  (void)!::write(wakeFd_, &one, sizeof one);
  return true;
}

void ChannelLoop::FlushDeleted() {
  // Destructors may release further objects: take the list first.
  while (!graveyard_.empty()) {
    std::vector<std::shared_ptr<void>> dead;
    dead.swap(graveyard_);
    dead.clear();
  }
}

int64_t ChannelLoop::NowMs() const { return manual_ ? manualNow_ : SteadyMs(); }

void ChannelLoop::SetManualClock(bool manual) {
  if (manual == manual_) return;
  // With the steady clock at 5000 and the manual one at 0, a timer due at 5030 is shifted by -5000
  // and is still 30 ms away.
  const int64_t before = NowMs();
  manual_ = manual;
  const int64_t after = NowMs();
  // Timers keep their distance to their next firing.
  for (auto& [id, t] : timers_) t.due += after - before;
}

int ChannelLoop::ServePosts() {
  std::vector<std::function<void()>> posts;
  {
    std::lock_guard<std::mutex> lock(postMutex_);
    // Taken out under the lock but run without it: a handler may call Post without a deadlock, and
    // its work waits for the next turn.
    posts.swap(posts_);
  }
  for (auto& fn : posts) fn();
  return static_cast<int>(posts.size());
}

int ChannelLoop::FireDueTimers() {
  int fired = 0;
  const int64_t now = NowMs();
  // The due ids are listed first because handlers may add or remove timers, which would upset a
  // walk over the map.
  std::vector<int> due;
  for (const auto& [id, t] : timers_)
    if (t.due <= now) due.push_back(id);
  for (int id : due) {
    auto it = timers_.find(id);
    if (it == timers_.end()) continue;  // removed by an earlier handler
    // A real clock does not catch up on missed ticks; the manual one
    // fires each tick it passes.
    it->second.due = manual_ ? it->second.due + it->second.intervalMs : now + it->second.intervalMs;
    // Run from a copy: a handler that removes its own timer destroys the stored function while it
    // is still running.
    std::function<void()> fn = it->second.fn;
    fn();
    ++fired;
  }
  return fired;
}

int ChannelLoop::RunOnce(int maxWaitMs) {
  int wait = maxWaitMs < 0 ? 0 : maxWaitMs;
  if (!manual_) {
    const int64_t now = NowMs();
    for (const auto& [id, t] : timers_) {
      const int64_t left = t.due - now;
      // The wait shrinks to the nearest timer: with maxWaitMs 20 and a timer due in 7 ms it is 7,
      // and for an overdue timer 0.
      if (left < wait) wait = left < 0 ? 0 : static_cast<int>(left);
    }
  }
  std::vector<pollfd> fds;
  std::vector<int> ids;
  // Slot 0 is the wake descriptor, so ids[i] belongs to fds[i + 1] below.
  fds.push_back({wakeFd_, POLLIN, 0});
  for (const auto& [id, w] : watches_) {
    short ev = w.events ? w.events() : 0;
    if (w.fd < 0 || ev == 0) continue;
    fds.push_back({w.fd, ev, 0});
    ids.push_back(id);
  }
  int r;
  do {
    r = ::poll(fds.data(), fds.size(), wait);
  } while (r < 0 && errno == EINTR);
  int handled = 0;
  if (r > 0 && (fds[0].revents & POLLIN)) {
    uint64_t v;
    (void)!::read(wakeFd_, &v, sizeof v);
  }
  handled += ServePosts();
  if (r > 0) {
    for (size_t i = 0; i < ids.size(); ++i) {
      const short re = fds[i + 1].revents;
      if (re == 0) continue;
      auto it = watches_.find(ids[i]);
      if (it == watches_.end()) continue;  // unwatched by an earlier handler
      ReadyFn fn = it->second.onReady;
      fn(re);
      ++handled;
    }
  }
  if (!manual_) handled += FireDueTimers();
  FlushDeleted();
  return handled;
}

bool ChannelLoop::RunUntil(const std::function<bool()>& done, int maxWaitMs) {
  const int64_t deadline = SteadyMs() + maxWaitMs;
  for (;;) {
    if (done()) return true;
    const int64_t left = deadline - SteadyMs();
    if (left <= 0) return done();
    // Slices of at most 20 ms let done() be asked again even when no descriptor, post or timer
    // ends the wait.
    RunOnce(static_cast<int>(left < 20 ? left : 20));
  }
}

void ChannelLoop::Advance(int ms) {
  if (!manual_) return;
  // From 0 with one 50 ms timer, Advance(120) stops the clock at 50 and 100 to fire it and ends at
  // 120, leaving the timer due at 150.
  const int64_t target = manualNow_ + ms;
  for (;;) {
    RunOnce(0);
    int64_t next = target;
    for (const auto& [id, t] : timers_)
      if (t.due < next) next = t.due;
    if (next > target) next = target;
    if (next > manualNow_) manualNow_ = next;
    FireDueTimers();
    FlushDeleted();
    if (manualNow_ >= target) break;
  }
  RunOnce(0);
}

// ---- LoopSink ----------------------------------------------------------------

LoopSink::LoopSink(ChannelLoop& loop, std::function<void(const Message&)> handler)
    : loop_(loop), handler_(std::make_shared<std::function<void(const Message&)>>(std::move(handler))) {}

LoopSink::~LoopSink() = default;

bool LoopSink::Post(uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  // The post holds the handler weakly: if the sink has gone by the time it runs, lock() gives null
  // and the message is dropped, though Post returned true. A successful lock keeps the handler
  // alive for the call.
  std::weak_ptr<std::function<void(const Message&)>> target = handler_;
  const Message m{msg, wparam, lparam};
  return loop_.Post([target, m] {
    if (auto h = target.lock()) (*h)(m);
  });
}

}  // namespace dortex::qj

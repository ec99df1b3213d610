// The queue that hands the engine's jobs and state batches to its threads:
// items come out in the order pushed, a push does not wait for a taker that
// holds the takers' lock, and a sleeping taker is woken for every item.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/sched/HandOff.h"

using dortex::app::HandOff;

namespace {

TEST(HandOff, ItemsComeOutInTheOrderPushed) {
  HandOff<int> q;
  for (int i = 1; i <= 3; ++i) q.Push(i);
  int v = 0;
  ASSERT_TRUE(q.TryTake(v));
  EXPECT_EQ(v, 1);
  for (int i = 4; i <= 5; ++i) q.Push(i);  // behind those taken off already
  std::vector<int> rest;
  while (q.TryTake(v)) rest.push_back(v);
  EXPECT_EQ(rest, (std::vector<int>{2, 3, 4, 5}));
  EXPECT_FALSE(q.TryTake(v));
}

TEST(HandOff, APushDoesNotWaitForATakerHoldingItsLock) {
  HandOff<int> q;
  std::atomic<bool> held{false}, pushed{false}, gaveUp{false};
  // A taker that holds its lock (as one the machine does not run while it
  // takes) until the push has returned; ten seconds only catch a hang.
  std::thread taker([&] {
    std::lock_guard<std::mutex> lock(q.TakersLock());
    held = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pushed && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    gaveUp = !pushed;
  });
  while (!held) std::this_thread::yield();
  q.Push(7);
  pushed = true;
  taker.join();
  EXPECT_FALSE(gaveUp);
  int v = 0;
  ASSERT_TRUE(q.TryTake(v));
  EXPECT_EQ(v, 7);
}

TEST(HandOff, SleepingTakersGetEveryItem) {
  HandOff<int> q;
  constexpr int kPerPusher = 20000;
  std::atomic<bool> stop{false};
  std::atomic<long long> sum{0};
  std::atomic<int> count{0};
  std::vector<std::thread> takers;
  for (int t = 0; t < 3; ++t)
    takers.emplace_back([&] {
      for (;;) {
        const uint32_t mark = q.Mark();
        int v = 0;
        if (q.TryTake(v)) {
          sum += v;
          ++count;
          continue;
        }
        if (stop) return;
        q.WaitFrom(mark);
      }
    });
  std::vector<std::thread> pushers;
  for (int p = 0; p < 2; ++p)
    pushers.emplace_back([&] {
      for (int i = 1; i <= kPerPusher; ++i) {
        q.Push(i);
        if (i % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // let the takers sleep
      }
    });
  for (auto& t : pushers) t.join();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);  // catches a hang only
  while (count < 2 * kPerPusher && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  q.WakeAll();
  for (auto& t : takers) t.join();
  EXPECT_EQ(count.load(), 2 * kPerPusher);
  EXPECT_EQ(sum.load(), 2LL * kPerPusher * (kPerPusher + 1) / 2);
}

}  // namespace

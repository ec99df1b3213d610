/*
 * Checks the queue that carries messages from posting threads to a consumer, and the box that asks
 * the operator a question. Posts come out in order, PostFront overtakes them, and Close refuses
 * further posts and ends the consumer's loop. The box handler is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "runtime/events/MessageQueue.h"
#include "runtime/events/OperatorPrompt.h"

TEST(MessageQueue, KeepsPostsMadeBeforeTheConsumerStartsInOrder) {
  MessageQueue q;
  // lparam is the negated wparam, so the consumer can tell that the two values of a message stay
  // together.
  for (uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(q.Post(1125, i, -static_cast<intptr_t>(i)));
  std::vector<uintptr_t> seen;
  std::thread consumer([&] {
    Message m;
    // The size is tested first; otherwise the consumer would block in Get on an empty queue after
    // the fifth message.
    while (seen.size() < 5 && q.Get(m)) {
      EXPECT_EQ(m.msg, 1125u);
      EXPECT_EQ(m.lparam, -static_cast<intptr_t>(m.wparam));
      seen.push_back(m.wparam);
    }
  });
  consumer.join();
  EXPECT_EQ(seen, (std::vector<uintptr_t>{0, 1, 2, 3, 4}));
}

TEST(MessageQueue, BreakGoesAheadOfQueuedSteps) {
  MessageQueue q;
  q.Post(1125, 0, 0);
  q.Post(1125, 0, 0);
  q.PostFront(1124, static_cast<uintptr_t>(-1), 0);
  Message m;
  ASSERT_TRUE(q.Peek(m));
  EXPECT_EQ(m.msg, 1124u);
  // Peek has already taken the 1124 message out, so discarding the two 1125 messages leaves the
  // queue empty.
  EXPECT_EQ(q.Discard(1125), 2u);
  EXPECT_FALSE(q.Peek(m));
}

TEST(MessageQueue, ClosedQueueRefusesPostsAndWakesItsConsumer) {
  MessageQueue q;
  std::atomic<bool> ended{false};
  std::thread consumer([&] {
    Message m;
    while (q.Get(m)) {
    }
    ended = true;
  });
  q.Post(1, 0, 0);
  q.Close();
  // If Close did not wake a waiting Get, this join would hang.
  consumer.join();
  EXPECT_TRUE(ended);
  EXPECT_FALSE(q.Post(1125, 0, 0));
  Message m;
  EXPECT_FALSE(q.GetFor(m, std::chrono::milliseconds(1)));
}

TEST(MessageQueue, ManyPostersOneConsumer) {
  MessageQueue q;
  constexpr int kPosters = 4, kEach = 1000;
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p)
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) q.Post(1127, static_cast<uintptr_t>(p), i);
    });
  // Starting at -1 makes 0 the expected first lparam of each poster.
  std::vector<intptr_t> last(kPosters, -1);
  int got = 0;
  Message m;
  // The time limit turns a lost message into a failed count instead of a hang.
  while (got < kPosters * kEach && q.GetFor(m, std::chrono::seconds(5))) {
    // Each poster's messages arrive in the order posted.
    EXPECT_EQ(m.lparam, last[m.wparam] + 1);
    last[m.wparam] = m.lparam;
    ++got;
  }
  for (auto& t : posters) t.join();
  EXPECT_EQ(got, kPosters * kEach);
}

TEST(OperatorPrompt, WithoutAHandlerTheDefaultAnswerIsGiven) {
  dortex::BoxRequest r;
  r.text = "Зарегистрировать прибор?";
  r.buttons = dortex::BoxButtons::YesNo;
  r.defaultAnswer = dortex::BoxAnswer::No;
  EXPECT_EQ(dortex::ShowBox(r), dortex::BoxAnswer::No);
  dortex::SetBoxHandler([](const dortex::BoxRequest&) { return dortex::BoxAnswer::Yes; });
  EXPECT_EQ(dortex::ShowBox(r), dortex::BoxAnswer::Yes);
  // Removes the handler so that later tests get the default answer again.
  dortex::SetBoxHandler(nullptr);
}

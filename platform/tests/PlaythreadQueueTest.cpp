/*
 * Tests a message queue with many posting threads and one taker. Messages carry a kind and two
 * data words, and a time travels as two 32-bit halves joined again by the taker. Taking never
 * waits: an empty queue answers false, so a consumer must poll.
 */
#include "platform/PlaythreadQueue.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using zelo::PlaythreadMessage;
using zelo::PlaythreadQueue;

TEST(PlaythreadQueueTest, TimeSurvivesTheTwoHalves) {
  PlaythreadQueue queue;
  PlaythreadMessage m;
  EXPECT_FALSE(queue.tryTake(m)) << "an empty queue answers at once";
  for (double seconds : {3723.5, 0.0, -1.25, 86399.999, 5e9}) {
    queue.postTime(2, seconds);
    ASSERT_TRUE(queue.tryTake(m));
    EXPECT_EQ(m.kind, 2u);
    EXPECT_LE(m.data2, 0xFFFFFFFFu);
    EXPECT_LE(m.data3, 0xFFFFFFFFu);
    // Exact equality is meant: splitting and joining must lose no bits, even for negative,
    // fractional or very large times.
    EXPECT_EQ(PlaythreadQueue::joinSeconds(m.data2, m.data3), seconds);
  }
}

TEST(PlaythreadQueueTest, ManyProducersKeepTheirOwnOrder) {
  constexpr int kProducers = 4;
  constexpr uintptr_t kPerProducer = 20000;
  PlaythreadQueue queue;
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p)
    producers.emplace_back([&queue, p] {
      for (uintptr_t i = 0; i < kPerProducer; ++i) queue.post({11, static_cast<uintptr_t>(p), i});
    });
  std::vector<uintptr_t> nextExpected(kProducers, 0);
  uintptr_t taken = 0;
  // Takes while the producers are still posting. Order is promised only within one producer, so
  // each has its own next expected number.
  while (taken < kProducers * kPerProducer) {
    PlaythreadMessage m;
    if (!queue.tryTake(m)) {
      std::this_thread::yield();
      continue;
    }
    ASSERT_LT(m.data2, static_cast<uintptr_t>(kProducers));
    ASSERT_EQ(m.data3, nextExpected[m.data2]) << "producer " << m.data2;
    ++nextExpected[m.data2];
    ++taken;
  }
  for (auto& t : producers) t.join();
  PlaythreadMessage m;
  EXPECT_FALSE(queue.tryTake(m));
}

// Messages across several chunks, drained and posted again onto the nodes
// taken: every round comes out whole and in order.
TEST(PlaythreadQueueTest, TakenNodesCarryLaterMessagesInOrder) {
  PlaythreadQueue queue;
  for (uintptr_t round = 0; round < 4; ++round) {
    // Rounds of 700, 500, 300 and 100 messages: each later round fits in the nodes the earlier
    // ones used.
    const uintptr_t count = 700 - round * 200;
    // The complement in the second word exposes a message put together from two different posts.
    for (uintptr_t i = 0; i < count; ++i) queue.post({round, i, ~i});
    PlaythreadMessage m;
    for (uintptr_t i = 0; i < count; ++i) {
      ASSERT_TRUE(queue.tryTake(m));
      ASSERT_EQ(m.kind, round);
      ASSERT_EQ(m.data2, i);
      ASSERT_EQ(m.data3, ~i);
    }
    EXPECT_FALSE(queue.tryTake(m));
  }
}

TEST(PlaythreadQueueTest, DestroyingWithMessagesQueuedFreesThem) {
  auto queue = std::make_unique<PlaythreadQueue>();
  for (uintptr_t i = 0; i < 100; ++i) queue->post({3, i, i});
  queue.reset();  // the sanitizer build catches a node freed twice or read after free
}

}  // namespace

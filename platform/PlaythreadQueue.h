#pragma once
// The play-thread message queue: how other threads (timecode generator, OSC
// receiver, main thread) reach the play tick. A message is three machine
// words; any number of threads post, the play tick alone takes, and neither
// side ever waits. A time travels as the bit pattern of its seconds (a
// double), low half in data2, high half in data3.
//
// Unbounded. Nodes come from chunks the queue keeps for its whole life:
// taken nodes go back to a free list that posting draws from, so a queue in
// steady use allocates nothing. The consumer gathers the nodes it took and
// hands them back kRecycleBatch at a time (or when it finds the queue empty)
// in one compare-and-swap, so a take itself makes no atomic step. Object payloads are the messages'
// business: the producer keeps a reference for the message and the consumer
// drops it.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zelo {

struct PlaythreadMessage {
  uintptr_t kind = 0;
  uintptr_t data2 = 0;
  uintptr_t data3 = 0;
};

class PlaythreadQueue {
 public:
  PlaythreadQueue();
  // Frees the messages still queued (their payloads are not released).
  ~PlaythreadQueue();
  PlaythreadQueue(const PlaythreadQueue&) = delete;
  PlaythreadQueue& operator=(const PlaythreadQueue&) = delete;

  // Any thread.
  void post(const PlaythreadMessage& message);
  void postTime(uintptr_t kind, double seconds);
  // The consumer only: the oldest message, or false at once when there is
  // none yet. A message whose post has not finished is taken on a later call.
  bool tryTake(PlaythreadMessage& message);

  // The 64-bit pattern of seconds as two 32-bit halves, and back.
  static void splitSeconds(double seconds, uintptr_t& low, uintptr_t& high);
  static double joinSeconds(uintptr_t low, uintptr_t high);

 private:
  static constexpr uint32_t kChunkNodes = 256;
  static constexpr uint32_t kMaxChunks = 4096;  // about a million nodes in chunks
  static constexpr uint32_t kHeapNode = UINT32_MAX;
  struct Node {
    std::atomic<Node*> next{nullptr};
    std::atomic<uint32_t> nextFree{0};  // free list: index + 1 of the next free node, 0 for none
    uint32_t index = kHeapNode;         // in the chunks; kHeapNode: made past the last chunk
    PlaythreadMessage message;
  };
  static constexpr uint32_t kRecycleBatch = 32;
  Node* nodeAt(uint32_t index) const;
  Node* allocateNode();
  // The consumer's: a taken node joins the batch, which goes back whole.
  void recycle(Node* node);
  void flushRecycled();

  // Producers swap themselves in at the head; the consumer follows the tail,
  // which is always a node already taken (or the first, empty one).
  alignas(64) std::atomic<Node*> head_;
  alignas(64) Node* tail_;
  // Taken nodes not yet given back, linked through nextFree (the consumer's
  // alone): first and last of the chain and its length.
  Node* recycledFirst_ = nullptr;
  Node* recycledLast_ = nullptr;
  uint32_t recycledCount_ = 0;
  // The free list's top (index + 1, low half) with a count that changes on
  // every push and pop (high half), so a node taken and given back between
  // a producer's read and its swap is never mistaken for the same top.
  alignas(64) std::atomic<uint64_t> free_{0};
  std::atomic<uint32_t> fresh_{0};  // nodes of the chunks handed out so far
  std::atomic<Node*> chunks_[kMaxChunks] = {};
};

}  // namespace zelo

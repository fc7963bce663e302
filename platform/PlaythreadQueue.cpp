/*
 * A linked queue with many producers and one consumer, plus the pool its nodes live in. A post
 * draws a node, fills it, swaps it into head_ and then links it from the node before; a take
 * follows that link from tail_, copies the message and retires the old tail, so one spent node
 * stays in the queue. Retired nodes gather in a private chain that flushRecycled puts on the
 * shared free list. tail_ and the chain have no lock, so only one thread may take.
 */
#include "platform/PlaythreadQueue.h"

#include <bit>
#include <cstring>

namespace zelo {

PlaythreadQueue::PlaythreadQueue() {
  Node* empty = allocateNode();
  head_.store(empty, std::memory_order_relaxed);
  tail_ = empty;
}

PlaythreadQueue::~PlaythreadQueue() {
  for (Node* n = tail_; n;) {
    Node* next = n->next.load(std::memory_order_relaxed);
    // Chunk nodes go with their arrays below; only those made singly are deleted here.
    if (n->index == kHeapNode) delete n;
    n = next;
  }
  for (std::atomic<Node*>& chunk : chunks_) delete[] chunk.load(std::memory_order_relaxed);
}

PlaythreadQueue::Node* PlaythreadQueue::nodeAt(uint32_t index) const {
  return chunks_[index / kChunkNodes].load(std::memory_order_acquire) + index % kChunkNodes;
}

PlaythreadQueue::Node* PlaythreadQueue::allocateNode() {
  uint64_t top = free_.load(std::memory_order_acquire);
  while (static_cast<uint32_t>(top) != 0) {
    Node* node = nodeAt(static_cast<uint32_t>(top) - 1);
    const uint64_t below = node->nextFree.load(std::memory_order_relaxed);
    // below may be stale if another producer took the node meanwhile; the count in the high half
    // has then moved on, so the swap fails and the loop starts over with the new top.
    const uint64_t popped = ((top >> 32) + 1) << 32 | below;
    if (free_.compare_exchange_weak(top, popped, std::memory_order_acquire, std::memory_order_acquire)) {
      node->next.store(nullptr, std::memory_order_relaxed);
      return node;
    }
  }
  const uint32_t index = fresh_.fetch_add(1, std::memory_order_relaxed);
  if (index >= kChunkNodes * kMaxChunks) {
    // Pulled back to the limit so that repeated overflow cannot wrap the counter to 0 and hand out
    // nodes in use.
    fresh_.store(kChunkNodes * kMaxChunks, std::memory_order_relaxed);
    return new Node;  // every chunk is in the queue: this one is freed when taken
  }
  std::atomic<Node*>& slot = chunks_[index / kChunkNodes];
  Node* chunk = slot.load(std::memory_order_acquire);
  if (!chunk) {
    // The first producer to reach a chunk makes it; a racing one drops its own.
    Node* made = new Node[kChunkNodes];
    // Indices run on across chunks: the first node of chunk 2 is 512.
    for (uint32_t i = 0; i < kChunkNodes; ++i) made[i].index = index / kChunkNodes * kChunkNodes + i;
    if (slot.compare_exchange_strong(chunk, made, std::memory_order_acq_rel, std::memory_order_acquire))
      chunk = made;
    else
      delete[] made;
  }
  return chunk + index % kChunkNodes;
}

void PlaythreadQueue::recycle(Node* node) {
  if (node->index == kHeapNode) {
    delete node;
    return;
  }
  if (recycledLast_)
    recycledLast_->nextFree.store(node->index + 1, std::memory_order_relaxed);
  else
    recycledFirst_ = node;
  recycledLast_ = node;
  if (++recycledCount_ >= kRecycleBatch) flushRecycled();
}

void PlaythreadQueue::flushRecycled() {
  if (!recycledFirst_) return;
  // The whole chain onto the free list: its last node points at the old top.
  uint64_t top = free_.load(std::memory_order_relaxed);
  uint64_t pushed;
  do {
    recycledLast_->nextFree.store(static_cast<uint32_t>(top), std::memory_order_relaxed);
    pushed = ((top >> 32) + 1) << 32 | (recycledFirst_->index + 1);
  } while (!free_.compare_exchange_weak(top, pushed, std::memory_order_release, std::memory_order_relaxed));
  recycledFirst_ = recycledLast_ = nullptr;
  recycledCount_ = 0;
}

void PlaythreadQueue::post(const PlaythreadMessage& message) {
  Node* node = allocateNode();
  node->message = message;
  // Until the link below is stored, the consumer sees the queue end at previous, even if later
  // posts have completed.
  Node* previous = head_.exchange(node, std::memory_order_acq_rel);
  previous->next.store(node, std::memory_order_release);
}

void PlaythreadQueue::postTime(uintptr_t kind, double seconds) {
  PlaythreadMessage m;
  m.kind = kind;
  splitSeconds(seconds, m.data2, m.data3);
  post(m);
}

bool PlaythreadQueue::tryTake(PlaythreadMessage& message) {
  Node* next = tail_->next.load(std::memory_order_acquire);
  if (!next) {
    flushRecycled();  // a drained queue gives its nodes back at once
    return false;
  }
  // Copied out before tail_ moves on: next then becomes the spent node.
  message = next->message;
  recycle(tail_);
  tail_ = next;
  return true;
}

void PlaythreadQueue::splitSeconds(double seconds, uintptr_t& low, uintptr_t& high) {
  const uint64_t bits = std::bit_cast<uint64_t>(seconds);
  // 1.0 is 0x3FF0000000000000, so low is 0 and high is 0x3FF00000.
  low = static_cast<uintptr_t>(bits & 0xFFFFFFFFu);
  high = static_cast<uintptr_t>(bits >> 32);
}

double PlaythreadQueue::joinSeconds(uintptr_t low, uintptr_t high) {
  const uint64_t bits = (static_cast<uint64_t>(high & 0xFFFFFFFFu) << 32) | (low & 0xFFFFFFFFu);
  return std::bit_cast<double>(bits);
}

}  // namespace zelo

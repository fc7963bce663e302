#include "platform/PlaythreadQueue.h"

#include <bit>
#include <cstring>

namespace zelo {

PlaythreadQueue::PlaythreadQueue() {
  Node* empty = new Node;
  head_.store(empty, std::memory_order_relaxed);
  tail_ = empty;
}

PlaythreadQueue::~PlaythreadQueue() {
  Node* n = tail_;
  while (n) {
    Node* next = n->next.load(std::memory_order_relaxed);
    delete n;
    n = next;
  }
}

void PlaythreadQueue::post(const PlaythreadMessage& message) {
  Node* node = new Node;
  node->message = message;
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
  if (!next) return false;
  message = next->message;
  delete tail_;
  tail_ = next;
  return true;
}

void PlaythreadQueue::splitSeconds(double seconds, uintptr_t& low, uintptr_t& high) {
  const uint64_t bits = std::bit_cast<uint64_t>(seconds);
  low = static_cast<uintptr_t>(bits & 0xFFFFFFFFu);
  high = static_cast<uintptr_t>(bits >> 32);
}

double PlaythreadQueue::joinSeconds(uintptr_t low, uintptr_t high) {
  const uint64_t bits = (static_cast<uint64_t>(high & 0xFFFFFFFFu) << 32) | (low & 0xFFFFFFFFu);
  return std::bit_cast<double>(bits);
}

}  // namespace zelo

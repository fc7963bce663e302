#pragma once
// The play-thread message queue: how other threads (timecode generator, OSC
// receiver, main thread) reach the play tick. A message is three machine
// words; any number of threads post, the play tick alone takes, and neither
// side ever waits. A time travels as the bit pattern of its seconds (a
// double), low half in data2, high half in data3.
//
// Unbounded: posting allocates one node, taking frees it. Object payloads
// are the messages' business: the producer keeps a reference for the message
// and the consumer drops it.
#include <atomic>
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
  struct Node {
    std::atomic<Node*> next{nullptr};
    PlaythreadMessage message;
  };
  // Producers swap themselves in at the head; the consumer follows the tail,
  // which is always a node already taken (or the first, empty one).
  alignas(64) std::atomic<Node*> head_;
  alignas(64) Node* tail_;
};

}  // namespace zelo

/*
 * A fixed ring of ControlMessage under one mutex: PushControlMessage writes at head + count and
 * refuses when the ring is full, counting the drop, and TakeControlMessages copies the oldest ones
 * out in order and moves head past them.
 */
#include "platform/control_queue.h"

#include <mutex>

namespace {

struct ControlQueueState {
  ControlMessage ring[ControlQueueCapacity];
  int head = 0;   // the oldest message
  int count = 0;
  int dropped = 0;
};

std::mutex QueueLock;
ControlQueueState Queue;

}  // namespace

int PushControlMessage(const ControlMessage& message) {
  std::lock_guard<std::mutex> hold(QueueLock);
  if (Queue.count == ControlQueueCapacity) {
    ++Queue.dropped;
    return -1;
  }
  // The slot after the newest message, wrapping: head 1020 and count 10 give slot 6.
  Queue.ring[(Queue.head + Queue.count) % ControlQueueCapacity] = message;
  ++Queue.count;
  return 0;
}

int TakeControlMessages(ControlMessage* out, int max) {
  std::lock_guard<std::mutex> hold(QueueLock);
  int n = Queue.count < max ? Queue.count : max;
  for (int i = 0; i < n; ++i) out[i] = Queue.ring[(Queue.head + i) % ControlQueueCapacity];
  Queue.head = (Queue.head + n) % ControlQueueCapacity;
  Queue.count -= n;
  return n;
}

int DroppedControlMessages() {
  std::lock_guard<std::mutex> hold(QueueLock);
  return Queue.dropped;
}

void ResetControlQueue() {
  std::lock_guard<std::mutex> hold(QueueLock);
  // Messages still waiting are discarded, and the drop count starts again from zero.
  Queue.head = Queue.count = Queue.dropped = 0;
}

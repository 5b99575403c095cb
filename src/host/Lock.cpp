/*
 * Adds an owner and a depth to a plain mutex, so that its holder can take it again and frees it
 * with the last unlock.
 */
#include "host/Lock.h"

bool KX_Host_Lock::try_lock() {
  const std::thread::id self = std::this_thread::get_id();
  // Relaxed order is enough: only this thread ever stores its own id here.
  if (owner_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return true;
  }
  if (!mutex_.try_lock()) return false;
  owner_.store(self, std::memory_order_relaxed);
  depth_ = 1;
  return true;
}

bool KX_Host_Lock::try_lock_for(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!try_lock()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

void KX_Host_Lock::unlock() {
  if (--depth_ > 0) return;
  // Cleared while the mutex is still held; later it could wipe out the next owner's id.
  owner_.store(std::thread::id{}, std::memory_order_relaxed);
  mutex_.unlock();
}

// The host lock: recursive and timed, as the Win32 mutex it stands for. The timed wait polls
// the plain try-lock, so that every acquisition is one that a thread checker sees.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>

class KX_Host_Lock {
 public:
  // Never waits; the owner takes it again.
  bool try_lock();
  // Waits at most `limit` for it.
  bool try_lock_for(std::chrono::milliseconds limit);
  void lock() { while (!try_lock_for(std::chrono::milliseconds(1000))) {} }
  void unlock();

 private:
  std::mutex mutex_;
  std::atomic<std::thread::id> owner_{};
  int32_t depth_ = 0;  // the owner's only
};

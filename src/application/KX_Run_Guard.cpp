/*
 * Keeps runs and changes apart with two flags: enter() withdraws when it meets a change, begin()
 * yields until running_ clears.
 */
#include "application/KX_Run_Guard.h"

#include <thread>

bool KX_Run_Guard::enter() {
  running_.store(true);
  if (!changing_.load()) return true;
  running_.store(false);
  return false;
}

void KX_Run_Guard::leave() { running_.store(false); }

void KX_Run_Guard::begin() {
  changing_.store(true);
  while (running_.load()) std::this_thread::yield();
}

void KX_Run_Guard::end() { changing_.store(false); }

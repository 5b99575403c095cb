// Lets other threads change what the graph keeps from one audio call to the next (its clocks,
// its state) while the audio thread may be running it, without the audio thread ever waiting:
// an audio call that meets a change in progress runs nothing and plays silence, and a change
// waits for the run in progress, at most one call, before it begins. Changes go one at a time,
// behind a lock that the audio thread never takes.
#pragma once

#include <atomic>
#include <mutex>

class KX_Run_Guard {
 public:
  // Audio thread: whether the graph may run now. Every true is followed by leave().
  bool enter();
  void leave();

  // Any other thread: runs change while no run is in progress and none can begin.
  template <class Change>
  void exclusive(Change&& change) {
    std::lock_guard<std::mutex> one_at_a_time(changes_);
    begin();
    change();
    end();
  }

 private:
  void begin();
  void end();

  std::mutex changes_;
  // Both sides announce themselves and then look at the other (sequentially consistent): at
  // least one of them sees the other, so a run and a change never overlap.
  std::atomic<bool> running_{false};
  std::atomic<bool> changing_{false};
};

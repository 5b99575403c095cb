// Double clicks told from the presses themselves, for window bindings whose platform does not
// tell them: the second press of a pair comes within the double-click time of the first and
// near its point. A third press starts a new pair.
#pragma once

#include <cstdint>
#include <cstdlib>

class KX_Click_Pair {
 public:
  // A press at time_ms (a wrapping millisecond clock) and x, y: whether it is a pair's second.
  bool second(uint32_t time_ms, int32_t x, int32_t y, uint32_t interval_ms, int32_t near_x, int32_t near_y) {
    const bool pair = pending_ && time_ms - time_ <= interval_ms && std::abs(x - x_) <= near_x &&
                      std::abs(y - y_) <= near_y;
    pending_ = !pair;
    time_ = time_ms;
    x_ = x;
    y_ = y;
    return pair;
  }

 private:
  bool pending_ = false;  // the last press may begin a pair
  uint32_t time_ = 0;
  int32_t x_ = 0, y_ = 0;
};

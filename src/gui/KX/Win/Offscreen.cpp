#include "KX/Win/Offscreen.h"

#include <algorithm>
#include <chrono>

KX_Win_Offscreen::KX_Win_Offscreen(int32_t w, int32_t h) : KX_Win(w, h) { screen.resize(width, height); }

void KX_Win_Offscreen::redraw(const KX_Rect& rect) {
  // An absolute time on the system clock waits through pthread_mutex_timedlock, which every
  // thread checker knows; a relative wait goes through the newer clocklock call.
  if (!lock_.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(1000))) return;
  compose_cells(rect);
  lock_.unlock();
}

void KX_Win_Offscreen::present(const KX_Rect& piece, int32_t source_x, int32_t source_y) {
  const int32_t n = piece.right - piece.left;
  for (int32_t y = piece.top; y < piece.bottom; ++y) {
    const KX_Pix_A32* s = back.row(source_y + (y - piece.top)) + source_x;
    std::copy(s, s + n, screen.row(y) + piece.left);
  }
}

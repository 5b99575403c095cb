// A window without a screen of the platform: it composes into a full-size picture and takes
// injected mouse events. Tests, snapshots and headless hosts use it.
#pragma once

#include <mutex>

#include "KX/Win.h"

class KX_Win_Offscreen : public KX_Win {
 public:
  KX_Pic<KX_Pix_A32> screen;  // width x height: what a real window would show
  bool mouse_captured = false;
  int32_t leave_requests = 0;

  KX_Win_Offscreen(int32_t width, int32_t height);

  // Composes rect into the screen under the lock (waits at most 1000 ms, else paints nothing).
  void redraw(const KX_Rect& rect) override;
  void redraw_all() { redraw({0, 0, width, height}); }
  bool lock_cells() override {
    lock_.lock();
    return true;
  }
  void unlock_cells() override { lock_.unlock(); }

 protected:
  void present(const KX_Rect& piece, int32_t source_x, int32_t source_y) override;
  void capture_mouse() override { mouse_captured = true; }
  void release_mouse() override { mouse_captured = false; }
  void request_leave() override { ++leave_requests; }

 private:
  std::timed_mutex lock_;
};

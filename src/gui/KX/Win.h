// Windows: a fixed-size surface whose attached widgets are indexed in 64 x 64 cells, composed
// cell by cell through a 64 x 64 back buffer, with the mouse routed to one widget at a time.
// The platform side (a subclassed Win32 window, or an off-screen picture) presents the
// composed pieces and supplies mouse capture and leave notifications.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "KX_core.h"
#include "KX/Pic/Pic.h"

class KX_Wid;

// One per cell a widget overlaps; the widget owns the array of its links.
// What a window's timer runs on its interface thread, with the context it was given.
using KX_Win_Tick = void (*)(void* context);

struct KX_Cell_Link {
  KX_Chain_Item item;  // data: the widget
  KX_Chain* cell = nullptr;
};

class KX_Win {
 public:
  static constexpr int32_t cell_size = 64;

  const int32_t width;
  const int32_t height;
  const int32_t cols;  // (width - 1) / 64 + 1
  const int32_t rows;
  KX_Chain widgets;    // attached widgets, in attach order
  KX_Wid* captured = nullptr;  // took the last press; gets drag and release until button up
  // The knob or button under the pointer: set by the mouse routing, read by every composition
  // on whatever thread repaints.
  std::atomic<KX_Wid*> hovered{nullptr};
  std::unique_ptr<KX_Chain[]> cells;  // cols x rows, row-major
  KX_Pic<KX_Pix_A32> back;            // 64 x 64
  KX_Pic<KX_Pix_A32> scratch;         // 64 x 64, for the highlight and disabled effect
  bool leave_armed = false;           // a leave notification has been requested

  // Keys held at a pointer event, as the platform reports them.
  static constexpr uint32_t key_shift = 1;

  // Told on the interface thread when the control that the pointer drags or rests on changes
  // (null: none), and after each change that the pointer made to it.
  using Focus_Callback = void (*)(void* context, KX_Wid* control);
  Focus_Callback focus_callback = nullptr;
  void* focus_context = nullptr;

  KX_Win(int32_t width, int32_t height);
  KX_Win(const KX_Win&) = delete;
  KX_Win& operator=(const KX_Win&) = delete;
  // Unlinks every widget still attached (widgets are never deleted by their window).
  virtual ~KX_Win();

  // Repaints rect of the screen now; a window without a screen paints nothing.
  virtual void redraw(const KX_Rect& rect);

  // The window's lock, as a composition takes it: widgets link into and out of the widget
  // list and the cells under it, and change the pixels they draw from under it, because a
  // repaint on another thread walks them and reads those pixels under it. Waits at most as
  // long as a composition does; false when the lock was not had, and then unlock_cells is
  // not called.
  virtual bool lock_cells() { return true; }
  virtual void unlock_cells() {}

  KX_Chain& cell(int32_t c, int32_t r) { return cells[static_cast<intptr_t>(r) * cols + c]; }

  // The most recently attached widget whose rectangle holds the point and whose hit agrees.
  KX_Wid* widgetAt(int32_t x, int32_t y);

  // Mouse routing in window coordinates, as the window procedure delivers the messages.
  void button_down(int32_t x, int32_t y);
  void button_up(int32_t x, int32_t y);
  // A drag with Shift held is the captured widget's fine drag.
  void mouse_move(int32_t x, int32_t y, uint32_t keys = 0);
  void mouse_leave();
  // The second press of a double click, right after its button_down.
  void double_click();
  // Wheel notches at a point (positive: away from the user) for the control there, unless a
  // press holds the mouse; whether a control took them.
  bool wheel(int32_t x, int32_t y, int32_t notches, uint32_t keys = 0);
  // Forgets capture and hover without telling the widgets: a modal dialog took the mouse.
  void forget_mouse();

 protected:
  // Composes rect: cell rows bottom-up, columns left to right; each finished piece (its
  // window rectangle; the back buffer holds it at source_x, source_y) goes to present.
  // The caller holds the window's lock.
  void compose_cells(const KX_Rect& rect);
  virtual void present(const KX_Rect& piece, int32_t source_x, int32_t source_y);

  // Platform side of the routing.
  virtual void capture_mouse() {}
  virtual void release_mouse() {}
  virtual void request_leave() {}

 private:
  // Calls focus_callback when the focus changed, or when `acted` (the pointer changed it).
  void tell_focus(bool acted);
  KX_Wid* focused_ = nullptr;  // what focus_callback was last told
};

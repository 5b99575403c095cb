// The Windows window: binds a KX_Win to an existing window handle by subclassing it, paints
// its client area from the composed cells and turns its mouse messages into the routing.
#pragma once

#include <windows.h>

#include "KX/Win.h"
#include "KX/Win/Click.h"

class KX_Win_Win32 : public KX_Win {
 public:
  HWND handle = nullptr;      // the bound window, or null
  WNDPROC previous = nullptr;  // its window procedure before binding
  HANDLE lock;                 // mutex, held while a rectangle is composed
  KX_Chain_Item list_link{this};

  // Every KX_Win_Win32 of the process: how the window procedure finds the object of a handle.
  static KX_Chain windows;

  KX_Win_Win32(int32_t width, int32_t height);
  ~KX_Win_Win32() override;

  // Binds h (null unbinds) and returns the bound handle; the previous binding is undone first.
  HWND hwnd(HWND h);

  // While the handle stays bound, runs tick(context) about every period_ms on the window's
  // thread (a timer of the bound window, through its messages); unbinding ends it.
  void every(UINT period_ms, KX_Win_Tick tick, void* context);

  // Composes rect into dc under the lock (waits at most 1000 ms, else paints nothing).
  void compose(HDC dc, const KX_Rect& rect);
  void redraw(const KX_Rect& rect) override;
  bool lock_cells() override;
  void unlock_cells() override;

  // The window object bound to h, or null.
  static KX_Win_Win32* find(HWND h);
  static LRESULT CALLBACK procedure(HWND h, UINT message, WPARAM wparam, LPARAM lparam);

 protected:
  void present(const KX_Rect& piece, int32_t source_x, int32_t source_y) override;
  void capture_mouse() override;
  void release_mouse() override;
  void request_leave() override;

 private:
  HDC target_ = nullptr;  // the DC that the composition in progress presents into
  KX_Click_Pair clicks_;  // the host's window class may not ask for double-click messages
  int32_t wheel_rest_ = 0;  // wheel travel short of a whole notch
  KX_Win_Tick tick_ = nullptr;
  void* tick_context_ = nullptr;
  // The timer's number: this object's address, so that no timer of the host's is taken.
  UINT_PTR timer_id() const { return reinterpret_cast<UINT_PTR>(this); }
};

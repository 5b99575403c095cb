#include "KX/Win/Win32.h"

#include <cstdint>

KX_Chain KX_Win_Win32::windows;

namespace {

constexpr DWORD lock_timeout_ms = 1000;

// Mouse positions are signed 16-bit words: a captured drag left of or above the window is
// negative.
int32_t message_x(LPARAM lparam) { return static_cast<int16_t>(lparam & 0xFFFF); }
int32_t message_y(LPARAM lparam) { return static_cast<int16_t>((lparam >> 16) & 0xFFFF); }

uint32_t keys_of(WPARAM wparam) { return (wparam & MK_SHIFT) ? KX_Win::key_shift : 0; }

// An abandoned mutex is owned all the same; the composition state it guarded is rebuilt
// from the widgets by every compose.
bool take(HANDLE lock, DWORD timeout) {
  const DWORD result = WaitForSingleObject(lock, timeout);
  return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

}  // namespace

KX_Win_Win32::KX_Win_Win32(int32_t width, int32_t height)
    : KX_Win(width, height), lock(CreateMutexA(nullptr, FALSE, nullptr)) {
  windows.insert(&list_link);
}

KX_Win_Win32::~KX_Win_Win32() {
  windows.remove(&list_link);
  hwnd(nullptr);
  if (lock) CloseHandle(lock);
}

HWND KX_Win_Win32::hwnd(HWND h) {
  if (h == handle) return handle;
  // A composition on another thread may be using the handle and the memory DC.
  const bool locked = take(lock, INFINITE);
  if (handle) {
    if (tick_) KillTimer(handle, timer_id());
    tick_ = nullptr;
    SetWindowLongPtrA(handle, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
    previous = nullptr;
    back.delete_dc();
  }
  handle = h;
  if (h) {
    previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&procedure)));
    HDC window_dc = GetDC(h);
    back.make_dc(window_dc);
    ReleaseDC(h, window_dc);
  }
  if (locked) ReleaseMutex(lock);
  return handle;
}

void KX_Win_Win32::every(UINT period_ms, KX_Win_Tick tick, void* context) {
  if (!handle) return;
  tick_ = tick;
  tick_context_ = context;
  SetTimer(handle, timer_id(), period_ms, nullptr);
}

void KX_Win_Win32::compose(HDC dc, const KX_Rect& rect) {
  if (!take(lock, lock_timeout_ms)) return;
  target_ = dc;
  compose_cells(rect);
  target_ = nullptr;
  ReleaseMutex(lock);
}

void KX_Win_Win32::redraw(const KX_Rect& rect) {
  // The handle is read under the lock (the mutex is recursive, compose takes it again), so an
  // unbinding on the GUI thread cannot pull it away between GetDC and the copy.
  if (!take(lock, lock_timeout_ms)) return;
  if (handle) {
    HDC dc = GetDC(handle);
    if (dc) {
      compose(dc, rect);
      ReleaseDC(handle, dc);
    }
  }
  ReleaseMutex(lock);
}

bool KX_Win_Win32::lock_cells() { return take(lock, lock_timeout_ms); }

void KX_Win_Win32::unlock_cells() { ReleaseMutex(lock); }

void KX_Win_Win32::present(const KX_Rect& piece, int32_t source_x, int32_t source_y) {
  BitBlt(target_, piece.left, piece.top, piece.right - piece.left, piece.bottom - piece.top,
         back.dc, source_x, source_y, SRCCOPY);
}

void KX_Win_Win32::capture_mouse() { SetCapture(handle); }

void KX_Win_Win32::release_mouse() { ReleaseCapture(); }

void KX_Win_Win32::request_leave() {
  TRACKMOUSEEVENT track{};
  track.cbSize = sizeof(track);
  track.dwFlags = TME_LEAVE;
  track.hwndTrack = handle;
  TrackMouseEvent(&track);
}

KX_Win_Win32* KX_Win_Win32::find(HWND h) {
  if (!h) return nullptr;  // unbound windows hold null
  for (KX_Chain_Item* i = windows.first(); !windows.is_end(i); i = i->next) {
    auto* window = static_cast<KX_Win_Win32*>(i->data);
    if (window->handle == h) return window;
  }
  return nullptr;
}

LRESULT CALLBACK KX_Win_Win32::procedure(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  KX_Win_Win32* window = find(h);
  if (!window) return 0;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(h, &paint);
      const RECT& r = paint.rcPaint;
      if (dc && r.left < r.right && r.top < r.bottom)
        window->compose(dc, {r.left, r.top, r.right, r.bottom});
      EndPaint(h, &paint);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the composition covers every pixel
    case WM_CLOSE:
      PostQuitMessage(0);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // A window class with CS_DBLCLKS turns the second press into WM_LBUTTONDBLCLK; without
      // it the second press is told by the system's double-click time and rectangle.
      const int32_t x = message_x(lparam), y = message_y(lparam);
      const bool second = window->clicks_.second(static_cast<uint32_t>(GetMessageTime()), x, y, GetDoubleClickTime(),
                                                   GetSystemMetrics(SM_CXDOUBLECLK) / 2,
                                                   GetSystemMetrics(SM_CYDOUBLECLK) / 2);
      window->button_down(x, y);
      if (second || message == WM_LBUTTONDBLCLK) window->double_click();
      return 0;
    }
    case WM_LBUTTONUP:
      window->button_up(message_x(lparam), message_y(lparam));
      return 0;
    case WM_MOUSEMOVE:
      window->mouse_move(message_x(lparam), message_y(lparam), keys_of(wparam));
      return 0;
    case WM_MOUSEWHEEL: {
      // Screen coordinates; a notch is WHEEL_DELTA, finer wheels send parts of one.
      POINT at{message_x(lparam), message_y(lparam)};
      ScreenToClient(h, &at);
      window->wheel_rest_ += GET_WHEEL_DELTA_WPARAM(wparam);
      const int32_t notches = window->wheel_rest_ / WHEEL_DELTA;
      window->wheel_rest_ -= notches * WHEEL_DELTA;
      if (notches == 0 || window->wheel(at.x, at.y, notches, keys_of(GET_KEYSTATE_WPARAM(wparam)))) return 0;
      // No control there: the host may scroll.
      return CallWindowProcA(window->previous, h, message, wparam, lparam);
    }
    case WM_MOUSELEAVE:
      window->mouse_leave();
      return 0;
    case WM_TIMER:
      if (wparam != window->timer_id() || !window->tick_) break;
      window->tick_(window->tick_context_);
      return 0;
    default:
      break;
  }
  return CallWindowProcA(window->previous, h, message, wparam, lparam);
}

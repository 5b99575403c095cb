/*
 * Blits a window's client area into the picture's own device context.
 */
#include "window_grab.h"

bool grab_window(HWND window, int32_t width, int32_t height, KX_Pic<KX_Pix_A32>& shot) {
  shot.resize(width, height);
  if (!shot.pixels || !shot.make_dc(nullptr)) return false;
  HDC window_dc = GetDC(window);
  const bool copied = BitBlt(shot.dc, 0, 0, width, height, window_dc, 0, 0, SRCCOPY);
  ReleaseDC(window, window_dc);
  // Completes batched GDI drawing before the caller reads the pixels directly.
  GdiFlush();
  return copied;
}

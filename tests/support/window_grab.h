// What a window shows, read back through GDI (Windows only; under Wine it needs a display).
#pragma once

#include <windows.h>

#include <cstdint>

#include "KX/Pic/Pic.h"

// The top-left `width` x `height` pixels of the window's client area, copied into `shot`
// (resized to them); false when nothing could be copied.
bool grab_window(HWND window, int32_t width, int32_t height, KX_Pic<KX_Pix_A32>& shot);

// A grab of what an X window (or, from the root window, the screen) shows, as a picture.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdint>

#include "KX/Pic/Pic.h"

// What the rectangle at x, y of `w` shows, at the colour depth of the screen (the root window
// shows the screen); false when it cannot be read.
inline bool x11_grab(Display* display, Window w, int32_t x, int32_t y, int32_t width, int32_t height,
                     KX_Pic<KX_Pix_A32>& shot) {
  XImage* image = XGetImage(display, w, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  if (!image) return false;
  shot.resize(width, height);
  const auto channel = [](unsigned long p, unsigned long mask) {
    return static_cast<uint8_t>((p & mask) >> std::countr_zero(mask));
  };
  for (int32_t row = 0; row < height; ++row)
    for (int32_t column = 0; column < width; ++column) {
      const unsigned long p = XGetPixel(image, column, row);
      shot.row(row)[column] = {channel(p, image->blue_mask), channel(p, image->green_mask),
                               channel(p, image->red_mask), 255};
    }
  XDestroyImage(image);
  return true;
}

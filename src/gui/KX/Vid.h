// Film strips: equally sized frames stored as a dictionary of 4 x 4 tiles ("KXVF"), one frame
// per knob position or button state, used in place on the resource bytes.
#pragma once

#include <cstdint>

#include "KX/Pic/Base.h"

class KX_Vid {
 public:
  int32_t tile_count = 0;
  int32_t frame_count = 0;
  int32_t width = 0;   // of one frame
  int32_t height = 0;
  const KX_Pix_A32* tiles = nullptr;
  const uint16_t* index = nullptr;  // frame, then tile row, then tile column

  // Binds to "KXVF" bytes in place; wrong magic reports and changes nothing.
  bool map(const void* bytes);

  // Blends rect of frame (frame coordinates, inside the frame) into target at (x, y).
  // A frame outside the strip, or an unbound strip, draws nothing.
  bool blend(int32_t frame, KX_Pic_Base<KX_Pix_A32>& target, int32_t x, int32_t y,
             const KX_Rect* rect) const;

  // Alpha of pixel (x, y) of frame; 0 outside the frame or the strip.
  uint8_t alpha(int32_t frame, int32_t x, int32_t y) const;
};

// The gate panel's own pictures, which every shell puts on its panel window: a background over
// the whole window and a frame that stops short of the editor by a gap. The stage of the
// selected instance shows its controls inside the frame.
#pragma once

#include <array>
#include <cstdint>

#include "KX/Win.h"

class KX_Host_Panel {
 public:
  static constexpr int32_t kWidth = 87;  // the frame (82) and the gap before the editor (5)
  static constexpr int32_t kBorder = 10;
  static constexpr int32_t kFrameWidth = 82;

  KX_Host_Panel() = default;
  KX_Host_Panel(const KX_Host_Panel&) = delete;
  KX_Host_Panel& operator=(const KX_Host_Panel&) = delete;
  ~KX_Host_Panel() { free(); }

  // GUI thread, before the window shows: the background and the frame's eight pieces, by
  // command, on `window` (kWidth x height).
  void build(KX_Win* window, int32_t height);
  // Deletes the pictures in creation order.
  void free();

 private:
  std::array<void*, 9> pictures_{};  // the background, then the frame's eight pieces
};

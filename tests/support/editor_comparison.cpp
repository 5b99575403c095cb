/*
 * Composes a fresh editor for each call and tallies how far the shown picture departs from it,
 * over the whole area and on a sparse grid.
 */
#include "editor_comparison.h"

#include <algorithm>
#include <cstdlib>

namespace {

// The largest difference of the colour bytes.
int colour_step(KX_Pix_A32 a, KX_Pix_A32 b) {
  return std::max({std::abs(a.red - b.red), std::abs(a.green - b.green), std::abs(a.blue - b.blue)});
}

}  // namespace

Editor_comparison compare_with_offscreen_editor(const KX_Picture& shown, int32_t left,
                                                const std::function<void(KX_Application&)>& before) {
  Offscreen_editor editor;
  const KX_Picture& composed = editor.window.screen;
  if (before) before(editor.app);
  Editor_comparison c;
  for (int32_t y = 0; y < composed.height; ++y)
    for (int32_t x = 0; x < composed.width; ++x) {
      // An uncovered pixel gets 256, above the largest possible byte difference of 255, so it
      // enters every tally.
      const bool covered = left + x >= 0 && left + x < shown.width && y < shown.height;
      const int d = covered ? colour_step(shown.row(y)[left + x], composed.row(y)[x]) : 256;
      ++c.pixels;
      c.differing += d > 0;
      c.beyond_rounding += d > 1;
      // On 858 by 280 pixels this picks 17 columns and 9 rows, 153 samples.
      if (x % 53 == 7 && y % 31 == 5) {
        ++c.grid;
        c.grid_beyond_rounding += d > 1;
      }
    }
  return c;
}

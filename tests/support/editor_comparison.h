// A picture of the editor as some window shows it, against the editor that the application
// composes off screen in this program (built, at its start-up state), pixel by pixel.
#pragma once

#include <cstdint>
#include <functional>

#include "KX/Pic/Pic.h"

class KX_Application;

struct Editor_comparison {
  int32_t pixels = 0;           // the editor's area
  int32_t differing = 0;        // pixels whose colour differs at all
  int32_t beyond_rounding = 0;  // ... by more than one step in some colour
  // The same on a sparse grid (every 53rd column and 31st row), for a verdict that a few
  // pixels of a changing display (a meter, a cursor) cannot sway.
  int32_t grid = 0, grid_beyond_rounding = 0;
};

// The editor's area of `shown` starts at column `left`; pixels of the area that `shown` does
// not cover count as beyond rounding. Colour bytes only: a screen keeps no alpha. `before`
// brings the off-screen editor's application into the state to compare with, once its editor
// is attached and composed.
Editor_comparison compare_with_offscreen_editor(const KX_Picture& shown, int32_t left = 0,
                                                const std::function<void(KX_Application&)>& before = {});

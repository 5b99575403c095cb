// A picture of the editor as some window shows it, against the editor that the application
// composes off screen in this program (built, at its start-up state), pixel by pixel.
#pragma once

#include <cstdint>
#include <functional>

#include "KX/Pic/Pic.h"
#include "KX/Win/Offscreen.h"
#include "application/KX_Application.h"

// The editor composed off screen by the application in this program: built at its start-up
// state, attached to an off-screen window of the editor's size and composed whole.
struct Offscreen_editor {
  static constexpr int32_t width = 858, height = 280;
  KX_Application app;
  KX_Win_Offscreen window{width, height};

  Offscreen_editor() {
    app.presetWait = false;
    app.build();
    app.attachEditor(&window);
    window.redraw_all();
  }
  ~Offscreen_editor() {
    app.detachEditor();
    app.destroy();
  }
  Offscreen_editor(const Offscreen_editor&) = delete;
  Offscreen_editor& operator=(const Offscreen_editor&) = delete;
};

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

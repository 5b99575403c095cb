// One scene of widgets for the tests of the platforms' windows: a tiled background, a
// translucent glass across cell borders, knobs and buttons in every state and a text, attached
// in the same order to whichever window shows it; and the comparison of what a window shows
// with what the off-screen window composes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "KX/Wid.h"
#include "KX/Wid/Text.h"
#include "gui_images.h"

namespace gui_scene {

// A picture of w x h from pixel(x, y), and a strip of frames from pixel(f, x, y).
template <class F>
inline Pixels image(int32_t w, int32_t h, F pixel) {
  Pixels p;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p.push_back(pixel(x, y));
  return p;
}
template <class F>
inline Bytes strip(int32_t w, int32_t h, int32_t frames, F pixel) {
  std::vector<Pixels> all;
  for (int32_t f = 0; f < frames; ++f) all.push_back(image(w, h, [&](int32_t x, int32_t y) { return pixel(f, x, y); }));
  return kxvf(w, h, all);
}

inline uint8_t byte(int32_t v) { return static_cast<uint8_t>(v & 255); }

constexpr int32_t knob_frames = 40;

// A round knob: opaque disc, two translucent rings, transparent corners; colours move with
// the frame so that a wrong frame shows.
inline KX_Pix_A32 knob_pixel(int32_t f, int32_t x, int32_t y) {
  const int32_t dx = 2 * x - 31, dy = 2 * y - 31, d2 = dx * dx + dy * dy;
  const uint8_t alpha = d2 <= 24 * 24 ? 255 : d2 <= 28 * 28 ? 160 : d2 <= 31 * 31 ? 70 : 0;
  return {byte(x * y + 7 * f), byte(200 - 4 * y + f), byte(40 + 5 * f + 3 * x), alpha};
}

// Frame 0 off (dark), frame 1 on (bright); rounded corners.
inline KX_Pix_A32 button_pixel(int32_t f, int32_t x, int32_t y) {
  const bool corner = (x == 0 || x == 39) && (y == 0 || y == 23);
  const uint8_t alpha = corner ? 0 : (x == 0 || x == 39 || y == 0 || y == 23) ? 100 : 255;
  return f ? KX_Pix_A32{byte(30 + 2 * y), byte(120 + x), 200, alpha} : KX_Pix_A32{50, byte(40 + y), byte(40 + x), alpha};
}

inline KX_Pix_A32 tile_pixel(int32_t x, int32_t y) { return {byte(2 * (x + y)), byte(4 * y), byte(4 * x), 255}; }

inline KX_Pix_A32 glass_pixel(int32_t x, int32_t y) { return {128, byte(255 - 3 * y), byte(2 * x), byte(x * 255 / 89)}; }

struct KnobPlace {
  int32_t left, top, frame;
  bool enabled;
};
struct ButtonPlace {
  int32_t left, top;
  bool on, enabled;
};

// Window-sized: 14 x 5 cells, the last column and row only partly inside.
constexpr int32_t scene_width = 858, scene_height = 280;
constexpr KnobPlace knob_places[] = {
    {8, 8, 30, true},
    {48, 112, 0, true},    // on the corner of four cells
    {300, 150, 17, true},  // the hovered one
    {400, 150, 39, false},
    {820, 240, 5, true},   // in the partial cells
};
constexpr ButtonPlace button_places[] = {
    {500, 60, true, true},
    {560, 60, false, true},
    {620, 60, true, false},
    {170, 70, false, true},  // over the glass, across a cell border
};
constexpr int32_t hover_x = 316, hover_y = 166;  // middle of the hovered knob

struct Scene {
  Bytes tile = kxif(63, 63, image(63, 63, tile_pixel));
  Bytes glass_art = kxif(90, 50, image(90, 50, glass_pixel));
  Bytes knob_art = strip(32, 32, knob_frames, knob_pixel);
  Bytes button_art = strip(40, 24, 2, button_pixel);
  KX_Wid_Pic background, glass;
  KX_Wid_Knob knobs[std::size(knob_places)];
  KX_Wid_Butt buttons[std::size(button_places)];
  KX_Wid_Text label;  // the platform's text, across a cell border
  std::vector<KX_Wid*> order;

  Scene() {
    place(background, 0, 0, scene_width, scene_height);
    background.picture.map(tile.data());
    place(glass, 100, 40, 90, 50);
    glass.picture.map(glass_art.data());
    for (size_t i = 0; i < std::size(knob_places); ++i) {
      const KnobPlace& k = knob_places[i];
      place(knobs[i], k.left, k.top, 32, 32);
      knobs[i].strip.map(knob_art.data());
      knobs[i].frame = k.frame;
      knobs[i].enabled = k.enabled;
    }
    for (size_t i = 0; i < std::size(button_places); ++i) {
      const ButtonPlace& b = button_places[i];
      place(buttons[i], b.left, b.top, 40, 24);
      buttons[i].strip.map(button_art.data());
      buttons[i].state = b.on;
      buttons[i].displayed = b.on ? 1 : 0;
      buttons[i].enabled = b.enabled;
    }
    place(label, 600, 180, 190, 24);
    label.set_text("Limiter distortion");
  }

  void place(KX_Wid& w, int32_t left, int32_t top, int32_t width, int32_t height) {
    w.left = left;
    w.top = top;
    w.width = width;
    w.height = height;
    order.push_back(&w);
  }

  void attach(KX_Win* window) {
    for (KX_Wid* w : order) w->attach(window);
  }
};

inline void clear(KX_Picture& pic) { std::memset(pic.pixels, 0, 4 * static_cast<size_t>(pic.width) * pic.height); }

// The pixels whose colour bytes differ by more than `tolerance` (a screen keeps no alpha),
// and where the first of them lies.
struct Colour_differences {
  int32_t count = 0;
  std::string first;
};
inline Colour_differences colour_differences(const KX_Picture& shown, const KX_Picture& composed, int tolerance = 0) {
  Colour_differences d;
  if (shown.width != composed.width || shown.height != composed.height) return {-1, "the sizes differ"};
  for (int32_t y = 0; y < shown.height; ++y)
    for (int32_t x = 0; x < shown.width; ++x) {
      const KX_Pix_A32 a = shown.row(y)[x], b = composed.row(y)[x];
      if (std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
          std::abs(a.blue - b.blue) <= tolerance)
        continue;
      if (d.count++ == 0) {
        std::ostringstream first;
        first << "first at (" << x << ", " << y << "): shown " << +a.red << "/" << +a.green << "/" << +a.blue
              << ", composed " << +b.red << "/" << +b.green << "/" << +b.blue;
        d.first = first.str();
      }
    }
  return d;
}

inline void expect_same_colours(const KX_Picture& shown, const KX_Picture& composed) {
  const Colour_differences d = colour_differences(shown, composed);
  EXPECT_EQ(d.count, 0) << d.first;
}

}  // namespace gui_scene

// Composition of an editor-sized window: 858 x 280, 182 widgets (background tile, panel
// frames, titles, meters, 60 knobs and 25 buttons), composed whole and one knob repainted.
#include <benchmark/benchmark.h>

#include <cmath>
#include <deque>
#include <vector>

#include "KX/Wid.h"
#include "KX/Win/Offscreen.h"
#include "gui_images.h"

namespace {

// Counts each present and then hands it to the base window unchanged, so the base class's own work
// stays part of what is timed.
struct Counting_win : KX_Win_Offscreen {
  int64_t pieces = 0;
  using KX_Win_Offscreen::KX_Win_Offscreen;
  void present(const KX_Rect& piece, int32_t sx, int32_t sy) override {
    ++pieces;
    KX_Win_Offscreen::present(piece, sx, sy);
  }
};

// The clamp has to come before the cast, since converting a double outside the range of uint8_t is
// undefined. The alpha ramp in knob_frames() relies on it, running below 0 at the corners and far
// above 255 in the middle.
uint8_t u8(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0)); }

// A disc with a soft edge and a pointer at the frame's angle: distinct tiles per frame.
std::vector<Pixels> knob_frames() {
  std::vector<Pixels> frames;
  for (int f = 0; f < 100; ++f) {
    // The pointer turns from -135 degrees at frame 0 to 132.3 at frame 99; 0 points straight up,
    // because y grows downwards.
    const double angle = (-135 + 2.7 * f) * M_PI / 180;
    Pixels p(32 * 32);
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        const double dx = x - 15.5, dy = y - 15.5, r = std::hypot(dx, dy);
        const double along = dx * std::sin(angle) - dy * std::cos(angle);
        const double across = std::fabs(dx * std::cos(angle) + dy * std::sin(angle));
        const bool pointer = along > 4 && along < 13 && across < 1.5;
        const uint8_t c = pointer ? 240 : u8(70 + 3 * dy);
        // Alpha falls from 255 to 0 over the last two pixels of the radius: r 13.5 gives 256,
        // clamped to 255, r 14.5 gives 128, and from 15.5 outwards the tile is transparent.
        p[y * 32 + x] = {c, c, u8(c + 20), u8((15.5 - r) * 128)};
      }
    }
    frames.push_back(p);
  }
  return frames;
}

// An alpha of 0 does not mean transparent: it asks for an alpha that varies from pixel to pixel,
// so that the image needs real blending. Any other value is used for all pixels.
Pixels pattern(int32_t w, int32_t h, int seed, uint8_t alpha) {
  Pixels p(static_cast<size_t>(w) * h);
  for (int32_t i = 0; i < w * h; ++i)
    p[i] = {u8((i * 7 + seed) & 63), u8((i * 3 + seed) & 31), u8(60 + ((i + seed) & 15)), alpha ? alpha : u8((i * 37 + seed) & 255)};
  return p;
}

const char* const kPic = "KX_Wid_Pic -l %i -t %i -w %i -h %i";
const char* const kKnob = "KX_Wid_Knob -l %i -t %i -w %i -h %i";
const char* const kButt = "KX_Wid_Butt -l %i -t %i -w %i -h %i";

// The destructor's body deletes the widgets while the window they were attached to and the images
// they were mapped from still exist; the members go only afterwards.
struct Editor {
  std::deque<Bytes> images;
  std::vector<KX_Object*> widgets;
  Counting_win win{858, 280};
  KX_Wid_Knob* aligned = nullptr;    // inside one cell
  KX_Wid_Knob* straddling = nullptr; // across four cells

  // The returned pointer stays good as more images are added, because a deque does not move its
  // elements when it grows at the end.
  const void* keep(Bytes b) { return images.emplace_back(std::move(b)).data(); }

  // command: a class name and "-l %i -t %i -w %i -h %i"
  KX_Wid* add(const char* command, int32_t l, int32_t t, int32_t w, int32_t h) {
    // The command writes the new object through a KX_Object pointer, and the cast below is
    // unchecked, so the command must name a class derived from KX_Wid.
    KX_Object* o = nullptr;
    KX_command(command, &o, l, t, w, h);
    widgets.push_back(o);
    return static_cast<KX_Wid*>(o);
  }
  void picture(const void* image, int32_t l, int32_t t, int32_t w, int32_t h) {
    static_cast<KX_Wid_Pic*>(add(kPic, l, t, w, h))->picture.map(image);
  }

  Editor() {
    const void* bgnd = keep(kxif(63, 63, pattern(63, 63, 1, 255)));
    const void* corner = keep(kxif(10, 10, pattern(10, 10, 2, 0)));
    const void* edge = keep(kxif(10, 10, pattern(10, 10, 3, 200)));
    const void* title = keep(kxif(45, 24, pattern(45, 24, 4, 0)));
    const void* meter = keep(kxif(24, 48, pattern(24, 48, 5, 255)));
    const void* knob = keep(kxvf(32, 32, knob_frames()));
    const void* butt = keep(kxvf(40, 24, {pattern(40, 24, 6, 255), pattern(40, 24, 7, 255)}));

    picture(bgnd, 0, 0, 858, 280);
    // Eight panels of 214 x 140, each framed by four corners and four repeated edges.
    for (int panel = 0; panel < 8; ++panel) {
      // Four panels to a row, two rows: panel 5 starts at (214, 140). They cover 856 of the 858
      // columns; the last two show the background alone.
      const int32_t l = (panel % 4) * 214, t = (panel / 4) * 140, w = 214, h = 140;
      for (int c = 0; c < 4; ++c) picture(corner, l + (c % 2) * (w - 10), t + (c / 2) * (h - 10), 10, 10);
      picture(edge, l + 10, t, w - 20, 10);
      picture(edge, l + 10, t + h - 10, w - 20, 10);
      picture(edge, l, t + 10, 10, h - 20);
      picture(edge, l + w - 10, t + 10, 10, h - 20);
      for (int i = 0; i < 2; ++i) picture(title, l + 14 + 90 * i, t + 12, 45, 24);
      picture(meter, l + 180, t + 40, 24, 48);
    }
    int knobs = 0;
    for (int panel = 0; panel < 8; ++panel) {
      const int32_t l = (panel % 4) * 214, t = (panel / 4) * 140;
      // Eight panels could hold 64 knobs; the cap leaves the last one with four.
      for (int i = 0; i < 8 && knobs < 60; ++i, ++knobs) {
        auto* k = static_cast<KX_Wid_Knob*>(add(kKnob, l + 14 + 40 * (i % 4), t + 44 + 44 * (i / 4), 32, 32));
        k->strip.map(knob);
        KX_command("%o -mn 0. -mx 1. -val %f", k, (knobs % 10) / 10.0);
        if (knobs == 0) straddling = k;
      }
    }
    for (int i = 0; i < 25; ++i) {
      auto* b = static_cast<KX_Wid_Butt*>(add(kButt, 10 + (i % 20) * 42, 110 + (i / 20) * 140, 40, 24));
      b->strip.map(butt);
    }
    for (int i = 0; i < 7; ++i) picture(title, 20 + 120 * i, 250, 45, 24);
    aligned = static_cast<KX_Wid_Knob*>(add(kKnob, 708, 196, 32, 32));  // cell (11, 3)
    aligned->strip.map(knob);
    KX_command("%o -mn 0. -mx 1.", aligned);
    // A knob at 48 with a side of 32 reaches to 80, so it crosses 64 in both directions. The
    // fields are set before the window is attached below.
    straddling->left = 48;  // across the borders at x 64 and y 64
    straddling->top = 48;
    // Widgets join the window in the order of creation, background first.
    for (KX_Object* w : widgets) KX_command("%o -win %o", w, &win);
  }
  ~Editor() {
    for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) KX_command("%o -delete", *it);
  }
};

// The kernels alone: one 64 x 64 cell from a repeated 63 x 63 tile, and from a knob frame.
void BM_blend_cell(benchmark::State& state) {
  const Bytes tile = kxif(63, 63, pattern(63, 63, 1, 0));
  const Bytes knob = kxvf(32, 32, knob_frames());
  KX_Pic_Base<KX_Pix_A32> pic, back;
  KX_Vid vid;
  pic.map(tile.data());
  vid.map(knob.data());
  back.resize(64, 64);
  // The cell starts 10 pixels into the 63-pixel tile, so each row takes 53 pixels up to the seam
  // and 11 from the next repeat.
  const KX_Rect cell{10, 10, 74, 74}, frame{0, 0, 32, 32};
  for (auto _ : state) {
    if (state.range(0)) {
      // Four frames of 32 x 32 fill the same 64 x 64 area as the tile does, which makes the items
      // per second of both cases comparable.
      for (int i = 0; i < 4; ++i) vid.blend(i * 20, back, 32 * (i % 2), 32 * (i / 2), &frame);
    } else {
      pic.blend(back, 0, 0, &cell);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 64 * 64);
}
BENCHMARK(BM_blend_cell)->ArgName("strip")->Arg(0)->Arg(1);

void BM_compose_window(benchmark::State& state) {
  Editor editor;
  benchmark::DoNotOptimize(editor.widgets.size());
  for (auto _ : state) editor.win.redraw_all();
  // Items are window pixels, each counted once however many widgets overlap there.
  state.SetItemsProcessed(state.iterations() * 858 * 280);
  state.counters["widgets"] = static_cast<double>(editor.widgets.size());
  state.counters["pieces"] = benchmark::Counter(static_cast<double>(editor.win.pieces), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_compose_window)->Unit(benchmark::kMicrosecond);

// -val with a new value: setValue, refresh, and the cells under the knob composed again.
void BM_repaint_knob(benchmark::State& state) {
  Editor editor;
  KX_Wid_Knob* k = state.range(0) ? editor.straddling : editor.aligned;
  double v = 0;
  for (auto _ : state) {
    // The value differs from the previous one on every turn, climbing by 0.01 and starting again
    // at 0 once it has passed 0.9, within the knob's range of 0 to 1.
    v = v > 0.9 ? 0.0 : v + 0.01;
    KX_command("%o -val %f", k, v);
  }
  state.counters["pieces"] = benchmark::Counter(static_cast<double>(editor.win.pieces), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_repaint_knob)->ArgName("straddling")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

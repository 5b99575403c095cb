// tessel_lv2check: what tools/realhosts/check.sh needs to check the LV2 bundle in real hosts.
//   controls PRESET        the 45 control values of a factory preset as jalv prints them
//   ports PRESET           "SYMBOL VALUE" per control of a factory preset (lv2apply's -c pairs)
//   knob SYMBOL PIXELS     the knob's centre in the editor and the value a drag of PIXELS
//                          upwards from there gives it, the editor driven off screen
//   screen OUT.png         on $DISPLAY: finds the editor's window, writes what the screen shows
//                          there and compares it with the editor composed off screen
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "KX/Wid.h"
#include "KX/Win/Offscreen.h"
#include "editor_comparison.h"
#include "lv2/KX_Lv2_Ports.h"
#include "png_writer.h"

namespace {

using App = KX_Application;
using Ports = KX_Lv2_Ports;

int usage() {
  std::fprintf(stderr,
               "usage: tessel_lv2check controls PRESET | ports PRESET | knob SYMBOL PIXELS | screen OUT.png\n");
  return 2;
}

struct Built {
  App app;
  explicit Built(int32_t preset = 0) {
    app.presetWait = false;
    app.build();
    app.presetIndex = preset;
    app.loadFactoryPreset();
  }
};

int32_t preset_arg(const char* text) {
  const int32_t p = std::atoi(text);
  return p >= 0 && p < App::kPresets ? p : 0;
}

int controls(const char* preset, bool as_pairs) {
  Built b(preset_arg(preset));
  for (int32_t i = 0; i < App::kAutomatable; ++i) {
    const char* symbol = Ports::symbol(static_cast<App::Param_Id>(i));
    const double v = Ports::portValue(b.app.params[i]);
    if (as_pairs)
      std::printf("%s %.9g\n", symbol, v);
    else
      std::printf("%s = %f\n", symbol, v);
  }
  return 0;
}

int knob(const char* symbol, int pixels) {
  Built b;
  for (int32_t i = 0; i < App::kAutomatable; ++i) {
    App::Param& p = b.app.params[i];
    if (std::strcmp(Ports::symbol(static_cast<App::Param_Id>(i)), symbol) != 0 || !p.widget) continue;
    const KX_Rect r = static_cast<KX_Wid*>(p.widget)->rect();
    const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    KX_Win_Offscreen window(b.app.editorWidth, b.app.editorHeight);
    b.app.attachEditor(&window);
    window.mouse_move(x, y);
    window.button_down(x, y);
    window.mouse_move(x, y - pixels);
    window.button_up(x, y - pixels);
    b.app.detachEditor();
    std::printf("%d %d %f\n", x, y, static_cast<double>(Ports::portValue(p)));
    return 0;
  }
  std::fprintf(stderr, "tessel_lv2check: no knob for %s\n", symbol);
  return 1;
}

// The innermost mapped window of the editor's size under w, with its place on the screen.
bool find_editor(Display* d, Window w, int width, int height, Window& found, int& x, int& y) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  bool hit = false;
  if (XQueryTree(d, w, &root, &parent, &children, &n))
    for (unsigned k = n; k-- > 0 && !hit;) hit = find_editor(d, children[k], width, height, found, x, y);
  if (children) XFree(children);
  XWindowAttributes a;
  if (hit || !XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || a.width != width || a.height != height)
    return hit;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  found = w;
  return true;
}

int screen(const char* out) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "tessel_lv2check: no X display\n");
    return 1;
  }
  Built b;
  const int width = b.app.editorWidth, height = b.app.editorHeight;
  Window w = 0;
  int x = 0, y = 0;
  if (!find_editor(d, DefaultRootWindow(d), width, height, w, x, y)) {
    std::fprintf(stderr, "tessel_lv2check: no window of %d x %d on the screen\n", width, height);
    return 1;
  }
  // What the screen shows there, whatever covers the window.
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return 1;
  KX_Pic<KX_Pix_A32> shot;
  shot.resize(width, height);
  const auto channel = [](unsigned long p, unsigned long mask) {
    return static_cast<uint8_t>((p & mask) >> std::countr_zero(mask));
  };
  for (int32_t row = 0; row < height; ++row)
    for (int32_t col = 0; col < width; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      shot.row(row)[col] = {channel(p, image->blue_mask), channel(p, image->green_mask), channel(p, image->red_mask), 255};
    }
  XDestroyImage(image);
  XCloseDisplay(d);
  std::FILE* f = std::fopen(out, "wb");
  const std::string failed = f ? write_png(shot, f) : "cannot create the file";
  if (f) std::fclose(f);
  if (!failed.empty()) {
    std::fprintf(stderr, "tessel_lv2check: %s: %s\n", out, failed.c_str());
    return 1;
  }
  const Editor_comparison c = compare_with_offscreen_editor(shot);
  std::printf("window 0x%lx at %d %d; %d pixels, %d differ, %d beyond rounding; grid %d, %d beyond rounding\n", w, x,
              y, c.pixels, c.differing, c.beyond_rounding, c.grid, c.grid_beyond_rounding);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "controls") return controls(argv[2], false);
  if (command == "ports") return controls(argv[2], true);
  if (command == "knob" && argc == 4) return knob(argv[2], std::atoi(argv[3]));
  if (command == "screen") return screen(argv[2]);
  return usage();
}

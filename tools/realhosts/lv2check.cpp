// tessel_lv2check: what tools/realhosts/check.sh needs to check the LV2 bundle in real hosts.
//   controls PRESET        the 45 control values of a factory preset as jalv prints them
//   ports PRESET           "SYMBOL VALUE" per control of a factory preset (lv2apply's -c pairs)
//   knob SYMBOL PIXELS     the knob's centre in the editor and the value a drag of PIXELS
//                          upwards from there gives it, the editor driven off screen
//   render IN OUT [SETTING ...]   renders IN's first channel through the plugin as an LV2 host
//                          does (instantiate at IN's rate, activate, the ports' start values
//                          and the settings, `lead` runs of silence, then runs of `cut`)
//   lead IN HOST [SETTING ...]    how many runs of silence (up to 2000) a host made before
//                          its render: the fewest after which the render begins as HOST, or -1
//   Settings: cut=FRAMES (512 unless told), lead=RUNS, SYMBOL=VALUE a control port's value.
//   screen OUT.png         on $DISPLAY: finds the editor's window, writes what the screen shows
//                          there and compares it with the editor composed off screen
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <lv2/core/lv2.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "x11_grab.h"
#include "KX/Wid.h"
#include "KX/Win/Offscreen.h"
#include "editor_comparison.h"
#include "lv2/KX_Lv2_Ports.h"
#include "png_writer.h"
#include "wav.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

using App = KX_Application;
using Ports = KX_Lv2_Ports;

int usage() {
  std::fprintf(stderr,
               "usage: tessel_lv2check controls PRESET | ports PRESET | knob SYMBOL PIXELS | screen OUT.png\n"
               "       tessel_lv2check render IN.wav OUT.wav [cut=FRAMES] [lead=RUNS] [SYMBOL=VALUE ...]\n"
               "       tessel_lv2check lead IN.wav HOST.wav [cut=FRAMES] [SYMBOL=VALUE ...]\n");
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
    std::printf("%d %d %.9g\n", x, y, static_cast<double>(Ports::portValue(p)));
    return 0;
  }
  std::fprintf(stderr, "tessel_lv2check: no knob for %s\n", symbol);
  return 1;
}

struct Settings {
  uint32_t cut = 512;
  int32_t lead = 0;
  std::vector<std::pair<uint32_t, float>> values;  // port, value

  bool parse(int argc, char** argv, int first) {
    for (int i = first; i < argc; ++i) {
      const std::string s = argv[i];
      const size_t eq = s.find('=');
      if (eq == std::string::npos) return false;
      const std::string key = s.substr(0, eq);
      const double v = std::atof(s.c_str() + eq + 1);
      if (key == "cut") {
        cut = static_cast<uint32_t>(std::max(1.0, v));
      } else if (key == "lead") {
        lead = static_cast<int32_t>(v);
      } else {
        uint32_t port = 0;
        for (int32_t k = 0; k < App::kAutomatable; ++k)
          if (key == Ports::symbol(static_cast<App::Param_Id>(k))) port = Ports::firstParam + static_cast<uint32_t>(k);
        if (!port) return false;
        values.emplace_back(port, static_cast<float>(v));
      }
    }
    return lead >= 0;
  }
};

// `frames` frames of `in` through a new instance of the plugin, as the settings say.
Wav render_through(const Settings& s, const Wav& in, size_t frames) {
  const LV2_Descriptor* d = lv2_descriptor(0);
  LV2_Handle h = d->instantiate(d, in.rate, "", nullptr);
  Wav out;
  out.rate = in.rate;
  out.channels.assign(2, std::vector<float>(frames));
  if (!h) return out;
  float controls[Ports::count] = {};
  {
    Built b;
    for (const Ports::Port& p : Ports::table(b.app)) controls[p.index] = p.start;
  }
  for (const auto& [port, value] : s.values) controls[port] = value;
  std::vector<float> input(s.cut), left(s.cut), right(s.cut);
  d->connect_port(h, Ports::input, input.data());
  d->connect_port(h, Ports::left, left.data());
  d->connect_port(h, Ports::right, right.data());
  for (uint32_t port = Ports::firstParam; port < Ports::count; ++port) d->connect_port(h, port, &controls[port]);
  d->activate(h);
  for (int32_t run = 0; run < s.lead; ++run) d->run(h, s.cut);
  for (size_t done = 0; done < frames;) {
    const size_t n = std::min<size_t>(s.cut, frames - done);
    std::copy_n(in.channels[0].begin() + static_cast<std::ptrdiff_t>(done), n, input.begin());
    d->run(h, static_cast<uint32_t>(n));
    std::copy_n(left.begin(), n, out.channels[0].begin() + static_cast<std::ptrdiff_t>(done));
    std::copy_n(right.begin(), n, out.channels[1].begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
  }
  d->cleanup(h);
  return out;
}

bool read(const char* path, Wav& wav) {
  std::string error;
  if (wav_read(path, wav, error) && wav.frames() > 0) return true;
  std::fprintf(stderr, "tessel_lv2check: %s: %s\n", path, error.empty() ? "no samples" : error.c_str());
  return false;
}

int render(int argc, char** argv) {
  Settings s;
  Wav in;
  if (argc < 4 || !s.parse(argc, argv, 4)) return usage();
  if (!read(argv[2], in)) return 1;
  return wav_write(argv[3], render_through(s, in, in.frames())) ? 0 : 1;
}

int lead(int argc, char** argv) {
  Settings s;
  Wav in, host;
  if (argc < 4 || !s.parse(argc, argv, 4)) return usage();
  if (!read(argv[2], in) || !read(argv[3], host)) return 1;
  // A quarter of a second reaches the reverberator's first reflections, whose pitch-shifted
  // send runs on through silence: what the runs before a host's render change.
  const size_t frames = std::min({in.frames(), host.frames(), static_cast<size_t>(in.rate / 4)});
  for (s.lead = 0; s.lead <= 2000; ++s.lead) {
    const Wav out = render_through(s, in, frames);
    if (std::equal(out.channels[0].begin(), out.channels[0].end(), host.channels[0].begin())) {
      std::printf("%d\n", s.lead);
      return 0;
    }
  }
  std::printf("-1\n");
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
  KX_Pic<KX_Pix_A32> shot;
  const bool grabbed = x11_grab(d, DefaultRootWindow(d), x, y, width, height, shot);
  XCloseDisplay(d);
  if (!grabbed) return 1;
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
  if (command == "render") return render(argc, argv);
  if (command == "lead") return lead(argc, argv);
  return usage();
}

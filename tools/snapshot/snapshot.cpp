// tessel_snapshot: composes widgets in an off-screen window and writes the window as a PNG.
//   tessel_snapshot sheet FILE   every picture and film strip of the catalogue at 1:1
//   tessel_snapshot panel FILE   a sample panel: knobs, buttons, meters and text
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KX_cfuncs.h"
#include "KX_command.h"
#include "KX/Vid.h"
#include "KX/Wid.h"
#include "KX/Wid/Pal.h"
#include "KX/Win/Offscreen.h"
#include "png_writer.h"

namespace {

// The picture as a PNG file; a file that cannot be written whole is reported and removed.
bool write_png_file(const KX_Picture& picture, const char* path) {
  std::FILE* file = std::fopen(path, "wb");
  std::string problem = file ? write_png(picture, file) : std::strerror(errno);
  if (file && std::fclose(file) != 0 && problem.empty()) problem = std::strerror(errno);
  if (problem.empty()) return true;
  std::fprintf(stderr, "tessel_snapshot: cannot write %s: %s\n", path, problem.c_str());
  if (file) std::remove(path);
  return false;
}

// Widgets made by commands, deleted before their window.
class Scene {
 public:
  explicit Scene(int32_t width, int32_t height) : window(width, height) {}
  ~Scene() {
    for (KX_Object* w : widgets_) KX_command("%o -delete", w);
  }

  // Runs a creating command; the created object is its first write-back.
  template <class... A>
  KX_Object* make(const char* command, A... args) {
    void* made = nullptr;
    KX_command(command, &made, args...);
    auto* object = static_cast<KX_Object*>(made);
    if (object) widgets_.push_back(object);
    return object;
  }

  void attach_all() {
    for (KX_Object* w : widgets_) KX_command("KX_Wid %o -win %o", w, &window);
  }

  KX_Win_Offscreen window;

 private:
  std::vector<KX_Object*> widgets_;
};

struct Item {
  const char* name;
  bool strip;
  int32_t width, height, frames;
};

std::vector<Item> catalogue() {
  std::vector<Item> items;
  for (const KX_Resource_Entry* e = KX_resource_table; e->name; ++e) {
    if (e->size >= 12 && std::memcmp(e->data, "KXIF", 4) == 0) {
      KX_Pic_Base<KX_Pix_A32> p;
      p.map(e->data);
      items.push_back({e->name, false, p.width, p.height, 1});
    } else if (e->size >= 20 && std::memcmp(e->data, "KXVF", 4) == 0) {
      KX_Vid v;
      v.map(e->data);
      items.push_back({e->name, true, v.width, v.height, v.frame_count});
    }
  }
  return items;
}

// The frames a sheet shows of a strip: both of a button, five across the range of a control.
std::vector<int32_t> frames_to_show(int32_t count) {
  if (count <= 2) return count == 2 ? std::vector<int32_t>{0, 1} : std::vector<int32_t>{0};
  return {0, (count - 1) / 4, (count - 1) / 2, 3 * (count - 1) / 4, count - 1};
}

int sheet(const char* file) {
  constexpr int32_t sheet_width = 1100, gap = 8, label_height = 12;
  std::vector<Item> items = catalogue();
  // Flow layout, one row at a time, tallest first so that rows pack well.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.height > b.height; });
  struct Placed { const Item* item; int32_t frame, x, y; };
  std::vector<Placed> placed;
  int32_t x = gap, y = gap, row_height = 0;
  for (const Item& item : items) {
    for (int32_t frame : frames_to_show(item.frames)) {
      int32_t w = std::max(item.width, 48);
      if (x + w + gap > sheet_width) {
        x = gap;
        y += row_height + label_height + gap;
        row_height = 0;
      }
      placed.push_back({&item, frame, x, y});
      x += w + gap;
      row_height = std::max(row_height, item.height);
    }
  }
  int32_t height = y + row_height + label_height + gap;

  Scene scene(sheet_width, height);
  scene.make("KX_Wid_Pic -w %i -h %i -l 0 -t 0 -res bgnd", sheet_width, height);
  std::vector<std::string> labels;
  labels.reserve(placed.size());  // the text widgets keep pointers to these
  for (const Placed& p : placed) {
    const Item& it = *p.item;
    if (!it.strip) {
      scene.make("KX_Wid_Pic -l %i -t %i -res %s", p.x, p.y, it.name);
    } else if (it.frames == 2) {
      scene.make("KX_Wid_Butt -w %i -h %i -l %i -t %i -res %s -val %i", it.width, it.height, p.x, p.y,
                 it.name, p.frame);
    } else {
      scene.make("KX_Wid_Knob -w %i -h %i -l %i -t %i -res %s -mn 0 -mx %i -val %i", it.width, it.height,
                 p.x, p.y, it.name, it.frames - 1, p.frame);
    }
    labels.push_back(it.frames > 1 ? std::string(it.name) + " " + std::to_string(p.frame) : it.name);
    scene.make("KX_Wid_Text -w %i -h %i -l %i -t %i -size 9 -color %i -horz -1 -text %s",
               std::max(it.width, 48), label_height, p.x, p.y + it.height, 0xB0C8D8, labels.back().c_str());
  }
  scene.attach_all();
  scene.window.redraw_all();
  return write_png_file(scene.window.screen, file) ? 0 : 1;
}

int panel(const char* file) {
  Scene scene(560, 200);
  scene.make("KX_Wid_Pic -w 560 -h 200 -l 0 -t 0 -res bgnd");
  // A framed panel as the editor draws one: border pieces, then the middle tile over them.
  const int32_t L = 10, T = 10, W = 540, H = 180, B = 10;
  struct Piece { const char* res; int32_t w, h, l, t; };
  const Piece pieces[] = {
      {"glt", B, B, L, T}, {"gmt", W - 2 * B, B, L + B, T}, {"grt", B, B, L + W - B, T},
      {"glm", B, H - 2 * B, L, T + B}, {"gmm", W - 2 * B + 8, H - 2 * B + 8, L + B - 4, T + B - 4},
      {"grm", B, H - 2 * B, L + W - B, T + B}, {"glb", B, B, L, T + H - B},
      {"gmb", W - 2 * B, B, L + B, T + H - B}, {"grb", B, B, L + W - B, T + H - B}};
  for (const Piece& p : pieces) scene.make("KX_Wid_Pic -w %i -h %i -l %i -t %i -res %s", p.w, p.h, p.l, p.t, p.res);
  scene.make("KX_Wid_Pic -l 64 -t 22 -res t_drive");
  // Knobs at several positions; the last one disabled, the first hovered below.
  const float values[] = {0.f, 0.25f, 0.5f, 0.75f, 1.f};
  for (int i = 0; i < 5; ++i) {
    KX_Object* k = scene.make("KX_Wid_Knob -w 32 -h 32 -l %i -t 60 -res knob -mn 0. -mx 1. -val %f", 24 + 48 * i,
                              static_cast<double>(values[i]));
    if (i == 4) KX_command("%o -enabled 0", k);
    scene.make("KX_Wid_Pic -l %i -t 48 -res s_level", 26 + 48 * i);
  }
  scene.make("KX_Wid_Knob -w 120 -h 24 -l 24 -t 110 -res tune -mn 0 -mx -55 -val -20.");
  scene.make("KX_Wid_Knob -w 200 -h 24 -l 24 -t 144 -res line -mn 0 -mx 1 -val .6");
  // Buttons dark and lit.
  const char* buttons[] = {"but", "load", "save", "last", "next", "peek"};
  for (int i = 0; i < 6; ++i)
    scene.make("KX_Wid_Butt -w 40 -h 24 -l %i -t %i -res %s -val %i", 270 + 46 * (i % 3), 24 + 30 * (i / 3),
               buttons[i], i % 2);
  // Two-bar meters at several levels, and the speaker display.
  static KX_Wid_Pal_Line lines[8];
  const float levels[] = {0.1f, 0.45f, 0.8f, 1.f};
  for (int m = 0; m < 4; ++m) {
    scene.make("KX_Wid_Pic -w 24 -h 48 -l %i -t 90 -res i1tb", 270 + 34 * m);
    KX_Object* meter = scene.make("KX_Wid_Pal -w 24 -h 48 -l %i -t 90 -res i1ti", 270 + 34 * m);
    KX_command("KX_Wid_Pal %o -ln %o -cg 0x000000FF -ch r -bg 0x00606060 -mn 1 -mx 8 -fg 0xFFC0E0FF -rl .875 "
               "-rg 0xFFFF4040 -level %f", meter, &lines[2 * m], static_cast<double>(levels[m]));
    KX_command("KX_Wid_Pal %o -ln %o -cg 0x000000FF -ch r -bg 0x00606060 -mn 17 -mx 24 -fg 0xFFC0E0FF -rl .875 "
               "-rg 0xFFFF4040 -level %f", meter, &lines[2 * m + 1], static_cast<double>(levels[3 - m]));
  }
  scene.make("KX_Wid_Text -w 190 -h 24 -l 270 -t 150 -text %s", "Limiter distortion");
  scene.make("KX_Wid_Text -w 70 -h 24 -l 460 -t 150 -text %s", "changed");
  scene.make("KX_Wid_Text -w 200 -h 14 -l 300 -t 170 -horz -1 -size 12 -text %s", "Tessel Emulation");
  scene.attach_all();
  scene.window.mouse_move(24 + 16, 60 + 16);  // hover the first knob
  scene.window.redraw_all();
  return write_png_file(scene.window.screen, file) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  KX_initall();
  if (argc == 3 && std::strcmp(argv[1], "sheet") == 0) return sheet(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "panel") == 0) return panel(argv[2]);
  std::fprintf(stderr, "usage: tessel_snapshot sheet|panel FILE.png\n");
  return 2;
}

#include "Art.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace {

constexpr float pi = std::numbers::pi_v<float>;

// The palette: a dark, warm chassis, bronze trim, cream print and an amber glow.
const Colour chassis = rgb(0x201a16);
const Colour plate = rgb(0x332a23);
const Colour recess = rgb(0x110d0b);
const Colour bronze = rgb(0x9a7650);
const Colour bronze_light = rgb(0xe2bd86);
const Colour bronze_dark = rgb(0x3e2c1c);
const Colour print = rgb(0xecd9b4);
const Colour print_dim = rgb(0xa08c70);
const Colour amber = rgb(0xffa83a);
const Colour amber_glow = rgb(0xffd48a);
const Colour shadow = rgb(0x000000, 0.65f);

Image image_of(const Canvas& c) { return {c.width(), c.height(), c.pixels()}; }

// Edges kept transparent: the editor places some controls and print where these pixels
// would cover their panel's frame or a neighbour.
struct Clear {
  int left = 0, right = 0, top = 0, bottom = 0;
};

void clear_edges(Canvas& c, Clear e) {
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      if (x < e.left || x >= c.width() - e.right || y < e.top || y >= c.height() - e.bottom) c.at(x, y) = Colour{0, 0, 0, 0};
}

Resource picture(const std::string& name, const Canvas& c) {
  return {name, encode_picture(image_of(c))};
}

Resource strip(const std::string& name, const std::vector<Canvas>& frames) {
  std::vector<Image> images;
  for (const Canvas& f : frames) images.push_back(image_of(f));
  return {name, encode_strip(images)};
}

// Deterministic noise in 0..1 for a lattice point.
float hash(int x, int y, int seed) {
  uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u +
               static_cast<uint32_t>(seed) * 2246822519u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<float>((h ^ (h >> 16)) & 0xffff) / 65535.0f;
}

// Noise on a torus of size p x p, blurred with wrap-around so that the tile repeats without
// a seam; rx and ry are the blur radii (a long rx gives a brushed grain).
std::vector<float> periodic_noise(int p, int rx, int ry, int seed) {
  std::vector<float> a(static_cast<size_t>(p) * p), b(a.size());
  for (int y = 0; y < p; ++y)
    for (int x = 0; x < p; ++x) a[y * p + x] = hash(x, y, seed);
  auto wrap = [p](int v) { return ((v % p) + p) % p; };
  for (int y = 0; y < p; ++y)
    for (int x = 0; x < p; ++x) {
      float s = 0;
      for (int k = -rx; k <= rx; ++k) s += a[y * p + wrap(x + k)];
      b[y * p + x] = s / (2 * rx + 1);
    }
  for (int y = 0; y < p; ++y)
    for (int x = 0; x < p; ++x) {
      float s = 0;
      for (int k = -ry; k <= ry; ++k) s += b[wrap(y + k) * p + x];
      a[y * p + x] = s / (2 * ry + 1);
    }
  // Stretch to roughly -1..1.
  float lo = *std::min_element(a.begin(), a.end()), hi = *std::max_element(a.begin(), a.end());
  for (float& v : a) v = (v - lo) / (hi - lo) * 2 - 1;
  return a;
}

// Chassis covering: a fine pebbled grain, lit from the top left.
Canvas background_tile(int p) {
  std::vector<float> n = periodic_noise(p, 1, 1, 7);
  auto at = [&](int x, int y) { return n[((y + p) % p) * p + (x + p) % p]; };
  Canvas c(p, p);
  for (int y = 0; y < p; ++y)
    for (int x = 0; x < p; ++x) {
      float relief = at(x, y) - at(x - 1, y - 1);
      float speck = hash(x, y, 3) - 0.5f;
      Colour col = lighter(chassis, 0.10f * relief + 0.03f * speck);
      c.at(x, y) = col;
    }
  return c;
}

// Panel face: dark brushed metal, streaks running across.
Canvas panel_tile(int p) {
  std::vector<float> streak = periodic_noise(p, 24, 0, 11);
  std::vector<float> fine = periodic_noise(p, 3, 0, 5);
  Canvas c(p, p);
  for (int y = 0; y < p; ++y)
    for (int x = 0; x < p; ++x) {
      float v = 0.045f * streak[y * p + x] + 0.025f * fine[y * p + x];
      c.at(x, y) = lighter(plate, v);
    }
  return c;
}

// Shade of a bevel whose surface faces `nx, ny` (unit, image coordinates), lit from the top left.
float light(float nx, float ny) { return -(nx * 0.6f + ny * 0.8f); }

// A rim of width `band` along the inside of a rounded box, drawn as a raised bead: outer
// slope, flat top and inner slope. Pixels inside the rim are left as they are.
void bevel_rim(Canvas& c, float x0, float y0, float x1, float y1, float radius, float band) {
  Shape outer = rounded_box(x0, y0, x1, y1, radius);
  auto normal = [&](float x, float y) {
    float e = 0.25f;
    float gx = outer(x + e, y) - outer(x - e, y), gy = outer(x, y + e) - outer(x, y - e);
    float len = std::hypot(gx, gy);
    return std::pair<float, float>{len > 0 ? gx / len : 0, len > 0 ? gy / len : 0};
  };
  Paint paint = [&](float x, float y) {
    float depth = -outer(x, y);  // 0 at the outer edge, band at the inner edge
    auto [nx, ny] = normal(x, y);
    float t = depth / band;
    Colour base = bronze;
    if (t < 0.12f) return bronze_dark;
    if (t < 0.45f) return lighter(base, 0.55f * light(nx, ny));
    if (t < 0.70f) return lighter(base, 0.10f * light(nx, ny) - 0.05f);
    if (t < 0.90f) return lighter(base, -0.55f * light(nx, ny) - 0.1f);
    return mix(bronze_dark, recess, 0.5f);
  };
  Shape rim = [outer, band](float x, float y) {
    float d = outer(x, y);
    return std::max(d, -d - band);
  };
  c.fill(rim, paint);
}

// The nine pieces of a frame, cut from one 30 x 30 drawing: corners, edges (uniform along
// their length, so that they repeat) and the middle.
std::vector<Resource> frame_pieces(const std::string& prefix, const Canvas& whole) {
  static const char* names[3][3] = {{"lt", "mt", "rt"}, {"lm", "mm", "rm"}, {"lb", "mb", "rb"}};
  std::vector<Resource> out;
  for (int r = 0; r < 3; ++r)
    for (int col = 0; col < 3; ++col) {
      if (r == 1 && col == 1) continue;  // the middle is a tile of its own
      Canvas piece(10, 10);
      for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) piece.at(x, y) = whole.at(col * 10 + x, r * 10 + y);
      out.push_back(picture(prefix + names[r][col], piece));
    }
  return out;
}

// The outer frame of a window: a 10-pixel bronze rim, opaque to the window's edge.
Canvas outer_frame() {
  Canvas c(30, 30);
  c.fill(rounded_box(0, 0, 30, 30, 0.01f), rgb(0x080605));
  c.fill(rounded_box(0, 0, 30, 30, 6), chassis);
  bevel_rim(c, 0, 0, 30, 30, 6, 9);
  // The inside stays transparent: the background shows through.
  for (int y = 10; y < 20; ++y)
    for (int x = 10; x < 20; ++x) c.at(x, y) = Colour{0, 0, 0, 0};
  return c;
}

// A panel's frame: a 6-pixel rim; the 4 inner pixels are left to the middle tile, which
// reaches under the right and bottom pieces and over the others.
Canvas panel_frame() {
  Canvas c(30, 30);
  c.fill(rounded_box(0.5f, 0.5f, 30.5f, 30.5f, 6), shadow, 2.0f, 0.6f);
  bevel_rim(c, 0, 0, 30, 30, 5, 6);
  Shape inner = rounded_box(6, 6, 24, 24, 0.01f);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 30; ++x)
      if (inner(x + 0.5f, y + 0.5f) < 0) c.at(x, y) = Colour{0, 0, 0, 0};
  return c;
}

// ---- controls ----

// Knobs sit one pixel above their panel's frame at the bottom of a panel.
constexpr Clear knob_clear{0, 0, 0, 1};

Canvas knob_frame(float fraction) {
  Canvas c(32, 32);
  const float cx = 16, cy = 16;
  // Scale: eleven dots over the pointer's travel.
  for (int k = 0; k <= 10; ++k) {
    float a = (-150.0f + 30.0f * k) * pi / 180;
    float r = (k == 0 || k == 5 || k == 10) ? 0.95f : 0.7f;
    c.fill(circle(cx + 14.6f * std::sin(a), cy - 14.6f * std::cos(a), r), print_dim);
  }
  c.fill(circle(cx + 0.3f, cy + 1.0f, 12.6f), shadow, 2.5f, 0.9f);
  // Body: black with a knurled edge, lit from above; the knurl stays with the light.
  Paint knurl = [&](float x, float y) {
    float a = std::atan2(y - cy, x - cx);
    Colour base = mix(rgb(0x66564a), rgb(0x15110e), std::clamp((y - cy + 12) / 24, 0.0f, 1.0f));
    return lighter(base, 0.16f * std::cos(36 * a));
  };
  c.fill(circle(cx, cy, 12.5f), knurl);
  c.fill(circle(cx, cy, 10.4f), rgb(0x0a0807), 1.5f);
  c.fill(circle(cx, cy, 9.9f), vertical(rgb(0x1a1512), rgb(0x2e2622), cy - 10, cy + 10));
  // Centre cap: machined bronze whose sheen follows the light.
  c.fill(circle(cx, cy + 0.5f, 5.0f), rgb(0x000000, 0.6f), 1.5f);
  Paint machined = [&](float x, float y) {
    float a = std::atan2(y - cy, x - cx);
    return lighter(bronze, 0.45f * std::cos(2 * (a + pi / 4)));
  };
  c.fill(circle(cx, cy, 4.6f), machined);
  // Pointer: a bright line from the cap out to the rim, the only sign of the value while
  // turning, set off by a dark edge.
  float angle = (-150.0f + 300.0f * fraction) * pi / 180;
  float dx = std::sin(angle), dy = -std::cos(angle);
  c.fill(segment(cx + 5.0f * dx, cy + 5.0f * dy, cx + 12.4f * dx, cy + 12.4f * dy, 2.1f), rgb(0x000000, 0.75f), 1.2f);
  c.fill(segment(cx + 5.2f * dx, cy + 5.2f * dy, cx + 12.6f * dx, cy + 12.6f * dy, 1.3f), rgb(0xfff6e2));
  clear_edges(c, knob_clear);
  return c;
}

// A long horizontal control: a recessed scale with a glowing needle at `fraction`.
Canvas slider_frame(int width, float fraction) {
  const int h = 24;
  Canvas c(width, h);
  c.fill(rounded_box(0, 0, static_cast<float>(width), h, 5), bronze_dark);
  c.fill(rounded_box(1, 1, width - 1.0f, h - 1.0f, 4), vertical(rgb(0x0a0807), rgb(0x1e1814), 1, h - 1));
  c.fill(rounded_box(0.5f, 0.5f, width - 0.5f, h - 0.5f, 4.5f),
         [&](float, float y) { return y < h / 2 ? rgb(0x000000, 0.6f) : lighter(bronze, 0.2f); },
         1.0f, 0.0f);
  const float left = 7, right = width - 7.0f;
  // Scale: a tick every tenth, longer at the ends and the middle.
  for (int k = 0; k <= 10; ++k) {
    float x = std::round(left + (right - left) * k / 10) + 0.5f;
    float len = (k % 5 == 0) ? 4.0f : 2.5f;
    c.fill(segment(x, 3.5f, x, 3.5f + len, 0.5f), print_dim, 1.0f, 0.9f);
    c.fill(segment(x, h - 3.5f, x, h - 3.5f - len, 0.5f), print_dim, 1.0f, 0.9f);
  }
  // Track with the travelled part glowing.
  const float ty = h / 2.0f;
  float pos = left + (right - left) * fraction;
  c.fill(segment(left, ty, right, ty, 1.2f), rgb(0x000000), 1.0f, 0.9f);
  if (pos > left + 0.5f) c.fill(segment(left, ty, pos, ty, 0.9f), mix(amber, recess, 0.45f));
  // Needle with a soft glow.
  c.fill(segment(pos, 3, pos, h - 3, 2.2f), amber, 3.0f, 0.35f);
  c.fill(segment(pos, 2.5f, pos, h - 2.5f, 0.8f), amber_glow);
  return c;
}

// A button's face inside its 40 x 24 cell: the labelled buttons leave the two columns on the
// right clear ("save" ends at its panel's frame); the plain switch is a slim pill of 16 rows,
// since the editor stacks two of them 18 rows apart, and leaves its last column clear.
struct Button_Shape {
  float x0, y0, x1, y1;  // the face
  Clear clear;
};
constexpr Button_Shape labelled_shape{1, 0, 37.5f, 23, {0, 2, 0, 0}};
constexpr Button_Shape switch_shape{2, 4, 37.5f, 18.5f, {0, 1, 4, 4}};

Canvas button_face(const Button_Shape& s, bool lit) {
  Canvas c(40, 24);
  const float r = std::min(5.0f, (s.y1 - s.y0) / 2);
  c.fill(rounded_box(s.x0 + 0.5f, s.y0 + 1.5f, s.x1 + 0.5f, s.y1 + 1, r), shadow, 1.5f, 0.8f);
  c.fill(rounded_box(s.x0, s.y0, s.x1, s.y1, r), rgb(0x0c0908));
  Colour top = lit ? rgb(0x5a4128) : rgb(0x3a3029);
  Colour bottom = lit ? rgb(0x2e1f12) : rgb(0x1c1613);
  c.fill(rounded_box(s.x0 + 1, s.y0 + 1, s.x1 - 1, s.y1 - 1, r - 1), vertical(top, bottom, s.y0 + 1, s.y1 - 1));
  c.fill(rounded_box(s.x0 + 1.5f, s.y0 + 1.5f, s.x1 - 1.5f, s.y0 + 3, 1.5f), rgb(0xffffff, 0.12f));
  if (lit) c.fill(rounded_box(s.x0 + 3, s.y0 + 3, s.x1 - 3, s.y1 - 3, r - 1), amber, 6.0f, 0.25f);
  return c;
}

// Draws text or an arrow as the button's legend, centred on the face. Legends are printed in
// full contrast when off, so that a button at rest reads as ready, and glow when lit.
void button_legend(Canvas& c, const Type_Face& face, const Button_Shape& s, const std::string& legend, bool lit) {
  Colour ink = lit ? amber_glow : print;
  Canvas layer(40, 24);
  const float mx = (s.x0 + s.x1) / 2, my = (s.y0 + s.y1) / 2;
  if (legend == "<" || legend == ">") {
    float d = legend == "<" ? -1.0f : 1.0f;
    layer.fill(triangle(mx + 5 * d, my, mx - 4 * d, my - 5, mx - 4 * d, my + 5), ink);
  } else if (legend.empty()) {
    // Plain switch: a round lamp.
    Colour lamp = lit ? amber : rgb(0x4a2414);
    if (lit) layer.fill(circle(mx, my, 6), amber, 5.0f, 0.55f);
    layer.fill(circle(mx, my, 4.5f), rgb(0x0a0706));
    layer.fill(circle(mx, my, 3.6f), vertical(lighter(lamp, 0.35f), lamp, my - 3.5f, my + 3.5f));
    layer.fill(circle(mx - 1.15f, my - 1.2f, 1.2f), rgb(0xffffff, lit ? 0.8f : 0.25f));
  } else {
    const int w = static_cast<int>(s.x1 - s.x0), h = static_cast<int>(s.y1 - s.y0);
    const int left = static_cast<int>(s.x0), top = static_cast<int>(s.y0);
    Text_Style style{10, true, 1, ink};
    style = fit_text(face, legend, style, w - 3, 16, 8);
    Text_Style under = style;
    if (lit) {
      under.colour = rgb(0xff9020, 0.35f);
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (dx || dy) draw_block(layer, face, legend, under, w, h, left + dx, top + dy);
    } else {
      under.colour = rgb(0x000000, 0.8f);
      draw_block(layer, face, legend, under, w, h, left, top + 1);
    }
    draw_block(layer, face, legend, style, w, h, left, top);
  }
  c.draw(layer, 0, 0);
}

Resource button(const Type_Face& face, const std::string& name, const std::string& legend) {
  const Button_Shape& shape = legend.empty() ? switch_shape : labelled_shape;
  std::vector<Canvas> frames;
  for (bool lit : {false, true}) {
    Canvas c = button_face(shape, lit);
    button_legend(c, face, shape, legend, lit);
    clear_edges(c, shape.clear);
    frames.push_back(c);
  }
  return strip(name, frames);
}

// ---- print ----

// Small print: boxes up to this height, and one-line labels in taller boxes, whose line is
// this high.
constexpr int small_print_box = 11;
constexpr int small_print_line = 9;

// Printed text with a dark shadow one pixel below and to the right, as lettering on the panel,
// centred in the box less its clear edges; `line` >= 0 puts one line of small print at that
// row of a taller box instead, level with the labels beside it.
Canvas lettering(const Type_Face& face, int w, int h, const std::string& text, Text_Style style,
                 int min_size, Clear clear = {}, int line = -1) {
  Canvas c(w, h);
  const int x0 = clear.left, y0 = line >= 0 ? line : clear.top;
  const int width = w - clear.right - x0 - 1, height = (line >= 0 ? small_print_line : h - clear.bottom - y0) - 1;
  style = fit_text(face, text, style, width, height, min_size);
  Text_Style under = style;
  under.colour = rgb(0x000000, 0.75f);
  draw_block(c, face, text, under, width, height, x0 + 1, y0 + 1);
  draw_block(c, face, text, style, width, height, x0, y0);
  return c;
}

struct Print {
  const char* name;
  int w, h;
  const char* text;
  Clear clear = {};
  int line = -1;
};

// Titles: the larger lettering of panels and groups.
const Print titles[] = {
    {"t_band", 90, 24, "BAND"},           {"t_color", 41, 16, "COLOR"},
    {"t_distortion", 45, 24, "DIST"},     {"t_drive", 45, 24, "DRIVE"},
    {"t_equalizer", 80, 24, "EQUALIZER"}, {"t_extend", 38, 9, "EXTEND"},
    {"t_filter", 41, 24, "FILTER"},       {"t_hardness", 80, 24, "HARDNESS"},
    {"t_limit", 38, 24, "LIMIT"},         {"t_limit_hf", 37, 9, "LIMIT HF"},
    {"t_limit_lf", 40, 9, "LIMIT LF"},    {"t_noise", 45, 24, "NOISE"},
    {"t_pan", 21, 9, "PAN"},              {"t_pres", 39, 15, "PRES"},
    {"t_preset", 55, 24, "PRESET"},       {"t_reverb", 51, 16, "REVERB"},
    {"t_room", 41, 13, "ROOM"},           {"t_sing", 24, 11, "SING"},
    {"t_softness", 75, 24, "SOFTNESS"},   {"t_source_lf_hf", 55, 9, "SOURCE HF"},
    {"t_space", 50, 24, "SPACE"},         {"t_speaker", 68, 24, "SPEAKER"},
    {"t_spl_freq", 49, 11, "SPLIT FREQ"}, {"t_sustain", 65, 24, "SUSTAIN"},
    {"t_tone", 40, 24, "TONE"},           {"t_treshold", 29, 9, "THRESH"},
};

// Labels beside the controls. The clear edges and lines are where the editor puts them: at
// its frame's edge, or level with the row of labels beside them.
const Print labels[] = {
    {"s_adf", 29, 9, "SPEED"},       {"s_ado", 33, 9, "ORDER"},
    {"s_ass", 26, 8, "ASYM"},        {"s_asymmetry", 35, 22, "ASYM", {}, 6},
    {"s_att", 27, 8, "ATT"},         {"s_attack", 37, 9, "ATTACK", {1, 0}},
    {"s_band", 28, 9, "BAND"},       {"s_beg", 28, 8, "BEG"},
    {"s_begin", 31, 11, "BEGIN"},    {"s_com", 30, 8, "COMP"},
    {"s_del", 26, 8, "DEL"},         {"s_delay", 31, 11, "DELAY"},
    {"s_feedback", 30, 20, "FEED\nBACK", {0, 1}}, {"s_freq", 35, 8, "FREQ"},
    {"s_high", 24, 11, "HIGH"},      {"s_inout", 33, 9, "OUT", {0, 2}},
    {"s_io", 14, 8, "I/O"},          {"s_knee", 28, 9, "KNEE"},
    {"s_len", 26, 8, "LEN"},         {"s_length", 38, 11, "LENGTH"},
    {"s_lev", 25, 8, "LEV"},         {"s_level", 29, 9, "LEVEL"},
    {"s_lh", 17, 8, "L/H"},          {"s_lohi", 27, 9, "LO/HI"},
    {"s_low", 23, 9, "LOW"},         {"s_middle", 36, 9, "MIDDLE"},
    {"s_middle_freq", 37, 22, "FREQ", {}, 11}, {"s_middle_width", 37, 20, "WIDTH", {0, 3}, 11},
    {"s_rel", 26, 8, "REL"},         {"s_release", 45, 9, "RELEASE"},
    {"s_sft", 24, 8, "SOFT"},        {"s_split_freq", 26, 22, "SPLIT\nFREQ"},
    {"s_tail", 19, 9, "TAIL"},       {"s_tone", 27, 9, "TONE"},
};

const Print banners[] = {
    {"b_amplifier", 73, 18, "AMPLIFIER"},
    {"b_compressor", 99, 15, "COMPRESSOR"},
    {"b_preset", 54, 17, "PRESET"},
    {"b_reverberator", 106, 16, "REVERBERATOR"},
};

// Small print is one size fitted to the pixel grid; it is never narrowed, and gives up its
// weight (then its size) only where a word would not fit otherwise.
const Text_Style small_print{8, false, 1, print, 1.0f, true};

// Pixel size of larger print by the height of the box, so that lettering of one height matches.
int print_size(int height) {
  if (height >= 24) return 14;
  if (height >= 16) return 11;
  return 10;
}

Canvas title(const Type_Face& face, const Print& p) {
  if (p.h <= small_print_box) return lettering(face, p.w, p.h, p.text, small_print, 7, p.clear, p.line);
  int size = print_size(p.h);
  return lettering(face, p.w, p.h, p.text, Text_Style{size, true, size >= 11 ? 2 : 0, print}, 7, p.clear);
}

Canvas label(const Type_Face& face, const Print& p) {
  return lettering(face, p.w, p.h, p.text, small_print, 7, p.clear, p.line);
}

// A bronze plaque with engraved lettering.
Canvas banner(const Type_Face& face, const Print& p) {
  Canvas c(p.w, p.h);
  float w = static_cast<float>(p.w), h = static_cast<float>(p.h);
  c.fill(rounded_box(0, 0, w, h, 3), rgb(0x0c0908));
  c.fill(rounded_box(1, 1, w - 1, h - 1, 2.5f), vertical(bronze_light, bronze, 1, h - 1));
  c.fill(rounded_box(1, h - 2, w - 1, h - 1, 0.5f), bronze_dark, 1.0f, 0.6f);
  Text_Style style = fit_text(face, p.text, Text_Style{p.h - 6, true, 2, rgb(0x2a1c10)}, p.w - 6,
                              p.h - 5, 7);
  Text_Style lip = style;
  lip.colour = rgb(0xfff0d0, 0.45f);
  draw_block(c, face, p.text, lip, p.w, p.h, 0, 1);
  draw_block(c, face, p.text, style, p.w, p.h);
  return c;
}

// Speaker numbers; the narrow "1" is narrowed to fit its 4 pixels.
Canvas digit(const Type_Face& face, int w, char d) {
  Canvas c(w, 9);
  std::string text(1, d);
  Text_Style style = fit_text(face, text, Text_Style{9, true, 0, lighter(print, -0.12f)}, w, 9, 8);
  draw_block(c, face, text, style, w, 9);
  return c;
}

// ---- indicators and meters ----

// A dark window sunk into the panel: shadowed at the top, catching the light at the bottom.
Canvas well(int w, int h, float radius) {
  Canvas c(w, h);
  float fw = static_cast<float>(w), fh = static_cast<float>(h);
  c.fill(rounded_box(0, 0, fw, fh, radius), vertical(rgb(0x050403), lighter(bronze, 0.15f), fh * 0.3f, fh));
  c.fill(rounded_box(1, 1, fw - 1, fh - 1, radius - 1), vertical(rgb(0x080605), rgb(0x16110e), 1, fh - 1));
  return c;
}

// Bars of the two-bar meter: columns x0..x0+5, step s (1 at the bottom) on rows
// 44 - 5s .. 47 - 5s.
constexpr int meter_bar_x[2] = {5, 13};
constexpr int meter_step_keys[2] = {1, 17};
bool meter_cell(int x, int y, int* bar, int* step) {
  for (int b = 0; b < 2; ++b) {
    if (x < meter_bar_x[b] || x >= meter_bar_x[b] + 6) continue;
    if (y < 4 || y >= 44 || (44 - y) % 5 == 0) return false;
    *bar = b;
    *step = (43 - y) / 5 + 1;
    return true;
  }
  return false;
}

Canvas meter_back() {
  Canvas c = well(24, 48, 4);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 24; ++x) {
      int bar, step;
      if (meter_cell(x, y, &bar, &step)) c.at(x, y) = step >= 8 ? rgb(0x3a1a14) : rgb(0x2a231e);
    }
  return c;
}

Image mask_image(int w, int h) { return {w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)}; }

void set_pixel(Image& m, int x, int y, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
  uint8_t* p = &m.bgra[(static_cast<size_t>(y) * m.width + x) * 4];
  p[0] = b, p[1] = g, p[2] = r, p[3] = a;
}

// The two-bar meter's mask: bar pixels are blue 0xFF, green 0, red = level step (1..8 and
// 17..24), opaque; every other pixel is transparent with a green byte that matches no key.
Image meter_mask() {
  Image m = mask_image(24, 48);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 24; ++x) {
      int bar, step;
      if (meter_cell(x, y, &bar, &step))
        set_pixel(m, x, y, 0xFF, 0, static_cast<uint8_t>(meter_step_keys[bar] + step - 1), 0xFF);
      else
        set_pixel(m, x, y, 0, 1, 0, 0);
    }
  return m;
}

// A bar display: `bars` columns of `bar_width` pixels one pixel apart, `steps` one-pixel rows
// one pixel apart from the bottom; bar pixels keyed blue = bar, green 0, red = step; the dark
// rest carries a green byte so that it matches no bar's key.
Image bar_display(int w, int h, int bars, int bar_width, int steps, int left, int bottom) {
  Image m = mask_image(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) set_pixel(m, x, y, 0x0e, 0x11, 0x16, 0xFF);
  for (int b = 0; b < bars; ++b)
    for (int s = 0; s < steps; ++s)
      for (int i = 0; i < bar_width; ++i)
        set_pixel(m, left + b * (bar_width + 1) + i, bottom - 2 * s, static_cast<uint8_t>(b), 0,
                  static_cast<uint8_t>(s), 0xFF);
  return m;
}

// Small equalizer pictures: a response curve on a dark screen.
Canvas eq_icon(int kind) {
  Canvas c = well(24, 40, 4);
  auto response = [kind](float x) {  // x in 0..1, result in -1..1
    if (kind == 0) return 0.8f / (1 + std::exp((x - 0.35f) * 14)) - 0.1f;
    if (kind == 2) return 0.8f / (1 + std::exp((0.65f - x) * 14)) - 0.1f;
    return 0.9f * std::exp(-(x - 0.5f) * (x - 0.5f) * 30) - 0.1f;
  };
  for (float x = 4; x < 20; x += 0.25f) {
    float y0 = 20 - 10 * response((x - 4) / 16), y1 = 20 - 10 * response((x + 0.25f - 4) / 16);
    c.fill(segment(x, y0, x + 0.25f, y1, 0.7f), amber_glow, 1.0f, 0.5f);
  }
  c.fill(segment(4, 20.5f, 20, 20.5f, 0.4f), print_dim, 1.0f, 0.5f);
  return c;
}

Canvas glass() {
  Canvas c(24, 48);
  c.fill(rounded_box(1, 1, 23, 47, 3), rgb(0xffffff, 0.05f));
  c.fill(triangle(2, 2, 14, 2, 2, 22), rgb(0xffffff, 0.10f), 1.0f);
  c.fill(rounded_box(2, 2, 22, 3, 0.5f), rgb(0xffffff, 0.18f));
  return c;
}

// A separator: a dash of engraved groove with a dot, repeated down the panel. The gaps fall
// where the 196-row strip meets its panel's frame, two rows at the top and six at the bottom.
Canvas point_tile() {
  Canvas c(16, 16);
  c.fill(rounded_box(7, 4, 8, 14, 0.01f), rgb(0x000000, 0.55f));
  c.fill(rounded_box(8, 4, 9, 14, 0.01f), rgb(0xffffff, 0.07f));
  c.fill(circle(8, 9, 1.4f), bronze);
  clear_edges(c, {0, 0, 4, 2});
  return c;
}

Canvas bezel(int w, int h) {
  Canvas c = well(w, h, 4);
  c.fill(rounded_box(3, 3, w - 3.0f, h - 3.0f, 2), rgb(0x000000, 0.35f));
  return c;
}

// Product mark: three interlocking hexagon tiles and the name.
Canvas logo(const Type_Face& face) {
  Canvas c(160, 30);
  auto hexagon = [](float cx, float cy, float r) {
    return [=](float x, float y) {
      float qx = std::fabs(x - cx), qy = std::fabs(y - cy);
      return std::max(qx * 0.8660254f + qy * 0.5f, qy) - r;
    };
  };
  const float hx[3] = {12, 21, 12}, hy[3] = {9.5f, 15, 20.5f};
  for (int i = 0; i < 3; ++i) {
    c.fill(hexagon(hx[i] + 0.5f, hy[i] + 1, 5.2f), shadow, 1.5f);
    c.fill(hexagon(hx[i], hy[i], 5.0f), vertical(amber_glow, mix(amber, bronze, 0.5f), hy[i] - 5, hy[i] + 5));
    c.fill(hexagon(hx[i], hy[i], 2.4f), i == 1 ? recess : rgb(0x5a3a1a), 1.0f, 0.8f);
  }
  Canvas type(160, 30);
  Text_Style style{21, true, 3, Colour{1, 1, 1, 1}};
  draw_text(type, face, "TESSEL", style, 34, 23);
  Paint metal = vertical(rgb(0xfff0d0), mix(amber, bronze, 0.4f), 7, 23);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 160; ++x) {
      float a = type.at(x, y).a;
      if (y + 1 < 30 && x + 1 < 160) c.blend(x + 1, y + 1, shadow, a);
    }
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 160; ++x) c.blend(x, y, metal(x + 0.5f, y + 0.5f), type.at(x, y).a);
  return c;
}

Canvas find_more(const Type_Face& face) {
  return lettering(face, 430, 20, "FIND MORE SOUNDS AND THE MANUAL IN THE HELP MENU",
                   Text_Style{10, false, 2, print_dim}, 8);
}

}  // namespace

std::vector<Resource> draw_artwork(const Type_Face& face) {
  std::vector<Resource> out;

  std::vector<Canvas> knob, tune, line;
  for (int f = 0; f < 100; ++f) knob.push_back(knob_frame(f / 99.0f));
  for (int f = 0; f < 100; ++f) tune.push_back(slider_frame(120, f / 99.0f));
  for (int f = 0; f < 200; ++f) line.push_back(slider_frame(200, f / 199.0f));
  out.push_back(strip("knob", knob));
  out.push_back(strip("tune", tune));
  out.push_back(strip("line", line));

  out.push_back(button(face, "but", ""));
  const std::pair<const char*, const char*> legends[] = {
      {"peek", "LEARN"}, {"load", "LOAD"}, {"save", "SAVE"}, {"last", "<"},
      {"next", ">"},     {"play", "PLAY"}, {"rec", "REC"},   {"beg", "BEG"}};
  for (auto [name, legend] : legends) out.push_back(button(face, name, legend));

  for (Resource& r : frame_pieces("a", outer_frame())) out.push_back(std::move(r));
  out.push_back(picture("bgnd", background_tile(63)));
  for (Resource& r : frame_pieces("g", panel_frame())) out.push_back(std::move(r));
  out.push_back(picture("gmm", panel_tile(128)));

  for (const Print& p : titles) out.push_back(picture(p.name, title(face, p)));
  for (const Print& p : banners) out.push_back(picture(p.name, banner(face, p)));
  for (const Print& p : labels) out.push_back(picture(p.name, label(face, p)));
  for (char d = '1'; d <= '8'; ++d)
    out.push_back(picture(std::string("s_") + d, digit(face, d == '1' ? 4 : 6, d)));

  out.push_back({"i41x89", encode_picture(bar_display(41, 89, 8, 4, 44, 1, 87))});
  out.push_back(picture("i17x33", well(17, 33, 3)));
  out.push_back(picture("i1tb", meter_back()));
  out.push_back({"i1ti", encode_picture(meter_mask())});
  out.push_back({"i67x21", encode_picture(bar_display(67, 21, 17, 3, 10, 0, 19))});

  out.push_back(picture("b19x35", bezel(19, 35)));
  out.push_back(picture("b43x61", bezel(43, 61)));
  out.push_back(picture("elow", eq_icon(0)));
  out.push_back(picture("emid", eq_icon(1)));
  out.push_back(picture("ehigh", eq_icon(2)));
  out.push_back(picture("glass", glass()));
  out.push_back(picture("point", point_tile()));
  out.push_back(picture("findmore", find_more(face)));
  out.push_back(picture("zorvlogo", logo(face)));
  return out;
}

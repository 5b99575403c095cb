#include "KX/Wid/Pal.h"

#include <algorithm>
#include <cstring>

#include "KX_cfuncs.h"

using Line = KX_Wid_Pal_Line;
using Box = KX_Wid_Pal_Line::Box;

namespace {

constexpr Box kEmpty{2147483647, 2147483647, 0, 0};

uint32_t word_of(KX_Pix_A32 p) {
  return p.blue | uint32_t{p.green} << 8 | uint32_t{p.red} << 16 | uint32_t{p.alpha} << 24;
}

uint8_t byte_of(uint32_t word, int shift) { return static_cast<uint8_t>(word >> shift); }

// Where in a mask pixel a line finds its step; a channel outside blue..red reads blue.
int shift_of(const Line& l) { return l.channel >= 0 && l.channel <= 2 ? 8 * l.channel : 0; }

bool belongs(const Line& l, uint32_t word, int shift) {
  return (word & ~(0xFFu << shift) & 0x00FFFFFFu) == l.key;
}

// A level limited to 0..1, NaN as 0.
float fraction(float v) { return v >= 0.0f ? std::min(v, 1.0f) : 0.0f; }

// R x v + minimum of the limited level: every step index derived from it lies in
// minimum .. maximum + 1, and truncating it is defined whatever the range.
float position(const Line& l, float v) {
  v = fraction(v);
  const float steps = static_cast<float>(int64_t{l.maximum} - l.minimum + 1);
  return steps * v + static_cast<float>(l.minimum);
}

// The red colour from the red level up; a one-step line has no fraction and keeps the fill.
uint32_t colour_of(const Line& l, int64_t c) {
  if (l.maximum == l.minimum) return l.fill;
  const float t = static_cast<float>(c - l.minimum) / static_cast<float>(int64_t{l.maximum} - l.minimum);
  return t >= l.red_level ? l.red : l.fill;
}

// Each byte trunc((1 - f) x background + f x colour).
uint32_t mix(uint32_t background, uint32_t colour, float f) {
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const float b = (1.0f - f) * byte_of(background, shift) + f * byte_of(colour, shift);
    out |= uint32_t{static_cast<uint8_t>(b)} << shift;
  }
  return out;
}

void widen(Box& b, int32_t x, int32_t y) {
  b.min_x = std::min(b.min_x, x);
  b.min_y = std::min(b.min_y, y);
  b.max_x = std::max(b.max_x, x);
  b.max_y = std::max(b.max_y, y);
}

void widen(Box& b, const Box& o) {
  widen(b, o.min_x, o.min_y);
  widen(b, o.max_x, o.max_y);
}

}  // namespace

KX_Wid_Pal_Line::KX_Wid_Pal_Line() { std::fill(std::begin(boxes), std::end(boxes), kEmpty); }

KX_Wid_Pal_Line* KX_Wid_Pal::m_ln(KX_Wid_Pal_Line* l) {
  line = l;
  return line;
}

void KX_Wid_Pal::bind(const void* bytes) {
  if (!bytes || !mask.map(bytes)) return;
  if (picture.width != mask.width || picture.height != mask.height) picture.resize(mask.width, mask.height);
  if (picture.width != mask.width || picture.height != mask.height) {  // no storage to be had
    KX_fail(KX_ERROR_MEMORY_CANNOT_ALLOCATE);
    return;
  }
  std::memcpy(picture.pixels, mask.pixels, sizeof(KX_Pix_A32) * mask.width * mask.height);
}

void KX_Wid_Pal::prepare(Line& l) {
  const int shift = shift_of(l);
  for (int32_t y = mask.height - 1; y >= 0; --y) {
    const KX_Pix_A32* row = mask.row(y);
    for (int32_t x = 0; x < mask.width; ++x) {
      const uint32_t word = word_of(row[x]);
      const int32_t c = byte_of(word, shift);
      if (c >= l.minimum && c <= l.maximum && belongs(l, word, shift)) widen(l.boxes[c], x, y);
    }
  }
}

Box KX_Wid_Pal::paint_steps(const Line& l, int64_t from, int64_t to, float p, bool rising) {
  // Only steps of the line that the box table holds can have pixels.
  const int64_t lo = std::max<int64_t>(l.minimum, 0);
  const int64_t hi = std::min<int64_t>(l.maximum, 255);
  const int64_t first = rising ? std::max(from, lo) : std::min(from, hi);
  const int64_t last = rising ? std::min(to, hi) : std::max(to, lo);
  const int64_t step = rising ? 1 : -1;
  const int shift = shift_of(l);
  const int32_t w = std::min(mask.width, picture.width);
  const int32_t h = std::min(mask.height, picture.height);
  const float f = std::clamp(p - static_cast<float>(to), 0.0f, 1.0f);
  Box changed = kEmpty;
  for (int64_t c = first; rising ? c <= last : c >= last; c += step) {
    const Box& box = l.boxes[c];
    const uint32_t colour = colour_of(l, c);
    const uint32_t out = c == to ? mix(l.background, colour, f) : rising ? colour : l.background;
    for (int32_t y = box.min_y; y <= std::min(box.max_y, h - 1); ++y) {
      const KX_Pix_A32* m = mask.row(y);
      KX_Pix_A32* d = picture.row(y);
      for (int32_t x = box.min_x; x <= std::min(box.max_x, w - 1); ++x) {
        const uint32_t word = word_of(m[x]);
        if (byte_of(word, shift) != c || !belongs(l, word, shift)) continue;
        d[x] = {byte_of(out, 0), byte_of(out, 8), byte_of(out, 16),
                static_cast<uint8_t>(byte_of(out, 24) * m[x].alpha / 255)};
      }
    }
    if (box.min_x <= box.max_x) widen(changed, box);
  }
  changed.max_x = std::min(changed.max_x, w - 1);
  changed.max_y = std::min(changed.max_y, h - 1);
  return changed;
}

Box KX_Wid_Pal::move(Line& l, float v) {
  const auto from = static_cast<int64_t>(position(l, l.level));
  const float p = position(l, v);
  const auto to = static_cast<int64_t>(p);
  l.level = fraction(v);
  return paint_steps(l, from, to, p, to > from);
}

void KX_Wid_Pal::level(float v, Paint paint) {
  Line* l = line;
  if (!l) return;
  // A composition on another thread reads the picture under the window's lock.
  KX_Win* w = current_window();
  if (w && !w->lock_cells()) return;
  // A fresh line is first blanked whole (from a full bar down to 0) and shown so at once.
  const bool fresh = !l->prepared;
  Box blanked = kEmpty;
  if (fresh) {
    prepare(*l);
    l->prepared = true;
    l->level = 1.0f;
    blanked = move(*l, 0.0f);
  }
  const Box changed = move(*l, v);
  if (w) w->unlock_cells();
  if (fresh) show(w, blanked);
  if (paint == Paint::now) show(w, changed);
}

void KX_Wid_Pal::show(KX_Win* w, const Box& changed) {
  if (!w || changed.min_x > changed.max_x) return;
  // The picture repeats over a widget larger than itself: then every copy has changed.
  if (picture.width != width || picture.height != height) return refresh();
  w->redraw({left + changed.min_x, top + changed.min_y, left + changed.max_x + 1, top + changed.max_y + 1});
}

// --- parameters ---

namespace {

KX_Wid_Pal* pal(KX_Object* o) { return static_cast<KX_Wid_Pal*>(o); }

uint32_t read_pixel(const KX_value& v) { return v.raw32(); }
KX_value report_pixel(uint32_t p) { return KX_value::integer(static_cast<int32_t>(p)); }
KX_value report_int(int32_t i) { return KX_value::integer(i); }
KX_value report_float(float f) { return KX_value::real(f); }

// A field of the current line; without one the value is ignored and nothing is reported.
template <auto Field, auto Read, auto Report>
KX_value line_param(KX_Object* o, KX_value v) {
  Line* l = pal(o)->line;
  if (!l) return KX_value::none();
  if (v.has_value()) l->*Field = Read(v);
  return Report(l->*Field);
}

KX_value param_ch(KX_Object* o, KX_value v) {
  static const char* const kNames[] = {"b", "g", "r"};
  Line* l = pal(o)->line;
  if (!l) return KX_value::none();
  if (v.has_value()) {
    const char letter = v.kind == KX_value::TEXT && v.value.s ? v.value.s[0] : '\0';
    const char* found = std::strchr("bgr", letter);
    if (letter && found) l->channel = static_cast<int32_t>(found - "bgr");
    l->key &= ~(0xFFu << shift_of(*l)) & 0x00FFFFFFu;
  }
  return KX_value::text(kNames[shift_of(*l) / 8]);
}

KX_value param_ln(KX_Object* o, KX_value v) {
  if (v.has_value()) pal(o)->m_ln(static_cast<Line*>(KX_read_object(v)));
  return KX_value::address(pal(o)->line);
}

KX_value param_level(KX_Object* o, KX_value v) {
  if (v.has_value()) pal(o)->level(KX_read_float(v), KX_Wid_Pal::Paint::now);
  return KX_value::none();
}

KX_value param_res(KX_Object* o, KX_value v) {
  KX_Wid_Pal* self = pal(o);
  if (v.kind == KX_value::TEXT && v.value.s) {
    self->resource = self->resource_name.keep(v.value.s);
    self->bind(KX_resource(v.value.s));
  }
  return KX_value::text(self->resource);
}

}  // namespace

const KX_Class_Pair KX_Wid_Pal_class[] = {
    KX_factory_pair<KX_Wid_Pal>(),
    {"res", &param_res},
    {"mn", &line_param<&Line::minimum, &KX_read_truncated, &report_int>},
    {"rl", &line_param<&Line::red_level, &KX_read_float, &report_float>},
    {"mx", &line_param<&Line::maximum, &KX_read_truncated, &report_int>},
    {"bg", &line_param<&Line::background, &read_pixel, &report_pixel>},
    {"fg", &line_param<&Line::fill, &read_pixel, &report_pixel>},
    {"rg", &line_param<&Line::red, &read_pixel, &report_pixel>},
    {"cg", &line_param<&Line::key, &read_pixel, &report_pixel>},
    {"ch", &param_ch},
    {"ln", &param_ln},
    {"level", &param_level},
    KX_base_pair(KX_Wid_class),
};

#include "KX/Wid.h"

#include <algorithm>
#include <cmath>

#include "KX_cfuncs.h"

const char* KX_Wid_Name::keep(const char* name) {
  if (name != text) std::strncpy(text, name, sizeof text - 1);  // the name it reported: kept
  text[sizeof text - 1] = 0;
  return text;
}

// --- KX_Wid ---

KX_Wid::~KX_Wid() { attach(nullptr); }

void KX_Wid::draw(KX_Picture&, int32_t, int32_t, const KX_Rect&) {}
void KX_Wid::update() {}

void KX_Wid::refresh() {
  KX_Win* w = current_window();
  if (!w) return update();
  // A widget that renders into a picture of its own does so under its window's lock: a
  // composition on another thread reads that picture under it.
  if (w->lock_cells()) {
    update();
    w->unlock_cells();
  }
  w->redraw(rect());
}

void KX_Wid::press(int32_t, int32_t) {}
void KX_Wid::drag(int32_t, int32_t) {}
bool KX_Wid::hit(int32_t, int32_t) { return true; }
void KX_Wid::release() {}
void KX_Wid::fine_drag(int32_t x, int32_t y) { drag(x, y); }
void KX_Wid::double_click() {}
bool KX_Wid::wheel(int32_t, bool) { return false; }

void KX_Wid::paint(KX_Picture& target, int32_t x, int32_t y, const KX_Rect& r) {
  if (visible.load(std::memory_order_relaxed)) draw(target, x, y, r);
}

void KX_Wid::attach(KX_Win* to) {
  if (KX_Win* from = current_window()) {
    const bool locked = from->lock_cells();
    from->widgets.remove(&window_link);
    for (int32_t i = 0; i < cell_count; ++i) cell_links[i].cell->remove(&cell_links[i].item);
    // The window must not keep routing the mouse to a widget that left it (or is being deleted).
    KX_Wid* self = this;
    from->hovered.compare_exchange_strong(self, nullptr, std::memory_order_relaxed);
    if (from->captured == this) from->captured = nullptr;
    window.store(nullptr, std::memory_order_relaxed);
    if (locked) from->unlock_cells();
    cell_links.reset();
    cell_count = 0;
  }
  if (!to) return;
  // Only the cells of the window's grid that the rectangle covers inside the window.
  const KX_Rect r = rect();
  const int32_t x0 = std::max(r.left, 0), x1 = std::min(r.right, to->width);
  const int32_t y0 = std::max(r.top, 0), y1 = std::min(r.bottom, to->height);
  int32_t c0 = 0, c1 = -1, r0 = 0, r1 = -1;  // no cells
  if (x0 < x1 && y0 < y1) {
    c0 = x0 / KX_Win::cell_size, c1 = (x1 - 1) / KX_Win::cell_size;
    r0 = y0 / KX_Win::cell_size, r1 = (y1 - 1) / KX_Win::cell_size;
    const int32_t count = (c1 - c0 + 1) * (r1 - r0 + 1);
    cell_links = KX_allocate<KX_Cell_Link>(static_cast<uint64_t>(count));
    if (!cell_links) {  // stays detached
      KX_fail(KX_ERROR_MEMORY_CANNOT_ALLOCATE);
      return;
    }
    cell_count = count;
  }
  const bool locked = to->lock_cells();
  to->widgets.insert(&window_link);
  KX_Cell_Link* link = cell_links.get();
  for (int32_t row = r0; row <= r1; ++row) {
    for (int32_t col = c0; col <= c1; ++col, ++link) {
      link->item.data = this;
      link->cell = &to->cell(col, row);
      link->cell->insert(&link->item);
    }
  }
  window.store(to, std::memory_order_relaxed);
  if (locked) to->unlock_cells();
}

// --- KX_Wid_Pic ---

void KX_Wid_Pic::draw(KX_Picture& target, int32_t x, int32_t y, const KX_Rect& r) {
  picture.blend(target, x, y, &r);
}

// --- KX_Wid_Butt ---

bool KX_Wid_Butt::setState(bool s, bool notify) {
  if (notify && s != state.load(std::memory_order_relaxed)) {
    state.store(s, std::memory_order_relaxed);
    refresh();
    if (callback) callback(context);
  }
  return state.load(std::memory_order_relaxed);
}

void KX_Wid_Butt::draw(KX_Picture& target, int32_t x, int32_t y, const KX_Rect& r) {
  strip.blend(state.load(std::memory_order_relaxed) ? 1 : 0, target, x, y, &r);
}

void KX_Wid_Butt::refresh() {
  displayed.store(state.load(std::memory_order_relaxed) ? 1 : 0, std::memory_order_relaxed);
  update();
  if (KX_Win* w = current_window()) w->redraw(rect());
}

void KX_Wid_Butt::press(int32_t, int32_t) {
  const bool on = state.load(std::memory_order_relaxed);
  if (var) {
    var->store_int(on ? 0 : 1);  // the owner answers with -val; the kind stays the owner's
    var->apply(context);
  } else {
    setState(!on, true);
  }
}

bool KX_Wid_Butt::hit(int32_t x, int32_t y) {
  return strip.alpha(displayed.load(std::memory_order_relaxed), x, y) >= 128;
}

// --- KX_Wid_Knob ---

namespace {

bool is_bound(const KX_Vid& strip) { return strip.index != nullptr; }

// The frame that shows value v: trunc((F - 1) (v - mn) / (mx - mn)), 0 for an empty range;
// and the position in tenths of a frame, likewise.
int32_t position_of(float v, long double mn, long double mx, int64_t positions) {
  return mx == mn ? 0 : KX_truncate(positions * (v - mn) / (mx - mn));
}
int32_t frame_of(float v, long double mn, long double mx, int32_t count) {
  return position_of(v, mn, mx, count - 1);
}

}  // namespace

void KX_Wid_Knob::setValue(float v) {
  if (!is_bound(strip)) return;
  shown.store(v, std::memory_order_relaxed);
  frame.store(frame_of(v, minimum.load(std::memory_order_relaxed), maximum.load(std::memory_order_relaxed),
                       strip.frame_count),
              std::memory_order_relaxed);
  refresh();
}

float KX_Wid_Knob::value() const { return value_at(int64_t{tenths} * frame.load(std::memory_order_relaxed)); }

float KX_Wid_Knob::value_at(int64_t position) const {
  const long double mn = minimum.load(std::memory_order_relaxed);
  const long double mx = maximum.load(std::memory_order_relaxed);
  const int32_t last = strip.frame_count - 1;
  if (last < 1) return static_cast<float>(mn);
  float v = static_cast<float>(mn + static_cast<long double>(position) / (int64_t{tenths} * last) * (mx - mn));
  // The nearest float may lie just short of the position's boundary; the owner sets the value
  // read here back with -val, so step to the float that shows this position again.
  const float towards = mx > mn ? INFINITY : -INFINITY;
  const auto short_of = [&](float u) {
    if (position % tenths == 0) return frame_of(u, mn, mx, strip.frame_count) < position / tenths;
    return position_of(u, mn, mx, int64_t{tenths} * last) < position;
  };
  for (int i = 0; i < 2 && short_of(v); ++i) v = std::nextafter(v, towards);
  return v;
}

int32_t KX_Wid_Knob::shown_tenths() const {
  const int32_t base = tenths * frame.load(std::memory_order_relaxed);
  const int32_t t = position_of(shown.load(std::memory_order_relaxed), minimum.load(std::memory_order_relaxed),
                                maximum.load(std::memory_order_relaxed), last_tenths());
  return t >= base && t < base + tenths ? t : base;
}

void KX_Wid_Knob::draw(KX_Picture& target, int32_t x, int32_t y, const KX_Rect& r) {
  strip.blend(frame.load(std::memory_order_relaxed), target, x, y, &r);  // outside the strip: nothing
}

void KX_Wid_Knob::refresh() {
  const int32_t f = frame.load(std::memory_order_relaxed);
  KX_Win* w = current_window();
  if (!w || !is_bound(strip) || f < 0 || f >= strip.frame_count) return;
  update();
  w->redraw(rect());
  if (callback) callback(context);
}

void KX_Wid_Knob::press(int32_t x, int32_t y) {
  start_x = last_x_ = x;
  start_y = last_y_ = y;
  start_frame = frame.load(std::memory_order_relaxed);
  press_tenths_ = shown_tenths();
  step_ = 0;
}

void KX_Wid_Knob::drag(int32_t x, int32_t y) { move(x, y, tenths); }

void KX_Wid_Knob::fine_drag(int32_t x, int32_t y) { move(x, y, 1); }

void KX_Wid_Knob::move(int32_t x, int32_t y, int32_t step) {
  if (step != step_) {
    // A plain drag starts from the frame on show at the press, a fine one from the value;
    // a change of speed goes on from where the last move left the knob.
    if (step_ == 0) {
      start_tenths_ = step == tenths ? tenths * start_frame : press_tenths_;
    } else {
      start_x = last_x_;
      start_y = last_y_;
      start_tenths_ = position_;
    }
    step_ = step;
  }
  last_x_ = x;
  last_y_ = y;
  // One frame per pixel right or up (a tenth when fine); at an end the anchor follows the
  // pointer, so that turning back takes effect at once.
  int64_t p = int64_t{start_tenths_} + int64_t{step} * ((int64_t{x} - start_x) + (int64_t{start_y} - y));
  if (p < 0 || p > last_tenths()) {
    start_x = x;
    start_y = y;
    p = p < 0 ? 0 : last_tenths();
    start_tenths_ = static_cast<int32_t>(p);
  }
  start_frame = start_tenths_ / tenths;
  turn_to(p);
}

void KX_Wid_Knob::turn_to(int64_t position) {
  position_ = static_cast<int32_t>(position);
  frame.store(static_cast<int32_t>(position / tenths), std::memory_order_relaxed);
  if (var) {
    var->store_float(value_at(position));
    var->apply(context);
  } else {
    refresh();
  }
}

void KX_Wid_Knob::double_click() {
  const float h = home.load(std::memory_order_relaxed);
  if (std::isnan(h)) return;
  if (var) {
    var->store_float(h);
    var->apply(context);
  } else {
    setValue(h);
  }
  // A drag after the second press goes on from home.
  press(last_x_, last_y_);
}

bool KX_Wid_Knob::wheel(int32_t notches, bool fine) {
  if (!is_bound(strip)) return false;
  const int64_t from = fine ? shown_tenths() : int64_t{tenths} * frame.load(std::memory_order_relaxed);
  const int64_t to = std::clamp<int64_t>(from + int64_t{notches} * (fine ? 1 : tenths), 0, last_tenths());
  if (to != from) turn_to(to);
  return true;
}

bool KX_Wid_Knob::hit(int32_t x, int32_t y) {
  return strip.alpha(frame.load(std::memory_order_relaxed), x, y) >= 128;
}

// --- parameter handlers ---

namespace {

template <class T>
T* self(KX_Object* o) {
  return static_cast<T*>(o);
}

// The text of a -res value, or null for any other kind.
const char* read_name(const KX_value& v) { return v.kind == KX_value::TEXT ? v.value.s : nullptr; }

KX_value geometry(int32_t& field, const KX_value& v) {
  if (v.has_value()) field = KX_read_truncated(v);
  return KX_value::integer(field);
}

KX_value param_l(KX_Object* o, KX_value v) { return geometry(self<KX_Wid>(o)->left, v); }
KX_value param_t(KX_Object* o, KX_value v) { return geometry(self<KX_Wid>(o)->top, v); }
KX_value param_w(KX_Object* o, KX_value v) { return geometry(self<KX_Wid>(o)->width, v); }
KX_value param_h(KX_Object* o, KX_value v) { return geometry(self<KX_Wid>(o)->height, v); }

KX_value param_win(KX_Object* o, KX_value v) {
  if (v.has_value()) self<KX_Wid>(o)->attach(static_cast<KX_Win*>(KX_read_object(v)));
  return KX_value::address(self<KX_Wid>(o)->current_window());
}

KX_value param_vis(KX_Object* o, KX_value v) {
  KX_Wid* w = self<KX_Wid>(o);
  if (v.has_value()) {
    w->visible.store(KX_read_flag(v), std::memory_order_relaxed);
    w->update();
  }
  return KX_value::integer(w->visible.load(std::memory_order_relaxed));
}

KX_value param_enabled(KX_Object* o, KX_value v) {
  KX_Wid* w = self<KX_Wid>(o);
  if (v.has_value()) {
    w->enabled.store(KX_read_flag(v), std::memory_order_relaxed);
    w->refresh();
  }
  return KX_value::integer(w->enabled.load(std::memory_order_relaxed));
}

KX_value pic_res(KX_Object* o, KX_value v) {
  auto* w = self<KX_Wid_Pic>(o);
  if (const char* name = read_name(v)) {
    w->resource = w->resource_name.keep(name);
    w->picture.map(KX_resource(name));
    if (w->width == 0) w->width = w->picture.width;
    if (w->height == 0) w->height = w->picture.height;
  }
  return KX_value::text(w->resource);
}

// The strip widgets share their resource, callback, context and bound-value parameters.
template <class T>
KX_value strip_res(KX_Object* o, KX_value v) {
  T* w = self<T>(o);
  if (const char* name = read_name(v)) {
    w->resource = w->resource_name.keep(name);
    w->strip.map(KX_resource(name));
  }
  return KX_value::text(w->resource);
}

template <class T>
KX_value param_com(KX_Object* o, KX_value v) {
  T* w = self<T>(o);
  if (v.has_value()) w->callback = reinterpret_cast<KX_Wid_Callback>(KX_read_object(v));
  return KX_value::address(reinterpret_cast<void*>(w->callback));
}

// Any pointer is a context, a text as well: a literal word is kept as a copy of its own.
template <class T>
KX_value param_dat(KX_Object* o, KX_value v) {
  T* w = self<T>(o);
  if (v.kind == KX_value::TEXT) {
    if (const char* kept = w->kept_context.keep(v.value.s); kept || !v.value.s) w->context = const_cast<char*>(kept);
  } else if (v.has_value()) {
    w->context = KX_read_object(v);
  }
  return KX_value::address(w->context);
}

template <class T>
KX_value param_var(KX_Object* o, KX_value v) {
  T* w = self<T>(o);
  if (v.has_value()) w->var = static_cast<KX_value*>(KX_read_object(v));
  return KX_value::address(w->var);
}

KX_value butt_val(KX_Object* o, KX_value v) {
  auto* w = self<KX_Wid_Butt>(o);
  if (v.has_value()) w->setState(KX_read_flag(v), true);
  return KX_value::real(w->state.load(std::memory_order_relaxed) ? 1.0f : 0.0f);
}

KX_value knob_val(KX_Object* o, KX_value v) {
  auto* w = self<KX_Wid_Knob>(o);
  if (v.has_value()) w->setValue(KX_read_float(v));
  return KX_value::real(w->value());
}

// A new end of the range keeps the value that the knob showed; the frame moves.
KX_value knob_end(KX_Wid_Knob* w, std::atomic<float>& end, const KX_value& v) {
  if (v.has_value()) {
    const float current = w->value();
    end.store(KX_read_float(v), std::memory_order_relaxed);
    w->setValue(current);
  }
  return KX_value::real(end.load(std::memory_order_relaxed));
}

KX_value knob_def(KX_Object* o, KX_value v) {
  auto* w = self<KX_Wid_Knob>(o);
  if (v.has_value()) w->home.store(KX_read_float(v), std::memory_order_relaxed);
  return KX_value::real(w->home.load(std::memory_order_relaxed));
}

KX_value knob_mn(KX_Object* o, KX_value v) { return knob_end(self<KX_Wid_Knob>(o), self<KX_Wid_Knob>(o)->minimum, v); }
KX_value knob_mx(KX_Object* o, KX_value v) { return knob_end(self<KX_Wid_Knob>(o), self<KX_Wid_Knob>(o)->maximum, v); }

}  // namespace

const KX_Class_Pair KX_Wid_class[] = {
    KX_abstract_pair(),
    {"l", &param_l},
    {"t", &param_t},
    {"w", &param_w},
    {"h", &param_h},
    {"win", &param_win},
    {"vis", &param_vis},
    {"enabled", &param_enabled},
    {"delete", &KX_Object_delete},
    KX_base_pair(KX_Object_class),
};

const KX_Class_Pair KX_Wid_Pic_class[] = {
    KX_factory_pair<KX_Wid_Pic>(),
    {"res", &pic_res},
    KX_base_pair(KX_Wid_class),
};

const KX_Class_Pair KX_Wid_Butt_class[] = {
    KX_factory_pair<KX_Wid_Butt>(),
    {"res", &strip_res<KX_Wid_Butt>},
    {"com", &param_com<KX_Wid_Butt>},
    {"var", &param_var<KX_Wid_Butt>},
    {"val", &butt_val},
    {"dat", &param_dat<KX_Wid_Butt>},
    KX_base_pair(KX_Wid_class),
};

const KX_Class_Pair KX_Wid_Knob_class[] = {
    KX_factory_pair<KX_Wid_Knob>(),
    {"res", &strip_res<KX_Wid_Knob>},
    {"com", &param_com<KX_Wid_Knob>},
    {"val", &knob_val},
    {"dat", &param_dat<KX_Wid_Knob>},
    {"mn", &knob_mn},
    {"mx", &knob_mx},
    {"var", &param_var<KX_Wid_Knob>},
    {"def", &knob_def},
    KX_base_pair(KX_Wid_class),
};

/*
 * Keeps a text widget's settings and decides when its picture must be rendered again; the drawing
 * itself is left to the platform class's update. Parameter handlers store settings that a later
 * update reads, and those that choose the font also call makeFont. On draw, a text pointer unlike
 * the one last rendered triggers update, which does its drawing between begin_render and
 * end_render.
 */
#include "KX/Wid/Text.h"

#include <cstring>

void KX_Wid_Text_Base::makeFont() {}

void KX_Wid_Text_Base::set_text(const char* t) {
  if (KX_is_transient(t)) {
    // The previous copy survives this call and is overwritten by the next transient text: the
    // index goes 0, 1, 0.
    copy_ ^= 1;
    copies_[copy_] = t;
    t = copies_[copy_].c_str();
    // A copy may land where an earlier one was: it counts as a new text all the same.
    rendered.store(nullptr, std::memory_order_relaxed);
  }
  text.store(t, std::memory_order_relaxed);
}

void KX_Wid_Text_Base::draw(KX_Picture& target, int32_t x, int32_t y, const KX_Rect& rect) {
  // Only pointers are compared, so changed characters behind the same pointer do not count. When
  // update returns early, rendered keeps its old value and the next draw tries again.
  if (text.load(std::memory_order_relaxed) != rendered.load(std::memory_order_relaxed)) update();
  KX_Wid_Pic::draw(target, x, y, rect);
}

KX_Win* KX_Wid_Text_Base::begin_render() {
  KX_Win* w = current_window();
  if (!w || width <= 0 || height <= 0) return nullptr;
  if (picture.width != width || picture.height != height) {
    // A size whose storage was refused is reported once, not again at every repaint.
    if (width == refused_width_ && height == refused_height_) return nullptr;
    picture.resize(width, height);
    if (picture.width != width || picture.height != height) {
      refused_width_ = width;
      refused_height_ = height;
      KX_fail(KX_ERROR_MEMORY_CANNOT_ALLOCATE);
      return nullptr;
    }
  }
  // Cleared before each rendering, since end_render takes any non-zero pixel as drawn.
  std::memset(picture.pixels, 0, sizeof(KX_Pix_A32) * width * height);
  return w;
}

void KX_Wid_Text_Base::end_render(const char* t) {
  KX_Pix_A32* p = picture.pixels;
  for (int32_t i = 0, n = picture.width * picture.height; i < n; ++i)
    if (p[i].blue | p[i].green | p[i].red | p[i].alpha) p[i].alpha = 255;
  // Records the pointer the caller loaded before drawing, so a different one stored meanwhile is
  // still noticed at the next draw.
  rendered.store(t, std::memory_order_relaxed);
}

// --- parameters ---

namespace {

KX_Wid_Text_Base* text_widget(KX_Object* o) { return static_cast<KX_Wid_Text_Base*>(o); }

KX_value param_text(KX_Object* o, KX_value v) {
  KX_Wid_Text_Base* w = text_widget(o);
  if (v.kind == KX_value::TEXT) w->set_text(v.value.s);
  return KX_value::text(w->text.load(std::memory_order_relaxed));
}

KX_value param_color(KX_Object* o, KX_value v) {
  KX_Wid_Text_Base* w = text_widget(o);
  if (v.has_value()) w->color.store(static_cast<uint32_t>(KX_read_truncated(v)), std::memory_order_relaxed);
  return KX_value::integer(static_cast<int32_t>(w->color.load(std::memory_order_relaxed)));
}

// Face names are kept in the widget (GDI's limit is 31 characters); a name equal to the
// current one changes nothing.
KX_value param_font(KX_Object* o, KX_value v) {
  KX_Wid_Text_Base* w = text_widget(o);
  const char* name = v.kind == KX_value::TEXT ? v.value.s : nullptr;
  // The comparison stops one character short of the store's size, leaving out the terminator's
  // place; names that differ only beyond that count as equal.
  if (name && !(w->font && std::strncmp(name, w->font, sizeof w->font_name.text - 1) == 0)) {
    w->font = w->font_name.keep(name);
    w->makeFont();
  }
  return KX_value::text(w->font);
}

KX_value param_size(KX_Object* o, KX_value v) {
  KX_Wid_Text_Base* w = text_widget(o);
  if (v.has_value()) {
    const int32_t s = KX_read_truncated(v);
    // Name and size may come in either order: makeFont returns early until both are there, and the
    // later one makes the font.
    if (w->size.exchange(s, std::memory_order_relaxed) != s) w->makeFont();
  }
  return KX_value::integer(w->size.load(std::memory_order_relaxed));
}

KX_value param_horz(KX_Object* o, KX_value v) {
  KX_Wid_Text_Base* w = text_widget(o);
  // No new font is needed, as the alignment is read at each rendering.
  if (v.has_value()) w->horz.store(KX_read_truncated(v), std::memory_order_relaxed);
  return KX_value::integer(w->horz.load(std::memory_order_relaxed));
}

KX_value param_bold(KX_Object* o, KX_value v) {
  KX_Wid_Text_Base* w = text_widget(o);
  if (v.has_value()) {
    const bool b = KX_read_flag(v);
    if (w->bold.exchange(b, std::memory_order_relaxed) != b) w->makeFont();
  }
  return KX_value::integer(w->bold.load(std::memory_order_relaxed) ? 1 : 0);
}

}  // namespace

const KX_Class_Pair KX_Wid_Text_class[] = {
    KX_factory_pair<KX_Wid_Text>(),
    {"text", &param_text},
    {"color", &param_color},
    {"font", &param_font},
    {"size", &param_size},
    {"horz", &param_horz},
    {"bold", &param_bold},
    KX_base_pair(KX_Wid_class),
};

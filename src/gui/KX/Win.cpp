/*
 * Composes a window's widgets cell by cell and routes the mouse among them. Composition walks the
 * widgets linked to each touched cell, paints them into the back buffer and hands the finished
 * piece to present. Pointer moves keep hovered up to date, and presses, wheel notches and the
 * highlight all work from it. A press on an enabled widget makes it the captured one, which then
 * receives the moves until the capture ends. tell_focus reports the resulting control to the
 * callback.
 */
#include "KX/Win.h"

#include <algorithm>
#include <utility>

#include "KX/Wid.h"

namespace {

// 64 pixels give 1 cell and 65 give 2; 0 still gives 1, because -1 / 64 truncates to 0.
int32_t cells_across(int32_t pixels) { return (pixels - 1) / KX_Win::cell_size + 1; }

// Rectangles that do not meet give an inverted result, so callers test it with is_empty before
// use.
KX_Rect intersect(const KX_Rect& a, const KX_Rect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

bool is_empty(const KX_Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// Hover brightens (f 1.5), disabled fades (f 0.4): translucent pixels change coverage,
// nearly opaque ones (coverage would pass 255) change colour instead.
void apply_effect(KX_Picture& pic, const KX_Rect& r, double f) {
  const float ff = static_cast<float>(f);
  auto scale = [ff](uint8_t c) { return static_cast<uint8_t>(std::min(c * ff, 255.0f)); };
  for (int32_t y = r.top; y < r.bottom; ++y) {
    KX_Pix_A32* p = pic.row(y);
    for (int32_t x = r.left; x < r.right; ++x) {
      // With f 1.5, alpha 170 becomes 255, while 171 would become 256.5, so it stays 171 and the
      // colour bytes are scaled instead.
      const double q = p[x].alpha * f;
      if (q <= 255.0) {
        p[x].alpha = static_cast<uint8_t>(q);
      } else {
        p[x].red = scale(p[x].red);
        p[x].green = scale(p[x].green);
        p[x].blue = scale(p[x].blue);
      }
    }
  }
}

void clear(KX_Picture& pic, const KX_Rect& r) {
  for (int32_t y = r.top; y < r.bottom; ++y) std::fill(pic.row(y) + r.left, pic.row(y) + r.right, KX_Pix_A32{});
}

}  // namespace

KX_Win::KX_Win(int32_t w, int32_t h)
    : width(std::max(w, 0)),
      height(std::max(h, 0)),
      cols(cells_across(width)),
      rows(cells_across(height)),
      cells(std::make_unique<KX_Chain[]>(static_cast<size_t>(cols) * rows)) {
  back.resize(cell_size, cell_size);
  scratch.resize(cell_size, cell_size);
}

// The first item is read anew each round: the loop ends only because attach(nullptr) takes the
// widget out of the list.
KX_Win::~KX_Win() {
  while (!widgets.is_end(widgets.first())) static_cast<KX_Wid*>(widgets.first()->data)->attach(nullptr);
}

void KX_Win::redraw(const KX_Rect&) {}

KX_Wid* KX_Win::widgetAt(int32_t x, int32_t y) {
  // Needed before the division: -1 / 64 is 0 and would pick a cell of the first column or row.
  if (x < 0 || y < 0 || x >= width || y >= height) return nullptr;
  KX_Chain& c = cell(x / cell_size, y / cell_size);
  for (KX_Chain_Item* item = c.tail.prev; item != &c.head; item = item->prev) {
    auto* w = static_cast<KX_Wid*>(item->data);
    const KX_Rect r = w->rect();
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom && w->hit(x - w->left, y - w->top)) return w;
  }
  return nullptr;
}

void KX_Win::compose_cells(const KX_Rect& rect) {
  // Pieces beyond the window would land outside the screen: the grid ends with the window.
  const KX_Rect R = intersect(rect, {0, 0, width, height});
  if (is_empty(R) || !back.pixels || !scratch.pixels) return;
  const KX_Wid* highlighted = hovered.load(std::memory_order_relaxed);  // one hover state throughout
  for (int32_t r = (R.bottom - 1) / cell_size; r >= R.top / cell_size; --r) {
    for (int32_t c = R.left / cell_size; c <= (R.right - 1) / cell_size; ++c) {
      const int32_t cx = c * cell_size, cy = r * cell_size;
      const KX_Rect K = intersect({cx, cy, cx + cell_size, cy + cell_size}, R);
      const KX_Chain& links = cell(c, r);
      for (KX_Chain_Item* item = links.first(); !links.is_end(item); item = item->next) {
        auto* v = static_cast<KX_Wid*>(item->data);
        const KX_Rect I = intersect(v->rect(), K);
        if (is_empty(I)) continue;
        const KX_Rect S = {I.left - v->left, I.top - v->top, I.right - v->left, I.bottom - v->top};
        // Example: a widget spanning x 50 to 80 is drawn in two parts, its columns 0 to 14 at dx
        // 50 of the first cell and 14 to 30 at dx 0 of the next.
        const int32_t dx = I.left - cx, dy = I.top - cy;
        const bool enabled = v->enabled.load(std::memory_order_relaxed);
        if (v != highlighted && enabled) {
          v->paint(back, dx, dy, S);
          continue;
        }
        const KX_Rect D = {dx, dy, dx + (S.right - S.left), dy + (S.bottom - S.top)};
        // The effect must not alter what already lies in the back buffer, so the widget is painted
        // alone on cleared pixels, changed there and then blended.
        clear(scratch, D);
        v->paint(scratch, dx, dy, S);
        apply_effect(scratch, D, enabled ? 1.5 : 0.4);
        scratch.blend(back, dx, dy, &D);
      }
      present(K, K.left - cx, K.top - cy);
    }
  }
}

void KX_Win::present(const KX_Rect&, int32_t, int32_t) {}

void KX_Win::button_down(int32_t x, int32_t y) {
  capture_mouse();
  KX_Wid* w = hovered.load(std::memory_order_relaxed);
  if (w && w->enabled.load(std::memory_order_relaxed)) {
    captured = w;
    captured->press(x - captured->left, y - captured->top);
  }
  tell_focus(false);
}

void KX_Win::button_up(int32_t x, int32_t y) {
  release_mouse();
  // Cleared first, so that release already finds no capture; mouse_move then updates the hover,
  // which stood still during the drag.
  if (KX_Wid* w = std::exchange(captured, nullptr)) w->release();
  mouse_move(x, y);
}

void KX_Win::mouse_move(int32_t x, int32_t y, uint32_t keys) {
  if (!leave_armed) {
    leave_armed = true;
    request_leave();
  }
  if (captured) {
    const int32_t lx = x - captured->left, ly = y - captured->top;
    if (keys & key_shift)
      captured->fine_drag(lx, ly);
    else
      captured->drag(lx, ly);
    tell_focus(true);
    return;
  }
  // Points outside the window count as the nearest edge pixel; the inner max keeps the bounds of
  // clamp in order for a zero size.
  KX_Wid* w = widgetAt(std::clamp(x, 0, std::max(width - 1, 0)), std::clamp(y, 0, std::max(height - 1, 0)));
  if (w && !w->hoverable()) w = nullptr;
  // Stored before the redraws, so that they already compose with the new highlight.
  KX_Wid* old = hovered.exchange(w, std::memory_order_relaxed);
  if (w == old) return;
  if (old) redraw(old->rect());
  if (w) redraw(w->rect());
  tell_focus(false);
}

void KX_Win::mouse_leave() {
  leave_armed = false;
  if (captured) {
    release_mouse();
    std::exchange(captured, nullptr)->release();
  }
  if (KX_Wid* old = hovered.exchange(nullptr, std::memory_order_relaxed)) redraw(old->rect());
  tell_focus(false);
}

void KX_Win::forget_mouse() {
  captured = nullptr;
  hovered.store(nullptr, std::memory_order_relaxed);
  focused_ = nullptr;
}

void KX_Win::double_click() {
  if (!captured) return;
  captured->double_click();
  tell_focus(true);
}

bool KX_Win::wheel(int32_t x, int32_t y, int32_t notches, uint32_t keys) {
  if (captured) return false;
  mouse_move(x, y, keys);
  KX_Wid* w = hovered.load(std::memory_order_relaxed);
  if (!w || !w->enabled.load(std::memory_order_relaxed) || !w->wheel(notches, keys & key_shift)) return false;
  tell_focus(true);
  return true;
}

void KX_Win::tell_focus(bool acted) {
  KX_Wid* now = captured ? captured : hovered.load(std::memory_order_relaxed);
  if (now == focused_ && !acted) return;
  // Set before the call, so that a nested tell_focus from the callback compares with the new
  // state.
  focused_ = now;
  if (focus_callback) focus_callback(focus_context, now);
}

/*
 * Draws menu panes into off-screen pictures and turns pointer input into indices of the model's
 * items. A pane lays out its entries once, in its constructor, and paints each one's plain
 * picture, plus a lit one where the entry can be hovered. After that, hovering or opening an entry
 * only selects which picture is copied. Pointer calls go through the screen to the entry hit, and
 * a press comes back through the pane's `pressed_`. The screen gathers the composed area until
 * `take_changed` hands it over for display.
 */
#include "Live_Menu.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "KX/Wid/Text.h"

namespace {

// The editor's palette: dark brown panels, bronze lines, cream type, amber for the lit entry.
constexpr KX_Pix_A32 kPane{0x1C, 0x22, 0x2B, 255};
// Channels stand in the order blue, green, red, alpha, so this is red 0x8C, green 0x6E, blue 0x48.
constexpr KX_Pix_A32 kLine{0x48, 0x6E, 0x8C, 255};
constexpr KX_Pix_A32 kLit{0x28, 0x58, 0x7A, 255};
constexpr KX_Pix_A32 kText{0xBC, 0xD8, 0xE6, 255};
constexpr KX_Pix_A32 kLitText{0x10, 0x17, 0x1E, 255};
constexpr KX_Pix_A32 kStatusText{0x84, 0xA0, 0xB0, 255};
constexpr int32_t kTextSize = 12;

constexpr int32_t kTitlePad = 8;      // either side of a title's text
constexpr int32_t kBarLeft = 4;       // before the first title
constexpr int32_t kRowHeight = 20;
constexpr int32_t kSeparatorHeight = 7;
constexpr int32_t kMarkColumn = 24;   // a row's check mark, before its text
constexpr int32_t kArrowColumn = 28;  // a row's popup arrow, after its text
constexpr int32_t kFrame = 2;         // a popup's border and the space inside it
constexpr int32_t kPopupMinimum = 140;

// Red goes in the lowest byte and blue in the third: kText becomes 0x00BCD8E6.
uint32_t colorref(KX_Pix_A32 p) { return p.red | uint32_t{p.green} << 8 | uint32_t{p.blue} << 16; }

const KX_Font_Face& face() {
  static const KX_Font_Face* f = KX_font_nearest(KX_font_faces, KX_font_face_count, kTextSize, false);
  return *f;
}

// Bytes outside 32 to 126 are measured as "?", and the glyph table starts at the space, hence the
// 32 taken off. A two-byte UTF-8 letter counts as two question marks.
int32_t text_width(const std::string& text) {
  int32_t w = 0;
  for (unsigned char c : text) w += face().glyphs[(c >= 32 && c <= 126 ? c : '?') - 32].advance;
  return w;
}

// Right and bottom are exclusive, so {0, h - 1, w, h} is a line one pixel high. After clipping,
// left must not lie beyond right.
void fill(KX_Picture& p, const KX_Rect& r, KX_Pix_A32 colour) {
  for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom, p.height); ++y)
    std::fill(p.row(y) + std::max(r.left, 0), p.row(y) + std::min(r.right, p.width), colour);
}

// The text on one line in the rectangle, over what the picture holds there.
void write_text(KX_Picture& p, const KX_Rect& r, const std::string& text, KX_Pix_A32 colour, int32_t align) {
  // The text is rendered in a picture of the rectangle's size, so that alignment is relative to
  // the rectangle. What is already there is copied in first to keep the background. Nothing is
  // clipped: the rectangle must lie inside the picture.
  KX_Pic<KX_Pix_A32> line;
  line.resize(r.right - r.left, r.bottom - r.top);
  for (int32_t y = 0; y < line.height; ++y) std::copy_n(p.row(r.top + y) + r.left, line.width, line.row(y));
  KX_text_render(line, face(), text.c_str(), colorref(colour), align);
  for (int32_t y = 0; y < line.height; ++y) std::copy_n(line.row(y), line.width, p.row(r.top + y) + r.left);
}

// A round mark for the checked entry, its edge smoothed.
void bullet(KX_Picture& p, int32_t cx, int32_t cy, KX_Pix_A32 colour) {
  constexpr double kRadius = 3.5;
  for (int32_t y = cy - 5; y <= cy + 5; ++y)
    for (int32_t x = cx - 5; x <= cx + 5; ++x) {
      // Full colour up to 3 pixels from the centre, none from 4 on, and a blend between: at offset
      // (3, 2) the distance is about 3.61 and the cover about 0.39.
      const double cover = std::clamp(kRadius + 0.5 - std::hypot(x - cx, y - cy), 0.0, 1.0);
      KX_Pix_A32& d = p.row(y)[x];
      const auto mix = [cover](uint8_t from, uint8_t to) { return static_cast<uint8_t>(from + (to - from) * cover); };
      d = {mix(d.blue, colour.blue), mix(d.green, colour.green), mix(d.red, colour.red), 255};
    }
}

// A triangle pointing right, for an entry that opens a popup.
void arrow(KX_Picture& p, int32_t x, int32_t cy, KX_Pix_A32 colour) {
  // Row widths run 1, 2, 3, 4, 5, 4, 3, 2, 1 from top to bottom.
  for (int32_t dy = -4; dy <= 4; ++dy) fill(p, {x, cy + dy, x + 5 - std::abs(dy), cy + dy + 1}, colour);
}

// `r` is in the source's coordinates, and its top left corner lands at (x, y) in the target.
// Neither side is clipped.
void copy(const KX_Picture& from, KX_Picture& to, int32_t x, int32_t y, const KX_Rect& r) {
  for (int32_t row = r.top; row < r.bottom; ++row)
    std::copy(from.row(row) + r.left, from.row(row) + r.right, to.row(y + row - r.top) + x);
}

struct Look {
  KX_Pix_A32 back, text;
};

// The entry's picture in one look.
void draw_entry(KX_Picture& p, Live_Menu_Entry::Kind kind, const KX_Host_Menu::Item* item, const std::string& text,
                Look look) {
  using Kind = Live_Menu_Entry::Kind;
  const KX_Rect all{0, 0, p.width, p.height};
  // Filling first also erases the old text when the status is drawn again.
  fill(p, all, look.back);
  switch (kind) {
    case Kind::bar:  // a line under it
      fill(p, {0, p.height - 1, p.width, p.height}, kLine);
      return;
    case Kind::popup:  // a frame all round
      fill(p, {0, 0, p.width, 1}, kLine);
      fill(p, {0, p.height - 1, p.width, p.height}, kLine);
      fill(p, {0, 0, 1, p.height}, kLine);
      fill(p, {p.width - 1, 0, p.width, p.height}, kLine);
      return;
    case Kind::separator:
      fill(p, {4, p.height / 2, p.width - 4, p.height / 2 + 1}, kLine);
      return;
    case Kind::title:
      write_text(p, all, text, look.text, 0);
      return;
    case Kind::status:
      write_text(p, {0, 0, p.width - kTitlePad, p.height}, text, look.text, 1);
      return;
    case Kind::row:
      // Only this case reads `item`, which is null for entries without a model index.
      if (item->checked) bullet(p, kMarkColumn / 2, p.height / 2, look.text);
      write_text(p, {kMarkColumn, 0, p.width - kArrowColumn, p.height}, text, look.text, -1);
      if (item->popup) arrow(p, p.width - kArrowColumn / 2, p.height / 2, look.text);
      return;
  }
}

}  // namespace

std::string live_menu_text(const std::string& text) {
  std::string shown;
  for (size_t i = 0; i < text.size(); ++i) {
    // Skips the marker and takes the next character as it is, even another "&": "&File" gives
    // "File", "A && B" gives "A & B". A lone "&" at the very end is kept.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

// --- entries ---

Live_Menu_Entry::Live_Menu_Entry(Live_Menu_Pane& pane, Kind k, int32_t i, const KX_Rect& r)
    : kind(k), index(i), pane_(pane) {
  left = r.left;
  top = r.top;
  width = r.right - r.left;
  height = r.bottom - r.top;
}

void Live_Menu_Entry::draw(KX_Picture& target, int32_t x, int32_t y, const KX_Rect& rect) {
  const KX_Win* w = current_window();
  // A grayed entry stays plain even under the pointer. Entries that cannot be hovered have no lit
  // picture and fall back to the plain one.
  const bool lit_now = enabled.load(std::memory_order_relaxed) && (open || (w && w->hovered == this));
  copy(lit_now && lit.pixels ? lit : picture, target, x, y, rect);
}

// Runs inside the pane's `press`, which reads the index once `button_down` returns.
void Live_Menu_Entry::press(int32_t, int32_t) { pane_.pressed_ = index; }

// --- the screen ---

void Live_Menu_Screen::redraw(const KX_Rect& rect) {
  KX_Win_Offscreen::redraw(rect);
  const KX_Rect r{std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, width),
                  std::min(rect.bottom, height)};
  if (r.left >= r.right || r.top >= r.bottom) return;
  // An empty area is replaced, not joined, or its zero corner would stretch the result to the
  // origin.
  if (changed_.left >= changed_.right) {
    changed_ = r;
    return;
  }
  // One rectangle covers both, including what lies between: columns 10 to 20 and 50 to 60 become
  // 10 to 60.
  changed_ = {std::min(changed_.left, r.left), std::min(changed_.top, r.top), std::max(changed_.right, r.right),
              std::max(changed_.bottom, r.bottom)};
}

// Taking the area also clears it, so the caller must present what it gets.
KX_Rect Live_Menu_Screen::take_changed() { return std::exchange(changed_, KX_Rect{0, 0, 0, 0}); }

// --- panes ---

Live_Menu_Pane::Live_Menu_Pane(const KX_Host_Menu& m, Style s, int32_t bar_width) : model(m), style(s) {
  const auto count = static_cast<int32_t>(model.items.size());
  if (style == Style::bar) {
    screen_ = std::make_unique<Live_Menu_Screen>(bar_width, kBarHeight);
    add(Live_Menu_Entry::Kind::bar, -1, {0, 0, bar_width, kBarHeight}, "", false);
    int32_t x = kBarLeft;
    for (int32_t k = 0; k < count; ++k) {
      const KX_Host_Menu::Item& item = model.items[k];
      const std::string text = live_menu_text(item.text);
      // A text 30 pixels wide makes a title of 46, so the first spans 4 to 50.
      const int32_t w = text_width(text) + 2 * kTitlePad;
      add(Live_Menu_Entry::Kind::title, k, {x, 0, x + w, kBarHeight - 1}, text, item.grayed);
      x += w;
    }
    add(Live_Menu_Entry::Kind::status, -1, {x, 0, bar_width, kBarHeight - 1}, "", false);
    // The entries are held by pointer, so this address stays good when the vector grows.
    status_ = entries_.back().get();
  } else {
    // The screen needs its size up front, so a first pass measures. Text 100 wide gives 24 + 100 +
    // 28 + 4 = 156, while 80 gives 136 and is raised to 140. Two rows and a separator are 4 + 20 +
    // 20 + 7 = 51 high.
    int32_t w = kPopupMinimum, h = 2 * kFrame;
    for (const KX_Host_Menu::Item& item : model.items) {
      w = std::max(w, kMarkColumn + text_width(live_menu_text(item.text)) + kArrowColumn + 2 * kFrame);
      h += item.text.empty() ? kSeparatorHeight : kRowHeight;
    }
    screen_ = std::make_unique<Live_Menu_Screen>(w, h);
    add(Live_Menu_Entry::Kind::popup, -1, {0, 0, w, h}, "", false);
    int32_t y = kFrame;
    for (int32_t k = 0; k < count; ++k) {
      const KX_Host_Menu::Item& item = model.items[k];
      const bool separator = item.text.empty();
      const int32_t rh = separator ? kSeparatorHeight : kRowHeight;
      // Separators use up an index too, which keeps `k` equal to the position in the model's
      // items.
      add(separator ? Live_Menu_Entry::Kind::separator : Live_Menu_Entry::Kind::row, k,
          {kFrame, y, w - kFrame, y + rh}, live_menu_text(item.text), item.grayed);
      y += rh;
    }
  }
  screen_->redraw_all();
}

Live_Menu_Pane::~Live_Menu_Pane() {
  // Detaches the entries while the screen still exists.
  for (auto& e : entries_) e->attach(nullptr);
}

void Live_Menu_Pane::add(Live_Menu_Entry::Kind kind, int32_t index, const KX_Rect& r, const std::string& text,
                         bool grayed) {
  auto e = std::make_unique<Live_Menu_Entry>(*this, kind, index, r);
  const KX_Host_Menu::Item* item = index >= 0 ? &model.items[index] : nullptr;
  e->picture.resize(e->width, e->height);
  draw_entry(e->picture, kind, item, text, {kPane, kind == Live_Menu_Entry::Kind::status ? kStatusText : kText});
  if (e->hoverable()) {
    e->lit.resize(e->width, e->height);
    draw_entry(e->lit, kind, item, text, {kLit, kLitText});
  }
  e->enabled = !grayed;
  e->attach(screen_.get());
  entries_.push_back(std::move(e));
}

// The test for k >= 0 matters because backgrounds and the status carry -1 and would otherwise
// match it.
Live_Menu_Entry* Live_Menu_Pane::entry_of(int32_t k) const {
  for (const auto& e : entries_)
    if (e->index == k && k >= 0) return e.get();
  return nullptr;
}

KX_Rect Live_Menu_Pane::rect_of(int32_t k) const {
  const Live_Menu_Entry* e = entry_of(k);
  return e ? e->rect() : KX_Rect{0, 0, 0, 0};
}

int32_t Live_Menu_Pane::hovered() const {
  // The cast holds because `add` attaches nothing but Live_Menu_Entry objects to this screen.
  const auto* e = static_cast<const Live_Menu_Entry*>(screen_->hovered.load(std::memory_order_relaxed));
  return e ? e->index : -1;
}

void Live_Menu_Pane::move(int32_t x, int32_t y) { screen_->mouse_move(x, y); }

int32_t Live_Menu_Pane::press(int32_t x, int32_t y) {
  // Cleared first, so a press that reaches no entry returns -1 and not the previous index.
  pressed_ = -1;
  // Brings the hover to the pressed point even if no motion was reported there.
  screen_->mouse_move(x, y);
  screen_->button_down(x, y);
  return pressed_;
}

void Live_Menu_Pane::release(int32_t x, int32_t y) { screen_->button_up(x, y); }

void Live_Menu_Pane::leave() { screen_->mouse_leave(); }

void Live_Menu_Pane::set_open(int32_t k) {
  for (const auto& e : entries_) {
    const bool open = e->index == k && k >= 0;
    // Only entries whose state changes are redrawn: going from 0 to 2 redraws two. The flag is set
    // before the redraw because `draw` reads it.
    if (e->open == open) continue;
    e->open = open;
    screen_->redraw(e->rect());
  }
}

void Live_Menu_Pane::set_status(const std::string& text) {
  // Popups have no status entry, so the call does nothing there.
  if (!status_) return;
  draw_entry(status_->picture, Live_Menu_Entry::Kind::status, nullptr, text, {kPane, kStatusText});
  screen_->redraw(status_->rect());
}

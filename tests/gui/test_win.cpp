// Windows: cell-by-cell composition, the hover and disabled effect, mouse routing, and how
// widgets join and leave a window.
#include <memory>

#include "gui_fixture.h"

namespace {

using Compose = Gui_fixture;

// 13 columns and 4 rows of 64 would end at 832 and 256, so the last column is 26 wide and the
// bottom row 24 high.
TEST_F(Compose, WholeWindowInSeventyPiecesBottomRowFirst) {
  Recording_win win(858, 280);
  EXPECT_EQ(win.cols, 14);
  EXPECT_EQ(win.rows, 5);
  background(win, grey(40, 255));
  win.redraw_all();
  ASSERT_EQ(win.pieces.size(), 70u);
  for (size_t i = 0; i < 70; ++i) {
    // Rows count from the bottom, columns from the left: piece 15 is row 3, column 1.
    const int32_t r = 4 - static_cast<int32_t>(i / 14), c = static_cast<int32_t>(i % 14);
    const KX_Rect expected{64 * c, 64 * r, std::min(64 * c + 64, 858), std::min(64 * r + 64, 280)};
    EXPECT_EQ(win.pieces[i].rect, expected) << i;
    EXPECT_EQ(win.pieces[i].source_x, 0);
    EXPECT_EQ(win.pieces[i].source_y, 0);
  }
  // Opaque 40 over the empty back buffer: 39, and coverage 254 (divisor 256).
  EXPECT_EQ(pixels_of(win.screen, {0, 0, 858, 280}), Pixels(858 * 280, grey(39, 254)));
}

// The rectangle straddles the border at 64 both ways and splits into four. A piece's source is its
// offset inside its own cell: window x 60 is column 60 of the first cell, while y 64 is row 0 of
// the second.
TEST_F(Compose, PartOfACellAndRectanglesBeyondTheWindow) {
  Recording_win win(100, 70);
  background(win, grey(40, 255));
  win.redraw({60, 62, 70, 66});
  ASSERT_EQ(win.pieces.size(), 4u);  // rows bottom-up, columns left to right
  EXPECT_EQ(win.pieces[0].rect, (KX_Rect{60, 64, 64, 66}));
  EXPECT_EQ(win.pieces[1].rect, (KX_Rect{64, 64, 70, 66}));
  EXPECT_EQ(win.pieces[2].rect, (KX_Rect{60, 62, 64, 64}));
  EXPECT_EQ(win.pieces[3].source_x, 0);
  EXPECT_EQ(win.pieces[0].source_x, 60);
  EXPECT_EQ(win.pieces[0].source_y, 0);
  EXPECT_EQ(win.pieces[2].source_y, 62);
  win.forget();
  win.redraw({90, -20, 400, 10});  // limited to the window: nothing lands outside the screen
  ASSERT_EQ(win.pieces.size(), 1u);
  EXPECT_EQ(win.pieces[0].rect, (KX_Rect{90, 0, 100, 10}));
}

// Compares widgets cut by cell borders with a blend that knows no cells. A part drawn from the
// wrong offset in its widget would show as a difference.
TEST_F(Compose, WidgetsAcrossCellBordersDrawWithoutSeam) {
  Recording_win win(128, 128);
  // Black: an opaque black layer leaves (0, 0, 0, 254) whatever the back buffer held before.
  background(win, grey(0, 255));
  Pixels pattern(20 * 20);
  // The alpha i * 31 wraps modulo 256, and as 31 is odd the 400 pixels take every alpha from 0 to
  // 255.
  for (int32_t i = 0; i < 400; ++i)
    pattern[i] = {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 13), static_cast<uint8_t>(i), static_cast<uint8_t>(i * 31)};
  const Bytes& pic = keep(kxif(20, 20, pattern));
  auto* p = make<KX_Wid_Pic>("KX_Wid_Pic -l 54 -t 54 -w 20 -h 20");
  p->picture.map(pic.data());
  const std::vector<Pixels> frames = {pattern};
  const Bytes& strip = keep(kxvf(20, 20, frames));
  auto* k = make<KX_Wid_Knob>("KX_Wid_Knob -l 61 -t 5 -w 20 -h 20");  // border at frame x 3
  k->strip.map(strip.data());
  KX_command("%o -win %o", p, &win);
  KX_command("%o -win %o", k, &win);
  EXPECT_EQ(p->cell_count, 4);
  EXPECT_EQ(k->cell_count, 2);
  win.redraw_all();

  // The two widgets share no row, so the order in which the loop blends them makes no difference.
  Pixels reference(128 * 128, grey(0, 254));
  for (int32_t y = 0; y < 20; ++y) {
    for (int32_t x = 0; x < 20; ++x) {
      KX_blend_pixel(reference[(54 + y) * 128 + 54 + x], pattern[y * 20 + x]);
      KX_blend_pixel(reference[(5 + y) * 128 + 61 + x], pattern[y * 20 + x]);
    }
  }
  EXPECT_EQ(pixels_of(win.screen, {0, 0, 128, 128}), reference);
}

// Three 4 x 4 tiles of one frame over the black background (0, 0, 0, 254); expected pixels
// worked out by hand: in the scratch picture a source over transparent black becomes
// (c a / 256, a a / 256); the effect scales that alpha by f, or the colour when alpha x f
// passes 255; the result is blended over the background.
struct Effect_case {
  // The normal value is one direct blend of the source over the background: for grey(100, 100),
  // 100 x 100 / 256 = 39 for the colour and (100 x 100 + 254 x 156) / 256 = 193 for the alpha.
  KX_Pix_A32 source, normal, hovered, disabled;
};
// Second row, hovered: the scratch pixel is 39 with alpha 39, raised to 58. Blended, the colour is
// 39 x 58 / 256 = 8 and the alpha (58 x 58 + 254 x 198) / 256 = 209.
const Effect_case kEffect[] = {
    {grey(200, 255), grey(199, 254), grey(253, 254), grey(78, 193)},  // 199 x 1.5 limited to 255; 254 x 0.4
    {grey(100, 100), grey(39, 193), grey(8, 209), grey(2, 239)},      // translucent: alpha 39 -> 58 or 15
    {grey(120, 255), grey(119, 254), grey(176, 254), grey(46, 193)},  // 119 x 1.5 = 178
};

TEST_F(Compose, HoveredBrighterDisabledFaded) {
  Recording_win win(64, 64);
  background(win, grey(0, 255));
  Pixels frame(12 * 4);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 12; ++x) frame[y * 12 + x] = kEffect[x / 4].source;
  const Bytes& strip = keep(kxvf(12, 4, {frame}));
  auto* k = make<KX_Wid_Knob>("KX_Wid_Knob -l 8 -t 8 -w 12 -h 4");
  k->strip.map(strip.data());
  KX_command("%o -win %o", k, &win);

  struct State {
    const char* name;
    bool hover, enabled;
    KX_Pix_A32 Effect_case::*expected;
  };
  // The last row meets both conditions and expects the disabled column: disabling decides the
  // look, though the widget still counts as hovered.
  const State states[] = {{"normal", false, true, &Effect_case::normal},
                          {"hovered", true, true, &Effect_case::hovered},
                          {"disabled", false, false, &Effect_case::disabled},
                          {"disabled and hovered", true, false, &Effect_case::disabled}};
  for (const State& s : states) {
    KX_command("%o -enabled %i", k, s.enabled ? 1 : 0);
    // x 9 lies in the opaque first tile, x 40 outside the widget. The hover carries over between
    // states, so each one moves the mouse.
    win.mouse_move(s.hover ? 9 : 40, 9);
    ASSERT_EQ(win.hovered == k, s.hover) << s.name;
    win.redraw_all();
    for (int32_t t = 0; t < 3; ++t)
      EXPECT_EQ(pixels_of(win.screen, {8 + 4 * t, 8, 12 + 4 * t, 12}), Pixels(16, kEffect[t].*s.expected))
          << s.name << ", tile " << t;
    EXPECT_EQ(win.screen.row(7)[8], grey(0, 254)) << "the effect stays inside the widget";
  }
}

// --- mouse routing ---

enum Id { NONE = -1, BG, K1, K2, B, P, KD, B2, KE, COUNT };

// One step of a route in window coordinates; x and y are read only for m, d and u.
struct Event {
  char op;  // m move, d down, u up, l leave, f forget
  int32_t x = 0, y = 0;
};

// The defaults describe a route that applies no value, leaves K1 at frame 20, ends without mouse
// capture and has asked for the leave notice once. captured is the widget holding the press;
// mouse_captured is the window's own hold on the mouse, which a press takes even where no widget
// accepts it.
struct Route_case {
  const char* name;
  std::vector<Event> events;
  Id hovered, captured;
  std::vector<Id> redraws;
  int knob_applies = 0, button_applies = 0;
  int32_t k1_frame = 20;
  bool mouse_captured = false;
  int leave_requests = 1;
};

// In the drag route the press at (12, 12) anchors frame 20, moving to (14, 11) adds 2 right and 1
// up for frame 23, and (300, -50) stops at 99. That makes two applied values but one repaint, the
// one for the hover, because a knob with a bound value leaves repainting to its owner.
const Route_case kRoutes[] = {
    {"onto a knob", {{'m', 12, 12}}, K1, NONE, {K1}},
    {"transparent corner of a knob", {{'m', 10, 10}}, NONE, NONE, {}},
    {"staying on a knob", {{'m', 12, 12}, {'m', 13, 14}}, K1, NONE, {K1}},
    {"knob to adjacent knob: old first", {{'m', 12, 12}, {'m', 20, 12}}, K2, NONE, {K1, K1, K2}},
    {"picture: press only captures the mouse", {{'m', 62, 12}, {'d', 62, 12}}, NONE, NONE, {}, 0, 0, 20, true},
    {"disabled knob hovers, takes no press", {{'m', 82, 12}, {'d', 82, 12}}, KD, NONE, {KD}, 0, 0, 20, true},
    {"drag beyond the window stays with the knob",
     {{'m', 12, 12}, {'d', 12, 12}, {'m', 14, 11}, {'m', 300, -50}}, K1, K1, {K1}, 2, 0, 99, true},
    {"release: hover follows the point",
     {{'m', 12, 12}, {'d', 12, 12}, {'m', 14, 12}, {'u', 50, 40}}, NONE, NONE, {K1, K1}, 1, 0, 22},
    {"release over the knob keeps the hover",
     {{'m', 12, 12}, {'d', 12, 12}, {'u', 12, 12}}, K1, NONE, {K1}},
    {"leave ends press and hover", {{'m', 12, 12}, {'d', 12, 12}, {'l'}}, NONE, NONE, {K1, K1}},
    {"move after leave arms again", {{'m', 12, 12}, {'l'}, {'m', 12, 12}}, K1, NONE, {K1, K1, K1}, 0, 0, 20, false, 2},
    {"button with bound value", {{'m', 42, 12}, {'d', 42, 12}}, B, B, {B}, 0, 1, 20, true},
    {"button without bound value toggles", {{'m', 102, 12}, {'d', 102, 12}, {'u', 102, 12}}, B2, NONE, {B2, B2}},
    {"point beyond the edge is limited to it", {{'m', 500, 12}}, KE, NONE, {KE}},
    {"forget repaints nothing", {{'m', 12, 12}, {'d', 12, 12}, {'f'}}, NONE, NONE, {K1}, 0, 0, 20, true},
};

// Lays 8 x 8 widgets in a row at y 10 over a background. K1 and B have a bound value, B2 has only
// a callback and KD is disabled, so one set of widgets serves all routes.
struct Routing : Gui_fixture {
  Recording_win win{128, 64};
  KX_Wid* ids[COUNT] = {};
  Counting_value knob_value, button_value;
  int context = 0;

  Routing() {
    ids[BG] = background(win, grey(10, 255));
    const Bytes& knob = keep(kxvf(8, 8, numbered_frames(8, 8, 100)));
    const Bytes& butt = keep(kxvf(8, 8, numbered_frames(8, 8, 2)));
    const Bytes& pic = keep(kxif(8, 8, Pixels(64, grey(99, 255))));
    const char* knob_cmd = "KX_Wid_Knob -l %i -t 10 -w 8 -h 8 -mn 0 -mx 99";
    // Indexed by id - K1; the zeros fill the places of B, P and B2 and are not read. K2 begins at
    // 18, where K1 ends, and KE ends at the window's edge.
    const int32_t knob_at[] = {10, 18, 0, 0, 80, 0, 120};
    for (Id id : {K1, K2, KD, KE}) {
      ids[id] = make<KX_Wid_Knob>(knob_cmd, knob_at[id - K1]);
      // The strip comes first: without one, -val leaves the knob at frame 0. With 100 frames over
      // 0 to 99, a value equals its frame number.
      static_cast<KX_Wid_Knob*>(ids[id])->strip.map(knob.data());
      KX_command("%o -val 20", ids[id]);
    }
    KX_command("%o -var %o -dat %o -enabled 1", ids[K1], &knob_value, &context);
    KX_command("%o -enabled 0", ids[KD]);
    for (Id id : {B, B2}) {
      ids[id] = make<KX_Wid_Butt>("KX_Wid_Butt -l %i -t 10 -w 8 -h 8 -com %o", id == B ? 40 : 100,
                                   reinterpret_cast<void*>(&count_callback));
      static_cast<KX_Wid_Butt*>(ids[id])->strip.map(butt.data());
    }
    KX_command("%o -var %o -dat %o", ids[B], &button_value, &context);
    ids[P] = make<KX_Wid_Pic>("KX_Wid_Pic -l 60 -t 10 -w 8 -h 8");
    static_cast<KX_Wid_Pic*>(ids[P])->picture.map(pic.data());
    // Starts after the background, which must stay beneath: attaching it again would bring it to
    // the top.
    for (int i = K1; i < COUNT; ++i) KX_command("%o -win %o", ids[i], &win);
    win.forget();
  }
  KX_Wid* widget(Id id) const { return id == NONE ? nullptr : ids[id]; }
};

TEST_F(Routing, EventSequences) {
  for (const Route_case& c : kRoutes) {
    auto* k1 = static_cast<KX_Wid_Knob*>(ids[K1]);
    auto* b2 = static_cast<KX_Wid_Butt*>(ids[B2]);
    KX_command("%o -val 20", k1);
    b2->setState(false, true);
    // Ends a hover or press left by the previous route and lets the next move ask for the leave
    // notice again. It can repaint, so it comes before the records are cleared.
    win.mouse_leave();
    win.leave_requests = 0;
    win.forget();
    knob_value.applies = button_value.applies = g_callbacks = 0;

    for (const Event& e : c.events) {
      switch (e.op) {
        case 'm': win.mouse_move(e.x, e.y); break;
        case 'd': win.button_down(e.x, e.y); break;
        case 'u': win.button_up(e.x, e.y); break;
        case 'l': win.mouse_leave(); break;
        case 'f': win.forget_mouse(); break;
      }
    }
    EXPECT_EQ(win.hovered, widget(c.hovered)) << c.name;
    EXPECT_EQ(win.captured, widget(c.captured)) << c.name;
    std::vector<KX_Rect> expected;
    for (Id id : c.redraws) expected.push_back(ids[id]->rect());
    EXPECT_EQ(win.redraws, expected) << c.name;
    EXPECT_EQ(knob_value.applies, c.knob_applies) << c.name;
    EXPECT_EQ(button_value.applies, c.button_applies) << c.name;
    EXPECT_EQ(k1->frame.load(), c.k1_frame) << c.name;
    EXPECT_EQ(win.mouse_captured, c.mouse_captured) << c.name;
    EXPECT_EQ(win.leave_requests, c.leave_requests) << c.name;
    if (c.knob_applies) {
      EXPECT_FLOAT_EQ(knob_value.value.f, static_cast<float>(c.k1_frame)) << c.name;
      EXPECT_EQ(knob_value.context, &context) << c.name;
    }
    if (c.button_applies) {
      EXPECT_EQ(button_value.value.i, 1) << c.name;
      EXPECT_FALSE(static_cast<KX_Wid_Butt*>(ids[B])->state.load()) << c.name << ": the owner shows the state";
    }
    // Holds for this table because the one route that ends on B2 presses it exactly once; a route
    // that merely hovers there would fail both checks.
    EXPECT_EQ(b2->state.load(), c.hovered == B2) << c.name;
    EXPECT_EQ(g_callbacks, c.hovered == B2 ? 1 : 0) << c.name;
  }
}

// --- joining and leaving ---

using Attach = Gui_fixture;

// The widgets overlap at x 62 to 67 and both cross the border at 64, so each is listed in two
// cells.
TEST_F(Attach, LaterWidgetOnTopAndReattachingListsOnce) {
  Recording_win win(128, 64);
  const Bytes& strip = keep(kxvf(8, 8, numbered_frames(8, 8, 2)));
  auto* a = make<KX_Wid_Butt>("KX_Wid_Butt -l 60 -t 4 -w 8 -h 8");
  auto* b = make<KX_Wid_Butt>("KX_Wid_Butt -l 62 -t 4 -w 8 -h 8");
  a->strip.map(strip.data());
  b->strip.map(strip.data());
  KX_command("%o -win %o", a, &win);
  KX_command("%o -win %o", b, &win);
  EXPECT_EQ(win.widgetAt(65, 6), b);
  EXPECT_EQ(win.widgetAt(61, 6), a);
  EXPECT_EQ(win.widgetAt(62, 4), a) << "b's transparent corner lets a through";
  // Attaching again moves a to the top, and the counts below show that its old entries are gone
  // from the window's list and the cells.
  KX_command("%o -win %o", a, &win);
  EXPECT_EQ(win.widgetAt(65, 6), a);
  EXPECT_EQ(win.widgets.count, 2);
  EXPECT_EQ(win.cell(0, 0).count, 2);
  EXPECT_EQ(win.cell(1, 0).count, 2);
  KX_command("%o -win 0", b);
  EXPECT_EQ(b->window.load(), nullptr);
  EXPECT_EQ(b->cell_count, 0);
  EXPECT_EQ(win.cell(1, 0).count, 1);
  EXPECT_EQ(win.widgets.count, 1);
}

TEST_F(Attach, CellsLimitedToTheGrid) {
  Recording_win win(100, 70);  // 2 x 2 cells
  struct Case {
    int32_t l, t, w, h, cells;
  };
  // The fifth case covers pixels 63 and 64 both ways and so meets all four cells. In the last,
  // left plus width is exactly 0 and the right edge is exclusive, so no cell is touched.
  const Case cases[] = {{-10, -10, 30, 30, 1}, {50, 50, 1000, 1000, 4}, {200, 10, 10, 10, 0},
                        {10, 10, 0, 10, 0},    {63, 63, 2, 2, 4},        {-2147483647, 0, 2147483647, 5, 0}};
  for (const Case& c : cases) {
    auto* w = make<KX_Wid_Pic>("KX_Wid_Pic -l %i -t %i -w %i -h %i", c.l, c.t, c.w, c.h);
    KX_command("%o -win %o", w, &win);
    EXPECT_EQ(w->cell_count, c.cells) << c.l << "," << c.t << " " << c.w << "x" << c.h;
    EXPECT_EQ(w->window.load(), &win);
  }
  win.redraw_all();  // composes only inside the window
  EXPECT_EQ(win.pieces.size(), 4u);
}

// Covers two lifetimes: a widget deleted while it holds hover and press, then a window destroyed
// before its widget.
TEST_F(Attach, DeletingHoveredWidgetAndWindowFirst) {
  auto win = std::make_unique<Recording_win>(64, 64);
  const Bytes& strip = keep(kxvf(8, 8, numbered_frames(8, 8, 2)));
  auto* b = make<KX_Wid_Butt>("KX_Wid_Butt -l 4 -t 4 -w 8 -h 8");
  b->strip.map(strip.data());
  KX_command("%o -win %o", b, win.get());
  win->mouse_move(6, 6);
  win->button_down(6, 6);
  ASSERT_EQ(win->hovered, b);
  // b is deleted by the command below, so the fixture's list must not keep a pointer to it.
  widgets.pop_back();
  KX_command("%o -delete", b);
  EXPECT_EQ(win->hovered, nullptr);
  EXPECT_EQ(win->captured, nullptr);
  // These events would reach the deleted b if hovered or captured still pointed at it.
  win->mouse_move(7, 7);
  win->button_up(7, 7);

  auto* kept = make<KX_Wid_Pic>("KX_Wid_Pic -w 10 -h 10");
  KX_command("%o -win %o", kept, win.get());
  win.reset();  // the window goes first: its widgets are let go, not deleted
  EXPECT_EQ(kept->window.load(), nullptr);
  EXPECT_EQ(kept->cell_count, 0);
}

}  // namespace

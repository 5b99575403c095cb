// Widgets: knob value and frame arithmetic, drags, buttons with and without a bound value,
// picture widgets sized from their resource, and the parameters as commands see them.
#include <cmath>

#include "gui_fixture.h"

namespace {

struct Widgets : Gui_fixture {
  Recording_win win{128, 64};
  int context = 0;

  // A 100-frame knob on a strip of 4 x 4 frames (bound in place, as -res binds it).
  KX_Wid_Knob* knob(float mn, float mx, int32_t frames = 100) {
    auto* k = make<KX_Wid_Knob>("KX_Wid_Knob -w 4 -h 4 -mn %f -mx %f", double{mn}, double{mx});
    k->strip.map(keep(kxvf(4, 4, numbered_frames(4, 4, frames))).data());
    return k;
  }
  void count_calls(KX_Wid* w) {
    KX_command("%o -com %o -dat %o", w, reinterpret_cast<void*>(&count_callback), &context);
  }
};

struct Frame_case {
  float mn, mx, val;
  int32_t frame;
};

// trunc(99 (v - mn) / (mx - mn)) without a limit to the strip; an empty range shows frame 0.
const Frame_case kFrames[] = {
    {0, 1, 0.5f, 49},    {0, 1, 1, 99},        {0, 1, 0, 0},        {100, 2, 100, 0}, {100, 2, 2, 99},
    {100, 2, 51, 49},    {0, -55, -27.5f, 49}, {1, 1, 5, 0},        {1, 1, -3, 0},    {0, 1, 2, 198},
    {0, 1, -0.5f, -49},  {-24, 24, 0, 49},     {0, 1, 1e30f, 2147483647},
};

TEST_F(Widgets, KnobFrameFromValue) {
  for (const Frame_case& c : kFrames) {
    KX_Wid_Knob* k = knob(c.mn, c.mx);
    KX_command("%o -val %f", k, double{c.val});
    EXPECT_EQ(k->frame.load(), c.frame) << c.mn << ".." << c.mx << " value " << c.val;
  }
  KX_Wid_Knob* k = knob(0, 1);
  KX_command("%o -val 0.5", k);
  float v = 0;
  KX_command("%o -val", k, &v);
  EXPECT_FLOAT_EQ(v, 49.0f / 99.0f);
  EXPECT_FLOAT_EQ(knob(7, 9, 1)->value(), 7.0f) << "fewer than two frames read as the minimum";
}

TEST_F(Widgets, KnobValueReadBackShowsTheSameFrame) {
  // The owner answers a drag by setting the value it read: every position must survive.
  const float ranges[][2] = {{0, 1}, {0, 100}, {100, 2}, {0, -55}, {20, 20000}, {-24, 24}, {0.1f, 0.9f}};
  for (const auto& r : ranges) {
    KX_Wid_Knob* k = knob(r[0], r[1]);
    for (int32_t f = 0; f < 100; ++f) {
      k->frame = f;
      const float v = k->value();
      EXPECT_NEAR(v, r[0] + f / 99.0 * (r[1] - r[0]), 1e-6 * (std::fabs(r[0]) + std::fabs(r[1])));
      k->setValue(v);
      ASSERT_EQ(k->frame.load(), f) << r[0] << ".." << r[1];
    }
  }
}

TEST_F(Widgets, KnobRangeChangeKeepsTheValue) {
  KX_Wid_Knob* k = knob(0, 1);
  KX_command("%o -val 0.5 -mx 2", k);
  EXPECT_EQ(k->frame.load(), 24);  // 49/99 of 0..2
  KX_command("%o -mn 0.5", k);
  EXPECT_EQ(k->frame.load(), 0);  // 24/99 x 2 = 0.48 is below the new minimum: trunc(-1.3)
  float mn = 0;
  KX_command("%o -mn", k, &mn);
  EXPECT_FLOAT_EQ(mn, 0.5f);
}

TEST_F(Widgets, KnobValueNeedsAStrip) {
  auto* k = make<KX_Wid_Knob>("KX_Wid_Knob -mn 0 -mx 1 -val 0.5");
  EXPECT_EQ(k->frame.load(), 0);
  k->strip.map(keep(kxvf(4, 4, numbered_frames(4, 4, 100))).data());
  KX_command("%o -val 0.5", k);
  EXPECT_EQ(k->frame.load(), 49);
}

TEST_F(Widgets, KnobRepaintsAndCallsBackOnlyAttachedAndInsideTheStrip) {
  background(win, grey(0, 255));
  KX_Wid_Knob* k = knob(0, 1);
  count_calls(k);
  KX_command("%o -val 0.3", k);
  EXPECT_EQ(g_callbacks, 0) << "detached";
  KX_command("%o -l 8 -t 8 -win %o", k, &win);
  win.forget();
  struct Step {
    const char* command;
    int32_t frame;
    bool repaint;
  };
  const Step steps[] = {{"%o -val 0.5", 49, true},  {"%o -val 2", 198, false},   {"%o -enabled 0", 198, false},
                        {"%o -val 0.2", 19, true},  {"%o -enabled 1", 19, true}, {"%o -vis 0", 19, false}};
  for (const Step& s : steps) {
    win.forget();
    g_callbacks = 0;
    KX_command(s.command, k);
    EXPECT_EQ(k->frame.load(), s.frame) << s.command;
    EXPECT_EQ(win.redraws.size(), s.repaint ? 1u : 0u) << s.command;
    EXPECT_EQ(g_callbacks, s.repaint ? 1 : 0) << s.command;
    if (s.repaint) {
      EXPECT_EQ(win.redraws[0], (KX_Rect{8, 8, 12, 12}));
      EXPECT_EQ(g_callback_context, &context);
    }
  }
  // A frame outside the strip draws nothing: the background shows.
  KX_command("%o -vis 1 -val 2", k);
  win.redraw_all();
  EXPECT_EQ(pixels_of(win.screen, {8, 8, 12, 12}), Pixels(16, grey(0, 254)));
  EXPECT_FALSE(k->hit(1, 1));
}

struct Drag_step {
  int32_t x, y, frame;
};

TEST_F(Widgets, KnobDragOneFramePerPixelAndTurningAtTheEnds) {
  KX_Wid_Knob* k = knob(0, 99);
  KX_command("%o -val 20 -win %o", k, &win);
  count_calls(k);
  k->press(5, 5);
  const Drag_step steps[] = {
      {15, 0, 35},      // 10 right and 5 up
      {5, 5, 20},       // back to the anchor
      {0, 10, 10},      // left and down both decrease
      {500, 0, 99},     // past the last frame: the anchor moves here
      {497, 0, 96},     // back 3: F - 4 at once
      {-1000, 0, 0},    // past the first frame
      {-998, 1, 1},     // 2 right, 1 down
  };
  for (const Drag_step& s : steps) {
    win.forget();
    g_callbacks = 0;
    k->drag(s.x, s.y);
    EXPECT_EQ(k->frame.load(), s.frame) << s.x << "," << s.y;
    EXPECT_EQ(win.redraws.size(), 1u) << "no bound value: repaint";
    EXPECT_EQ(g_callbacks, 1);
  }
  Counting_value bound;
  KX_command("%o -var %o", k, &bound);
  k->press(0, 0);
  win.forget();
  g_callbacks = 0;
  k->drag(3, -2);
  EXPECT_EQ(k->frame.load(), 6);
  EXPECT_FLOAT_EQ(bound.value.f, 6.0f);
  EXPECT_EQ(bound.applies, 1);
  EXPECT_EQ(bound.context, &context);
  EXPECT_TRUE(win.redraws.empty()) << "the owner repaints through -val";
  EXPECT_EQ(g_callbacks, 0);
}

// Frame 0 opaque, frame 1 transparent: what is drawn and what is hit can be told apart.
struct Buttons : Widgets {
  KX_Wid_Butt* button() {
    auto* b = make<KX_Wid_Butt>("KX_Wid_Butt -l 4 -t 4 -w 4 -h 4");
    b->strip.map(keep(kxvf(4, 4, {Pixels(16, grey(200, 255)), Pixels(16, grey(100, 0))})).data());
    KX_command("%o -win %o", b, &win);
    count_calls(b);
    win.forget();
    return b;
  }
};

TEST_F(Buttons, BoundValueLeavesThePictureToTheOwner) {
  KX_Wid_Butt* b = button();
  Counting_value bound;
  KX_command("%o -var %o", b, &bound);
  b->press(1, 1);
  EXPECT_EQ(bound.value.i, 1);
  EXPECT_EQ(bound.applies, 1);
  EXPECT_EQ(bound.context, &context);
  EXPECT_FALSE(b->state.load());
  EXPECT_TRUE(win.redraws.empty());
  EXPECT_EQ(g_callbacks, 0);

  KX_command("%o -val %i", b, 1);  // the owner's answer
  EXPECT_TRUE(b->state.load());
  EXPECT_EQ(win.redraws.size(), 1u);
  EXPECT_EQ(g_callbacks, 1);
  b->press(1, 1);
  EXPECT_EQ(bound.value.i, 0);
  KX_command("%o -val 1.", b);  // the state it has: nothing
  EXPECT_EQ(win.redraws.size(), 1u);
  EXPECT_EQ(g_callbacks, 1);
  float reported = -1;
  KX_command("%o -val", b, &reported);
  EXPECT_EQ(reported, 1.0f);
}

TEST_F(Buttons, WithoutBoundValueTogglesOnPress) {
  KX_Wid_Butt* b = button();
  b->press(0, 0);
  EXPECT_TRUE(b->state.load());
  b->release();
  b->press(0, 0);
  EXPECT_FALSE(b->state.load());
  EXPECT_EQ(win.redraws.size(), 2u);
  EXPECT_EQ(g_callbacks, 2);
}

TEST_F(Buttons, DrawsTheStateHitsTheDisplayedFrame) {
  KX_Wid_Butt* b = button();
  b->state = true;  // not yet refreshed
  KX_Picture target;
  target.resize(4, 4);
  b->paint(target, 0, 0, {0, 0, 4, 4});
  EXPECT_EQ(target.pixels[5], grey(0, 0)) << "frame 1 is transparent";
  EXPECT_TRUE(b->hit(1, 1)) << "displayed frame 0 is opaque";
  b->refresh();
  EXPECT_FALSE(b->hit(1, 1));
  b->state = false;
  b->paint(target, 0, 0, {0, 0, 4, 4});
  EXPECT_EQ(target.pixels[5], grey(199, 254));
}

// --- picture widgets through the resource table ---

TEST_F(Widgets, PictureTakesItsSizeUnlessGiven) {
  auto* natural = make<KX_Wid_Pic>("KX_Wid_Pic -res test_tile10");
  EXPECT_EQ(natural->width, 10);
  EXPECT_EQ(natural->height, 10);
  auto* wide = make<KX_Wid_Pic>("KX_Wid_Pic -w 42 -h 10 -res test_tile10");
  EXPECT_EQ(wide->width, 42);
  EXPECT_EQ(wide->height, 10);
  KX_Picture target;
  target.resize(42, 10);
  wide->paint(target, 0, 0, wide->rect());
  // Pixel (x, y) of the picture is (blue 10x, green 10y, red 7), opaque, over transparent black.
  EXPECT_EQ(target.row(4)[13], (KX_Pix_A32{29, 39, 6, 254}));
  EXPECT_EQ(target.row(4)[10], target.row(4)[0]);
  EXPECT_EQ(target.row(9)[41], target.row(9)[1]);
}

TEST_F(Widgets, ResourceNameIsKeptByTheWidget) {
  auto* w = make<KX_Wid_Pic>("KX_Wid_Pic -res test_tile10 -w 3");  // not the last word: a passing copy
  const char* name = nullptr;
  KX_command("%o -res", w, &name);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "test_tile10");
  EXPECT_EQ(name, w->resource_name.text);
  EXPECT_EQ(w->width, 3);
  EXPECT_EQ(w->height, 10);
}

TEST_F(Widgets, BadOrMissingResourceKeepsTheArtworkAndReportsOnce) {
  auto* w = make<KX_Wid_Pic>("KX_Wid_Pic -res test_tile10");
  auto* k = knob(0, 1);
  const KX_Pix_A32* pixels = w->picture.pixels;
  const KX_Pix_A32* tiles = k->strip.tiles;
  struct Case {
    const char* resource;
    const char* message;
  };
  const Case cases[] = {{"test_bad", "Error: Invalid KXIF header\n"}, {"no_such_picture", "Error: no_such_picture\n"}};
  for (const Case& c : cases) {
    Report_capture reports;
    KX_command("%o -res %s", w, c.resource);
    EXPECT_EQ(w->picture.pixels, pixels);
    EXPECT_EQ(w->picture.width, 10);
    ASSERT_EQ(reports.texts().size(), 1u) << c.resource;
    EXPECT_EQ(reports.texts()[0].rfind(c.message, 0), 0u) << reports.texts()[0];
  }
  Report_capture reports;
  KX_command("%o -res test_tile10", k);  // a picture is not a strip
  EXPECT_EQ(k->strip.tiles, tiles);
  ASSERT_EQ(reports.texts().size(), 1u);
  EXPECT_EQ(reports.texts()[0].rfind("Error: Invalid KXVF header\n", 0), 0u);
}

TEST_F(Widgets, ParametersAsCommandsSeeThem) {
  auto* w = make<KX_Wid_Knob>("KX_Wid_Knob -l 3.7 -t -2 -w 32 -h 16.9 -vis 0.5");
  int32_t l = 0, t = 0, h = 0, vis = -1;
  KX_command("%o -l -t -h -vis", w, &l, &t, &h, &vis);
  EXPECT_EQ(l, 3);
  EXPECT_EQ(t, -2);
  EXPECT_EQ(h, 16);
  EXPECT_EQ(vis, 1);
  KX_command("%o -vis 0 -enabled 0.", w);
  EXPECT_FALSE(w->visible.load());
  EXPECT_FALSE(w->enabled.load());
  void* window = nullptr;
  KX_command("%o -win %o -win", w, &win, &window);
  EXPECT_EQ(window, &win);
  KX_command("%o -win 0 -win", w, &window);
  EXPECT_EQ(window, nullptr);
  void* com = nullptr;
  KX_command("%o -com %o -com", w, reinterpret_cast<void*>(&count_callback), &com);
  EXPECT_EQ(com, reinterpret_cast<void*>(&count_callback));
  EXPECT_NE(KX_command("KX_Wid"), KX_OK) << "the base class makes no widgets";
}

}  // namespace

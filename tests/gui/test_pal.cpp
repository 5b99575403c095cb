// Level meters: which mask pixels a line owns, how a level lights its steps (fully, by the
// fraction at the level, red from the red level up), that only the steps between the old
// and the new level are touched and repainted, and that no level or range reaches outside.
#include <cmath>
#include <functional>
#include <limits>

#include "KX/Wid/Pal.h"
#include "gui_fixture.h"

namespace {

using Pixel = KX_Pix_A32;

// A w x h mask whose pixel (x, y) is pixel(x, y).
Bytes mask(int32_t w, int32_t h, const std::function<Pixel(int32_t, int32_t)>& pixel) {
  Pixels p;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) p.push_back(pixel(x, y));
  return kxif(w, h, p);
}

// 0xAARRGGBB as a pixel.
Pixel px(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// A meter made outside the interpreter that still takes commands.
struct Pal : KX_Wid_Pal {
  Pal() { kx_class = KX_Wid_Pal_class; }
};

// The gate panel's colours.
constexpr uint32_t kBg = 0xFF000000, kFill = 0xFFC58FAD, kRed = 0xFFC0E0FF;

struct Meter : Gui_fixture {
  Bytes bytes;
  KX_Wid_Pal* w = nullptr;
  KX_Wid_Pal_Line lines[2];
  Recording_win win{128, 256};

  // Two 44-step bars as the spectrum mask lays them out (blue byte = bar, red byte = step,
  // step 0 at the bottom), 2 pixels wide, and a column at x = 4 that belongs to no bar.
  void SetUp() override {
    bytes = mask(5, 44, [](int32_t x, int32_t y) {
      return Pixel{uint8_t(x / 2 % 2), uint8_t(x == 4), uint8_t(43 - y), 255};
    });
    w = make<KX_Wid_Pal>("KX_Wid_Pal -w 5 -h 44 -l 16 -t 32");
    w->bind(bytes.data());
    for (int k = 0; k < 2; ++k)
      ASSERT_EQ(KX_command("%o -ln %o -cg %i -ch r -bg 0xFF000000 -mn 0 -mx 43 -fg 0xFFC58FAD -rl .999 "
                           "-rg 0xFFC0E0FF",
                           w, &lines[k], k),
                KX_OK);
  }

  void TearDown() override { w->attach(nullptr); }  // before the window goes

  Pixel at(int32_t x, int32_t step) const { return w->picture.row(43 - step)[x]; }
  // Steps lo..hi of bar k (both columns) show p.
  void expect_steps(int k, int32_t lo, int32_t hi, Pixel p) const {
    for (int32_t c = lo; c <= hi; ++c)
      for (int32_t x = 2 * k; x < 2 * k + 2; ++x)
        EXPECT_EQ(at(x, c), p) << "bar " << k << " step " << c << " x " << x;
  }
  void level(int k, float v, KX_Wid_Pal::Paint paint = KX_Wid_Pal::Paint::later) {
    w->m_ln(&lines[k]);
    w->level(v, paint);
  }
};

TEST_F(Meter, LevelLightsWholeStepsAndTheFractionAtTheLevel) {
  level(0, 0.5f);  // 22.0: steps 0..21 full, step 22 at fraction 0
  expect_steps(0, 0, 21, px(kFill));
  expect_steps(0, 22, 43, px(kBg));
  level(0, 0.51f);  // 22.44: step 22 at 44 % from black to the fill colour
  expect_steps(0, 0, 21, px(kFill));
  expect_steps(0, 22, 22, Pixel{76, 62, 86, 255});  // trunc(0.44 x 173, 143, 197)
  expect_steps(0, 23, 43, px(kBg));
  for (int32_t step = 0; step < 44; ++step) {  // the other bar and the column of no bar keep the mask
    EXPECT_EQ(at(2, step), (Pixel{1, 0, uint8_t(step), 255}));
    EXPECT_EQ(at(4, step), (Pixel{0, 1, uint8_t(step), 255}));
  }
}

TEST_F(Meter, RedLevelColoursTheTopSteps) {
  level(0, 1.0f);  // red level .999 of 0..43: only step 43 (43/43) reaches it
  expect_steps(0, 0, 42, px(kFill));
  expect_steps(0, 43, 43, px(kRed));

  // Range 1..8 at red level .875: 7/7 reaches it, 6/7 does not.
  KX_command("%o -ln %o -mn 1 -mx 8 -rl .875", w, &lines[1]);
  level(1, 1.0f);
  expect_steps(1, 1, 7, px(kFill));
  expect_steps(1, 8, 8, px(kRed));
  for (int32_t step : {0, 9, 43})  // outside the range: not the line's
    EXPECT_EQ(at(2, step), (Pixel{1, 0, uint8_t(step), 255}));
}

TEST_F(Meter, OnlyTheStepsBetweenOldAndNewAreTouchedAndRepainted) {
  w->attach(&win);
  level(0, 0.2f);  // 8.8
  expect_steps(0, 0, 7, px(kFill));
  expect_steps(0, 8, 8, Pixel{138, 114, 157, 255});  // fraction 0.8
  w->picture.row(43 - 3)[0] = Pixel{9, 9, 9, 9};     // a step the next rise must not visit
  win.redraws.clear();

  level(0, 0.6f, KX_Wid_Pal::Paint::now);  // 26.4: steps 8..26 repaint
  expect_steps(0, 8, 25, px(kFill));
  expect_steps(0, 26, 26, Pixel{69, 57, 78, 255});  // fraction 0.4
  expect_steps(0, 27, 43, px(kBg));
  EXPECT_EQ(at(0, 3), (Pixel{9, 9, 9, 9}));
  const KX_Rect risen{16, 32 + 17, 16 + 2, 32 + 36};  // rows of steps 26 (y 17) down to 8 (y 35)
  EXPECT_EQ(win.redraws, std::vector<KX_Rect>{risen});

  level(0, 0.2f, KX_Wid_Pal::Paint::now);  // back: 26 down to 9 in the background, 8 at its fraction
  expect_steps(0, 0, 2, px(kFill));
  expect_steps(0, 4, 7, px(kFill));
  expect_steps(0, 8, 8, Pixel{138, 114, 157, 255});
  expect_steps(0, 9, 43, px(kBg));
  EXPECT_EQ(win.redraws, (std::vector<KX_Rect>{risen, risen}));

  level(0, 0.2f, KX_Wid_Pal::Paint::now);  // the same position: only its own step
  EXPECT_EQ(win.redraws, (std::vector<KX_Rect>{risen, risen, {16, 32 + 35, 18, 32 + 36}}));

  level(0, 0.9f);  // without repaint: nothing asked of the window
  EXPECT_EQ(win.redraws.size(), 3u);
}

TEST_F(Meter, FirstLevelBlanksTheLineAndRepaintsBeforeSettingIt) {
  w->attach(&win);
  level(0, 0.25f, KX_Wid_Pal::Paint::now);  // 11.0
  expect_steps(0, 0, 10, px(kFill));
  expect_steps(0, 11, 43, px(kBg));  // were the mask's own colours
  // Every step of the line, then steps 11 (y 32) down to 0.
  EXPECT_EQ(win.redraws, (std::vector<KX_Rect>{{16, 32, 18, 32 + 44}, {16, 32 + 32, 18, 32 + 44}}));
  EXPECT_TRUE(lines[0].prepared);
  EXPECT_EQ(at(2, 43), (Pixel{1, 0, 43, 255}));  // the other bar is untouched
}

// Mask alpha scales the colour's alpha; the line's colours may be translucent themselves.
TEST(MeterMask, AlphaOfTheMaskScalesTheStep) {
  auto bytes = mask(2, 8, [](int32_t x, int32_t y) {
    return Pixel{0xFF, 0, uint8_t(x == 0 ? 8 - y : 24 - y), uint8_t(x == 0 ? 255 : 128)};
  });
  Pal w;
  w.bind(bytes.data());
  KX_Wid_Pal_Line first, second;
  KX_command("%o -ln %o -cg 0x000000FF -ch r -bg 0x00606060 -mn 1 -mx 8 -fg 0xFFC0E0FF -rl .875 -rg 0xFFFF4040 -level 0",
             &w, &first);
  KX_command("%o -ln %o -cg 0x000000FF -ch r -bg 0x00606060 -mn 17 -mx 24 -fg 0xFFC0E0FF -rl .875 -rg 0xFFFF4040 "
             "-level 1",
             &w, &second);
  EXPECT_EQ(first.key, 0xFFu);
  EXPECT_EQ(w.picture.row(7)[0], px(0x00606060));    // step 1 empty
  EXPECT_EQ(w.picture.row(7)[1], (Pixel{0xFF, 0xE0, 0xC0, 128}));  // step 17 full, half alpha
  EXPECT_EQ(w.picture.row(0)[1], (Pixel{0x40, 0x40, 0xFF, 128}));  // step 24 red
}

TEST(MeterParams, ChannelClearsTheKeysChannelAndAlphaBytes) {
  struct Row {
    const char* command;
    uint32_t key;
    const char* reported;
  } rows[] = {
      {"%o -ln %o -cg 3 -ch r -ch", 3, "r"},
      {"%o -ln %o -cg 0x000000FF -ch r -ch", 0xFF, "r"},
      {"%o -ln %o -cg 0xFF123456 -ch g -ch", 0x120056, "g"},
      {"%o -ln %o -cg 0xFF123456 -ch x -ch", 0x123400, "b"},  // unknown letter: blue stays
      {"%o -ln %o -ch r -cg 0xFF123456 -ch", 0xFF123456, "r"},  // -ch before -cg clears nothing
  };
  for (const Row& row : rows) {
    Pal w;
    KX_Wid_Pal_Line l;
    const char* letter = nullptr;
    ASSERT_EQ(KX_command(row.command, &w, &l, &letter), KX_OK) << row.command;
    EXPECT_EQ(l.key, row.key) << row.command;
    EXPECT_STREQ(letter, row.reported) << row.command;
  }
}

TEST(MeterParams, WithoutALineNothingIsSetOrReported) {
  Pal w;
  int32_t cell = -7;
  EXPECT_EQ(KX_command("%o -mn 3 -level 1 -mn", &w, &cell), KX_OK);
  EXPECT_EQ(cell, -7);
  KX_Wid_Pal_Line l;
  void* line = nullptr;
  EXPECT_EQ(KX_command("%o -ln %o -mx 9. -ln -mx", &w, &l, &line, &cell), KX_OK);
  EXPECT_EQ(line, &l);
  EXPECT_EQ(cell, 9);
  EXPECT_EQ(l.maximum, 9);
}

TEST(MeterParams, MissingResourceLeavesTheMeterEmpty) {
  Report_capture reports;
  Pal w;
  const char* name = nullptr;
  EXPECT_EQ(KX_command("%o -res no_such_mask -res", &w, &name), KX_OK);
  EXPECT_EQ(reports.texts().size(), 1u);
  EXPECT_STREQ(name, "no_such_mask");
  EXPECT_EQ(w.picture.pixels, nullptr);
  KX_Wid_Pal_Line l;
  w.m_ln(&l);
  w.level(1.0f, KX_Wid_Pal::Paint::now);  // nothing to light, nothing to fault
  EXPECT_TRUE(l.prepared);
}

// Any level and any range stay inside the 256 step boxes and the picture: levels at or above
// 1 light the line's steps, levels at or below 0 (and NaN) blank them, other steps keep the mask.
TEST(MeterRange, LevelsAndRangesOutsideTheirLimitsStayInside) {
  auto bytes = mask(1, 256, [](int32_t, int32_t y) { return Pixel{0, 0, uint8_t(255 - y), 255}; });
  const float inf = std::numeric_limits<float>::infinity();
  const float levels[] = {2.0f, 1e30f, inf, -1.0f, -inf, std::nanf(""), -1e30f};
  struct Range {
    int32_t mn, mx;
  } ranges[] = {{0, 255}, {250, 300}, {-5, 3}, {5, 5}, {8, 1}, {INT32_MIN, INT32_MAX}};
  for (const Range& r : ranges)
    for (float v : levels) {
      Pal w;
      w.bind(bytes.data());
      KX_Wid_Pal_Line l;
      l.channel = 2;
      l.minimum = r.mn;
      l.maximum = r.mx;
      l.fill = 0xFF0000FF;
      l.background = 0xFF00FF00;
      l.red_level = 2.0f;
      w.m_ln(&l);
      w.level(0.5f, KX_Wid_Pal::Paint::later);
      w.level(v, KX_Wid_Pal::Paint::later);
      const bool lit = v >= 1.0f;
      for (int32_t step = 0; step < 256; ++step) {
        const Pixel p = w.picture.row(255 - step)[0];
        const bool in = step >= r.mn && step <= r.mx;
        const Pixel want = !in ? Pixel{0, 0, uint8_t(step), 255} : lit ? px(l.fill) : px(l.background);
        ASSERT_EQ(p, want) << r.mn << ".." << r.mx << " level " << v << " step " << step;
      }
    }
}

// A one-step line has no fraction of its range: its step takes the fill colour, also when
// the red level is 0.
TEST(MeterRange, OneStepLineUsesTheFillColour) {
  auto bytes = mask(1, 1, [](int32_t, int32_t) { return Pixel{0, 0, 5, 255}; });
  Pal w;
  w.bind(bytes.data());
  KX_Wid_Pal_Line l;
  KX_command("%o -ln %o -ch r -mn 5 -mx 5 -rl 0 -fg 0xFF0000FF -rg 0xFFFF0000 -bg 0xFF000000 -level 1", &w, &l);
  EXPECT_EQ(w.picture.row(0)[0], px(0xFF0000FF));
  w.level(0.5f, KX_Wid_Pal::Paint::later);  // half of the one step
  EXPECT_EQ(w.picture.row(0)[0], (Pixel{127, 0, 0, 255}));
}

}  // namespace

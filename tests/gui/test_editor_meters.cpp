// The editor's and the gate panel's meters on the real artwork: with the line commands the
// application gives them, a full level lights every step of every line in its fill or red
// colour (scaled by the mask's alpha), a level of 0 shows the background, and the pixels of
// the mask that belong to no line keep their own colours.
#include <memory>
#include <vector>

#include "KX/Wid/Pal.h"
#include "gui_fixture.h"

namespace {

struct Meter_setup {
  const char* res;
  int32_t width, height;
  const char* line_command;  // %o meter, %o line, %i the line's number where the key takes it
  int32_t lines;
  uint32_t key_base;         // key of line k: key_base + k (0xFF for the two-bar meter)
  int32_t minimum[2], maximum[2];  // per line, the second entry for lines 1 and up
  uint32_t background, fill, red;
  float red_level;
  int32_t pixels_per_step;   // 0: any number, as long as every step has pixels
};

const Meter_setup setups[] = {
    {"i1ti", 24, 48,
     "KX_Wid_Pal %o -ln %o -cg 0x000000FF -ch r -bg 0x00606060 -mn %i -mx %i -fg 0xFFC0E0FF -rl .875 "
     "-rg 0xFFFF4040 -level 0",
     2, 0xFF, {1, 17}, {8, 24}, 0x00606060, 0xFFC0E0FF, 0xFFFF4040, 0.875f, 0},
    {"i67x21", 67, 21,
     "KX_Wid_Pal %o -ln %o -cg %i -ch r -bg 0xFF000000 -mn %i -mx %i -fg 0xFFC0E0FF -rl 1. -rg 0xFFC58FAD", 17,
     0, {0, 0}, {9, 9}, 0xFF000000, 0xFFC0E0FF, 0xFFC58FAD, 1.0f, 0},
    {"i41x89", 41, 89,
     "KX_Wid_Pal %o -ln %o -cg %i -ch r -bg 0xFF000000 -mn %i -mx %i -fg 0xFFC58FAD -rl .999 -rg 0xFFC0E0FF", 8,
     0, {0, 0}, {43, 43}, 0xFF000000, 0xFFC58FAD, 0xFFC0E0FF, 0.999f, 4},
};

KX_Pix_A32 pixel_of(uint32_t argb) {
  return {uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16), uint8_t(argb >> 24)};
}

// The colour a lit or dark step shows on a mask pixel of alpha a.
KX_Pix_A32 shown(uint32_t argb, uint8_t a) {
  KX_Pix_A32 p = pixel_of(argb);
  p.alpha = uint8_t(p.alpha * a / 255);
  return p;
}

struct Editor_meters : Gui_fixture, ::testing::WithParamInterface<Meter_setup> {
  std::unique_ptr<Recording_win> window;
  void TearDown() override {
    for (KX_Object* w : widgets) KX_command("%o -win %o", w, nullptr);  // before the window goes
  }
};

TEST_P(Editor_meters, FullLevelLightsEveryStepZeroShowsTheBackground) {
  const Meter_setup& m = GetParam();
  window = std::make_unique<Recording_win>(m.width, m.height);
  Recording_win& win = *window;
  auto* meter = make<KX_Wid_Pal>("KX_Wid_Pal -w %i -h %i -l 0 -t 0 -res %s", m.width, m.height, m.res);
  ASSERT_EQ(meter->mask.width, m.width);
  ASSERT_EQ(meter->mask.height, m.height);
  std::vector<KX_Wid_Pal_Line> lines(static_cast<size_t>(m.lines));
  for (int32_t k = 0; k < m.lines; ++k) {
    const int32_t i = k == 0 ? 0 : 1;
    if (m.key_base)
      ASSERT_EQ(KX_command(m.line_command, meter, &lines[k], m.minimum[i], m.maximum[i]), KX_OK);
    else
      ASSERT_EQ(KX_command(m.line_command, meter, &lines[k], k, m.minimum[i], m.maximum[i]), KX_OK);
  }
  KX_command("%o -win %o", meter, &win);

  // Which line and step each mask pixel belongs to, by the mask convention itself.
  struct Owned { int32_t x, y, line, step; };
  std::vector<Owned> owned;
  std::vector<std::vector<int32_t>> per_step(lines.size(), std::vector<int32_t>(256, 0));
  std::vector<bool> is_owned(static_cast<size_t>(m.width * m.height), false);
  for (int32_t y = 0; y < m.height; ++y) {
    for (int32_t x = 0; x < m.width; ++x) {
      const KX_Pix_A32 p = meter->mask.row(y)[x];
      const uint32_t keyed = uint32_t(p.blue) | uint32_t(p.green) << 8;  // red is the channel
      for (int32_t k = 0; k < m.lines; ++k) {
        const int32_t i = k == 0 ? 0 : 1;
        if (keyed != m.key_base + uint32_t(m.key_base ? 0 : k)) continue;
        if (p.red < m.minimum[i] || p.red > m.maximum[i]) continue;
        owned.push_back({x, y, k, p.red});
        ++per_step[k][p.red];
        is_owned[size_t(y * m.width + x)] = true;
      }
    }
  }
  for (int32_t k = 0; k < m.lines; ++k) {
    const int32_t i = k == 0 ? 0 : 1;
    for (int32_t c = m.minimum[i]; c <= m.maximum[i]; ++c) {
      if (m.pixels_per_step)
        EXPECT_EQ(per_step[k][c], m.pixels_per_step) << m.res << " line " << k << " step " << c;
      else
        EXPECT_GT(per_step[k][c], 0) << m.res << " line " << k << " step " << c;
    }
  }

  for (int32_t k = 0; k < m.lines; ++k) {
    meter->m_ln(&lines[k]);
    meter->level(1.0f, KX_Wid_Pal::Paint::now);
  }
  for (const Owned& o : owned) {
    const int32_t i = o.line == 0 ? 0 : 1;
    const float t = float(o.step - m.minimum[i]) / float(m.maximum[i] - m.minimum[i]);
    const uint8_t a = meter->mask.row(o.y)[o.x].alpha;
    ASSERT_EQ(meter->picture.row(o.y)[o.x], shown(t >= m.red_level ? m.red : m.fill, a))
        << m.res << " line " << o.line << " step " << o.step;
  }
  for (int32_t y = 0; y < m.height; ++y) {
    for (int32_t x = 0; x < m.width; ++x) {
      if (is_owned[size_t(y * m.width + x)]) continue;
      ASSERT_EQ(meter->picture.row(y)[x], meter->mask.row(y)[x]) << m.res << " at " << x << "," << y;
    }
  }
  // The window shows the lit meter: the last repaint covered the meter's steps.
  EXPECT_FALSE(win.redraws.empty());

  for (int32_t k = 0; k < m.lines; ++k) {
    meter->m_ln(&lines[k]);
    meter->level(0.0f, KX_Wid_Pal::Paint::later);
  }
  // Level 0 leaves the lowest step lit at fraction 0, i.e. the background, like all above it.
  for (const Owned& o : owned)
    ASSERT_EQ(meter->picture.row(o.y)[o.x], shown(m.background, meter->mask.row(o.y)[o.x].alpha))
        << m.res << " line " << o.line << " step " << o.step;
}

INSTANTIATE_TEST_SUITE_P(Artwork, Editor_meters, ::testing::ValuesIn(setups),
                         [](const auto& info) { return std::string(info.param.res); });

}  // namespace

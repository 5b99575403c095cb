// The editor's conveniences on its off-screen window, as the composed picture shows them: a
// knob's value with its unit in place of the preset name while the pointer rests on it or
// drags it, Shift-drag at a tenth of the speed, the wheel's steps, and a double click back to
// the value of the preset last loaded.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "KX/Wid.h"
#include "KX/Wid/Text.h"
#include "KX/Win/Offscreen.h"
#include "app_fixture.h"

namespace {

using App = KX_Application;

struct Conveniences_test : App_test {
  KX_Win_Offscreen window{858, 280};
  KX_Wid_Knob* split = nullptr;  // "Split frequency", 200 to 1500 Hz, 629 Hz in "Clean"

  void SetUp() override {
    App_test::SetUp();
    app.attachEditor(&window);
    window.redraw_all();
    split = app.params[App::p_split_frequency].widget;
  }
  void TearDown() override { app.detachEditor(); }

  static int32_t x_of(const KX_Wid* w) { return w->left + w->width / 2; }
  static int32_t y_of(const KX_Wid* w) { return w->top + w->height / 2; }
  std::string preset_text() const { return app.presetText->text.load(); }
  // The screen where the preset name is shown.
  std::vector<uint32_t> name_area() const {
    const KX_Rect r = app.presetText->rect();
    std::vector<uint32_t> out;
    for (int32_t y = r.top; y < r.bottom; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(window.screen.row(y));
      out.insert(out.end(), row + r.left, row + r.right);
    }
    return out;
  }
  std::vector<uint32_t> screen() const {
    const auto* p = reinterpret_cast<const uint32_t*>(window.screen.pixels);
    return {p, p + static_cast<size_t>(window.width) * window.height};
  }
  // Pixels of two pictures that differ by more than the one step that composing over what
  // the back buffer held before may leave.
  static int32_t differing(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    int32_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
      for (int shift = 0; shift < 32; shift += 8)
        if (std::abs(int32_t((a[i] >> shift) & 0xFF) - int32_t((b[i] >> shift) & 0xFF)) > 1) {
          ++n;
          break;
        }
    return n + static_cast<int32_t>(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
  }
  // What the name area shows when the text widget is given `text` as any text is given.
  std::vector<uint32_t> name_area_showing(const std::string& text) {
    const char* before = app.presetText->text.load();
    KX_command("KX_Wid_Text %o -text %s", app.presetText, text.c_str());
    app.presetText->refresh();
    std::vector<uint32_t> shown = name_area();
    KX_command("KX_Wid_Text %o -text %s", app.presetText, before);
    app.presetText->refresh();
    return shown;
  }
};

// Resting on a knob shows its value where the name was, painted at once; leaving it brings the
// picture back pixel for pixel, and a button or the panel shows the name.
TEST_F(Conveniences_test, HoveredKnobShowsItsValueInPlaceOfThePresetName) {
  const std::vector<uint32_t> before = screen();
  const std::vector<uint32_t> name = name_area();
  ASSERT_EQ(preset_text(), "Clean");
  window.mouse_move(x_of(split), y_of(split));
  EXPECT_EQ(preset_text(), "629 Hz");
  const std::vector<uint32_t> value = name_area();
  EXPECT_GT(differing(value, name), 100);
  window.mouse_move(x_of(app.loadButton), y_of(app.loadButton));
  EXPECT_EQ(preset_text(), "Clean");
  EXPECT_EQ(differing(name_area(), name), 0);
  EXPECT_EQ(differing(value, name_area_showing("629 Hz")), 0);
  window.mouse_move(x_of(split), y_of(split));
  window.mouse_leave();
  EXPECT_EQ(differing(screen(), before), 0);

  // Each knob's text: its value in the decimals a fine step needs, and its unit.
  const struct {
    int32_t param;
    const char* text;
  } cases[] = {
      {App::p_sustain, "0.00 dB"},     {App::p_limiter_knee, "0.9905 of full"},
      {App::p_compensation, "0.0100"}, {App::p_room_tone, "100 Hz"},
      {App::p_pan, "-0.026"},          {App::p_middle_width, "0.5000 x mid. freq."},
  };
  for (const auto& c : cases) {
    KX_Wid_Knob* knob = app.params[c.param].widget;
    window.mouse_move(x_of(knob), y_of(knob));
    EXPECT_EQ(preset_text(), c.text) << app.params[c.param].name;
  }
}

// A drag shows each new value; with Shift the knob moves a tenth as far, and the parameter
// takes values between the knob's positions.
TEST_F(Conveniences_test, DragShowsItsValueAndShiftDragIsFine) {
  const int32_t x = x_of(split), y = y_of(split);
  window.mouse_move(x, y);
  window.button_down(x, y);
  window.mouse_move(x + 10, y);
  const float plain = 200.0f + 42.0f / 99.0f * 1300.0f;
  EXPECT_FLOAT_EQ(app.params[App::p_split_frequency].value.f, plain);
  EXPECT_EQ(preset_text(), "752 Hz");
  const auto before = settings(app);
  window.mouse_move(x + 15, y, KX_Win::key_shift);
  EXPECT_FLOAT_EQ(app.params[App::p_split_frequency].value.f, 200.0f + 425.0f / 990.0f * 1300.0f);
  EXPECT_EQ(split->frame.load(), 42);
  EXPECT_EQ(preset_text(), "758 Hz");
  EXPECT_EQ(changed(before, settings(app)), std::vector<std::string>{"L5.f"});
  EXPECT_EQ(differing(name_area(), name_area_showing("758 Hz")), 0);
  window.button_up(x + 15, y);
  // Released beside the knob (the pointer is off it): the name again.
  EXPECT_EQ(preset_text(), "Clean");
}

// A notch of the wheel is a knob position, with Shift a tenth of one.
TEST_F(Conveniences_test, WheelStepsAKnob) {
  ASSERT_EQ(split->frame.load(), 32);
  EXPECT_TRUE(window.wheel(x_of(split), y_of(split), 1));
  EXPECT_FLOAT_EQ(app.params[App::p_split_frequency].value.f, 200.0f + 33.0f / 99.0f * 1300.0f);
  EXPECT_EQ(split->frame.load(), 33);
  EXPECT_EQ(preset_text(), "633 Hz");
  EXPECT_TRUE(window.wheel(x_of(split), y_of(split), -2, KX_Win::key_shift));
  EXPECT_FLOAT_EQ(app.params[App::p_split_frequency].value.f, 200.0f + 328.0f / 990.0f * 1300.0f);
  EXPECT_EQ(preset_text(), "631 Hz");
  EXPECT_EQ(app.params[App::p_preset_changed].value.i, 1);
  EXPECT_EQ(differing(name_area(), name_area_showing("631 Hz")), 0);
}

// A double click returns a knob to the value of the preset last applied, whichever that was:
// a factory preset or a preset file.
TEST_F(Conveniences_test, DoubleClickReturnsToThePresetsValue) {
  const int32_t x = x_of(split), y = y_of(split);
  const auto turn_away = [&] {
    window.mouse_move(x, y);
    window.button_down(x, y);
    window.mouse_move(x + 30, y - 10);
    window.button_up(x + 30, y - 10);
  };
  const auto double_click = [&] {
    window.mouse_move(x, y);
    window.button_down(x, y);
    window.double_click();
    window.button_up(x, y);
  };
  const float clean = app.params[App::p_split_frequency].value.f;
  turn_away();
  ASSERT_NE(app.params[App::p_split_frequency].value.f, clean);
  double_click();
  EXPECT_EQ(app.params[App::p_split_frequency].value.f, clean);
  EXPECT_EQ(preset_text(), "629 Hz");

  load(10);
  const float last_hard = app.params[App::p_split_frequency].value.f;
  ASSERT_NE(last_hard, clean);
  turn_away();
  double_click();
  EXPECT_EQ(app.params[App::p_split_frequency].value.f, last_hard);

  const std::string file = testing::TempDir() + "conveniences.zorv";
  set(App::p_split_frequency, 1234.5f);
  ASSERT_EQ(app.writePresetTo(file.c_str()), nullptr);
  load(0);
  ASSERT_EQ(app.readPresetFrom(file.c_str()), nullptr);
  std::remove(file.c_str());
  turn_away();
  double_click();
  EXPECT_EQ(app.params[App::p_split_frequency].value.f, 1234.5f);
}

}  // namespace

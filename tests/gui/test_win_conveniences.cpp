// The pointer beyond a plain drag, through the window's routing: Shift-drag at a tenth of the
// speed, the wheel stepping a control, a double click returning a knob home, the focus the
// owner is told of; and double clicks told from the presses' times and places.
#include <cmath>
#include <vector>

#include "KX/Win/Click.h"
#include "gui_fixture.h"

namespace {

// What an owner does with its knob's bound value: keeps it, and shows it with -val.
struct Echoing_value : KX_value {
  KX_Wid_Knob* knob = nullptr;
  int applies = 0;
  void apply(void*) override {
    ++applies;
    KX_command("KX_Wid_Knob %o -val %f", knob, double{value.f});
  }
};

struct Conveniences : Gui_fixture {
  Recording_win win{128, 64};
  KX_Wid_Knob* knob = nullptr;    // 0 to 99 over 100 frames at 8, 8: a value per frame
  KX_Wid_Butt* button = nullptr;  // at 40, 8
  Echoing_value bound;
  std::vector<KX_Wid*> told;  // what the focus callback heard

  static void focus(void* context, KX_Wid* control) { static_cast<Conveniences*>(context)->told.push_back(control); }

  void SetUp() override {
    background(win, grey(0, 255));
    knob = make<KX_Wid_Knob>("KX_Wid_Knob -w 16 -h 16 -l 8 -t 8 -mn 0 -mx 99");
    knob->strip.map(keep(kxvf(16, 16, numbered_frames(16, 16, 100))).data());
    bound.knob = knob;
    KX_command("%o -var %o -val 20 -win %o", knob, &bound, &win);
    button = make<KX_Wid_Butt>("KX_Wid_Butt -w 16 -h 16 -l 40 -t 8");
    button->strip.map(keep(kxvf(16, 16, numbered_frames(16, 16, 2))).data());
    KX_command("%o -win %o", button, &win);
    win.focus_callback = &focus;
    win.focus_context = this;
  }
  void press_knob() {
    win.mouse_move(12, 12);
    win.button_down(12, 12);
  }
};

struct Move {
  int32_t x;
  bool shift;
  float value;  // the bound value after the move
  int32_t frame;
};

// Tenths of a frame per pixel with Shift; a change of speed goes on from where the knob is,
// either way; at the ends the anchor follows the pointer as for a plain drag.
TEST_F(Conveniences, ShiftDragMovesATenthOfAFramePerPixel) {
  press_knob();
  const Move moves[] = {
      {15, true, 20.3f, 20},    // 3 right, fine
      {25, true, 21.3f, 21},    // 13 right in all
      {27, false, 23.3f, 23},   // 2 more at full speed, from 21.3
      {25, true, 23.1f, 23},    // back 2, fine again
      {2000, false, 99, 99},    // past the last frame: the anchor moves there
      {1995, true, 98.5f, 98},  // back 5, fine
      {-5000, false, 0, 0},
      {-4999, true, 0.1f, 0},
  };
  for (const Move& m : moves) {
    SCOPED_TRACE(m.x);
    win.mouse_move(m.x, 12, m.shift ? KX_Win::key_shift : 0);
    EXPECT_NEAR(bound.value.f, m.value, 1e-4);
    EXPECT_EQ(knob->frame.load(), m.frame);
  }
  EXPECT_EQ(bound.applies, static_cast<int>(std::size(moves)));
}

// A fine drag starts from the value the knob shows, which may lie between frames; a plain
// one from the frame on show, as ever.
TEST_F(Conveniences, FineDragStartsFromTheValuePlainFromTheFrame) {
  for (const bool shift : {true, false}) {
    SCOPED_TRACE(shift);
    KX_command("%o -val 20.57", knob);
    ASSERT_EQ(knob->frame.load(), 20);
    press_knob();
    win.mouse_move(13, 12, shift ? KX_Win::key_shift : 0);
    EXPECT_NEAR(bound.value.f, shift ? 20.6f : 21.0f, 1e-4);
    win.button_up(13, 12);
  }
  // The value a fine drag writes shows its own frame and tenth again (no float falls short);
  // 629 lies at 32.67 frames.
  KX_command("%o -mn 200 -mx 1500 -val 629", knob);
  press_knob();
  for (int32_t x = 13; x < 60; ++x) {
    win.mouse_move(x, 12, KX_Win::key_shift);
    const int32_t tenths = 326 + (x - 12);
    EXPECT_EQ(knob->frame.load(), tenths / 10) << x;
    EXPECT_EQ(KX_truncate(990.0L * (bound.value.f - 200.0L) / 1300.0L), tenths) << x;
  }
}

struct Notches {
  int32_t notches;
  bool shift;
  float value;
};

// A notch is a frame, with Shift a tenth; the ends hold without another change.
TEST_F(Conveniences, WheelStepsTheControlUnderThePointer) {
  const Notches steps[] = {{1, false, 21}, {3, false, 24}, {1, true, 24.1f}, {-2, true, 23.9f},
                           {-1, false, 22}, {200, false, 99}, {-5000, false, 0}};
  for (const Notches& n : steps) {
    SCOPED_TRACE(n.notches);
    EXPECT_TRUE(win.wheel(12, 12, n.notches, n.shift ? KX_Win::key_shift : 0));
    EXPECT_NEAR(bound.value.f, n.value, 1e-4);
  }
  const int applies = bound.applies;
  EXPECT_TRUE(win.wheel(12, 12, -1));
  EXPECT_EQ(bound.applies, applies) << "at its end already";
  // Nothing else takes the wheel: a button, the background, a disabled knob, any control
  // while a press holds the mouse.
  EXPECT_FALSE(win.wheel(44, 12, 1));
  EXPECT_FALSE(button->state.load());
  EXPECT_FALSE(win.wheel(100, 50, 1));
  press_knob();
  EXPECT_FALSE(win.wheel(12, 12, 1));
  win.button_up(12, 12);
  KX_command("%o -enabled 0", knob);
  EXPECT_FALSE(win.wheel(12, 12, 1));
  EXPECT_EQ(bound.applies, applies);
}

// A double click turns the knob home through its bound value, and a drag after the second
// press goes on from there; without a home, and on a button, it adds nothing to the presses.
TEST_F(Conveniences, DoubleClickReturnsAKnobHome) {
  EXPECT_TRUE(std::isnan(knob->home.load()));
  press_knob();
  win.mouse_move(30, 12);
  win.button_up(30, 12);
  press_knob();
  win.double_click();
  EXPECT_EQ(bound.value.f, 38.0f) << "no home yet";

  KX_command("%o -def 42.5", knob);
  win.double_click();
  EXPECT_EQ(bound.value.f, 42.5f);
  EXPECT_EQ(knob->frame.load(), 42);
  win.mouse_move(13, 12);
  EXPECT_EQ(bound.value.f, 43.0f);
  win.mouse_move(14, 12, KX_Win::key_shift);
  EXPECT_NEAR(bound.value.f, 43.1f, 1e-4);
  win.button_up(14, 12);

  KX_command("%o -com %o", button, reinterpret_cast<void*>(&count_callback));
  for (int i = 0; i < 3; ++i) {
    win.mouse_move(44, 12);
    win.button_down(44, 12);
    if (i == 1) win.double_click();
    win.button_up(44, 12);
  }
  EXPECT_TRUE(button->state.load());
  EXPECT_EQ(g_callbacks, 3) << "toggled by each press, no more";
}

// The owner hears of each control the pointer comes to or leaves, and of every change the
// pointer makes to it; moves within one control without a press say nothing.
TEST_F(Conveniences, OwnerIsToldTheFocusAndEachChange) {
  const std::vector<KX_Wid*> none;
  win.mouse_move(12, 12);
  win.mouse_move(13, 13);
  EXPECT_EQ(told, (std::vector<KX_Wid*>{knob}));
  win.button_down(13, 13);
  win.mouse_move(20, 13);
  win.mouse_move(21, 13, KX_Win::key_shift);
  win.button_up(21, 13);
  EXPECT_EQ(told, (std::vector<KX_Wid*>{knob, knob, knob}));
  win.wheel(21, 13, 1);
  win.mouse_move(44, 12);
  win.mouse_move(100, 50);
  EXPECT_EQ(told, (std::vector<KX_Wid*>{knob, knob, knob, knob, button, nullptr}));
  told.clear();
  win.mouse_move(12, 12);
  win.mouse_leave();
  EXPECT_EQ(told, (std::vector<KX_Wid*>{knob, nullptr}));
}

struct Press {
  uint32_t time;
  int32_t x, y;
  bool second;
};

// Within the interval and near the first press; a third press begins a new pair; the clock
// may wrap between the two.
TEST(ClickPair, TellsTheSecondPressOfADoubleClick) {
  const Press presses[] = {
      {1000, 10, 10, false}, {1400, 12, 8, true},   // 400 ms, 2 pixels
      {1500, 12, 8, false},  {1901, 12, 8, false},  // a third; then 401 ms later
      {2000, 12, 8, true},   {2100, 12, 8, false},  {2200, 17, 8, false},  // 5 pixels off
      {0xFFFFFF00u, 0, 0, false}, {0x50, 0, 0, true},  // across the wrap
  };
  KX_Click_Pair pair;
  for (const Press& p : presses) EXPECT_EQ(pair.second(p.time, p.x, p.y, 400, 4, 4), p.second) << p.time;
}

}  // namespace

// The X11 window on a virtual X server, in a window of a host connection of the test's own:
// the child shows what the off-screen window composes from the same scene, repaints asked for
// on other threads are painted by the window's own thread, the pointer posted as a user's
// reaches the widgets, a modal dialog on the window's thread lets it paint and ends with it,
// and a host that destroys its window first ends nothing.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "KX/Dlg.h"
#include "KX/Win/Offscreen.h"
#include "KX/Win/X11.h"
#include "fake_dialog.h"
#include "fake_portal.h"
#include "gui_scene.h"
#include "x11_host.h"

namespace {

using namespace gui_scene;

struct X11Window : ::testing::Test {
  X11_Host host;
  Scene scene, twin;  // shown by the X11 window; composed off screen
  KX_Win_X11 window{scene_width, scene_height};
  KX_Win_Offscreen offscreen{scene_width, scene_height};
  KX_Pic<KX_Pix_A32> shown;

  void SetUp() override {
    ASSERT_TRUE(host.ready()) << "no X display: run under xvfb-run";
    twin.attach(&offscreen);
  }
  void TearDown() override {
    window.close();
    scene.attach(nullptr);
    twin.attach(nullptr);
  }

  void open() {
    scene.attach(&window);
    ASSERT_TRUE(window.open(static_cast<uint32_t>(host.window)));
  }

  // Waits until the child shows the twin's composition: within one step of each colour (a
  // composition starts from what the last one left in the back buffer), or exactly.
  bool shows_twin(int tolerance = 1) {
    offscreen.redraw_all();
    Colour_differences last;
    const bool same = wait_until([&] {
      if (!host.grab(window.child(), scene_width, scene_height, shown)) return false;
      last = colour_differences(shown, offscreen.screen, tolerance);
      return last.count == 0;
    });
    EXPECT_TRUE(same) << last.count << " pixels differ, " << last.first;
    return same;
  }

  // Both windows compose everything once more from a cleared back buffer.
  void compose_afresh() {
    window.lock_cells();
    clear(window.back);
    window.unlock_cells();
    window.redraw({0, 0, scene_width, scene_height});
    clear(offscreen.back);
  }
};

TEST_F(X11Window, ChildOfTheHostWindowShowsTheComposition) {
  open();
  // A child of the host's window at its origin, of the window's size, mapped.
  ASSERT_NE(window.child(), 0u);
  EXPECT_EQ(host.children(), std::vector<Window>{window.child()});
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(host.display, window.child(), &a));
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(a.y, 0);
  EXPECT_EQ(a.width, scene_width);
  EXPECT_EQ(a.height, scene_height);
  if (const char* shm = std::getenv("TESSEL_X11_SHM")) {
    EXPECT_EQ(window.shared_memory(), std::string(shm) == "1");
  }
  std::printf("pixels through %s\n", window.shared_memory() ? "shared memory" : "PutImage requests");

  host.move(hover_x, hover_y);
  offscreen.mouse_move(hover_x, hover_y);
  ASSERT_TRUE(shows_twin());
  compose_afresh();
  EXPECT_TRUE(shows_twin(0));

  // Repaints asked for by another thread (a host setting parameters, the audio thread's
  // meters) are painted by the window's own thread.
  std::thread([&] {
    scene.knobs[0].frame = 12;
    scene.knobs[0].refresh();
    scene.buttons[1].state = true;
    scene.buttons[1].refresh();
  }).join();
  twin.knobs[0].frame = 12;
  twin.buttons[1].state = true;
  EXPECT_TRUE(shows_twin());
}

TEST_F(X11Window, PointerReachesTheWidgets) {
  open();
  KX_Wid_Knob& knob = scene.knobs[0];  // at 8, 8: frame 30 of 40
  const int32_t cx = 24, cy = 24;
  host.move(cx, cy);
  host.press();
  // The press keeps the pointer: left of the window is a drag to the left (26 frames down),
  // then back right and up.
  host.move(-2, cy);
  EXPECT_TRUE(wait_until([&] { return knob.frame.load() == 4; })) << knob.frame.load();
  host.move(cx + 5, cy - 3);
  EXPECT_TRUE(wait_until([&] { return knob.frame.load() == 38; })) << knob.frame.load();
  host.release();

  // Hovered after the release, then unlit when the pointer leaves the host's window.
  twin.knobs[0].frame = 38;
  offscreen.mouse_move(cx + 5, cy - 3);
  EXPECT_TRUE(shows_twin());
  host.move(-20, -20);
  offscreen.mouse_leave();
  EXPECT_TRUE(shows_twin());

  // A disabled knob takes no drag, a button toggles; the drag after both shows that the
  // window has handled them.
  const KnobPlace& off = knob_places[3];
  host.move(off.left + 16, off.top + 16);
  host.press();
  host.move(off.left + 26, off.top + 16);
  host.release();
  host.click(button_places[1].left + 20, button_places[1].top + 12);
  const KnobPlace& next = knob_places[1];
  host.move(next.left + 16, next.top + 16);
  host.press();
  host.move(next.left + 26, next.top + 16);
  host.release();
  EXPECT_TRUE(wait_until([&] { return scene.knobs[1].frame.load() == next.frame + 10; }));
  EXPECT_EQ(scene.knobs[3].frame.load(), off.frame);
  EXPECT_TRUE(scene.buttons[1].state.load());
}

// Shift held in a drag, the wheel's notches and a double click, posted as a user's: the
// scene's knobs have no bound value, so a change shows as the frame.
TEST_F(X11Window, ShiftWheelAndDoubleClicksReachTheWidgets) {
  open();
  KX_Wid_Knob& knob = scene.knobs[0];  // at 8, 8: frame 30 of 40
  const int32_t cx = 24, cy = 24;
  host.move(cx, cy);
  host.press();
  host.shift(true);
  host.move(cx + 25, cy);
  EXPECT_TRUE(wait_until([&] { return knob.frame.load() == 32; })) << "25 tenths: " << knob.frame.load();
  host.shift(false);
  host.move(cx + 26, cy);
  EXPECT_TRUE(wait_until([&] { return knob.frame.load() == 33; })) << "and a frame: " << knob.frame.load();
  host.release();
  host.move(cx, cy);
  host.wheel(4);
  EXPECT_TRUE(wait_until([&] { return knob.frame.load() == 34; })) << knob.frame.load();
  host.wheel(5);
  host.wheel(5);
  EXPECT_TRUE(wait_until([&] { return knob.frame.load() == 32; })) << knob.frame.load();

  // Two clicks in quick succession take the knob home (12 of 0 to 100: frame 4), two slow
  // ones do not; a notch afterwards shows that the window has handled them.
  knob.home = 12.0f;
  for (const int pause_ms : {600, 0}) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // no pair pending
    knob.frame = 20;
    host.click(cx, cy);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
    host.click(cx, cy);
    host.wheel(4);
    const int32_t expected = pause_ms ? 21 : 5;
    EXPECT_TRUE(wait_until([&] { return knob.frame.load() == expected; })) << pause_ms << ": " << knob.frame.load();
  }
}

// What the button's callback saw of the dialog it opened on the window's thread.
struct Dialog_run {
  bool returned = false;
  const char* chosen = nullptr;
};

void open_dialog(void* context) {
  auto* run = static_cast<Dialog_run*>(context);
  run->chosen = KX_Dlg_Desktop::choose(false, "Preset file (*.zorv)\0*.zorv\0", "");
  run->returned = true;
}

TEST_F(X11Window, ModalDialogLetsTheWindowPaintAndEndsWithIt) {
  Fake_dialog fake({"zenity"}, Fake_dialog::Act::hold);
  Dialog_run run;
  KX_Wid_Butt& button = scene.buttons[0];
  button.callback = &open_dialog;
  button.context = &run;
  open();
  host.click(button_places[0].left + 20, button_places[0].top + 12);
  ASSERT_TRUE(wait_until([&] { return fake.started() != 0; }));

  // While it runs the window paints what other threads change, and drops the pointer.
  const KnobPlace& next = knob_places[1];
  host.move(next.left + 16, next.top + 16);
  host.press();
  host.move(next.left + 26, next.top + 16);
  host.release();
  scene.knobs[0].frame = 7;
  scene.knobs[0].refresh();
  twin.knobs[0].frame = 7;
  twin.buttons[0].state = false;  // the press toggled it before the callback
  offscreen.mouse_move(button_places[0].left + 20, button_places[0].top + 12);  // still hovered
  EXPECT_TRUE(shows_twin());

  const auto start = std::chrono::steady_clock::now();
  window.close();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 5.0);
  EXPECT_TRUE(run.returned);
  EXPECT_EQ(run.chosen, nullptr);
  EXPECT_EQ(kill(fake.started(), 0), -1);  // ended and reaped
  EXPECT_EQ(scene.knobs[1].frame.load(), next.frame);
}

TEST_F(X11Window, PortalsDialogBelongsToTheWindowAndClosesWithIt) {
  Fake_dialog no_programs({});
  Fake_portal portal;
  ASSERT_TRUE(portal.ready());
  portal.hold();
  Dialog_run run;
  scene.buttons[0].callback = &open_dialog;
  scene.buttons[0].context = &run;
  open();
  host.click(button_places[0].left + 20, button_places[0].top + 12);
  ASSERT_TRUE(wait_until([&] { return portal.calls().size() == 1; }));
  char parent[32];
  std::snprintf(parent, sizeof parent, "x11:%x", window.child());
  EXPECT_EQ(portal.calls()[0].parent, parent);
  scene.knobs[0].frame = 7;
  scene.knobs[0].refresh();
  twin.knobs[0].frame = 7;
  twin.buttons[0].state = false;
  offscreen.mouse_move(button_places[0].left + 20, button_places[0].top + 12);
  EXPECT_TRUE(shows_twin());
  window.close();
  EXPECT_TRUE(run.returned);
  EXPECT_EQ(run.chosen, nullptr);
  EXPECT_TRUE(wait_until([&] { return portal.closed(); }));
}

TEST_F(X11Window, HostDestroyingItsWindowFirstEndsNothing) {
  open();
  ASSERT_TRUE(shows_twin());
  const uint32_t gone = window.child();
  host.destroy();
  // Repaints go on being asked for: the requests meet a window that is gone.
  for (int i = 0; i < 20; ++i) {
    scene.knobs[0].frame = i;
    scene.knobs[0].refresh();
    std::this_thread::sleep_for(std::chrono::milliseconds(KX_Win_X11::frame_ms / 2));
  }
  window.close();
  EXPECT_EQ(window.child(), 0u);

  // The same window opens again in the host's next window and shows the scene there.
  X11_Host next;
  ASSERT_TRUE(next.ready());
  ASSERT_TRUE(window.open(static_cast<uint32_t>(next.window)));
  EXPECT_NE(window.child(), gone);
  twin.knobs[0].frame = 19;
  offscreen.redraw_all();
  Colour_differences last{-1, "nothing read"};
  EXPECT_TRUE(wait_until([&] {
    if (!next.grab(window.child(), scene_width, scene_height, shown)) return false;
    last = colour_differences(shown, offscreen.screen, 1);
    return last.count == 0;
  })) << last.count << " pixels differ, " << last.first;
}

TEST_F(X11Window, OpensOnlyWithADisplayAndAParent) {
  const Window missing = XCreateSimpleWindow(host.display, host.window, 0, 0, 8, 8, 0, 0, 0);
  XDestroyWindow(host.display, missing);
  XSync(host.display, False);
  EXPECT_FALSE(window.open(0));
  EXPECT_FALSE(window.open(static_cast<uint32_t>(missing)));
  const std::string display = std::getenv("DISPLAY");
  setenv("DISPLAY", ":9999", 1);
  EXPECT_FALSE(window.open(static_cast<uint32_t>(host.window)));
  setenv("DISPLAY", display.c_str(), 1);
  EXPECT_EQ(window.child(), 0u);
  EXPECT_TRUE(host.children().empty());

  // Opening an open window moves it into the new parent.
  ASSERT_TRUE(window.open(static_cast<uint32_t>(host.window)));
  X11_Host other;
  ASSERT_TRUE(window.open(static_cast<uint32_t>(other.window)));
  EXPECT_EQ(other.children(), std::vector<Window>{window.child()});
  EXPECT_TRUE(wait_until([&] { return host.children().empty(); }));
}

}  // namespace

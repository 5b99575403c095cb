// The Windows side of pictures and windows, on real windows (under Wine: an X display).
// What a bound window shows is read back through GDI and must be what the off-screen window
// composes from the same scene.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KX/Pic/Pic.h"
#include "KX/Wid.h"
#include "KX/Wid/Text.h"
#include "KX/Win/Offscreen.h"
#include "KX/Win/Win32.h"
#include "gui_fixture.h"
#include "gui_scene.h"
#include "window_grab.h"

namespace {

using namespace gui_scene;

// The class procedure that a bound window replaces: answers its own marks, so that a test
// sees which procedure a message reached and with what.
struct Seen {
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
};
Seen seen;
constexpr LRESULT original_answer = 0x1234;
constexpr LRESULT original_erase = 7;

LRESULT CALLBACK original_procedure(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_APP) {
    seen = {message, wparam, lparam};
    return original_answer;
  }
  if (message == WM_ERASEBKGND) return original_erase;
  return DefWindowProcA(h, message, wparam, lparam);
}

const char* window_class() {
  static const char* name = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = original_procedure;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "TesselTestWindow";
    RegisterClassA(&wc);
    return wc.lpszClassName;
  }();
  return name;
}

LPARAM point(int32_t x, int32_t y) {
  return static_cast<LPARAM>(static_cast<uint16_t>(x) | static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

WNDPROC procedure_of(HWND h) { return reinterpret_cast<WNDPROC>(GetWindowLongPtrA(h, GWLP_WNDPROC)); }

// A borderless window whose client area is the scene, shown without taking the focus.
class Win32Window : public testing::Test {
 protected:
  HWND handle = nullptr;

  void SetUp() override {
    handle = CreateWindowExA(WS_EX_TOOLWINDOW, window_class(), "", WS_POPUP, 0, 0, scene_width, scene_height,
                             nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(handle, nullptr);
    ShowWindow(handle, SW_SHOWNOACTIVATE);
  }
  void TearDown() override { DestroyWindow(handle); }

  // What the window shows, copied through GDI into a picture of our own.
  void read_back(KX_Pic<KX_Pix_A32>& shot) {
    ASSERT_TRUE(grab_window(handle, scene_width, scene_height, shot))
        << "no read-back from the window: is there a display (under Wine: Xvfb)?";
  }

  void paint_all() {
    InvalidateRect(handle, nullptr, FALSE);
    UpdateWindow(handle);
  }
};

TEST_F(Win32Window, ShowsWhatTheOffscreenWindowComposes) {
  Scene scene;
  KX_Win_Win32 window(scene_width, scene_height);
  window.hwnd(handle);
  scene.attach(&window);
  SendMessageA(handle, WM_MOUSEMOVE, 0, point(hover_x, hover_y));
  ASSERT_EQ(window.hovered, &scene.knobs[2]);

  // Both back buffers start the compared composition from the same content (an opaque
  // source lands one short only where it rises above what lies below).
  clear(window.back);
  paint_all();
  KX_Pic<KX_Pix_A32> painted;
  read_back(painted);
  clear(window.back);
  window.redraw({0, 0, scene_width, scene_height});
  KX_Pic<KX_Pix_A32> redrawn;
  read_back(redrawn);

  KX_Win_Offscreen offscreen(scene_width, scene_height);
  scene.attach(&offscreen);
  offscreen.mouse_move(hover_x, hover_y);
  ASSERT_EQ(offscreen.hovered, &scene.knobs[2]);
  clear(offscreen.back);
  offscreen.redraw_all();

  expect_same_colours(painted, offscreen.screen);
  expect_same_colours(redrawn, offscreen.screen);
  // The first cell composed (bottom left) starts from the cleared buffer: the opaque tile
  // lands one short of each nonzero byte. Tile pixel (5, 260 mod 63 = 8).
  const KX_Pix_A32 p = painted.row(260)[5];
  EXPECT_EQ(+p.red, 19);
  EXPECT_EQ(+p.green, 31);
  EXPECT_EQ(+p.blue, 25);
  // Validated by the paint: nothing left for the next one.
  EXPECT_FALSE(GetUpdateRect(handle, nullptr, FALSE));

  // The text is there, and only in its box: against the scene without it, pixels differ
  // inside the box and nowhere else (beyond the one-step rounding a changed cell leaves to
  // the next cell's start).
  scene.label.visible = false;
  clear(offscreen.back);
  offscreen.redraw_all();
  const KX_Rect box = scene.label.rect();
  int32_t inside = 0, outside = 0;
  for (int32_t y = 0; y < scene_height; ++y) {
    for (int32_t x = 0; x < scene_width; ++x) {
      const KX_Pix_A32 a = painted.row(y)[x], b = offscreen.screen.row(y)[x];
      const bool differs = std::abs(a.red - b.red) > 1 || std::abs(a.green - b.green) > 1 || std::abs(a.blue - b.blue) > 1;
      if (!differs) continue;
      const bool in_box = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
      ++(in_box ? inside : outside);
    }
  }
  EXPECT_GT(inside, 100);
  EXPECT_EQ(outside, 0);
}

TEST_F(Win32Window, PaintGivesUpAfterOneSecondWhileAnotherThreadComposes) {
  Scene scene;
  KX_Win_Win32 window(scene_width, scene_height);
  window.hwnd(handle);
  scene.attach(&window);
  paint_all();
  KX_Pic<KX_Pix_A32> before;
  read_back(before);

  scene.knobs[0].frame = 3;  // changes pixels, which a late paint would show
  HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, nullptr), done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    WaitForSingleObject(window.lock, INFINITE);
    SetEvent(taken);
    WaitForSingleObject(done, INFINITE);  // held until the paint has returned: it gave up
    ReleaseMutex(window.lock);
  });
  WaitForSingleObject(taken, INFINITE);
  const ULONGLONG start = GetTickCount64();
  paint_all();
  const ULONGLONG waited = GetTickCount64() - start;
  SetEvent(done);
  holder.join();
  CloseHandle(taken);
  CloseHandle(done);

  EXPECT_GE(waited, 900u);
  EXPECT_FALSE(GetUpdateRect(handle, nullptr, FALSE));  // validated all the same
  KX_Pic<KX_Pix_A32> after;
  read_back(after);
  expect_same_colours(after, before);
}

TEST_F(Win32Window, MouseMessagesReachTheRouting) {
  Scene scene;
  KX_Win_Win32 window(scene_width, scene_height);
  window.hwnd(handle);
  scene.attach(&window);
  KX_Wid_Knob& knob = scene.knobs[0];  // (8, 8), frame 30 of 40
  const int32_t cx = 24, cy = 24;

  // Leave tracking holds only while the pointer is over the window (the window's client
  // origin is the screen's).
  SetCursorPos(cx, cy);
  EXPECT_EQ(SendMessageA(handle, WM_MOUSEMOVE, 0, point(cx, cy)), 0);
  EXPECT_EQ(window.hovered, &knob);
  EXPECT_TRUE(window.leave_armed);
  TRACKMOUSEEVENT query{sizeof(query), TME_QUERY, nullptr, 0};
  ASSERT_TRUE(TrackMouseEvent(&query));
  EXPECT_TRUE(query.dwFlags & TME_LEAVE);
  EXPECT_EQ(query.hwndTrack, handle);

  EXPECT_EQ(SendMessageA(handle, WM_LBUTTONDOWN, MK_LBUTTON, point(cx, cy)), 0);
  EXPECT_EQ(window.captured, &knob);
  EXPECT_EQ(GetCapture(), handle);

  // Coordinates are signed: left of the window is a move to the left (26 frames down),
  // not one past the right end.
  SendMessageA(handle, WM_MOUSEMOVE, MK_LBUTTON, point(-2, cy));
  EXPECT_EQ(knob.frame.load(), 4);
  SendMessageA(handle, WM_MOUSEMOVE, MK_LBUTTON, point(cx + 5, cy - 3));
  EXPECT_EQ(knob.frame.load(), 38);

  EXPECT_EQ(SendMessageA(handle, WM_LBUTTONUP, 0, point(cx + 5, cy - 3)), 0);
  EXPECT_EQ(window.captured, nullptr);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(window.hovered, &knob);  // the release ends as a move over the knob

  EXPECT_EQ(SendMessageA(handle, WM_MOUSELEAVE, 0, 0), 0);
  EXPECT_EQ(window.hovered, nullptr);
  EXPECT_FALSE(window.leave_armed);

  // A disabled knob is hovered but not pressed; the window still takes the mouse.
  const KnobPlace& off = knob_places[3];
  SendMessageA(handle, WM_MOUSEMOVE, 0, point(off.left + 16, off.top + 16));
  SendMessageA(handle, WM_LBUTTONDOWN, MK_LBUTTON, point(off.left + 16, off.top + 16));
  EXPECT_EQ(window.captured, nullptr);
  EXPECT_EQ(GetCapture(), handle);
  SendMessageA(handle, WM_LBUTTONUP, 0, point(off.left + 16, off.top + 16));
  EXPECT_EQ(GetCapture(), nullptr);
}

// Shift held in a drag, the wheel's notches (whole ones, also from parts) and double clicks:
// as WM_LBUTTONDBLCLK where the window's class asks for it, otherwise told by the presses'
// times. The scene's knobs have no bound value: a change shows as the frame.
TEST_F(Win32Window, ShiftWheelAndDoubleClicksReachTheRouting) {
  Scene scene;
  KX_Win_Win32 window(scene_width, scene_height);
  window.hwnd(handle);
  scene.attach(&window);
  KX_Wid_Knob& knob = scene.knobs[0];  // (8, 8), frame 30 of 40
  const int32_t cx = 24, cy = 24;
  SetCursorPos(cx, cy);
  SendMessageA(handle, WM_MOUSEMOVE, 0, point(cx, cy));
  SendMessageA(handle, WM_LBUTTONDOWN, MK_LBUTTON, point(cx, cy));
  SendMessageA(handle, WM_MOUSEMOVE, MK_LBUTTON | MK_SHIFT, point(cx + 25, cy));
  EXPECT_EQ(knob.frame.load(), 32) << "25 tenths of a frame";
  SendMessageA(handle, WM_MOUSEMOVE, MK_LBUTTON, point(cx + 26, cy));
  EXPECT_EQ(knob.frame.load(), 33) << "and a whole frame";
  SendMessageA(handle, WM_LBUTTONUP, 0, point(cx + 26, cy));

  EXPECT_EQ(SendMessageA(handle, WM_MOUSEWHEEL, MAKEWPARAM(0, WHEEL_DELTA), point(cx, cy)), 0);
  EXPECT_EQ(knob.frame.load(), 34);
  SendMessageA(handle, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA / 2), point(cx, cy));
  EXPECT_EQ(knob.frame.load(), 34) << "half a notch";
  SendMessageA(handle, WM_MOUSEWHEEL, MAKEWPARAM(0, -WHEEL_DELTA / 2), point(cx, cy));
  EXPECT_EQ(knob.frame.load(), 33);

  knob.home = 12.0f;  // frame 4 of the range 0 to 100
  SendMessageA(handle, WM_LBUTTONDOWN, MK_LBUTTON, point(cx, cy));
  SendMessageA(handle, WM_LBUTTONUP, 0, point(cx, cy));
  SendMessageA(handle, WM_LBUTTONDBLCLK, MK_LBUTTON, point(cx, cy));
  SendMessageA(handle, WM_LBUTTONUP, 0, point(cx, cy));
  EXPECT_EQ(knob.frame.load(), 4);

  const auto two_clicks = [&](DWORD pause_ms) {
    knob.frame = 20;
    for (int i = 0; i < 2; ++i) {
      if (i) Sleep(pause_ms);
      PostMessageA(handle, WM_LBUTTONDOWN, MK_LBUTTON, point(cx, cy));
      PostMessageA(handle, WM_LBUTTONUP, 0, point(cx, cy));
      MSG m;
      while (PeekMessageA(&m, handle, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    return knob.frame.load();
  };
  EXPECT_EQ(two_clicks(GetDoubleClickTime() + 200), 20) << "too slow for a double click";
  EXPECT_EQ(two_clicks(0), 4);
}

TEST_F(Win32Window, AnswersItsMessagesAndPassesTheOthersOn) {
  auto window = std::make_unique<KX_Win_Win32>(scene_width, scene_height);
  EXPECT_EQ(window->hwnd(handle), handle);
  EXPECT_EQ(window->hwnd(handle), handle);  // binding it again keeps the first binding
  EXPECT_EQ(window->previous, &original_procedure);
  EXPECT_EQ(procedure_of(handle), &KX_Win_Win32::procedure);
  EXPECT_EQ(KX_Win_Win32::find(handle), window.get());
  EXPECT_NE(window->back.dc, nullptr);

  EXPECT_EQ(SendMessageA(handle, WM_ERASEBKGND, 0, 0), 1);
  seen = {};
  EXPECT_EQ(SendMessageA(handle, WM_APP, 5, -6), original_answer);
  EXPECT_EQ(seen.message, static_cast<UINT>(WM_APP));
  EXPECT_EQ(seen.wparam, 5u);
  EXPECT_EQ(seen.lparam, -6);

  EXPECT_EQ(SendMessageA(handle, WM_CLOSE, 0, 0), 0);
  EXPECT_TRUE(IsWindow(handle));  // only asks the loop to end
  MSG quit{};
  ASSERT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(quit.wParam, 0u);

  // A handle that no window object knows: answered with 0, not passed on.
  HWND stranger = CreateWindowExA(WS_EX_TOOLWINDOW, window_class(), "", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
  seen = {};
  EXPECT_EQ(KX_Win_Win32::procedure(stranger, WM_APP, 1, 2), 0);
  EXPECT_EQ(KX_Win_Win32::procedure(stranger, WM_LBUTTONDOWN, MK_LBUTTON, point(1, 1)), 0);
  EXPECT_EQ(seen.message, 0u);
  EXPECT_EQ(GetCapture(), nullptr);
  DestroyWindow(stranger);

  EXPECT_EQ(window->hwnd(nullptr), nullptr);
  EXPECT_EQ(procedure_of(handle), &original_procedure);
  EXPECT_EQ(window->back.dc, nullptr);
  EXPECT_EQ(SendMessageA(handle, WM_ERASEBKGND, 0, 0), original_erase);
  EXPECT_EQ(KX_Win_Win32::find(handle), nullptr);

  // Destroying a bound window gives the handle back as well.
  window->hwnd(handle);
  window.reset();
  EXPECT_EQ(procedure_of(handle), &original_procedure);
  EXPECT_EQ(KX_Win_Win32::find(handle), nullptr);
}

TEST(Win32Picture, ResizeMakesATopDownDibSectionThatGdiDrawsInto) {
  KX_Pic<KX_Pix_A32> pic;
  pic.resize(5, 3);
  EXPECT_EQ(pic.info.header.biSize, 40u);
  EXPECT_EQ(pic.info.header.biWidth, 5);
  EXPECT_EQ(pic.info.header.biHeight, -3);
  EXPECT_EQ(pic.info.header.biPlanes, 1);
  EXPECT_EQ(pic.info.header.biBitCount, 32);
  EXPECT_EQ(pic.info.header.biCompression, static_cast<DWORD>(BI_RGB));
  DIBSECTION dib{};
  ASSERT_EQ(GetObjectA(pic.bitmap, sizeof(dib), &dib), static_cast<int>(sizeof(dib)));
  EXPECT_EQ(dib.dsBm.bmBits, pic.pixels);
  EXPECT_EQ(pic.width, 5);
  EXPECT_EQ(pic.height, 3);

  ASSERT_NE(pic.make_dc(nullptr), nullptr);
  SetPixel(pic.dc, 1, 2, RGB(10, 20, 30));
  GdiFlush();
  const KX_Pix_A32 p = pic.row(2)[1];  // row 2 from the top, blue first
  EXPECT_EQ(+p.blue, 30);
  EXPECT_EQ(+p.green, 20);
  EXPECT_EQ(+p.red, 10);
  EXPECT_EQ(+pic.row(0)[1].red, 0);

  // A DC that held the old bitmap draws into the new one; the old one is gone.
  HBITMAP old = pic.bitmap;
  pic.resize(7, 4);
  EXPECT_EQ(GetCurrentObject(pic.dc, OBJ_BITMAP), pic.bitmap);
  EXPECT_EQ(GetObjectType(old), 0u);
  SetPixel(pic.dc, 6, 3, RGB(1, 2, 3));
  GdiFlush();
  EXPECT_EQ(+pic.row(3)[6].blue, 3);

  // No section can be made: an empty picture, and the DC lets go of the old bitmap.
  old = pic.bitmap;
  pic.resize(-1, 4);
  EXPECT_EQ(pic.pixels, nullptr);
  EXPECT_EQ(pic.width, 0);
  EXPECT_EQ(pic.height, 0);
  EXPECT_EQ(GetObjectType(old), 0u);
  EXPECT_NE(GetCurrentObject(pic.dc, OBJ_BITMAP), old);
}

}  // namespace

// The plugin's editor in a window this host makes, on a display (under Wine: a virtual X
// server): what the window shows, the meters that the window's own thread paints after the
// audio has moved them, a knob dragged by posted mouse messages, and opening and closing while
// the audio thread runs, down to the window handles and GDI objects.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "KX/Soundpipe.h"
#include "application/KX_Application.h"
#include "editor_comparison.h"
#include "vst_host.h"
#include "window_grab.h"

namespace {

using namespace kx_vst;

constexpr int32_t kWidth = 858, kHeight = 280;

LRESULT CALLBACK host_procedure(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(h, message, wparam, lparam);
}

// The window a host gives the editor: a borderless top-level window, larger than the editor
// and away from the origin until the editor places and sizes it.
struct Host_window {
  HWND handle = nullptr;

  Host_window() {
    static const char* name = [] {
      WNDCLASSA wc{};
      wc.lpfnWndProc = host_procedure;
      wc.hInstance = GetModuleHandleA(nullptr);
      wc.lpszClassName = "TesselTestHost";
      RegisterClassA(&wc);
      return wc.lpszClassName;
    }();
    handle = CreateWindowExA(WS_EX_TOOLWINDOW, name, "host", WS_POPUP, 0, 0, 1000, 400, nullptr, nullptr,
                             GetModuleHandleA(nullptr), nullptr);
    ShowWindow(handle, SW_SHOWNOACTIVATE);
  }
  ~Host_window() { DestroyWindow(handle); }

  WNDPROC procedure() const { return reinterpret_cast<WNDPROC>(GetWindowLongPtrA(handle, GWLP_WNDPROC)); }
};

// Delivers the posted and queued messages (the paint messages among them).
void pump() {
  MSG m;
  for (int round = 0; round < 3; ++round) {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    Sleep(10);
  }
}

// Delivers messages for `ms` milliseconds: the editor's timer fires within them.
void pump_for(DWORD ms) {
  const DWORD start = GetTickCount();
  MSG m;
  while (GetTickCount() - start < ms) {
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    Sleep(5);
  }
}

LPARAM point(int32_t x, int32_t y) {
  return static_cast<LPARAM>(static_cast<uint16_t>(x) | static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
}

// GDI objects of this process: GetGuiResources where it is implemented. Wine answers 0 (it
// does not implement it); there every handle index is probed for a live object.
int32_t gdi_objects() {
  if (DWORD n = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)) return static_cast<int32_t>(n);
  int32_t count = 0;
  for (uintptr_t i = 1; i < 0x10000; ++i)
    if (GetObjectType(reinterpret_cast<HGDIOBJ>(i))) ++count;
  return count;
}

BOOL CALLBACK count_window(HWND h, LPARAM counter) {
  DWORD process = 0;
  GetWindowThreadProcessId(h, &process);
  if (process == GetCurrentProcessId()) {
    ++*reinterpret_cast<int32_t*>(counter);
    EnumChildWindows(h, count_window, counter);
  }
  return TRUE;
}

int32_t windows_of_process() {
  int32_t count = 0;
  EnumWindows(count_window, reinterpret_cast<LPARAM>(&count));
  return count;
}

struct Editor : ::testing::Test {
  Vst_Module module;
  void SetUp() override { ASSERT_TRUE(module.loaded()) << "cannot load " << Vst_Module::path; }
};

TEST_F(Editor, OpensInTheHostWindowAndShowsWhatTheOffscreenEditorComposes) {
  Vst_Instance v(module);
  ASSERT_NE(v.effect, nullptr);
  v.start(48000);
  Host_window host;
  const WNDPROC original = host.procedure();
  ERect* rect = nullptr;
  ASSERT_EQ(v.dispatch(op_edit_get_rect, 0, 0, &rect), 1);  // before any open: 858 x 280
  EXPECT_EQ(rect->right - rect->left, kWidth);
  EXPECT_EQ(rect->bottom - rect->top, kHeight);
  ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, host.handle), 1);
  RECT placed;
  GetWindowRect(host.handle, &placed);
  EXPECT_EQ(placed.right - placed.left, kWidth);
  EXPECT_EQ(placed.bottom - placed.top, kHeight);
  EXPECT_NE(host.procedure(), original);
  pump();
  KX_Pic<KX_Pix_A32> shown;
  EXPECT_TRUE(grab_window(host.handle, kWidth, kHeight, shown));

  // The same editor, composed off screen by the application in this program.
  const Editor_comparison c = compare_with_offscreen_editor(shown);
  std::printf("editor pixels: %d of %d differ, %d by more than one step\n", c.differing, c.pixels,
              c.beyond_rounding);
  // Each cell's composition starts from the last one's back buffer: an opaque background can
  // land one step apart where the two windows composed other pieces before.
  EXPECT_EQ(c.beyond_rounding, 0);

  v.dispatch(op_edit_close);
  EXPECT_EQ(host.procedure(), original);
}

// The audio only publishes the meters' levels; the editor's window paints them on its own
// thread, from its timer or at the host's idle call, and then shows what the application
// shows off screen after the same audio: the meters painted later look as if painted at once.
TEST_F(Editor, MetersMovedByTheAudioArePaintedByTheWindowsTimerOrAtIdle) {
  constexpr int32_t kCut = 512;
  const std::vector<float> in = guitar_phrase(kCut * 120);
  const auto played = [&](KX_Application& app) {
    app.sampleRate = 48000;  // as the host's start: rate, then open
    app.setSampleRate();
    app.soundpipe->reset_all();
    std::vector<float> l(kCut), r(kCut);
    for (size_t at = 0; at < in.size(); at += kCut) app.process(in.data() + at, l.data(), r.data(), kCut);
    app.paintMeters();
  };
  for (const bool idle : {false, true}) {
    Vst_Instance v(module);
    ASSERT_NE(v.effect, nullptr);
    v.start(48000);
    Host_window host;
    ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, host.handle), 1);
    pump();
    std::vector<float> l, r;
    v.render(in, l, r, kCut);  // no message is delivered meanwhile: nothing paints
    if (idle)
      v.dispatch(op_edit_idle);
    else
      pump_for(300);
    KX_Pic<KX_Pix_A32> shown;
    ASSERT_TRUE(grab_window(host.handle, kWidth, kHeight, shown));
    const Editor_comparison c = compare_with_offscreen_editor(shown, 0, played);
    const Editor_comparison still = compare_with_offscreen_editor(shown);
    std::printf("%s: %d pixels beyond rounding of the editor after the audio, %d of the one before it\n",
                idle ? "idle call" : "timer", c.beyond_rounding, still.beyond_rounding);
    EXPECT_EQ(c.beyond_rounding, 0) << (idle ? "idle call" : "timer");
    EXPECT_GT(still.beyond_rounding, 0) << "the meters did not move";
    v.dispatch(op_edit_close);
  }
}

// The window's thread composes the whole editor again and again (as a host that repaints
// without pause) while the audio thread runs calls of 64 frames at the pace of the audio: no
// call waits for the window.
TEST_F(Editor, AudioCallsRunOnWhileTheWindowRepaintsWithoutPause) {
  using Clock = std::chrono::steady_clock;
  constexpr int32_t kFrames = 64, kCalls = 1500;
  constexpr double kBudget = kFrames / 48000.0, kMargin = 0.1;  // generous: the machine may be loaded
  Vst_Instance v(module);
  ASSERT_NE(v.effect, nullptr);
  v.start(48000);
  Host_window host;
  ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, host.handle), 1);
  pump();
  std::atomic<bool> done{false};
  double longest = 0.0;
  int32_t late = 0;
  std::thread audio([&] {
    const std::vector<float> in = guitar_phrase(kFrames * kCalls);
    std::vector<float> l(kFrames), r(kFrames);
    float* outs[2] = {l.data(), r.data()};
    const Clock::time_point start = Clock::now();
    for (int32_t c = 0; c < kCalls; ++c) {
      std::this_thread::sleep_until(start + std::chrono::duration<double>(c * kBudget));
      float* ins[1] = {const_cast<float*>(in.data()) + c * kFrames};
      const Clock::time_point t = Clock::now();
      v.effect->processReplacing(v.effect, ins, outs, kFrames);
      const double took = std::chrono::duration<double>(Clock::now() - t).count();
      longest = std::max(longest, took);
      late += took > kBudget;
    }
    done = true;
  });
  int32_t repaints = 0;
  for (MSG m; !done.load(); ++repaints) {
    RedrawWindow(host.handle, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  }
  audio.join();
  std::printf("window repainting (%d whole repaints): longest of %d calls %.2f ms (budget %.2f ms), %d late\n",
              repaints, kCalls, 1e3 * longest, 1e3 * kBudget, late);
  EXPECT_LT(longest, kBudget + kMargin);
  v.dispatch(op_edit_close);
}

TEST_F(Editor, DraggingAKnobChangesItsParameter) {
  Vst_Instance v(module);
  ASSERT_NE(v.effect, nullptr);
  v.start(48000);
  Host_window host;
  ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, host.handle), 1);
  pump();
  // "Split frequency": the limiter panel's knob at 170, 180, 32 x 32; a drag of 10 pixels to
  // the right moves it 10 of its 100 positions.
  const float before = v.get(1);
  const int32_t position = static_cast<int32_t>(99.0 * before);
  PostMessageA(host.handle, WM_MOUSEMOVE, 0, point(186, 196));
  PostMessageA(host.handle, WM_LBUTTONDOWN, MK_LBUTTON, point(186, 196));
  PostMessageA(host.handle, WM_MOUSEMOVE, MK_LBUTTON, point(191, 196));
  PostMessageA(host.handle, WM_MOUSEMOVE, MK_LBUTTON, point(196, 196));
  PostMessageA(host.handle, WM_LBUTTONUP, 0, point(196, 196));
  pump();
  EXPECT_NEAR(v.get(1), (position + 10) / 99.0, 1e-5) << "from " << before;
  // The knob's own change marks the preset as changed, as every edit does.
  EXPECT_EQ(v.text(op_get_param_display, 44, param_text_size).text, "Yes");
  v.dispatch(op_edit_close);
}

TEST_F(Editor, OpensAndClosesWhileMetersRepaintAndIsDestroyedOpen) {
  Host_window host;
  const WNDPROC original = host.procedure();
  pump();
  const int32_t gdi_before = gdi_objects(), windows_before = windows_of_process();
  int32_t gdi_open = 0;
  {
    Vst_Instance v(module);
    ASSERT_NE(v.effect, nullptr);
    v.start(48000);
    Vst_Audio_Thread audio(v);  // each call publishes a meter
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, host.handle), 1);
      pump();
      v.dispatch(op_edit_close);
      EXPECT_EQ(host.procedure(), original) << "after close " << i;
    }
    ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, host.handle), 1);
    pump();
    gdi_open = gdi_objects();
    audio.stop();
    EXPECT_GT(audio.calls(), 100);
    EXPECT_NE(host.procedure(), original);
    v.close();  // with the editor still open
  }
  EXPECT_EQ(host.procedure(), original);
  pump();
  const int32_t gdi_after = gdi_objects(), windows_after = windows_of_process();
  std::printf("GDI objects %d before, %d open, %d after; windows %d before, %d after\n", gdi_before, gdi_open,
              gdi_after, windows_before, windows_after);
  EXPECT_GT(gdi_open, gdi_before);  // the count sees the editor's objects
  EXPECT_EQ(gdi_after, gdi_before);
  EXPECT_EQ(windows_after, windows_before);
}

}  // namespace

// The plugin's editor in a window of this host's on a virtual X server: what the editor's
// child shows, a knob dragged and the preset buttons' file dialog driven by pointer input
// posted as a user's (with stand-ins for the desktop's chooser), opening and closing while the
// audio thread runs down to the descriptors, threads and shared memory of the process, and a
// host that destroys its window with the editor open.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "editor_comparison.h"
#include "KX/Dlg.h"
#include "KX/Win/Offscreen.h"
#include "application/KX_Application.h"
#include "fake_dialog.h"
#include "gui_scene.h"
#include "vst_host.h"
#include "x11_host.h"

namespace {

using namespace kx_vst;
using gui_scene::colour_differences;

constexpr int32_t kWidth = 858, kHeight = 280;

// The same editor composed off screen by the application in this program.
struct Reference_editor : Offscreen_editor {
  // As the plugin maps a host's value.
  void set(int32_t index, float x) {
    app.params[index].setNormalized(x);
    app.params[index].apply(&app);
    window.redraw_all();
  }
};

// The host's window, its instance and the editor's child in it.
struct Editor : ::testing::Test {
  Vst_Module module;
  X11_Host host;
  KX_Pic<KX_Pix_A32> shown;

  void SetUp() override {
    ASSERT_TRUE(module.loaded()) << "cannot load " << Vst_Module::path;
    ASSERT_TRUE(host.ready()) << "no X display: run under xvfb-run";
  }

  Window child() {
    const std::vector<Window> c = host.children();
    return c.size() == 1 ? c[0] : 0;
  }
  bool no_child() {
    return wait_until([&] { return host.children().empty(); });
  }

  // Waits until the child in `in` shows the composition, within one step of each colour (each
  // cell's composition starts from what the last one left in the back buffer).
  bool shows(const KX_Picture& composed) { return shows_in(host, composed); }
  bool shows_in(X11_Host& in, const KX_Picture& composed) {
    int32_t differing = -1, beyond = -1;
    const bool same = wait_until([&] {
      const std::vector<Window> c = in.children();
      if (c.size() != 1 || !in.grab(c[0], kWidth, kHeight, shown)) return false;
      differing = colour_differences(shown, composed).count;
      beyond = colour_differences(shown, composed, 1).count;
      return beyond == 0;
    });
    std::printf("editor pixels: %d of %d differ, %d by more than one step\n", differing, kWidth * kHeight, beyond);
    return same;
  }

  // Whether the button under x, y shows unlit as composed off screen: hovered or not, as
  // the release of the click that opened its dialog came before the dialog's end or during it.
  std::function<bool()> unlit_under(int32_t x, int32_t y) {
    auto reference = std::make_shared<Reference_editor>();
    KX_Win_Offscreen& composed = reference->window;
    composed.mouse_move(x, y);
    const KX_Rect r = composed.hovered.load()->rect();
    auto part = [r](const KX_Picture& from, KX_Pic<KX_Pix_A32>& to) {
      to.resize(r.right - r.left, r.bottom - r.top);
      for (int32_t row = r.top; row < r.bottom; ++row) std::copy_n(from.row(row) + r.left, to.width, to.row(row - r.top));
    };
    auto hovered = std::make_shared<KX_Pic<KX_Pix_A32>>(), plain = std::make_shared<KX_Pic<KX_Pix_A32>>();
    part(composed.screen, *hovered);
    composed.mouse_leave();
    part(composed.screen, *plain);
    return [this, part, hovered, plain] {
      KX_Pic<KX_Pix_A32> seen;
      if (!host.grab(child(), kWidth, kHeight, shown)) return false;
      part(shown, seen);
      return colour_differences(seen, *hovered, 1).count == 0 || colour_differences(seen, *plain, 1).count == 0;
    };
  }

  // A drag of the "Split frequency" knob (the limiter panel's at 170, 180, 32 x 32) by
  // `pixels` to the right, and the host's value it must end on.
  float drag_split_frequency(Vst_Instance& v, int32_t pixels) {
    const int32_t position = static_cast<int32_t>(99.0 * v.get(1));
    host.move(186, 196);
    host.press();
    host.move(186 + pixels / 2, 196);
    host.move(186 + pixels, 196);
    host.release();
    return static_cast<float>(std::min(position + pixels, 99) / 99.0);
  }
};

TEST_F(Editor, OpensInAChildOfTheHostWindowAndShowsWhatTheOffscreenEditorComposes) {
  Vst_Instance v(module);
  ASSERT_NE(v.effect, nullptr);
  v.start(48000);
  EXPECT_EQ(v.effect->flags, 0x11);
  ERect* rect = nullptr;
  ASSERT_EQ(v.dispatch(op_edit_get_rect, 0, 0, &rect), 1);  // before any open: 858 x 280
  EXPECT_EQ(rect->right - rect->left, kWidth);
  EXPECT_EQ(rect->bottom - rect->top, kHeight);
  ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, host.handle()), 1);
  ASSERT_NE(child(), 0u);
  XWindowAttributes a{};
  ASSERT_TRUE(XGetWindowAttributes(host.display, child(), &a));
  EXPECT_EQ(a.width, kWidth);
  EXPECT_EQ(a.height, kHeight);

  Reference_editor reference;
  EXPECT_TRUE(shows(reference.window.screen));
  // A host's value set on its own thread is painted by the editor's.
  v.set(1, 0.123f);
  reference.set(1, 0.123f);
  EXPECT_TRUE(shows(reference.window.screen));

  v.dispatch(op_edit_close);
  EXPECT_TRUE(no_child());
  // Opened again, with a value changed while it was closed.
  v.set(24, 0.9f);
  reference.set(24, 0.9f);
  ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, host.handle()), 1);
  EXPECT_TRUE(shows(reference.window.screen));
  v.dispatch(op_edit_close);
}

TEST_F(Editor, DraggingAKnobChangesItsParameter) {
  Vst_Instance v(module);
  ASSERT_NE(v.effect, nullptr);
  v.start(48000);
  ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, host.handle()), 1);
  const float before = v.get(1);
  const float expected = drag_split_frequency(v, 10);
  EXPECT_TRUE(wait_until([&] { return std::abs(v.get(1) - expected) < 1e-5f; })) << "from " << before << " to " << v.get(1);
  // The knob's own change marks the preset as changed, as every edit does.
  EXPECT_EQ(v.text(op_get_param_display, 44, param_text_size).text, "Yes");
  v.dispatch(op_edit_close);
}

// What the plugin writes to its standard error (its message box on Linux) while it lives.
class Captured_errors {
 public:
  Captured_errors() {
    const int fd = mkstemp(name_);
    dup2(fd, 2);
    ::close(fd);
  }
  ~Captured_errors() {
    dup2(saved_, 2);
    ::close(saved_);
    unlink(name_);
  }
  Captured_errors(const Captured_errors&) = delete;
  Captured_errors& operator=(const Captured_errors&) = delete;
  std::string text() const {
    std::ifstream in(name_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  char name_[32] = "/tmp/tessel-stderr-XXXXXX";
  int saved_ = dup(2);
};

TEST_F(Editor, PresetButtonsAskTheDesktopsChooser) {
  Fake_dialog fake({"zenity"}, Fake_dialog::Act::hold);
  fake.go();  // held only where said
  Vst_Instance v(module);
  ASSERT_NE(v.effect, nullptr);
  v.start(48000);
  ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, host.handle()), 1);
  // The preset panel's "load" and "save" buttons, 40 x 24 at 760, 21 and 800, 21.
  const auto load = [&] { host.click(780, 33); };
  const auto save = [&] { host.click(820, 33); };
  const std::string stem = fake.folder + "/lead", file = stem + ".zorv";

  // Save under a name without extension: the file gets the presets' own.
  fake.answer(stem + "\n", 0);
  save();
  ASSERT_TRUE(wait_until([&] {
    std::error_code e;
    return std::filesystem::file_size(file, e) == 212;
  }));
  std::vector<std::string> asked = fake.arguments("zenity");
  EXPECT_NE(std::find(asked.begin(), asked.end(), "--save"), asked.end());
  const float saved = v.get(1);

  // Loading it brings the saved value back; the dialog starts from the file.
  v.set(1, saved > 0.5f ? 0.1f : 0.9f);
  fake.answer(file + "\n", 0);
  load();
  EXPECT_TRUE(wait_until([&] { return v.get(1) == saved; })) << v.get(1);
  asked = fake.arguments("zenity");
  EXPECT_EQ(std::find(asked.begin(), asked.end(), "--save"), asked.end());
  EXPECT_NE(std::find(asked.begin(), asked.end(), "--filename=" + file), asked.end());

  // Cancelled: nothing loaded, nothing saved. The editor takes no input while a dialog
  // runs: each click waits for the last one's dialog to be over, which its button shows (lit
  // while it runs, unlit after).
  v.set(7, 0.25f);
  const float knee = v.get(7);
  const auto cancelled = [&](int32_t x, const auto& click) {
    const std::function<bool()> unlit = unlit_under(x, 33);
    fake.forget();
    fake.answer("", 1);
    click();
    EXPECT_TRUE(wait_until([&] { return fake.started() != 0 && !unlit(); }));
    v.set(13, 0.5f);  // the host is not kept waiting by the dialog
    EXPECT_EQ(v.get(13), 0.5f);
    fake.go();
    EXPECT_TRUE(wait_until(unlit));
  };
  cancelled(780, load);
  cancelled(820, save);
  const float dragged = drag_split_frequency(v, 5);
  EXPECT_TRUE(wait_until([&] { return std::abs(v.get(1) - dragged) < 1e-5f; })) << v.get(1) << " not " << dragged;
  EXPECT_EQ(v.get(7), knee);
  std::set<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(fake.folder)) files.insert(e.path().filename());
  EXPECT_EQ(files, (std::set<std::string>{"zenity", "answer", "status", "args.zenity", "pid", "go", "lead.zorv"}));

  // A file that cannot be written, and no chooser at all: the user is told.
  struct Row {
    const char* path;  // PATH while the button is clicked
    bool writing;
    const char* message;
  } rows[] = {
      {nullptr, true, "Cannot open preset file."},
      {"/nonexistent", false, KX_Dlg_Desktop::missing},
  };
  for (const Row& row : rows) {
    Captured_errors errors;
    if (row.path) fake.keep("PATH", row.path);
    fake.answer(fake.folder + "/missing/lead\n", 0);
    row.writing ? save() : load();
    EXPECT_TRUE(wait_until([&] { return errors.text().find(row.message) != std::string::npos; })) << errors.text();
  }
  EXPECT_FALSE(std::filesystem::exists(fake.folder + "/missing"));
  v.dispatch(op_edit_close);
}

// What the process holds that an editor's open could leak.
struct Held {
  int32_t descriptors = 0, threads = 0, shared_segments = 0;
  bool operator==(const Held&) const = default;
};
Held held() {
  Held h;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) h.descriptors += !e.path().empty();
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) h.threads += !e.path().empty();
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) h.shared_segments += line.find("SYSV") != std::string::npos;
  return h;
}
std::ostream& operator<<(std::ostream& o, const Held& h) {
  return o << h.descriptors << " descriptors, " << h.threads << " threads, " << h.shared_segments << " segments";
}

TEST_F(Editor, OpensAndClosesWhileTheAudioThreadRunsAndIsDestroyedOpen) {
  const Held before = held();
  double slowest = 0;
  {
    Vst_Instance v(module);
    ASSERT_NE(v.effect, nullptr);
    v.start(48000);
    Vst_Audio_Thread audio(v);  // each call publishes a meter
    const auto timed = [&](auto call) {
      const auto start = std::chrono::steady_clock::now();
      call();
      slowest = std::max(slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    };
    for (int i = 0; i < 100; ++i) {
      timed([&] { ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, host.handle()), 1) << "open " << i; });
      timed([&] { v.dispatch(op_edit_close); });
    }
    ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, host.handle()), 1);
    EXPECT_TRUE(wait_until([&] { return host.grab(child(), kWidth, kHeight, shown); }));
    const Held open = held();
    EXPECT_EQ(open.threads, before.threads + 2);  // the audio thread and the editor's
    audio.stop();
    EXPECT_GT(audio.calls(), 100);
    v.close();  // with the editor still open
  }
  EXPECT_TRUE(no_child());
  // A joined thread leaves /proc/self/task a moment after the join returns (later still under
  // load or an emulator): what is held is read once it has settled, or after five seconds.
  Held after = held();
  wait_until([&] { return (after = held()) == before; }, 5.0);
  std::printf("slowest open or close: %.1f ms; before %d descriptors, after %d\n", 1000 * slowest,
              before.descriptors, after.descriptors);
  EXPECT_EQ(after, before);
  EXPECT_LT(slowest, 2.0);  // the host's thread waits only for the window to be made
}

TEST_F(Editor, HostDestroyingItsWindowWithTheEditorOpenEndsNothing) {
  Vst_Instance v(module);
  ASSERT_NE(v.effect, nullptr);
  v.start(48000);
  ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, host.handle()), 1);
  Reference_editor reference;
  ASSERT_TRUE(shows(reference.window.screen));
  host.destroy();
  // The host goes on changing values (and the editor on painting them) with the window gone.
  for (int i = 0; i < 20; ++i) {
    v.set(1, static_cast<float>(i) / 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  v.dispatch(op_edit_close);

  X11_Host next;
  ASSERT_TRUE(next.ready());
  ASSERT_EQ(v.dispatch(op_edit_open, 0, 0, next.handle()), 1);
  reference.set(1, 19.0f / 20);
  EXPECT_TRUE(shows_in(next, reference.window.screen));
}

}  // namespace

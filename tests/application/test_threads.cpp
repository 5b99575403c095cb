// The amplifier on several threads at once: the audio thread never waits for the editor's
// window, meters painted whenever the interface gets to them look as if painted after every
// call, and parameter changes from several threads give what the same changes give one at a
// time. The ThreadSanitizer build runs these too.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "KX/Win/Offscreen.h"
#include "KX_Phrase.h"
#include "app_fixture.h"

namespace {

using App = KX_Application;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A built amplifier at 48 kHz with its editor on an off-screen window.
struct Amp_editor {
  KX_Application app;
  KX_Win_Offscreen window{858, 280};

  Amp_editor() {
    app.presetWait = false;
    app.build();
    app.sampleRate = 48000;
    app.setSampleRate();
    app.attachEditor(&window);
    window.redraw_all();
  }
  ~Amp_editor() { app.detachEditor(); }

  // As a host sets a parameter: the normalised value stored, then applied.
  void set(int32_t index, double x) {
    App::Param& p = app.params[index];
    p.setNormalized(x);
    p.apply(&app);
  }
  // The next in.size() samples of the phrase through the amplifier, in one call.
  void play(KX_Phrase& phrase, std::vector<float>& in, std::vector<float>& l, std::vector<float>& r) {
    phrase.render(in.data(), static_cast<int32_t>(in.size()));
    app.process(in.data(), l.data(), r.data(), static_cast<int32_t>(in.size()));
  }
};

bool same_pixels(const KX_Picture& a, const KX_Picture& b) {
  return a.width == b.width && a.height == b.height &&
         std::memcmp(a.pixels, b.pixels, sizeof(KX_Pix_A32) * a.width * a.height) == 0;
}

// The largest difference of a colour byte between two pictures of one size.
int32_t largest_step(const KX_Picture& a, const KX_Picture& b) {
  int32_t step = 0;
  for (int32_t y = 0; y < a.height; ++y)
    for (int32_t x = 0; x < a.width; ++x) {
      const KX_Pix_A32 p = a.row(y)[x], q = b.row(y)[x];
      step = std::max({step, std::abs(p.red - q.red), std::abs(p.green - q.green), std::abs(p.blue - q.blue)});
    }
  return step;
}

// The name of the buffer of app whose address a setting's word is, or "".
std::string buffer_named(KX_Application& app, const std::string& word) {
  for (int32_t b = 0; b < App::kBuffers; ++b) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(app.buffers[b])));
    if (word == text) return App::bufferName(static_cast<App::Buffer>(b));
  }
  return "";
}

// The block settings in which two amplifiers differ; a setting that names a buffer names the
// same buffer of each.
std::vector<std::string> differing_settings(KX_Application& a, KX_Application& b) {
  const std::map<std::string, std::string> of_a = settings(a), of_b = settings(b);
  std::vector<std::string> keys;
  for (const auto& [key, value] : of_a) {
    const auto other = of_b.find(key);
    if (other == of_b.end()) {
      keys.push_back(key);
    } else if (other->second != value) {
      const std::string name = buffer_named(a, value);
      if (name.empty() || name != buffer_named(b, other->second)) keys.push_back(key);
    }
  }
  return keys;
}

struct Threads_test : ::testing::Test {
  Report_capture reports;
  Amp_editor amp;
  KX_Application& app = amp.app;
  KX_Win_Offscreen& window = amp.window;

  // Runs `calls` process calls of `frames` frames at 48 kHz, back to back or at the pace of
  // the audio: the longest call in seconds and the calls that took longer than their frames
  // last.
  struct Timing {
    double longest = 0.0;
    int32_t late = 0;
  };
  enum class Pace : bool { back_to_back, audio };
  Timing time_calls(int32_t calls, int32_t frames, Pace pace) {
    std::vector<float> in(static_cast<size_t>(frames), 0.25f), l(in.size()), r(in.size());
    Timing timing;
    const Clock::time_point start = Clock::now();
    for (int32_t c = 0; c < calls; ++c) {
      if (pace == Pace::audio)
        std::this_thread::sleep_until(start + std::chrono::duration<double>(c * frames / 48000.0));
      const Clock::time_point t = Clock::now();
      app.process(in.data(), l.data(), r.data(), frames);
      const double took = seconds_since(t);
      timing.longest = std::max(timing.longest, took);
      timing.late += took > frames / 48000.0;
    }
    return timing;
  }
};

// --- the audio thread never waits ---

// A call may overrun its budget by this much on a loaded machine, and no more: far below the
// second that the window's lock is held.
constexpr double kMargin = 0.1;

TEST_F(Threads_test, ProcessRunsOnWhileAnotherThreadHoldsTheWindowLockForASecond) {
  constexpr int32_t kFrames = 256;
  const double budget = kFrames / 48000.0;
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    window.lock_cells();
    held = true;
    const Clock::time_point t = Clock::now();
    while (seconds_since(t) < 1.0 || !done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    window.unlock_cells();
  });
  while (!held.load()) std::this_thread::yield();
  const Timing timing = time_calls(100, kFrames, Pace::back_to_back);
  done = true;
  holder.join();
  std::printf("window lock held for a second: longest of 100 calls %.2f ms (budget %.2f ms), %d late\n",
              1e3 * timing.longest, 1e3 * budget, timing.late);
  EXPECT_LT(timing.longest, budget + kMargin);
}

// The interface's thread paints the meters and composes the whole editor again and again
// while the audio thread runs calls of 64 frames at the pace of the audio.
TEST_F(Threads_test, ProcessRunsOnWhileTheInterfaceRepaintsWithoutPause) {
  constexpr int32_t kFrames = 64, kCalls = 1500;
  const double budget = kFrames / 48000.0;
  std::atomic<bool> done{false};
  std::atomic<int64_t> repaints{0};
  std::thread painter([&] {
    while (!done.load()) {
      app.paintMeters();
      window.redraw_all();
      repaints.fetch_add(1);
    }
  });
  const Timing timing = time_calls(kCalls, kFrames, Pace::audio);
  done = true;
  painter.join();
  std::printf("interface repainting (%lld whole repaints): longest of %d calls %.2f ms (budget %.2f ms), %d late\n",
              static_cast<long long>(repaints.load()), kCalls, 1e3 * timing.longest, 1e3 * budget,
              timing.late);
  EXPECT_LT(timing.longest, budget + kMargin);
}

// --- meters painted later ---

// A bar's picture depends on its last level alone: the editor that paints the meters only now
// and then, and once at the end, shows what the editor painted after every call shows, on its
// screen as in every meter's picture.
TEST(Meters, PaintedNowAndThenShowWhatPaintingAfterEveryCallShows) {
  Report_capture reports;
  Amp_editor every, seldom;
  KX_Phrase phrases[2] = {KX_Phrase(48000), KX_Phrase(48000)};
  std::vector<float> in(200), l(200), r(200);
  for (int32_t call = 0; call < 600; ++call) {
    every.play(phrases[0], in, l, r);
    every.app.paintMeters();
    seldom.play(phrases[1], in, l, r);
    if (call % 7 == 3) seldom.app.paintMeters();
  }
  seldom.app.paintMeters();
  for (int32_t m = 0; m < 4; ++m) {
    EXPECT_TRUE(same_pixels(seldom.app.meters[m]->picture, every.app.meters[m]->picture)) << "meter " << m;
    EXPECT_EQ(seldom.app.meterLines[2 * m].level, every.app.meterLines[2 * m].level) << "meter " << m;
  }
  EXPECT_TRUE(same_pixels(seldom.window.screen, every.window.screen));
  // The meters moved, and each repaint reached the screen: composing the whole window anew
  // changes nothing beyond the rounding of a piece composed after other pieces.
  EXPECT_GT(every.app.meterLines[6].level, 0.0f);
  KX_Pic<KX_Pix_A32> shown;
  shown.resize(every.window.width, every.window.height);
  std::memcpy(shown.pixels, every.window.screen.pixels, sizeof(KX_Pix_A32) * shown.width * shown.height);
  every.window.redraw_all();
  EXPECT_LE(largest_step(shown, every.window.screen), 1);
}

// --- parameter changes from several threads ---

// Two host threads set parameters, the audio thread processes and the editor's thread paints
// the meters, repaints, hovers and drags a knob, all at once: no data race (the sanitizer's
// build says), and the output stays finite.
TEST_F(Threads_test, TwoSettersTheAudioThreadAndTheEditorAtOnce) {
  constexpr int32_t kChanges = 400;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> blocks{0};
  bool finite = true;
  std::thread audio([&] {
    KX_Phrase phrase(48000);
    std::vector<float> in(256), l(256), r(256);
    while (!stop.load()) {
      amp.play(phrase, in, l, r);
      for (size_t k = 0; k < l.size(); ++k) finite = finite && std::isfinite(l[k]) && std::isfinite(r[k]);
      blocks.fetch_add(1);
    }
  });
  std::thread editor([&] {
    // "Split frequency": the limiter panel's knob at 170, 180, 32 x 32.
    for (int32_t n = 0; !stop.load(); ++n) {
      app.paintMeters();
      window.mouse_move(180 + n % 12, 196);
      if (n % 4 == 0) {
        window.button_down(186, 196);
        window.mouse_move(186 + n % 30, 196 - n % 7);
        window.button_up(186, 196);
      }
      if (n % 16 == 0) window.redraw_all();
      if (n % 16 == 8) window.mouse_leave();
    }
  });
  auto setter = [&](uint32_t seed) {
    std::mt19937 random(seed);
    char text[64];
    for (int32_t change = 0; change < kChanges; ++change) {
      const auto index = static_cast<int32_t>(random() % App::kAutomatable);
      amp.set(index, static_cast<double>(random() % 1001) / 1000.0);
      app.params[index].printDisplay(text, sizeof text);
      EXPECT_TRUE(std::isfinite(app.params[index].normalized()));
    }
  };
  std::thread first(setter, 1u), second(setter, 2u);
  first.join();
  second.join();
  stop = true;
  audio.join();
  editor.join();
  EXPECT_GT(blocks.load(), 0);
  EXPECT_TRUE(finite);
}

// "Singing room" switches the reverberator's shifter whatever "Reverb state" is, and "Reverb
// state" switches it as "Singing room" says only when it turns on: one at a time, the two give
// different settings in the two orders, so no pair of threads can be held to one of them.
bool order_matters(int32_t a, int32_t b) {
  return std::min(a, b) == App::p_reverb_state && std::max(a, b) == App::p_singing_room;
}

// Many rounds of two threads each turning a different parameter at the same moment, as a
// host's automation and the editor's knob do: a few values each, the last one kept, with
// pauses of up to 0.1 ms that bring the two in and out of step. After each
// round every block setting equals that of a twin given only the last values, one at a time.
// Half the rounds take both from the parameters that write the same delay networks through
// their selected group and tap (room and stereo), the others any two.
TEST(Parameter_changes, TwoAtOnceGiveWhatTheSameChangesGiveOneAtATime) {
  Report_capture reports;
  constexpr int32_t kRounds = 500, kSteps = 6;
  constexpr int32_t kShared[] = {App::p_first_delays_length, App::p_first_delays_begin, App::p_tail_level,
                                 App::p_room_amount, App::p_pan, App::p_stereo_extend};
  constexpr int32_t kSound = App::p_output + 1;  // parameters 0 to 42
  Amp_editor together, alone;
  std::mt19937 random(18);
  int32_t differing = 0;
  for (int32_t round = 0; round < kRounds; ++round) {
    int32_t index[2];
    do {
      for (int32_t& i : index)
        i = round % 2 ? static_cast<int32_t>(random() % kSound) : kShared[random() % std::size(kShared)];
    } while (index[0] == index[1] || order_matters(index[0], index[1]));
    double x[2][kSteps], pause[2][kSteps];
    for (int32_t k = 0; k < 2; ++k)
      for (int32_t j = 0; j < kSteps; ++j) {
        x[k][j] = static_cast<double>(random() % 1001) / 1000.0;
        pause[k][j] = 1e-4 * static_cast<double>(random() % 1001) / 1000.0;
      }
    std::atomic<int32_t> ready{0};
    auto turn = [&](int32_t k) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      for (int32_t j = 0; j < kSteps; ++j) {
        together.set(index[k], x[k][j]);
        for (const Clock::time_point t = Clock::now(); seconds_since(t) < pause[k][j];) {
        }
      }
    };
    std::thread a(turn, 0), b(turn, 1);
    a.join();
    b.join();
    alone.set(index[0], x[0][kSteps - 1]);
    alone.set(index[1], x[1][kSteps - 1]);
    const std::vector<std::string> keys = differing_settings(alone.app, together.app);
    if (!keys.empty() && differing++ == 0)
      ADD_FAILURE() << "round " << round << ": parameters " << index[0] << " and " << index[1] << ", " << keys.size()
                    << " settings differ, " << keys[0] << " first";
  }
  std::printf("%d rounds of two parameters turned at once, %d with settings other than one at a time\n", kRounds,
              differing);
  EXPECT_EQ(differing, 0);
}

}  // namespace

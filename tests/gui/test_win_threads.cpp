// Widgets attached and detached on one thread while another thread repaints them through the
// same window, as an editor opens and closes while the audio thread moves its meters: the
// widget list and the cells change under the window's lock, and each repaint reads the
// widget's window once, so no repaint walks a link that is being unlinked or freed.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "gui_fixture.h"

namespace {

struct Win_threads : Gui_fixture {
  static constexpr int32_t kKnobs = 24;
  Recording_win window{200, 140};  // 4 x 3 cells
  std::vector<KX_Wid_Knob*> knobs;

  Win_threads() {
    background(window, {10, 20, 30, 255});
    const Bytes& strip = keep(kxvf(12, 12, numbered_frames(12, 12, 10)));
    for (int32_t i = 0; i < kKnobs; ++i) {
      // On the corner of four cells, so that every knob holds four links.
      auto* k = make<KX_Wid_Knob>("KX_Wid_Knob -l %i -t %i -w 12 -h 12 -mn 0 -mx 1", 54 + i % 6, 54 + i / 6);
      k->strip.map(strip.data());
      knobs.push_back(k);
    }
  }
  ~Win_threads() override {
    for (KX_Object* w : widgets) KX_command("%o -win %o", w, nullptr);  // before the window goes
  }

  void attach_all(KX_Win* to) {
    for (KX_Wid_Knob* k : knobs) KX_command("%o -win %o", k, to);
  }
};

TEST_F(Win_threads, AttachAndDetachWhileAnotherThreadRepaints) {
  std::atomic<bool> stop{false};
  std::atomic<int64_t> repaints{0};
  std::thread painter([&] {
    for (int64_t n = 0; !stop.load(std::memory_order_relaxed); ++n) {
      knobs[n % kKnobs]->setValue(static_cast<float>(n % 10) / 9.0f);
      repaints.fetch_add(1, std::memory_order_relaxed);
      // A meter repaints once per audio block, not back to back (which would starve the
      // attaching thread of the lock).
      std::this_thread::sleep_for(std::chrono::microseconds(10));
    }
  });
  // Run until the painter has repainted through many attach and detach cycles.
  for (int cycle = 0; cycle < 2000 || repaints.load(std::memory_order_relaxed) < 2000; ++cycle) {
    attach_all(&window);
    attach_all(nullptr);
  }
  attach_all(&window);
  stop = true;
  painter.join();

  // The chains are whole: walked from either end, each cell links the background and every
  // knob that covers it, once.
  EXPECT_EQ(window.widgets.count, kKnobs + 1);
  int32_t links = 0, expected = window.cols * window.rows;  // the background's
  for (KX_Wid_Knob* k : knobs) expected += k->cell_count;
  for (int32_t r = 0; r < window.rows; ++r) {
    for (int32_t c = 0; c < window.cols; ++c) {
      const KX_Chain& cell = window.cell(c, r);
      int32_t forward = 0, backward = 0;
      for (KX_Chain_Item* i = cell.first(); !cell.is_end(i); i = i->next) ++forward;
      for (KX_Chain_Item* i = cell.tail.prev; i != &cell.head; i = i->prev) ++backward;
      EXPECT_EQ(forward, cell.count);
      EXPECT_EQ(backward, cell.count);
      links += forward;
    }
  }
  EXPECT_EQ(links, expected);
}

}  // namespace

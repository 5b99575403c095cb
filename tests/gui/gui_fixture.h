// Fixture for the GUI tests: a capture of error reports, an off-screen window that records
// what it presents and repaints, and widgets made by command and deleted after.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "KX/Wid.h"
#include "KX/Win/Offscreen.h"
#include "gui_images.h"
#include "report_capture.h"

inline bool operator==(KX_Pix_A32 a, KX_Pix_A32 b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline std::ostream& operator<<(std::ostream& o, KX_Pix_A32 p) {
  return o << "(b" << int{p.blue} << " g" << int{p.green} << " r" << int{p.red} << " a" << int{p.alpha} << ")";
}
inline Pixels pixels_of(const KX_Picture& p, const KX_Rect& r) {
  Pixels out;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) out.push_back(p.row(y)[x]);
  return out;
}

// An off-screen window that records the pieces it presents and the rectangles it is asked
// to repaint (which it still paints).
struct Recording_win : KX_Win_Offscreen {
  struct Piece {
    KX_Rect rect;
    int32_t source_x, source_y;
  };
  std::vector<Piece> pieces;
  std::vector<KX_Rect> redraws;

  using KX_Win_Offscreen::KX_Win_Offscreen;
  void redraw(const KX_Rect& r) override {
    redraws.push_back(r);
    KX_Win_Offscreen::redraw(r);
  }
  void present(const KX_Rect& piece, int32_t sx, int32_t sy) override {
    pieces.push_back({piece, sx, sy});
    KX_Win_Offscreen::present(piece, sx, sy);
  }
  void forget() {
    pieces.clear();
    redraws.clear();
  }
};

inline bool operator==(const KX_Rect& a, const KX_Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& o, const KX_Rect& r) {
  return o << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

// A bound value that counts its apply calls and remembers the context.
struct Counting_value : KX_value {
  int applies = 0;
  void* context = nullptr;
  void apply(void* c) override {
    ++applies;
    context = c;
  }
};

inline int g_callbacks = 0;
inline void* g_callback_context = nullptr;
inline void count_callback(void* c) {
  ++g_callbacks;
  g_callback_context = c;
}

struct Gui_fixture : ::testing::Test {
  std::vector<KX_Object*> widgets;  // deleted newest first
  std::deque<Bytes> images;  // mapped in place: must outlive the widgets, and stay put

  Gui_fixture() { g_callbacks = 0; }
  ~Gui_fixture() override {
    for (auto it = widgets.rbegin(); it != widgets.rend(); ++it) KX_command("%o -delete", *it);
  }

  // Creates a widget by a command whose creation is written back first.
  template <class T, class... Args>
  T* make(const char* command, Args... args) {
    KX_Object* object = nullptr;
    EXPECT_EQ(KX_command(command, &object, args...), KX_OK) << command;
    widgets.push_back(object);
    return static_cast<T*>(object);
  }
  const Bytes& keep(Bytes b) { return images.emplace_back(std::move(b)); }

  // An opaque background picture widget covering w x h at (0, 0).
  KX_Wid_Pic* background(KX_Win& win, KX_Pix_A32 colour) {
    auto* bg = make<KX_Wid_Pic>("KX_Wid_Pic -w %i -h %i", win.width, win.height);
    bg->picture.map(keep(kxif(1, 1, {colour})).data());
    KX_command("%o -win %o", bg, &win);
    return bg;
  }
};

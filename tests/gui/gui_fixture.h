// Fixture for the GUI tests: "KXIF"/"KXVF" images built in memory, a capture of error
// reports, an off-screen window that records what it presents and repaints, and widgets
// made by command and deleted after.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "KX/Wid.h"
#include "KX/Win/Offscreen.h"
#include "KX_cfuncs.h"

using Bytes = std::vector<unsigned char>;
using Pixels = std::vector<KX_Pix_A32>;  // row-major

inline bool operator==(KX_Pix_A32 a, KX_Pix_A32 b) { return std::memcmp(&a, &b, sizeof a) == 0; }
inline std::ostream& operator<<(std::ostream& o, KX_Pix_A32 p) {
  return o << "(b" << int{p.blue} << " g" << int{p.green} << " r" << int{p.red} << " a" << int{p.alpha} << ")";
}
inline KX_Pix_A32 grey(uint8_t c, uint8_t a) { return {c, c, c, a}; }

inline void put_u32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
inline void put_pixels(Bytes& b, const Pixels& p) {
  const auto* raw = reinterpret_cast<const unsigned char*>(p.data());
  b.insert(b.end(), raw, raw + 4 * p.size());
}

inline Bytes kxif(int32_t w, int32_t h, const Pixels& p) {
  Bytes b{'K', 'X', 'I', 'F'};
  put_u32(b, w);
  put_u32(b, h);
  put_pixels(b, p);
  return b;
}

// A film strip of w x h frames. With share, tiles that repeat are stored once; tile pixels
// outside the frame hold an opaque marker colour, so drawing them would show.
inline Bytes kxvf(int32_t w, int32_t h, const std::vector<Pixels>& frames, bool share = true) {
  const KX_Pix_A32 marker{1, 2, 250, 255};
  const int32_t cols = (w - 1) / 4 + 1, rows = (h - 1) / 4 + 1;
  std::vector<Pixels> tiles;
  std::vector<uint16_t> index;
  for (const Pixels& f : frames) {
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < cols; ++c) {
        Pixels t(16, marker);
        for (int32_t y = 0; y < 4; ++y)
          for (int32_t x = 0; x < 4; ++x)
            if (4 * c + x < w && 4 * r + y < h) t[4 * y + x] = f[(4 * r + y) * w + 4 * c + x];
        size_t n = tiles.size();
        if (share)
          for (size_t i = 0; i < tiles.size(); ++i)
            if (std::memcmp(tiles[i].data(), t.data(), 64) == 0) n = i;
        if (n == tiles.size()) tiles.push_back(t);
        index.push_back(static_cast<uint16_t>(n));
      }
    }
  }
  Bytes b{'K', 'X', 'V', 'F'};
  put_u32(b, w);
  put_u32(b, h);
  put_u32(b, static_cast<uint32_t>(tiles.size()));
  put_u32(b, static_cast<uint32_t>(frames.size()));
  for (const Pixels& t : tiles) put_pixels(b, t);
  for (uint16_t i : index) {
    b.push_back(static_cast<unsigned char>(i));
    b.push_back(static_cast<unsigned char>(i >> 8));
  }
  return b;
}

// A frame of one colour whose top-left pixel is transparent (a "round" control's corner).
inline Pixels cornered(int32_t w, int32_t h, KX_Pix_A32 colour) {
  Pixels p(static_cast<size_t>(w) * h, colour);
  p[0] = {0, 0, 0, 0};
  return p;
}

// Frame f of an n-frame strip: colour (f, 255 - f, 9), cornered.
inline std::vector<Pixels> numbered_frames(int32_t w, int32_t h, int32_t n) {
  std::vector<Pixels> frames;
  for (int32_t f = 0; f < n; ++f)
    frames.push_back(cornered(w, h, {static_cast<uint8_t>(f), static_cast<uint8_t>(255 - f), 9, 255}));
  return frames;
}

inline Pixels pixels_of(const KX_Picture& p, const KX_Rect& r) {
  Pixels out;
  for (int32_t y = r.top; y < r.bottom; ++y)
    for (int32_t x = r.left; x < r.right; ++x) out.push_back(p.row(y)[x]);
  return out;
}

// Error reports go to a list instead of a box.
struct Reports {
  static inline std::vector<std::string> texts;
  static void capture(const char* text, const char*) { texts.emplace_back(text); }
  KX_error_sink previous = KX_set_error_sink(&capture);
  Reports() { texts.clear(); }
  ~Reports() { KX_set_error_sink(previous); }
};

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

// Pictures and film strips: the blending rule, repetition, tile decoding and bad headers.
#include <random>

#include "gui_fixture.h"

namespace {

struct Blend_case {
  const char* name;
  // The braces give blue, green, red, alpha, and expected is the target after one blend. Each
  // channel, alpha included, moves by (source - target) x source alpha >> 8: red 100 to 200 at
  // alpha 128 adds 12800 >> 8 = 50, while alpha 255 to 128 adds -16256 >> 8 = -64 and gives 191.
  KX_Pix_A32 source, target, expected;
};

// Divisor 256 and an arithmetic shift: rises stop one short, falls reach the source.
const Blend_case kBlendCases[] = {
    {"white over opaque black", grey(255, 255), grey(0, 255), grey(254, 255)},
    {"white over transparent black", grey(255, 255), grey(0, 0), grey(254, 254)},
    {"black over white", grey(0, 255), grey(255, 255), grey(0, 255)},
    {"alpha 128 red 200 over red 100", {0, 0, 200, 128}, {0, 0, 100, 255}, {0, 0, 150, 191}},
    {"alpha 0 leaves the target", {200, 100, 50, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}},
    {"fall by an odd step rounds down", {0, 0, 0, 100}, {0, 0, 3, 255}, {0, 0, 1, 194}},
};

// One table drives both drawing paths, so a picture and a strip cannot drift apart in rounding.
TEST(Blending, RuleForPicturesAndStripsAlike) {
  for (const Blend_case& c : kBlendCases) {
    KX_Pic_Base<KX_Pix_A32> source, target;
    source.resize(1, 1);
    source.pixels[0] = c.source;
    target.resize(1, 1);
    target.pixels[0] = c.target;
    const KX_Rect one{0, 0, 1, 1};
    source.blend(target, 0, 0, &one);
    EXPECT_EQ(target.pixels[0], c.expected) << c.name << " (picture)";

    const Bytes strip = kxvf(1, 1, {{c.source}});
    KX_Vid vid;
    ASSERT_TRUE(vid.map(strip.data()));
    // The picture blend above has changed this pixel, so it is set back before the strip draws on
    // it.
    target.pixels[0] = c.target;
    EXPECT_TRUE(vid.blend(0, target, 0, 0, &one));
    EXPECT_EQ(target.pixels[0], c.expected) << c.name << " (strip)";
  }
}

TEST(Blending, PictureRepeatsOverALargerRectangle) {
  Pixels p(100);
  // Blue holds the pixel's own index, row x 10 + column, so a wrong row or column shows up as a
  // wrong blue value.
  for (int32_t i = 0; i < 100; ++i) p[i] = {static_cast<uint8_t>(i), 0, 0, 255};
  const Bytes bytes = kxif(10, 10, p);
  KX_Pic_Base<KX_Pix_A32> pic, target;
  ASSERT_TRUE(pic.map(bytes.data()));
  target.resize(50, 12);
  // The rectangle may run past the picture's right edge: only its left and top choose where in the
  // source to start, and columns then wrap at 10.
  const KX_Rect r{3, 0, 45, 10};  // 42 x 10, starting inside the picture
  pic.blend(target, 5, 2, &r);
  for (int32_t y = 0; y < 12; ++y) {
    for (int32_t x = 0; x < 50; ++x) {
      // Right and bottom are exclusive, so 42 columns from 5 end at 46. The pixels around them
      // must stay zero, which catches drawing beyond the rectangle.
      const bool inside = x >= 5 && x < 47 && y >= 2 && y < 12;
      // Target column 5 shows source column 3, and column 12 is the first to wrap: (12 - 5 + 3) %
      // 10 = 0. Rows need no wrap because the rectangle is exactly as high as the picture.
      const int32_t sx = (x - 5 + 3) % 10, sy = y - 2;
      // Opaque source blue b over transparent black: floor(b x 255 / 256), alpha 254.
      const KX_Pix_A32 expected = inside ? KX_Pix_A32{static_cast<uint8_t>(((sy * 10 + sx) * 255) >> 8), 0, 0, 254}
                                         : KX_Pix_A32{0, 0, 0, 0};
      ASSERT_EQ(target.row(y)[x], expected) << x << "," << y;
    }
  }
  // Target column 10 of a rectangle from source column 0 receives source column 0 again.
  KX_Pic_Base<KX_Pix_A32> strip;
  strip.resize(42, 10);
  const KX_Rect whole{0, 0, 42, 10};
  pic.blend(strip, 0, 0, &whole);
  EXPECT_EQ(strip.row(4)[10], strip.row(4)[0]);
  EXPECT_EQ(strip.row(4)[41], strip.row(4)[1]);
}

// A source without pixels, a null rectangle and a strip that was never mapped each leave the
// target as it was; the strip also answers false and alpha 0.
TEST(Blending, NothingWithoutPixelsOrRectangle) {
  KX_Pic_Base<KX_Pix_A32> unbound, source, target;
  target.resize(2, 2);
  target.pixels[0] = {5, 6, 7, 8};
  source.resize(1, 1);
  source.pixels[0] = grey(255, 255);
  const KX_Rect r{0, 0, 1, 1};
  unbound.blend(target, 0, 0, &r);
  source.blend(target, 0, 0, nullptr);
  EXPECT_EQ(target.pixels[0], (KX_Pix_A32{5, 6, 7, 8}));
  KX_Vid vid;
  EXPECT_FALSE(vid.blend(0, target, 0, 0, &r));
  EXPECT_EQ(vid.alpha(0, 0, 0), 0);
  EXPECT_EQ(target.pixels[0], (KX_Pix_A32{5, 6, 7, 8}));
}

// 6 x 5 frames: two tile columns and rows, the last of each only partly inside the frame.
std::vector<Pixels> odd_frames() {
  // The fixed seed gives the same pixels on every run, so a failure can be repeated.
  std::mt19937 gen(7);
  std::vector<Pixels> frames(3, Pixels(30));
  for (KX_Pix_A32& p : frames[0])
    p = {static_cast<uint8_t>(gen()), static_cast<uint8_t>(gen()), static_cast<uint8_t>(gen()), static_cast<uint8_t>(gen())};
  frames[1] = frames[0];
  // Index 29 is 4 x 6 + 5, the pixel at column 5, row 4.
  frames[1][29] = {9, 9, 9, 200};  // only the bottom-right tile differs: three tiles shared
  frames[2] = frames[0];           // all shared
  return frames;
}

TEST(Strips, FrameDecodesWithPartialTilesAndSharedOrOwnTiles) {
  const std::vector<Pixels> frames = odd_frames();
  const Bytes shared = kxvf(6, 5, frames, true), own = kxvf(6, 5, frames, false);
  KX_Vid a, b;
  ASSERT_TRUE(a.map(shared.data()));
  ASSERT_TRUE(b.map(own.data()));
  // Sharing stores four tiles for frame 0, one more for frame 1 and none for frame 2; without it
  // each of the three frames stores its four, 12 in all.
  EXPECT_EQ(a.tile_count, 5);
  EXPECT_EQ(b.tile_count, 12);
  EXPECT_EQ(a.frame_count, 3);
  // The whole frame, the one pixel in which frame 1 differs, a part cut on all four sides, and a
  // part at the top right.
  const KX_Rect rects[] = {{0, 0, 6, 5}, {5, 4, 6, 5}, {1, 1, 5, 4}, {3, 0, 6, 2}};
  for (int32_t f = 0; f < 3; ++f) {
    for (const KX_Rect& r : rects) {
      const int32_t w = r.right - r.left, h = r.bottom - r.top;
      KX_Pic_Base<KX_Pix_A32> ta, tb;
      ta.resize(w, h);  // exactly the rectangle: a pixel drawn outside it is a heap overflow
      tb.resize(w, h);
      a.blend(f, ta, 0, 0, &r);
      b.blend(f, tb, 0, 0, &r);
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          KX_Pix_A32 expected{0, 0, 0, 0};
          // The expected value uses the library's own pixel blend, so this test checks which pixel
          // is decoded and where it lands; the rule itself is pinned by the table above.
          KX_blend_pixel(expected, frames[f][(r.top + y) * 6 + r.left + x]);
          ASSERT_EQ(ta.row(y)[x], expected) << "frame " << f << " at " << x << "," << y << " of " << r;
          ASSERT_EQ(tb.row(y)[x], expected) << "frame " << f << " at " << x << "," << y << " of " << r;
        }
      }
    }
    // Alpha is read straight from the strip without blending, so it must match the frame exactly.
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 6; ++x) ASSERT_EQ(a.alpha(f, x, y), frames[f][y * 6 + x].alpha);
    // The marker pixels of partial tiles and any point outside the frame have no alpha.
    EXPECT_EQ(a.alpha(f, 6, 0), 0);
    EXPECT_EQ(a.alpha(f, 0, 5), 0);
    EXPECT_EQ(a.alpha(f, -1, 0), 0);
  }
  EXPECT_EQ(a.alpha(3, 0, 0), 0);
  EXPECT_EQ(a.alpha(-1, 0, 0), 0);
}

TEST(Strips, FrameOutsideTheStripDrawsNothing) {
  const Bytes bytes = kxvf(4, 4, {Pixels(16, grey(255, 255))});
  KX_Vid vid;
  ASSERT_TRUE(vid.map(bytes.data()));
  KX_Pic_Base<KX_Pix_A32> target;
  target.resize(4, 4);
  const KX_Rect r{0, 0, 4, 4};
  // With a single frame, index 1 is the first one past the end.
  EXPECT_FALSE(vid.blend(1, target, 0, 0, &r));
  EXPECT_FALSE(vid.blend(-1, target, 0, 0, &r));
  EXPECT_EQ(pixels_of(target, r), Pixels(16, KX_Pix_A32{0, 0, 0, 0}));
}

// The picture flag selects the class that maps the bytes; message, proc and file are the texts its
// report must carry.
struct Header_case {
  const char* magic;
  bool picture;
  const char* message;
  const char* proc;
  const char* file;
};

// One letter off, the other format's magic, and the right letters in lower case are all refused.
const Header_case kBadHeaders[] = {
    {"KXIG", true, "Invalid KXIF header", "KX_Pic_Base<TPix>::map", "src/KX/Pic/Base.cpp"},
    {"KXVF", true, "Invalid KXIF header", "KX_Pic_Base<TPix>::map", "src/KX/Pic/Base.cpp"},
    {"kxvf", false, "Invalid KXVF header", "KX_Vid::map", "src/KX/Vid.cpp"},
    {"KXIF", false, "Invalid KXVF header", "KX_Vid::map", "src/KX/Vid.cpp"},
};

TEST(Headers, WrongMagicReportsOnceAndKeepsTheBinding) {
  const Bytes good_pic = kxif(2, 1, {grey(1, 255), grey(2, 255)});
  const Bytes good_strip = kxvf(5, 3, numbered_frames(5, 3, 2));
  for (const Header_case& c : kBadHeaders) {
    Report_capture reports;
    Bytes bad = c.picture ? good_pic : good_strip;
    // Only the first four bytes of the copy change, so the magic alone can be the cause of the
    // refusal.
    std::memcpy(bad.data(), c.magic, 4);
    if (c.picture) {
      KX_Pic_Base<KX_Pix_A32> pic;
      ASSERT_TRUE(pic.map(good_pic.data()));
      EXPECT_FALSE(pic.map(bad.data()));
      EXPECT_EQ(pic.width, 2);
      EXPECT_EQ(pic.height, 1);
      // The bad copy has the same size fields, so width and height could not tell the two apart.
      // The pointer can: it must still lead into the first buffer, 12 bytes in, where the pixels
      // start.
      EXPECT_EQ(reinterpret_cast<const unsigned char*>(pic.pixels), good_pic.data() + 12);
    } else {
      KX_Vid vid;
      ASSERT_TRUE(vid.map(good_strip.data()));
      EXPECT_FALSE(vid.map(bad.data()));
      EXPECT_EQ(vid.width, 5);
      EXPECT_EQ(vid.frame_count, 2);
      EXPECT_EQ(reinterpret_cast<const unsigned char*>(vid.tiles), good_strip.data() + 20);
    }
    // This must stop the test on failure, because the next line reads the first report.
    ASSERT_EQ(reports.texts().size(), 1u) << c.magic;
    const std::string t = reports.texts()[0];
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(t.rfind(std::string("Error: ") + c.message + "\nFile: " + c.file + "\n", 0), 0u) << t;
    EXPECT_NE(t.find(std::string("\nProc: ") + c.proc + "\n"), std::string::npos) << t;
  }
}

// Null is refused like a bad header but without a report, and an earlier binding survives it.
TEST(Headers, NullBytesChangeNothingAndReportNothing) {
  Report_capture reports;
  const Bytes good = kxif(1, 1, {grey(3, 255)});
  KX_Pic_Base<KX_Pix_A32> pic;
  ASSERT_TRUE(pic.map(good.data()));
  EXPECT_FALSE(pic.map(nullptr));
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(pic.pixels), good.data() + 12);
  KX_Vid vid;
  EXPECT_FALSE(vid.map(nullptr));
  EXPECT_EQ(vid.tiles, nullptr);
  EXPECT_TRUE(reports.texts().empty());
}

}  // namespace

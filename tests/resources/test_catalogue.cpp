// The generated catalogue as the module links it: every resource by name, its format, size
// and frames, the film strips' tile dictionaries, the moving parts of the controls, the
// meter masks' key layout, the factory presets and the built-in font.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "KX/Wid/Font.h"
#include "KX_cfuncs.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// ---- the module's resources, independently of KX_resource ----

#ifdef _WIN32
size_t resource_size(const char* name) {
  // The lookup goes to the loaded module through the Windows resource API, so the length comes
  // from the binary itself. A name that is not found gives 0, which no exact-length check can
  // match.
  HMODULE module = static_cast<HMODULE>(hInstance);
  HRSRC found = FindResourceA(module, name, "DATA");
  return found ? SizeofResource(module, found) : 0;
}

// Receives one resource name per call, with the address of the caller's set passed through the
// LONG_PTR argument. Resources identified by an integer carry no string behind the pointer, so
// they are skipped before the insert would read it. Returning TRUE keeps the enumeration going.
BOOL CALLBACK collect(HMODULE, LPCSTR, LPSTR name, LONG_PTR names) {
  if (!IS_INTRESOURCE(name)) reinterpret_cast<std::set<std::string>*>(names)->insert(name);
  return TRUE;
}

// The enumeration calls collect synchronously, so handing it the address of a local set is fine:
// the set is complete when the call returns. Spelling is kept as stored, and callers fold the case
// with upper().
std::set<std::string> resource_names() {
  std::set<std::string> names;
  EnumResourceNamesA(static_cast<HMODULE>(hInstance), "DATA", &collect,
                     reinterpret_cast<LONG_PTR>(&names));
  return names;
}
#else
// Walks the table up to the entry whose name is null, so that terminator must stay last. Names
// match without regard to case, and an absent name gives 0.
size_t resource_size(const char* name) {
  for (const KX_Resource_Entry* e = KX_resource_table; e->name; ++e)
    if (strcasecmp(e->name, name) == 0) return e->size;
  return 0;
}

std::set<std::string> resource_names() {
  std::set<std::string> names;
  for (const KX_Resource_Entry* e = KX_resource_table; e->name; ++e) names.insert(e->name);
  return names;
}
#endif

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 can be.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Assembles a little-endian word byte by byte, so p needs no alignment and the host's byte order
// does not matter: 20 00 00 00 in hexadecimal gives 32. The top byte is widened to unsigned first
// because shifting a value of 128 or more left by 24 would not fit an int.
uint32_t u32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Returns a view of the resource's bytes for the decoders below. Nothing is copied here, and the
// tests compare the pointer with null before they trust the header.
const uint8_t* bytes_of(const char* name) { return static_cast<const uint8_t*>(KX_resource(name)); }

// ---- the catalogue ----

struct Item {
  const char* name;
  int width, height;
};

// The sizes are those of a single frame; the number of frames comes from frames_of. A strip added
// here is picked up by the name, layout and, if it has two frames, the lighting test.
const Item strips[] = {{"knob", 32, 32}, {"tune", 120, 24}, {"line", 200, 24}, {"but", 40, 24},
                       {"peek", 40, 24}, {"load", 40, 24},  {"save", 40, 24},  {"last", 40, 24},
                       {"next", 40, 24}, {"play", 40, 24},  {"rec", 40, 24},   {"beg", 40, 24}};
// The knob and tune strips have 100 frames and line has 200. Other names fall through to 2, an off
// frame followed by an on frame, and ButtonsAreDarkOffAndLitOn relies on that 2 to pick out the
// buttons.
int frames_of(const std::string& name) { return name == "knob" || name == "tune" ? 100 : name == "line" ? 200 : 2; }

// Single images, with the width and height that their headers must state. The sizes also fix the
// resource length, so a changed picture needs its entry changed too.
const Item pictures[] = {
    {"alt", 10, 10}, {"amt", 10, 10}, {"art", 10, 10}, {"alm", 10, 10}, {"arm", 10, 10},
    {"alb", 10, 10}, {"amb", 10, 10}, {"arb", 10, 10}, {"bgnd", 63, 63},
    {"glt", 10, 10}, {"gmt", 10, 10}, {"grt", 10, 10}, {"glm", 10, 10}, {"grm", 10, 10},
    {"glb", 10, 10}, {"gmb", 10, 10}, {"grb", 10, 10}, {"gmm", 128, 128},
    {"t_band", 90, 24}, {"t_color", 41, 16}, {"t_distortion", 45, 24}, {"t_drive", 45, 24},
    {"t_equalizer", 80, 24}, {"t_extend", 38, 9}, {"t_filter", 41, 24}, {"t_hardness", 80, 24},
    {"t_limit", 38, 24}, {"t_limit_hf", 37, 9}, {"t_limit_lf", 40, 9}, {"t_noise", 45, 24},
    {"t_pan", 21, 9}, {"t_pres", 39, 15}, {"t_preset", 55, 24}, {"t_reverb", 51, 16},
    {"t_room", 41, 13}, {"t_sing", 24, 11}, {"t_softness", 75, 24}, {"t_source_lf_hf", 55, 9},
    {"t_space", 50, 24}, {"t_speaker", 68, 24}, {"t_spl_freq", 49, 11}, {"t_sustain", 65, 24},
    {"t_tone", 40, 24}, {"t_treshold", 29, 9},
    {"b_amplifier", 73, 18}, {"b_compressor", 99, 15}, {"b_preset", 54, 17}, {"b_reverberator", 106, 16},
    {"s_adf", 29, 9}, {"s_ado", 33, 9}, {"s_ass", 26, 8}, {"s_asymmetry", 35, 22}, {"s_att", 27, 8},
    {"s_attack", 37, 9}, {"s_band", 28, 9}, {"s_beg", 28, 8}, {"s_begin", 31, 11}, {"s_com", 30, 8},
    {"s_del", 26, 8}, {"s_delay", 31, 11}, {"s_feedback", 30, 20}, {"s_freq", 35, 8},
    {"s_high", 24, 11}, {"s_inout", 33, 9}, {"s_io", 14, 8}, {"s_knee", 28, 9}, {"s_len", 26, 8},
    {"s_length", 38, 11}, {"s_lev", 25, 8}, {"s_level", 29, 9}, {"s_lh", 17, 8}, {"s_lohi", 27, 9},
    {"s_low", 23, 9}, {"s_middle", 36, 9}, {"s_middle_freq", 37, 22}, {"s_middle_width", 37, 20},
    {"s_rel", 26, 8}, {"s_release", 45, 9}, {"s_sft", 24, 8}, {"s_split_freq", 26, 22},
    {"s_tail", 19, 9}, {"s_tone", 27, 9}, {"s_1", 4, 9}, {"s_2", 6, 9}, {"s_3", 6, 9},
    {"s_4", 6, 9}, {"s_5", 6, 9}, {"s_6", 6, 9}, {"s_7", 6, 9}, {"s_8", 6, 9},
    {"i41x89", 41, 89}, {"i17x33", 17, 33}, {"i1tb", 24, 48}, {"i1ti", 24, 48}, {"i67x21", 67, 21},
    {"b19x35", 19, 35}, {"b43x61", 43, 61}, {"ehigh", 24, 40}, {"elow", 24, 40}, {"emid", 24, 40},
    {"glass", 24, 48}, {"point", 16, 16}, {"findmore", 430, 20}, {"zorvlogo", 160, 30}};

// The order is significant: a name's position selects its row in preset_values and must equal the
// number stored inside the preset. The fifteen names therefore move together with the fifteen
// rows.
const char* const preset_names[15] = {
    "p_clean",     "p_cleanhflimit",   "p_lightdistone", "p_lightdisttwo", "p_lightdistthree",
    "p_limitdistorted", "p_hardaddclean", "p_hardassy", "p_hardelse",   "p_hardhard",
    "p_hardlast",  "p_hardlimitsmall", "p_hardsoft",     "p_hardwide",     "p_softassy"};

// ---- decoding ----

struct Pixel {
  // The order follows the bytes in memory, blue first and alpha last, so the decoders can fill a
  // Pixel from four consecutive bytes.
  uint8_t b, g, r, a;
};

struct Picture {
  int width, height;
  // Points into the resource behind the 12-byte header; the Picture does not own it.
  const uint8_t* pixels;
  // Rows are stored top to bottom without padding, four bytes per pixel. In a picture 10 pixels
  // wide, pixel (1, 1) is number 11 and starts at byte 44. Coordinates are not checked against the
  // size.
  Pixel at(int x, int y) const {
    const uint8_t* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

// The header is a four-byte tag followed by width and height, so the pixels begin at byte 12. The
// tag is not examined here; PicturesHaveTheirSizeAndExactLength does that.
Picture picture(const char* name) {
  const uint8_t* b = bytes_of(name);
  return {static_cast<int>(u32(b + 4)), static_cast<int>(u32(b + 8)), b + 12};
}

struct Strip {
  // Width and height are in pixels for one frame, tiles is the length of the dictionary, and
  // columns and rows count the 4 by 4 tiles that cover one frame.
  int width, height, tiles, frames, columns, rows;
  const uint8_t* bytes;
  // The 16-bit tile numbers follow the 20-byte header and the dictionary of 64-byte tiles, frame
  // after frame and row by row. In the knob, with 8 columns and 8 rows, frame 1, column 2, row 0
  // is entry 64 + 0 + 2 = 66, which lies 132 bytes after the dictionary.
  int tile(int f, int c, int r) const {
    const uint8_t* p = bytes + 20 + 64 * static_cast<size_t>(tiles) + 2 * (static_cast<size_t>(f) * columns * rows + r * columns + c);
    return p[0] | p[1] << 8;
  }
  // Finds the tile that covers the pixel, then the pixel inside that tile. Pixel (5, 6) is in tile
  // column 1, row 1, at position (1, 2) within it, so its bytes start at (2 * 4 + 1) * 4 = 36 of
  // the tile's 64.
  Pixel at(int f, int x, int y) const {
    const uint8_t* p = bytes + 20 + 64 * static_cast<size_t>(tile(f, x / 4, y / 4)) + ((y % 4) * 4 + x % 4) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

Strip strip(const char* name) {
  const uint8_t* b = bytes_of(name);
  int w = static_cast<int>(u32(b + 4)), h = static_cast<int>(u32(b + 8));
  // The tile counts round up, so a partly covered tile at the right or bottom edge still gets a
  // column or row: 32 pixels give 8 and 33 would give 9.
  return {w, h, static_cast<int>(u32(b + 12)), static_cast<int>(u32(b + 16)), (w - 1) / 4 + 1, (h - 1) / 4 + 1, b};
}

}  // namespace

// Compares names as sets in upper case, so neither order nor the stored spelling matters. A
// missing resource and an unexpected extra one both break the equality.
TEST(Catalogue, HoldsExactlyTheArtworkAndThePresets) {
  std::set<std::string> expected;
  for (const Item& i : strips) expected.insert(upper(i.name));
  for (const Item& i : pictures) expected.insert(upper(i.name));
  for (const char* p : preset_names) expected.insert(upper(p));
  // The total is 12 strips, 104 pictures and 15 presets. Since a set drops repeats, a name entered
  // twice in the tables would make this smaller than 131.
  EXPECT_EQ(expected.size(), 131u);
  std::set<std::string> found;
  for (const std::string& n : resource_names()) found.insert(upper(n));
  EXPECT_EQ(found, expected);
}

TEST(Catalogue, PicturesHaveTheirSizeAndExactLength) {
  for (const Item& i : pictures) {
    SCOPED_TRACE(i.name);
    const uint8_t* b = bytes_of(i.name);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::memcmp(b, "KXIF", 4), 0);
    EXPECT_EQ(u32(b + 4), static_cast<uint32_t>(i.width));
    EXPECT_EQ(u32(b + 8), static_cast<uint32_t>(i.height));
    // The length must match to the byte, so trailing data fails as well as truncation. A 10 by 10
    // picture takes 12 + 4 * 100 = 412 bytes.
    EXPECT_EQ(resource_size(i.name), 12 + 4 * static_cast<size_t>(i.width) * i.height);
  }
}

TEST(Catalogue, StripsHaveTheirFramesAndADictionaryOfDistinctUsedTiles) {
  for (const Item& i : strips) {
    SCOPED_TRACE(i.name);
    const uint8_t* b = bytes_of(i.name);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::memcmp(b, "KXVF", 4), 0);
    Strip s = strip(i.name);
    EXPECT_EQ(s.width, i.width);
    EXPECT_EQ(s.height, i.height);
    EXPECT_EQ(s.frames, frames_of(i.name));
    ASSERT_GT(s.tiles, 0);
    // Tile numbers are stored in 16 bits, so a dictionary beyond 65536 tiles could not be
    // addressed in full.
    ASSERT_LE(s.tiles, 65536);
    // Header, dictionary and tile numbers must fill the resource exactly. For the knob the last
    // part is 2 * 100 * 8 * 8 = 12800 bytes, whatever the size of its dictionary.
    EXPECT_EQ(resource_size(i.name),
              20 + 64 * static_cast<size_t>(s.tiles) + 2 * static_cast<size_t>(s.frames) * s.columns * s.rows);
    std::vector<bool> used(static_cast<size_t>(s.tiles));
    for (int f = 0; f < s.frames; ++f)
      for (int r = 0; r < s.rows; ++r)
        for (int c = 0; c < s.columns; ++c) {
          int n = s.tile(f, c, r);
          // This has to be a fatal check placed before the next line, because n indexes the used
          // vector, which has one entry per stored tile.
          ASSERT_LT(n, s.tiles);
          used[static_cast<size_t>(n)] = true;
        }
    EXPECT_EQ(std::count(used.begin(), used.end(), false), 0) << "stored but never referenced";
    std::set<std::string> distinct;
    // The explicit length of 64 matters: tiles contain zero bytes, and a string built from the
    // pointer alone would end at the first one and make different tiles look equal.
    for (int n = 0; n < s.tiles; ++n) distinct.emplace(reinterpret_cast<const char*>(b + 20 + 64 * n), 64);
    EXPECT_EQ(distinct.size(), static_cast<size_t>(s.tiles)) << "a tile is stored twice";
  }
}

namespace {

// Clockwise angle of the pointer from straight up, in degrees: the centroid of the light
// that the pointer adds to the dark face between the centre cap and the edge (weights
// linear in coverage, so anti-aliased edges count for what they cover).
double knob_angle(const Strip& s, int f) {
  double sx = 0, sy = 0;
  // The frame is taken to be square, so the same centre serves both axes.
  const double c = s.width / 2.0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      // Adding 0.5 measures from the middle of the pixel. Without it the centroid would be pulled
      // up and to the left by half a pixel.
      double dx = x + 0.5 - c, dy = y + 0.5 - c;
      double r2 = dx * dx + dy * dy;
      // Keeps the ring between 6 and 11 pixels from the centre, comparing squares to avoid a root.
      // Inside it lies the cap and outside it the edge, and light from either would drag the
      // centroid away from the pointer.
      if (r2 < 6.0 * 6.0 || r2 > 11.0 * 11.0) continue;
      Pixel p = s.at(f, x, y);
      // Subtracting 80 removes the light of the dark face, so a face pixel at or below that level
      // weighs nothing, while one whose red and green average 200 weighs 120.
      double w = std::max(0.0, (p.r + p.g) / 2.0 - 80);
      sx += w * dx;
      sy += w * dy;
    }
  // Without any light both sums are zero, and atan2 of two zeros would pass for a pointer at
  // straight up.
  EXPECT_GT(sx * sx + sy * sy, 1.0) << "frame " << f << " shows no pointer";
  // Image y grows downwards, so -sy is the upward part. Giving x as the first argument puts zero
  // at the top and makes clockwise positive: light purely to the right gives 90. The result stays
  // within 180 degrees either way, so a pointer crossing straight down would jump by a full turn.
  return std::atan2(sx, -sy) * 180 / 3.14159265358979;
}

}  // namespace

TEST(Catalogue, KnobPointerSweepsEvenlyAndTheCornersAreTransparent) {
  Strip s = strip("knob");
  std::vector<double> angle;
  for (int f = 0; f < s.frames; ++f) angle.push_back(knob_angle(s, f));
  double sweep = angle.back() - angle.front();
  EXPECT_GT(sweep, 250.0);
  EXPECT_LT(sweep, 330.0);
  // A hundred frames make 99 steps, so a sweep of 270 degrees averages about 2.7 per frame.
  // Neighbours may then differ by roughly 0.8 to 5.5 degrees, which allows for pixel rounding but
  // not for a repeated, swapped or skipped frame.
  double step = sweep / (s.frames - 1);
  for (int f = 1; f < s.frames; ++f) {
    EXPECT_GT(angle[f] - angle[f - 1], 0.3 * step) << "frame " << f;
    EXPECT_LT(angle[f] - angle[f - 1], 2.0 * step) << "frame " << f;
  }
  for (int f = 0; f < s.frames; ++f) {
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}})
      EXPECT_LT(s.at(f, x, y).a, 128) << "frame " << f << " corner " << x << "," << y;
    EXPECT_GE(s.at(f, 16, 16).a, 128) << "frame " << f << " centre";
  }
}

namespace {

// Scales the weighted brightness by alpha, so a fully transparent pixel counts as black whatever
// its colour. The weights add up to 1, which keeps the result between 0 and 255.
double luma(Pixel p) { return (0.3 * p.r + 0.59 * p.g + 0.11 * p.b) * p.a / 255.0; }

}  // namespace

// The pointer is the only sign of a knob's value while it turns: in every frame it is bright,
// more than a hairline, and reaches out to the rim (12.5 pixels from the centre).
TEST(Catalogue, KnobPointerIsBrightBoldAndReachesTheRim) {
  Strip s = strip("knob");
  for (int f = 0; f < s.frames; ++f) {
    // The three measures answer separate questions: brightest tests the peak, bright tests the
    // area, and reach tests the length. A single glaring pixel would satisfy the first and fail
    // the second.
    double brightest = 0, reach = 0;
    int bright = 0;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) {
        const double r = std::hypot(x + 0.5 - 16, y + 0.5 - 16);
        const double l = luma(s.at(f, x, y));
        if (r < 5) continue;  // the centre cap
        brightest = std::max(brightest, l);
        if (l >= 200) {
          ++bright;
          reach = std::max(reach, r);
        }
      }
    EXPECT_GE(brightest, 235) << "frame " << f;
    EXPECT_GE(bright, 12) << "frame " << f;
    EXPECT_GE(reach, 12.0) << "frame " << f;
  }
}

// A labelled button at rest prints its legend in full contrast: off is not disabled.
TEST(Catalogue, LabelledButtonsShowTheirLegendInFullContrastWhenOff) {
  // The strip named but is left out of this list; its two frames are compared in
  // ButtonsAreDarkOffAndLitOn.
  for (const char* name : {"peek", "load", "save", "last", "next", "play", "rec", "beg"}) {
    SCOPED_TRACE(name);
    Strip s = strip(name);
    double brightest = 0;
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x) brightest = std::max(brightest, luma(s.at(0, x, y)));
    EXPECT_GE(brightest, 200);
  }
}

namespace {

// Horizontal centre of the needle: the centroid of the light on the two rows between the
// scale and the track, where nothing but the needle and its glow is drawn.
double needle_x(const Strip& s, int f) {
  // Green above 40 is the weight, which leaves out the dark background and lets the glow shift the
  // result by fractions of a pixel. That precision is needed because neighbouring frames can be
  // less than one pixel apart.
  double sum = 0, weight = 0;
  for (int y : {8, 9})
    for (int x = 0; x < s.width; ++x) {
      double w = std::max(0.0, s.at(f, x, y).g - 40.0);
      sum += w * (x + 0.5);
      weight += w;
    }
  EXPECT_GT(weight, 0) << "frame " << f << " shows no needle";
  return sum / weight;
}

}  // namespace

TEST(Catalogue, LongControlsMoveTheirNeedleAcrossEvenly) {
  for (const char* name : {"tune", "line"}) {
    SCOPED_TRACE(name);
    Strip s = strip(name);
    std::vector<double> x;
    for (int f = 0; f < s.frames; ++f) x.push_back(needle_x(s, f));
    double travel = x.back() - x.front();
    // The needle must cover more than 80 percent of the width, which is 96 pixels for tune and 160
    // for line. Spread over 99 and 199 steps, that is about 0.97 and 0.8 pixels per frame.
    EXPECT_GT(travel, 0.8 * s.width);
    double step = travel / (s.frames - 1);
    for (int f = 1; f < s.frames; ++f) {
      EXPECT_GT(x[f] - x[f - 1], 0.3 * step) << "frame " << f;
      EXPECT_LT(x[f] - x[f - 1], 2.0 * step) << "frame " << f;
    }
  }
}

TEST(Catalogue, ButtonsAreDarkOffAndLitOn) {
  for (const Item& i : strips) {
    if (frames_of(i.name) != 2) continue;
    SCOPED_TRACE(i.name);
    Strip s = strip(i.name);
    // Total light per frame, weighted by alpha so that transparent pixels add nothing. The lit
    // frame must exceed the dark one by 30 percent as a whole, which does not depend on where the
    // light sits.
    double light[2] = {0, 0};
    for (int f = 0; f < 2; ++f)
      for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
          Pixel p = s.at(f, x, y);
          light[f] += (p.r + p.g + p.b) * p.a / 255.0;
        }
    EXPECT_GT(light[1], 1.3 * light[0]);
  }
}

namespace {

struct Mask_Line {
  uint32_t key;  // the pixel value with the level byte and alpha zeroed
  // Both ends belong to the range. Within it the red byte is the step number, and a higher number
  // lies higher up the bar.
  int minimum, maximum;
};

struct Mask_Case {
  const char* name;
  std::vector<Mask_Line> lines;
  // The exact number of pixels in a step, or 0 where the test asks just for the same number in all
  // steps.
  int pixels_per_step;
};

// Builds lines whose keys are 0 to count - 1, so the line number sits in the blue byte and green
// is zero. With (8, 43) there are 8 lines of 44 steps each. Key 0 with step 0 is plain black, so
// black anywhere else in such a mask would count towards the first bar.
std::vector<Mask_Line> keyed_lines(int count, int maximum) {
  std::vector<Mask_Line> lines;
  for (int k = 0; k < count; ++k) lines.push_back({static_cast<uint32_t>(k), 0, maximum});
  return lines;
}

}  // namespace

// A meter recolours every pixel whose value with red and alpha cleared equals a line's key
// and whose red byte lies in the line's range; such pixels must be exactly the bars.
TEST(Catalogue, MeterMasksKeyEveryBarStepAndNothingElse) {
  // The two lines of i1ti share the key 0xFF and differ only in the range of the red byte, 1 to 8
  // and 17 to 24. That is why the scan below does not stop at the first line with a matching key.
  const Mask_Case cases[] = {
      {"i41x89", keyed_lines(8, 43), 4},
      {"i1ti", {{0xFF, 1, 8}, {0xFF, 17, 24}}, 0},
      {"i67x21", keyed_lines(17, 9), 3},
  };
  for (const Mask_Case& m : cases) {
    SCOPED_TRACE(m.name);
    Picture p = picture(m.name);
    // Pixels per (line, step), and each step's rows.
    std::map<std::pair<size_t, int>, int> count;
    std::map<std::pair<size_t, int>, std::pair<int, int>> rows;  // lowest and highest y
    std::map<std::pair<size_t, int>, std::set<int>> columns;
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) {
        Pixel q = p.at(x, y);
        // Blue is the low byte and green the next; red and alpha are left out because red carries
        // the step.
        uint32_t key = q.b | static_cast<uint32_t>(q.g) << 8;
        bool keyed = false;
        for (size_t l = 0; l < m.lines.size(); ++l) {
          if (key != m.lines[l].key) continue;
          keyed = true;
          if (q.r < m.lines[l].minimum || q.r > m.lines[l].maximum) continue;
          std::pair<size_t, int> at{l, q.r};
          EXPECT_EQ(q.a, 255) << "bar pixel " << x << "," << y;
          // The first pixel of a step starts its row range at (y, y), and the next line widens the
          // range for later ones.
          auto [it, first] = rows.try_emplace(at, y, y);
          it->second = {std::min(it->second.first, y), std::max(it->second.second, y)};
          columns[at].insert(x);
          ++count[at];
        }
        // Every key of these masks is one line's; a keyed pixel outside every range would be
        // a pixel of no bar that still names a line.
        if (keyed) {
          // A pixel of i1ti with blue 255, green 0 and red 12 would fail here: it carries the key
          // of both lines but falls between their ranges.
          EXPECT_TRUE(std::any_of(m.lines.begin(), m.lines.end(), [&](const Mask_Line& l) {
            return key == l.key && q.r >= l.minimum && q.r <= l.maximum;
          })) << "pixel " << x << "," << y << " matches a key outside every range";
        }
      }
    int per_step = -1;
    std::set<int> bar_columns_seen;
    for (size_t l = 0; l < m.lines.size(); ++l) {
      std::set<int> line_columns;
      for (int step = m.lines[l].minimum; step <= m.lines[l].maximum; ++step) {
        std::pair<size_t, int> at{l, step};
        // Indexing the map creates a zero for a step that never occurred, so a hole in a bar shows
        // up as a count of 0 and ends the test before rows are compared.
        ASSERT_GT(count[at], 0) << "line " << l << " step " << step << " is empty";
        // The first step examined sets the size that the rest must match, across all lines of the
        // mask.
        if (per_step < 0) per_step = count[at];
        EXPECT_EQ(count[at], per_step) << "line " << l << " step " << step;
        if (step > m.lines[l].minimum) {
          std::pair<size_t, int> below{l, step - 1};
          // Since y grows downwards, the largest y of this step must be smaller than the smallest
          // y of the step beneath it. Steps therefore cannot share a row.
          EXPECT_LT(rows[at].second, rows[below].first) << "line " << l << " step " << step << " is not above the one below";
        }
        line_columns.insert(columns[at].begin(), columns[at].end());
      }
      // The insertion fails if an earlier line already claimed the column, so bars must stand side
      // by side and not overlap.
      for (int c : line_columns) EXPECT_TRUE(bar_columns_seen.insert(c).second) << "bars share column " << c;
    }
    if (m.pixels_per_step) {
      EXPECT_EQ(per_step, m.pixels_per_step);
    }
  }
}

namespace {

// The value table of the factory presets, one row per preset; integers and switches are
// stored as 32-bit integers, the rest as the single nearest to the decimal.
const char kinds[] = "SFFSSSFFFFFFFFFSFFFFFSFSFFFFFSISFFFFFFSFFFFIS";
// The columns follow the order of the words in the preset, and kinds gives the type of each
// column. Single-precision literals survive in a double unchanged, so casting back restores the
// exact bits that the test compares.
const double preset_values[15][45] = {
    {1, 629.f, 9.8f, 1, 0, 0, 0.f, 0.9905f, -0.4f, 50.f, 50.f, 25.9f, 0.99f, 0.f, -50.f, 0, -6.f, 850.f, 0.2f, 0.f, 0.01f, 0, 0.5f, 1, 0.f, -0.74f, 0.f, 500.f, 0.5f, 1, 0, 1, 0.5f, 0.5f, 0.22f, -12.8f, 100.f, 0.5f, 1, 122.f, -0.025999999f, 0.312f, -1.f, 0, 0},
    {1, 1487.f, -0.2f, 0, 0, 1, -38.5f, 0.05f, -22.8f, 52.96f, 49.04f, 44.9f, 0.98f, 0.98f, -50.f, 0, -6.f, 850.f, 0.2f, 0.f, 0.01f, 0, 0.5f, 1, 0.f, -0.74f, 0.f, 500.f, 0.5f, 1, 0, 1, 0.5f, 0.5f, 0.5f, -18.f, 100.f, 0.5f, 1, 122.f, -0.025999999f, 0.294f, -1.f, 1, 0},
    {1, 600.f, 0.f, 0, 1, 1, -6.f, 0.8f, -4.8f, 50.f, 50.f, 33.5f, 0.f, 1.f, -1.5f, 1, -0.4f, 850.f, 0.2f, -24.75f, 0.01f, 0, 0.9802f, 1, 0.72f, 0.84f, 0.98f, 500.f, 0.5f, 1, 1, 1, 0.56f, 0.5f, 0.f, -12.f, 600.f, 0.5f, 0, 0.5f, 0.f, 0.f, -1.f, 2, 0},
    {1, 600.f, 0.f, 0, 1, 1, -6.f, 0.8f, -2.4f, 50.f, 50.f, 99.05f, 0.f, 1.f, -1.5f, 1, -0.4f, 850.f, 0.2f, -24.75f, 0.01f, 0, 0.9802f, 1, 0.74f, 0.94f, 0.98f, 500.f, 0.5f, 1, 1, 1, 0.36f, 0.5f, 0.f, -7.2f, 600.f, 0.5f, 1, 112.f, 0.f, 0.f, -1.f, 3, 0},
    {1, 600.f, 0.f, 1, 0, 1, -42.35f, 0.8f, -6.f, 50.f, 50.f, 99.05f, 0.f, 1.f, -16.5f, 1, -10.8f, 213.f, 0.595f, -15.95f, 0.01f, 0, 0.9802f, 1, 0.f, 0.f, 0.f, 500.f, 0.5f, 1, 0, 1, 0.5f, 0.5f, 0.14f, -12.f, 600.f, 0.5f, 1, 128.f, 0.f, 0.f, -1.f, 4, 0},
    {1, 551.f, 6.2f, 1, 1, 1, -54.45f, 0.9905f, -15.2f, 50.f, 50.f, 99.05f, 0.29f, 0.64f, -50.f, 0, -6.f, 850.f, 0.2f, 0.f, 0.01f, 0, 0.5f, 1, 0.f, -0.6f, 0.f, 500.f, 0.5f, 1, 3, 1, 0.5f, 0.5f, 0.5f, -22.4f, 100.f, 0.5f, 1, 198.f, -0.025999999f, 0.30600002f, -1.f, 5, 0},
    {1, 785.f, 0.f, 1, 0, 1, -54.45f, 0.8f, -0.4f, 52.96f, 2.98f, 99.05f, 0.f, 1.f, -25.f, 1, -10.f, 850.f, 0.2f, -39.6f, 0.01f, 1, 0.9802f, 1, 0.f, -0.46f, -0.3f, 500.f, 0.5f, 1, 2, 1, 0.5f, 0.5f, 0.5f, -18.8f, 100.f, 0.56f, 0, 0.5f, 0.f, 0.f, -1.f, 6, 0},
    {1, 200.f, -3.4f, 0, 0, 1, -54.45f, 0.05f, -0.4f, 50.f, 50.f, 38.25f, 0.09f, 0.64f, -50.f, 1, -7.2f, 850.f, 0.2f, -39.6f, 0.01f, 1, 0.9802f, 1, 0.f, -1.f, -0.36f, 500.f, 0.5f, 1, 4, 1, 0.5f, 0.5f, 0.5f, -20.f, 100.f, 0.42000002f, 0, 198.f, -0.025999999f, 0.30600002f, -1.f, 7, 0},
    {1, 798.f, -0.4f, 1, 1, 1, -54.45f, 0.05f, -0.4f, 50.f, 50.f, 38.25f, 0.09f, 0.64f, -25.5f, 1, -7.2f, 850.f, 0.2f, -39.6f, 0.01f, 1, 0.9802f, 1, 0.f, -0.48f, -0.44f, 724.f, 0.606f, 1, 0, 1, 0.5f, 0.5f, 0.5f, -12.4f, 709.f, 0.29500002f, 1, 112.f, -0.025999999f, 0.30600002f, -1.f, 8, 0},
    {1, 850.f, 0.f, 1, 1, 1, -54.45f, 0.9905f, -0.4f, 50.f, 50.f, 99.05f, 0.29f, 0.64f, -50.f, 1, -12.8f, 850.f, 0.2f, -39.6f, 0.01f, 0, 0.01f, 1, 0.f, -0.58f, -0.28f, 500.f, 0.5f, 1, 4, 1, 0.5f, 0.5f, 0.5f, -20.f, 100.f, 0.42000002f, 0, 198.f, -0.025999999f, 0.30600002f, -1.f, 9, 0},
    {1, 798.f, -0.4f, 1, 0, 1, -54.45f, 0.05f, -0.4f, 50.02f, 50.f, 38.25f, 0.09f, 0.64f, -44.f, 1, -10.8f, 850.f, 0.135f, -43.45f, 0.01f, 1, 0.5f, 1, 0.f, 0.94f, -0.62f, 688.f, 0.606f, 1, 1, 1, 0.5f, 0.5f, 0.5f, -24.8f, 709.f, 0.29500002f, 1, 112.f, -0.025999999f, 0.30600002f, -1.f, 10, 0},
    {1, 850.f, 0.f, 1, 1, 1, -32.45f, 0.9905f, -0.4f, 50.f, 50.f, 99.05f, 0.29f, 0.64f, -50.f, 1, -12.8f, 850.f, 0.2f, -54.45f, 0.01f, 0, 0.4804f, 1, 0.f, -0.58f, -0.28f, 500.f, 0.5f, 1, 1, 1, 0.5f, 0.5f, 0.5f, -20.f, 100.f, 0.42000002f, 0, 198.f, -0.025999999f, 0.30600002f, -1.f, 11, 0},
    {1, 850.f, 0.f, 1, 1, 1, -54.45f, 0.9905f, -0.4f, 50.f, 50.f, 99.05f, 0.29f, 0.64f, -50.f, 1, -12.8f, 850.f, 0.2f, -43.45f, 0.01f, 0, 0.9802f, 1, 0.f, -0.58f, -0.28f, 500.f, 0.5f, 1, 4, 1, 0.5f, 0.5f, 0.5f, -20.f, 100.f, 0.42000002f, 0, 198.f, -0.025999999f, 0.30600002f, -1.f, 12, 0},
    {1, 1006.f, 0.f, 1, 0, 1, -54.45f, 0.8f, -0.4f, 52.96f, 2.98f, 99.05f, 0.f, 1.f, -50.f, 1, -10.f, 850.f, 0.51f, -39.6f, 0.01f, 1, 0.9802f, 1, 0.f, -0.46f, -0.4f, 500.f, 0.5f, 1, 7, 1, 0.5f, 0.5f, 0.5f, -18.8f, 100.f, 0.56f, 0, 0.5f, 0.f, 0.f, -1.f, 13, 0},
    {1, 824.f, -6.8f, 0, 1, 1, -54.45f, 0.9905f, -0.4f, 50.f, 50.f, 38.25f, 0.09f, 0.64f, -50.f, 1, -8.8f, 850.f, 0.2f, -36.3f, 0.01f, 1, 0.9802f, 1, 0.f, 0.02f, -0.48f, 500.f, 0.5f, 1, 1, 1, 0.5f, 0.5f, 0.5f, -16.4f, 100.f, 0.42000002f, 0, 108.f, -0.025999999f, 0.30600002f, -1.f, 14, 0},
};

}  // namespace

TEST(Catalogue, FactoryPresetsDecodeToTheirTableColumn) {
  // 45 letters and the terminating zero; this keeps kinds as long as a row of the table.
  static_assert(sizeof kinds == 46);
  // The text has 31 characters, so its terminating zero fills the array and is part of the
  // comparison.
  const char header[32] = "ZORV-AUDIO Tessel amp simulator";
  for (int p = 0; p < 15; ++p) {
    SCOPED_TRACE(preset_names[p]);
    const uint8_t* b = bytes_of(preset_names[p]);
    ASSERT_NE(b, nullptr);
    // 32 header bytes and 45 words of 4 bytes make 212.
    EXPECT_EQ(resource_size(preset_names[p]), 212u);
    EXPECT_EQ(std::memcmp(b, header, 32), 0);
    for (int i = 0; i < 45; ++i) {
      uint32_t word = u32(b + 32 + 4 * i);
      // Singles are compared as bit patterns, with no tolerance; even 0 and -0 would count as
      // different. The other kinds, S and I, are compared as signed integers.
      if (kinds[i] == 'F') {
        float expected = static_cast<float>(preset_values[p][i]);
        uint32_t bits;
        std::memcpy(&bits, &expected, 4);
        EXPECT_EQ(word, bits) << "parameter " << i;
      } else {
        EXPECT_EQ(static_cast<int32_t>(word), static_cast<int32_t>(preset_values[p][i])) << "parameter " << i;
      }
    }
    EXPECT_EQ(static_cast<int32_t>(u32(b + 32 + 4 * 43)), p) << "a preset names itself";
  }
}

// Faces come in pairs of regular and bold for each of 11 sizes, so face 5 must be the bold one of
// size 10. Besides the order, the test checks that glyph data is packed without gaps and that
// glyphs stay within their line.
TEST(Font, FacesCoverEverySizeRegularAndBold) {
  const int sizes[] = {8, 9, 10, 11, 12, 13, 14, 16, 18, 20, 24};
  ASSERT_EQ(KX_font_face_count, 22);
  for (int i = 0; i < KX_font_face_count; ++i) {
    const KX_Font_Face& face = KX_font_faces[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(face.pixel_size, sizes[i / 2]);
    EXPECT_EQ(face.bold, i % 2 == 1);
    EXPECT_GT(face.ascent, face.pixel_size / 2);
    EXPECT_GT(face.descent, 0);
    EXPECT_LE(face.ascent + face.descent, face.pixel_size * 3 / 2);
    uint32_t next = 0;
    // 95 glyphs cover the printable ASCII characters, codes 32 to 126.
    for (int c = 0; c < 95; ++c) {
      const KX_Glyph& g = face.glyphs[c];
      // Glyph bitmaps take one byte per pixel and lie back to back, so an offset must equal the
      // summed areas of the glyphs before it.
      EXPECT_EQ(g.offset, next) << "glyph " << c + 32 << " does not follow the one before";
      next += static_cast<uint32_t>(g.width) * g.height;
      EXPECT_GT(g.advance, 0);
      EXPECT_LE(g.top, face.ascent + 1);
      // The part of the glyph below the baseline is its height less its top. One pixel beyond the
      // ascent or descent is tolerated.
      EXPECT_LE(g.height - g.top, face.descent + 1) << "glyph " << c + 32 << " reaches below the descent";
    }
    EXPECT_EQ(face.glyphs[0].width * face.glyphs[0].height, 0) << "a blank has no ink";
    const KX_Glyph& h = face.glyphs['H' - 32];
    int ink = 0;
    for (int k = 0; k < h.width * h.height; ++k) ink += face.coverage[h.offset + k] > 128;
    EXPECT_GT(ink, 2 * face.pixel_size / 2) << "H shows two stems and a bar";
    if (face.bold) {
      // The face before a bold one is the regular face of the same size, so the pair order checked
      // above is what makes this comparison meaningful.
      EXPECT_GE(h.advance, KX_font_faces[i - 1].glyphs['H' - 32].advance);
    }
  }
}

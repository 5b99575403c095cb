/*
 * Rasterises characters with FreeType and builds measured, fitted and centred text from the
 * bitmaps. Measuring and drawing both go through the same layout step, so a width that was found
 * to fit is the width that is drawn. Fitting changes a style until the measured block fits, and
 * block drawing then centres the lines with the same cap height and line gap. The FreeType faces
 * are shared state: size and transform stay set on them, so each request sets what it needs before
 * it reads a result.
 */
#include "Type.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_DRIVER_H
#include FT_MODULE_H

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace {

FT_Face as_face(void* p) { return static_cast<FT_Face>(p); }

// A newline at the end adds no empty line, one in the middle does, and empty text gives no lines
// at all.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// Two libraries of the same face: light hinting for the built-in font and the larger print,
// and the bytecode interpreter of the classic kind for small print, which fits stems to
// whole pixels across as well as up and down.
Type_Face::Type_Face(const std::string& regular, const std::string& bold) {
  const std::string* files[2] = {&regular, &bold};
  // The interpreter version is a property of a whole library, not of a face, so the two kinds of
  // hinting need a library each.
  for (int g = 0; g < 2; ++g) {
    FT_Library library;
    if (FT_Init_FreeType(&library)) throw std::runtime_error("FreeType does not start");
    libraries_[g] = library;
    if (g == 1) {
      FT_UInt classic = TT_INTERPRETER_VERSION_35;
      if (FT_Property_Set(library, "truetype", "interpreter-version", &classic))
        throw std::runtime_error("FreeType has no classic hinting");
    }
    for (int i = 0; i < 2; ++i) {
      FT_Face face;
      if (FT_New_Face(library, files[i]->c_str(), 0, &face))
        throw std::runtime_error("cannot open font " + *files[i]);
      faces_[g][i] = face;
    }
  }
}

Type_Face::~Type_Face() {
  for (int g = 0; g < 2; ++g) {
    // Faces go before their library, because closing a library also frees the faces still open in
    // it.
    for (void* face : faces_[g]) FT_Done_Face(as_face(face));
    FT_Done_FreeType(static_cast<FT_Library>(libraries_[g]));
  }
}

// Changes the shared face although the method is const: the size holds only until the next call
// for the same face, and one object must not be used from two threads at once. A width of 0 means
// the same as the height.
void* Type_Face::set(int pixel_size, bool bold, bool grid) const {
  FT_Face face = as_face(faces_[grid ? 1 : 0][bold ? 1 : 0]);
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixel_size));
  return face;
}

Glyph_Bitmap Type_Face::glyph(char c, int pixel_size, bool bold, float condense, bool grid) const {
  FT_Face face = as_face(set(pixel_size, bold, grid));
  // 16.16 fixed point: 0.8 becomes 52429, and 0x10000 leaves the height alone. The transform is
  // set even at 1.0, since the face would otherwise keep the last glyph's narrowing.
  FT_Matrix narrow = {static_cast<FT_Fixed>(std::lround(condense * 65536)), 0, 0, 0x10000};
  FT_Set_Transform(face, &narrow, nullptr);
  const FT_Int32 hinting = grid ? FT_LOAD_TARGET_NORMAL : FT_LOAD_TARGET_LIGHT;
  // Without the cast, a character above 127 could turn negative and ask for a wrong code.
  if (FT_Load_Char(face, static_cast<unsigned char>(c), FT_LOAD_RENDER | hinting))
    throw std::runtime_error(std::string("no glyph for ") + c);
  const FT_GlyphSlot slot = face->glyph;
  Glyph_Bitmap g;
  // The advance is in 64ths of a pixel, and adding 32 rounds to the nearest: 437 gives 469 >> 6 =
  // 7.
  g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
  g.left = slot->bitmap_left;
  g.top = slot->bitmap_top;
  g.width = static_cast<int>(slot->bitmap.width);
  g.height = static_cast<int>(slot->bitmap.rows);
  for (int y = 0; y < g.height; ++y) {
    // Rows lie pitch bytes apart, which can be more than the width, so they are copied one at a
    // time to pack them.
    const unsigned char* row = slot->bitmap.buffer + y * slot->bitmap.pitch;
    g.coverage.insert(g.coverage.end(), row, row + g.width);
  }
  return g;
}

int Type_Face::ascent(int pixel_size, bool bold) const {
  return static_cast<int>((as_face(set(pixel_size, bold, false))->size->metrics.ascender + 63) >> 6);
}

// FreeType's descender is negative below the baseline. It is negated and rounded up, so that no
// part row is lost: -150 gives 213 >> 6 = 3.
int Type_Face::descent(int pixel_size, bool bold) const {
  return static_cast<int>((-as_face(set(pixel_size, bold, false))->size->metrics.descender + 63) >> 6);
}

// An H has a flat top, so the top of its bitmap is the cap height.
int Type_Face::cap_height(int pixel_size, bool bold, bool grid) const {
  return glyph('H', pixel_size, bold, 1.0f, grid).top;
}

namespace {

struct Placed_Glyph {
  Glyph_Bitmap g;
  int pen;
};

constexpr int kInk = 96;  // coverage that shows as a letter's pixel

// The leftmost (or rightmost) ink column of a glyph's bitmap row, or -1.
int ink_edge(const Glyph_Bitmap& g, int row, bool right) {
  // k counts inwards from the chosen side, so the first hit is the outermost ink.
  for (int k = 0; k < g.width; ++k) {
    const int i = right ? g.width - 1 - k : k;
    if (g.coverage[static_cast<size_t>(row) * g.width + i] >= kInk) return i;
  }
  return -1;
}

// Whether glyph b with its pen at `pen` leaves no blank pixel after glyph a on some row.
bool touches(const Placed_Glyph& a, const Glyph_Bitmap& b, int pen) {
  for (int j = 0; j < b.height; ++j) {
    // Tops are counted upwards from the baseline: with tops of 7 in a and 5 in b, b's row 0 lies
    // beside a's row 2.
    const int row = j - b.top + a.g.top;  // the same baseline row in a
    if (row < 0 || row >= a.g.height) continue;
    const int left = ink_edge(b, j, false), right = ink_edge(a.g, row, true);
    // A distance of 1 means neighbouring columns, less means overlap, and 2 leaves one blank
    // column. Rows without ink on either side do not count.
    if (left >= 0 && right >= 0 && (pen + b.left + left) - (a.pen + a.g.left + right) <= 1) return true;
  }
  return false;
}

// The glyphs of a line and where each one's pen stands, from 0. Grid-fitted print keeps a
// blank pixel between letters whose ink would touch on a row (an L's foot and an I), which
// hinting at small sizes alone does not.
std::vector<Placed_Glyph> lay_out(const Type_Face& face, const std::string& text, const Text_Style& style) {
  std::vector<Placed_Glyph> out;
  int pen = 0;
  for (char c : text) {
    Glyph_Bitmap g = face.glyph(c, style.size, style.bold, style.condense, style.grid);
    if (!out.empty()) pen += out.back().g.advance + style.tracking;
    // The added pixel stays in the pen, so all later letters move along with it.
    if (style.grid && !out.empty() && touches(out.back(), g, pen)) ++pen;
    out.push_back({std::move(g), pen});
  }
  return out;
}

}  // namespace

int text_width(const Type_Face& face, const std::string& text, const Text_Style& style) {
  int right = 0;
  // Takes the larger of ink and advance, since a last letter may reach past its advance and a
  // space has no ink. The width counts from the pen's start at 0.
  for (const Placed_Glyph& p : lay_out(face, text, style))
    right = std::max({right, p.pen + p.g.left + p.g.width, p.pen + p.g.advance});
  return right;
}

void draw_text(Canvas& canvas, const Type_Face& face, const std::string& text,
               const Text_Style& style, int x, int baseline) {
  for (const Placed_Glyph& p : lay_out(face, text, style)) {
    const Glyph_Bitmap& g = p.g;
    for (int j = 0; j < g.height; ++j)
      for (int i = 0; i < g.width; ++i)
        canvas.blend(x + p.pen + g.left + i, baseline - g.top + j, style.colour,
                     g.coverage[static_cast<size_t>(j) * g.width + i] / 255.0f);
  }
}

namespace {

int line_gap(int cap) { return std::max(2, cap / 3); }

}  // namespace

Text_Style fit_text(const Type_Face& face, const std::string& text, Text_Style style, int width,
                    int height, int min_size) {
  std::vector<std::string> lines = split_lines(text);
  auto fits = [&](const Text_Style& s) {
    int cap = face.cap_height(s.size, s.bold, s.grid);
    int n = static_cast<int>(lines.size());
    // Only cap heights and gaps count, not descenders: two lines with a cap height of 9 need 18 +
    // 3 = 21 pixels.
    if (n * cap + (n - 1) * line_gap(cap) > height) return false;
    for (const std::string& line : lines)
      if (text_width(face, line, s) > width) return false;
    return true;
  };
  // Stops when the block fits, or when tracking is used up and the size is down to min_size; in
  // that case the style comes back even though the text is still too large.
  while (!fits(style) && (style.tracking > 0 || style.size > min_size)) {
    // One step a round, then a new measurement. Bold weight and narrowing, once given up, are not
    // restored at smaller sizes. The limit of 0.81 lies just above the last step of 0.80, so that
    // float rounding cannot add another.
    if (style.tracking > 0)
      --style.tracking;
    else if (style.grid && style.bold)
      style.bold = false;
    else if (!style.grid && style.condense > 0.81f)
      style.condense -= 0.05f;
    else
      --style.size;
  }
  return style;
}

void draw_block(Canvas& canvas, const Type_Face& face, const std::string& text,
                const Text_Style& style, int width, int height, int dx, int dy) {
  std::vector<std::string> lines = split_lines(text);
  int cap = face.cap_height(style.size, style.bold, style.grid);
  int n = static_cast<int>(lines.size());
  int block = n * cap + (n - 1) * line_gap(cap);
  // An odd pixel left over goes above the block: a block of 9 in a height of 20 starts at 6 and
  // leaves 5 below.
  int top = (height - block + 1) / 2;
  for (int i = 0; i < n; ++i) {
    int x = (width - text_width(face, lines[i], style) + 1) / 2;
    // A baseline lies at the bottom of its capitals, hence the added cap height; dx and dy move
    // the text after centring.
    draw_text(canvas, face, lines[i], style, x + dx, top + cap + i * (cap + line_gap(cap)) + dy);
  }
}

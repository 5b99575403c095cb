// The one type face of the artwork and of the built-in font, rasterised with FreeType's
// anti-aliased, lightly hinted glyphs at whole pixel sizes.
#pragma once

#include <string>
#include <vector>

#include "Canvas.h"

struct Glyph_Bitmap {
  int advance = 0, left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> coverage;  // width x height, rows packed
};

class Type_Face {
 public:
  // The regular and the bold file of the face; throws on failure.
  Type_Face(const std::string& regular, const std::string& bold);
  ~Type_Face();
  Type_Face(const Type_Face&) = delete;
  Type_Face& operator=(const Type_Face&) = delete;

  // `condense` narrows the glyph horizontally; light hinting only fits the outline
  // vertically, so the narrowed glyph keeps crisp horizontal edges. `grid` fits the outline
  // to the pixel grid both ways (stems one or two whole pixels wide), for small print.
  Glyph_Bitmap glyph(char c, int pixel_size, bool bold, float condense = 1.0f, bool grid = false) const;
  // Pixels above and below the baseline at that size.
  int ascent(int pixel_size, bool bold) const;
  int descent(int pixel_size, bool bold) const;
  // Height of a capital letter above the baseline.
  int cap_height(int pixel_size, bool bold, bool grid = false) const;

 private:
  void* libraries_[2];  // light hinting, grid fitting
  void* faces_[2][2];   // by library, then regular and bold
  void* set(int pixel_size, bool bold, bool grid) const;
};

struct Text_Style {
  int size = 9;
  bool bold = true;
  int tracking = 0;  // extra pixels between letters
  Colour colour;
  float condense = 1.0f;  // horizontal scale of the glyphs
  bool grid = false;      // stems fitted to whole pixels; such print is never condensed
};

// Width in pixels of a line of text, from the first ink to the last advance.
int text_width(const Type_Face& face, const std::string& text, const Text_Style& style);
// Draws a line with its baseline at y and its pen starting at x.
void draw_text(Canvas& canvas, const Type_Face& face, const std::string& text,
               const Text_Style& style, int x, int baseline);

// Lines ('\n' separated) centred in a box: the style is shrunk (tracking first, then the
// glyphs narrowed to 80 %, or for grid-fitted print the bold weight given up, then the size
// down to min_size) until the block fits into width x height. Capitals are centred on their
// cap height, so that labels of one row line up.
Text_Style fit_text(const Type_Face& face, const std::string& text, Text_Style style, int width,
                    int height, int min_size);
void draw_block(Canvas& canvas, const Type_Face& face, const std::string& text,
                const Text_Style& style, int width, int height, int dx = 0, int dy = 0);

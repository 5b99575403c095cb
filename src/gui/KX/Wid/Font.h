// The built-in anti-aliased type face of the portable build: coverage bitmaps of the
// printable ASCII characters at a few pixel sizes, regular and bold, generated at build time
// from the same face that draws the artwork's labels.
#pragma once

#include <cstdint>

struct KX_Glyph {
  int16_t advance;  // pen advance in pixels
  int16_t left;     // bitmap's left edge relative to the pen position
  int16_t top;      // bitmap's top edge above the baseline (positive is up)
  int16_t width;    // bitmap size in pixels
  int16_t height;
  uint32_t offset;  // first coverage byte of the bitmap in the face's coverage array
};

struct KX_Font_Face {
  int32_t pixel_size;  // nominal character height, as a text widget's -size gives it
  bool bold;
  int32_t ascent;      // pixels above the baseline
  int32_t descent;     // pixels below the baseline (positive)
  const KX_Glyph* glyphs;   // 95 glyphs, characters 32 to 126 in order
  const uint8_t* coverage;  // row-major coverage bytes, 0 empty to 255 full, rows packed
};

// Every face, ordered by size and, within a size, regular before bold.
extern const KX_Font_Face KX_font_faces[];
extern const int32_t KX_font_face_count;

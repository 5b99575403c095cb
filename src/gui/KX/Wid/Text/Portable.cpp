// The text widget without GDI: the built-in coverage face, laid out as DrawText lays out one
// line, so that both builds place their text alike.
#include <algorithm>
#include <cstdlib>

#include "KX/Wid/Text.h"

namespace {

constexpr int32_t kSystemSize = 13;  // the pixel height that the Windows system font shows

const KX_Glyph& glyph_of(const KX_Font_Face& face, char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return face.glyphs[(u >= 32 && u <= 126 ? u : '?') - 32];
}

int32_t advance_of(const KX_Font_Face& face, const char* text) {
  int32_t w = 0;
  for (const char* c = text; *c; ++c) w += glyph_of(face, *c).advance;
  return w;
}

// d moves towards the colour byte by the coverage, over the black the target starts with.
uint8_t cover(uint8_t d, uint8_t colour, int32_t coverage) {
  return static_cast<uint8_t>(d + (colour - d) * coverage / 255);
}

}  // namespace

const KX_Font_Face* KX_font_nearest(const KX_Font_Face* faces, int32_t count, int32_t size, bool bold) {
  const int64_t want = size == 0 ? kSystemSize : std::abs(int64_t{size});
  // A face of the other weight counts only when no face of the asked one exists.
  auto distance = [&](const KX_Font_Face& f) {
    return (f.bold != bold ? int64_t{1} << 40 : 0) + std::abs(f.pixel_size - want);
  };
  const KX_Font_Face* best = nullptr;
  for (int32_t i = 0; i < count; ++i)
    if (!best || distance(faces[i]) < distance(*best)) best = &faces[i];
  return best;
}

void KX_text_render(KX_Picture& target, const KX_Font_Face& face, const char* text, uint32_t colorref,
                    int32_t align) {
  if (!text) return;
  const uint8_t red = colorref & 0xFF, green = (colorref >> 8) & 0xFF, blue = (colorref >> 16) & 0xFF;
  const int32_t line = face.ascent + face.descent;
  const int32_t w = advance_of(face, text);
  int32_t pen = align < 0 ? 0 : align > 0 ? target.width - w : (target.width - w) / 2;
  const int32_t baseline = (target.height - line) / 2 + face.ascent;
  for (const char* c = text; *c; ++c) {
    const KX_Glyph& g = glyph_of(face, *c);
    const uint8_t* coverage = face.coverage + g.offset;
    for (int32_t gy = 0; gy < g.height; ++gy) {
      const int32_t y = baseline - g.top + gy;
      if (y < 0 || y >= target.height) continue;
      KX_Pix_A32* row = target.row(y);
      for (int32_t gx = 0; gx < g.width; ++gx) {
        const int32_t x = pen + g.left + gx;
        const int32_t a = coverage[gy * g.width + gx];
        if (x < 0 || x >= target.width || a == 0) continue;
        KX_Pix_A32& d = row[x];
        d = {cover(d.blue, blue, a), cover(d.green, green, a), cover(d.red, red, a), d.alpha};
      }
    }
    pen += g.advance;
  }
}

KX_Wid_Text_Portable::KX_Wid_Text_Portable()
    : face(KX_font_nearest(KX_font_faces, KX_font_face_count, 0, false)) {}

void KX_Wid_Text_Portable::update() {
  const char* t = text.load(std::memory_order_relaxed);
  if (!begin_render()) return;
  if (const KX_Font_Face* f = face.load(std::memory_order_relaxed))
    KX_text_render(picture, *f, t, color.load(std::memory_order_relaxed), horz.load(std::memory_order_relaxed));
  end_render(t);
}

// As with GDI, a face is chosen only once both a name and a size are given; until then the
// system font's stand-in shows.
void KX_Wid_Text_Portable::makeFont() {
  const int32_t s = size.load(std::memory_order_relaxed);
  if (!font || s == 0) return;
  if (const KX_Font_Face* f = KX_font_nearest(KX_font_faces, KX_font_face_count, s, bold.load(std::memory_order_relaxed)))
    face.store(f, std::memory_order_relaxed);
}

/*
 * Reads tiled film strips where they lie in memory: `map` takes the sizes from a 20-byte header
 * and points at the tiles and the index behind it, and `blend` and `alpha` look up each tile
 * through that index. Nothing is copied, so the bytes must outlive the use of the strip. Until
 * `map` has succeeded once, the null tile pointer makes both readers return early.
 */
#include "KX/Vid.h"

#include <algorithm>
#include <cstring>

#include "KX_cfuncs.h"

namespace {

constexpr int32_t kTile = 4;

uint32_t read_u32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

bool KX_Vid::map(const void* bytes) {
  if (!bytes) return false;
  const auto* b = static_cast<const unsigned char*>(bytes);
  if (std::memcmp(b, "KXVF", 4) != 0) {
    KX_error_func(__FILE__, __LINE__, "KX_Vid::map", __DATE__, __TIME__, "Invalid KXVF header");
    return false;
  }
  width = static_cast<int32_t>(read_u32(b + 4));
  height = static_cast<int32_t>(read_u32(b + 8));
  tile_count = static_cast<int32_t>(read_u32(b + 12));
  frame_count = static_cast<int32_t>(read_u32(b + 16));
  tiles = reinterpret_cast<const KX_Pix_A32*>(b + 20);
  // A tile is 16 pixels of 4 bytes; with 10 tiles the index starts at byte 20 + 640 = 660.
  index = reinterpret_cast<const uint16_t*>(b + 20 + 64 * static_cast<size_t>(tile_count));
  return true;
}

namespace {

// The tile covering tile column c, tile row r of frame f. The index table is read bytewise:
// resource bytes carry no alignment promise.
const KX_Pix_A32* tile_of(const KX_Vid& v, int32_t f, int32_t c, int32_t r) {
  // Rounded up, as a partly used edge tile still has an entry. Frames of 10 x 6 have 3 columns and
  // 2 rows, so frame 1, row 1, column 2 is entry (1 * 2 + 1) * 3 + 2 = 11.
  const int32_t columns = (v.width - 1) / kTile + 1;
  const int32_t rows = (v.height - 1) / kTile + 1;
  const size_t at = (static_cast<size_t>(f) * rows + r) * columns + c;
  uint16_t n;
  std::memcpy(&n, v.index + at, sizeof n);
  return v.tiles + kTile * kTile * size_t{n};
}

}  // namespace

bool KX_Vid::blend(int32_t frame, KX_Pic_Base<KX_Pix_A32>& target, int32_t x, int32_t y,
                   const KX_Rect* rect) const {
  if (!tiles || !rect || frame < 0 || frame >= frame_count) return false;
  if (rect->right <= rect->left || rect->bottom <= rect->top) return true;
  const int32_t ox = x - rect->left, oy = y - rect->top;  // target = frame point + offset
  // The far edges are exclusive, hence the - 1: rows 3 to 8 touch tile rows 0 and 1, not 2.
  for (int32_t r = rect->top / kTile; r <= (rect->bottom - 1) / kTile; ++r) {
    const int32_t y0 = std::max(rect->top, r * kTile), y1 = std::min(rect->bottom, r * kTile + kTile);
    for (int32_t c = rect->left / kTile; c <= (rect->right - 1) / kTile; ++c) {
      const int32_t x0 = std::max(rect->left, c * kTile), x1 = std::min(rect->right, c * kTile + kTile);
      const KX_Pix_A32* tile = tile_of(*this, frame, c, r);
      for (int32_t py = y0; py < y1; ++py) {
        const KX_Pix_A32* s = tile + (py % kTile) * kTile + (x0 - c * kTile);
        KX_Pix_A32* d = target.row(py + oy) + (x0 + ox);
        for (int32_t i = 0; i < x1 - x0; ++i) KX_blend_pixel(d[i], s[i]);
      }
    }
  }
  return true;
}

uint8_t KX_Vid::alpha(int32_t frame, int32_t x, int32_t y) const {
  if (!tiles || frame < 0 || frame >= frame_count || x < 0 || y < 0 || x >= width || y >= height)
    return 0;
  return tile_of(*this, frame, x / kTile, y / kTile)[(y % kTile) * kTile + x % kTile].alpha;
}

#include "KX/Pic/Win32.h"

#include <cstring>

#include "KX_core.h"

template <class TPix>
KX_Pic_Win32<TPix>::~KX_Pic_Win32() {
  // The DC goes first: a bitmap still selected into a DC cannot be deleted.
  delete_dc();
  if (bitmap) DeleteObject(bitmap);
}

template <class TPix>
void KX_Pic_Win32<TPix>::resize(int32_t width, int32_t height) {
  static_assert(sizeof(TPix) == 4, "the DIB section holds 32-bit pixels");
  info = {};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = -height;  // negative: row 0 at the top
  info.header.biPlanes = 1;
  info.header.biBitCount = 32;
  info.header.biCompression = BI_RGB;
  void* bits = nullptr;
  // Within the framework's limit for one allocation, as every other picture's storage.
  const bool allowed = width >= 0 && height >= 0 &&
                       uint64_t(width) * uint64_t(height) <= KX_allocation_limit() / sizeof(TPix);
  HBITMAP made = allowed ? CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS,
                                            &bits, nullptr, 0)
                         : nullptr;
  if (!made) bits = nullptr;
  // The old bitmap leaves the DC before it is deleted: GDI refuses to delete a bitmap that a
  // DC still holds.
  if (dc) SelectObject(dc, made ? made : dc_original_);
  if (bitmap) DeleteObject(bitmap);
  bitmap = made;
  // A failed section leaves an empty picture rather than pixels nobody owns.
  this->pixels = static_cast<TPix*>(bits);
  this->width = bits ? width : 0;
  this->height = bits ? height : 0;
  // Zeroed as on every other platform, so that both draw the same from fresh storage.
  if (bits) std::memset(bits, 0, static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(TPix));
}

template <class TPix>
HDC KX_Pic_Win32<TPix>::make_dc(HDC like) {
  delete_dc();
  dc = CreateCompatibleDC(like);
  if (!dc) return nullptr;
  dc_original_ = GetCurrentObject(dc, OBJ_BITMAP);
  if (bitmap) SelectObject(dc, bitmap);
  return dc;
}

template <class TPix>
void KX_Pic_Win32<TPix>::delete_dc() {
  if (!dc) return;
  SelectObject(dc, dc_original_);
  DeleteDC(dc);
  dc = nullptr;
  dc_original_ = nullptr;
}

template class KX_Pic_Win32<KX_Pix_A32>;

#include "KX/Pic/Win32.h"

template <class TPix>
KX_Pic_Win32<TPix>::~KX_Pic_Win32() {
  if (dc) DeleteDC(dc);  // first: a bitmap still selected into a DC cannot be deleted
  if (bitmap) DeleteObject(bitmap);
}

template <class TPix>
void KX_Pic_Win32<TPix>::resize(int32_t width, int32_t height) {
  info = {};
  info.header.biSize = sizeof(BITMAPINFOHEADER);
  info.header.biWidth = width;
  info.header.biHeight = -height;  // top-down rows, as the pixels are addressed
  info.header.biPlanes = 1;
  info.header.biBitCount = 32;
  info.header.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP made = CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!made) return;  // out of GDI resources: the previous bitmap stays as it was
  if (dc) SelectObject(dc, made);  // releases the old bitmap from the DC
  if (bitmap) DeleteObject(bitmap);
  bitmap = made;
  this->pixels = static_cast<TPix*>(bits);
  this->width = width;
  this->height = height;
}

template <class TPix>
HDC KX_Pic_Win32<TPix>::make_dc(HDC like) {
  if (dc) DeleteDC(dc);
  dc = CreateCompatibleDC(like);
  if (dc && bitmap) SelectObject(dc, bitmap);
  return dc;
}

template class KX_Pic_Win32<KX_Pix_A32>;

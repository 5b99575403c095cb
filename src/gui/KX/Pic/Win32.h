// The Windows picture: pixels of its own live in a DIB section that GDI can draw into and
// copy from; the memory device context is made by whoever first draws with GDI.
#pragma once

#include <windows.h>

#include "KX/Pic/Base.h"

template <class TPix>
class KX_Pic_Win32 : public KX_Pic_Base<TPix> {
 public:
  HDC dc = nullptr;           // memory DC with the bitmap selected, or null
  HBITMAP bitmap = nullptr;   // owns the pixels after resize; null while only mapped
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colors[1];
  } info{};

  KX_Pic_Win32() = default;
  ~KX_Pic_Win32() override;

  // A new DIB section (top-down, 32 bits); a DC that held the old bitmap gets the new one.
  void resize(int32_t width, int32_t height) override;

  // Creates the memory DC compatible with `like` (null: the screen) and selects the bitmap;
  // a DC made before is deleted first.
  HDC make_dc(HDC like);
  // Deletes the memory DC (the bitmap stays); nothing when there is none.
  void delete_dc();

 private:
  HGDIOBJ dc_original_ = nullptr;  // the bitmap a new DC comes with, put back before deleting
};

extern template class KX_Pic_Win32<KX_Pix_A32>;

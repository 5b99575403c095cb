// GDI side of the text widget: DrawText into the picture's own DIB section.
#include "KX/Wid/Text.h"

KX_Wid_Text_Win32::~KX_Wid_Text_Win32() {
  if (HFONT f = font_handle.load(std::memory_order_relaxed)) DeleteObject(f);
}

void KX_Wid_Text_Win32::update() {
  const char* t = text.load(std::memory_order_relaxed);
  KX_Win* w = begin_render();
  if (!w) return;
  if (!picture.dc) {
    picture.make_dc(w->back.dc);
    if (!picture.dc) return;
    SetMapMode(picture.dc, MM_TEXT);
  }
  HDC dc = picture.dc;
  // The font is selected only while drawing, so that makeFont may delete the one it replaces.
  HFONT f = font_handle.load(std::memory_order_relaxed);
  HGDIOBJ previous = f ? SelectObject(dc, f) : nullptr;
  SetBkMode(dc, OPAQUE);
  SetBkColor(dc, background);
  SetTextColor(dc, color.load(std::memory_order_relaxed));
  RECT box{0, 0, width, height};
  const int32_t align = horz.load(std::memory_order_relaxed);
  const UINT format = DT_SINGLELINE | DT_VCENTER | (align == 0 ? DT_CENTER : align < 0 ? DT_LEFT : DT_RIGHT);
  DrawTextA(dc, t ? t : "", -1, &box, format);
  GdiFlush();  // the pixels are read directly next
  if (previous) SelectObject(dc, previous);
  end_render(t);
}

void KX_Wid_Text_Win32::makeFont() {
  const int32_t s = size.load(std::memory_order_relaxed);
  if (!font || s == 0) return;
  HFONT made = CreateFontA(-s, 0, 0, 0, bold.load(std::memory_order_relaxed) ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                           FALSE, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, PROOF_QUALITY, DEFAULT_PITCH, font);
  if (!made) return;
  if (HFONT old = font_handle.exchange(made, std::memory_order_relaxed)) DeleteObject(old);
}

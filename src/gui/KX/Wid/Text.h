// Text widgets: one line of text rendered into the widget's own picture, the drawn pixels
// opaque and the rest transparent, then composed like any picture. Windows renders with GDI;
// other platforms with the built-in anti-aliased face. Rendering is lazy: only while
// attached, and again when the text pointer changes or on update/refresh.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "KX/Wid.h"

#ifdef _WIN32
#include <windows.h>
#else
#include "KX/Wid/Font.h"
#endif

class KX_Wid_Text_Base : public KX_Wid_Pic {
 public:
  static constexpr uint32_t background = 0;  // COLORREF black; nothing sets it

  std::atomic<const char*> text{"test string"};
  std::atomic<uint32_t> color{0xFFFFFF};  // COLORREF 0x00BBGGRR
  const char* font = nullptr;             // face name, kept in font_name
  KX_Wid_Name font_name;
  std::atomic<int32_t> size{0};           // character height in pixels; 0: the system font
  std::atomic<int32_t> horz{0};           // 0 centred, negative left, positive right
  std::atomic<bool> bold{false};
  std::atomic<const char*> rendered{nullptr};  // the text pointer of the last rendering

  // Makes the font that name, size and bold ask for; nothing in this class.
  virtual void makeFont();

  // A literal word of a command ends with its handler: such a text is copied (into one of
  // two stores, so that a rendering still reading the previous copy is not disturbed).
  void set_text(const char* t);

  // Renders first when the text pointer changed since the last rendering.
  void draw(KX_Picture& target, int32_t x, int32_t y, const KX_Rect& rect) override;

 protected:
  // Sizes the picture to the widget and clears it; returns the window rendered for, or null
  // while detached or empty, and when the storage cannot be had (reported).
  KX_Win* begin_render();
  // Turns every non-zero pixel opaque and records t as rendered.
  void end_render(const char* t);

 private:
  std::string copies_[2];
  int32_t copy_ = 0;
  int32_t refused_width_ = 0, refused_height_ = 0;  // the last size whose storage was refused
};

#ifdef _WIN32

class KX_Wid_Text_Win32 : public KX_Wid_Text_Base {
 public:
  std::atomic<HFONT> font_handle{nullptr};

  ~KX_Wid_Text_Win32() override;
  void update() override;
  void makeFont() override;
};

class KX_Wid_Text : public KX_Wid_Text_Win32 {};

#else

// The face of faces[0 .. count - 1] nearest to size (0: the system font's 13 pixels), of the
// asked weight when there is one; null when there are no faces.
const KX_Font_Face* KX_font_nearest(const KX_Font_Face* faces, int32_t count, int32_t size, bool bold);

// Draws text on one line into target as GDI would: vertically centred, left (align < 0),
// centred (0) or right (> 0), each pixel the COLORREF colour blended by coverage over what
// is there. The caller clears the target first.
void KX_text_render(KX_Picture& target, const KX_Font_Face& face, const char* text, uint32_t colorref,
                    int32_t align);

class KX_Wid_Text_Portable : public KX_Wid_Text_Base {
 public:
  std::atomic<const KX_Font_Face*> face;

  KX_Wid_Text_Portable();
  void update() override;
  void makeFont() override;
};

class KX_Wid_Text : public KX_Wid_Text_Portable {};

#endif

extern const KX_Class_Pair KX_Wid_Text_class[];

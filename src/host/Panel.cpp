/*
 * Creates the panel's pictures by text command and keeps their handles for deletion.
 */
#include "host/Panel.h"

#include "KX_command.h"

void KX_Host_Panel::build(KX_Win* window, int32_t height) {
  KX_command("KX_Wid_Pic -l 0 -t 0 -w %i -h %i -res bgnd -win %o", &pictures_[0], kWidth, static_cast<int>(height),
             window);
  constexpr int32_t B = kBorder, W = kFrameWidth;
  const int32_t H = height;
  struct Piece {
    int32_t l, t, w, h;
    const char* name;
  };
  // The pieces meet without overlap: the top middle one starts at 10 and is 82 - 20 = 62 wide,
  // ending at 72 where the right corner begins.
  const Piece pieces[8] = {{0, 0, B, B, "alt"},          {B, 0, W - 2 * B, B, "amt"},     {W - B, 0, B, B, "art"},
                           {0, B, B, H - 2 * B, "alm"},  {W - B, B, B, H - 2 * B, "arm"}, {0, H - B, B, B, "alb"},
                           {B, H - B, W - 2 * B, B, "amb"}, {W - B, H - B, B, B, "arb"}};
  for (int32_t k = 0; k < 8; ++k) {
    const Piece& p = pieces[k];
    KX_command("KX_Wid_Pic -l %i -t %i -w %i -h %i -res %s -win %o", &pictures_[k + 1], p.l, p.t, p.w, p.h, p.name,
               window);
  }
}

void KX_Host_Panel::free() {
  for (void*& picture : pictures_)
    if (picture) KX_command("%o -delete", picture);
  // Forgetting the handles makes a second call harmless, and the destructor makes one.
  pictures_.fill(nullptr);
}

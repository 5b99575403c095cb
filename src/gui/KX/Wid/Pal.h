// Level meters drawn through a mask: each mask pixel names, in its bytes, the line (bar) it
// belongs to and its level step, so one widget shows any number of bars of any shape, and a
// level change recolours only the pixels of the steps that changed.
#pragma once

#include <cstdint>

#include "KX/Wid.h"

// One bar of a meter; the application owns it and selects it with `-ln` before setting it.
// Pixel values are 0xAARRGGBB words (the bytes of a KX_Pix_A32 from blue up).
struct KX_Wid_Pal_Line {
  struct Box {
    int32_t min_x, min_y, max_x, max_y;  // inclusive; empty while min > max
  };

  uint32_t background = 0;
  uint32_t key = 0;   // a mask pixel with its channel and alpha bytes cleared equals it
  uint32_t fill = 0;
  uint32_t red = 0;   // steps at or above the red level
  int32_t channel = 0;  // the byte holding the step: 0 blue, 1 green, 2 red
  float level = 0.0f;
  float red_level = 0.0f;
  int32_t minimum = 0, maximum = 0;
  bool prepared = false;  // the boxes are known
  Box boxes[256];         // the pixels of each step, found on the first level

  KX_Wid_Pal_Line();
};

class KX_Wid_Pal : public KX_Wid_Pic {
 public:
  KX_Pic<KX_Pix_A32> mask;  // the resource, read only; `picture` is the shown copy
  KX_Wid_Pal_Line* line = nullptr;

  // Selects the line every line parameter and `level` apply to (null: none); returns it.
  KX_Wid_Pal_Line* m_ln(KX_Wid_Pal_Line* l);

  // When a level change reaches the window: at once, or with a later `refresh` for all lines.
  enum class Paint : bool { now, later };
  // Sets the current line to v, a fraction of its range (0 empty, 1 full; clamped to that).
  // With Paint::now, the rectangle of the steps that changed is redrawn if attached. The
  // picture changes under the window's lock; a line whose window lock cannot be had keeps
  // its level.
  void level(float v, Paint paint);

  // Binds the mask to "KXIF" bytes and copies it into the shown picture, at the mask's size.
  void bind(const void* bytes);

 private:
  void prepare(KX_Wid_Pal_Line& l);
  // Moves l to level v: recolours the steps between its old and new positions and returns
  // the union of their boxes.
  KX_Wid_Pal_Line::Box move(KX_Wid_Pal_Line& l, float v);
  // Redraws the window rectangle of the picture's box b.
  void show(KX_Win* w, const KX_Wid_Pal_Line::Box& b);
  // Recolours steps from..to (either order) of l; returns the union of their boxes.
  KX_Wid_Pal_Line::Box paint_steps(const KX_Wid_Pal_Line& l, int64_t from, int64_t to,
                                   float p, bool rising);
};

extern const KX_Class_Pair KX_Wid_Pal_class[];

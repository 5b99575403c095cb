// The class table: every class of the command language in its fixed order, the core's root,
// the signal graph's buffers and blocks, then the widgets. Each descriptor is defined in its
// own area; only their names meet here.
#include "KX_command.h"

// One list of class names is expanded twice, so the declarations and the table rows cannot drift
// apart. The first expansion declares a descriptor array for each name, and the second builds
// __KX, where a row pairs the name as text with that array. Rows follow the order of the list, and
// a row of two null pointers closes the table, so it can be walked without a count. A new class
// needs one entry here and a matching array defined in its own area, or linking fails.
#define KX_CLASSES(X)                                                                     \
  X(KX_Object)                                                                            \
  X(KX_Soundpipe)                                                                         \
  X(KX_Buffer)                                                                            \
  X(KX_Effect)                                                                            \
  X(KX_Effect_Zero)                                                                       \
  X(KX_Effect_Hipass)                                                                     \
  X(KX_Effect_Lopass)                                                                     \
  X(KX_Effect_Freqmul)                                                                    \
  X(KX_Effect_Nefreqmul)                                                                  \
  X(KX_Effect_Gtzero)                                                                     \
  X(KX_Effect_Bapass)                                                                     \
  X(KX_Effect_Ampdet)                                                                     \
  X(KX_Effect_Copy)                                                                       \
  X(KX_Effect_Oper)                                                                       \
  X(KX_Effect_Koef)                                                                       \
  X(KX_Effect_Dist)                                                                       \
  X(KX_Effect_Deline)                                                                     \
  X(KX_Effect_Oversam)                                                                    \
  X(KX_Effect_Shift)                                                                      \
  X(KX_Effect_Nshift)                                                                     \
  X(KX_Fourier_Transform)                                                                 \
  X(KX_Fourier_Noisegate)                                                                 \
  X(KX_Wid)                                                                               \
  X(KX_Wid_Pic)                                                                           \
  X(KX_Wid_Butt)                                                                          \
  X(KX_Wid_Knob)                                                                          \
  X(KX_Wid_Pal)                                                                           \
  X(KX_Wid_Text)

// Pasting turns KX_Buffer into KX_Buffer_class. The semicolon belongs to the macro because the
// list puts no separator between its entries. The extern is needed: a const array at namespace
// scope would otherwise be local to this unit and would need an initialiser.
#define KX_DECLARE_CLASS(name) extern const KX_Class_Pair name##_class[];
// Must come before the table, whose rows name these arrays. Their size stays unknown here, which
// is enough because a row uses an array only by its address.
KX_CLASSES(KX_DECLARE_CLASS)
#undef KX_DECLARE_CLASS

#define KX_CLASS_ROW(name) {#name, name##_class},
const KX_Class __KX[] = {KX_CLASSES(KX_CLASS_ROW){nullptr, nullptr}};
#undef KX_CLASS_ROW

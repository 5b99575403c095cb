/*
 * Answers the host's size query and idle calls from the owner's application; opening and closing
 * the window differ per platform.
 */
#include "plugin/KX_Main_Vst_Editor.h"

#include "plugin/KX_Main_Vst.h"

ERect KX_Main_Vst_Editor::rect = {};

KX_Main_Vst_Editor::KX_Main_Vst_Editor(KX_Main_Vst* o)
    : AEffEditor(o),
      window(std::make_unique<Window>(o->application.editorWidth, o->application.editorHeight)),
      owner(o) {}

KX_Main_Vst_Editor::~KX_Main_Vst_Editor() = default;

bool KX_Main_Vst_Editor::getRect(ERect** r) {
  // ERect runs top, left, bottom, right, so the height comes before the width.
  rect = {0, 0, static_cast<int16_t>(owner->application.editorHeight),
          static_cast<int16_t>(owner->application.editorWidth)};
  *r = &rect;
  return true;
}

void KX_Main_Vst_Editor::idle() { owner->application.paintMeters(); }

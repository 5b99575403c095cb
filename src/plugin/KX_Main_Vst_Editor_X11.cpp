// Linux: a child of the host's X window, run by the window's own interface thread.
#include <cstdint>

#include "plugin/KX_Main_Vst_Editor.h"

#include "plugin/KX_Editor_X11.h"
#include "plugin/KX_Main_Vst.h"

bool KX_Main_Vst_Editor::open(void* parent) {
  return KX_Editor_X11::open(owner->application, *window, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parent)));
}

void KX_Main_Vst_Editor::close() { KX_Editor_X11::close(owner->application, *window); }

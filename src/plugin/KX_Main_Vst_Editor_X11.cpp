// Linux: a child of the host's X window, run by the window's own interface thread. The
// widgets are attached before that thread starts and detached after it has ended, so that
// only one thread at a time routes the mouse among them.
#include <cstdint>

#include "plugin/KX_Main_Vst_Editor.h"

#include "plugin/KX_Main_Vst.h"

bool KX_Main_Vst_Editor::open(void* parent) {
  KX_Application& app = owner->application;
  window->close();
  window->every(kMeterPeriodMs, &paint_meters, &app);
  app.attachEditor(window.get());
  if (!window->open(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parent)))) {
    app.detachEditor();
    return false;
  }
  window->redraw({0, 0, window->width, window->height});
  return true;
}

void KX_Main_Vst_Editor::close() {
  window->close();
  owner->application.detachEditor();
}

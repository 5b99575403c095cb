// Windows: the host's window itself is bound and painted.
#include "plugin/KX_Main_Vst_Editor.h"

#include "plugin/KX_Main_Vst.h"

bool KX_Main_Vst_Editor::open(void* parent) {
  HWND h = static_cast<HWND>(parent);
  KX_Application& app = owner->application;
  WINDOWPLACEMENT placement{};
  // GetWindowPlacement fails unless the length field holds the structure's size.
  placement.length = sizeof placement;
  if (h && GetWindowPlacement(h, &placement))
    SetWindowPos(h, HWND_TOP, placement.rcNormalPosition.left, placement.rcNormalPosition.top, app.editorWidth,
                 app.editorHeight, 0);
  window->hwnd(h);
  app.attachEditor(window.get());
  window->redraw({0, 0, window->width, window->height});
  // The timer gets the application as its argument, so the application has to outlive it.
  window->every(KX_Application::kMeterPeriodMs, &KX_Application::paintMetersOf, &app);
  return true;
}

void KX_Main_Vst_Editor::close() {
  // The reverse of open: the widgets are detached while the window is still bound.
  owner->application.detachEditor();
  window->hwnd(nullptr);
}

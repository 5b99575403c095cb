/*
 * Orders the window and widget calls so that close undoes open in reverse, and a failed open
 * detaches what it attached.
 */
#include "plugin/KX_Editor_X11.h"

bool KX_Editor_X11::open(KX_Application& app, KX_Win_X11& window, uint32_t parent) {
  // A repeated open ends the earlier one first.
  window.close();
  window.every(KX_Application::kMeterPeriodMs, &KX_Application::paintMetersOf, &app);
  app.attachEditor(&window);
  if (!window.open(parent)) {
    app.detachEditor();
    return false;
  }
  window.redraw({0, 0, window.width, window.height});
  return true;
}

void KX_Editor_X11::close(KX_Application& app, KX_Win_X11& window) {
  window.close();
  app.detachEditor();
}

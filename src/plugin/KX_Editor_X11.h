// The application's editor in a child of a host's X window, as both plugin formats show it.
// The widgets are attached before the window's interface thread starts and detached after it
// has ended, so that only one thread at a time routes the mouse among them. The interface
// thread paints the meters on its own timer.
#pragma once

#include <cstdint>

#include "KX/Win/X11.h"
#include "application/KX_Application.h"

class KX_Editor_X11 {
 public:
  // GUI thread: shows the editor in a child of `parent`; false (nothing attached) when the
  // display or the window cannot be had.
  static bool open(KX_Application& app, KX_Win_X11& window, uint32_t parent);
  // GUI thread: ends the interface thread and the child, then detaches the widgets.
  static void close(KX_Application& app, KX_Win_X11& window);
};

// The host's side of X11 for the tests, on a display connection of its own (Xlib, under a
// virtual X server): a top-level window that an editor's child goes into, what a window shows
// read back with XGetImage, and pointer input posted through XTest as a user's would come.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "KX/Pic/Pic.h"
#include "x11_grab.h"

// Waits at most `seconds` for done() to hold, looking every few milliseconds: whether it held.
// Generous: a loaded machine may take long, a working one returns at once.
template <class F>
bool wait_until(F done, double seconds = 10.0) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class X11_Host {
 public:
  static constexpr int left = 40, top = 30;  // the host window's place on the screen, off its origin

  Display* display = XOpenDisplay(nullptr);
  Window window = 0;

  explicit X11_Host(int width = 1000, int height = 400) {
    if (!display) return;
    XSetErrorHandler(&count_error);  // this program's own: a request on a destroyed window
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;  // where it is put, whatever manages the screen
    attributes.background_pixel = 0x123456;
    window = XCreateWindow(display, DefaultRootWindow(display), left, top, static_cast<unsigned>(width),
                           static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                           CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display, window);
    // The pointer starts outside, wherever the last test left it.
    XTestFakeMotionEvent(display, -1, 0, 0, CurrentTime);
    XSync(display, False);
  }
  ~X11_Host() {
    if (!display) return;
    if (window) XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
  X11_Host(const X11_Host&) = delete;
  X11_Host& operator=(const X11_Host&) = delete;

  bool ready() const { return display && window; }
  // The id as the editor-open request carries it.
  void* handle() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(window)); }

  // The host destroys its window (and so every window inside it).
  void destroy() {
    XDestroyWindow(display, window);
    XSync(display, False);
    window = 0;
  }

  std::vector<Window> children() {
    Window root = 0, parent = 0, *list = nullptr;
    unsigned n = 0;
    std::vector<Window> out;
    if (window && XQueryTree(display, window, &root, &parent, &list, &n)) out.assign(list, list + n);
    if (list) XFree(list);
    return out;
  }

  // What w shows, at the colour depth of the screen; false when it cannot be read.
  bool grab(Window w, int32_t width, int32_t height, KX_Pic<KX_Pix_A32>& shot) {
    return x11_grab(display, w, 0, 0, width, height, shot);
  }

  // The pointer to x, y of the host's window; the left button.
  void move(int x, int y) { post([&] { XTestFakeMotionEvent(display, -1, left + x, top + y, CurrentTime); }); }
  void press() { post([&] { XTestFakeButtonEvent(display, 1, True, CurrentTime); }); }
  void release() { post([&] { XTestFakeButtonEvent(display, 1, False, CurrentTime); }); }
  // Shift held or let go; a notch of the wheel (button 4 away from the user, 5 towards).
  void shift(bool down) {
    post([&] { XTestFakeKeyEvent(display, XKeysymToKeycode(display, XK_Shift_L), down, CurrentTime); });
  }
  void wheel(unsigned button) {
    post([&] {
      XTestFakeButtonEvent(display, button, True, CurrentTime);
      XTestFakeButtonEvent(display, button, False, CurrentTime);
    });
  }
  // A click at x, y, after the pointer came there.
  void click(int x, int y) {
    move(x, y);
    press();
    release();
  }

  static inline int errors = 0;

 private:
  template <class F>
  void post(F request) {
    request();
    XSync(display, False);
  }
  static int count_error(Display*, XErrorEvent*) {
    ++errors;
    return 0;
  }
};

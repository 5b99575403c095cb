#include "KX/Win/X11.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <system_error>

namespace {

thread_local KX_Win_X11* t_window = nullptr;

// The rectangle waiting to be repainted, as one word that any thread widens in one atomic
// step: left, top, right, bottom in 16 bits each, from the lowest bits up. Nothing waits
// while left lies beyond right.
constexpr uint64_t kNothing = 0xFFFF'FFFFu;

uint64_t edges(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  return uint64_t(uint16_t(left)) | uint64_t(uint16_t(top)) << 16 | uint64_t(uint16_t(right)) << 32 |
         uint64_t(uint16_t(bottom)) << 48;
}

int32_t edge(uint64_t word, int k) { return static_cast<int32_t>((word >> (16 * k)) & 0xFFFF); }

KX_Rect rect_of(uint64_t word) { return {edge(word, 0), edge(word, 1), edge(word, 2), edge(word, 3)}; }

uint64_t joined(uint64_t a, uint64_t b) {
  return edges(std::min(edge(a, 0), edge(b, 0)), std::min(edge(a, 1), edge(b, 1)), std::max(edge(a, 2), edge(b, 2)),
               std::max(edge(a, 3), edge(b, 3)));
}

bool is_empty(const KX_Rect& r) { return r.left >= r.right || r.top >= r.bottom; }

// How a composed pixel becomes one of the server's: 8-bit channels at their shifts, the bits
// of no channel (a 32-bit visual's alpha) set, bytes swapped for a server of the other order.
struct Format {
  int red = 0, green = 0, blue = 0;
  uint32_t fixed = 0;
  bool swap = false;
};

uint32_t pixel_of(KX_Pix_A32 p, const Format& f) {
  const uint32_t v = uint32_t{p.red} << f.red | uint32_t{p.green} << f.green | uint32_t{p.blue} << f.blue | f.fixed;
  return f.swap ? __builtin_bswap32(v) : v;
}

// The shift of an 8-bit channel mask; false for a channel of any other width.
bool shift_of(uint32_t mask, int& shift) {
  if (!mask) return false;
  shift = std::countr_zero(mask);
  return mask == 0xFFu << shift;
}

constexpr uint32_t kEvents = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                             XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_ENTER_WINDOW |
                             XCB_EVENT_MASK_LEAVE_WINDOW | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
constexpr uint8_t kLeftButton = 1;
constexpr uint8_t kWheelUp = 4, kWheelDown = 5;  // the wheel's notches come as presses of these
// The desktops' usual double-click time and distance: X itself keeps none.
constexpr uint32_t kDoubleClickMs = 400;
constexpr int32_t kDoubleClickNear = 4;

uint32_t keys_of(uint16_t state) { return (state & XCB_MOD_MASK_SHIFT) ? KX_Win::key_shift : 0; }
constexpr size_t kPutImageHeader = 24;  // bytes of a PutImage request before its pixels

}  // namespace

// The interface thread's own state of one open: everything of the X connection.
struct KX_Win_X11::Connection {
  const int32_t width, height;
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  xcb_gcontext_t gc = 0;
  uint8_t depth = 0;
  Format format;
  uint32_t* image = nullptr;  // width x height pixels as the server takes them
  std::unique_ptr<uint32_t[]> heap;
  void* shared = nullptr;
  xcb_shm_seg_t segment = 0;
  size_t max_request = 0;  // bytes
  bool alive = false;      // the child exists (the host has not destroyed it with its window)

  Connection(int32_t w, int32_t h) : width(w), height(h) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  bool connect(uint32_t parent);
  bool choose_format(const xcb_setup_t* setup, const xcb_screen_t* screen);
  bool attach_shared();
  void put(const KX_Rect& r);
};

KX_Win_X11::Connection::~Connection() {
  if (!c) return;
  if (!xcb_connection_has_error(c)) {
    if (segment) xcb_shm_detach(c, segment);
    if (gc) xcb_free_gc(c, gc);
    if (alive) xcb_destroy_window(c, window);  // gone already: an error event no one reads
    xcb_flush(c);
  }
  xcb_disconnect(c);
  if (shared) shmdt(shared);
}

bool KX_Win_X11::Connection::connect(uint32_t parent) {
  int screen_number = 0;
  c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) return false;
  // The child goes on the screen of the parent, with that screen's own visual.
  xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, parent), nullptr);
  if (!geometry) return false;  // no such window
  const xcb_window_t root = geometry->root;
  std::free(geometry);
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = nullptr;
  for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
    if (s.data->root == root) screen = s.data;
  if (!screen || !choose_format(setup, screen)) return false;

  window = xcb_generate_id(c);
  // No background: the server leaves exposed parts as they are until they are painted.
  const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 0, kEvents, screen->default_colormap};
  const xcb_void_cookie_t created = xcb_create_window_checked(
      c, depth, window, parent, 0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0,
      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
      XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
  if (xcb_generic_error_t* error = xcb_request_check(c, created)) {
    std::free(error);
    return false;
  }
  alive = true;
  gc = xcb_generate_id(c);
  const uint32_t no_exposures[] = {0};
  xcb_create_gc(c, gc, window, XCB_GC_GRAPHICS_EXPOSURES, no_exposures);
  if (!attach_shared()) {
    heap = std::make_unique<uint32_t[]>(static_cast<size_t>(width) * height);
    image = heap.get();
  }
  max_request = static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4;
  xcb_map_window(c, window);
  xcb_flush(c);
  return true;
}

// TrueColor visuals of 8-bit channels in 32-bit pixels: what every X server of today offers.
bool KX_Win_X11::Connection::choose_format(const xcb_setup_t* setup, const xcb_screen_t* screen) {
  const xcb_visualtype_t* visual = nullptr;
  for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
    for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == screen->root_visual) visual = v.data;
  if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return false;
  depth = screen->root_depth;
  int bits = 0;
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
    if (f.data->depth == depth) bits = f.data->bits_per_pixel;
  if (bits != 32 || !shift_of(visual->red_mask, format.red) || !shift_of(visual->green_mask, format.green) ||
      !shift_of(visual->blue_mask, format.blue))
    return false;
  const uint32_t channels = visual->red_mask | visual->green_mask | visual->blue_mask;
  format.fixed = depth == 32 ? ~channels : 0;
  const bool server_little = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
  format.swap = server_little != (std::endian::native == std::endian::little);
  return true;
}

// A segment the server maps read-only; removed at once, so that it goes with the last user
// even when this process ends without detaching. A server on another machine refuses it.
bool KX_Win_X11::Connection::attach_shared() {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_shm_id);
  if (!extension || !extension->present) return false;
  const int id = shmget(IPC_PRIVATE, static_cast<size_t>(width) * height * 4, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* at = shmat(id, nullptr, 0);
  xcb_generic_error_t* error = nullptr;
  if (at != reinterpret_cast<void*>(-1)) {
    segment = xcb_generate_id(c);
    error = xcb_request_check(c, xcb_shm_attach_checked(c, segment, static_cast<uint32_t>(id), 1));
  }
  shmctl(id, IPC_RMID, nullptr);
  if (at == reinterpret_cast<void*>(-1)) return false;
  if (error) {
    std::free(error);
    segment = 0;
    shmdt(at);
    return false;
  }
  shared = at;
  image = static_cast<uint32_t*>(at);
  return true;
}

void KX_Win_X11::Connection::put(const KX_Rect& r) {
  if (!alive) return;
  if (shared) {
    xcb_shm_put_image(c, window, gc, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                      static_cast<uint16_t>(r.left), static_cast<uint16_t>(r.top), static_cast<uint16_t>(r.right - r.left),
                      static_cast<uint16_t>(r.bottom - r.top), static_cast<int16_t>(r.left), static_cast<int16_t>(r.top),
                      depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, 0);
    // The next composition writes into the segment: the server has read it once it answers.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return;
  }
  // Whole rows, as many in one request as the server takes; beside the rectangle they hold
  // what the window already shows.
  const size_t row = static_cast<size_t>(width) * 4;
  const int32_t rows = static_cast<int32_t>(std::max<size_t>(1, (max_request - kPutImageHeader) / row));
  for (int32_t y = r.top; y < r.bottom; y += rows) {
    const int32_t n = std::min(rows, r.bottom - y);
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<uint16_t>(width), static_cast<uint16_t>(n), 0,
                  static_cast<int16_t>(y), 0, depth, static_cast<uint32_t>(row * n),
                  reinterpret_cast<const uint8_t*>(image + static_cast<size_t>(y) * width));
  }
  xcb_flush(c);
}

// --- the window ---

KX_Win_X11::KX_Win_X11(int32_t w, int32_t h)
    : KX_Win(std::min(w, 0xFFFF), std::min(h, 0xFFFF)), pending_(kNothing), wake_(eventfd(0, EFD_CLOEXEC)) {}

KX_Win_X11::~KX_Win_X11() {
  close();
  if (wake_ >= 0) ::close(wake_);
}

KX_Win_X11* KX_Win_X11::of_this_thread() { return t_window; }

bool KX_Win_X11::open(uint32_t parent) {
  close();
  if (!parent || wake_ < 0) return false;
  stop_.store(false, std::memory_order_relaxed);
  start_ = Start::waiting;
  try {
    thread_ = std::thread(&KX_Win_X11::run, this, parent);
  } catch (const std::system_error&) {
    start_ = Start::idle;
    return false;
  }
  std::unique_lock<std::mutex> hold(start_lock_);
  started_.wait(hold, [this] { return start_ != Start::waiting; });
  if (start_ == Start::running) return true;
  hold.unlock();
  thread_.join();
  return false;
}

void KX_Win_X11::close() {
  if (!thread_.joinable()) return;
  stop_.store(true, std::memory_order_release);
  const uint64_t one = 1;
  if (write(wake_, &one, sizeof one) < 0) {
    // The counter is full: the thread has a wake-up to read already.
  }
  thread_.join();
  start_ = Start::idle;
}

void KX_Win_X11::run(uint32_t parent) {
  t_window = this;
  Connection x(width, height);
  const bool connected = x.connect(parent);
  if (connected) {
    x_ = &x;
    shared_memory_.store(x.shared != nullptr, std::memory_order_relaxed);
    child_.store(x.window, std::memory_order_release);
  }
  {
    std::lock_guard<std::mutex> hold(start_lock_);
    start_ = connected ? Start::running : Start::failed;
  }
  started_.notify_all();
  if (connected) {
    redraw({0, 0, width, height});
    if (owner_lock) owner_lock->lock();
    serve(-1, true);
    if (owner_lock) owner_lock->unlock();
  }
  child_.store(0, std::memory_order_release);
  x_ = nullptr;
  t_window = nullptr;
}

bool KX_Win_X11::wait_modal(int fd) { return x_ && serve(fd, false); }

namespace {

// The owner's lock let go while the interface thread waits.
class Released {
 public:
  explicit Released(std::mutex* lock) : lock_(lock) {
    if (lock_) lock_->unlock();
  }
  ~Released() {
    if (lock_) lock_->lock();
  }
  Released(const Released&) = delete;
  Released& operator=(const Released&) = delete;

 private:
  std::mutex* lock_;
};

}  // namespace

void KX_Win_X11::every(int32_t period_ms, KX_Win_Tick tick, void* context) {
  tick_ = tick;
  tick_context_ = context;
  tick_period_ms_ = std::max(period_ms, 1);
}

// The tick runs when its period has passed, however often events wake the loop.
bool KX_Win_X11::serve(int fd, bool input) {
  xcb_connection_t* c = x_->c;
  const int connection = xcb_get_file_descriptor(c);
  const auto period = std::chrono::milliseconds(tick_period_ms_);
  auto next_tick = std::chrono::steady_clock::now();
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      handle(event, input);
      std::free(event);
    }
    if (xcb_connection_has_error(c) || stop_.load(std::memory_order_acquire)) return false;
    if (tick_ && std::chrono::steady_clock::now() >= next_tick) {
      tick_(tick_context_);
      next_tick = std::chrono::steady_clock::now() + period;
    }
    paint_pending();
    xcb_flush(c);
    pollfd fds[3] = {{connection, POLLIN, 0}, {wake_, POLLIN, 0}, {fd, POLLIN, 0}};
    int ready;
    {
      const Released waiting(owner_lock);
      ready = poll(fds, fd < 0 ? 2 : 3, std::min(frame_ms, tick_period_ms_));
    }
    if (ready < 0) continue;  // a signal: look again
    uint64_t wakes = 0;
    if ((fds[1].revents & POLLIN) && read(wake_, &wakes, sizeof wakes) < 0) continue;
    if (fd >= 0 && fds[2].revents) return true;  // readable, or the writer is gone
  }
}

void KX_Win_X11::handle(const void* raw, bool input) {
  const auto* event = static_cast<const xcb_generic_event_t*>(raw);
  switch (event->response_type & 0x7F) {
    case 0:  // an error of this connection: a request for a window the host has destroyed
      return;
    case XCB_EXPOSE: {
      const auto* e = static_cast<const xcb_expose_event_t*>(raw);
      redraw({e->x, e->y, e->x + e->width, e->y + e->height});
      return;
    }
    case XCB_DESTROY_NOTIFY:
      if (static_cast<const xcb_destroy_notify_event_t*>(raw)->window == x_->window) x_->alive = false;
      return;
    default:
      break;
  }
  if (!input) return;  // a modal dialog has the mouse
  switch (event->response_type & 0x7F) {
    case XCB_BUTTON_PRESS: {
      const auto* e = static_cast<const xcb_button_press_event_t*>(raw);
      if (e->detail == kWheelUp || e->detail == kWheelDown) {
        wheel(e->event_x, e->event_y, e->detail == kWheelUp ? 1 : -1, keys_of(e->state));
        return;
      }
      if (e->detail != kLeftButton) return;
      // A press where the pointer has not moved since the hover was forgotten (a dialog
      // closed over it) finds its widget all the same.
      if (!captured) mouse_move(e->event_x, e->event_y);
      const bool second =
          clicks_.second(e->time, e->event_x, e->event_y, kDoubleClickMs, kDoubleClickNear, kDoubleClickNear);
      button_down(e->event_x, e->event_y);
      if (second) double_click();
      return;
    }
    case XCB_BUTTON_RELEASE: {
      const auto* e = static_cast<const xcb_button_release_event_t*>(raw);
      if (e->detail == kLeftButton) button_up(e->event_x, e->event_y);
      return;
    }
    case XCB_MOTION_NOTIFY: {
      const auto* e = static_cast<const xcb_motion_notify_event_t*>(raw);
      mouse_move(e->event_x, e->event_y, keys_of(e->state));
      return;
    }
    case XCB_ENTER_NOTIFY: {
      const auto* e = static_cast<const xcb_enter_notify_event_t*>(raw);
      mouse_move(e->event_x, e->event_y);
      return;
    }
    case XCB_LEAVE_NOTIFY: {
      // While the button is held the press keeps the pointer (the server's grab) and a drag
      // goes on beyond the window; the leave that ends the grab comes after the release.
      const auto* e = static_cast<const xcb_leave_notify_event_t*>(raw);
      if (e->detail == XCB_NOTIFY_DETAIL_INFERIOR || (e->state & XCB_BUTTON_MASK_1)) return;
      mouse_leave();
      return;
    }
    default:
      return;
  }
}

void KX_Win_X11::redraw(const KX_Rect& rect) {
  const KX_Rect r = {std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, width),
                     std::min(rect.bottom, height)};
  if (is_empty(r)) return;
  const uint64_t add = edges(r.left, r.top, r.right, r.bottom);
  uint64_t old = pending_.load(std::memory_order_relaxed);
  while (!pending_.compare_exchange_weak(old, joined(old, add), std::memory_order_release, std::memory_order_relaxed)) {
  }
}

void KX_Win_X11::paint_pending() {
  const KX_Rect r = rect_of(pending_.exchange(kNothing, std::memory_order_acquire));
  if (is_empty(r) || !x_->alive) return;
  // An absolute time on the system clock: the wait that every thread checker knows.
  if (!lock_.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(1000))) {
    redraw(r);  // the next round tries again
    return;
  }
  compose_cells(r);
  lock_.unlock();
  x_->put(r);
}

void KX_Win_X11::present(const KX_Rect& piece, int32_t source_x, int32_t source_y) {
  const Format& f = x_->format;
  const int32_t n = piece.right - piece.left;
  for (int32_t y = piece.top; y < piece.bottom; ++y) {
    const KX_Pix_A32* s = back.row(source_y + (y - piece.top)) + source_x;
    uint32_t* d = x_->image + static_cast<size_t>(y) * width + piece.left;
    for (int32_t i = 0; i < n; ++i) d[i] = pixel_of(s[i], f);
  }
}

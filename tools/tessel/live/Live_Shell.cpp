#include "Live_Shell.h"

#include <poll.h>
#include <spawn.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

constexpr int32_t kBar = Live_Menu_Pane::kBarHeight;
constexpr int32_t kPanelWidth = KX_Host_Panel::kWidth;
constexpr int32_t kLeft = 50, kTop = 50;  // where the Windows program puts its window
constexpr int kTickMs = 100;
constexpr uint8_t kLeftButton = 1;
constexpr uint32_t kPointerEvents = XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                    XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_LEAVE_WINDOW;
constexpr KX_Pix_A32 kBackground{0x1C, 0x22, 0x2B, 255};  // the panes' brown, until the bar is drawn

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

void set_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, uint8_t bits,
                  uint32_t count, const void* data) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, bits, count, data);
}

bool inside(int32_t x, int32_t y, int32_t w, int32_t h) { return x >= 0 && y >= 0 && x < w && y < h; }

}  // namespace

// How a composed pixel becomes one of the server's: each 8-bit channel at the place its mask
// gives it in a 32-bit pixel, the bytes in the server's order.
struct Live_Shell::Format {
  uint8_t depth = 0;
  int shift[3] = {};  // red, green, blue
  uint32_t rest = 0;  // bits of no channel (a 32-bit visual's alpha), set
  bool swap = false;

  bool choose(const xcb_setup_t* setup, const xcb_screen_t* screen) {
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
      for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == screen->root_visual) visual = v.data;
    if (!visual || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR) return false;
    depth = screen->root_depth;
    bool whole_words = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
      if (f.data->depth == depth) whole_words = f.data->bits_per_pixel == 32;
    const uint32_t masks[3] = {visual->red_mask, visual->green_mask, visual->blue_mask};
    for (int k = 0; k < 3; ++k) {
      shift[k] = std::countr_zero(masks[k]);
      if (masks[k] == 0 || masks[k] >> shift[k] != 0xFF) return false;
    }
    rest = depth == 32 ? ~(masks[0] | masks[1] | masks[2]) : 0;
    swap = (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != (std::endian::native == std::endian::little);
    return whole_words;
  }

  uint32_t pixel(KX_Pix_A32 p) const {
    const uint32_t v =
        uint32_t{p.red} << shift[0] | uint32_t{p.green} << shift[1] | uint32_t{p.blue} << shift[2] | rest;
    return swap ? __builtin_bswap32(v) : v;
  }
};

Live_Shell::Live_Shell(KX_Host& host) : host_(host), format_(std::make_unique<Format>()) {
  int screen_number = 0;
  c_ = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c_)) return;
  const xcb_setup_t* setup = xcb_get_setup(c_);
  auto s = xcb_setup_roots_iterator(setup);
  for (int k = 0; k < screen_number && s.rem; ++k) xcb_screen_next(&s);
  if (!s.rem || !format_->choose(setup, s.data)) return;
  screen_ = s.data;
  protocols_ = atom(c_, "WM_PROTOCOLS");
  delete_window_ = atom(c_, "WM_DELETE_WINDOW");
  // The real size comes with the first instance's editor; until then the Windows program's.
  window_ = make_window(screen_->root, kLeft, kTop, 600, 450, false);
  set_property(c_, window_, protocols_, XCB_ATOM_ATOM, 32, 1, &delete_window_);
  constexpr char kClass[] = "tessel\0Tessel";
  set_property(c_, window_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof kClass, kClass);
  gc_ = xcb_generate_id(c_);
  const uint32_t no_exposures[] = {0};
  xcb_create_gc(c_, gc_, window_, XCB_GC_GRAPHICS_EXPOSURES, no_exposures);
  panel_holder_ = make_window(window_, 0, kBar, kPanelWidth, 1, false);
  editor_holder_ = make_window(window_, kPanelWidth, kBar, 1, 1, false);
  xcb_map_window(c_, panel_holder_);
  xcb_map_window(c_, editor_holder_);
  // The editor's own connection looks the holder up: it must exist by then.
  flush_round_trip();
  host_.editor_window = reinterpret_cast<void*>(static_cast<uintptr_t>(editor_holder_));
}

Live_Shell::~Live_Shell() {
  close();
  if (c_) xcb_disconnect(c_);
}

// A child of `parent`, or with `popup` one that the window manager leaves alone. Only the
// top-level window and the popups take the pointer: the holders' children take theirs.
uint32_t Live_Shell::make_window(uint32_t parent, int32_t x, int32_t y, int32_t w, int32_t h, bool popup) {
  const xcb_window_t id = xcb_generate_id(c_);
  const bool top = parent == screen_->root && !popup;
  const uint32_t events = popup || top ? XCB_EVENT_MASK_EXPOSURE | kPointerEvents : 0;
  const uint32_t values[] = {format_->pixel(kBackground), popup ? 1u : 0u, events};
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, parent, static_cast<int16_t>(x), static_cast<int16_t>(y),
                    static_cast<uint16_t>(w), static_cast<uint16_t>(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen_->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  return id;
}

void Live_Shell::flush_round_trip() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

void Live_Shell::name_window(const char* title) {
  const auto n = static_cast<uint32_t>(std::strlen(title));
  set_property(c_, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, n, title);
  set_property(c_, window_, atom(c_, "_NET_WM_NAME"), atom(c_, "UTF8_STRING"), 8, n, title);
}

// Not resizable, as the Windows program's window: the smallest and the largest size are its
// size. WM_SIZE_HINTS: flags, four obsolete fields, then the minimum and the maximum.
void Live_Shell::fix_size(int32_t w, int32_t h) {
  constexpr uint32_t kPosition = 4, kMinimum = 16, kMaximum = 32;
  uint32_t hints[18] = {kPosition | kMinimum | kMaximum};
  hints[5] = hints[7] = static_cast<uint32_t>(w);
  hints[6] = hints[8] = static_cast<uint32_t>(h);
  set_property(c_, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  const uint32_t size[] = {static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  xcb_configure_window(c_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
}

bool Live_Shell::show() {
  const ERect rect = host_.editor_rect();
  const int32_t ew = rect.right - rect.left, eh = rect.bottom - rect.top;
  width_ = kPanelWidth + ew;
  char title[kx_vst::identity_size];
  host_.product(title);
  name_window(title);
  fix_size(width_, kBar + eh);
  const uint32_t panel_size[] = {static_cast<uint32_t>(kPanelWidth), static_cast<uint32_t>(eh)};
  xcb_configure_window(c_, panel_holder_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, panel_size);
  const uint32_t editor_size[] = {static_cast<uint32_t>(ew), static_cast<uint32_t>(eh)};
  xcb_configure_window(c_, editor_holder_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, editor_size);
  flush_round_trip();

  panel_ = std::make_unique<KX_Win_X11>(kPanelWidth, eh);
  panel_->owner_lock = &panel_lock_;
  panel_pictures_.build(panel_.get(), eh);
  {
    // The audio thread repaints the meter of the stage on the panel under the host lock.
    const std::lock_guard<KX_Host_Lock> audio(host_.lock);
    const std::lock_guard<std::mutex> hold(panel_lock_);
    host_.panel = panel_.get();
    if (host_.selected >= 0 && host_.instances[host_.selected]->connected())
      stage_show(host_.stages[host_.instances[host_.selected]->input], panel_.get());
  }
  if (!panel_->open(panel_holder_)) return false;
  bar_ = std::make_unique<Live_Menu_Pane>(host_.bar, Live_Menu_Pane::Style::bar, width_);
  xcb_map_window(c_, window_);
  present();
  xcb_flush(c_);
  return true;
}

// --- drawing ---

void Live_Shell::put(uint32_t window, Live_Menu_Screen& screen, const KX_Rect& r) {
  const int32_t w = r.right - r.left;
  if (w <= 0 || r.bottom <= r.top) return;
  constexpr size_t kHeader = 24;  // bytes of a PutImage request before its pixels
  const size_t limit = static_cast<size_t>(xcb_get_maximum_request_length(c_)) * 4 - kHeader;
  const int32_t rows = static_cast<int32_t>(std::max<size_t>(1, limit / (static_cast<size_t>(w) * 4)));
  std::vector<uint32_t> pixels;
  for (int32_t y = r.top; y < r.bottom; y += rows) {
    const int32_t n = std::min(rows, r.bottom - y);
    pixels.resize(static_cast<size_t>(w) * n);
    const auto server = [this](KX_Pix_A32 p) { return format_->pixel(p); };
    for (int32_t k = 0; k < n; ++k)
      std::transform(screen.screen.row(y + k) + r.left, screen.screen.row(y + k) + r.right,
                     pixels.begin() + static_cast<ptrdiff_t>(k) * w, server);
    xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc_, static_cast<uint16_t>(w), static_cast<uint16_t>(n),
                  static_cast<int16_t>(r.left), static_cast<int16_t>(y), 0, format_->depth,
                  static_cast<uint32_t>(pixels.size() * 4), reinterpret_cast<const uint8_t*>(pixels.data()));
  }
}

// What the panes composed since the last time, onto their windows.
void Live_Shell::present() {
  if (bar_) put(window_, bar_->screen(), bar_->screen().take_changed());
  for (Popup& p : popups_) put(p.window, p.pane->screen(), p.pane->screen().take_changed());
}

// --- the loop ---

Live_Shell::Outcome Live_Shell::run(int stop_fd, const Watcher& watcher) {
  const int connection = xcb_get_file_descriptor(c_);
  auto next_watch = std::chrono::steady_clock::now();
  std::string status;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      const bool going_on = handle(event);
      std::free(event);
      if (!going_on) return {};
    }
    if (xcb_connection_has_error(c_)) return {1, "the X display closed the connection"};
    if (std::chrono::steady_clock::now() >= next_watch) {
      next_watch += std::chrono::milliseconds(kTickMs);
      Watch w = watcher();
      if (!w.lost.empty()) return {1, w.lost};
      if (w.status != status && bar_) bar_->set_status(status = w.status);
      // The gate meter the audio thread measured, painted on this thread as actions run here.
      const std::lock_guard<std::mutex> hold(panel_lock_);
      host_.paint_meters();
    }
    present();
    xcb_flush(c_);
    pollfd fds[2] = {{connection, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (poll(fds, 2, kTickMs) > 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info;
      if (read(stop_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return {};
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
      // a manual's viewer that ended
    }
  }
}

bool Live_Shell::handle(const void* raw) {
  const auto* event = static_cast<const xcb_generic_event_t*>(raw);
  const uint8_t type = event->response_type & 0x7F;
  xcb_window_t target = 0;
  switch (type) {
    case XCB_EXPOSE: {
      const auto* e = static_cast<const xcb_expose_event_t*>(raw);
      const KX_Rect r{e->x, e->y, e->x + e->width, e->y + e->height};
      const auto within = [&r](int32_t w, int32_t h) {
        return KX_Rect{r.left, r.top, std::min(r.right, w), std::min(r.bottom, h)};
      };
      if (e->window == window_ && bar_) put(window_, bar_->screen(), within(width_, kBar));
      for (Popup& p : popups_)
        if (e->window == p.window) put(p.window, p.pane->screen(), within(p.pane->width(), p.pane->height()));
      return true;
    }
    case XCB_CLIENT_MESSAGE: {
      const auto* e = static_cast<const xcb_client_message_event_t*>(raw);
      return !(e->window == window_ && e->type == protocols_ && e->data.data32[0] == delete_window_);
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
      target = static_cast<const xcb_button_press_event_t*>(raw)->event;
      break;
    case XCB_MOTION_NOTIFY:
      target = static_cast<const xcb_motion_notify_event_t*>(raw)->event;
      break;
    case XCB_LEAVE_NOTIFY:
      target = static_cast<const xcb_leave_notify_event_t*>(raw)->event;
      break;
    default:
      return true;
  }
  if (!bar_) return true;
  if (target == window_) {
    bar_event(raw, type);
    return true;
  }
  for (size_t level = 0; level < popups_.size(); ++level)
    if (popups_[level].window == target) {
      popup_event(level, raw, type);
      break;
    }
  return true;
}

// The pointer over the top-level window; while a popup is open (the pointer grabbed) also
// wherever it is outside the program's own windows, which ends the menus on a press.
void Live_Shell::bar_event(const void* raw, uint8_t type) {
  if (type == XCB_LEAVE_NOTIFY) {
    bar_->leave();
    return;
  }
  // Press, release and motion share the layout of these fields.
  const auto* e = static_cast<const xcb_button_press_event_t*>(raw);
  const bool over_bar = inside(e->event_x, e->event_y, width_, kBar);
  if (!over_bar) {
    bar_->leave();
    if (type == XCB_BUTTON_PRESS && !popups_.empty()) close_popups(0);
    return;
  }
  if (type == XCB_MOTION_NOTIFY) {
    bar_->move(e->event_x, e->event_y);
    const int32_t k = bar_->hovered();
    // With a menu open, the menu follows the pointer along the bar.
    if (!popups_.empty() && k >= 0 && k != popups_[0].from && host_.bar.items[k].popup) open_popup(0, k);
    return;
  }
  if (e->detail != kLeftButton) return;
  if (type == XCB_BUTTON_RELEASE) {
    bar_->release(e->event_x, e->event_y);
    return;
  }
  const int32_t k = bar_->press(e->event_x, e->event_y);
  if (k < 0) return;
  const KX_Host_Menu::Item& item = host_.bar.items[k];
  if (!item.popup) {
    choose(item.command);
  } else if (!popups_.empty() && popups_[0].from == k) {
    close_popups(0);
  } else {
    open_popup(0, k);
  }
}

void Live_Shell::popup_event(size_t level, const void* raw, uint8_t type) {
  Popup& p = popups_[level];
  if (type == XCB_LEAVE_NOTIFY) {
    p.pane->leave();
    return;
  }
  const auto* e = static_cast<const xcb_button_press_event_t*>(raw);
  if (!inside(e->event_x, e->event_y, p.pane->width(), p.pane->height())) return;
  const KX_Host_Menu& model = p.pane->model;
  if (type == XCB_MOTION_NOTIFY) {
    p.pane->move(e->event_x, e->event_y);
    const int32_t k = p.pane->hovered();
    if (k == p.hovered) return;
    p.hovered = k;
    // Resting on an entry with a popup opens it; on any other, the open one closes.
    if (k >= 0 && model.items[k].popup && !model.items[k].grayed) {
      open_popup(level + 1, k);
    } else {
      close_popups(level + 1);
    }
    return;
  }
  if (e->detail != kLeftButton) return;
  if (type == XCB_BUTTON_RELEASE) {
    p.pane->release(e->event_x, e->event_y);
    return;
  }
  const int32_t k = p.pane->press(e->event_x, e->event_y);
  if (k < 0) return;
  const KX_Host_Menu::Item& item = model.items[k];
  if (!item.popup) {
    choose(item.command);
  } else if (level + 1 >= popups_.size() || popups_[level + 1].from != k) {
    open_popup(level + 1, k);
  }
}

Live_Menu_Pane& Live_Shell::pane_before(size_t level) { return level == 0 ? *bar_ : *popups_[level - 1].pane; }

// The popup of entry `from` of the bar (level 0) or of the popup at level - 1: under the bar's
// entry, or beside the popup's, kept on the screen.
void Live_Shell::open_popup(size_t level, int32_t from) {
  close_popups(level);
  Live_Menu_Pane& before = pane_before(level);
  const KX_Host_Menu& model = *before.model.items[from].popup;
  Popup p;
  p.pane = std::make_unique<Live_Menu_Pane>(model, Live_Menu_Pane::Style::popup);
  p.from = from;
  const KX_Rect r = before.rect_of(from);
  if (level == 0) {
    xcb_translate_coordinates_reply_t* at =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window_, screen_->root, 0, 0), nullptr);
    p.x = (at ? at->dst_x : kLeft) + r.left;
    p.y = (at ? at->dst_y : kTop) + kBar;
    std::free(at);
  } else {
    const Popup& parent = popups_[level - 1];
    p.x = parent.x + parent.pane->width() - 2;
    p.y = parent.y + r.top - 2;
    if (p.x + p.pane->width() > screen_->width_in_pixels) p.x = parent.x - p.pane->width() + 2;
  }
  p.x = std::clamp(p.x, 0, std::max(0, screen_->width_in_pixels - p.pane->width()));
  p.y = std::clamp(p.y, 0, std::max(0, screen_->height_in_pixels - p.pane->height()));
  p.window = make_window(screen_->root, p.x, p.y, p.pane->width(), p.pane->height(), true);
  xcb_map_window(c_, p.window);
  before.set_open(from);
  popups_.push_back(std::move(p));
  if (!grabbed_) {
    // Presses outside the program's windows come to the top-level window, and end the menus.
    xcb_grab_pointer_reply_t* g = xcb_grab_pointer_reply(
        c_, xcb_grab_pointer(c_, 1, window_, kPointerEvents, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE,
                             XCB_NONE, XCB_CURRENT_TIME), nullptr);
    grabbed_ = g && g->status == XCB_GRAB_STATUS_SUCCESS;
    std::free(g);
  }
}

void Live_Shell::close_popups(size_t level) {
  if (level >= popups_.size()) return;
  while (popups_.size() > level) {
    xcb_destroy_window(c_, popups_.back().window);
    popups_.pop_back();
  }
  pane_before(level).set_open(-1);
  if (level == 0 && grabbed_) {
    xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
    grabbed_ = false;
  }
}

// A command entry chosen: the menus close and the host runs it, or the manual opens.
void Live_Shell::choose(int32_t command) {
  close_popups(0);
  if ((command >> 12) == KX_Host::group_help) {
    open_manual();
    return;
  }
  // The host lock before the panel's, as the audio thread and every action take them; the
  // command takes the host lock again, and drops itself as the command would.
  if (!host_.lock.try_lock_for(std::chrono::milliseconds(KX_Host::kLockWaitMs))) return;
  {
    const std::lock_guard<std::mutex> hold(panel_lock_);
    host_.command(command);
  }
  host_.lock.unlock();
}

// The desktop's viewer for the address, as a process of its own that the loop reaps, with the
// signals this program blocks open to it.
void Live_Shell::open_manual() {
  char program[] = "xdg-open";
  char address[] = TESSEL_MANUAL;
  char* argv[] = {program, address, nullptr};
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  if (posix_spawnp(nullptr, program, nullptr, &attributes, argv, environ) != 0)
    std::fprintf(stderr, "tessel: cannot start xdg-open for %s\n", TESSEL_MANUAL);
  posix_spawnattr_destroy(&attributes);
}

void Live_Shell::close() {
  if (closed_ || !c_) return;
  closed_ = true;
  if (!popups_.empty()) close_popups(0);
  {
    // The stages leave the panel while its interface thread may still route the pointer.
    const std::lock_guard<std::mutex> hold(panel_lock_);
    host_.close();
  }
  KX_Host::class_exit();
  host_.panel = nullptr;
  if (panel_) panel_->close();
  panel_pictures_.free();
  panel_.reset();
  bar_.reset();
  if (window_) xcb_destroy_window(c_, window_);
  xcb_flush(c_);
}

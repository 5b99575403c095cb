// `tessel live` end to end on a virtual X display, started as a user starts it: on a JACK
// server of the test's own whose sound card is a test client with ports marked physical (the
// program connects to them by itself), and on the fake ALSA card. What the card played of
// the amplified input, against a render of the same input through the plugin module, bit for
// bit from the frame the first instance began on, at 64, 128 and 256-frame periods, with the
// round trip in periods; the window: the editor on screen against the editor composed off
// screen, and after posted clicks on the bar (add an instance, choose its input) the popup
// menus on screen against the menus the expected model draws off screen; and the ends: the
// window's close and a signal exit 0, a lost server exits 1 with one line saying so.
#include <gtest/gtest.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KX/Rts.h"
#include "Live_Menu.h"
#include "editor_comparison.h"
#include "gui/x11_host.h"
#include "host/Host.h"
#include "jack_server.h"
#include "played_comparison.h"
#include "png_writer.h"

namespace {

namespace fs = std::filesystem;

constexpr int32_t kRate = 48000;
constexpr int32_t kEditorWidth = 858, kEditorHeight = 280;
constexpr int32_t kPanel = 87, kBar = Live_Menu_Pane::kBarHeight;
constexpr int32_t kWidth = kPanel + kEditorWidth;

const fs::path& work() {
  static const fs::path dir = [] {
    const fs::path d = fs::temp_directory_path() / ("tessel_live_" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// Where the pictures of the window go: TESSEL_LIVE_PICTURES, else the test's own folder.
fs::path picture_path(const char* name) {
  const char* dir = std::getenv("TESSEL_LIVE_PICTURES");
  return (dir ? fs::path(dir) : work()) / name;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const Vst_Module& plugin() {
  static const Vst_Module module;
  return module;
}

// `tessel live` with its output in files; ended by force when the test ends first.
class Live_Program {
 public:
  explicit Live_Program(const std::vector<std::string>& options) {
    std::vector<std::string> argv{TESSEL_PROGRAM, "live"};
    argv.insert(argv.end(), options.begin(), options.end());
    out_ = work() / "live.out";
    err_ = work() / "live.err";
    pid_ = spawn(argv, out_, err_);
  }
  ~Live_Program() {
    if (pid_ > 0) exit_code(pid_, 0);
  }
  Live_Program(const Live_Program&) = delete;
  Live_Program& operator=(const Live_Program&) = delete;

  // The exit code once the signal (0: none) has ended it, -1 when it did not end in time.
  int end(int signal, int ms = 20000) {
    if (signal) kill(pid_, signal);
    const int code = exit_code(pid_, ms);
    pid_ = -1;
    return code;
  }
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  std::string out() const { return read_text(out_); }
  std::vector<std::string> errors() const { return lines_of(read_text(err_)); }

 private:
  pid_t pid_ = -1;
  fs::path out_, err_;
};

// The exit of a run asked to stop: 0, nothing on standard error, the summary on standard output.
void expect_requested_stop(Live_Program& tessel, int signal, int32_t period) {
  EXPECT_EQ(tessel.end(signal), 0);
  EXPECT_TRUE(tessel.errors().empty()) << tessel.errors().front();
  const std::string summary = tessel.out();
  EXPECT_NE(summary.find("periods of " + std::to_string(period) + " frames at 48000 Hz"), std::string::npos) << summary;
  std::printf("%s", summary.c_str());
}

// --- JACK ---

// The card's recording: where it began, the server's xruns meanwhile, and what it heard.
struct Recording {
  int64_t first = -1, xruns = 0;
  Played played;
};

// A JACK server without ports of its own, the test's card on it, and `tessel live` on both.
class Jack_Run {
 public:
  Jack_Run(int32_t period, int32_t capture, const std::vector<std::string>& options, int32_t frames = kRate * 3 / 2)
      : server_(kRate, period, 0), frames_(frames) {
    file_ = work() / "card.raw";
    fs::remove(file_);
    if (!server_.ready()) return;
    card_ = spawn({TESSEL_JACK_CARD, std::to_string(capture), std::to_string(frames), file_});
    // The program looks for the card's ports when it starts.
    const bool card_up = eventually([] {
      jack_client_t* c = jack_client_open("tessel_look", JackNoStartServer, nullptr);
      const char** ports = c ? jack_get_ports(c, "tessel_card:playback_2", nullptr, 0) : nullptr;
      const bool found = ports != nullptr;
      jack_free(ports);
      if (c) jack_client_close(c);
      return found;
    });
    if (card_up) tessel_ = std::make_unique<Live_Program>(options);
  }
  ~Jack_Run() {
    tessel_.reset();
    if (card_ <= 0) return;
    kill(card_, SIGTERM);
    exit_code(card_, 5000);
  }

  bool started() const { return tessel_ != nullptr; }
  Live_Program& tessel() { return *tessel_; }
  Jack_Server& server() { return server_; }

  // What the card recorded, once it has; empty when it did not within 60 s, or the program
  // ended first.
  Recording recording() const {
    Recording r;
    if (!eventually([&] { return fs::exists(file_) || !tessel_->running(); }, 60000) || !fs::exists(file_)) return r;
    std::ifstream in(file_, std::ios::binary);
    in.read(reinterpret_cast<char*>(&r.first), sizeof r.first);
    in.read(reinterpret_cast<char*>(&r.xruns), sizeof r.xruns);
    for (std::vector<double>* c : {&r.played.left, &r.played.right}) {
      std::vector<float> heard(static_cast<size_t>(frames_));
      in.read(reinterpret_cast<char*>(heard.data()), static_cast<std::streamsize>(heard.size() * sizeof(float)));
      c->assign(heard.begin(), heard.end());
    }
    if (!in) r.first = -1;
    return r;
  }

 private:
  Jack_Server server_;
  int32_t frames_;
  fs::path file_;
  pid_t card_ = -1;
  std::unique_ptr<Live_Program> tessel_;
};

// The recording against renders of the card's input through the plugin module: the phrase
// from the card's first frame, as the JACK runtime's float ports carry it both ways.
void compare_jack(const Recording& rec, int32_t period, const char* what, Comparison* c) {
  Played_Input input;
  const int32_t frames = static_cast<int32_t>(rec.first + rec.played.left.size());
  const std::vector<float> phrase = guitar_phrase(frames);
  input.samples = heard_by_instance(phrase.data(), KX_Rts::format_float, frames);
  input.rate = kRate;
  input.block = period;
  input.full_scale = 1.0;
  input.encode = [](int32_t, const std::vector<float>& out) { return carried_as(out, KX_Rts::format_float); };
  // The graph's round trip is a period or two; with a small period the limiter's look-ahead
  // may keep the first blocks silent.
  const Played_Search search{static_cast<int32_t>(rec.first), 0, 4, 4};
  compare_amplified_input(plugin(), input, rec.played, search, what, c);
  if (rec.xruns) c->dropout = true;
}

// Runs until the card's recording came out as the render, at most three times: a run whose
// comparison ended at a dropout (an xrun of the loaded machine) is reported and run again;
// `first_run` has the program of the first run to itself before it is stopped.
void play_jack(int32_t period, int32_t capture, const std::vector<std::string>& options,
               const std::function<void(Jack_Run&)>& first_run = {}) {
  char what[64];
  Comparison c;
  for (int run = 1; run <= 3; ++run) {
    Jack_Run jack(period, capture, options);
    ASSERT_TRUE(jack.started()) << "the JACK server or the card did not start";
    const Recording rec = jack.recording();
    ASSERT_GE(rec.first, 0) << "the card heard nothing of the program: "
                            << (jack.tessel().errors().empty() ? "" : jack.tessel().errors().front());
    std::snprintf(what, sizeof what, "JACK, %d-frame periods, run %d", period, run);
    compare_jack(rec, period, what, &c);
    if (run == 1 && first_run) first_run(jack);
    if (jack.tessel().running()) expect_requested_stop(jack.tessel(), SIGINT, period);
    if (enough(c, kRate)) break;
    ASSERT_TRUE(c.dropout) << what << ": the output parted from the render without a dropout";
    std::printf("%s: %lld xrun(s), %d frames compared: run again\n", what, static_cast<long long>(rec.xruns), c.exact);
  }
  if (!enough(c, kRate)) GTEST_SKIP() << "every run had a dropout before a second came out as the render";
  std::printf("JACK at %d-frame periods: the round trip from the card's capture to its playback is %d period(s)\n",
              period, c.latency);
}

// --- the window ---

// The program's window as a user sees it: found by its class, read back from the screen,
// and pointer input posted through XTest.
class Screen {
 public:
  Display* display = XOpenDisplay(nullptr);
  Window window = 0;
  int32_t x = 0, y = 0;  // the window's place on the screen

  ~Screen() {
    if (display) XCloseDisplay(display);
  }

  // Waits for the viewable top-level window of class "tessel".
  bool find() {
    return display && wait_until([&] {
             Window root = 0, parent = 0, *children = nullptr;
             unsigned n = 0;
             XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &n);
             for (unsigned k = 0; k < n && !window; ++k) {
               XClassHint hint{};
               XWindowAttributes a{};
               if (XGetClassHint(display, children[k], &hint) && hint.res_name &&
                   std::strcmp(hint.res_name, "tessel") == 0 && XGetWindowAttributes(display, children[k], &a) &&
                   a.map_state == IsViewable) {
                 window = children[k];
                 x = a.x;
                 y = a.y;
               }
               if (hint.res_name) XFree(hint.res_name);
               if (hint.res_class) XFree(hint.res_class);
             }
             if (children) XFree(children);
             return window != 0;
           }, 30.0);
  }

  bool grab(int32_t left, int32_t top, int32_t w, int32_t h, KX_Pic<KX_Pix_A32>& shot) {
    return x11_grab(display, DefaultRootWindow(display), x + left, y + top, w, h, shot);
  }
  // The pointer to left, top of the window; a click there.
  void move(int32_t left, int32_t top) {
    XTestFakeMotionEvent(display, -1, x + left, y + top, CurrentTime);
    XSync(display, False);
  }
  void click(int32_t left, int32_t top) {
    move(left, top);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
  }
  // What a window manager sends when the user closes the window.
  void close() {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, window, False, NoEventMask, &e);
    XSync(display, False);
  }
};

bool save_png(const fs::path& path, const KX_Picture& picture) {
  FILE* f = std::fopen(path.c_str(), "wb");
  const bool written = f && write_png(picture, f).empty();
  if (f) std::fclose(f);
  if (written) std::printf("the window: %s\n", path.c_str());
  return written;
}

// Pixels of the screen's rectangle that differ from the pane's composition (its first `width`
// columns, or all), once the screen shows it (within 5 s), or the count of the last look.
int32_t differing(Screen& s, int32_t left, int32_t top, Live_Menu_Pane& pane, int32_t width = 0) {
  const int32_t w = width ? width : pane.width();
  int32_t count = 0;
  wait_until([&] {
    KX_Pic<KX_Pix_A32> shot;
    if (!s.grab(left, top, w, pane.height(), shot)) return false;
    count = 0;
    for (int32_t row = 0; row < shot.height; ++row)
      for (int32_t col = 0; col < shot.width; ++col) {
        const KX_Pix_A32 a = shot.row(row)[col], b = pane.screen().screen.row(row)[col];
        count += a.red != b.red || a.green != b.green || a.blue != b.blue;
      }
    return count == 0;
  }, 5.0);
  return count;
}

// The editor on screen against the editor composed off screen, on the grid that a few changing
// pixels cannot sway.
void expect_editor_shown(Screen& s, const char* when) {
  KX_Pic<KX_Pix_A32> editor;
  ASSERT_TRUE(s.grab(kPanel, kBar, kEditorWidth, kEditorHeight, editor));
  const Editor_comparison e = compare_with_offscreen_editor(editor, 0);
  std::printf("editor area %s: %d of %d pixels differ from the off-screen composition by more than one step; "
              "%d of %d grid pixels\n", when, e.beyond_rounding, e.pixels, e.grid_beyond_rounding, e.grid);
  EXPECT_EQ(e.grid_beyond_rounding, 0) << "the window does not show the editor " << when;
}

// The "&Channel" menu as the host builds it: the instances' entries (`checked` the selected
// one), the "&Input" popup, "&Add", and "&Delete" grayed with a single instance.
KX_Host_Menu channel_menu(const std::vector<std::string>& labels, size_t checked) {
  KX_Host_Menu m;
  for (size_t k = 0; k < labels.size(); ++k) {
    m.insert_radio(k, labels[k], 0x5000 + static_cast<int32_t>(k), nullptr);
    m.items[k].checked = k == checked;
  }
  m.add_separator();
  m.add_popup("&Input");
  m.add_separator();
  m.add_command("&Add", 0x3000);
  m.add_command("&Delete", 0x4000, labels.size() < 2);
  return m;
}

KX_Host_Menu input_menu(size_t checked) {
  KX_Host_Menu m;
  for (size_t k = 0; k < 2; ++k) {
    m.insert_radio(k, "in_" + std::to_string(k + 1), 0x6000 + static_cast<int32_t>(k), nullptr);
    m.items[k].checked = k == checked;
  }
  return m;
}

int32_t middle_x(const KX_Rect& r) { return (r.left + r.right) / 2; }
int32_t middle_y(const KX_Rect& r) { return (r.top + r.bottom) / 2; }

// The window of a run on screen: its size, the editor against the editor composed off screen,
// its picture, the gate panel's switch; then the menus: "&Channel" shows the one instance, "&Add" makes a second one on
// the free input, and the second one moved to the first input through "&Input"; each popup on
// screen as the expected model draws it off screen. The window's close ends the program.
void use_the_window(Jack_Run& jack) {
  Screen s;
  ASSERT_TRUE(s.find()) << "no viewable window of class tessel";
  XWindowAttributes a{};
  XGetWindowAttributes(s.display, s.window, &a);
  EXPECT_EQ(a.width, kWidth);
  EXPECT_EQ(a.height, kBar + kEditorHeight);
  // The card plays silence now: a second on, the editor's meters are at rest.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  KX_Pic<KX_Pix_A32> shot;
  ASSERT_TRUE(s.grab(0, 0, kWidth, kBar + kEditorHeight, shot));
  EXPECT_TRUE(save_png(picture_path("tessel-live.png"), shot));
  expect_editor_shown(s, "at start");

  // What the screen shows in a rectangle of the window, against the first picture, within a
  // step of rounding: a composition's blend of an opaque picture depends on what the cell held.
  const auto as_at_start = [&](int32_t left, int32_t top, int32_t w, int32_t h) {
    const auto near = [](uint8_t a, uint8_t b) { return std::abs(a - b) <= 1; };
    KX_Pic<KX_Pix_A32> now;
    if (!s.grab(left, top, w, h, now)) return false;
    for (int32_t row = 0; row < h; ++row)
      for (int32_t col = 0; col < w; ++col) {
        const KX_Pix_A32 a = now.row(row)[col], b = shot.row(top + row)[left + col];
        if (!near(a.red, b.red) || !near(a.green, b.green) || !near(a.blue, b.blue)) return false;
      }
    return true;
  };
  const auto same_as_at_start = [&](int32_t left, int32_t top, int32_t w, int32_t h) {
    return wait_until([&] { return as_at_start(left, top, w, h); }, 5.0);
  };
  // The gate panel takes the pointer: its gate switch goes on, and off again.
  constexpr int32_t kGateLeft = 21, kGateTop = kBar + 47, kGateWidth = 40, kGateHeight = 24;
  s.click(kGateLeft + kGateWidth / 2, kGateTop + kGateHeight / 2);
  s.move(kPanel / 2, kBar + kEditorHeight - 4);
  EXPECT_TRUE(wait_until([&] { return !as_at_start(kGateLeft, kGateTop, kGateWidth, kGateHeight); }, 5.0))
      << "the gate switch did not go on";
  s.click(kGateLeft + kGateWidth / 2, kGateTop + kGateHeight / 2);
  s.move(kPanel / 2, kBar + kEditorHeight - 4);
  EXPECT_TRUE(same_as_at_start(kGateLeft, kGateTop, kGateWidth, kGateHeight)) << "the gate switch did not go off";

  KX_Host layout;  // the bar's model, for where its entries are
  Live_Menu_Pane bar(layout.bar, Live_Menu_Pane::Style::bar, kWidth);
  const KX_Rect channel = bar.rect_of(1);
  // The bar's entries as composed; the status text after them changes as the program plays.
  EXPECT_EQ(differing(s, 0, 0, bar, bar.rect_of(2).right), 0) << "the bar";
  const int32_t popup_x = channel.left, popup_y = kBar;
  auto open_channel = [&] { s.click(middle_x(channel), middle_y(channel)); };

  KX_Host_Menu one = channel_menu({"1. in_1"}, 0);
  Live_Menu_Pane expect_one(one, Live_Menu_Pane::Style::popup);
  open_channel();
  EXPECT_EQ(differing(s, popup_x, popup_y, expect_one), 0) << "\"&Channel\" with one instance";

  s.click(popup_x + middle_x(expect_one.rect_of(4)), popup_y + middle_y(expect_one.rect_of(4)));  // "&Add"
  KX_Host_Menu two = channel_menu({"1. in_1", "2. in_2"}, 1);
  Live_Menu_Pane expect_two(two, Live_Menu_Pane::Style::popup);
  open_channel();
  EXPECT_EQ(differing(s, popup_x, popup_y, expect_two), 0) << "\"&Channel\" after \"&Add\"";
  const KX_Rect input = expect_two.rect_of(3);
  s.move(popup_x + middle_x(input), popup_y + middle_y(input));
  const int32_t sub_x = popup_x + expect_two.width() - 2, sub_y = popup_y + input.top - 2;
  KX_Host_Menu on_second = input_menu(1);
  Live_Menu_Pane expect_second(on_second, Live_Menu_Pane::Style::popup);
  EXPECT_EQ(differing(s, sub_x, sub_y, expect_second), 0) << "\"&Input\" of the second instance";
  {
    KX_Pic<KX_Pix_A32> open;
    ASSERT_TRUE(s.grab(0, 0, kWidth, kBar + kEditorHeight, open));
    EXPECT_TRUE(save_png(picture_path("tessel-live-menus.png"), open));
  }
  s.click(sub_x + middle_x(expect_second.rect_of(0)), sub_y + middle_y(expect_second.rect_of(0)));  // "in_1"

  KX_Host_Menu moved = channel_menu({"1. in_1", "2. in_1"}, 1);
  Live_Menu_Pane expect_moved(moved, Live_Menu_Pane::Style::popup);
  open_channel();
  EXPECT_EQ(differing(s, popup_x, popup_y, expect_moved), 0) << "\"&Channel\" after choosing the input";
  s.move(popup_x + middle_x(input), popup_y + middle_y(input));
  KX_Host_Menu on_first = input_menu(0);
  Live_Menu_Pane expect_first(on_first, Live_Menu_Pane::Style::popup);
  EXPECT_EQ(differing(s, sub_x, sub_y, expect_first), 0) << "\"&Input\" after choosing in_1";
  // A press outside the menus, on the editor's "Speaker" switch, ends them and reaches nothing
  // else: the popups go, and the switch stays on.
  s.click(kPanel + 440, kBar + 188);
  s.move(kPanel + 300, kBar + kEditorHeight - 4);  // off the switch, which the pointer would light
  // Where the popup lay over the editor (the instance shown now is another, at rest as well).
  EXPECT_TRUE(same_as_at_start(kPanel, kBar, popup_x + expect_moved.width() - kPanel, expect_moved.height()))
      << "the menus stayed open";
  EXPECT_TRUE(same_as_at_start(kPanel + 420, kBar + 176, 40, 24)) << "the press reached the editor";

  s.close();
  expect_requested_stop(jack.tessel(), 0, 256);
}

TEST(LiveJack, PlaysTheAmpBitForBitAndServesItsWindowAndMenus) { play_jack(256, 1, {}, use_the_window); }

// At the smaller periods; the second instance of the input, chosen on the command line, with
// the phrase on the card's second capture port.
TEST(LiveJack, PlaysBitForBitAtSmallerPeriodsAndOnTheInputAsked) {
  play_jack(64, 1, {"--jack"});
  play_jack(128, 2, {"--jack", "--input", "2"});
}

TEST(LiveJack, ALostServerEndsItWithOneLine) {
  Jack_Run jack(256, 1, {});
  ASSERT_TRUE(jack.started());
  ASSERT_GE(jack.recording().first, 0);
  jack.server().stop();
  EXPECT_EQ(jack.tessel().end(0, 20000), 1);
  EXPECT_EQ(jack.tessel().errors(), std::vector<std::string>{"tessel: the JACK server has gone away"});
}

// A start that cannot play as asked ends at once, with one line saying why: no server, or a
// rate or a period other than the server's (a JACK client takes the server's own).
TEST(LiveJack, AStartThatCannotPlayAsAskedFailsWithOneLine) {
  Jack_Server server(kRate, 256, 0);
  ASSERT_TRUE(server.ready());
  const std::string running = std::getenv("JACK_DEFAULT_SERVER");
  struct Case {
    const char* server;  // the server JACK's environment names
    std::vector<std::string> options;
    const char* line;    // how the line begins
  };
  const Case cases[] = {
      {"tessel_none", {"--jack"}, "tessel: no JACK server answers"},
      {running.c_str(), {"--jack", "--rate", "44100"}, "tessel: the JACK server runs at 48000 Hz, not 44100"},
      {running.c_str(), {"--period", "128"}, "tessel: the JACK server's period is 256 frames, not 128: start"},
  };
  for (const Case& c : cases) {
    setenv("JACK_DEFAULT_SERVER", c.server, 1);
    Live_Program tessel(c.options);
    EXPECT_EQ(tessel.end(0), 1) << c.line;
    const std::vector<std::string> errors = tessel.errors();
    ASSERT_EQ(errors.size(), 1u) << c.line;
    EXPECT_EQ(errors[0].rfind(c.line, 0), 0u) << errors[0];
  }
  setenv("JACK_DEFAULT_SERVER", running.c_str(), 1);
}

// --- ALSA, on the clocked fake card ---

// The card's capture (32-bit stereo: the phrase on the left input) and what it played (the
// first mode: 48 kHz, 32 bit, four outputs, the mix on the first two).
TEST(LiveAlsa, PlaysTheAmpBitForBitOnTheFakeCard) {
  const fs::path capture = work() / "alsa.capture", played = work() / "alsa.played";
  const fs::path conf = work() / "asound.conf";
  std::ofstream(conf) << "pcm_type.tessel_fakecard { lib \"" << TESSEL_FAKECARD_LIBRARY << "\" }\n"
                      << "pcm.tessel_card { type tessel_fakecard playback \"" << played.string() << "\" capture \""
                      << capture.string() << "\" }\n";
  setenv("ALSA_CONFIG_PATH", conf.c_str(), 1);
  constexpr int32_t kFrames = 10 * kRate;
  std::vector<int32_t> left(static_cast<size_t>(kFrames));
  const std::vector<float> phrase = guitar_phrase(kFrames);
  {
    KX_Rts::Chan from("", KX_Rts::format_float, kFrames), to("", KX_Rts::format_int32, kFrames);
    from.samples = const_cast<float*>(phrase.data());
    to.samples = left.data();
    KX_Rts::copyBuffer(&to, &from);
    std::vector<int32_t> frames(2 * left.size(), 0);
    for (size_t i = 0; i < left.size(); ++i) frames[2 * i] = left[i];
    std::ofstream(capture, std::ios::binary)
        .write(reinterpret_cast<const char*>(frames.data()), static_cast<std::streamsize>(frames.size() * 4));
  }
  Played_Input input;
  input.samples = heard_by_instance(left.data(), KX_Rts::format_int32, kFrames);
  input.rate = kRate;
  input.encode = [](int32_t, const std::vector<float>& out) { return carried_as(out, KX_Rts::format_int32); };
  for (int32_t period : {64, 128, 256}) {
    fs::remove(played);
    Live_Program tessel({"--alsa", "tessel_card", "--period", std::to_string(period)});
    // A second and a half from the first sound the card played.
    std::vector<int32_t> out;
    size_t sound = SIZE_MAX;
    const bool heard = eventually([&] {
      std::ifstream in(played, std::ios::binary);
      std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
      out.resize(bytes.size() / 4);
      if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
      for (size_t i = 0; i < out.size() && sound == SIZE_MAX; i += 4)
        if (out[i] != 0) sound = i / 4;
      return sound != SIZE_MAX && out.size() / 4 >= sound + kRate * 3 / 2;
    }, 60000);
    expect_requested_stop(tessel, SIGTERM, period);
    ASSERT_TRUE(heard) << "the card played no sound at " << period << "-frame periods";
    Played card;
    for (size_t i = 0; i + 4 <= out.size(); i += 4) {
      card.left.push_back(out[i]);
      card.right.push_back(out[i + 1]);
    }
    input.block = period;
    char what[64];
    std::snprintf(what, sizeof what, "ALSA fake card, %d-frame periods", period);
    Comparison c;
    compare_amplified_input(plugin(), input, card, {0, 0, 4, 4}, what, &c);
    EXPECT_GE(c.exact, kRate) << what << ": less than a second of the input came out of the card as the render";
    std::printf("ALSA at %d-frame periods: the round trip from the card's capture to its playback is %d periods\n",
                period, c.latency);
  }
}

void quiet(const char*) {}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  jack_set_error_function(quiet);  // the test's own clients, looking for a server not up yet
  jack_set_info_function(quiet);
  Vst_Module::path = TESSEL_PLUGIN_MODULE;
  const int result = RUN_ALL_TESTS();
  std::error_code e;
  fs::remove_all(work(), e);
  return result;
}

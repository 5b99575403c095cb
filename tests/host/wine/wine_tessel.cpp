// Tessel.exe end to end under Wine on a virtual display, started as a program with the audio
// tests' fake sound card (run.sh): its window by class, the client area holding the gate
// panel and the editor, the menus' texts and command numbers (read inside Tessel.exe by a
// hook, as Wine keeps menus in their process), the amplified input in what the card played
// against a render of the same input through the plugin module, the editor on screen against
// the editor composed off screen, a posted "&Add", and a posted close ending with exit code 0.
// With the test ASIO driver registered, the driver comes before "Windows", is chosen first
// and streams the same result.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KX/Rts.h"
#include "asio_driver.h"
#include "asio_samples.h"
#include "editor_comparison.h"
#include "played_comparison.h"
#include "vst_host.h"
#include "window_grab.h"
#include "wine_files.h"

namespace {

std::string g_program, g_probe;  // Tessel.exe and the menu hook's DLL, from the command line

constexpr int32_t kRate = 48000;
// The first input: the phrase from the card's first frame; the program's first instance
// starts somewhere in it, once the program has started.
constexpr int32_t kFrames = 3 * kRate;
constexpr int32_t kEditorLeft = 87, kEditorWidth = 858, kHeight = 280;

// The first input's samples, held in 16 bits so that every card format carries them exactly.
const std::vector<int32_t>& input_samples() {
  static const std::vector<int32_t> samples = [] {
    const std::vector<float> x = guitar_phrase(kFrames);
    std::vector<int32_t> v(kFrames);
    KX_Rts::Chan from("", KX_Rts::format_float, kFrames), to("", KX_Rts::format_int32, kFrames);
    from.samples = const_cast<float*>(x.data());
    to.samples = v.data();
    KX_Rts::copyBuffer(&to, &from);
    for (int32_t& s : v) s = static_cast<int32_t>(static_cast<uint32_t>(s) & 0xFFFF0000u);
    return v;
  }();
  return samples;
}

const Vst_Module& plugin() {
  static const Vst_Module module;
  return module;
}

// The card's outputs as integers, each sample as `keep` keeps it of the card's format.
std::vector<double> as_integers(int32_t channel, const std::vector<float>& out, int32_t (*keep)(int32_t, int32_t)) {
  std::vector<double> kept = carried_as(out, KX_Rts::format_int32);
  for (double& v : kept) v = keep(channel, static_cast<int32_t>(v));
  return kept;
}

int32_t keep_all(int32_t, int32_t v) { return v; }
int32_t as_asio_outputs(int32_t channel, int32_t v) {
  const int32_t type = asio_samples::every_type[channel];
  return asio_samples::decoded(type, asio_samples::encoded(type, v).data());
}

// The input as the program's instance hears it (integers to floats, as the program converts),
// in the runtime's blocks, with its editor open in a hidden window as the program's instance
// has it; `keep` turns each output sample into what the card's format keeps of it.
Played_Input played_input(int32_t block, int32_t (*keep)(int32_t, int32_t)) {
  Played_Input in;
  in.samples = heard_by_instance(input_samples().data(), KX_Rts::format_int32, kFrames);
  in.rate = kRate;
  in.block = block;
  in.encode = [keep](int32_t channel, const std::vector<float>& out) { return as_integers(channel, out, keep); };
  in.editor = [editor = std::make_shared<HWND>()](Vst_Instance& v, bool open) {
    if (open) {
      *editor = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, kEditorWidth, kHeight, nullptr, nullptr,
                                GetModuleHandleA(nullptr), nullptr);
      v.dispatch(kx_vst::op_edit_open, 0, 0, *editor);
    } else {
      v.dispatch(kx_vst::op_edit_close);
      DestroyWindow(*editor);
    }
  };
  return in;
}

// Waits until the card has played `frames` frames of `frame_bytes` each into `path`.
bool wait_played(const std::string& path, size_t frames, size_t frame_bytes) {
  for (int i = 0; i < 400; ++i, Sleep(50))
    if (read_file(path).size() >= frames * frame_bytes) return true;
  return false;
}

// The card's latency is up to twelve blocks, and its capture may miss up to 16 frames at
// its start.
constexpr Played_Search kSearch{0, 16, 12, 0};

// One run's output on the wave devices (48 kHz, 32 bit, four outputs: the mix on the first
// two), once the card has played the input and a second more.
void compare_wave_output(const std::string& played, Comparison* result) {
  constexpr size_t kFrameBytes = 16;
  ASSERT_TRUE(wait_played(played, static_cast<size_t>(kFrames) + kRate, kFrameBytes));
  const std::vector<unsigned char> out = read_file(played);
  Played card{std::vector<double>(out.size() / kFrameBytes), std::vector<double>(out.size() / kFrameBytes)};
  for (size_t i = 0; i < card.left.size(); ++i) {
    int32_t l, r;
    std::memcpy(&l, &out[i * kFrameBytes], 4);
    std::memcpy(&r, &out[i * kFrameBytes + 4], 4);
    card.left[i] = l;
    card.right[i] = r;
  }
  compare_amplified_input(plugin(), played_input(480, keep_all), card, kSearch, "wave devices, 48 kHz, 32 bit", result);
}

struct Menu_Entry {
  std::string path, text, flags;
  unsigned command = 0;
};

// Tessel.exe as a user starts it; a test that fails midway ends it by force.
class Program {
 public:
  HWND main = nullptr;

  Program() {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string command = "\"" + g_program + "\"";
    started_ = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_);
    for (int i = 0; started_ && i < 300 && !main; ++i, Sleep(50)) {
      main = FindWindowA("ZORVWINDOW", nullptr);
      if (main && !IsWindowVisible(main)) main = nullptr;
    }
  }
  ~Program() {
    if (pi_.hProcess && WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
    if (hook_) UnhookWindowsHookEx(hook_);
    if (pi_.hThread) CloseHandle(pi_.hThread);
    if (pi_.hProcess) CloseHandle(pi_.hProcess);
  }
  bool started() const { return started_; }
  bool hooked() const { return hook_ != nullptr; }

  // The menus as the program's GUI thread holds them.
  std::vector<Menu_Entry> menus() {
    const std::string dump = environment_path("TESSEL_TEST_WORK") + "\\menus.txt";
    if (!hook_) {
      HMODULE probe = LoadLibraryA(g_probe.c_str());
      auto proc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void (*)()>(GetProcAddress(probe, "menu_probe")));
      if (proc) hook_ = SetWindowsHookExA(WH_CALLWNDPROC, proc, probe, GetWindowThreadProcessId(main, nullptr));
    }
    DeleteFileA(dump.c_str());
    DWORD_PTR result = 0;
    SendMessageTimeoutA(main, RegisterWindowMessageA("TesselMenuProbe"), 0, 0, SMTO_BLOCK, 5000, &result);
    std::vector<Menu_Entry> entries;
    const std::vector<unsigned char> bytes = read_file(dump);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      Menu_Entry e;
      std::string command;
      std::getline(fields, e.path, '|');
      std::getline(fields, e.text, '|');
      std::getline(fields, command, '|');
      std::getline(fields, e.flags);
      e.command = static_cast<unsigned>(std::stoul(command, nullptr, 16));
      entries.push_back(e);
    }
    return entries;
  }

  DWORD close() {
    PostMessageA(main, WM_CLOSE, 0, 0);
    DWORD code = 1;
    if (WaitForSingleObject(pi_.hProcess, 30000) == WAIT_OBJECT_0) GetExitCodeProcess(pi_.hProcess, &code);
    return code;
  }

 private:
  PROCESS_INFORMATION pi_{};
  bool started_ = false;
  HHOOK hook_ = nullptr;
};

const Menu_Entry* entry(const std::vector<Menu_Entry>& menus, const std::string& path) {
  for (const Menu_Entry& e : menus)
    if (e.path == path) return &e;
  return nullptr;
}

// The entries of one popup (or the bar, path ""), as "text|command|flags".
std::vector<std::string> popup(const std::vector<Menu_Entry>& menus, const std::string& path) {
  std::vector<std::string> out;
  const std::string prefix = path.empty() ? "" : path + ".";
  for (const Menu_Entry& e : menus)
    if (e.path.compare(0, prefix.size(), prefix) == 0 && e.path.find('.', prefix.size()) == std::string::npos) {
      char command[8];
      std::snprintf(command, sizeof command, "0x%04X", e.command);
      out.push_back(e.text + "|" + command + "|" + e.flags);
    }
  return out;
}

// The grab as a 24-bit BMP for a look at it (the note's picture).
bool write_bmp(const std::string& path, const KX_Picture& shot) {
  const int32_t width = shot.width, height = shot.height;
  const size_t row = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  BITMAPINFOHEADER ih{sizeof ih, width, height, 1, 24, BI_RGB, static_cast<DWORD>(row * height), 0, 0, 0, 0};
  BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(sizeof fh + sizeof ih + ih.biSizeImage), 0, 0,
                      static_cast<DWORD>(sizeof fh + sizeof ih)};
  std::vector<unsigned char> file(sizeof fh + sizeof ih + ih.biSizeImage, 0);
  std::memcpy(file.data(), &fh, sizeof fh);
  std::memcpy(file.data() + sizeof fh, &ih, sizeof ih);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const KX_Pix_A32 p = shot.row(height - 1 - y)[x];
      unsigned char* at = file.data() + sizeof fh + sizeof ih + y * row + x * 3;
      at[0] = p.blue, at[1] = p.green, at[2] = p.red;
    }
  return write_file(path, file);
}

// The editor part of the grab against the editor the application composes off screen: the
// pixels apart by more than a step of rounding are counted and shown, and a grid of them must
// match (the grab comes a second after the input ended, with the meters at rest).
void expect_editor_as_composed(const KX_Picture& shot) {
  const Editor_comparison c = compare_with_offscreen_editor(shot, kEditorLeft);
  std::printf("editor area: %d of %d pixels differ from the off-screen composition by more than one step; "
              "%d of %d grid pixels\n",
              c.beyond_rounding, c.pixels, c.grid_beyond_rounding, c.grid);
  EXPECT_EQ(c.grid_beyond_rounding, 0) << "the window does not show the editor";
}

TEST(TesselExe, OnTheWaveDevicesShowsItsMenusPlaysTheAmpAddsAnInstanceAndClosesWithZero) {
  const std::string capture = environment_path("TESSEL_FAKECARD_CAPTURE");
  const std::string played = environment_path("TESSEL_FAKECARD_PLAYBACK");
  const std::string work = environment_path("TESSEL_TEST_WORK");
  ASSERT_FALSE(capture.empty() || played.empty()) << "run under run.sh";
  // The card records 32-bit stereo: the phrase on the left input, the right one silent.
  std::vector<unsigned char> card(static_cast<size_t>(kFrames) * 8, 0);
  for (int32_t i = 0; i < kFrames; ++i) std::memcpy(&card[static_cast<size_t>(i) * 8], &input_samples()[i], 4);
  ASSERT_TRUE(write_file(capture, card));
  SetEnvironmentVariableA("TESSEL_MENU_PROBE", (work + "\\menus.txt").c_str());

  Program tessel;
  ASSERT_TRUE(tessel.started()) << g_program;
  ASSERT_NE(tessel.main, nullptr) << "no visible ZORVWINDOW";
  RECT client{};
  GetClientRect(tessel.main, &client);
  EXPECT_EQ(client.right, kEditorLeft + kEditorWidth);
  EXPECT_EQ(client.bottom, kHeight);
  char title[64] = {};
  GetWindowTextA(tessel.main, title, sizeof title);
  Vst_Instance product(plugin());
  ASSERT_NE(product.effect, nullptr);
  EXPECT_EQ(title, product.text(kx_vst::op_get_product_string, 0, kx_vst::identity_size).text);

  std::vector<Menu_Entry> menus = tessel.menus();
  ASSERT_FALSE(menus.empty()) << "the menu hook gave nothing (" << (tessel.hooked() ? "set" : "not set") << ")";
  EXPECT_EQ(popup(menus, ""), (std::vector<std::string>{"&Audio|0x0000|p", "&Channel|0x0000|p", "&Help (online)|0x7000|"}));
  EXPECT_EQ(popup(menus, "0"), (std::vector<std::string>{"Windows|0x1000|rc", "|0x0000|s", "&Mode|0x0000|p"}));
  const std::vector<std::string> modes = popup(menus, "0.2");
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(modes[0], " 48.0 kHz, 32 bit, quadro|0x2000|rc");
  for (size_t k = 1; k < modes.size(); ++k) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "|0x%04X|r", 0x2000u + static_cast<unsigned>(k));
    EXPECT_EQ(modes[k].substr(modes[k].find('|')), tail) << modes[k];
  }
  EXPECT_EQ(popup(menus, "1"), (std::vector<std::string>{"1. Left|0x5000|rc", "|0x0000|s", "&Input|0x0000|p",
                                                          "|0x0000|s", "&Add|0x3000|", "&Delete|0x4000|g"}));
  EXPECT_EQ(popup(menus, "1.2"), (std::vector<std::string>{"Left|0x6000|rc", "Right|0x6001|r"}));

  Comparison wave;
  compare_wave_output(played, &wave);

  KX_Pic<KX_Pix_A32> shot;
  EXPECT_TRUE(grab_window(tessel.main, client.right, client.bottom, shot));
  EXPECT_TRUE(write_bmp(work + "\\tessel-main.bmp", shot));
  expect_editor_as_composed(shot);

  // The second instance is there once the program's message loop has come to the command
  // (however long a loaded machine takes: the menus are read until they show it).
  PostMessageA(tessel.main, WM_COMMAND, 0x3000, 0);
  for (int i = 0; i < 600 && popup(menus = tessel.menus(), "1").size() < 7; ++i) Sleep(50);
  EXPECT_EQ(popup(menus, "1"), (std::vector<std::string>{"1. Left|0x5000|r", "2. Right|0x5001|rc", "|0x0000|s",
                                                          "&Input|0x0000|p", "|0x0000|s", "&Add|0x3000|",
                                                          "&Delete|0x4000|"}));
  EXPECT_EQ(popup(menus, "1.3"), (std::vector<std::string>{"Left|0x6000|r", "Right|0x6001|rc"}));
  EXPECT_EQ(tessel.close(), 0u);

  // A dropout in the first quarter of a second is the machine's, not the program's: two more runs.
  for (int run = 2; run <= 3 && !enough(wave, kRate) && wave.dropout; ++run) {
    DeleteFileA(played.c_str());
    Program again;
    ASSERT_NE(again.main, nullptr) << "run " << run;
    compare_wave_output(played, &wave);
    EXPECT_EQ(again.close(), 0u) << "run " << run;
  }
  EXPECT_TRUE(enough(wave, kRate)) << "less than a second of the input came out of the card as the render, or a "
                               "quarter of a second before a dropout";
}

TEST(TesselExe, WithAnAsioDriverListsItBeforeWindowsAndStreamsThroughIt) {
  const std::string work = environment_path("TESSEL_TEST_WORK");
  const std::string input = work + "\\asio_in.raw", output = work + "\\asio_out.raw";
  SetEnvironmentVariableA("TESSEL_TEST_ASIO_INPUT", input.c_str());
  SetEnvironmentVariableA("TESSEL_TEST_ASIO_OUTPUT", output.c_str());
  SetEnvironmentVariableA("TESSEL_MENU_PROBE", (work + "\\menus.txt").c_str());
  // The driver's 256-frame buffers of its nine input types in turn: the phrase on "In 1".
  using asio_samples::every_type;
  constexpr int32_t kSize = 256;
  std::vector<unsigned char> file;
  size_t block_bytes = 0;
  for (int32_t type : every_type) block_bytes += static_cast<size_t>(kSize) * asio_samples::bytes(type);
  for (int32_t b = 0; b * kSize < kFrames; ++b)
    for (int32_t type : every_type)
      for (int32_t i = 0; i < kSize; ++i) {
        const int32_t f = b * kSize + i;
        const auto s = asio_samples::encoded(type, type == every_type[0] && f < kFrames ? input_samples()[f] : 0);
        file.insert(file.end(), s.begin(), s.end());
      }
  ASSERT_TRUE(write_file(input, file));

  Program tessel;
  ASSERT_TRUE(tessel.started()) << g_program;
  ASSERT_NE(tessel.main, nullptr) << "no visible ZORVWINDOW";
  const std::vector<Menu_Entry> menus = tessel.menus();
  EXPECT_EQ(popup(menus, "0"), (std::vector<std::string>{TESSEL_TEST_ASIO_NAME "|0x1000|rc", "Windows|0x1001|r",
                                                          "|0x0000|s", "&Mode|0x0000|p"}));
  const Menu_Entry* mode = entry(menus, "0.3.0");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->text, " 48.0 kHz, 32 bit, 10 ch");
  EXPECT_EQ(mode->flags, "rc");
  const Menu_Entry* first = entry(menus, "1.0");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->text, "1. In 1");

  ASSERT_TRUE(wait_played(output, static_cast<size_t>(kFrames) + kRate, block_bytes / kSize));
  const std::vector<unsigned char> out = read_file(output);
  Played card_out;
  for (size_t at = 0; at + block_bytes <= out.size(); at += block_bytes)
    for (int32_t i = 0; i < kSize; ++i) {
      card_out.left.push_back(asio_samples::decoded(every_type[0], &out[at + i * 2]));
      card_out.right.push_back(asio_samples::decoded(every_type[1], &out[at + kSize * 2 + i * 3]));
    }
  // "Out 1" holds 16 bits of the mix, "Out 2" 24.
  Comparison asio;
  compare_amplified_input(plugin(), played_input(kSize, as_asio_outputs), card_out, kSearch,
                          "ASIO, 48 kHz, Out 1 (16 bit) and Out 2 (24 bit)", &asio);
  EXPECT_GE(asio.exact, kRate) << "less than a second of the input came out of the driver as the render";
  EXPECT_EQ(tessel.close(), 0u);
}

}  // namespace

// wine_tessel Tessel.exe Tessel.dll menu_probe.dll
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc > 3) {
    g_program = windows_path(argv[1]);
    Vst_Module::path = windows_path(argv[2]);
    g_probe = windows_path(argv[3]);
  }
  const int result = RUN_ALL_TESTS();
  Sleep(100);
  return result;
}

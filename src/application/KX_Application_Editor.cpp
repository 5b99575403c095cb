// The editor: 182 widgets in six framed panels, made by commands after the graph. Knobs and
// buttons are bound to their parameters, so that every user change goes through apply and
// every parameter change shows in its widget.
#include <cstdio>

#include "KX_Application.h"
#include "KX/Wid.h"
#include "KX/Wid/Pal.h"
#include "KX/Wid/Text.h"

namespace {

constexpr int32_t kBorder = 10;  // width of a panel's frame

// What a widget is to the application besides a picture on the panel.
enum class Role : uint8_t {
  Plain,       // a picture: title, label, meter back, separator
  Knob,        // bound to params[index], which shows through it
  Button,      // bound to params[index]
  Meter,       // the two-bar meter that process updates at meterPhase index
  Speakers,    // the eight speaker-type buttons, each followed by its number
  Display,     // the speaker curve
  PresetText,  // the factory preset's name
  ChangeText,  // "changed" or "original"
};

// One widget of a panel: its creating command takes left and top (panel position plus x, y)
// and, for knobs and buttons, the bound parameter and the application.
struct Row {
  const char* command;
  int16_t x, y;
  Role role;
  int8_t index;  // parameter, or meter phase
  bool staged;   // enabled and disabled by the panel's stage switch
};

struct Panel {
  int32_t left, top, width, height;
  const Row* rows;
  int32_t count;
  int32_t stage;  // a KX_Application::Stage, or -1 for the preset panel
};

// Commands shared by many rows.
constexpr const char* kSwitch = "KX_Wid_Butt -w 40 -h 24 -l %i -t %i -res but -var %o -dat %o";
constexpr const char* kMeterBack = "KX_Wid_Pic -w 24 -h 48 -l %i -t %i -res i1tb";
constexpr const char* kMeter = "KX_Wid_Pal -w 24 -h 48 -l %i -t %i -res i1ti";
constexpr const char* kSeparator = "KX_Wid_Pic -w 16 -h 196 -l %i -t %i -res point";
constexpr const char* kKnobUnit = "KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0 -mx 1 -var %o -dat %o";
constexpr const char* kKnobLevel = "KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn -40 -mx 0 -var %o -dat %o";
constexpr const char* kKnobSwing = "KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn -1. -mx 1. -var %o -dat %o";
constexpr const char* kKnobRate = "KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 100 -mx 2 -var %o -dat %o";
constexpr const char* kKnobBand = "KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0.1 -mx 0.6 -var %o -dat %o";

constexpr Row kPresetRows[] = {
    {"KX_Wid_Pic -l %i -t %i -res t_preset", 14, 10, Role::Plain, 0, false},
    {"KX_Wid_Butt -w 40 -h 24 -l %i -t %i -res load -val 0 -var %o -dat %o", 585 - 88, 11, Role::Button, 54, false},
    {"KX_Wid_Butt -w 40 -h 24 -l %i -t %i -res save -val 0 -var %o -dat %o", 585 - 48, 11, Role::Button, 53, false},
    {"KX_Wid_Butt -w 40 -h 24 -l %i -t %i -res last -val 0 -var %o -dat %o", 190, 11, Role::Button, 55, false},
    {"KX_Wid_Butt -w 40 -h 24 -l %i -t %i -res next -val 0 -var %o -dat %o", 420, 11, Role::Button, 56, false},
    {"KX_Wid_Text -w 190 -h 24 -l %i -t %i -text start", 230, 11, Role::PresetText, 0, false},
    {"KX_Wid_Text -w 70 -h 24 -l %i -t %i -text original", 90, 11, Role::ChangeText, 0, false},
};

constexpr Row kLimiterRows[] = {
    {kSwitch, 11, 11, Role::Button, 0, false},
    {"KX_Wid_Pic -l %i -t %i -res t_limit", 53, 10, Role::Plain, 0, false},
    {"KX_Wid_Pic -l %i -t %i -res t_spl_freq", 150, 106, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 200. -mx 1500. -var %o -dat %o", 160, 118, Role::Knob, 1, true},
    {"KX_Wid_Pic -l %i -t %i -res s_lohi", 208, 106, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -mn -10. -mx 10. -res knob -var %o -dat %o", 205, 118, Role::Knob, 2, true},
    {"KX_Wid_Pic -l %i -t %i -res s_adf", 206, 155, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 15. -mx 100. -var %o -dat %o", 204, 167, Role::Knob, 11, true},
    {"KX_Wid_Pic -l %i -t %i -res s_ado", 161, 155, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0. -mx 1. -var %o -dat %o", 160, 167, Role::Knob, 12, true},
    {"KX_Wid_Pic -l %i -t %i -res s_delay", 100, 155, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0. -mx 2. -var %o -dat %o", 99, 167, Role::Knob, 13, true},
    {kMeterBack, 210, 53, Role::Plain, 0, true},
    {kMeter, 210, 53, Role::Meter, 0, true},
    {"KX_Wid_Pic -l %i -t %i -res i1tb", 105, 11, Role::Plain, 0, true},
    {kMeter, 105, 11, Role::Meter, 1, true},
    {kSwitch, 154, 75, Role::Button, 3, true},
    {kSwitch, 154, 30, Role::Button, 4, true},
    {kSwitch, 154, 12, Role::Button, 5, true},
    {"KX_Wid_Pic -l %i -t %i -res t_limit_lf", 197, 36, Role::Plain, 0, true},
    {"KX_Wid_Pic -l %i -t %i -res t_limit_hf", 197, 18, Role::Plain, 0, true},
    {"KX_Wid_Pic -l %i -t %i -res t_source_lf_hf", 149, 62, Role::Plain, 0, true},
    {"KX_Wid_Pic -l %i -t %i -res t_sustain", 15, 97, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 120 -h 24 -l %i -t %i -res tune -mn 0 -mx -55 -var %o -dat %o", 11, 121, Role::Knob, 6, true},
    {"KX_Wid_Pic -l %i -t %i -res s_inout", 101, 66, Role::Plain, 0, true},
    {kKnobLevel, 100, 78, Role::Knob, 8, true},
    {"KX_Wid_Pic -l %i -t %i -res s_knee", 13, 155, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0.05 -mx 1. -var %o -dat %o", 11, 167, Role::Knob, 7, true},
    {"KX_Wid_Pic -l %i -t %i -res s_level", 57, 155, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn -50 -mx 0 -var %o -dat %o", 55, 167, Role::Knob, 14, true},
    {"KX_Wid_Pic -l %i -t %i -res s_attack", 9, 45, Role::Plain, 0, true},
    {kKnobRate, 11, 57, Role::Knob, 9, true},
    {"KX_Wid_Pic -l %i -t %i -res s_release", 54, 45, Role::Plain, 0, true},
    {kKnobRate, 55, 57, Role::Knob, 10, true},
    {kSeparator, 134, 8, Role::Plain, 0, true},
};

constexpr Row kOverdriveRows[] = {
    {kSwitch, 11, 11, Role::Button, 15, false},
    {"KX_Wid_Pic -l %i -t %i -res t_drive", 53, 10, Role::Plain, 0, false},
    {kMeterBack, 105, 11, Role::Plain, 0, true},
    {kMeter, 105, 11, Role::Meter, 2, true},
    {"KX_Wid_Pic -l %i -t %i -res s_inout", 101, 66, Role::Plain, 0, true},
    {kKnobLevel, 100, 78, Role::Knob, 16, true},
    {"KX_Wid_Pic -l %i -t %i -res s_tone", 13, 45, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 200 -mx 1500 -var %o -dat %o", 11, 57, Role::Knob, 17, true},
    {"KX_Wid_Pic -l %i -t %i -res s_band", 57, 45, Role::Plain, 0, true},
    {kKnobBand, 55, 57, Role::Knob, 18, true},
    {"KX_Wid_Pic -l %i -t %i -res t_color", 15, 101, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 120 -h 24 -l %i -t %i -res tune -mn 0 -mx -73 -var %o -dat %o", 11, 121, Role::Knob, 19, true},
    {"KX_Wid_Pic -l %i -t %i -res s_knee", 14, 155, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0.01 -mx 0.99 -var %o -dat %o", 11, 167, Role::Knob, 22, true},
    {"KX_Wid_Pic -l %i -t %i -res s_asymmetry", 57, 149, Role::Plain, 0, true},
    {kSwitch, 53, 173, Role::Button, 21, true},
    {"KX_Wid_Pic -l %i -t %i -res s_feedback", 101, 147, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0.001 -mx 0.06 -var %o -dat %o", 99, 167, Role::Knob, 20, true},
};

// Only the room follows "Reverb state": the output meter and level, pan and width stay usable.
constexpr Row kReverbRows[] = {
    {kSwitch, 11, 11, Role::Button, 31, false},
    {"KX_Wid_Pic -l %i -t %i -res t_room", 53, 17, Role::Plain, 0, false},
    {kMeterBack, 105, 11, Role::Plain, 0, false},
    {kMeter, 105, 11, Role::Meter, 3, false},
    {"KX_Wid_Pic -l %i -t %i -res s_inout", 101, 66, Role::Plain, 0, false},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn -50 -mx 6 -var %o -dat %o", 100, 78, Role::Knob, 42, false},
    {"KX_Wid_Pic -l %i -t %i -res s_tone", 13, 45, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 100 -mx 3000 -var %o -dat %o", 11, 57, Role::Knob, 36, true},
    {"KX_Wid_Pic -l %i -t %i -res s_band", 57, 45, Role::Plain, 0, true},
    {kKnobBand, 55, 57, Role::Knob, 37, true},
    {"KX_Wid_Pic -l %i -t %i -res t_reverb", 15, 101, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 120 -h 24 -l %i -t %i -res tune -mn -40 -mx 0 -var %o -dat %o", 11, 121, Role::Knob, 35, true},
    {"KX_Wid_Pic -l %i -t %i -res s_begin", 10, 155, Role::Plain, 0, true},
    {kKnobUnit, 11, 167, Role::Knob, 33, true},
    {"KX_Wid_Pic -l %i -t %i -res s_length", 52, 155, Role::Plain, 0, true},
    {kKnobUnit, 55, 167, Role::Knob, 32, true},
    {"KX_Wid_Pic -l %i -t %i -res s_tail", 105, 155, Role::Plain, 0, true},
    {kKnobUnit, 100, 167, Role::Knob, 34, true},
    {kSeparator, 134, 8, Role::Plain, 0, true},
    {kSwitch, 153, 11, Role::Button, 38, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0 -mx 200 -var %o -dat %o", 160, 57, Role::Knob, 39, true},
    {"KX_Wid_Pic -l %i -t %i -res t_sing", 162, 41, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn -1.3 -mx 1.3 -var %o -dat %o", 160, 118, Role::Knob, 40, false},
    {"KX_Wid_Pic -l %i -t %i -res t_pan", 164, 106, Role::Plain, 0, false},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 0 -mx .6 -var %o -dat %o", 160, 167, Role::Knob, 41, false},
    {"KX_Wid_Pic -l %i -t %i -res t_extend", 154, 155, Role::Plain, 0, false},
};

constexpr Row kEqualizerRows[] = {
    {kSwitch, 11, 11, Role::Button, 23, false},
    {"KX_Wid_Pic -l %i -t %i -res t_equalizer", 53, 10, Role::Plain, 0, false},
    {"KX_Wid_Pic -l %i -t %i -res s_low", 15, 45, Role::Plain, 0, true},
    {kKnobSwing, 11, 57, Role::Knob, 24, true},
    {"KX_Wid_Pic -l %i -t %i -res s_high", 102, 45, Role::Plain, 0, true},
    {kKnobSwing, 99, 57, Role::Knob, 26, true},
    {"KX_Wid_Pic -l %i -t %i -res s_middle", 52, 45, Role::Plain, 0, true},
    {kKnobSwing, 55, 57, Role::Knob, 25, true},
    {"KX_Wid_Pic -l %i -t %i -res s_middle_freq", 140, 34, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn 400. -mx 1000. -var %o -dat %o", 143, 57, Role::Knob, 27, true},
    {"KX_Wid_Pic -l %i -t %i -res s_middle_width", 185, 34, Role::Plain, 0, true},
    {"KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn .9 -mx .3 -var %o -dat %o", 187, 57, Role::Knob, 28, true},
};

constexpr Row kSpeakerRows[] = {
    {kSwitch, 11, 11, Role::Button, 29, false},
    {"KX_Wid_Pic -l %i -t %i -res t_speaker", 53, 10, Role::Plain, 0, false},
    {nullptr, 11, 44, Role::Speakers, 45, true},
    {"KX_Wid_Pal -w 67 -h 21 -l %i -t %i -res i67x21", 145, 13, Role::Display, 0, true},
};

template <size_t N>
constexpr Panel panel(int32_t l, int32_t t, int32_t w, int32_t h, const Row (&rows)[N], int32_t stage) {
  return {l, t, w, h, rows, static_cast<int32_t>(N), stage};
}

// In member order: preset, limiter, overdrive, reverberator, equalizer, speaker.
constexpr Panel kPanels[] = {
    panel(263, 10, 585, 46, kPresetRows, -1),
    panel(10, 62, 247, 208, kLimiterRows, KX_Application::LIMITER),
    panel(263, 62, 142, 208, kOverdriveRows, KX_Application::OVERDRIVE),
    panel(646, 62, 202, 208, kReverbRows, KX_Application::REVERB),
    panel(411, 62, 229, 98, kEqualizerRows, KX_Application::EQUALIZER),
    panel(411, 166, 229, 104, kSpeakerRows, KX_Application::SPEAKER),
};

constexpr int32_t kSpeakerColumns = 4;
constexpr int32_t kSpeakerDx = 53, kSpeakerDy = 26;
constexpr int32_t kSpeakerNumberDx = 41, kSpeakerNumberDy = 6;  // from its button

// Background, outer frame and title area, then nine frame pieces and the rows of each panel.
constexpr int32_t kTitleWidgets = 11;
constexpr int32_t kFramePieces = 9;

constexpr int32_t widget_count() {
  int32_t n = kTitleWidgets;
  for (const Panel& p : kPanels) {
    n += kFramePieces;
    for (int32_t i = 0; i < p.count; ++i) n += p.rows[i].role == Role::Speakers ? 2 * KX_Application::kSpeakerTypes : 1;
  }
  return n;
}
static_assert(widget_count() == KX_Application::kWidgets);

// Two bars per meter: the first keyed by steps 1 to 8, the second by 17 to 24.
constexpr const char* kMeterLines[2] = {
    "KX_Wid_Pal %o -ln %o -cg 0x000000FF -ch r -bg 0x00606060 -mn 1 -mx 8 -fg 0xFFC0E0FF -rl .875 -rg 0xFFFF4040 -level 0",
    "KX_Wid_Pal %o -ln %o -cg 0x000000FF -ch r -bg 0x00606060 -mn 17 -mx 24 -fg 0xFFC0E0FF -rl .875 -rg 0xFFFF4040 -level 0",
};
constexpr const char* kBandLine =
    "KX_Wid_Pal %o -ln %o -cg %i -ch r -bg 0xFF000000 -mn 0 -mx 9 -fg 0xFFC0E0FF -rl 1. -rg 0xFFC58FAD";
constexpr int32_t kBandLines = 2 * 4;  // the speaker bands' lines follow the meters'

// Fills the application's widget members in member order.
class Editor_Builder {
 public:
  explicit Editor_Builder(KX_Application& app) : app_(app) {}

  // Runs a creating command (its new object is the first write-back) and appends the widget.
  template <class... A>
  KX_Wid* make(const char* command, A... args) {
    void* made = nullptr;
    KX_command(command, &made, args...);
    auto* w = static_cast<KX_Wid*>(made);
    if (next_ < KX_Application::kWidgets) app_.widgets[next_++] = w;
    return w;
  }

  void titleArea() {
    const int32_t W = app_.editorWidth, H = app_.editorHeight;
    struct Piece {
      const char* command;
      int32_t a, b;
    };
    const Piece pieces[] = {
        {"KX_Wid_Pic -w %i -h %i -l 0 -t 0 -res bgnd", W, H},
        {"KX_Wid_Pic -w 10 -h 10 -l 0 -t 0 -res alt", 0, 0},
        {"KX_Wid_Pic -w %i -h 10 -l 10 -t 0 -res amt", W - 20, 0},
        {"KX_Wid_Pic -w 10 -h 10 -l %i -t 0 -res art", W - 10, 0},
        {"KX_Wid_Pic -w 10 -h %i -l 0 -t 10 -res alm", H - 20, 0},
        {"KX_Wid_Pic -w 10 -h %i -l %i -t 10 -res arm", H - 20, W - 10},
        {"KX_Wid_Pic -w 10 -h 10 -l 0 -t %i -res alb", H - 10, 0},
        {"KX_Wid_Pic -w %i -h 10 -l 10 -t %i -res amb", W - 20, H - 10},
        {"KX_Wid_Pic -w 10 -h 10 -l %i -t %i -res arb", W - 10, H - 10},
        {"KX_Wid_Pic -l 48 -t 11 -res zorvlogo", 0, 0},
    };
    for (const Piece& p : pieces) make(p.command, p.a, p.b);
    make("KX_Wid_Text -l 10 -t 40 -h 14 -text %s -w 240", KX_Application::effectName);
  }

  void panel(const Panel& p) {
    frame(p);
    for (int32_t i = 0; i < p.count; ++i) {
      const Row& r = p.rows[i];
      if (r.role == Role::Speakers) {
        speakers(p, r);
        continue;
      }
      KX_Wid* w = make(r.command, p.left + r.x, p.top + r.y, bound(r), context());
      if (r.staged) stage(p, w);
      place(r, w);
    }
  }

 private:
  void* bound(const Row& r) {
    const bool bindable = r.role == Role::Knob || r.role == Role::Button;
    return bindable ? static_cast<void*>(static_cast<KX_value*>(&app_.params[r.index])) : nullptr;
  }
  void* context() { return static_cast<void*>(&app_); }

  // Nine pieces; the middle one reaches 4 pixels under the border pieces drawn after it.
  void frame(const Panel& p) {
    const int32_t L = p.left, T = p.top, W = p.width, H = p.height, B = kBorder;
    struct Piece {
      const char* command;
      int32_t w, h, l, t;
    };
    const Piece pieces[kFramePieces] = {
        {"KX_Wid_Pic -w %i -h %i -l %i -t %i -res glt", B, B, L, T},
        {"KX_Wid_Pic -w %i -h %i -l %i -t %i -res gmt", W - 2 * B, B, L + B, T},
        {"KX_Wid_Pic -w %i -h %i -l %i -t %i -res grt", B, B, L + W - B, T},
        {"KX_Wid_Pic -w %i -h %i -l %i -t %i -res glm", B, H - 2 * B, L, T + B},
        {"KX_Wid_Pic -w %i -h %i -l %i -t %i -res gmm", W - 2 * B + 8, H - 2 * B + 8, L + B - 4, T + B - 4},
        {"KX_Wid_Pic -w %i -h %i -l %i -t %i -res grm", B, H - 2 * B, L + W - B, T + B},
        {"KX_Wid_Pic -w %i -h %i -l %i -t %i -res glb", B, B, L, T + H - B},
        {"KX_Wid_Pic -w %i -h %i -l %i -t %i -res gmb", W - 2 * B, B, L + B, T + H - B},
        {"KX_Wid_Pic -w %i -h %i -l %i -t %i -res grb", B, B, L + W - B, T + H - B},
    };
    for (const Piece& piece : pieces) make(piece.command, piece.w, piece.h, piece.l, piece.t);
  }

  // Two rows of four buttons, parameters 45 to 52, each followed by its number.
  void speakers(const Panel& p, const Row& r) {
    for (int32_t j = 0; j < KX_Application::kSpeakerTypes; ++j) {
      const int32_t x = p.left + r.x + kSpeakerDx * (j % kSpeakerColumns);
      const int32_t y = p.top + r.y + kSpeakerDy * (j / kSpeakerColumns);
      auto* button = static_cast<KX_Wid_Butt*>(
          make("KX_Wid_Butt -w 40 -h 24 -res but -l %i -t %i -var %o -dat %o", x, y,
               static_cast<void*>(static_cast<KX_value*>(&app_.params[r.index + j])), context()));
      app_.speakerButtons[j] = button;
      stage(p, button);
      char name[8];
      std::snprintf(name, sizeof name, "s_%d", static_cast<int>(j + 1));
      stage(p, make("KX_Wid_Pic -res %s -l %i -t %i", name, x + kSpeakerNumberDx, y + kSpeakerNumberDy));
    }
  }

  void stage(const Panel& p, KX_Wid* w) {
    if (p.stage < 0) return;
    int32_t& n = app_.stageWidgetCount[p.stage];
    if (n < KX_Application::kStageWidgets) app_.stageWidgets[p.stage][n++] = w;
  }

  // Records the widget where the application reaches it, and gives meters their lines.
  void place(const Row& r, KX_Wid* w) {
    switch (r.role) {
      case Role::Knob:
        app_.params[r.index].widget = static_cast<KX_Wid_Knob*>(w);
        break;
      case Role::Button:
        button(r.index, static_cast<KX_Wid_Butt*>(w));
        break;
      case Role::Meter:
        app_.meters[r.index] = static_cast<KX_Wid_Pal*>(w);
        for (int32_t b = 0; b < 2; ++b) KX_command(kMeterLines[b], w, &app_.meterLines[2 * r.index + b]);
        break;
      case Role::Display:
        app_.speakerDisplay = static_cast<KX_Wid_Pal*>(w);
        for (int32_t i = 0; i < KX_Application::kBands; ++i)
          KX_command(kBandLine, w, &app_.meterLines[kBandLines + i], static_cast<int>(i));
        break;
      case Role::PresetText:
        app_.presetText = static_cast<KX_Wid_Text*>(w);
        break;
      case Role::ChangeText:
        app_.changeText = static_cast<KX_Wid_Text*>(w);
        break;
      case Role::Plain:
      case Role::Speakers:
        break;
    }
  }

  void button(int32_t param, KX_Wid_Butt* b) {
    switch (param) {
      case 53: app_.saveButton = b; break;
      case 54: app_.loadButton = b; break;
      case 55: app_.lastButton = b; break;
      case 56: app_.nextButton = b; break;
      default: app_.paramButtons[param] = b; break;
    }
  }

  KX_Application& app_;
  int32_t next_ = 0;
};

}  // namespace

void KX_Application::buildEditor() {
  Editor_Builder builder(*this);
  builder.titleArea();
  for (const Panel& p : kPanels) builder.panel(p);
}

KX_error KX_Application::attachEditor(void* window) {
  editorWindow = static_cast<KX_Win*>(window);
  presetDialog.window = editorWindow;
  for (KX_Wid* w : widgets)
    if (w) KX_command("KX_Wid %o -win %o", w, editorWindow);
  return KX_OK;
}

KX_error KX_Application::detachEditor() {
  for (KX_Wid* w : widgets)
    if (w) KX_command("KX_Wid %o -win 0", w);
  editorWindow = nullptr;
  presetDialog.window = nullptr;
  return KX_OK;
}

void KX_Application::destroyEditor() {
  for (KX_Wid*& w : widgets) {
    if (w)
      KX_command("%o -delete", w);
    else
      std::puts("NULL WIDGET");
    w = nullptr;
  }
  // Nothing may reach a deleted widget.
  for (Param& p : params) p.widget = nullptr;
  for (KX_Wid_Butt*& b : paramButtons) b = nullptr;
  for (KX_Wid_Butt*& b : speakerButtons) b = nullptr;
  loadButton = saveButton = lastButton = nextButton = nullptr;
  presetText = changeText = nullptr;
  for (KX_Wid_Pal*& m : meters) m = nullptr;
  speakerDisplay = nullptr;
  for (int32_t s = 0; s < kStages; ++s) stageWidgetCount[s] = 0;
  editorWindow = nullptr;
  presetDialog.window = nullptr;
}

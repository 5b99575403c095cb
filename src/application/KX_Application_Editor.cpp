// The editor: 182 widgets in six framed panels, made by commands after the graph. Knobs and
// buttons are bound to their parameters, so that every user change goes through apply and
// every parameter change shows in its widget.
#include <cmath>
#include <cstdio>

#include "KX/Wid.h"
#include "KX/Wid/Pal.h"
#include "KX/Wid/Text.h"
#include "application/KX_Application.h"

namespace {

using App = KX_Application;

constexpr int32_t kBorder = 10;  // width of a panel's frame

// What a widget is to the application besides a picture on the panel.
enum class Role : uint8_t {
  Plain,       // a picture: title, label, meter back, separator
  Knob,        // bound to params[index], which shows through it and gives its range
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
  int32_t index;  // a KX_Application::Param_Id, or the meter phase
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
// Knobs take left, top, then their parameter's range, -mn the value at normalised 0.
constexpr const char* kKnob = "KX_Wid_Knob -w 32 -h 32 -l %i -t %i -res knob -mn %f -mx %f -var %o -dat %o";
constexpr const char* kLongKnob = "KX_Wid_Knob -w 120 -h 24 -l %i -t %i -res tune -mn %f -mx %f -var %o -dat %o";
constexpr const char* kBalanceKnob = "KX_Wid_Knob -w 32 -h 32 -l %i -t %i -mn %f -mx %f -res knob -var %o -dat %o";

constexpr Row kPresetRows[] = {
    {"KX_Wid_Pic -l %i -t %i -res t_preset", 14, 10, Role::Plain, 0, false},
    {"KX_Wid_Butt -w 40 -h 24 -l %i -t %i -res load -val 0 -var %o -dat %o", 585 - 88, 11, Role::Button, App::p_load, false},
    {"KX_Wid_Butt -w 40 -h 24 -l %i -t %i -res save -val 0 -var %o -dat %o", 585 - 48, 11, Role::Button, App::p_save, false},
    {"KX_Wid_Butt -w 40 -h 24 -l %i -t %i -res last -val 0 -var %o -dat %o", 190, 11, Role::Button, App::p_last, false},
    {"KX_Wid_Butt -w 40 -h 24 -l %i -t %i -res next -val 0 -var %o -dat %o", 420, 11, Role::Button, App::p_next, false},
    {"KX_Wid_Text -w 190 -h 24 -l %i -t %i -text start", 230, 11, Role::PresetText, 0, false},
    {"KX_Wid_Text -w 70 -h 24 -l %i -t %i -text original", 90, 11, Role::ChangeText, 0, false},
};

constexpr Row kLimiterRows[] = {
    {kSwitch, 11, 11, Role::Button, App::p_limiter_state, false},
    {"KX_Wid_Pic -l %i -t %i -res t_limit", 53, 10, Role::Plain, 0, false},
    {"KX_Wid_Pic -l %i -t %i -res t_spl_freq", 150, 106, Role::Plain, 0, true},
    {kKnob, 160, 118, Role::Knob, App::p_split_frequency, true},
    {"KX_Wid_Pic -l %i -t %i -res s_lohi", 208, 106, Role::Plain, 0, true},
    {kBalanceKnob, 205, 118, Role::Knob, App::p_lf_hf_balance, true},
    {"KX_Wid_Pic -l %i -t %i -res s_adf", 206, 155, Role::Plain, 0, true},
    {kKnob, 204, 167, Role::Knob, App::p_detector_frequency, true},
    {"KX_Wid_Pic -l %i -t %i -res s_ado", 161, 155, Role::Plain, 0, true},
    {kKnob, 160, 167, Role::Knob, App::p_detector_order, true},
    {"KX_Wid_Pic -l %i -t %i -res s_delay", 100, 155, Role::Plain, 0, true},
    {kKnob, 99, 167, Role::Knob, App::p_compression_predelay, true},
    {kMeterBack, 210, 53, Role::Plain, 0, true},
    {kMeter, 210, 53, Role::Meter, 0, true},
    {"KX_Wid_Pic -l %i -t %i -res i1tb", 105, 11, Role::Plain, 0, true},
    {kMeter, 105, 11, Role::Meter, 1, true},
    {kSwitch, 154, 75, Role::Button, App::p_amplitude_source, true},
    {kSwitch, 154, 30, Role::Button, App::p_limit_lf, true},
    {kSwitch, 154, 12, Role::Button, App::p_limit_hf, true},
    {"KX_Wid_Pic -l %i -t %i -res t_limit_lf", 197, 36, Role::Plain, 0, true},
    {"KX_Wid_Pic -l %i -t %i -res t_limit_hf", 197, 18, Role::Plain, 0, true},
    {"KX_Wid_Pic -l %i -t %i -res t_source_lf_hf", 149, 62, Role::Plain, 0, true},
    {"KX_Wid_Pic -l %i -t %i -res t_sustain", 15, 97, Role::Plain, 0, true},
    {kLongKnob, 11, 121, Role::Knob, App::p_sustain, true},
    {"KX_Wid_Pic -l %i -t %i -res s_inout", 101, 66, Role::Plain, 0, true},
    {kKnob, 100, 78, Role::Knob, App::p_limiter_output, true},
    {"KX_Wid_Pic -l %i -t %i -res s_knee", 13, 155, Role::Plain, 0, true},
    {kKnob, 11, 167, Role::Knob, App::p_limiter_knee, true},
    {"KX_Wid_Pic -l %i -t %i -res s_level", 57, 155, Role::Plain, 0, true},
    {kKnob, 55, 167, Role::Knob, App::p_add_after_distortion, true},
    {"KX_Wid_Pic -l %i -t %i -res s_attack", 9, 45, Role::Plain, 0, true},
    {kKnob, 11, 57, Role::Knob, App::p_attack, true},
    {"KX_Wid_Pic -l %i -t %i -res s_release", 54, 45, Role::Plain, 0, true},
    {kKnob, 55, 57, Role::Knob, App::p_release, true},
    {kSeparator, 134, 8, Role::Plain, 0, true},
};

constexpr Row kOverdriveRows[] = {
    {kSwitch, 11, 11, Role::Button, App::p_overdrive_state, false},
    {"KX_Wid_Pic -l %i -t %i -res t_drive", 53, 10, Role::Plain, 0, false},
    {kMeterBack, 105, 11, Role::Plain, 0, true},
    {kMeter, 105, 11, Role::Meter, 2, true},
    {"KX_Wid_Pic -l %i -t %i -res s_inout", 101, 66, Role::Plain, 0, true},
    {kKnob, 100, 78, Role::Knob, App::p_output_level, true},
    {"KX_Wid_Pic -l %i -t %i -res s_tone", 13, 45, Role::Plain, 0, true},
    {kKnob, 11, 57, Role::Knob, App::p_prefilter_frequency, true},
    {"KX_Wid_Pic -l %i -t %i -res s_band", 57, 45, Role::Plain, 0, true},
    {kKnob, 55, 57, Role::Knob, App::p_prefilter_bandwidth, true},
    {"KX_Wid_Pic -l %i -t %i -res t_color", 15, 101, Role::Plain, 0, true},
    {kLongKnob, 11, 121, Role::Knob, App::p_limit_level, true},
    {"KX_Wid_Pic -l %i -t %i -res s_knee", 14, 155, Role::Plain, 0, true},
    {kKnob, 11, 167, Role::Knob, App::p_overdrive_knee, true},
    {"KX_Wid_Pic -l %i -t %i -res s_asymmetry", 57, 149, Role::Plain, 0, true},
    {kSwitch, 53, 173, Role::Button, App::p_asymmetry, true},
    {"KX_Wid_Pic -l %i -t %i -res s_feedback", 101, 147, Role::Plain, 0, true},
    {kKnob, 99, 167, Role::Knob, App::p_compensation, true},
};

// Only the room follows "Reverb state": the output meter and level, pan and width stay usable.
constexpr Row kReverbRows[] = {
    {kSwitch, 11, 11, Role::Button, App::p_reverb_state, false},
    {"KX_Wid_Pic -l %i -t %i -res t_room", 53, 17, Role::Plain, 0, false},
    {kMeterBack, 105, 11, Role::Plain, 0, false},
    {kMeter, 105, 11, Role::Meter, 3, false},
    {"KX_Wid_Pic -l %i -t %i -res s_inout", 101, 66, Role::Plain, 0, false},
    {kKnob, 100, 78, Role::Knob, App::p_output, false},
    {"KX_Wid_Pic -l %i -t %i -res s_tone", 13, 45, Role::Plain, 0, true},
    {kKnob, 11, 57, Role::Knob, App::p_room_tone, true},
    {"KX_Wid_Pic -l %i -t %i -res s_band", 57, 45, Role::Plain, 0, true},
    {kKnob, 55, 57, Role::Knob, App::p_room_bandwidth, true},
    {"KX_Wid_Pic -l %i -t %i -res t_reverb", 15, 101, Role::Plain, 0, true},
    {kLongKnob, 11, 121, Role::Knob, App::p_room_amount, true},
    {"KX_Wid_Pic -l %i -t %i -res s_begin", 10, 155, Role::Plain, 0, true},
    {kKnob, 11, 167, Role::Knob, App::p_first_delays_begin, true},
    {"KX_Wid_Pic -l %i -t %i -res s_length", 52, 155, Role::Plain, 0, true},
    {kKnob, 55, 167, Role::Knob, App::p_first_delays_length, true},
    {"KX_Wid_Pic -l %i -t %i -res s_tail", 105, 155, Role::Plain, 0, true},
    {kKnob, 100, 167, Role::Knob, App::p_tail_level, true},
    {kSeparator, 134, 8, Role::Plain, 0, true},
    {kSwitch, 153, 11, Role::Button, App::p_singing_room, true},
    {kKnob, 160, 57, Role::Knob, App::p_singing, true},
    {"KX_Wid_Pic -l %i -t %i -res t_sing", 162, 41, Role::Plain, 0, true},
    {kKnob, 160, 118, Role::Knob, App::p_pan, false},
    {"KX_Wid_Pic -l %i -t %i -res t_pan", 164, 106, Role::Plain, 0, false},
    {kKnob, 160, 167, Role::Knob, App::p_stereo_extend, false},
    {"KX_Wid_Pic -l %i -t %i -res t_extend", 154, 155, Role::Plain, 0, false},
};

constexpr Row kEqualizerRows[] = {
    {kSwitch, 11, 11, Role::Button, App::p_equalizer_state, false},
    {"KX_Wid_Pic -l %i -t %i -res t_equalizer", 53, 10, Role::Plain, 0, false},
    {"KX_Wid_Pic -l %i -t %i -res s_low", 15, 45, Role::Plain, 0, true},
    {kKnob, 11, 57, Role::Knob, App::p_lf_level, true},
    {"KX_Wid_Pic -l %i -t %i -res s_high", 102, 45, Role::Plain, 0, true},
    {kKnob, 99, 57, Role::Knob, App::p_hf_level, true},
    {"KX_Wid_Pic -l %i -t %i -res s_middle", 52, 45, Role::Plain, 0, true},
    {kKnob, 55, 57, Role::Knob, App::p_mf_level, true},
    {"KX_Wid_Pic -l %i -t %i -res s_middle_freq", 140, 34, Role::Plain, 0, true},
    {kKnob, 143, 57, Role::Knob, App::p_middle_frequency, true},
    {"KX_Wid_Pic -l %i -t %i -res s_middle_width", 185, 34, Role::Plain, 0, true},
    {kKnob, 187, 57, Role::Knob, App::p_middle_width, true},
};

constexpr Row kSpeakerRows[] = {
    {kSwitch, 11, 11, Role::Button, App::p_speaker_state, false},
    {"KX_Wid_Pic -l %i -t %i -res t_speaker", 53, 10, Role::Plain, 0, false},
    {nullptr, 11, 44, Role::Speakers, App::p_speaker_1, true},
    {"KX_Wid_Pal -w 67 -h 21 -l %i -t %i -res i67x21", 145, 13, Role::Display, 0, true},
};

template <size_t N>
constexpr Panel panel(int32_t l, int32_t t, int32_t w, int32_t h, const Row (&rows)[N], int32_t stage) {
  return {l, t, w, h, rows, static_cast<int32_t>(N), stage};
}

// In member order: preset, limiter, overdrive, reverberator, equalizer, speaker.
constexpr Panel kPanels[] = {
    panel(263, 10, 585, 46, kPresetRows, -1),
    panel(10, 62, 247, 208, kLimiterRows, App::LIMITER),
    panel(263, 62, 142, 208, kOverdriveRows, App::OVERDRIVE),
    panel(646, 62, 202, 208, kReverbRows, App::REVERB),
    panel(411, 62, 229, 98, kEqualizerRows, App::EQUALIZER),
    panel(411, 166, 229, 104, kSpeakerRows, App::SPEAKER),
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
    for (int32_t i = 0; i < p.count; ++i) n += p.rows[i].role == Role::Speakers ? 2 * App::kSpeakerTypes : 1;
  }
  return n;
}
static_assert(widget_count() == App::kWidgets);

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
    if (next_ < App::kWidgets) app_.widgets[next_++] = w;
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
    make("KX_Wid_Text -l 10 -t 40 -h 14 -text %s -w 240", App::effectName);
  }

  void panel(const Panel& p) {
    frame(p);
    for (int32_t i = 0; i < p.count; ++i) {
      const Row& r = p.rows[i];
      if (r.role == Role::Speakers) {
        speakers(p, r);
        continue;
      }
      const int32_t x = p.left + r.x, y = p.top + r.y;
      KX_Wid* w = r.role == Role::Knob ? knob(r, x, y) : make(r.command, x, y, bound(r), context());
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

  // A knob spans its parameter's range.
  KX_Wid* knob(const Row& r, int32_t x, int32_t y) {
    const App::Param& param = app_.params[r.index];
    return make(r.command, x, y, static_cast<double>(param.low()), static_cast<double>(param.high()), bound(r),
                context());
  }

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

  // Two rows of four buttons, one per speaker type, each followed by its number.
  void speakers(const Panel& p, const Row& r) {
    for (int32_t j = 0; j < App::kSpeakerTypes; ++j) {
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
    if (n < App::kStageWidgets) app_.stageWidgets[p.stage][n++] = w;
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
        for (int32_t i = 0; i < App::kBands; ++i)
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
      case App::p_save: app_.saveButton = b; break;
      case App::p_load: app_.loadButton = b; break;
      case App::p_last: app_.lastButton = b; break;
      case App::p_next: app_.nextButton = b; break;
      default: app_.paramButtons[param] = b; break;
    }
  }

  KX_Application& app_;
  int32_t next_ = 0;
};

// Enough decimals to tell apart the values a tenth of a knob position (a fine drag's step)
// apart, four at most.
int decimals_for(const App::Param& p) {
  double step = std::fabs(static_cast<double>(p.high()) - p.low()) / (99.0 * KX_Wid_Knob::tenths);
  int decimals = 0;
  for (; decimals < 4 && step < 1.0; ++decimals) step *= 10.0;
  return decimals;
}

void focus_changed(void* app, KX_Wid* control) { static_cast<App*>(app)->showControl(control); }

}  // namespace

void KX_Application::buildEditor() {
  Editor_Builder builder(*this);
  builder.titleArea();
  for (const Panel& p : kPanels) builder.panel(p);
}

KX_error KX_Application::attachEditor(void* window) {
  editorWindow = static_cast<KX_Win*>(window);
  presetDialog.window = editorWindow;
  if (editorWindow) {
    editorWindow->focus_callback = &focus_changed;
    editorWindow->focus_context = this;
  }
  for (KX_Wid* w : widgets)
    if (w) KX_command("KX_Wid %o -win %o", w, editorWindow);
  return KX_OK;
}

KX_error KX_Application::detachEditor() {
  if (editorWindow) {
    editorWindow->focus_callback = nullptr;
    editorWindow->focus_context = nullptr;
  }
  showControl(nullptr);
  for (KX_Wid* w : widgets)
    if (w) KX_command("KX_Wid %o -win 0", w);
  editorWindow = nullptr;
  presetDialog.window = nullptr;
  return KX_OK;
}

void KX_Application::destroyEditor() {
  // A widget whose creating command failed (reported where it failed) left its member empty:
  // that is no error here, and the line "NULL WIDGET" on standard output stands in its place.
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

void KX_Application::showControl(KX_Wid* control) {
  if (!presetText) return;
  // The preset text is also set by parameter changes from the host's threads.
  const std::scoped_lock one_at_a_time(changes_);
  const Param* knob = nullptr;
  for (const Param& p : params)
    if (control && p.widget == control) knob = &p;
  if (!knob) {
    const char* shown = presetText->text.load(std::memory_order_relaxed);
    if (shown == controlTexts[0] || shown == controlTexts[1]) presetNameChanged(params[p_preset_name]);
    return;
  }
  controlCopy ^= 1;
  char* text = controlTexts[controlCopy];
  const char* unit = knob->label;
  while (*unit == ' ') ++unit;
  std::snprintf(text, sizeof controlTexts[0], "%.*f%s%s", decimals_for(*knob), static_cast<double>(knob->load_float()),
                *unit ? " " : "", unit);
  KX_command("KX_Wid_Text %o -text %s", presetText, text);
  presetText->refresh();
}

void KX_Application::homeControls() {
  for (const Param& p : params)
    if (p.widget) KX_command("KX_Wid_Knob %o -def %f", p.widget, static_cast<double>(p.load_float()));
}

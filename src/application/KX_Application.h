// The amplifier: one signal graph of 35 buffers and 115 blocks and one editor of 182 widgets,
// both built by commands, and 57 parameters through which every change of the sound passes.
// Mono guitar in, stereo out. Used alike by the plugin, the standalone program and the tools.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <mutex>

#include "KX_core.h"
#include "KX/Dlg.h"
#include "KX/Wid/Pal.h"
#include "application/Factory_Presets.h"
#include "application/KX_Run_Guard.h"

class KX_Soundpipe;
class KX_Buffer;
class KX_Effect;
class KX_Wid;
class KX_Wid_Butt;
class KX_Wid_Knob;
class KX_Wid_Text;
class KX_Win;

class KX_Application : public KX_Apptpl {
 public:
  // The 57 parameters, in index order: the 45 automatable ones (reported to a host, stored in
  // presets, in this order), then the 12 command parameters that only editor buttons use.
  enum Param_Id : int32_t {
    p_limiter_state, p_split_frequency, p_lf_hf_balance, p_amplitude_source, p_limit_lf, p_limit_hf,
    p_sustain, p_limiter_knee, p_limiter_output, p_attack, p_release, p_detector_frequency,
    p_detector_order, p_compression_predelay, p_add_after_distortion,
    p_overdrive_state, p_output_level, p_prefilter_frequency, p_prefilter_bandwidth, p_limit_level,
    p_compensation, p_asymmetry, p_overdrive_knee,
    p_equalizer_state, p_lf_level, p_mf_level, p_hf_level, p_middle_frequency, p_middle_width,
    p_speaker_state, p_speaker_type,
    p_reverb_state, p_first_delays_length, p_first_delays_begin, p_tail_level, p_room_amount,
    p_room_tone, p_room_bandwidth, p_singing_room, p_singing, p_pan, p_stereo_extend, p_output,
    p_preset_name, p_preset_changed,
    // The buttons: speaker types 1 to 8, then the preset panel's.
    p_speaker_1, p_speaker_2, p_speaker_3, p_speaker_4, p_speaker_5, p_speaker_6, p_speaker_7, p_speaker_8,
    p_save, p_load, p_last, p_next,
  };

  static constexpr int32_t kParams = p_next + 1;
  static constexpr int32_t kAutomatable = p_preset_changed + 1;
  static_assert(kParams == 57 && kAutomatable == 45);
  static constexpr int32_t kWidgets = 182;
  static constexpr int32_t kMeterLines = 25;   // 4 two-bar meters, then 17 speaker bands
  static constexpr int32_t kPresets = std::size(kFactoryPresets);
  static constexpr int32_t kSpeakerTypes = 8;
  static constexpr int32_t kBands = 17;
  static constexpr int32_t kFadeChunks = 20;   // fade out, 19 silent chunks, fade in
  static constexpr int32_t kStageWidgets = 33; // the most a stage switch enables (the limiter's)

  // The product title: also the preset files' header text.
  static const char* const productTitle;   // "zorv-audio Tessel amp simulator"
  static const char* const effectName;     // "Tessel Emulation"

  // One parameter: a value of kind integer, float or switch, with its texts and its knob.
  class Param : public KX_value {
   public:
    static constexpr int32_t SWITCH = 6;
    using Action = void (KX_Application::*)(Param& p);

    const char* name = "";
    const char* label = texts;   // unit text; for a switch two 10-byte fields
    KX_Wid_Knob* widget = nullptr;
    int32_t minimum = 0;
    int32_t maximum = 0;
    float start = 0.0f;          // the value the build gives it, before factory preset 0
    char texts[20] = {'N', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 'Y', 'e', 's'};
    Action issuer = nullptr;    // what `issue` runs (parameters 0 to 42)
    Action command = nullptr;   // replaces `apply` (parameters 43 to 56)

    Param();
    // The change entry: issue, then the change mark unless presets are loading.
    void apply(void* app) override;
    virtual void printName(char* buffer, size_t size) const;
    virtual void printValue(char* buffer, size_t size) const;
    virtual void printLabel(char* buffer, size_t size) const;
    virtual void issue(KX_Application& app);
    // The texts a host shows: value with unit (a switch: its state's text), and unit (a
    // switch: both state texts, "off/on").
    void printDisplay(char* buffer, size_t size) const;
    void printUnit(char* buffer, size_t size) const;

    // The host's view, 0 to 1 (no clamping, as the mappings are given). A float parameter
    // given back the float it reads keeps its value exactly.
    void setNormalized(double x);
    double normalized() const;
    // Range of a float parameter: its values at normalised 0 and 1, the ends of its knob.
    float low() const { return low_; }
    float high() const { return high_; }
    const char* stateText(int32_t state) const { return label + (state ? 10 : 0); }
    // Whether a stored word (a preset's) is a value of this parameter: a switch's 0 or 1, an
    // integer within its bounds, a finite float within its range.
    bool accepts(uint32_t word) const;

   private:
    friend class KX_Application;  // the build gives the range from the parameter table
    float low_ = 0.0f;
    float high_ = 0.0f;
  };

  // Buffers, in order of creation.
  enum Buffer : int32_t {
    buf_i, lim_buffer, lim_buffer_amp, lim_buffer_abs, lim_buffer_lo, lim_buffer_hi,
    lim_buffer_amp_lo, lim_buffer_abs_lo, lim_buffer_amp_hi, lim_buffer_abs_hi,
    lim_buffer_ampk_lo, lim_buffer_ampk_hi, lim_buffer_ca, lim_buffer_div, lim_buffer_amp_o,
    dis_buffer, dis_buffer1, dis_buffer_amp, buf_dist_over, buf_dist_over1, dis_buffer_preeq,
    dis_buffer_amp_o, eqo_buffer, eqo_buffer1, spk_buffer, spk_b1, spk_b2, buf_rev,
    rev_buffer_first, rev_buffer_tail, rev_buffer_pair, buf_l, buf_r, buf_l_amp, buf_r_amp,
    kBuffers
  };

  // Blocks, in processing order. S2[i], S3[i] interleave, as do R4[j], R5[j].
  enum Block : int32_t {
    I1, I2,
    L1, L2, L3, L4, L5, L6, L7, L8, L9, L10, L11, L12, L13, L14, L15, L16, L17, L18, L19, L20,
    L21, L22, L23, L24, L25, L26, L27,
    D1, D2, D3, D4, D5, D6, D7, D8, D9, D10, D11, D12, D13, D14, D15, D16, D17, D18, D19, D20,
    Q1, Q2, Q3, Q4, Q5, Q6, Q7,
    S1, S2_0, S4 = S2_0 + 2 * kBands,
    O1, R1, R2, R3, R4_0, R6 = R4_0 + 12, W1, W2, W3, R7, M1, M2,
    kBlocks
  };
  static_assert(kBlocks == 115);
  static constexpr int32_t S2(int32_t i) { return S2_0 + 2 * i; }
  static constexpr int32_t S3(int32_t i) { return S2_0 + 2 * i + 1; }
  static constexpr int32_t R4(int32_t j) { return R4_0 + 2 * j; }
  static constexpr int32_t R5(int32_t j) { return R4_0 + 2 * j + 1; }

  // Stages with an on/off switch, in panel order of their parameters.
  enum Stage : int32_t { LIMITER, OVERDRIVE, EQUALIZER, SPEAKER, REVERB, kStages };

  // --- state ---
  int32_t meterPhase = 0;  // audio thread
  int32_t blockLength = 0;
  int32_t sampleRate = 0;
  std::atomic<int32_t> presetIndex{0};  // set by a host's thread, stepped by the interface's
  std::atomic<bool> loading{false};
  // Output fade: 0 fades out, 1..19 silent, 20 fades in, anything else passes. A preset load
  // stores 0; the audio thread only advances a value it saw, so a reset always wins.
  std::atomic<int32_t> fadeCounter{kFadeChunks + 1};

  KX_Soundpipe* soundpipe = nullptr;
  KX_Buffer* buffers[kBuffers] = {};
  KX_Effect* blocks[kBlocks] = {};

  // Deline groups and taps that parameters move later.
  struct W1_Handles { void *left, *leftDirect, *leftDelayed, *right, *rightDirect, *rightDelayed; } w1 = {};
  struct W_Handles { void *feedback, *feedbackTap, *output, *outputTap; } w2 = {}, w3 = {};
  void* roomTailGroup = nullptr;    // group A of R3
  void* roomTailTap = nullptr;      // its tap
  void* roomEarlyGroup = nullptr;   // group B of R3
  void* earlyTaps[11] = {};

  // Editor: the widgets in member order (drawing order), and the ones parameters reach.
  // Meter lines: 2m and 2m + 1 are the two bars of meter m (meterPhase order), 8 + i the
  // speaker display's band i.
  KX_Wid_Pal_Line meterLines[kMeterLines];
  KX_Wid* widgets[kWidgets] = {};
  KX_Win* editorWindow = nullptr;
  KX_Wid_Butt* paramButtons[kAutomatable] = {};  // the button of each switch parameter
  KX_Wid_Butt* speakerButtons[kSpeakerTypes] = {};
  KX_Wid_Butt *loadButton = nullptr, *saveButton = nullptr, *lastButton = nullptr, *nextButton = nullptr;
  KX_Wid_Text *presetText = nullptr, *changeText = nullptr;
  KX_Wid_Pal* meters[4] = {};        // in meterPhase order
  // What `process` leaves for paintMeters: each meter's two bar levels, in meterPhase order,
  // and how many times they were published.
  struct Meter_Levels {
    std::atomic<float> bars[2] = {};
    std::atomic<uint32_t> count{0};
  };
  Meter_Levels meterLevels[4];
  KX_Wid_Pal* speakerDisplay = nullptr;
  // Widgets each stage switch enables and disables.
  KX_Wid* stageWidgets[kStages][kStageWidgets] = {};
  int32_t stageWidgetCount[kStages] = {};
  // The value of the knob under the pointer or in a drag, shown in place of the preset name:
  // written into one store while the text widget may still render from the other.
  char controlTexts[2][64] = {};
  int32_t controlCopy = 0;

  Param params[kParams];
  KX_Dlg_File presetDialog;   // constructed with presetFilter and no owner
  // loadFactoryPreset ends with a 50 ms wait (presetPause); tools that step through presets
  // turn it off. The build's own load never waits: no audio runs during a build.
  bool presetWait = true;
  using Preset_Pause = void (*)();
  static void pauseAfterLoad();  // sleeps 50 ms
  Preset_Pause presetPause = &pauseAfterLoad;
  // How preset files are read and written (the counts of bytes moved); tests replace them to
  // make a disk fail.
  using Preset_Read = size_t (*)(void* bytes, size_t count, std::FILE* file);
  using Preset_Write = size_t (*)(const void* bytes, size_t count, std::FILE* file);
  static size_t readFile(void* bytes, size_t count, std::FILE* file);          // fread
  static size_t writeFile(const void* bytes, size_t count, std::FILE* file);   // fwrite
  Preset_Read presetRead = &readFile;
  Preset_Write presetWrite = &writeFile;

  KX_Application();
  ~KX_Application() override;

  // KX_Apptpl
  KX_error build() override;
  KX_error attachEditor(void* window) override;
  KX_error detachEditor() override;
  KX_error destroy() override;

  // Editor (GUI thread): shows the value of a knob that the pointer rests on or drags in place
  // of the preset name, and the name again for any other control or none.
  void showControl(KX_Wid* control);
  // The knobs' double click returns to the values just applied as a preset (any thread).
  void homeControls();

  // Audio thread: one host buffer, mono in, stereo out, any frame count. It publishes one
  // meter's levels and draws nothing.
  void process(const float* input, float* left, float* right, int32_t frames);
  // Interface thread (a timer of the editor's window, a host's idle calls): paints the meters
  // whose levels `process` published since the last call, in meterPhase order. A call while
  // another thread is painting them returns at once.
  void paintMeters();
  // The interface thread's timer for paintMeters (about 30 times a second), and its tick.
  static constexpr int32_t kMeterPeriodMs = 33;
  static void paintMetersOf(void* app) { static_cast<KX_Application*>(app)->paintMeters(); }
  // Any thread but the audio thread: gives every block `sampleRate` as its clock (the
  // oversampled ones eight times it), then clears what the graph held at the old rate.
  void setSampleRate();
  // Any thread but the audio thread: every buffer silenced and every block's state cleared, as
  // after the build; settings stay.
  void restart();

  // Calls f(offset, n) for the chunks of at most `chunk` frames that make up `frames`, in
  // order. The offsets are 64-bit, so that no count of frames makes them overflow.
  template <class F>
  static void forEachChunk(int64_t frames, int32_t chunk, F&& f) {
    if (chunk <= 0) return;
    for (int64_t offset = 0; offset < frames; offset += chunk)
      f(offset, static_cast<int32_t>(std::min<int64_t>(chunk, frames - offset)));
  }

  // Presets (GUI or host thread). The factory preset's 50 ms wait (presetWait) comes after
  // the change, so that other threads' changes need not wait for it.
  void loadFactoryPreset();
  // Loads the preset of the named resource; false (and nothing changed) when there is none.
  bool loadPresetResource(const char* name);
  void readPresetFile();
  void writePresetFile();

  // A bar level 0..1 for a detector sample: 72 dB below 2^31 / 1.414 to that reference.
  static float levelToMeter(int32_t s);

  // Factory presets: resource and display names.
  using Factory_Preset = KX_Factory_Preset;
  static constexpr const Factory_Preset (&factoryPresets)[kPresets] = kFactoryPresets;
  // Speaker response: gain in dB plus 100, per type and band (band 0 is 8400 Hz).
  static const int8_t speakerTable[kSpeakerTypes][kBands];

  // Preset steps (KX_Application_Presets.cpp).
  const char* readPresetFrom(const char* path);    // null, or the message of the failure
  const char* writePresetTo(const char* path);

  // The name a buffer is created with ("buf_i", ...).
  static const char* bufferName(Buffer b);

 private:
  bool built_ = false;
  KX_Run_Guard runGuard;  // process against setSampleRate and restart
  // Parameter changes are applied one at a time: a host sets parameters from its automation
  // and interface threads at once, and the editor's controls change them on the window's
  // thread. Recursive, as a change applies others (the change mark, a preset's values); the
  // audio thread never takes it, and nothing waits while holding it.
  std::recursive_mutex changes_;
  // paintMeters: set while a thread paints them, and the publication each meter shows.
  std::atomic<bool> meterPainting_{false};
  uint32_t meterPainted_[4] = {};

  // The preset dialog's filter list: "Preset file (*.zorv)", "*.zorv".
  static const char presetFilter[];

  // Build steps, in their order (KX_Application_Param.cpp, _Chain.cpp, _Editor.cpp).
  void describeParams();
  struct Arg;
  void createBuffers(std::initializer_list<Buffer> list);
  void create(Block label, const char* command, std::initializer_list<Arg> args, std::initializer_list<Buffer> before = {});
  void buildGraph();
  void buildEditor();
  void startParams();
  void destroyGraph();
  void destroyEditor();

  // What the build gives each automatable parameter, and the parameters whose own operation
  // replaces `apply` (KX_Application_Param.cpp).
  struct Param_Row;
  struct Command_Row;
  static const Param_Row paramTable[kAutomatable];
  static const Command_Row commandTable[];
  Param_Id idOf(const Param& p) const { return static_cast<Param_Id>(&p - params); }

  // Per-parameter commands (KX_Application_Issue.cpp), the issuers of the parameter table.
  void issueSimple(Param& p);
  void issueSimpleSwitch(Param& p);
  void issueBalance(Param& p);
  void issueSustain(Param& p);
  void issueLimiterOutput(Param& p);
  void issueDriveLevel(Param& p);
  void issueDetectorFrequency(Param& p);
  void issuePredelay(Param& p);
  void issueMiddle(Param& p);
  void issueAmplitudeSource(Param& p);
  void issueLimitBand(Param& p);
  void issueLimiterState(Param& p);
  void issueStageSwitch(Param& p);
  void issueReverbState(Param& p);
  void issueSpeakerType(Param& p);
  void issueRoom(Param& p);
  void issueStereo(Param& p);

  // Shared steps of the parameters' commands (KX_Application_Issue.cpp).
  float value(Param_Id param) const;
  int32_t state(Param_Id param) const;
  void issueKnob(Param& p);
  void issueSwitchButton(Param& p);
  void issueMakeUp();
  void switchStage(Param& p);
  void enableStage(Stage s, int32_t on);
  void limiterRouting();
  void updateLookahead();

  void processChunk(const float* input, float* left, float* right, int32_t n);
  void updateMeter();
  static float meterLevel(double s);

  // Command parameters (KX_Application_Presets.cpp), which replace `apply`.
  void presetNameChanged(Param& p);
  void presetChangedChanged(Param& p);
  void speakerButtonPressed(Param& p);
  void saveButtonPressed(Param& p);
  void loadButtonPressed(Param& p);
  void lastButtonPressed(Param& p);
  void nextButtonPressed(Param& p);
  void stepPreset(KX_Wid_Butt* button, int32_t step);
  void loadFactoryPresetAtOnce();
  void applyPreset(const unsigned char* bytes);
  bool presetFits(const unsigned char* bytes) const;
  void presetFileDialog(KX_Wid_Butt* button, bool save);
};

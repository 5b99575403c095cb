// The input stage of one sound-card input: its samples as 32-bit integers and, with the gate
// switched on, the spectral noise gate over them in chunks of at most 512 samples, before any
// instance reads them. The stage also owns its controls on the gate panel: gate and learn
// switches, threshold knob and an eight-band spectrum meter of signal and learned noise.
//
// stage_build, stage_free, stage_show and stage_hide run on the GUI thread under the host
// lock; stage_process and stage_meter on the audio thread under the host lock. The hooks and
// stage_paint run on the GUI thread without the lock: what the audio thread reads of them,
// and what it leaves for them, is atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "KX/Buffer.h"
#include "KX/Fourier.h"
#include "KX/Rts.h"
#include "KX/Wid/Pal.h"
#include "KX/Win.h"

class KX_Host_Stage;

// A widget's bound value whose apply hands the change to its stage.
class KX_Host_Stage_Hook : public KX_value {
 public:
  using Handler = void (KX_Host_Stage::*)(const KX_value&);
  explicit KX_Host_Stage_Hook(Handler h) : handler_(h) {}
  void apply(void* context) override;

 private:
  Handler handler_;
};

class KX_Host_Stage {
 public:
  static constexpr int32_t kChunk = 512;  // the gate's chunk, whatever the block length
  static constexpr int32_t kBands = 8;
  static constexpr int32_t kMeterPeriod = 8;  // blocks between meter updates

  // Widgets in creation order: the nine frame pieces, the title, gate and learn buttons,
  // threshold knob, its label, and the meter.
  enum Widget : int32_t { FRAME = 0, TITLE = 9, GATE, LEARN, KNOB, LABEL, METER, kWidgets };

  KX_Rts::Chan* channel = nullptr;  // the runtime's input of the same index
  KX_Wid_Pal_Line lines[kBands];
  KX_Fourier_Transform* forward = nullptr;
  KX_Fourier_Noisegate* gate = nullptr;
  KX_Fourier_Transform* backward1 = nullptr;
  KX_Fourier_Transform* backward2 = nullptr;
  KX_Buffer* buffer = nullptr;
  std::array<KX_Wid*, kWidgets> widgets{};
  KX_Host_Stage_Hook GateHook{&KX_Host_Stage::on_gate};
  KX_Host_Stage_Hook LearnHook{&KX_Host_Stage::on_learn};
  KX_Host_Stage_Hook ThresholdHook{&KX_Host_Stage::on_threshold};
  KX_Rts::Chan own;  // the buffer's samples as 32-bit integers
  int32_t users = 0;
  std::atomic<int32_t> gate_on{0};  // the gate switch as the audio thread reads it

  // The spectrum meter as stage_meter measured it last, for stage_paint: per band the signal
  // and the learned noise, normalised (0 at -144 dB, 1 at 0 dB); without the gate, nothing.
  struct Reading {
    std::atomic<uint32_t> count{0};  // readings published
    std::atomic<bool> gated{false};
    std::array<std::atomic<float>, kBands> signal{}, noise{};
  };
  Reading reading;
  uint32_t painted = 0;  // GUI thread: the reading the meter shows

  KX_Host_Stage();
  KX_Host_Stage(const KX_Host_Stage&) = delete;
  KX_Host_Stage& operator=(const KX_Host_Stage&) = delete;

  bool built() const { return buffer != nullptr; }
  // The learn button shows the gate's learn flag (after selection or reconnection).
  void show_learn();

 private:
  friend class KX_Host_Stage_Hook;
  void on_gate(const KX_value& v);
  void on_learn(const KX_value& v);
  void on_threshold(const KX_value& v);
};

// Creates the processing objects for the channel's block length and, for the first user, the
// widgets; with users and not forced, only follows a changed block length.
void stage_build(KX_Host_Stage& stage, bool forced);
// Deletes the processing objects, and the widgets once no user is left; with users and not
// forced, nothing.
void stage_free(KX_Host_Stage& stage, bool forced);
// Attaches the stage's widgets to the panel window (or detaches them) and repaints it.
void stage_show(KX_Host_Stage& stage, KX_Win* panel);
void stage_hide(KX_Host_Stage& stage, KX_Win* panel);
// Audio thread: the channel's block into the own channel, then the gate over it if on.
void stage_process(KX_Host_Stage& stage);
// Audio thread: the spectrum meter's reading from the gate's last analysis and learned
// profile, while the meter is on a window; draws nothing.
void stage_meter(KX_Host_Stage& stage);
// GUI thread: shows the last reading on the meter, once per reading.
void stage_paint(KX_Host_Stage& stage);
// The bins of meter band k for a transform of `points` points: [first, end).
struct KX_Host_Stage_Band {
  int32_t first, end;
};
KX_Host_Stage_Band stage_band(int32_t k, int32_t points);

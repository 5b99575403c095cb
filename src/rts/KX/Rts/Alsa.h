// KX_Rts_Alsa, the runtime of one ALSA PCM device ("hw:1", "default", or any PCM that ALSA's
// configuration names), for machines without a sound server. Like the wave runtime it
// records two channels and plays two or four; its modes are probed from the device
// (widths, then rates, then channel counts). Its audio thread is its own, with real-time
// priority where the system allows it: it reads one block from the capture stream, calls the
// audio callback, and writes one block to the playback stream. After an xrun both streams
// start over with the same latency; a device that cannot be recovered is reported by `lost`.
#pragma once

#include <atomic>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "KX/Rts.h"

typedef struct _snd_pcm snd_pcm_t;

class KX_Rts_Alsa : public KX_Rts {
 public:
  struct Options {
    int32_t period = 0;  // frames per block; 0: 10 ms at the mode's rate
  };

  KX_Chain_Item class_link{this};
  KX_Chain_Item instances_link{static_cast<KX_Rts*>(this)};

  static KX_Rts_Callback callback;
  static KX_Chain runtimes;
  static Options options;

  // Stores the callback and the options and creates one runtime per device name, named after
  // the device.
  static KX_error classInit(KX_Rts_Callback callback, std::span<const char* const> devices,
                            const Options& options);
  static void classExit();

  explicit KX_Rts_Alsa(const char* device);
  ~KX_Rts_Alsa() override;

  KX_error init() override;
  KX_error exit() override;
  KX_error mode(Mode* m) override;
  KX_error free() override;

  // Xruns recovered from since the mode was opened.
  uint32_t xruns() const { return xruns_.load(std::memory_order_relaxed); }
  // The device failed and could not be recovered: the mode streams no more.
  bool lost() const { return lost_.load(std::memory_order_acquire); }

 private:
  // How a mode's samples are stored: the ALSA sample format and its container, whose low
  // `bits` hold the sample.
  struct Sample_Format {
    int32_t bits;
    int format;  // snd_pcm_format_t
    int32_t bytes;
    uint32_t word(int32_t channels) const;  // the format word of `channels` interleaved
  };
  struct Probed {
    const Mode* mode;
    const Sample_Format* format;
  };

  static const Sample_Format sample_formats[];

  const Sample_Format* format_of(const Mode* m) const;
  bool probe(snd_pcm_t* capture, snd_pcm_t* playback, const Sample_Format& f, int32_t rate);
  KX_error open_streams(const Mode* m, const Sample_Format& f);
  void close_streams();
  void work();
  long transfer(snd_pcm_t* pcm, char* block, bool reading);
  bool recover(snd_pcm_t* pcm, long error);
  bool restart();

  std::string device_;
  std::vector<Probed> probed_;
  snd_pcm_t* capture_ = nullptr;
  snd_pcm_t* playback_ = nullptr;
  std::vector<char> capture_block_, playback_block_;
  int32_t length_ = 0;
  int32_t capture_frame_ = 0, playback_frame_ = 0;  // bytes of one frame
  std::thread worker_;
  std::atomic<bool> quitting_{false};
  std::atomic<uint32_t> xruns_{0};
  std::atomic<bool> lost_{false};
};

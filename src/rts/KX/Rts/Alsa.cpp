#include "KX/Rts/Alsa.h"

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <algorithm>
#include <new>

KX_Rts_Callback KX_Rts_Alsa::callback = nullptr;
KX_Chain KX_Rts_Alsa::runtimes;
KX_Rts_Alsa::Options KX_Rts_Alsa::options;

// 24-bit samples travel in three bytes where the device takes them, else in the low three
// bytes of four.
const KX_Rts_Alsa::Sample_Format KX_Rts_Alsa::sample_formats[] = {
    {32, SND_PCM_FORMAT_S32_LE, 4},
    {24, SND_PCM_FORMAT_S24_3LE, 3},
    {24, SND_PCM_FORMAT_S24_LE, 4},
    {16, SND_PCM_FORMAT_S16_LE, 2},
};

namespace {

constexpr int32_t probe_bits[] = {32, 24, 16};
constexpr int32_t probe_rates[] = {48000, 96000, 192000, 44100};
constexpr int32_t probe_channels[] = {4, 2};
constexpr const char* input_names[] = {"Left", "Right"};
constexpr int32_t capture_channels = 2;
constexpr const char* output_names[] = {"Left front", "Right front", "Left back", "Right back"};
// The playback stream starts with two blocks of silence in a buffer of four: the round trip
// is three blocks, and a block may come up to one block late without an xrun.
constexpr snd_pcm_uframes_t buffer_blocks = 4;
constexpr int32_t prefill_blocks = 2;
constexpr int wait_ms = 100;  // how often a waiting audio thread looks whether to stop
constexpr int realtime_priority = 10;  // FIFO: above every normal thread, below interrupt threads (50)

// Whether the device takes these settings together.
bool accepts(snd_pcm_t* pcm, int format, int32_t channels, int32_t rate) {
  snd_pcm_hw_params_t* p;
  snd_pcm_hw_params_alloca(&p);
  return snd_pcm_hw_params_any(pcm, p) >= 0 &&
         snd_pcm_hw_params_set_access(pcm, p, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
         snd_pcm_hw_params_set_format(pcm, p, static_cast<snd_pcm_format_t>(format)) >= 0 &&
         snd_pcm_hw_params_set_channels(pcm, p, static_cast<unsigned>(channels)) >= 0 &&
         snd_pcm_hw_params_set_rate(pcm, p, static_cast<unsigned>(rate), 0) >= 0;
}

// Sets the stream up for blocks of `length` frames, started only when asked: the playback
// stream must not run before its silence is in.
bool configure(snd_pcm_t* pcm, int format, int32_t channels, int32_t rate, int32_t length) {
  snd_pcm_hw_params_t* p;
  snd_pcm_hw_params_alloca(&p);
  snd_pcm_sw_params_t* s;
  snd_pcm_sw_params_alloca(&s);
  snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(length);
  snd_pcm_uframes_t buffer = period * buffer_blocks;
  snd_pcm_uframes_t never = 0;
  return snd_pcm_hw_params_any(pcm, p) >= 0 &&
         snd_pcm_hw_params_set_access(pcm, p, SND_PCM_ACCESS_RW_INTERLEAVED) >= 0 &&
         snd_pcm_hw_params_set_format(pcm, p, static_cast<snd_pcm_format_t>(format)) >= 0 &&
         snd_pcm_hw_params_set_channels(pcm, p, static_cast<unsigned>(channels)) >= 0 &&
         snd_pcm_hw_params_set_rate(pcm, p, static_cast<unsigned>(rate), 0) >= 0 &&
         snd_pcm_hw_params_set_period_size_near(pcm, p, &period, nullptr) >= 0 &&
         snd_pcm_hw_params_set_buffer_size_near(pcm, p, &buffer) >= 0 && snd_pcm_hw_params(pcm, p) >= 0 &&
         snd_pcm_sw_params_current(pcm, s) >= 0 && snd_pcm_sw_params_get_boundary(s, &never) >= 0 &&
         snd_pcm_sw_params_set_start_threshold(pcm, s, never) >= 0 && snd_pcm_sw_params(pcm, s) >= 0;
}

void close_pcm(snd_pcm_t*& pcm) {
  if (pcm) snd_pcm_close(pcm);
  pcm = nullptr;
}

}  // namespace

uint32_t KX_Rts_Alsa::Sample_Format::word(int32_t channels) const {
  return static_cast<uint32_t>(channels * bytes) | static_cast<uint32_t>(bits) << 8 |
         static_cast<uint32_t>(bytes * 8 - bits) << 16;
}

KX_error KX_Rts_Alsa::classInit(KX_Rts_Callback cb, std::span<const char* const> devices, const Options& o) {
  callback = cb;
  options = o;
  for (const char* device : devices) {
    auto* runtime = new (std::nothrow) KX_Rts_Alsa(device);
    if (!runtime) return KX_ERROR_MEMORY_CANNOT_ALLOCATE;
    runtimes.insert(&runtime->class_link);
    KX_Rts_instances.insert(&runtime->instances_link);
  }
  return KX_OK;
}

void KX_Rts_Alsa::classExit() { KX_Rts_delete_class<KX_Rts_Alsa>(runtimes); }

KX_Rts_Alsa::KX_Rts_Alsa(const char* device) : KX_Rts(device), device_(device) {}

KX_Rts_Alsa::~KX_Rts_Alsa() { exit(); }

KX_error KX_Rts_Alsa::init() {
  KX_Rts::init();
  snd_pcm_t* capture = nullptr;
  snd_pcm_t* playback = nullptr;
  if (snd_pcm_open(&capture, device_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0 ||
      snd_pcm_open(&playback, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    close_pcm(capture);
    return KX_ERROR_AUDIO_CANNOT_OPEN;
  }
  for (int32_t bits : probe_bits)
    for (int32_t rate : probe_rates)
      for (const Sample_Format& f : sample_formats)
        if (f.bits == bits && probe(capture, playback, f, rate)) break;
  close_pcm(capture);
  close_pcm(playback);
  for (const char* input : input_names) inputs.insert(new Chan(input, 0, 0));
  return KX_OK;
}

// Lists the modes of one sample format at one rate; false when there are none.
bool KX_Rts_Alsa::probe(snd_pcm_t* capture, snd_pcm_t* playback, const Sample_Format& f, int32_t rate) {
  if (!accepts(capture, f.format, capture_channels, rate)) return false;
  const int32_t length = options.period > 0 ? options.period : rate / 100;
  bool any = false;
  for (int32_t channels : probe_channels) {
    if (!accepts(playback, f.format, channels, rate)) continue;
    auto* m = new Mode(rate, f.bits, length, channels);
    modes.insert(m);
    probed_.push_back({m, &f});
    any = true;
  }
  return any;
}

const KX_Rts_Alsa::Sample_Format* KX_Rts_Alsa::format_of(const Mode* m) const {
  for (const Probed& p : probed_)
    if (p.mode == m) return p.format;
  return nullptr;
}

KX_error KX_Rts_Alsa::exit() {
  if (worker_.joinable()) free();
  probed_.clear();
  return KX_Rts::exit();
}

KX_error KX_Rts_Alsa::mode(Mode* m) {
  const Sample_Format* f = format_of(m);
  if (!f || m->length < 1) return KX_ERROR_AUDIO_CANNOT_OPEN;
  KX_Rts::mode(m);
  xruns_ = 0;
  lost_ = false;
  const KX_error result = open_streams(m, *f);
  if (result != KX_OK) {
    // Back to open: no mode, no outputs, no streams.
    close_mode();
    close_streams();
    delete_outputs();
  }
  return result;
}

KX_error KX_Rts_Alsa::open_streams(const Mode* m, const Sample_Format& f) {
  if (snd_pcm_open(&capture_, device_.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0 ||
      snd_pcm_open(&playback_, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0)
    return KX_ERROR_AUDIO_CANNOT_OPEN;
  if (!configure(capture_, f.format, capture_channels, m->rate, m->length) ||
      !configure(playback_, f.format, m->channels, m->rate, m->length))
    return KX_ERROR_AUDIO_CANNOT_OPEN;
  length_ = m->length;
  capture_frame_ = capture_channels * f.bytes;
  playback_frame_ = m->channels * f.bytes;
  capture_block_.assign(static_cast<size_t>(capture_frame_) * length_, 0);
  playback_block_.assign(static_cast<size_t>(playback_frame_) * length_, 0);
  // The blocks stay where they are: every channel points at its first sample for good.
  int32_t k = 0;
  for (KX_Chain_Item* c = inputs.first(); !inputs.is_end(c); c = c->next, ++k) {
    auto* chan = static_cast<Chan*>(c->data);
    chan->format = f.word(capture_channels);
    chan->count = length_;
    chan->samples = capture_block_.data() + k * f.bytes;
  }
  for (k = 0; k < m->channels; ++k) {
    auto* chan = new Chan(output_names[k], f.word(m->channels), length_);
    chan->samples = playback_block_.data() + k * f.bytes;
    outputs.insert(chan);
  }
  quitting_ = false;
  try {
    worker_ = std::thread([this] { work(); });
  } catch (...) {
    return KX_ERROR_MEMORY_CANNOT_ALLOCATE;
  }
  return KX_OK;
}

KX_error KX_Rts_Alsa::free() {
  close_mode();
  quitting_ = true;
  if (worker_.joinable()) worker_.join();
  close_streams();
  delete_outputs();
  return KX_OK;
}

void KX_Rts_Alsa::close_streams() {
  close_pcm(capture_);
  close_pcm(playback_);
  std::vector<char>().swap(capture_block_);
  std::vector<char>().swap(playback_block_);
  for (KX_Chain_Item* c = inputs.first(); !inputs.is_end(c); c = c->next) static_cast<Chan*>(c->data)->samples = nullptr;
}

// The audio thread: a block in, the callback, the block out, until free.
void KX_Rts_Alsa::work() {
  sched_param priority{};
  priority.sched_priority = realtime_priority;
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);  // without the right: normal priority
  bool streaming = restart();
  while (streaming && !quitting_) {
    snd_pcm_t* pcm = capture_;
    long error = transfer(capture_, capture_block_.data(), true);
    if (error == 0) {
      if (callback && current.load(std::memory_order_seq_cst)) callback();
      pcm = playback_;
      error = transfer(playback_, playback_block_.data(), false);
    }
    if (error < 0 && !quitting_) streaming = recover(pcm, error);
  }
  if (!streaming) lost_.store(true, std::memory_order_release);
}

// Reads or writes one whole block; 0, or the error that stopped it (-ECANCELED: free).
long KX_Rts_Alsa::transfer(snd_pcm_t* pcm, char* block, bool reading) {
  const int32_t frame = reading ? capture_frame_ : playback_frame_;
  for (int32_t done = 0; done < length_;) {
    if (quitting_) return -ECANCELED;
    char* at = block + static_cast<size_t>(done) * frame;
    const auto left = static_cast<snd_pcm_uframes_t>(length_ - done);
    const snd_pcm_sframes_t n = reading ? snd_pcm_readi(pcm, at, left) : snd_pcm_writei(pcm, at, left);
    if (n == -EAGAIN) {
      snd_pcm_wait(pcm, wait_ms);
    } else if (n < 0) {
      return n;
    } else {
      done += static_cast<int32_t>(n);
    }
  }
  return 0;
}

// After an xrun (or a suspend) the stream is recovered and both start over; false when the
// device cannot go on.
bool KX_Rts_Alsa::recover(snd_pcm_t* pcm, long error) {
  if (error == -EPIPE || error == -ESTRPIPE) xruns_.fetch_add(1, std::memory_order_relaxed);
  return snd_pcm_recover(pcm, static_cast<int>(error), 1) >= 0 && restart();
}

// Both streams from the start, the playback stream a fixed number of silent blocks ahead, so
// that the latency after an xrun is the latency before it.
bool KX_Rts_Alsa::restart() {
  snd_pcm_drop(capture_);
  snd_pcm_drop(playback_);
  if (snd_pcm_prepare(capture_) < 0 || snd_pcm_prepare(playback_) < 0) return false;
  std::fill(playback_block_.begin(), playback_block_.end(), 0);
  for (int32_t b = 0; b < prefill_blocks; ++b)
    if (const long error = transfer(playback_, playback_block_.data(), false); error < 0) return error == -ECANCELED;
  return snd_pcm_start(playback_) >= 0 && snd_pcm_start(capture_) >= 0;
}

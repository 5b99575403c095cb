/*
 * Drives audio through the wave interface, with the returned input blocks as the clock. init
 * probes which formats open for both input and output, and mode opens the two streams and queues
 * every input block. The device's callback only puts a returned block's index into a ring and
 * wakes the worker thread; the worker requeues the block, points the channels into the buffers,
 * calls the audio callback and sends the output. free closes the mode first, so the worker stops
 * requeuing and collects the blocks, and then closes the streams before the worker and the memory
 * go.
 */
#include "KX/Rts/Win32.h"

#include <cstring>
#include <new>

KX_Rts_Callback KX_Rts_Win32::callback = nullptr;
KX_Chain KX_Rts_Win32::runtimes;
std::atomic<KX_Rts_Win32*> KX_Rts_Win32::current_runtime{nullptr};
std::atomic<uint8_t> KX_Rts_Win32::drain_mask{0};
KX_Wave* KX_Rts_Win32::wave = nullptr;

namespace {

using Wave = KX_Wave;

// init tries the widest samples first and inserts the modes in the order of these lists.
constexpr int32_t probe_bits[] = {32, 24, 16};
constexpr int32_t probe_rates[] = {48000, 96000, 192000, 44100};
constexpr int32_t probe_channels[] = {4, 2};
constexpr const char* output_names[] = {"Left front", "Right front", "Left back", "Right back"};
// With format_direct the driver refuses a format it would have to convert, so the probe lists only
// what it takes directly.
constexpr uint32_t open_flags = Wave::mapped | Wave::format_direct;
constexpr int32_t tries = 10;

// The device side changes the flags of a queued header from its own threads, hence the atomic
// access to a plain field.
uint32_t flags_of(Wave::Header& h) { return std::atomic_ref<uint32_t>(h.flags).load(std::memory_order_acquire); }
void set_flags(Wave::Header& h, uint32_t f) { std::atomic_ref<uint32_t>(h.flags).store(f, std::memory_order_release); }

// A closing call, tried up to ten times with 500 ms after each failed try.
template <class Call>
KX_error retry(Call call, KX_error message) {
  // The last failure returns without a sleep, so a call that keeps failing holds its caller for 9
  // * 500 ms = 4.5 s.
  for (int32_t t = 1;; ++t) {
    if (call() == Wave::ok) return KX_OK;
    if (t == tries) return message;
    KX_Rts_Win32::wave->sleep(500);
  }
}

}  // namespace

KX_error KX_Rts_Win32::classInit(KX_Rts_Callback cb, KX_Wave* device) {
  callback = cb;
  wave = device ? device : KX_Wave::platform();
  auto* runtime = new (std::nothrow) KX_Rts_Win32;
  if (!runtime) return KX_ERROR_MEMORY_CANNOT_ALLOCATE;
  std::strcpy(runtime->name, "Windows");
  runtimes.insert(&runtime->class_link);
  KX_Rts_instances.insert(&runtime->instances_link);
  return KX_OK;
}

void KX_Rts_Win32::classExit() {
  KX_Rts_delete_class<KX_Rts_Win32>(runtimes);
  current_runtime = nullptr;
}

KX_Rts_Win32::KX_Rts_Win32() {
  format.tag = Wave::format_pcm;
  // The headers carry the addresses of these tags, which lead input_proc back to the runtime and
  // the block index; the object must therefore stay where it is.
  for (int32_t i = 0; i < blocks; ++i) tags[i] = {this, i};
  reset_headers();
}

KX_Rts_Win32::~KX_Rts_Win32() {
  if (current_runtime == this) current_runtime = nullptr;
  // The worker is joined before the blocks it works on are freed.
  stop_worker();
  delete[] memory_;
}

// For 4 channels of 24 bits at 48000, a frame is 4 * 24 / 8 = 12 bytes and a second is 576000.
void KX_Rts_Win32::set_format(int32_t channels, int32_t rate, int32_t bits) {
  format.channels = static_cast<uint16_t>(channels);
  format.rate = static_cast<uint32_t>(rate);
  format.bits = static_cast<uint16_t>(bits);
  format.block_align = static_cast<uint16_t>(channels * bits / 8);
  format.bytes_per_second = format.rate * format.block_align;
}

// Marking the output headers done makes them all count as free in handle, so the first callbacks
// have blocks to fill. This also wipes the prepared flag, so no header may still be prepared when
// it runs.
void KX_Rts_Win32::reset_headers() {
  for (int32_t i = 0; i < blocks; ++i) {
    input_headers[i] = {};
    output_headers[i] = {};
    input_headers[i].user = output_headers[i].user = reinterpret_cast<uintptr_t>(&tags[i]);
    input_headers[i].flags = output_headers[i].flags = Wave::done;
    output_headers[i].loops = 1;
  }
}

KX_error KX_Rts_Win32::init() {
  KX_Rts::init();
  for (int32_t bits : probe_bits) {
    for (int32_t rate : probe_rates) {
      Wave::Handle h = nullptr;
      set_format(2, rate, bits);
      // The input is tried once per rate and width, always in stereo; if it fails, no output
      // format is tried, as a mode needs both.
      if (wave->in_open(&h, 0, &format, nullptr, 0, open_flags) != Wave::ok) continue;
      wave->in_close(h);
      for (int32_t channels : probe_channels) {
        set_format(channels, rate, bits);
        if (wave->out_open(&h, 0, &format, nullptr, 0, open_flags) != Wave::ok) continue;
        wave->out_close(h);
        // A block lasts 10 ms: 480 samples at 48000, 441 at 44100.
        modes.insert(new Mode(rate, bits, rate / 100, channels));
      }
    }
  }
  // Format and count stay 0 until open_streams knows the mode.
  inputs.insert(new Chan("Left", 0, 0));
  inputs.insert(new Chan("Right", 0, 0));
  current_runtime = this;
  return KX_OK;
}

KX_error KX_Rts_Win32::mode(Mode* m) {
  KX_Rts::mode(m);
  // close_streams skips null handles, so after a failure it closes only what this call opened.
  input = output = nullptr;
  const KX_error result = open_streams(m);
  if (result != KX_OK) {
    // Back to open: no mode, no outputs, streams closed, headers unprepared, memory freed.
    close_mode();
    close_streams();
  }
  return result;
}

// Returns at the first failure and leaves the partial state to mode, which cleans up through
// close_streams.
KX_error KX_Rts_Win32::open_streams(Mode* m) {
  if (!m || m->bits < 8 || m->channels < 1 || m->channels > 4 || m->length < 1) return KX_ERROR_AUDIO_CANNOT_OPEN;
  // The worker runs before any stream opens, so a returned block always has a thread to take it.
  start_worker();
  if (!worker_.joinable()) return KX_ERROR_MEMORY_CANNOT_ALLOCATE;
  const uintptr_t instance = reinterpret_cast<uintptr_t>(this);
  set_format(2, m->rate, m->bits);
  if (wave->in_open(&input, 0, &format, input_proc, instance, open_flags | Wave::callback_function) != Wave::ok) {
    input = nullptr;
    return KX_ERROR_AUDIO_CANNOT_OPEN;
  }
  set_format(m->channels, m->rate, m->bits);
  if (wave->out_open(&output, 0, &format, output_proc, instance, open_flags | Wave::callback_function) !=
      Wave::ok) {
    output = nullptr;
    return KX_ERROR_AUDIO_CANNOT_OPEN;
  }
  const int32_t bytes = m->bits / 8;
  const int32_t block = bytes * m->length;  // one channel of one block
  // One allocation, zeroed, holds all output blocks and then all stereo input blocks. With 2
  // output channels, 16 bits and 480 samples, block is 960 bytes and each index takes (2 + 2) *
  // 960 = 3840 bytes.
  memory_ = new (std::nothrow) char[static_cast<size_t>(blocks) * (m->channels + 2) * block]();
  if (!memory_) return KX_ERROR_MEMORY_CANNOT_ALLOCATE;
  for (int32_t i = 0; i < blocks; ++i) {
    output_blocks[i] = memory_ + i * m->channels * block;
    input_blocks[i] = memory_ + blocks * m->channels * block + i * 2 * block;
  }
  reset_headers();
  for (KX_Chain_Item* c = inputs.first(); !inputs.is_end(c); c = c->next) {
    auto* chan = static_cast<Chan*>(c->data);
    chan->format = interleaved(2, m->bits);
    chan->count = m->length;
  }
  for (int32_t k = 0; k < m->channels; ++k)
    outputs.insert(new Chan(output_names[k], interleaved(m->channels, m->bits), m->length));
  for (int32_t i = 0; i < blocks; ++i) {
    input_headers[i].data = input_blocks[i];
    input_headers[i].length = static_cast<uint32_t>(2 * block);
    // A header must be prepared before it can be queued. Output headers get only data and length
    // here; submit prepares them when they are first sent.
    if (wave->in_prepare(input, &input_headers[i]) != Wave::ok) return KX_ERROR_AUDIO;
    if (wave->in_add(input, &input_headers[i]) != Wave::ok) return KX_ERROR_AUDIO;
    output_headers[i].data = output_blocks[i];
    output_headers[i].length = static_cast<uint32_t>(m->channels * block);
  }
  // Started last: blocks may come back from here on, and handle needs the channels and headers
  // complete.
  if (wave->in_start(input) != Wave::ok) return KX_ERROR_AUDIO;
  return KX_OK;
}

KX_error KX_Rts_Win32::free() {
  // Both are reset before the mode closes, because the worker may begin collecting blocks at once.
  drain_mask = 0;
  stop_signal.clear();
  // From now on the audio thread only collects the returned input blocks.
  close_mode();
  // The result is not looked at: the streams are closed whether or not every block came back.
  wave->wait(stop_signal, 10000);
  wave->sleep(100);
  return close_streams();
}

// Stops, resets and closes what is open, then lets the audio thread go and frees what it
// used. A stream that cannot be stopped or closed in ten tries is left as it is.
KX_error KX_Rts_Win32::close_streams() {
  // Each early return keeps the worker, the output channels and the memory, since a stream that is
  // still open may use them.
  KX_error e = KX_OK;
  // Queued input blocks make every close fail: the input is reset after it is stopped.
  if (input && ((e = retry([&] { return wave->in_stop(input); }, KX_ERROR_AUDIO_CANNOT_INPUT_STOP)) != KX_OK ||
                (e = retry([&] { return wave->in_reset(input); }, KX_ERROR_AUDIO_CANNOT_INPUT_STOP)) != KX_OK))
    return e;
  if (output && (e = retry([&] { return wave->out_reset(output); }, KX_ERROR_AUDIO_CANNOT_OUTPUT_RESET)) != KX_OK)
    return e;
  // Between reset and close: a queued header cannot be unprepared, and unpreparing needs the open
  // handle.
  unprepare_headers();
  if (input && (e = retry([&] { return wave->in_close(input); }, KX_ERROR_AUDIO_CANNOT_INPUT_CLOSE)) != KX_OK)
    return e;
  // Cleared as soon as it is closed, so a later call does not close the handle twice.
  input = nullptr;
  if (output && (e = retry([&] { return wave->out_close(output); }, KX_ERROR_AUDIO_CANNOT_OUTPUT_CLOSE)) != KX_OK)
    return e;
  output = nullptr;
  // No callback can reach the output channels or the blocks once the audio thread is gone.
  stop_worker();
  delete_outputs();
  delete[] memory_;
  memory_ = nullptr;
  for (int32_t i = 0; i < blocks; ++i) output_blocks[i] = input_blocks[i] = nullptr;
  return KX_OK;
}

void KX_Rts_Win32::unprepare_headers() {
  for (int32_t i = 0; i < blocks; ++i) {
    if (input && (flags_of(input_headers[i]) & Wave::prepared))
      retry([&] { return wave->in_unprepare(input, &input_headers[i]); }, KX_ERROR_AUDIO);
    // Output blocks that were never sent are not prepared and are passed over.
    if (output && (flags_of(output_headers[i]) & Wave::prepared))
      retry([&] { return wave->out_unprepare(output, &output_headers[i]); }, KX_ERROR_AUDIO);
  }
}

void KX_Rts_Win32::start_worker() {
  // The previous worker must have been joined: assigning to a std::thread that is still joinable
  // terminates the program. The ring counters are reset while no thread uses them.
  quitting_ = false;
  returned_write_ = 0;
  returned_read_ = 0;
  try {
    worker_ = std::thread([this] { work(); });
  } catch (...) {  // no thread could be had: mode fails
  }
}

void KX_Rts_Win32::stop_worker() {
  if (!worker_.joinable()) return;
  quitting_ = true;
  // Raised after quitting_ is set, so a worker asleep in wait wakes, sees the flag and returns.
  returned_count_.raise();
  worker_.join();
  returned_count_.clear();
  // Entries the worker never took are dropped, so the next one starts with an empty ring.
  for (auto& slot : returned_) slot.store(0, std::memory_order_relaxed);
}

// The wave interface's callback thread: queue the block, wake the audio thread, nothing else.
void KX_WAVE_CALLBACK KX_Rts_Win32::input_proc(KX_Wave::Handle, uint32_t message, uintptr_t, uintptr_t p1,
                                                uintptr_t) {
  if (message != Wave::wim_data) return;
  const Tag* tag = reinterpret_cast<const Tag*>(reinterpret_cast<Wave::Header*>(p1)->user);
  KX_Rts_Win32* runtime = tag->runtime;
  // The increment gives each callback a slot of its own. The index is stored plus one because 0
  // means empty: block 3 is stored as 4, and work subtracts the one again.
  const uint32_t slot = runtime->returned_write_.fetch_add(1, std::memory_order_relaxed);
  runtime->returned_[slot % (2 * blocks)].store(static_cast<uint32_t>(tag->index) + 1, std::memory_order_release);
  runtime->returned_count_.raise();
}

// The audio thread: every returned input block, in the order the device returned them.
void KX_Rts_Win32::work() {
  for (;;) {
    returned_count_.wait();
    if (quitting_.load()) return;
    // Only the worker reads and advances returned_read_, so it needs no atomic.
    std::atomic<uint32_t>& slot = returned_[returned_read_++ % (2 * blocks)];
    // The wake-up may come from a later callback while the owner of this slot has claimed it but
    // not stored yet, so the worker spins until the entry appears.
    uint32_t entry;
    while ((entry = slot.exchange(0, std::memory_order_acquire)) == 0) std::this_thread::yield();
    handle(static_cast<int32_t>(entry) - 1);
  }
}

void KX_Rts_Win32::handle(int32_t i) {
  if (!current_runtime.load()) return;
  const Mode* m = current.load(std::memory_order_seq_cst);
  if (!m) {
    // Stopping: collect the blocks; the last one raises the stop signal.
    const uint8_t bit = static_cast<uint8_t>(1u << i);
    // Only the call that completes the mask raises the signal: 0x7F with block 7 gives 0xFF, while
    // a repeat finds 0xFF already there. The blocks are not queued again.
    const uint8_t before = drain_mask.fetch_or(bit);
    if (before != 0xFF && (before | bit) == 0xFF) stop_signal.raise();
    return;
  }
  // Requeued on every pass, so the device keeps blocks to record into.
  wave->in_add(input, &input_headers[i]);
  const int32_t bytes = m->bits / 8;
  int32_t k = 0;
  // Channels are interleaved, so each starts one sample after the last: at 24 bits, Left at byte 0
  // and Right at byte 3.
  for (KX_Chain_Item* c = inputs.first(); !inputs.is_end(c); c = c->next, ++k)
    static_cast<Chan*>(c->data)->samples = input_blocks[i] + k * bytes;
  int32_t done = 0, f0 = -1, f1 = -1;
  for (int32_t j = 0; j < blocks; ++j) {
    if (!(flags_of(output_headers[j]) & Wave::done)) continue;
    if (done == 0) f0 = j;
    if (done == 1) f1 = j;
    ++done;
  }
  if (done == 0) return;  // cannot happen: a block is sent only while two are done
  k = 0;
  for (KX_Chain_Item* c = outputs.first(); !outputs.is_end(c); c = c->next, ++k)
    static_cast<Chan*>(c->data)->samples = output_blocks[f0] + k * bytes;
  // With a single free block the callback still runs, but its output is not sent, which keeps that
  // block free for the next pass.
  if (callback) callback();
  if (done >= 2) submit(f0);
  // done was counted before f0 went out. From eight free blocks, two passes send two each (8, 6,
  // 4); after that each pass sends one until six are free again.
  if (done >= 6) {
    // The extra block rebuilds the queue: silence, never the audio it carried last time.
    std::memset(output_blocks[f1], 0, output_headers[f1].length);
    submit(f1);
  }
}

void KX_Rts_Win32::submit(int32_t i) {
  Wave::Header& h = output_headers[i];
  // Dropping done takes the block out of the free count until the device returns it; prepared is
  // kept because the header stays prepared between uses.
  set_flags(h, (flags_of(h) & Wave::prepared) | Wave::begin_loop | Wave::end_loop);
  h.loops = 1;
  wave->out_prepare(output, &h);
  wave->out_write(output, &h);
}

/*
 * Streams through ASIO drivers: `classInit` makes a runtime per driver name, `init` loads the
 * driver and lists rates and inputs, and `mode` adds the outputs, creates the buffers and starts
 * it. The driver then calls `buffer_switch` on its own thread, which points every channel at the
 * current half of its buffer and runs the audio callback. ASIO callbacks carry no context, so the
 * static `current_runtime` leads them to the runtime whose `init` last succeeded. `switching_`
 * counts the switches in progress, so that `free` can wait for them before it deletes channels.
 */
#include "KX/Rts/Asio.h"

#include <cstdio>
#include <new>
#include <thread>

#include "KX_cfuncs.h"

KX_Rts_Callback KX_Rts_Asio::callback = nullptr;
KX_Chain KX_Rts_Asio::runtimes;
std::atomic<KX_Rts_Asio*> KX_Rts_Asio::current_runtime{nullptr};
KX_Asio_Host* KX_Rts_Asio::host = nullptr;
KX_Asio::Driver_Info KX_Rts_Asio::driver_info{};
std::atomic<int32_t> KX_Rts_Asio::switching_{0};

namespace {

constexpr double probe_rates[] = {48000, 96000, 192000, 44100};

struct Sample_Format {
  int32_t type;
  uint32_t format;
};
// Each word describes one channel on its own, so the stride is a single sample. For int32_lsb24,
// 0x00081804 means a stride of 4 bytes, 0x18 = 24 significant bits and 8 fill bits.
constexpr Sample_Format sample_formats[] = {
    {KX_Asio::int16_lsb, 0x1002},       {KX_Asio::int24_lsb, 0x1803},       {KX_Asio::int32_lsb, 0x2004},
    {KX_Asio::float32_lsb, 0x01002004}, {KX_Asio::float64_lsb, 0x01004008}, {KX_Asio::int32_lsb16, 0x00101004},
    {KX_Asio::int32_lsb18, 0x000E1204}, {KX_Asio::int32_lsb20, 0x000C1404}, {KX_Asio::int32_lsb24, 0x00081804},
};

int32_t limited(int32_t count) { return count < 0 ? 0 : count > KX_Rts_Asio::max_channels ? KX_Rts_Asio::max_channels : count; }

// The channel's name and format word, or false when the driver cannot tell or uses a type
// the runtime does not know.
bool channel_info(KX_Asio_Driver* driver, int32_t number, bool input, char (&name)[33], uint32_t* format) {
  KX_Asio::Channel_Info info{};
  info.channel = number;
  info.is_input = input;
  if (driver->getChannelInfo(&info) != KX_Asio::ok) return false;
  *format = KX_Rts_Asio::format_of(info.type);
  // The precision ends the read at the end of info.name even when the driver left no terminator
  // there.
  std::snprintf(name, sizeof name, "%.*s", static_cast<int>(sizeof info.name), info.name);
  return *format != 0;
}

}  // namespace

// A macro, so that __LINE__ is the line of the failed step.
#define KX_ASIO_FAILED(proc, call) failed(__LINE__, proc, call)

uint32_t KX_Rts_Asio::format_of(int32_t type) {
  for (const Sample_Format& f : sample_formats)
    if (f.type == type) return f.format;
  return 0;
}

KX_error KX_Rts_Asio::classInit(KX_Rts_Callback cb, KX_Asio_Host* drivers) {
  callback = cb;
  host = drivers ? drivers : KX_Asio_Host::platform();
  const int32_t count = host->scan();
  for (int32_t i = 0; i < count; ++i) {
    char driver_name[32] = {};
    if (!host->name(i, driver_name)) continue;
    auto* runtime = new (std::nothrow) KX_Rts_Asio(driver_name);
    // Runtimes made so far stay in both chains, where classExit finds them.
    if (!runtime) return KX_ERROR_MEMORY_CANNOT_ALLOCATE;
    runtimes.insert(&runtime->class_link);
    KX_Rts_instances.insert(&runtime->instances_link);
  }
  return KX_OK;
}

void KX_Rts_Asio::classExit() {
  KX_Rts_delete_class<KX_Rts_Asio>(runtimes);
  current_runtime = nullptr;
}

KX_Rts_Asio::KX_Rts_Asio(const char* n) : KX_Rts(n) {}

KX_Rts_Asio::~KX_Rts_Asio() {
  // Withdraws only its own registration; another runtime may have taken the place since.
  if (current_runtime == this) current_runtime = nullptr;
  release_driver();
}

KX_error KX_Rts_Asio::failed(int line, const char* proc, const char* call) {
  KX_error_func("KX/Rts/Asio", line, proc, __DATE__, __TIME__, call);
  return KX_ERROR_AUDIO;
}

void KX_Rts_Asio::release_driver() {
  if (driver_) driver_->Release();
  // With the pointer cleared, a second call does nothing, as when the destructor follows `exit`.
  driver_ = nullptr;
}

KX_error KX_Rts_Asio::init() {
  static constexpr const char* proc = "KX_Rts_Asio::init";
  KX_Rts::init();
  driver_ = host->load(name);  // a missing driver makes the next step fail
  driver_info = {};
  driver_info.asio_version = 2;
  if (!driver_ || !driver_->init(driver_info.sys_ref)) {
    // Asked before the release, while the driver can still answer.
    if (driver_) driver_->getErrorMessage(driver_info.error_message);
    release_driver();  // a driver that does not start is not kept
    return KX_ASIO_FAILED(proc, "ASIOInit");
  }
  int32_t ins = 0, outs = 0;
  if (driver_->getChannels(&ins, &outs) != KX_Asio::ok) return KX_ASIO_FAILED(proc, "ASIOGetChannels");
  input_count = limited(ins);
  output_count = driver_outputs_ = limited(outs);
  // The preferred size becomes the block length of every mode and channel, so zero or less is
  // refused.
  if (driver_->getBufferSize(&minimum, &maximum, &preferred, &granularity) != KX_Asio::ok || preferred <= 0)
    return KX_ASIO_FAILED(proc, "ASIOGetBufferSize");
  // Every mode says 32 bit whatever the driver's sample type; the channels' format words tell the
  // real layout.
  for (double rate : probe_rates)
    if (driver_->canSampleRate(rate) == KX_Asio::ok)
      modes.insert(new Mode(static_cast<int32_t>(rate), 32, preferred, input_count));
  for (int32_t i = 0; i < input_count; ++i) {
    char channel_name[33];
    uint32_t format = 0;
    if (channel_info(driver_, i, true, channel_name, &format))
      inputs.insert(new Chan(channel_name, format, preferred, i));
  }
  // Counts only the inputs kept. If the driver reports 4 and one has an unknown type, this is 3,
  // and the outputs' records begin at buffers[3].
  input_count = inputs.count;
  current_runtime = this;
  return KX_OK;
}

// Does not itself stop the stream or wait for the driver's thread, so an open mode has to be ended
// by `free` first.
KX_error KX_Rts_Asio::exit() {
  KX_Rts::exit();
  release_driver();
  if (current_runtime == this) current_runtime = nullptr;
  return KX_OK;
}

KX_error KX_Rts_Asio::mode(Mode* m) {
  // Published before the driver starts, so that even its first buffer switch finds a mode.
  KX_Rts::mode(m);
  const KX_error result = open_mode(m);
  if (result != KX_OK) {
    // Back to open: no mode, no outputs, no buffers, so that the next mode starts afresh.
    close_mode();
    dispose_buffers();
    delete_outputs();
    output_count = 0;
    descriptions_ = 0;
  }
  return result;
}

KX_error KX_Rts_Asio::open_mode(Mode* m) {
  static constexpr const char* proc = "KX_Rts_Asio::mode";
  if (!driver_ || driver_->setSampleRate(m->rate) != KX_Asio::ok) return KX_ASIO_FAILED(proc, "ASIOSetSampleRate");
  // The records follow the chains' order, inputs first and then outputs, because buffer_switch
  // matches them to channels by position alone. The driver's own channel numbers may have gaps.
  descriptions_ = 0;
  for (KX_Chain_Item* c = inputs.first(); !inputs.is_end(c); c = c->next)
    buffers[descriptions_++] = {1, static_cast<Chan*>(c->data)->number, {}};
  for (int32_t i = 0; i < driver_outputs_; ++i) {
    char channel_name[33];
    uint32_t format = 0;
    // A skipped output gets neither channel nor record, which keeps the two in step.
    if (!channel_info(driver_, i, false, channel_name, &format)) continue;
    outputs.insert(new Chan(channel_name, format, preferred, i));
    buffers[descriptions_++] = {0, i, {}};
  }
  output_count = outputs.count;
  callbacks = {buffer_switch, sample_rate_changed, message, buffer_switch_time_info};
  if (driver_->createBuffers(buffers, descriptions_, preferred, &callbacks) != KX_Asio::ok)
    return KX_ASIO_FAILED(proc, "ASIOCreateBuffers");
  // Noted before the start, so that a driver that fails to start still has its buffers disposed of
  // by `mode`.
  buffers_created_ = true;
  if (driver_->start() != KX_Asio::ok) return KX_ASIO_FAILED(proc, "ASIOStart");
  return KX_OK;
}

KX_error KX_Rts_Asio::free() {
  close_mode();  // a buffer switch that begins now does nothing
  KX_error result = KX_OK;
  if (driver_ && driver_->stop() != KX_Asio::ok) result = KX_ASIO_FAILED("KX_Rts_Asio::free", "ASIOStop");
  // One that began before may still be running on the driver's thread.
  while (switching_.load(std::memory_order_seq_cst)) std::this_thread::yield();
  // Many drivers refuse a second set of buffers while the first is held; a driver that
  // would not stop keeps its buffers until the next free.
  if (result == KX_OK) dispose_buffers();
  // Only after the wait, since a running buffer switch walks this chain.
  delete_outputs();
  descriptions_ = 0;
  return result;
}

// A refused dispose is tried again by the next free or failing mode.
void KX_Rts_Asio::dispose_buffers() {
  if (buffers_created_ && driver_) buffers_created_ = driver_->disposeBuffers() != KX_Asio::ok;
}

// The driver's thread.
void KX_Rts_Asio::buffer_switch(int32_t index, int32_t) {
  // The count rises before the mode is read, while `free` clears the mode before it reads the
  // count. In sequentially consistent order, either this call finds no mode or `free` sees the
  // count and waits.
  switching_.fetch_add(1, std::memory_order_seq_cst);
  KX_Rts_Asio* runtime = current_runtime.load(std::memory_order_seq_cst);
  if (runtime && runtime->current.load(std::memory_order_seq_cst)) {
    // Each channel has two buffers used in turn; the mask keeps the index at 0 or 1.
    const int32_t half = index & 1;
    int32_t k = 0;
    for (KX_Chain_Item* c = runtime->inputs.first(); !runtime->inputs.is_end(c); c = c->next, ++k)
      static_cast<Chan*>(c->data)->samples = runtime->buffers[k].buffers[half];
    k = runtime->input_count;
    for (KX_Chain_Item* c = runtime->outputs.first(); !runtime->outputs.is_end(c); c = c->next, ++k)
      static_cast<Chan*>(c->data)->samples = runtime->buffers[k].buffers[half];
    // Runs while the count is still raised, so `free` waits for the whole callback; calling `free`
    // from inside it would wait forever.
    if (callback) callback();
  }
  switching_.fetch_sub(1, std::memory_order_seq_cst);
}

// The time information is not used: the switch is handled like a plain one, and null is returned.
KX_Asio::Time* KX_Rts_Asio::buffer_switch_time_info(KX_Asio::Time*, int32_t index, int32_t direct_process) {
  buffer_switch(index, direct_process);
  return nullptr;
}

int32_t KX_Rts_Asio::message(int32_t selector, int32_t value, void*, double*) {
  switch (selector) {
    // Here `value` names the selector asked about. Time code is known, so the question gets 1, but
    // the supports_time_code selector itself falls to the default and gets 0: no time code is
    // wanted.
    case KX_Asio::selector_supported:
      switch (value) {
        case KX_Asio::engine_version: case KX_Asio::reset_request: case KX_Asio::resync_request:
        case KX_Asio::latencies_changed: case KX_Asio::supports_time_info: case KX_Asio::supports_time_code:
        case KX_Asio::supports_input_monitor:
          return 1;
        default:
          return 0;
      }
    case KX_Asio::engine_version:
      return 2;
    case KX_Asio::reset_request: case KX_Asio::resync_request: case KX_Asio::latencies_changed:
    // Answering 1 lets the driver call buffer_switch_time_info instead of buffer_switch.
    case KX_Asio::supports_time_info:
      return 1;
    default:
      return 0;
  }
}

/*
 * Runs one JACK client whose server thread calls the program's audio callback. init opens the
 * client, registers its ports and lists the single mode; mode adds the output channels and
 * activates the client, and free undoes mode. From activation on, process runs once a period on
 * the server's thread, points every channel at its port's buffer and calls the callback, or writes
 * silence. The two sides share the current mode and the processing_ counter, which let free wait
 * until no callback still uses the channels it deletes.
 */
#include "KX/Rts/Jack.h"

#include <jack/jack.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

KX_Rts_Callback KX_Rts_Jack::callback = nullptr;
KX_Chain KX_Rts_Jack::runtimes;
KX_Rts_Jack::Options KX_Rts_Jack::options;

namespace {

constexpr const char* client_title = "Tessel";
constexpr int32_t float_bits = 32;

// The link to the next item is read after each returns, so each must not remove its channel from
// the chain.
template <class Each>
void for_each_chan(KX_Chain& chain, Each each) {
  for (KX_Chain_Item* c = chain.first(); !chain.is_end(c); c = c->next) each(*static_cast<KX_Rts_Jack::Chan*>(c->data));
}

// The ports JACK lists with these flags, freed with the list.
struct Port_List {
  // Null when no port matches; the count then stays 0 and every index gives null.
  const char** names;
  int32_t count = 0;
  Port_List(jack_client_t* client, unsigned long flags)
      : names(jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags)) {
    while (names && names[count]) ++count;
  }
  ~Port_List() { jack_free(names); }
  // An index past the end gives null, so callers need no bounds check: with one playback port,
  // playbacks[1] is null and the second output stays unconnected.
  const char* operator[](int32_t k) const { return k < count ? names[k] : nullptr; }
};

// Registers the runtime's port `direction`_`number`.
jack_port_t* register_port(jack_client_t* client, const char* direction, int32_t number, unsigned long flags) {
  char name[16];
  std::snprintf(name, sizeof name, "%s_%d", direction, number);
  return jack_port_register(client, name, JACK_DEFAULT_AUDIO_TYPE, flags, 0);
}

}  // namespace

KX_error KX_Rts_Jack::classInit(KX_Rts_Callback cb, const Options& o) {
  callback = cb;
  options = o;
  // Out-of-range requests are corrected, not refused: 0 becomes 1 and 100 becomes 32.
  options.inputs = std::clamp(o.inputs, 1, max_inputs);
  auto* runtime = new (std::nothrow) KX_Rts_Jack;
  if (!runtime) return KX_ERROR_MEMORY_CANNOT_ALLOCATE;
  runtimes.insert(&runtime->class_link);
  KX_Rts_instances.insert(&runtime->instances_link);
  return KX_OK;
}

void KX_Rts_Jack::classExit() { KX_Rts_delete_class<KX_Rts_Jack>(runtimes); }

KX_Rts_Jack::KX_Rts_Jack() : KX_Rts("JACK") {}

// exit also copes with a runtime that was never opened or is already closed, since free and the
// close are both skipped then.
KX_Rts_Jack::~KX_Rts_Jack() { exit(); }

const char* KX_Rts_Jack::client_name() const { return client_ ? jack_get_client_name(client_) : ""; }

KX_error KX_Rts_Jack::init() {
  KX_Rts::init();
  xruns_ = 0;
  lost_ = false;
  const KX_error result = open_client();
  if (result != KX_OK) exit();  // back to closed: no client, no ports, no channels
  return result;
}

KX_error KX_Rts_Jack::open_client() {
  // With JackNoStartServer the open fails when no server runs, instead of launching one.
  client_ = jack_client_open(client_title, JackNoStartServer, nullptr);
  if (!client_) return KX_ERROR_AUDIO_CANNOT_OPEN;
  // JACK takes callbacks only while the client is inactive, so they are set here, before mode
  // activates it.
  if (jack_set_process_callback(client_, process, this) || jack_set_xrun_callback(client_, xrun, this))
    return KX_ERROR_AUDIO;
  jack_on_info_shutdown(
      client_,
      [](jack_status_t, const char*, void* arg) {
        // Runs on a JACK thread, so it only sets a flag; mode and free read it through lost().
        static_cast<KX_Rts_Jack*>(arg)->lost_.store(true, std::memory_order_release);
      },
      this);
  const auto period = static_cast<int32_t>(jack_get_buffer_size(client_));
  for (int32_t k = 0; k < options.inputs; ++k) {
    jack_port_t* port = register_port(client_, "in", k + 1, JackPortIsInput);
    if (!port) return KX_ERROR_AUDIO;
    inputs.insert(new Chan(jack_port_short_name(port), period, port));
  }
  // Only the ports are made here; their channels come with each mode and go with free.
  for (int32_t k = 0; k < output_ports; ++k)
    if (!(outputs_[k] = register_port(client_, "out", k + 1, JackPortIsOutput))) return KX_ERROR_AUDIO;
  // The period is fixed in the mode. If the server later goes from 256 to 512 frames, process sees
  // 512 != 256 and plays silence.
  modes.insert(new Mode(static_cast<int32_t>(jack_get_sample_rate(client_)), float_bits, period, output_ports));
  return KX_OK;
}

KX_error KX_Rts_Jack::exit() {
  if (active_) free();
  close_client();
  return KX_Rts::exit();
}

void KX_Rts_Jack::close_client() {
  // Closing the client also ends its ports, so the stored port pointers are cleared with it.
  if (client_) jack_client_close(client_);
  client_ = nullptr;
  std::fill(std::begin(outputs_), std::end(outputs_), nullptr);
}

KX_error KX_Rts_Jack::mode(Mode* m) {
  if (!client_ || lost()) return KX_ERROR_AUDIO_CANNOT_OPEN;
  // The channels must be in place before jack_activate, because process may run before that call
  // returns.
  for (jack_port_t* port : outputs_) outputs.insert(new Chan(jack_port_short_name(port), m->length, port));
  KX_Rts::mode(m);
  if (jack_activate(client_)) {
    KX_Rts::free();
    return KX_ERROR_AUDIO;
  }
  active_ = true;
  // JACK connects only the ports of an active client, so this follows the activation.
  if (options.connect) connect_physical();
  return KX_OK;
}

// Input k from the k-th physical capture port, output k to the k-th playback port, as far as
// there are such ports. A refused connection leaves that port unconnected.
void KX_Rts_Jack::connect_physical() {
  // Directions are seen from JACK's side: a physical capture port is an output, since it delivers
  // samples to clients.
  const Port_List captures(client_, JackPortIsPhysical | JackPortIsOutput);
  const Port_List playbacks(client_, JackPortIsPhysical | JackPortIsInput);
  int32_t k = 0;
  for_each_chan(inputs, [&](Chan& c) {
    if (const char* from = captures[k++]) jack_connect(client_, from, jack_port_name(c.port));
  });
  for (k = 0; k < output_ports; ++k)
    if (const char* to = playbacks[k]) jack_connect(client_, jack_port_name(outputs_[k]), to);
}

KX_error KX_Rts_Jack::free() {
  // process raises processing_ before it reads the mode, and here the mode is closed before
  // processing_ is read. With sequentially consistent order, either process finds no mode or this
  // loop sees it running and waits.
  close_mode();  // a period that begins now is silence
  while (processing_.load(std::memory_order_seq_cst)) std::this_thread::yield();
  KX_error result = KX_OK;
  // A lost server has already taken the client out of its graph.
  if (active_ && !lost() && jack_deactivate(client_)) result = KX_ERROR_AUDIO;
  active_ = false;
  delete_outputs();
  return result;
}

// Output buffers may hold old samples, so a period without the callback has to be cleared
// explicitly.
void KX_Rts_Jack::silence(uint32_t frames) {
  for (jack_port_t* port : outputs_)
    std::memset(jack_port_get_buffer(port, frames), 0, frames * sizeof(float));
}

// The server's process thread: nothing here waits, allocates or prints. A period of another
// length than the mode's (the server changed it) is silence: the program's blocks are the
// mode's length.
int KX_Rts_Jack::process(uint32_t frames, void* arg) {
  auto* runtime = static_cast<KX_Rts_Jack*>(arg);
  runtime->processing_.fetch_add(1, std::memory_order_seq_cst);
  const Mode* m = runtime->current.load(std::memory_order_seq_cst);
  if (m && callback && frames == static_cast<uint32_t>(m->length)) {
    // JACK may hand out another buffer each period, so the pointers are fetched anew every time.
    auto point = [frames](Chan& c) { c.samples = jack_port_get_buffer(c.port, frames); };
    for_each_chan(runtime->inputs, point);
    for_each_chan(runtime->outputs, point);
    callback();
  } else {
    runtime->silence(frames);
  }
  // Comes last: after it, free may delete the output channels.
  runtime->processing_.fetch_sub(1, std::memory_order_seq_cst);
  return 0;
}

int KX_Rts_Jack::xrun(void* arg) {
  static_cast<KX_Rts_Jack*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
  return 0;
}


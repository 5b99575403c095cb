// tessel live: the standalone program on Linux. The host core of the Windows program (its
// instances from the plugin entry linked into this program, the input stages with their noise
// gate, the menus as a model, the audio callback) on the JACK runtime or the ALSA runtime, in
// one X11 window with the menu bar, the gate panel and the editor. It plays until a signal
// (Ctrl-C) or the window's close asks it to stop, or the audio server goes away.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "KX/Rts/Alsa.h"
#include "KX/Rts/Jack.h"
#include "KX_cfuncs.h"
#include "amplifier.h"
#include "commands.h"
#include "live/Live_Shell.h"
#include "plugin/KX_Main_Vst.h"

extern "C" AEffect* KX_VST_CALL VSTPluginMain(KX_Vst_Host host);

namespace {

struct Options {
  std::string preset;
  bool jack = false;
  std::string alsa;  // the device, when asked for
  int32_t rate = 0, period = 0;  // 0: the device's or the server's
  int32_t inputs = 2, input = 1;
  bool connect = true;
};

Options read_options(const Args& args) {
  args.expect_files(0, "no file names");
  Options o;
  o.preset = args.value("preset", "");
  o.jack = args.has("jack");
  o.alsa = args.value("alsa", "");
  if (o.jack && args.has("alsa")) throw Usage_Failure("--jack and --alsa exclude each other");
  if (args.has("alsa") && o.alsa.empty()) throw Usage_Failure("--alsa needs a device, as in --alsa hw:1");
  for (const char* jack_only : {"inputs", "no-connect"})
    if (!o.alsa.empty() && args.has(jack_only))
      throw Usage_Failure(std::string("--") + jack_only + " is for JACK; an ALSA device gives its own two inputs");
  if (args.has("rate")) o.rate = parse_integer(args.value("rate", ""), "--rate", kLowestRate, kHighestRate);
  if (args.has("period")) o.period = parse_integer(args.value("period", ""), "--period", 16, 8192);
  if (args.has("inputs")) o.inputs = parse_integer(args.value("inputs", ""), "--inputs", 1, KX_Rts_Jack::max_inputs);
  if (args.has("input")) o.input = parse_integer(args.value("input", ""), "--input", 1, KX_Host::kMax);
  o.connect = !args.has("no-connect");
  return o;
}

// SIGINT, SIGTERM and SIGHUP ask the program to stop: blocked in every thread (this one's mask
// is what the threads started later inherit) and read from a descriptor by the window's loop.
class Stop_Signals {
 public:
  Stop_Signals() {
    sigemptyset(&set_);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set_, s);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    fd_ = signalfd(-1, &set_, SFD_CLOEXEC);
    if (fd_ < 0) throw Failure("cannot watch for signals");
  }
  ~Stop_Signals() { ::close(fd_); }
  Stop_Signals(const Stop_Signals&) = delete;
  Stop_Signals& operator=(const Stop_Signals&) = delete;
  int fd() const { return fd_; }

 private:
  sigset_t set_;
  int fd_ = -1;
};

// The framework's reports (a runtime that cannot open, a mode that fails): while the program
// starts they are kept for the one line it fails with; once it plays, each is a line on
// standard error. "Error: MESSAGE\nFile: ...\nProc: PROC..." reads as "PROC: MESSAGE".
struct Reports {
  static inline std::mutex lock;
  static inline std::vector<std::string> kept;
  static inline bool keeping = true;

  static std::string line_of(const std::string& text) {
    const std::string first = text.substr(0, text.find('\n'));
    if (first.rfind("Error: ", 0) != 0) return first;
    constexpr std::string_view kProc = "\nProc: ";
    const size_t proc = text.find(kProc);
    if (proc == std::string::npos) return first.substr(7);
    const size_t from = proc + kProc.size();
    return text.substr(from, text.find('\n', from) - from) + ": " + first.substr(7);
  }
  static void sink(const char* text, const char*) {
    const std::lock_guard<std::mutex> hold(lock);
    if (keeping) {
      kept.push_back(line_of(text));
    } else {
      std::fprintf(stderr, "tessel: %s\n", line_of(text).c_str());
    }
  }
  static std::string last() {
    const std::lock_guard<std::mutex> hold(lock);
    return kept.empty() ? "no message" : kept.back();
  }
};

// The audio callback as the runtimes call it: the host's, timed. The audio thread alone writes
// the figures; the window's loop reads them.
struct Load {
  static inline KX_Rts_Callback host = nullptr;
  static inline std::atomic<uint64_t> periods{0}, busy_ns{0}, peak_ns{0};

  static void callback() {
    const auto begin = std::chrono::steady_clock::now();
    host();
    const auto ns = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - begin).count());
    periods.fetch_add(1, std::memory_order_relaxed);
    busy_ns.fetch_add(ns, std::memory_order_relaxed);
    if (ns > peak_ns.load(std::memory_order_relaxed)) peak_ns.store(ns, std::memory_order_relaxed);
  }
};

KX_Host::Runtime_Class jack_class(const Options& o) {
  const KX_Rts_Jack::Options options{o.inputs, o.connect};
  return {[options](KX_Rts_Callback cb) {
            Load::host = cb;
            return KX_Rts_Jack::classInit(&Load::callback, options);
          },
          &KX_Rts_Jack::classExit};
}

// The asked device (or "default") first, then "default" and every card's "hw:N".
KX_Host::Runtime_Class alsa_class(const Options& o) {
  std::vector<std::string> devices{o.alsa.empty() ? "default" : o.alsa, "default"};
  for (int card = -1; snd_card_next(&card) == 0 && card >= 0;) devices.push_back("hw:" + std::to_string(card));
  std::vector<std::string> unique;
  for (const std::string& d : devices)
    if (std::find(unique.begin(), unique.end(), d) == unique.end()) unique.push_back(d);
  const KX_Rts_Alsa::Options options{o.period};
  return {[unique, options](KX_Rts_Callback cb) {
            Load::host = cb;
            std::vector<const char*> names;
            for (const std::string& d : unique) names.push_back(d.c_str());
            return KX_Rts_Alsa::classInit(&Load::callback, names, options);
          },
          &KX_Rts_Alsa::classExit};
}

// The runtime the user asked for first; without a choice JACK, and ALSA's default device when
// no JACK server answers.
void register_runtimes(const Options& o) {
  std::vector<KX_Host::Runtime_Class> classes;
  if (o.alsa.empty()) {
    classes = {jack_class(o), alsa_class(o)};
  } else {
    classes = {alsa_class(o), jack_class(o)};
  }
  if (KX_Host::class_init(std::move(classes)) != KX_OK) throw Failure("the audio runtimes could not be set up");
}

KX_Rts* current(const KX_Host& host) { return host.runtime >= 0 ? host.runtimes[host.runtime] : nullptr; }

struct Runtime_State {
  bool lost = false;
  uint32_t xruns = 0;
};

Runtime_State state_of(KX_Rts* r) {
  if (auto* j = dynamic_cast<KX_Rts_Jack*>(r)) return {j->lost(), j->xruns()};
  if (auto* a = dynamic_cast<KX_Rts_Alsa*>(r)) return {a->lost(), a->xruns()};
  return {};
}

std::string lost_text(KX_Rts* r) {
  if (dynamic_cast<KX_Rts_Jack*>(r)) return "the JACK server has gone away";
  return std::string("the ALSA device ") + r->name + " failed and could not be recovered";
}

const KX_Rts::Mode* current_mode(const KX_Host& host) {
  return host.mode_index >= 0 ? host.modes[host.mode_index] : nullptr;
}

// Opens the asked runtime's first mode (or, without a choice, JACK's or else ALSA's default
// device's), then the mode of the asked rate; a start that cannot play fails with why.
void start_audio(KX_Host& host, const Options& o) {
  host.start();
  const bool chosen = o.jack || !o.alsa.empty();
  if (!current_mode(host) && !chosen) host.command(KX_Host::group_driver << 12 | 1);
  KX_Rts* r = current(host);
  if (!current_mode(host)) {
    if (o.jack && r) throw Failure("the JACK server cannot play: " + Reports::last());
    if (o.jack) throw Failure("no JACK server answers (start one, or play through ALSA with --alsa DEVICE)");
    const std::string device = o.alsa.empty() ? "default" : o.alsa;
    if (r && r->modes.count == 0)
      throw Failure("the ALSA device " + device + " offers no mode to play (two inputs, two or four outputs, "
                    "16 to 32-bit samples)");
    throw Failure((chosen ? "" : "no JACK server answers, and ") + std::string("the ALSA device ") + device +
                  " cannot play: " + Reports::last());
  }
  const KX_Rts::Mode* m = current_mode(host);
  if (dynamic_cast<KX_Rts_Jack*>(r)) {
    if (o.rate && o.rate != m->rate)
      throw Failure("the JACK server runs at " + std::to_string(m->rate) + " Hz, not " + std::to_string(o.rate) +
                    ": a JACK client takes the server's rate");
    if (o.period && o.period != m->length)
      throw Failure("the JACK server's period is " + std::to_string(m->length) + " frames, not " +
                    std::to_string(o.period) + ": start the server with it (jackd -p " + std::to_string(o.period) +
                    "), or under PipeWire set PIPEWIRE_QUANTUM=" + std::to_string(o.period) + "/" +
                    std::to_string(m->rate));
    return;
  }
  if (!o.rate || m->rate == o.rate) return;
  std::string offered;
  for (int32_t i = 0; i < host.mode_count; ++i) {
    if (host.modes[i]->rate == o.rate) {
      host.command(KX_Host::group_mode << 12 | i);
      if (current_mode(host)) return;
      throw Failure(std::string(r->name) + " cannot play at " + std::to_string(o.rate) + " Hz: " + Reports::last());
    }
    const std::string rate = std::to_string(host.modes[i]->rate);
    if (offered.find(rate) == std::string::npos) offered += (offered.empty() ? "" : ", ") + rate;
  }
  throw Failure(std::string(r->name) + " offers no mode at " + std::to_string(o.rate) + " Hz (it offers " + offered +
                " Hz)");
}

// The first instance, with the asked preset and on the asked input.
void start_instance(KX_Host& host, const Options& o) {
  host.command(KX_Host::group_add << 12);
  if (host.instance_count < 1) throw Failure("the amplifier could not be built: " + Reports::last());
  if (!o.preset.empty()) {
    auto* plugin = static_cast<KX_Main_Vst*>(static_cast<AudioEffect*>(host.instances[0]->effect->object));
    load_preset(plugin->application, o.preset);
  }
  if (o.input > host.input_count)
    throw Failure(std::string(current(host)->name) + " has " + std::to_string(host.input_count) + " input" +
                  (host.input_count == 1 ? "" : "s") + ": --input " + std::to_string(o.input) + " is none of them");
  if (host.instances[0]->input != o.input - 1) host.command(KX_Host::group_input << 12 | (o.input - 1));
}

// The bar's status and the program's end when the audio is lost. The load is the share of each
// period that the callback took, over the last second.
class Watch {
 public:
  explicit Watch(KX_Host& host) : host_(host) {}

  Live_Shell::Watch operator()() {
    KX_Rts* r = current(host_);
    const Runtime_State state = state_of(r);
    if (state.lost) return {status_, lost_text(r)};
    xruns_ = state.xruns;
    if (++ticks_ % 10 == 1) status_ = status(r);
    return {status_, ""};
  }

  void summary() const {
    const uint64_t periods = Load::periods.load();
    if (periods == 0 || length_ == 0) return;
    const double mean_ms = Load::busy_ns.load() / 1e6 / static_cast<double>(periods);
    const double period_ms = 1000.0 * length_ / rate_;
    std::printf("tessel live: %llu periods of %d frames at %d Hz, %u xruns; the amplifier took %.3f ms of a "
                "period on average (%.1f %%), %.3f ms at most\n",
                static_cast<unsigned long long>(periods), length_, rate_, xruns_, mean_ms,
                100.0 * mean_ms / period_ms, Load::peak_ns.load() / 1e6);
  }

 private:
  std::string status(KX_Rts* r) {
    const KX_Rts::Mode* m = current_mode(host_);
    if (!r || !m) return "no audio";
    length_ = m->length;
    rate_ = m->rate;
    const uint64_t periods = Load::periods.load(std::memory_order_relaxed);
    const uint64_t busy = Load::busy_ns.load(std::memory_order_relaxed);
    const double share = periods > last_periods_
                             ? (busy - last_busy_) / 1e9 / ((periods - last_periods_) * double(m->length) / m->rate)
                             : 0.0;
    last_periods_ = periods;
    last_busy_ = busy;
    char text[128];
    std::snprintf(text, sizeof text, "%s   %.1f kHz, %d frames   xruns %u   DSP %.0f %%", r->name, m->rate / 1000.0,
                  m->length, xruns_, 100.0 * share);
    return text;
  }

  KX_Host& host_;
  std::string status_;
  uint64_t ticks_ = 0, last_periods_ = 0, last_busy_ = 0;
  uint32_t xruns_ = 0;
  int32_t length_ = 0, rate_ = 0;
};

void quiet_jack(const char*) {}
void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

int live_command(const Args& args) {
  const Options o = read_options(args);
  const Stop_Signals stop;
  // The runtimes say what went wrong; the libraries' own messages would only repeat it.
  jack_set_error_function(quiet_jack);
  jack_set_info_function(quiet_jack);
  snd_lib_error_set_handler(quiet_alsa);
  KX_set_error_sink(&Reports::sink);

  KX_Host host;
  host.entry = &VSTPluginMain;
  Live_Shell shell(host);
  if (!shell.connected()) {
    const char* display = std::getenv("DISPLAY");
    if (!display) throw Failure("cannot open the X display (DISPLAY is not set)");
    throw Failure(std::string("cannot use the X display \"") + display +
                  "\" (none answers there, or its screen has no 24- or 32-bit true colour)");
  }
  register_runtimes(o);
  start_audio(host, o);
  start_instance(host, o);
  if (!shell.show()) throw Failure("the gate panel's window could not be opened");
  {
    const std::lock_guard<std::mutex> hold(Reports::lock);
    Reports::keeping = false;
  }
  Watch watch(host);
  const Live_Shell::Outcome end = shell.run(stop.fd(), std::ref(watch));
  shell.close();
  watch.summary();
  if (end.code != 0) throw Failure(end.why);
  return 0;
}

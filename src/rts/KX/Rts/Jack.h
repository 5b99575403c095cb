// KX_Rts_Jack, the runtime of a JACK server (jackd, or PipeWire's JACK). One runtime, "JACK":
// a client with a number of input ports and two output ports, whose one mode is the server's
// rate and period. Its audio thread is the server's process thread: every period calls the
// audio callback once, with the channels pointing into the ports' own float buffers.
//
// A server that goes away is not an error of any call: the runtime says so through `lost`,
// which the program polls to end cleanly.
#pragma once

#include <atomic>

#include "KX/Rts.h"

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

class KX_Rts_Jack : public KX_Rts {
 public:
  class Chan : public KX_Rts::Chan {
   public:
    jack_port_t* port;

    Chan(const char* name, int32_t count, jack_port_t* port)
        : KX_Rts::Chan(name, format_float, count), port(port) {}
  };

  struct Options {
    int32_t inputs = 2;   // input ports, 1 to max_inputs
    bool connect = true;  // to the first physical capture and playback ports
  };

  static constexpr int32_t max_inputs = 32;
  static constexpr int32_t output_ports = 2;

  KX_Chain_Item class_link{this};
  KX_Chain_Item instances_link{static_cast<KX_Rts*>(this)};

  static KX_Rts_Callback callback;
  static KX_Chain runtimes;
  static Options options;

  // Stores the callback and the options and creates the one runtime, "JACK". The server is
  // the one JACK's environment names (JACK_DEFAULT_SERVER); none is started.
  static KX_error classInit(KX_Rts_Callback callback, const Options& options);
  static void classExit();

  KX_Rts_Jack();
  ~KX_Rts_Jack() override;

  KX_error init() override;
  KX_error exit() override;
  KX_error mode(Mode* m) override;
  KX_error free() override;

  // Periods the server reported late since init.
  uint32_t xruns() const { return xruns_.load(std::memory_order_relaxed); }
  // The server has shut the client down; only exit is left to do.
  bool lost() const { return lost_.load(std::memory_order_acquire); }
  // The client's name on the server ("Tessel", or the name the server gave it), once open.
  const char* client_name() const;

 private:
  static int process(uint32_t frames, void* runtime);
  static int xrun(void* runtime);

  KX_error open_client();
  void close_client();
  void connect_physical();
  void silence(uint32_t frames);

  jack_client_t* client_ = nullptr;
  jack_port_t* outputs_[output_ports] = {};
  std::atomic<uint32_t> xruns_{0};
  std::atomic<bool> lost_{false};
  std::atomic<bool> active_{false};
  std::atomic<int32_t> processing_{0};  // process callbacks running now
};

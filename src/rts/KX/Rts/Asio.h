// KX_Rts_Asio, the runtime of one installed ASIO driver. Its audio thread is the driver's:
// every buffer switch calls the audio callback once, with the channels pointing into the
// driver's own buffers (not interleaved, one sample per stride).
#pragma once

#include <atomic>

#include "KX/Rts.h"
#include "KX_Asio.h"

class KX_Rts_Asio : public KX_Rts {
 public:
  class Chan : public KX_Rts::Chan {
   public:
    int32_t number;  // the driver's channel number

    Chan(const char* name, uint32_t format, int32_t count, int32_t number)
        : KX_Rts::Chan(name, format, count), number(number) {}
  };

  static constexpr int32_t max_channels = 16;  // each way

  int32_t input_count = 0;   // after init: the listed inputs
  int32_t output_count = 0;  // after mode: the listed outputs
  int32_t minimum = 0, maximum = 0, preferred = 0, granularity = 0;
  KX_Asio::Buffer_Info buffers[2 * max_channels] = {};  // inputs first, then outputs
  KX_Asio::Callbacks callbacks{};
  KX_Chain_Item class_link{this};
  KX_Chain_Item instances_link{static_cast<KX_Rts*>(this)};

  static KX_Rts_Callback callback;
  static KX_Chain runtimes;
  static std::atomic<KX_Rts_Asio*> current_runtime;  // set by init; the buffer switches serve it
  static KX_Asio_Host* host;
  static KX_Asio::Driver_Info driver_info;

  // Stores the callback and creates one runtime per driver that `drivers` lists (the
  // installed drivers when null).
  KX_EXPORT static KX_error classInit(KX_Rts_Callback callback, KX_Asio_Host* drivers = nullptr);
  static void classExit();

  // The format word of an ASIO sample type, or 0 for a type the runtime does not use.
  static uint32_t format_of(int32_t type);

  explicit KX_Rts_Asio(const char* name);
  ~KX_Rts_Asio() override;

  KX_error init() override;
  KX_error exit() override;
  KX_error mode(Mode* m) override;
  KX_error free() override;

 private:
  static void buffer_switch(int32_t index, int32_t direct_process);
  static KX_Asio::Time* buffer_switch_time_info(KX_Asio::Time* time, int32_t index, int32_t direct_process);
  static void sample_rate_changed(double) {}
  static int32_t message(int32_t selector, int32_t value, void* message, double* option);

  KX_error failed(int line, const char* proc, const char* call);
  KX_error open_mode(Mode* m);
  void dispose_buffers();
  void release_driver();

  KX_Asio_Driver* driver_ = nullptr;
  int32_t driver_outputs_ = 0;  // the driver's outputs, at most 16
  int32_t descriptions_ = 0;
  bool buffers_created_ = false;
  static std::atomic<int32_t> switching_;  // buffer switches running now
};

// ASIO as the ASIO runtime uses it: our own declarations of the driver interface and its
// records, written from the documented ABI, and the seam that lists and loads drivers.
//
// A driver is a COM object whose interface is IUnknown followed by the ASIO calls, as C++
// virtual functions in declaration order. On 32-bit Windows the IUnknown calls are stdcall
// and the ASIO calls use the member-call convention (thiscall: `this` in ECX, the callee pops
// the arguments), which is what MinGW g++ uses for member functions too. The host's
// callbacks are plain C functions (cdecl). ASIO's `long` is 32 bits on every Windows target;
// its records are packed to 4 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32) && !defined(_WIN64)
#define KX_ASIO_STDCALL __stdcall
#else
#define KX_ASIO_STDCALL
#endif

namespace KX_Asio {

using Error = int32_t;
constexpr Error ok = 0;               // ASE_OK
constexpr Error success = 0x3f4847a0;  // ASE_SUCCESS, the answer of future() calls
constexpr Error not_present = -1000;
constexpr Error hw_malfunction = -999;
constexpr Error invalid_parameter = -998;
constexpr Error invalid_mode = -997;
constexpr Error no_clock = -995;
constexpr Error no_memory = -994;

// Sample types as the runtime knows them (little-endian only).
constexpr int32_t int16_lsb = 16, int24_lsb = 17, int32_lsb = 18, float32_lsb = 19, float64_lsb = 20,
                  int32_lsb16 = 24, int32_lsb18 = 25, int32_lsb20 = 26, int32_lsb24 = 27;

// Message selectors of the host callback.
constexpr int32_t selector_supported = 1, engine_version = 2, reset_request = 3, buffer_size_change = 4,
                  resync_request = 5, latencies_changed = 6, supports_time_info = 7, supports_time_code = 8,
                  supports_input_monitor = 10;

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};

#pragma pack(push, 4)
struct Driver_Info {
  int32_t asio_version;
  int32_t driver_version;
  char name[32];
  char error_message[124];
  void* sys_ref;
};

struct Channel_Info {
  int32_t channel;
  int32_t is_input;
  int32_t is_active;
  int32_t group;
  int32_t type;
  char name[32];  // not always terminated
};

struct Buffer_Info {
  int32_t is_input;
  int32_t channel;
  void* buffers[2];
};

struct Samples {  // 64-bit count as two 32-bit halves
  uint32_t hi;
  uint32_t lo;
};

struct Time_Info {
  double speed;
  Samples system_time;
  Samples sample_position;
  double sample_rate;
  uint32_t flags;
  char reserved[12];
};

struct Time_Code {
  double speed;
  Samples samples;
  uint32_t flags;
  char future[64];
};

struct Time {
  int32_t reserved[4];
  Time_Info info;
  Time_Code code;
};

struct Callbacks {
  void (*buffer_switch)(int32_t index, int32_t direct_process);
  void (*sample_rate_changed)(double rate);
  int32_t (*message)(int32_t selector, int32_t value, void* message, double* option);
  Time* (*buffer_switch_time_info)(Time* time, int32_t index, int32_t direct_process);
};
#pragma pack(pop)

static_assert(sizeof(Driver_Info) == 164 + sizeof(void*));
static_assert(sizeof(Channel_Info) == 52);
static_assert(sizeof(Buffer_Info) == 8 + 2 * sizeof(void*));
static_assert(offsetof(Buffer_Info, buffers) == 8);
static_assert(sizeof(Time_Info) == 48);
static_assert(sizeof(Time_Code) == 84);
static_assert(sizeof(Time) == 148);
static_assert(sizeof(Callbacks) == 4 * sizeof(void*));

// The driver's calls by their slot in its table of virtual functions. A driver not written
// in C++ lays its table out this way; the interface below must match it.
enum Slot {
  slot_query_interface, slot_add_ref, slot_release,
  slot_init, slot_get_driver_name, slot_get_driver_version, slot_get_error_message,
  slot_start, slot_stop, slot_get_channels, slot_get_latencies, slot_get_buffer_size,
  slot_can_sample_rate, slot_get_sample_rate, slot_set_sample_rate, slot_get_clock_sources,
  slot_set_clock_source, slot_get_sample_position, slot_get_channel_info, slot_create_buffers,
  slot_dispose_buffers, slot_control_panel, slot_future, slot_output_ready,
  slots
};
static_assert(slots == 24);

}  // namespace KX_Asio

// IASIO. No virtual destructor (it would add slots) and no overloads (MSVC would reorder
// them): the table is the 24 calls above, in that order.
class KX_Asio_Driver {
 public:
  virtual int32_t KX_ASIO_STDCALL QueryInterface(const KX_Asio::Guid& iid, void** object) = 0;
  virtual uint32_t KX_ASIO_STDCALL AddRef() = 0;
  virtual uint32_t KX_ASIO_STDCALL Release() = 0;
  virtual int32_t init(void* sys_handle) = 0;  // 1 on success
  virtual void getDriverName(char* name) = 0;  // 32 characters
  virtual int32_t getDriverVersion() = 0;
  virtual void getErrorMessage(char* text) = 0;  // 124 characters
  virtual KX_Asio::Error start() = 0;
  virtual KX_Asio::Error stop() = 0;
  virtual KX_Asio::Error getChannels(int32_t* inputs, int32_t* outputs) = 0;
  virtual KX_Asio::Error getLatencies(int32_t* input, int32_t* output) = 0;
  virtual KX_Asio::Error getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                                       int32_t* granularity) = 0;
  virtual KX_Asio::Error canSampleRate(double rate) = 0;
  virtual KX_Asio::Error getSampleRate(double* rate) = 0;
  virtual KX_Asio::Error setSampleRate(double rate) = 0;
  virtual KX_Asio::Error getClockSources(void* clocks, int32_t* count) = 0;
  virtual KX_Asio::Error setClockSource(int32_t reference) = 0;
  virtual KX_Asio::Error getSamplePosition(KX_Asio::Samples* position, KX_Asio::Samples* stamp) = 0;
  virtual KX_Asio::Error getChannelInfo(KX_Asio::Channel_Info* info) = 0;
  virtual KX_Asio::Error createBuffers(KX_Asio::Buffer_Info* infos, int32_t count, int32_t size,
                                       const KX_Asio::Callbacks* callbacks) = 0;
  virtual KX_Asio::Error disposeBuffers() = 0;
  virtual KX_Asio::Error controlPanel() = 0;
  virtual KX_Asio::Error future(int32_t selector, void* option) = 0;
  virtual KX_Asio::Error outputReady() = 0;

 protected:
  ~KX_Asio_Driver() = default;  // released, never deleted through the interface
};
static_assert(sizeof(KX_Asio_Driver) == sizeof(void*));

// The installed drivers and how one is loaded: the registry's SOFTWARE\ASIO and COM on
// Windows; elsewhere a list of simulated drivers (KX/Rts/Asio_Sim).
class KX_Asio_Host {
 public:
  virtual ~KX_Asio_Host() = default;
  // Reads the list of installed drivers; returns how many there are.
  virtual int32_t scan() = 0;
  // The name of driver `index` of the last scan, at most 31 characters; false past the end.
  virtual bool name(int32_t index, char (&name)[32]) = 0;
  // The driver of that name, created and holding one reference, or null.
  virtual KX_Asio_Driver* load(const char* name) = 0;

  static KX_Asio_Host* platform();
};

// The Windows multimedia wave interface as the wave runtime uses it: our own declarations of
// its records, flags and messages (32- and 64-bit layouts), and the seam through which the
// runtime reaches it. KX_Wave::platform() is the real interface on Windows (winmm) and the
// simulated device elsewhere (KX/Rts/Wave_Sim).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <semaphore>
#include <thread>

#if defined(_WIN32) && !defined(_WIN64)
#define KX_WAVE_CALLBACK __stdcall
#else
#define KX_WAVE_CALLBACK
#endif

class KX_Wave {
 public:
  using Result = uint32_t;  // MMRESULT
  using Handle = void*;     // HWAVEIN or HWAVEOUT
  // The callback function of a stream: handle, message, the instance value given to open,
  // and for data messages the returned header as the first parameter.
  using Proc = void(KX_WAVE_CALLBACK*)(Handle, uint32_t message, uintptr_t instance, uintptr_t p1, uintptr_t p2);

  static constexpr Result ok = 0;
  static constexpr Result error = 1;             // MMSYSERR_ERROR
  static constexpr Result invalid_handle = 5;    // MMSYSERR_INVALHANDLE
  static constexpr Result invalid_param = 11;    // MMSYSERR_INVALPARAM
  static constexpr Result bad_format = 32;       // WAVERR_BADFORMAT
  static constexpr Result still_playing = 33;    // WAVERR_STILLPLAYING
  static constexpr Result unprepared = 34;       // WAVERR_UNPREPARED

  // Header flags (WHDR_*).
  static constexpr uint32_t done = 0x01;
  static constexpr uint32_t prepared = 0x02;
  static constexpr uint32_t begin_loop = 0x04;
  static constexpr uint32_t end_loop = 0x08;
  static constexpr uint32_t in_queue = 0x10;

  // Open flags.
  static constexpr uint32_t format_query = 0x0001;     // WAVE_FORMAT_QUERY
  static constexpr uint32_t mapped = 0x0004;           // WAVE_MAPPED
  static constexpr uint32_t format_direct = 0x0008;    // WAVE_FORMAT_DIRECT
  static constexpr uint32_t callback_function = 0x00030000;

  // Callback messages (WOM_*, WIM_*).
  static constexpr uint32_t wom_open = 0x3BB;
  static constexpr uint32_t wom_close = 0x3BC;
  static constexpr uint32_t wom_done = 0x3BD;
  static constexpr uint32_t wim_open = 0x3BE;
  static constexpr uint32_t wim_close = 0x3BF;
  static constexpr uint32_t wim_data = 0x3C0;

  static constexpr uint16_t format_pcm = 1;  // WAVE_FORMAT_PCM

#pragma pack(push, 1)
  struct Format {  // WAVEFORMATEX
    uint16_t tag;
    uint16_t channels;
    uint32_t rate;
    uint32_t bytes_per_second;
    uint16_t block_align;
    uint16_t bits;
    uint16_t extra;  // cbSize, 0 for PCM
  };
#pragma pack(pop)

  struct Header {  // WAVEHDR
    char* data;
    uint32_t length;
    uint32_t recorded;
    uintptr_t user;
    uint32_t flags;
    uint32_t loops;
    Header* next;
    uintptr_t reserved;
  };

  virtual ~KX_Wave() = default;

  virtual Result in_open(Handle* h, uint32_t device, const Format* f, Proc proc, uintptr_t instance,
                         uint32_t flags) = 0;
  virtual Result in_close(Handle h) = 0;
  virtual Result in_prepare(Handle h, Header* header) = 0;
  virtual Result in_unprepare(Handle h, Header* header) = 0;
  virtual Result in_add(Handle h, Header* header) = 0;
  virtual Result in_start(Handle h) = 0;
  virtual Result in_stop(Handle h) = 0;
  virtual Result in_reset(Handle h) = 0;
  virtual Result out_open(Handle* h, uint32_t device, const Format* f, Proc proc, uintptr_t instance,
                          uint32_t flags) = 0;
  virtual Result out_close(Handle h) = 0;
  virtual Result out_prepare(Handle h, Header* header) = 0;
  virtual Result out_unprepare(Handle h, Header* header) = 0;
  virtual Result out_write(Handle h, Header* header) = 0;
  virtual Result out_reset(Handle h) = 0;

  // The runtime's waits; a simulation may run them on a clock of its own.
  virtual void sleep(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  virtual bool wait(std::binary_semaphore& signal, int32_t ms) {
    return signal.try_acquire_for(std::chrono::milliseconds(ms));
  }

  static KX_Wave* platform();
};

static_assert(sizeof(KX_Wave::Format) == 18);
static_assert(sizeof(KX_Wave::Header) == (sizeof(void*) == 4 ? 32 : 48));
static_assert(offsetof(KX_Wave::Header, flags) == (sizeof(void*) == 4 ? 16 : 24));
static_assert(offsetof(KX_Wave::Header, next) == (sizeof(void*) == 4 ? 24 : 32));

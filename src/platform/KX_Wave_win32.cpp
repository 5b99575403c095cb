// The real wave interface: winmm's functions, declared here from their documented ABI
// (stdcall; handles, DWORD_PTR and pointers are pointer-sized, UINT and DWORD 32 bits).
#include "KX_Wave.h"

namespace {

using Format = KX_Wave::Format;
using Header = KX_Wave::Header;
using Result = KX_Wave::Result;

}  // namespace

extern "C" {
// These imports bind by name to winmm's exports, so each signature has to match the ABI by hand:
// the compiler can't check it. The callback travels as a pointer-sized integer, and unsigned long
// is 32 bits on Windows in 64-bit builds too, which makes it fit a DWORD.
__declspec(dllimport) Result __stdcall waveInOpen(void** h, unsigned id, const Format* f, uintptr_t callback,
                                                  uintptr_t instance, unsigned long flags);
__declspec(dllimport) Result __stdcall waveInClose(void* h);
// The size argument tells winmm which header layout the caller uses, so Header has to keep the
// exact field order and size of WAVEHDR.
__declspec(dllimport) Result __stdcall waveInPrepareHeader(void* h, Header* header, unsigned size);
__declspec(dllimport) Result __stdcall waveInUnprepareHeader(void* h, Header* header, unsigned size);
__declspec(dllimport) Result __stdcall waveInAddBuffer(void* h, Header* header, unsigned size);
__declspec(dllimport) Result __stdcall waveInStart(void* h);
__declspec(dllimport) Result __stdcall waveInStop(void* h);
__declspec(dllimport) Result __stdcall waveInReset(void* h);
__declspec(dllimport) Result __stdcall waveOutOpen(void** h, unsigned id, const Format* f, uintptr_t callback,
                                                   uintptr_t instance, unsigned long flags);
__declspec(dllimport) Result __stdcall waveOutClose(void* h);
__declspec(dllimport) Result __stdcall waveOutPrepareHeader(void* h, Header* header, unsigned size);
__declspec(dllimport) Result __stdcall waveOutUnprepareHeader(void* h, Header* header, unsigned size);
__declspec(dllimport) Result __stdcall waveOutWrite(void* h, Header* header, unsigned size);
__declspec(dllimport) Result __stdcall waveOutReset(void* h);
}

namespace {

// Forwards each call of the seam to its winmm function and returns the result code unchanged, so
// callers can compare it with the constants in KX_Wave. It holds no state and takes no lock.
class Winmm final : public KX_Wave {
 public:
  Result in_open(Handle* h, uint32_t device, const Format* f, Proc proc, uintptr_t instance,
                 uint32_t flags) override {
    // The integer is taken as a function pointer only if flags contains callback_function. Nothing
    // is added here, so the caller has to pass that flag together with proc.
    return waveInOpen(h, device, f, reinterpret_cast<uintptr_t>(proc), instance, flags);
  }
  Result in_close(Handle h) override { return waveInClose(h); }
  // The size is 32 bytes in a 32-bit build and 48 in a 64-bit one, as the static_asserts in the
  // header check.
  Result in_prepare(Handle h, Header* header) override { return waveInPrepareHeader(h, header, sizeof *header); }
  Result in_unprepare(Handle h, Header* header) override {
    return waveInUnprepareHeader(h, header, sizeof *header);
  }
  Result in_add(Handle h, Header* header) override { return waveInAddBuffer(h, header, sizeof *header); }
  Result in_start(Handle h) override { return waveInStart(h); }
  Result in_stop(Handle h) override { return waveInStop(h); }
  Result in_reset(Handle h) override { return waveInReset(h); }
  Result out_open(Handle* h, uint32_t device, const Format* f, Proc proc, uintptr_t instance,
                  uint32_t flags) override {
    return waveOutOpen(h, device, f, reinterpret_cast<uintptr_t>(proc), instance, flags);
  }
  // Winmm refuses to close with still_playing while blocks are queued, so a busy stream needs
  // out_reset first.
  Result out_close(Handle h) override { return waveOutClose(h); }
  Result out_prepare(Handle h, Header* header) override {
    return waveOutPrepareHeader(h, header, sizeof *header);
  }
  Result out_unprepare(Handle h, Header* header) override {
    return waveOutUnprepareHeader(h, header, sizeof *header);
  }
  Result out_write(Handle h, Header* header) override { return waveOutWrite(h, header, sizeof *header); }
  Result out_reset(Handle h) override { return waveOutReset(h); }
};

}  // namespace

// The object is built on the first call and shared by all callers, who must not delete it.
KX_Wave* KX_Wave::platform() {
  static Winmm winmm;
  return &winmm;
}

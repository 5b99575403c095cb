// A test ASIO driver: an in-process COM server whose object is laid out the way a driver of
// any compiler lays it out, a table of 24 calls in slot order (IUnknown's stdcall, the
// driver's own thiscall), so that the runtime's C++ view of the interface is checked
// against it. Once started, its own thread calls the host's buffer switch every buffer:
// before each switch it reads the input buffers from the file named by the environment
// variable TESSEL_TEST_ASIO_INPUT (each input buffer in turn, silence after the end), after
// it appends the output buffers to TESSEL_TEST_ASIO_OUTPUT. It uses the time-information
// switch when the host says it supports it, unless TESSEL_TEST_ASIO_SWITCH is "plain".
//
// Channels: inputs and outputs "1" to "9" carry the nine little-endian sample types in the
// order 16, 17, 18, 19, 20, 24, 25, 26, 27; channel "10" is big-endian 32-bit (type 2).
// Rates 44100, 48000 and 96000 Hz; buffer sizes 64 to 1024, preferred 256.
#include <windows.h>
#include <objbase.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KX_Asio.h"
#include "asio_driver.h"

// A host reaches the driver through DllGetClassObject, the factory and CreateInstance, which hands
// out a Driver whose first member points at a table of free functions taking that Driver as their
// first argument. The host then calls create_buffers, start, stop and dispose_buffers in that
// order. Between start and stop, the thread in run moves data from the input file to the host's
// callback and on to the output file, using the buffers held in the Driver. The last functions
// write and delete the registry entries by which the DLL is found.
#define KX_THISCALL __attribute__((thiscall))

namespace {

using namespace KX_Asio;

// Indexed by channel number from 0. get_channel_info and create_buffers both read it, so the type
// reported and the bytes allocated agree: channel 1 is "In 2", 24-bit, 3 bytes a sample.
constexpr int32_t channel_types[] = {int16_lsb,   int24_lsb,   int32_lsb,   float32_lsb, float64_lsb,
                                     int32_lsb16, int32_lsb18, int32_lsb20, int32_lsb24, 2};
constexpr int32_t channel_count = sizeof channel_types / sizeof channel_types[0];
constexpr double rates[] = {44100, 48000, 96000};

// Live Driver objects, raised in CreateInstance and lowered by the last release; DllCanUnloadNow
// refuses while it is not zero.
std::atomic<long> g_objects{0};

// Types not named here take 4 bytes, which covers float32_lsb, the int32 variants and the
// big-endian type 2.
int32_t sample_bytes(int32_t type) {
  return type == int16_lsb ? 2 : type == int24_lsb ? 3 : type == float64_lsb ? 8 : 4;
}

struct Buffer {
  bool input;
  int32_t type;
  // The host holds raw pointers into both halves, so neither may be resized between create_buffers
  // and dispose_buffers.
  std::vector<char> halves[2];
};

struct Driver {
  // Must stay the first member, and Driver must have no virtual functions: a COM caller takes the
  // first pointer in the object as its function table.
  const void* const* table;
  std::atomic<long> references{1};
  double rate = 48000;
  int32_t size = 0;
  // Not empty means that buffers are created; start, create_buffers and dispose_buffers test this
  // as their state.
  std::vector<Buffer> buffers;
  Callbacks callbacks{};
  std::thread thread;
  // Set by stop or release on the caller's thread and read by run on its own, hence atomic.
  std::atomic<bool> quit{false};
  bool running = false;
};

// False for a variable that is unset, empty or too long: the call then returns 0, or the size it
// would need, which is above MAX_PATH.
bool environment(const char* name, char (&value)[MAX_PATH]) {
  const DWORD n = GetEnvironmentVariableA(name, value, MAX_PATH);
  return n > 0 && n < MAX_PATH;
}

void run(Driver* d) {
  char path[MAX_PATH];
  FILE* in = environment("TESSEL_TEST_ASIO_INPUT", path) ? std::fopen(path, "rb") : nullptr;
  // Opened for appending, so a second start adds to what the first one wrote.
  FILE* out = environment("TESSEL_TEST_ASIO_OUTPUT", path) ? std::fopen(path, "ab") : nullptr;
  const bool plain = environment("TESSEL_TEST_ASIO_SWITCH", path) && !std::strcmp(path, "plain");
  // The host is asked first whether it knows the selector and then the selector itself; both
  // answers must be 1. With "plain" it is not asked at all.
  const bool time_info = !plain && d->callbacks.message(selector_supported, supports_time_info, nullptr, nullptr) == 1 &&
                         d->callbacks.message(supports_time_info, 0, nullptr, nullptr) == 1;
  LARGE_INTEGER frequency, start, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  uint64_t position = 0;
  // The halves alternate 0, 1, 0. Reading, the switch and writing use the same half in turn on
  // this one thread, and quit is looked at only between buffers, so a switch under way still has
  // its output written.
  for (int32_t half = 0; !d->quit.load(); half ^= 1) {
    for (Buffer& b : d->buffers) {
      if (!b.input) continue;
      std::vector<char>& data = b.halves[half];
      const size_t got = in ? std::fread(data.data(), 1, data.size(), in) : 0;
      // Clears what a short read left, or the whole half when there is no input file, so old
      // samples do not come round again.
      std::memset(data.data() + got, 0, data.size() - got);
    }
    if (time_info) {
      Time time{};
      time.info.speed = 1.0;
      time.info.sample_rate = d->rate;
      // The 64-bit frame count goes in as its high and low 32 bits: frame 256 is {0, 256}.
      time.info.sample_position = {static_cast<uint32_t>(position >> 32), static_cast<uint32_t>(position)};
      time.info.flags = 0x7;  // system time, sample position and rate valid
      d->callbacks.buffer_switch_time_info(&time, half, 0);
    } else {
      d->callbacks.buffer_switch(half, 0);
    }
    for (Buffer& b : d->buffers)
      if (!b.input && out) std::fwrite(b.halves[half].data(), 1, b.halves[half].size(), out);
    // Due times are counted from the start, not from the last wake-up, so a late wake-up does not
    // add up. At 48000 Hz with 256 frames the first wait ends at 5.33 ms and the 375th at 2 s.
    position += static_cast<uint64_t>(d->size);
    // Sleep to the next buffer's time on the performance counter.
    const double due = position / d->rate;
    for (;;) {
      QueryPerformanceCounter(&now);
      const double ahead = due - double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
      if (ahead <= 0 || d->quit.load()) break;
      // Sleeps a millisecond while more than 2 ms remain, then only yields, to end close to the
      // due time. When the loop is late it does not get here and the next buffer follows at once.
      Sleep(ahead > 0.002 ? 1 : 0);
    }
  }
  if (in) std::fclose(in);
  if (out) std::fclose(out);
}

HRESULT __stdcall query_interface(Driver* d, REFIID iid, void** object);
ULONG __stdcall add_ref(Driver* d) { return static_cast<ULONG>(++d->references); }
// The last release joins the thread before deleting, because run still uses the Driver. It must
// not come from inside a buffer switch: a thread cannot join itself.
ULONG __stdcall release(Driver* d) {
  const long left = --d->references;
  if (left == 0) {
    d->quit = true;
    if (d->thread.joinable()) d->thread.join();
    delete d;
    --g_objects;
  }
  return static_cast<ULONG>(left);
}

int32_t KX_THISCALL init(Driver*, void*) { return 1; }
void KX_THISCALL get_driver_name(Driver*, char* name) { std::strcpy(name, "Tessel Test ASIO"); }
int32_t KX_THISCALL get_driver_version(Driver*) { return 1; }
void KX_THISCALL get_error_message(Driver*, char* text) { std::strcpy(text, "No error"); }

// Needs a create_buffers with at least one channel before it. A second start while running returns
// ok and makes no second thread.
Error KX_THISCALL start(Driver* d) {
  if (d->buffers.empty()) return not_present;
  if (d->running) return ok;
  // An earlier stop leaves quit set; without this reset the new thread would leave its loop at
  // once.
  d->quit = false;
  d->thread = std::thread(run, d);
  d->running = true;
  return ok;
}

Error KX_THISCALL stop(Driver* d) {
  d->quit = true;
  // Once the join returns, no further switch is called and both files are closed. Without a
  // started thread there is nothing to join, and stop still returns ok.
  if (d->thread.joinable()) d->thread.join();
  d->running = false;
  return ok;
}

Error KX_THISCALL get_channels(Driver*, int32_t* inputs, int32_t* outputs) {
  *inputs = *outputs = channel_count;
  return ok;
}

// One buffer each way. Until the first create_buffers the size is 0 and the preferred 256 is given
// instead.
Error KX_THISCALL get_latencies(Driver* d, int32_t* input, int32_t* output) {
  *input = *output = d->size ? d->size : 256;
  return ok;
}

// In ASIO a granularity of -1 means sizes in powers of two, here 64, 128, 256, 512 and 1024.
Error KX_THISCALL get_buffer_size(Driver*, int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) {
  *minimum = 64;
  *maximum = 1024;
  *preferred = 256;
  *granularity = -1;
  return ok;
}

// Comparing doubles for equality works because these whole numbers are held exactly.
Error KX_THISCALL can_sample_rate(Driver*, double rate) {
  for (double r : rates)
    if (r == rate) return ok;
  return no_clock;
}

Error KX_THISCALL get_sample_rate(Driver* d, double* rate) {
  *rate = d->rate;
  return ok;
}

Error KX_THISCALL set_sample_rate(Driver* d, double rate) {
  if (can_sample_rate(d, rate) != ok) return no_clock;
  d->rate = rate;
  return ok;
}

Error KX_THISCALL get_clock_sources(Driver*, void*, int32_t* count) {
  *count = 0;
  return ok;
}

Error KX_THISCALL set_clock_source(Driver*, int32_t) { return ok; }
Error KX_THISCALL get_sample_position(Driver*, Samples*, Samples*) { return not_present; }

// The host fills in channel and is_input; the rest is filled in here. Names count from 1, so input
// channel 0 is "In 1".
Error KX_THISCALL get_channel_info(Driver* d, Channel_Info* info) {
  if (info->channel < 0 || info->channel >= channel_count) return invalid_parameter;
  info->type = channel_types[info->channel];
  info->is_active = !d->buffers.empty();
  info->group = 0;
  std::snprintf(info->name, sizeof info->name, "%s %d", info->is_input ? "In" : "Out", info->channel + 1);
  return ok;
}

// Everything is checked before anything changes, so a refused call leaves the driver as it was. A
// count of 0 is accepted, but start then answers not_present.
Error KX_THISCALL create_buffers(Driver* d, Buffer_Info* infos, int32_t count, int32_t size, const Callbacks* callbacks) {
  if (!d->buffers.empty() || d->running) return invalid_mode;
  if (size < 64 || size > 1024 || count < 0 || !callbacks) return invalid_mode;
  for (int32_t i = 0; i < count; ++i)
    if (infos[i].channel < 0 || infos[i].channel >= channel_count) return invalid_parameter;
  // Resized once, before pointers are handed out, so the Buffer objects stay put while the host
  // uses them.
  d->buffers.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    Buffer& b = d->buffers[i];
    b.input = infos[i].is_input != 0;
    b.type = channel_types[infos[i].channel];
    for (int h = 0; h < 2; ++h) {
      // Size is in frames: 256 frames of 24-bit samples make 768 bytes in each half.
      b.halves[h].assign(static_cast<size_t>(size) * sample_bytes(b.type), 0);
      infos[i].buffers[h] = b.halves[h].data();
    }
  }
  d->size = size;
  // Copied, so run does not depend on the host's structure staying alive.
  d->callbacks = *callbacks;
  return ok;
}

Error KX_THISCALL dispose_buffers(Driver* d) {
  // Refused while running, since run reads and writes the halves; clearing also ends the pointers
  // the host was given.
  if (d->running || d->buffers.empty()) return invalid_mode;
  d->buffers.clear();
  return ok;
}

Error KX_THISCALL control_panel(Driver*) { return ok; }
Error KX_THISCALL future(Driver*, int32_t, void*) { return invalid_parameter; }
Error KX_THISCALL output_ready(Driver*) { return not_present; }

const void* const* driver_table() {
  static const void* table[slots];
  // The initializer of a function's static runs once, even with several threads, so the table is
  // complete before it is returned. All Drivers share it.
  static const bool filled = [] {
    table[slot_query_interface] = reinterpret_cast<const void*>(&query_interface);
    table[slot_add_ref] = reinterpret_cast<const void*>(&add_ref);
    table[slot_release] = reinterpret_cast<const void*>(&release);
    table[slot_init] = reinterpret_cast<const void*>(&init);
    table[slot_get_driver_name] = reinterpret_cast<const void*>(&get_driver_name);
    table[slot_get_driver_version] = reinterpret_cast<const void*>(&get_driver_version);
    table[slot_get_error_message] = reinterpret_cast<const void*>(&get_error_message);
    table[slot_start] = reinterpret_cast<const void*>(&start);
    table[slot_stop] = reinterpret_cast<const void*>(&stop);
    table[slot_get_channels] = reinterpret_cast<const void*>(&get_channels);
    table[slot_get_latencies] = reinterpret_cast<const void*>(&get_latencies);
    table[slot_get_buffer_size] = reinterpret_cast<const void*>(&get_buffer_size);
    table[slot_can_sample_rate] = reinterpret_cast<const void*>(&can_sample_rate);
    table[slot_get_sample_rate] = reinterpret_cast<const void*>(&get_sample_rate);
    table[slot_set_sample_rate] = reinterpret_cast<const void*>(&set_sample_rate);
    table[slot_get_clock_sources] = reinterpret_cast<const void*>(&get_clock_sources);
    table[slot_set_clock_source] = reinterpret_cast<const void*>(&set_clock_source);
    table[slot_get_sample_position] = reinterpret_cast<const void*>(&get_sample_position);
    table[slot_get_channel_info] = reinterpret_cast<const void*>(&get_channel_info);
    table[slot_create_buffers] = reinterpret_cast<const void*>(&create_buffers);
    table[slot_dispose_buffers] = reinterpret_cast<const void*>(&dispose_buffers);
    table[slot_control_panel] = reinterpret_cast<const void*>(&control_panel);
    table[slot_future] = reinterpret_cast<const void*>(&future);
    table[slot_output_ready] = reinterpret_cast<const void*>(&output_ready);
    return true;
  }();
  (void)filled;
  return table;
}

const CLSID driver_clsid = TESSEL_TEST_ASIO_CLSID_INIT;

HRESULT __stdcall query_interface(Driver* d, REFIID iid, void** object) {
  // ASIO hosts ask for the driver with its class id as the interface id, so that id is accepted
  // beside IUnknown.
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, driver_clsid)) {
    *object = d;
    add_ref(d);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IClassFactory)) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // static: never freed
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* d = new Driver;
    d->table = driver_table();
    ++g_objects;
    // The new Driver starts with one reference and this adds a second; the release below leaves
    // one. For an unknown interface nothing is added, so that release deletes the object and
    // restores g_objects.
    const HRESULT result = query_interface(d, iid, object);
    release(d);  // the interface asked for holds the only reference
    return result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!IsEqualGUID(clsid, driver_clsid)) {
    *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return g_factory.QueryInterface(iid, object);
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllCanUnloadNow() { return g_objects.load() ? S_FALSE : S_OK; }

namespace {

constexpr const char* class_key = "CLSID\\" TESSEL_TEST_ASIO_CLSID_TEXT;
constexpr const char* driver_key = "SOFTWARE\\ASIO\\" TESSEL_TEST_ASIO_NAME;

// Creates the key if it is not there. A null name sets the key's default value, and the length
// includes the terminating zero.
bool set_value(HKEY root, const char* path, const char* name, const char* value) {
  HKEY key;
  if (RegCreateKeyExA(root, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) return false;
  const bool set = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                                  static_cast<DWORD>(std::strlen(value) + 1)) == ERROR_SUCCESS;
  RegCloseKey(key);
  return set;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT __stdcall DllRegisterServer() {
  char module[MAX_PATH];
  HMODULE self = nullptr;
  // Finds the DLL by an address inside it, as a null module name would give the program that
  // loaded it. The reference count is left unchanged, so there is nothing to free.
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&DllRegisterServer), &self);
  if (!GetModuleFileNameA(self, module, MAX_PATH)) return E_FAIL;
  const std::string server = std::string(class_key) + "\\InprocServer32";
  // Stops at the first value that fails; those already written stay until DllUnregisterServer.
  const bool done = set_value(HKEY_CLASSES_ROOT, class_key, nullptr, TESSEL_TEST_ASIO_NAME) &&
                    set_value(HKEY_CLASSES_ROOT, server.c_str(), nullptr, module) &&
                    set_value(HKEY_CLASSES_ROOT, server.c_str(), "ThreadingModel", "Apartment") &&
                    set_value(HKEY_LOCAL_MACHINE, driver_key, "CLSID", TESSEL_TEST_ASIO_CLSID_TEXT) &&
                    set_value(HKEY_LOCAL_MACHINE, driver_key, "Description", TESSEL_TEST_ASIO_NAME);
  return done ? S_OK : E_FAIL;
}

extern "C" __declspec(dllexport) HRESULT __stdcall DllUnregisterServer() {
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, driver_key);
  // The subkey goes before its parent, because RegDeleteKeyA does not delete a key that has
  // subkeys. Results are not looked at, so keys already gone do no harm.
  RegDeleteKeyA(HKEY_CLASSES_ROOT, (std::string(class_key) + "\\InprocServer32").c_str());
  RegDeleteKeyA(HKEY_CLASSES_ROOT, class_key);
  return S_OK;
}

/*
 * Plays the part of an ASIO driver in memory and records how the host treats it. Nearly every
 * driver call first goes through begin(), which counts it and decides whether it has to fail. The
 * working order is createBuffers, start, stop, disposeBuffers; between start and stop a thread
 * running clock() fills the input halves and calls the host back. mutex_ guards the buffers, the
 * violation log and the failure window, while the counters and run flags are atomics. The host
 * class at the end finds such drivers by name.
 */
#include "sim/KX_Asio_Sim.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr int32_t no_interface = static_cast<int32_t>(0x80004002u);  // E_NOINTERFACE

}  // namespace

KX_Asio_Sim::KX_Asio_Sim(Config config) : config_(std::move(config)) {}

// The clock thread uses the members of this object, so it has to end before they are destroyed.
KX_Asio_Sim::~KX_Asio_Sim() {
  quit_ = true;
  if (thread_.joinable()) thread_.join();
}

// The window is half open. With 10 calls made so far, fail_call(1, 2) sets 11 to 13, so calls 11
// and 12 fail and 13 works again. A new window replaces the previous one.
void KX_Asio_Sim::fail_call(int32_t n, int32_t times) {
  std::lock_guard lock(mutex_);
  fail_from_ = calls_.load() + n;
  fail_to_ = fail_from_ + times;
}

int32_t KX_Asio_Sim::violations() const {
  std::lock_guard lock(mutex_);
  return static_cast<int32_t>(violations_.size());
}

std::vector<std::string> KX_Asio_Sim::violation_log() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

bool KX_Asio_Sim::has_buffers() const {
  std::lock_guard lock(mutex_);
  return !buffers_.empty();
}

// The pointer outlives the lock. It stays valid across disposeBuffers, because moving the vectors
// leaves their bytes in place, until a later set is disposed in turn. The clock may still write to
// the half while the driver runs.
const unsigned char* KX_Asio_Sim::last_buffer(int32_t description) const {
  std::lock_guard lock(mutex_);
  const std::vector<Buffer>& set = buffers_.empty() ? disposed_ : buffers_;
  if (description < 0 || description >= static_cast<int32_t>(set.size())) return nullptr;
  return set[description].halves[last_half_.load()].data();
}

int32_t KX_Asio_Sim::sample_bytes(int32_t type) {
  switch (type) {
    case KX_Asio::int16_lsb: return 2;
    case KX_Asio::int24_lsb: return 3;
    case KX_Asio::float64_lsb: return 8;
    default: return 4;
  }
}

// Takes mutex_ itself, and the mutex is not recursive, so callers must not hold it.
void KX_Asio_Sim::violate(const std::string& what) {
  std::lock_guard lock(mutex_);
  violations_.push_back(what);
}

// Has to be called without mutex_ held. A call on an unreferenced driver is logged but doesn't
// fail for that reason; only the window set by fail_call makes it return false.
bool KX_Asio_Sim::begin() {
  const int32_t n = ++calls_;
  if (references_.load() <= 0) violate("call on a driver that is not loaded");
  std::lock_guard lock(mutex_);
  return !(n >= fail_from_ && n < fail_to_);
}

int32_t KX_Asio_Sim::QueryInterface(const KX_Asio::Guid&, void** object) {
  *object = nullptr;
  return no_interface;
}

uint32_t KX_Asio_Sim::AddRef() { return static_cast<uint32_t>(++references_); }

// Reaching zero destroys nothing: the object belongs to whoever made it and can be loaded again. A
// surplus release is logged and leaves the count at zero.
uint32_t KX_Asio_Sim::Release() {
  if (references_.load() <= 0) {
    violate("released more often than referenced");
    return 0;
  }
  return static_cast<uint32_t>(--references_);
}

int32_t KX_Asio_Sim::init(void*) { return begin() ? 1 : 0; }

void KX_Asio_Sim::getDriverName(char* name) { std::strcpy(name, "Simulated ASIO"); }

void KX_Asio_Sim::getErrorMessage(char* text) { std::strcpy(text, "Simulated failure"); }

KX_Asio::Error KX_Asio_Sim::start() {
  if (!begin()) return KX_Asio::hw_malfunction;
  if (!has_buffers()) return KX_Asio::not_present;
  // A second start must not reach the assignment below, since assigning to a std::thread that is
  // still joinable ends the program.
  if (running_) return KX_Asio::ok;
  running_ = true;
  // Cleared before the thread exists; a flag left from the last stop would end clock() at once.
  quit_ = false;
  thread_ = std::thread([this] { clock(); });
  return KX_Asio::ok;
}

// Joins the clock thread, so it must not be called from a buffer switch. Once it returns ok, no
// further switch comes.
KX_Asio::Error KX_Asio_Sim::stop() {
  if (!begin()) return KX_Asio::hw_malfunction;  // and keeps running
  quit_ = true;
  if (thread_.joinable()) thread_.join();
  running_ = false;
  return KX_Asio::ok;
}

// Claimed counts may exceed the lists. With two inputs and a claim of 4, getChannelInfo still
// refuses channels 2 and 3.
KX_Asio::Error KX_Asio_Sim::getChannels(int32_t* inputs, int32_t* outputs) {
  if (!begin()) return KX_Asio::not_present;
  *inputs = config_.claimed_inputs.value_or(static_cast<int32_t>(config_.inputs.size()));
  *outputs = config_.claimed_outputs.value_or(static_cast<int32_t>(config_.outputs.size()));
  return KX_Asio::ok;
}

KX_Asio::Error KX_Asio_Sim::getLatencies(int32_t* input, int32_t* output) {
  if (!begin()) return KX_Asio::not_present;
  *input = *output = config_.preferred;
  return KX_Asio::ok;
}

KX_Asio::Error KX_Asio_Sim::getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                                          int32_t* granularity) {
  if (!begin()) return KX_Asio::not_present;
  *minimum = config_.minimum;
  *maximum = config_.maximum;
  *preferred = config_.preferred;
  *granularity = config_.granularity;
  return KX_Asio::ok;
}

KX_Asio::Error KX_Asio_Sim::canSampleRate(double rate) {
  if (!begin()) return KX_Asio::no_clock;
  // Rates are compared exactly, so 44100.5 is refused when 44100 is listed.
  return std::count(config_.rates.begin(), config_.rates.end(), rate) ? KX_Asio::ok : KX_Asio::no_clock;
}

KX_Asio::Error KX_Asio_Sim::getSampleRate(double* rate) {
  if (!begin()) return KX_Asio::no_clock;
  *rate = rate_;
  return KX_Asio::ok;
}

KX_Asio::Error KX_Asio_Sim::setSampleRate(double rate) {
  if (!begin() || !std::count(config_.rates.begin(), config_.rates.end(), rate)) return KX_Asio::no_clock;
  // A running clock reads the new rate when it computes its next period.
  rate_ = rate;
  return KX_Asio::ok;
}

KX_Asio::Error KX_Asio_Sim::getClockSources(void*, int32_t* count) {
  if (!begin()) return KX_Asio::not_present;
  *count = 0;
  return KX_Asio::ok;
}

KX_Asio::Error KX_Asio_Sim::setClockSource(int32_t) { return begin() ? KX_Asio::ok : KX_Asio::not_present; }

KX_Asio::Error KX_Asio_Sim::getSamplePosition(KX_Asio::Samples*, KX_Asio::Samples*) {
  // Called only for the count and the check of references; its result makes no difference here.
  begin();
  return KX_Asio::not_present;
}

KX_Asio::Error KX_Asio_Sim::getChannelInfo(KX_Asio::Channel_Info* info) {
  if (!begin()) return KX_Asio::not_present;
  const auto& list = info->is_input ? config_.inputs : config_.outputs;
  if (info->channel < 0 || info->channel >= static_cast<int32_t>(list.size())) return KX_Asio::invalid_parameter;
  const Channel& c = list[info->channel];
  info->type = c.type;
  info->group = 0;
  // Tells whether a buffer set exists at all, not whether this channel has a place in it.
  info->is_active = has_buffers();
  std::memset(info->name, 0, sizeof info->name);
  std::memcpy(info->name, c.name.data(), std::min(c.name.size(), sizeof info->name));
  return KX_Asio::ok;
}

KX_Asio::Error KX_Asio_Sim::createBuffers(KX_Asio::Buffer_Info* infos, int32_t count, int32_t size,
                                          const KX_Asio::Callbacks* callbacks) {
  if (!begin()) return KX_Asio::no_memory;
  // Checked before the lock is taken, because violate() locks mutex_ itself.
  if (running_) violate("buffers created while running");
  std::lock_guard lock(mutex_);
  if (!buffers_.empty()) return KX_Asio::invalid_mode;  // as many drivers do: dispose first
  if (size < config_.minimum || size > config_.maximum || !callbacks || count < 0) return KX_Asio::invalid_mode;
  // Built aside first, so that a bad channel leaves both buffers_ and the caller's infos
  // untouched.
  std::vector<Buffer> made;
  for (int32_t i = 0; i < count; ++i) {
    const auto& list = infos[i].is_input ? config_.inputs : config_.outputs;
    if (infos[i].channel < 0 || infos[i].channel >= static_cast<int32_t>(list.size()))
      return KX_Asio::invalid_parameter;
    const int32_t type = list[infos[i].channel].type;
    Buffer b{infos[i].is_input != 0, type, {}};
    // For example, 256 frames of int24_lsb give 768 zeroed bytes in each half.
    for (auto& half : b.halves) half.assign(static_cast<size_t>(size) * sample_bytes(type), 0);
    made.push_back(std::move(b));
  }
  buffers_ = std::move(made);
  for (int32_t i = 0; i < count; ++i)
    for (int h = 0; h < 2; ++h) infos[i].buffers[h] = buffers_[i].halves[h].data();
  callbacks_ = *callbacks;
  size_ = size;
  return KX_Asio::ok;
}

KX_Asio::Error KX_Asio_Sim::disposeBuffers() {
  if (!begin()) return KX_Asio::invalid_mode;
  if (running_) {
    violate("buffers disposed while running");
    return KX_Asio::invalid_mode;
  }
  std::lock_guard lock(mutex_);
  if (buffers_.empty()) return KX_Asio::invalid_mode;
  disposed_ = std::move(buffers_);
  // has_buffers and createBuffers take an empty vector to mean no buffers, so the moved-from one
  // is emptied explicitly.
  buffers_.clear();
  return KX_Asio::ok;
}

KX_Asio::Error KX_Asio_Sim::controlPanel() { return begin() ? KX_Asio::ok : KX_Asio::not_present; }

KX_Asio::Error KX_Asio_Sim::future(int32_t, void*) {
  begin();
  return KX_Asio::invalid_parameter;
}

KX_Asio::Error KX_Asio_Sim::outputReady() {
  begin();
  return KX_Asio::not_present;
}

// The driver's thread: one buffer switch every buffer, the two halves in turn.
void KX_Asio_Sim::clock() {
  using Clock = std::chrono::steady_clock;
  auto next = Clock::now();
  for (int32_t half = 0; !quit_.load(); half ^= 1) {
    // The deadline advances from the previous one, not from the present time, so a slow callback
    // causes no lasting drift. 256 frames at 48000 give 5.33 ms, or 2.67 ms at speed 2. Until a
    // rate is set, 48000 is assumed.
    next += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(size_ / (rate_.load() > 0 ? rate_.load() : 48000.0) / speed.load()));
    std::this_thread::sleep_until(next);
    {
      std::lock_guard lock(mutex_);
      // Outputs advance the seed too, so a pattern depends on the buffer's place in the set. In
      // half 1 the first buffer starts at 101 + 13 = 114 and goes on 121, 128, wrapping at 256.
      uint32_t seed = static_cast<uint32_t>(half) * 101;
      for (Buffer& b : buffers_) {
        seed += 13;
        if (!b.input) continue;
        for (size_t i = 0; i < b.halves[half].size(); ++i) b.halves[half][i] = static_cast<unsigned char>(seed + 7 * i);
      }
    }
    // Stored before the callback, so last_buffer already gives the current half inside it. The
    // callback runs without mutex_, which lets the host make driver calls from there.
    last_half_ = half;
    const int32_t index = half + config_.index_offset;
    if (config_.time_info) {
      KX_Asio::Time time{};
      time.info.sample_rate = rate_;
      time.info.speed = 1.0;
      callbacks_.buffer_switch_time_info(&time, index, 0);
    } else {
      callbacks_.buffer_switch(index, 0);
    }
    ++switches_;
  }
}

void KX_Asio_Sim_Host::add(const char* name, KX_Asio_Sim* driver) { drivers_.emplace_back(name, driver); }

bool KX_Asio_Sim_Host::name(int32_t index, char (&name)[32]) {
  if (index < 0 || index >= static_cast<int32_t>(drivers_.size())) return false;
  std::memset(name, 0, sizeof name);
  // Copies at most 31 characters; the cleared array supplies the terminator.
  drivers_[index].first.copy(name, sizeof name - 1);
  return true;
}

// Hands out the reference it takes, so each successful load needs a Release. If a name was added
// twice, the first entry wins.
KX_Asio_Driver* KX_Asio_Sim_Host::load(const char* name) {
  for (auto& [n, driver] : drivers_) {
    if (n != name) continue;
    driver->AddRef();
    return driver;
  }
  return nullptr;
}

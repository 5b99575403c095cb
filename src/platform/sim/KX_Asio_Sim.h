// A simulated ASIO driver behind the driver interface, and a list of installed drivers that
// holds such drivers. The driver has the channels, sample types, buffer sizes and rates it
// is given; once started, its own thread fills the input buffers with a byte pattern fixed
// for each buffer half and calls the host's buffer switch (either form) every buffer on its own clock.
// Any call can be made to fail; calls the interface does not allow (buffers created twice,
// calls on a released driver) count as violations.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "KX_Asio.h"

class KX_Asio_Sim final : public KX_Asio_Driver {
 public:
  struct Channel {
    std::string name;  // longer than 32 characters is passed cut and unterminated
    int32_t type;
  };
  struct Config {
    std::vector<Channel> inputs;
    std::vector<Channel> outputs;
    int32_t minimum = 64, maximum = 4096, preferred = 256, granularity = -1;
    std::vector<double> rates{44100, 48000};
    std::optional<int32_t> claimed_inputs = std::nullopt;  // reported instead of the lists' sizes
    std::optional<int32_t> claimed_outputs = std::nullopt;
    bool time_info = false;    // call the buffer switch with time information
    int32_t index_offset = 0;  // added to every buffer index handed to the host
  };

  explicit KX_Asio_Sim(Config config);
  ~KX_Asio_Sim();
  KX_Asio_Sim(const KX_Asio_Sim&) = delete;
  KX_Asio_Sim& operator=(const KX_Asio_Sim&) = delete;

  // The n-th driver call from now (1 for the next) fails, and the `times` - 1 after it.
  void fail_call(int32_t n, int32_t times = 1);
  std::atomic<double> speed{1.0};  // clock rate against real time

  int32_t calls() const { return calls_.load(); }
  int32_t references() const { return references_.load(); }
  int32_t violations() const;
  std::vector<std::string> violation_log() const;
  int32_t switches() const { return switches_.load(); }
  bool has_buffers() const;
  bool running() const { return running_.load(); }
  double rate() const { return rate_.load(); }
  // The buffer half that the last switch handed over, of description `index` (of the last
  // set of buffers, also after they were disposed).
  const unsigned char* last_buffer(int32_t description) const;
  static int32_t sample_bytes(int32_t type);

  int32_t KX_ASIO_STDCALL QueryInterface(const KX_Asio::Guid& iid, void** object) override;
  uint32_t KX_ASIO_STDCALL AddRef() override;
  uint32_t KX_ASIO_STDCALL Release() override;
  int32_t init(void* sys_handle) override;
  void getDriverName(char* name) override;
  int32_t getDriverVersion() override { return 1; }
  void getErrorMessage(char* text) override;
  KX_Asio::Error start() override;
  KX_Asio::Error stop() override;
  KX_Asio::Error getChannels(int32_t* inputs, int32_t* outputs) override;
  KX_Asio::Error getLatencies(int32_t* input, int32_t* output) override;
  KX_Asio::Error getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred, int32_t* granularity) override;
  KX_Asio::Error canSampleRate(double rate) override;
  KX_Asio::Error getSampleRate(double* rate) override;
  KX_Asio::Error setSampleRate(double rate) override;
  KX_Asio::Error getClockSources(void*, int32_t* count) override;
  KX_Asio::Error setClockSource(int32_t) override;
  KX_Asio::Error getSamplePosition(KX_Asio::Samples* position, KX_Asio::Samples* stamp) override;
  KX_Asio::Error getChannelInfo(KX_Asio::Channel_Info* info) override;
  KX_Asio::Error createBuffers(KX_Asio::Buffer_Info* infos, int32_t count, int32_t size,
                               const KX_Asio::Callbacks* callbacks) override;
  KX_Asio::Error disposeBuffers() override;
  KX_Asio::Error controlPanel() override;
  KX_Asio::Error future(int32_t selector, void* option) override;
  KX_Asio::Error outputReady() override;

 private:
  struct Buffer {
    bool input;
    int32_t type;
    std::vector<unsigned char> halves[2];
  };

  bool begin();  // counts the call; false when it must fail
  void violate(const std::string& what);
  void clock();

  const Config config_;
  mutable std::mutex mutex_;
  std::vector<std::string> violations_;
  std::vector<Buffer> buffers_;
  std::vector<Buffer> disposed_;  // the last set, kept for inspection
  KX_Asio::Callbacks callbacks_{};
  int32_t size_ = 0;
  std::atomic<int32_t> last_half_{0};
  std::atomic<double> rate_{0};
  std::atomic<int32_t> calls_{0};
  std::atomic<int32_t> references_{0};
  std::atomic<int32_t> switches_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> quit_{false};
  int32_t fail_from_ = 0, fail_to_ = 0;
  std::thread thread_;
};

// Installed drivers for KX_Rts_Asio::classInit: simulated drivers by name (not owned).
class KX_Asio_Sim_Host : public KX_Asio_Host {
 public:
  void add(const char* name, KX_Asio_Sim* driver);
  void clear() { drivers_.clear(); }

  int32_t scan() override { return static_cast<int32_t>(drivers_.size()); }
  bool name(int32_t index, char (&name)[32]) override;
  KX_Asio_Driver* load(const char* name) override;

 private:
  std::vector<std::pair<std::string, KX_Asio_Sim*>> drivers_;
};

// The whole amplifier at any sample rate a host can set, as a host has it after setSampleRate
// and a factory preset load (without the load's fade, the switched stages settled over one
// silent call, as `tessel render --no-fade` starts), with the built-in phrase at any rate
// and a way to run many such amplifiers on a few threads. The no-howl test and the rate scan
// tool share it.
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "application/KX_Application.h"
#include "KX_Phrase.h"

// The phrase at `rate`: above the phrase's own highest rate it is rendered at half the rate
// and every second sample interpolated, which keeps its notes and its level.
inline std::vector<float> phrase_at(int32_t rate, double seconds) {
  const bool doubled = rate > KX_Phrase::kMaxRate;
  const int32_t own = doubled ? rate / 2 : rate;
  const auto frames = static_cast<size_t>(seconds * own);
  std::vector<float> x(frames);
  KX_Phrase(own).render(x.data(), static_cast<int32_t>(frames));
  if (!doubled) return x;
  std::vector<float> y(2 * frames);
  for (size_t k = 0; k < frames; ++k) {
    y[2 * k] = x[k];
    y[2 * k + 1] = 0.5f * (x[k] + (k + 1 < frames ? x[k + 1] : 0.0f));
  }
  return y;
}

inline double dbfs(double peak) { return 20 * std::log10(std::max(peak, 1e-12)); }

class Rate_amp {
 public:
  static constexpr int32_t kCall = 512;  // frames per host call

  Rate_amp(int32_t rate, int32_t preset) : rate_(rate) {
    std::lock_guard<std::mutex> hold(build_lock());  // building uses the interpreter's current soundpipe
    app_->presetWait = false;
    app_->build();
    app_->sampleRate = rate;
    app_->setSampleRate();
    app_->presetIndex = preset;
    app_->loadFactoryPreset();
    app_->fadeCounter.store(KX_Application::kFadeChunks + 1);
    peak(std::vector<float>(kCall, 0.0f));
  }
  ~Rate_amp() {
    std::lock_guard<std::mutex> hold(build_lock());
    app_->destroy();
  }
  Rate_amp(const Rate_amp&) = delete;
  Rate_amp& operator=(const Rate_amp&) = delete;

  int32_t rate() const { return rate_; }

  // Runs the input in host calls and returns the peak of both outputs.
  double peak(const std::vector<float>& input) {
    double top = 0;
    for (size_t at = 0; at < input.size(); at += kCall) {
      const auto n = static_cast<int32_t>(std::min<size_t>(kCall, input.size() - at));
      app_->process(input.data() + at, left_, right_, n);
      for (int32_t k = 0; k < n; ++k) top = std::max({top, std::fabs(double{left_[k]}), std::fabs(double{right_[k]})});
    }
    return top;
  }

  // `seconds` of silence; returns the peak of their last second.
  double silence_peak(int32_t seconds) {
    const std::vector<float> second(static_cast<size_t>(rate_), 0.0f);
    for (int32_t s = 1; s < seconds; ++s) peak(second);
    return peak(second);
  }

 private:
  static std::mutex& build_lock() {
    static std::mutex lock;
    return lock;
  }

  int32_t rate_;
  std::unique_ptr<KX_Application> app_ = std::make_unique<KX_Application>();
  float left_[kCall], right_[kCall];
};

// Runs job(i) for i below count on a few threads, each taking the next i as it finishes.
template <class Job>
void in_parallel(int32_t count, Job job) {
  const int32_t workers = std::clamp(static_cast<int32_t>(std::thread::hardware_concurrency()), 1, 4);
  std::atomic<int32_t> next{0};
  std::vector<std::thread> threads;
  for (int32_t w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      for (int32_t i; (i = next.fetch_add(1)) < count;) job(i);
    });
  for (std::thread& t : threads) t.join();
}

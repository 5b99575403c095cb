/*
 * Routes error reports through one static sink to the capture that current_ names. Captures stack
 * through outer_, so they must end in reverse order of construction, and lock_ guards the kept
 * list.
 */
#include "report_capture.h"

std::atomic<Report_capture*> Report_capture::current_{nullptr};

// Installed once every member exists: a report may come from another thread at once.
Report_capture::Report_capture() {
  // Set before the sink, so keep finds a capture from its first call.
  outer_ = current_.exchange(this);
  previous_sink_ = KX_set_error_sink(&keep);
}

Report_capture::~Report_capture() {
  KX_set_error_sink(previous_sink_);
  current_.store(outer_);
}

void Report_capture::keep(const char* text, const char* caption) {
  Report_capture* capture = current_.load();
  std::function<void()> during;
  {
    std::lock_guard<std::mutex> hold(capture->lock_);
    capture->kept_.push_back({text, caption});
    // Copied under the lock but run after its release, so the hook can call reports() or clear()
    // without deadlock.
    during = capture->during;
  }
  if (during) during();
}

std::vector<Report_capture::Report> Report_capture::reports() const {
  std::lock_guard<std::mutex> hold(lock_);
  return kept_;
}

std::vector<std::string> Report_capture::texts() const {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::string> out;
  for (const Report& r : kept_) out.push_back(r.text);
  return out;
}

bool Report_capture::saw(const std::string& part) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const Report& r : kept_)
    if (r.text.find(part) != std::string::npos) return true;
  return false;
}

void Report_capture::clear() {
  std::lock_guard<std::mutex> hold(lock_);
  kept_.clear();
}

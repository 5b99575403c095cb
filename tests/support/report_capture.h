// The framework's error boxes kept instead of shown: while a capture lives, every report goes
// to it, in the order shown, from any thread; at its end the sink (and the capture) it
// replaced take over again, so captures nest.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "KX_cfuncs.h"

class Report_capture {
 public:
  struct Report {
    std::string text, caption;
  };

  Report_capture();
  ~Report_capture();
  Report_capture(const Report_capture&) = delete;
  Report_capture& operator=(const Report_capture&) = delete;

  std::vector<Report> reports() const;
  std::vector<std::string> texts() const;
  // Whether some report's text holds `part`.
  bool saw(const std::string& part) const;
  void clear();

  // Runs on the reporting thread after each report is kept, while the "box" is open (as a
  // box's nested message loop would run).
  std::function<void()> during;

 private:
  static void keep(const char* text, const char* caption);

  static std::atomic<Report_capture*> current_;
  Report_capture* outer_ = nullptr;
  KX_error_sink previous_sink_ = nullptr;
  mutable std::mutex lock_;
  std::vector<Report> kept_;
};

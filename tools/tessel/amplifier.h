// The amplifier as the tool runs it: the application built and given the file's rate, then
// set up from --preset and --set as a host would: a preset load, then parameter changes.
#pragma once

#include <memory>
#include <string>

#include "application/KX_Application.h"
#include "args.h"

// Factory preset by number or name (any letter case), or a preset file (.zorv).
void load_preset(KX_Application& app, const std::string& which);

class Amplifier {
 public:
  explicit Amplifier(int32_t rate);
  ~Amplifier();
  Amplifier(const Amplifier&) = delete;
  Amplifier& operator=(const Amplifier&) = delete;

  KX_Application& app() { return *app_; }

  // --preset (the last one given; none keeps factory preset 0), then every --set in order.
  void set_up(const Args& args);
  // "NAME=VALUE" or "NUMBER=VALUE"; the value is checked against the parameter's range.
  void set(const std::string& assignment);
  // The start a re-amping run wants: no preset fade, and the blocks that the preset switched
  // on or off settled over one silent call (their crossfade lasts one call), so that the
  // output lines up with the input from its first sample and does not depend on --block.
  void start_settled();

 private:
  std::unique_ptr<KX_Application> app_;
};

// The parameter a name or a number stands for (0 to 44); names occurring twice need the number.
int32_t find_param(const KX_Application& app, const std::string& name);
// A parameter's value as the listing and the summary show it: a number or a state's text.
std::string value_text(const KX_Application::Param& p);
// Its kind and range: "switch Off/On", "float 200 to 1500", "integer 0 to 7".
std::string kind_text(const KX_Application::Param& p);
std::string range_text(const KX_Application::Param& p);

// Error boxes the framework raises go to standard error; the count tells a command that the
// amplifier reported a fault.
void install_error_sink();
int reported_errors();

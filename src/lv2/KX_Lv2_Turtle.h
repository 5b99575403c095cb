// The bundle's Turtle, written from the port table and the factory presets: the manifest, the
// plugin with its ports and its interface, and the presets. The build runs tessel_lv2_ttl,
// which builds the application and writes these files into the bundle.
#pragma once

#include <string>
#include <vector>

#include "lv2/KX_Lv2_Ports.h"

class KX_Lv2_Turtle {
 public:
  static constexpr const char* pluginBinary = "tessel.so";
  static constexpr const char* uiBinary = "tessel_ui.so";

  struct Preset {
    std::string name;
    std::vector<float> values;  // the port value of each automatable parameter, in index order
  };

  // The URI of a factory preset, from its name ("Clean HF limited": ...:preset:clean-hf-limited).
  static std::string presetUri(const std::string& name);

  static std::string manifest(const std::vector<Preset>& presets);
  static std::string plugin(const std::vector<KX_Lv2_Ports::Port>& ports, const char* vendor);
  static std::string presets(const std::vector<KX_Lv2_Ports::Port>& ports, const std::vector<Preset>& presets);

  // A float as the shortest decimal that reads back as exactly the same float, always with a
  // point or an exponent (a real number's literal, never an integer's).
  static std::string number(float v);
};

// The LV2 plugin's ports, made from the amplifier's parameter table: the mono input, the two
// outputs, one control input per automatable parameter in the parameter's own units, and one
// control output per meter bar. The plugin, its interface and the Turtle the build writes all
// take the ports from here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "application/KX_Application.h"

class KX_Lv2_Ports {
 public:
  using Param = KX_Application::Param;

  static constexpr const char* pluginUri = "urn:zorv-audio:tessel";
  static constexpr const char* uiUri = "urn:zorv-audio:tessel#ui";

  // Port indexes: the audio ports, then parameter i at firstParam + i, then meter bar m at
  // firstMeter + m.
  static constexpr uint32_t input = 0, left = 1, right = 2;
  static constexpr uint32_t firstParam = 3;
  static constexpr uint32_t firstMeter = firstParam + KX_Application::kAutomatable;
  static constexpr uint32_t meterBars = 8;  // two per meter, in the application's meter order
  static constexpr uint32_t count = firstMeter + meterBars;

  enum class Type { audio_in, audio_out, control_in, control_out };

  struct Scale_Point {
    float value;
    std::string label;
  };

  struct Port {
    Type type = Type::control_in;
    uint32_t index = 0;
    std::string symbol, name;
    int32_t param = -1;           // the parameter of a control input
    float minimum = 0, maximum = 0, start = 0;
    std::string unit;             // the parameter's unit text; empty: none
    bool toggled = false, integer = false, enumeration = false;
    std::vector<Scale_Point> points;
  };

  // Every port, in index order, from a built application: ranges from its parameter table,
  // start values as the application starts (factory preset 0 loaded).
  static std::vector<Port> table(const KX_Application& app);

  // What the port of a parameter carries for its value: a float's value itself, an integer's
  // number, a switch's state as 0 or 1.
  static float portValue(const Param& p);
  // Stores into the parameter the value that port value v stands for, by the parameter's own
  // mapping as a host's normalised values go (integers to the nearest number within the
  // bounds, switches on above 0.5), a float's value as given (within its range, as the
  // command line's --set takes it); true when the value changed. A float that is not a number
  // changes nothing.
  static bool setFromPort(Param& p, float v);

  // The level 0..1 that meter bar m shows: the one the application last published for it,
  // as the editor's meters paint it.
  static float meterLevel(const KX_Application& app, uint32_t m);

  // The symbol of parameter `id`, stable across versions: hosts store port values by it.
  static const char* symbol(KX_Application::Param_Id id);
};

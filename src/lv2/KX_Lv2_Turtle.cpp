/*
 * Builds the bundle's three Turtle documents as strings, from a port table and preset list that
 * the caller supplies. Each document starts with the same prefixes and is streamed piece by piece,
 * so the separators between pieces carry the syntax: " ;" before a further property, " ," between
 * objects, " ." at the end of a subject. Text goes through quoted() and control values through
 * number(). Presets appear in two documents and are tied together by presetUri(), so both must
 * derive the URI from the same name.
 */
#include "lv2/KX_Lv2_Turtle.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

using Port = KX_Lv2_Ports::Port;
using Type = KX_Lv2_Ports::Type;

constexpr const char* kPrefixes =
    "@prefix doap:  <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf:  <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf:   <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix ui:    <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n\n";

// A Turtle string: quotes and backslashes escaped.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // The backslash has to be escaped as well as the quote, or a text ending in one would swallow
    // the closing quote.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string uri(const std::string& text) { return "<" + text + ">"; }

// The units the LV2 vocabulary names; every other unit text is a unit of its own.
std::string unit_of(const std::string& unit) {
  if (unit == "Hz") return "units:hz";
  if (unit == "dB") return "units:db";
  // A blank node describes the unit in place. For "ms" the label and symbol are "ms" and the
  // render format is "%f ms", where the host puts the value for %f.
  return "[\n            a units:Unit ;\n            rdfs:label " + quoted(unit) + " ;\n            units:symbol " +
         quoted(unit) + " ;\n            units:render " + quoted("%f " + unit) + "\n        ]";
}

const char* class_of(Type t) {
  switch (t) {
    case Type::audio_in: return "lv2:AudioPort , lv2:InputPort";
    case Type::audio_out: return "lv2:AudioPort , lv2:OutputPort";
    case Type::control_in: return "lv2:ControlPort , lv2:InputPort";
    case Type::control_out: return "lv2:ControlPort , lv2:OutputPort";
  }
  return "";
}

// Writes one port as a blank node. Mandatory properties come first without a trailing separator,
// and each optional one brings its own leading " ;", so whichever are left out the node stays well
// formed. The last port ends the whole plugin subject with " .", the others leave a comma for the
// next.
void write_port(std::ostringstream& out, const Port& p, bool last) {
  out << "[\n        a " << class_of(p.type) << " ;\n        lv2:index " << p.index << " ;\n        lv2:symbol "
      << quoted(p.symbol) << " ;\n        lv2:name " << quoted(p.name);
  // Audio ports carry no value, so they get no default or range.
  if (p.type == Type::control_in || p.type == Type::control_out) {
    out << " ;\n        lv2:default " << KX_Lv2_Turtle::number(p.start) << " ;\n        lv2:minimum "
        << KX_Lv2_Turtle::number(p.minimum) << " ;\n        lv2:maximum " << KX_Lv2_Turtle::number(p.maximum);
  }
  if (p.toggled) out << " ;\n        lv2:portProperty lv2:toggled";
  if (p.integer) out << " ;\n        lv2:portProperty lv2:integer";
  if (p.enumeration) out << " ;\n        lv2:portProperty lv2:enumeration";
  if (!p.unit.empty()) out << " ;\n        units:unit " << unit_of(p.unit);
  for (size_t k = 0; k < p.points.size(); ++k) {
    // The first point opens the lv2:scalePoint property and later ones are further objects of it:
    // two points give "lv2:scalePoint [..] , [..]".
    out << (k ? " , [\n" : " ;\n        lv2:scalePoint [\n") << "            rdfs:label " << quoted(p.points[k].label)
        << " ;\n            rdf:value " << KX_Lv2_Turtle::number(p.points[k].value) << "\n        ]";
  }
  out << "\n    ]" << (last ? " .\n" : " , ");
}

}  // namespace

// Whole values below 1e9 take the fixed form, so 3 gives "3.0". Others try 1 to 9 significant
// digits and stop at the first text that reads back as v: 12.5 fails as "1e+01" and "12", then
// succeeds as "12.5". Nine digits are enough for any finite float, so the loop needs no fallback.
std::string KX_Lv2_Turtle::number(float v) {
  char text[32];
  // Whole numbers too as decimals: some hosts take a preset's integer literal for no value.
  if (v == static_cast<float>(static_cast<int64_t>(v)) && std::fabs(v) < 1e9f) {
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(v));
    return text;
  }
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(v));
    if (static_cast<float>(std::strtod(text, nullptr)) == v) break;
  }
  return text;
}

// Letters and digits are lowered, and each run of other characters becomes a single dash, with
// none at either end: "A / B" gives "a-b". Names that differ only in case or punctuation would
// share a URI, so preset names must differ in more than that.
std::string KX_Lv2_Turtle::presetUri(const std::string& name) {
  std::string slug;
  // Read as unsigned char because isalnum() and tolower() are undefined for negative values.
  for (unsigned char c : name) {
    if (std::isalnum(c))
      slug += static_cast<char>(std::tolower(c));
    else if (!slug.empty() && slug.back() != '-')
      slug += '-';
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return std::string(KX_Lv2_Ports::pluginUri) + ":preset:" + slug;
}

// A host reads the manifest first and finds the rest through rdfs:seeAlso, so the file names given
// here must be the ones the build writes beside it.
std::string KX_Lv2_Turtle::manifest(const std::vector<Preset>& presets) {
  std::ostringstream out;
  out << kPrefixes;
  out << uri(KX_Lv2_Ports::pluginUri) << "\n    a lv2:Plugin ;\n    lv2:binary " << uri(pluginBinary)
      << " ;\n    rdfs:seeAlso <tessel.ttl> .\n\n";
  out << uri(KX_Lv2_Ports::uiUri) << "\n    a ui:X11UI ;\n    ui:binary " << uri(uiBinary)
      << " ;\n    rdfs:seeAlso <tessel.ttl> .\n";
  for (const Preset& p : presets)
    out << "\n" << uri(presetUri(p.name)) << "\n    a pset:Preset ;\n    lv2:appliesTo "
        << uri(KX_Lv2_Ports::pluginUri) << " ;\n    rdfs:label " << quoted(p.name)
        << " ;\n    rdfs:seeAlso <presets.ttl> .\n";
  return out.str();
}

// Describes the plugin and then its interface. The ports must not be empty: the period that ends
// the plugin's subject comes from the last write_port().
std::string KX_Lv2_Turtle::plugin(const std::vector<Port>& ports, const char* vendor) {
  std::ostringstream out;
  out << kPrefixes;
  out << uri(KX_Lv2_Ports::pluginUri) << "\n    a lv2:Plugin , lv2:SimulatorPlugin ;\n    doap:name "
      << quoted(KX_Application::effectName) << " ;\n    lv2:project [\n        a doap:Project ;\n        doap:name \"Tessel\" ;\n"
      << "        doap:maintainer [\n            foaf:name " << quoted(vendor) << "\n        ]\n    ] ;\n    rdfs:comment " << quoted(KX_Application::productTitle)
      << " ;\n    lv2:optionalFeature lv2:hardRTCapable ;\n    ui:ui " << uri(KX_Lv2_Ports::uiUri)
      << " ;\n    lv2:port ";
  for (size_t k = 0; k < ports.size(); ++k) write_port(out, ports[k], k + 1 == ports.size());
  out << "\n" << uri(KX_Lv2_Ports::uiUri) << "\n    a ui:X11UI ;\n    lv2:requiredFeature ui:idleInterface , ui:parent ;\n"
      << "    lv2:optionalFeature ui:resize , ui:noUserResize ;\n    lv2:extensionData ui:idleInterface";
  // Asks the host to pass each control output, the meter bars, on to the interface as floats. The
  // closing period follows the loop, so it is right for any number of them.
  for (const Port& p : ports)
    if (p.type == Type::control_out)
      out << " ;\n    ui:portNotification [\n        ui:plugin " << uri(KX_Lv2_Ports::pluginUri)
          << " ;\n        lv2:symbol " << quoted(p.symbol) << " ;\n        ui:protocol ui:floatProtocol\n    ]";
  out << " .\n";
  return out.str();
}

std::string KX_Lv2_Turtle::presets(const std::vector<Port>& ports, const std::vector<Preset>& presets) {
  std::ostringstream out;
  out << kPrefixes;
  for (const Preset& preset : presets) {
    out << uri(presetUri(preset.name)) << "\n    a pset:Preset ;\n    lv2:appliesTo " << uri(KX_Lv2_Ports::pluginUri)
        << " ;\n    rdfs:label " << quoted(preset.name) << " ;\n    lv2:port ";
    size_t written = 0;
    // Only control inputs have a parameter; audio ports and meters are skipped. The comma
    // therefore depends on the number written, not on the port's position. Each preset needs a
    // value for every param index in the table, as the lookup is not bounds-checked.
    for (const Port& p : ports) {
      if (p.param < 0) continue;
      out << (written++ ? " , " : "") << "[\n        lv2:symbol " << quoted(p.symbol) << " ;\n        pset:value "
          << number(preset.values[static_cast<size_t>(p.param)]) << "\n    ]";
    }
    out << " .\n\n";
  }
  return out.str();
}

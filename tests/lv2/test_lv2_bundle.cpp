// The built bundle as hosts see it, through lilv: the ports it describes against the
// application's parameter table, and renders through the loaded plugin against the
// application's own, as `tessel render` makes them, for every factory preset.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "KX_Phrase.h"
#include "application/KX_Application.h"

#ifndef TESSEL_LV2_DIR
#error "TESSEL_LV2_DIR: the folder that holds the built bundle"
#endif

namespace {

using App = KX_Application;
// Both tests that load an Instance, and the port test, look the plugin up by this URI; if the
// bundle declares another one the lookup gives null and they stop at their first assertion.
constexpr const char* kPlugin = "urn:zorv-audio:tessel";
// Given to the plugin and to the application alike. The render tests also pass it as their frame
// count, so a render lasts one second.
constexpr int32_t kRate = 48000;

// URIs to numbers, for lilv's state (the preset's port values).
struct Urids {
  // A URI's number is its position plus one, because LV2 reserves 0 for "no URID": the first URI
  // mapped gets 1. Entries are never removed, so a number stays valid as long as the struct lives.
  std::vector<std::string> uris;
  // The handle is this struct's own address, so a copied or moved Urids would still write into the
  // old one. Bundle, which holds it, forbids copying.
  LV2_URID_Map map{this, [](LV2_URID_Map_Handle h, const char* uri) -> LV2_URID {
                     auto& u = static_cast<Urids*>(h)->uris;
                     const auto found = std::find(u.begin(), u.end(), uri);
                     if (found != u.end()) return static_cast<LV2_URID>(found - u.begin() + 1);
                     u.emplace_back(uri);
                     return static_cast<LV2_URID>(u.size());
                   }};
  LV2_URID id(const char* uri) { return map.map(map.handle, uri); }
};

// The bundle loaded into a world of its own, with the LV2 vocabulary that Debian installs.
struct Bundle {
  LilvWorld* world = lilv_world_new();
  const LilvPlugin* plugin = nullptr;
  Urids urids;

  Bundle() {
    // The path has to be set before lilv_world_load_all, which searches it.
    LilvNode* path = lilv_new_string(world, (std::string(TESSEL_LV2_DIR) + ":/usr/lib/lv2").c_str());
    lilv_world_set_option(world, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, kPlugin);
    // The plugin belongs to the world and is not freed here. It is null when the URI is not found,
    // which the tests check before using it.
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
  }
  // Plugin, ports and loaded presets go with the world, so an Instance has to be destroyed first.
  // The tests declare the Bundle before it, which gives that order.
  ~Bundle() { lilv_world_free(world); }
  Bundle(const Bundle&) = delete;
  Bundle& operator=(const Bundle&) = delete;

  // The caller owns the node and must free it.
  LilvNode* node(const char* uri) { return lilv_new_uri(world, uri); }
  bool has(const LilvPort* port, const char* property) {
    LilvNode* p = node(property);
    const bool found = lilv_port_has_property(plugin, port, p);
    lilv_node_free(p);
    return found;
  }
  bool is_a(const LilvPort* port, const char* cls) {
    LilvNode* c = node(cls);
    const bool found = lilv_port_is_a(plugin, port, c);
    lilv_node_free(c);
    return found;
  }
};

// The unit a port names: "units:hz" for one of the vocabulary's, the symbol of one of its own,
// or empty.
std::string unit_of(Bundle& b, const LilvPort* port) {
  const std::string vocabulary = "http://lv2plug.in/ns/extensions/units#";
  LilvNode* unit = b.node((vocabulary + "unit").c_str());
  LilvNode* symbol = b.node((vocabulary + "symbol").c_str());
  LilvNodes* units = lilv_port_get_value(b.plugin, port, unit);
  std::string text;
  if (units && lilv_nodes_size(units)) {
    // A unit is either a URI, as units#hz, which becomes "units:hz", or a node described in the
    // bundle, whose units:symbol is read instead. The node belongs to the collection, so its text
    // is copied before the collection is freed.
    const LilvNode* u = lilv_nodes_get_first(units);
    if (lilv_node_is_uri(u)) {
      text = lilv_node_as_uri(u);
      if (text.rfind(vocabulary, 0) == 0) text = "units:" + text.substr(vocabulary.size());
    } else if (LilvNode* s = lilv_world_get(b.world, u, symbol, nullptr)) {
      text = lilv_node_as_string(s);
      lilv_node_free(s);
    }
  }
  lilv_nodes_free(units);
  lilv_node_free(symbol);
  lilv_node_free(unit);
  return text;
}

// Keyed by value, so the order in which the bundle lists its points does not matter; two points
// with the same value would leave just the later label.
std::map<float, std::string> points_of(Bundle& b, const LilvPort* port) {
  std::map<float, std::string> points;
  LilvScalePoints* all = lilv_port_get_scale_points(b.plugin, port);
  LILV_FOREACH (scale_points, i, all) {
    const LilvScalePoint* sp = lilv_scale_points_get(all, i);
    points[lilv_node_as_float(lilv_scale_point_get_value(sp))] = lilv_node_as_string(lilv_scale_point_get_label(sp));
  }
  lilv_scale_points_free(all);
  return points;
}

App& built_app() {
  static App app;
  // Statics, so the application is built once however often this is called, with presetWait
  // cleared before build() runs. The expectation below is checked again on each call and so
  // reports a failed build in whichever test asks.
  static const bool built = (app.presetWait = false, app.build() == KX_OK);
  EXPECT_TRUE(built);
  return app;
}

TEST(Lv2Bundle, PortsAreTheParameterTableInTheParametersOwnUnits) {
  Bundle b;
  ASSERT_NE(b.plugin, nullptr) << "no plugin " << kPlugin << " in " << TESSEL_LV2_DIR;
  App& app = built_app();
  // Three audio ports come first, then the automatable parameters in table order, then eight
  // meters. Fatal on a mismatch, because the loops below index ports and ranges by this layout.
  ASSERT_EQ(lilv_plugin_get_num_ports(b.plugin), 3u + App::kAutomatable + 8u);
  std::vector<float> minimum(lilv_plugin_get_num_ports(b.plugin)), maximum(minimum.size()), start(minimum.size());
  lilv_plugin_get_port_ranges_float(b.plugin, minimum.data(), maximum.data(), start.data());
  std::vector<std::string> symbols;
  for (int32_t i = 0; i < App::kAutomatable; ++i) {
    const App::Param& p = app.params[i];
    const uint32_t index = 3 + static_cast<uint32_t>(i);
    const LilvPort* port = lilv_plugin_get_port_by_index(b.plugin, index);
    SCOPED_TRACE(p.name);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(b.is_a(port, LV2_CORE__ControlPort) && b.is_a(port, LV2_CORE__InputPort));
    LilvNode* name = lilv_port_get_name(b.plugin, port);
    EXPECT_STREQ(lilv_node_as_string(name), p.name);
    lilv_node_free(name);
    const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(b.plugin, port));
    // LV2 wants symbols to be valid C identifiers: letters, digits and underscores, with no digit
    // in front. The casts to unsigned char keep the character tests defined for bytes above 127.
    EXPECT_TRUE(!symbol.empty() && !std::isdigit(static_cast<unsigned char>(symbol[0])) &&
                std::all_of(symbol.begin(), symbol.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; }))
        << symbol;
    symbols.push_back(symbol);
    // A parameter that is neither is a real number, and its port must carry none of the three
    // properties below. An integer must be both integer and enumeration, since its values are
    // named by scale points.
    const bool is_switch = p.kind == App::Param::SWITCH, is_integer = p.kind == KX_value::INTEGER;
    EXPECT_EQ(b.has(port, LV2_CORE__toggled), is_switch);
    EXPECT_EQ(b.has(port, LV2_CORE__integer), is_integer);
    EXPECT_EQ(b.has(port, LV2_CORE__enumeration), is_integer);
    // The start: what the application holds once built (factory preset 0 loaded).
    if (is_switch || is_integer) {
      EXPECT_EQ(start[index], static_cast<float>(p.value.i));
      EXPECT_EQ(minimum[index], is_switch ? 0.0f : static_cast<float>(p.minimum));
      EXPECT_EQ(maximum[index], is_switch ? 1.0f : static_cast<float>(p.maximum));
    } else {
      EXPECT_EQ(start[index], p.value.f);
      // An LV2 range runs upwards, so the two ends are sorted here and the check holds whichever
      // of low() and high() is the larger.
      EXPECT_EQ(minimum[index], std::min(p.low(), p.high()));
      EXPECT_EQ(maximum[index], std::max(p.low(), p.high()));
    }
    const std::string label = is_switch ? "" : p.label;
    // Hz and dB must use the vocabulary's own units; other labels must arrive as symbols letter
    // for letter, leading space included, as " of full" does. A switch must have no unit.
    const std::string expected_unit = label == "Hz" ? "units:hz" : label == "dB" ? "units:db" : label;
    EXPECT_EQ(unit_of(b, port), expected_unit);
    // Stays empty for a real-number parameter, whose port must then have no scale points. Integers
    // are labelled from one: speaker_type runs from 0 to 7 and reads "1" to "8". The preset
    // parameter shows preset names instead, its value serving as the index into the table.
    std::map<float, std::string> expected_points;
    if (is_switch) expected_points = {{0.0f, p.stateText(0)}, {1.0f, p.stateText(1)}};
    for (int32_t v = p.minimum; is_integer && v <= p.maximum; ++v)
      expected_points[static_cast<float>(v)] =
          i == App::p_preset_name ? App::factoryPresets[v].display : std::to_string(v + 1);
    EXPECT_EQ(points_of(b, port), expected_points);
  }
  std::sort(symbols.begin(), symbols.end());
  // Sorting puts equal symbols side by side. They must differ because hosts, and
  // Instance::control, find a port by its symbol.
  EXPECT_EQ(std::adjacent_find(symbols.begin(), symbols.end()), symbols.end()) << "two ports share a symbol";

  // A few rows as a user reads them in a host.
  struct Row {
    uint32_t index;
    const char* symbol;
    float minimum, maximum, start;
    const char* unit;
  };
  // Written out by hand: the loop above compares the bundle with the parameter table, so a change
  // that reached both would pass there and fails here.
  const Row rows[] = {
      {3 + App::p_split_frequency, "split_frequency", 200, 1500, 629, "units:hz"},
      {3 + App::p_sustain, "sustain", -55, 0, 0, "units:db"},
      {3 + App::p_attack, "attack", 2, 100, 50, "units:hz"},
      {3 + App::p_limiter_knee, "limiter_knee", 0.05f, 1, 0.9905f, " of full"},
      {3 + App::p_overdrive_knee, "overdrive_knee", 0.01f, 0.99f, 0.5f, "from whole"},
      {3 + App::p_speaker_type, "speaker_type", 0, 7, 0, ""},
      {3 + App::p_preset_name, "preset_name", 0, 14, 0, ""},
  };
  for (const Row& r : rows) {
    const LilvPort* port = lilv_plugin_get_port_by_index(b.plugin, r.index);
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(b.plugin, port)), r.symbol);
    EXPECT_EQ(minimum[r.index], r.minimum) << r.symbol;
    EXPECT_EQ(maximum[r.index], r.maximum) << r.symbol;
    EXPECT_EQ(start[r.index], r.start) << r.symbol;
    EXPECT_EQ(unit_of(b, port), r.unit) << r.symbol;
  }
  // The meters: outputs from 0 to 1, reported to the interface.
  for (uint32_t index = 3 + App::kAutomatable; index < minimum.size(); ++index) {
    const LilvPort* port = lilv_plugin_get_port_by_index(b.plugin, index);
    EXPECT_TRUE(b.is_a(port, LV2_CORE__ControlPort) && b.is_a(port, LV2_CORE__OutputPort)) << index;
    EXPECT_EQ(minimum[index], 0.0f);
    EXPECT_EQ(maximum[index], 1.0f);
  }
}

// An instance of the loaded plugin, its control inputs at their start values, as a host
// sets it up; presets restored through lilv's state, as hosts restore them.
struct Instance {
  Bundle& b;
  LilvInstance* instance = nullptr;
  // The plugin keeps raw pointers into these vectors once connected, so they must not be resized
  // afterwards. Controls are indexed by port number; the first three slots stay unused, as those
  // ports are audio.
  std::vector<float> controls, in, left, right;

  // `frames` is the longest call the buffers can take; running the instance for more would go past
  // their ends.
  Instance(Bundle& bundle, uint32_t frames) : b(bundle), in(frames), left(frames), right(frames) {
    const uint32_t ports = lilv_plugin_get_num_ports(b.plugin);
    controls.resize(ports);
    std::vector<float> minimum(ports), maximum(ports);
    lilv_plugin_get_port_ranges_float(b.plugin, minimum.data(), maximum.data(), controls.data());
    instance = lilv_plugin_instantiate(b.plugin, kRate, nullptr);
    if (!instance) return;
    lilv_instance_connect_port(instance, 0, in.data());
    lilv_instance_connect_port(instance, 1, left.data());
    lilv_instance_connect_port(instance, 2, right.data());
    // Meters are connected too, so the plugin has somewhere to write them; their slots lie after
    // the parameters.
    for (uint32_t p = 3; p < ports; ++p) lilv_instance_connect_port(instance, p, &controls[p]);
    lilv_instance_activate(instance);
  }
  ~Instance() {
    // A failed instantiation was never activated, so there is nothing to undo.
    if (!instance) return;
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
  }
  Instance(const Instance&) = delete;
  Instance& operator=(const Instance&) = delete;

  // Gives the very float the plugin is connected to, so an assignment takes effect from the next
  // run. An unknown symbol gives a shared dummy, and what is written there reaches no port.
  float& control(const char* symbol) {
    LilvNode* s = lilv_new_string(b.world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(b.plugin, s);
    lilv_node_free(s);
    static float none = 0;
    return port ? controls[lilv_port_get_index(b.plugin, port)] : none;
  }

  // The preset's data must already be in the world: presets_of loads it, so call that first. False
  // means that no state was found and the controls are unchanged.
  bool restore(const std::string& preset) {
    LilvNode* uri = b.node(preset.c_str());
    LilvState* state = lilv_state_new_from_world(b.world, &b.urids.map, uri);
    lilv_node_free(uri);
    if (!state) return false;
    lilv_state_restore(state, instance, &Instance::set_value, this, 0, nullptr);
    lilv_state_free(state);
    return true;
  }

  static void set_value(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type) {
    Instance& i = *static_cast<Instance*>(self);
    // Remains 0 for a value of another type: the test is marked as failed and the port is set to
    // 0. The types compare correctly because the state was made with the same URID map.
    float v = 0;
    if (type == i.b.urids.id(LV2_ATOM__Float) && size == sizeof(float)) {
      std::memcpy(&v, value, sizeof v);
    } else if (type == i.b.urids.id(LV2_ATOM__Double) && size == sizeof(double)) {
      double d;
      std::memcpy(&d, value, sizeof d);
      v = static_cast<float>(d);
    } else {
      // Hosts such as lv2file take real numbers only.
      ADD_FAILURE() << symbol << ": a preset's value of type " << i.b.urids.uris[type - 1];
    }
    i.control(symbol) = v;
  }
};

// The factory presets the bundle describes, by name.
std::map<std::string, std::string> presets_of(Bundle& b) {
  std::map<std::string, std::string> uris;
  LilvNode* preset = b.node("http://lv2plug.in/ns/ext/presets#Preset");
  LilvNode* label = b.node("http://www.w3.org/2000/01/rdf-schema#label");
  LilvNodes* related = lilv_plugin_get_related(b.plugin, preset);
  LILV_FOREACH (nodes, i, related) {
    const LilvNode* uri = lilv_nodes_get(related, i);
    // Loads the preset's own data, which a manifest may merely point to, before its label is read
    // and before restore() asks for its port values.
    lilv_world_load_resource(b.world, uri);
    if (LilvNode* name = lilv_world_get(b.world, uri, label, nullptr)) {
      // Two presets with one label would share an entry, and the count checked against kPresets
      // would come out short.
      uris[lilv_node_as_string(name)] = lilv_node_as_uri(uri);
      lilv_node_free(name);
    }
  }
  lilv_nodes_free(related);
  lilv_node_free(label);
  lilv_node_free(preset);
  return uris;
}

// The application as `tessel render` runs it: built, given the rate, the preset loaded.
struct Reference {
  // An application of its own, not built_app(), because rendering and set() change its state.
  App app;
  std::vector<float> left, right;

  Reference(int32_t preset, uint32_t frames) : left(frames), right(frames) {
    app.presetWait = false;
    app.build();
    app.sampleRate = kRate;
    app.setSampleRate();
    // Loaded last, once the rate has been applied.
    app.presetIndex = preset;
    app.loadFactoryPreset();
  }
  // Switches and integers live in the integer field, so the value is truncated for them. Storing
  // alone is not enough: apply() is called to pass it on to the application.
  void set(App::Param_Id id, float v) {
    App::Param& p = app.params[id];
    if (p.kind == KX_value::FLOAT)
      p.value.f = v;
    else
      p.value.i = static_cast<int32_t>(v);
    p.apply(&app);
  }
};

// Both render the same phrase in calls of the lengths given, cycling through them; a call's
// changes happen before it. The count of calls whose outputs differ in any bit.
int32_t differing_calls(Instance& lv2, Reference& ref, const std::vector<uint32_t>& lengths, int32_t frames,
                        void (*change)(int32_t call, Instance&, Reference&) = nullptr) {
  KX_Phrase phrase(kRate);
  int32_t differing = 0, call = 0;
  // A length of 0 counts as a call but makes no progress, so at least one length must be above 0
  // or the loop would not end. The last call is cut to fit: 48000 frames in calls of 256 make 187
  // full calls and one of 128.
  for (int32_t done = 0; done < frames; ++call) {
    const uint32_t n = std::min<uint32_t>(lengths[static_cast<size_t>(call) % lengths.size()], static_cast<uint32_t>(frames - done));
    // Rendered once into the buffer both sides read, so a difference in output cannot come from
    // the input.
    phrase.render(lv2.in.data(), static_cast<int32_t>(n));
    if (change) change(call, lv2, ref);
    lilv_instance_run(lv2.instance, n);
    ref.app.process(lv2.in.data(), ref.left.data(), ref.right.data(), static_cast<int32_t>(n));
    // Compares the n frames just rendered, bit for bit, so even 0.0 against -0.0 counts. A call
    // adds at most one, whether one channel differs or both, and a call of length 0 adds none.
    differing += std::memcmp(lv2.left.data(), ref.left.data(), n * sizeof(float)) != 0 ||
                 std::memcmp(lv2.right.data(), ref.right.data(), n * sizeof(float)) != 0;
    done += static_cast<int32_t>(n);
  }
  return differing;
}

TEST(Lv2Bundle, EveryFactoryPresetRendersAsTheApplicationRendersIt) {
  Bundle b;
  ASSERT_NE(b.plugin, nullptr);
  const std::map<std::string, std::string> presets = presets_of(b);
  ASSERT_EQ(presets.size(), static_cast<size_t>(App::kPresets));
  for (int32_t p = 0; p < App::kPresets; ++p) {
    const char* name = App::factoryPresets[p].display;
    SCOPED_TRACE(name);
    ASSERT_EQ(presets.count(name), 1u);
    // A fresh plugin and a fresh reference for each preset, so no reverb tail or filter state
    // carries over from the one before.
    Instance lv2(b, 256);
    ASSERT_NE(lv2.instance, nullptr);
    ASSERT_TRUE(lv2.restore(presets.at(name)));
    Reference ref(p, 256);
    EXPECT_EQ(differing_calls(lv2, ref, {256}, kRate), 0);
  }
}

TEST(Lv2Bundle, AnyCallLengthsAndChangesBetweenCallsRenderAsTheApplicationWithTheSameValues) {
  Bundle b;
  ASSERT_NE(b.plugin, nullptr);
  // One cycle is 5152 frames, so a second takes nine cycles and six more calls, 87 in all, the
  // last cut from 1500 to 31 frames. The largest length, 2048, is also the buffer size given to
  // both sides.
  const std::vector<uint32_t> lengths = {1, 64, 511, 512, 513, 1500, 3, 0, 2048};
  Instance lv2(b, 2048);
  ASSERT_NE(lv2.instance, nullptr);
  ASSERT_TRUE(lv2.restore(presets_of(b).at(App::factoryPresets[7].display)));
  Reference ref(7, 2048);
  // The values a host or `tessel --set` gives: a float, a switch, an integer, while playing.
  const int32_t differing = differing_calls(lv2, ref, lengths, kRate, [](int32_t call, Instance& l, Reference& r) {
    struct Change {
      int32_t call;
      const char* symbol;
      App::Param_Id id;
      float value;
    };
    // Call numbers count from 0 and stay below the 87 calls made, so all six changes happen. Call
    // 25 has length 0 (25 mod 9 is 7), so switching the reverb off there also tests a change made
    // just before an empty call.
    static const Change kChanges[] = {
        {20, "output", App::p_output, -20.5f}, {25, "reverb_state", App::p_reverb_state, 0},
        {30, "speaker_type", App::p_speaker_type, 6}, {40, "pan", App::p_pan, 0.7f},
        {45, "prefilter_frequency", App::p_prefilter_frequency, 1234.5f}, {50, "reverb_state", App::p_reverb_state, 1},
    };
    for (const Change& c : kChanges)
      if (c.call == call) {
        // The plugin gets the value through its connected port and has to notice it in its next
        // run; the application is told directly through apply(). Both happen before the same call,
        // so the outputs must still agree.
        l.control(c.symbol) = c.value;
        r.set(c.id, c.value);
      }
  });
  EXPECT_EQ(differing, 0);
}

}  // namespace

// The plugin module as a host sees it: the entry under its three names, the effect record,
// every dispatcher answer, the 45 parameters with their texts and mappings, renders that
// match the golden hashes on every target, and the odd calls that real hosts make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <atomic>
#include <cctype>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KX_Phrase.h"
#include "reference.h"
#include "vst_host.h"

namespace {

using namespace kx_vst;

constexpr int32_t kParams = 45;
constexpr int32_t kRate = 48000;
constexpr int32_t kRenderFrames = 24000;  // half a second: the preset's fade in, then sound

// The module is loaded once and shared by all tests of the suite, while each test makes its own
// instances. The host's call record and version answer are static, so they outlive a test and have
// to be reset around each one.
struct Plugin : ::testing::Test {
  static inline Vst_Module* module = nullptr;
  static void SetUpTestSuite() {
    // Set-up can run again in one process, for instance with gtest's repeat option; the module
    // already loaded is then kept.
    if (!module) module = new Vst_Module;
  }
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so the bodies can use the module
    // without checking it again.
    ASSERT_TRUE(module->loaded()) << "cannot load " << Vst_Module::path;
    Host_Calls::calls.clear();
    Host_Calls::version_answer = interface_version;
  }
  // Restored here as well as in SetUp, because a test that sets the answer to 0 may leave early
  // through a failed assertion.
  void TearDown() override { Host_Calls::version_answer = interface_version; }

  std::string text(Vst_Instance& v, int32_t opcode, int32_t index) {
    const Vst_Instance::Text t = v.text(opcode, index, param_text_size);
    // EXPECT rather than ASSERT: the function returns a value, which a fatal assertion does not
    // allow, and the caller still gets the text to compare.
    EXPECT_TRUE(t.intact) << "opcode " << opcode << " index " << index << " wrote outside its 8 bytes";
    return t.text;
  }
  std::string display(Vst_Instance& v, int32_t index) { return text(v, op_get_param_display, index); }
  // Takes a snapshot through getParameter; tests compare two snapshots exactly, so even a change
  // of one bit in a parameter shows.
  std::vector<float> all_parameters(Vst_Instance& v) {
    std::vector<float> x;
    for (int32_t i = 0; i < kParams; ++i) x.push_back(v.get(i));
    return x;
  }
};

// --- the entry and the record ---

TEST_F(Plugin, EntryIsExportedUnderThreeNamesAndAsksTheHostVersionFirst) {
  const Vst_Entry entry = module->entry("VSTPluginMain");
  ASSERT_NE(entry, nullptr);
  // The names have to resolve to one address, not just to functions that behave alike.
  EXPECT_EQ(module->entry("main"), entry);
  EXPECT_EQ(module->entry("MAIN"), entry);

  for (const char* name : {"VSTPluginMain", "main", "MAIN"}) {
    // Cleared for each name, so that calls 0 and 1 below belong to the instance built in this
    // round.
    Host_Calls::calls.clear();
    Vst_Instance v(*module, name);
    ASSERT_NE(v.effect, nullptr) << name;
    // The version request (before any record exists), then the editor size during
    // construction, and nothing else.
    ASSERT_EQ(Host_Calls::calls.size(), 2u) << name;
    EXPECT_EQ(Host_Calls::calls[0].opcode, host_version);
    EXPECT_EQ(Host_Calls::calls[0].effect, nullptr);
    EXPECT_EQ(Host_Calls::calls[1].opcode, host_size_window);
    EXPECT_EQ(Host_Calls::calls[1].index, 858);
    EXPECT_EQ(Host_Calls::calls[1].value, 280);
  }
}

TEST_F(Plugin, EntryRefusesAMissingHostAndAHostThatGivesNoVersion) {
  const Vst_Entry entry = module->entry("VSTPluginMain");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry(nullptr), nullptr);
  Host_Calls::version_answer = 0;
  EXPECT_EQ(entry(&Host_Calls::callback), nullptr);
  // The null host above cannot be called back, so the single record comes from the second attempt:
  // the entry stopped after the version answer of 0 and never reached the window size request.
  ASSERT_EQ(Host_Calls::calls.size(), 1u);
  EXPECT_EQ(Host_Calls::calls[0].opcode, host_version);
}

TEST_F(Plugin, RecordHoldsTheDeclaredFields) {
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  const AEffect& e = *v.effect;
  struct Row {
    const char* field;
    int64_t got, want;
  } rows[] = {
      {"magic", e.magic, 0x56737450},
      {"numPrograms", e.numPrograms, 1},
      {"numParams", e.numParams, kParams},
      {"numInputs", e.numInputs, 1},
      {"numOutputs", e.numOutputs, 2},
      {"flags", e.flags, 0x11},  // has an editor, replaces
      {"resvd1", e.resvd1, 0},
      {"resvd2", e.resvd2, 0},
      {"initialDelay", e.initialDelay, 0},
      {"realQualities", e.realQualities, 0},
      {"offQualities", e.offQualities, 0},
      {"uniqueID", e.uniqueID, 0x4E6F4566},
      {"version", e.version, 1},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want) << r.field;
  EXPECT_EQ(e.ioRatio, 1.0f);
  EXPECT_NE(e.object, nullptr);
  EXPECT_EQ(e.user, nullptr);
  for (char c : e.future) EXPECT_EQ(c, 0);
  ASSERT_NE(e.processReplacing, nullptr);
  ASSERT_NE(e.process, nullptr);
  ASSERT_NE(e.processDoubleReplacing, nullptr);

  // The accumulating and double-precision entries do nothing.
  const std::vector<float> in(64, 0.25f);
  Guarded_outputs out(64);
  std::fill(out.outputs[0], out.outputs[0] + 64, 0.5f);
  std::fill(out.outputs[1], out.outputs[1] + 64, 0.5f);
  float* ins[1] = {const_cast<float*>(in.data())};
  v.effect->process(v.effect, ins, out.outputs, 64);
  EXPECT_TRUE(out.guards_intact());
  EXPECT_EQ(out.channel(0)[10], 0.5f);
  std::vector<double> din(64, 0.25), dl(64, 0.5), dr(64, 0.5);
  double* dins[1] = {din.data()};
  double* douts[2] = {dl.data(), dr.data()};
  v.effect->processDoubleReplacing(v.effect, dins, douts, 64);
  EXPECT_EQ(dl[10], 0.5);
}

// --- the dispatcher ---

TEST_F(Plugin, DispatcherAnswersAsDeclared) {
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  struct Row {
    int32_t opcode, index;
    intptr_t value;
    intptr_t want;
  } rows[] = {
      {op_open, 0, 0, 0},
      {op_set_program, 0, 0, 0},
      {op_get_program, 0, 0, 0},
      {op_set_sample_rate, 0, 0, 0},
      {op_set_block_size, 0, 256, 0},
      {op_mains_changed, 0, 0, 0},
      {op_mains_changed, 0, 1, 0},
      {op_edit_idle, 0, 0, 0},
      {op_identify, 0, 0, 0x4E764566},
      {op_get_plug_category, 0, 0, 1},
      {op_get_vendor_version, 0, 0, 1000},
      {op_get_vst_version, 0, 0, 2400},
      {op_get_current_midi_program, 0, 0, -1},
      {9, 0, 0, 0},   // VU
      {23, 0, 0, 0},  // chunks: none kept
      {25, 0, 0, 0},  // events
      {52, 0, 0, 0},  // tail size
      {71, 0, 0, 0},  // start process
      {72, 0, 0, 0},  // stop process
  };
  for (const Row& r : rows)
    EXPECT_EQ(v.dispatch(r.opcode, r.index, r.value, nullptr, 44100.0f), r.want) << "opcode " << r.opcode;
  for (const char* query : {"receiveVstEvents", "receiveVstMidiEvent", "bypass", "sendVstEvents", ""}) {
    std::string q = query;
    EXPECT_EQ(v.dispatch(op_can_do, 0, 0, q.data()), 0) << query;
  }
  // Parameters 0 to 44 can be automated, and nothing else.
  for (int32_t i : {-100, -1, 0, 1, 30, 44, 45, 52, 56, 57, 1000})
    EXPECT_EQ(v.dispatch(op_can_be_automated, i), (i >= 0 && i < kParams) ? 1 : 0) << "index " << i;
  // The close request answers 1, and the instance is gone after it.
  EXPECT_EQ(v.dispatch(op_close), 1);
  v.effect = nullptr;
}

TEST_F(Plugin, ProgramAndIdentityTextsFitTheirBuffers) {
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  // The result column matters as much as the text: the plain program name answers 0, while the
  // indexed name and the effect, vendor and product texts answer 1.
  struct Row {
    int32_t opcode;
    size_t size;
    intptr_t result;
    const char* want;
  } rows[] = {
      {op_get_program_name, 24, 0, "Default program"},
      {op_get_program_name_indexed, 24, 1, "Default program"},
      {op_get_effect_name, 32, 1, "Tessel Emulation"},
      {op_get_vendor_string, 64, 1, "zorv-audio"},
      {op_get_product_string, 64, 1, "zorv-audio Tessel amp simulator"},
  };
  for (const Row& r : rows) {
    const Vst_Instance::Text t = v.text(r.opcode, 0, r.size, -1);
    EXPECT_TRUE(t.intact) << "opcode " << r.opcode;
    EXPECT_EQ(t.result, r.result) << "opcode " << r.opcode;
    EXPECT_EQ(t.text, r.want) << "opcode " << r.opcode;
  }
  // Program names clear the whole 24 bytes; every category and index has the one name.
  const Vst_Instance::Text name = v.text(op_get_program_name, 0, 24);
  // The name has 15 characters, so bytes 15 to 23 must be zero; a terminator alone would not pass.
  for (size_t i = std::strlen("Default program"); i < 24; ++i) EXPECT_EQ(name.bytes[i], 0) << i;
  EXPECT_EQ(v.text(op_get_program_name_indexed, 7, 24, 3).text, "Default program");

  // One program: selecting and naming it change nothing.
  v.start(kRate);
  // Taken after start, so that opening the plugin cannot be mistaken for an effect of the two
  // program calls.
  const std::vector<float> before = all_parameters(v);
  v.dispatch(op_set_program, 0, 0);
  char renamed[24] = "Renamed";
  v.dispatch(op_set_program_name, 0, 0, renamed);
  EXPECT_EQ(all_parameters(v), before);
  EXPECT_EQ(v.text(op_get_program_name, 0, 24).text, "Default program");
}

TEST_F(Plugin, EditorOpcodesMatchThePlatform) {
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  ERect* rect = nullptr;
  EXPECT_EQ(v.dispatch(op_edit_get_rect, 0, 0, &rect), 1);
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(rect->top, 0);
  EXPECT_EQ(rect->left, 0);
  EXPECT_EQ(rect->bottom, 280);
  EXPECT_EQ(rect->right, 858);
#ifndef _WIN32
  // An X window's id names the parent; without one no editor is shown.
  EXPECT_EQ(v.dispatch(op_edit_open, 0, 0, nullptr), 0);
  EXPECT_EQ(v.dispatch(op_edit_close), 0);
#endif
}

// --- the parameters ---

// Names, unit texts and display texts, cut after seven characters (a name whose cut would
// meet another's has a short name of its own): x is set first (NaN: the value after
// construction, factory preset 0).
TEST_F(Plugin, ParameterTextsAreCutAfterSevenCharacters) {
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  const float keep = std::numeric_limits<float>::quiet_NaN();
  struct Row {
    int32_t index;
    float x;
    const char *name, *label, *display;
  } rows[] = {
      {0, 1.0f, "Limiter", "Off/On", "On"},
      {0, 0.0f, "Limiter", "Off/On", "Off"},
      {1, 0.5f, "Split f", "Hz", "850.000"},
      {2, 0.0f, "LF/HF b", "dB", "-10.000"},
      {3, 0.0f, "Amp src", "LF/HF", "LF"},
      {3, 1.0f, "Amp src", "LF/HF", "HF"},
      {6, 6.0f / 55.0f, "Sustain", "dB", "-6.0000"},
      {7, 1.0f, "LimKnee", " of ful", "1.00000"},
      {9, 0.0f, "Attack", "Hz", "100.000"},
      {12, 0.0f, "Amplitu", "", "0.00000"},
      {13, 0.5f, "Compres", "x a.d. ", "1.00000"},
      {21, 0.0f, "Assymet", "No/Yes", "No"},
      {22, 0.5f, "Knee", "from wh", "0.50000"},
      {28, 0.0f, "Middel ", "x mid. ", "0.90000"},
      {30, 1.0f, "Speaker", "", "7 "},
      {30, 0.0f, "Speaker", "", "0 "},
      {36, 1.0f, "Room to", "Hz", "3000.00"},
      {37, 0.0f, "Room ba", "of room", "0.10000"},
      {40, 0.0f, "Pan", "", "-1.3000"},
      {42, 1.0f, "Output", "dB", "6.00000"},
      {43, keep, "Prs nam", "", "0 "},
      {44, keep, "Preset ", "No/Yes", "Yes"},  // the changes above marked the preset
  };
  for (const Row& r : rows) {
    if (!std::isnan(r.x)) v.set(r.index, r.x);
    EXPECT_EQ(text(v, op_get_param_name, r.index), r.name) << "parameter " << r.index;
    EXPECT_EQ(text(v, op_get_param_label, r.index), r.label) << "parameter " << r.index;
    EXPECT_EQ(display(v, r.index), r.display) << "parameter " << r.index << " at " << r.x;
  }
}

TEST_F(Plugin, EveryTextBufferHoldsEightBytesEndingInZeros) {
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  // Large values make the longest texts ("%f" of 1e30 is 38 characters).
  v.set(36, 1e27f);
  // The range goes past both ends of the 45 parameters, where the text must be empty and all eight
  // bytes zero.
  for (int32_t i = -3; i < 60; ++i)
    for (int32_t opcode : {op_get_param_name, op_get_param_label, op_get_param_display}) {
      const Vst_Instance::Text t = v.text(opcode, i, param_text_size);
      ASSERT_TRUE(t.intact) << "opcode " << opcode << " index " << i;
      const size_t n = t.text.size();
      EXPECT_LE(n, 7u);
      // Starts at the text's own length: a text of seven characters leaves only byte 7 to check,
      // while the two characters of "7 " leave six bytes that must be zero.
      for (size_t k = n; k < param_text_size; ++k) EXPECT_EQ(t.bytes[k], 0) << "opcode " << opcode << " index " << i;
      if (i < 0 || i >= kParams) {
        EXPECT_EQ(n, 0u) << "opcode " << opcode << " index " << i;
      }
    }
  EXPECT_EQ(display(v, 36).size(), 7u);  // 2.9e30 Hz, cut
}

TEST_F(Plugin, IntegerMappingReachesBothEndsAndRoundTripsEveryValue) {
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each integer splits 0..1 into equal steps, and the upper edge of a step still belongs to it.
  // Parameter 30 has 8 values, so a step is 0.125: 0.125 gives 0 and 0.126 gives 1. Inputs outside
  // the range stop at the nearest end, and NaN gives 0, unlike the float parameters, which ignore
  // it.
  struct Row {
    int32_t index;
    float x;
    const char* display;
  } rows[] = {
      {30, 0.0f, "0 "},   {30, 1.0f, "7 "},    {30, 0.125f, "0 "}, {30, 0.126f, "1 "}, {30, 2.0f, "7 "},
      {30, -1.0f, "0 "},  {30, nan, "0 "},     {30, 1e30f, "7 "},  {43, 1.0f, "14 "},  {43, 0.0f, "0 "},
      {43, 1.5f, "14 "},
  };
  for (const Row& r : rows) {
    v.set(r.index, r.x);
    EXPECT_EQ(display(v, r.index), r.display) << "parameter " << r.index << " from " << r.x;
  }
  v.set(30, 1.0f);
  // getParameter answers the middle of the step, here (7 + 0.5) / 8. That is exact in binary, so
  // the comparison needs no tolerance.
  EXPECT_EQ(v.get(30), 0.9375f);
  // setParameter(getParameter(v)) gives v again, for every value of both integers.
  for (const auto& [index, count] : {std::pair{30, 8}, std::pair{43, 15}}) {
    for (int32_t value = 0; value < count; ++value) {
      // The middle of a step is farthest from both edges, so float rounding cannot tip it into a
      // neighbour: value 3 of 8 is set as 3.5 / 8 = 0.4375.
      v.set(index, (static_cast<float>(value) + 0.5f) / static_cast<float>(count));
      // Fatal, because the round trip below proves nothing unless the parameter holds the intended
      // value first.
      ASSERT_EQ(display(v, index), std::to_string(value) + " ");
      v.set(index, v.get(index));
      EXPECT_EQ(display(v, index), std::to_string(value) + " ") << "parameter " << index;
    }
  }
}

TEST_F(Plugin, SwitchAndFloatMappings) {
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  const float inf = std::numeric_limits<float>::infinity();
  // The order of the rows matters: those with NaN and the infinities expect the 0.25 that the row
  // before them set. Parameter 1 follows 200 + 1300x, so 0.25 gives 525 and 2 gives 2800. The
  // switch turns on only above 0.5, and 0.5 itself is Off.
  struct Row {
    int32_t index;
    float x, get;  // get: what getParameter answers afterwards
    const char* display;
  } rows[] = {
      {0, 0.5f, 0.0f, "Off"},   {0, 0.5001f, 1.0f, "On"},   {0, 1.0f, 1.0f, "On"},    {0, 0.0f, 0.0f, "Off"},
      {6, 0.0f, 0.0f, "0.00000"}, {6, 1.0f, 1.0f, "-55.000"}, {9, 0.0f, 0.0f, "100.000"}, {9, 1.0f, 1.0f, "2.00000"},
      {1, 0.25f, 0.25f, "525.000"},
      {1, std::numeric_limits<float>::quiet_NaN(), 0.25f, "525.000"},  // ignored: the value stays
      {1, inf, 0.25f, "525.000"},
      {1, -inf, 0.25f, "525.000"},
      {1, 2.0f, 2.0f, "2800.00"},  // outside 0..1: extrapolated, as the mapping is linear
  };
  for (const Row& r : rows) {
    v.set(r.index, r.x);
    EXPECT_EQ(v.get(r.index), r.get) << "parameter " << r.index << " from " << r.x;
    EXPECT_EQ(display(v, r.index), r.display) << "parameter " << r.index << " from " << r.x;
  }
}

TEST_F(Plugin, IndexesOutsideTheParametersChangeNothing) {
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  v.start(kRate);
  const std::vector<float> before = all_parameters(v);
  // Kept as text beside the snapshot: an ignored index must not mark the preset as changed either.
  const std::string preset_changed = display(v, 44);
  // 45 to 56 are the editor's speaker, save, load and preset buttons: never a host's.
  for (int32_t i : {-1000, -1, 45, 46, 52, 53, 54, 55, 56, 57, 100000})
    for (float x : {0.0f, 0.5f, 1.0f}) v.set(i, x);
  EXPECT_EQ(all_parameters(v), before);
  EXPECT_EQ(display(v, 44), preset_changed);
  // Reading outside the parameters answers 0, also for the editor's own indexes such as 45 and 56.
  for (int32_t i : {-1, 45, 56, 100000}) EXPECT_EQ(v.get(i), 0.0f) << i;
}

// A host that keeps settings by name sees seven characters of each. Every name is unique
// there (letter case and trailing blanks aside), and only names whose cut would meet another's
// differ from the cut: the last of such a group keeps it. The properties give the full name,
// the short name, and the range of the switches and integers.
TEST_F(Plugin, HostNamesAreUniqueAndThePropertiesGiveTheFullNames) {
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  const Reference reference;
  auto key = [](std::string t) {
    while (!t.empty() && t.back() == ' ') t.pop_back();
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  std::map<std::string, std::vector<int32_t>> by_cut;
  for (int32_t i = 0; i < kParams; ++i) by_cut[key(std::string(reference.app.params[i].name).substr(0, 7))].push_back(i);
  std::set<std::string> seen;
  for (int32_t i = 0; i < kParams; ++i) {
    SCOPED_TRACE(i);
    const KX_Application::Param& p = reference.app.params[i];
    const std::string name = text(v, op_get_param_name, i), cut = std::string(p.name).substr(0, 7);
    EXPECT_TRUE(seen.insert(key(name)).second) << name << " twice";
    const std::vector<int32_t>& group = by_cut[key(cut)];
    EXPECT_EQ(name == cut, group.back() == i) << name << " for " << p.name;

    VstParameterProperties props;
    std::memset(&props, 0xA5, sizeof props);
    ASSERT_EQ(v.dispatch(op_get_parameter_properties, i, 0, &props), 1);
    EXPECT_STREQ(props.label, p.name);
    EXPECT_EQ(std::string(props.shortLabel, strnlen(props.shortLabel, 8)), name);
    EXPECT_EQ(props.shortLabel[7], 0);
    struct {
      int32_t flags, min, max, step;
    } want{0, 0, 0, 0};
    constexpr int32_t kSteps = parameter_uses_integer_min_max | parameter_uses_int_step;
    if (p.kind == KX_Application::Param::SWITCH) want = {kSteps | parameter_is_switch, 0, 1, 1};
    if (p.kind == KX_value::INTEGER) want = {kSteps, p.minimum, p.maximum, 1};
    EXPECT_EQ(props.flags, want.flags);
    EXPECT_EQ(props.minInteger, want.min);
    EXPECT_EQ(props.maxInteger, want.max);
    EXPECT_EQ(props.stepInteger, want.step);
    EXPECT_EQ(props.largeStepInteger, want.step);
    EXPECT_EQ(props.stepFloat, 0.0f);
    EXPECT_EQ(props.displayIndex, 0);
    EXPECT_EQ(props.category, 0);
    for (char c : props.categoryLabel) EXPECT_EQ(c, 0);
    for (char c : props.future) EXPECT_EQ(c, 0);
  }
  VstParameterProperties untouched;
  std::memset(&untouched, 0xA5, sizeof untouched);
  for (int32_t i : {-1, 45, 56}) {
    VstParameterProperties props = untouched;
    EXPECT_EQ(v.dispatch(op_get_parameter_properties, i, 0, &props), 0) << i;
    EXPECT_EQ(std::memcmp(&props, &untouched, sizeof props), 0) << i;
  }
  EXPECT_EQ(v.dispatch(op_get_parameter_properties, 0, 0, nullptr), 0);

  // A host that keeps the settings of factory preset 5 under the names and gives each
  // parameter the value kept under its name restores every one of them.
  v.start(kRate);
  v.restore(Reference::saved_state(5));
  std::map<std::string, float> kept;
  for (int32_t i = 0; i < kParams; ++i) kept[text(v, op_get_param_name, i)] = v.get(i);
  Vst_Instance w(*module);
  ASSERT_NE(w.effect, nullptr);
  for (int32_t i = 0; i < kParams; ++i) w.set(i, kept.at(text(w, op_get_param_name, i)));
  EXPECT_EQ(all_parameters(w), all_parameters(v));
}

// A NaN from the host changes no parameter, of any kind, and marks nothing as changed.
TEST_F(Plugin, NotANumberChangesNoParameter) {
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  v.start(kRate);
  v.restore(Reference::saved_state(5));
  const std::vector<float> before = all_parameters(v);
  ASSERT_EQ(display(v, 44), "No");
  for (int32_t i = 0; i < kParams; ++i) v.set(i, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(all_parameters(v), before);
  EXPECT_EQ(display(v, 44), "No");
}

// A host that reads every parameter and writes it back (as hosts do when they apply the
// settings they keep) changes nothing: the instance as built, with factory preset 0 (several
// of whose values, -12.8 dB among them, lie between two steps of the host's float), renders
// the same bit for bit.
TEST_F(Plugin, WritingBackWhatWasReadChangesNothing) {
  const std::vector<float> in = guitar_phrase(kRenderFrames);
  Vst_Instance plain(*module), written(*module);
  ASSERT_NE(written.effect, nullptr);
  for (Vst_Instance* v : {&plain, &written}) v->start(kRate);
  for (int32_t i = 0; i < kParams; ++i) written.set(i, written.get(i));
  std::vector<float> l, r, wl, wr;
  plain.render(in, l, r, 512);
  written.render(in, wl, wr, 512);
  EXPECT_EQ(output_hash(wl, wr), output_hash(l, r));
}

// --- rendering ---

uint64_t render_hash(Vst_Instance& v, int32_t preset, int32_t cut) {
  v.start(kRate);
  v.restore(Reference::saved_state(preset));
  const std::vector<float> in = guitar_phrase(kRenderFrames);
  std::vector<float> l, r;
  v.render(in, l, r, cut);
  return output_hash(l, r);
}

// Every factory preset as a host restores it, rendered in calls of 512 and 1000 frames: the
// same samples as the application itself gives in this program, and the same bits on every
// target. A change to the amplifier's sound shows here; update the values with the reason.
// (The restore starts from the instance as built, with factory preset 0: a value a preset
// shares with it comes back exactly, as a value a host writes back always does.)
TEST_F(Plugin, RendersOfEveryFactoryPresetMatchTheApplicationAndTheGoldenHashes) {
  const uint64_t kGolden[2][15] = {
      {
          0xf98bc88787cc72edull, 0x289cc6e63ae2e162ull, 0x0bda796a198c451eull, 0xac07048be6d9bbc4ull, 0x5b28f0a01b246603ull,
          0xd723bbba74f8e7c1ull, 0xcbb7ffb25ece21a8ull, 0xff31340e44d18b5eull, 0x9c50f1a00deda43eull, 0x9f8ef3391f6c279eull,
          0xfe53942000b82755ull, 0xb034ef38fcd77e51ull, 0x6876a459caa857c1ull, 0x2c395affcfa7f29aull, 0xae8d6bcac6e7357aull,
      },
      {
          0x8de283c528d1d4e1ull, 0x88296b3b56c79c44ull, 0x8d94d0ad4ee8f919ull, 0xb26eb01096321244ull, 0x6fac897d2c9949e9ull,
          0x6900aca2bd759de0ull, 0x36784bc0bec5470bull, 0xbd139b20d910ef0full, 0x4d4e960ac9819fecull, 0xf0bcc4898766a31full,
          0xbe44feb655bf8bf3ull, 0x8475fa0bc3c45236ull, 0xe36ab0566615bc48ull, 0x058f7695de7b4a85ull, 0x3c35a52f3ff49be8ull,
      },
  };
  const std::vector<float> in = guitar_phrase(kRenderFrames);
  const int32_t cuts[2] = {512, 1000};
  for (int32_t c = 0; c < 2; ++c)
    for (int32_t p = 0; p < 15; ++p) {
      Vst_Instance v(*module);
      ASSERT_NE(v.effect, nullptr);
      const uint64_t h = render_hash(v, p, cuts[c]);
      EXPECT_EQ(h, Reference().render(p, in, cuts[c])) << "preset " << p << " in calls of " << cuts[c];
      EXPECT_EQ(h, kGolden[c][p]) << "preset " << p << " in calls of " << cuts[c];
    }
}

// The instance as the host finds it (factory preset 0, loaded by the build with its fade) on
// three seconds of the application's phrase in calls of 512 frames: the application's own
// golden render of preset 0 (tests/application/test_render.cpp), hashed the same way
// (FNV-1a over the samples, left and right interleaved).
TEST_F(Plugin, DefaultStateRendersTheApplicationsGoldenPresetZero) {
  constexpr uint64_t kApplicationGolden = 0x5da8a9c3bc6e862cull;
  std::vector<float> in(3 * static_cast<size_t>(kRate)), l, r;
  KX_Phrase(kRate).render(in.data(), static_cast<int32_t>(in.size()));
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  v.start(kRate);
  v.render(in, l, r, 512);
  std::vector<float> interleaved;
  for (size_t k = 0; k < in.size(); ++k) {
    interleaved.push_back(l[k]);
    interleaved.push_back(r[k]);
  }
  EXPECT_EQ(output_hash(interleaved, {}), kApplicationGolden);
}

TEST_F(Plugin, CallsOfWholeChunksRenderAlikeAndInPlaceProcessingWorks) {
  const std::vector<float> in = guitar_phrase(kRenderFrames);
  std::vector<float> l512, r512, l;
  Vst_Instance a(*module), b(*module), c(*module);
  ASSERT_NE(c.effect, nullptr);
  // All three get the same rate and preset, so the way they are called is the only difference
  // between their renders.
  for (Vst_Instance* v : {&a, &b, &c}) {
    v->start(kRate);
    v->restore(Reference::saved_state(6));
  }
  a.render(in, l512, r512, 512);
  std::vector<float> l1536, r1536;
  b.render(in, l1536, r1536, 1536);  // three chunks of 512 per call
  EXPECT_EQ(output_hash(l1536, r1536), output_hash(l512, r512));
  // The host's input buffer is also the left output.
  std::vector<float> shared = in, right(in.size());
  // The last call is shorter: 23552 of the 24000 frames are done after 46 calls, which leaves 448.
  for (size_t at = 0; at < in.size(); at += 512) {
    // Input and left output are the same memory, so the plugin has to be finished with an input
    // sample before it writes there; otherwise the right channel would be computed from output.
    float* ins[1] = {shared.data() + at};
    float* outs[2] = {shared.data() + at, right.data() + at};
    c.effect->processReplacing(c.effect, ins, outs, static_cast<int32_t>(std::min<size_t>(512, in.size() - at)));
  }
  EXPECT_EQ(output_hash(shared, right), output_hash(l512, r512));
}

// --- odd host calls ---

TEST_F(Plugin, EveryRateAndFrameCountWritesOnlyItsFramesAndOnlyFiniteSamples) {
  const float rates[] = {22050, 44100, 48000, 88200, 96000, 192000, 384000, 1234.5678f};
  // The counts include zero, single frames, odd lengths and lengths on both sides of 512, all on
  // one instance per rate, so each call starts from what the previous one left behind.
  const int32_t counts[] = {0, 1, 2, 3, 7, 31, 64, 127, 512, 1024, 2205, 4095, 8192};
  const std::vector<float> in = guitar_phrase(8192);
  for (float rate : rates) {
    Vst_Instance v(*module);
    ASSERT_NE(v.effect, nullptr);
    v.start(rate);
    v.restore(Reference::saved_state(3));
    for (int32_t n : counts) {
      // The buffers are exactly n frames long, so writing a single frame too many lands in the
      // guards.
      Guarded_outputs out(n);
      float* ins[1] = {const_cast<float*>(in.data())};
      v.effect->processReplacing(v.effect, ins, out.outputs, n);
      // Fatal, because a write outside the buffers may have damaged other memory and later results
      // would mean little.
      ASSERT_TRUE(out.guards_intact()) << rate << " Hz, " << n << " frames";
      ASSERT_TRUE(out.all_finite()) << rate << " Hz, " << n << " frames";
    }
  }
  // A few thousand calls of random sizes, with random parameter changes between them.
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  v.start(44100);
  // The fixed seed makes the generator give the same numbers in each run, so a failure can be
  // repeated.
  std::mt19937 random(7);
  for (int call = 0; call < 3000; ++call) {
    const auto n = static_cast<int32_t>(random() % 1500);
    // Every 50th call changes one parameter, 60 changes in all. The index stays within 0 to 42,
    // which leaves out both preset parameters, 43 and 44.
    if (call % 50 == 0) v.set(static_cast<int32_t>(random() % 43), static_cast<float>(random() % 1001) / 1000.0f);
    Guarded_outputs out(n);
    // The start moves by up to 5999 samples and a call takes up to 1499, so the read ends by
    // sample 7498 of the 8192.
    float* ins[1] = {const_cast<float*>(in.data()) + random() % 6000};
    v.effect->processReplacing(v.effect, ins, out.outputs, n);
    ASSERT_TRUE(out.guards_intact()) << "call " << call << ", " << n << " frames";
    ASSERT_TRUE(out.all_finite()) << "call " << call << ", " << n << " frames";
  }
}

TEST_F(Plugin, HostileInputNeverMakesANonFiniteOutput) {
  const float inf = std::numeric_limits<float>::infinity();
  const float hostile[] = {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 1e30f, -1e30f, 1e-40f, -1e-45f,
                           std::numeric_limits<float>::min(), 1.0f, -1.0f};
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  v.start(kRate);
  // The instance is kept from preset to preset, so a NaN or infinity left in its state by one
  // round would show in the next.
  for (int32_t preset : {0, 5, 11}) {
    v.restore(Reference::saved_state(preset));
    std::vector<float> in = guitar_phrase(512 * 30);
    // Every seventh sample is replaced and the ten values take turns: sample 0 is NaN, sample 7 is
    // infinity, and the cycle starts again at sample 70. The samples between them stay ordinary
    // guitar.
    for (size_t k = 0; k < in.size(); ++k)
      if (k % 7 == 0) in[k] = hostile[(k / 7) % std::size(hostile)];
    Guarded_outputs out(static_cast<int32_t>(in.size()));
    float* ins[1] = {in.data()};
    v.effect->processReplacing(v.effect, ins, out.outputs, static_cast<int32_t>(in.size()));
    EXPECT_TRUE(out.guards_intact());
    EXPECT_TRUE(out.all_finite()) << "preset " << preset;
  }
}

TEST_F(Plugin, OddCallsDoNotCrashAndBadRatesAreIgnored) {
  const std::vector<float> in = guitar_phrase(4096);
  // Processing before open, open twice, after a suspend, and with missing buffers.
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  float* ins[1] = {const_cast<float*>(in.data())};
  Guarded_outputs out(512);
  v.effect->processReplacing(v.effect, ins, out.outputs, 512);
  v.dispatch(op_open);
  v.dispatch(op_open);
  v.dispatch(op_mains_changed, 0, 0);
  v.effect->processReplacing(v.effect, ins, out.outputs, 512);
  EXPECT_TRUE(out.guards_intact());
  EXPECT_TRUE(out.all_finite());
  for (int32_t n : {0, -1, -512, std::numeric_limits<int32_t>::min()}) {
    Guarded_outputs none(0);
    v.effect->processReplacing(v.effect, ins, none.outputs, n);
    EXPECT_TRUE(none.guards_intact()) << n;
  }
  float* no_input[1] = {nullptr};
  float* one_output[2] = {out.outputs[0], nullptr};
  v.effect->processReplacing(v.effect, nullptr, out.outputs, 512);
  v.effect->processReplacing(v.effect, no_input, out.outputs, 512);
  v.effect->processReplacing(v.effect, ins, nullptr, 512);
  v.effect->processReplacing(v.effect, ins, one_output, 512);
  EXPECT_TRUE(out.guards_intact());
  EXPECT_TRUE(out.all_finite());
  v.dispatch(op_get_param_name, 0, 0, nullptr);  // no buffer
  v.dispatch(op_get_effect_name, 0, 0, nullptr);
  v.dispatch(op_edit_get_rect, 0, 0, nullptr);

  // A rate that is zero, negative, not finite or too large leaves the rate: the render is
  // that of the rate set before (and a real change of rate does change it).
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  auto render_after = [&](std::initializer_list<float> rates) {
    Vst_Instance w(*module);
    w.start(kRate);
    for (float rate : rates) w.dispatch(op_set_sample_rate, 0, 0, nullptr, rate);
    w.restore(Reference::saved_state(9));
    std::vector<float> l, r;
    w.render(guitar_phrase(kRenderFrames), l, r, 512);
    return output_hash(l, r);
  };
  const uint64_t plain = render_after({});
  // 2^28 Hz: the oversampled blocks' clock, eight times the rate, would not fit 32 bits.
  EXPECT_EQ(render_after({0.0f, -48000.0f, nan, inf, -inf, 0.5f, 268435456.0f, 1e12f}), plain);
  EXPECT_NE(render_after({44100.0f}), plain);
  EXPECT_EQ(render_after({48000.9f}), plain);  // truncated to 48000
}

// A full-scale burst leaves the graph ringing. Stopping and starting the host's audio
// (suspend, resume) clears it, and so do open and a rate (the same one again): a second of
// silence is then silence, and the instance sounds exactly like one that heard silence where
// the other heard the burst.
TEST_F(Plugin, RestartsClearWhatABurstLeft) {
  std::mt19937 random(18);
  std::uniform_real_distribution<float> full_scale(-1.0f, 1.0f);
  std::vector<float> burst(kRate / 20);  // 50 ms of white noise
  for (float& x : burst) x = full_scale(random);
  const std::vector<float> quiet(burst.size(), 0.0f), settle(kRenderFrames, 0.0f), second(kRate, 0.0f);
  const std::vector<float> phrase = guitar_phrase(kRenderFrames);
  struct Restart {
    const char* what;
    void (*run)(Vst_Instance& v);
  } restarts[] = {
      {"suspend and resume",
       [](Vst_Instance& v) {
         v.dispatch(op_mains_changed, 0, 0);
         v.dispatch(op_mains_changed, 0, 1);
       }},
      {"open", [](Vst_Instance& v) { v.dispatch(op_open); }},
      {"the rate again", [](Vst_Instance& v) { v.dispatch(op_set_sample_rate, 0, 0, nullptr, kRate); }},
  };
  auto peak = [](const std::vector<float>& l, const std::vector<float>& r) {
    float p = 0.0f;
    for (const auto* c : {&l, &r})
      for (float x : *c) p = std::max(p, std::fabs(x));
    return p;
  };
  for (const Restart& restart : restarts) {
    SCOPED_TRACE(restart.what);
    Vst_Instance loud(*module), calm(*module);  // factory preset 0
    ASSERT_NE(calm.effect, nullptr);
    std::vector<float> l, r, cl, cr;
    for (Vst_Instance* v : {&loud, &calm}) {
      v->start(kRate);
      v->render(settle, l, r, 512);  // past the start-up fade
    }
    loud.render(burst, l, r, 512);
    calm.render(quiet, cl, cr, 512);
    loud.render(quiet, l, r, 512);
    calm.render(quiet, cl, cr, 512);
    ASSERT_GT(peak(l, r), 1e-4f) << "the burst left nothing to clear";
    restart.run(loud);
    restart.run(calm);
    loud.render(second, l, r, 512);
    calm.render(second, cl, cr, 512);
    EXPECT_LT(peak(l, r), 1e-4f) << "above -80 dBFS in the second after the restart";
    EXPECT_EQ(output_hash(l, r), output_hash(cl, cr));
    loud.render(phrase, l, r, 512);
    calm.render(phrase, cl, cr, 512);
    EXPECT_EQ(output_hash(l, r), output_hash(cl, cr));
  }
}

// --- threads ---

TEST_F(Plugin, ProcessingOnAnotherThreadThanTheCreatingOne) {
  // Both instances are created on this thread. One also renders here and gives the expected hash,
  // so the thread is the only difference for the other.
  Vst_Instance here(*module), there(*module);
  ASSERT_NE(there.effect, nullptr);
  const uint64_t expected = render_hash(here, 2, 512);
  uint64_t got = 0;
  std::thread audio([&] { got = render_hash(there, 2, 512); });
  // The join orders the write of got before the read below, so a plain integer is enough.
  audio.join();
  EXPECT_EQ(got, expected);
}

// Two instances built at the same moment on two threads (hosts instantiate in parallel):
// each gets a graph of its own, and both process like an instance built alone.
TEST_F(Plugin, TwoInstancesBuiltAtOnceProcessIndependentlyAndIdentically) {
  const std::vector<float> in = guitar_phrase(kRenderFrames), silence(in.size(), 0.0f);
  for (int round = 0; round < 4; ++round) {
    std::vector<Vst_Instance*> pair(2, nullptr);
    std::vector<std::thread> builders;
    // The capture refers to the vector's element itself, so each thread stores into its own slot.
    // The vector is not resized while the threads run, which keeps the slots valid.
    for (auto& made : pair) builders.emplace_back([&made] { made = new Vst_Instance(*module); });
    for (auto& t : builders) t.join();
    // Built after both builders have ended, so its construction overlaps with no other.
    Vst_Instance alone(*module);
    for (Vst_Instance* v : {pair[0], pair[1], &alone}) {
      ASSERT_NE(v->effect, nullptr);
      v->start(kRate);
      v->restore(Reference::saved_state(4));
    }
    // The pair processes at the same time on two threads, the same phrase, then one of them
    // the phrase again and the other silence.
    std::vector<float> l[2], r[2], la, ra;
    // The lone instance renders the phrase in every round of calls too, which gives it the same
    // history as pair[0]; what the first render leaves in the state is then equal when the second
    // is compared.
    auto both = [&](const std::vector<float>& second) {
      std::thread a([&] { pair[0]->render(in, l[0], r[0], 512); });
      std::thread b([&] { pair[1]->render(second, l[1], r[1], 512); });
      a.join();
      b.join();
      alone.render(in, la, ra, 512);
    };
    both(in);
    EXPECT_EQ(output_hash(l[0], r[0]), output_hash(la, ra)) << "round " << round;
    EXPECT_EQ(output_hash(l[1], r[1]), output_hash(la, ra)) << "round " << round;
    // Different inputs reveal shared state: pair[0] must still match the lone instance while its
    // partner gets silence, and the partner must differ. With the same phrase on both, a mix-up
    // between the two could go unseen.
    both(silence);
    EXPECT_EQ(output_hash(l[0], r[0]), output_hash(la, ra)) << "round " << round;
    EXPECT_NE(output_hash(l[1], r[1]), output_hash(la, ra)) << "round " << round;
    std::vector<std::thread> closers;
    // The pointer is captured by value because v changes with each turn of the loop. The two
    // instances are destroyed on separate threads, so closing may overlap as well.
    for (Vst_Instance* v : pair) closers.emplace_back([v] { delete v; });
    for (auto& t : closers) t.join();
  }
}

// The host's audio thread: calls of 256 frames of the phrase, counted, until it is stopped,
// watching that every output is finite and stays inside its buffers.
class Audio_thread {
 public:
  explicit Audio_thread(Vst_Instance& v)
      : thread_([this, &v] {
          const std::vector<float> in = guitar_phrase(256);
          Guarded_outputs out(256);
          float* ins[1] = {const_cast<float*>(in.data())};
          while (!stopping_.load(std::memory_order_relaxed)) {
            v.effect->processReplacing(v.effect, ins, out.outputs, 256);
            finite_ = finite_ && out.all_finite() && out.guards_intact();
            calls_.fetch_add(1, std::memory_order_relaxed);
          }
        }) {}
  ~Audio_thread() { stop(); }
  int32_t calls() const { return calls_.load(std::memory_order_relaxed); }
  // Whether every output was finite and inside its buffers.
  bool stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return finite_;
  }

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<int32_t> calls_{0};
  bool finite_ = true;
  std::thread thread_;
};

// A host thread sets rates while the audio thread processes (run under ThreadSanitizer in its
// build): no data race, no sample that is not finite, and once the rate stays, silence gives
// silence. The rates keep coming until the audio thread has made 100 calls among them.
TEST_F(Plugin, RateChangesDuringProcessing) {
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  v.start(kRate);
  Audio_thread audio(v);
  const float rates[] = {44100.0f, 96000.0f, 22050.0f, 48000.0f};
  const int32_t first = audio.calls();
  for (int32_t change = 0; change < 40 || audio.calls() < first + 100; ++change)
    v.dispatch(op_set_sample_rate, 0, 0, nullptr, rates[change % 4]);
  EXPECT_TRUE(audio.stop());
  v.dispatch(op_set_sample_rate, 0, 0, nullptr, kRate);
  std::vector<float> l, r;
  v.render(std::vector<float>(kRate, 0.0f), l, r, 512);
  EXPECT_TRUE(std::all_of(l.begin(), l.end(), [](float x) { return x == 0.0f; }));
  EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](float x) { return x == 0.0f; }));
}

// A host thread changes parameters while the audio thread processes (run under
// ThreadSanitizer in its build): no data race, and the output stays finite.
TEST_F(Plugin, ParameterChangesDuringProcessing) {
  Vst_Instance v(*module);
  ASSERT_NE(v.effect, nullptr);
  v.start(kRate);
  Audio_thread audio(v);
  std::mt19937 random(11);
  for (int change = 0; change < 600; ++change) {
    const auto index = static_cast<int32_t>(random() % 44);  // every automatable one but "Preset changed"
    v.set(index, static_cast<float>(random() % 1001) / 1000.0f);
    v.get(index);
    display(v, index);
  }
  EXPECT_TRUE(audio.stop());
}

}  // namespace

// Fixture for the application tests: a built amplifier at 48 kHz, error reports captured, and
// a dump of every block setting read back through commands, so a test can see exactly which
// settings a change touched.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "report_capture.h"
#include "KX/Deline.h"
#include "KX/Effect.h"
#include "KX_cfuncs.h"
#include "application/KX_Application.h"

// Block labels in processing order, as the tests name them.
inline std::string block_label(int32_t b) {
  using A = KX_Application;
  struct Range {
    int32_t first, last;
    const char* prefix;
  };
  static const Range kRanges[] = {{A::I1, A::I2, "I"}, {A::L1, A::L27, "L"}, {A::D1, A::D20, "D"}, {A::Q1, A::Q7, "Q"}};
  for (const Range& r : kRanges)
    if (b >= r.first && b <= r.last) return r.prefix + std::to_string(b - r.first + 1);
  if (b == A::S1) return "S1";
  if (b >= A::S2_0 && b < A::S4) return ((b - A::S2_0) % 2 ? "S3[" : "S2[") + std::to_string((b - A::S2_0) / 2) + "]";
  if (b == A::S4) return "S4";
  if (b >= A::R4_0 && b < A::R6) return ((b - A::R4_0) % 2 ? "R5[" : "R4[") + std::to_string((b - A::R4_0) / 2) + "]";
  static const std::map<int32_t, std::string> kOthers = {{A::O1, "O1"}, {A::R1, "R1"}, {A::R2, "R2"}, {A::R3, "R3"},
                                                         {A::R6, "R6"}, {A::W1, "W1"}, {A::W2, "W2"}, {A::W3, "W3"},
                                                         {A::R7, "R7"}, {A::M1, "M1"}, {A::M2, "M2"}};
  return kOthers.at(b);
}

// Queries `-name` of object o through the interpreter; the result as its kind and raw word.
inline std::string query(void* o, const std::string& name) {
  void* cell = nullptr;
  const std::string command = "%o -" + name;
  KX_command(command.c_str(), o, &cell);
  uint32_t low;  // the 32-bit word a value result is written as, on every target
  std::memcpy(&low, &cell, sizeof low);
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(low));
  return text;
}

// Every setting of every block ("L5.f", "R3.g1.d4.dt", ...), read through commands. Running
// state (a shifter's phase) and the value-less parameters that build or change structure are
// left out; the Deline groups and taps are selected by reference and the block's current group
// and tap restored afterwards.
inline std::map<std::string, std::string> settings(KX_Application& app) {
  static const char* const kSkipped[] = {"delete", "before", "p"};
  static const char* const kGroupWords[] = {"g", "gc", "d", "da", "dt", "ga", "gf", "go"};
  std::map<std::string, std::string> out;
  for (int32_t b = 0; b < KX_Application::kBlocks; ++b) {
    KX_Effect* block = app.blocks[b];
    const std::string label = block_label(b);
    auto* deline = dynamic_cast<KX_Effect_Deline*>(block);
    for (const KX_Class_Pair* c = block->kx_class; c;) {
      const KX_Class_Pair* next = nullptr;
      for (const KX_Class_Pair* p = c; ; ++p) {
        if (!p->name) {
          next = p->base;
          break;
        }
        if (!*p->name) continue;
        bool skip = false;
        for (const char* s : kSkipped) skip = skip || std::strcmp(s, p->name) == 0;
        if (deline)
          for (const char* s : kGroupWords) skip = skip || std::strcmp(s, p->name) == 0;
        if (!skip && !out.count(label + "." + p->name)) out[label + "." + p->name] = query(block, p->name);
      }
      c = next;
    }
    if (!deline) continue;
    KX_Effect_Deline_Group* group = deline->current_group;
    int g = 0;
    for (KX_Chain_Item* gi = deline->groups.first(); !deline->groups.is_end(gi); gi = gi->next, ++g) {
      auto* grp = static_cast<KX_Effect_Deline_Group*>(gi->data);
      KX_command("%o -g %o", block, grp);
      const std::string gkey = label + ".g" + std::to_string(g) + ".";
      for (const char* name : {"go", "ga", "gf"}) out[gkey + name] = query(block, name);
      KX_Effect_Deline_Group_Delay* tap = grp->current_tap;
      int d = 0;
      for (KX_Chain_Item* ti = grp->taps.first(); !grp->taps.is_end(ti); ti = ti->next, ++d) {
        KX_command("%o -d %o", block, ti->data);
        const std::string dkey = gkey + "d" + std::to_string(d) + ".";
        out[dkey + "dt"] = query(block, "dt");
        out[dkey + "amp"] = std::to_string(static_cast<KX_Effect_Deline_Group_Delay*>(ti->data)->amplitude.load());
      }
      if (tap) KX_command("%o -d %o", block, tap);
    }
    if (group) KX_command("%o -g %o", block, group);
  }
  return out;
}

// The keys whose values differ between two dumps.
inline std::vector<std::string> changed(const std::map<std::string, std::string>& before,
                                        const std::map<std::string, std::string>& after) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : after)
    if (!before.count(key) || before.at(key) != value) keys.push_back(key);
  return keys;
}

struct App_test : ::testing::Test {
  Report_capture reports;
  KX_Application app;

  void SetUp() override {
    app.presetWait = false;
    app.build();
    app.sampleRate = 48000;
    app.setSampleRate();
  }
  KX_Application::Param& param(int32_t i) { return app.params[i]; }
  void set(int32_t i, float v) {
    param(i).value.f = v;
    param(i).apply(&app);
  }
  void set_state(int32_t i, int32_t v) {
    param(i).value.i = v;
    param(i).apply(&app);
  }
  void load(int32_t preset) {
    app.presetIndex = preset;
    app.loadFactoryPreset();
  }
};

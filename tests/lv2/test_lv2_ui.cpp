// The LV2 interface through its descriptor, in a window of this host's on a virtual X
// server: the editor in a child of the host's window as the application composes it off
// screen, the host's port events shown (a knob, a meter) without being sent back, a knob
// dragged by posted pointer input sent as port writes in idle, and a host that destroys its
// window with the interface open.
#include <gtest/gtest.h>

#include <lv2/ui/ui.h>

#include <cstdint>
#include <map>
#include <vector>

#include "KX/Wid.h"
#include "KX/Win/Offscreen.h"
#include "application/KX_Application.h"
#include "editor_comparison.h"
#include "gui_scene.h"
#include "lv2/KX_Lv2_Ports.h"
#include "x11_host.h"

extern "C" const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index);

namespace {

using App = KX_Application;
using Ports = KX_Lv2_Ports;
using gui_scene::colour_differences;

// The editor composed off screen by the application in this program, as the host's values
// set it.
using Reference_editor = Offscreen_editor;

// The host's side: its window, the features it offers and the writes the interface made.
struct Lv2_Ui : ::testing::Test {
  X11_Host host;
  const LV2UI_Descriptor* d = lv2ui_descriptor(0);
  LV2UI_Handle ui = nullptr;
  LV2UI_Widget widget = nullptr;
  std::map<uint32_t, std::vector<float>> writes;
  int32_t width = 0, height = 0;
  KX_Pic<KX_Pix_A32> shown;

  LV2UI_Resize resize{this, [](LV2UI_Feature_Handle h, int w, int ht) {
                        static_cast<Lv2_Ui*>(h)->width = w;
                        static_cast<Lv2_Ui*>(h)->height = ht;
                        return 0;
                      }};

  void SetUp() override {
    ASSERT_TRUE(host.ready()) << "no X display: run under xvfb-run";
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, Ports::uiUri);
    EXPECT_EQ(lv2ui_descriptor(1), nullptr);
  }
  void TearDown() override {
    if (ui) d->cleanup(ui);
  }

  void open() {
    const LV2_Feature parent{LV2_UI__parent, host.handle()}, resizing{LV2_UI__resize, &resize};
    const LV2_Feature* features[] = {&parent, &resizing, nullptr};
    ui = d->instantiate(d, Ports::pluginUri, "", &Lv2_Ui::write, this, &widget, features);
  }
  static void write(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer) {
    ASSERT_EQ(size, sizeof(float));
    ASSERT_EQ(protocol, 0u);
    static_cast<Lv2_Ui*>(c)->writes[port].push_back(*static_cast<const float*>(buffer));
  }
  void event(uint32_t port, float v) { d->port_event(ui, port, sizeof v, 0, &v); }
  int idle() {
    const auto* i = static_cast<const LV2UI_Idle_Interface*>(d->extension_data(LV2_UI__idleInterface));
    return i ? i->idle(ui) : -1;
  }
  Window child() {
    const std::vector<Window> c = host.children();
    return c.size() == 1 ? c[0] : 0;
  }
  // Waits until the child shows the composition within one step of each colour.
  bool shows(const KX_Picture& composed) {
    int32_t beyond = -1;
    const bool same = wait_until([&] {
      if (!host.grab(child(), 858, 280, shown)) return false;
      beyond = colour_differences(shown, composed, 1).count;
      return beyond == 0;
    });
    std::printf("editor pixels beyond one step: %d\n", beyond);
    return same;
  }
};

TEST_F(Lv2_Ui, RefusesAHostWithoutAParentWindow) {
  const LV2_Feature* none[] = {nullptr};
  EXPECT_EQ(d->instantiate(d, Ports::pluginUri, "", &Lv2_Ui::write, this, &widget, none), nullptr);
  const LV2_Feature parent{LV2_UI__parent, host.handle()};
  const LV2_Feature* features[] = {&parent, nullptr};
  EXPECT_EQ(d->instantiate(d, "urn:another:plugin", "", &Lv2_Ui::write, this, &widget, features), nullptr);
}

TEST_F(Lv2_Ui, ShowsTheEditorAndTheHostsPortEventsWithoutSendingThemBack) {
  open();
  ASSERT_NE(ui, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(widget), child());
  EXPECT_EQ(width, 858);
  EXPECT_EQ(height, 280);
  Reference_editor reference;
  EXPECT_TRUE(shows(reference.window.screen));

  // The host's values: a float, a switch, the preset's name; and two meter bars.
  const std::pair<App::Param_Id, float> values[] = {
      {App::p_output, -20.0f}, {App::p_reverb_state, 0.0f}, {App::p_preset_name, 9.0f}};
  for (const auto& [id, v] : values) {
    event(Ports::firstParam + id, v);
    App::Param& p = reference.app.params[id];
    reference.app.loading = true;  // a value the host holds: not an edit
    Ports::setFromPort(p, v);
    p.apply(&reference.app);
    reference.app.loading = false;
  }
  for (uint32_t bar : {6u, 7u}) {
    event(Ports::firstMeter + bar, 0.75f);
    KX_Wid_Pal* meter = reference.app.meters[bar / 2];
    meter->m_ln(&reference.app.meterLines[bar]);
    meter->level(0.75f, KX_Wid_Pal::Paint::now);
  }
  reference.window.redraw_all();
  EXPECT_GT(colour_differences(Reference_editor().window.screen, reference.window.screen, 1).count, 100);
  EXPECT_TRUE(shows(reference.window.screen));
  EXPECT_EQ(idle(), 0);
  EXPECT_TRUE(writes.empty()) << "the host's own values went back to it";
}

TEST_F(Lv2_Ui, ADraggedKnobGoesToTheHostAsPortWritesOfItsValueAndTheChangeMark) {
  open();
  ASSERT_NE(ui, nullptr);
  // The same drag off screen: the value the knob must end on.
  Reference_editor reference;
  App::Param& output = reference.app.params[App::p_output];
  const KX_Rect r = static_cast<KX_Wid*>(output.widget)->rect();
  const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
  reference.window.mouse_move(x, y);
  reference.window.button_down(x, y);
  reference.window.mouse_move(x, y - 10);
  reference.window.button_up(x, y - 10);
  const float expected = output.value.f;
  ASSERT_NE(expected, -1.0f);

  ASSERT_TRUE(shows(Reference_editor().window.screen));
  host.move(x, y);
  host.press();
  host.move(x, y - 5);
  host.move(x, y - 10);
  host.release();
  const uint32_t port = Ports::firstParam + App::p_output;
  EXPECT_TRUE(wait_until([&] {
    idle();
    return !writes[port].empty() && writes[port].back() == expected;
  })) << (writes[port].empty() ? 0.0f : writes[port].back());
  EXPECT_EQ(writes[Ports::firstParam + App::p_preset_changed], std::vector<float>{1.0f});
  // Nothing more to send until something changes again.
  writes.clear();
  idle();
  EXPECT_TRUE(writes.empty());
}

TEST_F(Lv2_Ui, AHostThatDestroysItsWindowFirstStillClosesTheInterface) {
  open();
  ASSERT_NE(ui, nullptr);
  event(Ports::firstParam + App::p_output, -3.0f);
  host.destroy();
  event(Ports::firstMeter, 0.5f);
  EXPECT_EQ(idle(), 0);
  d->cleanup(ui);
  ui = nullptr;
}

}  // namespace

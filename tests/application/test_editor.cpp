// The editor on its off-screen window: the layout, the artwork fitting it, the composed picture
// after factory preset 0, and the user's knob drags and button clicks reaching parameters and
// graph through the window's mouse routing.
#include <memory>
#include <set>

#include "KX/Dlg.h"
#include "KX/Wid.h"
#include "KX/Wid/Text.h"
#include "KX/Win/Offscreen.h"
#include "app_fixture.h"

inline bool operator==(const KX_Rect& a, const KX_Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
inline std::ostream& operator<<(std::ostream& o, const KX_Rect& r) {
  return o << "(" << r.left << "," << r.top << "," << r.right << "," << r.bottom << ")";
}

namespace {

using App = KX_Application;

struct Panel_rect {
  int32_t left, top, width, height;
};
// preset, limiter, overdrive, reverberator, equalizer, speaker
constexpr Panel_rect kPanels[] = {{263, 10, 585, 46},  {10, 62, 247, 208},  {263, 62, 142, 208},
                                  {646, 62, 202, 208}, {411, 62, 229, 98}, {411, 166, 229, 104}};
constexpr int32_t kTitleWidgets = 11, kFramePieces = 9, kBorder = 10;

bool inside(const KX_Rect& r, int32_t x, int32_t y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; }


struct Editor_test : App_test {
  std::unique_ptr<KX_Win_Offscreen> window = std::make_unique<KX_Win_Offscreen>(858, 280);

  void SetUp() override {
    App_test::SetUp();
    ASSERT_EQ(app.attachEditor(window.get()), KX_OK);
    window->redraw_all();
  }
  void TearDown() override { app.detachEditor(); }

  // A press and release at a point, as the window procedure delivers them.
  void click(int32_t x, int32_t y) {
    window->mouse_move(x, y);
    window->button_down(x, y);
    window->button_up(x, y);
  }
  // The window's screen, one word per pixel.
  std::vector<uint32_t> pixels_of_screen() {
    std::vector<uint32_t> out(static_cast<size_t>(window->width) * window->height);
    std::memcpy(out.data(), window->screen.pixels, out.size() * sizeof(uint32_t));
    return out;
  }
  static int32_t centre_x(const KX_Wid* w) { return w->left + w->width / 2; }
  static int32_t centre_y(const KX_Wid* w) { return w->top + w->height / 2; }

  // The window's pixels where a widget drew anything: painted on opaque black and on opaque
  // white, a pixel counts when either changed.
  std::vector<std::pair<int32_t, int32_t>> drawn(KX_Wid* w) {
    std::vector<std::pair<int32_t, int32_t>> out;
    KX_Picture on[2];
    for (int k = 0; k < 2; ++k) {
      on[k].resize(w->width, w->height);
      const uint8_t c = k ? 255 : 0;
      for (int32_t i = 0; i < w->width * w->height; ++i) on[k].pixels[i] = {c, c, c, 255};
      w->paint(on[k], 0, 0, {0, 0, w->width, w->height});
    }
    for (int32_t y = 0; y < w->height; ++y)
      for (int32_t x = 0; x < w->width; ++x) {
        const KX_Pix_A32 b = on[0].row(y)[x], h = on[1].row(y)[x];
        const bool changed = b.red | b.green | b.blue || (h.red & h.green & h.blue) != 255;
        if (changed) out.emplace_back(w->left + x, w->top + y);
      }
    return out;
  }
};

// The Part's worked positions, and what the application keeps of its widgets.
TEST_F(Editor_test, WidgetsSitWhereTheLayoutPutsThem) {
  std::set<KX_Wid*> distinct(std::begin(app.widgets), std::end(app.widgets));
  ASSERT_EQ(distinct.size(), 182u);
  ASSERT_EQ(distinct.count(nullptr), 0u);
  const int32_t limiter_frame = kTitleWidgets + kFramePieces + 7;  // after the preset panel's 16
  const struct {
    const KX_Wid* w;
    KX_Rect rect;
  } cases[] = {
      {app.widgets[0], {0, 0, 858, 280}},
      {app.widgets[limiter_frame + 1], {20, 62, 20 + 227, 72}},   // gmt
      {app.widgets[limiter_frame + 4], {16, 68, 16 + 235, 68 + 196}},  // gmm
      {app.loadButton, {760, 21, 800, 45}},
      {app.saveButton, {800, 21, 840, 45}},
      {app.lastButton, {453, 21, 493, 45}},
      {app.nextButton, {683, 21, 723, 45}},
      {app.speakerButtons[5], {475, 236, 515, 260}},
      {app.paramButtons[0], {21, 73, 61, 97}},
      {app.params[6].widget, {21, 183, 141, 207}},  // "Sustain", the long knob
      {app.meters[0], {220, 115, 244, 163}},
      {app.meters[3], {751, 73, 775, 121}},
      {app.speakerDisplay, {556, 179, 623, 200}},
  };
  for (const auto& c : cases) {
    ASSERT_NE(c.w, nullptr);
    EXPECT_EQ(c.w->rect(), c.rect);
  }
  // The number of speaker button 6 follows it.
  const auto* after = *(std::find(std::begin(app.widgets), std::end(app.widgets), app.speakerButtons[5]) + 1);
  EXPECT_EQ(after->rect().left, 516);
  EXPECT_EQ(after->rect().top, 242);
  EXPECT_STREQ(static_cast<const KX_Wid_Pic*>(after)->resource, "s_6");

  // Every float parameter has its knob, which spans the parameter's range, and every switch
  // with a button its button.
  for (int32_t i = 0; i < App::kAutomatable; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(app.params[i].widget != nullptr, app.params[i].kind == KX_value::FLOAT);
    if (const KX_Wid_Knob* knob = app.params[i].widget) {
      EXPECT_EQ(knob->minimum.load(), app.params[i].low());
      EXPECT_EQ(knob->maximum.load(), app.params[i].high());
    }
    const bool has_button = app.params[i].kind == App::Param::SWITCH && i != 44;
    EXPECT_EQ(app.paramButtons[i] != nullptr, has_button);
  }
  EXPECT_EQ(std::vector<int32_t>(std::begin(app.stageWidgetCount), std::end(app.stageWidgetCount)),
            (std::vector<int32_t>{33, 16, 10, 17, 16}));
}

// Attached in member order (so drawn in it); detached, every widget leaves; attached to a new
// window, the editor shows the same picture with the values set in between.
TEST_F(Editor_test, AttachAndDetachEveryWidgetInMemberOrder) {
  int32_t n = 0;
  for (KX_Chain_Item* i = window->widgets.first(); !window->widgets.is_end(i); i = i->next, ++n)
    ASSERT_EQ(i->data, app.widgets[n]) << n;
  EXPECT_EQ(n, 182);
  EXPECT_EQ(app.presetDialog.window, window.get());
  const std::vector<uint32_t> first = pixels_of_screen();
  app.detachEditor();
  EXPECT_EQ(window->widgets.first(), &window->widgets.tail);
  for (KX_Wid* w : app.widgets) EXPECT_EQ(w->window, nullptr);
  EXPECT_EQ(app.presetDialog.window, nullptr);
  set(1, 1000.0f);  // a change while closed still reaches the knob
  EXPECT_EQ(app.params[1].widget->frame.load(), 60);
  set(1, 629.0f);
  set_state(44, 0);
  // Composing blends over what the back buffer held, so the picture is compared with one
  // composed from a fresh window, as the first was.
  window = std::make_unique<KX_Win_Offscreen>(858, 280);
  app.attachEditor(window.get());
  window->redraw_all();
  const std::vector<uint32_t> again = pixels_of_screen();
  int32_t differ = 0;
  for (size_t i = 0; i < again.size(); ++i)
    if (again[i] != first[i] && differ++ < 5) ADD_FAILURE() << "pixel " << i % 858 << "," << i / 858;
  EXPECT_EQ(differ, 0);
}

// The artwork fits the layout: nothing a panel's widget draws lands on the panel's frame, and
// the stacked "limit HF" and "limit LF" buttons, 18 rows apart, never draw on each other.
TEST_F(Editor_test, ArtworkKeepsOffThePanelFramesAndTheLimitButtonsApart) {
  int32_t index = kTitleWidgets;
  for (const Panel_rect& p : kPanels) {
    index += kFramePieces;
    const KX_Rect inner{p.left + kBorder, p.top + kBorder, p.left + p.width - kBorder, p.top + p.height - kBorder};
    const KX_Rect outer{p.left, p.top, p.left + p.width, p.top + p.height};
    for (; index < App::kWidgets && inside(outer, app.widgets[index]->left, app.widgets[index]->top); ++index) {
      KX_Wid* w = app.widgets[index];
      int32_t on_frame = 0;
      for (auto [x, y] : drawn(w)) on_frame += !inside(inner, x, y);
      EXPECT_EQ(on_frame, 0) << "widget " << index << " at " << w->rect();
    }
  }
  EXPECT_EQ(index, App::kWidgets) << "every widget lies in a panel";

  KX_Wid_Butt* hf = app.paramButtons[5];
  KX_Wid_Butt* lf = app.paramButtons[4];
  for (int32_t on : {0, 1}) {
    KX_command("KX_Wid_Butt %o -val %i", hf, on);
    KX_command("KX_Wid_Butt %o -val %i", lf, on);
    const auto a = drawn(hf), b = drawn(lf);
    std::set<std::pair<int32_t, int32_t>> top(a.begin(), a.end());
    int32_t shared = 0;
    for (const auto& pixel : b) shared += top.count(pixel) ? 1 : 0;
    EXPECT_EQ(shared, 0) << "both " << (on ? "on" : "off");
  }
}

#ifndef _WIN32
// The whole editor after factory preset 0, as the native build composes it (the Windows build
// draws its text with GDI). A change to artwork, layout or widgets shows here: look at the
// picture (tessel_snapshot) before taking its new hash.
TEST_F(Editor_test, ComposedEditorAfterPresetZeroMatchesItsPicture) {
  uint64_t hash = 14695981039346656037ull;
  for (uint32_t p : pixels_of_screen())
    for (int shift = 0; shift < 32; shift += 8) hash = (hash ^ ((p >> shift) & 0xFF)) * 1099511628211ull;
  std::printf("editor picture %016llx\n", static_cast<unsigned long long>(hash));
  EXPECT_EQ(hash, 0x28917f32e09af533ull);
}
#endif

// A drag on the "Split frequency" knob through the window: ten pixels right are ten knob
// positions; the parameter takes the knob's value, the low-pass follows, the knob shows it
// and the preset is marked changed.
TEST_F(Editor_test, KnobDragDrivesItsParameterAndTheGraph) {
  KX_Wid_Knob* knob = app.params[1].widget;
  const int32_t from = knob->frame.load();
  ASSERT_EQ(from, 32);  // 629 Hz
  const auto before = settings(app);
  const int32_t x = centre_x(knob), y = centre_y(knob);
  window->mouse_move(x, y);
  ASSERT_EQ(window->hovered, knob);
  window->button_down(x, y);
  window->mouse_move(x + 10, y);
  window->button_up(x + 10, y);
  EXPECT_EQ(knob->frame.load(), from + 10);
  EXPECT_FLOAT_EQ(app.params[1].value.f, 200.0f + 42.0f / 99.0f * 1300.0f);
  EXPECT_EQ(app.params[1].value.f, knob->value());
  EXPECT_EQ(changed(before, settings(app)), std::vector<std::string>{"L5.f"});
  EXPECT_EQ(app.params[44].value.i, 1);
  EXPECT_STREQ(app.changeText->text.load(), "changed");
}

// A click on the limiter's on/off button switches the stage off: the parameter stays a
// switch, its blocks stop, its controls are disabled (a click on one does nothing) and the
// button shows off; a second click turns all back on.
TEST_F(Editor_test, ButtonClickDrivesItsSwitchAndTheGraph) {
  KX_Wid_Butt* button = app.paramButtons[0];
  click(centre_x(button), centre_y(button));
  EXPECT_EQ(app.params[0].value.i, 0);
  EXPECT_EQ(app.params[0].kind, App::Param::SWITCH);
  EXPECT_FALSE(button->state.load());
  EXPECT_EQ(query(app.blocks[App::L1], "on"), "00000000");
  EXPECT_EQ(query(app.blocks[App::D18], "on"), "00000000");
  for (int32_t k = 0; k < app.stageWidgetCount[App::LIMITER]; ++k)
    EXPECT_FALSE(app.stageWidgets[App::LIMITER][k]->enabled.load()) << k;

  KX_Wid_Knob* knob = app.params[1].widget;
  const float split = app.params[1].value.f;
  window->mouse_move(centre_x(knob), centre_y(knob));
  window->button_down(centre_x(knob), centre_y(knob));
  window->mouse_move(centre_x(knob) + 20, centre_y(knob));
  window->button_up(centre_x(knob) + 20, centre_y(knob));
  EXPECT_EQ(app.params[1].value.f, split) << "a disabled knob takes no drag";

  click(centre_x(button), centre_y(button));
  EXPECT_EQ(app.params[0].value.i, 1);
  EXPECT_TRUE(button->state.load());
  EXPECT_EQ(query(app.blocks[App::L1], "on"), "00000001");
  EXPECT_TRUE(knob->enabled.load());
}

// Speaker button 6 selects type 5: only it shows on, the 17 band gains and the curve follow.
TEST_F(Editor_test, SpeakerButtonSelectsTheTypeAndItsCurve) {
  const auto before = settings(app);
  KX_Wid_Butt* six = app.speakerButtons[5];
  click(centre_x(six), centre_y(six));
  EXPECT_EQ(app.params[30].value.i, 5);
  for (int32_t j = 0; j < App::kSpeakerTypes; ++j) EXPECT_EQ(app.speakerButtons[j]->state.load(), j == 5) << j;
  std::vector<std::string> bands;  // those whose gain differs from type 0's
  for (int32_t i = 0; i < App::kBands; ++i)
    if (App::speakerTable[5][i] != App::speakerTable[0][i]) bands.push_back("S3[" + std::to_string(i) + "].k");
  std::sort(bands.begin(), bands.end());
  EXPECT_EQ(changed(before, settings(app)), bands);
  for (int32_t i = 0; i < App::kBands; ++i)
    EXPECT_FLOAT_EQ(app.meterLines[8 + i].level, (App::speakerTable[5][i] - 60) / 60.0f) << i;
}

#ifndef _WIN32
const char* cancel(bool, const char*, const char*) { return nullptr; }

// "load" clicked through the window opens the dialog; the modal dialog took the mouse, so
// the window forgets its press and hover, and the button ends dark.
TEST_F(Editor_test, LoadClickedThroughTheWindowForgetsThePress) {
  KX_Dlg_Chooser previous = std::exchange(KX_Dlg_File_Portable::chooser, &cancel);
  KX_Wid_Butt* load_button = app.loadButton;
  window->mouse_move(centre_x(load_button), centre_y(load_button));
  ASSERT_EQ(window->hovered, load_button);
  window->button_down(centre_x(load_button), centre_y(load_button));
  EXPECT_EQ(window->captured, nullptr);
  EXPECT_EQ(window->hovered, nullptr);
  EXPECT_FALSE(load_button->state.load());
  KX_Dlg_File_Portable::chooser = previous;
}
#endif

// Tear-down deletes every widget; an empty member is named on standard output, and nothing
// keeps a pointer to a deleted widget.
TEST_F(Editor_test, DestroyDeletesEveryWidgetAndNamesAnEmptyOne) {
  app.detachEditor();
  KX_command("%o -delete", app.widgets[5]);
  app.widgets[5] = nullptr;
  testing::internal::CaptureStdout();
  app.destroy();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NULL WIDGET\n");
  for (KX_Wid* w : app.widgets) EXPECT_EQ(w, nullptr);
  EXPECT_EQ(app.params[1].widget, nullptr);
  EXPECT_EQ(app.loadButton, nullptr);
  EXPECT_EQ(app.speakerDisplay, nullptr);
}

}  // namespace

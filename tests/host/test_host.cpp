// The host core on the simulated wave runtime: the menus of the table, start-up with and
// without runtimes, runtime and mode selection, checked command indexes, and the guard that
// keeps menu actions from re-entering through an error box's message loop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sim/KX_Wave_Sim.h"
#include "KX/Rts/Win32.h"
#include "host_fixture.h"

namespace {

std::vector<std::string> texts(const KX_Host_Menu& m) {
  std::vector<std::string> out;
  for (const KX_Host_Menu::Item& i : m.items) out.push_back(i.text);
  return out;
}

struct Wave_Host {
  Report_capture reports;
  KX_Wave_Sim sim;
  KX_Host host;
  Wave_Host() { KX_Rts_Win32::classInit(&KX_Host::audio_callback, &sim); }
  ~Wave_Host() {
    host.close();
    KX_Rts_Win32::classExit();
  }
};

TEST(Host, MenusHoldTheTableAndItsCommands) {
  KX_Host host;
  EXPECT_EQ(texts(host.bar), (std::vector<std::string>{"&Audio", "&Channel", "&Help (online)"}));
  EXPECT_EQ(texts(*host.audio), (std::vector<std::string>{"", "&Mode"}));
  EXPECT_EQ(texts(*host.channel), (std::vector<std::string>{"", "&Input", "", "&Add", "&Delete"}));
  EXPECT_EQ(host.bar.find(0x7000)->text, "&Help (online)");
  EXPECT_FALSE(host.channel->find(0x3000)->grayed);
  EXPECT_TRUE(host.channel->find(0x4000)->grayed);
}

TEST(Host, StartsWithoutRuntimesAfterOneBox) {
  Report_capture reports;
  KX_Host host;
  EXPECT_FALSE(host.start());
  EXPECT_EQ(reports.texts().size(), 1u);
  EXPECT_NE(reports.texts()[0].find("No audio drivers found"), std::string::npos);
  EXPECT_TRUE(host.input->items.empty());
  host.close();
}

TEST(Host, OpensTheFirstRuntimeAndModeAndReopensOnTheSameChoice) {
  Wave_Host f;
  ASSERT_TRUE(f.host.start());
  ASSERT_EQ(f.host.audio->items.size(), 3u);
  EXPECT_EQ(f.host.audio->items[0].text, "Windows");
  EXPECT_EQ(f.host.audio->items[0].command, 0x1000);
  EXPECT_TRUE(f.host.audio->items[0].checked);
  const size_t modes = f.host.mode_menu->items.size();
  ASSERT_GT(modes, 0u);
  EXPECT_TRUE(f.host.mode_menu->items[0].checked);
  EXPECT_EQ(f.host.mode_menu->items[0].command, 0x2000);
  EXPECT_EQ(texts(*f.host.input), (std::vector<std::string>{"Left", "Right"}));
  EXPECT_EQ(f.host.input->items[1].command, 0x6001);
  EXPECT_EQ(f.host.block_length, f.host.modes[0]->length);
  EXPECT_EQ(f.host.float_channel.count, f.host.block_length);

  f.host.command(0x2000 + static_cast<int32_t>(modes) - 1);  // the last mode
  EXPECT_TRUE(f.host.mode_menu->items.back().checked);
  EXPECT_FALSE(f.host.mode_menu->items[0].checked);
  EXPECT_EQ(f.host.float_channel.count, f.host.modes[modes - 1]->length);

  f.host.command(0x1000);  // the current runtime again: closed, reopened at its first mode
  EXPECT_EQ(f.host.mode_menu->items.size(), modes);
  EXPECT_TRUE(f.host.mode_menu->items[0].checked);
  EXPECT_EQ(f.host.input->items.size(), 2u);
  EXPECT_TRUE(f.host.audio->items[0].checked);
  EXPECT_TRUE(f.reports.texts().empty());
}

TEST(Host, CommandIndexesBeyondTheirTablesAreIgnored) {
  Wave_Host f;
  ASSERT_TRUE(f.host.start());
  const int32_t mode = f.host.mode_index;
  for (int32_t c : {0x1001, 0x1FFF, 0x2000 + f.host.mode_count, 0x2FFF, 0x0000, 0x8000, 0xF123}) f.host.command(c);
  EXPECT_EQ(f.host.runtime, 0);
  EXPECT_EQ(f.host.mode_index, mode);
  EXPECT_TRUE(f.reports.texts().empty());
}

// A runtime whose opening fails.
struct Failing_Rts : KX_Rts {
  KX_Chain_Item link{static_cast<KX_Rts*>(this)};
  int32_t opened = 0;
  Failing_Rts() : KX_Rts("Broken") { KX_Rts_instances.insert(&link); }
  ~Failing_Rts() override { KX_Rts_instances.remove(&link); }
  KX_error init() override {
    ++opened;
    return KX_ERROR_AUDIO_CANNOT_OPEN;
  }
};

// A failing runtime call shows a box; what the box's message loop dispatches meanwhile (a
// command, a close) must not run inside the action: the command is dropped, the close waits.
TEST(Host, ActionsDoNotReenterAndACloseWaitsForTheAction) {
  Report_capture reports;
  Failing_Rts broken;
  KX_Host host;
  reports.during = [&host] {
    host.command(0x1000);
    host.close();
    EXPECT_FALSE(host.closed());
  };
  host.start();
  EXPECT_EQ(reports.texts().size(), 1u);
  EXPECT_NE(reports.texts()[0].find("Cannot open audio device"), std::string::npos);
  EXPECT_EQ(broken.opened, 1);  // the nested command was dropped
  EXPECT_TRUE(host.closed());   // the close ran when the action ended
  EXPECT_EQ(host.runtime, -1);
}

// Blocks flow; the ones that met the lock while start's action held it are that action's,
// and a lock held by anything else skips blocks that met no action. Every block the callback
// runs ends in one output written, which is what the waits count; each wait ends on what it
// waits for, however long a loaded machine takes, within a limit no machine reaches.
TEST(Host, AudioRunsThroughTheCallbackAndAHeldLockSkipsBlocks) {
  Wave_Host f;
  ASSERT_TRUE(f.host.start());
  const auto wait_for = [](const auto& done) {
    for (int i = 0; i < 12000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return done();
  };
  const auto blocks = [&] { return f.sim.writes().size(); };
  const size_t started = blocks();
  ASSERT_TRUE(wait_for([&] { return blocks() >= started + 3; }));
  EXPECT_EQ(f.host.skipped_without_action.load(), 0u);
  {
    std::lock_guard<KX_Host_Lock> held(f.host.lock);
    EXPECT_TRUE(wait_for([&] { return f.host.skipped_without_action.load() >= 2; }));
  }
  // The block under way at the release ends with the next output; the three after it begin
  // with the lock free.
  const size_t released = blocks();
  ASSERT_TRUE(wait_for([&] { return blocks() >= released + 1; }));
  const uint32_t skipped = f.host.skipped.load();
  ASSERT_TRUE(wait_for([&] { return blocks() >= released + 4; }));
  EXPECT_EQ(f.host.skipped.load(), skipped) << "blocks skipped with the lock free";
}

}  // namespace

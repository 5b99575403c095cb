// The desktop's file chooser on Linux, with stand-ins for the portal on a bus of the test's
// own and for zenity and kdialog: what each is asked (every argument as it is, never read by
// a shell), what its answer means, which one is asked, and what the user is told when there
// is none.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "KX/Dlg.h"
#include "fake_dialog.h"
#include "fake_portal.h"
#include "gui_fixture.h"

namespace {

const char kFilter[] = "Preset file (*.zorv)\0*.zorv\0";
const std::string kZenityFilter = "--file-filter=Preset file (*.zorv) | *.zorv";

using Args = std::vector<std::string>;

TEST(DesktopDialog, ZenityIsAskedAndAnswered) {
  struct Row {
    bool save;
    const char* start;
    const char* printed;
    int status;
    const char* chosen;  // null: nothing chosen
    Args arguments;
  } rows[] = {
      {false, "", "/sets/lead.zorv\n", 0, "/sets/lead.zorv",
       {"--file-selection", "--title=File preset", kZenityFilter}},
      {true, "/sets/lead.zorv", "/sets/new\n", 0, "/sets/new",
       {"--file-selection", "--title=File preset", "--save", "--confirm-overwrite", "--filename=/sets/lead.zorv",
        kZenityFilter}},
      // Blanks, quotes and a command substitution reach the program as they are.
      {false, "/my sets/$(touch pwned) 'x'.zorv", "/my sets/a b.zorv\n", 0, "/my sets/a b.zorv",
       {"--file-selection", "--title=File preset", "--filename=/my sets/$(touch pwned) 'x'.zorv", kZenityFilter}},
      {false, "", "", 1, nullptr, {"--file-selection", "--title=File preset", kZenityFilter}},  // cancelled
      {false, "", "/sets/lead.zorv\n", 5, nullptr, {"--file-selection", "--title=File preset", kZenityFilter}},
      {false, "", "\n", 0, nullptr, {"--file-selection", "--title=File preset", kZenityFilter}},  // no name
  };
  Fake_dialog fake({"zenity", "kdialog"});
  fake.keep("XDG_CURRENT_DESKTOP", "GNOME");
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(fake.folder);
  for (const Row& row : rows) {
    fake.answer(row.printed, row.status);
    const char* chosen = KX_Dlg_Desktop::choose(row.save, kFilter, row.start);
    EXPECT_STREQ(chosen, row.chosen) << row.printed << " with status " << row.status;
    EXPECT_EQ(fake.arguments("zenity"), row.arguments);
  }
  EXPECT_FALSE(fake.ran("kdialog"));
  EXPECT_NE(access("pwned", F_OK), 0);
  std::filesystem::current_path(here);
}

TEST(DesktopDialog, KdialogOnAKdeDesktopOrWithoutZenity) {
  struct Row {
    const char* desktop;
    std::vector<std::string> installed;
    const char* runs;
  } rows[] = {
      {"KDE", {"zenity", "kdialog"}, "kdialog"},
      {"GNOME", {"zenity", "kdialog"}, "zenity"},
      {"GNOME", {"kdialog"}, "kdialog"},
      {"KDE", {"zenity"}, "zenity"},
  };
  for (const Row& row : rows) {
    Fake_dialog fake(row.installed);
    fake.keep("XDG_CURRENT_DESKTOP", row.desktop);
    fake.answer("/sets/lead.zorv\n", 0);
    EXPECT_STREQ(KX_Dlg_Desktop::choose(false, kFilter, ""), "/sets/lead.zorv");
    EXPECT_TRUE(fake.ran(row.runs)) << row.desktop;
    for (const std::string& other : row.installed) {
      if (other != row.runs) {
        EXPECT_FALSE(fake.ran(other)) << row.desktop;
      }
    }
  }
  // kdialog's own forms: a start folder always, the filter as "patterns|description".
  Fake_dialog fake({"kdialog"});
  fake.answer("/sets/new.zorv\n", 0);
  KX_Dlg_Desktop::choose(false, kFilter, "");
  EXPECT_EQ(fake.arguments("kdialog"), (Args{"--title", "File preset", "--getopenfilename", ".", "*.zorv|Preset file (*.zorv)"}));
  KX_Dlg_Desktop::choose(true, kFilter, "/sets/lead.zorv");
  EXPECT_EQ(fake.arguments("kdialog"),
            (Args{"--title", "File preset", "--getsavefilename", "/sets/lead.zorv", "*.zorv|Preset file (*.zorv)"}));
}

TEST(DesktopDialog, ThePortalIsAskedFirst) {
  struct Row {
    bool save;
    const char* start;
    uint32_t response;
    const char* uri;
    const char* chosen;  // null: nothing chosen
    const char* folder;  // what the portal is told to start in
    const char* name;
  } rows[] = {
      {false, "", 0, "file:///my%20sets/lead%2Ezorv", "/my sets/lead.zorv", "", ""},
      {true, "/sets/lead.zorv", 0, "file://localhost/sets/new.zorv", "/sets/new.zorv", "/sets", "lead.zorv"},
      {false, "/lead.zorv", 0, "file:///lead.zorv", "/lead.zorv", "/", ""},
      {false, "sets/lead.zorv", 0, "file:///x.zorv", "/x.zorv", "", ""},  // relative: not passed
      {false, "", 1, "", nullptr, "", ""},                                 // cancelled
      {false, "", 2, "file:///x.zorv", nullptr, "", ""},                   // ended otherwise
      {false, "", 0, "sftp://host/x.zorv", nullptr, "", ""},               // no local file
      {false, "", 0, "", nullptr, "", ""},
  };
  Fake_dialog fake({"zenity"});
  Fake_portal portal;
  ASSERT_TRUE(portal.ready());
  std::vector<std::string> tokens;
  for (const Row& row : rows) {
    portal.answer(row.response, row.uri);
    EXPECT_STREQ(KX_Dlg_Desktop::choose(row.save, kFilter, row.start), row.chosen) << row.uri;
    const std::vector<Fake_portal::Call> calls = portal.calls();
    ASSERT_EQ(calls.size(), tokens.size() + 1);
    const Fake_portal::Call& c = calls.back();
    EXPECT_EQ(c.method, row.save ? "SaveFile" : "OpenFile");
    EXPECT_EQ(c.parent, "");  // no editor window on this thread
    EXPECT_EQ(c.title, "File preset");
    EXPECT_TRUE(c.modal);
    EXPECT_EQ(c.filters, (std::vector<std::pair<std::string, std::vector<std::string>>>{
                             {"Preset file (*.zorv)", {"*.zorv"}}}));
    EXPECT_EQ(c.current_folder, row.folder) << row.start;
    EXPECT_EQ(c.current_name, row.name) << row.start;
    EXPECT_FALSE(c.token.empty());
    EXPECT_EQ(std::count(tokens.begin(), tokens.end(), c.token), 0);  // each request its own
    tokens.push_back(c.token);
  }
  EXPECT_FALSE(fake.ran("zenity"));
}

TEST(DesktopDialog, WithoutAPortalOnTheBusAProgramIsAsked) {
  Fake_dialog fake({"zenity"});
  Fake_portal bus_alone(false);
  ASSERT_TRUE(bus_alone.ready());
  fake.answer("/sets/lead.zorv\n", 0);
  EXPECT_STREQ(KX_Dlg_Desktop::choose(false, kFilter, ""), "/sets/lead.zorv");
  EXPECT_TRUE(fake.ran("zenity"));
}

TEST(DesktopDialog, WithoutAChooserTheUserIsToldAndNothingIsChosen) {
  Report_capture reports;
  Fake_dialog fake({});
  EXPECT_EQ(KX_Dlg_Desktop::choose(false, kFilter, ""), nullptr);
  EXPECT_EQ(reports.texts(), std::vector<std::string>{KX_Dlg_Desktop::missing});
}

// The file dialog of the Linux build asks the desktop unless a program set a chooser of its
// own; the name is completed and kept as with any chooser.
TEST(DesktopDialog, IsTheFileDialogsChooser) {
  ASSERT_EQ(KX_Dlg_File::chooser, &KX_Dlg_Desktop::choose);
  Fake_dialog fake({"zenity"});
  KX_Dlg_File dialog(nullptr, kFilter);
  fake.answer("/sets/lead\n", 0);
  EXPECT_STREQ(dialog.save(), "/sets/lead.zorv");
  fake.answer("", 1);
  EXPECT_EQ(dialog.open(), nullptr);
  EXPECT_EQ(fake.arguments("zenity"),
            (Args{"--file-selection", "--title=File preset", "--filename=/sets/lead.zorv", kZenityFilter}));
}

}  // namespace

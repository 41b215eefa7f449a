// The window's playground as Kivra builds it from the app's configuration: 146 entries in their
// groups, each entry and header once, and names resolved as commands and links write them.

#include "kivra_ui/stories/kivra_playground.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kivra/playground/tree.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"
#include "kivra_ui/host/stand_in.hpp"
#include "kivra_ui/hud_lab/lab.hpp"
#include "kivra_ui/window_state.hpp"
#include "kivra_ui/stories/scenes.hpp"

namespace tavrin::kivra_ui::kivra_playground {
namespace {

namespace pg = kivra::playground;

std::unique_ptr<pg::Playground> built() {
  pg::WindowParts parts;
  for (const auto& id : scene_ids()) parts.scenes.push_back({id, nullptr});
  return pg::Playground::make(spec(true), std::move(parts), false);
}

TEST(KivraPlayground, TheWindowsEntriesComeInTheirGroupsOnceEach) {
  const auto playground = built();
  ASSERT_EQ(playground->order.size(), 146U)
      << "live, 126 window stories, live notes, six HUD stories, three capture capsule stories and nine framework stories";
  std::set<std::uint32_t> entries;
  std::set<std::string> headers;
  std::vector<std::string> top;
  for (const auto& row : pg::tree::build(*playground)) {
    if (row.kind == pg::tree::Row::Item) {
      EXPECT_TRUE(entries.insert(row.entry).second) << row.entry;
    } else {
      EXPECT_TRUE(headers.insert(std::string(row.path)).second) << row.path;
      if (row.depth == 0) top.emplace_back(row.path);
    }
  }
  EXPECT_EQ(entries.size(), 146U);
  EXPECT_EQ(top, (std::vector<std::string>{"Prototypes", "Window", "Linux & Windows", "Scenes"}));
  // Inside a group the window stories keep the order table's order.
  std::map<std::string, std::vector<std::string>> shown;
  std::map<std::string, std::vector<std::string>> table;
  const auto group = [](std::string_view name) { return std::string(name.substr(0, name.rfind('/'))); };
  for (const auto id : playground->order) {
    const std::string name(*playground->entry_name(id));
    if (name.find('/') != std::string::npos) shown[group(name)].push_back(name);
  }
  for (const auto& story : scenes::STORY_ORDER) table[group(story.title)].emplace_back(story.title);
  for (const auto& [path, names] : table) EXPECT_EQ(shown[path], names) << path;
  EXPECT_EQ(playground->entry_name(playground->order.front()), "Prototypes/Meetings/Live notes");
}

TEST(KivraPlayground, CommandsAndLinksNameEntriesByIdPathOrSlug) {
  EXPECT_EQ(entry_named("linux-activity"), "Window/Activity/Activity");
  EXPECT_EQ(entry_named("prototypes-hud-processing"), "Prototypes/HUD/Processing");
  EXPECT_EQ(entry_named("prototypes-capture-capsule-choosing"), "Prototypes/Capture capsule/Choosing");
  EXPECT_EQ(entry_named("Prototypes/Meetings/Live notes"), "Prototypes/Meetings/Live notes");
  EXPECT_EQ(entry_named("live"), "live");
  EXPECT_EQ(entry_named("nope"), std::nullopt);
}


// The HUD Lab on the stage tunes the running app's HUD: its demo, save and leaving reach the real
// window's host; nothing else its stage does reaches the app, and without a host nothing does.
class HudLabStory : public fixtures::ScratchWindowTest {};

TEST_F(HudLabStory, ReachesTheAppsHostWithTheHudsRequestsOnly) {
  auto real = attached();
  const auto playground = built();
  const auto id = playground->find(kHudLabTitle, playground->order);
  ASSERT_TRUE(id);
  const pg::AnyStory* story = playground->story_of(*id);
  ASSERT_NE(story, nullptr);
  auto stage = story->build(kivra::states::AnyMut::of(real), 0);
  auto& lab = *static_cast<DesktopWindowState*>(story->state_mut(*stage).data);
  hosts_.window->log.clear();
  hud_lab::set_demo(lab, 1);
  hud_lab::save(lab);
  lab.apply(host::HostRequest(host::SYSTEM_AUDIO));
  story->leave(*stage);
  std::vector<std::uint8_t> kinds;
  for (const auto& r : hosts_.window->log) kinds.push_back(r.kind);
  EXPECT_EQ(kinds, (std::vector<std::uint8_t>{host::HUD_PREVIEW, host::HUD_SAVE, host::HUD_RESET}));
  EXPECT_TRUE(lab.hud_lab.saved) << "the save reached a host";

  // A window without a host: the stage's requests go nowhere.
  auto bare = DesktopWindowState::preview();
  auto lone = story->build(kivra::states::AnyMut::of(bare), 0);
  auto& alone = *static_cast<DesktopWindowState*>(story->state_mut(*lone).data);
  hosts_.window->log.clear();
  hud_lab::save(alone);
  EXPECT_TRUE(hosts_.window->log.empty());
  EXPECT_FALSE(alone.hud_lab.saved);
}

}  // namespace
}  // namespace tavrin::kivra_ui::kivra_playground

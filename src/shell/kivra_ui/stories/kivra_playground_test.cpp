// The window's playground as Kivra builds it from the app's configuration: 134 entries in their
// groups, each entry and header once, and names resolved as commands and links write them.

#include "kivra_ui/stories/kivra_playground.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "kivra/playground/tree.hpp"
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
  ASSERT_EQ(playground->order.size(), 134U) << "live, 126 window stories, live notes and six HUD stories";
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
  EXPECT_EQ(entries.size(), 134U);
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
  EXPECT_EQ(entry_named("mac-activity"), "Window/Activity/Activity");
  EXPECT_EQ(entry_named("prototypes-hud-processing"), "Prototypes/HUD/Processing");
  EXPECT_EQ(entry_named("Prototypes/Meetings/Live notes"), "Prototypes/Meetings/Live notes");
  EXPECT_EQ(entry_named("live"), "live");
  EXPECT_EQ(entry_named("nope"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::kivra_ui::kivra_playground

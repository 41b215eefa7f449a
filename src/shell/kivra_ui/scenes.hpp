#pragma once
// The playground's stories: sample views of the app's windows in their states, browsed one at a
// time. The registry lists them as they were registered; the playground shows them in a fixed
// browsing order under title paths ("Window/General/Settings").

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::kivra_ui::scenes {

// Builds a story's view; the window views fill these in as they are written.
using BuildStory = void (*)();

struct SceneEntry {
  std::string_view id;
  BuildStory build = nullptr;
};

struct StoryTitle {
  std::string_view id;
  std::string_view title;
};

inline constexpr std::size_t STORY_COUNT = 126;
extern const std::array<StoryTitle, STORY_COUNT> STORY_ORDER;
// "live" and the 126 stories of the order table.
extern const std::array<SceneEntry, STORY_COUNT + 1> SCENES;

// The story's position in the order table; 126 for an id that is not in it.
std::size_t story_position(std::string_view id);

struct PlaygroundStory {
  std::string title;
  BuildStory build = nullptr;
};

// The registry's stories without "live", in browsing order (unlisted ids last, in registry
// order, titled by their ids).
std::vector<PlaygroundStory> order_stories(std::span<const SceneEntry> registry);
// The shared list for SCENES, built on the first call.
const std::vector<PlaygroundStory>& playground_stories();

}  // namespace tavrin::kivra_ui::scenes

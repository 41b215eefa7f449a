#pragma once
// The update a window story request queues to the main window: it opens a playground story in
// the window's transaction, or reports why only the window opened.

#include <optional>
#include <string>
#include <string_view>

#include "kivra_ui/stories/story_link.hpp"

namespace tavrin::desktop_shell::inline window {

struct WindowStoryRequest {
  std::string story;
  std::optional<std::string> variant;
  bool replay = false;
};

// The playground side of the main window's transaction. The window has no playground yet, so
// the running app hands one that has nothing to open.
class PlaygroundTransaction {
 public:
  virtual ~PlaygroundTransaction() = default;
  virtual void open_playground_at(std::string_view story, const std::optional<std::string>& variant) = 0;
  virtual void replay_playground() = 0;
};

inline constexpr std::string_view kPlaygroundInLabs = kivra_ui::story_link::PLAYGROUND_IN_LABS;

// Opens the story at its variant and replays it when asked; fails with the Labs text while the
// playground is off.
std::optional<std::string> open_playground_story(const WindowStoryRequest& request, PlaygroundTransaction& tx,
                                                 bool playground_on);

// The queued update: a story that can't open leaves a warning and the window open. Always handled.
bool open_window_story(const WindowStoryRequest& request, PlaygroundTransaction& tx, bool playground_on);

}  // namespace tavrin::desktop_shell::window

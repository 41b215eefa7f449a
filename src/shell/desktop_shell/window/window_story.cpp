#include "desktop_shell/window/window_story.hpp"

#include "base/log.hpp"

namespace tavrin::desktop_shell::inline window {

namespace {
constexpr const char* kStoryTarget = "tavrin::macos_kivra::window_story";
}

std::optional<std::string> open_playground_story(const WindowStoryRequest& request, PlaygroundTransaction& tx,
                                                 bool playground_on) {
  if (!playground_on) return std::string(kPlaygroundInLabs);
  tx.open_playground_at(request.story, request.variant);
  if (request.replay) tx.replay_playground();
  BASE_INFO(kStoryTarget, "opened a playground story", {"story", request.story});
  return std::nullopt;
}

bool open_window_story(const WindowStoryRequest& request, PlaygroundTransaction& tx, bool playground_on) {
  if (auto why = open_playground_story(request, tx, playground_on)) {
    BASE_WARN(kStoryTarget, "tavrin window story opened only the window", {"story", request.story}, {"why", *why});
  }
  return true;
}

}  // namespace tavrin::desktop_shell::window

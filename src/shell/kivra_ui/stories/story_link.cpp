#include "kivra_ui/stories/story_link.hpp"

#include "base/log.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/window/deep_link.hpp"
#include "kivra_ui/stories/playground.hpp"

namespace tavrin::kivra_ui::story_link {

namespace {

// A name of lower-case words joined by "-" and "/" is a story key written as a path
// ("shortcut-row/held"); other names are paths and stay as they are.
std::string normalised(std::string_view name) {
  const bool key_like = name.find('/') != std::string_view::npos && name.find('-') != std::string_view::npos &&
                        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789/-") == std::string_view::npos;
  std::string out(name);
  if (key_like) {
    for (char& c : out) {
      if (c == '/') c = '-';
    }
  }
  return out;
}

}  // namespace

std::expected<StoryLink, std::string> parse(std::string_view link, std::string_view scheme) {
  if (link.size() > deep_link::MAX_LINK) {
    return std::unexpected("a link longer than " + std::to_string(deep_link::MAX_LINK) + " bytes");
  }
  const auto parts = deep_link::split_url(link);
  if (!parts) return std::unexpected(std::string("not a link: relative URL without a base"));
  if (parts->scheme != scheme) return std::unexpected("not a " + std::string(scheme) + ":// link");
  if (parts->host != "story") return std::unexpected(std::string("only story links are supported"));
  const std::string decoded = deep_link::percent_decoded(parts->path);
  if (!base::unicode::is_valid_utf8(decoded)) return std::unexpected(std::string("the story isn't valid UTF-8"));
  std::string_view name = decoded;
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  if (name.empty()) return std::unexpected(std::string("the link names no story"));

  StoryLink story;
  for (auto& [key, value] : deep_link::query_pairs(parts->query)) {
    if (key == "play") {
      story.play = value.empty() || value == "1" || value == "yes" || value == "true";
    } else if (key == "variant" && !value.empty()) {
      story.variant = std::move(value);
    }
  }
  story.story = normalised(name);
  if (auto path = playground::resolve_story(story.story)) story.story = std::string(*path);
  return story;
}

std::optional<std::string> open(const StoryLink& link, kivra::el::tx::Tx& tx, Playground playground) {
  if (!playground.enabled) {
    return std::string(PLAYGROUND_IN_LABS);
  }
  // The window of this build may have no playground to open: say so rather than report a story
  // that never opened.
  if (!playground.built) return std::string(desktop::i18n::translate("this build of Tavrin has no playground"));
  tx.open_playground_at(link.story, link.variant);
  if (link.play) tx.replay_playground();
  BASE_INFO("tavrin::kivra_ui", "opened a playground story", {"story", link.story},
            {"variant", link.variant.value_or("")}, {"play", link.play ? "true" : "false"});
  return std::nullopt;
}

}  // namespace tavrin::kivra_ui::story_link

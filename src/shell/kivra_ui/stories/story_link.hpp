#pragma once
// Links that open a story of the component playground: "tavrin://story/{name}?variant=…&play=yes".

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kivra::el::tx {
class Tx;
}

namespace tavrin::kivra_ui::inline stories::story_link {

struct StoryLink {
  std::string story;  // normalised, and resolved to a story path where a key names one
  std::optional<std::string> variant;
  bool play = false;
  friend bool operator==(const StoryLink&, const StoryLink&) = default;
};

// Reads a story link of `scheme`; the error says why it is not one.
std::expected<StoryLink, std::string> parse(std::string_view link, std::string_view scheme = "tavrin");

inline constexpr std::string_view PLAYGROUND_IN_LABS =
    "the playground is in Labs; turn it on with `tavrin labs on playground` and restart Tavrin";

// Whether stories can open: the Labs gate of the playground, and whether this build's window has
// a playground at all.
struct Playground {
  bool enabled = false;
  bool built = false;
};

// Asks the window's playground to open the story (and replay it when the link says play); the
// error says why it could not.
std::optional<std::string> open(const StoryLink& link, kivra::el::tx::Tx& tx, Playground playground);

}  // namespace tavrin::kivra_ui::stories::story_link

#pragma once
// A prototype story opened by name in a development build's tooling run ("--playground NAME"):
// its first state staged as the window's, Play pressed as it opens, and its timed script played
// on the run's clock, so that a snapshot or a frame at a time shows the story as it stands then.
// Its keys act as its key help lists them. The stories window, its list and side panel are not
// part of it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/app/app.hpp"

namespace tavrin::kivra_ui::inline stories::story_run {

// The paths of the stories a run can open this way, in order.
std::vector<std::string> paths();

// The story a name opens: a story's path ("Prototypes/Meetings/Live notes") or the path as a
// link writes it ("prototypes-meetings-live-notes"); none for any other name.
std::optional<std::string> find(std::string_view name);

// The window of a run that opens the story at `path` (one of `paths`), in its named variant when
// one is given. `entry` numbers its stage as the playground numbers its entries. An unknown
// variant is refused with its text.
kivra::app::App app(std::string_view path, const std::optional<std::string>& variant, std::uint32_t entry);

}  // namespace tavrin::kivra_ui::stories::story_run

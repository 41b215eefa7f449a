#pragma once
// The main window's component playground as Kivra takes it: the registry's "live" scene, the 126
// window stories under their titles, the live notes story and the six HUD stories, in the
// groups Prototypes, Window and Linux & Windows. The tooling runs and the desktop window share it.

#include <optional>
#include <string>
#include <string_view>

#include "kivra/playground/playground.hpp"

namespace tavrin::kivra_ui::inline stories::kivra_playground {

// The configuration; `enabled` says whether a window installs it at all.
kivra::playground::PlaygroundSpec spec(bool enabled);

// The entry a command's or a link's name opens, by its full name: a story id of the order table
// ("mac-activity", resolve_story's), else the playground's own finding (the whole name, its last
// part, either without regard to letter case, or its slug); none for a name that matches no entry.
std::optional<std::string> entry_named(std::string_view name);

// The registry's scene ids, which the window's scenes are (the playground offers "live").
std::vector<std::string> scene_ids();

}  // namespace tavrin::kivra_ui::stories::kivra_playground

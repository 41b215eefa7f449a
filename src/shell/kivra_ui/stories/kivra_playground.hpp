#pragma once
// The main window's component playground as Kivra takes it: the registry's "live" scene, the 126
// window stories under their titles, the live notes story, the six HUD stories, the capture
// capsule's and the framework's own stories, in the groups Prototypes, Window and Linux & Windows. The tooling runs and the desktop window share it.

#include <optional>
#include <string>
#include <string_view>

#include "kivra/playground/playground.hpp"
#include "kivra_ui/host/link.hpp"

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::inline stories::kivra_playground {

// The configuration; `enabled` says whether a window installs it at all.
kivra::playground::PlaygroundSpec spec(bool enabled);

// The entry a command's or a link's name opens, by its full name: a story id of the order table
// ("linux-activity", resolve_story's), else the playground's own finding (the whole name, its last
// part, either without regard to letter case, or its slug); none for a name that matches no entry.
std::optional<std::string> entry_named(std::string_view name);

// The HUD Lab entry's link to the app: over the real window's attached host, carrying only the
// HUD's demo, tuning, save and reset requests; no link while the real window has no host.
inline constexpr std::string_view kHudLabTitle = "Window/HUD Lab/HUD Lab";
host::HostLink hud_lab_link(const DesktopWindowState& real);

// The registry's scene ids, which the window's scenes are (the playground offers "live").
std::vector<std::string> scene_ids();

}  // namespace tavrin::kivra_ui::stories::kivra_playground

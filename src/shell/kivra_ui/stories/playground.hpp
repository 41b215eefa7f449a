#pragma once
// The playground's story names as links and commands write them: the short keys of the story
// table ("linux-settings") and names prefixed by a playground page.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::kivra_ui::inline stories::playground {

// The story path a name stands for: the path of a story key, or of a key written after a page's
// name and "/" or its slug and "-" ("General/linux-settings", "hud-lab-…"); none otherwise.
std::optional<std::string_view> resolve_story(std::string_view name);

}  // namespace tavrin::kivra_ui::stories::playground

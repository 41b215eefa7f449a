#pragma once
// The playground's story names as links and commands write them: the short keys of the story
// table ("mac-settings") and names prefixed by a playground page.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::kivra_ui::inline stories::playground {

// The story path a name stands for: the path of a story key, or of a key written after a page's
// name and "/" or its slug and "-" ("General/mac-settings", "hud-lab-…"); none otherwise.
std::optional<std::string_view> resolve_story(std::string_view name);

// One entry of a playground list: a named thing of a pixel size.
struct SizedEntry {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Appends each entry's row texts to `rows`: its position counted on from the rows already there
// ("1" for the first) and its label "Capsule  360×80" (two spaces, the multiplication sign).
void append_size_labels(const std::vector<SizedEntry>& entries, std::vector<std::pair<std::string, std::string>>& rows);

}  // namespace tavrin::kivra_ui::stories::playground

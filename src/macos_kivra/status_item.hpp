#pragma once
// The labels of the status item's menu: texts shortened to a menu-sized label (the recording
// meeting's title, the chapter and recent-dictation items) and the titles of the chapter items
// shown while a meeting records.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meeting/manifest.hpp"

namespace tavrin::macos_kivra::status_item {

// At most this many characters (scalar values) in a menu label.
inline constexpr std::size_t kMenuLabelChars = 48;

// `text` trimmed of white space; past 48 characters its first 47, trimmed at the end, and "…".
std::string shorten_for_menu(std::string_view text);

// For each chapter in order: its start as minutes and seconds ("01:01", "125:04"), " · ", and its
// shortened title.
std::vector<std::string> chapter_item_titles(std::span<const meeting::Chapter> chapters);

}  // namespace tavrin::macos_kivra::status_item

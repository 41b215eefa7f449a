#include "capture_core/platform.hpp"

#include <algorithm>

namespace capture_core::platform {
namespace {

template <class Item, class Key>
const Item* find_by(const std::vector<Item>& items, Key Item::*member, Key key) {
  auto found = std::ranges::find(items, key, member);
  return found == items.end() ? nullptr : &*found;
}

}  // namespace

const DisplayInfo* ShareableContent::display(std::uint32_t id) const { return find_by(displays, &DisplayInfo::id, id); }
const WindowInfo* ShareableContent::window(std::uint32_t id) const { return find_by(windows, &WindowInfo::id, id); }
const AppInfo* ShareableContent::app(std::int32_t pid) const { return find_by(apps, &AppInfo::pid, pid); }

std::string_view output_type_name(OutputType type) {
  switch (type) {
    case OutputType::Screen: return "Screen";
    case OutputType::Audio: return "Audio";
    case OutputType::Microphone: return "Microphone";
  }
  return "Screen";
}

}  // namespace capture_core::platform

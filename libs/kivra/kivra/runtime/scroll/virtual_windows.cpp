// Virtual-list windows: after each layout every virtual list on screen learns which rows its
// scroller now shows, so that the next build can mount them.

#include <algorithm>

#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

bool RuntimeCore::update_virtual_windows() {
  if (virtual_rows_.virtual_lists.empty()) return false;
  bool queued = false;
  for (std::uint32_t i = 0; i < arena_.nodes.size(); ++i) {
    const types::Node& node = arena_.nodes[i];
    const auto* handlers = node.cold && node.cold->handlers ? node.cold->handlers.get() : nullptr;
    if (handlers == nullptr || !handlers->rare || !handlers->rare->on_visible_range || !node.path || is_exiting(i)) {
      continue;
    }
    const std::string& path = *node.path;
    const auto list = std::ranges::find_if(virtual_rows_.virtual_lists, [&](const auto& entry) { return entry.first == path; });
    if (list == virtual_rows_.virtual_lists.end()) continue;
    const el::virtual_list::VirtualList& rows = list->second;
    // Without a scroll state the list shows from its top, not pinned.
    bool pinned = false;
    float offset = 0.0F;
    if (const auto id = arena_.path_ids.find(rows.viewport_path); id != arena_.path_ids.end()) {
      if (const auto st = scrolling_.scrolls.find(id->second); st != scrolling_.scrolls.end()) {
        pinned = st->second.pinned;
        offset = std::max(static_cast<float>(st->second.y) - rows.top, 0.0F);
      }
    }
    const std::pair<std::size_t, std::size_t> range = rows.visible_range(pinned, offset);
    const auto announced = virtual_rows_.announced_windows.find(path);
    if (announced != virtual_rows_.announced_windows.end() && announced->second == range) continue;
    virtual_rows_.announced_windows.insert_or_assign(path, range);
    // Only the newest range of a list waits in the queue.
    std::vector<action::Queued> items = frame_.actions.take();
    std::erase_if(items, [&](const action::Queued& q) {
      return q.action.kind() == action::Kind::virtual_window && q.action.get<action::Kind::virtual_window>().path == path;
    });
    frame_.actions.store(std::move(items));
    frame_.actions.push(action::Action::make<action::Kind::virtual_window>(
        action::VirtualWindow{path, static_cast<std::uint32_t>(range.first), static_cast<std::uint32_t>(range.second)}));
    queued = true;
  }
  return queued;
}

float RuntimeCore::row_jump(std::uint32_t n) const {
  if (n >= arena_.nodes.size() || !arena_.nodes[n].parented()) return 0.0F;
  const auto stack = growth_.stacks.find(arena_.nodes[arena_.nodes[n].parent].id);
  return stack != growth_.stacks.end() ? stack->second.reorder.jump(arena_.nodes[n].id) : 0.0F;
}

}  // namespace kivra::runtime

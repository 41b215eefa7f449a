// Virtual-list windows: after each layout every virtual list on screen learns which rows its
// scroller now shows, so that the next build can mount them.

#include <algorithm>

#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/scroll/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

bool ScrollingSteps::update_virtual_windows(RuntimeCore& rt) {
  if (rt.virtual_rows_.virtual_lists.empty()) return false;
  bool queued = false;
  for (std::uint32_t i = 0; i < rt.arena_.nodes.size(); ++i) {
    const types::Node& node = rt.arena_.nodes[i];
    const auto* handlers = node.cold && node.cold->handlers ? node.cold->handlers.get() : nullptr;
    if (handlers == nullptr || !handlers->rare || !handlers->rare->on_visible_range || !node.path || NodeSteps::is_exiting(rt, i)) {
      continue;
    }
    const std::string& path = *node.path;
    const auto list = std::ranges::find_if(rt.virtual_rows_.virtual_lists, [&](const auto& entry) { return entry.first == path; });
    if (list == rt.virtual_rows_.virtual_lists.end()) continue;
    const el::virtual_list::VirtualList& rows = list->second;
    // Without a scroll state the list shows from its top, not pinned.
    bool pinned = false;
    float offset = 0.0F;
    if (const auto id = rt.arena_.path_ids.find(rows.viewport_path); id != rt.arena_.path_ids.end()) {
      if (const auto st = rt.scrolling_.scrolls.find(id->second); st != rt.scrolling_.scrolls.end()) {
        pinned = st->second.pinned;
        offset = std::max(static_cast<float>(st->second.y) - rows.top, 0.0F);
      }
    }
    const std::pair<std::size_t, std::size_t> range = rows.visible_range(pinned, offset);
    const auto announced = rt.virtual_rows_.announced_windows.find(path);
    if (announced != rt.virtual_rows_.announced_windows.end() && announced->second == range) continue;
    rt.virtual_rows_.announced_windows.insert_or_assign(path, range);
    // Only the newest range of a list waits in the queue.
    std::vector<action::Queued> items = rt.frame_.actions.take();
    std::erase_if(items, [&](const action::Queued& q) {
      return q.action.kind() == action::Kind::virtual_window && q.action.get<action::Kind::virtual_window>().path == path;
    });
    rt.frame_.actions.store(std::move(items));
    rt.frame_.actions.push(action::Action::make<action::Kind::virtual_window>(
        action::VirtualWindow{path, static_cast<std::uint32_t>(range.first), static_cast<std::uint32_t>(range.second)}));
    queued = true;
  }
  return queued;
}

float ScrollingSteps::row_jump(const RuntimeCore& rt, std::uint32_t n) {
  if (n >= rt.arena_.nodes.size() || !rt.arena_.nodes[n].parented()) return 0.0F;
  const auto stack = rt.growth_.stacks.find(rt.arena_.nodes[rt.arena_.nodes[n].parent].id);
  return stack != rt.growth_.stacks.end() ? stack->second.reorder.jump(rt.arena_.nodes[n].id) : 0.0F;
}

}  // namespace kivra::runtime

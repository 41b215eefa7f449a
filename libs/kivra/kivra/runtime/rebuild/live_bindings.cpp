// Which live sources wake this runtime: one subscription per source that a mounted node binds,
// renewed after every commit and moved to a new wake when the window installs its own.

#include <algorithm>

#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/live/live.hpp"
#include "kivra/live/source.hpp"
#include "kivra/pixels/pixels.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

namespace {

// Marks the subscription to `source` active, or makes it. A commit that kept its bound nodes
// meets their sources in the order it subscribed them, so the one at `next` is tried first; views
// bind a few dozen sources, so the scan that a miss takes beats a table.
void keep_subscribed(std::vector<Rc<live::Subscription>>& subscriptions, const Rc<live::Source>& source,
                     const Rc<live::Wake>& wake, std::size_t& next) {
  const std::uint64_t id = source->id();
  auto held = subscriptions.end();
  if (next < subscriptions.size() && subscriptions[next]->source_id == id) {
    held = subscriptions.begin() + static_cast<std::ptrdiff_t>(next);
  } else {
    held = std::ranges::find_if(subscriptions, [id](const Rc<live::Subscription>& s) { return s->source_id == id; });
  }
  if (held != subscriptions.end()) {
    (*held)->active.store(1, std::memory_order_release);
    next = static_cast<std::size_t>(held - subscriptions.begin()) + 1;
    return;
  }
  subscriptions.push_back(source->subscribe(wake));
  next = subscriptions.size();
}

}  // namespace

void RuntimeCore::reset_live_wake(std::function<void()> callback) {
  for (const Rc<live::Subscription>& s : live_.live_subscriptions) s->active.store(0, std::memory_order_release);
  live_.live_subscriptions.clear();
  // Sources keep their links to the old wake; once it is gone they can no longer reach it.
  live_.live_wake = live::Wake::new_(std::move(callback));
  live_.live_wake->visible(window_.visible);
  attach_live_bindings();
}

void RuntimeCore::attach_live_bindings() {
  // Every subscription starts inactive; the mounted nodes' sources mark theirs again below.
  for (const Rc<live::Subscription>& s : live_.live_subscriptions) s->active.store(0, std::memory_order_release);
  reads_.drawn_boxes = false;
  bool bound_values = false;
  std::size_t next_subscription = 0;
  // One walk of the nodes' flags: only the few nodes with a live part or a box report go further.
  // A committed list none of whose nodes has either bit needs no walk at all.
  const bool any_live = (commit_.apply_scratch.committed_flags & (types::Node::live_part | types::Node::reports_box)) != 0;
  for (std::size_t i = 0; any_live && i < arena_.nodes.size(); ++i) {
    const std::uint32_t flags = arena_.nodes[i].flags;
    if ((flags & (types::Node::live_part | types::Node::reports_box)) == 0) continue;
    reads_.drawn_boxes = reads_.drawn_boxes || (flags & types::Node::reports_box) != 0;
    if ((flags & types::Node::live_part) == 0) continue;
    types::Node& node = arena_.nodes[i];
    // 1. Entrance motions learn when this runtime first saw them, mounted or not.
    const bool has_bindings = node.cold && !node.cold->bindings.empty();
    if (has_bindings) {
      if (node.cold.use_count() != 1) node.cold = std::make_shared<types::NodeCold>(*node.cold);
      auto& cold = const_cast<types::NodeCold&>(*node.cold);
      for (live::Bound& bound : cold.bindings) {
        if (bound.source) bound.attach(live_.live_token, clock_.now);
      }
    }
    // 2 and 3. Each mounted node's sources, in order: its bindings, its live text, its image.
    if (!live_.live_wake) continue;
    const el::El* element = i < commit_.retained_tree.nodes.size() ? &commit_.retained_tree.nodes[i].element() : nullptr;
    const bool has_text = element && element->text_part && element->text_part->live;
    // An image wakes the window whenever its producer changes it (a decode finishing, a new frame).
    const pixels::Pixels* image =
        element && element->visual.cold && element->visual.cold->pixels ? element->visual.cold->pixels.get() : nullptr;
    if ((!has_bindings && !has_text && image == nullptr) || !motion_.scene.contains(node.id)) continue;
    if (has_bindings) {
      for (const live::Bound& bound : node.cold->bindings) {
        if (bound.source) keep_subscribed(live_.live_subscriptions, bound.source, live_.live_wake, next_subscription);
      }
    }
    if (has_text) keep_subscribed(live_.live_subscriptions, element->text_part->live->source(), live_.live_wake, next_subscription);
    if (image != nullptr) keep_subscribed(live_.live_subscriptions, image->source(), live_.live_wake, next_subscription);
    // An image alone needs no reading: its change wakes the window, which draws it again.
    bound_values = bound_values || has_bindings || has_text;
  }
  // 4 and 5. A freshly bound value is read by the next frame even when nothing was published.
  live_.retain_live_subscriptions();
  live_.live_refresh = bound_values;
}

void records::Live::retain_live_subscriptions() {
  std::erase_if(live_subscriptions,
                [](const Rc<live::Subscription>& s) { return s->active.load(std::memory_order_acquire) == 0; });
}

}  // namespace kivra::runtime

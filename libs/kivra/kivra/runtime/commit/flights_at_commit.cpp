// Flights across a commit: elements that keep a matched id while moving to another node fly from
// where the old one was, launch requests fly their element from a window point, fliers that stay
// land or fly on when their frame moves, and the flight list and launch table follow the arena.

#include <algorithm>
#include <unordered_map>

#include "base/unicode_text.hpp"
#include "kivra/flight/selects.hpp"
#include "kivra/runtime/commit/settled_runs.hpp"
#include "kivra/runtime/motion/drivers.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/nodes/text_box.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/runtime/nodes/steps.hpp"

namespace kivra::runtime {

namespace {

constexpr kivra_motion::props::PropId kColourProperty{64};
constexpr kivra_motion::props::PropId kOpacityProperty{kivra_motion::scene::kOpacity};
constexpr std::pair<float, float> kDefaultFlightSpring{0.4F, 0.0F};

// The node's frame relative to its parent's box, as the scene keeps frames.
std::array<float, 4> frame_in_parent(std::span<const types::Node> nodes, const types::Node& node) {
  float x = node.box.x0;
  float y = node.box.y0;
  if (node.parented() && node.parent < nodes.size()) {
    x -= nodes[node.parent].box.x0;
    y -= nodes[node.parent].box.y0;
  }
  return {x, y, node.box.width(), node.box.height()};
}

// Exactly (1e-6 s, bounce 0) is instant; anything else springs.
kivra_motion::scene::LayoutAnim flight_anim(std::pair<float, float> spring) {
  kivra_motion::scene::LayoutAnim anim;
  if (spring.first == 1e-6F && spring.second == 0.0F) return anim;
  anim.horizontal = anim.vertical = kivra_motion::scene::spring_spec(spring.first, spring.second);
  return anim;
}

std::optional<std::string_view> key_of(const types::Node& n) {
  return n.key ? std::optional<std::string_view>(*n.key) : std::nullopt;
}

bool below(std::span<const types::Node> nodes, std::uint32_t j, std::uint32_t root) {
  for (std::uint32_t at = j; nodes[at].parented() && nodes[at].parent < at;) {
    at = nodes[at].parent;
    if (at == root) return true;
  }
  return false;
}

}  // namespace

std::vector<RuntimeCore::MatchedEntry> CommitSteps::begin_commit_flights(RuntimeCore& rt) {
  rt.flight_.landed_now = flights::landed(rt.flight_.flights, rt.flight_.launches, rt.motion_.scene, rt.window_.pixel_scale);
  rt.flight_.flights_in_air = flights::any_in_air(rt.flight_.flights, rt.flight_.launches, rt.motion_.scene, rt.window_.pixel_scale);
  rt.flight_.flight_ended = false;
  rt.paint_.back_placed_children = false;
  rt.paint_.flagged_roots = false;
  std::vector<RuntimeCore::MatchedEntry> entries;
  const auto n = static_cast<std::uint32_t>(std::min(rt.arena_.nodes.size(), rt.commit_.retained_tree.nodes.size()));
  // A run taken over whole without any such element keeps the marks the last commit gave it.
  types::Node* const arena = rt.arena_.nodes.data();
  const BuiltNode* const built = rt.commit_.retained_tree.nodes.data();
  settled_runs::visit_outside(rt.commit_.apply_scratch.settled_runs, types::Node::flight_facts, n, [&, arena, built](std::uint32_t i) {
    const el::El& e = built[i].element();
    types::Node& node = arena[i];
    node.raised_root = e.rare && e.rare->raised ? 1 : 0;
    if (!e.rare) return;
    rt.paint_.flagged_roots = rt.paint_.flagged_roots || e.rare->raised;
    rt.paint_.back_placed_children = rt.paint_.back_placed_children || (e.rare->placement == 2 && !e.rare->layer);
    // Arriving: the scene has not shown the node yet, or it is on its way out.
    if (e.rare->match) entries.push_back({e.rare->match, i, !rt.motion_.scene.contains(node.id) || rt.motion_.scene.leaving(node.id)});
  });
  // A launch may fly a node that comes back while leaving: the node pass is about to bring it back.
  rt.flight_.returning.clear();
  if (!rt.flight_.launches.requests.empty()) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (rt.motion_.scene.leaving(rt.arena_.nodes[i].id)) rt.flight_.returning.push_back(rt.arena_.nodes[i].id);
    }
  }
  return entries;
}

RuntimeCore::FlyOn CommitSteps::fly_on(RuntimeCore& rt, const types::Node& node, const types::Node* before,
                                       const kivra_motion::scene::Rect& frame) {
  const auto entry = std::ranges::find(rt.flight_.flights, node.id, &flights::Flight::node);
  if (entry == rt.flight_.flights.end()) return {};
  const std::array<float, 4> now{frame.x, frame.y, frame.width, frame.height};
  bool parent_moved = false;
  if (before != nullptr && node.parented() && node.parent < rt.arena_.nodes.size() && before->parented() &&
      before->parent < rt.commit_.old_nodes_view.size()) {
    const types::Rect& was = rt.commit_.old_nodes_view[before->parent].box;
    const types::Rect& is = rt.arena_.nodes[node.parent].box;
    parent_moved = was.x0 != is.x0 || was.y0 != is.y0;
  }
  // Its travel runs on untouched: a new frame animation would end it.
  if (entry->frame == now && !parent_moved) return RuntimeCore::FlyOn{true, std::nullopt};
  // A flight that has come to rest lands on the new frame at once; while others are still in
  // the air, only those the landed test found.
  if (!rt.flight_.flights_in_air || std::ranges::find(rt.flight_.landed_now, node.id) != rt.flight_.landed_now.end()) {
    rt.flight_.flights.erase(entry);
    rt.flight_.launches.keep(rt.flight_.flights);
    rt.motion_.scene.land_path(node.id);
    rt.flight_.flight_ended = true;
    return {};
  }
  // Still flying: on from where it is drawn.
  entry->frame = now;
  const flights::Lead lead = rt.flight_.launches.restart(rt.motion_.scene, node.id);
  return RuntimeCore::FlyOn{false, kivra_motion::scene::Carry{lead.offset[0], lead.offset[1], lead.velocity[0], lead.velocity[1]}};
}

void CommitSteps::match_elements(RuntimeCore& rt, const std::vector<RuntimeCore::MatchedEntry>& entries, std::span<const types::Node> old,
                                 std::span<const types::Inh> painted, bool first_commit, const StepContext& step) {
  // The new tree is the front of the arena; old nodes kept while they leave are not appended yet.
  const std::span<const types::Node> fresh(rt.arena_.nodes.data(), std::min(rt.arena_.nodes.size(), rt.commit_.retained_tree.nodes.size()));
  const bool no_flights = first_commit || step.snap || step.force || rt.window_.reduced_motion;
  std::unordered_map<types::NodeId, std::uint32_t, kivra_motion::props::NodeIdHash> old_slots;
  const auto old_slot = [&](types::NodeId id) -> std::optional<std::uint32_t> {
    if (old_slots.empty()) {
      for (std::uint32_t k = 0; k < old.size(); ++k) old_slots.emplace(old[k].id, k);
    }
    const auto at = old_slots.find(id);
    return at == old_slots.end() ? std::nullopt : std::optional(at->second);
  };

  // B. The matched list: the last element in tree order with an id is the one matched.
  if (!entries.empty() || !rt.commit_.matched.empty()) {
    std::unordered_map<std::string_view, std::pair<std::uint32_t, bool>> by_id;
    by_id.reserve(entries.size());
    for (const RuntimeCore::MatchedEntry& m : entries) {
      const auto [at, fresh_id] = by_id.insert_or_assign(*m.id, std::pair{m.position, m.arriving});
      if (!fresh_id && rt.tooling_.warnings) {
        rt.tooling_.warnings->push_back("duplicate matched id " + base::unicode::debug_quoted(*m.id) +
                            ": the last element in tree order is matched; give each element its own id");
      }
    }
    std::vector<std::pair<std::uint32_t, Rc<const std::string>>> chosen;
    for (const RuntimeCore::MatchedEntry& m : entries) {
      if (by_id.at(*m.id).first == m.position) chosen.emplace_back(m.position, m.id);
    }
    std::ranges::sort(chosen, {}, &std::pair<std::uint32_t, Rc<const std::string>>::first);
    std::vector<std::pair<Rc<const std::string>, types::NodeId>> previous = std::move(rt.commit_.matched);
    rt.commit_.matched.clear();
    for (auto& [position, id] : chosen) rt.commit_.matched.emplace_back(std::move(id), fresh[position].id);

    // C. Element flights, from the last entry of the previous list to the first.
    for (auto it = previous.rbegin(); it != previous.rend() && !no_flights; ++it) {
      const auto& [id, old_id] = *it;
      const auto found = by_id.find(*id);
      if (found == by_id.end() || !found->second.second) continue;
      const std::uint32_t position = found->second.first;
      const types::Node& now = fresh[position];
      if (now.id == old_id) continue;
      // The old element must be gone from the new tree, and still shown.
      if (const auto at = rt.arena_.id_index.find(old_id); at != rt.arena_.id_index.end() && at->second < fresh.size() &&
                                                 fresh[at->second].id == old_id) {
        continue;
      }
      if (!rt.motion_.scene.contains(old_id) || rt.motion_.scene.leaving(old_id)) continue;
      const auto slot = old_slot(old_id);
      if (!slot) continue;
      // Scroll-aware offsets need the hidden-node switch, which nothing sets yet: none.
      const float dx = 0.0F;
      const float dy = 0.0F;
      const el::El& e = rt.commit_.retained_tree.nodes[position].element();
      const std::pair<float, float> spring =
          step.transition ? *step.transition : (e.rare && e.rare->match_timing ? *e.rare->match_timing : kDefaultFlightSpring);
      color::Color old_colour = old[*slot].background;
      if (rt.motion_.scene.store.has_live_track(old_id, kColourProperty)) {
        old_colour = rt.motion_.scene.value<color::Color>(old_id, kColourProperty).value_or(old_colour);
      }
      const std::optional<float> old_opacity = rt.motion_.scene.value<float>(old_id, kOpacityProperty);
      rt.motion_.scene.travel_from(old_id, now.id, flight_anim(spring), dx, dy);
      // The element's own visual timing is its colour and opacity transition.
      const bool own_visual = e.rare && e.rare->visual_timing;
      const color::Color& colour = now.background;
      const bool same_colour = colour.r == old_colour.r && colour.g == old_colour.g && colour.b == old_colour.b &&
                               colour.a == old_colour.a;
      if (!same_colour && !own_visual) {
        drivers::animate_color_from(rt.motion_.scene, now.id, kColourProperty.value, old_colour, colour, false, spring.first,
                                    spring.second);
      }
      const float opacity = rt.motion_.scene.value<float>(now.id, kOpacityProperty).value_or(1.0F);
      if (old_opacity && *old_opacity != opacity && !own_visual) {
        rt.motion_.scene.set(now.id, kOpacityProperty, kivra_motion::scene::kFrameUnit, *old_opacity);
        rt.motion_.scene.animate(now.id, kOpacityProperty, kivra_motion::scene::kFrameUnit,
                      kivra_motion::scene::spring_spec(spring.first, spring.second), opacity);
      }
      flights::register_flight(rt.flight_.flights, now.id, frame_in_parent(fresh, now));
    }
  }

  // D. Launch requests: the first node a selector selects flies from the request's point, when
  // it appears anew or comes back while leaving.
  if (rt.flight_.launches.requests.empty()) return;
  std::vector<flights::LaunchRequest> requests = std::exchange(rt.flight_.launches.requests, {});
  if (no_flights) return;
  const std::pair<float, float> spring = step.transition.value_or(kDefaultFlightSpring);
  const float s = rt.window_.pixel_scale > 0.0F ? rt.window_.pixel_scale : 1.0F;
  for (const flights::LaunchRequest& request : requests) {
    std::optional<std::uint32_t> chosen;
    for (std::uint32_t i = 0; i < fresh.size() && !chosen; ++i) {
      if (fresh[i].path && flight::selects(request.selector, *fresh[i].path, key_of(fresh[i]))) chosen = i;
    }
    if (!chosen) continue;
    const types::Node& node = fresh[*chosen];
    if (old_slot(node.id) && std::ranges::find(rt.flight_.returning, node.id) == rt.flight_.returning.end()) continue;
    // Where its text starts inside it: the first laid-out text of its subtree.
    std::array<float, 2> text_at{};
    for (std::uint32_t j = *chosen; j < fresh.size() && (j == *chosen || below(fresh, j, *chosen)); ++j) {
      const types::Node& n = fresh[j];
      if (!n.text || j >= rt.layout_.text_layouts.size() || !rt.layout_.text_layouts[j]) continue;
      std::array<float, 4> padding{};
      if (j < rt.layout_.layouts.size()) std::copy_n(rt.layout_.layouts[j].insets, 4, padding.begin());
      const text_layout::Extent extent = text_layout::text_extent(*n.text, *rt.layout_.text_layouts[j], n.box, padding, s);
      text_at = {extent.origin_x - node.box.x0, extent.origin_y - node.box.y0};
      break;
    }
    // The nearest drawn ancestor's zoom (a window point q lies at (q - shift) / zoom) and scroll.
    float zoom = 1.0F;
    std::array<float, 2> shift{};
    std::array<float, 2> scrolled{};
    for (std::uint32_t at = *chosen; fresh[at].parented() && fresh[at].parent < at;) {
      at = fresh[at].parent;
      const auto slot = old_slot(fresh[at].id);
      if (!slot) continue;
      if (painted.size() == old.size() && *slot < painted.size()) {
        const types::Inh& inh = painted[*slot];
        zoom = inh.zoom > 0.0F ? inh.zoom : 1.0F;
        shift = inh.zoom_shift;
        scrolled = {inh.offset_x, inh.offset_y};
      }
      break;
    }
    const kivra_motion::scene::Rect start{(request.from[0] - shift[0]) / zoom - text_at[0] - scrolled[0],
                                          (request.from[1] - shift[1]) / zoom - text_at[1] - scrolled[1],
                                          node.box.width(), node.box.height()};
    rt.motion_.scene.travel_from_rect(node.id, start, flight_anim(spring));
    flights::register_flight(rt.flight_.flights, node.id, frame_in_parent(fresh, node));
    std::erase_if(rt.flight_.launches.launched, [&](const flights::Launched& r) { return r.node == node.id; });
    flights::Launched record;
    record.node = node.id;
    record.launch_shift = scrolled;
    rt.flight_.launches.launched.push_back(record);
  }
}

void CommitSteps::end_commit_flights(RuntimeCore& rt) {
  const std::size_t before = rt.flight_.flights.size();
  std::erase_if(rt.flight_.flights, [&rt](const flights::Flight& f) { return !rt.arena_.id_index.contains(f.node); });
  rt.flight_.flight_ended = rt.flight_.flight_ended || rt.flight_.flights.size() != before;
  rt.flight_.launches.keep(rt.flight_.flights);
  if (rt.flight_.flights.empty() && !rt.paint_.back_placed_children && !rt.paint_.flagged_roots) {
    rt.paint_.node_order.clear();
    rt.paint_.node_order_main = 0;
    rt.paint_.raised_roots.clear();
    return;
  }
  NodeSteps::order_children(rt);
}

void CommitSteps::retain_flights(RuntimeCore& rt, bool arena_changed) {
  if (!rt.flight_.flights.empty()) {
    const std::size_t before = rt.flight_.flights.size();
    std::erase_if(rt.flight_.flights, [&rt](const flights::Flight& f) {
      const bool travels = rt.motion_.scene.store.find(f.node, kivra_motion::props::PropId{kivra_motion::scene::kTravel}).has_value();
      return !rt.arena_.id_index.contains(f.node) || (!travels && !rt.motion_.scene.leaving(f.node));
    });
    if (rt.flight_.flights.size() != before) {
      rt.flight_.launches.keep(rt.flight_.flights);
      arena_changed = true;
    }
  }
  if (arena_changed && (!rt.paint_.node_order.empty() || !rt.flight_.flights.empty() || rt.paint_.back_placed_children || rt.paint_.flagged_roots)) NodeSteps::order_children(rt);
}

}  // namespace kivra::runtime

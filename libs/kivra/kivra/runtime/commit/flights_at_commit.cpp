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
#include "kivra/runtime/layout/text_layout.hpp"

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

std::vector<RuntimeCore::MatchedEntry> RuntimeCore::begin_commit_flights() {
  flight_.landed_now = flights::landed(flight_.flights, flight_.launches, motion_.scene, window_.pixel_scale);
  flight_.flights_in_air = flights::any_in_air(flight_.flights, flight_.launches, motion_.scene, window_.pixel_scale);
  flight_.flight_ended = false;
  paint_.back_placed_children = false;
  paint_.flagged_roots = false;
  std::vector<MatchedEntry> entries;
  const auto n = static_cast<std::uint32_t>(std::min(arena_.nodes.size(), commit_.retained_tree.nodes.size()));
  // A run taken over whole without any such element keeps the marks the last commit gave it.
  types::Node* const arena = arena_.nodes.data();
  const BuiltNode* const built = commit_.retained_tree.nodes.data();
  settled_runs::visit_outside(commit_.apply_scratch.settled_runs, types::Node::flight_facts, n, [&, arena, built](std::uint32_t i) {
    const el::El& e = built[i].element();
    types::Node& node = arena[i];
    node.raised_root = e.rare && e.rare->raised ? 1 : 0;
    if (!e.rare) return;
    paint_.flagged_roots = paint_.flagged_roots || e.rare->raised;
    paint_.back_placed_children = paint_.back_placed_children || (e.rare->placement == 2 && !e.rare->layer);
    // Arriving: the scene has not shown the node yet, or it is on its way out.
    if (e.rare->match) entries.push_back({e.rare->match, i, !motion_.scene.contains(node.id) || motion_.scene.leaving(node.id)});
  });
  // A launch may fly a node that comes back while leaving: the node pass is about to bring it back.
  flight_.returning.clear();
  if (!flight_.launches.requests.empty()) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (motion_.scene.leaving(arena_.nodes[i].id)) flight_.returning.push_back(arena_.nodes[i].id);
    }
  }
  return entries;
}

RuntimeCore::FlyOn RuntimeCore::fly_on(const types::Node& node, const types::Node* before,
                                       const kivra_motion::scene::Rect& frame) {
  const auto entry = std::ranges::find(flight_.flights, node.id, &flights::Flight::node);
  if (entry == flight_.flights.end()) return {};
  const std::array<float, 4> now{frame.x, frame.y, frame.width, frame.height};
  bool parent_moved = false;
  if (before != nullptr && node.parented() && node.parent < arena_.nodes.size() && before->parented() &&
      before->parent < commit_.old_nodes_view.size()) {
    const types::Rect& was = commit_.old_nodes_view[before->parent].box;
    const types::Rect& is = arena_.nodes[node.parent].box;
    parent_moved = was.x0 != is.x0 || was.y0 != is.y0;
  }
  // Its travel runs on untouched: a new frame animation would end it.
  if (entry->frame == now && !parent_moved) return FlyOn{true, std::nullopt};
  // A flight that has come to rest lands on the new frame at once; while others are still in
  // the air, only those the landed test found.
  if (!flight_.flights_in_air || std::ranges::find(flight_.landed_now, node.id) != flight_.landed_now.end()) {
    flight_.flights.erase(entry);
    flight_.launches.keep(flight_.flights);
    motion_.scene.land_path(node.id);
    flight_.flight_ended = true;
    return {};
  }
  // Still flying: on from where it is drawn.
  entry->frame = now;
  const flights::Lead lead = flight_.launches.restart(motion_.scene, node.id);
  return FlyOn{false, kivra_motion::scene::Carry{lead.offset[0], lead.offset[1], lead.velocity[0], lead.velocity[1]}};
}

void RuntimeCore::match_elements(const std::vector<MatchedEntry>& entries, std::span<const types::Node> old,
                                 std::span<const types::Inh> painted, bool first_commit, const StepContext& step) {
  // The new tree is the front of the arena; old nodes kept while they leave are not appended yet.
  const std::span<const types::Node> fresh(arena_.nodes.data(), std::min(arena_.nodes.size(), commit_.retained_tree.nodes.size()));
  const bool no_flights = first_commit || step.snap || step.force || window_.reduced_motion;
  std::unordered_map<types::NodeId, std::uint32_t, kivra_motion::props::NodeIdHash> old_slots;
  const auto old_slot = [&](types::NodeId id) -> std::optional<std::uint32_t> {
    if (old_slots.empty()) {
      for (std::uint32_t k = 0; k < old.size(); ++k) old_slots.emplace(old[k].id, k);
    }
    const auto at = old_slots.find(id);
    return at == old_slots.end() ? std::nullopt : std::optional(at->second);
  };

  // B. The matched list: the last element in tree order with an id is the one matched.
  if (!entries.empty() || !commit_.matched.empty()) {
    std::unordered_map<std::string_view, std::pair<std::uint32_t, bool>> by_id;
    by_id.reserve(entries.size());
    for (const MatchedEntry& m : entries) {
      const auto [at, fresh_id] = by_id.insert_or_assign(*m.id, std::pair{m.position, m.arriving});
      if (!fresh_id && tooling_.warnings) {
        tooling_.warnings->push_back("duplicate matched id " + base::unicode::debug_quoted(*m.id) +
                            ": the last element in tree order is matched; give each element its own id");
      }
    }
    std::vector<std::pair<std::uint32_t, Rc<const std::string>>> chosen;
    for (const MatchedEntry& m : entries) {
      if (by_id.at(*m.id).first == m.position) chosen.emplace_back(m.position, m.id);
    }
    std::ranges::sort(chosen, {}, &std::pair<std::uint32_t, Rc<const std::string>>::first);
    std::vector<std::pair<Rc<const std::string>, types::NodeId>> previous = std::move(commit_.matched);
    commit_.matched.clear();
    for (auto& [position, id] : chosen) commit_.matched.emplace_back(std::move(id), fresh[position].id);

    // C. Element flights, from the last entry of the previous list to the first.
    for (auto it = previous.rbegin(); it != previous.rend() && !no_flights; ++it) {
      const auto& [id, old_id] = *it;
      const auto found = by_id.find(*id);
      if (found == by_id.end() || !found->second.second) continue;
      const std::uint32_t position = found->second.first;
      const types::Node& now = fresh[position];
      if (now.id == old_id) continue;
      // The old element must be gone from the new tree, and still shown.
      if (const auto at = arena_.id_index.find(old_id); at != arena_.id_index.end() && at->second < fresh.size() &&
                                                 fresh[at->second].id == old_id) {
        continue;
      }
      if (!motion_.scene.contains(old_id) || motion_.scene.leaving(old_id)) continue;
      const auto slot = old_slot(old_id);
      if (!slot) continue;
      // Scroll-aware offsets need the hidden-node switch, which nothing sets yet: none.
      const float dx = 0.0F;
      const float dy = 0.0F;
      const el::El& e = commit_.retained_tree.nodes[position].element();
      const std::pair<float, float> spring =
          step.transition ? *step.transition : (e.rare && e.rare->match_timing ? *e.rare->match_timing : kDefaultFlightSpring);
      color::Color old_colour = old[*slot].background;
      if (motion_.scene.store.has_live_track(old_id, kColourProperty)) {
        old_colour = motion_.scene.value<color::Color>(old_id, kColourProperty).value_or(old_colour);
      }
      const std::optional<float> old_opacity = motion_.scene.value<float>(old_id, kOpacityProperty);
      motion_.scene.travel_from(old_id, now.id, flight_anim(spring), dx, dy);
      // The element's own visual timing is its colour and opacity transition.
      const bool own_visual = e.rare && e.rare->visual_timing;
      const color::Color& colour = now.background;
      const bool same_colour = colour.r == old_colour.r && colour.g == old_colour.g && colour.b == old_colour.b &&
                               colour.a == old_colour.a;
      if (!same_colour && !own_visual) {
        drivers::animate_color_from(motion_.scene, now.id, kColourProperty.value, old_colour, colour, false, spring.first,
                                    spring.second);
      }
      const float opacity = motion_.scene.value<float>(now.id, kOpacityProperty).value_or(1.0F);
      if (old_opacity && *old_opacity != opacity && !own_visual) {
        motion_.scene.set(now.id, kOpacityProperty, kivra_motion::scene::kFrameUnit, *old_opacity);
        motion_.scene.animate(now.id, kOpacityProperty, kivra_motion::scene::kFrameUnit,
                      kivra_motion::scene::spring_spec(spring.first, spring.second), opacity);
      }
      flights::register_flight(flight_.flights, now.id, frame_in_parent(fresh, now));
    }
  }

  // D. Launch requests: the first node a selector selects flies from the request's point, when
  // it appears anew or comes back while leaving.
  if (flight_.launches.requests.empty()) return;
  std::vector<flights::LaunchRequest> requests = std::exchange(flight_.launches.requests, {});
  if (no_flights) return;
  const std::pair<float, float> spring = step.transition.value_or(kDefaultFlightSpring);
  const float s = window_.pixel_scale > 0.0F ? window_.pixel_scale : 1.0F;
  for (const flights::LaunchRequest& request : requests) {
    std::optional<std::uint32_t> chosen;
    for (std::uint32_t i = 0; i < fresh.size() && !chosen; ++i) {
      if (fresh[i].path && flight::selects(request.selector, *fresh[i].path, key_of(fresh[i]))) chosen = i;
    }
    if (!chosen) continue;
    const types::Node& node = fresh[*chosen];
    if (old_slot(node.id) && std::ranges::find(flight_.returning, node.id) == flight_.returning.end()) continue;
    // Where its text starts inside it: the first laid-out text of its subtree.
    std::array<float, 2> text_at{};
    for (std::uint32_t j = *chosen; j < fresh.size() && (j == *chosen || below(fresh, j, *chosen)); ++j) {
      const types::Node& n = fresh[j];
      if (!n.text || j >= layout_.text_layouts.size() || !layout_.text_layouts[j]) continue;
      std::array<float, 4> padding{};
      if (j < layout_.layouts.size()) std::copy_n(layout_.layouts[j].insets, 4, padding.begin());
      const text_layout::Extent extent = text_layout::text_extent(*n.text, *layout_.text_layouts[j], n.box, padding, s);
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
    motion_.scene.travel_from_rect(node.id, start, flight_anim(spring));
    flights::register_flight(flight_.flights, node.id, frame_in_parent(fresh, node));
    std::erase_if(flight_.launches.launched, [&](const flights::Launched& r) { return r.node == node.id; });
    flights::Launched record;
    record.node = node.id;
    record.launch_shift = scrolled;
    flight_.launches.launched.push_back(record);
  }
}

void RuntimeCore::end_commit_flights() {
  const std::size_t before = flight_.flights.size();
  std::erase_if(flight_.flights, [this](const flights::Flight& f) { return !arena_.id_index.contains(f.node); });
  flight_.flight_ended = flight_.flight_ended || flight_.flights.size() != before;
  flight_.launches.keep(flight_.flights);
  if (flight_.flights.empty() && !paint_.back_placed_children && !paint_.flagged_roots) {
    paint_.node_order.clear();
    paint_.node_order_main = 0;
    paint_.raised_roots.clear();
    return;
  }
  order_children();
}

void RuntimeCore::retain_flights(bool arena_changed) {
  if (!flight_.flights.empty()) {
    const std::size_t before = flight_.flights.size();
    std::erase_if(flight_.flights, [this](const flights::Flight& f) {
      const bool travels = motion_.scene.store.find(f.node, kivra_motion::props::PropId{kivra_motion::scene::kTravel}).has_value();
      return !arena_.id_index.contains(f.node) || (!travels && !motion_.scene.leaving(f.node));
    });
    if (flight_.flights.size() != before) {
      flight_.launches.keep(flight_.flights);
      arena_changed = true;
    }
  }
  if (arena_changed && (!paint_.node_order.empty() || !flight_.flights.empty() || paint_.back_placed_children || paint_.flagged_roots)) order_children();
}

}  // namespace kivra::runtime

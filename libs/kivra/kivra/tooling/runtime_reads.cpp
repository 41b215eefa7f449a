// The tooling's reads over a window's real runtime. The listing is built from the committed
// arena: each node with the element it was committed from and the box paint last drew it in.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "base/json_value.hpp"
#include "kivra/a11y/dump.hpp"
#include "kivra/a11y/tree.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/runtime/motion/motion_props.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/tooling/reads.hpp"
#include "kivra/video/native_surface.hpp"
#include "kivra/video/video.hpp"
#include "kivra_motion/scene_props.hpp"

namespace kivra::tooling::reads {

namespace {

std::array<float, 4> box_of(const runtime::types::Rect& r) { return {r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0}; }

// The record of an element whose entry reads the same as one made earlier is the earlier
// record: the record is made from the entry alone, with the node's secure flag, whether it is an
// empty leaf and where its parent landed, which are compared beside. Numbers are compared bit for
// bit, so that a record taken over writes what one made afresh writes, to the sign of a zero.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }
bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }
bool same_bits(const color::Color& a, const color::Color& b) {
  return same_bits(a.r, b.r) && same_bits(a.g, b.g) && same_bits(a.b, b.b) && same_bits(a.a, b.a);
}

template <class T>
bool same_value(const runtime::elements::ListedValue<T>& a, const runtime::elements::ListedValue<T>& b) {
  return a.has_value() == b.has_value() && (!a.has_value() || same_bits(*a, *b));
}

// Two listed texts, most often the same kept text: its place is compared before its words.
bool same_text(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.data() == b.data() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}
bool same_text(const runtime::elements::ListedText& a, const runtime::elements::ListedText& b) {
  return a.has_value() == b.has_value() && same_text(*a, *b);
}

bool same_name(const char* a, const char* b) { return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0); }

bool reads_the_same(const runtime::elements::ElementInfo& a, const runtime::elements::ElementInfo& b) {
  // An entry with another field than these is one this comparison has not been told of.
  static_assert(sizeof(runtime::elements::ElementInfo) == 208, "compare the new field of the entry below");
  // The boxes, the fill, the shift and the looks stand next to each other, all floats: their
  // bits are compared at once.
  using runtime::elements::ElementInfo;
  constexpr std::size_t kNumbersAt = offsetof(ElementInfo, rect);
  constexpr std::size_t kNumbers = offsetof(ElementInfo, press) + sizeof(float) - kNumbersAt;
  static_assert(kNumbers == 4 * sizeof(runtime::elements::Box) + 2 * sizeof(float) + 5 * sizeof(float) &&
                    offsetof(ElementInfo, target) > kNumbersAt && offsetof(ElementInfo, fill) > kNumbersAt &&
                    offsetof(ElementInfo, visible_rect) > kNumbersAt && offsetof(ElementInfo, scroll_shift) > kNumbersAt &&
                    offsetof(ElementInfo, opacity) > kNumbersAt && offsetof(ElementInfo, scale) > kNumbersAt &&
                    offsetof(ElementInfo, blur) > kNumbersAt && offsetof(ElementInfo, hover) > kNumbersAt,
                "the numbers compared at once are the entry's boxes, fill, shift and looks alone");
  if (std::memcmp(reinterpret_cast<const char*>(&a) + kNumbersAt, reinterpret_cast<const char*>(&b) + kNumbersAt, kNumbers) != 0) {
    return false;
  }
  if (a.level != b.level || a.expanded != b.expanded || a.intent != b.intent) return false;
  if (a.focusable != b.focusable || a.focused != b.focused || a.focus_visible != b.focus_visible || a.inert != b.inert ||
      a.exiting != b.exiting || a.moving != b.moving || a.settling != b.settling ||
      a.ancestor_scrolling != b.ancestor_scrolling || a.ancestor_moving != b.ancestor_moving ||
      a.hidden_in_traces != b.hidden_in_traces || a.drag_out != b.drag_out || a.item_selected != b.item_selected) {
    return false;
  }
  if (!same_text(a.path.view(), b.path.view()) || !same_text(a.key, b.key) || !same_text(a.label, b.label) || !same_text(a.text, b.text) ||
      !same_text(a.help, b.help) || !same_text(a.selected, b.selected) || !same_text(a.role.view(), b.role.view())) {
    return false;
  }
  if (!same_name(a.trace_name, b.trace_name)) return false;
  if (a.trace_namespace.has_value() != b.trace_namespace.has_value()) return false;
  if (a.trace_namespace && (!same_name(a.trace_namespace->first, b.trace_namespace->first) ||
                            !same_name(a.trace_namespace->second, b.trace_namespace->second))) {
    return false;
  }
  return same_value(a.loop_phase, b.loop_phase) && same_value(a.color, b.color);
}

// The earlier record of node `id`: the one at `guess`, or one a few places away when nodes came
// or went in front of it; none further away, where the record is made again.
std::optional<std::size_t> earlier_record(std::span<const runtime::types::NodeId> ids, std::size_t guess,
                                          runtime::types::NodeId id) {
  constexpr std::size_t kNear = 4;
  const auto holds = [&](std::size_t j) { return j < ids.size() && ids[j] == id; };
  if (holds(guess)) return guess;
  for (std::size_t d = 1; d <= kNear; ++d) {
    if (holds(guess + d)) return guess + d;
    if (guess >= d && holds(guess - d)) return guess - d;
  }
  return std::nullopt;
}

}  // namespace

// What a listing into a `KeptListing` keeps of it: the entries its elements' records were made
// from, which hold their texts, and the node of each; and the room the next listing works in.
constexpr std::size_t kNoRecord = static_cast<std::size_t>(-1);
// How one entry's record is made: the node it lists, what its record reads beside the entry, and
// the earlier record that reads the same, if any.
struct Plan {
  std::uint32_t node = 0;
  std::size_t was = kNoRecord;
  std::optional<std::size_t> parent;
  bool secure = false;
  bool empty = false;
};
struct KeptListingState {
  runtime::elements::ElementListing infos;
  std::vector<runtime::types::NodeId> ids;
  std::vector<runtime::types::NodeId> next_ids;
  std::vector<Plan> plans;
  std::vector<std::optional<std::size_t>> listed;
  std::vector<bool> parents;
  std::vector<bool> taken;  // the earlier records taken over
};

namespace {

class Reads final : public RuntimeReads {
 public:
  explicit Reads(const runtime::RuntimeCore& runtime) : r_(runtime) {}
  explicit Reads(runtime::RuntimeCore& runtime) : r_(runtime), taking_(&runtime) {}

  std::vector<ElementRecord> listing() const override {
    KeptListing fresh;
    listing_into(fresh);
    return std::move(fresh.records);
  }

  const std::vector<ElementRecord>& listing_into(KeptListing& kept) const override {
    const runtime::elements::ElementListing infos = r_.elements();
    const auto& nodes = r_.arena().nodes;
    if (!kept.state) kept.state = std::make_shared<KeptListingState>();
    KeptListingState& st = *kept.state;
    // The records of the last listing into `kept`, their regions' left out, and the entries and
    // nodes they were made from.
    std::vector<ElementRecord>& before = kept.records;
    before.resize(std::min(before.size(), st.ids.size()));
    // The runtime answered the listing the last records were made from: the window has not
    // changed since, and every record stands as it was but for the focus its regions took.
    if (infos.size() != 0 && infos.shares(st.infos) && before.size() == infos.size() && st.plans.size() == infos.size()) {
      for (std::size_t k = 0; k < before.size(); ++k) {
        before[k].focused = infos[k].focused;
        before[k].focus_visible = infos[k].focus_visible;
      }
      kept.kept_in_place.assign(before.size(), true);
      kept.reused = before.size();
      list_regions(before, st.listed);
      return kept.records;
    }
    st.next_ids.clear();
    st.next_ids.reserve(infos.size());
    st.plans.clear();
    st.plans.reserve(infos.size());
    st.taken.assign(before.size(), false);
    kept.reused = 0;
    // Where each node landed in the listing: the runtime lists what the motion scene presents,
    // and the children of a node left out name its nearest listed ancestor.
    st.listed.assign(nodes.size(), std::nullopt);
    // Leaves: no node names them as parent.
    st.parents.assign(nodes.size(), false);
    for (const auto& node : nodes) {
      if (node.parented() && node.parent < st.parents.size()) st.parents[node.parent] = true;
    }
    // A listing of every node needs no scene to say which nodes it lists.
    const bool every_node = infos.size() == nodes.size();
    // Where the last listing's records stand against this one's: nodes that came or went in
    // front of a node move its record. While every record taken over stands where it stood and
    // the count is the same, the records are made again in place.
    std::ptrdiff_t shift = 0;
    bool in_place = before.size() == infos.size();
    std::size_t next = 0;
    for (std::uint32_t i = 0; i < nodes.size() && next < infos.size(); ++i) {
      const auto& node = nodes[i];
      if (!every_node && r_.motion().scene.shown(node.id).presented == nullptr) {
        if (node.parented() && node.parent < i) st.listed[i] = st.listed[node.parent];
        continue;
      }
      const std::size_t k = next++;
      const runtime::elements::ElementInfo& info = infos[k];
      Plan& plan = st.plans.emplace_back();
      plan.node = i;
      plan.secure = node.cold && node.cold->secure_input;
      plan.empty = !st.parents[i] && !(node.cold && node.cold->handlers) && info.paint_entry == 0;
      plan.parent = info.parent ? st.listed[*info.parent] : std::nullopt;
      st.listed[i] = k;
      st.next_ids.push_back(node.id);
      const std::ptrdiff_t guess = static_cast<std::ptrdiff_t>(k) + shift;
      // A node without an id of its own (an arena standing in for a build) is never matched, and
      // no earlier record is taken over twice.
      if (const auto j = node.id.value == 0 ? std::nullopt
                                            : earlier_record(st.ids, guess < 0 ? 0 : static_cast<std::size_t>(guess), node.id);
          j && *j < before.size() && *j < st.infos.size() && !st.taken[*j]) {
        shift = static_cast<std::ptrdiff_t>(*j) - static_cast<std::ptrdiff_t>(k);
        const ElementRecord& then = before[*j];
        if (reads_the_same(st.infos[*j], info) && then.secure == plan.secure && then.empty == plan.empty &&
            then.parent == plan.parent) {
          plan.was = *j;
          st.taken[*j] = true;
        }
      }
      in_place = in_place && (plan.was == kNoRecord || plan.was == k);
    }
    kept.kept_in_place.assign(st.plans.size(), false);
    if (in_place) {
      for (std::size_t k = 0; k < st.plans.size(); ++k) {
        const Plan& plan = st.plans[k];
        if (plan.was == kNoRecord) {
          before[k] = record_of(infos[k], plan);
          continue;
        }
        kept.kept_in_place[k] = plan.was == k;
        // A region of its text may have taken its focus last time: the entry's is put back.
        before[k].focused = infos[k].focused;
        before[k].focus_visible = infos[k].focus_visible;
        ++kept.reused;
      }
    } else {
      std::vector<ElementRecord> out;
      out.reserve(infos.size());
      for (std::size_t k = 0; k < st.plans.size(); ++k) {
        const Plan& plan = st.plans[k];
        if (plan.was == kNoRecord) {
          out.push_back(record_of(infos[k], plan));
          continue;
        }
        kept.kept_in_place[k] = plan.was == k;
        ElementRecord& then = out.emplace_back(std::move(before[plan.was]));
        then.focused = infos[k].focused;
        then.focus_visible = infos[k].focus_visible;
        ++kept.reused;
      }
      before = std::move(out);
    }
    st.infos = infos;
    st.ids.swap(st.next_ids);
    list_regions(before, st.listed);
    return kept.records;
  }

 private:
  // The records of the text regions, after the elements' records `out`, whose nodes `listed`
  // places.
  void list_regions(std::vector<ElementRecord>& out, const std::vector<std::optional<std::size_t>>& listed) const {
    for (const runtime::TextRegion& region : r_.text_regions()) {
      ElementRecord e;
      if (region.node && *region.node < listed.size() && listed[*region.node]) {
        // A region starts as its element's record; a text's links carry its focus instead.
        const std::size_t owner = *listed[*region.node];
        e = out[owner];
        e.parent = owner;
        e.text_color.reset();
        if (region.role != "mark") out[owner].focused = out[owner].focus_visible = false;
      }
      e.path = region.id;
      e.key.reset();
      e.name = region.name;
      e.label = region.label;
      e.text = region.text;
      e.note = region.note;
      e.role = region.role;
      e.rect = box_of(region.rect);
      e.target = box_of(region.layout_rect);
      e.visible = box_of(region.visible_rect);
      e.hover = region.hover;
      e.press = region.press;
      e.focused = region.focused;
      e.focus_visible = region.focus_visible;
      if (region.colour) e.fill = *region.colour;
      e.second_fill = region.second_colour;
      e.radius = region.radius;
      out.push_back(std::move(e));
    }
  }

  // The record of entry `info`, made from nothing.
  static ElementRecord record_of(const runtime::elements::ElementInfo& info, const Plan& plan) {
    // The record outlives the listing: it keeps copies of the listed texts.
    ElementRecord e;
    e.path = std::string(info.path);
    e.key = info.key.copy();
    e.parent = plan.parent;
    e.label = info.label.copy();
    e.text = info.text.copy();
    e.help = info.help.copy();
    e.selected = info.selected.copy();
    e.role = std::string(info.role);
    e.rect = info.rect;
    e.visible = info.visible_rect;
    e.target = info.target;
    e.opacity = info.opacity;
    e.scale = info.scale;
    e.blur = info.blur;
    e.hover = info.hover;
    e.press = info.press;
    e.fill = info.fill;
    e.text_color = info.color;
    e.level = info.level;
    e.loop_phase = info.loop_phase;
    e.expanded = info.expanded;
    e.focusable = info.focusable;
    e.focused = info.focused;
    e.focus_visible = info.focus_visible;
    e.inert = info.inert;
    e.exiting = info.exiting;
    e.moving = info.moving;
    e.drag_out = info.drag_out;
    e.item_selected = info.item_selected;
    e.secure = plan.secure;
    if (info.trace_name != nullptr) e.trace_name = std::string(info.trace_name);
    if (info.trace_namespace) {
      const auto [cls, host] = *info.trace_namespace;
      if (cls != nullptr && host != nullptr) e.trace_names.emplace(cls, host);
    }
    e.scroll = info.scroll_shift;
    e.intent = info.intent;
    e.excluded = info.hidden_in_traces;
    e.empty = plan.empty;
    e.interaction = {info.settling, info.ancestor_scrolling, info.ancestor_moving};
    return e;
  }

 public:

  // A text with "/" is matched as a path, any other as a key; failing both, as an accessible
  // label, as the runtime's own scripted targets are.
  std::optional<std::array<float, 2>> element_point(std::string_view key) const override {
    const bool by_path = key.find('/') != std::string_view::npos;
    for (std::uint32_t i = 0; i < r_.arena().nodes.size(); ++i) {
      const auto& node = r_.arena().nodes[i];
      if (node.leaving) continue;
      const bool match = by_path ? node.path && *node.path == key : node.key && *node.key == key;
      if (!match) continue;
      const auto box = box_of(r_.drawn_rect(i));
      if (!(box[2] > 0 || box[3] > 0)) return std::nullopt;
      return std::array<float, 2>{box[0] + box[2] * 0.5F, box[1] + box[3] * 0.5F};
    }
    const auto point = r_.target_center(key);
    if (!point) return std::nullopt;
    return std::array<float, 2>{point->x, point->y};
  }

  double anim_time() const override { return r_.clock().scene_time; }
  std::array<float, 2> viewport() const override { return {r_.window().width, r_.window().height}; }
  float scale() const override { return r_.window().pixel_scale; }
  bool dark_system() const override { return r_.window().appearance == theme::Appearance::dark; }
  bool reduced_motion() const override { return r_.window().reduced_motion; }
  float time_scale() const override { return r_.commit().view_time_scale; }
  bool animating() const override { return r_.frame().animating; }
  // The runtime keeps no warning list yet.
  std::vector<std::string> warnings() const override { return {}; }
  std::optional<base::json::Value> popup_menu() const override { return r_.pending_popup_json(); }
  std::optional<base::json::Value> file_dialog() const override { return r_.pending_file_dialog_json(); }
  std::optional<std::string> title() const override { return r_.window().title.text; }

  std::optional<Tooltip> tooltip() const override {
    if (!r_.hover().help_tip) return std::nullopt;
    Tooltip tip{*r_.hover().help_tip, {}};
    if (r_.hover().help_key) {
      if (const auto at = r_.first_keyed(*r_.hover().help_key)) tip.rect = box_of(r_.drawn_rect(*at));
    }
    return tip;
  }

  base::json::Value accessibility() const override {
    return a11y::dump::json(r_.full_accessibility_tree(), false);
  }

  // The player of each media element, by the element's path.
  std::map<std::string, PlayerState> players() const override {
    std::map<std::string, PlayerState> out;
    for (std::uint32_t i = 0; i < r_.arena().nodes.size(); ++i) {
      const el::El* built = r_.element_of(i);
      if (built == nullptr || !built->visual.cold || !built->visual.cold->video_surface || !r_.arena().nodes[i].path) continue;
      const auto& player = built->visual.cold->video_surface->video();
      if (!player) continue;
      const video::Snapshot shot = player->snapshot();
      PlayerState state;
      state.kind = shot.kind == video::MediaKind::Video ? PlayerState::Kind::video : PlayerState::Kind::audio;
      using S = PlayerState::State;
      switch (shot.status) {
        case video::Status::Loading: state.state = S::loading; break;
        case video::Status::Ready: state.state = S::ready; break;
        case video::Status::Playing: state.state = S::playing; break;
        case video::Status::Ended: state.state = S::ended; break;
        case video::Status::Failed: state.state = S::failed; break;
      }
      state.error = shot.error;
      state.time = shot.time;
      state.duration = shot.duration;
      state.size = shot.size;
      state.rate = shot.rate;
      state.looping = shot.looping;
      state.muted = shot.muted;
      out.emplace(*r_.arena().nodes[i].path, std::move(state));
    }
    return out;
  }
  std::vector<std::tuple<std::string, std::string, bool>> animated() const override {
    if (!r_.tooling().animated_seen) return {};
    return {r_.tooling().animated_seen->begin(), r_.tooling().animated_seen->end()};
  }

  std::size_t instances() const override { return r_.draw_list().size(); }
  std::size_t layout_nodes() const override { return r_.arena().nodes.size(); }
  std::uint64_t glyphs() const override { return r_.paint().paint_scratch.glyph_count; }

  std::vector<std::string> animation_sources() const override {
    std::vector<std::string> out;
    for (const std::string_view name : r_.motion().anim_sources.names()) out.emplace_back(name);
    return out;
  }
  bool pressing() const override { return r_.pointer().pressed_path.has_value(); }

  // The tracks the store's last tick moved that still run, named by their node's path.
  std::vector<RunningTrack> running_tracks() const override {
    runtime::elements::AnimatedTracks tracks(
        r_.motion().scene.store, [this](kivra_motion::props::NodeId id) -> std::optional<std::string> {
          const auto at = r_.arena().id_index.find(id);
          if (at == r_.arena().id_index.end() || at->second >= r_.arena().nodes.size()) return std::nullopt;
          const auto& path = r_.arena().nodes[at->second].path;
          return path ? std::optional<std::string>(*path) : std::nullopt;
        });
    std::vector<RunningTrack> out;
    while (auto track = tracks.next()) {
      if (!track->running) continue;
      const bool named = std::ranges::any_of(track->element, [](char c) { return c < '0' || c > '9'; });
      out.push_back({named ? std::move(track->element) : "node:" + track->element, std::string(track->property), track->queued});
    }
    return out;
  }

  SceneQuality take_scene_quality() override {
    if (taking_ == nullptr) return {};
    const auto [edges, error] = taking_->take_sampling_error();
    return SceneQuality{edges, error, taking_->take_retarget_stats()};
  }

  std::vector<std::string> take_event_log() override {
    if (taking_ == nullptr) return {};
    return taking_->take_event_log();
  }

 private:
  const runtime::RuntimeCore& r_;
  runtime::RuntimeCore* taking_ = nullptr;  // none for a reader that only looks
};

}  // namespace

std::unique_ptr<RuntimeReads> of(const runtime::RuntimeCore& runtime) { return std::make_unique<Reads>(runtime); }
std::unique_ptr<RuntimeReads> of(runtime::RuntimeCore& runtime) { return std::make_unique<Reads>(runtime); }

}  // namespace kivra::tooling::reads

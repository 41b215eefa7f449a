// The tooling's reads over a window's real runtime. The listing is built from the committed
// arena: each node with the element it was committed from and the box paint last drew it in.

#include <algorithm>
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

class Reads final : public RuntimeReads {
 public:
  explicit Reads(const runtime::RuntimeCore& runtime) : r_(runtime) {}
  explicit Reads(runtime::RuntimeCore& runtime) : r_(runtime), taking_(&runtime) {}

  std::vector<ElementRecord> listing() const override {
    const runtime::elements::ElementListing infos = r_.elements();
    std::vector<ElementRecord> out;
    out.reserve(infos.size());
    // Where each node landed in the listing: the runtime lists what the motion scene presents,
    // and the children of a node left out name its nearest listed ancestor.
    std::vector<std::optional<std::size_t>> listed(r_.arena().nodes.size());
    // Leaves: no node names them as parent.
    std::vector<bool> parents(r_.arena().nodes.size(), false);
    for (const auto& node : r_.arena().nodes) {
      if (node.parented() && node.parent < parents.size()) parents[node.parent] = true;
    }
    std::size_t next = 0;
    for (std::uint32_t i = 0; i < r_.arena().nodes.size() && next < infos.size(); ++i) {
      const auto& node = r_.arena().nodes[i];
      if (r_.motion().scene.shown(node.id).presented == nullptr) {
        if (node.parented() && node.parent < i) listed[i] = listed[node.parent];
        continue;
      }
      // The record outlives the listing: it keeps copies of the listed texts.
      const runtime::elements::ElementInfo& info = infos[next++];
      ElementRecord e;
      e.path = std::string(info.path);
      e.key = info.key.copy();
      if (info.parent) e.parent = listed[*info.parent];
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
      e.secure = node.cold && node.cold->secure_input;
      if (info.trace_name != nullptr) e.trace_name = std::string(info.trace_name);
      if (info.trace_namespace) {
        const auto [cls, host] = *info.trace_namespace;
        if (cls != nullptr && host != nullptr) e.trace_names.emplace(cls, host);
      }
      e.scroll = info.scroll_shift;
      e.intent = info.intent;
      e.excluded = info.hidden_in_traces;
      e.empty = !parents[i] && !(node.cold && node.cold->handlers) && info.paint_entry == 0;
      e.interaction = {info.settling, info.ancestor_scrolling, info.ancestor_moving};
      listed[i] = out.size();
      out.push_back(std::move(e));
    }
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
    return out;
  }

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
      out.push_back({named ? std::move(track->element) : "node:" + track->element, std::string(track->property), false});
    }
    return out;
  }

  SceneQuality take_scene_quality() override {
    if (taking_ == nullptr) return {};
    const auto [edges, error] = taking_->motion().scene.sampling_error();
    return SceneQuality{edges, error, std::nullopt};
  }

  std::vector<std::string> take_event_log() override {
    if (taking_ == nullptr) return {};
    return std::exchange(taking_->tooling().event_log, {});
  }

 private:
  const runtime::RuntimeCore& r_;
  runtime::RuntimeCore* taking_ = nullptr;  // none for a reader that only looks
};

}  // namespace

std::unique_ptr<RuntimeReads> of(const runtime::RuntimeCore& runtime) { return std::make_unique<Reads>(runtime); }
std::unique_ptr<RuntimeReads> of(runtime::RuntimeCore& runtime) { return std::make_unique<Reads>(runtime); }

}  // namespace kivra::tooling::reads

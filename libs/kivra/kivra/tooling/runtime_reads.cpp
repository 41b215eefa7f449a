// The tooling's reads over a window's real runtime. The listing is built from the committed
// arena: each node with the element it was committed from and the box paint last drew it in.

#include <algorithm>

#include "base/json_value.hpp"
#include "kivra/a11y/dump.hpp"
#include "kivra/a11y/tree.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"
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

  std::vector<ElementRecord> listing() const override {
    std::vector<ElementRecord> out;
    out.reserve(r_.nodes.size());
    // Where each node landed in the listing: a node the motion scene does not present yet is
    // left out, and its children name its nearest listed ancestor.
    std::vector<std::optional<std::size_t>> listed(r_.nodes.size());
    // While a dismissable layer holds the focus, what lies outside it takes no input.
    const std::optional<std::uint32_t> scope = r_.focus_scope();
    for (std::uint32_t i = 0; i < r_.nodes.size(); ++i) {
      const auto& node = r_.nodes[i];
      const auto presented = r_.scene.presented(node.id);
      if (!presented) {
        if (node.parented() && node.parent < i) listed[i] = listed[node.parent];
        continue;
      }
      ElementRecord e;
      e.path = node.path ? *node.path : std::string();
      e.key = node.key;
      if (node.parented() && node.parent < i) e.parent = listed[node.parent];
      const runtime::types::Rect drawn = r_.drawn_rect(i);
      e.rect = box_of(drawn);
      e.visible = box_of(r_.visible_part(i, drawn));
      e.target = box_of(node.box);
      e.exiting = runtime::types::in_leaving_subtree(r_.nodes, i);
      e.opacity = presented->opacity;
      e.scale = presented->scale_x;
      e.blur = presented->blur;
      e.fill = shown(node.id, 64, node.background);
      e.hover = amount(node.id, 73);
      e.press = amount(node.id, 74);
      e.moving = moving(i);
      if (const auto loop = r_.loops.find(node.id); loop != r_.loops.end()) {
        e.loop_phase = r_.reduced_motion ? 0.0 : loop->second.phase(r_.scene.store.node_time(node.id));
      }
      if (const std::string_view text = r_.node_text(i); !text.empty()) e.text = std::string(text);
      e.secure = node.cold && node.cold->secure_input;
      e.focused = r_.focused_path && e.path == *r_.focused_path;
      e.focus_visible = e.focused && r_.focus_visible;
      e.inert = e.exiting || (scope && !r_.in_focus_scope(i, scope));
      if (const el::El* built = r_.element_of(i)) {
        e.role = built->role != nullptr ? built->role : "group";
        e.label = built->label_text;
        e.inert = e.inert || built->a11y.disabled;
        e.level = built->a11y.level;
        e.expanded = built->a11y.expanded;
        e.drag_out = built->handlers && built->handlers->rare && static_cast<bool>(built->handlers->rare->on_drag_start);
        // A concealed or private text lists no text.
        if (built->a11y.is_private || (built->text_part && built->text_part->concealed)) e.text.reset();
        if (built->rare) e.help = built->rare->help_text;
        // What says it is focusable, or holds an input, and can take the focus now.
        e.focusable = ((built->focus_part && built->focus_part->focusable) || built->input) && r_.can_focus(i);
        if (built->focus_part) {
          e.item_selected = built->focus_part->selected;
          // The focused element with a focus highlight shows it as a full hover while the ring shows.
          if (built->focus_part->highlight && e.focus_visible) e.hover = 1.0F;
        }
        if (built->text_part) {
          e.text_color = shown(node.id, 66, built->text_part->color.value_or(color::Color{0, 0, 0, 1}));
        }
      } else {
        e.role = "group";
      }
      listed[i] = out.size();
      out.push_back(std::move(e));
    }
    // The part of each text inside the selection; a text that lists no text lists none of it.
    for (const auto& range : r_.selected_ranges()) {
      if (range.node >= listed.size() || !listed[range.node] || range.end <= range.start) continue;
      ElementRecord& e = out[*listed[range.node]];
      if (!e.text || e.secure) continue;
      std::string piece = r_.selected_piece(range.node, range.start, range.end, std::nullopt).text;
      if (!piece.empty()) e.selected = std::move(piece);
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
    for (std::uint32_t i = 0; i < r_.nodes.size(); ++i) {
      const auto& node = r_.nodes[i];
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

  double anim_time() const override { return r_.scene_time; }
  std::array<float, 2> viewport() const override { return {r_.width, r_.height}; }
  float scale() const override { return r_.pixel_scale; }
  bool dark_system() const override { return r_.appearance == theme::Appearance::dark; }
  bool reduced_motion() const override { return r_.reduced_motion; }
  float time_scale() const override { return r_.view_time_scale; }
  bool animating() const override { return r_.animating; }
  // The runtime keeps no warning list yet.
  std::vector<std::string> warnings() const override { return {}; }
  std::optional<base::json::Value> popup_menu() const override { return r_.pending_popup_json(); }
  std::optional<base::json::Value> file_dialog() const override { return r_.pending_file_dialog_json(); }
  std::optional<std::string> title() const override { return r_.title.text; }

  std::optional<Tooltip> tooltip() const override {
    if (!r_.help_tip) return std::nullopt;
    Tooltip tip{*r_.help_tip, {}};
    if (r_.help_key) {
      if (const auto at = r_.first_keyed(*r_.help_key)) tip.rect = box_of(r_.drawn_rect(*at));
    }
    return tip;
  }

  base::json::Value accessibility() const override {
    return a11y::dump::json(r_.full_accessibility_tree(), false);
  }

  // The player of each media element, by the element's path.
  std::map<std::string, PlayerState> players() const override {
    std::map<std::string, PlayerState> out;
    for (std::uint32_t i = 0; i < r_.nodes.size(); ++i) {
      const el::El* built = r_.element_of(i);
      if (built == nullptr || !built->visual.cold || !built->visual.cold->video_surface || !r_.nodes[i].path) continue;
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
      out.emplace(*r_.nodes[i].path, std::move(state));
    }
    return out;
  }
  std::vector<std::tuple<std::string, std::string, bool>> animated() const override {
    if (!r_.animated_seen) return {};
    return {r_.animated_seen->begin(), r_.animated_seen->end()};
  }

  std::size_t instances() const override { return r_.draw_list().size(); }
  std::size_t layout_nodes() const override { return r_.nodes.size(); }
  std::uint64_t glyphs() const override { return r_.paint_scratch.glyph_count; }

 private:
  // The animated value of a colour property while its track runs, else the style's.
  color::Color shown(runtime::types::NodeId id, std::uint16_t prop, const color::Color& style) const {
    if (!r_.scene.store.has_live_track(id, kivra_motion::props::PropId{prop})) return style;
    return r_.scene.value<color::Color>(id, kivra_motion::props::PropId{prop}).value_or(style);
  }
  float amount(runtime::types::NodeId id, std::uint16_t prop) const {
    return std::clamp(r_.scene.store.current<float>(id, kivra_motion::props::PropId{prop}).value_or(0.0F), 0.0F, 1.0F);
  }
  // The node's own motion, or an ancestor's: a moving property, a springing pose, a running
  // loop, or a scroll container that glides, flings or was moved by its last step.
  bool moving(std::uint32_t i) const {
    for (std::uint32_t at = i;;) {
      const auto& node = r_.nodes[at];
      if (r_.node_moving(node.id)) return true;
      if (at != i) {
        if (const auto scroll = r_.scrolls.find(node.id); scroll != r_.scrolls.end()) {
          const auto& s = scroll->second;
          if (s.y_velocity != 0.0F || s.x_velocity != 0.0F || s.bottom_glide != 0 || s.x_glide != 0 || s.scrolling) {
            return true;
          }
        }
      }
      if (!node.parented() || node.parent >= at) return false;
      at = node.parent;
    }
  }

  const runtime::RuntimeCore& r_;
};

}  // namespace

std::unique_ptr<RuntimeReads> of(const runtime::RuntimeCore& runtime) { return std::make_unique<Reads>(runtime); }

}  // namespace kivra::tooling::reads

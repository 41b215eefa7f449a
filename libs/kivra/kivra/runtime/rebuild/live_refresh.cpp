// Live values between commits: the committed nodes' sources wake this window, and each frame
// pulls changed texts and bound values into the retained tree without building the view.

#include <algorithm>
#include <cmath>

#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/live/live.hpp"
#include "kivra/runtime/nodes/prepare.hpp"
#include "kivra/runtime/motion/drivers.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra_motion/scene_props.hpp"
#include "kivra/runtime/rebuild/steps.hpp"

namespace kivra::runtime {

namespace {

// The motion channel and value kind a bound value drives.
struct Drive {
  std::uint16_t channel;
  std::uint8_t kind;
  live::Lanes lanes;
};

Drive drive_of(live::Target target) {
  switch (target) {
    case live::Target::Opacity: return {0, 3, live::Lanes::unit};
    case live::Target::Offset: return {2, 0, live::Lanes::pair};
    case live::Target::Scale: return {3, 1, live::Lanes::non_negative};
    case live::Target::Fill: return {64, 5, live::Lanes::colour};
    case live::Target::Blur: return {5, 4, live::Lanes::non_negative};
    default: return {95, 9, live::Lanes::pair};  // the trim, for every kind from 6 up
  }
}

// The scene's layout animation for a bound frame's spring (response, bounce).
kivra_motion::scene::LayoutAnim frame_anim(const std::pair<float, float>& s) {
  kivra_motion::scene::LayoutAnim anim;
  anim.horizontal = anim.vertical = kivra_motion::scene::spring_spec(s.first, s.second);
  return anim;
}

float at_least_zero(float v) { return std::isnan(v) || v < 0.0F ? 0.0F : v; }

// The node's cold part as its own: every cold part is made mutable (see the commit), and a
// shared one is copied before it is written.
types::NodeCold& own_cold(types::Node& node) {
  if (!node.cold) {
    node.cold = std::make_shared<types::NodeCold>();
  } else if (node.cold.use_count() != 1) {
    node.cold = std::make_shared<types::NodeCold>(*node.cold);
  }
  return const_cast<types::NodeCold&>(*node.cold);
}

}  // namespace

bool RebuildSteps::refresh_live_text(RuntimeCore& rt, bool force) {
  if (!rt.window_.visible || rt.live_.live_subscriptions.empty() || (!force && !rt.live_.live_refresh)) return false;
  rt.live_.live_refresh = false;
  ++rt.live_.live_refreshes;
  const std::size_t count = std::min(rt.arena_.nodes.size(), rt.commit_.retained_tree.nodes.size());
  for (std::size_t i = 0; i < count; ++i) {
    types::Node& node = rt.arena_.nodes[i];
    el::El& element = rt.commit_.retained_tree.nodes[i].writable_element();
    // 1. The live text, re-laid-out only when its characters really changed.
    if (element.text_part && element.text_part->live) {
      types::NodeCold& cold = own_cold(node);
      const live::LiveText binding = *element.text_part->live;
      const Rc<const std::string> fresh = binding.read(cold.live_stamp);
      if (fresh && *fresh != element.text_part->source_text()) {
        if (element.text_part.use_count() != 1) {
          element.text_part = std::make_shared<el::text_spec::TextSpec>(*element.text_part);
        }
        el::text_spec::TextSpec& spec = *element.text_part;
        spec.replace_content(std::string(*fresh));
        spec.apply_case();
        spec.cached_hash.reset();
        if (rt.layout_.text && i < rt.layout_.text_layouts.size()) rt.layout_.text_layouts[i] = rt.layout_.text->layout_live(spec.text, spec.font, rt.window_.pixel_scale);
        // The box still has the old text's size: the next frame lays the retained tree out
        // again, without building the view, and the new key makes the layout measure it.
        rt.commit_.retained_tree.nodes[i].measure_key = flatten::prepare_text(element.text_part, element.input.get(), rt.window_.pixel_scale).key;
        rt.frame_.needs_relayout = true;
        rt.frame_.repaint = true;
      }
    }
    // 2. The image, changed in place by its producer: drawn again. A box shaped by the image has
    // its ratio checked by the next step, which lays it out again without the view; any other
    // image whose size moved is built again, since its fitted size comes from the commit.
    if (const auto& visual = element.visual.cold; visual && visual->pixels) {
      const pixels::Signature seen = visual->pixels->signature();
      if (!node.cold || node.cold->image_seen != seen) {
        const auto size = visual->pixels->size();
        types::NodeCold& cold = own_cold(node);
        if (rt.commit_.retained_tree.nodes[i].follows_pixels) {
          rt.frame_.check_pixel_ratios = true;
        } else if (cold.image_seen.id == seen.id && cold.image_size != size) {
          rt.frame_.needs_rebuild = true;
        }
        cold.image_seen = seen;
        cold.image_size = size;
        rt.frame_.repaint = true;
      }
    }
    // 3. Bound values, handed to the scene by the property they drive.
    if (!node.cold || node.cold->bindings.empty()) continue;
    types::NodeCold& cold = own_cold(node);
    for (live::Bound& bound : cold.bindings) {
      if (!bound.source) continue;
      const live::Reading reading = bound.read(rt.live_.live_token, rt.clock_.now);
      rt.live_.live_refresh = rt.live_.live_refresh || reading.moving;
      if (!reading.change) continue;
      const live::Change& change = *reading.change;
      const std::array<float, 4> value = live::decode_lanes(change.value);
      const Drive drive = drive_of(bound.target);
      // A set moves through the binding's transition; a snap, or any change to a binding without
      // one, lands at once; an explicit animation starts at its own first value and takes its own
      // time, shaped by the binding's curve (else its transition).
      const bool animated = bound.transition.has_value() && change.kind == live::Change::Kind::Animate;
      const bool eased = bound.transition.has_value() && change.kind == live::Change::Kind::Set;
      const std::pair<float, float> shape = bound.curve.value_or(bound.transition.value_or(std::pair{0.0F, 0.0F}));
      const std::pair<float, float> own_time{static_cast<float>(std::max(change.seconds, 0.0001)), shape.second};
      if (bound.target == live::Target::Frame) {
        const auto rect = [](const std::array<float, 4>& v) {
          return kivra_motion::value::Rect{v[0], v[1], at_least_zero(v[2]), at_least_zero(v[3])};
        };
        if (animated) {
          rt.motion_.scene.land_frame(node.id, rect(live::decode_lanes(change.from)));
          rt.motion_.scene.set_frame_drawn(node.id, rect(value), frame_anim(own_time), {});
        } else if (eased) {
          rt.motion_.scene.set_frame_drawn(node.id, rect(value), frame_anim(*bound.transition), {});
        } else {
          rt.motion_.scene.land_frame(node.id, rect(value));
        }
        rt.frame_.repaint = true;
        continue;
      }
      if (bound.target == live::Target::Fill) {
        // The node record shows the bound colour too: paint takes it where no track runs.
        element.visual.fill = color::Color{value[0], value[1], value[2], value[3]};
        node.background = element.visual.fill;
      }
      std::optional<live::Timing> timing;
      std::optional<live::Timing> second;
      live::Read read;
      read.value = value;
      if (animated) {
        live::Read first;
        first.value = live::decode_lanes(change.from);
        std::optional<live::Timing> none;
        live::drive_scene_prop(rt.motion_.scene, node.id, drive.channel, drive.kind, drive.lanes, none, std::nullopt, first);
        timing = live::Timing{own_time.first, own_time.second};
        read.kind = live::Read::Kind::animate;
      } else if (eased) {
        // The driver may take the curve, the timing of falls, into this copy for one read.
        timing = live::Timing{bound.transition->first, bound.transition->second};
        if (bound.curve) second = live::Timing{bound.curve->first, bound.curve->second};
        read.kind = live::Read::Kind::animate;
      }
      live::drive_scene_prop(rt.motion_.scene, node.id, drive.channel, drive.kind, drive.lanes, timing, second, read);
      rt.frame_.repaint = true;
    }
  }
  return rt.live_.live_refresh;
}

}  // namespace kivra::runtime

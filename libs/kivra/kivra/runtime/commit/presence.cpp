// What the scene is told of each node at commit: how it enters, where its frame goes and what its
// properties become.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <iterator>
#include <span>
#include <utility>

#include "kivra/runtime/nodes/memo_reuse.hpp"
#include "kivra/runtime/commit/node_reads.hpp"
#include "kivra/runtime/commit/unseen.hpp"
#include "kivra/runtime/motion/drivers.hpp"
#include "kivra/runtime/motion/motion_props.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/render/color_scene.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/a11y/a11y_tree.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/commit/steps.hpp"

namespace kivra::runtime {

namespace {

// An element without a presence transition comes and goes at once.
kivra_motion::transition::Transition instant_transition() {
  kivra_motion::transition::Transition t;
  t.enter = t.exit = kivra_motion::transition::kInstantSpring;
  return t;
}

// The node's laid-out box relative to its parent's, as the scene keeps frames.
kivra_motion::scene::Rect scene_frame(const std::vector<types::Node>& nodes, const types::Node& node) {
  const types::Rect& b = node.box;
  float x = b.x0;
  float y = b.y0;
  if (node.parented() && node.parent < nodes.size()) {
    x -= nodes[node.parent].box.x0;
    y -= nodes[node.parent].box.y0;
  }
  return {x, y, b.width(), b.height()};
}

std::array<float, 4> colour_value(const color::Color& c) { return {c.r, c.g, c.b, c.a}; }

}  // namespace

double CommitSteps::anchor_shift_above(const RuntimeCore& rt, std::uint32_t at) {
  for (;;) {
    if (const auto s = rt.scrolling_.scrolls.find(rt.arena_.nodes[at].id); s != rt.scrolling_.scrolls.end()) return s->second.anchor_shift;
    if (!rt.arena_.nodes[at].parented() || rt.arena_.nodes[at].parent >= at) return 0.0;
    at = rt.arena_.nodes[at].parent;
  }
}

void CommitSteps::sync_presence(RuntimeCore& rt, std::uint32_t i, const types::Node* before, const el::El* then, const StepContext& step,
                                bool instant_all) {
  const types::Node& node = rt.arena_.nodes[i];
  const el::El& e = rt.commit_.retained_tree.nodes[i].element();
  const bool entering = !node_reads::shown(rt.motion_.scene, node.id);
  const kivra_motion::scene::Rect frame = scene_frame(rt.arena_.nodes, node);
  // A parent the scene lacks all the same leaves the node at the top level instead of stopping
  // the window.
  const std::optional<types::NodeId> parent = node.parented() && node.parent < rt.arena_.nodes.size() && rt.motion_.scene.contains(rt.arena_.nodes[node.parent].id)
                                                  ? std::optional(rt.arena_.nodes[node.parent].id)
                                                  : std::nullopt;
  const kivra_motion::transition::Transition transition =
      e.rare && e.rare->presence ? *e.rare->presence : instant_transition();
  // 1. Entering: animated unless it comes with a parent that entered in this commit, nobody can
  // see it, or nothing may move.
  if (entering) {
    const bool with_parent = parent && rt.presence_.entered_now.contains(*parent) && transition.enter_pose == kivra_motion::transition::PresencePose{};
    const bool unseen = i < rt.presence_.unseen_marks.size() && rt.presence_.unseen_marks[i] != 0;
    const bool animate = !node.hidden && !with_parent && !rt.window_.reduced_motion && !unseen && !step.no_enter && !step.snap;
    kivra_motion::scene::InsertSpec spec;
    spec.parent = parent;
    spec.frame = frame;
    spec.fill = {node.background.r, node.background.g, node.background.b, node.background.a};
    spec.transition = transition;
    rt.motion_.scene.insert_delayed(node.id, spec, animate, 0.0F);
    rt.presence_.entered_now.insert(node.id);
  } else if (step.snap) {
    // 2. A snapping step lands what waits.
    rt.motion_.scene.land_waiting(node.id);
  }
  // 3 and 4.
  rt.motion_.scene.set_ride_trailing(node.id, e.ride_trailing);
  rt.motion_.scene.set_transition(node.id, transition);
  // 5. Layout. An element still flying from a launch flies on from where it shows; the box moves
  // on the node's spring, or at once.
  const auto timing = e.motion_timing.value_or(std::pair{0.3F, 0.0F});
  const auto spring = step.transition.value_or(timing);
  const bool instant_box = (timing.first == 1e-6F && timing.second == 0.0F) || entering || instant_all;
  kivra_motion::scene::LayoutAnim anim;
  // How far the row's virtual list moved its scroller's offset to keep its anchor in this commit.
  double anchor_shift = 0.0;
  if (!instant_box) {
    anim.horizontal = anim.vertical = kivra_motion::scene::spring_spec(spring.first, spring.second);
    if (e.width_leads) anim = anim.width_leads();
    // A row of a growth list moves up and down with the shown heights of the rows above it, which
    // paint draws; a second, scene-driven move would carry it twice. A virtual list whose rows
    // take their heights at once still slides its rows in the scene, as paint moves none of them.
    const types::NodeCold* list = node.parented() && node.parent < i ? rt.arena_.nodes[node.parent].cold.get() : nullptr;
    if (list != nullptr && list->growth) {
      if (list->growth->kind != 2 || (rt.commit_.retained_tree.nodes[node.parent].element().virtual_word & 1U) == 0) {
        anim.vertical = kivra_motion::scene::LayoutAnim::instant_spec();
      } else {
        anchor_shift = CommitSteps::anchor_shift_above(rt, node.parent);
      }
    }
  }
  // Where the scene shows the node inside its parent before this commit moves it, for step 6.
  const std::optional<std::uint32_t> shown_slot = entering ? std::nullopt : rt.motion_.scene.slot(node.id);
  const float shown_y = shown_slot ? rt.motion_.scene.exact_world(*shown_slot).at[1] : frame.y;
  // A flier that stays lands, or travels on from where it is drawn.
  const RuntimeCore::FlyOn fly = entering || instant_box ? RuntimeCore::FlyOn{} : CommitSteps::fly_on(rt, node, before, frame);
  if (fly.carry) anim.travel = true;
  // The scroller moved under the row by the anchor's shift: the row slides from where it showed,
  // so a row that moved with the anchor does not slide at all.
  if (anchor_shift != 0.0 && shown_slot && !fly.carry && !fly.unchanged) {
    kivra_motion::scene::Rect from = rt.motion_.scene.node(*shown_slot).frame;
    from.y += static_cast<float>(anchor_shift);
    rt.motion_.scene.set_frame(node.id, from);
  }
  if (!fly.unchanged) rt.motion_.scene.set_frame_drawn(node.id, frame, anim, fly.carry.value_or(kivra_motion::scene::Carry{}));
  // 6. A row's content that moved inside it slides with the row, once the rows have their tracks.
  if (shown_slot) CommitSteps::note_content_slide(rt, i, shown_y, frame);
  // 7. Properties: resting values when nothing may move, else animated where they changed.
  // The visual properties move on the element's second timing (`motion_visual`) when it has one,
  // unless the step names its own; (1e-6, 0) there makes them instant.
  const bool own_visual = !step.transition && e.rare && e.rare->visual_timing;
  CommitSteps::sync_properties(rt, node.id, e, then, entering || instant_all || (own_visual && e.visual_instant),
                               own_visual ? *e.rare->visual_timing : spring);
}

void CommitSteps::sync_properties(RuntimeCore& rt, types::NodeId id, const el::El& e, const el::El* then, bool instant,
                                  std::pair<float, float> spring) {
  const el::VisualBlock& v = e.visual;
  const el::VisualBlock* was = then != nullptr ? &then->visual : nullptr;
  // The element's opacity and offset are paint's own; the scene's presented opacity and place
  // carry only its presence and layout motion on top, so those two never reach the scene. An
  // element with a visual timing of its own moves its opacity on it, in a property of its own
  // ("own-opacity") that paint reads in place of the element's while the node has one.
  const kivra_motion::curve::Anim motion = kivra_motion::scene::spring_spec(spring.first, spring.second);
  const bool own_visual = e.rare && e.rare->visual_timing;
  auto prop = [&](std::uint8_t number, std::array<float, 4> value, std::optional<std::array<float, 4>> old_value) {
    if (number == kivra_motion::scene::kOpacity) {
      const kivra_motion::props::PropId own{props::kOwnOpacity};
      const bool moves = own_visual && !instant && old_value && (*old_value)[0] != value[0];
      if (moves) {
        drivers::animate_from(rt.motion_.scene, id, props::kOwnOpacity, kivra_motion::scene::kFrameUnit, false, std::nullopt,
                              value[0], (*old_value)[0], spring.first, spring.second);
      } else if (rt.motion_.scene.store.find(id, own)) {
        rt.motion_.scene.set(id, own, kivra_motion::scene::kFrameUnit, value[0]);
      }
      return;
    }
    if (number == kivra_motion::scene::kOffset) return;
    if (!instant && old_value == value) return;
    const kivra_motion::props::PropId property{number};
    const auto write = [&](std::uint8_t unit, const auto& v) {
      if (instant) {
        rt.motion_.scene.set(id, property, unit, v);
      } else {
        rt.motion_.scene.animate(id, property, unit, motion, v);
      }
    };
    // The style colours and the scale and rotation move from where they were; a colour that
    // need not move gets no track, and paint shows the style's.
    const bool from_old = (number >= 64 && number <= 68) || (number >= 75 && number <= 77) || (number >= 80 && number <= 87);
    if (from_old) {
      const auto colour = [](const std::array<float, 4>& c) { return color::Color{c[0], c[1], c[2], c[3]}; };
      drivers::animate_color_from(rt.motion_.scene, id, number, old_value ? std::optional(colour(*old_value)) : std::nullopt,
                                  colour(value), instant, spring.first, spring.second);
    } else if (number == 89 || number == kivra_motion::scene::kRotation) {
      drivers::animate_from(rt.motion_.scene, id, number, number == 89 ? 1 : 2, instant, std::nullopt, value[0],
                            number == 89 ? 1.0F : 0.0F, spring.first, spring.second);
    } else if (number == kivra_motion::scene::kRadius) {
      write(kivra_motion::scene::kRadiusUnit, kivra_motion::value::Corners{value});
    } else if (number >= 64 && number < 90) {
      // The element tree's colours are linear: they animate in their own OKLab lanes.
      write(kivra_motion::scene::kFillUnit, color::Color{value[0], value[1], value[2], value[3]});
    } else if (number >= 90) {
      write(kivra_motion::scene::kFrameUnit, kivra_motion::value::Rect{value[0], value[1], value[2], value[3]});
    } else {
      write(kivra_motion::scene::kFrameUnit, value[0]);
    }
  };
  auto old_of = [&](auto get) -> std::optional<std::array<float, 4>> {
    if (was == nullptr) return std::nullopt;
    return get(*was);
  };
  prop(2, {v.offset_x, v.offset_y, 0, 0}, old_of([](const el::VisualBlock& b) { return std::array<float, 4>{b.offset_x, b.offset_y, 0, 0}; }));
  prop(6, {v.radii[0], v.radii[1], v.radii[2], v.radii[3]},
       old_of([](const el::VisualBlock& b) { return std::array<float, 4>{b.radii[0], b.radii[1], b.radii[2], b.radii[3]}; }));
  prop(0, {v.opacity, 0, 0, 0}, old_of([](const el::VisualBlock& b) { return std::array<float, 4>{b.opacity, 0, 0, 0}; }));
  prop(89, {node_reads::element_scale(e), 0, 0, 0},
       then != nullptr ? std::optional(std::array<float, 4>{node_reads::element_scale(*then), 0, 0, 0}) : std::nullopt);
  prop(4, {v.rotation, 0, 0, 0}, old_of([](const el::VisualBlock& b) { return std::array<float, 4>{b.rotation, 0, 0, 0}; }));
  prop(5, {v.blur, 0, 0, 0}, old_of([](const el::VisualBlock& b) { return std::array<float, 4>{b.blur, 0, 0, 0}; }));
  prop(64, colour_value(v.fill), old_of([](const el::VisualBlock& b) { return colour_value(b.fill); }));
  prop(65, colour_value(v.border_color), old_of([](const el::VisualBlock& b) { return colour_value(b.border_color); }));
  prop(67, colour_value(v.hover), old_of([](const el::VisualBlock& b) { return colour_value(b.hover); }));
  prop(68, colour_value(v.press), old_of([](const el::VisualBlock& b) { return colour_value(b.press); }));
  if (v.cold) {
    const auto& shadows = v.cold->shadows;
    for (std::size_t k = 0; k < std::min<std::size_t>(shadows.size(), 4); ++k) {
      const auto* old_shadows = was != nullptr && was->cold ? &was->cold->shadows : nullptr;
      const bool had = old_shadows != nullptr && k < old_shadows->size();
      prop(static_cast<std::uint8_t>(69 + k), colour_value(shadows[k].color),
           had ? std::optional(colour_value((*old_shadows)[k].color)) : std::nullopt);
      prop(static_cast<std::uint8_t>(90 + k), {shadows[k].x, shadows[k].y, shadows[k].blur, shadows[k].spread},
           had ? std::optional(std::array<float, 4>{(*old_shadows)[k].x, (*old_shadows)[k].y, (*old_shadows)[k].blur,
                                                   (*old_shadows)[k].spread})
               : std::nullopt);
    }
    const el::visual::VisualCold& cold = *v.cold;
    const el::visual::VisualCold* cold_was = was != nullptr ? was->cold.get() : nullptr;
    if (cold.outline) {
      const bool had = cold_was && cold_was->outline;
      prop(77, colour_value(cold.outline->color), had ? std::optional(colour_value(cold_was->outline->color)) : std::nullopt);
    }
    if (cold.group_opacity) {
      const bool had = cold_was && cold_was->group_opacity;
      prop(94, {cold.group_opacity->rest, 0, 0, 0},
           had ? std::optional(std::array<float, 4>{cold_was->group_opacity->rest, 0, 0, 0}) : std::nullopt);
    }
    if (cold.vertical_gradient) {
      const bool had = cold_was && cold_was->vertical_gradient;
      prop(75, colour_value(cold.vertical_gradient->first),
           had ? std::optional(colour_value(cold_was->vertical_gradient->first)) : std::nullopt);
      prop(76, colour_value(cold.vertical_gradient->second),
           had ? std::optional(colour_value(cold_was->vertical_gradient->second)) : std::nullopt);
    }
    if (cold.gradient) {
      const std::vector<color::Color>& stops = cold.gradient->stops;
      const std::vector<color::Color>* old_stops = cold_was && cold_was->gradient ? &cold_was->gradient->stops : nullptr;
      for (std::size_t k = 0; k < std::min<std::size_t>(stops.size(), 8); ++k) {
        const bool had = old_stops != nullptr && k < old_stops->size();
        prop(static_cast<std::uint8_t>(80 + k), colour_value(stops[k]),
             had ? std::optional(colour_value((*old_stops)[k])) : std::nullopt);
      }
    }
  }
}

}  // namespace kivra::runtime

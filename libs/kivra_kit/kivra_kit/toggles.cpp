#include "kivra_kit/toggles.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "kivra/el/shelf.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra/theme/theme.hpp"
#include "kivra_kit/shared_parts.hpp"

namespace kivra_kit {

namespace {

using actions::ButtonState;
using kivra::el::El;
using kit::Color;
using kit::Kit;

Color blended(const Kit& kit, const Color& c, const Color& base) {
  return kit.blend_base ? kivra::theme::for_blend(c, base) : c;
}

using kit::held;

kit::Font with_line_height(kit::Font font, float line_height) {
  font.line_height = line_height;
  return font;
}

void quick_motion(El& e, const Kit& kit) { std::move(e).motion(kit.spring_quick.duration, kit.spring_quick.bounce); }

void shadows(El& e, const Kit& kit, const kit::Shadows& stack) { shared_parts::add_shadows(e, kit, stack); }

// The switch's translucent colours over the track and the thumb.
struct SwitchTones {
  Color hover, sheen, track_top, thumb_top, thumb_bottom;
};

SwitchTones switch_tones(const Kit& kit, bool on, const Color& track, const Color& thumb) {
  return {on ? blended(kit, kit.overlay_contrast_hover, kit.bg_accent) : kit.overlay_hover,
          blended(kit, kit.light(on ? 0.1F : 0.2F), track),
          kit.blend_base ? kivra::theme::for_blend(kit.light(0), *kit.blend_base) : kit.light(0),
          blended(kit, kit.depth_top, thumb), blended(kit, kit.depth_bottom, thumb)};
}

// Every switch of a kit asks for the same tones, each a blend through the transfer curve: the
// last answer for each position is kept with everything it was worked out from.
SwitchTones kept_switch_tones(const Kit& kit, bool on, const Color& track, const Color& thumb) {
  using Inputs = std::array<float, 34>;
  Inputs in;  // every entry is written below: zeroing it first costs a string store per switch
  const Color base = kit.blend_base.value_or(Color{});
  const Color* colours[] = {&track, &thumb, on ? &kit.overlay_contrast_hover : &kit.overlay_hover, &kit.bg_accent,
                            &kit.light_base, &kit.depth_top, &kit.depth_bottom, &base};
  for (std::size_t i = 0; i < std::size(colours); ++i) {
    in[4 * i] = colours[i]->r;
    in[4 * i + 1] = colours[i]->g;
    in[4 * i + 2] = colours[i]->b;
    in[4 * i + 3] = colours[i]->a;
  }
  in[32] = kit.blend_base ? 1.0F : 0.0F;
  in[33] = kivra::theme::blends_srgb() ? 1.0F : 0.0F;
  struct Kept {
    Inputs in{};
    SwitchTones tones;
    bool used = false;
  };
  thread_local std::array<Kept, 2> kept;
  Kept& k = kept[on ? 1 : 0];
  if (k.used && std::memcmp(k.in.data(), in.data(), sizeof(Inputs)) == 0) return k.tones;
  k.in = in;
  k.tones = switch_tones(kit, on, track, thumb);
  k.used = true;
  return k.tones;
}

// The outer element of a toggle: its name, description, toggled state and change handler.
// The label and description are moved into the element: the builders call it last.
void finish_toggle(El& e, const char* role, std::optional<std::string>& label, std::optional<std::string>& description,
                   std::uint8_t toggled, ButtonState state, actions::Handlers on_change) {
  if (label) std::move(e).label(std::move(*label));
  if (description) std::move(e).a11y_text(std::move(*description));
  e.a11y.toggled = toggled;
  if (state == ButtonState::Disabled) {
    std::move(e).disabled();
  } else {
    shared_parts::focusable(e);
    if (actions::Action change = actions::combined(std::move(on_change))) std::move(e).on_press(std::move(change));
  }
  e.role = role;
}

}  // namespace

namespace checkbox {

El Checkbox::build(const Kit& kit) && {
  const bool marked = checked || indeterminate;
  Color fill;
  Color border;
  switch (state) {
    case ButtonState::Hover:
      fill = kit.surface_hover;
      border = kit.border_hover;
      break;
    case ButtonState::Focused:
      fill = marked ? kit.surface_weak : Color{};
      border = kit.border_active;
      break;
    case ButtonState::Disabled:
      fill = kit.surface_disabled;
      border = kit.border_disabled;
      break;
    default:
      fill = marked ? kit.surface_weak : Color{};
      border = marked ? kit.border_line : kit.border_weak;
  }
  El mark_el = mark != nullptr ? kivra::el::icon(14, held(mark)) : kivra::el::icon(10, held(kit.icon_check));
  std::move(mark_el).key("mark").color(kit.icon_plain).opacity(marked ? 1.0F : 0.0F);
  El box = kivra::el::group().key("control").size(16, 16).radius(kit.radius_sm).bg(fill).border(border, 1);
  std::move(box).items_center().justify_center();
  quick_motion(box, kit);
  if (state == ButtonState::Rest) std::move(box).hover_bg(kit.surface_hover);
  std::move(box).focus_ring(kit.border_active, 1, 0).child(std::move(mark_el));
  El e = kivra::el::group().row().gap(12);
  std::move(e).child(std::move(box));
  if (label) {
    El content = kivra::el::group().key("content").column();
    if (!hide_label) {
      std::move(content).child(
          kivra::el::text_owned(*label).key("label").font(with_line_height(kit.text_label, 24)).color(kit.text_plain));
    }
    if (description) {
      std::move(content).child(kivra::el::text_owned(*description)
                                   .key("description")
                                   .font(with_line_height(kit.text_small, 15.6F))
                                   .color(kit.text_plain));
    }
    std::move(e).child(std::move(content));
  }
  finish_toggle(e, "checkbox", label, description, indeterminate ? 2 : checked ? 1 : 0, state, std::move(on_change));
  return e;
}

}  // namespace checkbox

namespace switch_ {

El Switch::build(const Kit& kit) && {
  // The row, its texts, then the track and its thumb, each built where it is kept.
  El e;
  std::move(e).row().gap(8).items_center();
  const bool shows_label = label && !hide_label;
  kivra::el::shelf::ListShelf<El>::reserve(e.kids, (shows_label ? 1 : 0) + (description ? 1 : 0) + 1);
  if (shows_label) {
    shared_parts::text_child(e, *label, "label", with_line_height(classic ? kit.text_label : kit.text_caption, 16),
                             classic ? kit.text_plain : kit.text_faint);
  }
  if (description) {
    shared_parts::text_child(e, *description, "description", with_line_height(kit.text_small, 15.6F), kit.text_plain);
  }
  El& track = e.kids.emplace_back();
  // Keys given as views: `key(const char*)` would count their letters on every build.
  std::move(track).key(std::string_view("control"));
  // Any kept list has room for the thumb.
  kivra::el::shelf::ListShelf<El>::take(track.kids);
  El& thumb = track.kids.emplace_back();
  if (!classic) {
    struct Metrics {
      float track_w, track_h, thumb_w, thumb_h, inset;
    };
    static constexpr Metrics TABLE[5] = {
        {36, 16, 21, 14, 1}, {44, 20, 26, 16, 2}, {54, 24, 32, 20, 2}, {64, 28, 38, 24, 2}, {80, 36, 48, 30, 3}};
    const Metrics& m = TABLE[std::min<std::uint8_t>(size, 4)];
    const Color track_colour = on ? kit.bg_accent : kit.bg_layer_4;
    const Color thumb_colour = on ? kit.grey_300 : kit.grey_200;
    const SwitchTones tones = kept_switch_tones(kit, on, track_colour, thumb_colour);
    const Color& hover = tones.hover;
    const float stretch = state == ButtonState::Pressed ? std::round(m.thumb_h * 0.35F)
                          : state == ButtonState::Hover ? std::round(m.thumb_h * 0.15F)
                                                        : 0.0F;
    const float thumb_w = m.thumb_w + stretch;
    std::move(thumb)
        .key(std::string_view("thumb"))
        .size(thumb_w, m.thumb_h)
        .absolute(on ? m.track_w - m.inset - thumb_w : m.inset, m.inset)
        .radius(m.thumb_h / 2)
        .bg(thumb_colour)
        .border(tones.thumb_top, 0.5F);
    shared_parts::add_shadows(thumb, kit, kit.shadow_elements, std::pair{tones.thumb_top, tones.thumb_bottom});
    quick_motion(thumb, kit);
    std::move(track)
        .size(m.track_w, m.track_h)
        .radius(m.track_h / 2)
        .bg(state == ButtonState::Hover ? actions::over(hover, track_colour) : track_colour);
    if (state == ButtonState::Rest) std::move(track).hover_bg(hover);
    shared_parts::add_shadows(track, kit, on ? kit.shadow_switch_on : kit.shadow_switch_off,
                              std::pair{tones.track_top, tones.sheen});
    quick_motion(track, kit);
    shared_parts::focus_ring(track, kivra::el::focus::FocusRing{kit.border_focus, 2, 1});
    if (state == ButtonState::Focused) std::move(track).outline(kit.border_focus, 2, 1);
    if (state == ButtonState::Disabled) std::move(track).dim(0.5F);
  } else {
    Color fill = kit.surface_base, border = kit.border_weak, thumb_colour = kit.icon_invert;
    if (state == ButtonState::Disabled) {
      fill = kit.surface_disabled;
      border = kit.border_disabled;
      thumb_colour = kit.icon_plain;
    } else if (state == ButtonState::Hover) {
      fill = kit.surface_hover;
      border = kit.border_hover;
    } else if (on) {
      fill = border = kit.icon_strong;
    }
    const float h = state == ButtonState::Pressed ? 4.0F : 0.0F;
    std::move(thumb).key(std::string_view("thumb")).bg(thumb_colour);
    if (on) {
      std::move(thumb).size(14 + h, 14).absolute(13 - h, 1).radius(7);
    } else {
      std::move(thumb).size(16 + h, 16).absolute(0, 0).radius(8).border(kit.border_line, 1);
    }
    shadows(thumb, kit, kit.shadow_xs);
    quick_motion(thumb, kit);
    std::move(track).size(28, 16).radius(8).bg(fill).border(border, 1);
    quick_motion(track, kit);
    shared_parts::focus_ring(track, kivra::el::focus::FocusRing{kit.border_focus, 2, 1});
  }
  finish_toggle(e, "switch", label, description, on ? 1 : 0, state, std::move(on_change));
  return e;
}

}  // namespace switch_

namespace badge {

El Badge::build(const Kit& kit) && {
  Color background, text;
  std::optional<Color> border;
  if (tone == 0 && large) {
    background = kit.surface_raised;
    text = kit.text_plain;
    border = kit.border_weak;
  } else if (tone == 0) {
    background = kit.bg_layer_2;
    text = kit.text_muted;
    border = strong_border ? kit.border_strong : kit.border_base;
  } else if (tone == 1) {
    background = kit.bg_accent;
    text = kit.text_contrast;
  } else {
    background = kit.bg_layer_3;
    text = kit.text_muted;
  }
  const kit::Font font = large ? kit.text_label_strong : with_line_height(kit.text_caption_strong, 11);
  El e = kivra::el::group()
             .row()
             .items_center()
             .justify_center()
             .label(label)
             .gap(4)
             .h(large ? 18 : 16)
             .px(large ? 6 : 4)
             .radius(large ? kit.radius_xs : 2)
             .bg(background)
             .child(kivra::el::text_owned(label).font(font).color(text));
  if (border) std::move(e).border(*border, 0.5F);
  e.role = "status";
  return e;
}

}  // namespace badge

namespace segmented {

SegmentedControl SegmentedControl::width(std::optional<float> points) && {
  width_mode = points ? WidthMode::Fixed : WidthMode::Full;
  fixed_width = points.value_or(0);
  return std::move(*this);
}

// The keys of the first segments, written without making a string for each.
constexpr std::string_view SEGMENT_KEYS[] = {"segment0", "segment1", "segment2", "segment3",
                                             "segment4", "segment5", "segment6", "segment7"};

El SegmentedControl::build(const Kit& kit) && {
  const std::size_t count = segments.size();
  const std::size_t columns = std::max<std::size_t>(count, 1);
  const kit::ShadowLayer base_ring{0, 0, 0, 0.5F, kit.border_base, false};
  const kit::ShadowLayer strong_ring{0, 0, 0, 0.5F, kit.border_strong, false};
  El track;
  std::move(track).focus_group().h(28).radius(6).bg(kit.bg_layer_1);
  shared_parts::box_shadow(track, base_ring);
  if (label) std::move(track).label(*label);
  switch (width_mode) {
    case WidthMode::Fixed:
      // The indicator slides in steps of width / n: the track keeps its width, and its row
      // around it gives way instead.
      std::move(track).row().w(fixed_width).min_w(fixed_width);
      break;
    case WidthMode::Full:
      std::move(track).row().w_full();
      break;
    case WidthMode::EqualColumns:
      std::move(track).equal_columns(static_cast<std::uint16_t>(columns));
      break;
  }
  // The indicator and the segments are built in the track's list, where they stay.
  const bool indicated = selected && width_mode != WidthMode::Full;
  kivra::el::shelf::ListShelf<El>::reserve(track.kids, count + (indicated ? 1 : 0));
  if (indicated) {
    El& indicator = track.kids.emplace_back();
    std::move(indicator).key(std::string_view("indicator")).h(28).radius(6).bg(kit.bg_base);
    shared_parts::box_shadow(indicator, strong_ring);
    quick_motion(indicator, kit);
    if (width_mode == WidthMode::Fixed) {
      const float w = fixed_width / static_cast<float>(columns);
      std::move(indicator).w(w).absolute(w * static_cast<float>(*selected), 0);
    } else {
      std::move(indicator).grid_cell(static_cast<std::uint16_t>(*selected));
    }
  }
  // Every segment's label has one style, and the enabled segments share one set of focus
  // settings until one of them changes its own.
  const kit::Font segment_font = with_line_height(kit.text_body, 13);
  const kivra::el::focus::FocusRing segment_ring{kit.border_focus, 2, 1};
  std::array<kivra::Rc<kivra::el::focus::FocusSpec>, 2> segment_focus;
  for (std::size_t i = 0; i < count; ++i) {
    const ButtonState s = i < segment_states.size() ? segment_states[i] : ButtonState::Rest;
    const bool is_selected = selected == i;
    const bool live = s == ButtonState::Rest && !is_selected && on_select;
    const Color colour = is_selected || s == ButtonState::Hover ? kit.text_base : kit.text_muted;
    // Each segment and its label are built in the track's list, where they stay.
    El& seg = track.kids.emplace_back();
    if (i < std::size(SEGMENT_KEYS)) {
      std::move(seg).key(SEGMENT_KEYS[i]);
    } else {
      std::move(seg).key("segment" + std::to_string(i));
    }
    std::move(seg)
        .position_in_set(static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(count))
        .grow(1)
        .h(28)
        .px(12)
        .radius(6)
        .items_center()
        .justify_center();
    El& seg_label = shared_parts::text_child(seg, segments[i], "label", segment_font, colour);
    // The control is built once: its segment's name moves on into the accessible label.
    std::move(seg).label(std::move(segments[i]));
    std::move(seg_label).single_line().truncate();
    if (live) std::move(seg_label).group_color(kit.text_base);
    if (s == ButtonState::Disabled) {
      std::move(seg).disabled().dim(0.45F);
    } else {
      // The enabled segments share one focus record per selection state: the first of each
      // looks it up, the others take it.
      kivra::Rc<kivra::el::focus::FocusSpec>& part = segment_focus[is_selected ? 1 : 0];
      if (part) {
        seg.focus_part = part;
      } else {
        shared_parts::focusable(seg, segment_ring, is_selected);
        part = seg.focus_part;
      }
    }
    if (width_mode == WidthMode::EqualColumns) std::move(seg).grid_cell(static_cast<std::uint16_t>(i));
    // Segments sized by their labels would split the track unevenly and leave a long label
    // off-centre against the indicator's equal step; each takes its share and truncates.
    if (width_mode == WidthMode::Fixed) std::move(seg).w(fixed_width / static_cast<float>(columns)).min_w(0);
    if (width_mode == WidthMode::Full && is_selected) {
      std::move(seg).bg(kit.bg_base);
      shared_parts::box_shadow(seg, strong_ring);
    }
    if (s == ButtonState::Focused) std::move(seg).outline(kit.border_focus, 2, 1);
    if (s == ButtonState::Hover && !is_selected) std::move(seg).bg(kit.overlay_hover);
    if (live) std::move(seg).hover_bg(kit.overlay_hover).press_bg(actions::live_pressed(kit.overlay_hover, kit.overlay_pressed));
    if (s != ButtonState::Disabled && on_select) {
      if (auto decorate = on_select(i)) seg = decorate(std::move(seg));
    }
    seg.role = "radio";
    track.needs_measure = track.needs_measure || seg.needs_measure;
  }
  track.role = "radiogroup";
  return track;
}

}  // namespace segmented

}  // namespace kivra_kit

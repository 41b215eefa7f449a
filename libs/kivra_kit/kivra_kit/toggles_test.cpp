#include "kivra_kit/toggles.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "kivra_kit/widget_test.hpp"

#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra_layout/style/style.hpp"

namespace kivra_kit {
namespace {

using actions::ButtonState;
using kivra::el::El;
using testing::find;
using testing::noop;
using kit::Color;
using kit::Kit;

kivra_layout::style::Style style_of(const El& e) { return e.style.to_style(); }
bool has_press(const El& e) { return e.handlers && e.handlers->on_press; }
bool focusable(const El& e) { return e.focus_part && e.focus_part->focusable; }

TEST(KitCheckbox, StatesAndAccessibility) {
  const Kit kit = Kit::neutral(false);
  checkbox::Checkbox off_disabled{{noop()}, std::string("Sync"), std::nullopt, nullptr, true, false, false,
                                  ButtonState::Disabled};
  const El disabled = std::move(off_disabled).build(kit);
  const El* control = find(disabled, "control");
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->visual.fill, kit.surface_disabled);
  EXPECT_EQ(control->visual.border_color, kit.border_disabled);
  EXPECT_EQ(find(disabled, "mark")->visual.opacity, 1.0F);
  EXPECT_FALSE(has_press(disabled));
  EXPECT_TRUE(disabled.a11y.disabled);
  EXPECT_STREQ(disabled.role, "checkbox");

  checkbox::Checkbox mixed;
  mixed.indeterminate = true;
  mixed.mark = kit.icon_dash;
  mixed.description = "Some of them";
  mixed.on_change = {noop()};
  const El m = std::move(mixed).build(kit);
  EXPECT_EQ(m.a11y.toggled, 2);
  EXPECT_EQ(m.a11y.extended->description, "Some of them");
  EXPECT_EQ(find(m, "mark")->style.to_style().width.value, 14.0F);
  EXPECT_EQ(find(m, "content"), nullptr) << "no label: no texts";
  EXPECT_TRUE(has_press(m));
  EXPECT_TRUE(focusable(m));

  checkbox::Checkbox plain;
  plain.label = "Sync";
  const El p = std::move(plain).build(kit);
  EXPECT_EQ(find(p, "mark")->visual.opacity, 0.0F);
  EXPECT_EQ(find(p, "control")->visual.border_color, kit.border_weak);
  EXPECT_EQ(find(p, "control")->visual.hover, kit.surface_hover);
  EXPECT_NE(find(p, "label"), nullptr);
}

TEST(KitSwitch, ThumbGeometry) {
  const Kit kit = Kit::neutral(false);
  struct Case {
    bool classic, on;
    std::uint8_t size;
    ButtonState state;
    float width, height, x, y;
  };
  const Case cases[] = {
      {false, true, 2, ButtonState::Hover, 35, 20, 17, 2},
      {false, false, 0, ButtonState::Pressed, 26, 14, 1, 1},
      {false, false, 3, ButtonState::Rest, 38, 24, 2, 2},
      {true, false, 0, ButtonState::Rest, 16, 16, 0, 0},
      {true, true, 0, ButtonState::Rest, 14, 14, 13, 1},
      {true, true, 0, ButtonState::Pressed, 18, 14, 9, 1},
  };
  for (const Case& c : cases) {
    switch_::Switch s;
    s.classic = c.classic;
    s.on = c.on;
    s.size = c.size;
    s.state = c.state;
    const El e = std::move(s).build(kit);
    const El* thumb = find(e, "thumb");
    ASSERT_NE(thumb, nullptr);
    const auto st = style_of(*thumb);
    EXPECT_EQ(st.width.value, c.width) << c.classic << c.on << int(c.size);
    EXPECT_EQ(st.height.value, c.height);
    EXPECT_EQ(st.inset.left.value, c.x) << c.classic << c.on << int(c.size);
    EXPECT_EQ(st.inset.top.value, c.y);
  }
  switch_::Switch off;
  off.state = ButtonState::Disabled;
  off.on_change = {noop()};
  const El d = std::move(off).build(kit);
  EXPECT_EQ(find(d, "control")->visual.dim, 0.5F);
  EXPECT_FALSE(has_press(d));
  EXPECT_TRUE(find(d, "control")->visual.cold == nullptr || find(d, "control")->visual.cold->shadows.empty())
      << "the neutral kit's switch stacks are empty";
}

// The translucent colours a switch draws: its track's hover and gradient, its thumb's border and
// gradient.
std::vector<Color> switch_tones_drawn(const Kit& kit, bool on) {
  switch_::Switch s;
  s.on = on;
  const El e = std::move(s).build(kit);
  const El& track = *find(e, "control");
  const El& thumb = *find(e, "thumb");
  std::vector<Color> out{track.visual.hover, thumb.visual.border_color};
  for (const El* part : {&track, &thumb}) {
    if (part->visual.cold && part->visual.cold->vertical_gradient) {
      out.push_back(part->visual.cold->vertical_gradient->first);
      out.push_back(part->visual.cold->vertical_gradient->second);
    }
  }
  return out;
}

// The switch keeps its last tones per position: built after a kit that differs in any colour
// they come from, or in another blend scope, it draws what a first build on a new thread draws.
TEST(KitSwitch, ItsTonesFollowEveryColourTheyComeFromAndTheBlendScope) {
  Kit base = Kit::neutral(false);
  base.blend_base = Color{1, 1, 1, 1};
  base.depth_top = Color{0, 0, 0, 0.3F};
  struct Case {
    const char* name;
    std::function<void(Kit&)> change;
    bool srgb_scope;
  };
  const Case cases[] = {
      {"as made", [](Kit&) {}, false},
      {"accent", [](Kit& k) { k.bg_accent = Color{0.2F, 0.4F, 0.9F, 1}; }, false},
      {"off track", [](Kit& k) { k.bg_layer_4 = Color{0.5F, 0.5F, 0.5F, 1}; }, false},
      {"thumbs", [](Kit& k) { k.grey_200 = k.grey_300 = Color{0.9F, 0.8F, 0.7F, 1}; }, false},
      {"contrast hover", [](Kit& k) { k.overlay_contrast_hover = Color{1, 1, 1, 0.3F}; }, false},
      {"hover", [](Kit& k) { k.overlay_hover = Color{0, 0, 0, 0.1F}; }, false},
      {"light", [](Kit& k) { k.light_base = Color{1, 0.9F, 0.8F, 1}; }, false},
      {"depth", [](Kit& k) { k.depth_top = Color{0, 0, 0, 0.6F}; k.depth_bottom = Color{0, 0, 0, 0.2F}; }, false},
      {"another blend base", [](Kit& k) { k.blend_base = Color{0, 0, 0, 1}; }, false},
      {"no blend base", [](Kit& k) { k.blend_base.reset(); }, false},
      {"sRGB scope", [](Kit&) {}, true},
      {"as made again", [](Kit&) {}, false},
  };
  for (const Case& c : cases) {
    Kit kit = base;
    c.change(kit);
    for (const bool on : {false, true}) {
      std::vector<Color> fresh;
      std::thread([&] {
        const kivra::theme::Scope scope = kivra::theme::scope(c.srgb_scope);
        fresh = switch_tones_drawn(kit, on);
      }).join();
      const kivra::theme::Scope scope = kivra::theme::scope(c.srgb_scope);
      EXPECT_EQ(switch_tones_drawn(kit, on), fresh) << c.name << (on ? ", on" : ", off");
    }
  }
}

TEST(KitBadge, Tones) {
  const Kit kit = Kit::neutral(false);
  const El strong = badge::Badge{"3", false, true, 0}.build(kit);
  EXPECT_EQ(strong.visual.border_width, 0.5F);
  EXPECT_EQ(strong.visual.border_color, kit.border_strong);
  const El faint = badge::Badge{"3", false, false, 0}.build(kit);
  EXPECT_EQ(faint.visual.border_color, kit.border_base);
  for (const bool large : {true, false}) {
    const El accent = badge::Badge{"New", large, false, 1}.build(kit);
    EXPECT_EQ(accent.visual.border_width, 0.0F);
  }
  const El seven = badge::Badge{"x", false, false, 7}.build(kit);
  const El two = badge::Badge{"x", false, false, 2}.build(kit);
  EXPECT_EQ(seven.visual.fill, two.visual.fill);
  EXPECT_EQ(seven.visual.fill, kit.bg_layer_3);
  EXPECT_STREQ(seven.role, "status");
  const El large = badge::Badge{"x", true, false, 0}.build(kit);
  EXPECT_EQ(style_of(large).height.value, 18.0F);
  EXPECT_EQ(large.visual.radii[0], kit.radius_xs);
}

TEST(KitSegmented, IndicatorAndSegments) {
  const Kit kit = Kit::neutral(false);
  segmented::SegmentedControl control;
  control.segments = {"Day", "Week", "Month"};
  control.selected = 1;
  control.segment_states = {ButtonState::Rest, ButtonState::Rest, ButtonState::Disabled};
  int consulted = 0;
  control.on_select = [&](std::size_t) -> segmented::SegmentedControl::Decorator {
    ++consulted;
    return [](El e) { return std::move(e).key("decorated"); };
  };
  const El track = std::move(control).width(264.0F).build(kit);
  EXPECT_STREQ(track.role, "radiogroup");
  const El* indicator = find(track, "indicator");
  ASSERT_NE(indicator, nullptr);
  EXPECT_EQ(style_of(*indicator).width.value, 88.0F);
  EXPECT_EQ(style_of(*indicator).inset.left.value, 88.0F);
  ASSERT_EQ(track.kids.size(), 4U);
  EXPECT_EQ(consulted, 2) << "a disabled segment is not decorated";
  const El& disabled = track.kids[3];
  EXPECT_EQ(disabled.key_text, "segment2");
  EXPECT_EQ(disabled.visual.dim, 0.45F);
  EXPECT_FALSE(focusable(disabled));
  EXPECT_STREQ(disabled.role, "radio");
  EXPECT_EQ(disabled.a11y.position, 3U);
  // Only the selected segment is the focus group's selected member.
  const El& first = track.kids[1];
  const El& chosen = track.kids[2];
  ASSERT_TRUE(first.focus_part && chosen.focus_part);
  EXPECT_TRUE(chosen.focus_part->selected && chosen.focus_part->tracks_selection);
  EXPECT_FALSE(first.focus_part->selected || first.focus_part->tracks_selection);
  EXPECT_TRUE(focusable(first) && focusable(chosen));

  segmented::SegmentedControl empty;
  const El none = std::move(empty).build(kit);
  EXPECT_TRUE(none.kids.empty());

  segmented::SegmentedControl full;
  full.segments = {"A", "B"};
  full.selected = 0;
  const El wide = std::move(full).width(std::nullopt).build(kit);
  EXPECT_EQ(find(wide, "indicator"), nullptr);
  EXPECT_EQ(find(wide, "segment0")->visual.fill, kit.bg_base);
}

TEST(KitSegmented, EverySegmentIsKeyedByItsPlaceAndNamedByItsText) {
  const Kit kit = Kit::neutral(false);
  segmented::SegmentedControl control;
  for (int i = 0; i < 11; ++i) control.segments.push_back("Part " + std::to_string(i));
  control.selected = 9;
  const El track = std::move(control).width(440.0F).build(kit);
  ASSERT_EQ(track.kids.size(), 12U);
  for (std::size_t i = 0; i < 11; ++i) {
    const El& seg = track.kids[i + 1];
    const std::string name = "Part " + std::to_string(i);
    EXPECT_EQ(seg.key_text, "segment" + std::to_string(i));
    EXPECT_EQ(seg.label_text, name);
    ASSERT_EQ(seg.kids.size(), 1U) << name;
    const El& label = seg.kids[0];
    EXPECT_EQ(label.key_text, "label");
    ASSERT_TRUE(label.text_part);
    EXPECT_EQ(label.text_part->text, name);
    EXPECT_EQ(label.text_part->color, i == 9 ? kit.text_base : kit.text_muted) << name;
    EXPECT_TRUE(label.text_part->truncate);
    EXPECT_FALSE(label.text_part->layout_flag);
  }
}

}  // namespace
}  // namespace kivra_kit

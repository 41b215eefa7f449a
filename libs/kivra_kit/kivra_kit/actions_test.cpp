#include "kivra_kit/actions.hpp"

#include <gtest/gtest.h>

#include "kivra_kit/widget_test.hpp"

#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/visual.hpp"
#include "kivra_layout/style/style.hpp"

namespace kivra_kit::actions {
namespace {

using kivra::el::El;
using testing::find;
using testing::noop;
using kit::Color;
using kit::Kit;

float height_of(const El& e) { return e.style.to_style().height.value; }
float padding_of(const El& e) { return e.style.to_style().padding.left.value; }
bool has_press(const El& e) { return e.handlers && e.handlers->on_press; }
bool focusable(const El& e) { return e.focus_part && e.focus_part->focusable; }

TEST(KitButton, SizeTables) {
  const Kit kit = Kit::neutral(false);
  struct Case {
    bool compact;
    std::uint8_t size;
    float height, padding, radius;
  };
  for (const Case& c : {Case{false, 3, 28, 14, 8}, Case{true, 1, 28, 11, 6}, Case{false, 0, 16, 8, 4},
                        Case{false, 4, 36, 18, 10}, Case{true, 9, 32, 15, 6}}) {
    Button b;
    b.label = "Save";
    b.compact = c.compact;
    b.size = c.size;
    const El e = std::move(b).build(kit);
    EXPECT_EQ(height_of(e), c.height) << int(c.size);
    EXPECT_EQ(padding_of(e), c.padding) << int(c.size);
    EXPECT_EQ(e.visual.radii[0], c.radius) << int(c.size);
    EXPECT_STREQ(e.role, "button");
  }
  IconButton icon;
  icon.icon = kit.icon_close;
  icon.size = 4;
  const El square = std::move(icon).build(kit);
  EXPECT_EQ(height_of(square), 36.0F);
  EXPECT_EQ(square.style.to_style().width.value, 36.0F);
  EXPECT_EQ(square.visual.radii[0], kit.radius_lg);
}

TEST(KitButton, DisabledInertAndSelected) {
  const Kit kit = Kit::neutral(false);
  Button contrast;
  contrast.label = "Go";
  contrast.variant = 4;
  contrast.state = ButtonState::Disabled;
  contrast.on_press = {noop()};
  const El dimmed = std::move(contrast).build(kit);
  EXPECT_EQ(dimmed.visual.dim, 0.4F);
  EXPECT_FALSE(has_press(dimmed));
  EXPECT_FALSE(focusable(dimmed));
  EXPECT_TRUE(dimmed.a11y.disabled);

  Button inert;
  inert.variant = 9;
  inert.on_press = {noop()};
  const El still = std::move(inert).build(kit);
  EXPECT_FALSE(focusable(still));
  EXPECT_EQ(still.visual.dim, 1.0F);
  EXPECT_FALSE(has_press(still));

  Button plain;
  plain.on_press = {noop()};
  const El live = std::move(plain).build(kit);
  EXPECT_TRUE(has_press(live));
  EXPECT_TRUE(focusable(live));
  EXPECT_EQ(live.focus_part->ring, (kivra::el::focus::FocusRing{kit.border_focus, 2, 2.5F}));

  Button ghost;
  ghost.label = "Tab";
  ghost.variant = 7;
  ghost.selected = true;
  const El selected = std::move(ghost).build(kit);
  EXPECT_EQ(selected.visual.fill, kit.overlay_pressed);
  ASSERT_EQ(selected.kids.size(), 1U);
  EXPECT_EQ(selected.kids[0].text_part->color, kit.text_base);
  EXPECT_EQ(selected.a11y.toggled, 1);
}

TEST(KitButton, ToolTips) {
  EXPECT_EQ(tool_tip(std::nullopt, "", std::string("cmd+k")), "\u2318K");
  EXPECT_EQ(tool_tip(std::nullopt, "Find", std::string(" ctrl+shift+f ")), "Find  \u2303\u21e7F");
  EXPECT_EQ(tool_tip(std::string("Search"), "Find", std::string("cmd+k")), "Search  \u2318K");
  EXPECT_EQ(tool_tip(std::string("Help"), "Find", std::nullopt), "Help");
  EXPECT_EQ(tool_tip(std::nullopt, "Find", std::nullopt), std::nullopt);
  EXPECT_EQ(shortcut_display("  hyper+k "), "hyper+k") << "an unparsable shortcut is shown trimmed";
  EXPECT_EQ(shortcut_display("cmd+"), "cmd+");
}

TEST(KitButton, RollingContentTakesTheLabelsStyleColourAndTiming) {
  const Kit kit = Kit::neutral(false);
  Button b;
  b.label = "Copies";
  rolling_text::RollingText count;
  count.key = "copies";
  count.text = "12";
  b.content = std::move(count);
  const El e = std::move(b).build(kit);
  ASSERT_EQ(e.kids.size(), 1U);
  EXPECT_EQ(e.kids[0].key_text, "copies");
  EXPECT_EQ(e.kids[0].label_text, "12") << "the rolling text carries its own text";
  EXPECT_EQ(e.label_text, "Copies");
  EXPECT_EQ(e.motion_timing, El(kivra::el::group().motion(0.36F, 0.12F)).motion_timing);
  const El* glyph = e.kids[0].kids.empty() ? nullptr : &e.kids[0].kids[0];
  while (glyph != nullptr && !glyph->text_part) glyph = glyph->kids.empty() ? nullptr : &glyph->kids[0];
  ASSERT_NE(glyph, nullptr);
  EXPECT_EQ(glyph->text_part->color, kit.text_base);
}

TEST(KitButton, OverlaysAndPalette) {
  const Color hover{0, 0, 0, 0.04F};
  const Color pressed{0, 0, 0, 0.08F};
  EXPECT_FLOAT_EQ(live_pressed(hover, pressed).a, (0.08F - 0.04F) / (1 - 0.04F));
  EXPECT_EQ(live_pressed(Color{0, 0, 0, 1}, pressed).a, 0.08F);
  Kit kit = Kit::neutral(false);
  kit.overlay_hover = hover;
  kit.overlay_pressed = pressed;
  Button b;
  const El rest = std::move(b).build(kit);
  EXPECT_EQ(rest.visual.hover, hover);
  EXPECT_FLOAT_EQ(rest.visual.press.a, (0.08F - 0.04F) / (1 - 0.04F));
  Button h;
  h.state = ButtonState::Hover;
  const El hovered = std::move(h).build(kit);
  EXPECT_EQ(hovered.visual.fill, over(hover, kit.bg_button_neutral));
  EXPECT_EQ(hovered.visual.hover.a, 0.0F) << "a forced look has no live overlays";
  EXPECT_EQ(over(Color{}, Color{}), Color{});
  EXPECT_EQ(palette(kit, 200).background, palette(kit, 0).background) << "unknown variants are neutral";
  EXPECT_EQ(palette(kit, 1).label, kit.danger.fg);
  EXPECT_EQ(palette(kit, 3).border_width, 1.0F);
  EXPECT_TRUE(palette(kit, 5).has_gradient);
  EXPECT_EQ(palette(kit, 4).shadows.data(), kit.shadow_button_contrast.data()) << "the kit's own stack, not a copy";
  EXPECT_TRUE(palette(kit, 6).shadows.empty()) << "a ghost has no shadows";
  const El shadowed = Button{}.build(kit);
  EXPECT_EQ(shadowed.visual.cold->shadows.size(), kit.shadow_button_neutral.size());
}

}  // namespace
}  // namespace kivra_kit::actions

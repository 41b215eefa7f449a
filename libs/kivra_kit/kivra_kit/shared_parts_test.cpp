#include "kivra_kit/shared_parts.hpp"

#include <gtest/gtest.h>

#include "kivra/el/visual.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_kit/widget_test.hpp"

namespace kivra_kit::shared_parts {
namespace {

using kivra::el::El;
using kivra::el::Shadow;
using kivra::el::focus::FocusRing;
using kit::Kit;

El shared_button(const Kit& kit, const char* label) {
  actions::Button b;
  b.label = label;
  b.on_press = {testing::noop()};
  return std::move(b).build(kit);
}

TEST(KitSharedParts, ControlsThatLookAlikeShareTheirPartsAndAWriteCopiesFirst) {
  const Kit kit = Kit::neutral(false);
  El first = shared_button(kit, "Save");
  const El second = shared_button(kit, "Open");
  ASSERT_TRUE(first.focus_part && first.visual.cold);
  EXPECT_EQ(first.focus_part, second.focus_part);
  EXPECT_EQ(first.visual.cold, second.visual.cold);
  EXPECT_TRUE(first.focus_part->focusable);
  EXPECT_EQ(first.focus_part->ring, (FocusRing{kit.border_focus, 2, 2.5F}));
  EXPECT_EQ(first.visual.cold->shadows, kit.drawn(kit.shadow_button_neutral));

  // A builder writing to one control's part leaves the other's as it was.
  first = std::move(first).outline(kit.border_focus, 2).no_focus_ring();
  EXPECT_NE(first.visual.cold, second.visual.cold);
  EXPECT_TRUE(first.visual.cold->outline.has_value());
  EXPECT_FALSE(second.visual.cold->outline.has_value());
  EXPECT_TRUE(first.focus_part->no_focus_ring);
  EXPECT_FALSE(second.focus_part->no_focus_ring);
  EXPECT_EQ(shared_button(kit, "Again").visual.cold, second.visual.cold);
}

TEST(KitSharedParts, PartsDifferWhereTheLooksDo) {
  const Kit kit = Kit::neutral(false);
  struct Case {
    const char* name;
    void (*a)(El&, const Kit&);
    void (*b)(El&, const Kit&);
  };
  const Case cases[] = {
      {"ring width", [](El& e, const Kit& k) { focusable(e, FocusRing{k.border_focus, 2, 1}); },
       [](El& e, const Kit& k) { focusable(e, FocusRing{k.border_focus, 1, 1}); }},
      {"ring only, or focusable",
       [](El& e, const Kit& k) { focus_ring(e, FocusRing{k.border_focus, 2, 1}); },
       [](El& e, const Kit& k) { focusable(e, FocusRing{k.border_focus, 2, 1}); }},
      {"shadow stack", [](El& e, const Kit& k) { add_shadows(e, k, k.shadow_switch_on); },
       [](El& e, const Kit& k) { add_shadows(e, k, k.shadow_switch_off); }},
      {"gradient",
       [](El& e, const Kit& k) { add_shadows(e, k, k.shadow_elements, std::pair{k.light(0), k.light(0.1F)}); },
       [](El& e, const Kit& k) { add_shadows(e, k, k.shadow_elements, std::pair{k.light(0), k.light(0.2F)}); }},
      // Looks that differ only where the lookup's tag does not look.
      {"ring colour", [](El& e, const Kit& k) { focusable(e, FocusRing{k.border_focus, 2, 1}); },
       [](El& e, const Kit& k) { focusable(e, FocusRing{k.text_base, 2, 1}); }},
      {"selected", [](El& e, const Kit& k) { focusable(e, FocusRing{k.border_focus, 2, 1}); },
       [](El& e, const Kit& k) { focusable(e, FocusRing{k.border_focus, 2, 1}, true); }},
      {"shadow offset", [](El& e, const Kit& k) { box_shadow(e, Shadow{0, 0, 0, 0.5F, k.border_base, false}); },
       [](El& e, const Kit& k) { box_shadow(e, Shadow{0, 1, 0, 0.5F, k.border_base, false}); }},
  };
  for (const Case& c : cases) {
    El a = kivra::el::group();
    El b = kivra::el::group();
    c.a(a, kit);
    c.b(b, kit);
    EXPECT_FALSE(a.focus_part && a.focus_part == b.focus_part) << c.name;
    EXPECT_FALSE(a.visual.cold && a.visual.cold == b.visual.cold) << c.name;
    // Asked for again after the other look, the first look is still shared.
    El again = kivra::el::group();
    c.a(again, kit);
    EXPECT_EQ(again.focus_part, a.focus_part) << c.name;
    EXPECT_EQ(again.visual.cold, a.visual.cold) << c.name;
  }
}

TEST(KitSharedParts, AnElementWithItsOwnPartsKeepsThemAndGainsTheNewOnes) {
  const Kit kit = Kit::neutral(false);
  El e = kivra::el::group().outline(kit.border_focus, 1).tab_index(3);
  const auto own_cold = e.visual.cold.get();
  focus_ring(e, FocusRing{kit.border_focus, 2, 1});
  add_shadows(e, kit, kit.shadow_xs, std::pair{kit.light(0), kit.light(0.1F)});
  box_shadow(e, kit::ShadowLayer{0, 0, 0, 0.5F, kit.border_base, false});
  EXPECT_EQ(e.visual.cold.get(), own_cold);
  EXPECT_TRUE(e.visual.cold->outline.has_value());
  EXPECT_EQ(e.visual.cold->shadows.size(), kit.drawn(kit.shadow_xs).size() + 1);
  EXPECT_TRUE(e.visual.cold->vertical_gradient.has_value());
  EXPECT_EQ(e.focus_part->tab_index, 3);
  EXPECT_FALSE(e.focus_part->focusable);
  EXPECT_EQ(e.focus_part->ring, (FocusRing{kit.border_focus, 2, 1}));
}

TEST(KitSharedParts, ATextChildIsTheElementTheTextBuildersMake) {
  const Kit kit = Kit::neutral(false);
  kit::Font named = kit.text_body;
  named.family = kivra::tok::Family::named("Serif Display");
  named.variations = "\"wght\" 500";
  named.features = "\"tnum\"";
  for (const kit::Font& font : {kit.text_caption, named}) {
    El made;
    El& child = text_child(made, "Save", "label", font, kit.text_muted);
    El built;
    std::move(built.add_text("Save")).key("label").font(font).color(kit.text_muted);
    ASSERT_EQ(made.kids.size(), 1U);
    EXPECT_EQ(&child, &made.kids[0]);
    const El& want = built.kids[0];
    EXPECT_EQ(child.key_text, want.key_text);
    EXPECT_STREQ(child.role, want.role);
    ASSERT_TRUE(child.text_part && want.text_part);
    EXPECT_EQ(child.text_part->text, want.text_part->text);
    EXPECT_EQ(child.text_part->font, want.text_part->font);
    EXPECT_EQ(child.text_part->color, want.text_part->color);
    EXPECT_EQ(child.text_part.use_count(), 1);
  }
}

}  // namespace
}  // namespace kivra_kit::shared_parts

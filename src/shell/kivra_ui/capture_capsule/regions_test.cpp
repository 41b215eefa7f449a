#include "kivra_ui/capture_capsule/regions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kivra/el/handler_set.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/capture_capsule/view.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::capture_capsule {
namespace {

using kivra::el::El;

const auto& dark_kit() { return kivra_theme_rozodedu::kit(true); }

surface::Region region_of(RegionKind kind, std::string name = {}, bool selected = false) {
  surface::Region r;
  r.kind = static_cast<std::uint8_t>(kind);
  r.name = std::move(name);
  r.key = std::string(surface::kind_name(r.kind)) + "#0";
  r.rect = {100, 26, 80, 32};
  r.selected = selected;
  return r;
}

El built(const CapsuleScene& scene, const surface::Region& r) {
  return regions::region(regions::Paint{dark_kit(), 1.0F, 1}, scene, r);
}

// Every text shown under an element, depth first.
void texts(const El& el, std::vector<std::string>& out) {
  if (el.text_part) out.push_back(el.text_part->text);
  for (const auto& kid : el.kids) texts(kid, out);
}
std::vector<std::string> texts(const El& el) {
  std::vector<std::string> out;
  texts(el, out);
  return out;
}
const El* find(const El& el, const std::function<bool(const El&)>& match) {
  if (match(el)) return &el;
  for (const auto& kid : el.kids) {
    if (const El* found = find(kid, match)) return found;
  }
  return nullptr;
}

TEST(CapsuleRegions, EachKindCarriesItsNameKeyRectangleAndPressWhereItTakesOne) {
  CapsuleScene scene;
  for (std::uint8_t kind = 0; kind <= static_cast<std::uint8_t>(RegionKind::divider); ++kind) {
    const auto r = region_of(static_cast<RegionKind>(kind), kind == static_cast<std::uint8_t>(RegionKind::ask) ? "Allow" : "");
    const El el = built(scene, r);
    SCOPED_TRACE(surface::kind_name(kind));
    EXPECT_STREQ(el.static_name, regions::element_name(kind));
    EXPECT_EQ(el.key_text, r.key);
    const auto k = static_cast<RegionKind>(kind);
    const bool shown_only = k == RegionKind::lead || k == RegionKind::processing || k == RegionKind::done ||
                            k == RegionKind::why || k == RegionKind::divider;
    EXPECT_EQ(el.handlers != nullptr, !shown_only);
    EXPECT_EQ(std::string(el.role) == "button", !shown_only);
  }
  EXPECT_STREQ(regions::element_name(0), "chip:Area");
  EXPECT_STREQ(regions::element_name(17), "divider");
}

// A button acts on the phase it was built in: "Close" pressed while recording asks to confirm the
// stop, but pressed after the capture was copied (a press that comes before the view is built
// again) it must not hide the result the user has not seen yet. Either way the turn is asked for
// at once.
TEST(CapsuleRegions, AButtonActsOnlyInThePhaseTheViewShowedWhenItWasBuilt) {
  support::UiLanguageGuard language;
  for (const bool moved_on : {false, true}) {
    SCOPED_TRACE(moved_on ? "pressed after the capture was copied" : "pressed while recording");
    CapsuleScene scene;
    std::vector<CapsuleAction::Tag> actions;
    scene.action_sink = [&](const CapsuleAction& a) { actions.push_back(a.tag); };
    scene.model.apply(CapsuleUpdate::capture_state(0), 1.0);
    const El close = built(scene, region_of(RegionKind::close));
    ASSERT_TRUE(close.handlers && close.handlers->on_press);
    if (moved_on) scene.model.apply(CapsuleUpdate::capture_state(5), 2.0);
    const auto before = scene.model.phase.index();

    kivra::el::tx::Tx tx;
    kivra::states::States states(scene);
    (*close.handlers->on_press)(states, tx);
    EXPECT_TRUE(tx.changed);
    EXPECT_NE(std::ranges::find(tx.wakes, std::chrono::nanoseconds(0)), tx.wakes.end()) << "a turn at once";
    EXPECT_EQ(scene.model.phase.index(), before);
    EXPECT_TRUE(actions.empty());
    if (!moved_on) EXPECT_TRUE(std::get<model_phase::Recording>(scene.model.phase).confirm_until.has_value());
  }
}

TEST(CapsuleRegions, ChipsAndThePenSwitchTheirColoursAndFillsWithTheSelection) {
  CapsuleScene scene;
  const auto& kit = dark_kit();
  const El chosen = built(scene, region_of(RegionKind::chip_area, {}, true));
  const El other = built(scene, region_of(RegionKind::chip_window, {}, false));
  // A chosen chip has no hover fill; the other shows it.
  EXPECT_EQ(chosen.visual.hover.a, 0.0F);
  EXPECT_EQ(other.visual.hover, kit.overlay_hover);
  EXPECT_EQ(chosen.label_text, "Area");
  EXPECT_EQ(texts(chosen), std::vector<std::string>{"Area"});
  const auto label_colour = [](const El& el) {
    const El* text = find(el, [](const El& e) { return e.text_part != nullptr; });
    return text && text->text_part->color ? *text->text_part->color : kivra::el::Color{};
  };
  EXPECT_EQ(label_colour(chosen), kit.text_base);
  EXPECT_EQ(label_colour(other), kit.text_muted);

  const El pen_on = built(scene, region_of(RegionKind::pen, {}, true));
  const El pen_off = built(scene, region_of(RegionKind::pen, {}, false));
  EXPECT_EQ(pen_on.label_text, "Draw");
  EXPECT_EQ(pen_off.label_text, "Draw");
  const auto filled = [&](const El& el) {
    return find(el, [&](const El& e) { return e.visual.fill == kit.text_accent; }) != nullptr;
  };
  EXPECT_TRUE(filled(pen_on));
  EXPECT_FALSE(filled(pen_off));
}

TEST(CapsuleRegions, TheDoneWhyAndAskRegionsReadThePhase) {
  CapsuleScene scene;
  capsule_phase::Done done;
  done.title = "Copied";
  done.action = "Capture";
  done.ready = 1;
  scene.surface.phase = done;
  std::vector<std::string> keys{"Alt", "Shift", "S"};
  scene.surface.shortcut_keys = [&] { return keys; };

  // An empty done name is "Copied" to assistive technology and shows no text.
  const El plain = built(scene, region_of(RegionKind::done));
  EXPECT_EQ(plain.label_text, "Copied");
  EXPECT_TRUE(texts(plain).empty());
  const El named = built(scene, region_of(RegionKind::done, "Recording saved"));
  EXPECT_EQ(texts(named), std::vector<std::string>{"Recording saved"});

  // The why line shows its detail up to the first unit separator.
  EXPECT_EQ(texts(built(scene, region_of(RegionKind::why, "disk full\x1f" "Couldn't save"))),
            std::vector<std::string>{"disk full"});
  EXPECT_EQ(texts(built(scene, region_of(RegionKind::why, "disk full"))), std::vector<std::string>{"disk full"});

  // Key caps, one per key of the capture shortcut, only when the phase is ready and its action
  // is the region's name; the button's label stays the action's.
  const auto keys_card = [&](const El& el) {
    return find(el, [](const El& e) { return e.key_text == std::optional<std::string>("ask-keys"); });
  };
  const El ready = built(scene, region_of(RegionKind::ask, "Capture"));
  ASSERT_NE(keys_card(ready), nullptr);
  EXPECT_EQ(keys_card(ready)->kids.size(), 3U);
  EXPECT_EQ(texts(*keys_card(ready)), keys);
  EXPECT_EQ(texts(ready), (std::vector<std::string>{"Capture", "Alt", "Shift", "S"}));
  EXPECT_EQ(ready.label_text, "Capture");
  EXPECT_EQ(keys_card(built(scene, region_of(RegionKind::ask, "Allow"))), nullptr);
  keys.clear();
  EXPECT_EQ(keys_card(built(scene, region_of(RegionKind::ask, "Capture"))), nullptr) << "no shortcut, no caps";
  keys = {"Ctrl", "Q"};
  std::get<capsule_phase::Done>(scene.surface.phase).ready = 0;
  const El waiting = built(scene, region_of(RegionKind::ask, "Capture"));
  EXPECT_EQ(keys_card(waiting), nullptr);
  EXPECT_EQ(texts(waiting), std::vector<std::string>{"Capture"});
}

// The box of the node keyed `key` in the runtime's arena: x0, y0, x1, y1.
std::optional<std::array<float, 4>> box_of(const std::string& arena, std::string_view key) {
  const std::string needle = " key=" + std::string(key) + " ";
  const auto at = arena.find(needle);
  if (at == std::string::npos) return std::nullopt;
  const auto open = arena.find("box=(", at);
  std::array<float, 4> box{};
  if (std::sscanf(arena.c_str() + open, "box=(%f,%f,%f,%f)", &box[0], &box[1], &box[2], &box[3]) != 4) return std::nullopt;
  return box;
}

TEST(CapsuleRegions, TheKeyCapsFillTheWidthTheRowGaveTheReadyAction) {
  support::UiLanguageGuard language;
  CapsuleScene scene;
  scene.surface.shortcut_keys = [] { return std::vector<std::string>{"Alt", "Shift", "S"}; };
  capsule_phase::Done done;
  done.title = "Screen Recording is on";
  done.action = "Capture";
  done.ready = 1;
  scene.surface.set_phase(done, 0);
  const auto deferred = *scene.surface.deferred;
  scene.surface.place_regions(deferred.rect, deferred.items, 0.1);
  const auto ask = std::find_if(scene.surface.regions.begin(), scene.surface.regions.end(),
                                [](const surface::Region& r) { return r.kind == std::uint8_t(RegionKind::ask); });
  ASSERT_NE(ask, scene.surface.regions.end());
  const std::string ask_key = ask->key;
  const float text_width = measure("Capture", surface::Style::body);

  // Drawn with the capsule's own text system, as the overlay draws it.
  auto config = kivra::testing::text_config(640, 424);
  config.text = shared_text_system();
  kivra::runtime::Runtime<CapsuleScene> runtime(std::move(scene), std::move(config), [](CapsuleScene& s) {
    return view::build(s, view::Context{true, 1, true});
  });
  kivra::testing::HarnessCore harness(runtime);
  for (int i = 0; i < 120; ++i) harness.advance(1.0 / 60);
  const auto arena = harness.arena_text();
  const auto region = box_of(arena, ask_key);
  const auto card = box_of(arena, "ask-keys");
  ASSERT_TRUE(region && card) << arena;
  // Text, then 8 points, then the card, which ends 8 points short of the region's right edge.
  EXPECT_NEAR((*card)[2], (*region)[2] - 8, 0.5F) << arena;
  EXPECT_NEAR((*card)[0], (*region)[0] + 12 + text_width + 8, 0.5F) << arena;
  EXPECT_NEAR((*card)[2] - (*card)[0], surface::keys_width(std::vector<std::string>{"Alt", "Shift", "S"}, capsule_measure()),
              0.5F);
}

TEST(CapsuleRegions, TheLeadShowsTheTimerAndTheProcessingLabelItsGlyphSlots) {
  CapsuleScene scene;
  scene.timer_text = "1:07";
  const auto lead = texts(built(scene, region_of(RegionKind::lead)));
  EXPECT_EQ(lead, std::vector<std::string>{"1:07"});

  scene.processing_glyphs = glyph_slots("Processing…");
  const El processing = built(scene, region_of(RegionKind::processing));
  std::string joined;
  for (const auto& t : texts(processing)) joined += t;
  EXPECT_EQ(joined, "Processing…");
  const El* label = find(processing, [](const El& e) { return e.label_text == std::optional<std::string>("Processing…"); });
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(std::string(label->role), "text");
}

TEST(CapsuleRegions, GlyphsDrawTheirPathsAtAnySizeAndOtherKindsNothing) {
  const auto colour = dark_kit().text_muted;
  for (const auto& [kind, paths] : std::vector<std::pair<std::uint8_t, std::size_t>>{
           {0, 4}, {1, 2}, {2, 3}, {12, 2}, {13, 2}, {15, 2}, {16, 2}, {5, 0}}) {
    const El g = kivra::el::group().child(regions::glyph(kind, colour, 16));
    SCOPED_TRACE(int(kind));
    EXPECT_EQ(g.kids.front().kids.size(), paths);
  }
}

TEST(CapsuleRegions, TheDotSpinnerAndGlyphWaveAreBoundToTheMetersLiveValues) {
  CapsuleScene scene;
  std::vector<const kivra::live::Source*> bound;
  std::vector<kivra::live::Target> targets;
  const std::function<void(const El&)> collect = [&](const El& el) {
    for (const auto& b : el.live_bindings) {
      bound.push_back(b.source.get());
      targets.push_back(b.target);
    }
    for (const auto& kid : el.kids) collect(kid);
  };
  // The ring's opacity and scale, then the core's opacity.
  const El lead = built(scene, region_of(RegionKind::lead));
  collect(lead);
  EXPECT_EQ(bound, (std::vector<const kivra::live::Source*>{scene.live->dot[2].source().get(),
                                                            scene.live->dot[1].source().get(),
                                                            scene.live->dot[0].source().get()}));
  using T = kivra::live::Target;
  EXPECT_EQ(targets, (std::vector<T>{T::Opacity, T::Scale, T::Opacity}));
  bound.clear();
  scene.processing_glyphs = glyph_slots("Processing…");
  const El processing = built(scene, region_of(RegionKind::processing));
  collect(processing);
  std::vector<const kivra::live::Source*> wanted;
  for (const auto& v : scene.live->spinner) wanted.push_back(v.source().get());
  for (std::size_t i = 0; i < 11; ++i) wanted.push_back(scene.live->glyphs[i].source().get());
  EXPECT_EQ(bound, wanted);
}

}  // namespace
}  // namespace tavrin::kivra_ui::capture_capsule

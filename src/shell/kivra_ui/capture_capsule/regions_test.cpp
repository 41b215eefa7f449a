#include "kivra_ui/capture_capsule/regions.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kivra/text/text_spec.hpp"
#include "kivra_theme_rozodedu/kit.hpp"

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
  scene.surface.shortcut_hint = "Alt+Shift+S";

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

  // Key caps only when the phase is ready and its action is the region's name.
  const auto has_keys = [&](const El& el) {
    return find(el, [](const El& e) { return e.key_text == std::optional<std::string>("ask-keys"); }) != nullptr;
  };
  EXPECT_TRUE(has_keys(built(scene, region_of(RegionKind::ask, "Capture"))));
  EXPECT_FALSE(has_keys(built(scene, region_of(RegionKind::ask, "Allow"))));
  std::get<capsule_phase::Done>(scene.surface.phase).ready = 0;
  EXPECT_FALSE(has_keys(built(scene, region_of(RegionKind::ask, "Capture"))));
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
  const std::function<void(const El&)> collect = [&](const El& el) {
    for (const auto& b : el.live_bindings) bound.push_back(b.source.get());
    for (const auto& kid : el.kids) collect(kid);
  };
  const El lead = built(scene, region_of(RegionKind::lead));
  collect(lead);
  EXPECT_EQ(bound, (std::vector<const kivra::live::Source*>{scene.live->dot[2].source().get(),
                                                            scene.live->dot[0].source().get()}));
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

#include "kivra_ui/capture_capsule/surface.hpp"

#include <gtest/gtest.h>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra_ui/capture_capsule/text.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui::capture_capsule::surface {
namespace {

namespace cp = capsule_phase;
using R = RegionKind;
constexpr std::uint8_t k(R r) { return static_cast<std::uint8_t>(r); }

std::vector<std::string> keys_of(const Surface& s) {
  std::vector<std::string> out;
  for (const auto& r : s.regions) out.push_back(std::string(kind_name(r.kind)));
  return out;
}

float row_width(std::span<const Item> items) {
  float total = 0;
  for (std::size_t i = 0; i < items.size(); ++i) total += items[i].width + (i + 1 < items.size() ? gap(items, i) : 0);
  return total;
}

TEST(CapsuleSurface, GapsBetweenNeighbours) {
  struct Case {
    R a, b;
    float gap;
  };
  const Case cases[] = {
      {R::done, R::why, 2},         {R::done, R::paste, 6},        {R::why, R::close, 6},
      {R::ask, R::close, -6},       {R::close, R::close, 2},       {R::paste, R::close, 2},
      {R::inspect, R::close, 2},    {R::chip_screen, R::close, 6}, {R::chip_area, R::chip_window, 2},
      {R::chip_screen, R::record, 6}, {R::lead, R::divider, 6},    {R::pen, R::divider, 2},
      {R::paste, R::inspect, 2},    {R::lead, R::processing, 2},
  };
  for (const Case& c : cases) {
    const Item items[] = {{"", 10, k(c.a), false}, {"", 10, k(c.b), false}};
    EXPECT_EQ(gap(items, 0), c.gap) << kind_name(k(c.a)) << " " << kind_name(k(c.b));
  }
}

TEST(CapsuleSurface, FitTextShortensByWholeCharacters) {
  const Measure m = capsule_measure();
  const std::string text = "Recording saved to the folder";
  EXPECT_EQ(fit_text(text, Style::body, m(text, Style::body), m), text);
  // Just too narrow for the whole text: the longest prefix that fits with "…", without the space
  // before it.
  const float narrow = m("Recording…", Style::body);
  EXPECT_EQ(fit_text(text, Style::body, narrow, m), "Recording…");
  EXPECT_EQ(fit_text("Recording saved", Style::body, m("Recording s…", Style::body) - 0.01F, m), "Recording…");
  EXPECT_EQ(fit_text("ÄÖÜ", Style::body, m("Ä…", Style::body), m), "Ä…");
  EXPECT_EQ(fit_text(text, Style::body, 1, m), "…");
}

TEST(CapsuleSurface, RowsFollowThePhase) {
  support::UiLanguageGuard language;
  Surface s(capsule_measure());
  EXPECT_TRUE(s.set_phase(cp::Selecting{kTargetArea}, 1.0));
  EXPECT_FALSE(s.set_phase(cp::Selecting{kTargetArea}, 1.0));
  // The first appearance grows from 28 points; its row is placed on the next frame.
  ASSERT_TRUE(s.deferred.has_value());
  EXPECT_TRUE(s.layout_requested);
  EXPECT_EQ(s.rect.height, 28);
  EXPECT_TRUE(s.regions.empty());
  const auto area = s.row(s.phase);
  ASSERT_EQ(area.size(), 4U);
  EXPECT_EQ(area[0].width, measure(desktop::i18n::translate("Area"), Style::body) + 39);
  s.place_regions(s.deferred->rect, s.deferred->items, 1.0);
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"chip:Area", "chip:Window", "chip:Screen", "close"}));
  EXPECT_FLOAT_EQ(s.rect.width, row_width(area) + 8);
  EXPECT_FLOAT_EQ(s.rect.x + s.rect.width / 2, 320);
  EXPECT_EQ(s.regions[0].rect.x, s.rect.x + 4);
  ASSERT_TRUE(s.highlight.has_value());
  EXPECT_EQ(s.highlight->rect, s.regions[0].rect);
  const std::string area_key = s.regions[0].key;

  // Screen adds Record; the chips keep their keys and the highlight moves.
  s.set_phase(cp::Selecting{kTargetScreen}, 2.0);
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"chip:Area", "chip:Window", "chip:Screen", "record", "close"}));
  EXPECT_EQ(s.regions[0].key, area_key);
  EXPECT_EQ(s.highlight->rect, s.regions[2].rect);
  EXPECT_EQ(s.phase_log, (std::vector<std::string>{"phase:selecting"}));

  // Recording: timer, dividers, pen, finish, cancel; the shell's width change counts a motion.
  const auto counter = s.motion_counter;
  s.set_phase(cp::Recording{false, 1}, 3.0);
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"lead", "pen", "divider", "divider", "cancel", "finish"}));
  EXPECT_EQ(s.motion_counter, counter + 1);
  EXPECT_FALSE(s.set_timer("0:07", 4.0));
  EXPECT_TRUE(s.set_timer("10:00", 5.0));
  s.set_phase(cp::Recording{true, 0}, 6.0);
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"lead", "keep", "discard"}));

  // A hide shrinks the shell to 70 % and removes every region.
  const float height = s.rect.height;
  s.set_phase(cp::Hidden{}, 7.0);
  EXPECT_FLOAT_EQ(s.rect.height, height * 0.7F);
  EXPECT_TRUE(s.regions.empty());
  EXPECT_FALSE(s.highlight.has_value());
  EXPECT_FALSE(s.placed);
}

TEST(CapsuleSurface, DoneRowsFitTheBudget) {
  support::UiLanguageGuard language;
  const Surface s(capsule_measure());
  cp::Done copied{"Copied", std::nullopt, std::nullopt, 0, 1, 0, 0};
  auto items = s.row(copied);
  ASSERT_EQ(items.size(), 4U);  // title, paste, inspect, close
  EXPECT_EQ(items[0].width, 28 + measure("Copied", Style::body) + 12);
  copied.accent = 2;
  EXPECT_EQ(s.row(copied)[0].width, 44 + measure("Copied", Style::body) + 12);

  // A 200-character title is cut with "…" until the row fits 608 points.
  cp::Done failed{std::string(200, 'w'), "disk full", std::nullopt, 0, 0, 0, 1};
  items = s.row(failed);
  EXPECT_TRUE(items[0].name.ends_with("…"));
  EXPECT_LE(row_width(items) + 8, kRowBudget);
  ASSERT_EQ(items[1].kind, k(R::why));
  EXPECT_EQ(items[1].name, "disk full\x1f" + items[0].name);

  // The close button overlaps the action's end; a bare done is its leading square.
  const cp::Done permission{"Tavrin needs Screen Recording", std::nullopt, "Allow", 0, 0, 1, 1};
  items = s.row(permission);
  ASSERT_EQ(items.size(), 3U);
  EXPECT_EQ(gap(items, 1), -6);
  EXPECT_EQ(items[1].width, measure("Allow", Style::body) + 24);
  EXPECT_EQ(s.row(cp::Done{})[0].width, 28);
}

// A 30-character "Processing…" fills the 24 slots; the slots' widths add up to the text's.
TEST(CapsuleSurface, GlyphSlotsOfTheProcessingLabel) {
  const std::string long_text = "Töötlemine käib veel, oota hä…";
  ASSERT_EQ(base::unicode::char_count(long_text), 30U);
  const auto slots = glyph_slots(long_text);
  EXPECT_EQ(slots[0].character, "T");
  EXPECT_EQ(slots[1].character, "ö");
  EXPECT_EQ(slots[23].character, std::string(base::unicode::first_chars(long_text, 24)).substr(
                                     std::string(base::unicode::first_chars(long_text, 23)).size()));
  const auto& last = slots[23];
  EXPECT_NEAR(last.before + last.advance, measure(base::unicode::first_chars(long_text, 24), Style::body), 0.01);
  const auto short_slots = glyph_slots("Töö…");
  EXPECT_NEAR(short_slots[3].before + short_slots[3].advance, measure("Töö…", Style::body), 0.01);
  EXPECT_EQ(short_slots[4], GlyphSlot{});
}

}  // namespace
}  // namespace tavrin::kivra_ui::capture_capsule::surface

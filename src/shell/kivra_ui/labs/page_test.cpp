// The Labs page on the headless harness over the running app's window state on a scratch folder:
// the groups' grids and folds, the search and the on-only tab, and the feedback button.

#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/open_path.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/window/element_listing.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra_ui/labs/table.hpp"
#include "kivra_ui/labs/page.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"

namespace tavrin::kivra_ui {
namespace {

kivra::el::El labs_window(DesktopWindowState& state) {
  return main_window_view(ViewContext{kivra_theme_rozodedu::kit(false), 1.0F}, state);
}

class LabsPage : public ScratchWindowTest {
 protected:
  void SetUp() override { support::write_file(data_ / "settings.json", R"({"ui_language": "en"})"); }
  DesktopWindowState open(std::string query = {}, bool on_only = false) {
    auto state = attached();
    state.labs_available = true;
    state.force_section_switch = true;
    state.labs_page.search = kivra::edit::TextEdit(query);
    state.labs_page.on_only = on_only;
    return state;
  }
  void show(DesktopWindowState state) {
    harness_.emplace(std::move(state), labs_window, 980, 4000);
    harness_->advance(1.0 / 60);
  }
  std::vector<control::developer::response::Element> listed() { return keyed_elements(harness_->runtime()); }
  std::optional<std::string> text(std::string_view key) {
    for (const auto& e : listed()) {
      if (e.key == key) return e.text;
    }
    return std::nullopt;
  }
  std::size_t count_prefix(std::string_view within, std::string_view prefix) {
    std::size_t n = 0;
    for (const auto& e : listed()) n += e.key.starts_with(prefix) && e.key_path.find(std::string(within) + "/") != std::string::npos;
    return n;
  }
  std::optional<kivra::testing::Harness<DesktopWindowState>> harness_;
};

TEST_F(LabsPage, GroupsShowTheirCardsTwoARowAndAFoldIsStored) {
  auto state = open();
  // Every group open, so that every grid is built.
  // The cards of "New in Labs" are not in their groups' grids.
  std::size_t per_group[6] = {};
  std::size_t in_grid[6] = {};
  const auto rows = labs::feature_rows(state);
  const auto featured = labs::newest_features(rows, ::tavrin::labs::ADDED_ON);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ++per_group[rows[i].category];
    in_grid[rows[i].category] += std::ranges::find(featured, i) == featured.end();
  }
  for (std::uint8_t g = 0; g < 6; ++g) state.saved.labs.groups[std::string(labs::GROUP_NAMES[g])] = true;
  show(std::move(state));
  for (std::uint8_t g = 0; g < 6; ++g) {
    const std::string name(labs::GROUP_NAMES[g]);
    SCOPED_TRACE(name);
    EXPECT_EQ(text("chip-" + name).has_value(), per_group[g] > 0) << "a group without features has no chip";
    if (per_group[g] == 0) continue;
    EXPECT_EQ(count_prefix("grid-" + name, "grid-row"), (in_grid[g] + 1) / 2);
    EXPECT_EQ(count_prefix("grid-" + name, "lab-card-"), in_grid[g]);
  }
  harness_->click("group-dictation-slot");
  harness_->advance(1.0 / 60);
  EXPECT_EQ(stored().labs.groups.at("dictation"), false);
  EXPECT_FALSE(text("grid-dictation").has_value());
}

// A group's heading counts the cards it opens onto; its chip counts what the tab and the search
// keep, the features "New in Labs" leads with included (a chosen chip lists them in the group),
// and "All" the chips' sum.
TEST_F(LabsPage, ChipsCountTheirFeaturesAndGroupHeadingsTheirCards) {
  const auto count_in = [&](std::string_view within) -> std::optional<std::string> {
    for (const auto& e : listed()) {
      if (e.key == "count" && e.key_path.find(std::string(within) + "/") != std::string::npos) return e.text;
    }
    return std::nullopt;
  };
  struct Case {
    const char* name;
    std::string query;
    bool on_only;
  };
  for (const auto& c : {Case{"everything", "", false}, Case{"turned on only", "", true}, Case{"a search", "paste", false}}) {
    SCOPED_TRACE(c.name);
    auto state = open(c.query, c.on_only);
    state.edit.labs.mouse_shortcuts = true;
    state.edit.labs.filler_words = true;
    for (std::uint8_t g = 0; g < 6; ++g) state.saved.labs.groups[std::string(labs::GROUP_NAMES[g])] = true;
    // "New in Labs" leads only while the page shows everything.
    std::size_t featured_in[6] = {};
    if (c.query.empty() && !c.on_only) {
      const auto rows = labs::feature_rows(state);
      for (const auto i : labs::newest_features(rows, ::tavrin::labs::ADDED_ON)) ++featured_in[rows[i].category];
    }
    show(std::move(state));
    std::size_t sum = 0;
    std::size_t headings = 0;
    for (std::uint8_t g = 0; g < 6; ++g) {
      const std::string name(labs::GROUP_NAMES[g]);
      const auto chip = count_in("chip-" + name);
      if (!chip) continue;
      sum += std::stoul(*chip);
      if (const auto heading = count_in("group-" + name + "-slot")) {
        EXPECT_EQ(std::stoul(*heading), count_prefix("grid-" + name, "lab-card-")) << name;
        EXPECT_EQ(std::stoul(*chip), std::stoul(*heading) + featured_in[g]) << name;
        ++headings;
      }
    }
    EXPECT_GT(headings, 0U);
    EXPECT_EQ(count_in("chip-all"), std::to_string(sum));
  }
}

TEST_F(LabsPage, ASearchOpensTheGroupsItMatchesWithoutFoldsAndTheTabTellsWhyNothingShows) {
  // "Text and paste" is only a group's title: the whole group is listed.
  auto by_title = open("text and paste");
  std::size_t output = 0;
  for (const auto& row : labs::feature_rows(by_title)) output += row.category == 1;
  show(std::move(by_title));
  ASSERT_TRUE(text("grid-output").has_value());
  EXPECT_EQ(count_prefix("grid-output", "lab-card-"), output);
  EXPECT_FALSE(text("chevron").has_value()) << "forced open, no fold buttons";

  struct Case {
    std::string query;
    bool on_only;
    const char* says;
  } cases[] = {{"", true, "Nothing turned on yet"}, {"dictation", true, "No labs match"}, {"zzzz", false, "No labs match"}};
  for (const auto& c : cases) {
    show(open(c.query, c.on_only));
    EXPECT_EQ(text("empty-copy"), c.says) << c.query << " " << c.on_only;
  }
}

TEST_F(LabsPage, WithoutAMailAppFeedbackCopiesTheAddressAndSaysSoAndAPreviewDoesNothing) {
  std::vector<std::string> opened;
  const desktop::ScopedOpener opener([&](std::string_view target) -> base::Result<void> {
    opened.emplace_back(target);
    return std::unexpected(base::Report("xdg-open exited with 1"));
  });
  show(open());
  harness_->click("send-feedback");
  harness_->advance(1.0 / 60);
  EXPECT_EQ(opened, std::vector<std::string>{"mailto:feedback@tavrin.app?subject=Tavrin"});
  EXPECT_EQ(harness_->clipboard_text(), "feedback@tavrin.app");
  EXPECT_TRUE(harness_->state().labs_page.email_copied);
  EXPECT_EQ(harness_->state().error_text, "No mail app opened. feedback@tavrin.app is copied: paste it into your email.");

  auto preview = DesktopWindowState::preview();
  preview.labs_available = true;
  preview.force_section_switch = true;
  opened.clear();
  show(std::move(preview));
  harness_->click("send-feedback");
  harness_->advance(1.0 / 60);
  EXPECT_TRUE(opened.empty());
}


// "New in Labs" holds the newest day's features, at most two and the highest number first; the
// rest of that day stays in its group. It shows only while the page shows everything.
TEST(LabsNewest, TheNewestDayLeadsWithItsTwoHighestFeatures) {
  using labs::LabsFeature;
  using labs::LabsRow;
  using ::tavrin::labs::FEATURE_COUNT;
  const auto row = [](LabsFeature feature) {
    LabsRow r;
    r.feature = feature;
    return r;
  };
  const std::vector<LabsRow> rows{row(LabsFeature::copy_only), row(LabsFeature::keep_recordings),
                                  row(LabsFeature::history_stats), row(LabsFeature::tap_or_hold)};
  struct Case {
    const char* name;
    std::vector<std::pair<LabsFeature, std::uint32_t>> dates;
    std::vector<std::size_t> featured;
  } cases[] = {
      {"three on the newest day",
       {{LabsFeature::copy_only, 20261030}, {LabsFeature::keep_recordings, 20261030}, {LabsFeature::history_stats, 20261030},
        {LabsFeature::tap_or_hold, 20250101}},
       {1, 2}},
      {"one newest", {{LabsFeature::tap_or_hold, 20261101}, {LabsFeature::copy_only, 20261030}}, {3}},
      {"no dates", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint32_t, FEATURE_COUNT> dates{};
    for (const auto& [feature, date] : c.dates) dates[static_cast<std::size_t>(feature)] = date;
    EXPECT_EQ(labs::newest_features(rows, dates), c.featured);
  }
}

TEST_F(LabsPage, NewInLabsLeadsTheWholePageAndTheThirdOfItsDayStaysInItsGroup) {
  auto state = open();
  const auto rows = labs::feature_rows(state);
  const auto featured = labs::newest_features(rows, ::tavrin::labs::ADDED_ON);
  ASSERT_EQ(featured.size(), 2U) << "the table's newest day has three features Linux lists";
  show(std::move(state));
  ASSERT_EQ(text("new-heading"), "New in Labs");
  std::vector<std::string> cards;
  for (const auto& e : listed()) {
    if (e.key.starts_with("lab-featured-")) cards.push_back(e.key);
  }
  const auto key = [&](std::size_t i) { return std::string(::tavrin::labs::feature_info(rows[i].feature).id); };
  EXPECT_EQ(cards, (std::vector<std::string>{"lab-featured-" + key(featured[0]), "lab-featured-" + key(featured[1])}));
  for (const auto i : featured) EXPECT_FALSE(text("lab-card-" + key(i)).has_value()) << "listed once";
  EXPECT_GT(rows[featured[0]].feature, rows[featured[1]].feature);

  // Any search, a chip or the on-only tab: no "New in Labs", and the features are back in their groups.
  show(open("history"));
  EXPECT_FALSE(text("new-heading").has_value());
  auto chip = open();
  chip.labs_page.chip = 2;
  show(std::move(chip));
  EXPECT_FALSE(text("new-heading").has_value());
}

// The card's element tree, as the page gets it from `lab_card`.
const kivra::el::El* card_part(const kivra::el::El& e, std::string_view key) {
  if (e.key_text == key) return &e;
  for (const auto& kid : e.kids) {
    if (const auto* found = card_part(kid, key)) return found;
  }
  return nullptr;
}

labs::LabsRow card_row(labs::LabsFeature feature, bool on = false, bool locked = false) {
  labs::LabsRow row;
  row.title = "Title";
  row.description = "What it does";
  row.icon = "tavrin-row-keyboard";
  row.feature = feature;
  row.on = on;
  row.disabled = locked;
  return row;
}

TEST(LabCard, TagsFollowTheFeatureAndWhetherItIsNewOrFeatured) {
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  const auto state = DesktopWindowState::preview();
  struct Case {
    const char* name;
    labs::LabsFeature feature;
    bool featured, is_new;
    bool new_tag, dev_tag;
    const char* card_key;
  } cases[] = {
      {"the playground is Dev", labs::LabsFeature::playground, false, false, false, true, "lab-card-playground"},
      {"a new playground", labs::LabsFeature::playground, false, true, true, true, "lab-card-playground"},
      {"new in a group", labs::LabsFeature::settings_search, false, true, true, false, "lab-card-settings-search"},
      {"featured never says New", labs::LabsFeature::settings_search, true, true, false, false, "lab-featured-settings-search"},
      {"an older one", labs::LabsFeature::copy_only, false, false, false, false, "lab-card-copy-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto card = labs::lab_card(context, state, card_row(c.feature), c.featured, c.is_new, false);
    EXPECT_EQ(card.key_text, c.card_key);
    EXPECT_EQ(card_part(card, "new-tag") != nullptr, c.new_tag);
    EXPECT_EQ(card_part(card, "dev-tag") != nullptr, c.dev_tag);
    for (const char* part : {"glyph", "copy", "title-row", "title", "spacer", "description"})
      EXPECT_NE(card_part(card, part), nullptr) << part;
    const auto* glyph = card_part(card, "glyph");
    ASSERT_NE(glyph, nullptr);
    EXPECT_EQ(glyph->kids.size(), 1U) << "the icon in its box";
  }
}

TEST(LabCard, TheExtraSectionShowsOnlyWhileOnAndTellsOfACollision) {
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  const auto state = DesktopWindowState::preview();
  using labs::LabsFeature;
  const auto off = labs::lab_card(context, state, card_row(LabsFeature::screenshots, false), false, false, true);
  EXPECT_EQ(card_part(off, "screenshots"), nullptr);
  const auto free_chord = labs::lab_card(context, state, card_row(LabsFeature::screenshots, true), false, false, false);
  ASSERT_NE(card_part(free_chord, "screenshots"), nullptr);
  EXPECT_EQ(card_part(free_chord, "open-keyboard-settings"), nullptr);
  const auto kept = labs::lab_card(context, state, card_row(LabsFeature::screenshots, true), false, false, true);
  EXPECT_NE(card_part(kept, "open-keyboard-settings"), nullptr) << "the desktop keeps the chord";
  const auto language = labs::lab_card(context, state, card_row(LabsFeature::keyboard_language, true), false, false, true);
  EXPECT_EQ(card_part(language, "screenshots"), nullptr);
  EXPECT_GT(card_part(language, "copy")->kids.size(), 2U) << "the layouts it follows";
  EXPECT_EQ(card_part(labs::lab_card(context, state, card_row(LabsFeature::keyboard_language), false, false, false), "copy")->kids.size(), 2U);
}

TEST(LabCard, ALockedSwitchKeepsTheArrowAndHasNoHandler) {
  const ViewContext context{kivra_theme_rozodedu::kit(false), 1.0F};
  const auto state = DesktopWindowState::preview();
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked ? "locked" : "free");
    const auto card = labs::lab_card(context, state, card_row(labs::LabsFeature::copy_only, true, locked), false, false, false);
    const auto* toggle = card_part(card, "lab-copy-only");
    ASSERT_NE(toggle, nullptr);
    const bool pointer = toggle->handlers && toggle->handlers->cursor &&
                         toggle->handlers->cursor->kind == kivra::cursor::CursorKind::Pointer;
    EXPECT_EQ(pointer, !locked);
  }
}

// Every row the page lists draws an icon in its card.
TEST_F(LabsPage, EveryRowHasItsIconAndGroupsListTheNewestFeaturesFirst) {
  auto state = open();
  for (const auto& row : labs::feature_rows(state)) EXPECT_NE(labs::lab_glyph(row.icon), nullptr) << row.icon;

  for (std::uint8_t g = 0; g < 6; ++g) state.saved.labs.groups[std::string(labs::GROUP_NAMES[g])] = true;
  show(std::move(state));
  std::vector<std::size_t> meetings;
  for (const auto& e : listed()) {
    if (!e.key.starts_with("lab-card-") || e.key_path.find("grid-meetings/") == std::string::npos) continue;
    const auto feature = ::tavrin::labs::parse_feature(e.key.substr(std::string_view("lab-card-").size()));
    ASSERT_TRUE(feature.has_value()) << e.key;
    meetings.push_back(static_cast<std::size_t>(*feature));
  }
  ASSERT_GT(meetings.size(), 2U);
  EXPECT_TRUE(std::ranges::is_sorted(meetings, ::tavrin::labs::newest_first));
  // The grid's newest card says New; "More call apps" is of the newest day.
  EXPECT_TRUE(text("lab-card-more-call-apps").has_value());
  bool tagged = false;
  for (const auto& e : listed()) tagged = tagged || (e.key == "new-tag" && e.key_path.find("lab-card-more-call-apps/") != std::string::npos);
  EXPECT_TRUE(tagged);
}

}  // namespace
}  // namespace tavrin::kivra_ui

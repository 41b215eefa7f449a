// The Labs page on the headless harness over the running app's window state on a scratch folder:
// the groups' grids and folds, the search and the on-only tab, and the feedback button.

#include <gtest/gtest.h>

#include "desktop/open_path.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/element_listing.hpp"
#include "kivra_ui/labs.hpp"
#include "kivra_ui/labs/page.hpp"
#include "kivra_ui/main_view.hpp"
#include "kivra_ui/scratch_window_test.hpp"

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

}  // namespace
}  // namespace tavrin::kivra_ui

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
  std::size_t per_group[6] = {};
  for (const auto& row : labs::feature_rows(state)) ++per_group[row.category];
  for (std::uint8_t g = 0; g < 6; ++g) state.saved.labs.groups[std::string(labs::GROUP_NAMES[g])] = true;
  show(std::move(state));
  for (std::uint8_t g = 0; g < 6; ++g) {
    const std::string name(labs::GROUP_NAMES[g]);
    SCOPED_TRACE(name);
    EXPECT_EQ(text("chip-" + name).has_value(), per_group[g] > 0) << "a group without features has no chip";
    if (per_group[g] == 0) continue;
    EXPECT_EQ(count_prefix("grid-" + name, "grid-row"), (per_group[g] + 1) / 2);
    EXPECT_EQ(count_prefix("grid-" + name, "lab-card-"), per_group[g]);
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
  EXPECT_EQ(harness_->state().save_failure, "No mail app opened. feedback@tavrin.app is copied: paste it into your email.");

  auto preview = DesktopWindowState::preview();
  preview.labs_available = true;
  preview.force_section_switch = true;
  opened.clear();
  show(std::move(preview));
  harness_->click("send-feedback");
  harness_->advance(1.0 / 60);
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace tavrin::kivra_ui

// The small option actions and labels of the settings selects: the summaries labels in every
// interface language, the calendars picker's options and toggles, the microphone and agent option
// choices, the dictation statistics' app labels, and a deleted meeting leaving the window's list.

#include <gtest/gtest.h>

#include <vector>

#include "desktop/i18n.hpp"
#include "kivra_ui/general/account.hpp"
#include "kivra_ui/history/page.hpp"
#include "kivra_ui/meetings/actions.hpp"
#include "kivra_ui/meetings/agent_rows.hpp"
#include "kivra_ui/meetings/settings_view.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"

namespace tavrin::kivra_ui {
namespace {

using app_settings::MeetingSummaries;

class OptionActions : public ScratchWindowTest {
 protected:
  void SetUp() override {
    support::write_file(data_ / "settings.json",
                        R"({"ui_language": "en", "microphone": "Desk Mic",
                            "meetings": {"calendar": {"excluded_calendars": ["a", "b"]}}})");
    desktop::i18n::set_language("en");
  }
};

// The product's own service keeps its name in every language; the other kinds are translated.
TEST(SummariesOptionLabels, TheProductsServiceReadsTavrinInEveryLanguage) {
  support::UiLanguageGuard guard;
  const std::vector<MeetingSummaries> kinds = {MeetingSummaries::off, MeetingSummaries::agent, MeetingSummaries::tavrin};
  for (const char* language : {"en", "et", "ru"}) {
    SCOPED_TRACE(language);
    desktop::i18n::set_language(language);
    const auto labels = meetings::summaries_option_labels(kinds);
    ASSERT_EQ(labels.size(), 3U);
    EXPECT_EQ(labels[0], desktop::i18n::translate("Off"));
    EXPECT_EQ(labels[1], desktop::i18n::translate("Your AI"));
    EXPECT_EQ(labels[2], "Tavrin");
    if (std::string_view(language) != "en") EXPECT_NE(labels[1], "Your AI") << "the other kinds are looked up";
  }
}

TEST(CalendarOptions, TitleAndSourceOrTheTitleAloneCheckedWhileIncluded) {
  const std::vector<calendar::CalendarInfo> calendars = {{"w", "Work", "Google"}, {"h", "Home", ""}, {"x", "Trips", "Other"}};
  const auto options = meetings::calendar_options(calendars, {"x"});
  ASSERT_EQ(options.size(), 3U);
  EXPECT_EQ(options[0].label, "Work · Google");
  EXPECT_EQ(options[1].label, "Home");
  EXPECT_EQ(options[2].label, "Trips · Other");
  EXPECT_TRUE(options[0].checked);
  EXPECT_TRUE(options[1].checked);
  EXPECT_FALSE(options[2].checked);
  EXPECT_EQ(options[2].id, "x");
}

// Twice on an included calendar restores the list; twice on an excluded one moves it to the end.
// The picker stays open throughout.
TEST_F(OptionActions, ACalendarToggledTwiceComesBackAndAnExcludedOneMovesToTheEnd) {
  auto state = attached();
  state.open_popup = OpenLayer(8);
  meetings::toggle_calendar(state, "c");
  EXPECT_EQ(stored().meetings.calendar.excluded_calendars, (std::vector<std::string>{"a", "b", "c"}));
  meetings::toggle_calendar(state, "c");
  EXPECT_EQ(stored().meetings.calendar.excluded_calendars, (std::vector<std::string>{"a", "b"}));
  meetings::toggle_calendar(state, "a");
  meetings::toggle_calendar(state, "a");
  EXPECT_EQ(stored().meetings.calendar.excluded_calendars, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(state.open_popup.has_value());
}

TEST_F(OptionActions, AListedMicrophoneIsSavedByNameAndTheSystemDefaultClearsIt) {
  auto state = attached();
  state.open_popup = OpenLayer(0);
  general::choose_microphone(state, "USB Mic");
  EXPECT_EQ(stored().microphone, "USB Mic");
  EXPECT_FALSE(state.open_popup.has_value()) << "the choice closes the picker";
  state.open_popup = OpenLayer(0);
  general::choose_system_microphone(state);
  EXPECT_EQ(stored().microphone, std::nullopt);
  EXPECT_FALSE(state.open_popup.has_value());
}

// An agent option's pick closes its select and saves the value through the option's own setter;
// "Default" stores none.
TEST_F(OptionActions, AnAgentOptionIsSavedThroughItsSetterAndDefaultClearsIt) {
  auto state = attached();
  const meetings::AgentOptionSetter model = [](app_settings::AppSettings& s, std::optional<std::string> v) {
    s.meetings.agent_model = std::move(v);
  };
  state.open_popup = OpenLayer(9, 0, 0, "agent-model");
  meetings::set_agent_option(state, "sonnet", model);
  EXPECT_EQ(stored().meetings.agent_model, "sonnet");
  EXPECT_EQ(stored().meetings.agent_effort, std::nullopt) << "only the setter's field";
  EXPECT_FALSE(state.open_popup.has_value());
  meetings::set_agent_option(state, std::nullopt, model);
  EXPECT_EQ(stored().meetings.agent_model, std::nullopt);
  EXPECT_EQ(stored().microphone, "Desk Mic");
}

TEST(ForgetMeeting, DropsEveryEntryWithTheIdAndKeepsTheOrder) {
  std::vector<meetings_host::MeetingListItem> listed(4);
  for (const auto& [item, id] : std::vector<std::pair<std::size_t, const char*>>{{0, "a"}, {1, "b"}, {2, "c"}, {3, "b"}}) {
    listed[item].id = id;
  }
  meetings::forget_meeting(listed, "b");
  ASSERT_EQ(listed.size(), 2U);
  EXPECT_EQ(listed[0].id, "a");
  EXPECT_EQ(listed[1].id, "c");
  meetings::forget_meeting(listed, "z");
  EXPECT_EQ(listed.size(), 2U);
}

TEST(TopAppLabels, NameAndCountInOrder) {
  EXPECT_EQ(history::top_app_labels({{"Firefox", 5}, {"Kate", 12}}), (std::vector<std::string>{"Firefox (5)", "Kate (12)"}));
  EXPECT_TRUE(history::top_app_labels({}).empty());
}

}  // namespace
}  // namespace tavrin::kivra_ui

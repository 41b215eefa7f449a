#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <set>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/window/deep_link.hpp"
#include "kivra_ui/labs/table.hpp"
#include "kivra_ui/links.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/stories/playground.hpp"
#include "kivra_ui/stories/scenes.hpp"
#include "kivra_ui/stories/stories.hpp"
#include "support/ui_language.hpp"

namespace tavrin::kivra_ui {
namespace {

namespace fs = std::filesystem;
using ::tavrin::labs::LabsFeature;
using labs::RowsContext;

class WindowHooks : public ::testing::Test {
 protected:
  support::UiLanguageGuard language_;  // first: put back after the settings are
  WindowHooks() {
    char pattern[] = "/tmp/window_hooks_XXXXXX";
    folder_ = ::mkdtemp(pattern);
    state_.settings_path = folder_ / "settings.json";
    state_.section = 4;
  }
  ~WindowHooks() override {
    fs::remove_all(folder_);
    app_settings::apply(app_settings::AppSettings{}, {});
    ::tavrin::labs::SHOW_LABS_PAGE.store(false);
  }
  std::map<std::string, bool> stored_groups() const {
    return app_settings::persistence::read_settings(state_.settings_path, {}).value().labs.groups;
  }

  fs::path folder_;
  DesktopWindowState state_;
  FrameOutput frame_;
};

// One link through the window's handler, as the platform hands it over; the window must come
// forward once whatever the link was.
std::vector<base::log::Event> open_one(DesktopWindowState& state, std::string_view link, kivra::el::tx::Tx& tx,
                                       story_link::Playground playground = {}) {
  base::log::Capture capture;
  int shown = 0;
  open_link(state, link, tx, LinkReach{playground, [&shown] { ++shown; }});
  EXPECT_EQ(shown, 1) << link;
  std::vector<base::log::Event> said;
  for (auto& event : capture.events()) {
    if (event.level >= base::log::Level::info && event.target.starts_with("tavrin::kivra_ui")) said.push_back(event);
  }
  return said;
}

std::string field(const base::log::Event& event, std::string_view key) {
  for (const auto& f : event.fields) {
    if (f.key == key) return f.value;
  }
  return "<none>";
}

TEST_F(WindowHooks, SettingsLinksChooseAPaneOrSayWhyNot) {
  struct Row {
    std::string link;
    std::uint8_t section;  // the pane after the link, from General (4)
    const char* warning;   // none: nothing said
    const char* error;     // the warning's error field, when it has one
  } rows[] = {
      {"tavrin://settings/general", 4, nullptr, nullptr},
      {"tavrin://settings//history/", 3, nullptr, nullptr},
      {"tavrin://settings/gen%65ral?x=1#top", 4, nullptr, nullptr},
      {"tavrin://settings/", 4, "ignored a link opened with Tavrin", "the link names no settings pane"},
      {"tavrin://settings/General", 0, "a settings link named no pane this Tavrin shows", nullptr},
      {"tavrin://settings/%FF", 4, "ignored a link opened with Tavrin", "the link isn't valid UTF-8"},
      {"tavrin://settings/" + std::string(2049 - 18, 'x'), 4, "ignored a link opened with Tavrin",
       "a link longer than 2048 bytes"},
      {"https://settings/general", 4, "ignored a link opened with Tavrin", "not a tavrin:// link"},
      {"tavrin://elsewhere/general", 4, "ignored a link opened with Tavrin", "only story links are supported"},
      {"settings", 4, "ignored a link opened with Tavrin", "not a link: relative URL without a base"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link.substr(0, 40));
    state_.section = 4;
    kivra::el::tx::Tx tx;
    const auto said = open_one(state_, row.link, tx);
    EXPECT_EQ(state_.section, row.section);
    ASSERT_EQ(said.size(), row.warning ? 1U : 0U);
    if (!row.warning) continue;
    EXPECT_EQ(said[0].message, row.warning);
    EXPECT_EQ(said[0].level, base::log::Level::warn);
    if (row.error) {
      EXPECT_EQ(field(said[0], "error"), row.error);
    }
  }

  // "meetings" counts only while the Meetings pane is offered.
  state_.section = 4;
  state_.meetings_shown = false;
  kivra::el::tx::Tx tx;
  const auto said = open_one(state_, "tavrin://settings/meetings", tx);
  ASSERT_EQ(said.size(), 1U);
  EXPECT_EQ(said[0].target, "tavrin::kivra_ui::deep_link");
  EXPECT_EQ(field(said[0], "pane"), "meetings");
  EXPECT_EQ(state_.section, 0);
}

TEST_F(WindowHooks, StoryLinksOpenThePlaygroundOrOnlyTheWindow) {
  using kivra::playground::Request;
  const std::string link = "tavrin://story/meetings-playing?play=yes&variant=dark";
  {
    kivra::el::tx::Tx tx;
    const auto said = open_one(state_, link, tx, {true, true});
    const std::vector<Request> asked{{Request::OpenAt, "Window/Meetings/Playing", "dark"}, {Request::Replay, "", std::nullopt}};
    EXPECT_EQ(tx.playground_requests, asked);
    ASSERT_EQ(said.size(), 1U);
    EXPECT_EQ(said[0].message, "opened a playground story");
    EXPECT_EQ(said[0].level, base::log::Level::info);
    EXPECT_EQ(field(said[0], "variant"), "dark");
  }
  const struct {
    story_link::Playground playground;
    std::string_view why;
  } closed[] = {{{false, true}, story_link::PLAYGROUND_IN_LABS}, {{true, false}, "this build of Tavrin has no playground"}};
  for (const auto& row : closed) {
    kivra::el::tx::Tx tx;
    state_.section = 4;
    const auto said = open_one(state_, link, tx, row.playground);
    EXPECT_TRUE(tx.playground_requests.empty());
    ASSERT_EQ(said.size(), 1U);
    EXPECT_EQ(said[0].message, "a story link opened only the window");
    EXPECT_EQ(field(said[0], "error"), row.why);
    EXPECT_EQ(state_.section, 4) << "the window stays as it was";
  }
}

TEST(StoryLink, NamesAreNormalisedAndResolved) {
  struct Row {
    std::string link;
    std::string story;  // or the error
    std::optional<std::string> variant;
    bool play;
    bool ok = true;
  } rows[] = {
      {"tavrin://story/shortcut-row/held", "Window/General/Shortcut/Held", std::nullopt, false},
      {"tavrin://story/Window/General/Settings", "Window/General/Settings", std::nullopt, false},
      {"tavrin://story/window/general", "window/general", std::nullopt, false},
      {"tavrin://story/linux-settings?play", "Window/General/Settings", std::nullopt, true},
      {"tavrin://story/linux-settings?play=TRUE", "Window/General/Settings", std::nullopt, false},
      {"tavrin://story/linux-settings?play=1&variant=a&variant=b&variant=", "Window/General/Settings", "b", true},
      {"tavrin://story/General/linux-settings", "Window/General/Settings", std::nullopt, false},
      {"tavrin://story/hud-lab-linux-hud-lab", "Window/HUD Lab/HUD Lab", std::nullopt, false},
      {"tavrin://story/unknown-story", "unknown-story", std::nullopt, false},
      {"tavrin://story/%FF", "the story isn't valid UTF-8", std::nullopt, false, false},
      {"tavrin://story//", "the link names no story", std::nullopt, false, false},
      {"tavrin://story/" + std::string(2040, 'a'), "a link longer than 2048 bytes", std::nullopt, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link.substr(0, 60));
    const auto parsed = story_link::parse(row.link);
    ASSERT_EQ(parsed.has_value(), row.ok);
    if (!row.ok) {
      EXPECT_EQ(parsed.error(), row.story);
      continue;
    }
    EXPECT_EQ(parsed->story, row.story);
    EXPECT_EQ(parsed->variant, row.variant);
    EXPECT_EQ(parsed->play, row.play);
  }
}

TEST(StoryLink, EveryStoryKeyResolvesToItsPath) {
  std::set<std::string_view> keys;
  for (const auto& story : scenes::STORY_ORDER) {
    keys.insert(story.id);
    EXPECT_EQ(playground::resolve_story(story.id), story.title);
  }
  EXPECT_EQ(keys.size(), 126U);
  EXPECT_EQ(playground::resolve_story("linux-settings"), "Window/General/Settings");
  EXPECT_EQ(playground::resolve_story("portal"), "Linux & Windows/Settings · portal shortcuts");
  EXPECT_EQ(playground::resolve_story("MEETINGS/history-empty"), "Window/History/Empty") << "page names ignore case";
  EXPECT_EQ(playground::resolve_story("Mac-settings"), std::nullopt) << "keys do not";
}

TEST_F(WindowHooks, LabsLinksOpenThePageFresh) {
  const RowsContext linux_{};
  struct Row {
    const char* link;
    std::uint8_t chip;
    const char* search;
    bool tab;
    const char* warning;
  } rows[] = {
      {"tavrin://labs/live-chapters?category=Meetings&search=%20a%20&tab=ON", 3, " a ", true, nullptr},
      {"tavrin://labs/copy-only?tab=yes", 255, "", false, "a Labs link named no feature this Tavrin has"},
      {"tavrin://labs/tap-or-hold", 5, "", false, nullptr},
      {"tavrin://labs/tap-or-hold?category=output", 1, "", false, nullptr},
      {"tavrin://labs/?category=meeting", 255, "", false, "a Labs link named no category"},
      {"tavrin://labs/notch-indicator", 255, "", false, "a Labs link named no feature this Tavrin has"},
      {"tavrin://labs/playground", 255, "", false, "a Labs link named no feature this Tavrin has"},
      {"tavrin://labs?search=%20%20", 255, "", false, nullptr},
  };
  state_.started_with_labs = true;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.link);
    state_.section = 4;
    state_.labs_page.search = kivra::edit::TextEdit(std::string("left over"));
    state_.labs_page.chip = 2;
    const auto link = std::get<labs::LabsLink>(deep_link::parse(row.link));
    base::log::Capture capture;
    kivra::el::tx::Tx tx;
    labs::apply_link(state_, link, tx, linux_);
    EXPECT_EQ(state_.section, 0);
    EXPECT_TRUE(state_.force_section_switch);
    EXPECT_TRUE(tx.changed);
    EXPECT_EQ(state_.labs_page.chip, row.chip);
    EXPECT_EQ(state_.labs_page.search.text(), row.search);
    EXPECT_EQ(state_.labs_page.on_only, row.tab);
    EXPECT_EQ(capture.find(row.warning ? row.warning : "").size(), row.warning ? 1U : 0U);
  }

  // Without `--labs` the link only shows Dictation.
  state_.started_with_labs = false;
  state_.force_section_switch = false;
  state_.section = 4;
  base::log::Capture capture;
  kivra::el::tx::Tx tx;
  open_link(state_, "tavrin://labs/tap-or-hold", tx, {});
  EXPECT_EQ(capture.find("ignoring Labs link because --labs is not enabled").size(), 1U);
  EXPECT_FALSE(state_.force_section_switch);
  EXPECT_EQ(state_.section, 0);
}

TEST_F(WindowHooks, TheLabsEntryOpensAndClosesThePage) {
  state_.labs_available = true;
  state_.started_with_labs = true;
  state_.section = 3;
  state_.labs_page.search = kivra::edit::TextEdit(std::string("old"));
  state_.labs_page.chip = 4;
  kivra::el::tx::Tx tx;
  labs::toggle_page(state_, tx);
  EXPECT_TRUE(state_.force_section_switch);
  EXPECT_EQ(state_.section, 0);
  EXPECT_EQ(state_.labs_page.search.text(), "");
  EXPECT_EQ(state_.labs_page.chip, 255);
  EXPECT_TRUE(tx.changed_layout);
  labs::toggle_page(state_, tx);
  EXPECT_FALSE(state_.force_section_switch);
  EXPECT_EQ(state_.section, 0);
}

TEST_F(WindowHooks, LabsRowsFollowThePlatformAndThePolicy) {
  const auto titles = [](const std::vector<labs::LabsRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.title);
    return out;
  };
  const auto count = [](const std::vector<std::string>& list, std::string_view title) {
    return std::count(list.begin(), list.end(), title);
  };
  RowsContext linux_;
  const auto on_linux = titles(labs::feature_rows(state_, linux_));
  EXPECT_EQ(count(on_linux, "Tap or hold"), 1);
  EXPECT_EQ(count(on_linux, "Skip long pauses"), 1);
  for (const char* mac_only : {"Mouse shortcuts", "Notch indicator", "Copy dictation only", "Screenshots", "Terminal paste"}) {
    EXPECT_EQ(count(on_linux, mac_only), 0) << mac_only;
  }
  EXPECT_EQ(on_linux.front(), "Settings search");
  EXPECT_EQ(on_linux.size(), 22U);
  // Where the screen can be read, Linux keeps the replay's ring itself and offers its row.
  RowsContext linux_replay;
  linux_replay.replay = true;
  EXPECT_EQ(count(titles(labs::feature_rows(state_, linux_replay)), "Screen recording 15 s replay"), 1);

  RowsContext mac{.platform = 1, .meetings = false, .keyboard_layout = true, .share_shortcut = false, .replay = false,
                  .policy = {}};
  const auto on_mac = titles(labs::feature_rows(state_, mac));
  EXPECT_EQ(count(on_mac, "Skip long pauses"), 0);
  EXPECT_EQ(count(on_mac, "Live chapters"), 0) << "no Meetings, no meeting rows";
  EXPECT_EQ(count(on_mac, "Screen recording 15 s replay"), 0);

  // The policy manages every row but those whose prerequisite is missing.
  RowsContext managed;
  managed.policy = policy::DISABLE_LABS;
  managed.keyboard_layout = false;
  state_.edit.labs.tap_or_hold = true;
  state_.edit.meetings.live_transcript = false;
  for (const auto& row : labs::feature_rows(state_, managed)) {
    SCOPED_TRACE(row.title);
    EXPECT_TRUE(row.disabled);
    EXPECT_FALSE(row.on);
    const bool needs_live = row.feature == LabsFeature::live_chapters || row.feature == LabsFeature::follow_live_transcript;
    if (needs_live) {
      EXPECT_EQ(row.description, "Needs Meetings › Live transcript.");
    } else if (row.feature == LabsFeature::keyboard_language) {
      EXPECT_EQ(row.description,
                "Works on macOS, Windows and Linux with X11. Wayland offers no way to read the keyboard layout.");
    } else {
      EXPECT_EQ(row.description, "Managed by your organization");
    }
  }
  const auto rows = labs::feature_rows(state_, linux_);
  ASSERT_NE(labs::find_row(rows, "tap-or-hold"), nullptr);
  EXPECT_TRUE(labs::find_row(rows, "tap-or-hold")->on);
  EXPECT_EQ(labs::find_row(rows, "Tap-or-hold"), nullptr);
  EXPECT_EQ(labs::category_from_name("meetings"), 3);
  EXPECT_EQ(labs::category_from_name("Meetings"), 255);
}

TEST_F(WindowHooks, GroupsOpenAndClose) {
  // No stored state and nothing on in the meetings group: closed, so toggling opens it.
  labs::toggle_labs_section(state_, 3);
  EXPECT_EQ(stored_groups(), (std::map<std::string, bool>{{"meetings", true}}));
  labs::toggle_labs_section(state_, 3);
  EXPECT_EQ(stored_groups(), (std::map<std::string, bool>{{"meetings", false}}));

  // A switched-on output feature makes the output group count as open.
  state_.edit.labs.spoken_formatting = true;
  labs::toggle_labs_section(state_, 1);
  EXPECT_FALSE(stored_groups().at("output"));
}

TEST_F(WindowHooks, TurningOffTheLastFeatureKeepsItsGroupOpen) {
  state_.saved.labs.tap_or_hold = true;
  state_.edit.labs.tap_or_hold = true;
  labs::toggle_labs_feature(state_, LabsFeature::tap_or_hold, {});
  EXPECT_TRUE(stored_groups().at("shortcuts"));
  EXPECT_FALSE(app_settings::persistence::read_settings(state_.settings_path, {}).value().labs.tap_or_hold)
      << "saved at once, with the group kept open";

  // A stored state is left as it is.
  state_.edit.labs.tap_or_hold = true;
  state_.saved.labs.groups["shortcuts"] = false;
  state_.edit.labs.groups = state_.saved.labs.groups;
  labs::keep_group_open(state_, 5);
  EXPECT_TRUE(stored_groups().at("shortcuts"));

  labs::toggle_labs_feature(state_, LabsFeature::copy_only, policy::DISABLE_LABS);
  EXPECT_FALSE(state_.edit.labs.copy_only);
  EXPECT_FALSE(app_settings::persistence::read_settings(state_.settings_path, {}).value().labs.copy_only);
  EXPECT_EQ(labs::group_of(LabsFeature::annotate_replay), 4);
}

TEST_F(WindowHooks, LabsRowsSpeakTheInterfaceLanguage) {
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  for (const std::uint8_t platform : {0, 1, 2}) {
    RowsContext context;
    context.platform = platform;
    context.share_shortcut = context.replay = true;
    const auto english = labs::feature_rows(state_, context);
    for (auto language : {desktop::i18n::UiLanguage::estonian, desktop::i18n::UiLanguage::russian}) {
      desktop::i18n::UI_LANGUAGE.store(language);
      const auto rows = labs::feature_rows(state_, context);
      for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_NE(rows[i].title, english[i].title) << "untranslated: " << english[i].title;
        EXPECT_NE(rows[i].description, english[i].description) << "untranslated: " << english[i].title;
      }
    }
    desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  }
}

TEST_F(WindowHooks, StoriesShowAModifierOnlyShortcut) {
  stories::shortcut_mode_key_state(state_);
  EXPECT_FALSE(state_.saved.dictation_hotkey.key);
  EXPECT_TRUE(state_.pointer.set);
  EXPECT_EQ(state_.pointer.number, 1);
  EXPECT_EQ(state_.pointer.value, 1800.0);
  EXPECT_EQ(state_.error_text, std::nullopt);
  EXPECT_EQ(stories::shortcut_row_state(state_).pointer.number, 0);
}

}  // namespace
}  // namespace tavrin::kivra_ui

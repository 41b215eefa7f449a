#include "labs/labs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "app_settings/apply.hpp"
#include "app_settings/settings.hpp"
#include "base/log.hpp"
#include "support/ui_language.hpp"

namespace tavrin::labs {
namespace {

using app_settings::AppSettings;
using app_settings::LabsSettings;

constexpr Offering kMac{.macos = true, .development = false, .replay = false};
constexpr Offering kLinux{.macos = false, .development = false, .replay = false};

struct FeatureRow {
  LabsFeature feature;
  const char* id;
  const char* key;
  int bit;
};

const FeatureRow kFeatureRows[] = {
    {LabsFeature::playground, "playground", "labs.playground", 3},
    {LabsFeature::live_chapters, "live-chapters", "labs.live_chapters", 2},
    {LabsFeature::terminal_paste, "terminal-paste", "paste_with_shift", -1},
    {LabsFeature::keyboard_language, "keyboard-language", "keyboard_language.enabled", -1},
    {LabsFeature::mouse_shortcuts, "mouse-shortcuts", "labs.mouse_shortcuts", 5},
    {LabsFeature::pause_browser, "pause-browser", "pause_browser_media", -1},
    {LabsFeature::share_shortcut, "share-shortcut", "share_dictation_shortcut", -1},
    {LabsFeature::restore_shortcut_default, "restore-shortcut-default", "labs.restore_shortcut_default", -1},
    {LabsFeature::keep_on_clipboard, "keep-on-clipboard", "labs.keep_on_clipboard", 7},
    {LabsFeature::copy_only, "copy-only", "labs.copy_only", 8},
    {LabsFeature::spoken_formatting, "spoken-formatting", "labs.spoken_formatting", 9},
    {LabsFeature::filler_words, "filler-words", "labs.filler_words", 10},
    {LabsFeature::subtitle_export, "subtitle-export", "labs.subtitle_export", 11},
    {LabsFeature::second_dictation_shortcut, "second-dictation-shortcut", "labs.second_dictation_shortcut", -1},
    {LabsFeature::smart_spacing, "smart-spacing", "labs.smart_spacing", 12},
    {LabsFeature::spoken_symbols, "spoken-symbols", "labs.spoken_symbols", 13},
    {LabsFeature::sided_modifier_chords, "sided-modifier-chords", "labs.sided_modifier_chords", 14},
    {LabsFeature::tap_or_hold, "tap-or-hold", "labs.tap_or_hold", 15},
    {LabsFeature::special_keys, "special-keys", "labs.standalone_special_keys", -1},
    {LabsFeature::history_stats, "history-stats", "labs.history_stats", 18},
    {LabsFeature::recent_dictations, "recent-dictations", "labs.recent_dictations", 19},
    {LabsFeature::skip_pauses, "skip-pauses", "labs.skip_pauses", 16},
    {LabsFeature::stop_when_call_ends, "stop-when-call-ends", "labs.stop_when_call_ends", 20},
    {LabsFeature::section_key, "section-key", "labs.section_key_alone", -1},
    {LabsFeature::keep_recordings, "keep-recordings", "labs.keep_recordings", 21},
    {LabsFeature::settings_search, "settings-search", "labs.settings_search", -1},
    {LabsFeature::hide_menu_bar_icon, "hide-menu-bar-icon", "labs.hide_menu_bar_icon", 22},
    {LabsFeature::movable_meeting_capsules, "movable-meeting-capsules", "labs.movable_meeting_capsules", 23},
    {LabsFeature::gnome_clipboard_restore, "gnome-clipboard-restore", "labs.gnome_clipboard_restore", 25},
    {LabsFeature::meeting_notes_vocabulary, "meeting-notes-vocabulary", "labs.meeting_notes_vocabulary", 26},
    {LabsFeature::notch_indicator, "notch-indicator", "labs.notch_indicator", 27},
    {LabsFeature::meeting_finished_event, "meeting-finished-event", "labs.meeting_finished_event", 28},
    {LabsFeature::gnome_meeting_capsules, "gnome-meeting-capsules", "labs.gnome_meeting_capsules", 29},
    {LabsFeature::screenshots, "screenshots", "labs.screenshots", 30},
    {LabsFeature::follow_live_transcript, "follow-live-transcript", "labs.follow_live_transcript", -1},
    {LabsFeature::more_call_apps, "more-call-apps", "labs.more_call_apps", 24},
    {LabsFeature::annotate_replay, "annotate-replay", "labs.annotate_replay", 31},
};

// "/labs/copy_only" for "labs.copy_only": where the key's value sits in the settings JSON.
std::string pointer_of(std::string_view key) {
  std::string pointer = "/" + std::string(key);
  for (char& c : pointer) {
    if (c == '.') c = '/';
  }
  return pointer;
}

TEST(LabsFeatures, EachFeatureHasItsIdKeyAndBit) {
  static_assert(std::size(kFeatureRows) == FEATURE_COUNT);
  for (std::size_t i = 0; i < FEATURE_COUNT; ++i) {
    const auto& row = kFeatureRows[i];
    SCOPED_TRACE(row.id);
    ASSERT_EQ(static_cast<std::size_t>(row.feature), i);
    EXPECT_EQ(feature_id(row.feature), row.id);
    EXPECT_EQ(feature_setting_key(row.feature), row.key);
    EXPECT_EQ(LABS_SETTING_KEYS[i], row.key);
    EXPECT_EQ(feature_info(row.feature).mask_bit, row.bit);
    EXPECT_EQ(feature_info(row.feature).description.empty(), row.feature == LabsFeature::playground);
  }
}

// Setting a feature changes exactly the value its key names in the written settings, and that
// value alone sets the feature's mask bit.
TEST(LabsFeatures, ValuesAddressTheKeyAndTheSwitchSetsTheBit) {
  const auto base_json = AppSettings::default_().to_json_value();
  ASSERT_TRUE(base_json);
  for (const auto& row : kFeatureRows) {
    SCOPED_TRACE(row.id);
    AppSettings settings = AppSettings::default_();
    const bool was = feature_value(row.feature, settings);
    set_feature_value(row.feature, settings, !was);
    EXPECT_EQ(feature_value(row.feature, settings), !was);

    auto json = settings.to_json_value();
    ASSERT_TRUE(json);
    const auto pointer = base::json::Value::json_pointer(pointer_of(row.key));
    ASSERT_TRUE(json->contains(pointer));
    EXPECT_EQ(json->at(pointer), !was);
    auto expected = *base_json;
    expected[pointer] = !was;
    EXPECT_EQ(*json, expected) << "only the key's own value changes";

    AppSettings only = AppSettings::default_();
    set_feature_value(row.feature, only, true);
    const LabsMask mask = enabled_mask(only.labs, {}, /*development=*/true);
    EXPECT_EQ(mask, row.bit < 0 ? LabsMask{1} : (LabsMask{1} | (LabsMask{1} << row.bit)));
  }
}

LabsSettings all_on() {
  AppSettings settings;
  for (const auto& row : kFeatureRows) set_feature_value(row.feature, settings, true);
  return settings.labs;
}

LabsMask bits(std::initializer_list<int> list) {
  LabsMask mask = 0;
  for (int n : list) mask |= LabsMask{1} << n;
  return mask;
}

TEST(LabsMask, FollowsSwitchesAndPolicy) {
  const LabsMask all = bits({0, 2, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
                             28, 29, 30, 31});
  struct Case {
    const char* name;
    LabsSettings labs;
    policy::PolicyFlags flags;
    bool development;
    LabsMask expected;
  } cases[] = {
      {"all off", {}, {}, false, 1},
      {"all on", all_on(), {}, false, all},
      {"all on in a development build", all_on(), {}, true, all | bits({3})},
      {"DisableLabs empties it", all_on(), policy::DISABLE_LABS, true, 1},
      {"DisableLabs with DisableAnnotate", all_on(), policy::DISABLE_LABS | policy::DISABLE_ANNOTATE, false, 1},
      {"DisableAnnotate clears replay only", all_on(), policy::DISABLE_ANNOTATE, false, all & ~bits({31})},
      {"other policy flags change nothing", all_on(), policy::DISABLE_MEETINGS | policy::DISABLE_AGENT_PROCESSING,
       false, all},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(enabled_mask(c.labs, c.flags, c.development), c.expected);
  }
  LabsSettings groups_only;
  groups_only.groups["Typing"] = true;
  groups_only.language_detection = true;
  EXPECT_EQ(enabled_mask(groups_only, {}, true), 1U);
}

LabsMask counting_compute() {
  static int calls = 0;
  ++calls;
  return 1 | (LabsMask{1} << 8) | (static_cast<LabsMask>(calls) << 40);  // the call count shows in high bits
}

TEST(LabsMask, CellIsFilledOnceAndReplacedOnlyByAStore) {
  MaskCell cell;
  EXPECT_EQ(cell.peek(), 0U);
  const LabsMask first = cell.get(counting_compute);
  EXPECT_NE(first, 0U);
  EXPECT_EQ(cell.get(counting_compute), first) << "a filled cell is not computed again";
  cell.store(1);
  EXPECT_EQ(cell.get(counting_compute), 1U);
}

// Points the app data folder at a scratch folder for one test.
class DataFolder {
 public:
  DataFolder() {
    char pattern[] = "/tmp/labs_gate_XXXXXX";
    path_ = ::mkdtemp(pattern);
    if (const char* old = std::getenv("TAVRIN_APPLICATION_SUPPORT_DIR")) saved_ = old;
    ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", path_.c_str(), 1);
  }
  ~DataFolder() {
    if (saved_) {
      ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TAVRIN_APPLICATION_SUPPORT_DIR");
    }
    std::filesystem::remove_all(path_);
    LABS_MASK.store(0);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> saved_;
};

TEST(LabsGates, ComputeFromTheFileOnceThenFollowStores) {
  DataFolder folder;
  LABS_MASK.store(0);
  EXPECT_FALSE(copy_only_enabled());
  EXPECT_EQ(LABS_MASK.peek(), 1U) << "no settings file: computed, every feature off";

  // A file written now is not read again: the cell is filled.
  std::ofstream(folder.path() / "settings.json") << R"({"labs": {"copy_only": true}})";
  EXPECT_FALSE(copy_only_enabled());

  LabsSettings labs;
  labs.copy_only = true;
  store_enabled_mask(labs);
  EXPECT_TRUE(copy_only_enabled());
  EXPECT_FALSE(keep_on_clipboard_enabled());

  // An empty cell reads the file.
  LABS_MASK.store(0);
  std::ofstream(folder.path() / "settings.json") << R"({"labs": {"screenshots": true, "skip_pauses": true}})";
  EXPECT_TRUE(screenshots_enabled());
  EXPECT_FALSE(copy_only_enabled());
  EXPECT_TRUE(skip_pauses_enabled()) << "offered on Linux";
}

TEST(LabsGates, StartUpReportComputesOnlyWhenItIsWritten) {
  DataFolder folder;
  std::ofstream(folder.path() / "settings.json") << R"({"labs": {"live_chapters": true}})";
  LABS_MASK.store(0);
  {
    base::log::Capture quiet("warn");
    log_labs_state();
    EXPECT_EQ(LABS_MASK.peek(), 0U) << "nothing read while the event is off";
  }
  base::log::Capture capture("tavrin::labs=info");
  log_labs_state();
  const auto events = capture.find("labs");
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].target, "tavrin::labs");
  ASSERT_EQ(events[0].fields.size(), 3U);
  EXPECT_EQ(events[0].fields[0].key, "page");
  EXPECT_EQ(events[0].fields[1].key, "live_chapters");
  EXPECT_EQ(events[0].fields[1].value, "true");
  EXPECT_EQ(events[0].fields[2].key, "playground");
  EXPECT_EQ(events[0].fields[2].value, "false");
  EXPECT_TRUE(live_chapters_enabled()) << "the mask the report computed is kept";
}

TEST(LabsGates, EachGateReadsItsBit) {
  struct Gate {
    bool (*gate)();
    int bit;
  } gates[] = {
      {live_chapters_enabled, 2},       {playground_enabled, 3},         {mouse_shortcuts_enabled, 5},
      {keep_on_clipboard_enabled, 7},   {copy_only_enabled, 8},          {spoken_formatting_enabled, 9},
      {filler_words_enabled, 10},       {smart_spacing_enabled, 12},     {spoken_symbols_enabled, 13},
      {sided_modifier_chords_enabled, 14}, {tap_or_hold_enabled, 15},    {history_stats_enabled, 18},
      {recent_dictations_enabled, 19},  {stop_when_call_ends_enabled, 20}, {keep_recordings_enabled, 21},
      {hide_menu_bar_icon_enabled, 22}, {movable_meeting_capsules_enabled, 23}, {more_call_apps_enabled, 24},
      {notch_indicator_enabled, 27},    {meeting_finished_event_enabled, 28}, {screenshots_enabled, 30},
      {skip_pauses_enabled, 16},
  };
  for (const auto& g : gates) {
    SCOPED_TRACE(g.bit);
    LABS_MASK.store(1 | (LabsMask{1} << g.bit));
    EXPECT_TRUE(g.gate());
    LABS_MASK.store(~(LabsMask{1} << g.bit));
    EXPECT_FALSE(g.gate());
  }
  // Linux has no replay clip buffering, so the bit alone does not turn replay on.
  LABS_MASK.store(~LabsMask{0});
  EXPECT_FALSE(annotate_replay_enabled());
  LABS_MASK.store(0);
}

TEST(LabsFeatures, ParsingFollowsWhatTheBuildOffers) {
  struct Case {
    const char* name;
    const char* input;
    Offering offering;
    std::optional<LabsFeature> expected;
  } cases[] = {
      {"an everywhere feature", "copy-only", kMac, LabsFeature::copy_only},
      {"playground outside development builds", "playground", kLinux, std::nullopt},
      {"playground in a development build", "playground", {.development = true}, LabsFeature::playground},
      {"skip-pauses on macOS", "skip-pauses", kMac, std::nullopt},
      {"skip-pauses on Linux", "skip-pauses", kLinux, LabsFeature::skip_pauses},
      {"gnome-clipboard-restore on macOS", "gnome-clipboard-restore", kMac, std::nullopt},
      {"annotate-replay without replay", "annotate-replay", kMac, std::nullopt},
      {"annotate-replay with replay", "annotate-replay", {.macos = true, .replay = true}, LabsFeature::annotate_replay},
      {"capitals", "Live-Chapters", kMac, std::nullopt},
      {"trailing space", "copy-only ", kMac, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_feature(c.input, c.offering);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(*parsed, *c.expected);
    }
  }
}

TEST(LabsFeatures, LinuxLeavesOutWhatItHasNothingFor) {
  const Offering linux_desktop{.linux_ = true};
  for (auto feature : {LabsFeature::share_shortcut, LabsFeature::hide_menu_bar_icon}) {
    SCOPED_TRACE(feature_id(feature));
    EXPECT_TRUE(is_offered(feature, kLinux)) << "the other desktop systems have it";
    EXPECT_FALSE(is_offered(feature, linux_desktop));
    EXPECT_FALSE(parse_feature(feature_id(feature), linux_desktop));
  }
  EXPECT_TRUE(is_offered(LabsFeature::skip_pauses, linux_desktop));
  EXPECT_TRUE(is_offered(LabsFeature::terminal_paste, linux_desktop));
#ifdef __linux__
  EXPECT_TRUE(Offering::this_build().linux_);
#endif
}

TEST(LabsFeatures, UnknownNamesListTheOfferedIds) {
  const std::string mac_ids =
      "live-chapters, keyboard-language, mouse-shortcuts, pause-browser, restore-shortcut-default, "
      "keep-on-clipboard, copy-only, spoken-formatting, filler-words, subtitle-export, second-dictation-shortcut, "
      "smart-spacing, spoken-symbols, sided-modifier-chords, tap-or-hold, history-stats, recent-dictations, "
      "stop-when-call-ends, keep-recordings, settings-search, hide-menu-bar-icon, movable-meeting-capsules, "
      "meeting-notes-vocabulary, notch-indicator, meeting-finished-event, screenshots, follow-live-transcript, "
      "more-call-apps";
  auto mac = parse_feature("Live-Chapters", kMac);
  ASSERT_FALSE(mac);
  EXPECT_EQ(mac.error().message(), "unknown Labs feature Live-Chapters; this Tavrin has: " + mac_ids);
  auto replay = parse_feature("x", {.macos = true, .replay = true});
  ASSERT_FALSE(replay);
  EXPECT_EQ(replay.error().message(), "unknown Labs feature x; this Tavrin has: " + mac_ids + ", annotate-replay");
  auto linux_ids = parse_feature("x", kLinux);
  ASSERT_FALSE(linux_ids);
  EXPECT_NE(linux_ids.error().message().find("terminal-paste, keyboard-language"), std::string::npos);
  EXPECT_NE(linux_ids.error().message().find("gnome-meeting-capsules, screenshots"), std::string::npos);
}

TEST(LabsFeatures, OfferedNamesFollowTheOfferingInTheOrderAsked) {
  std::vector<std::size_t> all(FEATURE_COUNT);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  // The macOS offering hides the features of the other systems and the playground: the mask
  // 0x110A40045 over the feature numbers.
  const Offering mac_replay{.macos = true, .replay = true};
  const auto names = offered_feature_names(all, mac_replay);
  ASSERT_EQ(names.size(), 29U);
  EXPECT_EQ(names.front(), "live-chapters");
  EXPECT_EQ(names.back(), "annotate-replay");
  std::uint64_t hidden = 0;
  for (std::size_t i = 0; i < FEATURE_COUNT; ++i)
    if (std::find(names.begin(), names.end(), FEATURES[i].id) == names.end()) hidden |= std::uint64_t{1} << i;
  EXPECT_EQ(hidden, 0x110A40045U);

  EXPECT_EQ(offered_feature_names(all, kMac).back(), "more-call-apps");
  EXPECT_TRUE(offered_feature_names({}, mac_replay).empty());
  const std::vector<std::size_t> some{36, 1, 0, 99};
  EXPECT_EQ(offered_feature_names(some, mac_replay), (std::vector<std::string_view>{"annotate-replay", "live-chapters"}));
  // Linux without clip buffering: its own features in, the two it has nothing for out.
  const Offering linux_desktop{.linux_ = true};
  const auto on_linux = offered_feature_names(linux_desktop);
  EXPECT_EQ(on_linux.back(), "more-call-apps");
  EXPECT_EQ(std::count(on_linux.begin(), on_linux.end(), "share-shortcut"), 0);
  EXPECT_EQ(std::count(on_linux.begin(), on_linux.end(), "hide-menu-bar-icon"), 0);
  EXPECT_EQ(std::count(on_linux.begin(), on_linux.end(), "gnome-meeting-capsules"), 1);
}

TEST(LabsFeatures, CardsAreOrderedNewestFirstAndByNumberWithinADay) {
  std::vector<std::size_t> ids(FEATURE_COUNT);
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = i;
  std::ranges::stable_sort(ids, newest_first);
  EXPECT_EQ(ids[0], 35U);
  EXPECT_EQ(ids[1], 25U);
  EXPECT_EQ(std::vector<std::size_t>(ids.end() - 7, ids.end()), (std::vector<std::size_t>{6, 5, 4, 3, 2, 1, 0}));
  EXPECT_FALSE(newest_first(3, 3));
}

TEST(LabsFeatures, RetiredNamesAnswerWithTheirMessage) {
  struct Case {
    const char* name;
    const char* message;
  } cases[] = {
      {"live-text", "live-text was removed: Tavrin transcribes in the cloud and runs no speech model on this computer"},
      {"custom-models",
       "custom-models was removed: Tavrin transcribes in the cloud and runs no speech model on this computer"},
      {"meetings", "meetings graduated: Meetings is a core feature now (`tavrin settings set meetings.enabled on`)"},
      {"output-fixes",
       "output-fixes was removed with the Output page; General › Replace words fixes a word Tavrin mishears"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(retired_message(c.name), c.message);
    auto parsed = parse_feature(c.name, kLinux);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), c.message);
  }
  EXPECT_EQ(retired_message("copy-only"), std::nullopt);
}

TEST(LabsFeatures, Links) {
  EXPECT_EQ(feature_link("tavrin", LabsFeature::screenshots), "tavrin://labs/screenshots");
  EXPECT_EQ(feature_link("x-test", LabsFeature::live_chapters), "x-test://labs/live-chapters");
}

TEST(LabsSettings, ReadFromTheDataFolder) {
  char pattern[] = "/tmp/labs_test_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::filesystem::path dir = pattern;
  const char* old = std::getenv("TAVRIN_APPLICATION_SUPPORT_DIR");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("TAVRIN_APPLICATION_SUPPORT_DIR", dir.c_str(), 1);

  EXPECT_EQ(read_labs_from_settings(), LabsSettings{});  // no file
  std::ofstream(dir / "settings.json") << R"({"labs": {"notch_indicator": true}})";
  EXPECT_TRUE(read_labs_from_settings().notch_indicator);
  std::ofstream(dir / "settings.json") << R"({"labs": {"notch_indicator": tr)";
  EXPECT_EQ(read_labs_from_settings(), LabsSettings{});

  if (saved) {
    setenv("TAVRIN_APPLICATION_SUPPORT_DIR", saved->c_str(), 1);
  } else {
    unsetenv("TAVRIN_APPLICATION_SUPPORT_DIR");
  }
  std::filesystem::remove_all(dir);
}

// Every settings apply recomputes the cached mask under the policy it applies with.
TEST(LabsMask, FollowsEachApplyUnderItsPolicy) {
  support::UiLanguageGuard language;
  const LabsMask saved = LABS_MASK.peek();
  AppSettings settings;
  settings.labs.copy_only = true;
  app_settings::apply(settings, policy::DISABLE_LABS | policy::DISABLE_ANNOTATE);
  EXPECT_EQ(LABS_MASK.peek(), 1U);
  EXPECT_FALSE(copy_only_enabled());

  app_settings::apply(settings, {});
  EXPECT_EQ(LABS_MASK.peek(), enabled_mask(settings.labs, {}, development_build()));
  EXPECT_TRUE(copy_only_enabled());

  app_settings::apply(AppSettings{}, {});
  LABS_MASK.store(saved);
}

}  // namespace
}  // namespace tavrin::labs

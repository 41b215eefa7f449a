#include "app_settings/meetings.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "base/log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::app_settings::meetings {
namespace {

using P = MeetingPolicy;

TEST(MeetingProviderEdits, SetProviderChoice) {
  const std::vector<MeetingProviderChoice> two_zooms{{"zoom", "Zoom", P::ask},
                                                     {"meet", "Meet", P::ask},
                                                     {"zoom", "Zoom again", P::ask}};
  const struct {
    const char* name;
    std::vector<MeetingProviderChoice> before;
    MeetingProviderChoice choice;
    bool changed;
    std::vector<MeetingProviderChoice> after;
  } cases[] = {
      {"same policy again", {{"zoom", "Zoom", P::ask}}, {"zoom", "Zoom", P::ask}, false,
       {{"zoom", "Zoom", P::ask}}},
      {"new key appended at the end", {{"zoom", "Zoom", P::ask}}, {"teams", "Teams", P::never_offer},
       true, {{"zoom", "Zoom", P::ask}, {"teams", "Teams", P::never_offer}}},
      {"into an empty list", {}, {"zoom", "Zoom", P::always_record}, true,
       {{"zoom", "Zoom", P::always_record}}},
      {"existing key keeps its label", {{"zoom", "Zoom", P::ask}}, {"zoom", "Zoom Workplace", P::always_record},
       true, {{"zoom", "Zoom", P::always_record}}},
      {"keys compare byte for byte", {{"zoom", "Zoom", P::ask}}, {"Zoom", "Z", P::ask}, true,
       {{"zoom", "Zoom", P::ask}, {"Zoom", "Z", P::ask}}},
      {"only the first of two entries with one key", two_zooms, {"zoom", "", P::never_offer}, true,
       {{"zoom", "Zoom", P::never_offer}, {"meet", "Meet", P::ask}, {"zoom", "Zoom again", P::ask}}},
  };
  for (const auto& c : cases) {
    auto providers = c.before;
    EXPECT_EQ(set_provider_choice(providers, c.choice), c.changed) << c.name;
    EXPECT_EQ(providers, c.after) << c.name;
  }
}

// The settings store as the edits see it: "settings.json" reduced to its meetings section,
// loaded afresh and written back whole on every turn.
struct FakeStore {
  std::string file = "{}";
  int saves = 0;
  std::optional<std::string> load_error;
  std::optional<std::string> save_error;

  SettingsEditor editor() {
    return [this](const MeetingChange& change) -> std::expected<bool, EditFailure> {
      if (load_error) return std::unexpected(EditFailure{EditStage::load, base::Report(*load_error)});
      auto settings = base::json::read_text<MeetingSettings>(file);
      if (!settings) return std::unexpected(EditFailure{EditStage::load, settings.error()});
      if (!change(*settings)) return false;
      if (save_error) return std::unexpected(EditFailure{EditStage::save, base::Report(*save_error)});
      file = base::json::write_text(*settings).value();
      ++saves;
      return true;
    };
  }
  MeetingSettings loaded() const { return base::json::read_text<MeetingSettings>(file).value(); }
};

TEST(MeetingProviderEdits, SaveProviderChoice) {
  FakeStore store;
  store.file = R"({"live_transcript": true, "providers": [{"key": "zoom", "label": "Zoom", "policy": "ask"}]})";

  save_provider_choice(store.editor(), {"zoom", "Other label", P::ask});
  EXPECT_EQ(store.saves, 0);  // nothing changed, nothing written

  save_provider_choice(store.editor(), {"teams", "Microsoft Teams", P::always_record});
  save_provider_choice(store.editor(), {"zoom", "Zoom", P::never_offer});
  EXPECT_EQ(store.saves, 2);
  MeetingSettings expected;
  expected.live_transcript = true;
  expected.providers = {{"zoom", "Zoom", P::never_offer}, {"teams", "Microsoft Teams", P::always_record}};
  EXPECT_EQ(store.loaded(), expected);  // each save kept the other's change
}

TEST(MeetingProviderEdits, SaveIndicatorCorner) {
  FakeStore store;
  store.file = R"({"recording_indicator_corner": "bottom_left", "your_name": "Ann", "providers": [["k", "K"]]})";
  const MeetingSettings before = store.loaded();

  save_indicator_corner(store.editor(), MeetingIndicatorCorner::bottom_left);
  EXPECT_EQ(store.saves, 0);

  save_indicator_corner(store.editor(), MeetingIndicatorCorner::top_left);
  EXPECT_EQ(store.saves, 1);
  MeetingSettings expected = before;
  expected.recording_indicator_corner = MeetingIndicatorCorner::top_left;
  EXPECT_EQ(store.loaded(), expected);
}

TEST(MeetingProviderEdits, FailuresAreLoggedAndNothingIsWritten) {
  const struct {
    const char* name;
    bool load_fails;
    bool corner;
    const char* message;
  } cases[] = {
      {"provider, load", true, false, "could not load settings to save a meeting choice"},
      {"provider, save", false, false, "could not save a meeting provider choice"},
      {"corner, load", true, true, "could not load settings to save the capsule corner"},
      {"corner, save", false, true, "could not save the recording capsule's corner"},
  };
  for (const auto& c : cases) {
    base::log::Capture capture;
    FakeStore store;
    (c.load_fails ? store.load_error : store.save_error) = "the app data folder is unavailable";
    if (c.corner) {
      save_indicator_corner(store.editor(), MeetingIndicatorCorner::bottom_right);
    } else {
      save_provider_choice(store.editor(), {"zoom", "Zoom", P::ask});
    }
    EXPECT_EQ(store.saves, 0) << c.name;
    EXPECT_EQ(store.file, "{}") << c.name;
    auto events = capture.find(c.message);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].level, base::log::Level::warn) << c.name;
    EXPECT_EQ(events[0].target, "tavrin::app_settings::meetings") << c.name;
    EXPECT_EQ(events[0].field("error"), "the app data folder is unavailable") << c.name;
  }
}

// The capsules' saves as the app makes them: through the settings store on the app data folder's
// "settings.json", applied to the running process once saved.
class MeetingEditsOnDisk : public ::testing::Test {
 protected:
  support::TempDir dir;
  support::ScopedEnv data{"TAVRIN_APPLICATION_SUPPORT_DIR", dir.path().string()};
  std::filesystem::path file = dir.path() / "settings.json";

  void SetUp() override {
    support::write_file(file, R"({"language_detection": false, "sound_effect_volume": 0.3,
      "meetings": {"your_name": "Ann", "recording_indicator_corner": "bottom_left",
                   "providers": [{"key": "zoom", "label": "Zoom", "policy": "ask"}]}})");
  }
  ~MeetingEditsOnDisk() override { app_settings::apply(AppSettings{}, {}); }

  AppSettings stored() const { return persistence::read_settings(file, {}).value(); }
  // Tells a replaced file from the one written before.
  std::filesystem::file_time_type::rep written() const { return std::filesystem::last_write_time(file).time_since_epoch().count(); }
};

TEST_F(MeetingEditsOnDisk, EachSaveChangesOneValueAndKeepsTheRest) {
  const AppSettings before = stored();

  save_provider_choice({"teams", "Microsoft Teams", P::always_record});
  AppSettings expected = before;
  expected.meetings.providers.push_back({"teams", "Microsoft Teams", P::always_record});
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(settings_snapshot()->settings->meetings.providers, expected.meetings.providers);  // applied

  save_indicator_corner(MeetingIndicatorCorner::top_right);
  expected.meetings.recording_indicator_corner = MeetingIndicatorCorner::top_right;
  EXPECT_EQ(stored(), expected);  // the second save kept the first one's change
  EXPECT_EQ(published_values().recording_indicator_corner, MeetingIndicatorCorner::top_right);

  // The same values again write nothing.
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  const auto last = written();
  save_provider_choice({"teams", "Teams", P::always_record});
  save_indicator_corner(MeetingIndicatorCorner::top_right);
  EXPECT_EQ(written(), last);
  EXPECT_EQ(stored(), expected);
}

TEST_F(MeetingEditsOnDisk, AFolderThatCannotBeWrittenIsLoggedAsTheSaveFailing) {
  base::log::Capture capture;
  const auto published = settings_snapshot();
  // Below a plain file the store reads the defaults (and says so), and the save cannot make
  // the folder.
  data.set((file / "tavrin").string());
  save_provider_choice({"teams", "Teams", P::always_record});
  save_indicator_corner(MeetingIndicatorCorner::bottom_left);  // not the default
  EXPECT_EQ(capture.find("could not save a meeting provider choice").size(), 1u);
  EXPECT_EQ(capture.find("could not save the recording capsule's corner").size(), 1u);
  EXPECT_TRUE(capture.find("could not load settings to save a meeting choice").empty());
  EXPECT_EQ(settings_snapshot(), published);  // nothing was applied
  data.set(dir.path().string());
  EXPECT_EQ(stored().meetings.providers.size(), 1u);
  EXPECT_EQ(stored().meetings.recording_indicator_corner, MeetingIndicatorCorner::bottom_left);
}

TEST(MeetingProviderEdits, InMemoryUpdateAlwaysReportsAChange) {
  std::vector<MeetingProviderChoice> providers{{"zoom", "Zoom", P::ask}};
  ProviderChoiceUpdate same{{"zoom", "Zoom", P::ask}};
  EXPECT_TRUE(std::move(same).run(providers));
  ProviderChoiceUpdate other{{"zoom", "Z", P::always_record}};
  EXPECT_TRUE(std::move(other).run(providers));
  EXPECT_EQ(providers, (std::vector<MeetingProviderChoice>{{"zoom", "Zoom", P::always_record}}));
}

}  // namespace
}  // namespace tavrin::app_settings::meetings

#include "control/cli/labs.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app_settings/apply.hpp"
#include "app_settings/settings.hpp"
#include "control/settings/commands.hpp"
#include "desktop/i18n.hpp"
#include "support/temp_dir.hpp"
#include "support/ui_language.hpp"

namespace tavrin::control::cli {
namespace {

namespace fs = std::filesystem;

// A settings folder and the environment of the subcommand over it, with a scripted running app.
class LabsCommandTest : public ::testing::Test {
 protected:
  LabsCommandTest() {
    char pattern[] = "/tmp/labs_command_XXXXXX";
    folder_ = ::mkdtemp(pattern);
    environment_.settings = folder_ / "settings.json";
    environment_.offering = {.macos = false, .development = false, .replay = false};
    environment_.set_in_running_app = [this](std::string_view key, std::string_view value) {
      sent_.push_back(std::string(key) + "=" + std::string(value));
      return answer_;
    };
  }
  ~LabsCommandTest() override {
    fs::remove_all(folder_);
    labs::LABS_MASK.store(0);
  }

  void write_settings(const std::string& text) { std::ofstream(environment_.settings) << text; }
  std::string settings_text() const { return support::read_file(environment_.settings); }

  base::Result<std::string> run(std::optional<LabsCommand> command) { return run_labs({std::move(command)}, environment_); }

  // Turning a feature on without the app applies the settings, which sets the interface language.
  support::UiLanguageGuard language_;
  fs::path folder_;
  LabsEnvironment environment_;
  labs::RunningAppAnswer answer_ = labs::NotRunning{};
  std::vector<std::string> sent_;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(LabsCommandTest, ListShowsOfferedFeaturesInNumberOrder) {
  write_settings(R"({"labs": {"copy_only": true}, "paste_with_shift": true})");
  auto listed = run(std::nullopt);
  ASSERT_TRUE(listed) << listed.error().alternate();
  EXPECT_EQ(run(labs_command::List{}).value(), *listed);
  const auto lines = lines_of(*listed);
  ASSERT_EQ(lines.size(), 35U) << "neither the playground nor replay on this system";
  // Ids are padded to the longest listed id, "second-dictation-shortcut".
  EXPECT_EQ(lines[0],
            "live-chapters              off      everyone  Break meeting transcripts into chapters while recording "
            "(tavrin settings labs.live_chapters)");
  EXPECT_EQ(lines[1],
            "terminal-paste             on       everyone  Paste with Ctrl+Shift+V, for apps that ignore Ctrl+V "
            "(tavrin settings paste_with_shift)");
  EXPECT_EQ(lines[8].substr(0, 46), "copy-only                  on       everyone  ");
  EXPECT_EQ(lines.back().substr(0, 14), "more-call-apps");
  EXPECT_EQ(listed->back(), '\n');
}

// The list on Linux, replay included, names the Linux desktop's places and keys in every
// language: no menu bar, Finder, macOS or Command-key glyph, and no English left in the
// translated descriptions.
TEST_F(LabsCommandTest, TheLinuxListNamesNoMacThingInAnyLanguage) {
  environment_.offering.replay = true;
  environment_.offering.linux_ = true;
  std::vector<std::string> english;
  for (const auto language :
       {desktop::i18n::UiLanguage::english, desktop::i18n::UiLanguage::estonian, desktop::i18n::UiLanguage::russian}) {
    desktop::i18n::UI_LANGUAGE.store(language);
    auto listed = run(std::nullopt);
    ASSERT_TRUE(listed) << listed.error().alternate();
    for (const char* mac : {"menu bar", "Finder", "Spotlight", "macOS", "⌘", "⌥", "Dock", "menüüriba", "строке меню", "строки меню"}) {
      EXPECT_EQ(listed->find(mac), std::string::npos) << mac << "\n" << *listed;
    }
    const auto lines = lines_of(*listed);
    if (language == desktop::i18n::UiLanguage::english) {
      english = lines;
      EXPECT_NE(listed->find("annotate-replay"), std::string::npos);
      continue;
    }
    ASSERT_EQ(lines.size(), english.size());
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i], english[i]) << "untranslated: " << lines[i];
  }
}

// `tavrin labs` and `tavrin settings set` answer from one table of what this system offers:
// every feature the list shows but the playground can be switched through its settings key, and a
// feature the list leaves out is refused there, a Labs key "this OS doesn't have" among them.
TEST_F(LabsCommandTest, TheListAndSettingsSetAgreeOnThisSystem) {
  environment_.offering = labs::Offering::this_build();
  const auto listed = run(labs_command::List{});
  ASSERT_TRUE(listed) << listed.error().alternate();
  std::set<std::string> listed_keys;
  for (const auto& line : lines_of(*listed)) {
    constexpr std::string_view kOpen = "(tavrin settings ";
    const auto open = line.rfind(kOpen);
    ASSERT_NE(open, std::string::npos) << line;
    listed_keys.insert(line.substr(open + kOpen.size(), line.size() - open - kOpen.size() - 1));
  }
  settings::SettingsPlace place{environment_.settings, {}, environment_.offering, nullptr, nullptr};
  for (std::size_t i = 0; i < labs::FEATURE_COUNT; ++i) {
    const std::string key(labs::feature_setting_key(static_cast<labs::LabsFeature>(i)));
    SCOPED_TRACE(key);
    const bool offered = listed_keys.contains(key);
    const auto reply = settings::settings_set(place, key, "true");
    const auto* refused = std::get_if<payload::Error>(&reply.payload);
    if (i == 0) {
      // The playground's key is refused in every build; a development build lists the feature,
      // and `tavrin labs on playground` switches it there.
      ASSERT_NE(refused, nullptr);
      EXPECT_EQ(refused->message, "`labs.playground` belongs to a Labs feature that only dev builds have");
      EXPECT_EQ(offered, labs::development_build());
    } else if (offered) {
      EXPECT_EQ(refused, nullptr) << refused->message;
    } else {
      ASSERT_NE(refused, nullptr) << "left out of the list, yet settings set takes it";
      EXPECT_EQ(refused->code, "unsupported") << refused->message;
    }
    if (refused != nullptr && refused->message.ends_with("belongs to a Labs feature this OS doesn't have")) {
      EXPECT_FALSE(offered);
    }
  }
  app_settings::apply(app_settings::AppSettings{}, {});
}

TEST_F(LabsCommandTest, ListMarksManagedFeatures) {
  write_settings(R"({"labs": {"annotate_replay": true, "copy_only": true}})");
  environment_.offering = {.macos = true, .development = false, .replay = true};
  environment_.flags = policy::DISABLE_ANNOTATE;
  const auto lines = lines_of(run(std::nullopt).value());
  ASSERT_EQ(lines.size(), 29U);
  EXPECT_EQ(lines.back().substr(0, 46), "annotate-replay            managed  everyone  ");
  EXPECT_EQ(lines[6].substr(0, 46), "copy-only                  on       everyone  ");

  environment_.flags = policy::DISABLE_LABS;
  for (const auto& line : lines_of(run(std::nullopt).value())) {
    EXPECT_EQ(line.substr(27, 9), "managed  ") << line;
  }
}

TEST_F(LabsCommandTest, TurningOnWithoutTheAppChangesTheFile) {
  write_settings(R"({"labs": {"screenshots": true}})");
  auto turned = run(labs_command::On{"copy-only"});
  ASSERT_TRUE(turned) << turned.error().alternate();
  EXPECT_EQ(*turned, "Turned copy-only on.\n");
  EXPECT_EQ(sent_, std::vector<std::string>{"labs.copy_only=true"});
  auto saved = app_settings::AppSettings::from_json(settings_text());
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->labs.copy_only);
  EXPECT_TRUE(saved->labs.screenshots) << "other settings are kept";

  EXPECT_EQ(run(labs_command::Off{"keyboard-language"}).value(),
            saved->keyboard_language.enabled ? "Turned keyboard-language off.\n" : "keyboard-language is already off.\n");
}

TEST_F(LabsCommandTest, AlreadySetLeavesTheFileAlone) {
  EXPECT_EQ(run(labs_command::Off{"copy-only"}).value(), "copy-only is already off.\n");
  EXPECT_FALSE(fs::exists(environment_.settings)) << "nothing was written";
}

TEST_F(LabsCommandTest, TheRunningAppIsAskedFirst) {
  answer_ = base::Result<void>{};
  EXPECT_EQ(run(labs_command::Off{"smart-spacing"}).value(), "Turned smart-spacing off.\n");
  EXPECT_EQ(sent_, std::vector<std::string>{"labs.smart_spacing=false"});
  EXPECT_FALSE(fs::exists(environment_.settings)) << "the running app owns the change";

  answer_ = base::Result<void>(std::unexpected(base::Report("could not reach the app").caused_by("refused")));
  auto failed = run(labs_command::On{"smart-spacing"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().alternate(), "could not reach the app: refused");
}

TEST_F(LabsCommandTest, Failures) {
  const std::string stored = R"({"labs": {"smart_spacing": true}})";
  write_settings(stored);
  const auto written = fs::last_write_time(environment_.settings);
  struct Case {
    const char* name;
    LabsCommand command;
    policy::PolicyFlags flags;
    labs::Offering offering;
    const char* error;
  } cases[] = {
      {"DisableLabs", labs_command::On{"copy-only"}, policy::DISABLE_LABS, {}, "Labs features are managed by your organization"},
      {"DisableAnnotate", labs_command::On{"annotate-replay"}, policy::DISABLE_ANNOTATE, {.replay = true},
       "Annotate is managed by your organization"},
      {"both, for replay", labs_command::Off{"annotate-replay"}, policy::DISABLE_ANNOTATE | policy::DISABLE_LABS,
       {.replay = true}, "Annotate is managed by your organization"},
      {"replay not offered", labs_command::On{"annotate-replay"}, {}, {},
       "unknown Labs feature annotate-replay; this Tavrin has: live-chapters, terminal-paste"},
      {"capitals", labs_command::Link{"Copy-Only"}, {}, {}, "unknown Labs feature Copy-Only; this Tavrin has: "},
      {"retired link", labs_command::Link{"meetings"}, {}, {},
       "meetings graduated: Meetings is a core feature now (`tavrin settings set meetings.enabled on`)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    environment_.flags = c.flags;
    environment_.offering = c.offering;
    auto outcome = run(c.command);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().alternate().rfind(c.error, 0), 0U) << outcome.error().alternate();
  }
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(settings_text(), stored);
  EXPECT_EQ(fs::last_write_time(environment_.settings), written);
}

TEST_F(LabsCommandTest, RetiredNamesAndLinks) {
  EXPECT_EQ(run(labs_command::On{"meetings"}).value(),
            "meetings graduated: Meetings is a core feature now (`tavrin settings set meetings.enabled on`)\n");
  EXPECT_TRUE(sent_.empty());
  EXPECT_FALSE(fs::exists(environment_.settings));
  EXPECT_EQ(run(labs_command::Link{"screenshots"}).value(), "tavrin://labs/screenshots\n");
  EXPECT_EQ(run(labs_command::Link{"gnome-meeting-capsules"}).value(), "tavrin://labs/gnome-meeting-capsules\n");
}

TEST_F(LabsCommandTest, ASettingsFolderThatCannotBeWrittenFails) {
  environment_.settings = folder_ / "file" / "settings.json";
  std::ofstream(folder_ / "file") << "not a folder";
  auto outcome = run(labs_command::On{"copy-only"});
  ASSERT_FALSE(outcome);
}

TEST(LabsSubcommand, PrintsAndReturnsItsExitCode) {
  char pattern[] = "/tmp/labs_exit_XXXXXX";
  const fs::path folder = ::mkdtemp(pattern);
  const char* old = std::getenv("TAVRIN_APPLICATION_SUPPORT_DIR");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", folder.c_str(), 1);

  ::testing::internal::CaptureStdout();
  EXPECT_EQ(labs_subcommand({labs_command::Link{"copy-only"}}, {}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "tavrin://labs/copy-only\n");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(labs_subcommand({labs_command::Link{"nope"}}, {}), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("tavrin: unknown Labs feature nope; this Tavrin has: ", 0), 0U);

  if (saved) {
    ::setenv("TAVRIN_APPLICATION_SUPPORT_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("TAVRIN_APPLICATION_SUPPORT_DIR");
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tavrin::control::cli

#include "app_settings/meetings_folder.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::app_settings {
namespace {

namespace fs = std::filesystem;

// The Documents folder is the user's XDG one, as `xdg-user-dir DOCUMENTS` finds it, and
// ~/Documents otherwise, whether or not that folder exists yet.
TEST(MeetingsFolder, DefaultFollowsTheUserDirectories) {
  struct Row {
    const char* name;
    std::optional<std::string> user_dirs;  // the text of user-dirs.dirs, none: no file
    std::string environment;               // XDG_DOCUMENTS_DIR
    std::string expected;                  // below the home folder, or absolute
  };
  const Row rows[] = {
      {"translated documents folder", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "", "Dokumente/Tavrin Meetings"},
      {"file before the environment", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "/elsewhere", "Papers/Tavrin Meetings"},
      {"environment when the file has no line", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "/srv/docs",
       "/srv/docs/Tavrin Meetings"},
      {"no file, no variable, no Documents folder", std::nullopt, "", "Documents/Tavrin Meetings"},
      {"switched off: the home folder itself", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "", "Documents/Tavrin Meetings"},
  };
  for (const Row& row : rows) {
    support::TempDir temp;
    const fs::path home = temp / "home";
    fs::create_directories(home / ".config");
    if (row.user_dirs) std::ofstream(home / ".config" / "user-dirs.dirs") << *row.user_dirs;
    support::ScopedEnv home_env("HOME", home.string());
    support::ScopedEnv config_env("XDG_CONFIG_HOME", "");
    support::ScopedEnv documents_env("XDG_DOCUMENTS_DIR", row.environment);
    const fs::path expected = row.expected.starts_with('/') ? fs::path(row.expected) : home / row.expected;
    EXPECT_EQ(default_meetings_dir(), expected) << row.name;
  }
}

TEST(MeetingsFolder, ConfigHomeHoldsTheUserDirectories) {
  support::TempDir temp;
  fs::create_directories(temp / "config");
  std::ofstream(temp / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"/data/docs\"\n";
  support::ScopedEnv home_env("HOME", (temp / "home").string());
  support::ScopedEnv config_env("XDG_CONFIG_HOME", (temp / "config").string());
  support::ScopedEnv documents_env("XDG_DOCUMENTS_DIR", "");
  EXPECT_EQ(default_meetings_dir(), fs::path("/data/docs/Tavrin Meetings"));
}

}  // namespace
}  // namespace tavrin::app_settings

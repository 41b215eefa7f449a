#include "system_setup/url_scheme.hpp"

#include <gtest/gtest.h>

#include "durable/durable.hpp"
#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::system_setup::url_scheme {
namespace {

namespace fs = std::filesystem;

TEST(UrlScheme, TheEntryStartsTheInstalledAppWithTheLink) {
  EXPECT_EQ(desktop_entry("/opt/My Apps/tavrin/bin/tavrin"),
            "[Desktop Entry]\nType=Application\nName=Tavrin\nComment=Dictation and meeting transcripts\n"
            "Exec=\"/opt/My Apps/tavrin/bin/tavrin\" app %u\nTerminal=false\nNoDisplay=true\n"
            "MimeType=x-scheme-handler/tavrin;\n");
  support::TempDir home;
  support::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
  EXPECT_EQ(entry_path(), home / "data" / "applications" / "tavrin.desktop");
}

// The registration as the desktop reads it: the real xdg-mime of the system, in scratch XDG
// folders, names the entry as the scheme's default.
TEST(UrlScheme, RegisteringMakesTheEntryTheSchemesDefault) {
  support::TempDir home;
  support::ScopedEnv data("XDG_DATA_HOME", (home / "data").string());
  support::ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
  support::ScopedEnv home_env("HOME", home.path().string());
  const auto entry = entry_path().value();
  ASSERT_TRUE(register_scheme(entry, "/opt/tavrin/bin/tavrin")) << "xdg-mime is installed by scripts/setup";
  EXPECT_EQ(durable::read_file(entry).value(), desktop_entry("/opt/tavrin/bin/tavrin"));
  support::Launch query_launch;
  query_launch.program = "/usr/bin/xdg-mime";
  query_launch.args = {"query", "default", "x-scheme-handler/tavrin"};
  const auto query = support::run(query_launch);
  EXPECT_EQ(query.out, "tavrin.desktop\n") << query.err;
  // A second start finds the same entry and leaves it as it is.
  EXPECT_TRUE(register_scheme(entry, "/opt/tavrin/bin/tavrin"));
}

}  // namespace
}  // namespace tavrin::system_setup::url_scheme

#include "platform/desktop_entries.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace platform::desktop_entries {
namespace {

TEST(DesktopEntries, AnApplicationsEntryGivesItsNameAndWindowClass) {
  struct Row {
    const char* what;
    const char* text;
    std::optional<std::string> name;
    std::optional<std::string> window_class;
  };
  const Row rows[] = {
      {"a plain entry", "[Desktop Entry]\nType=Application\nName=Text Editor\nExec=gedit\n", "Text Editor", std::nullopt},
      {"with its window class", "[Desktop Entry]\nName = Firefox \nType=Application\nStartupWMClass=firefox-esr\n", "Firefox",
       "firefox-esr"},
      {"a localized name is not the name", "[Desktop Entry]\nType=Application\nName[et]=Tekst\nName=Text\n", "Text", std::nullopt},
      {"keys of another group", "[Desktop Action new]\nName=New Window\n[Desktop Entry]\nType=Application\nName=Files\n", "Files",
       std::nullopt},
      {"out of menus still names it", "[Desktop Entry]\nType=Application\nName=Tavrin\nNoDisplay=true\n", "Tavrin", std::nullopt},
      {"a deleted entry", "[Desktop Entry]\nType=Application\nName=Old\nHidden=true\n", std::nullopt, std::nullopt},
      {"a link is no application", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.com\n", std::nullopt, std::nullopt},
      {"no name", "[Desktop Entry]\nType=Application\n", std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto entry = parse_entry(row.text);
    ASSERT_EQ(entry.has_value(), row.name.has_value());
    if (!entry) continue;
    EXPECT_EQ(entry->name, *row.name);
    EXPECT_EQ(entry->window_class, row.window_class);
  }
}

// A window's class finds the entry that names it, before one merely named after it; the user's
// folder comes first; a class without an entry has no name.
TEST(DesktopEntries, TheWindowClassFindsItsApplicationsName) {
  support::TempDir folder;
  const auto user = folder / "home" / "applications";
  const auto system = folder / "system" / "applications";
  std::filesystem::create_directories(user);
  std::filesystem::create_directories(system);
  support::write_file(user / "tavrin.desktop", "[Desktop Entry]\nType=Application\nName=Tavrin\nNoDisplay=true\n");
  support::write_file(system / "gtkpy.desktop", "[Desktop Entry]\nType=Application\nName=Notes Demo\nStartupWMClass=Gtk.py\n");
  support::write_file(system / "gtk.py.desktop", "[Desktop Entry]\nType=Application\nName=Not This One\n");
  support::ScopedEnv data_home("XDG_DATA_HOME", (folder / "home").string());
  support::ScopedEnv data_dirs("XDG_DATA_DIRS", (folder / "system").string());
  EXPECT_EQ(application_name("tavrin"), "Tavrin") << "the entry's file is named after the class";
  EXPECT_EQ(application_name("gtk.py"), "Notes Demo") << "StartupWMClass wins, without regard to case";
  EXPECT_EQ(application_name("no-such-app"), std::nullopt);
  EXPECT_EQ(application_name(""), std::nullopt);
}

}  // namespace
}  // namespace platform::desktop_entries

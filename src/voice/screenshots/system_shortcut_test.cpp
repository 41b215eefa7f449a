#include "screenshots/system_shortcut.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"

namespace tavrin::screenshots::system_shortcut {
namespace {

namespace side = suppression::hotkey::side;

ChordMatcher key_chord(std::uint16_t key, bool shift, bool command, bool option = false, bool control = false) {
  ChordMatcher chord;
  chord.kind = 1;
  chord.key = key;
  if (shift) chord.shift = side::either;
  if (command) chord.command = side::left;
  if (option) chord.option = side::right;
  if (control) chord.control = side::either;
  return chord;
}

TEST(SystemShortcut, TheMacTableCollidesByKeyAndExactModifiers) {
  const ChordMatcher shift_command_3 = key_chord(20, true, true);
  EXPECT_TRUE(collides_with_symbolic(shift_command_3, std::nullopt)) << "the defaults: hotkey 28";
  std::map<int, SymbolicHotkey> only_29{{28, {false, std::nullopt}}, {29, {true, std::nullopt}}};
  EXPECT_FALSE(collides_with_symbolic(shift_command_3, only_29)) << "29 wants control too";
  EXPECT_TRUE(collides_with_symbolic(key_chord(20, true, true, false, true), only_29));
  EXPECT_FALSE(collides_with_symbolic(key_chord(23, true, true, true), std::nullopt)) << "184 has no option";
  // An entry's own parameters replace the default; bits outside the modifiers do not count.
  std::map<int, SymbolicHotkey> moved{{28, {true, SystemKey{0, 0x120000 | 0x800000}}}};
  EXPECT_TRUE(collides_with_symbolic(key_chord(0, true, true), moved));
  EXPECT_FALSE(collides_with_symbolic(shift_command_3, moved));
  ChordMatcher modifiers_only = shift_command_3;
  modifiers_only.kind = 0;
  EXPECT_FALSE(collides_with_symbolic(modifiers_only, std::nullopt));
}

TEST(SystemShortcut, GnomeAcceleratorsCollideUnlessTheirListIsEmpty) {
  struct Row {
    const char* accelerator;
    std::optional<SystemKey> key;
  };
  for (const Row& row : {Row{"Print", SystemKey{105, 0}}, Row{"<Shift>Print", SystemKey{105, 0x20000}},
                         Row{"<Primary><Alt>Print", SystemKey{105, 0xC0000}}, Row{"<Super><Shift>a", SystemKey{0, 0x120000}},
                         Row{"<Hyper>Print", std::nullopt}, Row{"<Shift>", std::nullopt}, Row{"<Shift", std::nullopt},
                         Row{"NoSuchKey", std::nullopt}}) {
    EXPECT_EQ(parse_accelerator(row.accelerator), row.key) << row.accelerator;
  }
  const ChordMatcher print = key_chord(105, false, false);
  const ChordMatcher shift_print = key_chord(105, true, false);
  const Accelerators gnome{{{"Print"}, {"<Alt>Print"}, {"<Shift>Print"}, {"<Ctrl><Shift><Alt>R"}}};
  EXPECT_TRUE(collides_with_accelerators(print, gnome));
  EXPECT_TRUE(collides_with_accelerators(shift_print, gnome));
  const Accelerators print_off{{{}, {"<Alt>Print"}, {}, {}}};
  EXPECT_FALSE(collides_with_accelerators(print, print_off)) << "an empty list is a shortcut turned off";
  const Accelerators shift_only{{{"<Shift>Print"}}};
  EXPECT_FALSE(collides_with_accelerators(print, shift_only));
  EXPECT_TRUE(collides_with_accelerators(shift_print, shift_only));
  EXPECT_FALSE(collides_with_accelerators(print, std::nullopt)) << "without GNOME's schema nothing collides";
}

TEST(SystemShortcut, TheSameChordIsReadOnceWithinTwoSecondsAndAChangedOneAtOnce) {
  ConflictCache cache;
  int reads = 0;
  const auto compare = [&](const ChordMatcher&) {
    ++reads;
    return true;
  };
  const auto start = ConflictCache::Clock::time_point{} + std::chrono::hours(1);
  const ChordMatcher chord = key_chord(105, false, false);
  EXPECT_TRUE(cache.check(chord, start, compare));
  EXPECT_TRUE(cache.check(chord, start + std::chrono::milliseconds(1999), compare));
  EXPECT_EQ(reads, 1);
  EXPECT_TRUE(cache.check(chord, start + std::chrono::seconds(2), compare));
  EXPECT_EQ(reads, 2);
  EXPECT_TRUE(cache.check(key_chord(105, true, false), start + std::chrono::seconds(2), compare));
  EXPECT_EQ(reads, 3) << "a changed chord is read at once";
  EXPECT_FALSE(cache.check(std::nullopt, start + std::chrono::seconds(2), compare)) << "no chord collides with nothing";
  EXPECT_EQ(reads, 3);
}

TEST(SystemShortcut, WithoutGnomesSchemaNothingCollides) {
  // A schema folder of its own with no schemas in it stands for a desktop without GNOME Shell.
  support::TempDir schemas;
  support::ScopedEnv dir("GSETTINGS_SCHEMA_DIR", schemas.path().string());
  support::ScopedEnv data("XDG_DATA_DIRS", schemas.path().string());
  EXPECT_FALSE(system_hotkey_conflict(key_chord(105, false, false)));
}

// GNOME Shell's schema, compiled into a folder of the test's own: its defaults are GNOME's.
constexpr const char* kShellSchema = R"(<schemalist>
  <schema id="org.gnome.shell.keybindings" path="/org/gnome/shell/keybindings/">
    <key name="show-screenshot-ui" type="as"><default>['Print']</default></key>
    <key name="screenshot" type="as"><default>['&lt;Shift&gt;Print']</default></key>
    <key name="screenshot-window" type="as"><default>['&lt;Alt&gt;Print']</default></key>
    <key name="show-screen-recording-ui" type="as"><default>['&lt;Ctrl&gt;&lt;Shift&gt;&lt;Alt&gt;R']</default></key>
  </schema>
</schemalist>
)";

// GIO reads its schemas once per process: the check runs in a process of its own.
TEST(SystemShortcutDeathTest, GnomeShellsOwnScreenshotKeysAreReadThroughGSettings) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  support::TempDir schemas;
  std::ofstream(schemas.path() / "org.gnome.shell.keybindings.gschema.xml") << kShellSchema;
  ASSERT_EQ(x11test::run({"glib-compile-schemas", schemas.path().string()}), 0);
  const std::string folder = schemas.path().string();
  EXPECT_EXIT(
      {
        setenv("GSETTINGS_SCHEMA_DIR", folder.c_str(), 1);
        setenv("GSETTINGS_BACKEND", "memory", 1);
        const bool print = system_hotkey_conflict(key_chord(105, false, false));
        const bool shift_print = system_hotkey_conflict(key_chord(105, true, false));
        const bool command_print = system_hotkey_conflict(key_chord(105, false, true));
        std::exit(print && shift_print && !command_print ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tavrin::screenshots::system_shortcut

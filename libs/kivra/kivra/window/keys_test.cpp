#include "kivra/window/keys.hpp"

#include <gtest/gtest.h>

namespace kivra::window::keys {
namespace {

using K = edit::keys::Key::Kind;
using L = LogicalKey::Kind;

TEST(KeyMapping, MapsNamedAndCharacterKeysWithTheirFlags) {
  struct Case {
    const char* what;
    LogicalKey key;
    Modifiers mods;
    std::optional<edit::keys::Key> want;
  };
  const auto key = [](K kind, std::string text = {}, char32_t c = 0, std::uint8_t number = 0) {
    edit::keys::Key k;
    k.kind = kind;
    k.text = std::move(text);
    k.character = c;
    k.number = number;
    return k;
  };
  const auto text = [&](std::string s) { return key(K::text, std::move(s)); };
  const std::vector<Case> cases{
      {"command shift A", {L::character, "A"}, {.shift = true, .command = true}, key(K::command, {}, U'a')},
      {"option å", {L::character, "å"}, {.option = true}, text("å")},
      {"F13", {L::named, "F13"}, {}, key(K::function, {}, 0, 13)},
      {"F24", {L::named, "F24"}, {}, key(K::function, {}, 0, 24)},
      {"F25", {L::named, "F25"}, {}, std::nullopt},
      {"F0", {L::named, "F0"}, {}, std::nullopt},
      {"space with command", {L::named, "Space"}, {.command = true}, text(" ")},
      {"two scalars", {L::character, "e\xcc\x81"}, {}, text("e\xcc\x81")},
      {"shift alone", {L::named, "Shift"}, {.shift = true}, std::nullopt},
      {"dead key", {L::unidentified, ""}, {}, std::nullopt},
      {"empty with command", {L::character, ""}, {.command = true}, std::nullopt},
      {"empty text", {L::character, ""}, {}, text("")},
      {"enter", {L::named, "Enter"}, {}, key(K::enter)},
      {"arrow", {L::named, "ArrowLeft"}, {}, key(K::left)},
  };
  for (const auto& c : cases) {
    const auto got = map_key(c.key, c.mods);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->value, *c.want) << c.what;
    EXPECT_EQ(got->shift, c.mods.shift) << c.what;
    EXPECT_EQ(got->command, c.mods.command) << c.what;
    EXPECT_EQ(got->option, c.mods.option) << c.what;
    EXPECT_EQ(got->control, c.mods.control) << c.what;
    EXPECT_EQ(got->primary, c.mods.command) << c.what;
  }
}

TEST(KeyMapping, TheBaseIsSpaceOrTheOneScalarOfACharacterKey) {
  EXPECT_EQ(key_base({L::named, "Space"}), U' ');
  EXPECT_EQ(key_base({L::named, "Enter"}), std::nullopt);
  EXPECT_EQ(key_base({L::character, "a"}), U'a');
  EXPECT_EQ(key_base({L::character, "\xc3\xa5"}), U'\u00e5');
  EXPECT_EQ(key_base({L::character, "e\xcc\x81"}), std::nullopt);
  EXPECT_EQ(key_base({L::character, ""}), std::nullopt);
  EXPECT_EQ(key_base({L::unidentified, ""}), std::nullopt);
}

}  // namespace
}  // namespace kivra::window::keys

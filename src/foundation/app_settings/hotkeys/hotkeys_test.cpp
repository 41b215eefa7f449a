#include "app_settings/hotkeys/hotkeys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tavrin::app_settings::hotkeys {
namespace {

namespace json = base::json;
using S = ModifierSide;

Hotkey make(HotkeyModifiers m, std::optional<HotkeyKey> key = std::nullopt) { return {m, key}; }
HotkeyModifiers mods(std::optional<S> control, std::optional<S> option, std::optional<S> shift,
                     std::optional<S> command, bool fn = false) {
  return {fn, control, option, shift, command};
}
const HotkeyKey kV{9, "V"};

std::string chord_text(const Hotkey& h) { return json::write_text(h, json::Style::compact).value(); }

TEST(StoredShortcut, ReadsEveryStoredForm) {
  const struct {
    const char* name;
    const char* json;
    std::optional<Hotkey> want;  // none: fails with `error`
    const char* error = "";
  } cases[] = {
      {"empty chord", R"({"keys": []})", make({})},
      {"keys null", R"({"keys": null})", std::nullopt, "invalid type: null, expected a sequence"},
      {"keys not a list", R"({"keys": {}})", std::nullopt, "invalid type: map, expected a sequence"},
      {"keys twice", R"({"keys": [], "keys": []})", std::nullopt, "duplicate field `keys`"},
      {"example chord", R"({"keys":[{"modifier":"control","side":"any"},{"modifier":"option","side":"any"},{"code":9,"label":"V"}]})",
       make(mods(S::either, S::either, {}, {}), kV)},
      {"left then right is both", R"({"keys": [{"modifier": "control", "side": "left"}, {"modifier": "control", "side": "right"}]})",
       make(mods(S::both, {}, {}, {}))},
      {"right then left is both", R"({"keys": [{"modifier": "shift", "side": "right"}, {"modifier": "shift", "side": "left"}]})",
       make(mods({}, {}, S::both, {}))},
      {"no side is either", R"({"keys": [{"modifier": "command"}, {"modifier": "option", "side": null}]})",
       make(mods({}, S::either, {}, S::either))},
      {"side in map form", R"({"keys": [{"modifier": {"command": null}, "side": {"left": null}}]})",
       make(mods({}, {}, {}, S::left))},
      {"fn", R"({"keys": [{"modifier": "fn"}, {"code": 96, "label": "F5"}]})",
       make(mods({}, {}, {}, {}, true), HotkeyKey{96, "F5"})},
      {"fn with any side", R"({"keys": [{"modifier": "fn", "side": "any"}]})", make(mods({}, {}, {}, {}, true))},
      {"key as a pair", R"({"keys": [[9, "V"]]})", make({}, kV)},
      {"modifier and code: a modifier", R"({"keys": [{"modifier": "shift", "code": 9, "label": "V"}]})",
       make(mods({}, {}, S::either, {}))},
      {"unknown members of the chord", R"({"keys": [], "label": 5})", make({})},
      {"either then left", R"({"keys": [{"modifier": "control"}, {"modifier": "control", "side": "left"}]})",
       std::nullopt, "control appears twice"},
      {"left twice", R"({"keys": [{"modifier": "option", "side": "left"}, {"modifier": "option", "side": "left"}]})",
       std::nullopt, "option appears twice"},
      {"both then right", R"({"keys": [{"modifier": "shift", "side": "left"}, {"modifier": "shift", "side": "right"}, {"modifier": "shift", "side": "right"}]})",
       std::nullopt, "shift appears twice"},
      {"left then any", R"({"keys": [{"modifier": "command", "side": "left"}, {"modifier": "command", "side": "any"}]})",
       std::nullopt, "command appears twice"},
      {"fn with a side", R"({"keys": [{"modifier": "fn", "side": "right"}]})", std::nullopt, "fn has no side"},
      {"fn twice", R"({"keys": [{"modifier": "fn"}, {"modifier": "fn"}]})", std::nullopt, "fn appears twice"},
      {"two keys", R"({"keys": [{"code": 9, "label": "V"}, {"modifier": "option"}, {"code": 1, "label": "S"}]})",
       std::nullopt, "a shortcut holds at most one key besides modifiers"},
      {"unknown modifier", R"({"keys": [{"modifier": "ctrl"}]})", std::nullopt,
       "data did not match any variant of untagged enum ChordKey"},
      {"key without label", R"({"keys": [{"code": 9}]})", std::nullopt,
       "data did not match any variant of untagged enum ChordKey"},
      {"modifier as an array", R"({"keys": [["option"]]})", std::nullopt,
       "data did not match any variant of untagged enum ChordKey"},
      {"key pair too long", R"({"keys": [[9, "V", 1]]})", std::nullopt,
       "data did not match any variant of untagged enum ChordKey"},
      {"side either is no chord side", R"({"keys": [{"modifier": "option", "side": "either"}]})", std::nullopt,
       "data did not match any variant of untagged enum ChordKey"},
      {"code out of range", R"({"keys": [{"code": 65536, "label": "V"}]})", std::nullopt,
       "data did not match any variant of untagged enum ChordKey"},
      // The older form.
      {"empty legacy: option alone", "{}", make(mods({}, S::either, {}, {}))},
      {"legacy key only: option and the key", R"({"key": {"code": 9, "label": "V"}})", make(mods({}, S::either, {}, {}), kV)},
      {"legacy empty modifiers", R"({"modifiers": {}, "key": {"code": 9, "label": "V"}})", make({}, kV)},
      {"legacy true is either", R"({"modifiers": {"command": true}, "key": {"code": 49, "label": "Space"}})",
       make(mods({}, {}, {}, S::either), HotkeyKey{49, "Space"})},
      {"legacy sides", R"({"modifiers": {"control": "left", "option": "both", "shift": false, "command": null, "function": true}, "key": null})",
       make(mods(S::left, S::both, {}, {}, true))},
      {"legacy arrays", R"([["right", null, "either"], [12, "Q"]])", make(mods(S::right, {}, S::either, {}), HotkeyKey{12, "Q"})},
      {"legacy empty array", "[]", make(mods({}, S::either, {}, {}))},
      {"legacy array too long", R"([{}, null, 1])", std::nullopt, "trailing characters"},
      {"legacy side a number", R"({"modifiers": {"shift": 1}})", std::nullopt,
       "modifier side must be left, right, either, or null"},
      {"legacy side an object", R"({"modifiers": {"shift": {"left": null}}})", std::nullopt,
       "modifier side must be left, right, either, or null"},
      {"legacy side any", R"({"modifiers": {"shift": "any"}})", std::nullopt,
       "unknown variant `any`, expected one of `left`, `right`, `either`, `both`"},
      {"legacy function not a bool", R"({"modifiers": {"function": "yes"}})", std::nullopt,
       "invalid type: string \"yes\", expected a boolean"},
      {"legacy modifiers twice", R"({"modifiers": {}, "modifiers": {}})", std::nullopt, "duplicate field `modifiers`"},
      {"null", "null", std::nullopt, "invalid type: null, expected struct LegacyBinding"},
      {"shortcut text", R"("option+shift+s")", std::nullopt,
       "invalid type: string \"option+shift+s\", expected struct LegacyBinding"},
  };
  for (const auto& c : cases) {
    auto from_text = deserialize_hotkey(c.json);
    auto from_value = hotkey_from_value(json::Value::parse(c.json));
    if (c.want) {
      ASSERT_TRUE(from_text.has_value()) << c.name << ": " << from_text.error().text();
      EXPECT_EQ(*from_text, *c.want) << c.name;
      if (std::string(c.name).find("twice") == std::string::npos) {
        ASSERT_TRUE(from_value.has_value()) << c.name << ": " << from_value.error().text();
        EXPECT_EQ(*from_value, *c.want) << c.name;
      }
    } else {
      ASSERT_FALSE(from_text.has_value()) << c.name;
      EXPECT_EQ(from_text.error().message(), c.error) << c.name;
    }
  }
}

TEST(StoredShortcut, WritesTheChordForm) {
  EXPECT_EQ(chord_text(make(mods(S::either, S::either, {}, {}), kV)),
            R"({"keys":[{"modifier":"control","side":"any"},{"modifier":"option","side":"any"},{"code":9,"label":"V"}]})");
  EXPECT_EQ(chord_text(make(mods(S::both, S::right, S::left, S::both, true))),
            R"({"keys":[{"modifier":"fn"},{"modifier":"control","side":"left"},{"modifier":"control","side":"right"},)"
            R"({"modifier":"option","side":"right"},{"modifier":"shift","side":"left"},)"
            R"({"modifier":"command","side":"left"},{"modifier":"command","side":"right"}]})");
  EXPECT_EQ(chord_text(Hotkey{}), R"({"keys":[]})");

  // An older binding is written back as a chord, and every chord reads back as itself.
  auto legacy = deserialize_hotkey(R"({"modifiers": {"option": "both", "function": true}, "key": {"code": 1, "label": "S"}})");
  ASSERT_TRUE(legacy.has_value());
  const std::string written = chord_text(*legacy);
  EXPECT_EQ(written, R"({"keys":[{"modifier":"fn"},{"modifier":"option","side":"left"},{"modifier":"option","side":"right"},{"code":1,"label":"S"}]})");
  auto again = deserialize_hotkey(written);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *legacy);

  EXPECT_EQ(json::write_text(make(mods({}, S::either, {}, {}), kV)).value(),
            "{\n  \"keys\": [\n    {\n      \"modifier\": \"option\",\n      \"side\": \"any\"\n    },\n"
            "    {\n      \"code\": 9,\n      \"label\": \"V\"\n    }\n  ]\n}");
}

TEST(StoredShortcut, MouseButtonsAreNegativeCodes) {
  EXPECT_EQ(mouse_button_code(1), -32768);
  EXPECT_EQ(mouse_button_code(32), -32737);
  EXPECT_EQ(mouse_button_of(-32768), 1);
  EXPECT_EQ(mouse_button_of(-32737), 32);
  EXPECT_EQ(mouse_button_of(-32736), std::nullopt);
  EXPECT_EQ(mouse_button_of(9), std::nullopt);

  // Stored as 0x8000 + N - 1; the signed spelling of the same bits reads the same.
  for (const char* text : {R"({"keys": [{"code": 32770, "label": "Mouse 3"}]})",
                           R"({"keys": [{"code": -32766, "label": "Mouse 3"}]})"}) {
    auto got = deserialize_hotkey(text);
    ASSERT_TRUE(got.has_value()) << text;
    ASSERT_TRUE(got->key.has_value());
    EXPECT_EQ(got->key->code, mouse_button_code(3)) << text;
    EXPECT_EQ(chord_text(*got), R"({"keys":[{"code":32770,"label":"Mouse 3"}]})");
  }
  auto button32 = deserialize_hotkey(R"({"keys": [{"code": 32799, "label": "Mouse 32"}]})");
  ASSERT_TRUE(button32.has_value());
  EXPECT_EQ(button32->key->code, -32737);
  EXPECT_FALSE(deserialize_hotkey(R"({"keys": [{"code": -32769, "label": "x"}]})").has_value());
}

}  // namespace
}  // namespace tavrin::app_settings::hotkeys

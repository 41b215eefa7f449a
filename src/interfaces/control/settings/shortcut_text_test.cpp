#include "control/settings/shortcut_text.hpp"

#include <gtest/gtest.h>

#include "app_settings/hotkeys/hotkey_names.hpp"

namespace tavrin::control::settings {
namespace {

struct Row {
  const char* text;
  const char* read;  // the text settings-get shows, or nullptr when refused
  const char* reason = nullptr;
};

TEST(ShortcutText, ReadsOrRefuses) {
  const Row rows[] = {
      {"option+space", "option+space"},
      {"right-command+right-option", "right-option+right-command"},
      {"leftshift+rightshift", "left-shift+right-shift"},
      {"left-option+right-option", "left-option+right-option"},
      {"fn", "fn"},
      {"Globe", "fn"},
      {"CMD+Option+V", "option+command+v"},
      {"f5", "f5"},
      {"F12", "f12"},
      {"mouse4", "mouse4"},
      {"option+mouse1", "option+mouse1"},
      {"scroll_lock", "scrolllock"},
      {"option+left", "option+left"},
      {"space", nullptr, "add a modifier, such as option+space"},
      {"escape", nullptr, "add a modifier, such as option+esc"},
      {"left-option+space", nullptr, "left- and right- apply only to shortcuts without a key"},
      {"fn+space", nullptr, "fn can't be combined with a key"},
      {"option+alt+space", nullptr, "alt appears twice"},
      {"left-option+left-option", nullptr, "left-option appears twice"},
      {"option+left-option", nullptr, "left-option appears twice"},
      {"fn+globe", nullptr, "globe appears twice"},
      {"option+", nullptr, "expected modifiers and a key joined by +, such as option+space"},
      {"+space", nullptr, "expected modifiers and a key joined by +, such as option+space"},
      {"", nullptr, "expected modifiers and a key joined by +, such as option+space"},
      {"option+a+b", nullptr, "a shortcut has at most one key"},
      {"mouse1", nullptr, "mouse1 (left click) needs a modifier, such as option+mouse1"},
      {"option+wheel", nullptr, "Unsupported key"},
  };
  for (const auto& row : rows) {
    auto got = parse_shortcut(row.text, parse_shortcut_key);
    if (row.read) {
      ASSERT_TRUE(got) << row.text << ": " << got.error().message;
      EXPECT_EQ(app_settings::hotkeys::modifier_names(*got), row.read) << row.text;
    } else {
      ASSERT_FALSE(got) << row.text;
      EXPECT_EQ(got.error().message, row.reason) << row.text;
    }
  }
}

TEST(ShortcutText, KeyTests) {
  EXPECT_TRUE(is_function_key("F1"));
  EXPECT_TRUE(is_function_key("f+020"));
  EXPECT_FALSE(is_function_key("F21"));
  EXPECT_FALSE(is_function_key("F0"));
  EXPECT_FALSE(is_function_key("F5x"));
  EXPECT_TRUE(is_special_key(" Menu "));
  EXPECT_TRUE(is_special_key("Scroll Lock"));
  EXPECT_FALSE(is_special_key("Space"));

  auto alone = parse_shortcut("scrolllock", parse_shortcut_key).value();
  EXPECT_EQ(check_special_key_alone(alone).error().message, "add a modifier, such as option+scrolllock");
  EXPECT_TRUE(check_special_key_alone(parse_shortcut("option+pause", parse_shortcut_key).value()));
  EXPECT_TRUE(check_special_key_alone(parse_shortcut("option", parse_shortcut_key).value()));

  const auto modifier_only = parse_shortcut("option", parse_shortcut_key).value();
  for (int target = 0; target < 9; ++target) {
    const bool needs_key = target == 1 || target == 2 || target == 3 || target == 5 || target == 6;
    auto checked = require_shortcut_key(static_cast<ShortcutTarget>(target), modifier_only);
    EXPECT_EQ(!checked, needs_key) << target;
    if (!checked) {
      EXPECT_EQ(checked.error().message, "Add a key");
    }
    EXPECT_TRUE(require_shortcut_key(static_cast<ShortcutTarget>(target), parse_shortcut("F5", parse_shortcut_key).value()));
  }
}

}  // namespace
}  // namespace tavrin::control::settings

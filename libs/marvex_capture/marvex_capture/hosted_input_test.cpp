#include "marvex_capture/hosted_input.hpp"

#include <gtest/gtest.h>

#include "marvex_capture/capture/targets.hpp"

namespace marvex_capture::hosted_input {
namespace {

using capture::CaptureInput;

bool draws(const std::optional<CaptureInput>& input) {
  if (const auto* moved = input ? std::get_if<capture::input::PointerMoved>(&*input) : nullptr) return moved->drawing;
  if (const auto* down = input ? std::get_if<capture::input::PointerDown>(&*input) : nullptr) return down->shift;
  return false;
}

TEST(HostedInput, ShiftAloneDrawsAndALatchedShiftDoesNotUntilPressedAgain) {
  const Modifiers shift{.shift = true}, command_shift{.command = true, .shift = true},
      option_shift{.option = true, .shift = true}, none{};
  struct Step {
    Modifiers modifiers;
    bool ink;
  };
  const std::vector<std::vector<Step>> runs = {
      {{shift, true}, {shift, true}},
      // ⌘⇧, then ⌘ released while Shift stays down: no ink until Shift comes again.
      {{command_shift, false}, {shift, false}, {none, false}, {shift, true}},
      {{option_shift, false}, {shift, false}, {none, false}, {shift, true}},
  };
  for (std::size_t r = 0; r < runs.size(); ++r) {
    HostedInput translator;
    for (std::size_t i = 0; i < runs[r].size(); ++i) {
      const auto& step = runs[r][i];
      const auto result = i == 0 ? translator.translate(10, Button{true, false, step.modifiers, 5, 5})
                                 : translator.translate(10, Motion{step.modifiers, 5, 5});
      EXPECT_EQ(draws(result), step.ink) << "run " << r << " step " << i;
    }
  }
}

TEST(HostedInput, KeyChordsScrollsAndKeyCharacters) {
  const auto chord = [](Modifiers m, std::optional<std::string> text) -> std::optional<std::string> {
    const auto input = key_input(7, text, m);
    if (!input) return std::nullopt;
    return std::get<capture::input::KeyChord>(*input).chord;
  };
  EXPECT_EQ(chord({.option = true}, "a"), std::nullopt);
  EXPECT_EQ(chord({.command = true}, "a"), "Super+A");
  EXPECT_EQ(chord({.command = true, .control = true, .option = true, .shift = true}, "K"), "Ctrl+Alt+Shift+Super+K");
  EXPECT_EQ(chord({.control = true, .shift = true}, "S"), "Ctrl+Shift+S");
  EXPECT_EQ(chord({.control = true}, ","), "Ctrl+,");
  EXPECT_EQ(chord({.control = true}, std::nullopt), std::nullopt);

  HostedInput translator;
  EXPECT_FALSE(translator.translate(1, Scroll{5, 5, 0, 0}));
  EXPECT_TRUE(translator.translate(1, Scroll{5, 5, 0, -1}));

  const std::vector<std::pair<std::uint16_t, std::optional<char32_t>>> keys = {
      {10, std::nullopt}, {36, std::nullopt}, {48, std::nullopt}, {43, U','}, {0, U'a'}, {9, U'v'}, {47, U'.'}};
  for (const auto& [code, expected] : keys) EXPECT_EQ(ansi_key_char(code), expected) << code;
}

TEST(HostedInput, ShortcutAndShortLabels) {
  EXPECT_EQ(capture::shortcut_label(0x1b00, "K"), "⌃⌥⇧⌘K");
  EXPECT_EQ(capture::shortcut_label(0, "K"), "K");
  EXPECT_EQ(capture::shortcut_label(0xa00, "S"), "⌥⇧S");
  const std::string forty_four(44, 'a'), forty_five(45, 'b');
  EXPECT_EQ(capture::short_label(forty_four), forty_four);
  EXPECT_EQ(capture::short_label(forty_five), std::string(43, 'b') + "…");
  EXPECT_EQ(capture::short_label("  two   words "), "two words");
}

}  // namespace
}  // namespace marvex_capture::hosted_input

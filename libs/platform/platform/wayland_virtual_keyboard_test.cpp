// The virtual keyboard against a real headless sway with a GTK 3 window focused: typed text
// arrives whole through the keymaps made for it, the seat's other keyboard keeps typing on its own
// keymap between two such texts, and the foreign-toplevel list names the focused application.

#include "platform/wayland_virtual_keyboard.hpp"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/scoped_env.hpp"
#include "support/sway_test.hpp"
#include "support/wayland_desktop.hpp"

namespace platform::wayland_virtual_keyboard {
namespace {

using namespace std::chrono_literals;

// The text the window received so far, its "text" lines joined.
std::string received(waylandtest::NativeWindow& window) {
  std::string text;
  const std::string events = window.events();
  std::size_t at = 0;
  while ((at = events.find("text \"", at)) != std::string::npos) {
    at += 6;
    const std::size_t end = events.find("\"\n", at);
    if (end == std::string::npos) break;
    text += events.substr(at, end - at);
    at = end;
  }
  return text;
}

TEST(WaylandVirtualKeyboard, EachCharacterGetsAKeyOfItsOwnKeymap) {
  const std::u32string chars = U"aЖ€\n";
  const std::string text = Keyboard::keymap_for(chars);
  xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  xkb_keymap* keymap = xkb_keymap_new_from_string(context, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  ASSERT_NE(keymap, nullptr) << text;
  const std::vector<xkb_keysym_t> expected = {XKB_KEY_a, XKB_KEY_Cyrillic_ZHE, XKB_KEY_EuroSign, XKB_KEY_Return};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const xkb_keysym_t* syms = nullptr;
    ASSERT_EQ(xkb_keymap_key_get_syms_by_level(keymap, static_cast<xkb_keycode_t>(9 + i), 0, 0, &syms), 1) << i;
    EXPECT_EQ(syms[0], expected[i]) << i;
  }
  xkb_keymap_unref(keymap);
  xkb_context_unref(context);
}

class WaylandVirtualKeyboardOnSway : public waylandtest::OnSway {
 protected:
  void SetUp() override {
    OnSway::SetUp();
    if (stopped()) return;
    window_.emplace(*desktop_, "typed into", "336699");
    if (!window_->ok()) GTEST_SKIP() << window_->why();
    ASSERT_TRUE(support::eventually([&] { return window_->events().find("focus in") != std::string::npos; }, 30s))
        << window_->events();
  }

  std::optional<waylandtest::NativeWindow> window_;
};

TEST_F(WaylandVirtualKeyboardOnSway, TypedTextArrivesWholeAndTheSeatsOtherKeyboardKeepsItsKeymap) {
  auto keyboard = Keyboard::open();
  ASSERT_TRUE(keyboard) << keyboard.error().alternate();
  // More distinct characters than one keymap holds, so that the text takes two.
  const std::string first = "Tere, maailm! Привет, мир: 1+1=2 €½ ÄÖÜ õ. The quick brown fox jumps over the lazy dog, "
                            "THE QUICK BROWN FOX.";
  ASSERT_TRUE((*keyboard)->type_text(first));
  ASSERT_TRUE(support::eventually([&] { return received(*window_) == first; }, 30s)) << window_->events();
  // The desktop's own keyboard (the US layout) types next: the seat hands the window its keymap
  // again, so "ab" is not read through the last typing keymap.
  ASSERT_TRUE(desktop_->press_keys("30 48"));
  ASSERT_TRUE(support::eventually([&] { return received(*window_) == first + "ab"; }, 30s)) << window_->events();
  ASSERT_TRUE((*keyboard)->type_text("ж"));
  ASSERT_TRUE(support::eventually([&] { return received(*window_) == first + "abж"; }, 30s)) << window_->events();
}

TEST_F(WaylandVirtualKeyboardOnSway, EachChordArrivesWithItsModifiersAlsoAfterTyping) {
  auto keyboard = Keyboard::open();
  ASSERT_TRUE(keyboard) << keyboard.error().alternate();
  struct Case {
    const char* what;
    Chord chord;
    bool after_typing;
    const char* seen;
  };
  const Case cases[] = {{"the paste chord", Chord::paste, false, "chord <Primary>v\n"},
                        {"the terminals' chord", Chord::terminal_paste, false, "chord <Primary><Shift>v\n"},
                        {"the paste chord after typing", Chord::paste, true, "chord <Primary>v\n"}};
  std::size_t seen = 0;
  for (const auto& c : cases) {
    if (c.after_typing) ASSERT_TRUE((*keyboard)->type_text("ж"));
    ASSERT_TRUE((*keyboard)->press(c.chord)) << c.what;
    ASSERT_TRUE(support::eventually([&] { return window_->events().find(c.seen, seen) != std::string::npos; }, 30s))
        << c.what << ": " << window_->events();
    seen = window_->events().find(c.seen, seen) + 1;
  }
  // Each chord came once: no key stayed down to repeat, and none went without its modifiers.
  const std::string events = window_->events();
  std::size_t chords = 0;
  for (auto at = events.find("chord "); at != std::string::npos; at = events.find("chord ", at + 1)) ++chords;
  EXPECT_EQ(chords, std::size(cases)) << events;
  EXPECT_EQ(received(*window_), "ж") << events;
}

TEST_F(WaylandVirtualKeyboardOnSway, TheForeignToplevelListNamesTheFocusedApplication) {
  auto keyboard = Keyboard::open();
  ASSERT_TRUE(keyboard) << keyboard.error().alternate();
  std::optional<std::string> app;
  ASSERT_TRUE(support::eventually([&] { return (app = (*keyboard)->focused_app_id()).has_value(); }, 30s));
  EXPECT_NE(app->find("native"), std::string::npos) << *app;
}

}  // namespace
}  // namespace platform::wayland_virtual_keyboard

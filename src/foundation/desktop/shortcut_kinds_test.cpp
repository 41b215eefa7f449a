// Which kinds of dictation shortcut work by each road a desktop gives: none is listed outside
// Wayland; the portal's press and release carry all but the mouse buttons once it granted the
// keys; GNOME's command on the press alone carries the toggle only; a compositor's own bindings
// carry what the user binds there. Every text has its Estonian and Russian.

#include "desktop/shortcut_kinds.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "desktop/i18n.hpp"

namespace tavrin::desktop {
namespace {

using S = CapabilityState;

TEST(ShortcutKinds, EachRoadGivesEachKindItsState) {
  struct Case {
    const char* what;
    ShortcutRoad road;
    std::array<S, 5> states;  // hold, toggle, modifier-only, double tap, mouse button
  };
  const Case cases[] = {
      {"portal, not answered yet", {true, true, std::nullopt, false, false},
       {S::needs_consent, S::needs_consent, S::needs_consent, S::needs_consent, S::unavailable}},
      {"portal, granted", {true, true, true, false, false}, {S::works, S::works, S::works, S::works, S::unavailable}},
      {"portal, refused", {true, true, false, false, false},
       {S::unavailable, S::unavailable, S::unavailable, S::unavailable, S::unavailable}},
      {"GNOME, no desktop shortcut yet", {true, false, std::nullopt, true, false},
       {S::unavailable, S::needs_consent, S::unavailable, S::unavailable, S::unavailable}},
      {"GNOME, desktop shortcut added", {true, false, std::nullopt, true, true},
       {S::unavailable, S::works, S::unavailable, S::unavailable, S::unavailable}},
      {"a compositor's own bindings", {true, false, std::nullopt, false, false},
       {S::needs_consent, S::needs_consent, S::needs_consent, S::unavailable, S::unavailable}},
  };
  std::vector<std::string> texts{"Shortcut kinds on this desktop"};
  for (const auto& c : cases) {
    const auto kinds = shortcut_kinds(c.road);
    ASSERT_EQ(kinds.size(), 5u) << c.what;
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      EXPECT_EQ(kinds[i].kind, static_cast<ShortcutKind>(i)) << c.what;
      EXPECT_EQ(kinds[i].state, c.states[i]) << c.what << ": " << shortcut_kind_word(kinds[i].kind);
      EXPECT_FALSE(kinds[i].reason.empty()) << c.what;
      texts.emplace_back(kinds[i].reason);
      texts.emplace_back(shortcut_kind_title(kinds[i].kind));
    }
  }
  EXPECT_TRUE(shortcut_kinds({false, true, true, false, false}).empty()) << "outside Wayland every kind works unsaid";
  const auto before = i18n::UI_LANGUAGE.load();
  for (const auto language : {i18n::UiLanguage::estonian, i18n::UiLanguage::russian}) {
    i18n::UI_LANGUAGE.store(language);
    for (const auto& text : texts) EXPECT_NE(i18n::translate(text), text) << static_cast<int>(language) << ": " << text;
  }
  i18n::UI_LANGUAGE.store(before);
}

}  // namespace
}  // namespace tavrin::desktop

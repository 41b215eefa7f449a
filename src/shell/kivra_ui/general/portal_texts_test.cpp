#include "kivra_ui/general/portal_texts.hpp"

#include <gtest/gtest.h>

#include "desktop/i18n.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra_theme_rozodedu/kit.hpp"

namespace tavrin::kivra_ui::general {
namespace {

namespace tr = desktop::i18n;

const ViewContext& context() {
  static const ViewContext c{kivra_theme_rozodedu::kit(false), 1.0F};
  return c;
}

DesktopWindowState with_portal(std::optional<std::vector<PortalShortcut>> list) {
  auto state = DesktopWindowState::preview();
  desktop::RuntimeStatus status;
  status.portal_present = true;
  status.portal_shortcuts = std::move(list);
  state.runtime_status = std::move(status);
  return state;
}

std::optional<std::string> grant(const DesktopWindowState& state, ShortcutSlot slot) {
  auto status = portal_grant_status(state, context(), slot);
  return status ? std::optional(status->first) : std::nullopt;
}

TEST(PortalTexts, BeforeTheListArrivesNothingIsSaidAndCancelKeepsItsRecorder) {
  const auto waiting = with_portal(std::nullopt);
  EXPECT_EQ(grant(waiting, 0), std::nullopt);
  EXPECT_EQ(portal_refusal_notice(waiting, context(), 0), std::nullopt);
  const auto [description, rows] = cancel_shortcut_row(waiting, context());
  EXPECT_EQ(description, tr::translate("Discards the recording"));
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].kids.back().key_text, "cancel-shortcut-control") << "the shortcut field's control";
}

TEST(PortalTexts, GrantsRefusalsAndTheCancelInstruction) {
  auto state = with_portal(std::vector<PortalShortcut>{
      {"dictation", "Dictate", "F12", false},
      {"dictation", "Dictate", std::nullopt, false},
      {"paste-last", "Paste", std::nullopt, false},
      {"capture", "Capture", std::nullopt, true},
  });
  EXPECT_EQ(grant(state, 0), tr::translate_with("Your desktop granted {}", "F12")) << "the first of one id decides";
  EXPECT_EQ(grant(state, 2), tr::translate("Your desktop assigns this key itself, so Tavrin can't confirm it"));
  EXPECT_EQ(grant(state, 1), tr::translate("Your desktop did not grant this shortcut"));
  EXPECT_EQ(grant(state, 4), std::nullopt) << "second dictation has no portal id";
  EXPECT_EQ(portal_refusal_notice(state, context(), 0), std::nullopt);

  struct Case {
    const char* name;
    std::optional<app_settings::hotkeys::Hotkey> paste_last;
    std::string_view text;
  } cases[] = {
      {"a mouse shortcut", app_settings::hotkeys::Hotkey{{}, app_settings::hotkeys::HotkeyKey{
                                                                  app_settings::hotkeys::mouse_button_code(4), "Mouse 4"}},
       "Configure mouse shortcuts in your Wayland desktop using the tavrin commands"},
      {"an unset shortcut", std::nullopt,
       "Your desktop kept a shortcut for itself. Record another one, or free it in your desktop's keyboard settings "
       "(on niri, remove its bind from config.kdl)."},
  };
  for (const auto& c : cases) {
    state.saved.paste_last_hotkey = c.paste_last;
    const auto notice = portal_refusal_notice(state, context(), 1);
    ASSERT_TRUE(notice) << c.name;
    const auto& copy = notice->kids.at(0);
    ASSERT_TRUE(copy.text_part) << c.name;
    EXPECT_EQ(copy.text_part->text, tr::translate(c.text)) << c.name;
    EXPECT_EQ(notice->key_text, "refused");
  }
  const auto [instruction, rows] = cancel_shortcut_row(state, context());
  EXPECT_EQ(instruction, tr::translate("Bind tavrin dictation cancel to a key in your desktop's keyboard shortcuts"));
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].kids.back().key_text, "cancel-shortcut-control");
}

}  // namespace
}  // namespace tavrin::kivra_ui::general

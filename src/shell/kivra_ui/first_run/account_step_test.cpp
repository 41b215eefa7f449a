#include "kivra_ui/first_run/account_step.hpp"

#include <gtest/gtest.h>

#include "desktop/i18n.hpp"
#include "kivra/el/focus.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/fixtures/scratch_window_test.hpp"

namespace tavrin::kivra_ui {
namespace {

class AccountStepPage : public ScratchWindowTest {
 protected:
  using Kind = AccountView::Kind;
  static const kivra::el::El* find(const kivra::el::El& root, std::string_view key) {
    if (root.key_text == key) return &root;
    for (const auto& kid : root.kids) {
      if (const auto* found = find(kid, key)) return found;
    }
    return nullptr;
  }
  static std::string text_of(const kivra::el::El& root, std::string_view key) {
    const auto* e = find(root, key);
    return e && e->text_part ? e->text_part->text : "<none>";
  }
  static const ViewContext& context() {
    static const ViewContext value{kivra_theme_rozodedu::kit(false), 1.0F};
    return value;
  }
};

TEST_F(AccountStepPage, TheActionFollowsTheAccount) {
  auto state = attached();
  desktop::i18n::UI_LANGUAGE.store(desktop::i18n::UiLanguage::english);
  struct Row {
    const char* name;
    AccountView account;
    const char* lead;
    const char* why;  // none: no "why" line
    const char* action;
    bool default_button;  // also the accent look; a button that is not the default is neutral
  } rows[] = {
      {"signed out", {Kind::signed_out, "", "", ""}, "tavrin.ai turns your speech", nullptr, "Sign in in the browser", true},
      {"failed with blanks", {Kind::failed, "", "", "   "}, "tavrin.ai turns your speech", "Signing in stopped.", "Try again", true},
      {"failed", {Kind::failed, "", "", "denied"}, "tavrin.ai turns your speech", "Couldn't sign in: denied", "Try again", true},
      {"signing in", {Kind::signing_in, "", "", ""}, "Finish signing in in your browser", nullptr, "Try again", false},
      {"signed in without a name", {Kind::signed_in, "", "", ""}, "Signed in as your Tavrin account", nullptr, nullptr, false},
      {"signed in", {Kind::signed_in, "a@b.ee", "A", ""}, "Signed in as a@b.ee", nullptr, nullptr, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    state.account = row.account;
    const auto step = first_run::account_step(state, context());
    EXPECT_EQ(step.value, 108);
    EXPECT_TRUE(text_of(step.page, "lead").starts_with(row.lead)) << text_of(step.page, "lead");
    EXPECT_EQ(text_of(step.page, "why"), row.why ? row.why : "<none>");
    const auto* sign_in = find(step.page, "sign-in");
    ASSERT_EQ(sign_in != nullptr, row.action != nullptr);
    if (row.action) {
      EXPECT_EQ(text_of(*sign_in, "label"), row.action);
      EXPECT_EQ(sign_in->focus_part && sign_in->focus_part->default_button, row.default_button);
      kivra_kit::actions::Button neutral;
      neutral.label = row.action;
      EXPECT_EQ(sign_in->visual.fill == std::move(neutral).build(context().theme).visual.fill, !row.default_button);
    } else {
      EXPECT_NE(find(step.page, "signed-in"), nullptr);
    }
  }
}

TEST_F(AccountStepPage, TheSignInIsAskedInTheInterfaceLanguage) {
  auto state = attached();
  state.saved.ui_language = std::nullopt;  // the automatic choice
  first_run::start_account_sign_in(state);
  state.saved.ui_language = "et";
  first_run::start_account_sign_in(state);
  state.saved.ui_language = "de";
  first_run::start_account_sign_in(state);
  std::vector<std::string> languages;
  for (const auto& request : hosts_.main->log) {
    if (request.kind == host::ShellRequest::Kind::start_browser_sign_in) languages.push_back(request.text);
  }
  EXPECT_EQ(languages, (std::vector<std::string>{"en", "et", "en"}));

  // A preview without a running app shows a signed-in sample account.
  const auto preview = DesktopWindowState::preview();
  const auto account = first_run::account_state(preview);
  EXPECT_EQ(account.kind, Kind::signed_in);
  EXPECT_EQ(account.email, "you@example.com");
}

}  // namespace
}  // namespace tavrin::kivra_ui

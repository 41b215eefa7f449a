#pragma once
// The first-run step that asks the user to sign in through the browser and then confirms the
// signed-in account, with the small builders it rests on: the account as the window shows it,
// the name of a signed-in account, and a page's heading.

#include <optional>
#include <string>

#include "kivra/el/el.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::first_run {

// The running app's account as the window last read it; previews without a running app show a
// signed-in sample account.
AccountView account_state(const DesktopWindowState& state);
// The e-mail of a signed-in account, else its name, else "your Tavrin account" (translated).
std::string account_label(const AccountView& account);
// A column keyed "head": the heading (a level-1 heading) and the optional element under it.
kivra::el::El section_heading(const ViewContext& context, std::string heading, std::optional<kivra::el::El> under);
// The language code the browser sign-in is asked in: the interface language's, English for the
// automatic choice.
std::string sign_in_language_code(const app_settings::AppSettings& settings);
// What the step's button does: asks the running app to start the browser sign-in.
void start_account_sign_in(DesktopWindowState& state);

struct AccountStep {
  kivra::el::El page;
  std::uint8_t value = 108;  // the first-run flow's layout value of this step
};
AccountStep account_step(const DesktopWindowState& state, const ViewContext& context);

}  // namespace tavrin::kivra_ui::first_run

#pragma once
// The cloud account's web page, which the account row's "Manage" opens: the account lives on the
// web, at the service's "app" page.

#include <string_view>

#include "kivra/el/states.hpp"

namespace tavrin::kivra_ui {
struct DesktopWindowState;
}

namespace tavrin::kivra_ui::inline pieces::account {

// The web domain of the cloud speech service, named in the guide's and the account step's texts.
inline constexpr std::string_view kServiceDomain = "tavrin.ai";

// Opens the service's account page (its base address joined with "app") in the default browser;
// a failure is logged. `states` must hold the desktop window's state.
void open_account_page(const kivra::states::States& states);

// Asks the running app for the browser sign-in with the edited transcription language.
void start_sign_in(DesktopWindowState& state);

}  // namespace tavrin::kivra_ui::pieces::account

#pragma once
// The Account page's button: the account lives on the web.

#include <string_view>

#include "kivra/el/states.hpp"

namespace tavrin::kivra_ui::account {

inline constexpr std::string_view kAccountPageUrl = "https://tavrin.app/account";

// Opens the account page in the default browser; a failure is logged. `states` must hold the
// desktop window's state.
void open_account_page(const kivra::states::States& states);

}  // namespace tavrin::kivra_ui::account

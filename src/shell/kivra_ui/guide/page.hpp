#pragma once
// The User guide pane: short rows on dictating, meetings, screen recording and privacy, the
// user's own shortcuts as keycaps, and the actions to run setup again and open the account page.

#include <optional>
#include <string>

#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::guide {

kivra::el::El page(const ViewContext& context, const DesktopWindowState& state);

// The first two dictation steps as the saved shortcut mode works (English; shown translated):
// tap mode presses and presses again, hold mode holds and releases, and the double tap is named
// only where it locks a dictation.
struct DictationSteps {
  std::string_view start_title;
  std::string_view start_description;
  std::string_view finish_title;
};
DictationSteps dictation_steps(const app_settings::AppSettings& settings);

// "Run setup again": opens onboarding; what keeps it from opening becomes the visible error.
void run_setup_again(DesktopWindowState& state, kivra::el::tx::Tx& tx);
// The account link: the service's "app" page in the browser; a failure is only logged.
void open_account_link(DesktopWindowState& state, kivra::el::tx::Tx& tx);

// One guide row: its title as the accessible label, its description as the extended text.
kivra::el::El row(const ViewContext& context, std::string key, std::string title, std::string description,
                  std::optional<kivra::el::El> trailing = std::nullopt);

}  // namespace tavrin::kivra_ui::guide

#include "kivra_ui/pieces/account.hpp"

#include "base/log.hpp"
#include "desktop/open_path.hpp"
#include "kivra_ui/window_state.hpp"
#include "tavrin/client.hpp"
#include "transcription/models.hpp"

namespace tavrin::kivra_ui::account {

void open_account_page(const kivra::states::States& states) {
  (void)states.get<DesktopWindowState>();
  if (auto opened = desktop::open_path(::tavrin::tavrin::client::join_url("app")); !opened) {
    BASE_WARN("tavrin::kivra_ui::account", "could not open the Tavrin account page", {"error", opened.error().alternate()});
  }
}

void start_sign_in(DesktopWindowState& state) {
  state.send_host_request(host::ShellRequest(host::ShellRequest::Kind::start_browser_sign_in, 0,
                                             transcription::models::supported_or_english(state.edit.transcription.language)));
}

}  // namespace tavrin::kivra_ui::account

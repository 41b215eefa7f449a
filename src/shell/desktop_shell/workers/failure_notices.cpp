#include "desktop_shell/workers/failure_notices.hpp"

#include <utility>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "desktop/i18n.hpp"
#include "kivra_ui/window_state.hpp"
#include "platform/desktop_notifications.hpp"

namespace tavrin::desktop_shell::inline workers {

void tell_failure(const FailureOutlets& outlets, const kivra_hud::HudUpdate& update) {
  using Kind = kivra_hud::HudUpdate::Kind;
  if (update.kind == Kind::job_on_clipboard && update.message && outlets.notify) {
    // The user looks at the window that was not pasted into, never at Tavrin's own.
    outlets.notify(std::string(desktop::i18n::translate("Dictation copied")), *update.message);
    return;
  }
  if ((update.kind != Kind::failed && update.kind != Kind::job_failed) || !update.message || update.message->empty())
    return;
  if (outlets.window_visible && outlets.window_visible()) {
    if (outlets.show_in_window) outlets.show_in_window(*update.message);
  } else if (outlets.notify) {
    outlets.notify(std::string(desktop::i18n::translate("Dictation failed")), *update.message);
  }
}

void tell_copy_failure(const FailureOutlets& outlets, std::string_view text) {
  if (outlets.notify)
    outlets.notify(std::string(desktop::i18n::translate("Copy failed")), std::string(desktop::i18n::translate(text)));
}

FailureOutlets app_failure_outlets(kivra::app::AppHandle handle) {
  FailureOutlets outlets;
  outlets.window_visible = [handle] { return handle.main_window_visible(); };
  outlets.show_in_window = [handle](std::string text) {
    handle.update([text = std::move(text)](kivra::states::States& states, kivra::el::tx::Tx&) {
      states.get<kivra_ui::DesktopWindowState>().show_notice("dictation", text);
      return true;
    });
  };
  outlets.notify = [](std::string summary, std::string body) {
    auto send = [summary = std::move(summary), body = std::move(body)] {
      if (auto sent = ::platform::notifications::notify("Tavrin", summary, body); !sent)
        BASE_WARN("tavrin::macos_kivra", "could not show a desktop notification", {"error", sent.error().alternate()});
    };
    if (auto thread = base::try_spawn_unnamed(send)) {
      thread->detach();
    } else {
      BASE_WARN("tavrin::macos_kivra", "could not show a desktop notification", {"error", thread.error().alternate()});
    }
  };
  return outlets;
}

}  // namespace tavrin::desktop_shell::workers

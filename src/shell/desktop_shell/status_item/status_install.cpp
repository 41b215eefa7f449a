#include "desktop_shell/status_item/status_install.hpp"

#include <utility>

#include "base/thread.hpp"
#include "desktop/i18n.hpp"
#include "history/history.hpp"
#include "labs/labs.hpp"
#include "platform/status_notifier.hpp"

namespace tavrin::desktop_shell::status_item {

namespace sni = platform::status_notifier;

void StatusItemTarget::choose(std::int32_t code, std::int64_t tag) {
  if (const auto action = action_for(code, tag)) (void)actions_.try_send(*action);
}

void relay_status_actions(base::Receiver<StatusAction> actions, base::Sender<StatusAction> pump,
                          const std::function<void()>& wake) {
  for (;;) {
    auto action = actions.recv();
    if (!action) return;
    if (!pump.send(*action)) return;
    if (wake) wake();
  }
}

base::Result<base::Receiver<StatusAction>> install_status_item(StatusItemSetup setup) {
  // The item lives in the main thread's slot, and only that thread may change it.
  if (base::current_thread_name() != "main") return std::unexpected(base::Report("status item requires the main thread"));
  std::shared_ptr<StatusOwner> owner = std::move(setup.owner);

  auto [actions, choices] = base::channel<StatusAction>(kActionCapacity);
  auto target = std::make_shared<StatusItemTarget>(std::move(actions));
  StatusMenuParts parts;
  parts.rows = build_rows(setup.updates_managed, setup.update_title);
  parts.updates_managed = setup.updates_managed;
  parts.updates_offered = setup.updates_offered;
  parts.visible = !labs::hide_menu_bar_icon_enabled();
  // Both icons before the tray hears of the item, so that it never shows a broken one.
  parts.icon = BASE_TRY(load_icon(setup.icon_png, "Tavrin"));
  parts.recording_icon = BASE_TRY(load_icon(
      setup.recording_icon_png, std::string(desktop::i18n::translate("Tavrin is recording a meeting"))));

  sni::Requests requests;
  requests.clicked = [target](std::int32_t code, std::int64_t tag) { target->choose(code, tag); };
  requests.about_to_show = [owner](std::int32_t id) {
    // Only the menu itself has something to refill; its submenus are current already.
    if (id != 0 || !owner) return false;
    owner->run_on_main([owner] {
      const std::shared_ptr<history::History> history = owner->dictation_history();
      menu_needs_update(history.get());
    });
    return true;
  };
  requests.activate = [owner] {
    if (owner) owner->reopen();
  };
  parts.surface = BASE_TRY(sni::StatusNotifierItem::install("tavrin", "Tavrin", first_snapshot(parts), std::move(requests)));

  auto [pump, from_relay] = base::channel<StatusAction>(kActionCapacity);
  auto relay = base::try_spawn("tavrin-status-actions",
                               [choices = std::move(choices), pump = std::move(pump), owner]() mutable {
                                 relay_status_actions(std::move(choices), std::move(pump), [&owner] {
                                   if (owner) owner->wake_main_loop();
                                 });
                               });
  if (!relay) return std::unexpected(std::move(relay.error()).context("could not start the status item's relay"));
  // Never joined: it ends when the item (and with it the sending end) or the pump goes.
  relay->detach();
  build_menu(std::move(parts));
  return std::move(from_relay);
}

}  // namespace tavrin::desktop_shell::status_item

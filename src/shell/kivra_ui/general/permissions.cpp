#include "kivra_ui/general/permissions.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_ui/host/link.hpp"
#include "kivra_ui/general/permission_row.hpp"
#include "kivra_ui/pieces/window_press.hpp"

namespace tavrin::kivra_ui::general {

namespace {

namespace el = kivra::el;
using el::El;

bool listed(const std::vector<std::uint8_t>& list, std::uint8_t kind) { return std::ranges::find(list, kind) != list.end(); }

el::handler_kinds::Action message(host::HostRequest request) {
  return std::make_shared<const std::function<void(el::handler_kinds::States&, el::tx::Tx&)>>(
      [request = std::move(request)](el::handler_kinds::States& states, el::tx::Tx& tx) {
        states.get<DesktopWindowState>().apply(request);
        tx.changed = true;
      });
}


}  // namespace

PermissionTexts permission_texts(const DesktopWindowState& state, std::uint8_t kind) {
  switch (kind) {
    case 0:
      return {"permission-microphone", looked_up("Microphone"),
              looked_up("Tavrin hears you through the microphone while you dictate.")};
    case 1:
      return {"permission-paste", looked_up("Paste into apps"),
              looked_up(state.paste_permission == 3
                                  ? "Without it, Tavrin copies your words and you press Ctrl+V."
                                  : "Tavrin only sends the paste keystroke. It never sees your screen.")};
    case 2:
      return {"permission-system-audio", looked_up("System audio"),
              looked_up("Required to hear the other participants.")};
    default:
      return {"permission-screen", looked_up("Screen recording"),
              looked_up("Tavrin records only the screen or window you choose.")};
  }
}

El permission_settings_row(const ViewContext& context, std::string id, std::string title, std::string description,
                           El control) {
  return described_row(context, std::move(id), nullptr, std::move(title), std::move(description), std::move(control));
}

void permission_rows(const ViewContext& context, const DesktopWindowState& state, const PermissionEntry& entry,
                     std::vector<El>& rows) {
  auto texts = permission_texts(state, entry.kind);
  if (entry.status == kPermissionRestart) {
    // Whatever the lists say: the grant is there, only a relaunch is missing.
    kivra_kit::actions::Button restart;
    restart.label = looked_up("Restart Tavrin");
    restart.on_press = {message(host::HostRequest::with_value(host::PERMISSION, kPermissionRestart, 0))};
    El button = std::move(std::move(restart).build(context.theme).key(texts.id + "-restart"))
                    .px(11)
                    .radius(context.theme.radius_lg)
                    .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
    rows.push_back(permission_settings_row(context, texts.id, std::move(texts.title),
                                           looked_up("Turns on when Tavrin restarts"), std::move(button)));
    return;
  }
  const auto& record = state.host_record;
  const bool older_entry = listed(record.pending_lists, entry.kind);
  std::uint8_t shown = entry.status;
  if (entry.kind == 1 && older_entry) {
    texts.description = looked_up("An older Tavrin entry can keep this off");
    shown = 2;
  }
  // The detail byte's 1 is a request the host has under way.
  const bool asked = listed(record.requested_lists, entry.kind) || entry.detail == 1;
  const auto row_state = shown == 1   ? PermissionRowState::Allowed
                         : shown == 2 || older_entry ? PermissionRowState::NotInEffect
                         : asked      ? PermissionRowState::Asked
                                      : PermissionRowState::NotAsked;
  // "Allow" shows the way in the system's settings (on Linux the host's guide); the fix of a grant
  // not in effect also clears it from the host's not-in-effect list. The row itself carries the
  // bare id, so its control goes by "{id}-allow".
  const std::uint8_t variant = row_state == PermissionRowState::NotInEffect ? 2 : 1;
  El allow = permission_row(context, texts.id + "-allow", row_state, kStandard,
                            message(host::HostRequest::with_value(host::PERMISSION, variant, entry.kind)));
  rows.push_back(permission_settings_row(context, texts.id, std::move(texts.title), std::move(texts.description),
                                         std::move(allow)));
}

El paste_permission_row(const ViewContext& context, const DesktopWindowState& state) {
  auto texts = permission_texts(state, 1);
  // On Linux the paste keystroke is the accessibility permission, so an older Tavrin entry that
  // keeps accessibility off (the host's stale list) is this row's to fix.
  if (listed(state.host_record.pending_lists, 1)) {
    El fix = permission_row(context, texts.id + "-allow", PermissionRowState::NotInEffect, kStandard,
                            message(host::HostRequest::with_value(host::PERMISSION, 2, 1)));
    return permission_settings_row(context, texts.id, std::move(texts.title),
                                   looked_up("An older Tavrin entry can keep this off"), std::move(fix));
  }
  const auto shown = state.paste_permission == 1 ? PermissionRowState::Asked : PermissionRowState::NotAsked;
  El allow = permission_row(context, texts.id + "-allow", shown, kStandard,
                            window_press([](DesktopWindowState& s) { s.paste_permission = 1; }));
  return permission_settings_row(context, texts.id, std::move(texts.title), std::move(texts.description), std::move(allow));
}

El system_audio_control(const ViewContext& context, const DesktopWindowState& state) {
  const auto& record = state.host_record;
  const bool stale = !record.system_audio_granted && listed(record.pending_lists, 2);
  const auto shown = record.system_audio_granted       ? PermissionRowState::Allowed
                     : stale                           ? PermissionRowState::NotInEffect
                     : listed(record.requested_lists, 2) ? PermissionRowState::Asked
                                                       : PermissionRowState::NotAsked;
  return permission_row(context, "meeting-system-audio-allow", shown, kStandard,
                        message(stale ? host::HostRequest::with_value(host::PERMISSION, 2, 2)
                                      : host::HostRequest(host::SYSTEM_AUDIO)));
}

El pause_browser_control(const ViewContext& context, const DesktopWindowState& state) {
  const auto& record = state.host_record;
  const auto shown = record.system_audio_granted       ? PermissionRowState::Allowed
                     : listed(record.requested_lists, 2) ? PermissionRowState::Asked
                                                       : PermissionRowState::NotAsked;
  return permission_row(context, "pause-browser-allow", shown, kStandard, message(host::HostRequest(host::SYSTEM_AUDIO)));
}

}  // namespace tavrin::kivra_ui::general

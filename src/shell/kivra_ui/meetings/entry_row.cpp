#include "kivra_ui/meetings/entry_row.hpp"

#include <functional>
#include <memory>

#include "kivra/el/cursor.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/text/icon.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_layout/style/style.hpp"
#include "kivra_ui/pieces/blocks.hpp"
#include "kivra_ui/meetings/view_parts.hpp"
#include "kivra_ui/meetings_host/meetings_host.hpp"
#include "kivra_ui/window_state.hpp"
#include "meeting/watcher/meeting_app.hpp"

namespace tavrin::kivra_ui::meetings {

namespace {

namespace el = kivra::el;
using el::El;
using meeting::watcher::MeetingApp;

// The chosen meeting's page replaces the last one at once, without a transition.
void select_entry(DesktopWindowState& state, el::tx::Tx& tx, const std::string& id) {
  tx.changed = true;
  tx.instant = true;
  state.select_meeting(id);
}

}  // namespace

namespace view_parts {

// The five call apps' marks, 16 units, filled with the current colour (a cut-out is a hole of the
// even-odd fill), in the apps' order: Zoom, Google Meet, Microsoft Teams, Slack, Webex.
const kivra::text::icon::Icon kProviderMarks[5] = {
    {"tavrin-provider-zoom",
     R"(<path fill-rule="evenodd" fill="currentColor" d="M5 1h6a4 4 0 0 1 4 4v6a4 4 0 0 1-4 4H5a4 4 0 0 1-4-4V5a4 4 0 0 1 4-4ZM4.25 5.5h4.5a1 1 0 0 1 1 1v3a1 1 0 0 1-1 1h-4.5a1 1 0 0 1-1-1v-3a1 1 0 0 1 1-1ZM10.5 7.25l2.25-1.5v4.5l-2.25-1.5Z"/>)",
     16},
    {"tavrin-provider-meet", R"(<path fill="currentColor" d="M4 4h6.5a1 1 0 0 1 1 1v6a1 1 0 0 1-1 1H2a1 1 0 0 1-1-1V7ZM12.25 7 15 5v6l-2.75-2Z"/>)", 16},
    {"tavrin-provider-teams",
     R"(<path fill-rule="evenodd" fill="currentColor" d="M2.5 3.5h7A1.5 1.5 0 0 1 11 5v7a1.5 1.5 0 0 1-1.5 1.5h-7A1.5 1.5 0 0 1 1 12V5a1.5 1.5 0 0 1 1.5-1.5ZM3.5 6h5v1.25H6.6v4.25H5.4V7.25H3.5Z"/><circle cx="13.5" cy="4" r="1.5" fill="currentColor"/><rect x="12" y="6.5" width="3" height="6" rx="1.5" fill="currentColor"/>)",
     16},
    {"tavrin-provider-slack",
     R"(<g fill="currentColor"><rect x="4.5" y="1" width="2.5" height="14" rx="1.25"/><rect x="9" y="1" width="2.5" height="14" rx="1.25"/><rect x="1" y="4.5" width="14" height="2.5" rx="1.25"/><rect x="1" y="9" width="14" height="2.5" rx="1.25"/></g>)",
     16},
    {"tavrin-provider-webex",
     R"(<path fill-rule="evenodd" fill="currentColor" d="M8 1a7 7 0 1 1 0 14A7 7 0 0 1 8 1ZM3.6 5.5h1.3l1.1 4 1.3-4h1.4l1.3 4 1.1-4h1.3l-1.8 5.5H9.3L8 7.2 6.7 11H5.4Z"/>)",
     16},
};

}  // namespace view_parts

EntryIcon meeting_icon(const meetings_host::MeetingListItem& item, bool dark) {
  const bool in_person = (item.kind & 1U) != 0;
  const auto app = item.app ? meeting::watcher::meeting_app_for(*item.app) : std::nullopt;
  const std::uint8_t code = app ? static_cast<std::uint8_t>(*app) : 255;
  const TileColors colours = meeting_app_colors(dark, code, in_person);
  const kivra::text::icon::Icon* glyph = app                ? &view_parts::kProviderMarks[code]
                                         : in_person ? &view_parts::kRowMic
                                                     : &view_parts::kRowCall;
  return EntryIcon{glyph, colours.background, colours.foreground};
}

El entry_row(const kivra_kit::kit::Kit& kit, EntryRow row, std::optional<EntryIcon> icon, std::string meeting_id) {
  std::string help = row.meta;
  if (!row.time.empty()) help += help.empty() ? row.time : " · " + row.time;
  El time = el::text_owned(std::move(row.time)).key("time").font(kit.text_caption).color(kit.text_faint).align(2);
  El end = std::move(time);
  if (!row.hover.empty()) {
    // At rest the time shows; under the pointer the actions take its place, a little above and to
    // its right.
    El actions = el::group().key("hover").row().gap(2).items_center().pin().group_opacity(0, 1);
    actions.style.set_absolute_inset(kivra_layout::style::Sides{{}, kivra_layout::style::Length::points(-6),
                                                                kivra_layout::style::Length::points(-5), {}});
    for (auto& action : row.hover) actions = std::move(actions).child(std::move(action));
    end = el::group().key("end").child(el::group().key("at-rest").group_opacity(1, 0).child(std::move(end))).child(std::move(actions));
  }
  const auto id = std::make_shared<const std::string>(std::move(meeting_id));
  El out = el::group()
               .key(std::move(row.key))
               .row()
               .items_center()
               .gap(10)
               .px(16)
               .py(9)
               .radius(kit.radius_md)
               .hover_bg(kit.overlay_hover)
               .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}})
               .focusable()
               .label(row.title)
               .on_press(view_parts::action([id, selected = row.selected](DesktopWindowState& s, el::tx::Tx& tx) {
                 if (!selected) select_entry(s, tx, *id);
               }))
               // A drag starting on the row selects it at its first event, selected or not.
               .on_drag(el::handler_kinds::DragMove(std::make_shared<const std::function<void(el::handler_kinds::States&, el::Drag&, el::tx::Tx&)>>(
                   [id](el::handler_kinds::States& states, el::Drag& drag, el::tx::Tx& tx) {
                     if (drag.carry != 0) return;
                     drag.carry = 1;
                     select_entry(states.get<DesktopWindowState>(), tx, *id);
                   })));
  if (icon) {
    out = std::move(out).child(el::group().key("leading-icon").w(26).h(26).items_center().justify_center().bg(icon->fill).radius(kit.radius_md).child(
        el::icon(14, kivra_kit::kit::held(icon->glyph)).key("glyph").color(icon->tint)));
  }
  out = std::move(out).child(
      el::group()
          .key("copy")
          .column()
          .grow(1)
          .shrink()
          .min_w(0)
          .gap(2)
          .child(el::group().key("top").row().gap(12).items_center().child(
                     el::text_owned(std::move(row.title)).key("title").font(kit.text_body_strong).color(kit.text_base).truncate().grow(1).shrink())
                     .child(std::move(end)))
          .child(el::text_owned(std::move(row.meta)).key("meta").font(kit.text_caption).color(row.meta_color.value_or(kit.text_muted)).truncate()));
  out.role = "listitem";
  out.a11y.more().description = std::move(help);
  if (row.selected) out = std::move(out).bg(kit.surface_raised).focus_selected();
  return out;
}

}  // namespace tavrin::kivra_ui::meetings

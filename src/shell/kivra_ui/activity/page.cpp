#include "kivra_ui/activity/page.hpp"

#include <array>
#include <functional>
#include <memory>

#include "desktop/events/voice_event.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::activity {

namespace {

namespace el = kivra::el;
using el::El;
namespace i18n = desktop::i18n;

constexpr kivra::cursor::Cursor kPointer{kivra::cursor::CursorKind::Pointer, {}};

// The kinds' names in the order of their codes, which is the order of the record's alternatives.
constexpr std::array<const char*, 9> kKindNames{"session_started", "state",          "transcript",
                                                "command",         "dictation",      "context",
                                                "api_server_started", "api_server_stopped", "api_auth_failed"};

// The listener state byte of the view: 255 while no state event came since the session began.
std::uint8_t state_byte(const desktop::activity::DesktopActivity& view) {
  return view.summary.state ? static_cast<std::uint8_t>(view.summary.state->first) : 255;
}

std::vector<El> toolbar(const desktop::activity::DesktopActivity& view, const ViewContext& context) {
  const auto& kit = context.theme;
  std::vector<El> items;
  if (auto label = listener_label(state_byte(view))) {
    const bool disabling = state_byte(view) == 4;
    El status = el::group()
                    .key("listener-status")
                    .row()
                    .gap(8)
                    .items_center()
                    .child(status_dot(disabling ? kit.text_muted : kit.success.icon))
                    .child(el::text_owned(std::move(*label)).key("state").font(small_text_style()).color(kit.text_base));
    const auto& device = view.summary.state->second;
    if (!device.empty()) {
      status = std::move(status).child(el::text_owned(device).key("device").font(small_text_style()).color(kit.text_muted));
    }
    items.push_back(std::move(status));
  }
  kivra_kit::actions::Button refresh;
  refresh.label = std::string(i18n::translate("Refresh"));
  refresh.on_press = {window_press([](DesktopWindowState& s) { desktop::activity::refresh(s.activity); })};
  items.push_back(std::move(std::move(refresh).build(kit).key("refresh-activity")).cursor(kPointer));
  return items;
}

El event_row(const ViewContext& context, const desktop::events::VoiceEvent& event, std::size_t index, bool selected) {
  const auto& kit = context.theme;
  const bool session_start = event.index() == 0;
  std::string summary = desktop::activity::describe(event);
  El row = el::group()
               .key("activity-event" + std::to_string(index))
               .role_text("button")
               .label(summary)
               .row()
               .gap(12)
               .px(10)
               .py(8)
               .radius(kit.radius_md)
               .hover_bg(kit.overlay_hover)
               .press_bg(kit.overlay_pressed)
               .cursor(kPointer)
               .focusable()
               .on_press(window_press([index](DesktopWindowState& s) { s.activity.selected = index; }))
               .child(el::text_owned(std::move(summary))
                          .key("summary")
                          .font(session_start ? kit.text_caption : kit.text_body)
                          .color(session_start ? kit.text_base : kit.text_muted)
                          .wrap()
                          .grow(1)
                          .shrink()
                          .min_w(0))
               .child(el::text_owned(i18n::relative_time(static_cast<std::int64_t>(event.timestamp_ms())))
                          .key("age")
                          .font(kit.text_caption)
                          .color(kit.text_base));
  if (selected) row = std::move(row).bg(kit.surface_raised).focus_selected();
  return row;
}

El list_column(const desktop::activity::DesktopActivity& view, const ViewContext& context) {
  El list = el::group().key("activity-list").column().focus_group().focus_follows();
  list.role = "list";
  if (view.summary.read_failure) {
    list = std::move(list).child(notice(context, "activity-error", "Activity could not be loaded.", *view.summary.read_failure));
  } else if (view.rows.empty()) {
    list = std::move(list).child(notice(context, "activity-empty", "No activity yet.", std::nullopt));
  }
  for (std::size_t i = 0; i < view.rows.size(); ++i) {
    list = std::move(list).child(event_row(context, view.rows[i], i, view.selected == i));
  }
  return el::group()
      .key("list-column")
      .column()
      .w(320)
      .h_full()
      .pl(22)
      .pr(8)
      .child(pieces::inset_area(context, "activity-scroll", std::move(list), false, 4, 24));
}

El detail(const desktop::activity::DesktopActivity& view, const ViewContext& context) {
  const auto& kit = context.theme;
  if (!view.selected || *view.selected >= view.rows.size()) {
    return el::group()
        .key("activity-detail")
        .column()
        .grow(1)
        .shrink()
        .min_w(0)
        .items_center()
        .justify_center()
        .child(el::text("Select an activity row.")
                   .key("placeholder")
                   .font(kit.text_body)
                   .color(kit.text_muted)
                   .align(1)
                   .wrap()
                   .w_full()
                   .max_w(280));
  }
  const auto& event = view.rows[*view.selected];
  El header = el::group()
                  .key("detail-header")
                  .row()
                  .gap(8)
                  .child(el::group()
                             .key("title")
                             .column()
                             .grow(1)
                             .shrink()
                             .min_w(160)
                             .gap(4)
                             .child(el::text_owned(desktop::activity::describe(event))
                                        .key("detail-title")
                                        .font(kit.text_large_strong)
                                        .color(kit.text_base)
                                        .wrap())
                             .child(el::group().key("meta").row().gap(8)))
                  .child(el::group().key("actions").row().gap(8));
  const auto timestamp = std::to_string(event.timestamp_ms()) + " ms";
  El body = el::group()
                .key("body")
                .column()
                .gap(16)
                .pt(16)
                .child(el::group()
                           .key("facts")
                           .column()
                           .gap(8)
                           .child(fact_row(context, "event", "Event", kKindNames.at(event.index())))
                           .child(fact_row(context, "timestamp", "Timestamp", timestamp)))
                .child(el::text("Raw event").key("raw-label").font(kit.text_caption).color(kit.text_muted))
                .child(el::text_owned(desktop::events::event_json(event))
                           .key("raw")
                           .font(kit.text_small)
                           .color(kit.text_base)
                           .wrap());
  return el::group()
      .key("activity-detail")
      .column()
      .px(32)
      .grow(1)
      .shrink()
      .min_w(0)
      .child(std::move(header))
      .child(pieces::inset_area(context, "activity-detail-scroll", std::move(body), false, 4, 24));
}

}  // namespace

std::optional<std::string> listener_label(std::uint8_t state) {
  static constexpr std::array<const char*, 5> kLabels{"Sleeping", "Enabled", "Recording", "Transcribing",
                                                      "Disabling\u2026"};
  if (state >= kLabels.size()) return std::nullopt;
  return std::string(i18n::translate(kLabels[state]));
}

El notice(const ViewContext& context, std::string key, std::string title, std::optional<std::string> detail) {
  const auto& kit = context.theme;
  El block = el::group()
                 .key(std::move(key))
                 .column()
                 .px(10)
                 .py(24)
                 .gap(4)
                 .child(el::text_owned(std::move(title)).key("title").font(kit.text_body).color(kit.text_muted).wrap());
  if (detail) {
    block = std::move(block).child(
        el::text_owned(std::move(*detail)).key("detail").font(small_text_style()).color(kit.warning.fg).wrap());
  }
  return block;
}

El fact_row(const ViewContext& context, std::string key, std::string label, std::string value) {
  const auto& kit = context.theme;
  return el::group()
      .key(std::move(key))
      .row()
      .gap(16)
      .child(el::text_owned(std::move(label)).key("label").font(small_text_style()).color(kit.text_muted).w(120))
      .child(el::text_owned(std::move(value))
                 .key("value")
                 .font(small_text_style())
                 .color(kit.text_base)
                 .wrap()
                 .grow(1)
                 .shrink()
                 .min_w(0));
}

Page page(const DesktopWindowState& state, const ViewContext& context) {
  const auto& view = state.activity;
  Page out{toolbar(view, context), el::group()};
  out.body = el::group().key("activity-body").grow(1).shrink().min_h(0).w_full();
  if (state.narrow_window()) {
    // A narrow window has no room for the list and the detail side by side: the list keeps a
    // few rows above the detail, as the other list pages stack theirs.
    out.body = std::move(out.body)
                   .column()
                   .child(list_column(view, context).w_full().h(200))
                   .child(el::group().key("rule").h(context.hairline).w_full().bg(context.theme.border_weak))
                   .child(detail(view, context).px(16));
    return out;
  }
  out.body = std::move(out.body)
                 .row()
                 .child(list_column(view, context))
                 .child(el::group().key("rule").w(context.hairline).h_full().bg(context.theme.border_weak))
                 .child(detail(view, context));
  return out;
}

bool sync_log(desktop::activity::DesktopActivity& view, const std::optional<std::filesystem::path>& path, bool current) {
  if (!current || !path) return false;
  if (!view.tail || view.tail->path() != *path) view.tail.emplace(*path);
  return desktop::activity::refresh(view);
}

}  // namespace tavrin::kivra_ui::activity

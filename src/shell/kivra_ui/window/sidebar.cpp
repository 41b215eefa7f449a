#include "kivra_ui/window/sidebar.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <type_traits>
#include <variant>

#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "desktop/version.hpp"
#include "kivra_ui/pieces/account.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_ui/pieces/blocks.hpp"
#include "kivra_ui/labs/table.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "tavrin/account/account.hpp"
#include "updater/updater.hpp"

namespace tavrin::kivra_ui::inline window {

namespace {

namespace el = kivra::el;
using el::El;
using kivra::color::Color;
namespace i18n = desktop::i18n;

using SidebarHandler = std::function<void(DesktopWindowState&, el::tx::Tx&)>;

el::handler_kinds::Action sidebar_action(SidebarHandler handler) {
  return kivra::states::wrap<DesktopWindowState>(std::move(handler));
}

constexpr kivra::cursor::Cursor kSidebarPointer{kivra::cursor::CursorKind::Pointer, {}};

// The navigation's icons, drawn in the row's text colour.
using kivra::text::icon::Icon;
const Icon kMic{"tavrin-row-mic",
                R"(<rect x="5.75" y="1.75" width="4.5" height="8" rx="2.25" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M3.5 7.5a4.5 4.5 0 0 0 9 0M8 12v2.25" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)",
                16};
const Icon kScreen{"tavrin-marvex",
                   R"(<rect x="1.75" y="2.75" width="12.5" height="8.5" rx="1.5" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M5.5 14h5" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/><circle cx="8" cy="7" r="1.75" fill="currentColor"/>)",
                   16};
const Icon kSettings{"tavrin-settings",
                     R"(<circle cx="8" cy="8" r="2.25" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M8 1.75v2M8 12.25v2M1.75 8h2M12.25 8h2M3.6 3.6l1.4 1.4M11 11l1.4 1.4M3.6 12.4 5 11M11 5l1.4-1.4" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)",
                     16};
const Icon kHelp{"tavrin-row-help",
                 R"(<circle cx="8" cy="8" r="6.25" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M6.25 6.25a1.75 1.75 0 1 1 2.5 1.6c-.5.25-.75.6-.75 1.15v.25" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/><circle cx="8" cy="11.5" r=".9" fill="currentColor"/>)",
                 16};
const Icon kHudLab{"tavrin-hud-lab",
                   R"(<rect x="2.25" y="5.25" width="11.5" height="5.5" rx="2.75" fill="none" stroke="currentColor" stroke-width="1.5"/><circle cx="5.25" cy="8" r="1" fill="currentColor"/>)",
                   16};
const Icon kActivity{"tavrin-activity",
                     R"(<path d="M1.75 8.5h2.5l1.75-4.5 3.5 8 1.75-3.5h3" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
                     16};
const Icon kLabs{"tavrin-labs",
                 R"(<path d="M6.25 1.75v4.5l-4 7a1 1 0 0 0 .87 1.5h9.76a1 1 0 0 0 .87-1.5l-4-7v-4.5M5.25 1.75h5.5M4.25 10h7.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
                 16};

struct PaneInfo {
  const char* title;
  const char* key;
  const Icon* icon;
};
constexpr std::array<PaneInfo, 8> kPanes{{
    {"Dictation", "nav-dictation", &kMic},
    {"Meetings", "nav-meetings", &kPaneMeetings},
    {"Screen recording", "nav-annotate", &kScreen},
    {"Dictation history", "nav-history", &kPaneHistory},
    {"General settings", "nav-general", &kSettings},
    {"User guide", "nav-guide", &kHelp},
    {"HUD Lab", "nav-hud-lab", &kHudLab},
    {"Activity", "nav-activity", &kActivity},
}};

const PaneInfo& info(Pane pane) { return kPanes[static_cast<std::size_t>(pane) % kPanes.size()]; }

std::string sidebar_text(std::string_view text) { return std::string(i18n::translate(text)); }

// The row both the panes and the Labs entry use; on the narrow window's rail its icon alone, the
// title its label and tool tip.
El navigation_row(const ViewContext& context, std::string key, const Icon& icon, std::string title, bool selected,
                  SidebarHandler press, bool rail) {
  const auto& kit = context.theme;
  const Color text = selected ? kit.text_strong : kit.text_muted;
  El row = el::group()
               .key(std::move(key))
               .row()
               .items_center()
               .w_full()
               .h(28)
               .px(8)
               .gap(8)
               .radius(kit.radius_md)
               .hover_bg(kit.overlay_hover)
               .press_bg(kit.overlay_pressed)
               .focusable()
               .focus_ring(kit.border_focus, 2, -2)
               .cursor(kSidebarPointer)
               .label(title)
               .on_press(sidebar_action(std::move(press)))
               .child(el::icon(16, kivra_kit::kit::held(&icon)).color(selected ? kit.icon_strong : kit.icon_muted));
  if (rail) {
    row = std::move(row).justify_center().help(std::move(title));
  } else {
    row = std::move(row).child(el::text_owned(std::move(title))
                                   .key("title")
                                   .font(selected ? kit.text_body_strong : kit.text_body)
                                   .color(text)
                                   .truncate());
  }
  if (selected) row = std::move(row).bg(kit.surface_raised).focus_selected();
  // An item of the navigation list: the current page's item reads as selected.
  row.role = "listitem";
  return row;
}

// The footer's and the status line's row: 20 high, the text truncated.
El status_line(const ViewContext& context, std::string key, std::string text, Color colour) {
  return el::group().key(std::move(key)).row().items_center().h(20).px(6).child(
      el::text_owned(std::move(text)).key("label").font(context.theme.text_caption).color(colour).truncate());
}

El sidebar_button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant, SidebarHandler press) {
  kivra_kit::actions::Button b;
  b.label = std::move(label);
  b.variant = variant;
  b.on_press = {sidebar_action(std::move(press))};
  return std::move(std::move(b).build(context.theme).key(std::move(key))).cursor(kSidebarPointer);
}

// The update control's label and the updater action it runs, for the three statuses that offer one.
struct UpdateControl {
  std::string label;
  updater::UpdaterAction action;
};
std::optional<UpdateControl> update_control(const UpdateView& view) {
  switch (view.status) {
    case UpdateStatus::available: return UpdateControl{sidebar_text("Download update"), updater::UpdaterAction::OpenDownload};
    case UpdateStatus::ready: return UpdateControl{sidebar_text("Restart to update"), updater::UpdaterAction::Install};
    case UpdateStatus::switch_offered: {
      const std::string channel = view.channel == "stable" ? sidebar_text("Stable")
                                  : view.channel == "dev"  ? sidebar_text("Dev")
                                                           : sidebar_text(view.channel);
      return UpdateControl{i18n::translate_named("Switch to {channel} {version}",
                                                 {{"channel", channel}, {"version", view.version}}),
                           updater::UpdaterAction::AcceptOffer};
    }
    default: return std::nullopt;
  }
}

// The status line's text, or none.
std::optional<std::string> status_text(const DesktopWindowState& state, const UpdateView& view) {
  const bool asked = state.check_requested;
  switch (view.status) {
    case UpdateStatus::managed: return sidebar_text("Managed by your organization");
    case UpdateStatus::checking: return sidebar_text(asked ? "Checking for updates…" : "Check for updates");
    case UpdateStatus::up_to_date: return sidebar_text(asked ? "Tavrin is up to date" : "Check for updates");
    case UpdateStatus::check_failed: return sidebar_text(asked ? "Couldn't check for updates" : "Check for updates");
    case UpdateStatus::downloading:
      if (view.percent) return i18n::translate_with("Downloading update · {}%", std::to_string(*view.percent));
      return sidebar_text("Downloading update");
    case UpdateStatus::not_updatable:
      return sidebar_text(state.build_kind == 1 ? "Local build · updates off" : "Updated from your source checkout");
    case UpdateStatus::package_managed: return sidebar_text("Updated by your package manager");
    case UpdateStatus::command: return view.command;
    default: return std::nullopt;
  }
}

void check_for_updates(DesktopWindowState& state) {
  state.check_requested = true;
  state.send_host_request(host::ShellRequest(host::ShellRequest::Kind::updater,
                                             static_cast<std::uint8_t>(updater::UpdaterAction::CheckNow)));
}

El account_card(const ViewContext& context, const DesktopWindowState& state) {
  const auto& kit = context.theme;
  const bool signing_in = state.account.kind == AccountView::Kind::signing_in;
  const bool failed = state.account.kind == AccountView::Kind::failed;
  const Color tone = signing_in ? kit.text_accent : kit.danger.fg;
  std::string copy = signing_in ? sidebar_text("Finish signing in in your browser")
                     : failed   ? i18n::translate_with("Couldn't sign in: {}", state.account.message)
                                : sidebar_text("Sign in to your Tavrin account to start dictating");
  const Color copy_colour = signing_in ? kit.text_accent : failed ? kit.danger.fg : kit.text_muted;
  El action = signing_in ? sidebar_button(context, "sidebar-cancel-sign-in", sidebar_text("Cancel"), 0,
                                  [](DesktopWindowState&, el::tx::Tx&) { ::tavrin::tavrin::account::cancel_sign_in(); })
                         : sidebar_button(context, "sidebar-sign-in", sidebar_text(failed ? "Try again" : "Sign in"), 4,
                                  [](DesktopWindowState& s, el::tx::Tx& tx) {
                                    account::start_sign_in(s);
                                    tx.changed = true;
                                  });
  return el::group()
      .key("sidebar-account")
      .column()
      .mt(8)
      .mb(4)
      .padding(10)
      .gap(8)
      .bg(kit.surface_raised)
      .radius(kit.radius_lg)
      .border(tone, context.hairline)
      .child(el::group().key("head").row().gap(6).items_center().child(status_dot(tone)).child(
          el::text(sidebar_text("Tavrin account")).key("title").font(kit.text_body_strong).color(kit.text_base).truncate()))
      .child(el::text_owned(std::move(copy)).key("copy").font(kit.text_caption).color(copy_colour).wrap())
      .child(el::group().row().child(std::move(action)));
}

}  // namespace

std::optional<UpdateView> update_view_of(const updater::Updater* running, bool managed) {
  if (running == nullptr) return std::nullopt;
  UpdateView view;
  if (managed) {
    view.status = UpdateStatus::managed;
    return view;
  }
  namespace st = updater::state;
  const auto state = running->state();
  std::visit(
      [&]<class S>(const S& now) {
        if constexpr (std::is_same_v<S, st::Requested> || std::is_same_v<S, st::Checking>) {
          view.status = UpdateStatus::checking;
        } else if constexpr (std::is_same_v<S, st::Downloading>) {
          view.status = UpdateStatus::downloading;
          std::error_code error;
          const auto received = std::filesystem::file_size(now.partial, error);
          if (!error && now.size > 0) view.percent = static_cast<unsigned>(std::min<std::uint64_t>(received, now.size) * 100 / now.size);
        } else if constexpr (std::is_same_v<S, st::ReadyToRestart> || std::is_same_v<S, st::Installed>) {
          view.status = UpdateStatus::ready;
        } else if constexpr (std::is_same_v<S, st::ManualDownload>) {
          view.status = UpdateStatus::available;
        } else if constexpr (std::is_same_v<S, st::Offer>) {
          view.status = UpdateStatus::switch_offered;
          view.channel = running->channel();
          view.version = now.choice;
        } else if constexpr (std::is_same_v<S, st::Failed>) {
          view.status = UpdateStatus::check_failed;
        } else {
          view.status = UpdateStatus::up_to_date;
        }
      },
      state);
  return view;
}

std::string pane_title(Pane pane) {
  const char* title = info(pane).title;
  return pane == Pane::hud_lab ? std::string(title) : sidebar_text(title);
}

std::string_view nav_key(Pane pane) { return info(pane).key; }

void navigation_drag(DesktopWindowState& state, kivra::el::Drag& drag, kivra::el::tx::Tx& tx, Pane pane) {
  if (drag.phase == kivra::el::Drag::Down) state.select_pane(pane, tx);
}

El nav_row(const ViewContext& context, Pane pane, bool selected, bool rail) {
  return navigation_row(context, std::string(nav_key(pane)), *info(pane).icon, pane_title(pane), selected,
                        [pane](DesktopWindowState& state, el::tx::Tx& tx) { state.select_pane(pane, tx); }, rail)
      .on_drag(kivra::states::wrap<DesktopWindowState>(navigation_drag, pane));
}

std::optional<El> labs_nav_entry(const ViewContext& context, const DesktopWindowState& state) {
  if (!state.labs_available) return std::nullopt;
  return navigation_row(context, "nav-labs", kLabs, sidebar_text("Labs"), state.force_section_switch,
                        [](DesktopWindowState& s, el::tx::Tx& tx) { labs::toggle_page(s, tx); }, state.narrow_window());
}

void open_release_notes(DesktopWindowState& state, kivra::el::tx::Tx& tx, const std::string& link) {
  // The link comes from the update feed: only an https address reaches the opener.
  if (state.origin != DesktopWindowState::Origin::app) return;
  if (auto opened = updater::open_https_link(link); !opened) {
    state.error_text = opened.error().message();
    tx.changed = true;
  }
}

El sidebar(const ViewContext& context, const DesktopWindowState& state) {
  const auto& kit = context.theme;
  const bool labs_open = state.force_section_switch;
  const auto current = static_cast<Pane>(state.section);
  // Wide enough for the longest page name of the three languages ("Руководство пользователя"); in
  // a narrow window a rail of the pages' icons, and the pane takes the rest.
  const bool rail = state.narrow_window();
  El column = el::group().key("sidebar").column().w(rail ? 48 : 244).h_full().pt(state.brand_mode == 2 ? 38 : 40).pb(12);
  column = rail ? std::move(column).px(6) : std::move(column).pl(10).pr(6);
  column.role = "navigation";
  if (rail && state.brand_mode != 2) {
    El brand = el::group().key("sidebar-brand").row().justify_center().pb(10).child(brand_badge(20)).label("Tavrin");
    brand.role = "none";
    column = std::move(column).child(std::move(brand));
  } else if (state.brand_mode != 2) {
    El brand = el::group().key("sidebar-brand").row().px(6).pb(10).gap(8).items_center().child(brand_badge(20)).child(
        el::text("Tavrin").key("name").font(kit.text_large_strong).color(kit.text_base));
    brand.role = "none";
    column = std::move(column).child(std::move(brand));
  }

  El nav = el::group().key("nav").column().grow(1).gap(2).focus_group().focus_follows();
  nav.role = "list";
  // Labs and the spacer sit between the panes of dictation and those of the settings and guide.
  for (const Pane pane : sidebar_panes(state)) {
    if (pane == Pane::general) {
      nav = std::move(nav).child(labs_nav_entry(context, state));
      El spacer = el::group().key("spacer").grow(1);
      spacer.role = "none";
      nav = std::move(nav).child(std::move(spacer));
    }
    nav = std::move(nav).child(nav_row(context, pane, current == pane && !labs_open, rail));
  }
  column = std::move(column).child(std::move(nav));
  // The rail holds the pages alone: signing in and the updates stay on General settings, and the
  // Dictation page's status says when Tavrin waits for a sign-in.
  if (rail) return column;

  if (state.account.kind != AccountView::Kind::signed_in && (current != Pane::general || labs_open)) {
    column = std::move(column).child(account_card(context, state));
  }

  const auto* view = state.update_view ? &*state.update_view : nullptr;
  if (view) {
    if (auto control = update_control(*view)) {
      column = std::move(column).child(
          el::group().key("sidebar-update-control").row().gap(8).pl(6).items_center().child(status_dot(kit.text_accent)).child(
              sidebar_button(context, "sidebar-update", std::move(control->label), 0,
                     [action = control->action](DesktopWindowState& s, el::tx::Tx&) {
                       s.send_host_request(host::ShellRequest(host::ShellRequest::Kind::updater,
                                                              static_cast<std::uint8_t>(action)));
                     })));
    }
    if (view->status == UpdateStatus::ready && view->notes && !view->notes->empty()) {
      El link = el::group()
                    .key("whats-new")
                    .row()
                    .h(20)
                    .px(6)
                    .items_center()
                    .radius(kit.radius_sm)
                    .label(sidebar_text("What's new"))
                    .cursor(kSidebarPointer)
                    .focusable()
                    .focus_ring(kit.border_focus, 2, -2)
                    .hover_bg(kit.overlay_hover)
                    .press_bg(kit.overlay_pressed)
                    .on_press(kivra::states::wrap<DesktopWindowState>(open_release_notes, view->notes_link))
                    .child(el::text(sidebar_text("What's new")).key("label").font(kit.text_caption).color(kit.text_muted).truncate());
      link.role = "link";
      El notes = el::group().key("sidebar-update-notes").column().mt(6).gap(2);
      for (std::size_t i = 0; i < view->notes->size() && i < 3; ++i) {
        notes = std::move(notes).child(el::text_owned("· " + (*view->notes)[i])
                                           .key("item" + std::to_string(i))
                                           .font(kit.text_caption)
                                           .color(kit.text_muted)
                                           .truncate()
                                           .px(6));
      }
      column = std::move(column).child(std::move(link)).child(std::move(notes));
    }
    if (view->status == UpdateStatus::available && view->blocked) {
      column = std::move(column).child(
          el::text(sidebar_text(*view->blocked)).key("sidebar-update-blocked").font(kit.text_caption).color(kit.text_faint).wrap().mt(6).px(6));
    }
  }

  El footer = el::group().key("footer").column().mt(8);
  El version = status_line(context, "version", i18n::translate_with("Version {}", desktop::APP_VERSION), kit.text_faint);
  if (state.build_kind == 1 || state.build_kind == 2) {
    El badge = el::group()
                   .key("build-badge")
                   .row()
                   .h(16)
                   .px(6)
                   .gap(4)
                   .items_center()
                   .radius(8)
                   .border(kit.border_base, std::max(context.hairline, 0.5F))
                   .child(el::group().size(5, 5).radius(2.5F).bg(kit.text_faint))
                   .child(el::text(sidebar_text(state.build_kind == 1 ? "Local" : "Test")).key("label").font(kit.text_caption).color(kit.text_muted));
    footer = std::move(footer).child(
        el::group().key("version-row").row().gap(2).items_center().child(std::move(version).shrink()).child(std::move(badge)));
  } else {
    footer = std::move(footer).child(std::move(version));
  }
  if (view) {
    if (view->status == UpdateStatus::command) {
      footer = std::move(footer).child(
          el::text(view->command).key("update-command").font(kit.text_caption).color(kit.text_faint).wrap().px(6).py(2));
    } else if (auto text = status_text(state, *view)) {
      const bool offers_check = view->status == UpdateStatus::up_to_date || view->status == UpdateStatus::check_failed;
      El line = status_line(context, "update-status", std::move(*text), offers_check ? kit.text_muted : kit.text_faint);
      if (offers_check) {
        line = std::move(line)
                   .label(sidebar_text("Check for updates"))
                   .cursor(kSidebarPointer)
                   .focusable()
                   .focus_ring(kit.border_focus, 2, -2)
                   .hover_bg(kit.overlay_hover)
                   .press_bg(kit.overlay_pressed)
                   .on_press(sidebar_action([](DesktopWindowState& s, el::tx::Tx& tx) {
                     check_for_updates(s);
                     tx.changed = true;
                   }));
        line.role = "button";
      } else if (view->status == UpdateStatus::checking) {
        line = std::move(line).label(sidebar_text("Checking for updates…"));
      }
      footer = std::move(footer).child(std::move(line));
    }
  }
  return std::move(column).child(std::move(footer));
}

bool section_shortcut(DesktopWindowState& state, const kivra::edit::keys::KeyEvent& key, el::tx::Tx& tx) {
  using Kind = kivra::edit::keys::Key::Kind;
  if (!key.pressed || !key.primary || key.shift || key.option || state.first_run) return false;
  const char32_t c = key.value.kind == Kind::command ? key.value.character
                     : key.value.text.size() == 1   ? static_cast<char32_t>(key.value.text[0])
                                                    : U'\0';
  if (c < U'1' || c > U'9') return false;
  const auto panes = sidebar_panes(state);
  const auto n = static_cast<std::size_t>(c - U'1');
  if (n >= panes.size()) return false;
  if (!key.repeat) state.select_pane(panes[n], tx);
  return true;
}

}  // namespace tavrin::kivra_ui::window

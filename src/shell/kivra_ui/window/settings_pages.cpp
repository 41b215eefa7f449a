#include "kivra_ui/window/settings_pages.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/text_input.hpp"
#include "kivra_ui/general/account.hpp"
#include "kivra_ui/general/app_rows.hpp"
#include "kivra_ui/dictation/rows.hpp"
#include "kivra_ui/general/input_sources.hpp"
#include "kivra_ui/pieces/desktop_capabilities.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/general/portal_texts.hpp"
#include "kivra_ui/replace_words/dialog.hpp"
#include "kivra_ui/general/permissions.hpp"
#include "kivra_ui/general/permission_row.hpp"
#include "kivra_ui/general/shortcut_recorder.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/window/platform_settings.hpp"

namespace tavrin::kivra_ui::inline window {

namespace {

namespace el = kivra::el;
using el::El;
namespace i18n = desktop::i18n;
using ShellKind = host::ShellRequest::Kind;

std::string page_text(std::string_view text) { return std::string(i18n::translate(text)); }

using StatePress = WindowTxChange;

El page_button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant, StatePress press,
               const kivra_kit::kit::Icon* icon = nullptr) {
  return window_button(context, std::move(key), std::move(label), variant, window_press(std::move(press)), icon);
}

El error_rows_title(const ViewContext& context) {
  return body_copy("error-title", page_text("Tavrin could not apply this change."), context.theme.danger.fg);
}

// The page's column of sections; the search field first while the search is shown.
// The search is a Labs feature: its field shows, and its query filters, only while it is on.
bool search_offered(const DesktopWindowState& state) { return state.search_shown && state.saved.labs.settings_search; }

El section_column(const DesktopWindowState& state, const ViewContext& context) {
  El column = el::group().key("content").column().w_full().gap(20);
  if (search_offered(state)) column = std::move(column).child(settings_search_field(state, context.theme));
  return column;
}

std::string query_of(const DesktopWindowState& state) {
  return search_offered(state) ? std::string(base::unicode::trim(state.settings_search)) : std::string();
}

El no_match(const ViewContext& context) {
  return pieces::empty_state(context, "settings-empty", kivra_kit::kit::held(context.theme.icon_search),
                              page_text("No settings match"), page_text("Try another search"));
}

El page_area(const ViewContext& context, El content) {
  return pieces::inset_area(context, "scroll", std::move(content), false, 4, 24);
}

// Signed in as the listener counts it: with the running app attached only a signed-in account,
// without it anything but signed out (previews and a pending link show the page as ready).
bool counts_signed_in(const DesktopWindowState& state) {
  if (state.desktop_link.is_attached()) return state.account.kind == AccountView::Kind::signed_in;
  return state.account.kind != AccountView::Kind::signed_out;
}

// A desktop that would hand shortcuts out through a portal but has none. Where Tavrin's own
// shortcuts reach it (X11) no portal is missing: its shortcut rows work as they are.
bool no_portal(const DesktopWindowState& state) {
  const auto& status = state.runtime_status;
  return status && !status->portal_present && !status->own_shortcuts;
}

// The dictation shortcut the hint names: where the desktop's portal binds it, the keys the
// desktop granted, and none where it granted none or keeps the keys to itself; the saved chord
// where Tavrin hears its own keys.
std::optional<std::string> dictation_shortcut_text(const DesktopWindowState& state) {
  if (const auto* granted = general::portal_shortcut(state, 0)) return granted->trigger;
  return general::shortcut_text(state.saved.dictation_hotkey);
}

}  // namespace

namespace {

// Empties the settings search, so that every section shows again.
void clear_settings_search(DesktopWindowState& s) {
  s.settings_search.clear();
  s.settings_search_edit.clear();
  s.open_popup.reset();
}

}  // namespace

El settings_search_field(const DesktopWindowState& state, const kivra_kit::kit::Kit& theme) {
  kivra_kit::text_input::TextInput search(state.settings_search_edit);
  search.placeholder = page_text("Search settings");
  search.icon = theme.icon_search;
  search.width = 320.0F;
  // A query can be cleared with its button, or with Escape in the field.
  search.clearable = !state.settings_search_edit.text().empty();
  search.clear_label = page_text("Clear");
  search.action_handlers.push_back([](El e) {
    return std::move(e).on_press(window_press([](DesktopWindowState& s, el::tx::Tx&) { clear_settings_search(s); }));
  });
  search.handlers.push_back([](El e) {
    e = std::move(e).on_key(el::handler_kinds::Key(std::make_shared<const std::function<bool(el::handler_kinds::States&, const kivra::edit::keys::KeyEvent&, el::tx::Tx&)>>(
        [](el::handler_kinds::States& states, const kivra::edit::keys::KeyEvent& key, el::tx::Tx& tx) {
          auto& s = states.get<DesktopWindowState>();
          if (!key.pressed || key.value.kind != kivra::edit::keys::Key::Kind::escape || s.settings_search_edit.text().empty()) return false;
          clear_settings_search(s);
          tx.changed = true;
          tx.changed_layout = true;
          return true;
        })));
    e.input->edit = el::handler_kinds::handler<kivra::edit::TextEdit&(el::handler_kinds::States&)>(
        [](el::handler_kinds::States& states) -> kivra::edit::TextEdit& {
          return states.get<DesktopWindowState>().settings_search_edit;
        });
    // A typed query closes whatever pop-up was open: its row may no longer be shown.
    return std::move(e).on_change(window_press([](DesktopWindowState& s, el::tx::Tx&) {
      s.settings_search = std::string(base::unicode::trim(s.settings_search_edit.text()));
      s.open_popup.reset();
    }));
  });
  return el::group().key("settings-search-row").row().mx(16).child(std::move(search).build(theme).key("settings-search"));
}

std::pair<std::string, El> listener_status(const DesktopWindowState& state, const ViewContext& context) {
  const auto& kit = context.theme;
  const auto& status = state.runtime_status;
  std::string line;
  bool enabled = false;
  if (status) {
    line = page_text(status->state);
    enabled = status->listening;
  } else if (!state.desktop_link.is_queued() && !state.runtime_text) {
    line = page_text("Connecting\u2026");
  } else {
    line = page_text("Service disconnected");
  }
  const bool signed_in = counts_signed_in(state);
  const auto shortcut = dictation_shortcut_text(state);
  const auto* granted = general::portal_shortcut(state, 0);
  std::string hint;
  kivra::color::Color hint_colour = kit.text_weak;
  if (!signed_in) {
    hint = page_text("Tavrin can't dictate until you sign in");
    hint_colour = kit.danger.fg;
  } else if (no_portal(state) || (!shortcut && granted->desktop_assigned)) {
    hint = page_text("Ready anywhere \u00b7 Use your desktop's shortcuts to dictate");
  } else if (!shortcut) {
    // The saved chord would do nothing here: no key reaches Tavrin until the desktop grants one.
    hint = page_text("Your desktop did not grant the dictation shortcut.");
    hint_colour = kit.danger.fg;
  } else if (!enabled) {
    hint = i18n::translate_with("Enable Tavrin to dictate into any app with {}", *shortcut);
  } else if (state.saved.shortcut_mode == app_settings::ShortcutMode::toggle) {
    hint = i18n::translate_with("Ready anywhere \u00b7 Press {} to start and stop dictating", *shortcut);
  } else {
    hint = i18n::translate_with("Ready anywhere \u00b7 Hold {} to dictate", *shortcut);
  }
  const std::string enable = page_text("Enable");
  const std::string disable = page_text("Disable");
  std::string search_text = line + " " + hint + " " + enable + " " + disable;

  El copy = el::group()
                .key("copy")
                .column()
                .grow(1)
                .shrink()
                .min_w(0)
                .gap(2)
                .child(el::text_owned(line).key("status").font(kit.text_body_strong).color(kit.text_base))
                .child(el::text_owned(std::move(hint)).key("hint").font(small_text_style()).color(hint_colour).wrap());
  // The runtime's own word when it has one, else what the event log says of the newest dictation.
  std::optional<std::string> failure = status ? status->last_failure : std::nullopt;
  if (!failure) failure = state.activity.summary.dictation_failure;
  if (failure) {
    copy = std::move(copy).child(el::text_owned(i18n::translate_with("Last dictation failed: {}", *failure))
                                     .key("failure")
                                     .font(small_text_style())
                                     .color(kit.danger.fg)
                                     .wrap());
  }
  if (status && status->hud_message) {
    copy = std::move(copy).child(
        el::text_owned(*status->hud_message).key("hud").font(small_text_style()).color(kit.danger.fg).wrap());
  }
  El button = enabled ? page_button(context, "toggle-listening", disable, 0,
                                    [](DesktopWindowState& s, el::tx::Tx&) {
                                      s.send_host_request(host::ShellRequest(ShellKind::stop_listening));
                                    })
                      : page_button(context, "toggle-listening", enable, 4, [](DesktopWindowState& s, el::tx::Tx&) {
                          s.send_host_request(host::ShellRequest(ShellKind::start_listening));
                        });
  std::vector<El> rows;
  rows.push_back(el::group()
                     .key("listener")
                     .row()
                     .min_h(60)
                     .px(16)
                     .py(8)
                     .gap(12)
                     .items_center()
                     .child(status_dot(signed_in && enabled ? kit.success.icon : kit.text_weak))
                     .child(std::move(copy))
                     .child(std::move(button)));
  std::optional<std::string> error = state.error_text;
  if (!error) error = state.runtime_text;
  if (!error && status) error = status->service_error;
  if (error) {
    rows.push_back(error_rows_title(context));
    rows.push_back(body_copy("error", desktop::i18n::translate_stored(*error), kit.text_weak));
  }
  return {std::move(search_text), titled_section(context, "listening", page_text("Status"), std::move(rows))};
}

namespace {

// The Dictation page's sections for the query into `content`; whether one was shown for it.
// Embedded in the other page's search results, the page leaves out what it shows only at home:
// the permissions it still needs and its Advanced toggle.
bool dictation_sections(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers,
                        const std::string& query, bool home, El& content) {
  const bool searching = !query.empty();
  bool shown = false;

  // While the first-run flow runs, it asks for the permissions itself.
  if (home && state.onboarding < -1 && state.paste_permission != 2 && state.paste_permission != 255) {
    // On Linux the one permission to grant is the paste keystroke's, which the window asks for
    // itself (`paste_permission` 1 while it asks).
    std::vector<El> rows;
    rows.push_back(general::paste_permission_row(context, state));
    content = std::move(content).child(
        titled_section(context, "permissions", page_text("Permissions needed"), std::move(rows)));
  }

  // The listener's status always applies here: dictation runs in the listener service, whose
  // section also carries the window's visible error.
  auto [status_text, status_section] = listener_status(state, context);
  if (!searching || settings_search_matches(query, status_text)) {
    content = std::move(content).child(std::move(status_section));
    shown = shown || searching;
  }
  if (no_portal(state) && settings_search_matches(query, page_text("Desktop shortcuts"))) {
    content = std::move(content).child(platform_settings::manual_shortcuts(state, context));
    shown = shown || searching;
  }
  if (state.runtime_status && settings_search_matches(query, page_text("On this desktop"))) {
    constexpr desktop::CapabilityName kShown[] = {desktop::CapabilityName::shortcuts, desktop::CapabilityName::paste,
                                                  desktop::CapabilityName::clipboard, desktop::CapabilityName::overlays};
    if (auto section = desktop_capabilities_section(context, state.runtime_status->capabilities, kShown)) {
      content = std::move(content).child(std::move(*section));
      shown = shown || searching;
    }
  }
  if (auto basics = dictation::dictation_basics(state, context, layers, query)) {
    content = std::move(content).child(std::move(*basics));
    shown = true;
  }
  if (!searching) content = std::move(content).child(advanced_toggle(state, context, 0));
  const bool open = std::ranges::find(state.expanded_folds, std::uint8_t{0}) != state.expanded_folds.end();
  if (open || searching) {
    auto rows = dictation::dictation_extras(state, context, layers, query);
    if (!rows.empty()) {
      content = std::move(content).child(grouped_rows(context, "advanced", std::move(rows)));
      shown = true;
    }
  }
  return shown;
}

// The General page's sections for the query into `content`; whether one was shown for it. The
// save error is the home page's own (Dictation shows it in its status).
bool general_sections(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers,
                      const std::string& query, bool home, El& content) {
  if (home && state.error_text) {
    std::vector<El> rows;
    rows.push_back(error_rows_title(context));
    rows.push_back(body_copy("error", desktop::i18n::translate_stored(*state.error_text), context.theme.text_weak));
    content = std::move(content).child(titled_section(context, "save-error", page_text("Status"), std::move(rows)));
  }
  bool shown = false;
  if (auto basics = general::account_and_microphone(context, state)) {
    content = std::move(content).child(std::move(*basics));
    shown = true;
  }
  // One language row per keyboard input source, while the host lists them.
  const std::string keyboard_title = page_text("Keyboard language");
  if (!state.host_record.input_sources.empty() && settings_search_matches(query, keyboard_title)) {
    std::vector<El> keyboard_rows;
    general::input_source_language_rows(state.host_record.input_sources, state, context, 0, keyboard_rows, layers);
    content = std::move(content).child(titled_section(context, "keyboard-languages", keyboard_title, std::move(keyboard_rows)));
    shown = true;
  }
  auto rows = general::app_section(context, state, layers);
  if (!rows.empty()) {
    content = std::move(content).child(titled_section(context, "application", page_text("Application"), std::move(rows)));
    shown = true;
  }
  return shown;
}

using Sections = bool (*)(const DesktopWindowState&, const ViewContext&, std::vector<El>&, const std::string&, bool, El&);

// A settings page: its own sections, and while a query is typed the other page's matches under
// that page's name, so that a search finds a setting wherever it lives; "No settings match" only
// when neither page has one.
El settings_page(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers, Sections own,
                 Sections other, std::string_view other_name, std::string other_key) {
  // The Replace words dialog floats over the whole window, from either page's results.
  for (auto& layer : replace_words::dialog(state, context)) layers.push_back(std::move(layer));
  El content = section_column(state, context);
  const std::string query = query_of(state);
  bool shown = own(state, context, layers, query, true, content);
  if (!query.empty()) {
    El found = el::group().key(std::move(other_key)).column().w_full().gap(20);
    if (other(state, context, layers, query, false, found)) {
      El heading = el::text(page_text(other_name)).key("other-page-title").font(context.theme.text_body_strong).color(
          context.theme.text_base);
      heading.role = "heading";
      content = std::move(content).child(el::group().key("other-page-heading").px(16).mt(8).child(std::move(heading)))
                    .child(std::move(found));
      shown = true;
    }
    if (!shown) content = std::move(content).child(no_match(context));
  }
  return page_area(context, std::move(content));
}

}  // namespace

El dictation_settings(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers) {
  return settings_page(state, context, layers, dictation_sections, general_sections, "General settings", "found-general");
}

El general_settings(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers) {
  return settings_page(state, context, layers, general_sections, dictation_sections, "Dictation", "found-dictation");
}

}  // namespace tavrin::kivra_ui::window

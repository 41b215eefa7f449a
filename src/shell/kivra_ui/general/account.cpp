#include "kivra_ui/general/account.hpp"

#include <algorithm>
#include <functional>
#include <memory>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/select.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_ui/pieces/account.hpp"
#include "kivra_ui/general/microphones.hpp"
#include "kivra_ui/pieces/level_meter.hpp"
#include "kivra_ui/pieces/scrim.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "tavrin/account/account.hpp"

namespace tavrin::kivra_ui::general {

namespace {

namespace el = kivra::el;
using el::El;
namespace i18n = desktop::i18n;

std::string account_text(std::string_view text) { return std::string(i18n::translate(text)); }

using AccountPress = std::function<void(el::handler_kinds::States&, el::tx::Tx&)>;

El account_button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant,
                  el::handler_kinds::Action press) {
  return window_button(context, std::move(key), std::move(label), variant, std::move(press));
}

// The microphone button opens or closes its menu; opening it lists the microphones again.
void microphone_menu_press(DesktopWindowState& s, el::tx::Tx& tx, const OpenLayer& layer) {
  const bool opening = !(s.open_popup && s.open_popup->same_layer(layer));
  s.toggle_layer(layer);
  if (opening) start_microphone_listing(s);
  tx.changed = true;
}

// A microphone chosen from the menu: the system default (no microphone configured), a listed
// device, or the configured one that is not connected, which only closes the menu.
void microphone_pick_press(DesktopWindowState& s, el::tx::Tx& tx, const std::string& picked, bool system, bool absent) {
  if (absent) {
    s.open_popup.reset();
  } else if (system) {
    choose_system_microphone(s);
  } else {
    choose_microphone(s, picked);
  }
  tx.changed = true;
}

// The microphone row: what Tavrin hears and why, and the picker of the listed microphones, whose
// opening starts a listing. Its list follows the row in the card, out of its flow, above its scrim.
std::vector<El> microphone_rows(const ViewContext& context, const DesktopWindowState& state) {
  const auto& kit = context.theme;
  std::optional<std::pair<std::string, kivra::color::Color>> note;
  std::string value = state.edit.microphone.value_or(account_text("System default"));
  if (state.microphones) {
    auto line = microphone_line(*state.microphones, state.edit.microphone);
    if (line.explanation) note = std::pair(std::move(*line.explanation), line.error ? kit.danger.fg : kit.text_muted);
    value = std::move(line.value);
  }
  const OpenLayer layer(0);
  const auto options = microphone_options(state);
  // As wide as the widest select of the page (Summaries), for long device names in every language.
  constexpr float kPickerWidth = 280;
  kivra_kit::select::Select select("microphone-control", kPickerWidth);
  select.open = state.open_popup && state.open_popup->same_layer(layer);
  select.label = account_text("Microphone");
  // Each option's detail line ("off while the lid is closed") shows under its label.
  for (const auto& option : options) {
    if (option.selected && !select.chosen) select.chosen = select.options.size();
    select.options.emplace_back(std::nullopt, option.label);
    select.descriptions.push_back(option.detail);
  }
  select.trigger_modifier = [layer](El e) {
    return std::move(e).on_press(kivra::states::wrap<DesktopWindowState>(microphone_menu_press, layer));
  };
  // The configured microphone that the listing lacks ends the list as "not connected".
  const auto& list = state.microphone_list;
  const bool absent_listed = state.edit.microphone && !list.error && !list.devices.empty() &&
                             std::ranges::find(list.devices, *state.edit.microphone) == list.devices.end();
  select.on_pick = [options, absent_listed, next = std::make_shared<std::size_t>(0)](
                       const std::string& picked) -> kivra_kit::menu::Modifier {
    // The kit asks for each option's press in the options' order. The first option is the
    // system default: no microphone is configured then.
    const std::size_t at = (*next)++;
    const bool system = at == 0;
    const bool absent = absent_listed && at + 1 == options.size();
    return [picked, system, absent](El e) {
      return std::move(e).on_press(kivra::states::wrap<DesktopWindowState>(microphone_pick_press, picked, system, absent));
    };
  };
  // A failed listing leaves the menu with the system default alone; why shows at the menu's foot,
  // over the page like the menu, and the row's own line stays quiet.
  const std::optional<std::string> failure = state.microphone_list.error ? state.microphone_list.error
                        : state.microphones         ? state.microphones->listing_failure
                                                    : std::nullopt;
  select = with_scrim(std::move(select));
  if (failure && select.extra) {
    // As wide as the menu is at least, so that the text wraps where its height is measured.
    El why = el::group().key("devices-error").column().w(kPickerWidth).px(12).pt(2).pb(8).child(
        el::text_owned(*failure).key("copy").font(small_text_style()).color(kit.danger.fg).wrap());
    why.role = "status";
    select.extra->second = [dismiss = std::move(select.extra->second), why = std::move(why)](El list) mutable {
      return dismiss(std::move(list)).child(std::move(why));
    };
  }
  std::vector<El> floating;
  El picker = std::move(select).current(value).build(kit, floating);
  picker = std::move(picker).cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
  // The live level meter sits before the picker, so the user sees the chosen microphone heard.
  El control = el::group().key("microphone-input").row().gap(8).items_center()
                   .child(level_bars({state.meter.level, state.meter.active}, context))
                   .child(std::move(picker));
  control.role = "none";
  std::vector<El> out;
  out.push_back(described_row_owned(context, "microphone", nullptr, account_text("Microphone"), std::move(note),
                                    std::move(control)));
  for (auto& e : floating) out.push_back(std::move(e));
  return out;
}

// The switch that keeps a Bluetooth headset's microphone out of dictations, which would put the
// headset into its call-quality mode.
El avoid_bluetooth_row(const ViewContext& context, const DesktopWindowState& state, std::string title,
                       std::string description) {
  kivra_kit::switch_::Switch toggle;
  toggle.on = state.edit.avoid_bluetooth_microphone;
  toggle.hide_label = true;
  toggle.label = title;
  El row = described_switch_row(context, "avoid-bluetooth-microphone", nullptr, std::move(title),
                                std::move(description), std::move(toggle));
  return std::move(row)
      .focusable()
      .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}})
      .on_press(kivra::states::wrap<DesktopWindowState>(avoid_bluetooth_press));
}

void append_rows(std::vector<El>& rows, std::vector<El> more) {
  for (auto& e : more) rows.push_back(std::move(e));
}

}  // namespace

std::string account_label(const AccountView& account) {
  if (!account.email.empty()) return account.email;
  return account.name;
}

MicrophoneLine microphone_line(const MicrophoneStatus& status, const std::optional<std::string>& saved) {
  const auto& devices = status.devices;
  const bool listed = !status.listing_failure && !devices.empty();
  const bool connected = saved && (!listed || std::ranges::find(devices, *saved) != devices.end());
  const bool usable = saved && saved != status.lid_off_builtin && connected;
  MicrophoneLine line;
  if (usable) {
    line.value = *saved;
  } else if (status.default_name) {
    // The device first: a narrow select cuts the words it can spare, not the microphone's name.
    line.value = i18n::translate_with("{} (system default)", *status.default_name);
  } else {
    line.value = account_text("System default");
  }
  if (status.listing_failure) return line;
  if (!saved && status.virtual_default && status.default_name) {
    line.explanation = i18n::translate_with("A virtual microphone is the system default, so Tavrin listens to {}", *status.default_name);
  } else if (status.lid_off_builtin && ((!saved && status.lid_closed) || saved == status.lid_off_builtin)) {
    line.explanation = status.default_name
                           ? i18n::translate_named("{built_in} is off while the lid is closed, so Tavrin listens to {input}",
                                                   {{"built_in", *status.lid_off_builtin}, {"input", *status.default_name}})
                           : i18n::translate_with("{} is off while the lid is closed", *status.lid_off_builtin);
  } else if (!saved && status.default_name && status.bluetooth_default) {
    line.explanation = i18n::translate_named("{bluetooth} is Bluetooth, so Tavrin listens to {input}",
                                             {{"bluetooth", *status.bluetooth_default}, {"input", *status.default_name}});
  } else if (saved && !connected) {
    line.explanation = i18n::translate_with("{} isn't connected; using the system input", *saved);
  }
  // Nothing but an output's sound to hear outweighs every other reason.
  if (status.no_microphone_source && (!saved || !connected)) {
    line.explanation = i18n::translate_with("No microphone is connected, so the system input is the sound from {}",
                                            *status.no_microphone_source);
    line.error = true;
  }
  return line;
}

namespace {

void save_microphone(DesktopWindowState& state, std::optional<std::string> name) {
  state.open_popup.reset();
  auto settings = state.collect_settings();
  settings.microphone = std::move(name);
  state.save_settings(std::move(settings));
}

}  // namespace

void choose_microphone(DesktopWindowState& state, std::string name) { save_microphone(state, std::move(name)); }

void sign_in_press(DesktopWindowState& state, el::tx::Tx& tx) {
  account::start_sign_in(state);
  tx.changed = true;
}

void cancel_sign_in_press(DesktopWindowState&, el::tx::Tx&) { ::tavrin::tavrin::account::cancel_sign_in(); }

void sign_out_press(DesktopWindowState&, el::tx::Tx& tx) {
  ::tavrin::tavrin::account::sign_out();
  tx.changed = true;
}

void avoid_bluetooth_press(DesktopWindowState& state, el::tx::Tx& tx) {
  // The switch flips what was saved, whatever it shows.
  const bool avoided = state.saved.avoid_bluetooth_microphone;
  auto settings = state.collect_settings();
  settings.avoid_bluetooth_microphone = !avoided;
  state.save_settings(std::move(settings));
  tx.changed = true;
}

void choose_system_microphone(DesktopWindowState& state) { save_microphone(state, std::nullopt); }

std::optional<El> account_and_microphone(const ViewContext& context, const DesktopWindowState& state) {
  const auto& kit = context.theme;
  using Kind = AccountView::Kind;
  std::string description;
  kivra::color::Color colour = kit.danger.fg;
  El controls = el::group().key("tavrin-account-controls").row().gap(8).items_center();
  switch (state.account.kind) {
    case Kind::signing_in:
      description = account_text("Finish signing in in your browser");
      colour = kit.text_accent;
      controls = std::move(controls).child(account_button(context, "tavrin-cancel-sign-in", account_text("Cancel"), 0,
                                                          kivra::states::wrap<DesktopWindowState>(cancel_sign_in_press)));
      break;
    case Kind::signed_in:
      description = i18n::translate_with("Signed in as {}", account_label(state.account));
      colour = kit.text_muted;
      controls = std::move(controls)
                     .child(account_button(context, "tavrin-manage", account_text("Manage"), 0,
                                           std::make_shared<const AccountPress>(
                                               [](el::handler_kinds::States& states, el::tx::Tx&) {
                                                 account::open_account_page(states);
                                               })))
                     .child(account_button(context, "tavrin-sign-out", account_text("Sign out"), 0,
                                           kivra::states::wrap<DesktopWindowState>(sign_out_press)));
      break;
    case Kind::failed:
    case Kind::signed_out:
      description = state.account.kind == Kind::failed
                        ? i18n::translate_with("Couldn't sign in: {}", state.account.message)
                        : account_text("Sign in to your Tavrin account to start dictating");
      controls = std::move(controls).child(account_button(context, "tavrin-sign-in", account_text("Sign in"), 4,
                                                          kivra::states::wrap<DesktopWindowState>(sign_in_press)));
      break;
  }
  // Each row is kept on its own when the search names its title or its words.
  // The settings search is a Labs feature: without it nothing is filtered.
  const std::string query = base::unicode::to_lower(state.saved.labs.settings_search ? std::string_view(state.settings_search)
                                                                                     : std::string_view());
  const auto kept = [&](std::string_view title, std::string_view words) {
    const auto has = [&](std::string_view text) { return base::unicode::to_lower(text).find(query) != std::string::npos; };
    return query.empty() || has(title) || (!words.empty() && has(words));
  };
  std::vector<El> rows;
  const std::string title = account_text("Tavrin account");
  if (kept(title, description)) {
    rows.push_back(described_row_owned(context, "tavrin-account", nullptr, title,
                                       std::pair(std::move(description), colour), std::move(controls)));
  }
  if (kept(account_text("Microphone"), {})) append_rows(rows, microphone_rows(context, state));
  const std::string avoid = account_text("Use another microphone instead of Bluetooth");
  const std::string avoid_words = account_text("Keeps Bluetooth headsets out of call-quality audio");
  if (kept(avoid, avoid_words)) rows.push_back(avoid_bluetooth_row(context, state, avoid, avoid_words));
  if (rows.empty()) return std::nullopt;
  return grouped_rows(context, "general-basics", std::move(rows));
}

}  // namespace tavrin::kivra_ui::general

#include "kivra_ui/general/app_rows.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/select.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/pieces/scrim.hpp"
#include "kivra_ui/sound_sets/dialog.hpp"
#include "kivra_kit/actions.hpp"

namespace tavrin::kivra_ui::general {

namespace {

namespace el = kivra::el;
using el::El;
namespace i18n = desktop::i18n;

std::string row_text(std::string_view text) { return std::string(i18n::translate(text)); }

// Launch at login asks the host for the opposite of what the switch shows. The host writes or
// removes the autostart entry; before one attaches, `apply` keeps the reason on the record.
void launch_at_login_press(DesktopWindowState& s) {
  const bool shown = s.host_record.launch_at_login_wanted != 2 ? s.host_record.launch_at_login_wanted == 1
                                                               : s.host_record.launch_at_login == 1;
  s.apply(host::HostRequest::with_value(host::LAUNCH_AT_LOGIN, 0, shown ? 0 : 1));
}

constexpr const char* kLanguageCodes[] = {"et", "en", "ru"};

// The taskbar entry while the window is closed: the tray icon is the way back without it.
void taskbar_entry_press(DesktopWindowState& s) {
  auto settings = s.collect_settings();
  settings.show_dock_icon = !s.saved.show_dock_icon;
  s.save_settings(std::move(settings));
}

El taskbar_entry_row(const ViewContext& context, const DesktopWindowState& state) {
  kivra_kit::switch_::Switch toggle;
  toggle.on = state.saved.show_dock_icon;
  toggle.hide_label = true;
  toggle.label = row_text("Show in taskbar");
  El row = described_switch_row(context, "dock-icon", nullptr, row_text("Show in taskbar"),
                                row_text("Keeps Tavrin in the taskbar while its window is closed"), std::move(toggle));
  return std::move(row).focusable().cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}}).on_press(
      window_press(taskbar_entry_press));
}

void append(std::vector<El>& rows, std::vector<El> more) {
  for (auto& e : more) rows.push_back(std::move(e));
}

}  // namespace

// The select of a choice row, open while the window's layer names it. Its scrim and its list of
// options follow the row in the card, out of its flow (the rows after it keep their places), the
// list above the scrim and drawn over the page; `layers` is left for what floats over the whole
// window.
std::vector<El> choice_row(const ViewContext& context, const DesktopWindowState& state, std::string id, std::string title,
                           std::vector<std::string> options, std::size_t current, ChoicePick pick,
                           std::vector<El>& layers) {
  const OpenLayer layer(9, 0, 0, id);
  kivra_kit::select::Select select(id + "-control", 160);
  select.open = state.open_popup && state.open_popup->same_layer(layer);
  select.label = title;
  for (const auto& option : options) select.options.emplace_back(std::nullopt, option);
  select.trigger_modifier = [layer](El e) {
    return std::move(e).on_press(window_press([layer](DesktopWindowState& s) { s.toggle_layer(layer); }));
  };
  auto shared_pick = std::make_shared<const ChoicePick>(std::move(pick));
  select.on_pick = [options, shared_pick](const std::string& picked) -> kivra_kit::menu::Modifier {
    const auto at = static_cast<std::size_t>(std::find(options.begin(), options.end(), picked) - options.begin());
    return [at, shared_pick](El e) {
      return std::move(e).on_press(window_press([at, shared_pick](DesktopWindowState& s) {
        s.open_popup.reset();
        (*shared_pick)(s, at);
      }));
    };
  };
  std::vector<El> floating;
  El control = with_scrim(std::move(select).current(options.at(current))).build(context.theme, floating);
  control = std::move(control).cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
  std::vector<El> out;
  out.push_back(described_row(context, std::move(id), nullptr, std::move(title), std::nullopt, std::move(control)));
  (void)layers;
  for (auto& e : floating) out.push_back(std::move(e));
  return out;
}

std::size_t volume_index(const app_settings::AppSettings& settings) {
  if (!settings.sound_effects) return 0;
  constexpr std::array<double, 4> kSteps{0.25, 0.5, 0.75, 1.0};
  std::size_t best = 0;
  for (std::size_t i = 1; i < kSteps.size(); ++i) {
    if (std::abs(kSteps[i] - settings.sound_effect_volume) < std::abs(kSteps[best] - settings.sound_effect_volume)) best = i;
  }
  return best + 1;
}

void choose_interface_language(DesktopWindowState& state, std::size_t index) {
  if (index > 3) return;
  auto settings = state.collect_settings();
  settings.ui_language = index == 0 ? std::nullopt : std::optional<std::string>(kLanguageCodes[index - 1]);
  const auto language = settings.ui_language;
  if (state.save_settings(std::move(settings))) i18n::set_language(language);
}

std::vector<El> launch_at_login_rows(const ViewContext& context, const DesktopWindowState& state) {
  const auto& kit = context.theme;
  std::vector<El> rows;
  // The switch shows the wanted value while the host has not answered; unknown reads off.
  const auto& record = state.host_record;
  const bool on = record.launch_at_login_wanted != 2 ? record.launch_at_login_wanted == 1 : record.launch_at_login == 1;
  kivra_kit::switch_::Switch toggle;
  toggle.on = on;
  toggle.hide_label = true;
  toggle.label = row_text("Launch at login");
  El row = described_switch_row(context, "launch-at-login", nullptr, row_text("Launch at login"), std::nullopt,
                                std::move(toggle));
  row = std::move(row).focusable().cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}}).on_press(
      window_press(launch_at_login_press));
  rows.push_back(std::move(row));
  if (record.launch_at_login_error) {
    rows.push_back(body_copy("launch-at-login-error", desktop::i18n::translate_stored(*record.launch_at_login_error), kit.danger.fg));
  }
  return rows;
}

std::vector<El> app_section(const ViewContext& context, const DesktopWindowState& state, std::vector<El>& layers) {
  // The settings search is a Labs feature: without it nothing is filtered.
  const std::string query = base::unicode::to_lower(state.saved.labs.settings_search ? std::string_view(state.settings_search)
                                                                                     : std::string_view());
  const auto kept = [&](std::string_view title) {
    return query.empty() || base::unicode::to_lower(title).find(query) != std::string::npos;
  };
  std::vector<El> rows;
  if (kept(row_text("Launch at login"))) {
    for (auto& row : launch_at_login_rows(context, state)) rows.push_back(std::move(row));
  }
  if (kept(row_text("Show in taskbar")) || kept(row_text("Keeps Tavrin in the taskbar while its window is closed"))) {
    rows.push_back(taskbar_entry_row(context, state));
  }
  const auto& edit = state.edit;
  if (kept(row_text("Sound volume"))) {
    append(rows, choice_row(context, state, "sound-volume", row_text("Sound volume"),
                              {row_text("Off"), "25%", "50%", "75%", "100%"}, volume_index(edit),
                              [](DesktopWindowState& s, std::size_t i) { choose_volume(s, i); }, layers));
  }
  // The Sounds row: the saved set, and the dialog where sets are heard and chosen.
  const std::string set = sound_sets::set_name(static_cast<std::uint8_t>(state.saved.sound_theme));
  if (kept(row_text("Sounds")) || kept(set)) {
    kivra_kit::actions::Button open;
    open.label = row_text("Sounds…");
    open.on_press = {window_press([](DesktopWindowState& s) { s.open_sound_sets(254, 0, 0); })};
    El control = std::move(open).build(context.theme).key("sound-sets-open");
    control = std::move(control).cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
    rows.push_back(described_row(context, "sound-set", nullptr, row_text("Sounds"), set, std::move(control)));
  }
  if (kept(row_text("Interface language"))) {
    std::size_t current = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      if (edit.ui_language == kLanguageCodes[i]) current = i + 1;
    }
    append(rows, choice_row(context, state, "interface-language", row_text("Interface language"),
                              {row_text("System"), "Eesti", "English", "Русский"}, current,
                              [](DesktopWindowState& s, std::size_t i) { choose_interface_language(s, i); }, layers));
  }
  const auto status = state.update_view ? static_cast<int>(state.update_view->status) : -1;
  if (status >= 2 && status <= 8 && kept(row_text("Update channel"))) {
    const bool dev = edit.updates.channel.value_or(channel_name() == "dev" ? app_settings::UpdateChannel::dev
                                                                           : app_settings::UpdateChannel::stable) ==
                     app_settings::UpdateChannel::dev;
    append(rows, choice_row(context, state, "update-channel", row_text("Update channel"), {row_text("Stable"), row_text("Dev")},
                              dev ? 1 : 0, [](DesktopWindowState& s, std::size_t i) { choose_update_channel(s, i); }, layers));
  }
  return rows;
}

}  // namespace tavrin::kivra_ui::general

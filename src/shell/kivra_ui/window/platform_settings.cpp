#include "kivra_ui/window/platform_settings.hpp"

#include <filesystem>
#include <utility>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra_kit/kit.hpp"
#include "platform/global_shortcuts.hpp"
#include "platform/gnome_keybinding.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::window::platform_settings {

namespace {

namespace el = kivra::el;
using el::El;
namespace tr = desktop::i18n;

// The keys of the desktop shortcut: the dictation chord where it has a key, since GNOME binds no
// modifiers alone, else Control+Alt+D. In GTK's accelerator syntax and in the words shown.
std::pair<std::string, std::string> toggle_keys(const app_settings::hotkeys::Hotkey& chord) {
  std::optional<std::string> key;
  if (chord.key && !app_settings::hotkeys::mouse_button_of(chord.key->code)) {
    key = platform::global_shortcuts::keysym_name(static_cast<std::uint16_t>(chord.key->code));
  }
  if (!key) return {"<Control><Alt>d", "Ctrl+Alt+D"};
  std::string accelerator;
  std::string shown;
  const auto add = [&](bool on, const char* gtk, const char* word) {
    if (!on) return;
    accelerator += gtk;
    shown += std::string(word) + "+";
  };
  const auto& m = chord.modifiers;
  add(m.control.has_value(), "<Control>", "Ctrl");
  add(m.option.has_value(), "<Alt>", "Alt");
  add(m.shift.has_value(), "<Shift>", "Shift");
  add(m.command.has_value(), "<Super>", "Super");
  std::string label = *key;
  if (label.size() == 1) label[0] = base::unicode::ascii_upper(label[0]);
  return {accelerator + *key, shown + label};
}

// The shown words of a GTK accelerator Tavrin wrote: "<Control><Alt>d" reads "Ctrl+Alt+D".
std::string shown_keys(const std::string& accelerator) {
  std::string out;
  std::string rest = accelerator;
  constexpr std::pair<const char*, const char*> kNames[] = {
      {"<Control>", "Ctrl+"}, {"<Alt>", "Alt+"}, {"<Shift>", "Shift+"}, {"<Super>", "Super+"}};
  for (bool found = true; found;) {
    found = false;
    for (const auto& [gtk, word] : kNames) {
      if (rest.starts_with(gtk)) {
        out += word;
        rest.erase(0, std::string_view(gtk).size());
        found = true;
      }
    }
  }
  if (rest.size() == 1) rest[0] = base::unicode::ascii_upper(rest[0]);
  return out + rest;
}

std::optional<std::string> gnome_toggle(const DesktopWindowState& state) {
  if (state.gnome_toggle_written) return *state.gnome_toggle_written;
  return state.runtime_status ? state.runtime_status->gnome_toggle : std::nullopt;
}

void add_gnome_toggle(DesktopWindowState& s) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::string program = error ? std::string("tavrin") : self.string();
  const auto [accelerator, shown] = toggle_keys(s.saved.dictation_hotkey);
  if (platform::gnome_keybinding::add({"Tavrin dictation", program + " dictation toggle", accelerator})) {
    s.gnome_toggle_written = std::optional<std::string>(accelerator);
  }
}

void remove_gnome_toggle(DesktopWindowState& s) {
  if (platform::gnome_keybinding::remove()) s.gnome_toggle_written = std::optional<std::string>();
}

// GNOME without a portal: a release never reaches Tavrin, so the page says which shortcuts
// cannot work and offers the desktop's own shortcut for the toggle, added only on this press.
std::vector<El> gnome_rows(const DesktopWindowState& state, const ViewContext& context) {
  std::vector<El> rows;
  rows.push_back(body_copy("no-release",
                           looked_up("Push-to-talk and shortcuts of modifiers alone need a key release, which this "
                                     "desktop does not give Tavrin. A desktop shortcut can toggle dictation instead."),
                           context.theme.text_weak));
  const auto present = gnome_toggle(state);
  std::string description;
  El button;
  if (present) {
    description = tr::translate_with("{} toggles dictation. Remove it here or in Settings, Keyboard, Custom Shortcuts.",
                                     shown_keys(*present));
    button = window_button(context, "remove-gnome-shortcut", looked_up("Remove"), 0, window_press(remove_gnome_toggle));
  } else {
    description = tr::translate_with("Adds {} to Settings, Keyboard, Custom Shortcuts, running tavrin dictation toggle.",
                                     toggle_keys(state.saved.dictation_hotkey).second);
    button = window_button(context, "add-gnome-shortcut", looked_up("Add shortcut"), 4, window_press(add_gnome_toggle));
  }
  rows.push_back(described_row(context, "gnome-shortcut", nullptr, looked_up("Desktop shortcut"), std::move(description),
                               std::move(button)));
  return rows;
}

}  // namespace

El command_row(const ViewContext& context, std::string key, std::string title, std::string description,
               const std::vector<std::string>& commands) {
  const auto& kit = context.theme;
  El column = el::group().key("commands").column().gap(2);
  for (std::size_t i = 0; i < commands.size(); ++i) {
    column = std::move(column).child(
        el::text_owned(commands[i]).key("command" + std::to_string(i)).font(kit.text_body).color(kit.text_weak).align(2));
  }
  return described_row(context, std::move(key), nullptr, std::move(title), std::move(description), std::move(column));
}

El manual_shortcuts(const DesktopWindowState& state, const ViewContext& context) {
  std::vector<El> rows;
  if (state.runtime_status && state.runtime_status->gnome_keybindings) std::ranges::move(gnome_rows(state, context), std::back_inserter(rows));
  rows.push_back(body_copy("no-portal",
                           looked_up("Your desktop has no shortcuts portal. Bind these commands in its keyboard settings."),
                           context.theme.text_weak));
  // GNOME's custom shortcuts run a command on the press only: no release to bind the stop to.
  const bool gnome = state.runtime_status && state.runtime_status->gnome_keybindings;
  if (!gnome) {
    rows.push_back(command_row(context, "hold", looked_up("Hold to dictate"),
                               looked_up("Bind start to the key press and stop to its release"),
                               {"tavrin dictation start", "tavrin dictation stop"}));
  }
  rows.push_back(command_row(context, "toggle", looked_up("Toggle dictation"),
                             looked_up("Press to start dictating, press again to transcribe"), {"tavrin dictation toggle"}));
  rows.push_back(command_row(context, "paste-last", looked_up("Paste last dictation"),
                             looked_up("Re-paste the most recent dictation"), {"tavrin paste-last"}));
  return titled_section(context, "desktop-shortcuts", looked_up("Desktop shortcuts"), std::move(rows));
}

}  // namespace tavrin::kivra_ui::window::platform_settings

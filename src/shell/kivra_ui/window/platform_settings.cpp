#include "kivra_ui/window/platform_settings.hpp"

#include <utility>

#include "kivra_kit/kit.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::window::platform_settings {

namespace {

namespace el = kivra::el;
using el::El;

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
  static_cast<void>(state);
  std::vector<El> rows;
  rows.push_back(body_copy("no-portal",
                           looked_up("Your desktop has no shortcuts portal. Bind these commands in its keyboard settings."),
                           context.theme.text_weak));
  rows.push_back(command_row(context, "hold", looked_up("Hold to dictate"),
                             looked_up("Bind start to the key press and stop to its release"),
                             {"tavrin dictation start", "tavrin dictation stop"}));
  rows.push_back(command_row(context, "toggle", looked_up("Toggle dictation"),
                             looked_up("Press to start dictating, press again to transcribe"), {"tavrin dictation toggle"}));
  rows.push_back(command_row(context, "paste-last", looked_up("Paste last dictation"),
                             looked_up("Re-paste the most recent dictation"), {"tavrin paste-last"}));
  return titled_section(context, "desktop-shortcuts", looked_up("Desktop shortcuts"), std::move(rows));
}

}  // namespace tavrin::kivra_ui::window::platform_settings

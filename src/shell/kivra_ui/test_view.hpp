#pragma once
// A small view of the main window for the tests of its building blocks, mounted until the
// window's own view places them: a card with a switch bound to the live-transcript setting, a
// described row and a managed row, and a select wired through the scrim that the window's open
// layer opens.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivra/el/el.hpp"
#include "kivra/el/states.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_theme_rozodedu/kit.hpp"
#include "kivra_ui/rows.hpp"
#include "kivra_ui/scrim.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::test_view {

inline kivra::el::handler_kinds::Action on_state(std::function<void(DesktopWindowState&)> change) {
  return std::make_shared<const std::function<void(kivra::el::handler_kinds::States&, kivra::el::handler_kinds::Tx&)>>(
      [change = std::move(change)](kivra::el::handler_kinds::States& states, kivra::el::handler_kinds::Tx&) {
        change(states.get<DesktopWindowState>());
      });
}

inline const OpenLayer& language_layer() {
  static const OpenLayer layer(9, 0, 0, "transcription-language");
  return layer;
}

// The window's appearance for the frames: light unless asked.
inline bool& dark() {
  static bool value = false;
  return value;
}

inline kivra::el::El view(DesktopWindowState& state) {
  namespace el = kivra::el;
  const auto& kit = kivra_theme_rozodedu::kit(dark());
  const ViewContext context{kit, 1.0F};

  kivra_kit::switch_::Switch live;
  live.on = state.saved.meetings.live_transcript;
  live.hide_label = true;
  live.label = "Live transcript";
  live.on_change = {on_state([](DesktopWindowState& s) {
    auto settings = s.collect_settings();
    settings.meetings.live_transcript = !settings.meetings.live_transcript;
    s.save_settings(std::move(settings));
  })};
  std::vector<el::El> rows;
  rows.push_back(described_row(context, "live", nullptr, "Live transcript", "Show words while a meeting records",
                               std::move(live).build(kit).key("switch")));
  rows.push_back(described_row(context, "plain", nullptr, "Sound effects", std::nullopt,
                               el::text("On").font(kit.text_body).color(kit.text_weak)));
  rows.push_back(managed_switch_row(context, "managed", nullptr, "Meetings"));

  std::vector<el::El> layers;
  kivra_kit::select::Select language("language", 160);
  language.open = state.open_popup && state.open_popup->same_layer(language_layer());
  language.placeholder = "Language";
  language.options = {{std::nullopt, "Estonian"}, {std::nullopt, "Russian"}};
  language.trigger_modifier = [](el::El e) {
    return std::move(e).on_press(on_state([](DesktopWindowState& s) { s.toggle_layer(language_layer()); }));
  };
  language.on_pick = [](const std::string& picked) -> kivra_kit::menu::Modifier {
    return [picked](el::El e) {
      return std::move(e).on_press(on_state([picked](DesktopWindowState& s) {
        auto settings = s.collect_settings();
        settings.transcription.language = picked == "Russian" ? "ru" : "et";
        s.open_popup.reset();
        s.save_settings(std::move(settings));
      }));
    };
  };
  el::El select = with_scrim(std::move(language).current("Estonian")).build(kit, layers);

  el::El root = el::group()
                    .key("window")
                    .w_full()
                    .h_full()
                    .column()
                    .padding(16)
                    .gap(12)
                    .bg(kit.background_base)
                    .child(grouped_rows(context, "card", std::move(rows)))
                    .child(std::move(select));
  for (auto& layer : layers) root = std::move(root).child(std::move(layer));
  return root;
}

}  // namespace tavrin::kivra_ui::test_view

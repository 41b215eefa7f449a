#include "kivra_ui/recording_audio.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "base/sat_cast.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/select.hpp"
#include "kivra_ui/scrim.hpp"
#include "kivra_ui/settings_pages.hpp"
#include "kivra_ui/slider.hpp"
#include "kivra_ui/page_actions.hpp"
#include "kivra_ui/window_press.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui {

namespace {

namespace el = kivra::el;
using el::El;
using app_settings::RecordingAudioBehavior;

struct Choice {
  RecordingAudioBehavior behavior;
  const char* label;
};
// In the order `choose_recording_audio` numbers them.
constexpr std::array<Choice, 4> kChoices{{{RecordingAudioBehavior::mute, "Mute"},
                                          {RecordingAudioBehavior::pause_media, "Pause media"},
                                          {RecordingAudioBehavior::duck, "Lower audio"},
                                          {RecordingAudioBehavior::do_nothing, "Do nothing"}}};

void behavior_row(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& rows) {
  const OpenLayer layer(9, 0, 0, "recording-audio");
  kivra_kit::select::Select select("recording-audio-control", 180);
  select.open = state.open_popup && state.open_popup->same_layer(layer);
  select.label = looked_up("While dictating");
  std::string current;
  for (const auto& choice : kChoices) {
    select.options.emplace_back(std::nullopt, looked_up(choice.label));
    if (choice.behavior == state.saved.recording_audio_behavior) current = looked_up(choice.label);
  }
  select.trigger_modifier = [layer](El e) {
    return std::move(e).on_press(window_press([layer](DesktopWindowState& s) { s.toggle_layer(layer); }));
  };
  select.on_pick = [](const std::string& picked) -> kivra_kit::menu::Modifier {
    return [picked](El e) {
      return std::move(e).on_press(window_press([picked](DesktopWindowState& s) {
        s.open_popup.reset();
        for (std::size_t i = 0; i < kChoices.size(); ++i) {
          if (looked_up(kChoices[i].label) == picked) general::choose_recording_audio(s, i);
        }
      }));
    };
  };
  std::vector<El> floating;
  El picker = with_scrim(std::move(select).current(current)).build(context.theme, floating);
  picker = std::move(picker).cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}});
  rows.push_back(described_row(context, "recording-audio", nullptr, looked_up("While dictating"),
                               looked_up("What other audio does while you dictate"), std::move(picker)));
  for (auto& e : floating) rows.push_back(std::move(e));
}

}  // namespace

float shown_duck_volume(const DesktopWindowState& state) {
  return state.duck_drag_pending != 0 ? state.duck_drag_value : state.saved.recording_duck_volume;
}

std::vector<El> recording_audio_rows(const DesktopWindowState& state, const ViewContext& context,
                                     const std::string& query) {
  std::vector<El> rows;
  if (settings_search_matches(query, looked_up("While dictating"), looked_up("What other audio does while you dictate"))) {
    behavior_row(state, context, rows);
  }
  const std::string title = looked_up("Lower to");
  const std::string description = looked_up("Percent of the current output volume");
  if (state.saved.recording_audio_behavior == RecordingAudioBehavior::duck &&
      settings_search_matches(query, title, description)) {
    const float value = shown_duck_volume(state);
    const std::string percent = std::to_string(base::sat_cast<int>(std::round(value * 100.0F))) + "%";
    rows.push_back(described_row(context, "recording-duck-volume", nullptr, title, description,
                                 slider(context, "recording-duck-slider", looked_up("Volume while recording"), percent,
                                        value, 200)));
  }
  return rows;
}

}  // namespace tavrin::kivra_ui

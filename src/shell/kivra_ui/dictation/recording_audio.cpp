#include "kivra_ui/dictation/recording_audio.hpp"

#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "base/sat_cast.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_ui/general/app_rows.hpp"
#include "kivra_ui/dictation/rows.hpp"
#include "kivra_ui/pieces/settings_fold.hpp"
#include "kivra_ui/pieces/slider.hpp"
#include "kivra_ui/general/page_actions.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui::dictation {

namespace {

namespace el = kivra::el;
using el::El;
using app_settings::RecordingAudioBehavior;

// The order of the "While dictating" options, which `choose_recording_audio` numbers alike.
constexpr std::array<RecordingAudioBehavior, 4> kOrder{RecordingAudioBehavior::mute, RecordingAudioBehavior::pause_media,
                                                      RecordingAudioBehavior::duck, RecordingAudioBehavior::do_nothing};

void behavior_row(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers,
                  std::vector<El>& rows) {
  std::size_t current = 0;
  for (std::size_t i = 0; i < kOrder.size(); ++i) {
    if (kOrder[i] == state.saved.recording_audio_behavior) current = i;
  }
  for (auto& row : general::choice_row(context, state, "while-dictating", looked_up("While dictating"),
                                       audio_behavior_labels(kOrder), current,
                                       [](DesktopWindowState& s, std::size_t i) { general::choose_recording_audio(s, i); },
                                       layers)) {
    rows.push_back(std::move(row));
  }
}

}  // namespace

float shown_duck_volume(const DesktopWindowState& state) {
  return state.duck_drag_pending != 0 ? state.duck_drag_value : state.saved.recording_duck_volume;
}

std::vector<El> recording_audio_rows(const DesktopWindowState& state, const ViewContext& context,
                                     std::vector<El>& layers, const std::string& query) {
  std::vector<El> rows;
  if (settings_search_matches(query, looked_up("While dictating"))) behavior_row(state, context, layers, rows);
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

}  // namespace tavrin::kivra_ui::dictation

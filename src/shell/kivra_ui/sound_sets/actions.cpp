// The window state's operations of the Sounds dialog: choosing and previewing sound sets, with
// the feedback thread playing what the HUD miniature acts out.

#include "feedback/feedback.hpp"
#include "kivra_ui/window_state.hpp"

namespace tavrin::kivra_ui {

namespace {

namespace sound_hud = sound_sets::hud;

// The feedback thread's preview of a demo: the whole set, or one cue (0 start, 1 stop, 2 done,
// 3 error).
feedback::PreviewPattern pattern_of(std::uint8_t demo) {
  switch (demo) {
    case 0: return feedback::PreviewPattern::Start;
    case 1: return feedback::PreviewPattern::Stop;
    case 2: return feedback::PreviewPattern::Done;
    case 3: return feedback::PreviewPattern::Error;
    default: return feedback::PreviewPattern::Sequence;
  }
}

// Starts `demo` of `set` from its beginning, and asks for its sounds when they can be heard: the
// app runs (its link is attached) and sound effects are on at some volume.
void start_demo(DesktopWindowState& state, std::uint8_t demo, std::uint8_t set) {
  state.sound_set_preview = sound_hud::preview_state(state.hud_lab.tuning, demo);
  sound_hud::hang(*state.sound_set_preview, state.saved.indicator_position == app_settings::IndicatorPosition::bottom);
  state.sound_preview = demo;
  state.sound_preview_set = set;
  state.sound_preview_origin.reset();
  state.sound_preview_elapsed = 0;
  state.sound_preview_next_wake.reset();
  state.sound_preview_frozen = false;
  if (state.desktop_link.is_attached() && state.saved.sound_effects && state.saved.sound_effect_volume > 0) {
    feedback::post(feedback::FeedbackMessage{feedback::MessageKind::Preview, static_cast<std::uint8_t>(pattern_of(demo)), set});
  }
}

}  // namespace

FeedbackChannel FeedbackChannel::player() {
  return FeedbackChannel{[] { return feedback::receiving(); },
                         [](std::uint16_t code) {
                           if (code < 256) feedback::play(static_cast<feedback::FeedbackCue>(code));
                         }};
}

void DesktopWindowState::reset_pop_up() {
  const bool was_open = open_popup.has_value();
  open_popup.reset();
  const bool idle = !(runtime_status && runtime_status->busy);
  if (was_open && idle && feedback.connected && feedback.connected() && feedback.post) feedback.post(6);
  stop_sound_preview();
}

void DesktopWindowState::stop_sound_preview() {
  const bool playing = sound_preview != sound_hud::kNoPreview;
  sound_preview = sound_hud::kNoPreview;
  sound_set_preview.reset();
  sound_preview_frozen = false;
  // The stop goes out even with sound effects off: the set may have started while they were on.
  if (playing && desktop_link.is_attached()) {
    feedback::post(feedback::FeedbackMessage{feedback::MessageKind::StopPreview});
  }
}

void DesktopWindowState::choose_sound_set(std::uint8_t set) {
  if (set > static_cast<std::uint8_t>(app_settings::SoundSet::thock)) return;
  if (static_cast<std::uint8_t>(saved.sound_theme) != set) {
    auto settings = collect_settings();
    settings.sound_theme = static_cast<app_settings::SoundSet>(set);
    // A failed save keeps the old set and starts nothing; its text is the window's error.
    if (!save_settings(std::move(settings))) return;
  }
  start_demo(*this, sound_hud::kWholeSet, set);
}

void DesktopWindowState::toggle_sound_set_preview(std::uint8_t set) {
  if (set > static_cast<std::uint8_t>(app_settings::SoundSet::thock)) return;
  if (sound_preview == sound_hud::kNoPreview || sound_preview_set != set) {
    start_demo(*this, sound_hud::kWholeSet, set);
  } else {
    stop_sound_preview();
  }
}

void DesktopWindowState::preview_sound_cue(std::uint8_t set, std::uint8_t cue) {
  if (set > static_cast<std::uint8_t>(app_settings::SoundSet::thock) || cue > 3) return;
  start_demo(*this, cue, set);
}

void DesktopWindowState::open_sound_sets(std::uint8_t demo, std::uint8_t set, double at_ms) {
  // As a page selection does: what changed is saved, and the pointer layer and the list editors
  // close first.
  auto settings = collect_settings();
  if (!(settings == saved)) save_settings(std::move(settings));
  open_popup.reset();
  commit_first_list_edit();
  commit_second_list_edit();
  explainer_shown = false;
  stop_sound_preview();
  sound_sets_open = true;
  if (demo == sound_hud::kNoPreview) return;
  auto preview = sound_hud::preview_state(hud_lab.tuning, demo);
  sound_hud::hang(preview, saved.indicator_position == app_settings::IndicatorPosition::bottom);
  sound_hud::advance(preview, static_cast<float>(at_ms / 1000.0));
  sound_set_preview = std::move(preview);
  sound_preview = demo;
  sound_preview_set = set;
  sound_preview_elapsed = at_ms;
  sound_preview_frozen = true;
}

void DesktopWindowState::close_sound_sets() {
  stop_sound_preview();
  sound_sets_open = false;
}

}  // namespace tavrin::kivra_ui

#include "labs/labs.hpp"

#include "app_paths/app_paths.hpp"
#include "app_settings/apply.hpp"
#include "app_settings/settings.hpp"
#include "base/file.hpp"
#include "base/log.hpp"
#include "platform/replay.hpp"

namespace tavrin::labs {

namespace {

constexpr LabsMask bit(int n) { return LabsMask{1} << n; }

LabsMask mask_from_settings_file() { return enabled_mask(read_labs_from_settings()); }

bool mask_has(int n) { return (LABS_MASK.get(mask_from_settings_file) & bit(n)) != 0; }

const bool* labs_switch(LabsFeature feature, const app_settings::LabsSettings& labs) {
  switch (feature) {
    case LabsFeature::playground: return &labs.playground;
    case LabsFeature::live_chapters: return &labs.live_chapters;
    case LabsFeature::mouse_shortcuts: return &labs.mouse_shortcuts;
    case LabsFeature::keep_on_clipboard: return &labs.keep_on_clipboard;
    case LabsFeature::copy_only: return &labs.copy_only;
    case LabsFeature::spoken_formatting: return &labs.spoken_formatting;
    case LabsFeature::filler_words: return &labs.filler_words;
    case LabsFeature::subtitle_export: return &labs.subtitle_export;
    case LabsFeature::smart_spacing: return &labs.smart_spacing;
    case LabsFeature::spoken_symbols: return &labs.spoken_symbols;
    case LabsFeature::sided_modifier_chords: return &labs.sided_modifier_chords;
    case LabsFeature::tap_or_hold: return &labs.tap_or_hold;
    case LabsFeature::history_stats: return &labs.history_stats;
    case LabsFeature::recent_dictations: return &labs.recent_dictations;
    case LabsFeature::skip_pauses: return &labs.skip_pauses;
    case LabsFeature::stop_when_call_ends: return &labs.stop_when_call_ends;
    case LabsFeature::keep_recordings: return &labs.keep_recordings;
    case LabsFeature::hide_menu_bar_icon: return &labs.hide_menu_bar_icon;
    case LabsFeature::movable_meeting_capsules: return &labs.movable_meeting_capsules;
    case LabsFeature::gnome_clipboard_restore: return &labs.gnome_clipboard_restore;
    case LabsFeature::meeting_notes_vocabulary: return &labs.meeting_notes_vocabulary;
    case LabsFeature::notch_indicator: return &labs.notch_indicator;
    case LabsFeature::meeting_finished_event: return &labs.meeting_finished_event;
    case LabsFeature::gnome_meeting_capsules: return &labs.gnome_meeting_capsules;
    case LabsFeature::screenshots: return &labs.screenshots;
    case LabsFeature::more_call_apps: return &labs.more_call_apps;
    case LabsFeature::annotate_replay: return &labs.annotate_replay;
    default: return nullptr;  // features without a mask bit
  }
}

// Every settings apply recomputes the mask under the policy it applied with.
void follow_labs_settings(const app_settings::AppSettings& settings, policy::PolicyFlags flags) {
  LABS_MASK.store(enabled_mask(settings.labs, flags, development_build()));
}

[[maybe_unused]] const bool kLabsMaskFollowsSettings =
    (app_settings::add_policy_apply_listener(follow_labs_settings), true);

}  // namespace

LabsMask enabled_mask(const app_settings::LabsSettings& labs, policy::PolicyFlags flags, bool development) {
  if (flags.has(policy::DISABLE_LABS)) return 1;
  LabsMask mask = 1;
  for (std::size_t i = 0; i < FEATURE_COUNT; ++i) {
    const auto feature = static_cast<LabsFeature>(i);
    const int n = FEATURES[i].mask_bit;
    if (n < 0) continue;
    if (feature == LabsFeature::playground && !development) continue;
    if (feature == LabsFeature::annotate_replay && flags.has(policy::DISABLE_ANNOTATE)) continue;
    const bool* on = labs_switch(feature, labs);
    if (on != nullptr && *on) mask |= bit(n);
  }
  return mask;
}

LabsMask enabled_mask(const app_settings::LabsSettings& labs) {
  return enabled_mask(labs, policy::managed(), development_build());
}

app_settings::LabsSettings read_labs_from_settings() {
  auto folder = app_paths::app_data_dir();
  if (!folder) return {};
  auto bytes = base::file::read_file(*folder / "settings.json");
  if (!bytes) return {};
  return app_settings::labs_from_settings_text(*bytes);
}

LabsMask current_mask() { return LABS_MASK.get(mask_from_settings_file); }

std::optional<std::uint8_t> policy_group(std::uint8_t feature, policy::PolicyFlags flags) {
  constexpr auto kAnnotateFeature = static_cast<std::uint8_t>(LabsFeature::annotate_replay);
  if (feature == kAnnotateFeature && flags.has(policy::DISABLE_ANNOTATE)) return 1;
  if (flags.has(policy::DISABLE_LABS)) return 3;
  return std::nullopt;
}

std::optional<std::uint8_t> policy_group(std::uint8_t feature) { return policy_group(feature, policy::managed()); }

void store_enabled_mask(const app_settings::LabsSettings& labs) { LABS_MASK.store(enabled_mask(labs)); }

bool live_chapters_enabled() { return mask_has(2); }
bool playground_enabled() { return mask_has(3); }
bool mouse_shortcuts_enabled() { return mask_has(5); }
bool keep_on_clipboard_enabled() { return mask_has(7); }
bool copy_only_enabled() { return mask_has(8); }
bool spoken_formatting_enabled() { return mask_has(9); }
bool filler_words_enabled() { return mask_has(10); }
bool smart_spacing_enabled() { return mask_has(12); }
bool spoken_symbols_enabled() { return mask_has(13); }
bool sided_modifier_chords_enabled() { return mask_has(14); }
bool tap_or_hold_enabled() { return mask_has(15); }
bool history_stats_enabled() { return mask_has(18); }
bool recent_dictations_enabled() { return mask_has(19); }
bool stop_when_call_ends_enabled() { return mask_has(20); }
bool keep_recordings_enabled() { return mask_has(21); }
bool hide_menu_bar_icon_enabled() { return mask_has(22); }
bool movable_meeting_capsules_enabled() { return mask_has(23); }
bool more_call_apps_enabled() { return mask_has(24); }
bool notch_indicator_enabled() { return mask_has(27); }
bool meeting_finished_event_enabled() { return mask_has(28); }
bool screenshots_enabled() { return mask_has(30); }

bool annotate_replay_enabled() { return mask_has(31) && platform::replay::clip_buffering_supported(); }

bool skip_pauses_enabled() {
  // The cell is filled as by any gate, even where the answer is fixed.
  [[maybe_unused]] const bool on = mask_has(16);
#ifdef __APPLE__
  return false;
#else
  return on;
#endif
}

void log_labs_state() {
  if (!base::log::enabled(base::log::Level::info, "tavrin::labs")) return;
  const LabsMask mask = current_mask();
  base::log::emit(base::log::Level::info, "tavrin::labs", "labs",
                  {{"page", SHOW_LABS_PAGE.load(std::memory_order_acquire)},
                   {"live_chapters", (mask & bit(2)) != 0},
                   {"playground", (mask & bit(3)) != 0}});
}

}  // namespace tavrin::labs

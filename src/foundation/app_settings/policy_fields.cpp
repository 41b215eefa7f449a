#include "app_settings/policy_fields.hpp"

namespace tavrin::app_settings {

namespace {

policy::PolicyFlags group_flag(std::size_t group) {
  return policy::POLICY_KEYS[group].flag;
}

}  // namespace

std::vector<bool*> labs_policy_fields(AppSettings& settings) {
  auto& labs = settings.labs;
  return {&labs.playground,
          &labs.live_chapters,
          &settings.paste_with_shift,
          &settings.keyboard_language.enabled,
          &labs.mouse_shortcuts,
          &settings.pause_browser_media,
          &settings.share_dictation_shortcut,
          &labs.restore_shortcut_default,
          &labs.keep_on_clipboard,
          &labs.copy_only,
          &labs.spoken_formatting,
          &labs.filler_words,
          &labs.subtitle_export,
          &labs.second_dictation_shortcut,
          &labs.smart_spacing,
          &labs.spoken_symbols,
          &labs.sided_modifier_chords,
          &labs.tap_or_hold,
          &labs.standalone_special_keys,
          &labs.history_stats,
          &labs.recent_dictations,
          &labs.skip_pauses,
          &labs.stop_when_call_ends,
          &labs.section_key_alone,
          &labs.keep_recordings,
          &labs.settings_search,
          &labs.hide_menu_bar_icon,
          &labs.movable_meeting_capsules,
          &labs.gnome_clipboard_restore,
          &labs.meeting_notes_vocabulary,
          &labs.notch_indicator,
          &labs.meeting_finished_event,
          &labs.gnome_meeting_capsules,
          &labs.screenshots,
          &labs.follow_live_transcript,
          &labs.more_call_apps,
          &labs.annotate_replay};
}

std::vector<bool*> policy_fields(AppSettings& settings, std::size_t group) {
  auto& labs = settings.labs;
  switch (group) {
    case 0: return {&settings.meetings.enabled};
    case 1: return {&settings.capture.enabled, &labs.annotate_replay};
    case 2: return {};
    case 3: return labs_policy_fields(settings);
    default: return {};
  }
}

void impose_policy(AppSettings& settings, policy::PolicyFlags flags) {
  for (std::size_t group = 0; group < kPolicyGroups; ++group) {
    if (!flags.has(group_flag(group))) continue;
    for (bool* field : policy_fields(settings, group)) *field = false;
  }
  if (flags.has(policy::DISABLE_AGENT_PROCESSING) &&
      settings.meetings.summaries == MeetingSummaries::agent) {
    settings.meetings.summaries = MeetingSummaries::off;
  }
}

void restore_policy_fields(AppSettings& settings, AppSettings& stored, policy::PolicyFlags flags) {
  for (std::size_t group = 0; group < kPolicyGroups; ++group) {
    if (!flags.has(group_flag(group))) continue;
    auto to = policy_fields(settings, group);
    auto from = policy_fields(stored, group);
    for (std::size_t i = 0; i < to.size(); ++i) *to[i] = *from[i];
  }
  if (flags.has(policy::DISABLE_AGENT_PROCESSING) &&
      settings.meetings.summaries == MeetingSummaries::off &&
      stored.meetings.summaries == MeetingSummaries::agent) {
    settings.meetings.summaries = MeetingSummaries::agent;
  }
}

}  // namespace tavrin::app_settings

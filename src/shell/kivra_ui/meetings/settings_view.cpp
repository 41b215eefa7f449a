#include "kivra_ui/meetings/settings_view.hpp"

#include <algorithm>

#include "kivra_kit/toggles.hpp"
#include "kivra_ui/meetings/view_parts.hpp"
#include "kivra_ui/settings_pages.hpp"
#include "policy/policy.hpp"

namespace tavrin::kivra_ui::meetings {

namespace {

namespace el = kivra::el;
using el::El;
using view_parts::pane_text;
using Field = bool app_settings::MeetingSettings::*;

// A row whose switch shows the saved value; a press anywhere on it saves the negation.
El switch_row(const ViewContext& context, const DesktopWindowState& state, std::string key, std::string_view title,
              std::string_view description, Field field) {
  kivra_kit::switch_::Switch toggle;
  toggle.on = state.saved.meetings.*field;
  toggle.hide_label = true;
  toggle.label = pane_text(title);
  El row = described_row(context, std::move(key), nullptr, pane_text(title), pane_text(description),
                         std::move(toggle).build(context.theme).key("switch").focusable(false));
  row.role = "button";
  return view_parts::pointer(std::move(row).focusable().on_press(view_parts::action([field](DesktopWindowState& s, el::tx::Tx&) {
    auto settings = s.collect_settings();
    settings.meetings.*field = !(s.saved.meetings.*field);
    s.save_settings(std::move(settings));
    s.meetings_shown = s.meetings_available();
  })));
}

constexpr std::uint8_t kMeetingsFold = 1;

}  // namespace

El meetings_enabled_row(const DesktopWindowState& state, const ViewContext& context) {
  if (policy::managed().has(policy::DISABLE_MEETINGS)) {
    return managed_switch_row(context, "meetings-enabled", nullptr, pane_text("Meetings"));
  }
  return switch_row(context, state, "meetings-enabled", "Meetings", "Offer to record calls and save local transcripts",
                    &app_settings::MeetingSettings::enabled);
}

std::vector<El> meeting_settings(const DesktopWindowState& state, const ViewContext& context, std::vector<El>& layers) {
  static_cast<void>(layers);  // no row here opens a pop-up
  const auto& meetings = state.saved.meetings;
  std::vector<SectionItem> group;
  group.push_back({meetings_enabled_row(state, context)});
  std::vector<El> sections;
  if (!meetings.enabled) {
    sections.push_back(grouped_rows(context, "meetings", std::move(group)));
    return sections;
  }
  group.push_back({switch_row(context, state, "meeting-live-transcript", "Live transcript",
                              "Streams a quick live preview while you record. Full diarized transcription always runs when you stop.",
                              &app_settings::MeetingSettings::live_transcript)});
  SectionItem::Group sources{"meeting-live-sources", {}};
  if (meetings.live_transcript) {
    sources.items.push_back({switch_row(context, state, "meeting-live-microphone", "Microphone", "Live transcribe your own voice",
                                        &app_settings::MeetingSettings::live_transcript_microphone).pl(44)});
    sources.items.push_back({switch_row(context, state, "meeting-live-system", "System audio", "Live transcribe other participants",
                                        &app_settings::MeetingSettings::live_transcript_system).pl(44)});
  }
  group.push_back({std::move(sources)});
  sections.push_back(grouped_rows(context, "meetings", std::move(group)));
  sections.push_back(advanced_toggle(state, context, kMeetingsFold));
  if (std::ranges::find(state.expanded_folds, kMeetingsFold) != state.expanded_folds.end()) {
    std::vector<El> advanced;
    advanced.push_back(switch_row(context, state, "meeting-indicator", "Show recording indicator",
                                  "Floating pill to copy live transcript turns or stop recording",
                                  &app_settings::MeetingSettings::show_recording_indicator));
    sections.push_back(grouped_rows(context, "advanced", std::move(advanced)));
  }
  return sections;
}

}  // namespace tavrin::kivra_ui::meetings

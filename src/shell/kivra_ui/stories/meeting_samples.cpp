#include "kivra_ui/stories/meeting_samples.hpp"

#include <utility>

#include "kivra_ui/meetings/pane.hpp"
#include "kivra_ui/stories/scenes.hpp"

namespace tavrin::kivra_ui::inline stories::meeting_samples {

namespace {

constexpr std::string_view kHeadset = "Maarja's AirPods Pro";
// A call host as the detected calls name a web call: its host name is its key and its label.
constexpr std::string_view kCallHost = "meet.example.com";

}  // namespace

void fill_sample_transcript(meetings_host::MeetingListItem& meeting, const std::vector<SampleLine>& lines) {
  std::vector<meeting::TranscriptEntry> entries;
  std::vector<meetings_host::PreviewLine> preview;
  for (const auto& line : lines) {
    std::uint64_t start = line.start_ms;
    for (auto& piece : meetings::split_sentences(line.text)) {
      entries.push_back({line.source, start, start + 1400, std::move(piece), line.speaker, line.name});
      start += 1500;
    }
    preview.push_back({line.text, line.name});
  }
  meeting.lines = std::move(entries);
  meeting.preview = std::move(preview);
  meeting.transcript_read = true;
  // The speakers as the lines first name them, as the feed derives them.
  meeting.speakers.clear();
  for (const auto& entry : meeting.lines) {
    bool known = false;
    for (const auto& s : meeting.speakers) known = known || (s.source == entry.source && s.speaker == entry.speaker);
    if (known) continue;
    meetings_host::ListedSpeaker speaker;
    speaker.source = entry.source;
    speaker.speaker = entry.speaker;
    speaker.name = entry.name;
    meeting.speakers.push_back(std::move(speaker));
  }
}

std::optional<std::string> saved_speaker_of(std::string_view speaker) {
  if (speaker == "SPEAKER_01") return std::string("saved-hugo");
  return std::nullopt;
}

std::vector<meetings_host::ListedSpeaker> sample_speakers(const std::vector<SampleIdentity>& identities) {
  std::vector<meetings_host::ListedSpeaker> out;
  for (const auto& identity : identities) {
    meetings_host::ListedSpeaker s;
    s.source = meeting::MeetingSource::system;
    s.speaker = identity.speaker;
    s.name = identity.name;
    s.saved_id = saved_speaker_of(identity.speaker);
    s.auto_named = identity.speaker == "SPEAKER_00";
    s.confidence = 91;
    // Every sample voice but the unnamed one is known well enough to remember.
    s.voiceprint = identity.speaker != "SPEAKER_03";
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<SavedSpeakerSample> saved_speaker_samples() {
  return {{"saved-hugo", "Hugo Sepp", "Today · from 48 s of speech"},
          {"saved-aino", "Aino Kiri", "12.11.2026 · from 131 s of speech"}};
}

DesktopWindowState demo_state() {
  // A sample state: its desktop link queues every request, and nothing it does reaches the
  // settings file or a running app.
  auto state = scenes::sample_shortcuts_model();
  state.desktop_link = DesktopLink::queued();
  auto& settings = state.saved;
  settings.dictation_hotkey = app_settings::AppSettings::default_().dictation_hotkey;
  settings.meetings.enabled = true;
  settings.meetings.summaries = app_settings::MeetingSummaries::mac;
  settings.paste_with_shift = false;
  settings.meetings.providers = {
      {"com.tinyspeck.slackmacgap", "Slack huddles", app_settings::MeetingPolicy::ask},
      {std::string(kCallHost), std::string(kCallHost), app_settings::MeetingPolicy::always_record},
  };
  state.edit = state.saved;
  state.meetings_shown = state.meetings_available();
  MicrophoneStatus microphones;
  microphones.devices = {std::string(kHeadset), "MacBook Pro Microphone", "Studio Display Microphone"};
  microphones.default_name = std::string(kHeadset);
  state.microphones = microphones;
  state.microphone_list = {};
  state.microphone_list.devices = microphones.devices;
  state.microphone_list.default_name = microphones.default_name;
  state.meetings = scenes::sample_meetings();
  return state;
}

void labs_demo_state(DesktopWindowState& state) {
  state = demo_state();
  auto& labs = state.saved.labs;
  labs.spoken_formatting = true;
  labs.smart_spacing = true;
  labs.tap_or_hold = true;
  state.edit = state.saved;
  state.started_with_labs = true;
  state.labs_available = true;
  state.force_section_switch = true;
}

DesktopWindowState speakers_demo_state() {
  auto state = demo_state();
  static const SampleIdentity kIdentities[] = {
      {"SPEAKER_00", "Aino Kiri"}, {"SPEAKER_01", "Hugo Sepp"}, {"SPEAKER_02", "Elo"}, {"SPEAKER_03", std::nullopt}};
  constexpr std::size_t kPattern[] = {0, 1, 0, 2, 3, 1};
  for (auto& item : state.meetings.meetings) {
    if (item.id != "preview-notes") continue;
    auto lines = scenes::sample_conversation();
    std::size_t turn = 0;
    for (auto& line : lines) {
      if (line.source != meeting::MeetingSource::system || turn == std::size(kPattern)) continue;
      const auto& identity = kIdentities[kPattern[turn++]];
      line.speaker = identity.speaker;
      line.name = identity.name;
    }
    fill_sample_transcript(item, lines);
    item.speakers = sample_speakers({std::begin(kIdentities), std::end(kIdentities)});
    // The microphone's lines carry no speaker id, and neither does their speaker: "You".
    meetings_host::ListedSpeaker own;
    own.source = meeting::MeetingSource::microphone;
    item.speakers.push_back(std::move(own));
    break;
  }
  return state;
}

}  // namespace tavrin::kivra_ui::stories::meeting_samples

#include <chrono>

#include "app_settings/hotkeys/hotkey_names.hpp"
#include "desktop/i18n.hpp"
#include "kivra_ui/stories/meeting_samples.hpp"
#include "kivra_ui/stories/scenes.hpp"

namespace tavrin::kivra_ui::scenes {

namespace {

using meeting::MeetingSource;

// Where the sample meetings pretend to live: a folder under the application-support folder and a
// file in the documents folder; only the file names are fixed.
constexpr std::string_view kMeetingsFolder = "/home/preview/.local/share/tavrin/meetings/";
constexpr std::string_view kExportedNotes = "/home/preview/Documents/Arcade launch plan.md";

constexpr std::int16_t kF12 = 111;  // the key's code as the settings store it

std::vector<meeting_samples::SampleLine> lines_of(const std::vector<meeting_samples::SampleLine>& all, std::size_t first,
                                           std::size_t last) {
  return {all.begin() + static_cast<std::ptrdiff_t>(first - 1), all.begin() + static_cast<std::ptrdiff_t>(last)};
}

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

}  // namespace

std::vector<meeting_samples::SampleLine> sample_conversation() {
  const auto system = MeetingSource::system;
  const auto mic = MeetingSource::microphone;
  struct Said {
    std::string_view text;
    std::uint64_t start_ms;
    MeetingSource source;
  };
  const Said said[] = {
      {"Basically, I want Juniper Arcade to be one login where you add friends and jump into any game.", 1000, system},
      {"I need to finish my StarCraft game, too.", 4000, system},
      {"Oh nice. How far along is it?", 9000, mic},
      {"Close. I feel like over a couple of months we could make twenty to thirty games.", 13000, system},
      {"That's basically a new version of Steam.", 20000, mic},
      {"If we're seeing Roblox, the idea should be to become Roblox.", 24000, system},
      {"Apple has a new thing where you hold two phones together and there's this pulse and gravity well. Could be "
       "a nice mini gravity well for the transitions.",
       31000, mic},
      {"Prototype it in WebGPU, whatever's faster.", 40000, system},
      {"The build screen looks rough, by the way. We need a proposal for it.", 95000, mic},
      {"Agreed. Write it up and I'll review it tomorrow.", 101000, system},
  };
  std::vector<meeting_samples::SampleLine> lines;
  for (const auto& s : said) {
    meeting_samples::SampleLine line;
    line.text = std::string(s.text);
    line.start_ms = s.start_ms;
    line.source = s.source;
    lines.push_back(std::move(line));
  }
  lines[8].silence_before_ms = 55000;
  return lines;
}

meetings_host::MeetingListItem sample_item(std::string_view id, std::string_view title, std::uint8_t status,
                                           std::string_view day, std::string_view clock, std::uint64_t minutes) {
  meetings_host::MeetingListItem item;
  item.id = std::string(id);
  item.title = std::string(title);
  item.status = status;
  item.day = std::string(day);
  item.clock = std::string(clock);
  item.duration_ms = minutes * 60000 + 20000;
  item.open_target = {1, std::string(kMeetingsFolder) + std::string(id)};
  item.complete_final = status == 3;
  item.finished_with_audio = status == 3;
  return item;
}

meetings::MeetingsPaneState sample_meetings() {
  const auto lines = sample_conversation();
  auto live = sample_item("preview-live", "Zoom call — 14:05", 1, "Today", "14:05", 7);
  live.app = "Zoom";
  meeting_samples::fill_sample_transcript(live, lines_of(lines, 1, 6));
  auto notes = sample_item("preview-notes", "Arcade launch plan", 3, "Today", "11:12", 38);
  notes.app = "Zoom";
  notes.open_target = {0, std::string(kExportedNotes)};
  notes.notes_text =
      "One login for every Juniper Arcade game, aiming for twenty to thirty games over the next couple of months. "
      "The build screen needs a proposal before more polish.";
  meeting_samples::fill_sample_transcript(notes, lines);
  auto design = sample_item("preview-design", "Design review", 3, "Yesterday", "16:30", 24);
  design.app = "FaceTime";
  meeting_samples::fill_sample_transcript(design, lines_of(lines, 3, 6));
  auto failed = sample_item("preview-failed", "Meeting — 09:58", 5, "Yesterday", "09:58", 2);
  failed.error = "ScreenCaptureKit stopped the capture.";

  meetings::MeetingsPaneState pane;
  pane.meetings = {std::move(live), std::move(notes), std::move(design), std::move(failed)};
  pane.selected = "preview-notes";
  return pane;
}

SampleCalendars sample_calendars() {
  SampleCalendars out;
  out.calendars = {{"work", "Work", "maarja@example.com"}, {"home", "Home", "iCloud"}, {"birthdays", "Birthdays", "Other"}};
  out.upcoming = {{"Design sync", "Today · 2:30 PM", true},
                  {"Kivra review", "Today · 4:00 PM", false},
                  {"1:1 with Maarja", "Tomorrow · 10:00 AM", std::nullopt}};
  return out;
}

::tavrin::history::HistoryEntry sample_history_entry(std::uint64_t now, std::uint64_t id, std::uint64_t minutes,
                                           std::string heard, std::string final_text,
                                           std::optional<std::string> application) {
  ::tavrin::history::HistoryEntry entry;
  entry.id = id;
  const std::uint64_t before = minutes * 60000 + 30000;
  entry.timestamp_ms = now > before ? now - before : 0;
  entry.raw_text = std::move(heard);
  entry.final_text = std::move(final_text);
  entry.application = std::move(application);
  entry.audio_ms = 4200;
  entry.inference_ms = 180;
  entry.total_ms = 640;
  entry.model = "Parakeet v3";
  return entry;
}

void sample_history(HistoryPane& pane) {
  const std::uint64_t now = now_ms();
  auto slack = sample_history_entry(now, 2, 42, "so um the deploy failed because the the cache key changed",
                                    "The deploy failed because the cache key changed.", "Slack");
  slack.processing = ::tavrin::history::DictationProcessing{"Chat", 910, std::nullopt};
  const std::string standup = "Let's move the standup to ten thirty tomorrow.";
  auto wezterm = sample_history_entry(now, 3, 2, standup, standup, "WezTerm");
  const std::string thanks = "Thanks for sending this over! I'll review it today and follow up with comments.";
  auto firefox = sample_history_entry(now, 1, 180, thanks, thanks, "Firefox");
  pane = HistoryPane{};
  pane.rows = {std::move(wezterm), std::move(slack), std::move(firefox)};
  for (const auto& row : pane.rows) pane.listed.push_back(row.id);
}

DesktopWindowState sample_model(std::vector<desktop::PortalShortcut> portal) {
  desktop::i18n::set_language("en");
  auto settings = app_settings::AppSettings::default_();
  settings.transcription.language = "en";
  settings.ui_language = "en";
  auto f12 = app_settings::hotkeys::key_display_name("f12");
  f12.code = kF12;
  settings.dictation_hotkey = app_settings::hotkeys::Hotkey{{}, std::move(f12)};
  auto state = DesktopWindowState::make(std::move(settings), DesktopLink::queued());
  state.origin = DesktopWindowState::Origin::preview;
  state.host_link = host::HostLink::queued();
  desktop::RuntimeStatus status;
  // The runtime says "Enabled" exactly while its listener listens.
  status.state = "Enabled";
  status.listening = true;
  status.portal_present = true;
  status.portal_shortcuts = std::move(portal);
  state.runtime_status = std::move(status);
  return state;
}

DesktopWindowState sample_shortcuts_model() {
  auto state = sample_model({{"dictation", "Dictation", "F12", false}, {"paste-last", "Paste last dictation", "Ctrl+Alt+V", false}});
  // A listing without devices or a default input, so the picker shows no stale list.
  state.microphones = MicrophoneStatus{};
  state.microphone_list = {};
  return state;
}

}  // namespace tavrin::kivra_ui::scenes

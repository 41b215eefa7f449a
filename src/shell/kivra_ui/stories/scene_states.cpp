// The registry's builders: each replaces the window state with a freshly built sample state and
// changes a few fields. Builders never fail: a lookup that finds nothing skips its change.

#include <chrono>
#include <mutex>
#include <thread>

#include "app_settings/hotkeys/hotkey_names.hpp"
#include "app_settings/meetings.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "audio/fixture.hpp"
#include "audio/input_level.hpp"
#include "desktop/acp/acp.hpp"
#include "desktop/i18n.hpp"
#include "kivra/app/scene.hpp"
#include "kivra_ui/meetings/detail.hpp"
#include "kivra_ui/stories/meeting_samples.hpp"
#include "kivra_ui/onboarding/scenes.hpp"
#include "kivra_ui/vocabulary/dialog.hpp"
#include "kivra_ui/stories/scenes.hpp"
#include "kivra_ui/stories/stories.hpp"
#include "labs/labs.hpp"
#include "tavrin/client.hpp"

namespace tavrin::kivra_ui::scenes {

namespace {

using app_settings::MeetingPolicy;

void on_pane(DesktopWindowState& state, Pane pane) { state.section = static_cast<std::uint8_t>(pane); }

meetings_host::MeetingListItem* item_of(DesktopWindowState& state, std::string_view id) {
  for (auto& item : state.meetings.meetings) {
    if (item.id == id) return &item;
  }
  return nullptr;
}

// The saved settings changed in place, as a sample's settings are: nothing is written.
void adopt_saved(DesktopWindowState& state) {
  state.edit = state.saved;
  state.meetings_shown = state.meetings_available();
}

// The microphone picker's listing and the pane's hint over the same devices; the picker does not
// list the real devices again while the scene shows.
void list_microphones(DesktopWindowState& state, std::vector<std::string> devices, std::optional<std::string> input) {
  MicrophoneStatus status;
  status.devices = devices;
  status.default_name = input;
  state.microphones = status;
  state.microphone_list = {};
  state.microphone_list.devices = std::move(devices);
  state.microphone_list.default_name = std::move(input);
  state.microphone_revision = audio::DEVICE_LIST_REVISION.load(std::memory_order_acquire);
}

bool holds_listing(const DesktopWindowState& state) { return state.microphones && !state.microphones->listing_failure; }

void set_updater(DesktopWindowState& state, UpdateStatus status) {
  if (!state.runtime_status) return;
  if (!state.update_view) state.update_view = UpdateView{};
  state.update_view->status = status;
}

std::string service_host() {
  const std::string base = ::tavrin::tavrin::client::base_url();
  std::string_view url = base;
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  return std::string(url.substr(0, url.find_first_of("/:")));
}

constexpr std::string_view kSummaryMarkdown =
    "## Attendees\n- You\n- Them\n\n## Discussion\nOne login for every Juniper Arcade game, aiming for **twenty to "
    "thirty games** over the next couple of months.\n\n## Decisions\n- The build screen gets a proposal before more "
    "polish.\n\n## Action items\n- [ ] You: draft the build screen proposal — by Friday\n- [ ] Them: list the games "
    "for the first launch";

void demo(DesktopWindowState& state) { state = meeting_samples::demo_state(); }
void shortcuts(DesktopWindowState& state) { state = sample_shortcuts_model(); }

// ---- The settings and portal scenes.

void live(DesktopWindowState& state) { live_scene(state, {}); }

void portal_mouse(DesktopWindowState& state) {
  state = sample_shortcuts_model();
  auto key = app_settings::hotkeys::key_display_name("mouse 4");
  key.code = app_settings::hotkeys::mouse_button_code(4);
  state.saved.dictation_hotkey = {{}, std::move(key)};
  adopt_saved(state);
  if (state.runtime_status && state.runtime_status->portal_present) {
    state.runtime_status->portal_shortcuts = std::vector<desktop::PortalShortcut>{{"dictation", "Dictation", std::nullopt, false}};
  }
}

void portal_toggle_cancel(DesktopWindowState& state) {
  state = sample_shortcuts_model();
  state.saved.shortcut_mode = app_settings::ShortcutMode::toggle;
  adopt_saved(state);
}

void capturing(DesktopWindowState& state) {
  state = sample_shortcuts_model();
  state.recorder = {};
  state.recorder.phase = 1;
  state.recorder.slot = 0;
}

void guide(DesktopWindowState& state) {
  state = sample_shortcuts_model();
  on_pane(state, Pane::guide);
}

void history_scene(DesktopWindowState& state) {
  state = sample_shortcuts_model();
  sample_history(state.history);
  on_pane(state, Pane::history);
}

void history_menu(DesktopWindowState& state) {
  history_scene(state);
  state.open_popup = OpenLayer(2);
}

void history_clear(DesktopWindowState& state) {
  history_scene(state);
  state.history.clear_armed = true;
}

void general_replace_words(DesktopWindowState& state) {
  state = sample_shortcuts_model();
  // The dialog's sample pairs replace the saved copy's without writing the settings.
  state.saved.replacements = {{"rozo dedu", "RozoDedu"},
                              {"tav rin", "Tavrin"},
                              {"tallinna tehnikaülikool", "TalTech"},
                              {"teams", "Microsoft Teams"}};
  adopt_saved(state);
  state.rebuild_replacements();
  state.replacements.dialog_open = true;
}

void language_menu(DesktopWindowState& state) {
  state = sample_shortcuts_model();
  state.open_popup = OpenLayer(9, 0, 0, "transcription-language");
}

void linux_labs(DesktopWindowState& state) {
  state = sample_shortcuts_model();
  state.saved.labs.skip_pauses = true;
  adopt_saved(state);
  state.started_with_labs = true;
  state.labs_available = true;
  state.force_section_switch = true;
}

void meetings_vocabulary(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  on_pane(state, Pane::meetings);
  state.meetings_view = true;
  vocabulary::open_with_demo(state, true);
}

// ---- The preview scene states.

void menus(DesktopWindowState& state) {
  state = sample_shortcuts_model();
  on_pane(state, Pane::general);
  state.open_popup = OpenLayer(0);
  list_microphones(state, {"Built-in Audio Analog Stereo", "Shure MV7"}, "Shure MV7");
}

void onboarding_meetings_estonian(DesktopWindowState& state) {
  state = onboarding::scene("onboarding-meetings").value_or(DesktopWindowState::preview());
  set_call_policies(state, MeetingPolicy::never_offer, MeetingPolicy::ask);
  const std::string name = "Maarja Tamm";
  state.saved.meetings.your_name = name;
  state.saved.ui_language = "et";
  adopt_saved(state);
  state.rebuild_your_name();
  desktop::i18n::set_language("et");
}

void signed_out(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  state.account = AccountView{};
}

void mic_level(DesktopWindowState& state) { mic_level_scene(state, mic_level_sample()); }

}  // namespace

void mic_level_scene(DesktopWindowState& state, const std::filesystem::path& sample) {
  state = meeting_samples::demo_state();
  on_pane(state, Pane::general);
  state.meter = {};
  // The scene opens without its recording: the meter runs without samples then.
  if (auto read = audio::fixture::load_wav_mono(sample)) {
    state.meter.samples = std::make_shared<const std::vector<float>>(std::move(read->samples));
    state.meter.sample_rate = read->sample_rate;
  }
  state.meter.level = 0;
  state.meter.active = true;
}

namespace {

void mic_released(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  on_pane(state, Pane::general);
  state.saved.release_microphone_while_idle = true;
  adopt_saved(state);
  state.meter = {};
}

void labs_keyboard_language(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  state.started_with_labs = true;
  state.labs_available = true;
  state.force_section_switch = true;
  state.labs_page.chip = 0;  // the dictation group
  auto& keyboard = state.saved.keyboard_language;
  keyboard.enabled = true;
  keyboard.mappings = {{"com.apple.keylayout.ABC", "en"}, {"com.apple.keylayout.RussianWin", "ru"}};
  adopt_saved(state);
  state.host_record.input_sources = {{"com.apple.keylayout.ABC", "ABC", {"en"}},
                                     {"com.apple.keylayout.RussianWin", "Russian - PC", {"ru"}},
                                     {"com.apple.keylayout.Estonian", "Estonian", {"et"}}};
}

void microphone_missing(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  on_pane(state, Pane::general);
  state.saved.microphone = "Shure MV7";
  adopt_saved(state);
  state.open_popup = OpenLayer(0);
}

void microphone_lid_closed(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  on_pane(state, Pane::general);
  if (holds_listing(state)) {
    state.microphones->default_name = "Studio Display Microphone";
    state.microphones->lid_off_builtin = "MacBook Pro Microphone";
    state.microphones->lid_closed = true;
    state.microphone_list.default_name = "Studio Display Microphone";
    state.microphone_list.lid_off_builtin = "MacBook Pro Microphone";
  }
  state.open_popup = OpenLayer(0);
}

void microphone_bluetooth(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  on_pane(state, Pane::general);
  if (holds_listing(state)) {
    const std::string headset = state.microphones->devices.front();
    state.microphones->default_name = "MacBook Pro Microphone";
    state.microphones->bluetooth_default = headset;
    state.microphone_list.default_name = "MacBook Pro Microphone";
    state.microphone_list.bluetooth_passed_over = headset;
  }
}

void local_build(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  state.build_kind = 1;
  set_updater(state, UpdateStatus::not_updatable);
}
void update_ready(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  set_updater(state, UpdateStatus::ready);
}
void update_checking(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  set_updater(state, UpdateStatus::checking);
}
void update_downloading(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  set_updater(state, UpdateStatus::downloading);
}

void meetings_low_space(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  on_pane(state, Pane::meetings);
  state.select_meeting("preview-live");
  if (!state.meetings.meetings.empty()) state.meetings.meetings.front().stopped_for_space = 1'400'000'000;
}

void meetings_tavrin_summary(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  state.saved.meetings.summaries = app_settings::MeetingSummaries::tavrin;
  adopt_saved(state);
  if (auto* item = item_of(state, "preview-notes")) item->notes_text = std::string(kSummaryMarkdown);
  on_pane(state, Pane::meetings);
}

void meetings_calendar(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  state.saved.meetings.calendar.connected = true;
  state.saved.meetings.calendar.excluded_calendars = {"birthdays"};
  adopt_saved(state);
  auto calendars = sample_calendars();
  state.host_record.calendar_status = calendars.access;
  state.host_record.calendar_connecting = calendars.connecting;
  state.host_record.calendars = std::move(calendars.calendars);
  // The sample meetings carry no join link, so their rows show no meeting app.
  state.host_record.upcoming.clear();
  for (auto& meeting : calendars.upcoming) state.host_record.upcoming.push_back({std::move(meeting.title), std::move(meeting.when)});
  state.meetings_view = true;
  on_pane(state, Pane::meetings);
}

void meetings_recording(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  state.select_meeting("preview-live");
  on_pane(state, Pane::meetings);
}

void meetings_recording_no_preview(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  if (auto* item = item_of(state, "preview-live")) {
    item->live_transcript_off = true;
    item->preview = std::vector<meetings_host::PreviewLine>{};
  }
  state.select_meeting("preview-live");
  on_pane(state, Pane::meetings);
}

void meetings_delete(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  state.meetings.delete_prompt = "preview-notes";
  on_pane(state, Pane::meetings);
}

void meetings_rename(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  state.meetings.renaming = "preview-notes";
  state.meetings.title_field = kivra::edit::TextEdit("Arcade launch plan");
  on_pane(state, Pane::meetings);
}

void meetings_failed(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  state.select_meeting("preview-failed");
  on_pane(state, Pane::meetings);
}

void meetings_transcribe_again(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  if (auto* item = item_of(state, "preview-failed")) {
    item->duration_ms = 4'421'000;
    item->error = "Couldn't reach " + service_host() +
                  ": the connection failed (failed to lookup address information: nodename nor servname provided, "
                  "or not known)";
    // Its audio is kept, so the feed would offer to transcribe it again.
    item->has_audio = true;
    item->retry_offered = true;
  }
  state.select_meeting("preview-failed");
  on_pane(state, Pane::meetings);
}

void meetings_incomplete(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  if (auto* item = item_of(state, "preview-notes")) {
    item->incomplete = "Your Tavrin account is out of credits. Top up at " + ::tavrin::tavrin::client::join_url("app");
    item->has_audio = true;
    item->retry_offered = true;
  }
  state.select_meeting("preview-notes");
  on_pane(state, Pane::meetings);
}

void linux_no_microphone(DesktopWindowState& state) {
  state = sample_shortcuts_model();
  on_pane(state, Pane::general);
  if (holds_listing(state)) state.microphones->no_microphone_source = "USB Audio Speakers";
}

// ---- Scenes whose views build their own states: until then the scene's pane in its preview
// state.

template <Pane P>
void demo_on(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  on_pane(state, P);
}

// Screen recording turned on with its permission granted: the permission row shows "Allowed"
// and pops as it is first shown.
void marvex_on(DesktopWindowState& state) {
  demo_on<Pane::annotate>(state);
  state.saved.capture.enabled = true;
  state.edit = state.saved;
  state.host_record.captures_folder_read = true;
  state.host_record.screen_recording_granted = true;
}

// The Sounds dialog over General settings: without a preview, and with the whole set of "wood"
// (255 in the low byte, the set in the high byte of 1279) held 900 ms in.
void sound_sets_scene(DesktopWindowState& state) {
  demo_on<Pane::general>(state);
  state.open_sound_sets(sound_sets::hud::kNoPreview, 0, 0);
}

void sound_sets_playing(DesktopWindowState& state) {
  constexpr std::uint16_t kPair = 1279;
  demo_on<Pane::general>(state);
  state.open_sound_sets(static_cast<std::uint8_t>(kPair & 0xFF), static_cast<std::uint8_t>(kPair >> 8), 900.0);
}

template <Pane P>
void shortcuts_on(DesktopWindowState& state) {
  state = sample_shortcuts_model();
  on_pane(state, P);
}

void meetings_settings(DesktopWindowState& state) {
  demo_on<Pane::meetings>(state);
  state.meetings_view = true;
}

const OpenLayer kSummariesMenu(9, 0, 0, "meeting-summaries");

void meetings_summaries(DesktopWindowState& state) {
  meetings_settings(state);
  state.open_popup = kSummariesMenu;
}

void meetings_summaries_tavrin(DesktopWindowState& state) {
  state = sample_shortcuts_model();
  state.saved.meetings.enabled = true;
  state.saved.meetings.summaries = app_settings::MeetingSummaries::tavrin;
  adopt_saved(state);
  state.meetings = sample_meetings();
  on_pane(state, Pane::meetings);
  state.meetings_view = true;
  state.open_popup = kSummariesMenu;
}

// The summaries by the user's own agent: Claude, checked and ready in 0.9 s under "Claude Max"
// with two models and two efforts. No check runs: the sample's link is never attached.
void meetings_summaries_own_ai(DesktopWindowState& state) {
  state = sample_shortcuts_model();
  auto& meetings = state.saved.meetings;
  meetings.enabled = true;
  meetings.summaries = app_settings::MeetingSummaries::agent;
  meetings.agent = app_settings::Agent::claude;
  adopt_saved(state);
  state.meetings = sample_meetings();
  on_pane(state, Pane::meetings);
  state.meetings_view = true;
  desktop::acp::AgentCheck ready;
  ready.models = {{"haiku", "Haiku"}, {"sonnet", "Sonnet"}};
  ready.efforts = {{"low", "Low"}, {"high", "High"}};
  ready.auth_label = "Claude Max";
  ready.elapsed = std::chrono::milliseconds(900);
  state.agent_check = AgentCheckJob{app_settings::Agent::claude, std::nullopt, std::move(ready)};
  state.agent_check_shown = true;
}

void meetings_summaries_no_agent(DesktopWindowState& state) {
  meetings_summaries_own_ai(state);
  state.saved.meetings.agent.reset();
  adopt_saved(state);
  state.agent_check = {};
}

void meetings_summaries_agent_problem(DesktopWindowState& state) {
  meetings_summaries_own_ai(state);
  state.agent_check.outcome =
      std::unexpected(desktop::acp::AgentFailure{desktop::acp::AgentFailure::Kind::NotSignedIn, {}});
}

void meetings_off(DesktopWindowState& state) {
  meetings_settings(state);
  state.saved.meetings.enabled = false;
  adopt_saved(state);
}

void meetings_settings_live(DesktopWindowState& state) {
  meetings_settings(state);
  state.saved.meetings.live_transcript = true;
  adopt_saved(state);
}

void meetings_actions(DesktopWindowState& state) {
  demo_on<Pane::meetings>(state);
  state.open_popup = OpenLayer(meetings::kMeetingActionsLayer);
}

// "preview-notes" edited, in edit mode, its third line open in its field; nothing without it.
void meetings_editing(DesktopWindowState& state) {
  demo_on<Pane::meetings>(state);
  auto* item = item_of(state, "preview-notes");
  if (!item || item->lines.size() < 3) return;
  item->has_original_transcript = true;
  auto& pane = state.meetings;
  pane.selected = item->id;
  pane.edit_mode = item->id;
  pane.line_editor.meeting = item->id;
  pane.line_editor.line = 2;
  pane.line_editor.field = kivra::edit::TextEdit(item->lines[2].text);
  pane.line_editor.editing = true;
}

// "preview-notes" with a title of its three topics and their chapters; nothing without it.
void meetings_chapters(DesktopWindowState& state) {
  demo_on<Pane::meetings>(state);
  auto* item = item_of(state, "preview-notes");
  if (!item) return;
  item->title = "Shared login, build screen and launch list";
  item->chapters = {
      {1, "Shared login", "One login for every Juniper Arcade game.", 0, 31'000},
      {2, "Build screen", "A proposal before more polish.", 31'000, 95'000},
      {3, "Launch list", "The games for the first launch.", 95'000, item->duration_ms},
  };
}

void meetings_playing(DesktopWindowState& state) {
  state = meeting_samples::speakers_demo_state();
  on_pane(state, Pane::meetings);
  state.meetings.playback = meetings::PlaybackState{"preview-notes", 10'700, 2'300'000, true, std::nullopt};
}

void test_build(DesktopWindowState& state) {
  demo_on<Pane::general>(state);
  state.build_kind = 2;
}

void production(DesktopWindowState& state) {
  demo_on<Pane::general>(state);
  state.saved.meetings.enabled = false;
  adopt_saved(state);
}

void toggle_cancel(DesktopWindowState& state) {
  demo_on<Pane::dictation>(state);
  state.saved.shortcut_mode = app_settings::ShortcutMode::toggle;
  adopt_saved(state);
}

void meetings_empty(DesktopWindowState& state) {
  demo_on<Pane::meetings>(state);
  state.meetings.meetings.clear();
  state.meetings.listed = true;
  state.meetings.selected.reset();
}

void meetings_speakers(DesktopWindowState& state) {
  state = meeting_samples::speakers_demo_state();
  on_pane(state, Pane::meetings);
}


// ---- The settings situations of the Dictation and General pages.

// The Dictation page with its Advanced fold open, where the other-audio rows are.
void dictation_advanced(DesktopWindowState& state) {
  demo_on<Pane::dictation>(state);
  state.expanded_folds = {0};
}

void settings_ducking(DesktopWindowState& state) {
  dictation_advanced(state);
  state.saved.recording_audio_behavior = app_settings::RecordingAudioBehavior::duck;
  adopt_saved(state);
}

// Other audio paused while dictating; the browser's own pause row is the Mac's, so the page shows
// the media pause alone.
void settings_pause_browser(DesktopWindowState& state) {
  dictation_advanced(state);
  state.saved.recording_audio_behavior = app_settings::RecordingAudioBehavior::pause_media;
  adopt_saved(state);
  state.host_record.permission_state = 0;
}

// The dictation shortcut being recorded with left Alt held.
void settings_recording(DesktopWindowState& state) {
  demo_on<Pane::dictation>(state);
  state.recorder = {};
  state.recorder.phase = 1;
  state.recorder.slot = 0;
  state.recorder.held.option = app_settings::hotkeys::ModifierSide::left;
}

// The paste keystroke's permission not granted yet, as the host reports it, at the top of the
// Dictation page; the stale variant has an older entry that keeps it off.
void settings_permissions(DesktopWindowState& state) {
  demo_on<Pane::dictation>(state);
  state.paste_permission = 0;
  state.host_record.permission_report = true;
  state.host_record.permission_state = 2;
  state.host_record.system_audio_granted = false;
}

void settings_permissions_stale(DesktopWindowState& state) {
  settings_permissions(state);
  state.host_record.pending_lists = {1};
}

void settings_dev_channel(DesktopWindowState& state) {
  demo_on<Pane::general>(state);
  state.saved.updates.channel = app_settings::UpdateChannel::dev;
  adopt_saved(state);
}

// ---- The meetings settings situations.

void meetings_vocabulary_empty(DesktopWindowState& state) {
  meetings_settings(state);
  vocabulary::open_with_demo(state, false);
}

// System audio not allowed yet: the settings offer "Allow".
void meetings_allow(DesktopWindowState& state) {
  meetings_settings(state);
  state.host_record.permission_report = true;
  state.host_record.system_audio_granted = false;
  state.host_record.requested_lists.clear();
  state.host_record.pending_lists.clear();
}

void meetings_calendar_denied(DesktopWindowState& state) {
  meetings_settings(state);
  state.saved.meetings.calendar.connected = true;
  adopt_saved(state);
  state.host_record.calendar_status = 1;  // refused
  state.host_record.calendar_connecting = false;
}

// ---- The speaker stories over the speaker sample.

constexpr std::uint8_t kSpeakerLayer = 6;

void speakers_pane(DesktopWindowState& state) {
  state = meeting_samples::speakers_demo_state();
  on_pane(state, Pane::meetings);
}

// The saved speakers as the library lists them, set here: a story reads no folder.
void sample_saved_speakers(DesktopWindowState& state) {
  std::vector<meetings::SavedSpeakerEntry> saved;
  for (const auto& sample : meeting_samples::saved_speaker_samples()) saved.push_back({sample.id, sample.name, sample.added});
  state.meetings.saved_speakers = std::move(saved);
}

void meetings_speaker_menu(DesktopWindowState& state) {
  speakers_pane(state);
  state.open_popup = OpenLayer(kSpeakerLayer, 0, 1);
}

// The picker of "SPEAKER_02" in "preview-notes" asking before it remembers the voice.
void meetings_speakers_remember(DesktopWindowState& state) {
  speakers_pane(state);
  sample_saved_speakers(state);
  state.open_popup = OpenLayer(kSpeakerLayer, 0, 5);
  state.meetings.pending_consent = meetings::SpeakerKey{"preview-notes", "SPEAKER_02", meeting::MeetingSource::system};
}

void meetings_speakers_saved(DesktopWindowState& state) {
  speakers_pane(state);
  state.meetings_view = true;
  sample_saved_speakers(state);
  const auto samples = meeting_samples::saved_speaker_samples();
  if (!samples.empty()) state.meetings.speakers_result = meetings::SpeakersResult{samples.front().name, false, meetings::SpeakersResult::What::added};
}

constexpr std::string_view kAddedName = "Maarja Tamm";

void meetings_speakers_add(DesktopWindowState& state) {
  speakers_pane(state);
  state.meetings_view = true;
  sample_saved_speakers(state);
  meetings::AddSpeakerDialog form;
  form.name = kivra::edit::TextEdit(std::string(kAddedName));
  form.recording = std::filesystem::path("/home/maarja/Recordings/Maarja Tamm.m4a");
  state.meetings.add_speaker = std::move(form);
  state.meetings.add_speaker_form = 1;
}

void meetings_speakers_adding(DesktopWindowState& state) {
  meetings_speakers_add(state);
  state.meetings.adding_speaker = meetings::AddingSpeaker{std::string(kAddedName), 1, 60};
}

// The sidebar's Labs link: Labs offered since the start, and one experiment on.
void labs_link(DesktopWindowState& state) {
  state = meeting_samples::demo_state();
  state.started_with_labs = true;
  state.labs_available = true;
  state.saved.labs.restore_shortcut_default = true;
  adopt_saved(state);
}

void labs_page(DesktopWindowState& state) { meeting_samples::labs_demo_state(state); }

// Five events of a session that began four and a half hours ago, none selected. The ages count
// back from now in whole hours, each half an hour from the next step, and no time stamp is shown
// until a row is picked, so the page reads the same however long the drawing takes.
void activity(DesktopWindowState& state) {
  demo_on<Pane::activity>(state);
  state.preview_meetings = true;
  namespace ev = desktop::events::event;
  using desktop::events::ListenerState;
  const auto now = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  auto& view = state.activity;
  constexpr std::uint64_t kHour = 3'600'000;
  view.rows = {
      ev::State{now - 2 * kHour - kHour / 2, ListenerState::listening, "USB Mic"},
      ev::Dictation{now - 3 * kHour - kHour / 2 + 4'000,
                    desktop::events::DictationPhase{desktop::events::DictationPhaseWord::pasted, {}}, "", {}, {}},
      ev::Transcript{now - 3 * kHour - kHour / 2 + 2'000, desktop::events::TranscriptPhase::completed, 420,
                     "Send the notes to Maria"},
      ev::State{now - 3 * kHour - kHour / 2, ListenerState::dictating, "USB Mic"},
      ev::SessionStarted{now - 4 * kHour - kHour / 2},
  };
  view.summary.session_start = now - 4 * kHour - kHour / 2;
  view.summary.state.emplace(ListenerState::listening, "USB Mic");
}

template <const char* Name>
void onboarding_scene(DesktopWindowState& state) {
  state = onboarding::scene(Name).value_or(DesktopWindowState::preview());
}

// The onboarding scenes' names, as template arguments need them.
constexpr char kOnboarding[] = "onboarding";
constexpr char kOnboardingEstonian[] = "onboarding-estonian";
constexpr char kOnboardingRussian[] = "onboarding-russian";
constexpr char kOnboardingSigningIn[] = "onboarding-signing-in";
constexpr char kOnboardingSignInFailed[] = "onboarding-sign-in-failed";
constexpr char kOnboardingPaste[] = "onboarding-paste";
constexpr char kOnboardingSentence[] = "onboarding-sentence";
constexpr char kOnboardingListening[] = "onboarding-sentence-listening";
constexpr char kOnboardingLanded[] = "onboarding-sentence-landed";
constexpr char kOnboardingMeetings[] = "onboarding-meetings";
constexpr char kWindowsMicrophone[] = "windows-onboarding-microphone";
constexpr char kMacOnboarding[] = "linux-onboarding";
constexpr char kMacPermissions[] = "linux-onboarding-permissions";
constexpr char kMacDenied[] = "linux-onboarding-denied";
constexpr char kMacStale[] = "linux-onboarding-stale";
constexpr char kMacRestart[] = "linux-onboarding-restart";
constexpr char kMacSentence[] = "linux-onboarding-sentence";
constexpr char kMacReopen[] = "linux-onboarding-reopen";
constexpr char kMacMeetings[] = "linux-onboarding-meetings";

void shortcut_row(DesktopWindowState& state) { stories::shortcut_row_state(state); }
void shortcut_mode_key(DesktopWindowState& state) { stories::shortcut_mode_key_state(state); }
void hud_lab(DesktopWindowState& state) { stories::hud_lab_state(state); }

}  // namespace

const std::array<SceneEntry, SCENE_COUNT> SCENES{{
    {"live", live},
    {"portal", shortcuts},
    {"portal-mouse", portal_mouse},
    {"commands", shortcuts_on<Pane::dictation>},
    {"disabled", shortcuts_on<Pane::dictation>},
    {"capturing", capturing},
    {"history-cjk", history_scene},
    {"estonian", shortcuts_on<Pane::dictation>},
    {"guide", guide},
    {"guide-estonian", shortcuts_on<Pane::guide>},
    {"guide-russian", shortcuts_on<Pane::guide>},
    {"menus", menus},
    {"history", history_scene},
    {"history-menu", history_menu},
    {"history-clear", history_clear},
    {"history-empty", shortcuts_on<Pane::history>},
    {"general-replace-words", general_replace_words},
    {"language-menu", language_menu},
    {"shortcut-mode", demo_on<Pane::dictation>},
    {"shortcut-mode-key", shortcut_mode_key},
    {"shortcut-mode-chord", demo_on<Pane::dictation>},
    {"shortcut-mode-motion", demo_on<Pane::dictation>},
    {"shortcut-row", shortcut_row},
    {"shortcut-row-right", demo_on<Pane::dictation>},
    {"shortcut-row-sided-chord", demo_on<Pane::dictation>},
    {"shortcut-row-recording", demo_on<Pane::dictation>},
    {"shortcut-row-held", demo_on<Pane::dictation>},
    {"shortcut-row-rejected", demo_on<Pane::dictation>},
    {"shortcut-row-saved", demo_on<Pane::dictation>},
    {"onboarding", onboarding_scene<kOnboarding>},
    {"onboarding-estonian", onboarding_scene<kOnboardingEstonian>},
    {"onboarding-russian", onboarding_scene<kOnboardingRussian>},
    {"onboarding-signing-in", onboarding_scene<kOnboardingSigningIn>},
    {"onboarding-sign-in-failed", onboarding_scene<kOnboardingSignInFailed>},
    {"onboarding-paste", onboarding_scene<kOnboardingPaste>},
    {"onboarding-sentence", onboarding_scene<kOnboardingSentence>},
    {"onboarding-sentence-listening", onboarding_scene<kOnboardingListening>},
    {"onboarding-sentence-landed", onboarding_scene<kOnboardingLanded>},
    {"onboarding-meetings", onboarding_scene<kOnboardingMeetings>},
    {"onboarding-meetings-estonian", onboarding_meetings_estonian},
    {"windows-onboarding-microphone", onboarding_scene<kWindowsMicrophone>},
    {"linux-settings", demo},
    {"linux-general-settings", demo_on<Pane::general>},
    {"linux-signed-out", signed_out},
    {"linux-settings-mic-level", mic_level},
    {"linux-settings-mic-released", mic_released},
    {"linux-settings-ducking", settings_ducking},
    {"labs-keyboard-language", labs_keyboard_language},
    {"sound-sets", sound_sets_scene},
    {"sound-sets-playing", sound_sets_playing},
    {"linux-microphone-missing", microphone_missing},
    {"linux-microphone-lid-closed", microphone_lid_closed},
    {"linux-microphone-bluetooth", microphone_bluetooth},
    {"linux-settings-recording", settings_recording},
    {"linux-settings-permissions", settings_permissions},
    {"linux-settings-permissions-stale", settings_permissions_stale},
    {"linux-settings-pause-browser", settings_pause_browser},
    {"linux-settings-advanced", demo_on<Pane::dictation>},
    {"linux-settings-dev-channel", settings_dev_channel},
    {"linux-local-build", local_build},
    {"linux-test-build", test_build},
    {"linux-update-ready", update_ready},
    {"linux-update-checking", update_checking},
    {"linux-update-downloading", update_downloading},
    {"windows-settings", shortcuts_on<Pane::dictation>},
    {"meetings", demo_on<Pane::meetings>},
    {"meetings-low-space", meetings_low_space},
    {"meetings-settings", meetings_settings},
    {"meetings-vocabulary", meetings_vocabulary},
    {"meetings-vocabulary-empty", meetings_vocabulary_empty},
    {"meetings-summaries", meetings_summaries},
    {"meetings-summaries-unavailable", meetings_summaries},
    {"meetings-summaries-tavrin", meetings_summaries_tavrin},
    {"meetings-summaries-own-ai", meetings_summaries_own_ai},
    {"meetings-summaries-no-agent", meetings_summaries_no_agent},
    {"meetings-summaries-agent-problem", meetings_summaries_agent_problem},
    {"meetings-tavrin-summary", meetings_tavrin_summary},
    {"meetings-allow", meetings_allow},
    {"meetings-calendar", meetings_calendar},
    {"meetings-calendar-denied", meetings_calendar_denied},
    {"meetings-off", meetings_off},
    {"meetings-recording", meetings_recording},
    {"meetings-settings-live", meetings_settings_live},
    {"meetings-recording-no-preview", meetings_recording_no_preview},
    {"meetings-actions", meetings_actions},
    {"meetings-delete", meetings_delete},
    {"meetings-rename", meetings_rename},
    {"meetings-failed", meetings_failed},
    {"meetings-transcribe-again", meetings_transcribe_again},
    {"meetings-incomplete", meetings_incomplete},
    {"meetings-speakers", meetings_speakers},
    {"meetings-speakers-remember", meetings_speakers_remember},
    {"meetings-speakers-saved", meetings_speakers_saved},
    {"meetings-speakers-add", meetings_speakers_add},
    {"meetings-speakers-adding", meetings_speakers_adding},
    {"meetings-playing", meetings_playing},
    {"meetings-speaker-menu", meetings_speaker_menu},
    {"meetings-editing", meetings_editing},
    {"meetings-chapters", meetings_chapters},
    {"meetings-empty", meetings_empty},
    {"linux-marvex-off", demo_on<Pane::annotate>},
    {"linux-marvex", marvex_on},
    {"linux-marvex-permission", demo_on<Pane::annotate>},
    {"linux-marvex-restart", demo_on<Pane::annotate>},
    {"linux-hud-lab", hud_lab},
    {"labs-page", labs_page},
    {"linux-labs-link", labs_link},
    {"linux-labs-on", labs_page},
    {"linux-labs-category", labs_page},
    {"linux-labs-search", labs_page},
    {"linux-labs-screenshots", labs_page},
    {"windows-labs", labs_page},
    {"linux-labs", linux_labs},
    {"linux-no-microphone", linux_no_microphone},
    {"linux-production", production},
    {"linux-activity", activity},
    {"toggle-cancel", toggle_cancel},
    {"portal-toggle-cancel", portal_toggle_cancel},
    {"linux-settings-sides", demo_on<Pane::dictation>},
    {"linux-onboarding", onboarding_scene<kMacOnboarding>},
    {"linux-onboarding-permissions", onboarding_scene<kMacPermissions>},
    {"linux-onboarding-denied", onboarding_scene<kMacDenied>},
    {"linux-onboarding-stale", onboarding_scene<kMacStale>},
    {"linux-onboarding-restart", onboarding_scene<kMacRestart>},
    {"linux-onboarding-sentence", onboarding_scene<kMacSentence>},
    {"linux-onboarding-reopen", onboarding_scene<kMacReopen>},
    {"linux-onboarding-meetings", onboarding_scene<kMacMeetings>},
}};

namespace {
// Held weakly: the offered host lives as long as the main window's hosts do, and is gone with them.
struct LiveHostSlot {
  std::mutex mutex;
  std::weak_ptr<DesktopHost> host;
};
LiveHostSlot& live_host_slot() {
  static LiveHostSlot slot;
  return slot;
}
}  // namespace

std::shared_ptr<DesktopHost> live_desktop_host() {
  auto& slot = live_host_slot();
  const std::lock_guard lock(slot.mutex);
  return slot.host.lock();
}

void set_live_desktop_host(std::shared_ptr<DesktopHost> host) {
  auto& slot = live_host_slot();
  const std::lock_guard lock(slot.mutex);
  slot.host = host;
}

void live_scene(DesktopWindowState& state, const LiveWait& wait) {
  // The settings file is read, never written: the scene's state is a preview's until the
  // running app answers.
  auto settings = app_settings::AppSettings::default_();
  if (auto read = app_settings::persistence::read_settings()) settings = std::move(*read);
  desktop::i18n::set_language(settings.ui_language);
  state = DesktopWindowState::make(std::move(settings), DesktopLink::queued());
  state.origin = DesktopWindowState::Origin::preview;
  state.host_link = host::HostLink::queued();
  constexpr double kPoll = 0.025;
  for (double waited = 0;; waited += kPoll) {
    if (auto status = wait.poll ? wait.poll() : nullptr) {
      state.runtime_status = *status;
      state.runtime_text.reset();
      // Nothing was asked of the queued link yet, so nothing waits to be sent over the host.
      if (auto host = wait.connect ? wait.connect() : nullptr) state.desktop_link = DesktopLink::attached(std::move(host));
      return;
    }
    if (waited >= wait.wait_s) break;
    if (wait.sleep) {
      wait.sleep(kPoll);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  state.runtime_text = std::string(desktop::i18n::translate("Tavrin's runtime is not running"));
}

void set_call_policies(DesktopWindowState& state, MeetingPolicy from, MeetingPolicy to) {
  auto settings = state.collect_settings();
  auto& providers = settings.meetings.providers;
  for (const auto& app : app_settings::meetings::known_call_apps(::tavrin::labs::more_call_apps_enabled())) {
    auto entry = std::ranges::find(providers, app.key, &app_settings::MeetingProviderChoice::key);
    const MeetingPolicy current = entry == providers.end() ? MeetingPolicy::never_offer : entry->policy;
    if (current != from) continue;
    if (entry != providers.end()) {
      entry->policy = to;
    } else {
      providers.push_back({std::string(app.key), std::string(app.label), to});
    }
  }
  state.save_settings(std::move(settings));
}

}  // namespace tavrin::kivra_ui::scenes

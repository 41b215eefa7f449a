#pragma once
// The main window's state: everything the window shows is built from this one value each turn,
// and every handler of the window changes it. It holds the saved settings and the editors that
// differ from them until they are committed, the selected pane and the one open pop-up layer, the
// window's visible error, and the two links to the running app.

#include <functional>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app_settings/settings.hpp"
#include "base/channel.hpp"
#include "desktop/acp/acp.hpp"
#include "desktop/activity/desktop_activity.hpp"
#include "desktop/runtime_handle.hpp"
#include "desktop/onboarding/steps.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra_ui/state/explainer.hpp"
#include "kivra_ui/state/first_run.hpp"
#include "history/document.hpp"
#include "history/stats.hpp"
#include "kivra_ui/host/link.hpp"
#include "kivra_ui/state/hud_lab.hpp"
#include "kivra_ui/state/list_rows.hpp"
#include "kivra_ui/language/options.hpp"
#include "transcription/language_id.hpp"
#include "kivra_ui/meetings_host/pane_state.hpp"
#include "kivra_ui/state/sound_set_hud.hpp"
#include "policy/policy.hpp"
#include "vision/download.hpp"

namespace kivra::el::tx {
class Tx;
}

namespace tavrin::history {
class History;
}

namespace tavrin::kivra_ui {

namespace practice {
struct HostPractice;
}

// What one frame asks of the window system.
struct FrameOutput {
  bool redraw = false;
};

// An action an element of the window asks for: a plain kind 0 to 4, or a text for the meetings
// section.
struct WindowAction {
  std::variant<std::uint8_t, std::string> kind;
};

// Where the pointer record of the stories points (close_layers).
struct PointerRecord {
  std::uint8_t number = 0;
  double value = 0;
  bool set = false;
};

// The window's eight panes; the state keeps the value in `section`.
enum class Pane : std::uint8_t { dictation, meetings, annotate, history, general, guide, hud_lab, activity };

// Where a link or a command takes the window: a pane by its product name, the Meetings pane
// optionally on one meeting.
struct PaneTarget {
  enum class Kind : std::uint8_t { dictation, settings, meetings, history, guide };
  Kind kind = Kind::dictation;
  std::optional<std::string> meeting;
};

// The one pointer-anchored layer of the window: a kind number and a payload. Kinds 1 and 10 are
// told apart by their address-sized value, kind 6 by that value or, when it is zero, by the
// length, kind 9 by its text, every other kind by the kind alone. Kind 0 is the microphone list;
// kinds 2, 3 and 4 are the history page's retention menu, model list and language list.
struct OpenLayer {
  OpenLayer() = default;
  explicit OpenLayer(std::uint8_t kind, std::uintptr_t address = 0, std::size_t length = 0, std::string text = {})
      : kind(kind), address(address), length(length), text(std::move(text)) {}
  std::uint8_t kind = 0;
  std::uintptr_t address = 0;
  std::size_t length = 0;
  std::string text;
  bool same_layer(const OpenLayer& other) const;
  friend bool operator==(const OpenLayer&, const OpenLayer&) = default;
};

// The settings' requests to the running app keep their own name in the window.
using DesktopLink = host::ShellLink;
using DesktopHost = host::MainHost;

// The window's one shortcut recorder: idle (0), listening (1) or saved (3), and its slot
// (0 dictation, 1 paste last, 2 screen capture, 3 capture replay, 4 second dictation, 5 cancel,
// 6 screenshot). While listening it shows the held modifiers or a message; once saved, "Saved"
// until its deadline on the window's clock.
struct ShortcutRecorder {
  std::uint8_t phase = 0;
  std::uint8_t slot = 0;
  app_settings::hotkeys::HotkeyModifiers held;
  std::optional<std::string> message;
  bool timer_armed = false;
  double deadline = 0;
};

// A background job's report as the panes show it: a message, or an error's text.
struct JobStatus {
  std::string text;
  bool error = false;
  friend bool operator==(const JobStatus&, const JobStatus&) = default;
};

// A job that reports once over a channel, and the status it last reported.
struct BackgroundJob {
  std::optional<base::Receiver<JobStatus>> receiver;
  std::optional<JobStatus> status;
};

// The Meetings pane's latest check of one agent: checking while the receiver is held, then its
// outcome. It applies only while `agent` is the chosen agent.
struct AgentCheckJob {
  std::optional<app_settings::Agent> agent;
  std::optional<base::Receiver<desktop::acp::CheckOutcome>> receiver;
  std::optional<desktop::acp::CheckOutcome> outcome;
};

// Starts a check of `agent` that sends its outcome on `reply`; `desktop::acp::run_agent_check`
// unless a test puts a scripted one in its place.
using AgentProber = base::Result<void> (*)(app_settings::Agent agent, std::optional<std::string> configured,
                                           base::Sender<desktop::acp::CheckOutcome>&& reply);

// The input level meter of the General pane.
struct LevelMeter {
  float level = 0;
  bool active = false;
  std::uint8_t step = 0;
  std::optional<double> next_wake;
  // Samples that previews and the microphone test hand the meter, with their rate.
  std::shared_ptr<const std::vector<float>> samples;
  std::uint32_t sample_rate = 0;
};

// The history pane's least state: the store it lists, the listed entries' ids with the search and
// selection, the clear button's confirmation, and what the transcribe-again job was asked for.
struct HistoryPane {
  std::shared_ptr<::tavrin::history::History> store;  // none while the history is not loaded
  std::vector<std::uint64_t> listed;        // newest first
  // The listed entries themselves and the store's statistics, as the last reload found them.
  std::vector<::tavrin::history::HistoryEntry> rows;
  std::optional<::tavrin::history::DictationStats> stats;
  kivra::edit::TextEdit search_edit;  // the page's search field; `search` is what was applied
  std::optional<std::uint64_t> copied;                                // the entry whose text was copied
  std::optional<std::pair<std::uint64_t, std::size_t>> version_copied;  // entry and version index
  bool again_copied = false;
  std::optional<double> next_reload;  // on the update step's clock, while the pane is shown
  std::optional<std::uint64_t> selected;
  std::string search;
  bool clear_armed = false;
  // The transcribe-again picker's entry and key while it is open, and the job's entry, key and
  // the language it was given (none for the stored language or "auto").
  std::optional<std::pair<std::uint64_t, std::string>> picker;
  std::string picker_language;
  std::vector<std::string> model_options;  // read again each time the model list opens
  // Whether transcribing again is offered: 0 never, 1 always, 2 while the cloud model serves the
  // settings' language and the account is signed in (the app's one model is the cloud's).
  std::uint8_t model_availability = 2;
  std::uint64_t job_entry = 0;
  std::string job_key;
  std::optional<std::string> job_language;
};

// The cloud account as the window shows it: signed out, a browser sign-in under way, signed in
// (the e-mail and the optional name), or the last sign-in failed (its message).
struct AccountView {
  enum class Kind : std::uint8_t { signed_out, signing_in, signed_in, failed };
  Kind kind = Kind::signed_out;
  std::string email;
  std::string name;
  std::string message;
  friend bool operator==(const AccountView&, const AccountView&) = default;
};

// The updater's status as the sidebar tells it; `switch_offered` carries a channel and version.
enum class UpdateStatus : std::uint8_t {
  idle,
  managed,
  checking,
  up_to_date,
  check_failed,
  downloading,
  available,
  ready,
  switch_offered,
  not_updatable,
  package_managed,
  command,
  none,
};

// What the window mirrors of the updater.
struct UpdateView {
  UpdateStatus status = UpdateStatus::idle;
  std::string channel;  // switch offered
  std::string version;  // switch offered
  std::string command;  // command
  std::optional<std::vector<std::string>> notes;  // ready
  std::string notes_link;                         // ready
  std::optional<std::string> blocked;             // available: why it cannot install now
  std::optional<unsigned> percent;                // downloading: how much has come, when known
  friend bool operator==(const UpdateView&, const UpdateView&) = default;
};

// Which microphones the audio input reports, as the general pane explains them: the connected
// devices or a listing failure, the system default, a built-in microphone off with the lid
// closed, a Bluetooth default, the source heard when no microphone is connected (the default
// source being an output's monitor), and a virtual default.
struct MicrophoneStatus {
  std::vector<std::string> devices;
  std::optional<std::string> listing_failure;
  std::optional<std::string> default_name;
  std::optional<std::string> lid_off_builtin;
  std::optional<std::string> bluetooth_default;
  std::optional<std::string> no_microphone_source;
  bool virtual_default = false;
  bool lid_closed = false;
};

// One listing of the input devices for the microphone picker: its error text, or the devices in
// the reported order with the default device and the built-in microphone off with the lid closed.
struct MicrophoneListing {
  std::optional<std::string> error;
  std::vector<std::string> devices;
  std::optional<std::string> default_name;
  std::optional<std::string> lid_off_builtin;
  std::optional<std::string> bluetooth_passed_over;
  std::optional<std::string> no_microphone_source;
  bool default_is_own_virtual = false;
  friend bool operator==(const MicrophoneListing&, const MicrophoneListing&) = default;
};

// The Labs page's own state: its search, the on-only tab, the group chip (255: All) and whether
// the feedback address was copied.
struct LabsPageState {
  kivra::edit::TextEdit search;
  bool on_only = false;
  std::uint8_t chip = 255;
  bool email_copied = false;
};

// The feedback player as the window's cues reach it: whether its receiver still takes messages,
// and the posting of one cue code (6: a pop-up layer closed). The running app's is the feedback
// thread; tests record the codes.
struct FeedbackChannel {
  std::function<bool()> connected;
  std::function<void(std::uint16_t code)> post;
  static FeedbackChannel player();
};

// A message the main window shows, with what it reports on: a dictation's failure, a meeting's.
struct WindowNotice {
  std::string cause;
  std::string text;
  friend bool operator==(const WindowNotice&, const WindowNotice&) = default;
};

struct DesktopWindowState {
  // How the state was made: the running app's window writes "settings.json" whatever its links
  // are, so an edit made before its host attaches is never lost; previews, scenes and stories
  // never write.
  enum class Origin : std::uint8_t { app, preview };

  Origin origin = Origin::app;
  std::filesystem::path settings_path;  // "settings.json"
  // The administrator policy the pages obey: this process's, read when the state is made, so a
  // test can hand a window another one.
  policy::PolicyFlags policy;

  // Settings being edited.
  app_settings::AppSettings saved;  // as last saved or adopted
  // The settings as the pages change them in place before they commit them (the Labs page's
  // switches); the editors below replace its lists when the settings are collected.
  app_settings::AppSettings edit;
  ListEditor vocabulary;
  ListEditor replacements;
  kivra::edit::TextEdit your_name;
  std::optional<double> dirty_since;  // on the update step's clock, seconds
  std::optional<app_settings::AppSettings> runtime_settings;
  std::uint64_t pending_commits = 0;

  // Navigation and layers.
  std::uint8_t section = 0;  // the selected `Pane`
  bool force_section_switch = false;  // the Labs page is open
  bool started_with_labs = false;
  bool labs_available = false;  // the sidebar lists the Labs entry
  std::uint8_t brand_mode = 0;  // 2 hides the sidebar's brand row
  // The window's width in points as last laid out; 0 before the first layout. Below
  // `kNarrowWindow` the sidebar is a rail of icons, so that a window a tiling compositor gives a
  // narrow column still lays its pages out whole.
  float window_width = 0.0F;
  // The wide layout's narrowest: the sidebar (244), the pane's margins (2 × 24) and the list and
  // detail columns of History and Meetings at their minimums (180 + 360 and their margins).
  static constexpr float kNarrowWindow = 860.0F;
  // Before the first layout a view build takes the window's own width, so that a narrow window
  // opens in the narrow form instead of gliding into it.
  bool narrow_window() const;
  std::optional<OpenLayer> open_popup;
  // A prompt of the host's own is shown over the window; opening a dialog withdraws it. The Linux
  // host shows none, so only tests set it.
  bool host_prompt_pending = false;
  FeedbackChannel feedback = FeedbackChannel::player();
  ShortcutRecorder recorder;
  // Whether a shortcut is being recorded: the recorder listens, so the shell's tap replays every
  // press and closing the window stops the recording.
  bool recording_shortcut() const { return recorder.phase == 1; }
  bool meetings_shown = true;  // the Meetings pane is offered
  bool preview_meetings = false;
  bool meetings_view = false;  // the Meetings pane shows its settings
  // The Sounds dialog: its layer; the demo that plays (`sound_preview`: 254 none, 255 the whole
  // set, 0 to 3 one cue) with its set and its HUD miniature; the preview's start on the update
  // step's clock, how far it is in milliseconds and its next wake; and whether the demo is held at
  // one moment (the scenes').
  bool sound_sets_open = false;
  std::uint8_t sound_preview = 254;
  std::uint8_t sound_preview_set = 0;
  std::optional<sound_sets::hud::SoundSetPreview> sound_set_preview;
  std::optional<double> sound_preview_origin;
  double sound_preview_elapsed = 0;
  std::optional<double> sound_preview_next_wake;
  bool sound_preview_frozen = false;
  // The settings search of the Dictation and General pages: the field's text, and the query it
  // applies (that text trimmed at both ends; empty while not searching).
  kivra::edit::TextEdit settings_search_edit;
  std::string settings_search;
  bool search_shown = true;
  std::vector<std::uint8_t> expanded_folds;  // the open Advanced folds; the Dictation page's is 0
  // What this desktop offers the Dictation page. Under X11 the shortcuts are the tap's (backend
  // kind 3 would be a desktop service that owns them and hides the shortcut rows), and Tavrin puts
  // the clipboard back itself, so the clipboard note stays hidden.
  struct DictationCapabilities {
    std::uint8_t shortcut_backend = 0;
    bool shortcut_side = true;
    bool enable_on_launch = true;
    bool terminal_paste = true;
    bool clipboard_not_restored = false;
    // The desktop's own settings page for Tavrin's shortcuts can be opened.
    bool shortcut_settings_openable = false;
  };
  DictationCapabilities dictation_capabilities;
  // The transcription model whose languages the Language row offers.
  language::ModelLanguages transcription_model = language::system_model();
  // Starts fetching the spoken-language detector when detection is switched on; none starts the
  // real download (tests count calls instead).
  std::function<void()> load_language_detector;
  // The spoken-language model's state as the Language detection row shows it; none reads the
  // process's model store.
  std::function<transcription::language_id::ModelState()> language_model_state;
  bool browser_control_requested = false;  // the main model was asked for browser control once
  // The Meetings settings' Calendar section is offered (Linux reads .ics files, so always), and
  // browser calls can be told apart by their site (never here).
  bool calendar_available = true;
  bool browser_sites = false;
  bool explainer_shown = false;
  explainer::ExplainerState explainer;  // its clock and measured widths

  // Links.
  host::HostLink host_link = host::HostLink::unavailable();
  // What a tooling run, which has no host, plays on the window as the running app would send it,
  // on the window's clock in seconds: true when it changed the state. None in the app.
  std::function<bool(DesktopWindowState&, kivra::el::tx::Tx&, double)> tooling_feed;
  DesktopLink desktop_link = DesktopLink::unavailable();
  host::WakeCallback wake;
  // Re-applies the Dock-icon rule once the window has closed; the running app's hosts set it.
  std::function<void()> refresh_dock_icon;
  host::HostRecord host_record;
  std::uint8_t launch_at_login_seen = 255;  // the record's value at the last update

  // Status.
  AccountView account;  // read from the account module by the update step of the running app
  std::optional<MicrophoneStatus> microphones;  // none until the audio input reports
  // The microphone picker's listing job while it runs, its last result, and the device-list
  // revision the job started at.
  std::optional<base::Receiver<MicrophoneListing>> microphone_job;
  MicrophoneListing microphone_list;
  std::uint64_t microphone_revision = 0;
  std::optional<UpdateView> update_view;  // none while the app publishes no updater
  bool check_requested = false;           // the user asked for an update check
  std::uint8_t build_kind = 0;            // 0 release, 1 local build, 2 test build
  std::optional<std::string> error_text;  // the window's visible error
  // The Screen recording switch's last refusal or failed save, shown under it.
  std::optional<std::string> capture_error;
  // Whether the capture host buffers replay clips: never on Linux; tests say otherwise.
  bool replay_supported = false;
  std::optional<std::string> runtime_text;
  std::uint8_t paste_permission = 255;
  std::shared_ptr<const std::atomic<bool>> visible;  // the window's visible flag, once handed over
  std::optional<double> next_visibility_check;
  std::optional<std::string> history_error;  // the history pane's error
  HistoryPane history;
  std::optional<desktop::RuntimeStatus> runtime_status;
  // Tavrin's GNOME shortcut as the window last added or removed it, over the runtime's reading.
  std::optional<std::optional<std::string>> gnome_toggle_written;
  std::optional<double> busy_since;
  BackgroundJob transcribe_again;  // the history pane's job
  AgentCheckJob agent_check;       // the Meetings pane's check of the chosen agent
  AgentProber agent_prober = &desktop::acp::run_agent_check;
  bool agent_check_shown = false;
  bool agent_command_copied = false;  // "Copy command" reads "Copied" until another agent or check
  // The visual speaker switches' two jobs, each on a thread of its own: the vision models'
  // download and the camera's permission request. Tests put fakes here; none is the real one.
  base::Result<void> (*model_download)() = nullptr;
  // What the Speakers settings say of the vision models while a visual switch is on, when they
  // were last looked at, and when a failed download is tried again.
  std::optional<vision::download::ModelStatus> vision_models;
  std::optional<double> vision_models_checked, vision_models_retry;
  void (*camera_request)() = nullptr;
  LevelMeter meter;
  // The first-run onboarding: -2 finished and not shown, -1 at its start, else its step.
  std::int32_t onboarding = -2;
  // The onboarding record the step machine moves (none while no onboarding shows), the
  // first-run page over it, and the account requirement of previews (0 missing, 1 fine, 2 by
  // the account and the language).
  std::optional<desktop::onboarding::OnboardingState> onboarding_model;
  std::optional<first_run::FirstRunState> first_run;
  std::uint8_t account_requirement = 2;
  double onboarding_clock = 0;  // the update clock at the last onboarding refresh, for handlers
  // The practice sentence's event-log tail, open only while the practice runs.
  std::shared_ptr<practice::HostPractice> practice_tail;

  std::optional<std::string> meetings_text;  // handed over by a text-carrying action
  meetings::MeetingsPaneState meetings;
  LabsPageState labs_page;
  PointerRecord pointer;
  // Messages for the main window to show, oldest first, one for each cause.
  std::vector<WindowNotice> notices;
  hud_lab::LabState hud_lab;  // the HUD lab's tuning and its copied and saved flags
  // The "Volume while recording" slider's drag: 1 while a dragged value is pending, and that value.
  std::int32_t duck_drag_pending = 0;
  float duck_drag_value = 0;
  // The Activity page's view of the event log, followed while that page is shown.
  desktop::activity::DesktopActivity activity;

  // A fresh state over the settings: the editors built from its lists, pane 0, nothing open.
  static DesktopWindowState make(app_settings::AppSettings settings, DesktopLink link);
  // The running app's main window: the settings from the app data folder (defaults and the
  // loader's text as the visible error when they cannot be read), links that keep requests in
  // order until `attach`.
  static DesktopWindowState load();
  // Previews, scenes and the playground: default settings, queued links that never deliver.
  static DesktopWindowState preview();

  // Attaches the running app's hosts to a state made by `load`: delivers one settings-changed
  // when commits were counted before, then the queued requests in their order. Previews keep
  // their queues; a second attach replaces nothing.
  void attach(std::shared_ptr<host::WindowHost> window_host, std::shared_ptr<DesktopHost> main_host,
              host::WakeCallback wake_callback);

  // Closes the pop-up layer, commits pending edits and takes the window to the action's section.
  void apply_labs_action(const WindowAction& action, FrameOutput& frame);
  // Takes the window to the section, saving changed settings on the way.
  void commit_settings_edit(std::uint8_t to, FrameOutput& frame);
  app_settings::AppSettings collect_settings() const;
  // Commits the settings: writes them (the running app's window) and tells the running app; a
  // failure's text becomes the visible error. Whether it worked.
  bool save_settings(app_settings::AppSettings settings);
  // Closes every layer as a press outside them does: stops a listening recorder and a sound-set
  // preview, closes the list dialogs (saving their edits) and the open layer, and resets the
  // pointer record; the second form records the pointer's place.
  void close_layers();
  void close_layers(std::uint8_t number, double value);
  // Shows `text` as the newest message of the window. A message of the same `cause` (what failed,
  // such as "dictation") is replaced rather than stacked: a failure that repeats keeps one banner.
  void show_notice(std::string cause, std::string text);
  void select_pane(Pane pane, kivra::el::tx::Tx& tx);
  // Closes the other pop-up layers, committing pending edits, and opens the shortcut-mode
  // explainer at the start of its animation.
  void open_explainer();
  // Takes the window to the target as links and commands do: closes the pointer layer and a
  // sound-set preview, commits the list editors, then selects the target's pane (nothing for
  // Meetings while that pane is not available).
  void show_pane(const PaneTarget& target, kivra::el::tx::Tx& tx);
  void toggle_layer(OpenLayer layer);
  // A dictation language picked on the first run: another code than the one set goes to the
  // running app, which applies and saves it (as the Dictation page's Language row does).
  void choose_dictation_language(const std::string& code);
  // A shell request; a refusal's text (with its causes) becomes the visible error.
  void send_host_request(host::ShellRequest request);
  // A main-model message: the window's own part of it (launch at login, the permission lists,
  // the preview's stand-in answers), then the host's; a refusal's text becomes the visible error.
  void apply(host::HostRequest request);
  void send_main_message(host::HostRequest request) { apply(std::move(request)); }
  // The main window closes: saves what changed, stops a shortcut recording, closes the layers and
  // leaves the HUD lab.
  void close();
  // The Meetings pane may be shown: the policy allows it and the settings or a preview turn it on.
  bool meetings_available() const;
  // Opens the meeting in the Meetings pane; another meeting than the open one starts with its
  // per-meeting records empty (the playback goes on).
  void select_meeting(std::string id);
  // The Sounds dialog. Choosing a set saves it when it differs, then plays the whole set (its
  // sounds only while sound effects are on and the app runs); toggling a set plays or stops its
  // preview without saving; a cue plays that cue of a set. Opening at a demo and a time holds the
  // demo at that moment (254 shows none); closing stops what plays.
  void choose_sound_set(std::uint8_t set);
  void toggle_sound_set_preview(std::uint8_t set);
  void preview_sound_cue(std::uint8_t set, std::uint8_t cue);
  void open_sound_sets(std::uint8_t demo, std::uint8_t set, double at_ms);
  void close_sound_sets();
  // Drops a playing preview; when one played and the app runs, the feedback thread stops its sounds.
  void stop_sound_preview();
  // Resets the pop-up bookkeeping: the pop-up layer closes, and when one was open, no dictation
  // is under way and the feedback player still listens, its closing cue (6) is posted; a playing
  // sound-set preview stops.
  void reset_pop_up();
  // Rebuilds the editors from the saved settings' lists and own name.
  void rebuild_replacements();
  void rebuild_vocabulary();
  void rebuild_your_name();
  // Closes the vocabulary or replacements dialog: commits, then drops rows blank on both sides.
  void commit_first_list_edit();
  void commit_second_list_edit();

  // The step that runs before every rebuild: saves text edits after a pause, takes over what the
  // running app reports, polls background jobs and keeps meters moving. `clock` is the runtime's
  // clock in seconds; whether anything the views show changed.
  bool update(kivra::el::tx::Tx& tx, double clock);
  // The shortcut recorder's step of the update.
  bool recorder_step(kivra::el::tx::Tx& tx, double clock);
};

// The slug of the selected pane, as Kivra's tooling reads it.
std::string_view pane_slug(const DesktopWindowState& state);
// The panes of the sidebar's sections in their order (Labs aside): 6, or 5 without meetings. The
// number shortcuts and the guide's tip count them.
std::vector<Pane> sidebar_panes(const DesktopWindowState& state);
std::string_view pane_slug(Pane pane);

// Whether the Meetings pane wants its agent check: its settings show, notes are written by the
// user's own agent, the policy allows meetings and agents, and the window is visible.
bool agent_check_wanted(const DesktopWindowState& state, policy::PolicyFlags flags);
// Starts a check of the chosen agent through the state's prober; a check that cannot start is
// a failure with the error's text.
void start_agent_check(DesktopWindowState& state);

// The vocabulary editor's rows as the settings list.
std::vector<app_settings::SavedEntry> vocabulary_entries(const ListEditor& editor);

}  // namespace tavrin::kivra_ui

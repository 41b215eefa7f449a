#include "kivra_ui/window_state.hpp"

#include <algorithm>

#include "app_settings/apply.hpp"
#include "app_settings/persistence/persistence.hpp"
#include "app_settings/persistence/stored_file.hpp"
#include "base/json_tree.hpp"
#include "base/log.hpp"
#include "desktop/i18n.hpp"
#include "feedback/feedback.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/runtime/rebuild/cx.hpp"
#include "labs/labs.hpp"
#include "policy/policy.hpp"

namespace tavrin::kivra_ui {

namespace {

constexpr std::string_view kTarget = "tavrin::kivra_ui";

constexpr std::string_view kMouseNotice =
    "Mouse shortcuts are in Labs now, so your mouse-button shortcut went back to the default. Turn on Labs › "
    "Mouse shortcuts to use one again.";

ListRow make_row(ListEditor& editor, std::string_view first, std::string_view second, bool object_form) {
  return ListRow{kivra::edit::TextEdit(first), kivra::edit::TextEdit(second), editor.next_key++, object_form};
}

// The own-name text the field shows for the settings, and the setting the field's text gives:
// an empty field keeps an empty stored name as it is.
std::string_view own_name_text(const app_settings::AppSettings& settings) {
  return settings.meetings.your_name ? std::string_view(*settings.meetings.your_name) : std::string_view();
}

}  // namespace

bool OpenLayer::same_layer(const OpenLayer& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case 1:
    case 10: return address == other.address;
    case 6: return address == other.address && (address != 0 || length == other.length);
    case 9: return text == other.text;
    default: return true;
  }
}

std::vector<app_settings::SavedEntry> vocabulary_entries(const ListEditor& editor) {
  return terms_from_rows(editor.rows).terms;
}

void DesktopWindowState::rebuild_replacements() {
  replacements.rows.clear();
  for (const auto& entry : saved.replacements) {
    replacements.rows.push_back(make_row(replacements, entry.matched_phrase, entry.output, false));
  }
}

void DesktopWindowState::rebuild_vocabulary() { fill_rows(vocabulary, saved.vocabulary); }

void DesktopWindowState::rebuild_your_name() { your_name = kivra::edit::TextEdit(own_name_text(saved)); }

DesktopWindowState DesktopWindowState::make(app_settings::AppSettings settings, DesktopLink link) {
  DesktopWindowState state;
  state.saved = std::move(settings);
  state.edit = state.saved;
  state.desktop_link = std::move(link);
  state.policy = policy::managed();
  state.rebuild_replacements();
  state.rebuild_vocabulary();
  state.rebuild_your_name();
  state.meetings_shown = state.meetings_available();
  return state;
}

DesktopWindowState DesktopWindowState::preview() {
  auto state = make(app_settings::AppSettings::default_(), DesktopLink::queued());
  state.origin = Origin::preview;
  state.host_link = host::HostLink::queued();
  state.feedback = FeedbackChannel{};  // a preview plays no cues
  return state;
}

namespace {

// The loader reads a file that is no JSON object as the defaults and leaves it as it is; the
// window says so, since its first save replaces the file (keeping the damaged bytes beside it).
std::optional<std::string> unreadable_settings(const std::filesystem::path& path) {
  auto stored = app_settings::persistence::read_stored(path);
  if (!stored || !*stored) return std::nullopt;
  auto parsed = base::json::parse(**stored);
  std::string reason;
  if (!parsed) {
    reason = parsed.error().text();
  } else if (!parsed->is_object()) {
    reason = "settings must be a JSON object";
  } else {
    return std::nullopt;
  }
  return desktop::i18n::translate_with("settings.json could not be read, so Tavrin uses the default settings: {}", reason);
}

}  // namespace

DesktopWindowState DesktopWindowState::load() {
  std::optional<std::string> failure;
  app_settings::AppSettings settings;
  std::filesystem::path path;
  auto located = app_settings::persistence::settings_path();
  if (located) path = *located;
  auto loaded = located ? app_settings::persistence::load_settings(path, policy::managed())
                        : base::Result<app_settings::AppSettings>(std::unexpected(located.error()));
  if (loaded) {
    settings = std::move(*loaded);
    failure = unreadable_settings(path);
  } else {
    failure = loaded.error().alternate();
  }
  desktop::i18n::set_language(settings.ui_language);

  // Requests made before the running app attaches its hosts are kept in order, never dropped.
  auto state = make(std::move(settings), DesktopLink::queued());
  state.host_link = host::HostLink::queued();
  state.origin = Origin::app;
  state.settings_path = std::move(path);
  state.started_with_labs = ::tavrin::labs::SHOW_LABS_PAGE.load(std::memory_order_acquire);
  state.labs_available = state.started_with_labs;
  state.error_text = std::move(failure);
  state.hud_lab.tuning = kivra_hud::dot_scope::load();

  if (state.saved.mouse_shortcut_notice) {
    state.saved.mouse_shortcut_notice = false;
    state.edit.mouse_shortcut_notice = false;
    if (auto written = app_settings::save_and_apply(state.saved, state.settings_path); !written) {
      BASE_WARN(kTarget, "could not clear the mouse shortcut note", {"error", written.error().alternate()});
    }
    if (!state.error_text) state.error_text = std::string(desktop::i18n::translate(kMouseNotice));
  }
  return state;
}

void DesktopWindowState::attach(std::shared_ptr<host::WindowHost> window_host, std::shared_ptr<DesktopHost> main_host,
                                host::WakeCallback wake_callback) {
  wake = std::move(wake_callback);
  // The window draws the language model's download as it goes.
  if (origin == Origin::app) {
    transcription::language_id::model_store().set_listener([wake = wake] {
      if (wake && *wake) (*wake)();
    });
  }
  if (origin != Origin::app || desktop_link.is_attached()) return;
  auto held_shell = std::move(desktop_link);
  auto held_host = std::move(host_link);
  host_link = host::HostLink::attached(std::move(window_host));
  desktop_link = DesktopLink::attached(std::move(main_host));
  if (pending_commits > 0) {
    pending_commits = 0;
    send_host_request(host::ShellRequest(host::ShellRequest::Kind::settings_changed));
  }
  if (const auto* queue = held_shell.queue()) {
    for (const auto& request : *queue) send_host_request(request);
  }
  if (const auto* queue = held_host.queue()) {
    for (const auto& request : *queue) send_main_message(request);
  }
}

void DesktopWindowState::apply_labs_action(const WindowAction& action, FrameOutput& frame) {
  if (const auto* text = std::get_if<std::string>(&action.kind)) {
    if (meetings_shown) {
      commit_settings_edit(1, frame);
      meetings_text = *text;
    }
    return;
  }
  switch (std::get<std::uint8_t>(action.kind)) {
    case 0: commit_settings_edit(0, frame); break;
    case 1: commit_settings_edit(4, frame); break;
    case 3: commit_settings_edit(3, frame); break;
    case 4: commit_settings_edit(5, frame); break;
    default: break;
  }
}

void DesktopWindowState::commit_settings_edit(std::uint8_t to, FrameOutput& frame) {
  if (to == section && !force_section_switch) return;
  force_section_switch = false;
  frame.redraw = true;
  auto settings = collect_settings();
  if (!(settings == saved)) save_settings(std::move(settings));
  section = to;
}

app_settings::AppSettings DesktopWindowState::collect_settings() const {
  app_settings::AppSettings settings = edit;
  settings.replacements = pairs_from_rows(replacements.rows);
  settings.vocabulary = vocabulary_entries(vocabulary);
  // An unchanged field keeps the stored form of the name (none or empty).
  if (your_name.text() != own_name_text(saved)) {
    settings.meetings.your_name =
        your_name.text().empty() ? std::nullopt : std::optional<std::string>(std::string(your_name.text()));
  } else {
    settings.meetings.your_name = saved.meetings.your_name;
  }
  return settings;
}

bool DesktopWindowState::save_settings(app_settings::AppSettings settings) {
  bool refused = false;
  if (origin == Origin::app) {
    if (auto written = app_settings::save_and_apply(settings, settings_path); !written) {
      error_text = written.error().alternate();
      return false;
    }
    if (desktop_link.is_attached()) {
      if (auto refusal = desktop_link.send(host::ShellRequest(host::ShellRequest::Kind::settings_changed))) {
        // The file holds the new settings now: the window shows them too, with the refusal.
        error_text = refusal->alternate();
        refused = true;
      }
    } else if (desktop_link.is_queued()) {
      ++pending_commits;
    }
  } else if (desktop_link.is_queued()) {
    ++pending_commits;
  }
  if (!refused) error_text.reset();
  saved = std::move(settings);
  edit = saved;
  dirty_since.reset();
  meetings_shown = meetings_available();
  if (!meetings_shown) meetings_view = false;
  return !refused;
}

bool DesktopWindowState::meetings_available() const {
  if (policy::managed().has(policy::DISABLE_MEETINGS)) return false;
  return saved.meetings.enabled || preview_meetings;
}

void DesktopWindowState::show_notice(std::string cause, std::string text) {
  std::erase_if(notices, [&](const WindowNotice& shown) { return shown.cause == cause; });
  notices.push_back({std::move(cause), std::move(text)});
}

void DesktopWindowState::close_layers() {
  if (recording_shortcut()) send_host_request(host::ShellRequest(host::ShellRequest::Kind::stop_recording_shortcut));
  recorder.phase = 0;
  // A running sound-set preview stops with the layer that started it.
  stop_sound_preview();
  sound_sets_open = false;
  commit_first_list_edit();
  commit_second_list_edit();
  open_popup.reset();
  explainer_shown = false;
  pointer = PointerRecord{};
}

void DesktopWindowState::close_layers(std::uint8_t number, double value) {
  close_layers();
  pointer = PointerRecord{number, value, true};
}

void DesktopWindowState::send_host_request(host::ShellRequest request) {
  if (auto refusal = desktop_link.send(std::move(request))) error_text = refusal->alternate();
}

namespace {

void add_list(std::vector<std::uint8_t>& lists, std::uint8_t list) {
  if (std::find(lists.begin(), lists.end(), list) == lists.end()) lists.push_back(list);
}

bool holds(const std::vector<std::uint8_t>& lists, std::uint8_t list) {
  return std::find(lists.begin(), lists.end(), list) != lists.end();
}

}  // namespace

void DesktopWindowState::apply(host::HostRequest request) {
  auto& record = host_record;
  const bool preview_link = origin == Origin::preview && host_link.is_queued();
  if (request.kind == host::LAUNCH_AT_LOGIN) {
    if (preview_link) {
      record.launch_at_login = request.value;
      record.launch_at_login_error.reset();
      (void)host_link.send(std::move(request));
    } else if (!host_link.is_attached()) {
      // The running app's window before its host attached: the switch cannot act yet.
      record.launch_at_login_error = std::string(desktop::i18n::translate("Launch at login goes through the Linux host"));
      if (record.launch_at_login == 255) record.launch_at_login = 0;
    } else {
      record.launch_at_login_wanted = request.value;
      record.launch_at_login_error.reset();
      if (auto text = host_link.send(std::move(request))) {
        record.launch_at_login_wanted = 2;
        record.launch_at_login_error = std::move(*text);
      }
    }
    return;
  }
  if (request.kind == host::PERMISSION && request.sub_kind <= 2) {
    const auto list = request.sub_kind == 0 ? std::uint8_t{0} : request.value;
    // A preview stands in for the host's answer to a screen-recording guide asked for again.
    if (request.sub_kind == 1 && list == 3 && preview_link && holds(record.requested_lists, 3) &&
        record.captures_folder_read) {
      record.screen_recording_granted = true;
    }
    if (request.sub_kind != 0) std::erase(record.pending_lists, list);
    add_list(record.requested_lists, list);
  } else if (request.kind == host::SYSTEM_AUDIO) {
    if (preview_link && holds(record.requested_lists, 2)) record.system_audio_granted = true;
    std::erase(record.pending_lists, std::uint8_t{2});
    add_list(record.requested_lists, 2);
  }
  const bool restart = request.kind == host::RESTART;
  if (auto text = host_link.send(std::move(request))) {
    if (restart) {
      record.relaunch_failed = true;
    } else {
      error_text = std::move(*text);
    }
  } else if (auto* attached = host_link.host()) {
    attached->sync(record);
  }
}

void DesktopWindowState::close() {
  auto settings = collect_settings();
  if (!(settings == saved)) save_settings(std::move(settings));
  if (recording_shortcut()) send_host_request(host::ShellRequest(host::ShellRequest::Kind::stop_recording_shortcut));
  recorder.phase = 0;
  open_popup.reset();
  explainer_shown = false;
  stop_sound_preview();
  sound_sets_open = false;
  commit_first_list_edit();
  commit_second_list_edit();
  if (section == static_cast<std::uint8_t>(Pane::hud_lab)) {
    apply(host::HostRequest(host::HUD_RESET));
    section = 0;
  }
  // Closing the window may hide its taskbar entry.
  if (refresh_dock_icon) refresh_dock_icon();
}

void DesktopWindowState::commit_first_list_edit() {
  if (!vocabulary.dialog_open) return;
  vocabulary.dialog_open = false;
  vocabulary.new_row_requested = false;
  auto settings = collect_settings();
  if (!(settings == saved)) save_settings(std::move(settings));
  drop_blank_rows(vocabulary.rows);
}

void DesktopWindowState::commit_second_list_edit() {
  if (!replacements.dialog_open) return;
  replacements.dialog_open = false;
  replacements.new_row_requested = false;
  auto settings = collect_settings();
  if (!(settings == saved)) save_settings(std::move(settings));
  drop_blank_rows(replacements.rows);
}

bool DesktopWindowState::narrow_window() const {
  float width = window_width;
  if (width <= 0.0F) {
    const auto* build = kivra::runtime::cx::current();
    width = build != nullptr ? build->window[0] : 0.0F;
  }
  return width > 0.0F && width < kNarrowWindow;
}

void DesktopWindowState::select_pane(Pane pane, kivra::el::tx::Tx& tx) {
  const bool reselect = force_section_switch;
  force_section_switch = false;
  const auto to = static_cast<std::uint8_t>(pane);
  if (to == section && !reselect) return;
  // The chosen pane replaces the last one at once, header and body together, without a
  // transition of its own.
  tx.changed = true;
  tx.changed_layout = true;
  tx.instant = true;
  auto settings = collect_settings();
  if (!(settings == saved)) save_settings(std::move(settings));
  if (recording_shortcut()) send_host_request(host::ShellRequest(host::ShellRequest::Kind::stop_recording_shortcut));
  recorder.phase = 0;
  open_popup.reset();
  settings_search.clear();
  settings_search_edit.clear();
  explainer_shown = false;
  stop_sound_preview();
  sound_sets_open = false;
  commit_first_list_edit();
  commit_second_list_edit();
  if (section == static_cast<std::uint8_t>(Pane::hud_lab)) send_main_message(host::HostRequest(host::HUD_RESET));
  section = to;
  if (pane == Pane::hud_lab) send_main_message(hud_lab::preview_request(hud_lab));
  if (pane == Pane::annotate) send_main_message(host::HostRequest(host::FOLDER_REQUEST, host::FOLDER_PANE_SHOWN));
}

void DesktopWindowState::show_pane(const PaneTarget& target, kivra::el::tx::Tx& tx) {
  open_popup.reset();
  stop_sound_preview();
  sound_sets_open = false;
  commit_first_list_edit();
  commit_second_list_edit();
  using Kind = PaneTarget::Kind;
  switch (target.kind) {
    case Kind::dictation: select_pane(Pane::dictation, tx); break;
    case Kind::settings: select_pane(Pane::general, tx); break;
    case Kind::history: select_pane(Pane::history, tx); break;
    case Kind::guide: select_pane(Pane::guide, tx); break;
    case Kind::meetings:
      if (!meetings_available()) return;
      select_pane(Pane::meetings, tx);
      if (target.meeting) {
        meetings_view = false;
        select_meeting(*target.meeting);
        // The list scrolls to the meeting opened from outside, however far down it is.
        tx.reveals.push_back(kivra::el::tx::ScrollReveal{"meeting-" + *target.meeting, std::nullopt, 0, false});
      }
      break;
  }
}

void DesktopWindowState::choose_dictation_language(const std::string& code) {
  if (code == saved.transcription.language) return;
  send_host_request(host::ShellRequest(host::ShellRequest::Kind::change_transcription_language, 0, code));
}

void DesktopWindowState::toggle_layer(OpenLayer layer) {
  if (open_popup && open_popup->kind == layer.kind) {
    if (open_popup->same_layer(layer)) {
      open_popup.reset();
    } else {
      open_popup = std::move(layer);
    }
    return;
  }
  open_popup = std::move(layer);
}

std::string_view pane_slug(Pane pane) {
  static constexpr std::string_view kSlugs[] = {"dictation", "meetings", "annotate", "history",
                                                "settings",  "guide",    "hud-lab",  "activity"};
  const auto index = static_cast<std::size_t>(pane);
  return index < std::size(kSlugs) ? kSlugs[index] : std::string_view();
}

std::string_view pane_slug(const DesktopWindowState& state) { return pane_slug(static_cast<Pane>(state.section)); }

std::vector<Pane> sidebar_panes(const DesktopWindowState& state) {
  std::vector<Pane> panes{Pane::dictation, Pane::meetings, Pane::annotate, Pane::history, Pane::general, Pane::guide};
  if (!state.meetings_available()) std::erase(panes, Pane::meetings);
  return panes;
}

}  // namespace tavrin::kivra_ui

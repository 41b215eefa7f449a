#include "kivra_ui/meetings/saved_speakers.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <thread>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/tx.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/text_input.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_ui/meetings/labels.hpp"
#include "kivra_ui/meetings/picker.hpp"
#include "kivra_ui/meetings/view_parts.hpp"
#include "kivra_ui/pieces/rows.hpp"
#include "kivra_ui/pieces/typed_path.hpp"
#include "kivra_ui/meetings/speaker_jobs.hpp"
#include "kivra_ui/meetings/vision_status.hpp"
#include "meeting/roster/voiceprints.hpp"
#include "speaker_id/sample.hpp"
#include "tavrin/speech/speech.hpp"
#include "vision/download.hpp"
#include "vision/webcam.hpp"

namespace tavrin::kivra_ui::meetings {

namespace {

namespace el = kivra::el;
using el::El;
namespace i18n = desktop::i18n;
using namespace view_parts;

constexpr const char* kTarget = "tavrin::kivra_ui";

const kivra::text::icon::Icon kSpeakers{
    "tavrin-row-speakers",
    R"(<circle cx="9" cy="8" r="3.25" fill="none" stroke="currentColor" stroke-width="1.75"/><path d="M3.25 19c.6-3.2 2.9-5 5.75-5s5.15 1.8 5.75 5M15.5 5.25a3 3 0 0 1 0 5.5M17.5 14.5c1.7.7 2.9 2.3 3.25 4.5" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round"/>)",
    24};
const kivra::text::icon::Icon kPerson{
    "tavrin-row-person",
    R"(<circle cx="12" cy="8" r="3.75" fill="none" stroke="currentColor" stroke-width="1.75"/><path d="M4.75 19.5c.75-3.6 3.6-5.75 7.25-5.75s6.5 2.15 7.25 5.75" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linecap="round"/>)",
    24};
const kivra::text::icon::Icon kCamera{
    "tavrin-row-camera",
    R"(<rect x="2.75" y="6.25" width="13.5" height="11.5" rx="2.5" fill="none" stroke="currentColor" stroke-width="1.75"/><path d="m16.25 10.5 5-3v9l-5-3" fill="none" stroke="currentColor" stroke-width="1.75" stroke-linecap="round" stroke-linejoin="round"/>)",
    24};
const kivra::text::icon::Icon kEdit{
    "edit",
    R"(<path d="M7.5 2.75H4.25a1.5 1.5 0 0 0-1.5 1.5v7.5a1.5 1.5 0 0 0 1.5 1.5h7.5a1.5 1.5 0 0 0 1.5-1.5V8.5M11.75 2.25l2 2-5.5 5.5-2.5.5.5-2.5Z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
    16};
const kivra::text::icon::Icon kTrash{
    "trash",
    R"(<path d="M3.75 5.75h12.5M8 5.5V4a1.25 1.25 0 0 1 1.25-1.25h1.5A1.25 1.25 0 0 1 12 4v1.5M5.25 5.75l.7 10.1A1.5 1.5 0 0 0 7.45 17.25h5.1a1.5 1.5 0 0 0 1.5-1.4l.7-10.1M8.25 9v5M11.75 9v5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
    20};

RowIcon row_icon(const kivra::text::icon::Icon& icon) { return RowIcon(&icon, [](const kivra::text::icon::Icon*) {}); }

using Field = bool app_settings::MeetingSettings::*;

// A switch flips its meeting setting and saves it; turned on and saved, `after` follows.
void flip_vision_switch_press(DesktopWindowState& s, Field field, void (*after)(DesktopWindowState&)) {
  auto settings = s.collect_settings();
  const bool on = !(s.saved.meetings.*field);
  settings.meetings.*field = on;
  if (s.save_settings(std::move(settings)) && on && after) after(s);
}

// A switch row over one meeting setting: a press anywhere on it saves the negation, then runs
// `after` when it was turned on.
El setting_switch(const ViewContext& context, const DesktopWindowState& state, std::string key, const kivra::text::icon::Icon& icon,
                  std::string_view title, std::string_view description, Field field, void (*after)(DesktopWindowState&) = nullptr) {
  kivra_kit::switch_::Switch toggle;
  toggle.on = state.saved.meetings.*field;
  toggle.hide_label = true;
  toggle.label = pane_text(title);
  El row = described_switch_row(context, std::move(key), row_icon(icon), pane_text(title), pane_text(description),
                                std::move(toggle), "switch");
  return pointer(std::move(row).focusable().on_press(
      action([field, after](DesktopWindowState& s, el::tx::Tx&) { flip_vision_switch_press(s, field, after); })));
}

// The request starts its own thread: the helper's prompt never holds the window.
void start_camera(DesktopWindowState& state) {
  start_model_download(state);
  const auto request = state.camera_request ? state.camera_request : &vision::webcam::request_camera_permission;
  request();
}

El text_row(const ViewContext& context, std::string key, std::string text, kivra::color::Color colour) {
  static_cast<void>(context);
  return body_copy(std::move(key), std::move(text), colour);
}

El name_input(const kivra::edit::TextEdit& edit, kivra::edit::TextEdit& (*field)(DesktopWindowState&), std::string label,
              const ViewContext& context, Change submit, Change escape, std::optional<float> width) {
  kivra_kit::text_input::TextInput input(edit);
  input.label = label;
  input.placeholder = label;
  input.width = width;
  input.handlers.push_back([field, submit = std::move(submit), escape = std::move(escape)](El e) {
    e.input->edit = el::handler_kinds::handler<kivra::edit::TextEdit&(el::handler_kinds::States&)>(
        [field](el::handler_kinds::States& states) -> kivra::edit::TextEdit& { return field(states.get<DesktopWindowState>()); });
    e = std::move(e).on_change(action([](DesktopWindowState&, el::tx::Tx&) {}));
    e = std::move(e).on_submit(action(submit));
    if (!escape) return e;
    return std::move(e).on_key(el::handler_kinds::Key(std::make_shared<const std::function<bool(el::handler_kinds::States&, const kivra::edit::keys::KeyEvent&, el::tx::Tx&)>>(
        [escape](el::handler_kinds::States& states, const kivra::edit::keys::KeyEvent& event, el::tx::Tx& tx) {
          if (!event.pressed || event.value.kind != kivra::edit::keys::Key::Kind::escape) return false;
          escape(states.get<DesktopWindowState>(), tx);
          tx.changed = true;
          return true;
        })));
  });
  return std::move(input).build(context.theme);
}

El saved_row(const DesktopWindowState& state, const ViewContext& context, std::size_t i, const SavedSpeakerEntry& entry) {
  const auto& pane = state.meetings;
  El controls = el::group().key("controls").row().gap(8).items_center();
  if (pane.renaming_saved == entry.id) {
    controls = std::move(controls)
                   .child(name_input(pane.saved_name_field, [](DesktopWindowState& s) -> kivra::edit::TextEdit& { return s.meetings.saved_name_field; },
                                     pane_text("Name"), context,
                                     [](DesktopWindowState& s, el::tx::Tx&) { rename_saved_speaker_commit(s); }, {}, 180.0F)
                              .key("saved-name-field"))
                   .child(button(context, "saved-save-name", pane_text("Save"), 4, [](DesktopWindowState& s, el::tx::Tx&) { rename_saved_speaker_commit(s); }))
                   .child(button(context, "saved-cancel-name", pane_text("Cancel"), 0, [](DesktopWindowState& s, el::tx::Tx&) { s.meetings.renaming_saved.reset(); }));
  } else if (pane.delete_saved == entry.id) {
    controls = std::move(controls)
                   .child(button(context, "saved-confirm-delete", pane_text("Delete voiceprint"), 1,
                                 [id = entry.id](DesktopWindowState& s, el::tx::Tx&) { delete_saved_speaker(s, id); }))
                   .child(button(context, "saved-cancel-delete", pane_text("Cancel"), 0, [](DesktopWindowState& s, el::tx::Tx&) { s.meetings.delete_saved.reset(); }));
  } else {
    // The list may be read again between the build and the press: the entry goes by its id.
    controls = std::move(controls)
                   .child(icon_button(context, "saved-rename" + std::to_string(i), pane_text("Rename speaker"), &kEdit,
                                      [id = entry.id](DesktopWindowState& s, el::tx::Tx&) { start_saved_speaker_rename(s, id); }))
                   .child(icon_button(context, "saved-delete" + std::to_string(i), pane_text("Delete saved speaker"), &kTrash,
                                      [id = entry.id](DesktopWindowState& s, el::tx::Tx&) { delete_saved_speaker(s, id); }));
  }
  return described_row(context, "saved-speaker" + std::to_string(i), row_icon(kSpeakers), entry.name, entry.added, std::move(controls));
}

std::string file_label(const std::filesystem::path& path) { return base::unicode::utf8_lossy(path.filename().native()); }

// The way back from a library that cannot be read: with the user's agreement, its file is kept
// aside and an empty list started.
El start_new_list_row(const DesktopWindowState& state, const ViewContext& context) {
  const auto& kit = context.theme;
  kivra_kit::actions::Button start;
  start.label = pane_text("Start a new list of saved speakers");
  El control;
  if (state.meetings.starting_new_speakers) {
    start.state = kivra_kit::actions::ButtonState::Disabled;
    control = std::move(start).build(kit).key("saved-speakers-start-new");
  } else {
    start.on_press = {action([](DesktopWindowState& s, el::tx::Tx&) { start_new_saved_speakers(s); })};
    control = pointer(std::move(start).build(kit).key("saved-speakers-start-new"));
  }
  El copy = el::text(pane_text("The list that can't be read is kept aside in Tavrin's data folder, in case its key comes back. Nobody is "
                               "saved in the new list until you remember or add someone."))
                .key("copy").font(small_text_style()).color(kit.text_muted).wrap();
  return el::group().key("saved-speakers-way-back").column().px(16).py(8).gap(8).w_full().child(std::move(copy)).child(
      el::group().key("answers").row().child(std::move(control)));
}

// The result line of the saved speakers' last change.
std::string result_text(const SpeakersResult& result) {
  using What = SpeakersResult::What;
  switch (result.what) {
    case What::renamed: return i18n::translate_with("The saved speaker is now called {}.", result.name);
    case What::deleted: return i18n::translate_with("{} was deleted from the saved speakers.", result.name);
    case What::started_new:
      return result.name.empty() ? pane_text("A new list of saved speakers was started.")
                                 : i18n::translate_with("A new list of saved speakers was started. The one that can't be read was kept as {}.",
                                                        result.name);
    case What::added: break;
  }
  return i18n::translate_with(result.several_voices ? "The recording has several voices. The one who says the most was saved as {}."
                                                    : "{} was added to the saved speakers.",
                              result.name);
}


}  // namespace

void choose_recording_to_import(DesktopWindowState& state, el::tx::Tx& tx) {
  auto& pane = state.meetings;
  if (!pane.add_speaker || pane.recording_chooser) return;
  pane.recording_chooser = true;
  kivra::file_dialog::DialogRequest request;
  request.kind = kivra::file_dialog::DialogKind::Open;
  request.title = pane_text("Choose a recording");
  request.filters = {{pane_text("Audio and video"), std::vector<std::string>(kRecordingExtensions.begin(), kRecordingExtensions.end())},
                     {pane_text("All files"), {"*"}}};
  tx.open_file_dialog(std::make_shared<kivra::file_dialog::Call>(
      std::move(request), [form = pane.add_speaker_form](kivra::states::States& states, kivra::file_dialog::Answer answer, el::tx::Tx& answered) {
        take_chosen_recording(states.get<DesktopWindowState>(), form, answer);
        answered.changed = true;
      }));
}

void SpeakerJob::report_progress(const Event& event) {
  Progress next;
  if (const auto* sending = std::get_if<Sending>(&event)) {
    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t scaled = sending->sent > kMost / 100 ? kMost : sending->sent * 100;
    next.percent = static_cast<std::uint8_t>(std::min<std::uint64_t>(100, scaled / std::max<std::uint64_t>(sending->total, 1)));
  } else {
    next.computing = true;
  }
  {
    std::lock_guard lock(progress_lock_);
    progress_ = next;
  }
  notify();
}

void SpeakerJob::notify() {
  std::lock_guard lock(wake_lock_);
  if (wake_) wake_();
}

SpeakerJob::Progress SpeakerJob::progress() const {
  std::lock_guard lock(progress_lock_);
  return progress_;
}

std::optional<SpeakerJob::Outcome> SpeakerJob::outcome() const {
  std::lock_guard lock(outcome_lock_);
  return outcome_;
}

void SpeakerJob::set_outcome(Outcome outcome) {
  std::lock_guard lock(outcome_lock_);
  outcome_ = std::move(outcome);
}

void SpeakerJob::set_wake(std::function<void()> wake) {
  std::lock_guard lock(wake_lock_);
  wake_ = std::move(wake);
}

const speaker_id::sample::VoiceUpload& cloud_voice_upload() {
  static const speaker_id::sample::VoiceUpload upload =
      [](int fd, const ::tavrin::tavrin::speech::FileKind& kind,
         const ::tavrin::tavrin::recognition::ProgressHandle& handle) -> base::Result<speaker_id::sample::VoiceAnswer> {
    auto answer = ::tavrin::tavrin::speech::transcribe_voice_sample(fd, kind, handle);
    if (!answer) return std::unexpected(base::Report(answer.error()));
    speaker_id::sample::VoiceAnswer out;
    out.words_per_speaker = std::move(answer->words_per_speaker);
    if (answer->speaker_data) {
      if (auto prints = meeting::roster::parse_voiceprints(*answer->speaker_data)) {
        out.model_version = std::move(prints->model_version);
        out.prints = std::move(prints->speakers);
      }
    }
    return out;
  };
  return upload;
}

void add_speaker_from_recording(const std::filesystem::path& recording, std::string name, const std::shared_ptr<SpeakerJob>& job,
                                base::Result<std::filesystem::path> (*data_folder)(), const speaker_id::sample::VoiceUpload& upload) {
  SpeakerJob::Outcome outcome = std::string(i18n::translate("this build has no data folder for speakers"));
  if (auto data = data_folder()) {
    // The upload's stages become the job's progress; its cancel flag is the job's.
    ::tavrin::tavrin::recognition::ProgressHandle handle;
    handle.cancel = job->cancel;
    handle.progress = [job](const ::tavrin::tavrin::recognition::Stage& stage) {
      if (const auto* uploading = std::get_if<::tavrin::tavrin::recognition::Uploading>(&stage)) {
        job->report_progress(SpeakerJob::Sending{uploading->sent, uploading->total});
      } else {
        job->report_progress(SpeakerJob::Computing{});
      }
    };
    auto added = speaker_id::sample::add_from_recording(*data, name, recording, handle, upload);
    if (added) {
      outcome = SpeakerJob::Added{std::move(added->speaker.name), added->voices > 1};
    } else {
      outcome = added.error().alternate();
    }
  }
  job->set_outcome(std::move(outcome));
  speakers::release_add_slot(job);
  job->notify();
}

El your_name_row(const DesktopWindowState& state, const ViewContext& context) {
  // The update step saves the field a moment after its last change.
  El field = name_input(state.your_name, [](DesktopWindowState& s) -> kivra::edit::TextEdit& { return s.your_name; }, pane_text("Your name"),
                        context, [](DesktopWindowState&, el::tx::Tx&) {}, {}, 180.0F)
                 .label(pane_text("Name"));
  return described_row(context, "your-name", row_icon(kPerson), pane_text("Your name"), pane_text("Names you in transcripts and summaries"),
                       std::move(field).key("your-name-field"));
}

std::vector<El> speaker_settings_rows(const DesktopWindowState& state, const ViewContext& context) {
  const auto& kit = context.theme;
  const auto& pane = state.meetings;
  const bool recognition = state.saved.meetings.speaker_recognition;
  std::vector<El> rows;
  rows.push_back(your_name_row(state, context));
  rows.push_back(setting_switch(context, state, "meeting-speaker-recognition", kSpeakers, "Speaker recognition",
                                "Remember a speaker once, and Tavrin names them in your later meetings. Voiceprints stay on this computer, encrypted.",
                                &app_settings::MeetingSettings::speaker_recognition));
  if (recognition) {
    rows.push_back(setting_switch(context, state, "meeting-visual-speaker-id", kCamera, "Visual speaker ID",
                                  "Read names and faces locally from your call window to complement voice diarization. No images leave this computer.",
                                  &app_settings::MeetingSettings::visual_speaker_id, &start_model_download));
    rows.push_back(setting_switch(context, state, "meeting-webcam-speaker-id", kCamera, "Camera for in-person meetings",
                                  "Use your webcam during microphone-only meetings to tell speakers apart by face and lip motion. Nothing is saved or uploaded.",
                                  &app_settings::MeetingSettings::webcam_speaker_id, &start_camera));
    vision_status_rows(rows, state, context);
  }
  // A rename, delete or new list that failed says why under the list it changed.
  const auto failure = [&] {
    if (pane.error) rows.push_back(text_row(context, "meeting-error", speaker_names_text(translate_lines(*pane.error)), kit.danger.fg));
  };
  if (pane.saved_speakers_error) {
    rows.push_back(text_row(context, "saved-speakers-error", speaker_names_text(translate_lines(*pane.saved_speakers_error)), kit.danger.fg));
    failure();
    rows.push_back(start_new_list_row(state, context));
    return rows;
  }
  if (recognition && !pane.saved_speakers) {
    rows.push_back(text_row(context, "saved-speakers-reading", pane_text("Reading…"), kit.text_faint));
    return rows;
  }
  const bool empty = !pane.saved_speakers || pane.saved_speakers->empty();
  if (empty) {
    failure();
    if (!recognition) return rows;
    rows.push_back(text_row(context, "saved-speakers-empty",
                            pane_text("Nobody is saved yet. In a finished meeting whose voiceprints were kept, name a speaker and choose Remember "
                                      "this speaker in their name's menu, or add one from a recording here."),
                            kit.text_faint));
    add_speaker_rows(rows, state, context);
    return rows;
  }
  rows.push_back(text_row(context, "saved-speakers-about",
                          pane_text("Saved speakers: the voiceprints of the people you chose to remember, used only to name the speakers of "
                                    "your meetings, until you delete them."),
                          kit.text_muted));
  for (std::size_t i = 0; i < pane.saved_speakers->size(); ++i) rows.push_back(saved_row(state, context, i, (*pane.saved_speakers)[i]));
  failure();
  if (recognition) add_speaker_rows(rows, state, context);
  return rows;
}

void start_saved_speaker_rename(DesktopWindowState& state, const std::string& id) {
  auto& pane = state.meetings;
  if (!pane.saved_speakers) return;
  const auto entry = std::ranges::find(*pane.saved_speakers, id, &SavedSpeakerEntry::id);
  if (entry == pane.saved_speakers->end()) return;
  pane.saved_name_field = kivra::edit::TextEdit(entry->name);
  pane.saved_name_field.set_focused(true);
  pane.renaming_saved = id;
  pane.delete_saved.reset();
  close_add_speaker_dialog(state);
}

void rename_saved_speaker_commit(DesktopWindowState& state) {
  auto& pane = state.meetings;
  const auto id = std::exchange(pane.renaming_saved, std::nullopt);
  if (!id) return;
  const std::string name = collapse_whitespace(pane.saved_name_field.text());
  if (name.empty()) return;
  host::HostRequest request(host::MEETINGS, host::meetings::CHANGE_SPEAKER, *id);
  request.detail = name;
  if (auto refusal = state.host_link.send(std::move(request))) {
    pane.error = *refusal;
    return;
  }
  if (!pane.saved_speakers) return;
  for (auto& entry : *pane.saved_speakers) {
    if (entry.id == *id) entry.name = name;
  }
}

void delete_saved_speaker(DesktopWindowState& state, const std::string& id) {
  auto& pane = state.meetings;
  if (pane.delete_saved != id) {
    pane.delete_saved = id;
    pane.renaming_saved.reset();
    close_add_speaker_dialog(state);
    return;
  }
  pane.delete_saved.reset();
  host::HostRequest request(host::MEETINGS, host::meetings::FORGET_SPEAKER, id);
  if (pane.saved_speakers) {
    const auto entry = std::ranges::find(*pane.saved_speakers, id, &SavedSpeakerEntry::id);
    if (entry != pane.saved_speakers->end()) request.detail = entry->name;
  }
  if (auto refusal = state.host_link.send(std::move(request))) {
    pane.error = *refusal;
    return;
  }
  if (pane.saved_speakers) std::erase_if(*pane.saved_speakers, [&](const SavedSpeakerEntry& e) { return e.id == id; });
}

void add_speaker_rows(std::vector<El>& rows, const DesktopWindowState& state, const ViewContext& context) {
  const auto& kit = context.theme;
  const auto& pane = state.meetings;
  if (pane.speakers_result) {
    rows.push_back(text_row(context, pane.speakers_result->what == SpeakersResult::What::added ? "speaker-added" : "speakers-result",
                            result_text(*pane.speakers_result), kit.text_muted));
  }
  if (const auto& adding = pane.adding_speaker) {
    std::string description;
    switch (adding->stage) {
      case 0: description = i18n::translate_with("Sending the recording to Tavrin… {}%", std::to_string(adding->percent)); break;
      case 1: description = pane_text("Tavrin is computing the voiceprint…"); break;
      default: description = pane_text("Cancelling…"); break;
    }
    kivra_kit::actions::Button stop;
    stop.label = pane_text("Cancel");
    El stop_el;
    if (adding->stage == 2) {
      stop.state = kivra_kit::actions::ButtonState::Disabled;
      stop_el = std::move(stop).build(kit).key("add-speaker-stop");
    } else {
      stop.on_press = {action([](DesktopWindowState& s, el::tx::Tx&) { cancel_adding_speaker(s); })};
      stop_el = pointer(std::move(stop).build(kit).key("add-speaker-stop"));
    }
    rows.push_back(described_row(context, "adding-speaker", row_icon(kSpeakers), i18n::translate_with("Adding {}…", adding->name),
                                 std::move(description), std::move(stop_el)));
    return;
  }
  if (!pane.add_speaker) {
    rows.push_back(described_row(context, "add-speaker", row_icon(kSpeakers), pane_text("Add a speaker from a recording"),
                                 pane_text("A recording of one person speaking. 30 to 120 seconds is enough."),
                                 button(context, "add-speaker-open", pane_text("Add speaker"), 0,
                                        [](DesktopWindowState& s, el::tx::Tx&) { open_add_speaker_dialog(s); })));
    return;
  }
  const auto& dialog = *pane.add_speaker;
  El file = dialog.recording ? el::text_owned(file_label(*dialog.recording)).key("file").font(kit.text_body).color(kit.text_base).grow(1).shrink()
                             : el::text(pane_text("No recording chosen")).key("file").font(kit.text_body).color(kit.text_faint).grow(1).shrink();
  El fields = el::group().key("fields").row().gap(8).items_center()
                  .child(name_input(dialog.name, [](DesktopWindowState& s) -> kivra::edit::TextEdit& { return s.meetings.add_speaker->name; },
                                    pane_text("Name"), context, [](DesktopWindowState& s, el::tx::Tx&) { save_added_speaker(s); },
                                    [](DesktopWindowState& s, el::tx::Tx&) { close_add_speaker_dialog(s); }, 220.0F)
                             .key("add-speaker-name"))
                  .child(button(context, "add-speaker-choose", pane_text("Choose recording…"), 0, &choose_recording_to_import))
                  .child(std::move(file));
  std::optional<El> typed;
  if (dialog.typed_path) {
    typed = el::group().key("add-speaker-path").row().w_full().child(path_field(
        context, "add-speaker-path-field", *dialog.typed_path,
        [](DesktopWindowState& s) -> kivra::edit::TextEdit& {
          // The field shows only while the form has it.
          return *s.meetings.add_speaker->typed_path;
        },
        pane_text("Recording's path"), "~/", [](DesktopWindowState& s, el::tx::Tx&) { take_typed_recording(s); }));
  }
  El form = el::group().key("add-speaker-form").column().px(16).py(12).gap(10)
                .child(el::text(pane_text("Add a speaker from a recording")).key("title").font(kit.text_body_strong).color(kit.text_base))
                .child(std::move(fields))
                .child(std::move(typed))
                .child(el::text(pane_text("The recording goes to Tavrin, which computes a voiceprint from it and keeps neither; this uses credits. The "
                                          "voiceprint is saved on this computer, encrypted, to recognize this person in your later meetings. Only "
                                          "add someone who has agreed. You can delete it anytime here."))
                           .key("copy").font(small_text_style()).color(kit.text_muted).wrap());
  if (dialog.error) {
    form = std::move(form).child(el::text_owned(speaker_names_text(*dialog.error)).key("error").font(small_text_style()).color(kit.danger.fg).wrap());
  }
  const bool ready = dialog.recording && !collapse_whitespace(dialog.name.text()).empty();
  kivra_kit::actions::Button save;
  save.label = pane_text("Save voiceprint");
  // The form's main answer, in the contrast look; not yet possible, it is dimmed, never red.
  save.variant = 4;
  El save_el;
  if (ready) {
    save.on_press = {action([](DesktopWindowState& s, el::tx::Tx&) { save_added_speaker(s); })};
    save_el = pointer(std::move(save).build(kit).key("add-speaker-save"));
  } else {
    save.state = kivra_kit::actions::ButtonState::Disabled;
    save_el = std::move(save).build(kit).key("add-speaker-save");
  }
  form = std::move(form).child(el::group().key("answers").row().gap(8).child(std::move(save_el)).child(
      button(context, "add-speaker-cancel", pane_text("Cancel"), 0, [](DesktopWindowState& s, el::tx::Tx&) { close_add_speaker_dialog(s); })));
  rows.push_back(el::group().key("add-speaker-row").row().w_full().child(std::move(form).grow(1)));
}

void open_add_speaker_dialog(DesktopWindowState& state) {
  auto& pane = state.meetings;
  pane.renaming_saved.reset();
  pane.delete_saved.reset();
  pane.speakers_result.reset();
  AddSpeakerDialog dialog;
  dialog.name.set_focused(true);
  pane.add_speaker = std::move(dialog);
  ++pane.add_speaker_form;
}

void close_add_speaker_dialog(DesktopWindowState& state) {
  auto& pane = state.meetings;
  if (!pane.add_speaker) return;
  pane.add_speaker.reset();
  ++pane.add_speaker_form;
}

void take_chosen_recording(DesktopWindowState& state, std::uint64_t form, const kivra::file_dialog::Answer& answer) {
  auto& pane = state.meetings;
  if (form == pane.add_speaker_form || !pane.add_speaker) pane.recording_chooser = false;
  if (!pane.add_speaker || form != pane.add_speaker_form) return;
  if (!answer && no_chooser(answer.error().message)) {
    // Without a portal or zenity the recording is typed instead, in the field the form then shows.
    pane.add_speaker->error = pane_text("This desktop has no file chooser. Type the recording's path below and press Return.");
    if (!pane.add_speaker->typed_path) {
      pane.add_speaker->typed_path.emplace();
      pane.add_speaker->name.set_focused(false);
      pane.add_speaker->typed_path->set_focused(true);
    }
  } else if (!answer) {
    pane.add_speaker->error = answer.error().message;
  } else if (*answer) {
    pane.add_speaker->recording = **answer;
    pane.add_speaker->error.reset();
  }
}

void take_typed_recording(DesktopWindowState& state) {
  auto& pane = state.meetings;
  if (!pane.add_speaker || !pane.add_speaker->typed_path) return;
  auto& dialog = *pane.add_speaker;
  const auto path = typed_path(dialog.typed_path->text());
  std::error_code error;
  if (!path) {
    dialog.error = pane_text("Type the recording's whole path, starting with / or ~/.");
  } else if (!std::filesystem::is_regular_file(*path, error)) {
    dialog.error = pane_text("No file is at that path.");
  } else {
    dialog.recording = *path;
    dialog.error.reset();
  }
}

void save_added_speaker(DesktopWindowState& state) {
  auto& pane = state.meetings;
  if (!pane.add_speaker || !pane.add_speaker->recording) return;
  const std::string name = collapse_whitespace(pane.add_speaker->name.text());
  if (name.empty()) return;
  pane.add_speaker->error.reset();
  const bool queued = state.host_link.is_queued();
  host::HostRequest request(host::MEETINGS, host::meetings::ADD_SPEAKER, name);
  request.detail = pane.add_speaker->recording->string();
  if (auto refusal = state.host_link.send(std::move(request))) {
    if (pane.add_speaker) pane.add_speaker->error = *refusal;
    return;
  }
  if (queued) {
    // No host answers a preview: the window shows the outcome itself.
    close_add_speaker_dialog(state);
    pane.speakers_result = SpeakersResult{name, false, SpeakersResult::What::added};
    if (!pane.saved_speakers) pane.saved_speakers.emplace();
    pane.saved_speakers->insert(pane.saved_speakers->begin(), SavedSpeakerEntry{"saved-" + name, name, pane_text("Today")});
    return;
  }
  pane.adding_speaker = AddingSpeaker{name, 0, 0};
}

void start_new_saved_speakers(DesktopWindowState& state) {
  auto& pane = state.meetings;
  if (pane.starting_new_speakers) return;
  pane.error.reset();
  if (auto refusal = state.host_link.send(host::HostRequest(host::MEETINGS, host::meetings::START_NEW_SPEAKERS))) {
    pane.error = *refusal;
    return;
  }
  pane.starting_new_speakers = true;
}

void cancel_adding_speaker(DesktopWindowState& state) {
  auto& pane = state.meetings;
  if (auto refusal = state.host_link.send(host::HostRequest(host::MEETINGS, host::meetings::CANCEL_ADD_SPEAKER))) {
    pane.error = *refusal;
    return;
  }
  if (pane.adding_speaker) pane.adding_speaker->stage = 2;
}

}  // namespace tavrin::kivra_ui::meetings

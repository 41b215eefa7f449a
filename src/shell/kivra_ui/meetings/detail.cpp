#include "kivra_ui/meetings/detail.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/text/icon.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/menu.hpp"
#include "kivra_kit/text_input.hpp"
#include "kivra_ui/pieces/blocks.hpp"
#include "kivra_ui/capture_capsule/labels.hpp"
#include "kivra_ui/general/notice.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/pieces/detail_pane.hpp"
#include "kivra_ui/meetings/labels.hpp"
#include "kivra_ui/meeting_summary/summary.hpp"
#include "kivra_ui/meetings/actions.hpp"
#include "kivra_ui/meetings/header.hpp"
#include "kivra_ui/meetings/pane.hpp"
#include "kivra_ui/meetings/picker.hpp"
#include "kivra_ui/meetings/speakers.hpp"
#include "kivra_ui/meetings/view_parts.hpp"
#include "kivra_ui/pieces/scrim.hpp"
#include "meeting/delta.hpp"
#include "meeting/notes/chapter_text.hpp"
#include "meeting/titles.hpp"
#include "meeting/watcher/meeting_app.hpp"

namespace tavrin::kivra_ui::meetings {

namespace {

namespace el = kivra::el;
using el::El;
namespace i18n = desktop::i18n;
using meetings_host::MeetingListItem;
using namespace view_parts;

const kivra::text::icon::Icon kRenameGlyph{
    "edit",
    R"(<path d="M7.5 2.75H4.25a1.5 1.5 0 0 0-1.5 1.5v7.5a1.5 1.5 0 0 0 1.5 1.5h7.5a1.5 1.5 0 0 0 1.5-1.5V8.5M11.75 2.25l2 2-5.5 5.5-2.5.5.5-2.5Z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
    16};
const kivra::text::icon::Icon kMoreGlyph{
    "more-horizontal",
    R"(<circle cx="3.5" cy="8" r="1.25" fill="currentColor"/><circle cx="8" cy="8" r="1.25" fill="currentColor"/><circle cx="12.5" cy="8" r="1.25" fill="currentColor"/>)",
    16};

const OpenLayer kActionsLayer(kMeetingActionsLayer);

bool finished(const MeetingListItem& item) { return item.status >= 3; }

bool menu_open(const DesktopWindowState& state) { return state.open_popup && state.open_popup->same_layer(kActionsLayer); }

// Who writes a meeting's notes can write them here: the user's agent or the cloud service. The
// on-device model of the first choice has no form on this system.
bool notes_writable(const DesktopWindowState& state) {
  const auto choice = state.saved.meetings.summaries;
  return choice == app_settings::MeetingSummaries::agent || choice == app_settings::MeetingSummaries::tavrin;
}

std::string notes_running_text(const DesktopWindowState& state) {
  if (state.saved.meetings.summaries == app_settings::MeetingSummaries::tavrin) return pane_text("Writing a summary with Tavrin…");
  static constexpr std::string_view kAgents[] = {"Claude", "Codex", "RozoDedu", "GitHub Copilot", "Cursor"};
  if (const auto agent = state.saved.meetings.agent; agent && static_cast<std::size_t>(*agent) < std::size(kAgents)) {
    return i18n::translate_with("Writing a title and summary with {}…", kAgents[static_cast<std::size_t>(*agent)]);
  }
  return pane_text("Writing a title and summary…");
}

// A refusal of the host becomes the pane's error; whether the request went.
bool send_request(DesktopWindowState& state, std::uint8_t sub_kind, std::string text, std::uint8_t value = 0) {
  host::HostRequest request(host::MEETINGS, sub_kind, std::move(text));
  request.value = value;
  if (auto refusal = state.host_link.send(std::move(request))) {
    state.meetings.error = *refusal;
    return false;
  }
  return true;
}

std::optional<std::pair<std::string_view, std::uint8_t>> status_chip_of(const MeetingListItem& item, bool stop_requested) {
  switch (item.status) {
    case 0: return std::pair("Recording", 4);
    case 1: return stop_requested ? std::pair("Transcribing", 1) : std::pair("Recording", 4);
    case 2: return std::pair("Transcribing", 1);
    case 3: return std::nullopt;
    case 4: return std::pair("Interrupted", 0);
    default: return std::pair("Failed", 4);
  }
}

El title_slot(const ViewContext& context, const DesktopWindowState& state, const MeetingListItem& item) {
  const auto& kit = context.theme;
  if (state.meetings.renaming != item.id) {
    // Opening another meeting swaps the title's words in the frame its page comes: the header
    // changes content, it does not animate one text into another (allowed to swap at once, 0x20).
    El title = el::text(item.title).key("detail-title").font(kit.text_large_strong).color(kit.text_base).wrap().motion_intent(0x20);
    title.role = "heading";
    return title;
  }
  kivra_kit::text_input::TextInput field(state.meetings.title_field);
  field.placeholder = pane_text("Name");
  field.width = 220;
  field.handlers.push_back([](El e) {
    e.input->edit = el::handler_kinds::handler<kivra::edit::TextEdit&(el::handler_kinds::States&)>(
        [](el::handler_kinds::States& states) -> kivra::edit::TextEdit& { return states.get<DesktopWindowState>().meetings.title_field; });
    return std::move(e).on_submit(action([](DesktopWindowState& s, el::tx::Tx&) { commit_rename(s); }));
  });
  return el::group().key("rename").row().w_full().gap(8).items_center()
      .child(std::move(field).build(kit).key("rename-field"))
      .child(button(context, "meeting-save-title", pane_text("Save"), 4, [](DesktopWindowState& s, el::tx::Tx&) { commit_rename(s); }))
      .child(button(context, "meeting-cancel-title", pane_text("Cancel"), 0,
                    [](DesktopWindowState& s, el::tx::Tx&) { s.meetings.renaming.reset(); }));
}

std::vector<El> meta_list(const ViewContext& context, const DesktopWindowState& state, const MeetingListItem& item) {
  const auto& kit = context.theme;
  std::vector<El> meta;
  if (const auto chip = status_chip_of(item, state.meetings.stop_requested)) {
    meta.push_back(status_chip(context, "status", pane_text(chip->first), chip->second));
  }
  // A track that no road could record is said at once, in the header; the body gives the reason.
  if (item.system_missing) meta.push_back(status_chip(context, "system-missing", pane_text("No system audio"), 2));
  if (item.microphone_missing) meta.push_back(status_chip(context, "microphone-missing", pane_text("No microphone audio"), 2));
  // Only the two words are translated: a date was written in the language of its day.
  std::string day = item.day == "Today" || item.day == "Yesterday" ? pane_text(item.day) : item.day;
  std::string base = day + " · " + item.clock + " · " + clock_text(item.duration_ms);
  if (!item.app || item.app->empty()) {
    meta.push_back(caption(context, "meta-line", std::move(base)).truncate().motion_intent(0x30));
    return meta;
  }
  // The source: the call app's colour (or the in-person one) as a dot before its name.
  const auto app = meeting::watcher::meeting_app_for(*item.app);
  const bool in_person = (item.kind & 1U) != 0;
  // Like the title, the meta line takes the opened meeting's words, dot and width in one frame
  // (allowed to jump, 0x10, and to swap and pop at once, 0x20).
  El line = el::group().key("meta-line").row().gap(6).items_center().min_w(0).motion_intent(0x30)
                .child(el::text_owned(base + " ·").key("meta-base").font(kit.text_caption).color(kit.text_faint));
  if (app || in_person) {
    const auto colours = meeting_app_colors(kit.dark, app ? static_cast<std::uint8_t>(*app) : 255, in_person);
    line = std::move(line).child(el::group().key("source-dot").w(6).h(6).radius(3).bg(colours.foreground).a11y_hidden());
  }
  meta.push_back(std::move(line).child(el::text(*item.app).key("meta-app").font(kit.text_caption).color(kit.text_faint).truncate().shrink().min_w(0)));
  return meta;
}

kivra_kit::menu::MenuItem menu_item(std::string label, Change press) {
  kivra_kit::menu::MenuItem item;
  item.label = std::move(label);
  item.modifiers.push_back([press = std::move(press)](El e) { return pointer(std::move(e).on_press(action(press))); });
  return item;
}

// The meeting's actions menu behind "meeting-more"; none when no item applies.
std::optional<El> actions_menu(const ViewContext& context, const DesktopWindowState& state, const MeetingListItem& item,
                               std::vector<El>& layers) {
  const auto& pane = state.meetings;
  kivra_kit::menu::Menu menu("meeting-actions");
  menu.open = menu_open(state);
  menu.placement = 5;
  bool any = false;
  if (item.notes_text) {
    const bool copied = pane.copied == std::pair(item.id, std::string("notes"));
    // The menu stays open, so that the item reads "Copied".
    menu = std::move(menu).item(menu_item(pane_text(copied ? "Copied" : "Copy summary"),
                                          [id = item.id, text = std::string(base::unicode::trim(*item.notes_text))](DesktopWindowState& s, el::tx::Tx& tx) {
                                            tx.copy_text(text);
                                            s.meetings.copied = std::pair(id, std::string("notes"));
                                          }));
    any = true;
  }
  if (finished(item)) {
    const auto& target = item.open_target;
    menu = std::move(menu).item(menu_item(pane_text(target.tag == 0 ? "Reveal Markdown" : "Reveal files"),
                                          [path = target.path.string()](DesktopWindowState& s, el::tx::Tx&) {
                                            s.open_popup.reset();
                                            send_request(s, host::meetings::OPEN_FILE, path, 1);
                                          }));
    any = true;
  }
  if (item.status == 3 && notes_writable(state)) {
    if (item.notes_writing) {
      kivra_kit::menu::MenuItem running;
      running.label = pane_text("Summarizing…");
      running.state = kivra_kit::actions::ButtonState::Disabled;
      menu = std::move(menu).item(std::move(running));
    } else {
      menu = std::move(menu).item(menu_item(pane_text(item.notes_text ? "Regenerate summary" : "Summarize"),
                                            [id = item.id](DesktopWindowState& s, el::tx::Tx&) {
                                              s.open_popup.reset();
                                              send_request(s, host::meetings::SUMMARIZE, id);
                                            }));
    }
    any = true;
  }
  if (item.has_original_transcript && item.complete_final) {
    menu = std::move(menu).item(menu_item(pane_text("Revert edits…"), [id = item.id](DesktopWindowState& s, el::tx::Tx&) {
      s.open_popup.reset();
      ask_revert(s, id);
    }));
    any = true;
  }
  if (finished(item) && !item.notes_writing) {
    if (any) menu = std::move(menu).separator();
    kivra_kit::menu::MenuItem remove = menu_item(pane_text("Delete…"), [id = item.id](DesktopWindowState& s, el::tx::Tx&) {
      s.open_popup.reset();
      if (s.meetings.delete_prompt != id) delete_press(s, id);
    });
    remove.danger = true;
    menu = std::move(menu).item(std::move(remove));
    any = true;
  }
  if (!any) return std::nullopt;
  kivra_kit::actions::IconButton trigger;
  trigger.label = pane_text("More");
  trigger.icon = &kMoreGlyph;
  trigger.variant = 3;
  trigger.on_press = {action([](DesktopWindowState& s, el::tx::Tx&) { s.toggle_layer(kActionsLayer); })};
  menu = std::move(menu).trigger(pointer(std::move(trigger).build(context.theme).key("meeting-more")));
  return with_scrim(std::move(menu)).build(context.theme, layers);
}

std::vector<El> actions_list(const ViewContext& context, const DesktopWindowState& state, const MeetingListItem& item,
                             std::vector<El>& layers) {
  std::vector<El> actions;
  if (state.meetings.renaming == item.id) return actions;
  if (!transcript_turns(item.lines).empty() && item.preview_lines()) {
    actions.push_back(copy_transcript_button(context, state.meetings, item, "transcript"));
  }
  if (finished(item)) {
    actions.push_back(icon_button(context, "meeting-rename", pane_text("Rename"), &kRenameGlyph,
                                  [id = item.id](DesktopWindowState& s, el::tx::Tx&) { begin_rename(s, id); }));
  }
  if (auto menu = actions_menu(context, state, item, layers)) actions.push_back(std::move(*menu));
  return actions;
}

// The delete confirmation (which wins) or the revert one, between the header and the body.
std::optional<El> confirmation_row(const ViewContext& context, const MeetingsPaneState& pane, const MeetingListItem& item) {
  const auto row = [&](std::string key, El confirm, El cancel) {
    return el::group().key(std::move(key)).row().gap(8).pt(14).items_center().child(std::move(confirm)).child(std::move(cancel));
  };
  if (pane.delete_prompt == item.id && finished(item) && !item.notes_writing) {
    return row("delete-confirm",
               button(context, "meeting-confirm-delete", pane_text(item.open_target.tag == 0 ? "Trash recording & Markdown" : "Trash recording"), 1,
                      [id = item.id](DesktopWindowState& s, el::tx::Tx&) { delete_press(s, id); }),
               button(context, "meeting-cancel-delete", pane_text("Cancel"), 0,
                      [](DesktopWindowState& s, el::tx::Tx&) { s.meetings.delete_prompt.reset(); }));
  }
  if (pane.revert_prompt == item.id) {
    return row("revert-confirm",
               button(context, "meeting-confirm-revert", pane_text("Revert to Tavrin's transcript"), 1,
                      [id = item.id](DesktopWindowState& s, el::tx::Tx&) { revert_transcript(s, id); }),
               button(context, "meeting-cancel-revert", pane_text("Cancel"), 0,
                      [](DesktopWindowState& s, el::tx::Tx&) { s.meetings.revert_prompt.reset(); }));
  }
  return std::nullopt;
}

El small_warning(const ViewContext& context, std::string key, std::string text) {
  return el::text_owned(std::move(text)).key(std::move(key)).font(small_text_style()).color(context.theme.warning.fg).wrap();
}

El heading_label(const ViewContext& context, std::string key, std::string text) {
  return el::text_owned(std::move(text)).key(std::move(key)).font(context.theme.text_label).color(context.theme.text_muted);
}

// "Copy section": the chapter's Markdown section with the lines spoken in it, read from the
// meeting's folder when pressed, since an open row may not hold its whole transcript.
void copy_chapter_press(DesktopWindowState& s, el::tx::Tx& tx, const std::string& id, const std::string& marker,
                        std::size_t index) {
  auto text = meeting::notes::chapter_copy_text(id, index);
  if (!text) {
    s.meetings.error = text.error().message();
    return;
  }
  tx.copy_text(*text);
  s.meetings.copied = std::pair(id, marker);
}

El chapters_column(const ViewContext& context, const MeetingsPaneState& pane, const MeetingListItem& item) {
  const auto& kit = context.theme;
  El column = el::group().key("chapters").column().gap(10).pb(16).child(heading_label(context, "chapters-label", pane_text("Chapters")));
  for (std::size_t n = 0; n < item.chapters.size(); ++n) {
    const auto& chapter = item.chapters[n];
    const std::string marker = "chapter" + std::to_string(n);
    El words = el::group().key("words").column().gap(2).grow(1).shrink().min_w(0)
                   .child(el::text(chapter.title).key("title").font(kit.text_body).color(kit.text_base).wrap());
    if (const auto summary = base::unicode::trim(chapter.summary); !summary.empty()) {
      words = std::move(words).child(el::text_owned(std::string(summary)).key("summary").font(small_text_style()).color(kit.text_muted).wrap());
    }
    const bool copied = pane.copied == std::pair(item.id, marker);
    column = std::move(column).child(
        el::group().key(marker).row().gap(12)
            .child(el::text_owned(clock_text(chapter.start_ms)).key("clock").font(kit.text_caption).color(kit.text_muted).pt(1))
            .child(std::move(words))
            .child(icon_button(context, "copy-section", pane_text("Copy section"), copied ? kit.icon_check_small : kit.icon_copy,
                               [id = item.id, marker, n](DesktopWindowState& s, el::tx::Tx& tx) {
                                 copy_chapter_press(s, tx, id, marker, n);
                               })
                       .mt(-4)));
  }
  return column;
}

El detail_body(const ViewContext& context, const DesktopWindowState& state, const MeetingListItem& item, std::vector<El>& layers) {
  const auto& kit = context.theme;
  const auto& pane = state.meetings;
  El body = el::group().key("detail-body").column().gap(24).pb(8).pr(12);
  const bool live = item.status <= 2;
  if (live && item.low_space) body = std::move(body).child(small_warning(context, "low-space", capture_capsule::low_disk_notice(*item.low_space)));
  if (live && item.camera_notice) body = std::move(body).child(small_warning(context, "camera-notice", *item.camera_notice));
  const auto add_notice = [&](std::string key, std::string_view title, std::string detail) {
    // Errors come as phrases ("could not create …"); under a title they read as sentences.
    const std::string_view first = base::unicode::first_chars(detail, 1);
    detail = base::unicode::to_upper(first) + detail.substr(first.size());
    body = std::move(body).child(title_detail(context, std::move(key), pane_text(title), std::move(detail)));
  };
  if (item.stopped_for_space) {
    add_notice("stopped-for-space", "Recording stopped early.",
               i18n::translate_with("The disk was almost full: {} free.", capture_capsule::megabytes_label(*item.stopped_for_space)));
  }
  if (item.system_missing) add_notice("system-missing-reason", "System audio was not recorded.", translate_lines(*item.system_missing));
  if (item.microphone_missing) {
    add_notice("microphone-missing-reason", "The microphone was not recorded.", translate_lines(*item.microphone_missing));
  }
  if (pane.error) add_notice("action-error", "Meeting could not be updated.", translate_lines(*pane.error));
  if (pane.remember_error) add_notice("remember-error", "The speaker was not remembered.", translate_lines(*pane.remember_error));
  if (item.error && !item.retry_offered) add_notice("recording-error", "Recording failed.", translate_lines(*item.error));
  if (item.export_error) add_notice("export-error", "Markdown not saved.", translate_lines(*item.export_error));
  if (item.notes_error && !item.notes_writing) add_notice("notes-error", "Notes could not be written.", translate_lines(*item.notes_error));
  if (item.live_transcription_error && live) {
    add_notice("live-error", "Live transcript unavailable.", translate_lines(*item.live_transcription_error));
  }
  if (auto again = transcribe_again_panel(context, pane, item)) body = std::move(body).child(std::move(*again));
  if (item.notes_text) {
    const auto summary = base::unicode::trim(*item.notes_text);
    const std::string label = pane_text("Summary");
    El notes = el::group().key("notes").column().gap(6).child(heading_label(context, "summary-label", label));
    if (summary.empty()) {
      notes = std::move(notes).child(el::text(pane_text("Nothing to summarize.")).key("summary").font(kit.text_body).color(kit.text_muted).wrap());
    } else {
      notes = std::move(notes).child(meeting_summary::summary_view(context, std::string(summary), kit.dark, label));
    }
    body = std::move(body).child(std::move(notes));
  } else if (item.notes_writing) {
    body = std::move(body).child(el::text_owned(notes_running_text(state)).key("notes-running").font(small_text_style()).color(kit.text_muted).wrap());
  }
  if (!item.chapters.empty()) body = std::move(body).child(chapters_column(context, pane, item));
  if (auto problem = speakers_problem_notice(context, item)) body = std::move(body).child(std::move(*problem));
  if (auto unused = vision_unused_notice(context, item)) body = std::move(body).child(std::move(*unused));
  return std::move(body).child(transcript_pane(state, context, item, layers));
}

}  // namespace

El playback_row(const ViewContext& context, const DesktopWindowState& state, const MeetingListItem& item) {
  const auto& kit = context.theme;
  const auto& playback = state.meetings.playback;
  const bool playing = playback && playback->id == item.id && playback->playing;
  const auto [position, length] = shown_position(state.meetings, item);
  const float fraction = std::min(1.0F, static_cast<float>(position) / static_cast<float>(std::max<std::uint64_t>(length, 1)));
  const kivra::color::Color played_colour = capture_capsule::palette(kit.dark)[4];
  El track = pointer(el::group()
                         .key("playback-track")
                         .row()
                         .items_center()
                         .grow(1)
                         .min_w(40)
                         .h(22)
                         .label(pane_text("Position in the recording"))
                         .range_value(fraction, 0, 1)
                         .child(el::group().key("rail").grow(1).h(4).radius(2).bg(kit.border_base).child(
                             el::group().key("played").w_frac(fraction).h(4).radius(2).bg(played_colour))))
                 .on_drag(el::handler_kinds::DragMove(std::make_shared<const std::function<void(el::handler_kinds::States&, kivra::el::Drag&, el::tx::Tx&)>>(
                     [id = item.id, length](el::handler_kinds::States& states, kivra::el::Drag& drag, el::tx::Tx& tx) {
                       drag_track(states.get<DesktopWindowState>(), id, length, drag.x / std::max(drag.width, 1.0F),
                                  drag.phase == kivra::el::Drag::Up, drag.cancelled());
                       tx.changed = true;
                     })))
                 // A Tab stop whose arrow keys step the position.
                 .focusable()
                 .on_focus_adjust(el::handler_kinds::Step(std::make_shared<const std::function<void(el::handler_kinds::States&, std::int32_t, el::tx::Tx&)>>(
                     [id = item.id](el::handler_kinds::States& states, std::int32_t steps, el::tx::Tx& tx) {
                       step_track(states.get<DesktopWindowState>(), id, steps);
                       tx.changed = true;
                     })));
  El row = el::group()
               .key("playback-row")
               .row()
               .gap(8)
               .items_center()
               .child(button(context, "playback-toggle", pane_text(playing ? "Pause" : "Play"), 0,
                             [id = item.id](DesktopWindowState& s, el::tx::Tx&) { toggle_playback(s, id); }))
               .child(el::text_owned(clock_text(position) + " / " + clock_text(length)).key("playback-time").font(kit.text_caption).color(kit.text_muted))
               .child(std::move(track));
  if (!state.meetings.playback_error) return row;
  // Why playing stopped, under the controls until the next play.
  return el::group().key("playback-box").column().gap(4).w_full().child(std::move(row)).child(
      el::text_owned(*state.meetings.playback_error).key("playback-error").font(kit.text_caption).color(kit.danger.fg).wrap());
}

namespace {

// "Copy transcript": the text is made when pressed, from the list as it is then, since every row
// has the button and the feed may have replaced the meeting since. A row that is not open holds
// only its first lines: its transcript is read for the copy.
void copy_transcript_press(DesktopWindowState& s, el::tx::Tx& tx, const std::string& id, const std::string& item_name) {
  const MeetingListItem* now = find_meeting(s.meetings, id);
  if (!now) return;
  if (now->transcript_read || !now->lines.empty()) {
    tx.copy_text(transcript_text(*now));
  } else {
    auto lines = meeting::delta::current_entries(id);
    if (!lines) {
      s.meetings.error = lines.error().message();
      return;
    }
    MeetingListItem read;
    read.lines = std::move(*lines);
    tx.copy_text(transcript_text(read));
  }
  s.meetings.copied = std::pair(id, item_name);
}

}  // namespace

El copy_transcript_button(const ViewContext& context, const MeetingsPaneState& pane, const MeetingListItem& item, std::string item_name) {
  const bool row = item_name == "row";
  const bool copied = pane.copied == std::pair(item.id, item_name);
  El b = icon_button(context, row ? "row-copy" : "meeting-copy-transcript", pane_text("Copy transcript"),
                     copied ? context.theme.icon_check_small : context.theme.icon_copy,
                     [id = item.id, item_name](DesktopWindowState& s, el::tx::Tx& tx) {
                       copy_transcript_press(s, tx, id, item_name);
                     });
  return row ? std::move(b).focusable(false) : b;
}

std::optional<El> transcribe_again_panel(const ViewContext& context, const MeetingsPaneState& pane, const MeetingListItem& item) {
  if (!item.retry_offered) return std::nullopt;
  std::string title;
  std::string detail;
  if (item.error) {
    title = pane_text("Transcription failed.");
    detail = translate_lines(*item.error);
  } else if (item.incomplete) {
    title = pane_text("Final transcript incomplete.");
    detail = translate_lines(*item.incomplete);
  } else {
    return std::nullopt;
  }
  if (item.has_original_transcript) detail += "\n" + pane_text("Lines you edited on a track that is transcribed again are replaced.");
  if (item.retried_at_ms) detail += "\n" + i18n::translate_with("Tried again at {}.", meeting::clock_label(*item.retried_at_ms));
  const auto& kit = context.theme;
  El control = pane.transcribing_again == item.id
                   ? el::text(pane_text("Transcribing…")).key("transcribe-again-pending").font(small_text_style()).color(kit.text_muted).py(4)
                   : button(context, "transcribe-again", pane_text("Transcribe again"), 0, [id = item.id](DesktopWindowState& s, el::tx::Tx&) {
                       if (send_request(s, host::meetings::TRANSCRIBE_AGAIN, id)) s.meetings.transcribing_again = id;
                     });
  El words = el::group().key("words").column().gap(2).w_full().min_w(0)
                 .child(el::text_owned(std::move(title)).key("title").font(kit.text_label).color(kit.text_base))
                 .child(el::text_owned(std::move(detail)).key("detail").font(small_text_style()).color(kit.text_muted).wrap());
  // The control goes under the words: beside them, a long error would wrap in what the button
  // leaves of a narrow detail.
  return el::group().key("transcription-error").column().gap(10).child(std::move(words)).child(
      el::group().key("again-row").row().child(std::move(control)));
}

El meeting_detail(const ViewContext& context, const DesktopWindowState& state, const MeetingListItem& item) {
  const auto& pane = state.meetings;
  std::vector<El> menu;
  std::vector<El> actions = actions_list(context, state, item, menu);
  El page = el::group().key("meeting-detail").column().grow(1).shrink().min_w(0).gap(12).padding(16)
                .child(detail_header(title_slot(context, state, item), meta_list(context, state, item), std::move(actions)));
  // The open menu's panel hangs under its trigger over the page, with its scrim over the page.
  for (auto& layer : menu) {
    const bool scrim = layer.key_text && layer.key_text->ends_with("-scrim");
    page = std::move(page).child(scrim ? std::move(layer) : std::move(layer).w(240).absolute(0, 0));
  }
  std::vector<El> layers;
  if (auto confirm = confirmation_row(context, pane, item)) page = std::move(page).child(std::move(*confirm));
  El body = detail_body(context, state, item, layers);
  // A recording's transcript keeps its newest line in view while the Labs setting asks for it and
  // no stop was asked for; scrolling up leaves the bottom, and scrolling back follows again.
  const bool follow = item.status <= 1 && state.saved.labs.follow_live_transcript && !pane.stop_requested;
  // Each meeting scrolls on its own: another meeting opens at its top (or, following, at its
  // bottom), not at the offset the last one was left at. Unless it follows the newest line, the
  // line being read stays put when a resize rewraps the turns above it.
  // The transcript is keyed by its meeting: opening another one replaces it in one frame, the
  // page's content swapped rather than one transcript fading into another (allowed, 0x20).
  page = std::move(page).child(el::group().key("transcript-of-" + item.id).column().grow(1).shrink().min_h(0).motion_intent(0x20).child(
      pieces::inset_area(context, "meeting-transcript", std::move(body), follow, 18, 28, !follow)));
  // One bar under the scroll area: the selected lines' actions, else the playback row.
  page = std::move(page).child(bottom_bar(state, context, item, layers));
  // Pop-ups no bar took (the speaker chip's picker) hang over the page, out of its flow.
  for (auto& layer : layers) page = std::move(page).child(std::move(layer));
  return page;
}

}  // namespace tavrin::kivra_ui::meetings

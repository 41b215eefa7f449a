#include "kivra_ui/meetings/actions.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <set>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/tx.hpp"
#include "desktop/activity/activity.hpp"
#include "kivra_ui/meetings/detail.hpp"
#include "kivra_ui/meetings/speaker_rows.hpp"
#include "meeting/playback.hpp"
#include "meeting/titles.hpp"
#include "meeting/transcript.hpp"

namespace tavrin::kivra_ui {

void DesktopWindowState::select_meeting(std::string id) {
  auto& pane = meetings;
  if (pane.selected != id) {
    meetings::commit_pending_edit(*this);
    pane.line_editor = meetings::LineEditor();
    pane.edit_mode.reset();
    pane.error.reset();
    pane.remember_error.reset();
    pane.renaming.reset();
    pane.revert_prompt.reset();
    pane.delete_prompt.reset();
    pane.title_field = kivra::edit::TextEdit();
    pane.selection.clear();
    pane.selection_meeting.reset();
    pane.delete_lines_pending = false;
    pane.new_speaker.reset();
    if (open_popup && open_popup->kind == meetings::kMeetingActionsLayer) open_popup.reset();
  }
  pane.selected = std::move(id);
}

}  // namespace tavrin::kivra_ui

namespace tavrin::kivra_ui::meetings {

namespace {

using meetings_host::MeetingListItem;
namespace hm = host::meetings;

std::optional<std::string> send(DesktopWindowState& state, std::uint8_t sub_kind, std::string id,
                                std::uint64_t number = 0, std::string detail = {}) {
  host::HostRequest request(host::MEETINGS, sub_kind, std::move(id));
  request.number = number;
  request.detail = std::move(detail);
  auto refusal = state.host_link.send(std::move(request));
  if (refusal) state.meetings.error = *refusal;
  return refusal;
}

const MeetingListItem* first_active(const std::vector<MeetingListItem>& list) {
  const auto found = std::ranges::find_if(list, [](const MeetingListItem& item) { return item.status < 3; });
  return found == list.end() ? nullptr : &*found;
}

// The ticked lines once line `gone` has left the transcript: it leaves the set, and those after it
// move up one.
void drop_selected_line(std::set<std::size_t>& selection, std::size_t gone) {
  std::set<std::size_t> renumbered;
  for (const std::size_t selected : selection) {
    if (selected != gone) renumbered.insert(selected > gone ? selected - 1 : selected);
  }
  selection = std::move(renumbered);
}

}  // namespace

const MeetingListItem* find_meeting(const MeetingsPaneState& pane, std::string_view id) {
  const auto found = std::ranges::find(pane.meetings, id, &MeetingListItem::id);
  return found == pane.meetings.end() ? nullptr : &*found;
}

bool take_feed(DesktopWindowState& state, meetings_host::MeetingsAnswer answer) {
  auto& pane = state.meetings;
  pane.listed = true;
  if (auto* error = std::get_if<std::string>(&answer)) {
    pane.load_error = std::move(*error);
    return true;
  }
  auto list = std::get<std::vector<MeetingListItem>>(std::move(answer));
  const MeetingListItem* old_active = first_active(pane.meetings);
  const std::optional<std::string> old_id = old_active ? std::optional(old_active->id) : std::nullopt;
  const std::uint64_t old_duration = old_active ? old_active->duration_ms : 0;
  if (const MeetingListItem* active = first_active(list)) {
    pane.start_requested = false;
    if (active->id != old_id) state.select_meeting(active->id);
    if (active->status == 2) {
      pane.stop_requested = false;
    } else if (old_id && pane.stop_requested) {
      // Once a stop was asked for, the duration shown stops growing.
      const auto held = std::ranges::find(list, *old_id, &MeetingListItem::id);
      if (held != list.end() && held->status < 2) held->duration_ms = old_duration;
    }
  } else {
    pane.stop_requested = false;
  }
  if (pane.playback && std::ranges::find(list, pane.playback->id, &MeetingListItem::id) == list.end()) {
    pane.playback.reset();
  }
  pane.meetings = std::move(list);
  // Transcribing again ends when the meeting is no longer failed or interrupted.
  if (pane.transcribing_again) {
    const MeetingListItem* again = find_meeting(pane, *pane.transcribing_again);
    if (!again || again->status == 3) pane.transcribing_again.reset();
  }
  if (pane.selected && !find_meeting(pane, *pane.selected)) {
    pane.selected.reset();
    pane.renaming.reset();
    pane.revert_prompt.reset();
    pane.delete_prompt.reset();
    pane.selection.clear();
  }
  pane.load_error.reset();
  return true;
}

std::optional<std::size_t> key_index(std::string_view key, std::string_view prefix, std::size_t count) {
  if (!key.starts_with(prefix)) return std::nullopt;
  std::string_view digits = key.substr(prefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t index = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size() || index >= count) return std::nullopt;
  return index;
}

bool refresh_playback(DesktopWindowState& state, kivra::el::tx::Tx& tx) {
  auto& playback = state.meetings.playback;
  // A failed output unloads the meeting: the player and the activity store keep why, once.
  bool failed = false;
  for (auto error : {meeting::playback::take_error(), desktop::activity::take_notice()}) {
    if (!error) continue;
    state.meetings.playback_error = std::move(*error);
    failed = true;
  }
  if (!playback) return failed;
  const auto current = meeting::playback::status();
  if (!current || current->id != playback->id) {
    if (!failed || !playback->playing) return failed;
    playback->playing = false;
    playback->since.reset();
    return true;
  }
  const bool changed = current->position_ms != playback->position_ms || current->playing != playback->playing ||
                       current->length_ms != playback->end_ms;
  playback->position_ms = current->position_ms;
  playback->end_ms = current->length_ms;
  playback->playing = current->playing;
  if (current->playing) tx.wake_after(std::chrono::milliseconds(200));
  return changed;
}

void play_from(DesktopWindowState& state, const std::string& id, std::uint64_t position_ms) {
  const MeetingListItem* item = find_meeting(state.meetings, id);
  if (!item) return;
  const std::uint64_t end = std::max(item->duration_ms, position_ms);
  state.meetings.playback_error.reset();
  if (send(state, hm::PLAY, id, position_ms)) return;
  state.meetings.playback = PlaybackState{id, position_ms, end, true, std::nullopt};
}

void toggle_playback(DesktopWindowState& state, const std::string& id) {
  auto& playback = state.meetings.playback;
  if (!playback || playback->id != id) {
    play_from(state, id, 0);
    return;
  }
  if (send(state, playback->playing ? hm::PAUSE : hm::RESUME, id)) return;
  playback->playing = !playback->playing;
  if (playback->playing && playback->position_ms >= playback->end_ms) playback->position_ms = 0;
  playback->since.reset();
}

std::pair<std::uint64_t, std::uint64_t> shown_position(const MeetingsPaneState& pane, const MeetingListItem& item) {
  if (pane.playback && pane.playback->id == item.id) {
    const std::uint64_t length = pane.playback->end_ms;
    return {std::min(length, pane.drag_position.value_or(pane.playback->position_ms)), length};
  }
  const std::uint64_t length = item.duration_ms;
  return {pane.drag_position ? std::min(length, *pane.drag_position) : 0, length};
}

void drag_track(DesktopWindowState& state, const std::string& id, std::uint64_t length, float fraction, bool released,
                bool cancelled) {
  auto& pane = state.meetings;
  const float f = std::clamp(fraction, 0.0F, 1.0F);
  const auto value = static_cast<std::uint64_t>(f * static_cast<float>(length));
  if (cancelled) {
    pane.drag_position.reset();
    return;
  }
  if (!released) {
    pane.drag_position = value;
    return;
  }
  pane.drag_position.reset();
  play_from(state, id, std::min(length, value));
}

void step_track(DesktopWindowState& state, const std::string& id, std::int32_t steps) {
  const MeetingListItem* item = find_meeting(state.meetings, id);
  if (!item) return;
  const auto [position, length] = shown_position(state.meetings, *item);
  const std::int64_t moved = static_cast<std::int64_t>(position) + static_cast<std::int64_t>(steps) * 5000;
  play_from(state, id, static_cast<std::uint64_t>(std::clamp<std::int64_t>(moved, 0, static_cast<std::int64_t>(length))));
}

void begin_rename(DesktopWindowState& state, const std::string& id) {
  const MeetingListItem* item = find_meeting(state.meetings, id);
  if (!item) return;
  // The whole title is selected and the field focused, so that typing replaces it.
  state.meetings.title_field = kivra::edit::TextEdit(item->title);
  state.meetings.title_field.set_selection(0, item->title.size());
  state.meetings.title_field.set_focused(true);
  state.meetings.renaming = id;
  state.open_popup.reset();
}

std::vector<meetings_host::ListedSpeaker> rebuild_speakers(const std::vector<meeting::TranscriptEntry>& lines,
                                                           const std::vector<meetings_host::ListedSpeaker>& previous) {
  // The rows' identification goes through the speaker rows' own merge: by track and label.
  std::vector<SpeakerRow> before;
  before.reserve(previous.size());
  for (const auto& p : previous) {
    SpeakerRow row;
    row.label = p.speaker.value_or("");
    row.name = p.name;
    row.track = p.source;
    row.profile = p.saved_id;
    row.tile_name = p.tile_name;
    if (p.conflict) row.conflict = NameConflict{(*p.conflict)[0], (*p.conflict)[1], (*p.conflict)[2]};
    if (p.auto_named) row.confidence = p.confidence;
    row.evidence = p.auto_named ? p.evidence : kNoEvidence;
    before.push_back(std::move(row));
  }
  const auto merged = merge_speaker_rows(meeting::roster::transcript_speaker_rows(lines), before);
  std::vector<meetings_host::ListedSpeaker> out;
  out.reserve(merged.size());
  for (const auto& row : merged) {
    meetings_host::ListedSpeaker speaker;
    speaker.source = row.track;
    // Lines without a label are the speaker without an id.
    const auto first = std::ranges::find_if(lines, [&](const meeting::TranscriptEntry& line) {
      return line.source == row.track && line.speaker.value_or("") == row.label;
    });
    if (first != lines.end()) speaker.speaker = first->speaker;
    speaker.name = row.name;
    speaker.saved_id = row.profile;
    speaker.tile_name = row.tile_name;
    if (row.conflict) speaker.conflict = {{row.conflict->voice, row.conflict->face, row.conflict->screen}};
    const auto was = std::ranges::find_if(previous, [&](const meetings_host::ListedSpeaker& p) {
      return p.source == row.track && p.speaker.value_or("") == row.label;
    });
    if (was != previous.end()) {
      speaker.voiceprint = was->voiceprint;
      speaker.faceprint = was->faceprint;
      // A name identification gave stays its own only while the speaker keeps it.
      speaker.auto_named = was->auto_named && was->name == row.name;
    }
    if (speaker.auto_named && row.confidence) {
      speaker.confidence = *row.confidence;
      speaker.evidence = row.evidence;
    }
    out.push_back(std::move(speaker));
  }
  return out;
}

bool send_transcript_edit(DesktopWindowState& state, const std::string& id, meeting::edit::TranscriptEdit edit) {
  auto& pane = state.meetings;
  auto found = std::ranges::find(pane.meetings, id, &MeetingListItem::id);
  if (found == pane.meetings.end()) return false;
  auto after = meeting::edit::apply_edit(edit, found->lines);
  if (!after) {
    pane.error = after.error().alternate();
    return false;
  }
  if (*after == found->lines) return true;
  if (auto* host = state.host_link.host()) {
    if (auto refusal = host->edit_transcript({id, std::move(edit)})) {
      pane.error = *refusal;
      return false;
    }
  }
  pane.error.reset();
  found->lines = std::move(*after);
  std::vector<meetings_host::PreviewLine> preview;
  for (const auto& line : found->lines) preview.push_back({line.text, line.name});
  found->preview = std::move(preview);
  found->speakers = rebuild_speakers(found->lines, found->speakers);
  found->has_original_transcript = true;
  return true;
}

void commit_pending_edit(DesktopWindowState& state) {
  auto& editor = state.meetings.line_editor;
  if (!editor.editing) return;
  editor.editing = false;
  if (!editor.pending) return;
  editor.pending = false;
  const MeetingListItem* item = find_meeting(state.meetings, editor.meeting);
  if (!item || editor.line >= item->lines.size()) return;
  const std::size_t count = item->lines.size();
  const std::size_t index = editor.line;
  const std::string id = editor.meeting;
  if (send_transcript_edit(state, id, meeting::edit::EditText{{index, item->lines[index].start_ms}, std::string(editor.field.text())})) {
    // A line whose text was cleared is gone: the ticks below it follow their lines up.
    if (const MeetingListItem* now = find_meeting(state.meetings, id); now && now->lines.size() != count) {
      drop_selected_line(state.meetings.selection, index);
    }
  }
}

void begin_line_edit(DesktopWindowState& state, std::size_t line, std::size_t caret) {
  auto& pane = state.meetings;
  commit_pending_edit(state);
  const MeetingListItem* item = pane.selected ? find_meeting(pane, *pane.selected) : nullptr;
  if (!item || line >= item->lines.size()) return;
  auto& editor = pane.line_editor;
  editor.meeting = item->id;
  editor.line = line;
  editor.field = kivra::edit::TextEdit(item->lines[line].text);
  const std::size_t at = std::min(caret, editor.field.text().size());
  editor.field.set_selection(at, at);
  editor.field.set_focused(true);
  editor.editing = true;
  editor.pending = false;
}

bool join_previous_line(DesktopWindowState& state) {
  auto& pane = state.meetings;
  auto& editor = pane.line_editor;
  if (!editor.editing || editor.field.anchor() != 0 || editor.field.focus() != 0 || editor.line == 0) return false;
  const MeetingListItem* item = find_meeting(pane, editor.meeting);
  if (!item || editor.line >= item->lines.size()) return false;
  const std::size_t index = editor.line;
  const std::string id = editor.meeting;
  const std::size_t previous_length = meeting::edit::normalize_text(item->lines[index - 1].text).size();
  const std::string typed(editor.field.text());
  editor.editing = false;
  if (!send_transcript_edit(state, id, meeting::edit::JoinPrevious{{index, item->lines[index].start_ms}, typed})) {
    // Only the pending record goes, so that it is not sent again; the field keeps what was typed.
    editor.pending = false;
    editor.editing = true;
    return false;
  }
  drop_selected_line(pane.selection, index);
  begin_line_edit(state, index - 1, previous_length + 1);
  return true;
}

bool split_line(DesktopWindowState& state) {
  auto& pane = state.meetings;
  auto& editor = pane.line_editor;
  if (!editor.editing) return false;
  const MeetingListItem* item = find_meeting(pane, editor.meeting);
  if (!item || editor.line >= item->lines.size()) return false;
  const std::string text(editor.field.text());
  // The split goes where the selection starts, never inside a character.
  const std::size_t caret = base::unicode::floor_char_boundary(text, std::min(editor.field.range().first, text.size()));
  const std::size_t count = item->lines.size();
  const std::size_t index = editor.line;
  const std::string id = editor.meeting;
  const bool two = !meeting::edit::normalize_text(std::string_view(text).substr(0, caret)).empty() &&
                   !meeting::edit::normalize_text(std::string_view(text).substr(caret)).empty();
  editor.editing = false;
  if (!send_transcript_edit(state, id, meeting::edit::SplitLine{{index, item->lines[index].start_ms}, text.substr(0, caret), text.substr(caret)})) {
    editor.pending = false;
    editor.editing = true;
    return false;
  }
  editor.pending = false;
  if (!two) {
    // Nothing on either side of the caret: the line went, as a cleared line does.
    if (const MeetingListItem* now = find_meeting(pane, id); now && now->lines.size() < count) drop_selected_line(pane.selection, index);
    return true;
  }
  // The lines stay in start order, so the second half lands after any line of the other track
  // that starts before it: it is the first line after the split one, starting no earlier, that
  // holds the text after the caret.
  const MeetingListItem* now = find_meeting(pane, id);
  if (!now) return true;
  const std::uint64_t start = now->lines[index].start_ms;
  const std::string second = meeting::edit::normalize_text(std::string_view(text).substr(caret));
  std::size_t second_line = index + 1;
  for (std::size_t j = index + 1; j < now->lines.size(); ++j) {
    if (now->lines[j].start_ms >= start && now->lines[j].text == second) {
      second_line = j;
      break;
    }
  }
  // The lines up to the second half keep their numbers; those from it on move down by one.
  std::set<std::size_t> renumbered;
  for (const std::size_t selected : pane.selection) renumbered.insert(selected >= second_line ? selected + 1 : selected);
  pane.selection = std::move(renumbered);
  begin_line_edit(state, second_line, 0);
  return true;
}

bool line_field_key(DesktopWindowState& state, const kivra::edit::keys::KeyEvent& key) {
  using Kind = kivra::edit::keys::Key::Kind;
  auto& editor = state.meetings.line_editor;
  if (!key.pressed || !editor.editing) return false;
  switch (key.value.kind) {
    case Kind::backspace: return join_previous_line(state);
    case Kind::escape:
      editor.editing = false;
      editor.pending = false;
      return true;
    case Kind::enter:
      // Control is the key event's second modifier here: Enter with it saves, without a split.
      if (!key.command) return false;
      commit_pending_edit(state);
      return true;
    default: return false;
  }
}

void set_edit_mode(DesktopWindowState& state, std::optional<std::string> id) {
  auto& pane = state.meetings;
  commit_pending_edit(state);
  pane.new_speaker.reset();
  pane.selection.clear();
  pane.edit_mode = std::move(id);
}

void undo_edit(DesktopWindowState& state, const std::string& id) {
  auto& pane = state.meetings;
  commit_pending_edit(state);
  pane.new_speaker.reset();
  if (!send(state, hm::UNDO, id)) pane.selection.clear();
}

void commit_rename(DesktopWindowState& state) {
  auto& pane = state.meetings;
  if (!pane.renaming) return;
  const std::string id = *pane.renaming;
  std::string title(pane.title_field.text());
  pane.renaming.reset();
  if (send(state, hm::RENAME, id, 0, title)) return;
  // The list shows the new title at once; the next delivery brings the stored one.
  for (auto& item : pane.meetings) {
    if (item.id == id) item.title = meeting::normalize_words(title);
  }
}

void ask_revert(DesktopWindowState& state, const std::string& id) {
  auto& pane = state.meetings;
  pane.selection.clear();
  pane.renaming.reset();
  pane.delete_prompt.reset();
  state.open_popup.reset();
  pane.revert_prompt = id;
}

void revert_transcript(DesktopWindowState& state, const std::string& id) {
  auto& pane = state.meetings;
  pane.revert_prompt.reset();
  if (send(state, hm::REVERT, id)) return;
  for (auto& item : pane.meetings) {
    if (item.id == id) item.has_original_transcript = false;
  }
}

void delete_press(DesktopWindowState& state, const std::string& id) {
  auto& pane = state.meetings;
  state.open_popup.reset();
  if (pane.delete_prompt != id) {
    pane.revert_prompt.reset();
    pane.delete_prompt = id;
    return;
  }
  pane.delete_prompt.reset();
  // A line being edited is saved first: the meeting may stay when the host refuses.
  commit_pending_edit(state);
  pane.line_editor = LineEditor();
  if (pane.playback && pane.playback->id == id) {
    if (send(state, hm::STOP_PLAYBACK, id)) return;
    pane.playback.reset();
  }
  if (send(state, hm::DELETE, id)) return;
  // An attached host raises a new delivery, which no longer lists the meeting; a preview's link
  // (or one still waiting for its host) brings none, so the row leaves here.
  if (state.host_link.is_attached()) return;
  forget_meeting(pane.meetings, id);
  if (pane.selected == id) pane.selected.reset();
}

void start_recording(DesktopWindowState& state, bool in_person) {
  auto& pane = state.meetings;
  pane.recording_error.reset();
  if (auto refusal = send(state, in_person ? hm::START_IN_PERSON : hm::START, {})) {
    pane.start_requested = false;
    return;
  }
  pane.start_requested = true;
}

void stop_recording(DesktopWindowState& state) {
  if (send(state, hm::STOP, {})) return;
  state.meetings.stop_requested = true;
}

std::string clock_text(std::uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02llu:%02llu", static_cast<unsigned long long>(ms / 60000),
                static_cast<unsigned long long>((ms / 1000) % 60));
  return text;
}

std::string duration_label(std::uint64_t ms) {
  if (ms < 60'000) return std::string(desktop::i18n::translate("< 1 min"));
  const std::uint64_t minutes = ms / 60'000;
  if (minutes < 60) return desktop::i18n::translate_with("{} min", std::to_string(minutes));
  return desktop::i18n::translate_named("{hours} h {minutes} min",
                                        {{"hours", std::to_string(minutes / 60)}, {"minutes", std::to_string(minutes % 60)}});
}

std::string transcript_text(const MeetingListItem& item) {
  std::string text;
  const meeting::SpeakerLabels labels(item.lines);
  for (const auto& turn : meeting::transcript::merge_turns(item.lines)) {
    if (!text.empty()) text += '\n';
    text += labels(turn) + ": " + turn.text;
  }
  return text;
}

void forget_meeting(std::vector<MeetingListItem>& meetings, std::string_view id) {
  std::erase_if(meetings, [&](const MeetingListItem& item) { return item.id == id; });
}

}  // namespace tavrin::kivra_ui::meetings

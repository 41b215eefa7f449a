// The Meetings pane, built from the window state each turn; its handlers change the pane's
// state or send the host its requests through the pane's actions.

#include "kivra_ui/meetings/pane.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <memory>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/events.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/text/icon.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/scroll_bar.hpp"
#include "kivra_kit/text_input.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra_ui/general/notice.hpp"
#include "kivra_ui/pieces/blocks.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/meeting_summary/summary.hpp"
#include "kivra_ui/meetings/actions.hpp"
#include "kivra_ui/meetings/detail.hpp"
#include "kivra_ui/meetings/labels.hpp"
#include "kivra_ui/meetings/entry_row.hpp"
#include "kivra_ui/meetings/header.hpp"
#include "kivra_ui/meetings/live.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "kivra_ui/meetings/settings_view.hpp"
#include "kivra_ui/meetings/picker.hpp"
#include "kivra_ui/meetings/speakers.hpp"
#include "kivra_ui/meetings/view_parts.hpp"
#include "meeting/preview.hpp"
#include "meeting/watcher/meeting_app.hpp"
#include "policy/policy.hpp"

namespace tavrin::kivra_ui::meetings {

namespace view_parts {

namespace el = kivra::el;
using el::El;

const kivra::text::icon::Icon kRowMic{"tavrin-row-mic",
                                      R"(<rect x="5.75" y="1.75" width="4.5" height="8" rx="2.25" fill="none" stroke="currentColor" stroke-width="1.5"/><path d="M3.5 7.5a4.5 4.5 0 0 0 9 0M8 12v2.25" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)",
                                      16};
const kivra::text::icon::Icon kRowCall{"tavrin-row-call",
                                       R"(<path d="M5.2 2.25 3.4 2.6c-.7.15-1.2.8-1.1 1.5.6 5 4.6 9 9.6 9.6.7.1 1.35-.4 1.5-1.1l.35-1.8c.1-.5-.2-1-.7-1.2l-2-.8c-.45-.2-.95-.05-1.25.3l-.7.85A7.5 7.5 0 0 1 5.75 6.6l.85-.7c.35-.3.5-.8.3-1.25l-.8-2c-.2-.5-.7-.8-1.2-.7Z" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linejoin="round"/>)",
                                       16};

El pointer(El element) { return std::move(element).cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Pointer, {}}); }

std::string pane_text(std::string_view text) { return std::string(desktop::i18n::translate(text)); }

el::handler_kinds::Action action(Change change) { return window_press(std::move(change)); }

El button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant, Change press) {
  return window_button(context, std::move(key), std::move(label), variant, action(std::move(press)));
}

El icon_button(const ViewContext& context, std::string key, std::string label, const kivra_kit::kit::Icon* icon, Change press) {
  return window_icon_button(context, std::move(key), std::move(label), icon, action(std::move(press)));
}

El caption(const ViewContext& context, std::string key, std::string text) {
  return el::text_owned(std::move(text)).key(std::move(key)).font(context.theme.text_caption).color(context.theme.text_faint);
}

}  // namespace view_parts

namespace {

namespace el = kivra::el;
using el::El;
namespace i18n = desktop::i18n;
using meetings_host::MeetingListItem;

using namespace view_parts;


constexpr kivra::cursor::Cursor kPointer{kivra::cursor::CursorKind::Pointer, {}};

std::optional<std::string_view> status_text(const MeetingListItem& item, bool stop_requested) {
  switch (item.status) {
    case 0: return "Recording";
    case 1: return stop_requested ? "Transcribing" : "Recording";
    case 2: return "Transcribing";
    case 3: return std::nullopt;
    case 4: return "Interrupted";
    default: return "Failed";
  }
}

std::string meta_text(const MeetingListItem& item, bool stop_requested) {
  std::vector<std::string> parts;
  if (auto status = status_text(item, stop_requested)) parts.emplace_back(i18n::translate(*status));
  if (item.app && !item.app->empty()) parts.emplace_back(i18n::translate(*item.app));
  if (item.status >= 3) parts.push_back(duration_label(item.duration_ms));
  std::string joined;
  for (const auto& part : parts) {
    if (!joined.empty()) joined += " · ";
    joined += part;
  }
  return joined;
}

bool copyable(const MeetingListItem& item) {
  const auto* lines = item.preview_lines();
  return item.status == 3 && lines && !lines->empty();
}

// One row of the list; pressing it opens the meeting.
El list_row(const ViewContext& context, const DesktopWindowState& state, const MeetingListItem& item, std::size_t index,
            std::size_t count) {
  const auto& kit = context.theme;
  const auto status = status_text(item, state.meetings.stop_requested);
  const bool emphasised = status == "Recording" || status == "Failed";
  EntryRow row;
  row.key = "meeting-" + item.id;
  row.title = item.title;
  row.meta = meta_text(item, state.meetings.stop_requested);
  row.time = item.clock;
  if (copyable(item)) row.hover.push_back(copy_transcript_button(context, state.meetings, item, "row"));
  if (emphasised) row.meta_color = kit.danger.fg;
  row.selected = state.meetings.selected == item.id;
  return entry_row(kit, std::move(row), meeting_icon(item, kit.dark), item.id)
      .position_in_set(static_cast<std::uint32_t>(index + 1), static_cast<std::uint32_t>(count));
}

// Whether live transcription runs for at least one of the recording's tracks.
bool live_on(const DesktopWindowState& state, const MeetingListItem& item) {
  const auto languages = current_live_languages(state, item);
  return languages.microphone_live || languages.system_live;
}

std::string transcript_label(const DesktopWindowState& state, const MeetingListItem& item, bool stop_requested) {
  switch (item.status) {
    case 0:
    case 1:
      if (!live_on(state, item)) return pane_text("Transcript");
      return pane_text(stop_requested ? "Draft transcript" : "Live transcript");
    case 2: return pane_text("Draft transcript");
    case 4:
    case 5: return pane_text("Recovered draft");
    default: return pane_text("Transcript");
  }
}

std::string empty_transcript_text(const DesktopWindowState& state, const MeetingListItem& item, bool stop_requested) {
  switch (item.status) {
    case 0: return pane_text("Preparing local audio capture…");
    case 1:
      if (item.live_transcription_error) return pane_text("Live transcription is unavailable. Audio is still recording safely.");
      if (stop_requested) return pane_text("Building the final transcript…");
      return pane_text(live_on(state, item) ? "Listening for speech…"
                                            : "Live transcript is off. The transcript is written after you stop.");
    case 2: return pane_text("Building the final transcript…");
    case 4:
    case 5: return pane_text("No recoverable transcript is available.");
    default: return pane_text("No speech was transcribed.");
  }
}

// A line's clock plays the meeting from that line; the line may have gone with the feed's newer
// list.
void play_line_press(DesktopWindowState& s, const std::string& id, std::size_t j) {
  const MeetingListItem* now = find_meeting(s.meetings, id);
  if (now && j < now->lines.size()) play_from(s, id, now->lines[j].start_ms);
}

// The most rows the line field grows to before it scrolls.
constexpr std::size_t kLineFieldRows = 12;
// The motion timing that Kivra takes as "no motion": the element is placed where it lands.
constexpr float kInstantMove = 1e-6F;

// One line of a transcript in edit mode: its tick, its time (which plays from there when the
// recording can be played) and its text, pressed to edit it, or the field while it is edited.
El line_row(const ViewContext& context, const DesktopWindowState& state, const MeetingListItem& item, std::size_t j, bool playing) {
  const auto& kit = context.theme;
  const auto& editor = state.meetings.line_editor;
  const auto& line = item.lines[j];
  const std::string at = clock_text(line.start_ms);
  El tick = line_tick(context, state, j).label(i18n::translate_with("Select the line at {}", at));
  El clock = el::text_owned(at).key("clock").font(kit.text_caption).color(playing ? kit.text_base : kit.text_faint).w(40).pt(5);
  if (item.finished_with_audio) {
    clock = pointer(el::group().key("play" + std::to_string(j)).label(i18n::translate_with("Play from {}", at)).child(std::move(clock)).on_press(
        action([id = item.id, j](DesktopWindowState& s, el::tx::Tx&) { play_line_press(s, id, j); })));
  }
  El words = el::group();
  if (editor.editing && editor.meeting == item.id && editor.line == j) {
    // The field wraps the line's text at the row's width and grows with it, as the line did.
    auto field = kivra_kit::text_input::TextArea(editor.field).auto_grow(1, kLineFieldRows);
    field.width = std::nullopt;
    field.label = i18n::translate_with("The line at {}", at);
    field.modifiers.push_back([](El e) { return std::move(e).wrap(); });
    field.handlers.push_back([](El e) {
      e.input->edit = el::handler_kinds::handler<kivra::edit::TextEdit&(el::handler_kinds::States&)>(
          [](el::handler_kinds::States& states) -> kivra::edit::TextEdit& { return states.get<DesktopWindowState>().meetings.line_editor.field; });
      e = std::move(e).on_change(action([](DesktopWindowState& s, el::tx::Tx&) { s.meetings.line_editor.pending = true; }));
      e = std::move(e).on_submit(action([](DesktopWindowState& s, el::tx::Tx&) { split_line(s); }));
      return std::move(e).on_key(el::handler_kinds::Key(std::make_shared<const std::function<bool(el::handler_kinds::States&, const kivra::edit::keys::KeyEvent&, el::tx::Tx&)>>(
          [](el::handler_kinds::States& states, const kivra::edit::keys::KeyEvent& key, el::tx::Tx& tx) {
            const bool handled = line_field_key(states.get<DesktopWindowState>(), key);
            tx.changed = tx.changed || handled;
            return handled;
          })));
    });
    words = std::move(field).build(kit).key("line-field").w(100).min_w(100).grow(1).shrink();
  } else {
    // The text in a column with a basis width, so that it wraps at the row's width, not at its own.
    words = pointer(el::group().key("words" + std::to_string(j)).column().w(100).min_w(100).grow(1).shrink()
                        .label(i18n::translate_with("Edit the line at {}", at))
                        .child(el::text(line.text).key("text").font(kit.text_body).color(kit.text_base).wrap())
                        .on_press(action([j](DesktopWindowState& s, el::tx::Tx&) { begin_line_edit(s, j, std::string::npos); })));
    words.role = "button";
  }
  El row = el::group().key("line" + std::to_string(j)).row().w_full().gap(8)
               .child(el::group().key("tick-box").pt(3).child(std::move(tick)))
               .child(std::move(clock))
               .child(std::move(words));
  if (playing) row = std::move(row).bg(kivra::color::Color{0.6724F, 0.3613F, 0.0685F, 0.22F}).radius(kit.radius_sm);
  return row;
}

}  // namespace

El transcript_section(const DesktopWindowState& state, const ViewContext& context, const MeetingListItem& item, std::vector<El>& layers) {
  const auto& kit = context.theme;
  const bool stop_requested = state.meetings.stop_requested;
  El label = el::text_owned(transcript_label(state, item, stop_requested)).key("transcript-label").font(kit.text_label).color(kit.text_muted);
  El block = el::group().key("transcript-block").column().gap(10);
  if (item.complete_final) {
    const bool editing = state.meetings.edit_mode == item.id;
    El heading = el::group().key("transcript-heading").row().w_full().gap(8).items_center().child(std::move(label)).child(el::group().key("gap").grow(1));
    // The edit controls: Undo while an edit can be taken back, then Edit or Done.
    if (item.has_original_transcript) {
      heading = std::move(heading).child(button(context, "transcript-undo", pane_text("Undo"), 0,
                                                [id = item.id](DesktopWindowState& s, el::tx::Tx&) { undo_edit(s, id); }));
    }
    heading = std::move(heading).child(button(context, editing ? "transcript-done" : "transcript-edit", pane_text(editing ? "Done" : "Edit"),
                                              0, [id = item.id, editing](DesktopWindowState& s, el::tx::Tx&) {
                                                set_edit_mode(s, editing ? std::nullopt : std::optional<std::string>(id));
                                              }));
    block = std::move(block).child(std::move(heading));
  } else {
    block = std::move(block).child(std::move(label));
  }
  if (auto live = live_controls(state, context, item, layers)) block = std::move(block).child(std::move(*live));
  if (const auto* text = std::get_if<std::string>(&item.preview)) {
    return std::move(block).child(title_detail(context, "transcript-error", pane_text("Transcript unavailable."), *text));
  }
  // A meeting just opened shows its lines once the feed read them, within the turn.
  const auto* preview = item.preview_lines();
  if (!item.transcript_read && item.lines.empty() && preview && !preview->empty()) return block;
  const auto turns = transcript_turns(item.lines);
  if (turns.empty()) {
    return std::move(block).child(el::text_owned(empty_transcript_text(state, item, stop_requested))
                                      .key("transcript-empty")
                                      .font(small_text_style())
                                      .color(kit.text_faint)
                                      .wrap());
  }
  std::optional<std::size_t> played;
  if (const auto& playback = state.meetings.playback; playback && playback->id == item.id) {
    for (std::size_t i = 0; i < item.lines.size(); ++i) {
      if (item.lines[i].start_ms <= playback->position_ms) played = i;
    }
  }
  const bool editing = item.complete_final && state.meetings.edit_mode == item.id;
  // Outside edit mode the turns' texts are selected and copied as one document: a drag from one
  // turn into a later one copies both, one line each, leaving the speakers' names out.
  El column = el::group().key(editing ? "lines" : "turns").column().gap(14);
  column.selection_root = !editing;
  const meeting::SpeakerLabels labels = speaker_labels(item);
  for (std::size_t k = 0; k < turns.size(); ++k) {
    const auto& turn = turns[k];
    if (turn.pause_before) {
      column = std::move(column).child(caption(context, "pause" + std::to_string(k), i18n::translate_with("{} pause", duration_label(turn.pause_ms))));
    }
    const auto mine = turn.source == meeting::MeetingSource::microphone;
    El name = el::text_owned(turn_display_name(labels, turn))
                  .key("name")
                  .font(kit.text_label_strong)
                  .color(mine ? kit.text_base : kit.text_faint);
    if (item.complete_final) name = turn_speaker_chip(state, context, item, k, turn, std::move(name), layers);
    El heading = el::group().key("speaker").row().gap(8).items_center().child(std::move(name))
                     .children(speaker_badges(context, item, turns, k))
                     .child(caption(context, "clock", clock_text(turn.start_ms)));
    El text = el::text(turn.text).key("text").font(kit.text_body).color(kit.text_base).wrap().selectable().selection_color(kit.selection());
    if (item.finished_with_audio) {
      std::uint32_t u = 0;
      for (std::size_t i = turn.first; i < turn.end; ++i) {
        const auto line = base::unicode::trim(item.lines[i].text);
        const auto v = static_cast<std::uint32_t>(u + line.size());
        if (v > turn.text.size()) break;
        kivra::text::span::Link link;
        link.start = u;
        link.end = v;
        link.target = "play-line" + std::to_string(i);
        link.help = i18n::translate_with("Play from {}", clock_text(item.lines[i].start_ms));
        link.hover.underline = true;
        link.hover.underline_color = kit.text_accent;
        if (played == i) link.hover.fill = kivra::color::Color{0.6724F, 0.3613F, 0.0685F, 0.22F};
        text = std::move(text).link(std::move(link));
        u = v + 1;
      }
      text.text_part->on_link = std::make_shared<const std::function<void(el::handler_kinds::States&, std::string_view, el::tx::Tx&)>>(
          [id = item.id](el::handler_kinds::States& states, std::string_view target, el::tx::Tx& tx) {
            activate_line_link(states.get<DesktopWindowState>(), id, target);
            tx.changed = true;
          });
    }
    El turn_column = el::group().key("turn" + std::to_string(k)).column().gap(2).child(std::move(heading));
    if (editing) {
      // A range that reaches past the list's end stops there.
      for (std::size_t j = turn.first; j < turn.end && j < item.lines.size(); ++j) turn_column = std::move(turn_column).child(line_row(context, state, item, j, played == j));
    } else {
      turn_column = std::move(turn_column).child(std::move(text));
    }
    // A voice-face conflict offers its names under the speaker's first turn.
    const auto first_turn = std::ranges::find_if(turns, [&](const TranscriptTurn& t) {
      return t.source == turn.source && t.speaker_id.value_or("") == turn.speaker_id.value_or("");
    });
    if (item.complete_final && first_turn - turns.begin() == static_cast<std::ptrdiff_t>(k)) {
      const auto speaker = std::ranges::find_if(item.speakers, [&](const meetings_host::ListedSpeaker& s) {
        return s.source == turn.source && s.speaker.value_or("") == turn.speaker_id.value_or("");
      });
      if (speaker != item.speakers.end() && speaker->conflict) {
        turn_column = std::move(turn_column).child(conflict_picks(context, {item.id, turn.speaker_id, turn.source}, *speaker->conflict, k, 0));
      }
    }
    column = std::move(column).child(std::move(turn_column));
  }
  // Under lines already heard, a live transcription that stopped says so where the user reads on,
  // as the empty transcript does: "Listening…" would claim a stream that is gone.
  // The caption closes the column and moves with the lines at once: a line that lands above it
  // moves the view that follows the end in the same frame, and a caption gliding from where it
  // was would slide back over the new line.
  if (item.status == 1 && !stop_requested && live_on(state, item)) {
    column = std::move(column).child(caption(context, "listening",
                                             pane_text(item.live_transcription_error
                                                           ? "Live transcription is unavailable. Audio is still recording safely."
                                                           : "Listening…"))
                                         .wrap()
                                         .motion(kInstantMove, 0));
  }
  return std::move(block).child(std::move(column));
}

namespace {

// While meetings are off: the one switch that turns them on, locked under the policy.
El enable_card(const ViewContext& context, const DesktopWindowState& state) {
  std::vector<El> rows;
  rows.push_back(meetings_enabled_row(state, context));
  return el::group().key("scroll").column().grow(1).child(
      section_column("content").child(grouped_rows(context, "enable", std::move(rows))));
}

// Stores the pane's laid-out width, which the header's controls read a turn later.
El watch_width(El element) {
  return std::move(element).on_layout(el::handler_kinds::RectTx(
      std::make_shared<const std::function<void(el::handler_kinds::States&, float, float, float, float, el::tx::Tx&)>>(
          [](el::handler_kinds::States& states, float, float, float width, float, el::tx::Tx&) {
            states.get<DesktopWindowState>().meetings.pane_width = width;
          })));
}

}  // namespace

namespace {

// Lower-cases in place: ASCII byte by byte, and the whole text by Unicode's rules only when it
// holds other characters. The filter runs over every meeting every turn, and most text is ASCII.
void lower_in_place(std::string& text) {
  bool ascii = true;
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      ascii = false;
    } else {
      c = base::unicode::ascii_lower(c);
    }
  }
  if (!ascii) text = base::unicode::to_lower(text);
}

bool matches_lowered(std::string_view query, const MeetingListItem& item, std::string& haystack, bool hits) {
  if (query.empty() || (hits && item.transcript_hit)) return true;
  haystack.clear();
  haystack += item.title;
  haystack += ' ';
  if (item.app) haystack += *item.app;
  haystack += ' ';
  if (item.notes_text) haystack += *item.notes_text;
  if (const auto* lines = item.preview_lines()) {
    for (const auto& line : *lines) {
      haystack += ' ';
      if (line.speaker) haystack += *line.speaker;
      haystack += ' ';
      haystack += line.text;
    }
  }
  lower_in_place(haystack);
  return haystack.find(query) != std::string::npos;
}

// A lower-cased query without a space, searched for in each text of a meeting in place: the
// texts are joined by spaces for the search, so such a query never spans two of them, and
// nothing is copied but the few texts that are not ASCII. The ASCII texts are searched with
// Horspool's skips, ASCII letters in either case.
class WordSearch {
 public:
  explicit WordSearch(std::string_view query) : query_(query) {
    const std::size_t m = query_.size();
    skip_.fill(m);
    for (std::size_t i = 0; i + 1 < m; ++i) {
      const char c = query_[i];
      skip_[static_cast<unsigned char>(c)] = m - 1 - i;
      skip_[static_cast<unsigned char>(base::unicode::ascii_upper(c))] = m - 1 - i;
    }
  }

  bool matches(const MeetingListItem& item, bool hits) {
    if (hits && item.transcript_hit) return true;
    if (in(item.title) || (item.app && in(*item.app)) || (item.notes_text && in(*item.notes_text))) return true;
    if (const auto* lines = item.preview_lines()) {
      for (const auto& line : *lines) {
        if ((line.speaker && in(*line.speaker)) || in(line.text)) return true;
      }
    }
    return false;
  }

 private:
  bool in(std::string_view text) {
    const std::size_t m = query_.size();
    if (text.size() < m) return false;
    const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
      lowered_ = base::unicode::to_lower(text);
      return lowered_.find(query_) != std::string::npos;
    }
    for (std::size_t at = 0; at + m <= text.size(); at += skip_[static_cast<unsigned char>(text[at + m - 1])]) {
      std::size_t j = m;
      while (j > 0 && base::unicode::ascii_lower(text[at + j - 1]) == query_[j - 1]) --j;
      if (j == 0) return true;
    }
    return false;
  }

  std::string query_;
  std::array<std::size_t, 256> skip_{};
  std::string lowered_;
};

// One line of the list: a day heading or a meeting's row. The list builds only the lines in
// view (and a margin), from these, when the runtime asks for them.
struct ListLine {
  std::string key;
  std::size_t shown = 0;       // the meeting's place among the shown ones
  std::size_t item = 0;        // its place in the pane's list when the lines were made
  std::string id;              // empty: a day heading
  std::string heading;
};

struct ListLines {
  const kivra_kit::kit::Kit* kit = nullptr;
  float hairline = 1.0F;
  std::size_t count = 0;  // the meetings shown
  std::vector<ListLine> lines;
};

// The row of `line`, from the window state as it is when the runtime builds it: a row scrolled
// into view without a new turn shows the list as it is then. A meeting the feed has dropped since
// gives an empty row until the next turn replaces the lines.
El list_line(const ListLines& lines, const DesktopWindowState& state, std::uint64_t index) {
  const ViewContext context{*lines.kit, lines.hairline};
  if (index >= lines.lines.size()) return el::group();
  const ListLine& line = lines.lines[index];
  if (line.id.empty()) return pieces::column_heading(context, line.key, line.heading, index == 0);
  const auto& meetings = state.meetings.meetings;
  const MeetingListItem* item = line.item < meetings.size() && meetings[line.item].id == line.id
                                    ? &meetings[line.item]
                                    : find_meeting(state.meetings, line.id);
  if (!item) return el::group().key(line.key);
  return list_row(context, state, *item, line.shown, lines.count);
}

// The list: day headings before the first meeting of each day, then the meetings' rows, built as
// a virtual list so that a long list costs only the rows in view.
El meetings_list(const ViewContext& context, const MeetingsPaneState& pane, const std::vector<const MeetingListItem*>& shown) {
  auto lines = std::make_shared<ListLines>();
  lines->kit = &context.theme;
  lines->hairline = context.hairline;
  lines->count = shown.size();
  lines->lines.reserve(shown.size() + 8);
  const std::string* day = nullptr;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const auto& item = *shown[i];
    if (!day || *day != item.day) {
      const bool named = item.day == "Today" || item.day == "Yesterday";
      lines->lines.push_back(ListLine{"day" + std::to_string(i), i, 0, {}, named ? pane_text(item.day) : item.day});
      day = &item.day;
    }
    lines->lines.push_back(ListLine{"meeting-" + item.id, i, static_cast<std::size_t>(&item - pane.meetings.data()), item.id, {}});
  }
  auto source = std::make_shared<el::virtual_rows::RowSource>();
  source->count = lines->lines.size();
  source->key = [lines](kivra::states::States&, std::uint64_t i) { return i < lines->lines.size() ? lines->lines[i].key : std::string(); };
  source->build = [lines](kivra::states::States& states, std::uint64_t i) {
    return list_line(*lines, states.get<DesktopWindowState>(), i);
  };
  return el::group().key("meetings-list").column().gap(2).label(pane_text("Meetings")).pt(18).pb(28).growth({}).virtual_rows(
      std::move(source), 56);
}

// The list column: the search field above the scroll area of the list. The list is the scroll
// area's own content, as a virtual list needs, and carries the area's insets itself.
El list_column(const ViewContext& context, El header, El list) {
  list.role = "list";
  list = std::move(list).focus_group().focus_follows();
  El scroll = el::group().column().grow(1).shrink().min_h(0).clip_fade(0, 18, 0, 28).scroll_y().child(std::move(list));
  return pieces::list_column_frame(
      std::move(header),
      kivra_kit::scroll_bar::scroll_bar(context.theme, "meetings-scroll-area", "meetings-scroll", std::move(scroll))
          .grow(1)
          .shrink()
          .min_h(0));
}

}  // namespace

bool matches_search(std::string_view query, const MeetingListItem& item) {
  std::string haystack;
  return matches_lowered(query, item, haystack, false);
}

std::vector<const MeetingListItem*> filtered_meetings(const MeetingsPaneState& pane) {
  const std::string query = base::unicode::to_lower(pane.search.text());
  // A row carries only its transcript's first lines: the host said which transcripts hold the
  // search, once it answered this one.
  const bool hits = pane.searched == query;
  std::vector<const MeetingListItem*> kept;
  kept.reserve(pane.meetings.size());
  // The filter runs over every meeting every turn: a one-word query, the usual kind, searches
  // each text where it is.
  if (!query.empty() && query.find(' ') == std::string::npos) {
    WordSearch search(query);
    for (const auto& item : pane.meetings) {
      if (search.matches(item, hits)) kept.push_back(&item);
    }
    return kept;
  }
  std::string haystack;  // one buffer for every meeting
  for (const auto& item : pane.meetings) {
    if (matches_lowered(query, item, haystack, hits)) kept.push_back(&item);
  }
  return kept;
}

std::vector<TranscriptTurn> transcript_turns(const std::vector<meeting::TranscriptEntry>& lines) {
  std::vector<TranscriptTurn> turns;
  std::optional<std::uint64_t> previous_end;
  for (const auto range : meeting::preview::turn_ranges(lines)) {
    TranscriptTurn turn;
    const auto& first = lines[range.first];
    std::uint64_t end = 0;
    for (std::size_t i = range.first; i < range.end; ++i) end = std::max(end, lines[i].end_ms);
    if (previous_end) {
      turn.pause_ms = first.start_ms > *previous_end ? first.start_ms - *previous_end : 0;
      turn.pause_before = turn.pause_ms >= 30'000;
    }
    previous_end = previous_end ? std::max(*previous_end, end) : end;
    for (std::size_t i = range.first; i < range.end; ++i) {
      if (i != range.first) turn.text += ' ';
      turn.text += base::unicode::trim(lines[i].text);
    }
    turn.speaker_id = first.speaker;
    turn.speaker_name = first.name;
    turn.start_ms = first.start_ms;
    turn.first = range.first;
    turn.end = range.end;
    turn.source = first.source;
    turns.push_back(std::move(turn));
  }
  return turns;
}

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> sentences;
  std::size_t start = 0;
  const auto add = [&](std::string_view piece) {
    if (auto trimmed = base::unicode::trim(piece); !trimmed.empty()) sentences.emplace_back(trimmed);
  };
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    const char c = text[i];
    if ((c == '.' || c == '!' || c == '?') && text[i + 1] == ' ') {
      add(text.substr(start, i + 1 - start));
      start = i + 2;
    }
  }
  if (start < text.size()) add(text.substr(start));
  return sentences;
}

void activate_line_link(DesktopWindowState& state, const std::string& id, std::string_view target) {
  const MeetingListItem* item = find_meeting(state.meetings, id);
  if (!item) return;
  const auto index = key_index(target, "play-line", item->lines.size());
  if (!index) return;
  play_from(state, id, item->lines[*index].start_ms);
}

MeetingsPage meetings_page(const ViewContext& context, const DesktopWindowState& state) {
  const auto& kit = context.theme;
  const auto& pane = state.meetings;
  MeetingsPage page{std::nullopt, {}, el::group()};
  if (!state.meetings_available()) {
    page.body = enable_card(context, state);
    return page;
  }
  page.extra = header::view_switch(state, context);
  // In a column too narrow for them beside the switch, the recording controls open the page.
  std::optional<El> controls_row;
  if (header::controls_below(state, context)) {
    controls_row = el::group()
                       .key("recording-controls-row")
                       .row()
                       .child(el::group().key("spacer").grow(1))
                       .child(header::recording_controls(state, context));
  } else {
    page.actions.push_back(header::recording_controls(state, context));
  }
  if (state.meetings_view) {
    std::vector<El> layers;
    El content = section_column("content").children(meeting_settings(state, context, layers));
    El settings = watch_width(pieces::inset_area(context, "settings-scroll", std::move(content), false, 4, 24));
    if (controls_row) {
      settings = el::group().key("meetings-settings-column").column().grow(1).min_h(0).gap(12).child(std::move(*controls_row))
                     .child(std::move(settings).grow(1).min_h(0));
    }
    page.body = std::move(settings);
    return page;
  }
  El body = watch_width(el::group().key("meetings-pane").column().grow(1).min_h(0).gap(12));
  if (controls_row) body = std::move(body).child(std::move(*controls_row));
  std::vector<El> notices;
  if (pane.load_error) notices.push_back(title_detail(context, "meetings-error", pane_text("Meetings could not be loaded."), *pane.load_error));
  if (pane.recording_error) {
    // A meeting recorded whole whose transcript failed is no recording that failed.
    const char* title = pane.recording_kept ? "Meeting recorded, but its transcript could not be made."
                                            : "Meeting could not be recorded.";
    notices.push_back(general::dismiss_button(context, "meeting-runtime-error", pane_text(title), *pane.recording_error));
  }
  const MeetingListItem* selected = pane.selected ? find_meeting(pane, *pane.selected) : nullptr;
  // A refused request shows in the open meeting's detail, else above the list.
  if (pane.error && !selected) {
    notices.push_back(el::text(*pane.error).key("meeting-error").font(kit.text_caption).color(kit.danger.fg).wrap());
  }
  if (!notices.empty()) body = std::move(body).child(pieces::notices(std::move(notices)));
  if (pane.meetings.empty()) {
    // Before the folder's first read the list area stays empty: no meetings is not known yet.
    if (!pane.listed) {
      page.body = std::move(body);
      return page;
    }
    page.body = std::move(body).child(pieces::empty_state(context, "meetings-empty", kivra_kit::kit::held(kit.icon_search),
                                                           pane_text("No meetings yet."),
                                                           pane_text("Record a call to see its notes and transcript here.")));
    return page;
  }
  kivra_kit::text_input::TextInput search(pane.search);
  search.placeholder = pane_text("Search meetings");
  search.icon = kit.icon_search;
  search.width = std::nullopt;
  search.handlers.push_back([](El e) {
    e.input->edit = el::handler_kinds::handler<kivra::edit::TextEdit&(el::handler_kinds::States&)>(
        [](el::handler_kinds::States& states) -> kivra::edit::TextEdit& { return states.get<DesktopWindowState>().meetings.search; });
    return std::move(e).on_change(action([](DesktopWindowState&, el::tx::Tx&) {}));
  });
  const auto shown = filtered_meetings(pane);
  El list = meetings_list(context, pane, shown);
  // The open meeting stays beside a search that hides it, so the list itself says why it is empty.
  if (shown.empty() && selected) {
    list = el::group().key("meetings-list").column().label(pane_text("Meetings")).pt(18).pb(28).child(
        el::text(pane_text("No meetings match.")).key("meetings-no-match").font(kit.text_caption).color(kit.text_weak).wrap());
  }
  El detail = el::group();
  if (selected) {
    detail = meeting_detail(context, state, *selected);
  } else if (!shown.empty()) {
    detail = pieces::empty_state(context, "meeting-detail", kivra_kit::kit::held(&kPaneMeetings), pane_text("Select a meeting."), std::nullopt);
  } else {
    detail = pieces::empty_state(context, "meetings-empty", kivra_kit::kit::held(kit.icon_search), pane_text("No meetings match."), std::nullopt);
  }
  El column = list_column(context, std::move(search).build(kit).key("meetings-search").mb(8), std::move(list));
  page.body = std::move(body).child(
      pieces::detail_card(context, "meetings-body", std::move(column), std::move(detail), state.narrow_window()));
  return page;
}

}  // namespace tavrin::kivra_ui::meetings

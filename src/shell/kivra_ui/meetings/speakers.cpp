#include "kivra_ui/meetings/speakers.hpp"

#include <algorithm>

#include "kivra/el/input_spec.hpp"
#include "desktop/i18n.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/menu.hpp"
#include "kivra_kit/text_input.hpp"
#include "kivra_ui/meetings/actions.hpp"
#include "kivra_ui/meetings/detail.hpp"
#include "kivra_ui/meetings/header.hpp"
#include "kivra_ui/meetings/picker.hpp"
#include "kivra_ui/meetings/view_parts.hpp"
#include "kivra_ui/pieces/scrim.hpp"

namespace tavrin::kivra_ui::meetings {

namespace {

namespace el = kivra::el;
using el::El;
namespace i18n = desktop::i18n;
using meetings_host::MeetingListItem;
using namespace view_parts;

std::vector<meeting::edit::LineRef> line_refs(const MeetingListItem& item, const std::vector<std::size_t>& lines) {
  std::vector<meeting::edit::LineRef> refs;
  for (const std::size_t n : lines) {
    if (n < item.lines.size()) refs.push_back({n, item.lines[n].start_ms});
  }
  return refs;
}

std::vector<std::size_t> selected_lines(const MeetingsPaneState& pane) { return {pane.selection.begin(), pane.selection.end()}; }

std::string count_text(std::size_t count, std::string_view one, std::string_view many) {
  return count == 1 ? pane_text(one) : i18n::translate_with(many, std::to_string(count));
}

}  // namespace

El new_speaker_entry(const DesktopWindowState& state, const ViewContext& context) {
  kivra_kit::text_input::TextInput field(state.meetings.new_speaker_name);
  field.placeholder = pane_text("New speaker's name");
  field.width = std::nullopt;
  field.handlers.push_back([](El e) {
    e.input->edit = el::handler_kinds::handler<kivra::edit::TextEdit&(el::handler_kinds::States&)>(
        [](el::handler_kinds::States& states) -> kivra::edit::TextEdit& { return states.get<DesktopWindowState>().meetings.new_speaker_name; });
    return std::move(e).on_submit(action([](DesktopWindowState& s, el::tx::Tx&) { commit_new_speaker(s); }));
  });
  return el::group().key("new-speaker").row().gap(8).items_center().grow(1)
      .child(std::move(field).build(context.theme).key("new-speaker-field").grow(1))
      .child(button(context, "new-speaker-cancel", pane_text("Cancel"), 0, [](DesktopWindowState& s, el::tx::Tx&) {
        s.meetings.new_speaker.reset();
      }));
}

namespace {

// The assign menu is the open layer of kind 6 with address 1.
const OpenLayer kAssignLayer(6, 1);

kivra_kit::menu::Modifier assign_press(Change change) {
  return [change = std::move(change)](El e) { return std::move(e).on_press(action(change)); };
}

// The selected lines go to the meeting's speaker at `i`, looked up again in the list as it is now.
void assign_selected_lines_press(DesktopWindowState& s, const std::string& meeting, std::size_t i) {
  s.open_popup.reset();
  const MeetingListItem* now = find_meeting(s.meetings, meeting);
  if (!now || i >= now->speakers.size()) return;
  const auto& chosen = now->speakers[i];
  std::optional<std::string> id = chosen.speaker && !chosen.speaker->empty() ? chosen.speaker : std::nullopt;
  assign_lines_to_speaker(s, meeting, selected_lines(s.meetings), meeting::edit::SpeakerKey{std::move(id), chosen.source});
}

// "Assign to…" and its menu: every speaker of the meeting, then "New speaker…". An entry looks
// its speaker up in the list as it is when pressed: the feed may have replaced it.
El assign_menu(const DesktopWindowState& state, const ViewContext& context, const MeetingListItem& item, std::vector<El>& layers) {
  kivra_kit::menu::Menu menu("assign-menu");
  menu.open = state.open_popup && state.open_popup->same_layer(kAssignLayer);
  // The bar sits at the page's foot: the menu opens above it.
  menu.placement = 1;
  const meeting::SpeakerLabels labels = speaker_labels(item);
  for (std::size_t i = 0; i < item.speakers.size(); ++i) {
    const auto& speaker = item.speakers[i];
    kivra_kit::menu::MenuItem entry;
    entry.label = speaker_display_name(labels, speaker.source, speaker.speaker, speaker.name);
    entry.modifiers.push_back(assign_press(
        [meeting = item.id, i](DesktopWindowState& s, el::tx::Tx&) { assign_selected_lines_press(s, meeting, i); }));
    menu = std::move(menu).item(std::move(entry));
  }
  kivra_kit::menu::MenuItem fresh;
  fresh.label = pane_text("New speaker…");
  fresh.modifiers.push_back(assign_press([](DesktopWindowState& s, el::tx::Tx&) {
    s.open_popup.reset();
    open_new_speaker(s);
  }));
  menu = std::move(menu).separator().item(std::move(fresh));
  kivra_kit::actions::Button trigger;
  trigger.label = pane_text("Assign to…");
  trigger.on_press = {action([](DesktopWindowState& s, el::tx::Tx&) { s.toggle_layer(kAssignLayer); })};
  menu = std::move(menu).trigger(pointer(std::move(trigger).build(context.theme).key("selection-assign").px(11)));
  return with_scrim(std::move(menu)).build(context.theme, layers);
}

}  // namespace

std::vector<El> speaker_badges(const ViewContext& context, const MeetingListItem& item, const std::vector<TranscriptTurn>& turns,
                               std::size_t k) {
  std::vector<El> badges;
  if (item.status != 3 || k >= turns.size()) return badges;
  const auto& turn = turns[k];
  const auto same = [&](const TranscriptTurn& other) { return other.source == turn.source && other.speaker_id == turn.speaker_id; };
  if (std::any_of(turns.begin(), turns.begin() + static_cast<std::ptrdiff_t>(k), same)) return badges;
  const auto speaker = std::ranges::find_if(item.speakers, [&](const meetings_host::ListedSpeaker& s) {
    return s.source == turn.source && s.speaker.value_or("") == turn.speaker_id.value_or("");
  });
  if (speaker == item.speakers.end()) return badges;
  if (speaker->name && speaker->auto_named) {
    badges.push_back(status_badge(context, "auto", recognition_badge_text(speaker->evidence, speaker->confidence), 2));
  } else if (!speaker->name && speaker->tile_name) {
    badges.push_back(status_badge(context, "shared-tile", i18n::translate_with("From {}", *speaker->tile_name), 0));
  }
  return badges;
}

namespace {

// A line's tick adds it to the selection or takes it out; a tick in another meeting starts this
// meeting's selection.
void tick_line_press(DesktopWindowState& s, std::size_t n) {
  auto& selection = s.meetings.selection;
  if (s.meetings.selection_meeting != s.meetings.selected) selection.clear();
  s.meetings.selection_meeting = s.meetings.selected;
  if (!selection.erase(n)) selection.insert(n);
  s.meetings.delete_lines_pending = false;
}

}  // namespace

El line_tick(const ViewContext& context, const DesktopWindowState& state, std::size_t n) {
  const auto& kit = context.theme;
  const bool ticked = state.meetings.selection.contains(n);
  El tick = el::group().key("tick" + std::to_string(n)).w(16).h(16).radius(kit.radius_sm).border(kit.border_strong, 1).items_center()
                .justify_center().focusable().label(pane_text("Select line"))
                .on_press(action([n](DesktopWindowState& s, el::tx::Tx&) { tick_line_press(s, n); }));
  tick.role = "checkbox";
  if (ticked) tick = std::move(tick).bg(kit.bg_accent).child(el::icon(12, kivra_kit::kit::held(kit.icon_check_small)).color(kit.text_contrast));
  if (ticked) tick = std::move(tick).a11y_text(pane_text("Selected"));
  return pointer(std::move(tick));
}

El bottom_slot(std::string key, El child) { return el::group().key(std::move(key)).column().gap(8).child(std::move(child)); }

namespace {

// The selection bar while this meeting's lines are selected or a new speaker is being named for
// them; none otherwise.
std::optional<El> selection_bar(const DesktopWindowState& state, const ViewContext& context, const MeetingListItem& item,
                                std::vector<El>& layers) {
  const auto& pane = state.meetings;
  if (!item.complete_final || pane.selection_meeting != item.id) return std::nullopt;
  El row = el::group().key("selection-row").row().gap(8).items_center().w_full();
  if (pane.new_speaker) return bottom_slot("selection", std::move(row).child(new_speaker_entry(state, context)));
  if (pane.selection.empty()) return std::nullopt;
  const std::size_t count = pane.selection.size();
  row = std::move(row)
            .child(el::text_owned(count_text(count, "1 line selected", "{} lines selected")).key("selection-count")
                       .font(context.theme.text_caption).color(context.theme.text_base))
            .child(el::group().key("gap").grow(1));
  if (pane.delete_lines_pending) {
    row = std::move(row)
              .child(button(context, "selection-confirm-delete", count_text(count, "Delete 1 line", "Delete {} lines"), 1,
                            [id = item.id](DesktopWindowState& s, el::tx::Tx&) { delete_lines(s, id, selected_lines(s.meetings)); }))
              .child(button(context, "selection-cancel-delete", pane_text("Cancel"), 0,
                            [](DesktopWindowState& s, el::tx::Tx&) { s.meetings.delete_lines_pending = false; }));
  } else {
    row = std::move(row)
              .child(assign_menu(state, context, item, layers))
              .child(button(context, "selection-delete", pane_text("Delete…"), 0, [](DesktopWindowState& s, el::tx::Tx&) {
                commit_pending_edit(s);
                s.meetings.delete_lines_pending = true;
              }))
              .child(icon_button(context, "selection-clear", pane_text("Clear the selection"), context.theme.icon_close,
                                 [](DesktopWindowState& s, el::tx::Tx&) {
                                   s.meetings.selection.clear();
                                 }));
  }
  // The open menu's panel and scrim follow the bar, as the pane's other pop-ups do.
  std::vector<El> open;
  open.swap(layers);
  return bottom_slot("selection", std::move(row)).children(std::move(open));
}

}  // namespace

std::optional<El> bottom_bar(const DesktopWindowState& state, const ViewContext& context, const MeetingListItem& item,
                             std::vector<El>& layers) {
  if (auto bar = selection_bar(state, context, item, layers)) return bar;
  if (!item.finished_with_audio) return std::nullopt;
  return bottom_slot("playback", playback_row(context, state, item));
}

void close_line_editing(DesktopWindowState& state) {
  commit_pending_edit(state);
  state.meetings.line_editor.editing = false;
  state.meetings.new_speaker.reset();
  state.meetings.delete_lines_pending = false;
  state.meetings.pending_consent.reset();
}

void assign_lines_to_speaker(DesktopWindowState& state, const std::string& id, const std::vector<std::size_t>& lines,
                             meeting::edit::SpeakerKey speaker) {
  close_line_editing(state);
  const MeetingListItem* item = find_meeting(state.meetings, id);
  if (!item) return;
  if (send_transcript_edit(state, id, meeting::edit::AssignSpeaker{std::move(speaker), line_refs(*item, lines)})) {
    state.meetings.selection.clear();
  }
}

void open_new_speaker(DesktopWindowState& state) {
  auto& pane = state.meetings;
  commit_pending_edit(state);
  pane.delete_lines_pending = false;
  pane.new_speaker_name = kivra::edit::TextEdit();
  pane.new_speaker_name.set_focused(true);
  pane.new_speaker = selected_lines(pane);
}

void commit_new_speaker(DesktopWindowState& state) {
  auto& pane = state.meetings;
  if (!pane.new_speaker || !pane.selected) return;
  const std::string name = meeting::edit::normalize_text(pane.new_speaker_name.text());
  if (name.empty()) return;
  const MeetingListItem* item = find_meeting(pane, *pane.selected);
  if (!item) return;
  const auto lines = *pane.new_speaker;
  if (send_transcript_edit(state, item->id, meeting::edit::NameSpeaker{line_refs(*item, lines), name})) {
    pane.new_speaker.reset();
    pane.selection.clear();
  }
}

void delete_lines(DesktopWindowState& state, const std::string& id, const std::vector<std::size_t>& lines) {
  close_line_editing(state);
  const MeetingListItem* item = find_meeting(state.meetings, id);
  if (!item) return;
  if (send_transcript_edit(state, id, meeting::edit::DeleteLines{line_refs(*item, lines)})) state.meetings.selection.clear();
}

}  // namespace tavrin::kivra_ui::meetings

#include "kivra_ui/meetings/picker.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "kivra/el/input_spec.hpp"
#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/overlay.hpp"
#include "kivra_kit/text_input.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_ui/meetings/actions.hpp"
#include "kivra_ui/meetings/header.hpp"
#include "kivra_ui/meetings/speakers.hpp"
#include "kivra_ui/meetings/view_parts.hpp"
#include "kivra_ui/pieces/view_operations.hpp"

namespace tavrin::kivra_ui::meetings {

namespace {

namespace el = kivra::el;
using el::El;
namespace i18n = desktop::i18n;
using meetings_host::ListedSpeaker;
using meetings_host::MeetingListItem;
using namespace view_parts;

// The picker is the open layer of kind 6 with no address and the turn as its length.
constexpr std::uint8_t kSpeakerLayer = 6;

bool picker_open(const DesktopWindowState& state, std::size_t turn) {
  return state.open_popup && state.open_popup->kind == kSpeakerLayer && state.open_popup->address == 0 &&
         state.open_popup->length == turn;
}

bool same_speaker(const std::optional<std::string>& a, const std::optional<std::string>& b) { return a.value_or("") == b.value_or(""); }

SpeakerKey turn_key(const MeetingListItem& item, const TranscriptTurn& turn) {
  return {item.id, turn.speaker_id, turn.source};
}

SpeakerKey key_of(const MeetingListItem& item, const ListedSpeaker& speaker) { return {item.id, speaker.speaker, speaker.source}; }

std::string display_name(const meeting::SpeakerLabels& labels, const ListedSpeaker& speaker) {
  return speaker_display_name(labels, speaker.source, speaker.speaker, speaker.name);
}

const ListedSpeaker* find_speaker(const MeetingListItem& item, meeting::MeetingSource source, const std::optional<std::string>& id) {
  const auto found = std::ranges::find_if(item.speakers, [&](const ListedSpeaker& s) { return s.source == source && same_speaker(s.speaker, id); });
  return found == item.speakers.end() ? nullptr : &*found;
}

std::vector<std::size_t> speaker_lines(const MeetingListItem& item, meeting::MeetingSource source, const std::optional<std::string>& id) {
  std::vector<std::size_t> lines;
  for (std::size_t i = 0; i < item.lines.size(); ++i) {
    if (item.lines[i].source == source && same_speaker(item.lines[i].speaker, id)) lines.push_back(i);
  }
  return lines;
}

std::vector<std::size_t> turn_lines(const TranscriptTurn& turn) {
  std::vector<std::size_t> lines;
  for (std::size_t i = turn.first; i < turn.end; ++i) lines.push_back(i);
  return lines;
}

std::vector<meeting::edit::LineRef> picker_line_refs(const MeetingListItem& item, const std::vector<std::size_t>& lines) {
  std::vector<meeting::edit::LineRef> refs;
  for (const std::size_t n : lines) {
    if (n < item.lines.size()) refs.push_back({n, item.lines[n].start_ms});
  }
  return refs;
}

const SavedSpeakerEntry* saved_entry(const MeetingsPaneState& pane, const std::optional<std::string>& id) {
  if (!id || !pane.saved_speakers) return nullptr;
  const auto found = std::ranges::find(*pane.saved_speakers, *id, &SavedSpeakerEntry::id);
  return found == pane.saved_speakers->end() ? nullptr : &*found;
}

// The saved speakers' names and the user's own, each once (ignoring case), none that a named
// speaker of the meeting already has, then only those holding the query.
std::vector<std::string> saved_names(const DesktopWindowState& state, const MeetingListItem& item, const std::string& q) {
  std::set<std::string> seen;
  for (const auto& speaker : item.speakers) {
    if (speaker.name) seen.insert(base::unicode::to_lower(*speaker.name));
  }
  std::vector<std::string> names;
  const auto take = [&](std::string_view raw) {
    const std::string name(base::unicode::trim(raw));
    if (name.empty()) return;
    std::string lower = base::unicode::to_lower(name);
    if (!seen.insert(lower).second) return;
    if (lower.find(q) != std::string::npos) names.push_back(name);
  };
  if (state.meetings.saved_speakers) {
    for (const auto& entry : *state.meetings.saved_speakers) take(entry.name);
  }
  if (state.saved.meetings.your_name) take(*state.saved.meetings.your_name);
  return names;
}

// The menu rows of the picker: 28 high, the label growing, a highlight under the pointer.
El menu_row(const ViewContext& context, std::string key, const char* role, const std::string& text, Change press) {
  const auto& kit = context.theme;
  El row = el::group().key(std::move(key)).row().h(28).w_full().px(8).gap(6).items_center().radius(6).focusable()
               .hover_bg(kit.overlay_hover).label(text).on_press(action(std::move(press)));
  row.role = role;
  return pointer(std::move(row));
}

El row_label(const ViewContext& context, const std::string& text) {
  return el::text_owned(text).key("label").font(context.theme.text_body).color(context.theme.text_base).grow(1).shrink();
}

// A line of the footer that is no control: why a row is missing.
El unavailable_note(const ViewContext& context, std::string text) {
  return el::text_owned(std::move(text)).key("speaker-remember-unavailable").font(small_text_style()).color(context.theme.text_faint).wrap().px(8).py(6);
}

El section_label(const ViewContext& context, std::string key, std::string text) {
  return el::text_owned(std::move(text)).key(std::move(key)).font(context.theme.text_caption).color(context.theme.text_faint).px(8).pt(6).pb(2);
}

El check_indicator(const ViewContext& context, bool checked) {
  return el::group().key("indicator").w(16).h(16).items_center().justify_center().child(
      el::icon(14, kivra_kit::kit::held(context.theme.icon_check)).color(context.theme.icon_base).opacity(checked ? 1.0F : 0.0F));
}

const kivra::text::icon::Icon kPlus{"tavrin-plus",
                                    R"(<path d="M8 3.25v9.5M3.25 8h9.5" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round"/>)",
                                    16};

El small_text(const ViewContext& context, std::string key, std::string text, kivra::color::Color colour) {
  return el::text_owned(std::move(text)).key(std::move(key)).font(small_text_style()).color(colour).wrap();
}

El consent_view(const DesktopWindowState& state, const ViewContext& context, const MeetingListItem& item, const TranscriptTurn& turn,
                const ListedSpeaker* current) {
  const std::string name = current && current->name ? *current->name : turn.speaker_name.value_or("");
  const bool face = current && current->faceprint;
  const std::string copy = i18n::translate_with(
      face ? "Saves a voiceprint and faceprint on this computer, encrypted, to recognize {} in your later meetings. Only save them if "
             "that person has agreed. You can delete them anytime in Meetings settings."
           : "Saves a voiceprint on this computer, encrypted, to recognize {} in your later meetings. Only save it if that person "
             "has agreed. You can delete it anytime in Meetings settings.",
      name);
  static_cast<void>(state);
  const SpeakerKey key = turn_key(item, turn);
  El save = button(context, "speaker-save-voiceprint", pane_text(face ? "Save speaker" : "Save voiceprint"), 0,
                   [key](DesktopWindowState& s, el::tx::Tx&) { save_voiceprint(s, key); });
  El cancel = button(context, "speaker-cancel-voiceprint", pane_text("Cancel"), 0,
                     [](DesktopWindowState& s, el::tx::Tx&) { s.meetings.pending_consent.reset(); });
  return el::group().column().padding(12).pb(6).child(
      el::group().key("consent").column().gap(8).pl(0).pb(6)
          .child(small_text(context, "copy", copy, context.theme.text_muted))
          .child(el::group().key("answers").row().gap(8).child(std::move(save).px(11)).child(std::move(cancel).px(11))));
}

// What the picker runs its rows with: the turn, its speaker and the counts it was built over.
struct PickerTurn {
  std::string meeting;
  SpeakerKey key;
  std::vector<std::size_t> lines;
  std::size_t line_count = 0;
};

}  // namespace

std::string speaker_names_text(std::string_view text) {
  std::string out;
  for (const auto line : base::unicode::split_lines(text)) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string collapse_whitespace(std::string_view text) { return kivra_ui::collapse_whitespace(text).value_or(""); }

meeting::SpeakerLabels speaker_labels(const MeetingListItem& item) {
  meeting::SpeakerLabels labels(item.lines);
  for (const auto& speaker : item.speakers) labels.add(speaker.source, speaker.speaker, speaker.name);
  return labels;
}

std::string speaker_display_name(const meeting::SpeakerLabels& labels, meeting::MeetingSource source,
                                 const std::optional<std::string>& speaker, const std::optional<std::string>& name) {
  return labels.shown(meeting::speaker_label(source, speaker, name), source, speaker, name);
}

std::string turn_display_name(const meeting::SpeakerLabels& labels, const TranscriptTurn& turn) {
  return speaker_display_name(labels, turn.source, turn.speaker_id, turn.speaker_name);
}

std::string recognition_badge_text(std::uint8_t evidence, std::uint8_t confidence) {
  std::string_view text = "Auto · {}%";
  switch (evidence & 7U) {
    case 2: text = "Face · {}%"; break;
    case 4: text = "Screen · {}%"; break;
    case 3:
    case 7: text = "Voice & face · {}%"; break;
    case 5: text = "Voice & screen · {}%"; break;
    case 6: text = "Face & screen · {}%"; break;
    default: break;
  }
  return i18n::translate_with(text, std::to_string(confidence));
}

El turn_speaker_chip(const DesktopWindowState& state, const ViewContext& context, const MeetingListItem& item, std::size_t k,
                     const TranscriptTurn& turn, El label, std::vector<El>& overlays) {
  const auto& kit = context.theme;
  const bool open = picker_open(state, k);
  const std::string spoken = i18n::translate_with("Speaker: {}", turn_display_name(speaker_labels(item), turn));
  const std::string chip_key = "turn-speaker" + std::to_string(k);
  El chip = el::group().key(chip_key).row().px(5).mx(-5).gap(2).items_center().radius(kit.radius_sm)
                .bg(kit.overlay_hover)
                .label(spoken)
                .child(std::move(label))
                .child(el::icon(12, kivra_kit::kit::held(open ? kit.icon_chevron_up : kit.icon_chevron_down)).key("chevron").color(kit.text_faint))
                .on_press(action([k](DesktopWindowState& s, el::tx::Tx&) { toggle_speaker_picker(s, k); }));
  chip.role = "button";
  if (open) {
    const std::string key = "turn-popover" + std::to_string(k);
    El scrim = el::group().key(key + "-scrim").absolute(0, 0).w_full().h_full()
                   .on_press(action([](DesktopWindowState& s, el::tx::Tx&) { close_speaker_picker(s); }));
    scrim.role = "none";
    El popover = speaker_picker(state, context, item, turn).key(key).w(280).label(spoken)
                     .on_press(action([](DesktopWindowState&, el::tx::Tx&) {}))
                     .on_dismiss(action([](DesktopWindowState& s, el::tx::Tx&) { close_speaker_picker(s); }), true);
    popover.role = "dialog";
    overlays.push_back(std::move(scrim));
    // A pop-up below the chip, out of the transcript's flow: the turns under it keep their places.
    overlays.push_back(kivra_kit::popover::anchored(kit, kivra_kit::popover::raised(kit, std::move(popover), 8), chip_key, 4, 4));
  }
  return pointer(std::move(chip));
}

namespace {

// A speaker of the meeting picked for a turn: its lines go to that speaker, or the two speakers
// merge; the list may have changed since the build, so the index is looked up again.
void pick_meeting_speaker_press(DesktopWindowState& s, const PickerTurn& picked, std::size_t i) {
  const MeetingListItem* now = find_meeting(s.meetings, picked.meeting);
  if (!now || i >= now->speakers.size()) return;
  const SpeakerKey to = key_of(*now, now->speakers[i]);
  if (to.source == picked.key.source && same_speaker(to.speaker, picked.key.speaker)) {
    close_speaker_picker(s);
    return;
  }
  if (picked.line_count >= 2 && s.meetings.speaker_scope == 1) {
    assign_lines_to_speaker(s, picked.meeting, picked.lines, edit_speaker(to));
  } else {
    merge_speaker(s, picked.meeting, picked.key, to);
  }
  close_speaker_picker(s);
}

}  // namespace

El speaker_picker(const DesktopWindowState& state, const ViewContext& context, const MeetingListItem& item, const TranscriptTurn& turn) {
  const auto& kit = context.theme;
  const auto& pane = state.meetings;
  const bool recognition = state.saved.meetings.speaker_recognition;
  const ListedSpeaker* current = find_speaker(item, turn.source, turn.speaker_id);
  const SpeakerKey key = turn_key(item, turn);
  if (recognition && pane.pending_consent == key) return consent_view(state, context, item, turn, current);

  const std::size_t line_count = speaker_lines(item, turn.source, turn.speaker_id).size();
  const std::uint8_t scope = line_count >= 2 ? pane.speaker_scope : 0;
  const std::string query = collapse_whitespace(pane.speaker_field.text());
  const std::string q = base::unicode::to_lower(query);
  const PickerTurn picked{item.id, key, turn_lines(turn), line_count};

  El top = el::group().key("top").column().padding(8).pb(6).gap(8);
  if (line_count >= 2) {
    kivra_kit::segmented::SegmentedControl segments;
    segments.segments = {i18n::translate_with("All ({})", std::to_string(line_count)), pane_text("This segment")};
    segments.selected = scope;
    segments.label = pane_text("Apply to");
    segments.on_select = [](std::size_t segment) -> kivra_kit::segmented::SegmentedControl::Decorator {
      return [segment](El e) {
        return pointer(std::move(e).on_press(action([segment](DesktopWindowState& s, el::tx::Tx&) { s.meetings.speaker_scope = segment == 0 ? 0 : 1; })));
      };
    };
    top = std::move(top).child(std::move(segments).width(264).build(kit).key("speaker-scope"));
  }
  kivra_kit::text_input::TextInput field(pane.speaker_field);
  field.label = pane_text("Speaker name");
  field.placeholder = pane_text("Search or enter a name…");
  field.width = std::nullopt;
  field.handlers.push_back([picked](El e) {
    e.input->edit = el::handler_kinds::handler<kivra::edit::TextEdit&(el::handler_kinds::States&)>(
        [](el::handler_kinds::States& states) -> kivra::edit::TextEdit& { return states.get<DesktopWindowState>().meetings.speaker_field; });
    e = std::move(e).on_change(action([](DesktopWindowState&, el::tx::Tx&) {}));
    e = std::move(e).on_submit(action([picked](DesktopWindowState& s, el::tx::Tx&) {
      commit_speaker_name(s, picked.meeting, picked.key, picked.lines, picked.line_count);
    }));
    return std::move(e).on_key(el::handler_kinds::Key(std::make_shared<const std::function<bool(el::handler_kinds::States&, const kivra::edit::keys::KeyEvent&, el::tx::Tx&)>>(
        [](el::handler_kinds::States& states, const kivra::edit::keys::KeyEvent& event, el::tx::Tx& tx) {
          if (!event.pressed || event.value.kind != kivra::edit::keys::Key::Kind::escape) return false;
          close_speaker_picker(states.get<DesktopWindowState>());
          tx.changed = true;
          return true;
        })));
  });
  top = std::move(top).child(std::move(field).build(kit).key("speaker-name-field"));

  // The speakers and saved names the query keeps.
  const meeting::SpeakerLabels labels = speaker_labels(item);
  std::vector<std::size_t> in_meeting;
  for (std::size_t i = 0; i < item.speakers.size(); ++i) {
    if (q.empty() || base::unicode::to_lower(display_name(labels, item.speakers[i])).find(q) != std::string::npos) in_meeting.push_back(i);
  }
  const auto saved = saved_names(state, item, q);
  bool hide_create = query.empty() || (current && current->name == query);
  for (const auto& speaker : item.speakers) {
    if (&speaker != current && speaker.name && base::unicode::to_lower(*speaker.name) == q) hide_create = true;
  }
  for (const auto& name : saved) {
    if (base::unicode::to_lower(name) == q) hide_create = true;
  }

  El options = el::group().key("options").column().px(4).pb(4).gap(1);
  if (!hide_create) {
    std::string_view shape = "Name \"{}\"";
    if (scope == 1) {
      shape = "Add \"{}\"";
    } else if (line_count >= 2) {
      shape = "Rename all to \"{}\"";
    }
    const std::string text = i18n::translate_with(shape, query);
    options = std::move(options).child(
        menu_row(context, "speaker-create", "menuitem", text,
                 [picked](DesktopWindowState& s, el::tx::Tx&) { commit_speaker_name(s, picked.meeting, picked.key, picked.lines, picked.line_count); })
            .child(el::icon(14, kivra_kit::kit::held(&kPlus)).key("icon").color(kit.icon_base))
            .child(row_label(context, text)));
  }
  if (!in_meeting.empty() && !saved.empty()) options = std::move(options).child(section_label(context, "in-meeting-label", pane_text("In this meeting")));
  for (const std::size_t i : in_meeting) {
    const auto& speaker = item.speakers[i];
    const bool checked = &speaker == current;
    const std::string name = display_name(labels, speaker);
    El row = menu_row(context, "speaker-option" + std::to_string(i), "menuitemcheckbox", name,
                      [picked, i](DesktopWindowState& s, el::tx::Tx&) { pick_meeting_speaker_press(s, picked, i); })
                 .child(row_label(context, name));
    row.a11y.toggled = checked ? 1 : 0;
    if (speaker.auto_named && speaker.name) {
      row = std::move(row).child(status_badge(context, "auto", recognition_badge_text(speaker.evidence, speaker.confidence), 2));
    } else if (const auto* entry = saved_entry(pane, speaker.saved_id); entry && speaker.name && entry->name == *speaker.name) {
      row = std::move(row).child(status_badge(context, "saved", pane_text("Saved"), 3));
    }
    options = std::move(options).child(std::move(row).child(check_indicator(context, checked)));
  }
  if (!saved.empty()) {
    options = std::move(options).child(section_label(context, "saved-label", pane_text("Saved speakers")));
    for (std::size_t i = 0; i < saved.size(); ++i) {
      El row = menu_row(context, "speaker-saved" + std::to_string(i), "menuitemcheckbox", saved[i],
                        [picked, name = saved[i]](DesktopWindowState& s, el::tx::Tx&) {
                          choose_saved_speaker(s, picked.meeting, picked.key, picked.lines, picked.line_count, name);
                        })
                   .child(row_label(context, saved[i]))
                   .child(check_indicator(context, false));
      row.a11y.toggled = 0;
      options = std::move(options).child(std::move(row));
    }
  }
  if (hide_create && in_meeting.empty() && saved.empty()) {
    options = std::move(options).child(el::text(pane_text("No matching speakers")).key("no-matches").font(small_text_style()).color(kit.text_faint).px(8).py(6));
  }

  El picker = el::group().column().w_full().min_h(0).child(std::move(top)).child(
      el::group().key("list-area").column().w_full().min_h(0).max_h(210).child(kivra_kit::popover::fit_scroll(std::move(options))));
  if (!current || !current->name) return picker;

  El footer = el::group().key("footer").column().padding(4).gap(1);
  if (recognition) {
    if (pane.pending_save == key) {
      footer = std::move(footer).child(el::group().key("speaker-saving").row().h(28).w_full().px(8).items_center().child(
          el::text(pane_text("Saving…")).font(small_text_style()).color(kit.text_faint)));
    } else if (current->voiceprint || current->faceprint) {
      std::optional<std::string_view> text;
      if (!current->saved_id) {
        text = "Remember this speaker";
      } else if (pane.saved_speakers) {
        const auto* entry = saved_entry(pane, current->saved_id);
        if (!entry) {
          text = "Remember this speaker";
        } else if (entry->name != *current->name) {
          text = "Update saved speaker";
        }
      }
      if (text) {
        const std::string label = pane_text(*text);
        footer = std::move(footer).child(menu_row(context, "speaker-remember", "menuitem", label, [key](DesktopWindowState& s, el::tx::Tx&) {
                                           s.meetings.pending_consent = key;
                                         }).child(row_label(context, label)));
      }
    } else {
      // Nothing to remember this speaker by: the menu says so where the remember row would be.
      footer = std::move(footer).child(unavailable_note(context, pane_text(item.speakers_note ? "This meeting's voiceprints were not kept, so this speaker can't be remembered."
                                                                                               : "This speaker can't be remembered: the meeting kept no voiceprint of them.")));
    }
  } else {
    footer = std::move(footer).child(unavailable_note(context, pane_text("Turn on Speaker recognition in the Meetings settings to remember speakers.")));
  }
  const std::string remove = pane_text(current->auto_named ? "Remove the automatic name" : "Remove name");
  footer = std::move(footer).child(menu_row(context, current->auto_named ? "speaker-remove-auto" : "speaker-clear-name", "menuitem", remove,
                                            [key](DesktopWindowState& s, el::tx::Tx&) {
                                              rename_speaker(s, key, std::nullopt);
                                              close_speaker_picker(s);
                                            })
                                       .child(row_label(context, remove)));
  if (item.complete_final && item.speakers.size() > 1) {
    const std::string select = pane_text("Select their lines");
    footer = std::move(footer).child(menu_row(context, "speaker-select-lines", "menuitem", select, [key](DesktopWindowState& s, el::tx::Tx&) {
                                       close_speaker_picker(s);
                                       select_speaker_lines(s, key);
                                     }).child(row_label(context, select)));
  }
  return std::move(picker)
      .child(el::group().key("footer-rule").w_full().h(context.hairline).bg(kit.border_base))
      .child(std::move(footer));
}

meeting::edit::SpeakerKey edit_speaker(const SpeakerKey& key) {
  return {key.speaker && !key.speaker->empty() ? key.speaker : std::nullopt, key.source};
}

void toggle_speaker_picker(DesktopWindowState& state, std::size_t turn) {
  auto& pane = state.meetings;
  if (!picker_open(state, turn)) {
    close_line_editing(state);
    pane.speaker_scope = 0;
    pane.speaker_field = kivra::edit::TextEdit();
    pane.speaker_field.set_focused(true);
    pane.pending_consent.reset();
    state.open_popup = OpenLayer(kSpeakerLayer, 0, turn);
    return;
  }
  state.open_popup.reset();
  pane.pending_consent.reset();
  pane.speaker_field = kivra::edit::TextEdit();
}

void close_speaker_picker(DesktopWindowState& state) {
  if (state.open_popup && state.open_popup->kind == kSpeakerLayer && state.open_popup->address == 0) state.open_popup.reset();
  state.meetings.pending_consent.reset();
  state.meetings.speaker_field = kivra::edit::TextEdit();
}

void commit_speaker_name(DesktopWindowState& state, const std::string& id, const SpeakerKey& key, const std::vector<std::size_t>& turn_lines,
                         std::size_t line_count) {
  auto& pane = state.meetings;
  const std::string name = collapse_whitespace(pane.speaker_field.text());
  if (name.empty()) return;
  const std::string lower = base::unicode::to_lower(name);
  const MeetingListItem* item = find_meeting(pane, id);
  std::optional<SpeakerKey> match;
  std::optional<std::string> match_name;
  if (item) {
    for (const auto& speaker : item->speakers) {
      if (speaker.name && base::unicode::to_lower(*speaker.name) == lower) {
        match = key_of(*item, speaker);
        match_name = speaker.name;
        break;
      }
    }
  }
  const bool own = match && match->source == key.source && same_speaker(match->speaker, key.speaker);
  if (line_count >= 2 && pane.speaker_scope == 1) {
    if (!match) {
      if (!item) return;
      if (!send_transcript_edit(state, id, meeting::edit::NameSpeaker{picker_line_refs(*item, turn_lines), name})) return;
      pane.selection.clear();
    } else if (!own) {
      assign_lines_to_speaker(state, id, turn_lines, edit_speaker(*match));
    }
    close_speaker_picker(state);
    return;
  }
  if (!match || (own && match_name != name)) {
    rename_speaker(state, key, name);
  } else if (!own) {
    merge_speaker(state, id, key, *match);
  }
  close_speaker_picker(state);
}

void choose_saved_speaker(DesktopWindowState& state, const std::string& id, const SpeakerKey& key, const std::vector<std::size_t>& turn_lines,
                          std::size_t line_count, const std::string& name) {
  if (line_count >= 2 && state.meetings.speaker_scope == 1) {
    const MeetingListItem* item = find_meeting(state.meetings, id);
    if (!item) return;
    if (!send_transcript_edit(state, id, meeting::edit::NameSpeaker{picker_line_refs(*item, turn_lines), name})) return;
    state.meetings.selection.clear();
    close_speaker_picker(state);
    return;
  }
  rename_speaker(state, key, name);
  close_speaker_picker(state);
}

void rename_speaker(DesktopWindowState& state, const SpeakerKey& key, const std::optional<std::string>& name) {
  auto& pane = state.meetings;
  host::HostRequest request(host::MEETINGS, host::meetings::RENAME_SPEAKER, key.meeting);
  std::tie(request.detail, request.number) = meetings_host::encode_speaker_name({key.speaker, key.source, name});
  request.value = key.source == meeting::MeetingSource::microphone ? 1 : 0;
  if (auto refusal = state.host_link.send(std::move(request))) {
    pane.error = *refusal;
    return;
  }
  const auto found = std::ranges::find(pane.meetings, key.meeting, &MeetingListItem::id);
  if (found == pane.meetings.end()) return;
  for (auto& speaker : found->speakers) {
    if (speaker.source == key.source && same_speaker(speaker.speaker, key.speaker)) {
      speaker.name = name;
      speaker.auto_named = false;
    }
  }
  auto* preview = std::get_if<std::vector<meetings_host::PreviewLine>>(&found->preview);
  for (std::size_t i = 0; i < found->lines.size(); ++i) {
    auto& line = found->lines[i];
    if (line.source != key.source || !same_speaker(line.speaker, key.speaker)) continue;
    line.name = name;
    if (preview && i < preview->size()) (*preview)[i].speaker = name;
  }
}

void merge_speaker(DesktopWindowState& state, const std::string& id, const SpeakerKey& from, const SpeakerKey& to) {
  close_line_editing(state);
  if (send_transcript_edit(state, id, meeting::edit::MergeSpeaker{edit_speaker(from), edit_speaker(to)})) state.meetings.selection.clear();
}

void save_voiceprint(DesktopWindowState& state, const SpeakerKey& key) {
  auto& pane = state.meetings;
  pane.pending_consent.reset();
  pane.remember_error.reset();
  const bool queued = state.host_link.is_queued();
  host::HostRequest request(host::MEETINGS, host::meetings::SAVE_SPEAKER, key.meeting);
  request.detail = key.speaker.value_or("");
  request.value = key.source == meeting::MeetingSource::microphone ? 1 : 0;
  if (auto refusal = state.host_link.send(std::move(request))) {
    pane.error = *refusal;
    return;
  }
  if (!queued) {
    pane.pending_save = key;
    return;
  }
  // No host will answer a preview: the window shows the outcome itself.
  const std::string saved_id = "saved-" + key.speaker.value_or("");
  std::string name;
  const auto found = std::ranges::find(pane.meetings, key.meeting, &MeetingListItem::id);
  if (found != pane.meetings.end()) {
    for (auto& speaker : found->speakers) {
      if (speaker.source == key.source && same_speaker(speaker.speaker, key.speaker)) {
        speaker.saved_id = saved_id;
        name = speaker.name.value_or("");
      }
    }
  }
  if (!pane.saved_speakers) pane.saved_speakers.emplace();
  std::erase_if(*pane.saved_speakers, [&](const SavedSpeakerEntry& e) { return e.id == saved_id; });
  pane.saved_speakers->insert(pane.saved_speakers->begin(), SavedSpeakerEntry{saved_id, name, pane_text("Today")});
}

void select_speaker_lines(DesktopWindowState& state, const SpeakerKey& key) {
  auto& pane = state.meetings;
  commit_pending_edit(state);
  close_line_editing(state);
  pane.selection.clear();
  pane.selection_meeting = key.meeting;
  const MeetingListItem* item = find_meeting(pane, key.meeting);
  if (!item) return;
  for (const std::size_t n : speaker_lines(*item, key.source, key.speaker)) pane.selection.insert(n);
}

El conflict_picks(const ViewContext& context, const SpeakerKey& key, const std::array<std::optional<std::string>, 3>& conflict,
                  std::size_t turn, float inset) {
  std::vector<std::string> names;
  for (const auto& name : conflict) {
    if (name && std::ranges::find(names, *name) == names.end()) names.push_back(*name);
  }
  El row = el::group().key("conflict-picks").row().gap(6);
  for (std::size_t i = 0; i < names.size(); ++i) {
    El pick = button(context, "speaker-conflict-" + std::to_string(turn) + "-" + std::to_string(i), names[i], 0,
                     [key, name = names[i]](DesktopWindowState& s, el::tx::Tx&) { rename_speaker(s, key, name); });
    row = std::move(row).child(std::move(pick).px(9).radius(context.theme.radius_sm));
  }
  return el::group().key("conflict").column().gap(6).pl(inset).pb(4)
      .child(small_text(context, "conflict-note", pane_text("Voice and face disagreed — choose a name"), context.theme.text_muted))
      .child(std::move(row));
}

std::optional<El> speakers_problem_notice(const ViewContext& context, const MeetingListItem& item) {
  if (item.status != 3 || !item.speakers_note) return std::nullopt;
  return el::group().key("speakers-problem").column().gap(2)
      .child(small_text(context, "title", pane_text("This meeting's voiceprints were not kept, so its speakers can't be remembered."),
                        context.theme.warning.fg))
      .child(small_text(context, "detail", speaker_names_text(*item.speakers_note), context.theme.text_faint));
}

std::optional<El> vision_unused_notice(const ViewContext& context, const MeetingListItem& item) {
  if (!item.vision_unused) return std::nullopt;
  const bool in_person = (item.kind & 1U) != 0;
  const bool not_ready = *item.vision_unused == meeting::VisionUnused::models_not_ready;
  const char* text =
      in_person ? (not_ready ? "The camera was not used to tell speakers apart in this meeting: the face models were not ready."
                             : "The camera was not used to tell speakers apart in this meeting: the face models could not be loaded.")
                : (not_ready ? "Faces and names on screen were not used in this meeting: the face models were not ready."
                             : "Faces and names on screen were not used in this meeting: the face models could not be loaded.");
  return el::group().key("vision-unused").column().child(small_text(context, "title", pane_text(text), context.theme.warning.fg));
}

}  // namespace tavrin::kivra_ui::meetings

// The dictation history page and the card of its selected entry: built from the window's history
// pane each turn; the handlers change the pane or act on the history store.

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

#include "base/unicode_text.hpp"
#include "desktop/i18n.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/memo.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/text/measure.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/menu.hpp"
#include "kivra_kit/select.hpp"
#include "kivra_kit/text_input.hpp"
#include "kivra_ui/labs/table.hpp"
#include "kivra_ui/pieces/blocks.hpp"
#include "kivra_ui/pieces/caption_lines.hpp"
#include "kivra_ui/history/page.hpp"
#include "kivra_ui/language/options.hpp"
#include "kivra_ui/state/language_label.hpp"
#include "kivra_ui/pieces/layout.hpp"
#include "kivra_ui/pieces/detail_pane.hpp"
#include "kivra_ui/pieces/scrim.hpp"
#include "kivra_ui/pieces/window_press.hpp"
#include "history/history.hpp"
#include "labs/labs.hpp"
#include "policy/policy.hpp"

namespace tavrin::kivra_ui::history {

namespace {

namespace el = kivra::el;
using el::El;
namespace i18n = desktop::i18n;
using ::tavrin::history::HistoryEntry;
using ::tavrin::history::HistoryKind;
using Retention = app_settings::HistoryRetention;

std::string history_text(std::string_view text) { return std::string(i18n::translate(text)); }

using HistoryChange = std::function<void(DesktopWindowState&, el::tx::Tx&)>;
el::handler_kinds::Action history_action(HistoryChange change) { return window_press(std::move(change)); }

constexpr kivra::cursor::Cursor kHistoryPointer{kivra::cursor::CursorKind::Pointer, {}};

El history_button(const ViewContext& context, std::string key, std::string label, std::uint8_t variant,
                  HistoryChange press) {
  return window_button(context, std::move(key), std::move(label), variant, history_action(std::move(press)));
}

El history_icon_button(const ViewContext& context, std::string key, std::string label, const kivra_kit::kit::Icon* icon,
                       HistoryChange press) {
  return window_icon_button(context, std::move(key), std::move(label), icon, history_action(std::move(press)));
}

const kivra_kit::kit::Icon kTrash{"tavrin-trash",
                                  R"(<path d="M2.75 4.25h10.5M6.25 4.25v-1.5h3.5v1.5M4.25 4.25l.6 9h6.3l.6-9" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/>)",
                                  16};

std::string kind_title(HistoryKind kind) {
  switch (kind) {
    case HistoryKind::send: return history_text("Send");
    case HistoryKind::voice_action: return history_text("Voice Action");
    default: return history_text("Dictation");
  }
}

// The period's words of a retention, or none for off and forever.
std::optional<std::string> period(Retention retention) {
  switch (retention) {
    case Retention::day: return history_text("24 hours");
    case Retention::week: return history_text("7 days");
    case Retention::month: return history_text("30 days");
    default: return std::nullopt;
  }
}

std::string field_text(Retention retention) {
  if (retention == Retention::off) return history_text("History off");
  if (retention == Retention::forever) return history_text("Kept forever");
  return i18n::translate_with("Kept {}", *period(retention));
}

bool query_blank(const DesktopWindowState& state) {
  return base::unicode::trim(state.history.search).empty();
}

const HistoryEntry* selected_entry(const DesktopWindowState& state) {
  const auto& pane = state.history;
  if (!pane.selected) return nullptr;
  const auto found = std::ranges::find(pane.rows, *pane.selected, &HistoryEntry::id);
  return found == pane.rows.end() ? nullptr : &*found;
}

void copy_text(el::tx::Tx& tx, const std::string& text) { tx.copy_text(text); }

// A row pressed: its entry's card replaces the last one at once, without what the last one had
// pending.
void select_entry(DesktopWindowState& state, el::tx::Tx& tx, std::uint64_t id) {
  tx.instant = true;
  if (state.history.selected == id) return;
  state.history.selected = id;
  state.history.picker.reset();
  state.history.version_copied.reset();
}

// A copy button's entry is looked up when pressed: a row deleted meanwhile copies nothing.
void copy_entry(DesktopWindowState& state, el::tx::Tx& tx, std::uint64_t id) {
  const auto found = std::ranges::find(state.history.rows, id, &HistoryEntry::id);
  if (found == state.history.rows.end()) return;
  copy_text(tx, found->final_text);
  state.history.copied = id;
  state.history_error.reset();
}

void copy_version(DesktopWindowState& state, el::tx::Tx& tx, std::uint64_t id, std::size_t index) {
  const auto found = std::ranges::find(state.history.rows, id, &HistoryEntry::id);
  if (found == state.history.rows.end() || index >= found->versions.size()) return;
  copy_text(tx, found->versions[index].final_text);
  state.history.version_copied = std::pair(id, index);
}

// The window's pop-up kind of the retention menu.
constexpr std::uint8_t kRetentionMenu = 2;
// A select field's width beyond its text: the text's inset, the gap and the chevron's box, and
// the right inset.
constexpr float kFieldChrome = 8 + 8 + 20 + 6;

std::vector<El> header_actions(const ViewContext& context, const DesktopWindowState& state, std::vector<El>& layers) {
  std::vector<El> actions;
  if (state.history.clear_armed) {
    actions.push_back(history_button(context, "history-confirm-clear", history_text("Clear all history"), 1,
                                     [](DesktopWindowState& s, el::tx::Tx&) { history::clear_history_action(s); }));
    actions.push_back(history_button(context, "history-cancel-clear", history_text("Cancel"), 0,
                                     [](DesktopWindowState& s, el::tx::Tx&) { s.history.clear_armed = false; }));
    return actions;
  }
  const Retention current = state.edit.history_retention;
  kivra_kit::menu::Menu menu("history-retention");
  menu.open = state.open_popup && state.open_popup->same_layer(OpenLayer(kRetentionMenu));
  constexpr Retention kAll[] = {Retention::off, Retention::day, Retention::week, Retention::month, Retention::forever};
  for (const Retention r : kAll) {
    auto item = std::make_shared<kivra_kit::menu::MenuItem>();
    item->label = r == Retention::off ? history_text("Off") : r == Retention::forever ? history_text("Forever") : *period(r);
    if (r == Retention::off) item->description = history_text("Keeps no new dictations");
    item->checked = r == current;
    item->modifiers.push_back([r](El e) {
      return std::move(e).on_press(history_action([r](DesktopWindowState& s, el::tx::Tx&) { set_retention(s, r); }));
    });
    menu = std::move(menu).item(std::move(*item));
  }
  if (!state.policy.has(policy::DISABLE_LABS)) {
    kivra_kit::menu::MenuItem keep;
    keep.label = history_text("Keep audio too");
    keep.badge = history_text("Lab");
    keep.description = history_text("Lets you transcribe a dictation again");
    keep.checked = ::tavrin::labs::feature_value(::tavrin::labs::LabsFeature::keep_recordings, state.edit);
    keep.modifiers.push_back([](El e) {
      return std::move(e).on_press(history_action([](DesktopWindowState& s, el::tx::Tx&) {
        s.open_popup.reset();
        labs::toggle_labs_feature(s, ::tavrin::labs::LabsFeature::keep_recordings, s.policy);
      }));
    });
    menu = std::move(menu).separator().item(std::move(keep));
  }
  kivra_kit::menu::MenuItem clear;
  clear.label = history_text("Clear all history…");
  const bool nothing = state.history.rows.empty() && query_blank(state);
  if (nothing) clear.state = kivra_kit::actions::ButtonState::Disabled;
  clear.modifiers.push_back([](El e) {
    return std::move(e).on_press(history_action([](DesktopWindowState& s, el::tx::Tx&) {
      s.open_popup.reset();
      history::clear_history_action(s);
    }));
  });
  menu = std::move(menu).separator().item(std::move(clear));

  // The field is as wide as its longest text, so that it keeps one width whichever retention it
  // shows and stays within the page's header beside the title.
  float widest = 0;
  for (const Retention r : kAll) widest = std::max(widest, kivra::text::measure::advance(field_text(r), context.theme.text_body_tight));
  kivra_kit::select::Select field("history-retention-field", std::ceil(widest) + kFieldChrome);
  field.current_label = field_text(current);
  field.label = history_text("History retention");
  field.open = menu.open;
  field.trigger_modifier = [](El e) {
    return std::move(e).on_press(history_action([](DesktopWindowState& s, el::tx::Tx&) { s.toggle_layer(OpenLayer(kRetentionMenu)); }));
  };
  El trigger = std::move(std::move(field).trigger(context.theme).key("history-retention-field")).cursor(kHistoryPointer);
  menu = std::move(menu).trigger(std::move(trigger));
  menu.extra = std::pair(el::group().key("history-retention-scrim").absolute(0, 0).w_full().h_full().on_press(
                             history_action([](DesktopWindowState& s, el::tx::Tx&) { s.open_popup.reset(); })),
                         kivra_kit::menu::Modifier([](El e) { return e; }));
  menu.extra->first.role = "none";
  actions.push_back(std::move(menu).build(context.theme, layers));
  return actions;
}

// What one row shows and does, read from the window's state before the row is built.
struct RowFacts {
  std::string title;
  std::string time;
  bool selected = false;
  bool copied = false;
};

RowFacts row_facts(const DesktopWindowState& state, const HistoryEntry& entry) {
  RowFacts facts{kind_title(entry.kind), i18n::relative_time(static_cast<std::int64_t>(entry.timestamp_ms)),
                 state.history.selected == entry.id, state.history.copied == entry.id};
  if (entry.application) facts.title += " · " + *entry.application;
  return facts;
}

El list_row(const ViewContext& context, const HistoryEntry& entry, RowFacts facts, std::size_t index, std::size_t count) {
  const auto& kit = context.theme;
  const bool selected = facts.selected;
  std::string title = std::move(facts.title);
  std::string text = entry.final_text;
  std::ranges::replace(text, '\n', ' ');
  const bool copied = facts.copied;
  El copy = history_icon_button(context, "row-copy", history_text("Copy"), copied ? kit.icon_check_small : kit.icon_copy,
                                [id = entry.id](DesktopWindowState& s, el::tx::Tx& tx) { copy_entry(s, tx, id); })
                .focusable(false);
  El row = el::group()
               .key("history-entry" + std::to_string(entry.id))
               .row()
               .items_center()
               .gap(8)
               .px(10)
               .py(8)
               .radius(kit.radius_md)
               .hover_bg(kit.overlay_hover)
               .cursor(kHistoryPointer)
               .focusable()
               .position_in_set(static_cast<std::uint32_t>(index + 1), static_cast<std::uint32_t>(count))
               .on_press(history_action([id = entry.id](DesktopWindowState& s, el::tx::Tx& tx) { select_entry(s, tx, id); }))
               .child(el::group()
                          .column()
                          .grow(1)
                          .min_w(0)
                          .gap(2)
                          .child(el::group().row().gap(8).child(
                                     el::text_owned(std::move(title)).key("title").font(kit.text_body_strong).color(kit.text_base).truncate().grow(1))
                                     .child(el::text_owned(std::move(facts.time))
                                                .key("time")
                                                .font(kit.text_caption)
                                                .color(kit.text_faint)))
                          .child(el::text_owned(text)
                                     .key("text")
                                     .font(kit.text_caption)
                                     .color(kit.text_muted)
                                     .truncate()
                                     .help_when_cut(text)))
               .child(std::move(copy));
  if (selected) row = std::move(row).bg(kit.surface_raised).focus_selected();
  return row;
}

// A row as the last build left it while nothing it shows or does has changed: its entry, its
// place in the list, its facts and the language of its texts (the copy button's name) are its
// memo key, and the window's appearance is the memo's own environment. A long history rebuilds
// only the rows that changed.
El memo_row(const ViewContext& context, const DesktopWindowState& state, const HistoryEntry& entry, std::size_t index,
            std::size_t count) {
  RowFacts facts = row_facts(state, entry);
  std::string shown;
  for (const std::string_view part : {std::string_view(facts.title), std::string_view(facts.time),
                                      std::string_view(entry.final_text), i18n::translate("Copy")}) {
    shown += std::to_string(part.size());
    shown += ':';
    shown += part;
  }
  const std::string key = "history-row" + std::to_string(entry.id) + "/" + std::to_string(index) + "/" +
                          std::to_string(count) + "/" + (facts.selected ? "s" : "") + (facts.copied ? "c" : "") + "/" +
                          std::to_string(std::hash<std::string>{}(shown));
  return el::memo(key, [&] { return list_row(context, entry, std::move(facts), index, count); });
}

std::string model_label(const std::optional<std::string>& model, const std::optional<std::string>& language) {
  if (!model) return {};
  if (language) return *model + " · " + language_label(*language);
  return *model;
}

El label(const ViewContext& context, std::string key, std::string text) { return caption_text(context, std::move(key), std::move(text)); }

// The pop-up kinds of the transcribe-again model list and of the pending choice's language list.
constexpr std::uint8_t kAgainModels = 3;
constexpr std::uint8_t kAgainLanguages = 4;

// The model list's trigger: closes an open list, else offers the models as they are now. A run
// under way opens nothing.
void open_model_list(DesktopWindowState& state, bool running) {
  if (running) return;
  if (state.open_popup && state.open_popup->same_layer(OpenLayer(kAgainModels))) {
    state.open_popup.reset();
    return;
  }
  state.history.model_options = again_model_options(state);
  state.open_popup = OpenLayer(kAgainModels);
}

// "Transcribe": the pending choice starts its run; a press after the choice went does nothing.
void start_pending(DesktopWindowState& state, std::uint64_t id) {
  auto& pane = state.history;
  if (!pane.picker) return;
  const std::string model = pane.picker->second;
  const std::string language = pane.picker_language;
  pane.picker.reset();
  pane.again_copied = false;
  transcribe_again(state, id, model, language);
}

std::optional<El> again_block(const ViewContext& context, const DesktopWindowState& state, const HistoryEntry& entry,
                              std::vector<El>& layers) {
  if (!::tavrin::labs::feature_value(::tavrin::labs::LabsFeature::keep_recordings, state.edit) || entry.recording_bytes == 0) {
    return std::nullopt;
  }
  const auto& kit = context.theme;
  const auto& pane = state.history;
  const auto& job = state.transcribe_again;
  const bool ours = pane.job_entry == entry.id && (job.receiver || job.status);
  const bool running = ours && job.receiver.has_value();
  El block = el::group().key("again").column().gap(6).child(label(context, "label", history_text("Saved recording")));
  const std::string model = pane.job_key.empty() ? "Tavrin" : pane.job_key;
  // The model list opens only while no run of this entry is under way.
  kivra_kit::select::Select models("again-model", 220);
  models.label = history_text("Transcribe again");
  models.open = !running && state.open_popup && state.open_popup->same_layer(OpenLayer(kAgainModels));
  for (const auto& name : pane.model_options) models.options.emplace_back(std::nullopt, name);
  models.trigger_modifier = [running](El e) {
    return std::move(e).on_press(history_action([running](DesktopWindowState& s, el::tx::Tx&) { open_model_list(s, running); }));
  };
  models.on_pick = [id = entry.id](const std::string& picked) -> kivra_kit::menu::Modifier {
    return [id, picked](El e) {
      return std::move(e).on_press(history_action([id, picked](DesktopWindowState& s, el::tx::Tx&) {
        if (std::ranges::find(s.history.model_options, picked) == s.history.model_options.end()) return;
        choose_again_model(s, id, picked, language::language_options().size());
      }));
    };
  };
  El again = with_scrim(std::move(models).current(running ? i18n::translate_with("Transcribing with {}…", model)
                                                          : history_text("Transcribe again")))
                 .build(kit, layers);
  if (running) again = std::move(again).cursor(kivra::cursor::Cursor{});
  block = std::move(block).child(el::group().key("history-again").row().child(std::move(again)));
  if (pane.picker && pane.picker->first == entry.id && !running) {
    kivra_kit::select::Select languages("again-language-list", 160);
    languages.label = history_text("Language");
    languages.open = state.open_popup && state.open_popup->same_layer(OpenLayer(kAgainLanguages));
    const auto options = language::language_options();
    for (const auto& option : options) languages.options.emplace_back(std::nullopt, option.label);
    const auto chosen = std::ranges::find(options, pane.picker_language, &language::LanguageOption::code);
    if (chosen != options.end()) languages.highlighted = chosen->label;
    languages.trigger_modifier = [](El e) {
      return std::move(e).on_press(
          history_action([](DesktopWindowState& s, el::tx::Tx&) { s.toggle_layer(OpenLayer(kAgainLanguages)); }));
    };
    languages.on_pick = [](const std::string& picked) -> kivra_kit::menu::Modifier {
      return [picked](El e) {
        return std::move(e).on_press(history_action([picked](DesktopWindowState& s, el::tx::Tx&) { choose_again_language(s, picked); }));
      };
    };
    El language = with_scrim(std::move(languages).current(i18n::translate_named(
                                 "{model} · Language: {language}",
                                 {{"model", pane.picker->second}, {"language", language_label(pane.picker_language)}})))
                      .build(kit, layers);
    block = std::move(block).child(
        el::group()
            .key("again-pending")
            .row()
            .gap(8)
            .items_center()
            // The field takes what the narrow card leaves beside "Transcribe" and cuts its text.
            .child(el::group().key("again-language").grow(1).min_w(0).child(std::move(language).w_full().cursor(kHistoryPointer)))
            .child(history_button(context, "again-start", history_text("Transcribe"), 4,
                                  [id = entry.id](DesktopWindowState& s, el::tx::Tx&) { start_pending(s, id); })));
  }
  if (ours && job.status && !job.status->error) {
    const std::string& result = job.status->text;
    block = std::move(block)
                .child(caption_text(context, "again-label", i18n::translate_with("Transcribed again with {}", model)))
                .child(el::text_owned(result.empty() ? history_text("No speech was found.") : result).key("again-text").font(kit.text_body).color(kit.text_base).wrap());
    if (!result.empty()) {
      block = std::move(block).child(
          el::group()
              .key("again-actions")
              .row()
              .gap(8)
              .child(history_button(context, "again-copy", history_text(pane.again_copied ? "Copied" : "Copy"), 0,
                                    [result](DesktopWindowState& s, el::tx::Tx& tx) {
                                      copy_text(tx, result);
                                      s.history.again_copied = true;
                                    }))
              .child(history_button(context, "again-replace", history_text("Replace"), 0,
                                    [id = entry.id](DesktopWindowState& s, el::tx::Tx&) { replace_with_again(s, id); })));
    }
  }
  if (ours && job.status && job.status->error) {
    block = std::move(block).child(el::text_owned(i18n::translate_with("Could not transcribe again: {}", history_text(job.status->text)))
                                       .key("again-error")
                                       .font(kit.text_caption)
                                       .color(kit.danger.fg)
                                       .wrap());
  }
  return block;
}

El versions_block(const ViewContext& context, const DesktopWindowState& state, const HistoryEntry& entry) {
  const auto& kit = context.theme;
  El versions = el::group().key("versions").column().gap(12).child(label(context, "label", history_text("Earlier versions")));
  for (std::size_t i = 0; i < entry.versions.size(); ++i) {
    const auto& version = entry.versions[i];
    std::string meta = model_label(version.model, version.language);
    if (meta.empty()) meta = history_text("Unknown model");
    meta += " · " + i18n::relative_time(static_cast<std::int64_t>(version.timestamp_ms));
    const bool copied = state.history.version_copied == std::pair(entry.id, i);
    versions = std::move(versions).child(
        el::group()
            .key("version" + std::to_string(i))
            .column()
            .gap(6)
            .child(el::text_owned(std::move(meta)).key("meta").font(kit.text_caption).color(kit.text_faint))
            .child(el::text(version.final_text).key("text").font(kit.text_body).color(kit.text_base).wrap())
            .child(el::group()
                       .key("actions")
                       .row()
                       .gap(8)
                       .child(history_button(context, "copy", history_text(copied ? "Copied" : "Copy"), 0,
                                             [id = entry.id, i](DesktopWindowState& s, el::tx::Tx& tx) { copy_version(s, tx, id, i); }))
                       .child(history_button(context, "use", history_text("Use this version"), 0,
                                             [id = entry.id, i](DesktopWindowState& s, el::tx::Tx&) { use_version(s, id, i); }))));
  }
  return versions;
}

}  // namespace

std::vector<std::string> top_app_labels(const std::vector<std::pair<std::string, std::uint64_t>>& apps) {
  std::vector<std::string> labels;
  labels.reserve(apps.size());
  for (const auto& [name, count] : apps) labels.push_back(name + " (" + std::to_string(count) + ")");
  return labels;
}

std::vector<std::string> stats_lines(const ::tavrin::history::DictationStats& stats) {
  std::vector<std::string> lines;
  lines.push_back(i18n::translate_named(
      "Dictations: {count} · Words: {words} · Words per minute: {wpm}",
      {{"count", std::to_string(stats.dictations)},
       {"words", std::to_string(stats.words)},
       {"wpm", stats.words_per_minute ? std::to_string(*stats.words_per_minute) : std::string("–")}}));
  const auto percent = stats.dictations == 0
                           ? 0U
                           : static_cast<std::uint32_t>(std::llround(static_cast<double>(stats.changed_before_paste) * 100.0 /
                                                                     static_cast<double>(stats.dictations)));
  lines.push_back(i18n::translate_named("Changed before pasting: {percent}% · Daily streak: {days}",
                                        {{"percent", std::to_string(percent)}, {"days", std::to_string(stats.streak_days)}}));
  if (!stats.top_apps.empty()) {
    std::string apps;
    for (const auto& label : top_app_labels(stats.top_apps)) {
      if (!apps.empty()) apps += ", ";
      apps += label;
    }
    lines.push_back(i18n::translate_with("Top apps: {}", apps));
  }
  return lines;
}

std::optional<El> history_empty(const ViewContext& context, const DesktopWindowState& state) {
  if (!state.history.rows.empty()) return std::nullopt;
  const Retention retention = state.edit.history_retention;
  std::string title;
  std::optional<std::string> hint;
  RowIcon icon = kivra_kit::kit::held(&kPaneHistory);
  if (!query_blank(state)) {
    title = history_text("No dictations match.");
    icon = kivra_kit::kit::held(context.theme.icon_search);
  } else if (retention == Retention::off) {
    title = history_text("History is off.");
    hint = history_text("Choose how long to keep dictations to see them here.");
  } else {
    title = history_text("No dictations retained yet.");
    hint = retention == Retention::forever ? history_text("Everything you dictate is kept here.")
                                           : i18n::translate_with("Everything you dictate is kept here for {}.", *period(retention));
  }
  return pieces::empty_state(context, "history-empty", std::move(icon), std::move(title), std::move(hint));
}

El history_detail(const ViewContext& context, const DesktopWindowState& state, std::vector<El>& layers) {
  const auto& kit = context.theme;
  const HistoryEntry* entry = selected_entry(state);
  if (!entry) {
    if (auto empty = history_empty(context, state)) return std::move(*empty);
    return pieces::empty_state(context, "history-detail", kivra_kit::kit::held(&kPaneHistory), history_text("Select a history entry."), std::nullopt);
  }
  const bool copied = state.history.copied == entry->id;
  El title = el::text(kind_title(entry->kind)).key("detail-title").font(kit.text_large_strong).color(kit.text_base).wrap();
  title.role = "heading";
  std::vector<El> meta;
  meta.push_back(el::text_owned(i18n::relative_time(static_cast<std::int64_t>(entry->timestamp_ms)))
                     .key("meta-line")
                     .font(kit.text_caption)
                     .color(kit.text_faint)
                     .truncate());
  std::vector<El> actions;
  actions.push_back(history_icon_button(context, "history-copy", history_text("Copy"), copied ? kit.icon_check_small : kit.icon_copy,
                                        [id = entry->id](DesktopWindowState& s, el::tx::Tx& tx) { copy_entry(s, tx, id); }));
  actions.push_back(history_icon_button(context, "history-delete", history_text("Delete"), &kTrash,
                                        [id = entry->id](DesktopWindowState& s, el::tx::Tx&) { delete_entry(s, id); }));

  // The dictated texts are selected and copied as in a document: a drag from the final text into
  // the raw transcript copies both, one line each.
  El body = el::group().key("detail-body").column().gap(20).pr(12).child(
      el::text(entry->final_text).key("final").font(kit.text_body).color(kit.text_base).wrap().selectable().selection_color(kit.selection()));
  body.selection_root = true;
  if (base::unicode::trim(entry->raw_text) != base::unicode::trim(entry->final_text)) {
    body = std::move(body).child(el::group().key("raw").column().gap(6).child(label(context, "label", history_text("Raw transcript"))).child(
        el::text(entry->raw_text).key("value").font(kit.text_body).color(kit.text_muted).wrap().selectable().selection_color(kit.selection())));
  }
  std::vector<std::pair<std::string, std::string>> facts;
  if (entry->application) facts.emplace_back(history_text("Application"), *entry->application);
  if (entry->processing) {
    std::string text = entry->processing->profile + " · " + std::to_string(entry->processing->latency_ms) + " ms";
    if (entry->processing->fallback) text += " · " + i18n::translate_with("fell back: {}", *entry->processing->fallback);
    facts.emplace_back(history_text("Processing"), std::move(text));
  }
  if (auto model = model_label(entry->model, entry->language); !model.empty()) facts.emplace_back(history_text("Speech model"), model);
  std::string latency = i18n::translate_named("{audio} ms audio · {inference} ms inference",
                                              {{"audio", std::to_string(entry->audio_ms)}, {"inference", std::to_string(entry->inference_ms)}});
  if (entry->total_ms != 0) latency += " · " + i18n::translate_with("{} ms total", std::to_string(entry->total_ms));
  facts.emplace_back(history_text("Latency"), std::move(latency));
  body = std::move(body).child(pieces::facts(context, facts));
  body = std::move(body).child(again_block(context, state, *entry, layers));
  if (!entry->versions.empty()) body = std::move(body).child(versions_block(context, state, *entry));

  return detail_pane(context, "history-detail", std::move(title), std::move(meta), std::move(actions), std::move(body));
}

HistoryPage history_page(const ViewContext& context, const DesktopWindowState& state) {
  const auto& kit = context.theme;
  HistoryPage page{{}, el::group(), {}};
  page.actions = header_actions(context, state, page.layers);
  El pane = el::group().key("history-pane").column().grow(1).min_h(0).gap(12);
  std::vector<El> notices;
  if (state.history_error) {
    notices.push_back(title_detail(context, "history-error", history_text("History could not be loaded."), *state.history_error));
  }
  const auto& stats = state.history.stats;
  if (stats && stats->dictations > 0 && ::tavrin::labs::feature_value(::tavrin::labs::LabsFeature::history_stats, state.edit)) {
    El card = el::group().key("history-stats").column().gap(4).px(12).py(10).radius(kit.radius_lg).bg(kit.surface_raised).child(
        label(context, "label", history_text("Dictation stats")));
    notices.push_back(caption_lines(std::move(card), stats_lines(*stats), context));
  }
  if (!notices.empty()) pane = std::move(pane).child(pieces::notices(std::move(notices)));

  auto empty = history_empty(context, state);
  if (empty && query_blank(state)) {
    page.body = std::move(pane).child(std::move(*empty));
    return page;
  }
  kivra_kit::text_input::TextInput search(state.history.search_edit);
  search.placeholder = history_text("Search history");
  search.icon = kit.icon_search;
  search.width = std::nullopt;
  search.handlers.push_back([](El e) {
    e.input->edit = el::handler_kinds::handler<kivra::edit::TextEdit&(el::handler_kinds::States&)>(
        [](el::handler_kinds::States& states) -> kivra::edit::TextEdit& {
          return states.get<DesktopWindowState>().history.search_edit;
        });
    return std::move(e).on_change(history_action([](DesktopWindowState& s, el::tx::Tx&) {
      s.history.search = std::string(s.history.search_edit.text());
      reload(s);
    }));
  });
  El list = el::group().key("history-list").column().gap(2).label(history_text("Dictation history"));
  const auto& rows = state.history.rows;
  for (std::size_t i = 0; i < rows.size(); ++i) list = std::move(list).child(memo_row(context, state, rows[i], i, rows.size()));
  El column = pieces::list_column(context, std::move(search).build(kit).key("history-search").mb(8), "history-scroll",
                                   std::move(list));
  page.body = std::move(pane).child(
      pieces::detail_card(context, "history-body", std::move(column), history_detail(context, state, page.layers),
                          state.narrow_window()));
  return page;
}

}  // namespace tavrin::kivra_ui::history

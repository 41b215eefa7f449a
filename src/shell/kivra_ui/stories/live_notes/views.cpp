#include "kivra_ui/stories/live_notes/views.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kivra/el/cursor.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/runtime/rebuild/cx.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_motion/looping.hpp"
#include "kivra_ui/stories/live_notes/pipeline.hpp"
#include "kivra_ui/stories/live_notes/story.hpp"
#include "kivra_ui/pieces/rows.hpp"

namespace tavrin::kivra_ui::live_notes::views {
namespace {

namespace el = kivra::el;
using el::El;
using kivra::color::Color;
using kivra_layout::style::ContentAlign;
using kivra_layout::style::ItemAlign;
using States = el::handler_kinds::States;
using Tx = el::handler_kinds::Tx;

constexpr float kWindowRadius = 12;
constexpr float kScreenRadius = 14;
constexpr float kRowRadius = 8;
constexpr float kCapsuleWidth = 340;
constexpr float kPillHeight = 36;
constexpr kivra::cursor::Cursor kPointer{kivra::cursor::CursorKind::Pointer, {}};
constexpr kivra::cursor::Cursor kDrag{kivra::cursor::CursorKind::Grab, {}};

// The prototype's theme roles, from the kit of the current appearance.
struct Tokens {
  Color window, screen, call_window, button, button_hover, button_pressed, strong_line, hairline, icon, live, primary,
      secondary, tertiary, positive, to_do, question;
};
Tokens tokens(const kivra_kit::kit::Kit& k) {
  return {k.bg_base,       k.bg_layer_2,      k.surface_raised, k.bg_button_neutral,
          k.overlay_hover, k.overlay_pressed, k.border_strong,  k.border_muted,
          k.icon_base,     k.danger.fg,       k.text_base,      k.text_muted,
          k.text_faint,    k.success.fg,      k.warning.fg,     k.info.fg};
}

// A note's card opens it, or closes it when it is the one shown; the tour stops either way.
void toggle_note_press(LiveNotesState& s, Tx& tx, std::size_t note) {
  tour_off(s);
  if (s.shown_note == note) {
    s.shown_note.reset();
  } else {
    s.shown_note = note;
  }
  tx.changed = true;
}

el::handler_kinds::Action on_state(std::function<void(LiveNotesState&, Tx&)> change) {
  return kivra::states::wrap<LiveNotesState>([change = std::move(change)](LiveNotesState& s, Tx& tx) {
    change(s, tx);
    tx.changed = true;
  });
}

El shadowed(El e, const kivra_kit::kit::Kit& theme) {
  for (const auto& layer : theme.drawn(theme.shadow_floating)) e = std::move(e).box_shadow(layer);
  return e;
}

El justify_end(El e) {
  e.style.set_justify_content(ContentAlign::End);
  return e;
}
El items_end(El e) {
  e.style.set_align_items(ItemAlign::End);
  return e;
}

float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0F; }

El round_button(const Look& look, std::string key, std::string label, El content, el::handler_kinds::Action click) {
  const Tokens t = tokens(look.theme);
  return el::group()
      .key(std::move(key))
      .role_text("button")
      .label(std::move(label))
      .size(22, 22)
      .radius(11)
      .items_center()
      .justify_center()
      .bg(t.button)
      .hover_bg(t.button_hover)
      .press_bg(t.button_pressed)
      .cursor(kPointer)
      .on_click(std::move(click))
      .child(std::move(content));
}

El controls(const LiveNotesState& state, const Look& look, El pill) {
  const Tokens t = tokens(look.theme);
  if (!state.chapters.empty()) {
    const bool down = state.notes_open == state.at_bottom;
    El chevron = el::icon(14, kivra_kit::kit::held(down ? look.theme.icon_chevron_down : look.theme.icon_chevron_up))
                     .key("chevron")
                     .color(t.icon);
    pill = std::move(pill).child(round_button(look, "hide", state.notes_open ? "Hide notes" : "Show notes",
                                              std::move(chevron), on_state([](LiveNotesState& s, Tx&) {
                                                tour_off(s);
                                                s.notes_open = !s.notes_open;
                                              })));
  }
  if (state.phase == 0) {
    El square = el::group().key("square").size(8, 8).radius(2).bg(t.live);
    pill = std::move(pill).child(
        round_button(look, "stop", "Stop", std::move(square), on_state([](LiveNotesState& s, Tx&) {
                       tour_off(s);
                       pipeline::stop(s);
                     })));
  }
  return pill;
}

El pill(const LiveNotesState& state, const Look& look, std::optional<Box> screen, std::optional<Box> capsule_box) {
  const Tokens t = tokens(look.theme);
  const bool hovered_form = state.capsule_hovered && (state.phase == 0 || state.phase == 3);
  const Color dot = state.phase == 0 ? t.live : state.phase == 3 ? t.positive : t.secondary;
  const std::string title = pill_title(state);
  El p = el::group()
             .key("pill")
             .row()
             .h(kPillHeight)
             .max_w(kCapsuleWidth)
             .gap(8)
             .pl(14)
             .pr(hovered_form ? 7 : 14)
             .items_center()
             .radius(999)
             .bg(t.window)
             .border(t.strong_line, look.pixel)
             .cursor(kDrag)
             .on_hover_change(std::make_shared<const std::function<void(States&, bool, Tx&)>>(
                 [](States& states, bool inside, Tx& tx) {
                   states.get<LiveNotesState>().capsule_hovered = inside;
                   tx.changed = true;
                 }))
             .on_drag(std::make_shared<const std::function<void(States&, el::Drag&, Tx&)>>(
                 [screen, capsule_box](States& states, el::Drag& d, Tx& tx) {
                   auto& s = states.get<LiveNotesState>();
                   tx.changed = true;
                   if (d.phase == el::Drag::Down) {
                     tour_off(s);
                     return;
                   }
                   if (d.phase == el::Drag::Move) {
                     s.drag_offset = {d.dx, d.dy};
                     return;
                   }
                   // The drop places the capsule by the boxes of the frame before it.
                   if (!d.cancelled() && screen && capsule_box) drop_capsule(s, *screen, *capsule_box);
                   s.drag_offset = {0.0F, 0.0F};
                 }));
  p = shadowed(std::move(p), look.theme);
  // Pulsing while the call runs and while the notes are finished; steady once done.
  El dot_el = status_dot(dot);
  if (state.phase != 3) {
    dot_el = std::move(dot_el).looping(kivra_motion::looping::LoopSpec{kivra_motion::looping::Pulse{1.0F, 0.45F}, 2.0});
  }
  p = std::move(p)
          .child(std::move(dot_el))
          .child(el::text_owned(title)
                     .key("title:" + title)
                     .shrink()
                     .min_w(0)
                     .truncate()
                     .font(look.theme.text_body_strong)
                     .color(t.primary));
  if (state.flash) {
    p = std::move(p).child(
        el::text_owned(state.flash->text).key("flash").font(look.theme.text_label).color(t.positive));
    if (hovered_form) p = controls(state, look, std::move(p));
  } else if (hovered_form) {
    if (state.copied_once)
      p = std::move(p).child(capsule_button(look, "copy-new", "Copy new", copy::CopyKind::new_, 0));
    p = std::move(p).child(capsule_button(look, "copy-all", "Copy all", copy::CopyKind::all, 0));
    p = controls(state, look, std::move(p));
  } else if (state.phase == 0) {
    p = std::move(p).child(
        el::text_owned(pipeline::time_label(state.clock)).key("clock").font(look.theme.text_caption).color(t.tertiary));
  }
  return p;
}

El summary_card(const LiveNotesState& state, const Look& look) {
  const Tokens t = tokens(look.theme);
  El card =
      el::group()
          .key("summary")
          .column()
          .w_full()
          .gap(6)
          .px(14)
          .py(10)
          .radius(kWindowRadius)
          .bg(t.window)
          .border(t.hairline, look.pixel)
          .child(el::text(script::canned_call().summary).key("text").font(look.theme.text_body).color(t.primary).wrap())
          .child(el::text_owned(summary_counts(state)).key("counts").font(look.theme.text_caption).color(t.tertiary));
  return shadowed(std::move(card), look.theme);
}

El chapter_list(const LiveNotesState& state, const Look& look) {
  const Tokens t = tokens(look.theme);
  const auto& script = script::canned_call();
  const auto open = open_chapter(state);
  El list = el::group()
                .key("chapters")
                .column()
                .w_full()
                .gap(2)
                .padding(4)
                .radius(kWindowRadius)
                .bg(t.window)
                .border(t.hairline, look.pixel);
  for (std::size_t k = 0; k < state.chapters.size(); ++k) {
    const bool last = k + 1 == state.chapters.size();
    const bool is_open = open == k;
    El title = el::group().key("title").row().grow(1).min_w(0).h(30).gap(8).items_center().cursor(kPointer).on_click(
        on_state([k](LiveNotesState& s, Tx&) { click_chapter(s, k); }));
    if (state.phase == 0 && last) title = std::move(title).child(status_dot(t.live));
    title = std::move(title).child(el::text(script.topics[state.chapters[k].topic].title)
                                       .key("name")
                                       .shrink()
                                       .min_w(0)
                                       .truncate()
                                       .font(is_open ? look.theme.text_body_strong : look.theme.text_body)
                                       .color(is_open ? t.primary : t.secondary));
    El row = el::group()
                 .key("row")
                 .row()
                 .w_full()
                 .pl(8)
                 .pr(4)
                 .gap(8)
                 .items_center()
                 .radius(kRowRadius)
                 .hover_bg(t.button_hover)
                 .on_hover_change(std::make_shared<const std::function<void(States&, bool, Tx&)>>(
                     [k](States& states, bool inside, Tx& tx) {
                       auto& s = states.get<LiveNotesState>();
                       if (inside) {
                         s.hovered_chapter = k;
                       } else if (s.hovered_chapter == k) {
                         s.hovered_chapter.reset();
                       }
                       tx.changed = true;
                     }))
                 .child(std::move(title));
    if (state.hovered_chapter == k) {
      El actions = el::group().key("actions").row().gap(2).child(
          capsule_button(look, "copy", "Copy", copy::CopyKind::one_chapter, k));
      if (!last)
        actions = std::move(actions).child(capsule_button(look, "from", "From here", copy::CopyKind::from_chapter, k));
      row = std::move(row).child(std::move(actions));
    } else {
      row = std::move(row).child(
          el::group().key("time").child(el::text_owned(pipeline::time_label(state.chapters[k].start))
                                            .key("start")
                                            .font(look.theme.text_caption)
                                            .color(t.tertiary)));
    }
    El chapter = el::group().key("chapter" + std::to_string(k)).column().w_full().child(std::move(row));
    if (is_open) {
      const std::optional<std::uint64_t> next =
          last ? std::nullopt : std::optional<std::uint64_t>(state.chapters[k + 1].start);
      El cards = el::group().key("notes").column().w_full().pb(4);
      for (const std::size_t note : notes::notes_in_chapter(script, state.heard_notes, state.chapters[k].start, next)) {
        El card = note_card(look, notes::NoteView(script, note), state.shown_note == note)
                      .key("note" + std::to_string(note))
                      .on_click(kivra::states::wrap<LiveNotesState>(toggle_note_press, note));
        cards = std::move(cards).child(std::move(card));
      }
      chapter = std::move(chapter).child(std::move(cards));
    }
    list = std::move(list).child(std::move(chapter));
  }
  return shadowed(std::move(list), look.theme);
}

}  // namespace

std::string state_line(const LiveNotesState& state) {
  switch (state.phase) {
    case 0:
      if (state.playing) return "Playing at " + std::to_string(state.speed()) + "×";
      return state.clock == 0 ? "Press R to play" : "Paused";
    case 1:
      return "Stopped: transcribing";
    case 2:
      return "Stopped: writing the title and summary";
    default:
      return "Done";
  }
}

std::string pill_title(const LiveNotesState& state) {
  if (state.phase == 1 || state.phase == 2) return "Finishing notes…";
  if (state.phase == 3) return std::string(script::MEETING_TITLE);
  const auto& script = script::canned_call();
  if (!state.chapters.empty()) return std::string(script.topics[state.chapters.back().topic].title);
  return std::string(state.pass_count > 0 ? script::MEETING_TITLE : script.app);
}

std::optional<std::size_t> open_chapter(const LiveNotesState& state) {
  if (state.chosen_chapter) return state.chosen_chapter;
  if (state.phase == 0 && !state.chapters.empty()) return state.chapters.size() - 1;
  return std::nullopt;
}

std::string summary_counts(const LiveNotesState& state) {
  struct Kind {
    script::NoteKind kind;
    std::string_view one, many;
  };
  static constexpr Kind kKinds[] = {{script::NoteKind::decision, "decision", "decisions"},
                                    {script::NoteKind::to_do, "to-do", "to-dos"},
                                    {script::NoteKind::question, "question", "questions"}};
  const auto& script = script::canned_call();
  std::string line;
  for (const Kind& kind : kKinds) {
    const auto n = std::ranges::count_if(state.heard_notes,
                                         [&](std::size_t note) { return script.notes[note].kind == kind.kind; });
    if (n == 0) continue;
    if (!line.empty()) line += " · ";
    line += std::to_string(n) + " " + std::string(n == 1 ? kind.one : kind.many);
  }
  return line;
}

void drop_capsule(LiveNotesState& state, const Box& screen, const Box& capsule) {
  const float x = capsule.x0 + (capsule.x1 - capsule.x0) / 2 + finite_or_zero(state.drag_offset.first);
  const float y = capsule.y0 + kPillHeight / 2 + finite_or_zero(state.drag_offset.second);
  state.at_right = x > (screen.x0 + screen.x1) / 2;
  state.at_bottom = y > (screen.y0 + screen.y1) / 2;
  state.drag_offset = {0.0F, 0.0F};
}

void click_chapter(LiveNotesState& state, std::size_t chapter) {
  tour_off(state);
  state.shown_note.reset();
  if (state.chosen_chapter) {
    state.chosen_chapter = state.chosen_chapter == chapter ? std::nullopt : std::optional(chapter);
  } else if (!(state.phase == 0 && chapter + 1 == state.chapters.size())) {
    state.chosen_chapter = chapter;
  }
}

El capsule_button(const Look& look, std::string key, std::string label, copy::CopyKind kind, std::size_t chapter) {
  const Tokens t = tokens(look.theme);
  return el::group()
      .key(std::move(key))
      .role_text("button")
      .label(label)
      .h(22)
      .px(8)
      .items_center()
      .justify_center()
      .radius(11)
      .bg(t.button)
      .hover_bg(t.button_hover)
      .press_bg(t.button_pressed)
      .cursor(kPointer)
      .on_click(on_state([kind, chapter](LiveNotesState& s, Tx& tx) {
        tour_off(s);
        copy::copy_chapter(s, kind, chapter, tx);
      }))
      .child(el::text_owned(std::move(label)).key("label").font(look.theme.text_label).color(t.primary));
}

El note_card(const Look& look, const notes::NoteView& note, bool shown) {
  const Tokens t = tokens(look.theme);
  Color dot = t.tertiary;
  if (note.kind == script::NoteKind::decision) dot = t.positive;
  if (note.kind == script::NoteKind::to_do) dot = t.to_do;
  if (note.kind == script::NoteKind::question) dot = t.question;
  El words = el::group().key("words").column().grow(1).min_w(0).gap(1).child(
      el::text_owned(note.text).key("text").font(look.theme.text_body).color(t.primary).wrap());
  if (note.owner)
    words = std::move(words).child(
        el::text_owned(*note.owner).key("owner").font(look.theme.text_caption).color(t.tertiary));
  El line = el::group()
                .key("line")
                .row()
                .gap(6)
                .child(el::group().key("mark").size(14, 20).items_center().justify_center().child(
                    el::group().key("dot").size(6, 6).radius(3).bg(dot)))
                .child(std::move(words));
  line.style.set_align_items(ItemAlign::Start);
  El card = el::group()
                .key("card")
                .role_text("button")
                .label(note.text)
                .column()
                .w_full()
                .gap(8)
                .pl(8)
                .pr(10)
                .py(5)
                .radius(kRowRadius)
                .hover_bg(t.button_hover)
                .press_bg(t.button_pressed)
                .cursor(kPointer)
                .child(std::move(line));
  if (shown) {
    El lines = el::group().key("lines").column().grow(1).min_w(0).gap(6);
    for (std::size_t i = 0; i < note.lines.size(); ++i) {
      const auto& l = note.lines[i];
      lines = std::move(lines).child(
          el::group()
              .key("line" + std::to_string(i))
              .column()
              .child(el::text_owned((l.microphone ? "You · " : "Them · ") + pipeline::time_label(l.start))
                         .key("speaker")
                         .font(look.theme.text_label)
                         .color(t.tertiary))
              .child(el::text_owned(l.text).key("text").font(look.theme.text_caption).color(t.secondary).wrap()));
    }
    El excerpt = el::group()
                     .key("excerpt")
                     .row()
                     .ml(20)
                     .gap(10)
                     .child(el::group().key("rule").w(2).radius(1).bg(t.strong_line))
                     .child(std::move(lines));
    excerpt.style.set_align_items(ItemAlign::Stretch);
    card = std::move(card).child(std::move(excerpt));
  }
  return card;
}

El capsule(const LiveNotesState& state, const Look& look, std::optional<Box> screen, std::optional<Box> capsule_box) {
  std::vector<El> parts;
  if (state.phase == 3) parts.push_back(summary_card(state, look));
  if (state.notes_open && !state.chapters.empty()) parts.push_back(chapter_list(state, look));
  El pill_el = pill(state, look, screen, capsule_box);
  El column = el::group().key("capsule").column().w(kCapsuleWidth).gap(6);
  if (state.at_right) column = items_end(std::move(column));
  if (state.at_bottom) {
    std::ranges::reverse(parts);
    for (auto& part : parts) column = std::move(column).child(std::move(part));
    column = std::move(column).child(std::move(pill_el));
  } else {
    column = std::move(column).child(std::move(pill_el));
    for (auto& part : parts) column = std::move(column).child(std::move(part));
  }
  return std::move(column).offset(finite_or_zero(state.drag_offset.first), finite_or_zero(state.drag_offset.second));
}

El stage(const LiveNotesState& state, const Look& look) {
  const Tokens t = tokens(look.theme);
  std::optional<Box> screen_box;
  std::optional<Box> capsule_box;
  if (auto* cx = kivra::runtime::cx::current()) {
    screen_box = cx->read_layout("screen");
    capsule_box = cx->read_layout("capsule");
  }
  El titlebar = el::group().key("titlebar").row().h(28).px(12).gap(6).items_center();
  for (const char* dot : {"close", "min", "zoom"}) {
    titlebar = std::move(titlebar).child(el::group().key(dot).size(8, 8).radius(4).bg(t.strong_line));
  }
  El content = el::group().key("content").column().padding(20).gap(12);
  const std::pair<const char*, float> bars[] = {{"bar1", 180}, {"bar2", 320}, {"bar3", 260}, {"bar4", 120}};
  for (const auto& [key, width] : bars) {
    content = std::move(content).child(el::group().key(key).size(width, 8).radius(4).bg(t.hairline));
  }
  El window = el::group()
                  .key("window")
                  .pin()
                  .inset(96, 84, 96, 72)
                  .column()
                  .radius(kWindowRadius)
                  .bg(t.call_window)
                  .border(t.hairline, look.pixel)
                  .child(std::move(titlebar))
                  .child(std::move(content));
  El lane = el::group().key("lane").row().w_full().child(capsule(state, look, screen_box, capsule_box));
  if (state.at_right) lane = justify_end(std::move(lane));
  El screen = el::group()
                  .key("screen")
                  .column()
                  .w_full()
                  .grow(1)
                  .min_h(0)
                  .padding(16)
                  .radius(kScreenRadius)
                  .bg(t.screen)
                  .border(t.hairline, look.pixel)
                  .clip_rounded(kScreenRadius)
                  .child(std::move(window))
                  .child(std::move(lane));
  if (state.at_bottom) screen = justify_end(std::move(screen));
  return el::group().key("live-notes").column().w_full().h_full().bg(t.window).padding(12).child(std::move(screen));
}

El side_panel(const LiveNotesState& state, const Look& look) {
  const Tokens t = tokens(look.theme);
  const auto& script = script::canned_call();
  const std::string clock =
      pipeline::time_label(state.clock) + " / " + pipeline::time_label(pipeline::script_end(script));
  auto small = [&](El e) {
    kivra_kit::kit::Font font = look.theme.text_caption;
    font.size = 12;
    font.weight = 440;
    font.line_height = 16;
    return std::move(e).font(font).color(t.tertiary).wrap();
  };
  El log = el::group().key("log").column().gap(4);
  const std::size_t shown = std::min<std::size_t>(state.log.size(), 8);
  for (std::size_t i = 0; i < shown; ++i) {
    const std::size_t at = state.log.size() - 1 - i;
    log = std::move(log).child(el::text_owned(state.log[at])
                                   .key("entry" + std::to_string(at))
                                   .font(look.theme.text_caption)
                                   .color(t.secondary)
                                   .wrap());
  }
  return el::group()
      .key("live-notes-side")
      .column()
      .w(240)
      .gap(12)
      .child(el::text_owned(clock).key("clock").font(look.theme.text_body_strong).color(t.primary))
      .child(el::text_owned(state_line(state)).key("state").font(look.theme.text_label).color(t.secondary))
      .child(small(el::text(state.notes_open
                                ? "The chapters so far float under the capsule, the current one open to its notes."
                                : "The notes are hidden; the capsule's chevron brings them back.")
                       .key("what")))
      .child(
          small(el::text("Hover the capsule to copy the transcript (Copy new shows after a first copy), or a chapter "
                         "to copy it or everything from it on. Drag the capsule to any corner.")
                    .key("how")))
      .child(el::group().key("rule").w_full().h(look.pixel).bg(t.hairline))
      .child(el::text("Passes, newest first").key("log-label").font(look.theme.text_label).color(t.secondary))
      .child(std::move(log));
}

}  // namespace tavrin::kivra_ui::live_notes::views

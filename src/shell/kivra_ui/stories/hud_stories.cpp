#include "kivra_ui/stories/hud_stories.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

#include "kivra/el/cursor.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/el/states.hpp"
#include "kivra_kit/actions.hpp"
#include "kivra_kit/kit.hpp"
#include "kivra_kit/toggles.hpp"
#include "kivra_ui/hud_lab/lab.hpp"

namespace tavrin::kivra_ui::hud_stories {

namespace {

namespace el = kivra::el;
using el::El;
namespace dot_scope = kivra_hud::dot_scope;
using Kind = kivra_hud::HudUpdate::Kind;

constexpr kivra::cursor::Cursor kStoryPointer{kivra::cursor::CursorKind::Pointer, {}};
constexpr std::uint64_t kCanned = 1;  // the dictation id that stands for the canned dictation
// A placement demo's beats: the recording, the processing, then the outcome until the hide.
constexpr double kRecordingFor = 3.2;
constexpr double kProcessingFor = 3.6;
constexpr double kOutcomeFor = 1.6;

struct Published {
  std::mutex mutex;
  std::optional<kivra_hud::HudSender> hud;
  std::function<void()> wake;
};
Published& published() {
  static Published p;
  return p;
}

void send_hud(const kivra_hud::HudUpdate& update) {
  std::optional<kivra_hud::HudSender> hud;
  std::function<void()> wake;
  {
    std::lock_guard lock(published().mutex);
    hud = published().hud;
    wake = published().wake;
  }
  // A send on a channel whose receiver is gone is ignored and wakes nothing.
  if (!hud || !hud->send(update)) return;
  if (wake) wake();
}

void send(Kind kind) { send_hud(kivra_hud::HudUpdate{kind}); }

void replace_and_send(const dot_scope::Tuning& tuning) {
  dot_scope::replace_current(tuning);
  send_hud(kivra_hud::HudUpdate::with_tuning(tuning));
}

// The current tuning with the story's overrides, which also become the current tuning.
void push_tuning(HudStory& story) {
  auto tuning = dot_scope::load();
  if (!story.before) story.before = tuning;
  if (story.pretend != 2) {
    tuning.placement = static_cast<dot_scope::Placement>(story.placement);
    tuning.pretend_notch = story.pretend == 1;
  }
  if (story.look != 255) tuning.processing = static_cast<dot_scope::ProcessingStyle>(story.look);
  replace_and_send(tuning);
}

void recording_beat(HudStory& story) {
  send(Kind::reset);
  push_tuning(story);
  send(Kind::recording_started);
  send(Kind::simulate_voice);
  story.status = "Recording a canned voice";
}

void processing_beat(HudStory& story) {
  send_hud(kivra_hud::HudUpdate::job(Kind::job_queued, kCanned));
  send_hud(kivra_hud::HudUpdate::job(Kind::job_transcribing, kCanned));
  story.status = "Processing";
}

// After the recording beat of a placement demo: the outcome's beat.
Step after_recording(std::uint64_t run) {
  return [run](HudStory& story, Play& play) {
    if (story.generation != run) return;
    if (story.outcome == 1) {
      send(Kind::recording_cancelled);
      story.status = "Cancelled";
      play.after(kOutcomeFor, hide_step(run));
      return;
    }
    processing_beat(story);
    play.after(kProcessingFor, story.outcome == 2 ? failed_after_processing(run) : done_after_processing(run));
  };
}

Step outcome_step(std::uint64_t run, Kind kind, std::string_view status) {
  return [run, kind, status](HudStory& story, Play& play) {
    if (story.generation != run) return;
    send_hud(kivra_hud::HudUpdate::job(kind, kCanned));
    story.status = status;
    play.after(kOutcomeFor, hide_step(run));
  };
}

std::vector<StoryVariant> look_and_outcome_variants() {
  static constexpr struct {
    const char* id;
    std::uint8_t look;
    std::uint8_t outcome;
  } kVariants[] = {{"flow-done", 1, 0},   {"pulse-done", 2, 0},   {"sweep-done", 0, 0},
                   {"flow-cancel", 1, 1}, {"pulse-cancel", 2, 1}, {"sweep-cancel", 0, 1},
                   {"flow-fail", 1, 2},   {"pulse-fail", 2, 2},   {"sweep-fail", 0, 2}};
  std::vector<StoryVariant> out;
  for (const auto& v : kVariants) {
    out.push_back({v.id, [look = v.look, outcome = v.outcome](HudStory& s) {
                     s.look = look;
                     s.outcome = outcome;
                   }});
  }
  return out;
}

std::vector<StoryVariant> placement_variants() {
  static constexpr struct {
    const char* id;
    std::uint8_t placement;
    std::uint8_t pretend;
  } kVariants[] = {{"hud-lab", 0, 2}, {"notch", 2, 0}, {"pretend-notch", 2, 1}, {"menu-bar", 1, 0}, {"below", 0, 0}};
  std::vector<StoryVariant> out;
  for (const auto& v : kVariants) {
    out.push_back({v.id, [placement = v.placement, pretend = v.pretend](HudStory& s) {
                     // "hud-lab" sets no placement: the current tuning decides.
                     if (pretend != 2) s.placement = placement;
                     s.pretend = pretend;
                   }});
  }
  return out;
}

// The side panel's handlers reach the story's state through the state handlers.
el::handler_kinds::Action on_story(std::function<void(HudStory&, el::tx::Tx&)> press) {
  return kivra::states::wrap<HudStory>([press = std::move(press)](HudStory& story, el::tx::Tx& tx) {
    press(story, tx);
    tx.changed = true;
  });
}

// Every side-panel change but Copy and Save: the copied flag and the save error cleared, the
// changed tuning made current and sent to the HUD.
void change_tuning(HudStory& story, const std::function<void(dot_scope::Tuning&)>& change) {
  story.copied = false;
  story.save_error.reset();
  auto tuning = dot_scope::load();
  change(tuning);
  replace_and_send(tuning);
}

El story_button(const kivra_kit::kit::Kit& theme, std::string key, std::string label,
                std::function<void(HudStory&, el::tx::Tx&)> press) {
  kivra_kit::actions::Button button;
  button.label = std::move(label);
  button.on_press = {on_story(std::move(press))};
  return std::move(std::move(button).build(theme).key(std::move(key))).cursor(kStoryPointer);
}

El story_segments(const kivra_kit::kit::Kit& theme, std::string key, std::vector<std::string> options,
                  std::size_t selected, void (*choose)(HudStory&, std::uint8_t)) {
  kivra_kit::segmented::SegmentedControl control;
  control.segments = std::move(options);
  control.selected = selected;
  control.on_select = [choose](std::size_t i) -> kivra_kit::segmented::SegmentedControl::Decorator {
    return [choose, i](El segment) {
      return std::move(segment).cursor(kStoryPointer).on_press(on_story([choose, i](HudStory& s, el::tx::Tx&) {
        choose(s, static_cast<std::uint8_t>(i));
      }));
    };
  };
  return std::move(control).build(theme).key(std::move(key)).w(240);
}

El story_switch(const kivra_kit::kit::Kit& theme, std::string key, std::string label, bool on,
                void (*toggle)(HudStory&)) {
  kivra_kit::switch_::Switch control;
  control.on = on;
  control.hide_label = true;
  control.label = label;
  control.on_change = {on_story([toggle](HudStory& s, el::tx::Tx&) { toggle(s); })};
  return el::group()
      .key(std::move(key))
      .row()
      .items_center()
      .w(240)
      .h(26)
      .child(el::text_owned(std::move(label)).key("label").font(theme.text_body).color(theme.text_base).grow(1))
      .child(std::move(control).build(theme).key("switch"));
}

void choose_look(HudStory& story, std::uint8_t look) {
  story.look = look;
  change_tuning(story, [look](dot_scope::Tuning& t) { t.processing = static_cast<dot_scope::ProcessingStyle>(look); });
}

void choose_placement(HudStory& story, std::uint8_t placement) {
  story.placement = placement;
  // The story keeps this placement, and the pretend notch as it is now, when it plays again.
  story.pretend = dot_scope::load().pretend_notch ? 1 : 0;
  change_tuning(story, [placement](dot_scope::Tuning& t) { t.placement = static_cast<dot_scope::Placement>(placement); });
}

void toggle_pretend(HudStory& story) {
  const bool on = !dot_scope::load().pretend_notch;
  if (story.pretend != 2) story.pretend = on ? 1 : 0;
  change_tuning(story, [on](dot_scope::Tuning& t) { t.pretend_notch = on; });
}

void toggle_auto(HudStory& story) {
  change_tuning(story, [](dot_scope::Tuning& t) { t.auto_level = !t.auto_level; });
}

}  // namespace

std::function<HudStory()> entry_step(StepValue value) {
  return [value] {
    HudStory state;
    state.step = value;
    state.kind = 0;
    return state;
  };
}

HudStory live_step() {
  HudStory state;
  state.kind = 2;
  return state;
}

HudStory replay_step() {
  HudStory state;
  state.kind = 1;
  return state;
}

void publish_hud(std::optional<kivra_hud::HudSender> hud, std::function<void()> wake) {
  std::lock_guard lock(published().mutex);
  published().hud = std::move(hud);
  published().wake = std::move(wake);
}

void play(HudStory& story, Play& p) {
  const std::uint64_t run = ++story.generation;
  switch (story.kind) {
    case 0:
      recording_beat(story);
      p.after(kRecordingFor, after_recording(run));
      break;
    case 1:
      recording_beat(story);
      processing_beat(story);
      p.after(12, done_after_processing(run));
      break;
    default:
      send(Kind::reset);
      push_tuning(story);
      story.status = "Waiting for your dictation shortcut";
      break;
  }
}

void next_look(HudStory& story, Play& p) {
  const auto effective = story.look == 255 ? static_cast<std::uint8_t>(dot_scope::load().processing) : story.look;
  story.look = static_cast<std::uint8_t>((effective + 1) % 3);
  if (story.kind != 2) play(story, p);
}

void flip_auto_level(HudStory& story, Play& p) {
  auto tuning = dot_scope::load();
  tuning.auto_level = !tuning.auto_level;
  replace_and_send(tuning);
  if (story.kind != 2) play(story, p);
}

void stop(HudStory& story, Play&) {
  ++story.generation;
  story.status = "Nothing";
  send(Kind::reset);
}

void leave(HudStory& story) {
  ++story.generation;
  // The app's HUD keeps no placement, notch or look a story put in.
  if (story.before) replace_and_send(*std::exchange(story.before, std::nullopt));
  if (story.status == "Nothing yet" || story.status == "Nothing" || story.status == "Hidden") return;
  story.status = "Nothing";
  send(Kind::reset);
}

Step done_after_processing(std::uint64_t run) { return outcome_step(run, Kind::job_finished, "Done"); }
Step failed_after_processing(std::uint64_t run) { return outcome_step(run, Kind::job_failed, "Failed"); }

std::vector<TimedUpdate> demo_updates(std::uint8_t outcome) {
  std::vector<TimedUpdate> out{{0, kivra_hud::HudUpdate{Kind::reset}},
                               {0, kivra_hud::HudUpdate{Kind::recording_started}},
                               {0, kivra_hud::HudUpdate{Kind::simulate_voice}}};
  double at = kRecordingFor;
  if (outcome == 1) {
    out.push_back({at, kivra_hud::HudUpdate{Kind::recording_cancelled}});
  } else {
    out.push_back({at, kivra_hud::HudUpdate::job(Kind::job_queued, kCanned)});
    out.push_back({at, kivra_hud::HudUpdate::job(Kind::job_transcribing, kCanned)});
    at += kProcessingFor;
    out.push_back({at, kivra_hud::HudUpdate::job(outcome == 2 ? Kind::job_failed : Kind::job_finished, kCanned)});
  }
  out.push_back({at + kOutcomeFor, kivra_hud::HudUpdate{Kind::reset}});
  return out;
}

Step hide_step(std::uint64_t run) {
  return [run](HudStory& story, Play&) {
    if (story.generation != run) return;
    send(Kind::reset);
    story.status = "Hidden";
  };
}

std::vector<Story> story_key_help(std::vector<Story> stories) {
  static constexpr struct {
    const char* path;
    std::uint8_t kind;
    std::uint8_t placement;
    std::uint8_t pretend;
  } kStories[] = {{"Prototypes/HUD/Notch", 0, 2, 0},
                  {"Prototypes/HUD/Pretend notch", 0, 2, 1},
                  {"Prototypes/HUD/Menu bar", 0, 1, 0},
                  {"Prototypes/HUD/Below the menu bar", 0, 0, 0},
                  {"Prototypes/HUD/Processing", 1, 0, 2},
                  {"Prototypes/HUD/Your voice", 2, 0, 2}};
  const std::vector<StoryKey> keys{{'r', "Play", play},
                                   {'p', "Next processing look", next_look},
                                   {'a', "Auto level on or off", flip_auto_level},
                                   {'s', "Stop", stop}};
  for (const auto& s : kStories) {
    Story story;
    story.path = s.path;
    if (s.kind == 2) {
      story.make = live_step;
    } else if (s.kind == 1) {
      story.make = replay_step;
    } else {
      story.make = [make = entry_step({s.placement, s.pretend})] {
        HudStory state = make();
        state.placement = state.step->kind;
        state.pretend = state.step->payload.value_or(2);
        return state;
      };
    }
    story.description = description;
    story.side_panel = side_panel;
    story.keys = keys;
    story.play = 'r';
    story.variants = s.kind == 0 ? look_and_outcome_variants() : placement_variants();
    stories.push_back(std::move(story));
  }
  return stories;
}

El description(const HudStory& story, const kivra_kit::kit::Kit& theme) {
  const auto tuning = dot_scope::load();
  static constexpr std::string_view kLooks[] = {"Sweep", "Flow", "Pulse"};
  static constexpr std::string_view kOutcomes[] = {"done", "cancel", "fail"};
  std::string line(hud_lab::placement_label(tuning.placement));
  if (tuning.pretend_notch) line += " (pretend)";
  line += " · ";
  line += kLooks[static_cast<std::size_t>(tuning.processing) % 3];
  line += " · ";
  line += kOutcomes[story.outcome % 3];
  line += " · auto level ";
  line += tuning.auto_level ? "on" : "off";
  const char* how = story.kind == 2 ? "Hold your dictation shortcut and talk: the HUD meters your microphone with this "
                                      "tuning, and the words paste where you are, as always."
                                    : "The HUD draws in its own window at the top of the screen with the pointer, not "
                                      "here. R plays this again.";
  return el::group()
      .key("hud-story")
      .column()
      .w(420)
      .gap(10)
      .padding(24)
      .child(el::text_owned(std::string(story.status)).key("showing").font(theme.text_body).color(theme.text_base))
      .child(el::text_owned(std::move(line)).key("tuning").font(theme.text_small).color(theme.text_muted))
      .child(el::text(how).key("how").font(theme.text_small).color(theme.text_muted).wrap());
}

El side_panel(const HudStory& story, const kivra_kit::kit::Kit& theme) {
  const auto tuning = dot_scope::load();
  El actions = el::group()
                   .key("dot-scope-actions")
                   .row()
                   .gap(6)
                   .child(story_button(theme, "dot-scope-reset", "Reset",
                                       [](HudStory& s, el::tx::Tx&) {
                                         s.look = 255;
                                         change_tuning(s, [&s](dot_scope::Tuning& t) {
                                           t = dot_scope::Tuning{};
                                           if (s.pretend != 2) {
                                             t.placement = static_cast<dot_scope::Placement>(s.placement);
                                             t.pretend_notch = s.pretend == 1;
                                           }
                                         });
                                       }))
                   .child(story_button(theme, "dot-scope-copy", story.copied ? "Copied" : "Copy",
                                       [](HudStory& s, el::tx::Tx& tx) {
                                         tx.copy_text(dot_scope::to_json(dot_scope::load()));
                                         s.copied = true;
                                       }))
                   .child(story_button(theme, "dot-scope-save", story.saved ? "Saved" : "Save",
                                       [](HudStory& s, el::tx::Tx&) {
                                         if (auto saved = dot_scope::save(dot_scope::load()); saved) {
                                           s.saved = true;
                                           s.save_error.reset();
                                         } else {
                                           s.saved = false;
                                           s.save_error = saved.error().alternate();
                                         }
                                       }));
  El column = el::group().key("hud-story-side").column().w(240).gap(12).child(std::move(actions));
  if (story.save_error) {
    column = std::move(column).child(
        el::text_owned(*story.save_error).key("dot-scope-save-error").w(240).font(theme.text_small).color(theme.danger.fg).wrap());
  }
  El choices = el::group()
                   .key("dot-scope-choices")
                   .column()
                   .w(240)
                   .gap(8)
                   .child(story_segments(theme, "dot-processing", {"Sweep", "Flow", "Pulse"},
                                         static_cast<std::size_t>(tuning.processing), choose_look))
                   .child(story_segments(theme, "dot-placement", {"Below", "Menu", "Notch"},
                                         static_cast<std::size_t>(tuning.placement), choose_placement))
                   .child(story_switch(theme, "dot-pretend-notch", "Pretend notch", tuning.pretend_notch, toggle_pretend))
                   .child(story_switch(theme, "dot-auto-level", "Auto level", tuning.auto_level, toggle_auto));
  column = std::move(column).child(std::move(choices)).child(
      hud_lab::slider_groups(theme, tuning, 240, 12, [](const dot_scope::TuningParam& row) {
        return el::handler_kinds::DragMove(
            std::make_shared<const std::function<void(el::handler_kinds::States&, el::Drag&, el::tx::Tx&)>>(
                [&row](el::handler_kinds::States& states, el::Drag& d, el::tx::Tx& tx) {
                  change_tuning(states.get<HudStory>(), [&](dot_scope::Tuning& t) {
                    dot_scope::set_normalized(row, t, hud_lab::drag_position(d.x, d.width));
                  });
                  tx.changed = true;
                }));
      }));
  return el::group().key("hud-story-side-scroll").w(240).h(440).column().scroll_y().child(std::move(column));
}

}  // namespace tavrin::kivra_ui::hud_stories

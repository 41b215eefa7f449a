#include "kivra_ui/stories/kind_stories.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include "kivra/el/shelf.hpp"
#include "kivra/text/edit_records.hpp"
#include "kivra/el/cursor.hpp"
#include "kivra/el/drag_out.hpp"
#include "kivra/el/drop.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/handler_kinds.hpp"
#include "kivra/el/states.hpp"
#include "kivra/el/tx.hpp"
#include "kivra/runtime/selectable/text_selection.hpp"
#include "kivra/text/span.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra/video/element.hpp"
#include "kivra/video/video.hpp"
#include "kivra_theme_rozodedu/kit.hpp"

namespace tavrin::kivra_ui::kind_stories {

namespace {

namespace el = kivra::el;
namespace pg = kivra::playground;
namespace hk = kivra::el::handler_kinds;
using Story = pg::Story<KindStage>;
using kivra_kit::kit::Kit;

// The stories' stages are small: one snapshot each is cheap to keep and to compare.
constexpr float kStageWidth = 520;
constexpr float kStageHeight = 300;

const Kit& kit() { return kivra_theme_rozodedu::kit(kivra::theme::current() == kivra::theme::Appearance::dark); }

el::El stage(std::string key, el::El content) {
  return el::group().key(std::move(key)).w_full().h_full().bg(kit().bg_base).padding(16).column().gap(10).child(std::move(content));
}

el::El caption(std::string text, std::string key = "caption") {
  return el::text_owned(std::move(text)).key(std::move(key)).font(kit().text_small).color(kit().text_muted);
}

el::El card(std::string key, std::string label, float width) {
  return el::group()
      .key(std::move(key))
      .w(width)
      .h(40)
      .radius(8)
      .bg(kit().surface_raised)
      .border(kit().border_base, 1)
      .px(12)
      .items_center()
      .child(el::text_owned(std::move(label)).key("label").font(kit().text_body).color(kit().text_base));
}

std::string rest_line(const KindStage& s) {
  if (!*s.rest) return "No drawn-box report of the card yet";
  const auto& [x, y, w, h] = **s.rest;
  return "The card's last drawn-box report: " + std::to_string(static_cast<int>(x)) + ", " + std::to_string(static_cast<int>(y)) + " (" +
         std::to_string(static_cast<int>(w)) + " x " + std::to_string(static_cast<int>(h)) + ")";
}

// Flights: the card with one match id flies from the left column to the right when the view
// moves it, and the title's text flies from the heading to the card's side (a text flight asked
// for by the press that moved them).
el::El flights(KindStage& s) {
  auto slot = [&](bool here, std::string key) {
    auto column = el::group().key(std::move(key)).w(220).h(160).column().gap(8).padding(8).radius(10).border(kit().border_muted, 1);
    if (here) {
      column = std::move(column)
                   .child(el::text(s.flown ? "Landed" : "Ready").key(s.flown ? "title-right" : "title-left").font(kit().text_large_strong).color(kit().text_base))
                   .child(card("flying", "Flying card", 180)
                              .match_id("flying-card", 0.35F, 0.0F)
                              .on_resting_box(std::make_shared<const std::function<void(float, float, float, float, bool)>>(
                                  [rest = s.rest](float x, float y, float w, float h, bool) { *rest = std::array{x, y, w, h}; })));
    }
    return column;
  };
  return stage("kind-flights", el::group()
                                   .column()
                                   .gap(10)
                                   .child(el::group().row().gap(16).child(slot(!s.flown, "left")).child(slot(s.flown, "right")))
                                   .child(caption("Press r: the card and its title fly to the other side"))
                                   .child(caption(rest_line(s), "rest"))
                                   .child(caption(s.tape ? "The rewind tape holds " + std::to_string(s.taped) + " places of the card" : "No rewind tape yet", "tape")));
}

void fly(KindStage& s, pg::stage::Play<KindStage>& p) {
  // The first flight starts the window's rewind tape, which then keeps every frame's boxes.
  if (!s.tape) {
    s.tape = std::make_shared<kivra::rewind::Rewind>();
    p.tx().rewind_tape = s.tape;
  }
  p.tx().fly_text(s.flown ? "title-right" : "title-left", s.flown ? "title-left" : "title-right");
  s.flown = !s.flown;
}

// A growth stack on its own spring: a row's new height is reached over a third of a second.
const el::GrowthSpec kGrowth{0, 0.3F, 1.0F, {}};

// The flights stage's frame: the places of the card on the tape (each frame's box that differs from
// the one before), and a redraw when that count or the card's resting box has changed.
bool read_tape(KindStage& s, kivra::el::tx::Tx&, double) {
  bool changed = s.rest_shown != *s.rest;
  s.rest_shown = *s.rest;
  if (!s.tape) return changed;
  auto guard = s.tape->lock();
  const auto& tape = guard.tape();
  const auto slot = std::ranges::find(tape.slot_names, "flying");
  if (slot == tape.slot_names.end()) return changed;
  const auto index = static_cast<std::size_t>(slot - tape.slot_names.begin());
  const auto frames = tape.replay();
  if (!frames) return changed;
  std::size_t places = 0;
  std::optional<kivra::rewind::tape::Shot> before;
  for (const auto& frame : *frames) {
    if (index >= frame.size() || !frame[index]) continue;
    if (!before || (*before)[0] != (*frame[index])[0] || (*before)[1] != (*frame[index])[1]) ++places;
    before = frame[index];
  }
  changed = changed || places != s.taped;
  s.taped = places;
  return changed;
}

// Growth, content slides, sticky rows and edge fades: a scroll list in a growth stack, its
// section headings stuck to the top while their rows pass under them, its edges faded; the
// second row opens and what follows it slides down rather than jumping.
el::El growth(KindStage& s) {
  auto list = el::group().key("list").w(300).h(200).column().scroll_y().edge_fade(18).growth(kGrowth).radius(8).bg(kit().surface_weak);
  for (int section = 0; section < 3; ++section) {
    list = std::move(list).child(el::group()
                                     .key("head" + std::to_string(section))
                                     .w_full()
                                     .h(24)
                                     .px(10)
                                     .items_center()
                                     .bg(kit().bg_layer_2)
                                     .sticky(el::Sticky{el::StickyEdge::Top, 0.0F, false, {}})
                                     .child(el::text_owned("Section " + std::to_string(section + 1)).font(kit().text_small_strong).color(kit().text_base)));
    for (int row = 0; row < 5; ++row) {
      const bool open = s.grown && section == 0 && row == 1;
      auto item = el::group()
                      .key("row" + std::to_string(section) + "-" + std::to_string(row))
                      .w_full()
                      .py(4)
                      .px(10)
                      .child(el::text_owned("Row " + std::to_string(row + 1)).font(kit().text_body).color(kit().text_base));
      list = std::move(list).child(std::move(item));
      // The open row's details come in as a row of their own, which the stack grows into sight.
      if (open) {
        list = std::move(list).child(el::group().key("details").w_full().px(10).pb(6).child(
            el::text("Its details open here; the rows below slide down to make room.").w(270).wrap().font(kit().text_small).color(kit().text_muted)));
      }
    }
  }
  return stage("kind-growth", el::group().column().gap(10).child(std::move(list)).child(caption(s.grown ? "The second row is open" : "Press r: the second row opens; scroll: the headings stay")));
}

// Cache layers: a cached card is drawn once into its own layer and reused while
// nothing inside it changes; a second card keeps an explicit layer of its own; a third is turned.
el::El layers(KindStage&) {
  auto cached = card("cached", "Cached card", 220);
  cached.visual.cached_root = true;
  auto layered = card("layered", "Own layer", 220);
  layered.visual.always_layer = true;
  layered.rare_mut().layer = (std::uint64_t{1} << 40) | 1;
  // A turned card: paint opens a rotated layer for it, and its hit test undoes the turn.
  auto turned = card("turned", "Turned card", 220).ml(12).mt(6).mb(10);
  turned.visual.rotation = -0.12F;
  return stage("kind-layers", el::group()
                                  .column()
                                  .gap(12)
                                  .child(std::move(cached))
                                  .child(std::move(layered))
                                  .child(std::move(turned))
                                  .child(caption("The cards come from layers the renderer keeps; the last is turned")));
}

// Selection across a virtual list: two hundred selectable rows of which only those in sight are
// built; the story's "r" selects the whole list, rows out of sight included, as copying it would.
el::El selection(KindStage&) {
  auto list = el::group().key("rows").w_full().column().growth({}).virtualize(24);
  list.selection_root = true;
  for (int row = 0; row < 200; ++row) {
    list = std::move(list).child(el::text_owned("Transcript line " + std::to_string(row + 1))
                                     .key("line" + std::to_string(row))
                                     .h(24)
                                     .px(10)
                                     .selectable()
                                     .font(kit().text_body)
                                     .color(kit().text_base));
  }
  auto viewport = el::group().key("viewport").w(340).h(200).scroll_y().radius(8).bg(kit().surface_weak).child(std::move(list));
  return stage("kind-selection", el::group().column().gap(10).child(std::move(viewport)).child(caption("Press r: every row is selected, built or not")));
}

void select_all(KindStage&, pg::stage::Play<KindStage>& p) {
  p.tx().changed = true;
  p.tx().selection_request = std::make_shared<const kivra::runtime::SelectionRequest>(kivra::runtime::SelectionRequest::all("rows"));
}

// File drops: the target takes text files and refuses others, lit while a drag it would take
// hovers it; the line under it names what it took.
el::El drops(KindStage& s) {
  el::drop::DropSpec spec;
  spec.accept = std::make_shared<const std::function<bool(const std::filesystem::path&)>>(
      [](const std::filesystem::path& path) { return path.extension() == ".txt"; });
  spec.on_drop_files = hk::handler<void(kivra::states::States&, const std::vector<std::filesystem::path>&, el::tx::Tx&)>(
      [](kivra::states::States& states, const std::vector<std::filesystem::path>& paths, el::tx::Tx&) {
        auto& stage = states.get<KindStage>();
        stage.drops += static_cast<int>(paths.size());
        stage.heard = "Took " + paths.front().filename().string();
      });
  spec.on_drop_rejected = hk::handler<void(kivra::states::States&, const std::vector<std::filesystem::path>&, el::tx::Tx&)>(
      [](kivra::states::States& states, const std::vector<std::filesystem::path>& paths, el::tx::Tx&) {
        states.get<KindStage>().heard = "Refused " + paths.front().filename().string();
      });
  auto target = el::group()
                    .key("drop-target")
                    .w(300)
                    .h(120)
                    .radius(12)
                    .border(kit().border_strong, 1.5F)
                    .border_dash(6, 4)
                    .items_center()
                    .justify_center()
                    .child(el::text("Drop a .txt file here").font(kit().text_body).color(kit().text_muted))
                    .on_drop(std::move(spec));
  // A drag out of the window: the chip offers its text to whatever takes it and hears how it ended.
  auto source = card("drag-source", "Drag these notes out", 220)
                    .cursor(kivra::cursor::Cursor{kivra::cursor::CursorKind::Grab, {}})
                    .on_drag_out(hk::handler<std::optional<kivra::drag_out::DragItem>(const kivra::states::StatesRef&)>(
                        [](const kivra::states::StatesRef&) {
                          kivra::drag_out::DragItem item;
                          item.text = "Notes from the framework's stories";
                          return std::optional(std::move(item));
                        }))
                    .on_drag_end(hk::handler<void(kivra::states::States&, const kivra::drag_out::DragOutcome&, el::tx::Tx&)>(
                        [](kivra::states::States& states, const kivra::drag_out::DragOutcome& outcome, el::tx::Tx&) {
                          states.get<KindStage>().heard =
                              outcome.kind == kivra::drag_out::DragOutcome::Kind::Cancelled ? "The drag was cancelled" : "The notes were taken";
                        }));
  return stage("kind-drops", el::group()
                                 .column()
                                 .gap(10)
                                 .child(std::move(target))
                                 .child(std::move(source))
                                 .child(caption(s.heard.empty() ? std::string("Nothing dropped yet") : s.heard, "heard")));
}

// Run text: one run laid out over two texts, rich blocks, a strike, a highlight, an underline, a
// pill chip and a link whose secondary press is answered apart from its primary one.
constexpr std::string_view kRich = "Agenda\nReview the planning notes\nShip the build\nOld idea dropped\nRead the notes";

el::El run_text(KindStage& s) {
  using Block = kivra::edit::model::Block;
  const auto at = [](std::string_view piece) { return static_cast<std::uint32_t>(kRich.find(piece)); };
  auto rich = el::text(kRich).key("rich").wrap().w(300).font(kit().text_body).color(kit().text_base);
  auto& spec = el::shelf::make_mut(rich.text_part);
  auto& extras = spec.extras_mut();
  extras.blocks = {Block::paragraph(), Block::numbered(0), Block::numbered(0), Block::quote(), Block::paragraph()};
  extras.strikes = {{at("Old idea"), at("Old idea") + 8}};
  kivra::text::span::TextHighlight mark;
  mark.start = at("Ship");
  mark.end = mark.start + 4;
  mark.fill = kit().alpha(kit().bg_accent, 0.3F);
  extras.highlights = {mark};
  kivra::text::span::PillChip chip;
  chip.start = at("planning notes");
  chip.end = chip.start + 14;
  chip.fill = kit().alpha(kit().bg_accent, 0.18F);
  extras.pills = {chip};
  kivra::text::span::Span underline;
  underline.start = at("Agenda");
  underline.end = underline.start + 6;
  underline.underline = kit().text_accent;
  // The link reads as one at rest: the accent colour and an underline.
  kivra::text::span::Span linked;
  linked.start = at("Read the notes");
  linked.end = linked.start + 14;
  linked.color = kit().text_accent;
  linked.underline = kit().text_accent;
  spec.spans = kivra::text::span::flatten_spans({underline, linked});
  kivra::text::span::Link link;
  link.start = at("Read the notes");
  link.end = link.start + 14;
  link.target = "notes";
  link.hover.fill = kit().alpha(kit().bg_accent, 0.15F);
  rich = std::move(rich).link(std::move(link));
  el::shelf::make_mut(rich.text_part).on_link = std::make_shared<const std::function<void(kivra::states::States&, std::string_view, el::tx::Tx&)>>(
      [](kivra::states::States& states, std::string_view target, el::tx::Tx&) { states.get<KindStage>().heard = "Opened " + std::string(target); });
  el::shelf::make_mut(rich.text_part).extras_mut().on_link_secondary = std::make_shared<const std::function<void(kivra::states::States&, std::string_view, el::tx::Tx&, float, float)>>(
      [](kivra::states::States& states, std::string_view target, el::tx::Tx&, float, float) {
        states.get<KindStage>().heard = "Menu for " + std::string(target);
      });
  // One sentence laid out once as a run, shown a letter an element (as rolling text shows it):
  // each letter measures its share of the run, so the pieces set as the whole line would.
  static const auto run = std::make_shared<const std::string>("AVAWay: one run, a letter an element.");
  auto letters = el::group().key("run").row();
  for (std::uint32_t at = 0; at < run->size(); ++at) {
    letters = std::move(letters).child(el::text_owned(std::string(1, (*run)[at]))
                                           .key("letter" + std::to_string(at))
                                           .font(kit().text_body)
                                           .color(at % 2 == 0 ? kit().text_base : kit().text_accent)
                                           .advance_in(run, at));
  }
  return stage("kind-run-text", el::group()
                                    .column()
                                    .gap(10)
                                    .child(std::move(rich))
                                    .child(std::move(letters))
                                    .child(caption(s.heard.empty() ? std::string("Press or secondary-press the link") : s.heard, "heard")));
}

// Native surfaces: pictures an app pushes from memory, drawn by the renderer's surface pipelines
// inside the element's box (letterboxed): a BGRA colour ramp and an NV12 one of luma bands.
constexpr std::uint32_t kSurfaceWidth = 64;
constexpr std::uint32_t kSurfaceHeight = 36;

std::shared_ptr<kivra::native_surface::NativeSurface> bgra_ramp() {
  auto surface = std::make_shared<kivra::native_surface::NativeSurface>();
  kivra::native_surface::BytesFrame frame;
  frame.width = kSurfaceWidth;
  frame.height = kSurfaceHeight;
  frame.plane0.resize(std::size_t{kSurfaceWidth} * kSurfaceHeight * 4);
  for (std::uint32_t y = 0; y < kSurfaceHeight; ++y) {
    for (std::uint32_t x = 0; x < kSurfaceWidth; ++x) {
      auto* px = &frame.plane0[(std::size_t{y} * kSurfaceWidth + x) * 4];
      px[0] = static_cast<std::uint8_t>(255 * y / (kSurfaceHeight - 1));  // blue
      px[1] = 80;
      px[2] = static_cast<std::uint8_t>(255 * x / (kSurfaceWidth - 1));  // red
      px[3] = 255;
    }
  }
  (void)surface->push_bytes(std::move(frame), 1);
  return surface;
}

std::shared_ptr<kivra::native_surface::NativeSurface> nv12_bands() {
  auto surface = std::make_shared<kivra::native_surface::NativeSurface>();
  kivra::native_surface::BytesFrame frame;
  frame.width = kSurfaceWidth;
  frame.height = kSurfaceHeight;
  frame.nv12 = true;
  frame.plane0.resize(std::size_t{kSurfaceWidth} * kSurfaceHeight);
  for (std::uint32_t y = 0; y < kSurfaceHeight; ++y) {
    for (std::uint32_t x = 0; x < kSurfaceWidth; ++x) frame.plane0[std::size_t{y} * kSurfaceWidth + x] = static_cast<std::uint8_t>(16 + 219 * (x / 8) / 7);
  }
  // Chroma leaning to blue on the top half and to red on the bottom.
  frame.plane1.resize(std::size_t{kSurfaceWidth} * kSurfaceHeight / 2);
  for (std::uint32_t y = 0; y < kSurfaceHeight / 2; ++y) {
    for (std::uint32_t x = 0; x < kSurfaceWidth / 2; ++x) {
      const bool top = y < kSurfaceHeight / 4;
      frame.plane1[(std::size_t{y} * kSurfaceWidth / 2 + x) * 2] = top ? 170 : 110;
      frame.plane1[(std::size_t{y} * kSurfaceWidth / 2 + x) * 2 + 1] = top ? 110 : 170;
    }
  }
  (void)surface->push_bytes(std::move(frame), 1);
  return surface;
}

el::El surfaces(KindStage& s) {
  const auto shown = [](std::shared_ptr<kivra::native_surface::NativeSurface> surface, std::string key) {
    return kivra::video::element(std::move(surface)).key(std::move(key)).size(224, 126).radius(8).bg(kit().bg_deep);
  };
  return stage("kind-surfaces", el::group()
                                    .column()
                                    .gap(10)
                                    .child(el::group().row().gap(16).child(shown(s.bgra, "bgra")).child(shown(s.nv12, "nv12")))
                                    .child(caption("Two pictures pushed from memory: BGRA, and video-range NV12")));
}

// Video: the clip on a media element. Until it plays the stage shows its poster (the frame at
// its position, the red of 0 s); a second after the stage opens it plays on the window's clock.
// Under it, once it plays, how the renderer reports the clip's frames to its surface.
constexpr double kPlayAt = 1.0;

el::El video(KindStage& s) {
  auto shown = kivra::video::element(s.clip).key("clip").size(224, 126).radius(8).bg(kit().bg_deep);
  auto column = el::group().column().gap(10).child(std::move(shown)).child(caption(s.clip_line, "status"));
  if (!s.timing_line.empty()) column = std::move(column).child(caption(s.timing_line, "timing"));
  return stage("kind-video",
               std::move(column).child(caption("The poster shows for a second; then the clip plays: red, green, blue")));
}

std::string clip_status(const kivra::video::Snapshot& shot) {
  using kivra::video::Status;
  switch (shot.status) {
    case Status::Loading: return "Loading the clip";
    case Status::Ready: return "The poster: the clip's first frame, before it plays";
    case Status::Playing: return "Playing";
    case Status::Ended: return "The clip has ended";
    case Status::Failed: return "The clip cannot play: " + shot.error;
  }
  return {};
}

bool follow_clip(KindStage& s, el::tx::Tx&, double now) {
  kivra::video::Shared& player = *s.clip->video();
  if (!s.played && now >= kPlayAt) {
    player.play(true);
    s.played = true;
  }
  std::string line = clip_status(player.snapshot());
  // Once it plays: how many of its frames the renderer has reported to its surface at submission
  // (each drawn frame is; the reports once the GPU has finished them come from the completion
  // thread, in no fixed number by a given frame, so the stage does not show them).
  const std::uint64_t submitted = s.clip->counts().first;
  std::string timing = !s.played        ? std::string()
                       : submitted == 0 ? "No frame of the clip drawn yet"
                                        : "The renderer has reported " + std::to_string(submitted) + " of its frames at submission";
  const bool changed = line != s.clip_line || timing != s.timing_line;
  s.clip_line = std::move(line);
  s.timing_line = std::move(timing);
  return changed;
}

// The recorder: its "r" records two seconds of the test tone to a WAV file in the temporary
// folder, on the window's clock (the virtual one of a headless run, so the file is the same in
// every run), with the level meter moving while it records.
constexpr double kRecordSeconds = 2.0;

std::string tenths(double seconds) {
  const long t = std::lround(seconds * 10);
  return std::to_string(t / 10) + "." + std::to_string(t % 10);
}

el::El recorder(KindStage& s) {
  const float shown = std::clamp(s.level, 0.0F, 1.0F);
  auto meter = el::group().key("meter").w(300).h(10).radius(5).bg(kit().surface_weak).child(
      el::group().key("level").w(300 * shown).h(10).radius(5).bg(kit().bg_accent));
  return stage("kind-recorder", el::group()
                                    .column()
                                    .gap(10)
                                    .child(std::move(meter))
                                    .child(caption(s.recorder_line, "status"))
                                    .child(caption("Press r: two seconds of a test tone are recorded to a WAV file")));
}

void record(KindStage& s, pg::stage::Play<KindStage>& p) {
  if (s.recorder) {
    const std::lock_guard lock(s.recorder->mutex);
    if (s.recorder->state.status.kind == kivra::recorder::Status::Kind::recording) return;
  }
  // A headless run steps its recorders on the virtual clock; a desktop run on the process clock.
  s.recorder = kivra::recorder::start(story_recording(), 48'000, kivra::recorder::HeadlessInput::TestTone{}, kRecordSeconds,
                                      !kivra::video::playback_is_enabled());
  p.tx().changed = true;
}

bool follow_recorder(KindStage& s, el::tx::Tx&, double) {
  if (!s.recorder) return false;
  // On the process clock nothing else steps it; on the virtual clock the frame step already has,
  // and this step finds nothing new.
  s.recorder->step();
  std::string line;
  {
    const std::lock_guard lock(s.recorder->mutex);
    const auto& state = s.recorder->state;
    using Kind = kivra::recorder::Status::Kind;
    if (state.status.kind == Kind::recording) {
      line = "Recording: " + tenths(state.elapsed) + " of " + tenths(kRecordSeconds) + " s";
    } else if (state.written) {
      line = "Recorded " + tenths(state.written->seconds) + " s to " + state.written->path.filename().string();
    } else {
      line = "The recording failed: " + state.status.text;
    }
  }
  const float level = std::clamp((s.recorder->meters().first + 60.0F) / 60.0F, 0.0F, 1.0F);
  const bool changed = line != s.recorder_line || std::abs(level - s.level) > 0.005F;
  s.recorder_line = std::move(line);
  s.level = level;
  return changed;
}

Story story(std::string name, el::El (*view)(KindStage&), KindStage (*make)() = [] { return KindStage{}; }) {
  return Story::make("Prototypes/Kivra/" + name, make).with_view(view).with_size(kStageWidth, kStageHeight);
}

}  // namespace

std::filesystem::path story_recording() { return std::filesystem::temp_directory_path() / "tavrin-story-recording.wav"; }

std::vector<Story> stories() {
  std::vector<Story> out;
  out.push_back(story("Flights", flights).key(U'r', "Fly", fly).with_frame(read_tape));
  out.push_back(story("Growing rows", growth).key(U'r', "Open the row", [](KindStage& s, pg::stage::Play<KindStage>& p) {
    s.grown = !s.grown;
    p.tx().changed_layout = true;
  }));
  out.push_back(story("Cache layers", layers));
  out.push_back(story("Virtual selection", selection).key(U'r', "Select all", select_all));
  out.push_back(story("Drags and drops", drops));
  out.push_back(story("Run text and chips", run_text));
  out.push_back(story("Native surfaces", surfaces, [] {
    KindStage s;
    s.bgra = bgra_ramp();
    s.nv12 = nv12_bands();
    return s;
  }));
  out.push_back(story("Video", video, [] {
                  KindStage s;
                  s.clip = std::make_shared<kivra::native_surface::NativeSurface>(kivra::video::Shared::open(story_clip().string()));
                  s.clip_line = "Loading the clip";
                  return s;
                }).with_frame(follow_clip));
  out.push_back(story("Recorder", recorder, [] {
                  KindStage s;
                  s.recorder_line = "Nothing recorded yet";
                  return s;
                })
                    .key(U'r', "Record", record)
                    .with_frame(follow_recorder));
  return out;
}

}  // namespace tavrin::kivra_ui::stories::kind_stories

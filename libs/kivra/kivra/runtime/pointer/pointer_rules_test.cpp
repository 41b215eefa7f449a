// The fixed rules of pointer routing: click counting and clicks in text inputs, link activation,
// the hover and drop targets, the routing filters, help tracking and the release of fold holds.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "kivra/edit/text_edit.hpp"
#include "kivra/el/drop.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/rebuild/cx.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/pointer/input_click.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;
using Paths = std::vector<std::filesystem::path>;

std::uint32_t rule_node(const RuntimeCore& r, std::string_view path) {
  const auto found = r.find_path(path);
  if (!found) throw std::runtime_error("no node at " + std::string(path));
  return *found;
}

template <class View>
Harness<Recording> rules_window(View view) {
  Harness<Recording> h(Recording{}, std::move(view));
  h.advance(0.0);
  test_access(h.runtime()).frame().actions.take();
  return h;
}

TEST(Clicks, PressesCountWithinTheIntervalAndTheSlopOnOneKey) {
  struct Press {
    const char* key;
    double time;
    float x;
    std::uint32_t count;
  };
  struct Case {
    const char* name;
    std::vector<Press> presses;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"0.3 s and 3 points apart, then 0.6 s later", {{"k", 0.0, 0, 1}, {"k", 0.3, 3, 2}, {"k", 0.9, 3, 1}}},
      {"4 points continue the series", {{"k", 0.0, 0, 1}, {"k", 0.1, 4, 2}}},
      {"4.01 points do not", {{"k", 0.0, 0, 1}, {"k", 0.1, 4.01F, 1}}},
      {"two keys", {{"a", 0.0, 0, 1}, {"b", 0.1, 0, 1}}},
      {"a not-a-number point breaks the series", {{"k", 0.0, 0, 1}, {"k", 0.1, nan, 1}, {"k", 0.2, 0, 1}}},
  };
  for (const Case& c : cases) {
    press_clicks::PressClicks clicks;
    for (const Press& p : c.presses) EXPECT_EQ(clicks.press(p.key, p.time, p.x, 0.0F, 0.5), p.count) << c.name;
  }
  press_clicks::PressClicks clicks;
  clicks.press("k", 0.0, 0, 0, 0.5);
  clicks.clear();
  EXPECT_EQ(clicks.press("k", 0.1, 0, 0, 0.5), 1U) << "after clear";
  EXPECT_EQ(records::Pointer::PressClicks{}.count, 0U);
}

edit::TextEdit secure_editor(std::string text, bool secure, edit::LineMode mode) {
  edit::TextEdit e{std::move(text)};
  e.set_secure(secure);
  e.set_line_mode(mode);
  return e;
}

TEST(Clicks, ASecureFieldMapsPointsToCharacterBoundariesWithoutRevealingAny) {
  using edit::LineMode;
  const std::string text = "a\xC3\xA9" "bc";  // a one-byte, then a two-byte character
  EXPECT_EQ(input_click::caret_from_display(secure_editor(text, true, LineMode::SingleLine), false, 6), 3U)
      << "after two bullets: after the second character";
  EXPECT_EQ(input_click::caret_from_display(secure_editor(text, true, LineMode::SingleLine), false, 30), text.size());
  for (const std::size_t display : {0U, 2U, 7U}) {
    EXPECT_EQ(input_click::caret_from_display(secure_editor(text, true, LineMode::MultiLine), false, display), text.size());
  }
  EXPECT_EQ(input_click::caret_from_display(secure_editor(text, true, LineMode::SingleLine), true, 2), 2U) << "revealed";
  EXPECT_EQ(input_click::caret_from_display(secure_editor(text, false, LineMode::SingleLine), false, 99), text.size());
}

TEST(Clicks, UnitsSelectTheWholeTextWhereTheyMustAndKeepAtomsWhole) {
  using edit::LineMode;
  const auto range = [](std::size_t a, std::size_t b) { return std::pair<std::size_t, std::size_t>{a, b}; };
  EXPECT_EQ(input_click::unit_at(secure_editor("one two", false, LineMode::SingleLine), 1, 1, 2), range(0, 7)) << "triple click";
  EXPECT_EQ(input_click::unit_at(secure_editor("one two", true, LineMode::SingleLine), 1, 1, 1), range(0, 7)) << "secure";
  EXPECT_EQ(input_click::unit_at(secure_editor("one two", false, LineMode::MultiLine), 5, 5, 1), range(4, 7)) << "a word";
  const std::string text(30, 'x');
  const input_click::Atom atom[] = {{10, 20}};
  const edit::TextEdit plain = secure_editor(text, false, LineMode::MultiLine);
  EXPECT_EQ(input_click::unit_at(plain, 15, 15, 0, atom), range(20, 20)) << "equal distance: the end";
  EXPECT_EQ(input_click::unit_at(plain, 14, 14, 0, atom), range(10, 10));
  EXPECT_EQ(input_click::unit_at(plain, 12, 12, 1, atom), range(10, 20)) << "a double click takes the atom";
}

TEST(Clicks, InputClickRecordsForgetDragsAndTheLastInputByTheirRules) {
  input_click::InputClick c;
  c.pending = {{"a", 0, 1}, {"a", 2, 1}};
  c.last = "a";
  c.dragging = "a";
  c.on_focus_change(std::string("a"));
  EXPECT_EQ(c.pending[1].state, 2) << "the drag goes on in the focused input";
  c.on_focus_change(std::string("b"));
  EXPECT_FALSE(c.last);
  EXPECT_FALSE(c.dragging);
  EXPECT_EQ(c.pending[1].state, 3) << "a drag that lost its input is voided";
  c.press = 1;
  EXPECT_EQ(c.end_press(), 1);
  EXPECT_EQ(c.end_press(), 0);
}

// A text keyed "help-text" with links to "docs" and to "", and handlers that record what ran.

el::El link_text() {
  el::El t = el::text("read the docs").key("help-text").size(100, 20);
  for (const char* target : {"docs", ""}) {
    text::span::Link link;
    link.start = 9;
    link.end = 13;
    link.target = target;
    std::move(t).link(std::move(link));
  }
  t.text_part->on_link = std::make_shared<const std::function<void(states::States&, std::string_view, el::tx::Tx&)>>(
      [](states::States& s, std::string_view target, el::tx::Tx&) {
        s.get<Recording>().lines.push_back("ran " + std::string(target));
      });
  t.text_part->extras_mut().on_link_secondary =
      std::make_shared<const std::function<void(states::States&, std::string_view, el::tx::Tx&, float, float)>>(
          [](states::States& s, std::string_view target, el::tx::Tx&, float x, float y) {
            s.get<Recording>().lines.push_back("secondary " + std::string(target) + " " + std::to_string(int(x)) + "," +
                                               std::to_string(int(y)));
          });
  return t;
}

TEST(Links, ActivationLogsTheLinkThenRunsItsHandler) {
  auto h = rules_window([](Recording&) { return el::group().child(link_text()).child(el::text("plain").key("plain")); });
  RuntimeCore& r = h.runtime();
  auto& lines = h.state().lines;
  el::tx::Tx tx;
  test_access(r).tooling().event_log.clear();
  EXPECT_TRUE(TextSteps::activate_link(r, "help-text", 0, tx));
  EXPECT_EQ(r.tooling().event_log, (std::vector<std::string>{"link help-text docs"}));
  EXPECT_EQ(lines, (std::vector<std::string>{"ran docs"}));
  EXPECT_TRUE(TextSteps::activate_link(r, "help-text", 1, tx)) << "an empty target";
  EXPECT_EQ(lines.back(), "ran ");
  EXPECT_TRUE(TextSteps::activate_link_secondary(r, "help-text", 0, tx, 7, 9));
  EXPECT_EQ(r.tooling().event_log.back(), "link secondary help-text docs");
  EXPECT_EQ(lines.back(), "secondary docs 7,9");

  test_access(r).tooling().event_log.clear();
  lines.clear();
  EXPECT_FALSE(TextSteps::activate_link(r, "missing", 0, tx));
  EXPECT_FALSE(TextSteps::activate_link(r, "plain", 0, tx)) << "no handler";
  EXPECT_FALSE(TextSteps::activate_link(r, "help-text", 2, tx)) << "past the last link";
  EXPECT_FALSE(TextSteps::activate_link_secondary(r, "help-text", 2, tx, 0, 0));
  EXPECT_TRUE(r.tooling().event_log.empty());
  EXPECT_TRUE(lines.empty());

  r.set_event_logging(false);
  EXPECT_TRUE(TextSteps::activate_link(r, "help-text", 0, tx));
  EXPECT_EQ(lines, (std::vector<std::string>{"ran docs"})) << "the handler runs with the log off";
  EXPECT_TRUE(r.tooling().event_log.empty());
}

el::handler_kinds::Pointer hover_line(std::string key) {
  return el::handler_kinds::handler<void(states::States&, el::PointerEvent, el::tx::Tx&)>(
      [key](states::States& s, el::PointerEvent, el::tx::Tx&) { s.get<Recording>().lines.push_back("hover " + key); });
}

TEST(Hover, TheDeepestKeyUnderThePointerIsTheTargetAndTheLaterOnATie) {
  auto h = rules_window([](Recording&) {
    return el::group()
        .child(el::group().key("card").absolute(0, 0).size(200, 100).on_hover(hover_line("card"))
                   .child(el::group().key("button").absolute(10, 10).size(50, 30).on_hover(hover_line("card/button"))))
        .child(el::group().key("left").absolute(0, 150).size(60, 60).on_hover(hover_line("left")))
        .child(el::group().key("rite").absolute(20, 150).size(60, 60).on_hover(hover_line("rite")));
  });
  RuntimeCore& r = h.runtime();
  const auto target = [&](float x, float y) -> std::optional<std::string> {
    test_access(r).pointer().pointer = action::Point{x, y};
    const auto n = PointerSteps::hover_target_pick(r);
    return n ? std::optional<std::string>(*r.arena().nodes[*n].path) : std::nullopt;
  };
  EXPECT_EQ(target(20, 20), "card/button");
  EXPECT_EQ(target(150, 50), "card");
  EXPECT_EQ(target(40, 170), "rite") << "equal lengths: the later";
  test_access(r).motion().scene.hold_leaving(test_access(r).arena().nodes[rule_node(r, "rite")].id);
  test_access(r).paint().invalidate_exit_mask();
  EXPECT_EQ(target(40, 170), "left") << "an exiting node is never the target";
  test_access(r).pointer().pointer.reset();
  EXPECT_EQ(PointerSteps::hover_target_pick(r), std::nullopt) << "no pointer";
  h.move(20, 20);
  h.advance(0.01);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"hover card/button"})) << "the move reaches the button only";
}

TEST(Hover, HoldsCoversTheKeyAndWhatLiesUnderIt) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"list/row3", "list/row3", true}, {"list/row3", "list/row3/button", true}, {"list/row3", "list/row30", false},
      {"list/row3", "list", false},     {"", "", true},                         {"", "/a", true},
      {"", "a", false},
  };
  for (const auto& [held, key, holds] : cases) EXPECT_EQ(hover::holds(held, key), holds) << held << " " << key;
}

// Nested drop zones: an outer one that takes everything, an inner one for ".wav" files, and an
// innermost element with a filter and no drop handler, which refuses everything.
el::drop::DropSpec zone(bool wav_only) {
  el::drop::DropSpec spec;
  spec.on_drop_files = el::handler_kinds::handler<void(states::States&, const Paths&, el::tx::Tx&)>(
      [](states::States&, const Paths&, el::tx::Tx&) {});
  if (wav_only) {
    spec.accept = std::make_shared<const std::function<bool(const std::filesystem::path&)>>(
        [](const std::filesystem::path& p) { return p.extension() == ".wav"; });
  }
  return spec;
}

TEST(Drop, TheTargetAcceptsOrReactsToRefusalsAndTheWalkClimbsToIt) {
  for (const bool reacts : {false, true}) {
    Harness<Recording> h(Recording{}, [reacts](Recording&) {
      el::drop::DropSpec filter_only;
      filter_only.accept = zone(true).accept;
      if (reacts) {
        filter_only.on_drop_rejected = el::handler_kinds::handler<void(states::States&, const Paths&, el::tx::Tx&)>(
            [](states::States&, const Paths&, el::tx::Tx&) {});
      }
      return el::group().child(el::group().key("outer").size(300, 300).on_drop(zone(false)).child(
          el::group().key("wav").size(200, 200).on_drop(zone(true)).child(
              el::group().key("picky").size(100, 100).on_drop(std::move(filter_only)))));
    });
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    const Paths dragged{"a.wav", "b.txt"};
    const auto choice = r.drop_target(rule_node(r, "outer/wav/picky"), std::nullopt, dragged);
    ASSERT_TRUE(choice);
    if (reacts) {
      EXPECT_EQ(choice->target, rule_node(r, "outer/wav/picky")) << "a rejection handler makes a refusing element the target";
      EXPECT_TRUE(choice->accepted.empty());
      continue;
    }
    EXPECT_EQ(choice->target, rule_node(r, "outer/wav")) << "the refusing element passes the drag up";
    EXPECT_EQ(choice->accepted, Paths{"a.wav"});
    EXPECT_EQ(choice->refused, Paths{"b.txt"});
    EXPECT_FALSE(r.drop_target(rule_node(r, "outer/wav"), std::nullopt, {})) << "no paths, no target";
    test_access(r).motion().scene.hold_leaving(test_access(r).arena().nodes[rule_node(r, "outer/wav")].id);
    test_access(r).paint().invalidate_exit_mask();
    EXPECT_EQ(r.drop_target(rule_node(r, "outer/wav/picky"), std::nullopt, dragged)->target, rule_node(r, "outer")) << "exiting skipped";
    EXPECT_EQ(r.drop_target(std::nullopt, rule_node(r, "outer"), dragged)->target, rule_node(r, "outer")) << "the fallback";
  }
}

TEST(Drop, DroppedFilesReachTheZoneUnderThePointSplitByItsFilter) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    const auto files = [](const char* word) {
      return el::handler_kinds::handler<void(states::States&, const Paths&, el::tx::Tx&)>(
          [word](states::States& s, const Paths& paths, el::tx::Tx&) {
            for (const auto& p : paths) s.get<Recording>().lines.push_back(std::string(word) + " " + p.string());
          });
    };
    el::drop::DropSpec wav = zone(true);
    wav.on_drop_files = files("drop-files");
    wav.on_drop_rejected = files("drop-rejected");
    return el::group().child(el::group().key("wav").absolute(0, 0).size(100, 100).on_drop(std::move(wav)));
  });
  h.advance(0.0);
  input::InputEvent drop;
  drop.kind = input::InputEvent::Kind::file_drag;
  drop.phase = 1;
  drop.paths = {"a.wav", "b.txt"};
  h.apply(drop, 50, 50);
  h.advance(0.01);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"drop-files a.wav", "drop-rejected b.txt"}));
  h.state().lines.clear();
  h.apply(drop, 300, 250);
  h.advance(0.01);
  EXPECT_TRUE(h.state().lines.empty()) << "outside every zone, and the window takes nothing";
}

TEST(Filters, KeyReleaseTextBoxAndFreeEditorRules) {
  struct State {
    edit::TextEdit one, two, spare;
    std::vector<std::string> lines;
  };
  Harness<State> h(State{}, [](State& s) {
    const auto up = el::handler_kinds::handler<bool(states::States&, const edit::keys::KeyEvent&, el::tx::Tx&)>(
        [](states::States&, const edit::keys::KeyEvent&, el::tx::Tx&) { return false; });
    el::El a = el::group().key("a").size(20, 20).focusable();
    a.focus_mut().on_key_up = up;
    el::El b = el::group().key("b").size(20, 20);
    b.focus_mut().on_key_up = up;
    const auto bound = [](edit::TextEdit& e, const char* key, edit::TextEdit State::* member) {
      el::El input = el::text_input(e, {}).key(key).size(80, 20);
      input.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
          [member](states::States& st) -> edit::TextEdit& { return st.get<State>().*member; });
      return input;
    };
    return el::group().column()
        .child(std::move(a))
        .child(std::move(b))
        .child(el::group().key("single").role_text("textbox").column().child(bound(s.one, "in", &State::one)))
        .child(el::group().key("double").role_text("textbox").column()
                   .child(bound(s.one, "x", &State::one))
                   .child(bound(s.two, "y", &State::two)));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_TRUE(PointerSteps::key_up_candidate(r, rule_node(r, "b"), {rule_node(r, "a")}));
  EXPECT_FALSE(PointerSteps::key_up_candidate(r, rule_node(r, "a"), {rule_node(r, "a")})) << "already in the focus chain";
  const auto passing = [&](std::string_view box) {
    int count = 0;
    for (std::uint32_t i = 0; i < r.arena().nodes.size(); ++i) count += PointerSteps::textbox_candidate(r, i, rule_node(r, box)) ? 1 : 0;
    return count;
  };
  EXPECT_EQ(passing("single"), 1) << "one input: focus goes to it";
  EXPECT_EQ(passing("double"), 2) << "two inputs: the caller forwards to neither";
  EXPECT_TRUE(PointerSteps::free_editor(r, "gone", h.state().spare));
  test_access(r).focus().focused_path = "gone";
  EXPECT_FALSE(PointerSteps::free_editor(r, "gone", h.state().spare)) << "registered under the focused key";
  test_access(r).focus().focused_path.reset();
  test_access(r).focus().kept_histories.push_back(h.state().spare.history());
  EXPECT_FALSE(PointerSteps::free_editor(r, "gone", h.state().spare)) << "in the keep list";
}

TEST(Help, SubtractGivesTheUncoveredBandsAndPiecesInOrder) {
  using R = help::Rect4;
  struct Case {
    const char* name;
    R b;
    std::vector<R> out;
  };
  const Case cases[] = {
      {"a hole", {20, 20, 30, 30}, {{0, 0, 100, 20}, {0, 30, 100, 100}, {0, 20, 20, 30}, {30, 20, 100, 30}}},
      {"a full cover", {-1, -1, 101, 101}, {}},
      {"an edge touch", {100, 0, 150, 100}, {{0, 0, 100, 100}}},
      {"sticking out on the left", {-10, 20, 30, 30}, {{0, 0, 100, 20}, {0, 30, 100, 100}, {30, 20, 100, 30}}},
  };
  for (const Case& c : cases) EXPECT_EQ(help::subtract({0, 0, 100, 100}, c.b), c.out) << c.name;
}

TEST(Help, PointerMovesReportOnlyChangesOfHover) {
  auto h = rules_window([](Recording&) {
    return el::group().child(el::group().key("button").absolute(0, 0).size(100, 40).on_hover(hover_line("button")));
  });
  RuntimeCore& r = h.runtime();
  test_access(r).pointer().pointer.reset();
  EXPECT_TRUE(r.help_pointer_moved(10, 10)) << "the first move over a hover-tracked element";
  EXPECT_FALSE(r.help_pointer_moved(10, 10)) << "the same position";
  EXPECT_FALSE(r.help_pointer_moved(20, 15)) << "inside the same button";
  EXPECT_TRUE(r.help_pointer_moved(200, 200)) << "leaving it";
}

// A growth track at `height` heading for `target`, its rows folding by `share`.
growth::GrowTrack folding(std::optional<float> share, float height, float target) {
  growth::GrowTrack t = growth::GrowTrack::at(height, 0.0F, false, false);
  t.target = target;
  t.fold_share = share;
  return t;
}

TEST(FoldRelease, HoldsGoWhenTheirTrackSettledAtTheEndOfTheirContainer) {
  using motion::FoldHold;
  const types::NodeId list{7};
  const types::NodeId row{8};
  const types::NodeId other{9};
  struct Case {
    const char* name;
    growth::GrowTrack track;
    bool released;
  };
  const Case cases[] = {
      {"0.45 to go", folding(0.5F, 10.9F, 10.0F), true},
      {"0.5 to go", folding(0.5F, 11.0F, 10.0F), false},
      {"at or below the target", folding(1.0F, 8.0F, 10.0F), true},
      {"no fold share", folding(std::nullopt, 10.1F, 10.0F), false},
      {"a height that is not a number", folding(0.5F, std::nanf(""), 10.0F), false},
      {"growing, with a share below 1", folding(0.25F, 4.0F, 10.0F), true},
  };
  types::PathIds ids;
  ids.emplace("list", list);
  motion::ScrollStates scrolls;
  scrolls[list].at_end = 1;
  for (const Case& c : cases) {
    std::vector<FoldHold> holds{{"list", "grow", "r", 0.0F}};
    motion::release_fold_holds(holds, {{row, "grow"}}, {{row, c.track}}, ids, scrolls);
    EXPECT_EQ(holds.empty(), c.released) << c.name;
  }
  // The holds that stay for their own reasons, and the order of those that stay.
  const growth::GrowTrack settled = folding(0.5F, 10.0F, 10.0F);
  const growth::GrowTrack moving = folding(0.0F, 20.0F, 10.0F);
  motion::ScrollStates not_at_end = scrolls;
  not_at_end[list].at_end = 0;
  types::PathIds with_away = ids;
  with_away.emplace("away", types::NodeId{10});
  std::vector<FoldHold> holds{{"list", "grow", "A", 0}, {"list", "grow", "B", 0}, {"list", std::nullopt, "C", 0},
                              {"list", "grow", "D", 0}, {"list", "unknown", "E", 0}, {"gone", "grow", "F", 0},
                              {"away", "grow", "G", 0}};
  motion::release_fold_holds(holds, {{row, "grow"}, {other, "grow"}}, {{row, moving}, {other, settled}}, with_away, scrolls);
  std::vector<std::string> left;
  for (const FoldHold& hold : holds) left.push_back(hold.anchor);
  EXPECT_EQ(left, (std::vector<std::string>{"C", "E", "F", "G"})) << "one settled track of a name releases every hold of it";
  std::vector<FoldHold> waiting{{"list", "grow", "A", 0}};
  motion::release_fold_holds(waiting, {{row, "grow"}}, {{row, settled}}, ids, not_at_end);
  EXPECT_EQ(waiting.size(), 1U) << "a container away from its end keeps its hold";
}

// A view that reads the box of "row" while it builds, and counts its builds.
struct Reader {
  bool reads = true;
  bool show_row = true;
  int builds = 0;
};

TEST(Settling, AVanishedBoxCountsAsMovedAndAViewThatStopsReadingClearsWhatWasStored) {
  Harness<Reader> h(Reader{}, [](Reader& s) {
    ++s.builds;
    if (s.reads) (void)cx::current()->read_layout("row");
    el::El root = el::group().column();
    if (s.show_row) std::move(root).child(el::group().key("row").h(20));
    return root;
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const int settled = h.state().builds;
  h.state().show_row = false;
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(h.state().builds, settled + 2) << "the box that went counts as moved: one more run";
  h.state().reads = false;
  r.rebuild(el::tx::Tx{});
  EXPECT_TRUE(r.reads().seen_boxes.empty());
  EXPECT_TRUE(r.reads().selection_boxes->empty());
  EXPECT_TRUE(r.reads().layout_reads.empty());
}

}  // namespace
}  // namespace kivra::runtime

#include <gtest/gtest.h>

#include "kivra/edit/keys.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/scroll/settle.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/tooling/interaction.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

el::handler_kinds::Action recording_press() {
  return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States& s, el::tx::Tx&) {
    s.get<Recording>().lines.push_back("press");
  });
}

// A 400 x 300 window: a keyed panel of `panel_height` holding a small keyed group with a button.
el::El panel_window(float panel_height) {
  return el::group()
      .column()
      .child(el::group()
                 .key("panel")
                 .size(400, panel_height)
                 .child(el::group().key("small").size(50, 20).child(el::text("Go").key("button").on_press(recording_press()))));
}

std::string route_of_press(float width, float height, float panel_height) {
  Harness<Recording> h(Recording{}, [panel_height](Recording&) { return panel_window(panel_height); }, width, height);
  h.advance(0.0);
  auto tracker = std::make_shared<tooling::interaction::Tracker>();
  h.runtime().set_tracker(tracker);
  h.runtime().post_action(action::Action::make<action::Kind::press>(action::Target{"panel/small/button"}));
  h.advance(0.01);
  if (tracker->noted_actions.size() != 1) return "not noted";
  const auto& d = tracker->noted_actions[0].descriptor;
  EXPECT_EQ(*d.control.text, "panel/small/button");
  EXPECT_EQ(d.kind, "on_press");
  EXPECT_EQ(d.category, 3);
  return *d.route.text;
}

TEST(RunAction, APressIsRoutedToTheNearestKeyedNodeCoveringHalfTheWindow) {
  struct Case {
    const char* name;
    float width;
    float height;
    float panel_height;
    const char* route;
  };
  const Case cases[] = {
      {"a panel over more than half", 400, 300, 200, "panel"},
      {"exactly half qualifies", 400, 300, 150, "panel"},
      {"a smaller panel is passed over", 400, 300, 100, "root"},
      {"a window of no size: at least one square point", 0, 0, 100, "panel/small/button"},
  };
  for (const Case& c : cases) EXPECT_EQ(route_of_press(c.width, c.height, c.panel_height), c.route) << c.name;
}

// A press inside an open modal scope names the scope after the route.
TEST(RunAction, APressInAModalScopeAddsTheScopeToItsRoute) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    return el::group().child(el::group().key("sheet").child(
        el::group().key("dialog").size(100, 60).on_dismiss(recording_press()).child(el::text("OK").key("ok").on_press(recording_press()))));
  });
  h.advance(0.0);
  auto tracker = std::make_shared<tooling::interaction::Tracker>();
  h.runtime().set_tracker(tracker);
  h.runtime().post_action(action::Action::make<action::Kind::press>(action::Target{"sheet/dialog/ok"}));
  h.advance(0.01);
  ASSERT_EQ(tracker->noted_actions.size(), 1U);
  EXPECT_EQ(*tracker->noted_actions[0].descriptor.route.text, "root+modal:dialog");
  EXPECT_EQ(*tracker->noted_actions[0].descriptor.control.text, "sheet/dialog/ok");
}

// The frame built from an interaction tells the tracker how many texts it shaped anew.
TEST(RunAction, TheBuiltFrameCountsTheTextsItShaped) {
  Runtime<Recording> runtime(Recording{}, testing::text_config(), [](Recording& s) {
    auto column = el::group().column().child(el::text("Go").key("go").on_press(recording_press()));
    for (const std::string& line : s.lines) column = std::move(column).child(el::text(line + " " + std::to_string(s.lines.size())));
    return column;
  });
  testing::HarnessCore h(runtime);
  h.advance(0.0);
  auto tracker = std::make_shared<tooling::interaction::Tracker>();
  tracker->clocks.watchdog = false;
  runtime.set_tracker(tracker);
  runtime.post_action(action::Action::make<action::Kind::press>(action::Target{"go"}));
  h.advance(0.01);
  runtime.finish_interaction(std::chrono::steady_clock::now(), std::nullopt);
  ASSERT_TRUE(tracker->last);
  EXPECT_EQ(tracker->last->interaction.shaped, 1U) << "the one new text";
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kHeldSignals = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kHeldSignals = true;
#else
constexpr bool kHeldSignals = false;
#endif
#else
constexpr bool kHeldSignals = false;
#endif

// An action whose name was slow before hurries the watchdog: its 9-ms handler, shorter than the
// 12 ms after which a frame is sampled, is sampled from 4 ms on.
TEST(RunAction, ANameThatWasSlowBeforeIsSampledEarly) {
  if (kHeldSignals) GTEST_SKIP() << "ThreadSanitizer holds the sampling signal back";
  Harness<Recording> h(Recording{}, [](Recording&) {
    return el::group().child(el::text("Go").key("go").on_press(
        el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States& s, el::tx::Tx&) {
          const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(9);
          while (std::chrono::steady_clock::now() < until) {
          }
          s.get<Recording>().lines.push_back("press");
        })));
  });
  h.advance(0.0);
  auto tracker = std::make_shared<tooling::interaction::Tracker>();
  tracker->slow_threshold_ms = 1000.0;
  h.runtime().set_tracker(tracker);
  const tooling::interaction::InteractionName name{tracker->names.route(std::nullopt, std::nullopt), tracker->names.control("go"),
                                                   "on_press", 3};
  tracker->breached_set.insert(name.signature());
  h.runtime().post_action(action::Action::make<action::Kind::press>(action::Target{"go"}));
  h.advance(0.01);
  h.runtime().finish_interaction(std::chrono::steady_clock::now(), std::nullopt);
  ASSERT_TRUE(tracker->last);
  ASSERT_TRUE(tracker->last->interaction.samples) << "the hurried frame was sampled";
  EXPECT_GE(tracker->last->interaction.samples->count, 1U);
}

TEST(RunAction, UnchangedAndUntrackedActionsNoteNothingAndTracingOffSeesNothing) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    return el::group().child(el::text("Idle").key("idle")).child(el::text("Go").key("go").on_press(recording_press()));
  });
  h.advance(0.0);
  auto tracker = std::make_shared<tooling::interaction::Tracker>();
  h.runtime().set_tracker(tracker);
  // A press on an element without a press handler changes nothing.
  h.runtime().post_action(action::Action::make<action::Kind::press>(action::Target{"idle"}));
  h.runtime().post_action(action::Action::make<action::Kind::focus_press>(action::FocusKey{"idle"}));
  h.advance(0.01);
  EXPECT_TRUE(tracker->noted_actions.empty());
  EXPECT_EQ(tracker->frames_begun, 1U);

  h.runtime().set_tracker(nullptr);
  const auto names_before = tracker->names.fixed("window");
  h.runtime().post_action(action::Action::make<action::Kind::press>(action::Target{"go"}));
  h.advance(0.01);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"press"})) << "the press still runs";
  EXPECT_EQ(tracker->frames_begun, 1U) << "with tracing off the tracker sees nothing";
  EXPECT_TRUE(tracker->noted_actions.empty());
  EXPECT_EQ(tracker->names.fixed("window"), names_before) << "equal names share one string";
}

el::handler_kinds::Key recording_key(const char* line) {
  return el::handler_kinds::handler<bool(states::States&, const edit::keys::KeyEvent&, el::tx::Tx&)>(
      [line](states::States& s, const edit::keys::KeyEvent& e, el::tx::Tx&) {
        s.get<Recording>().lines.push_back(std::string(line) + " " + e.key);
        return true;
      });
}

TEST(RunAction, KeysAreNamedByTheFocusedElementAndTextInputsEdit) {
  struct Case {
    const char* what;
    std::optional<std::string> focused;
    const char* kind;
    const char* control;
    const char* line;
  };
  const Case cases[] = {
      {"nothing focused: the window's key hook has the key", std::nullopt, "key", "window", "hook a"},
      {"a focused text input", "field", "key_edit", "field", "field a"},
      {"a focused plain element", "plain", "key", "plain", "plain a"},
  };
  for (const Case& c : cases) {
    Harness<Recording> h(Recording{}, [](Recording&) {
      return el::group()
          .on_key(recording_key("root"))
          .child(el::text_input(edit::TextEdit("x"), el::text_spec::TextFont{}).key("field").on_key(recording_key("field")))
          .child(el::group().key("plain").size(40, 20).focusable().on_key(recording_key("plain")));
    });
    h.runtime().set_key_hook([](states::States& s, const edit::keys::KeyEvent& e, el::tx::Tx&) {
      s.get<Recording>().lines.push_back("hook " + e.key);
      return true;
    });
    h.advance(0.0);
    auto tracker = std::make_shared<tooling::interaction::Tracker>();
    h.runtime().set_tracker(tracker);
    test_access(h.runtime()).focus().focused_path = c.focused;
    auto event = std::make_shared<const edit::keys::KeyEvent>(edit::keys::KeyEvent{"a"});
    h.runtime().post_action(action::Action::make<action::Kind::key_input>(action::KeyInput{{}, event}));
    h.advance(0.01);
    EXPECT_EQ(h.state().lines, (std::vector<std::string>{c.line})) << c.what;
    ASSERT_EQ(tracker->noted_actions.size(), 1U) << c.what;
    const auto& d = tracker->noted_actions[0].descriptor;
    EXPECT_EQ(d.kind, c.kind) << c.what;
    EXPECT_EQ(*d.control.text, c.control) << c.what;
    EXPECT_EQ(*d.route.text, "root") << c.what;
  }
}

TEST(RunAction, APressWhoseHandlerChangesOnlyItsWidgetNotesNothing) {
  Harness<Recording> h(Recording{}, [](Recording&) {
    return el::group().child(el::text("Local").key("local").on_press(
        el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States& s, el::tx::Tx& tx) {
          s.get<Recording>().lines.push_back("local");
          tx.local_only = true;
          tx.changed = true;
        })));
  });
  h.advance(0.0);
  auto tracker = std::make_shared<tooling::interaction::Tracker>();
  h.runtime().set_tracker(tracker);
  const std::uint64_t commits = h.runtime().arena().commit_count;
  h.runtime().post_action(action::Action::make<action::Kind::press>(action::Target{"local"}));
  h.advance(0.01);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"local"})) << "the handler ran";
  EXPECT_TRUE(tracker->noted_actions.empty());
  EXPECT_EQ(h.runtime().frame().local_change_count, 1U);
  EXPECT_TRUE(h.runtime().frame().repaint_requested);
  EXPECT_EQ(h.runtime().arena().commit_count, commits) << "its change requests were withdrawn";
}

TEST(SettlePasses, SelectionRectanglesMoveBeyondHalfAPointAndListRowsRevealByKeyedPath) {
  using layout_read::selection_rects::boxes_moved;
  const std::vector<types::Rect> base{{10, 10, 50, 20}, {10, 30, 40, 40}};
  struct Moved {
    const char* what;
    std::vector<types::Rect> now;
    bool moved;
  };
  const Moved cases[] = {
      {"equal", base, false},
      {"by exactly 0.5", {{10.5F, 10, 50.5F, 20}, {10, 30, 40, 40}}, false},
      {"by 0.5001", {{10, 10, 50, 20}, {10, 30.5001F, 40, 40.5001F}}, true},
      {"a wider box", {{10, 10, 50.6F, 20}, {10, 30, 40, 40}}, true},
      {"one box fewer", {{10, 10, 50, 20}}, true},
  };
  for (const Moved& c : cases) EXPECT_EQ(boxes_moved(base, c.now), c.moved) << c.what;
  EXPECT_FALSE(boxes_moved({}, {})) << "two empty lists";

  EXPECT_EQ(reveal::list_row_key("#3/list", "row-7"), "list/row-7");
  EXPECT_EQ(reveal::list_row_key("#3", "row-7"), "row-7");
  EXPECT_EQ(reveal::list_row_key("panel/#2/list", "r"), "panel/list/r");

  // Through the step: a list's pending row becomes the frame's reveal request, once.
  Harness<Recording> h(Recording{}, [](Recording&) { return el::group(); });
  h.advance(0.0);
  test_access(h.runtime()).virtual_rows().virtual_lists.emplace_back("#3/list", el::virtual_list::VirtualList{});
  test_access(h.runtime()).virtual_rows().virtual_lists.back().second.pending_reveal = "row-7";
  h.advance(0.01);
  ASSERT_EQ(h.runtime().scrolling().frame_reveals.size(), 1U);
  EXPECT_EQ(h.runtime().scrolling().frame_reveals[0].key, "list/row-7");
  EXPECT_FALSE(h.runtime().virtual_rows().virtual_lists.back().second.pending_reveal);
  h.advance(0.01);
  EXPECT_TRUE(h.runtime().scrolling().frame_reveals.empty());

  // Two lists' pending rows in one frame; a hover in the same frame drops both unrevealed.
  for (const bool hover : {false, true}) {
    Harness<Recording> two(Recording{}, [](Recording&) { return el::group(); });
    two.advance(0.0);
    RuntimeCore& r = two.runtime();
    for (const char* path : {"#2/list/#0", "#4"}) {
      test_access(r).virtual_rows().virtual_lists.emplace_back(path, el::virtual_list::VirtualList{});
      test_access(r).virtual_rows().virtual_lists.back().second.pending_reveal = "r7";
    }
    if (hover) r.post_action(action::Action::make<action::Kind::hover>(action::Target{"nowhere"}));
    two.advance(0.01);
    std::vector<std::string> keys;
    for (const el::tx::ScrollReveal& reveal : r.scrolling().frame_reveals) keys.push_back(reveal.key);
    const std::vector<std::string> expected = hover ? std::vector<std::string>{} : std::vector<std::string>{"list/r7", "r7"};
    EXPECT_EQ(keys, expected) << hover;
    for (const auto& [path, list] : r.virtual_rows().virtual_lists) EXPECT_FALSE(list.pending_reveal) << path;
  }
}

}  // namespace
}  // namespace kivra::runtime

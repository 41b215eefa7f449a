// Element drags and drags out of the window through the headless harness: what each press,
// move, release and Escape queues, and what the dispatcher hands the drag handlers.

#include <gtest/gtest.h>

#include "kivra/edit/keys.hpp"
#include "kivra/el/drag_out.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::drags {
namespace {

using testing::Harness;
using Kind = action::Kind;

// What the drag handlers saw: one line a call, and the carry each `Move` stores.
struct Drags {
  std::vector<std::string> lines;
  std::vector<float> carries;  // the carry each call saw
  std::vector<std::string> ends;
  bool empty_item = false;
};

el::handler_kinds::DragMove recording_drag() {
  return el::handler_kinds::handler<void(states::States&, el::Drag&, el::tx::Tx&)>(
      [](states::States& s, el::Drag& d, el::tx::Tx&) {
        Drags& state = s.get<Drags>();
        state.carries.push_back(d.carry);
        state.lines.push_back(std::to_string(d.phase) + " flag " + std::to_string(d.flag));
        if (d.phase == el::Drag::Move) d.carry = 5.0F;
      });
}

el::handler_kinds::DragItemSource file_item() {
  return el::handler_kinds::handler<std::optional<drag_out::DragItem>(const states::StatesRef&)>(
      [](const states::StatesRef& s) -> std::optional<drag_out::DragItem> {
        if (s.get<Drags>().empty_item) return drag_out::DragItem{};
        return drag_out::DragItem{{"/tmp/take.wav"}};
      });
}

el::handler_kinds::DragEnd note_end() {
  return el::handler_kinds::handler<void(states::States&, const drag_out::DragOutcome&, el::tx::Tx&)>(
      [](states::States& s, const drag_out::DragOutcome& o, el::tx::Tx&) {
        s.get<Drags>().ends.push_back(std::to_string(static_cast<int>(o.kind)));
      });
}

el::handler_kinds::Action nothing() {
  return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States&, el::tx::Tx&) {});
}

// A slider with a drag threshold of 10, a drag-out source, and two sources inside a clipping
// scroll view of height 100: one partly below its edge, one wholly below it.
el::El fixture(Drags&) {
  std::vector<el::El> inner;
  inner.push_back(el::group().key("half").absolute(0, 80).size(100, 40).on_drag_out(file_item()));
  inner.push_back(el::group().key("hidden").absolute(0, 200).size(100, 40).on_drag_out(file_item()));
  std::vector<el::El> top;
  top.push_back(el::group().key("slider").absolute(10, 10).size(100, 20).drag_threshold(10).on_drag(recording_drag()));
  top.push_back(el::group().key("source").absolute(10, 50).size(60, 30).on_drag_out(file_item()).on_drag_end(note_end())
                    .on_press(nothing()));
  top.push_back(el::group().key("pane").absolute(200, 0).size(150, 100).scroll_y().clip_rounded(0).child(
      el::group().size(150, 400).children(std::move(inner))));
  return el::group().children(std::move(top));
}

std::vector<Kind> queued(const action::ActionQueue& q) {
  std::vector<Kind> out;
  for (const action::Queued& item : q.items()) out.push_back(item.action.kind());
  return out;
}

struct Window {
  Window() : h(Drags{}, fixture) {
    h.advance(0.0);
    test_access(r()).frame().actions.take();
  }
  RuntimeCore& r() { return h.runtime(); }
  std::vector<action::Drag> drags() {
    std::vector<action::Drag> out;
    for (const action::Queued& item : r().frame().actions.items()) {
      if (item.action.kind() == Kind::drag) out.push_back(item.action.get<Kind::drag>());
    }
    return out;
  }
  Harness<Drags> h;
};

TEST(ElementDrag, EveryMoveReachesTheHandlerWhateverTheThresholdAndTheCarryLastsOneDrag) {
  Window w;
  w.r().set_event_logging(true);
  w.h.press_at(20, 20);
  w.h.move(21, 20);
  std::vector<action::Drag> drags = w.drags();
  ASSERT_EQ(drags.size(), 2U);
  EXPECT_EQ(drags[0].phase, 0);
  EXPECT_EQ(drags[1].phase, 1) << "one point is a move though the threshold is 10";
  EXPECT_FLOAT_EQ(drags[1].delta.x, 1.0F);
  EXPECT_FLOAT_EQ(drags[1].pointer.x, 11.0F) << "element coordinates";
  w.h.move(30, 20);
  w.h.release_at(30, 20);
  EXPECT_EQ(w.drags().back().phase, 2);
  w.h.advance(0.0);
  w.h.press_at(20, 20);
  w.h.advance(0.0);
  EXPECT_EQ(w.h.state().carries, (std::vector<float>{0.0F, 0.0F, 5.0F, 5.0F, 0.0F}))
      << "a move stores 5, the next move and the release see it, the next press starts again";
  std::vector<std::string> drag_lines;
  for (const std::string& line : w.h.log()) {
    if (line.starts_with("drag")) drag_lines.push_back(line);
  }
  EXPECT_EQ(drag_lines, (std::vector<std::string>{"drag Down slider", "drag Up slider", "drag Down slider"}))
      << "moves are not logged";
}

TEST(ElementDrag, EscapeEndsADragWithOneCancelledUpAndIsAKeyOtherwise) {
  Window w;
  edit::keys::KeyEvent key;
  key.key = "Escape";
  key.named = true;
  key.value.kind = edit::keys::Key::Kind::escape;
  const auto escape = std::make_shared<const edit::keys::KeyEvent>(key);
  w.h.press_at(20, 20);
  test_access(w.r()).frame().actions.take();
  w.r().queue_key(escape, false);
  ASSERT_EQ(queued(w.r().frame().actions), (std::vector<Kind>{Kind::drag}));
  EXPECT_EQ(w.drags()[0].phase, 2);
  EXPECT_EQ(w.drags()[0].flag, 1);
  EXPECT_FALSE(w.r().pointer().press) << "the press is dropped";
  test_access(w.r()).frame().actions.take();
  w.h.release_at(20, 20);
  EXPECT_TRUE(w.drags().empty()) << "a cancelled drag has no second end";
  test_access(w.r()).frame().actions.take();
  w.r().queue_key(escape, false);
  EXPECT_EQ(queued(w.r().frame().actions), (std::vector<Kind>{Kind::key_event}));
}

TEST(ElementDrag, HoldRequestsArmOneTimerAndADragEndForAGoneElementIsLoggedAndRunsNothing) {
  Window w;
  w.r().set_event_logging(true);
  w.h.press_at(20, 20);
  test_access(w.r()).clock().now = 2.0;
  test_access(w.r()).clock().wakes.clear();
  FrameSteps::schedule_drag_repeat(w.r(), "slider", 1, 500000000);
  FrameSteps::schedule_drag_repeat(w.r(), "slider", 1, 500000000);
  FrameSteps::schedule_drag_repeat(w.r(), "source", 9, 0);
  EXPECT_EQ(w.r().clock().wakes, (std::vector<double>{3.5})) << "one entry for one due time; another key is ignored";
  ASSERT_TRUE(w.r().pointer().held_press);
  EXPECT_EQ(w.r().pointer().held_press->path, "slider");
  w.h.release_at(20, 20);
  EXPECT_FALSE(w.r().pointer().held_press) << "the release clears the timer";

  test_access(w.r()).frame().actions.take();
  el::tx::Tx frame_tx = w.r().new_tx();
  const action::Action end = action::Action::make<Kind::drag_end>(action::DragEnd{"gone", drag_out::DragOutcome{}});
  EXPECT_FALSE(FrameSteps::dispatch_to_handlers(w.r(), end, frame_tx));
  EXPECT_EQ(w.h.log().back(), "drag-end Cancelled gone");
}

TEST(DragOut, StartsStrictlyBeyondTheThresholdOnceAPressAndTheNextPressOrStartCancelsAnUntakenSession) {
  Window w;
  w.r().set_event_logging(true);
  w.h.press_at(20, 60);
  w.h.move(24, 60);
  EXPECT_FALSE(w.r().pointer().drag_out_session) << "exactly 4 points";
  EXPECT_FALSE(w.r().frame().actions.has(Kind::drag_start));
  w.h.move(24.01F, 60);
  ASSERT_TRUE(w.r().pointer().drag_out_session);
  EXPECT_EQ(w.r().pointer().drag_out_session->key, "source");
  EXPECT_EQ(w.r().pointer().drag_out_session->item.files.size(), 1U);
  EXPECT_TRUE(w.r().frame().actions.has(Kind::drag_start));
  EXPECT_FALSE(w.r().pointer().press) << "the platform owns the pointer now";
  EXPECT_FALSE(w.r().frame().actions.has(Kind::drag)) << "a drag-out source runs no element drag";
  EXPECT_EQ(w.h.log().back(), "drag-out source");
  test_access(w.r()).frame().actions.take();
  // A headless host never takes the session: the next press ends it first.
  w.r().button_down(0, 0, 20, 60);
  ASSERT_FALSE(w.r().frame().actions.items().empty());
  const action::Queued& first = test_access(w.r()).frame().actions.items().front();
  ASSERT_EQ(first.action.kind(), Kind::drag_end);
  EXPECT_EQ(first.action.get<Kind::drag_end>().outcome.kind, drag_out::DragOutcome::Kind::Cancelled);
  w.h.advance(0.0);
  EXPECT_EQ(w.h.state().ends, (std::vector<std::string>{"3"}));
  EXPECT_NE(std::find(w.h.log().begin(), w.h.log().end(), "drag-end Cancelled source"), w.h.log().end());

  // A session still waiting when the next one starts ends first, cancelled.
  w.h.release_at(20, 60);
  w.h.press_at(20, 60);
  drag_out::DragItem older;
  older.files = {"/tmp/older.wav"};
  test_access(w.r()).pointer().drag_out_session = records::Pointer::DragOutSession{"older", std::move(older), {}, {}, {}, {}};
  test_access(w.r()).frame().actions.take();
  w.h.move(30, 60);
  std::vector<std::pair<Kind, std::string>> queued;
  for (const action::Queued& q : w.r().frame().actions.items()) {
    if (q.action.kind() == Kind::drag_end) {
      const action::DragEnd& end = q.action.get<Kind::drag_end>();
      EXPECT_EQ(end.outcome.kind, drag_out::DragOutcome::Kind::Cancelled);
      queued.emplace_back(Kind::drag_end, end.path);
    } else if (q.action.kind() == Kind::drag_start) {
      queued.emplace_back(Kind::drag_start, q.action.get<Kind::drag_start>().path);
    }
  }
  EXPECT_EQ(queued, (std::vector<std::pair<Kind, std::string>>{{Kind::drag_end, "older"}, {Kind::drag_start, "source"}}));
  ASSERT_TRUE(w.r().pointer().drag_out_session);
  EXPECT_EQ(w.r().pointer().drag_out_session->key, "source");
}

TEST(DragOut, AnEmptyItemLeavesAnOrdinaryPressAndIsNotTriedAgain) {
  Window w;
  w.r().set_event_logging(true);
  w.h.state().empty_item = true;
  w.h.press_at(20, 60);
  w.h.move(30, 60);
  w.h.state().empty_item = false;
  w.h.move(35, 60);
  EXPECT_FALSE(w.r().pointer().drag_out_session) << "one attempt a press";
  EXPECT_FALSE(w.r().frame().actions.has(Kind::drag_start));
  w.h.release_at(35, 60);
  EXPECT_TRUE(w.r().frame().actions.has(Kind::press));
  for (const std::string& line : w.h.log()) EXPECT_FALSE(line.starts_with("drag-out")) << line;
}

TEST(DragOut, TheImageIsTheVisiblePartOfAClippedElement) {
  struct Case {
    const char* what;
    float x, y;  // the press; the move goes 10 points right
    float image_height;
  };
  const Case cases[] = {
      {"partly below the pane's edge", 250, 90, 20},
      {"wholly below the pane's edge, so pressed in place", 250, 90, 0},
  };
  for (const Case& c : cases) {
    Window w;
    if (c.image_height == 0) {
      // The hidden source cannot be hit, so the press is placed on it directly.
      test_access(w.r()).pointer().press = records::Pointer::Press{"pane/#0/hidden", {}, {100, 40}, {}, 1, 0, 0};
      test_access(w.r()).pointer().press_start = {c.x, c.y};
      test_access(w.r()).pointer().drag_out_armed = true;
      test_access(w.r()).pointer().press_threshold = 4.0F;
      w.r().pointer_move(true, c.x + 10, c.y);
    } else {
      w.h.press_at(c.x, c.y);
      w.h.move(c.x + 10, c.y);
    }
    ASSERT_TRUE(w.r().pointer().drag_out_session) << c.what;
    const Rect& image = test_access(w.r()).pointer().drag_out_session->image;
    EXPECT_FLOAT_EQ(image.height(), c.image_height) << c.what;
    EXPECT_GE(image.width(), 0.0F) << c.what;
    EXPECT_FLOAT_EQ(w.r().pointer().drag_out_session->box.height(), 40.0F) << c.what;
  }
}

}  // namespace
}  // namespace kivra::runtime::drags

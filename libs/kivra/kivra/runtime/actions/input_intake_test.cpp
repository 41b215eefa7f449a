#include <gtest/gtest.h>

#include <bit>

#include "kivra/clipboard/content.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/overlay/overlay.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

namespace pi = input::physical_input;
using input::InputEvent;
using testing::Harness;
using testing::Recording;

el::El plain_view(Recording&) { return el::group(); }

std::vector<action::Kind> kinds(const action::ActionQueue& queue) {
  std::vector<action::Kind> out;
  for (const action::Queued& q : queue.items()) out.push_back(q.action.kind());
  return out;
}

InputEvent escape_key(bool repeat) {
  InputEvent e;
  e.kind = InputEvent::Kind::key_down;
  edit::keys::KeyEvent key{"Escape", true};
  key.value.kind = edit::keys::Key::Kind::escape;
  key.repeat = repeat;
  e.key = std::make_shared<const edit::keys::KeyEvent>(key);
  e.repeat = repeat;
  return e;
}

InputEvent physical(pi::PhysicalInput input) {
  InputEvent e;
  e.kind = InputEvent::Kind::physical;
  e.physical = input;
  return e;
}

TEST(InputIntake, EscapeEndsAnElementDragUnlessItIsARepeat) {
  using K = action::Kind;
  const auto escape_down = pi::PhysicalInput::key(pi::code::escape, true, {});
  struct Case {
    const char* what;
    InputEvent event;
    bool dragging;
    std::vector<K> queued;
    bool drag_goes_on;
  };
  const Case cases[] = {
      {"an Escape key ends the drag and queues no key", escape_key(false), true, {K::drag}, false},
      {"a repeated Escape key is queued and the drag goes on", escape_key(true), true, {K::key_event}, true},
      {"a physical Escape press is consumed by the drag", physical(escape_down), true, {K::drag}, false},
      {"without a drag it is one physical input", physical(escape_down), false, {K::key_input}, false},
      {"a physical Escape release never ends a drag", physical(pi::PhysicalInput::key(pi::code::escape, false, {})), true,
       {K::key_input}, true},
  };
  for (const Case& c : cases) {
    Harness<Recording> h(Recording{}, plain_view);
    RuntimeCore& r = h.runtime();
    if (c.dragging) test_access(r).pointer().dragged_path = "list/#1";
    h.apply(c.event);
    EXPECT_EQ(kinds(r.frame().actions), c.queued) << c.what;
    EXPECT_EQ(r.pointer().dragged_path.has_value(), c.drag_goes_on) << c.what;
    const action::Queued& q = test_access(r).frame().actions.items().front();
    if (q.action.kind() == K::key_event) EXPECT_EQ(q.action.get<K::key_event>().first, 1) << "the repeat flag";
    if (q.action.kind() == K::key_input) EXPECT_FALSE(q.action.get<K::key_input>().event) << "no key event";
    if (q.action.kind() == K::drag) EXPECT_TRUE(q.action.get<K::drag>().flag == 1);
  }
}

TEST(InputIntake, AKeyWithItsPhysicalRecordCarriesBothAndSetsTheModifiers) {
  Harness<Recording> h(Recording{}, plain_view);
  RuntimeCore& r = h.runtime();
  InputEvent e;
  e.kind = InputEvent::Kind::key_down_with_physical;
  e.physical = pi::PhysicalInput::key(pi::code::a, true, {.shift = true, .command = true, .primary = true});
  e.key = std::make_shared<const edit::keys::KeyEvent>(edit::keys::KeyEvent{"A"});
  e.value = 7;
  h.apply(e);
  ASSERT_EQ(kinds(r.frame().actions), (std::vector<action::Kind>{action::Kind::key_input}));
  const auto& queued = test_access(r).frame().actions.items().front().action.get<action::Kind::key_input>();
  EXPECT_EQ(queued.input, e.physical);
  EXPECT_EQ(queued.event, e.key);
  EXPECT_EQ(queued.value, 7U);
  EXPECT_FALSE(queued.answer);
  EXPECT_TRUE(r.keys().modifiers.shift && r.keys().modifiers.command && !r.keys().modifiers.option);
}

// A test that sent input waits on the count of pointer inputs taken, which goes on past the kept
// list's newest, and on the taken input's turn.
TEST(InputIntake, TheTakenPointerInputsAreCountedPastTheKeptOnesAndQueuedInputIsPendingUntilItsTurn) {
  Harness<Recording> h(Recording{}, plain_view);
  RuntimeCore& r = h.runtime();
  InputEvent down;
  down.kind = InputEvent::Kind::pointer_down;
  InputEvent up;
  up.kind = InputEvent::Kind::pointer_up;
  for (int i = 0; i < 200; ++i) {
    h.apply(down, 10, 10);
    h.apply(up, 10, 10);
  }
  EXPECT_EQ(r.pointer().pointer_inputs_taken, 400U);
  EXPECT_LT(r.pointer().pointer_inputs.size(), 400U) << "the kept list holds only the newest";
  h.advance(0.016);
  EXPECT_FALSE(r.input_pending());

  h.apply(escape_key(false));
  EXPECT_TRUE(r.input_pending()) << "the key waits for the next turn";
  h.advance(0.016);
  EXPECT_FALSE(r.input_pending());
  EXPECT_FALSE(r.moving()) << "a plain view starts no motion";
}

TEST(InputIntake, AFileDragOfAnyOtherPhaseEndsTheDrag) {
  Harness<Recording> h(Recording{}, plain_view);
  RuntimeCore& r = h.runtime();
  InputEvent e;
  e.kind = InputEvent::Kind::file_drag;
  e.paths = {"/tmp/a.txt"};
  h.apply(e, 10, 10);
  e.phase = 7;
  h.apply(e);
  ASSERT_EQ(kinds(r.frame().actions), (std::vector<action::Kind>{action::Kind::file_drag, action::Kind::file_drag}));
  EXPECT_EQ(r.frame().actions.items()[1].action.get<action::Kind::file_drag>().phase, 3) << "the drag left";
  EXPECT_FALSE(r.file_drag().file_drag_hovering);
}

TEST(OverlayPointerButton, APressReportsTheSavedModifiersAndEveryChangeAsksForARedraw) {
  Harness<Recording> h(Recording{}, plain_view);
  RuntimeCore& r = h.runtime();
  overlay::pointer_button(r, {}, false, std::nullopt);
  EXPECT_TRUE(r.pointer().pointer_inputs.empty()) << "no click point and no known position: nothing released";

  overlay::pointer_button(r, {.shift = true, .command = true}, true, std::pair{12.0F, 34.0F});
  EXPECT_EQ(r.pointer().pointer, (action::Point{12.0F, 34.0F}));
  ASSERT_EQ(r.pointer().pointer_inputs.size(), 1U);
  EXPECT_EQ(r.pointer().pointer_inputs[0].kind, InputEvent::Kind::pointer_down);
  EXPECT_EQ(r.pointer().pointer_inputs[0].at, (action::Point{12.0F, 34.0F}));
  ASSERT_EQ(kinds(r.frame().actions), (std::vector<action::Kind>{action::Kind::key_input}));
  EXPECT_EQ(r.frame().actions.items()[0].action.get<action::Kind::key_input>().input,
            pi::PhysicalInput::modifiers({.shift = true, .command = true, .primary = true}));
  EXPECT_TRUE(r.keys().modifiers.shift);

  overlay::pointer_button(r, {}, false, std::nullopt);
  ASSERT_EQ(r.pointer().pointer_inputs.size(), 2U);
  EXPECT_EQ(r.pointer().pointer_inputs[1].kind, InputEvent::Kind::pointer_up) << "released at the known position";
}

// The scroll, canvas-wheel and gesture kinds are kept apart: a precise scroll over a scroll view
// moves it by its fractional delta, and a pinch, a rotation and a smart magnify reach the
// handlers of the element under the point.
TEST(InputIntake, AScrollMovesTheViewUnderThePointerAndGesturesReachTheirHandlers) {
  const auto view = [](Recording&) {
    el::El pad = el::group().key("pad").size(100, 100)
        .on_magnify(el::handler_kinds::handler<bool(states::States&, const input::canvas_input::MagnifyEvent&, el::tx::Tx&)>(
            [](states::States& s, const input::canvas_input::MagnifyEvent& e, el::tx::Tx&) {
              s.get<Recording>().lines.push_back("magnify " + std::to_string(e.delta).substr(0, 4));
              return true;
            }))
        .on_rotate(el::handler_kinds::handler<bool(states::States&, const input::canvas_input::RotateEvent&, el::tx::Tx&)>(
            [](states::States& s, const input::canvas_input::RotateEvent& e, el::tx::Tx&) {
              s.get<Recording>().lines.push_back("rotate " + std::to_string(e.delta).substr(0, 4));
              return true;
            }));
    pad.handlers_mut().rare_mut().on_smart_magnify = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
        [](states::States& s, el::tx::Tx&) { s.get<Recording>().lines.push_back("smart magnify"); });
    return el::group().column()
        .child(el::group().key("list").size(100, 100).scroll_y().child(el::group().size(100, 1000)))
        .child(std::move(pad));
  };
  Harness<Recording> h(Recording{}, view);
  h.advance(0.0);
  InputEvent scroll;
  scroll.kind = InputEvent::Kind::scroll;
  scroll.dy = -12.5F;
  h.apply(scroll, 50, 50);
  for (int i = 0; i < 60; ++i) h.advance(1.0 / 60);
  const auto list = h.runtime().arena().nodes[*h.runtime().find_path("list")].id;
  ASSERT_TRUE(h.runtime().scrolling().scrolls.contains(list));
  EXPECT_NEAR(h.runtime().scrolling().scrolls.at(list).y, 12.5, 0.01) << "the precise delta, fraction and all";
  for (const auto [kind, value] : {std::pair{InputEvent::Kind::gesture_a, 0.5F}, std::pair{InputEvent::Kind::gesture_b, 0.25F},
                                   std::pair{InputEvent::Kind::gesture_tap, 0.0F}}) {
    InputEvent g;
    g.kind = kind;
    g.gesture = std::bit_cast<std::uint32_t>(value);
    g.gesture_second = 1;
    h.apply(g, 50, 150);
    h.advance(1.0 / 60);
  }
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"magnify 0.50", "rotate 0.25", "smart magnify"}));
}

struct Pasted {
  edit::TextEdit field{""};
};

// A paste handed in as an input event goes to the focused field through the sanitizer: its
// markup's script is gone, its text is there.
TEST(InputIntake, APasteEventReachesTheFocusedFieldSanitized) {
  const auto view = [](Pasted& s) {
    el::El e = el::text_input(s.field, el::text_spec::TextFont{}).key("field").size(200, 40);
    e.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
        [](states::States& st) -> edit::TextEdit& { return st.get<Pasted>().field; });
    e.input->rich = true;
    return el::group().child(std::move(e));
  };
  Harness<Pasted> h(Pasted{}, view);
  h.advance(0.0);
  ASSERT_TRUE(h.runtime().set_focus(std::string("field"), false));
  h.advance(0.0);
  h.state().field.set_rich(true);
  InputEvent paste;
  paste.kind = InputEvent::Kind::paste;
  paste.content = std::make_shared<const clipboard::content::ClipboardContent>(
      clipboard::content::ClipboardContent::from_text("hi").with_html(std::string_view("<b onclick=x>hi</b><script>bad()</script>")));
  h.apply(paste);
  h.advance(0.0);
  EXPECT_EQ(h.state().field.text(), "hi");
  ASSERT_EQ(h.state().field.marks().size(), 1U);
  EXPECT_EQ(h.state().field.marks()[0].mark, edit::model::Mark::bold());
}

}  // namespace
}  // namespace kivra::runtime

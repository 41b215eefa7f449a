// Pointer input through the headless harness: hit testing over what was painted, presses,
// moves and releases turned into actions, the dispatcher running them, hover with its delays,
// and focus moves with the tab order.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <limits>

#include "kivra/edit/keys.hpp"
#include "kivra/input/canvas_input.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/keys/edit_focused.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/secret_string.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/motion/steps.hpp"
#include "kivra/runtime/pointer/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;
using Kind = action::Kind;

el::handler_kinds::Action note(std::string line) {
  return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
      [line](states::States& s, el::tx::Tx&) { s.get<Recording>().lines.push_back(line); });
}

el::handler_kinds::FlagTx hover_note(std::string key) {
  return el::handler_kinds::handler<void(states::States&, bool, el::tx::Tx&)>(
      [key](states::States& s, bool on, el::tx::Tx&) { s.get<Recording>().lines.push_back("hover " + key + (on ? " on" : " off")); });
}

// A recording button at (x, y).
el::El button(const char* key, float x, float y, float w = 60, float h = 30) {
  return el::group().key(key).absolute(x, y).size(w, h).on_press(note(std::string("press ") + key));
}

std::vector<Kind> queued_kinds(const action::ActionQueue& q) {
  std::vector<Kind> out;
  for (const action::Queued& item : q.items()) out.push_back(item.action.kind());
  return out;
}

std::vector<std::string> paths_of(const action::ActionQueue& q, Kind kind) {
  std::vector<std::string> out;
  for (const action::Queued& item : q.items()) {
    if (item.action.kind() == kind) out.emplace_back(item.action.element_path().value_or(""));
  }
  return out;
}

template <class View>
struct Window {
  explicit Window(View view) : h(Recording{}, std::move(view)) {
    h.advance(0.0);
    test_access(r()).frame().actions.take();
  }
  RuntimeCore& r() { return h.runtime(); }
  std::optional<std::string> hit(float x, float y) {
    const auto n = r().hit_test(x, y);
    return n ? std::optional<std::string>(*r().arena().nodes[*n].path) : std::nullopt;
  }
  Harness<Recording> h;
};
template <class View>
Window(View) -> Window<View>;

// A window whose text is laid out in the built-in families, for links and the focused layout.
template <class S>
struct LaidOutWindow {
  LaidOutWindow(S state, typename Runtime<S>::View view)
      : runtime(std::make_unique<Runtime<S>>(std::move(state), testing::text_config(400, 300), std::move(view))), h(*runtime) {
    h.advance(0.0);
    test_access(*runtime).frame().actions.take();
  }
  std::optional<std::string> hit(float x, float y) {
    const auto n = runtime->hit_test(x, y);
    return n ? std::optional<std::string>(*runtime->arena().nodes[*n].path) : std::nullopt;
  }
  std::unique_ptr<Runtime<S>> runtime;
  testing::HarnessCore h;
};

TEST(PointerRoad, AClickQueuesOnePressOnReleaseAndItsHandlerRunsWithTheStateAndCommits) {
  struct Count {
    int presses = 0;
  };
  Harness<Count> h(Count{}, [](Count& c) {
    return el::group().child(el::group()
                                 .key("save")
                                 .absolute(20, 20)
                                 .size(80, 40)
                                 .on_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
                                     [](states::States& s, el::tx::Tx& tx) {
                                       ++s.get<Count>().presses;
                                       tx.wakes.push_back(std::chrono::milliseconds(100));
                                     }))
                                 .child(el::text(std::to_string(c.presses)).key("label")));
  });
  h.advance(0.0);
  test_access(h.runtime()).frame().actions.take();
  h.press_at(60, 40);
  EXPECT_TRUE(paths_of(h.runtime().frame().actions, Kind::press).empty()) << "nothing on the press itself";
  h.release_at(60, 40);
  EXPECT_EQ(paths_of(h.runtime().frame().actions, Kind::press), (std::vector<std::string>{"save"}));
  const std::uint64_t commits = h.runtime().arena().commit_count;
  h.advance(0.01);
  EXPECT_EQ(h.state().presses, 1);
  ASSERT_FALSE(h.log().empty());
  EXPECT_NE(std::ranges::find(h.log(), "press save"), h.log().end());
  EXPECT_GT(h.runtime().arena().commit_count, commits) << "the changed state is committed";
  EXPECT_FALSE(h.runtime().clock().wakes.empty()) << "the handler's wake reaches the wake list";
  EXPECT_EQ(h.runtime().arena().nodes[*h.runtime().first_keyed("label")].text->text, "1");
}

TEST(PointerDispatch, VanishedElementsLeavingHoverEndsAndLocalOnlyMarks) {
  const auto local = el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
      [](states::States&, el::tx::Tx& tx) { tx.local_only = true; });
  Harness<Recording> h(Recording{}, [&](Recording&) {
    el::El e = el::group().key("p").size(50, 20).on_press(local).on_hover_change(hover_note("p"));
    e.handlers_mut().rare_mut().on_visible_range = el::handler_kinds::handler<bool(states::States&, std::pair<std::size_t, std::size_t>)>(
        [](states::States&, std::pair<std::size_t, std::size_t>) { return true; });
    return el::group().child(std::move(e)).child(el::group().key("m").size(20, 20).on_press(note("press m")));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  el::tx::Tx tx;
  const auto run = [&](action::Action a) { return FrameSteps::dispatch_to_handlers(r, a, tx); };
  // A press of a key nobody carries runs nothing, logs nothing and merges nothing.
  const std::size_t lines = h.log().size();
  EXPECT_FALSE(run(action::Action::make<Kind::press>(action::Target{"gone"})));
  EXPECT_EQ(h.log().size(), lines);
  EXPECT_FALSE(tx.changed);
  // A local-only press is no handled action but one local change; a local-only range report stands.
  const std::uint64_t local_changes = r.frame().local_change_count;
  EXPECT_FALSE(run(action::Action::make<Kind::press>(action::Target{"p"})));
  EXPECT_EQ(r.frame().local_change_count, local_changes + 1);
  EXPECT_TRUE(run(action::Action::make<Kind::virtual_window>(action::VirtualWindow{"p", 0, 3})));
  EXPECT_TRUE(run(action::Action::make<Kind::focus_press>(action::FocusKey{"p"})));
  EXPECT_EQ(r.frame().local_change_count, local_changes + 1);
  // Blur with focus clears it; a second blur has nothing to clear.
  EXPECT_TRUE(run(action::Action::make<Kind::focus_release>(action::Nothing{})));
  EXPECT_FALSE(run(action::Action::make<Kind::focus_release>(action::Nothing{})));
  // A hover start for an unknown key reaches nothing; a departed element's end reaches its handler.
  EXPECT_FALSE(run(action::Action::make<Kind::hover_change>(action::HoverChange{"ghost", true})));
  test_access(r).hover().departed.emplace_back("ghost", hover_note("ghost"));
  EXPECT_TRUE(run(action::Action::make<Kind::hover_change>(action::HoverChange{"ghost", false})));
  EXPECT_TRUE(r.hover().departed.empty());
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"hover ghost off"}));
  // No dismiss handler (mode 2): a dismiss runs nothing.
  EXPECT_FALSE(run(action::Action::make<Kind::dismiss>(action::Target{"m"})));
  // Hover focus with a key, then twice without one: true, then false.
  EXPECT_TRUE(run(action::Action::make<Kind::focus_hover>(action::FocusKey{"p"})));
  EXPECT_TRUE(run(action::Action::make<Kind::focus_hover>(action::FocusKey{})));
  EXPECT_FALSE(run(action::Action::make<Kind::focus_hover>(action::FocusKey{})));
}

// A secondary press reaches an element that stays, and nothing of one in its exit phase.
TEST(PointerDispatch, ASecondaryPressOnALeavingElementRunsNothing) {
  const auto secondary = [](const char* key) {
    return el::group().key(key).size(20, 20).on_secondary_press(el::handler_kinds::handler<void(states::States&, el::PointerEvent, el::tx::Tx&)>(
        [key](states::States& s, el::PointerEvent, el::tx::Tx&) { s.get<Recording>().lines.push_back(std::string("secondary ") + key); }));
  };
  Window w([&](Recording&) { return el::group().column().child(secondary("stays")).child(secondary("goes")); });
  test_access(w.r()).motion().scene.hold_leaving(test_access(w.r()).arena().nodes[*w.r().first_keyed("goes")].id);
  test_access(w.r()).paint().invalidate_exit_mask();
  el::tx::Tx tx;
  EXPECT_FALSE(FrameSteps::dispatch_to_handlers(w.r(), action::Action::make<Kind::secondary_press>(action::PointerAt{"goes", {1, 1}, {1, 21}}), tx));
  EXPECT_TRUE(FrameSteps::dispatch_to_handlers(w.r(), action::Action::make<Kind::secondary_press>(action::PointerAt{"stays", {1, 1}, {1, 1}}), tx));
  EXPECT_EQ(w.h.state().lines, (std::vector<std::string>{"secondary stays"}));
}

TEST(PointerDispatch, ADoublePressLogsItsOwnLine) {
  Window w([](Recording&) { return el::group().child(el::group().key("d").size(20, 20).on_double_press(note("double d"))); });
  el::tx::Tx tx;
  EXPECT_TRUE(FrameSteps::dispatch_to_handlers(w.r(), action::Action::make<Kind::double_press>(action::Target{"d"}), tx));
  EXPECT_EQ(w.h.log().back(), "double press d");
}

TEST(HitTest, TopmostTakerClipsEdgesFadesAndSelectableText) {
  Window w([](Recording&) {
    el::El faded = button("faded", 300, 0, 50, 50).opacity(0.001F);
    return el::group()
        .size(400, 300)
        .child(button("under", 0, 0, 200, 200))
        .child(el::group().key("over").absolute(50, 50).size(100, 100))  // takes no pointer
        .child(button("top", 80, 80, 40, 40))
        .child(button("below_faded", 300, 0, 50, 50))
        .child(std::move(faded));
  });
  struct Case {
    float x, y;
    std::optional<std::string> hit;
    const char* why;
  };
  const Case cases[] = {
      {60, 60, "under", "a later element that takes no pointer is transparent"},
      {90, 90, "top", "the later painted taker wins"},
      {80, 80, "top", "the left and top edges hit"},
      {120, 100, "under", "the right edge misses"},
      {200, 250, std::nullopt, "the right edge of the first box misses, and nothing lies beyond"},
      {310, 10, "below_faded", "a node faded to 0.001 is never hit"},
  };
  for (const Case& c : cases) EXPECT_EQ(w.hit(c.x, c.y), c.hit) << c.why;
  Window clipped([](Recording&) {
    return el::group().child(el::group().key("clip").size(50, 50).clip_rounded(0).row().child(el::group().size(30, 20)).child(
        el::group().key("kid").size(60, 20).on_press(note("kid"))));
  });
  EXPECT_EQ(clipped.hit(40, 10), "clip/kid") << "inside the clipping parent";
  EXPECT_FALSE(clipped.hit(60, 10)) << "outside the parent's clip";
  Window text([](Recording&) {
    return el::group().child(
        el::group().key("btn").size(120, 40).on_press(note("press btn")).child(el::text("words").key("words").selectable()));
  });
  EXPECT_EQ(text.hit(5, 5), "btn") << "selectable text hands the press to its button";
}

// A settings page: a header with a tab above a scroll container whose rows sit in a card. Scrolled
// by 50 points, the first row lies under the header, where the container clips it away. The card
// draws in a layer of its own in most of the cases, and a layer carries the clip it is opened in:
// the rows' input must still be cut by the container's clip.
TEST(HitTest, ARowScrolledUnderAHeaderTakesNoInputWhereItsContainerClipsIt) {
  struct Case {
    const char* what;
    el::El (*card)(el::El);
  };
  const Case cases[] = {
      {"a plain card", [](el::El c) { return c; }},
      {"a rounded card crossing the clip", [](el::El c) { return std::move(c).radius(12).clip_rounded(12); }},
      {"a translucent card", [](el::El c) { return std::move(c).opacity(0.9F); }},
      {"a soft-clipped card", [](el::El c) { return std::move(c).clip_soft(2); }},
      {"a blurred card", [](el::El c) {
         c.visual.blur = 0.5F;
         return c;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness<Recording> h(Recording{}, [&c](Recording&) {
      el::El card = el::group().key("card").column().bg({1, 1, 1, 1});
      for (int i = 0; i < 8; ++i) {
        const std::string key = "row" + std::to_string(i);
        el::El row = el::group().key(key).h(40).on_press(note("press " + key)).on_hover_change(hover_note(key)).on_wheel(
            el::handler_kinds::handler<bool(states::States&, const input::canvas_input::WheelEvent&, el::tx::Tx&)>(
                [](states::States&, const input::canvas_input::WheelEvent&, el::tx::Tx&) { return false; }));
        row.style.set_flex_shrink(0.0F);
        card = std::move(card).child(std::move(row));
      }
      el::El header = el::group().key("header").h(40).row().child(el::group().key("tab").size(80, 40).on_press(note("press tab")));
      header.style.set_flex_shrink(0.0F);
      el::El list = el::group().key("list").column().grow(1).min_h(0).scroll_y().child(c.card(std::move(card)));
      return el::group().column().size(300, 200).child(std::move(header)).child(std::move(list));
    }, 300.0F, 200.0F);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    const types::NodeId list = r.arena().nodes[*r.find_path("list")].id;
    for (int i = 0; i < 10 && r.scrolling().scrolls.at(list).y < 50.0; ++i) {
      test_access(r).clock().now += 1.0 / 60.0;
      r.wheel_input(input::canvas_input::WheelEvent{0, -10, 150, 100, 1});
      h.advance(1.0 / 60.0);
    }
    for (int i = 0; i < 30; ++i) h.advance(1.0 / 60.0);
    ASSERT_NEAR(r.scrolling().scrolls.at(list).y, 50.0, 0.5) << "the first row and a quarter lie above the list";
    const auto hit = [&r](float x, float y) {
      const auto n = r.hit_test(x, y);
      return n ? *r.arena().nodes[*n].path : std::string();
    };
    EXPECT_EQ(hit(40, 20), "header/tab") << "the tab, over the row clipped away beneath it";
    EXPECT_EQ(hit(200, 20), "") << "beside the tab nothing takes the pointer";
    EXPECT_EQ(hit(200, 45), "list/card/row1") << "the visible part of a row half scrolled away";
    EXPECT_EQ(FrameSteps::wheel_targets(r, 200, 20), std::vector<std::string>{}) << "no wheel reaches the hidden row";
    EXPECT_EQ(FrameSteps::wheel_targets(r, 200, 45), std::vector<std::string>{"list/card/row1"});
    h.move(200, 20);
    h.advance(1.0 / 60.0);
    EXPECT_TRUE(r.hover().hovered.empty()) << "the hidden row is not hovered";
    h.state().lines.clear();
    h.press_at(40, 20);
    h.release_at(40, 20);
    h.advance(1.0 / 60.0);
    h.press_at(200, 20);
    h.release_at(200, 20);
    h.advance(1.0 / 60.0);
    EXPECT_EQ(h.state().lines, (std::vector<std::string>{"press tab"}));
  }
}

// A clip window: a clipping box placed away from the origin whose content is moved back by the
// box's origin, so that what it holds keeps the window's coordinates. When the box moves, its
// content stays where it was on screen while its place inside the box changes; a button that
// came with the move is drawn and hit where it was laid out.
float clip_window_x = 100;
bool clip_window_done = false;

TEST(HitTest, AButtonInAClipWindowThatGlidesToANewPlaceIsHitWhereItRests) {
  clip_window_x = 100;
  clip_window_done = false;
  Window w([](Recording&) {
    const float x = clip_window_x;
    auto inner = el::group().key("inner").absolute(-x, -50).size(640, 424).motion(0.3F, 0.0F);
    inner = std::move(inner).child(el::group().key("content").absolute(0, 0).size(640, 424).child(
        clip_window_done ? button("paste", x + 120, 70, 40, 20) : button("stop", x + 20, 70, 40, 20)));
    return el::group().size(640, 424).child(
        el::group().key("clip").absolute(x, 50).size(clip_window_done ? 240 : 200, 60).clip_rounded(12)
            .motion(0.3F, 0.0F).child(std::move(inner)));
  });
  EXPECT_EQ(w.hit(130, 80), "clip/inner/content/stop");
  clip_window_x = 40;
  clip_window_done = true;
  w.h.runtime().run_with_tx([](states::States&, el::tx::Tx&) { return true; });
  for (int i = 0; i < 60; ++i) w.h.advance(1.0 / 30.0);
  EXPECT_EQ(w.hit(170, 80), "clip/inner/content/paste") << w.h.display_text();
}

// A leaving button is never hit, even while it is still drawn: the press goes to what lies
// beneath it.
TEST(HitTest, ALeavingNodeIsNeverHit) {
  Window w([](Recording&) { return el::group().size(200, 100).child(button("under", 0, 0, 100, 100)).child(button("leaving", 0, 0, 50, 50)); });
  EXPECT_EQ(w.hit(10, 10), "leaving");
  test_access(w.r()).motion().scene.hold_leaving(test_access(w.r()).arena().nodes[*w.r().first_keyed("leaving")].id);
  test_access(w.r()).paint().invalidate_exit_mask();
  EXPECT_EQ(w.hit(10, 10), "under");
}

// While a removed panel plays its exit, the rest of the window still answers the pointer: a
// click on a button that stays runs it, and the leaving panel takes nothing.
TEST(HitTest, AButtonThatStaysIsClickedWhileARemovedPanelPlaysItsExit) {
  bool open = true;
  Window w([&](Recording&) {
    el::El root = el::group().size(300, 200).child(button("stays", 0, 0, 100, 40));
    if (open) root = std::move(root).child(button("panel", 0, 100, 200, 80).transition(kivra_motion::transition::Transition{}));
    return root;
  });
  open = false;
  w.r().request_rebuild();
  w.h.advance(1.0 / 60.0);
  ASSERT_TRUE(std::ranges::any_of(w.r().arena().nodes, [](const types::Node& n) { return n.leaving; })) << "the panel plays its exit";
  EXPECT_EQ(w.hit(20, 20), "stays");
  EXPECT_FALSE(w.hit(20, 120)) << "the leaving panel takes no press";
  w.h.click("stays");
  w.h.advance(1.0 / 60.0);
  EXPECT_EQ(w.h.state().lines, (std::vector<std::string>{"press stays"}));
}

// Selectable text with a link, inside a button: a press on the words reaches the button, one on
// the link stays with the text, and a click there activates the link and presses nothing.
TEST(HitTest, ALinkInSelectableTextInsideAButtonKeepsThePressAndItsClickActivatesIt) {
  LaidOutWindow<Recording> w(Recording{}, [](Recording&) {
    el::El words = el::text("go to docs").key("words").selectable();
    text::span::Link link;
    link.start = 6;
    link.end = 10;
    link.target = "docs";
    words = std::move(words).link(std::move(link));
    auto spec = std::make_shared<el::text_spec::TextSpec>(*words.text_part);
    spec->on_link = std::make_shared<const std::function<void(states::States&, std::string_view, el::tx::Tx&)>>(
        [](states::States& s, std::string_view target, el::tx::Tx&) { s.get<Recording>().lines.push_back("link " + std::string(target)); });
    words.text_part = spec;
    return el::group().size(300, 100).child(el::group().key("btn").size(200, 40).on_press(note("press btn")).child(std::move(words)));
  });
  RuntimeCore& r = *w.runtime;
  const std::uint32_t text_node = *r.first_keyed("words");
  const auto boxes = r.link_boxes(text_node, r.drawn_rect(text_node));
  ASSERT_EQ(boxes.size(), 1U);
  const Rect box = boxes.front().second;
  ASSERT_GT(box.x1, box.x0);
  const float lx = (box.x0 + box.x1) / 2;
  const float ly = (box.y0 + box.y1) / 2;
  EXPECT_EQ(w.hit(box.x0 / 2, ly), "btn") << "the words before the link";
  EXPECT_EQ(w.hit(lx, ly), "btn/words") << "the link";
  w.h.press_at(lx, ly);
  w.h.release_at(lx, ly);
  EXPECT_EQ(paths_of(r.frame().actions, Kind::link), (std::vector<std::string>{"btn/words"}));
  EXPECT_TRUE(paths_of(r.frame().actions, Kind::press).empty()) << "the button is not pressed";
  w.h.advance(0.01);
  EXPECT_EQ(w.runtime->state().lines, (std::vector<std::string>{"link docs"}));
}

TEST(HitTest, AModalMakesEverythingOutsideItTransparentAndAnOutsidePressDismisses) {
  Window w([](Recording&) {
    return el::group()
        .child(button("behind", 0, 0, 100, 100).on_hover_change(hover_note("behind")))
        .child(el::group().key("modal").absolute(150, 0).size(100, 100).on_dismiss(note("dismiss")).child(button("ok", 0, 0, 50, 50)));
  });
  EXPECT_FALSE(w.hit(50, 50)) << "outside the modal nothing takes the pointer";
  EXPECT_EQ(w.hit(160, 10), "modal/ok");
  w.h.move(50, 50);
  EXPECT_TRUE(w.r().hover().hovered.empty()) << "nor hover";
  test_access(w.r()).frame().actions.take();
  w.h.press_at(50, 50);
  w.h.release_at(50, 50);
  EXPECT_EQ(queued_kinds(w.r().frame().actions), (std::vector<Kind>{Kind::dismiss})) << "one dismiss and nothing else";
  w.h.advance(0.01);
  EXPECT_EQ(w.h.state().lines, (std::vector<std::string>{"dismiss"}));
}

TEST(HitTest, ATextboxWrapperRoutesToItsOnlyInput) {
  struct Fields {
    edit::TextEdit a, b, c;
  };
  const auto field = [](edit::TextEdit& e, const char* key) {
    el::El f = el::text_input(e, {}).key(key).size(80, 20);
    f.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>([key](states::States& s) -> edit::TextEdit& {
      Fields& fs = s.get<Fields>();
      return key[0] == 'a' ? fs.a : key[0] == 'b' ? fs.b : fs.c;
    });
    return f;
  };
  Harness<Fields> h(Fields{}, [&](Fields& f) {
    return el::group()
        .child(el::group().key("one").role_text("textbox").size(100, 30).child(field(f.a, "a")))
        .child(el::group().key("two").role_text("textbox").size(100, 50).column().child(field(f.b, "b")).child(field(f.c, "c")));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  bool found = false;
  const auto one = PointerSteps::text_input_target(r, *r.first_keyed("one"), found);
  EXPECT_TRUE(found);
  EXPECT_EQ(*r.arena().nodes[*one].path, "one/a");
  PointerSteps::text_input_target(r, *r.first_keyed("two"), found);
  EXPECT_FALSE(found) << "two inputs: none";
}

TEST(PointerPress, MovingOutCancelsTheClickAndMovingBackRestoresIt) {
  Window w([](Recording&) { return el::group().child(button("b", 0, 0)); });
  for (const bool back : {false, true}) {
    test_access(w.r()).frame().actions.take();
    w.h.press_at(10, 10);
    w.h.move(200, 200);
    if (back) w.h.move(20, 10);
    w.h.release_at(back ? 20 : 200, back ? 10 : 200);
    EXPECT_EQ(paths_of(w.r().frame().actions, Kind::press).size(), back ? 1U : 0U) << (back ? "moved back" : "moved out");
  }
}

TEST(PointerPress, DoublePressesNeedTheIntervalAndTheSlop) {
  struct Case {
    float dx;
    double pause;
    std::size_t doubles;
    const char* why;
  };
  const Case cases[] = {
      {4.0F, 0.1, 1, "within 4 points and the interval"},
      {4.5F, 0.1, 0, "4.5 points apart"},
      {0.0F, 0.6, 0, "after the interval"},
  };
  for (const Case& c : cases) {
    Window w([](Recording&) { return el::group().child(button("b", 0, 0).on_double_press(note("double b"))); });
    w.r().set_double_click_interval(0.5);
    w.h.press_at(20, 10);
    w.h.release_at(20, 10);
    w.h.advance(c.pause);
    test_access(w.r()).frame().actions.take();
    w.h.press_at(20 + c.dx, 10);
    EXPECT_TRUE(paths_of(w.r().frame().actions, Kind::double_press).empty()) << c.why << ": nothing on the press";
    w.h.release_at(20 + c.dx, 10);
    EXPECT_EQ(paths_of(w.r().frame().actions, Kind::press).size(), 1U) << c.why;
    EXPECT_EQ(paths_of(w.r().frame().actions, Kind::double_press).size(), c.doubles) << c.why;
  }
}

// A press on an element with a hold time of 0.25 s: a release 0.1 s in is kept, and the first frame
// at 0.25 s or later carries it out at its point; a release after the hold is an ordinary one.
TEST(PointerPress, AHeldPressKeepsAnEarlyReleaseUntilItsTimeIsUp) {
  const auto view = [](Recording&) {
    return el::group().child(button("b", 0, 0).hold_press(0.25F)).child(button("c", 100, 0));
  };
  {
    Window w(view);
    w.h.press_at(10, 10);
    w.h.advance(0.1);
    test_access(w.r()).frame().actions.take();
    w.h.release_at(10, 10);
    EXPECT_TRUE(paths_of(w.r().frame().actions, Kind::press).empty()) << "the release is kept";
    ASSERT_TRUE(w.r().pointer().pending_release());
    EXPECT_EQ(*w.r().pointer().pending_release(), (action::Point{10, 10}));
    EXPECT_NE(std::ranges::find(w.r().clock().wakes, 0.25), w.r().clock().wakes.end()) << "the host wakes for its end";
    w.h.move(300, 200);
    w.h.advance(0.1);
    EXPECT_TRUE(w.h.state().lines.empty()) << "0.2 s: still held";
    w.h.advance(0.1);
    EXPECT_EQ(w.h.state().lines, (std::vector<std::string>{"press b"})) << "0.3 s: it counts where it was released";
    EXPECT_FALSE(w.r().pointer().press);
    EXPECT_EQ(w.r().pointer().pointer, (action::Point{300, 200})) << "the pointer is where it went";
  }
  {
    // A second press comes while the first release is kept: the first press ends first.
    Window w(view);
    w.h.press_at(10, 10);
    w.h.release_at(10, 10);
    w.h.press_at(110, 10);
    w.h.release_at(110, 10);
    w.h.advance(0.0);
    EXPECT_EQ(w.h.state().lines, (std::vector<std::string>{"press b", "press c"}));
  }
  {
    // Released after the hold, and an element without one: both at once.
    Window w(view);
    w.h.press_at(10, 10);
    w.h.advance(0.25);
    test_access(w.r()).frame().actions.take();
    w.h.release_at(10, 10);
    EXPECT_EQ(paths_of(w.r().frame().actions, Kind::press), (std::vector<std::string>{"b"}));
    w.h.press_at(110, 10);
    w.h.release_at(110, 10);
    EXPECT_FALSE(w.r().pointer().pending_release());
  }
  {
    // A cancelled press takes its kept release with it.
    Window w(view);
    w.h.press_at(10, 10);
    w.h.release_at(10, 10);
    w.r().cancel_pointer();
    w.h.advance(0.5);
    EXPECT_TRUE(w.h.state().lines.empty());
    EXPECT_FALSE(w.r().pointer().pending_release());
  }
}

TEST(PointerPress, EmptySpaceBlursARemovedElementQueuesNothingAndLeavingForgets) {
  bool shown = true;
  Harness<Recording> h(Recording{}, [&shown](Recording&) {
    el::El root = el::group().size(400, 300);
    if (shown) std::move(root).child(el::group().key("b").absolute(0, 0).size(60, 30).focusable().on_press(note("p")));
    return root;
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).focus().focused_path = "b";
  test_access(r).frame().actions.take();
  h.press_at(300, 200);
  EXPECT_EQ(queued_kinds(r.frame().actions), (std::vector<Kind>{Kind::focus_release})) << "exactly one blur";
  h.release_at(300, 200);
  test_access(r).frame().actions.take();
  h.press_at(10, 10);
  shown = false;
  r.request_rebuild();
  h.advance(0.01);
  test_access(r).frame().actions.take();
  h.release_at(10, 10);
  EXPECT_TRUE(paths_of(r.frame().actions, Kind::press).empty()) << "the pressed element is gone";
  h.leave();
  EXPECT_FALSE(r.pointer().pointer);
  EXPECT_FALSE(r.hover().hover_target);
}

TEST(Hover, StackedElementsAreAllHoveredAndOnlyTheTopmostTakerIsTheTarget) {
  // Keys of equal length: the hover target is the one made last, here the topmost.
  Window w([](Recording&) {
    el::El top = el::group().key("over").absolute(20, 20).size(40, 40).on_hover_change(hover_note("over"));
    top.handlers_mut().on_hover = el::handler_kinds::handler<void(states::States&, el::PointerEvent, el::tx::Tx&)>(
        [](states::States& s, el::PointerEvent, el::tx::Tx&) { s.get<Recording>().lines.push_back("on_hover over"); });
    return el::group()
        .child(el::group().key("base").size(100, 100).on_hover_change(hover_note("base")).on_press(note("x")))
        .child(std::move(top));
  });
  w.h.move(30, 30);
  EXPECT_EQ(w.r().hover().hovered, (std::vector<std::string>{"base", "over"}));
  EXPECT_EQ(w.r().hover().hover_target, "over");
  w.h.advance(0.01);
  EXPECT_EQ(w.h.state().lines, (std::vector<std::string>{"hover base on", "hover over on", "on_hover over"}));
}

TEST(Hover, DelaysAreWaitedForCancelledInTimeAndBadValuesReportAtOnce) {
  struct Delays {
    float in = 0.0F;
    float out = 0.0F;
  };
  const auto view = [](Delays d) {
    return [d](Recording&) {
      el::El e = el::group().key("h").size(50, 50).on_hover_change(hover_note("h"));
      e.handlers_mut().rare_mut().hover_in_delay = d.in;
      e.handlers_mut().rare_mut().hover_out_delay = d.out;
      return el::group().size(400, 300).child(std::move(e));
    };
  };
  {
    Window w(view({0.5F, 0.0F}));
    w.h.move(10, 10);
    w.h.advance(0.3);
    w.h.move(200, 200);
    w.h.advance(0.5);
    EXPECT_TRUE(w.h.state().lines.empty()) << "left after 0.3 s: never on";
  }
  {
    Window w(view({0.0F, 0.4F}));
    w.h.move(10, 10);
    w.h.advance(0.01);
    w.h.move(200, 200);
    w.h.advance(0.2);
    w.h.move(10, 10);
    w.h.advance(0.5);
    EXPECT_EQ(w.h.state().lines, (std::vector<std::string>{"hover h on"})) << "re-entering cancels the off";
    w.h.move(200, 200);
    w.h.advance(0.2);
    EXPECT_EQ(w.h.state().lines.size(), 1U) << "the off waits for its delay";
    w.h.advance(0.3);
    EXPECT_EQ(w.h.state().lines.back(), "hover h off");
  }
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), -1.0F}) {
    Window w(view({bad, bad}));
    w.h.move(10, 10);
    w.h.advance(0.01);
    EXPECT_EQ(w.h.state().lines, (std::vector<std::string>{"hover h on"})) << bad << " reports at once";
  }
  EXPECT_EQ(hover::delay_seconds(1e30F), 86'400.0) << "a day at most";
  EXPECT_EQ(hover::delay_seconds(std::numeric_limits<float>::quiet_NaN()), 0.0);
}

TEST(Hover, APressHoldsItsElementAndARemovedElementHearsItsEndOnce) {
  bool card = true;
  Harness<Recording> h(Recording{}, [&card](Recording&) {
    el::El root = el::group().size(400, 300).child(el::group().key("other").absolute(200, 0).size(100, 100).on_hover_change(hover_note("other")));
    if (card) {
      std::move(root).child(el::group().key("card").absolute(0, 0).size(100, 100).on_hover_change(hover_note("card"))
                                       .child(el::group().key("b").size(50, 50).on_press(note("b")).on_hover_change(hover_note("b"))));
    }
    return root;
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  h.press_at(10, 10);
  h.move(250, 50);
  EXPECT_EQ(r.hover().hovered, (std::vector<std::string>{"card", "card/b"})) << "the pressed element and its ancestor stay; nothing else";
  h.release_at(250, 50);
  EXPECT_EQ(r.hover().hovered, (std::vector<std::string>{"other"}));
  h.move(10, 10);
  h.advance(0.01);
  h.state().lines.clear();
  card = false;
  r.request_rebuild();
  for (int i = 0; i < 3; ++i) h.advance(0.01);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"hover card off", "hover b off"}))
      << "each removed element hears its end once";
}

TEST(Hover, ContentMovingUnderARestingPointerKeepsHoverUntilItStops) {
  // A list of 100 rows of 40 points, every row hover-aware, in a 300 x 200 window.
  const auto view = [](Recording&) {
    std::vector<el::El> rows;
    for (int i = 0; i < 100; ++i) {
      const std::string key = "r" + std::to_string(i);
      el::El row = el::group().key(key).size(300, 40).on_hover_change(hover_note(key)).on_press(note("press " + key));
      row.style.set_flex_shrink(0.0F);
      rows.push_back(std::move(row));
    }
    return el::group().size(300, 200).child(el::group().key("list").size(300, 200).column().scroll_y().children(std::move(rows)));
  };
  enum class Push { fling, wheel };
  for (const Push push : {Push::fling, Push::wheel}) {
    SCOPED_TRACE(push == Push::fling ? "fling" : "wheel");
    Harness<Recording> h(Recording{}, view, 300.0F, 200.0F);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    const types::NodeId list = r.arena().nodes[*r.find_path("list")].id;
    h.move(150, 20);
    h.advance(1.0 / 60.0);
    ASSERT_EQ(r.hover().hovered, (std::vector<std::string>{"list/r0"}));
    h.state().lines.clear();
    // A fling coasts on by itself; wheel steps come one a frame, each moving the list at once.
    if (push == Push::fling) r.fling_x(150, 20, 0, -1200);
    int moving_frames = 0;
    for (int i = 0; i < 600; ++i) {
      if (push == Push::wheel && i < 6) {
        test_access(r).clock().now += 1.0 / 60.0;
        r.wheel_input(input::canvas_input::WheelEvent{0, -15, 150, 20, 1});
      }
      h.advance(1.0 / 60.0);
      if (!MotionSteps::moves_with_ancestors(r, *r.find_path("list/r0"))) break;
      ++moving_frames;
      EXPECT_EQ(r.hover().hovered, (std::vector<std::string>{"list/r0"})) << "frame " << i << " at y " << r.scrolling().scrolls.at(list).y;
      EXPECT_EQ(r.hover().hover_target, "list/r0");
    }
    EXPECT_GT(moving_frames, 2) << "the content slid under the pointer for some frames";
    const double y = r.scrolling().scrolls.at(list).y;
    ASSERT_GT(y, 40.0) << "the first row went out from under the pointer";
    const std::string under = "list/r" + std::to_string(static_cast<int>((y + 20.0) / 40.0));
    EXPECT_EQ(r.hover().hovered, (std::vector<std::string>{under})) << "once the motion ends, the row under the pointer";
    EXPECT_EQ(r.hover().hover_target, under);
    h.advance(0.01);
    EXPECT_EQ(h.state().lines, (std::vector<std::string>{"hover r0 off", "hover " + under.substr(5) + " on"}));
  }
}

TEST(Hover, FocusByHoverNeverTakesFocusFromATextInput) {
  edit::TextEdit field;
  Window w([&](Recording&) {
    return el::group()
        .child(el::group().key("lit").size(50, 50).focusable().focus_highlight({0, 0, 1, 1}).on_press(note("x")))
        .child(el::text_input(field, {}).key("in").size(80, 20));
  });
  w.h.move(10, 10);
  EXPECT_EQ(paths_of(w.r().frame().actions, Kind::focus_hover).size(), 1U) << "a highlighted element takes focus by hover";
  test_access(w.r()).frame().actions.take();
  w.h.move(300, 290);
  test_access(w.r()).focus().focused_path = "in";
  w.h.move(10, 10);
  EXPECT_TRUE(paths_of(w.r().frame().actions, Kind::focus_hover).empty());
}

TEST(Focus, SetFocusRunsTheLosersHandlerOnceAndTabOrderFollowsIndexesAndGroups) {
  const auto losing = [](const char* key) {
    el::El e = el::group().key(key).size(20, 20).focusable();
    e.focus_mut().on_blur = note(std::string("focus-loss ") + key);
    return e;
  };
  Window w([&](Recording&) {
    const auto indexed = [](const char* key, int index) { return el::group().key(key).size(20, 20).focusable().tab_index(index); };
    return el::group()
        .column()
        .child(losing("a"))
        .child(losing("b"))
        .child(indexed("t2", 2))
        .child(indexed("t1", 1))
        .child(indexed("z1", 0))
        .child(indexed("z2", 0))
        .child(indexed("neg", -1))
        .child(el::group().key("g").focus_group().column()
                   .child(el::group().key("m1").size(20, 20).focusable())
                   .child(el::group().key("m2").size(20, 20).focusable().focus_selected())
                   .child(el::group().key("m3").size(20, 20).focusable()));
  });
  RuntimeCore& r = w.r();
  r.set_focus("a", false);
  r.set_focus("a", true);
  EXPECT_TRUE(r.focus().focus_visible);
  r.set_focus("b", false);
  w.h.advance(0.01);
  EXPECT_EQ(w.h.state().lines, (std::vector<std::string>{"focus-loss a"}));
  EXPECT_EQ(r.focus().last_focused, "b");
  const auto order = [&] {
    std::vector<std::string> out;
    for (const std::uint32_t n : r.tab_order()) out.push_back(*r.arena().nodes[n].path);
    return out;
  };
  EXPECT_EQ(order(), (std::vector<std::string>{"t1", "t2", "a", "b", "z1", "z2", "g/m2"}));
  r.set_focus("g/m3", false);
  EXPECT_EQ(order().back(), "g/m3") << "the focused member is the group's stop";
}

TEST(Focus, ReturnSubmitsOrPressesTheDefaultButtonAndTypingInserts) {
  struct Form {
    edit::TextEdit field;
    std::vector<std::string> lines;
  };
  for (const bool submits : {true, false}) {
    Harness<Form> h(Form{}, [submits](Form& f) {
      edit::TextEdit single = f.field;
      el::El input = el::text_input(single, {}).key("name").size(100, 20).single_line();
      input.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
          [](states::States& s) -> edit::TextEdit& { return s.get<Form>().field; });
      if (submits) {
        std::move(input).on_submit(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
            [](states::States& s, el::tx::Tx&) { s.get<Form>().lines.push_back("submitted"); }));
      }
      el::El ok = el::group().key("ok").size(40, 20).focusable().on_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
          [](states::States& s, el::tx::Tx&) { s.get<Form>().lines.push_back("default"); }));
      ok.focus_mut().default_button = true;
      return el::group().column().child(std::move(input)).child(std::move(ok));
    });
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    r.set_focus("name", false);
    el::tx::Tx tx;
    edit::keys::KeyEvent typed;
    typed.value.kind = edit::keys::Key::Kind::text;
    typed.value.text = "hi";
    EXPECT_TRUE(KeySteps::edit_focused(r, typed, tx));
    EXPECT_EQ(h.state().field.text(), "hi");
    edit::keys::KeyEvent enter;
    enter.value.kind = edit::keys::Key::Kind::enter;
    EXPECT_TRUE(KeySteps::edit_focused(r, enter, tx));
    EXPECT_EQ(h.state().lines, (std::vector<std::string>{submits ? "submitted" : "default"}));
    if (submits) EXPECT_EQ(h.log().back(), "submit name");
  }
}

// Every block a kept copy gives back, and how many still held the field's marker byte '#'.
struct FreedBlocks {
  int blocks = 0;
  int holding_text = 0;
};
FreedBlocks* freed_blocks = nullptr;

template <class T>
struct RecordingUpstream {
  using value_type = T;
  RecordingUpstream() = default;
  template <class U>
  RecordingUpstream(const RecordingUpstream<U>&) {}
  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* block, std::size_t n) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    if (freed_blocks != nullptr) {
      ++freed_blocks->blocks;
      if (std::find(bytes, bytes + n * sizeof(T), '#') != bytes + n * sizeof(T)) ++freed_blocks->holding_text;
    }
    std::allocator<T>().deallocate(block, n);
  }
  friend bool operator==(const RecordingUpstream&, const RecordingUpstream&) = default;
};

struct BoundFields {
  edit::TextEdit name{std::string("hello")};
  edit::TextEdit secret{std::string("#########")};
  edit::TextEdit row{std::string("row")};
  int changes = 0;
};

el::El bound_field(BoundFields& f, const char* key, edit::TextEdit BoundFields::*field) {
  el::El input = el::text_input(f.*field, {}).key(key).size(100, 20).single_line();
  input.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
      [field](states::States& s) -> edit::TextEdit& { return s.get<BoundFields>().*field; });
  input.input->on_change =
      el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>([](states::States& s, el::tx::Tx&) { ++s.get<BoundFields>().changes; });
  return input;
}

// The copy of a secure field's text that tells a key's change is wiped before its block is
// freed: the same key path with the copy's blocks handed to a recording allocator.
TEST(Focus, TheKeptCopyOfASecureFieldsTextIsOverwrittenBeforeItIsFreed) {
  Harness<BoundFields> h(BoundFields{}, [](BoundFields& f) {
    el::El input = bound_field(f, "pw", &BoundFields::secret);
    input.input->secure = true;
    return el::group().child(std::move(input));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.set_focus("pw", false);
  edit::keys::KeyEvent typed;
  typed.value.kind = edit::keys::Key::Kind::text;
  typed.value.text = "#";
  FreedBlocks record;
  freed_blocks = &record;
  el::tx::Tx tx;
  const bool handled = r.edit_focused_keeping<BasicSecretString<RecordingUpstream<char>>>(typed, tx);
  freed_blocks = nullptr;
  EXPECT_TRUE(handled);
  EXPECT_EQ(h.state().secret.text(), "##########");
  EXPECT_EQ(h.state().changes, 1) << "the kept copy told the change";
  EXPECT_GT(record.blocks, 0) << "the copy was made and freed";
  EXPECT_EQ(record.holding_text, 0) << "no freed block still holds the text";
}

// The focused input's text laid out as its edit model shows it, before the view is built again;
// nothing focused, or a focused element without an input, has none.
TEST(Focus, TheFocusedLayoutShowsTheEditModelsText) {
  LaidOutWindow<BoundFields> w(BoundFields{}, [](BoundFields& f) {
    return el::group().column().child(bound_field(f, "name", &BoundFields::name).padding(4)).child(el::group().key("b").size(20, 20).focusable());
  });
  RuntimeCore& r = *w.runtime;
  EXPECT_FALSE(KeySteps::focused_layout(r));
  r.set_focus("b", false);
  EXPECT_FALSE(KeySteps::focused_layout(r)) << "a button has no text input";
  r.set_focus("name", false);
  edit::keys::KeyEvent typed;
  typed.value.kind = edit::keys::Key::Kind::text;
  typed.value.text = "!";
  el::tx::Tx tx;
  ASSERT_TRUE(KeySteps::edit_focused(r, typed, tx));
  const text::SharedLayout layout = KeySteps::focused_layout(r);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->text(), "hello!");
}

// A text input whose virtual-list row is not mounted keeps focus through the offscreen map: its
// binding is the focused input, follows focus moves and still takes keys.
TEST(Focus, AnOffscreenRowInputIsTheFocusedInputAndTakesKeys) {
  Harness<BoundFields> h(BoundFields{}, [](BoundFields& f) { return el::group().child(bound_field(f, "name", &BoundFields::name)); });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  el::El row = bound_field(h.state(), "field", &BoundFields::row);
  row.input->rich = true;
  test_access(r).focus().offscreen_inputs.emplace_back("list/r7/field", records::Focus::OffscreenInput{std::make_shared<const el::InputRecord>(*row.input_record),
                                                                               std::make_shared<const el::InputSpec>(*row.input)});
  r.set_focus("list/r7/field", false);
  EXPECT_TRUE(h.state().row.focused()) << "the offscreen binding follows the focus";
  EXPECT_EQ(r.focused_input(), r.focus().offscreen_inputs.front().second.binding.get());
  EXPECT_EQ(r.paste_target("list/r7/field"), 1) << "a rich binding pastes rich text";
  edit::keys::KeyEvent typed;
  typed.value.kind = edit::keys::Key::Kind::text;
  typed.value.text = "s";
  el::tx::Tx tx;
  EXPECT_TRUE(KeySteps::edit_focused(r, typed, tx));
  EXPECT_EQ(h.state().row.text(), "rows");
  r.set_focus("name", false);
  EXPECT_FALSE(h.state().row.focused());
  EXPECT_TRUE(h.state().name.focused());
}

}  // namespace
}  // namespace kivra::runtime

// Key routing: a key press reaches the focused element's key handlers and its ancestors', the
// default button, the window key hook and text inputs in a fixed order, and moves focus,
// activates, steps values and scrolls when nobody takes it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivra/edit/keys.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/events.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/el/virtual_rows.hpp"
#include "kivra/input/input_event.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/requests/window_requests.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/fonts/system_fonts.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/text/span.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::key_routing_test {
namespace {

using edit::keys::KeyEvent;
using Kind = edit::keys::Key::Kind;
using testing::Harness;

struct Keys {
  std::vector<std::string> lines;
  edit::TextEdit field{""};
  edit::TextEdit bare{""};
  bool outer_takes = false;
};

el::handler_kinds::Action rec(std::string line) {
  return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
      [line](states::States& s, el::tx::Tx&) { s.get<Keys>().lines.push_back(line); });
}

el::handler_kinds::Key key_rec(std::string name, bool takes) {
  return el::handler_kinds::handler<bool(states::States&, const KeyEvent&, el::tx::Tx&)>(
      [name, takes](states::States& s, const KeyEvent&, el::tx::Tx&) {
        Keys& k = s.get<Keys>();
        k.lines.push_back("key " + name);
        return name == "outer" ? k.outer_takes : takes;
      });
}

el::El button(const char* key) { return el::group().key(key).size(80, 20).focusable().on_press(rec(std::string("press ") + key)); }

el::El input(const char* key, edit::TextEdit Keys::*field, bool submits) {
  el::El e = el::text_input(edit::TextEdit(""), el::text_spec::TextFont{}).key(key).size(120, 20).single_line();
  e.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
      [field](states::States& s) -> edit::TextEdit& { return s.get<Keys>().*field; });
  if (submits) e = std::move(e).on_submit(rec(std::string("submit ") + key));
  return e;
}

el::El group_of(const char* key, const char* role, std::vector<const char*> members, const char* member_role) {
  el::El g = el::group().key(key).column().focus_group().role_text(role);
  for (const char* m : members) g = std::move(g).child(button(m).role_text(member_role));
  return g;
}

// One window of every fixture the routing table needs.
el::El fixtures(Keys&) {
  el::El range = el::group().key("range").size(80, 20).focusable();
  range = std::move(range).on_focus_adjust(el::handler_kinds::handler<void(states::States&, std::int32_t, el::tx::Tx&)>(
      [](states::States& s, std::int32_t step, el::tx::Tx&) { s.get<Keys>().lines.push_back("step " + std::to_string(step)); }));
  range.focus_mut().on_to_end = el::handler_kinds::handler<void(states::States&, bool, el::tx::Tx&)>(
      [](states::States& s, bool end, el::tx::Tx&) { s.get<Keys>().lines.push_back(end ? "to end" : "to start"); });
  el::El ctx = el::group().key("ctx").size(80, 20).focusable().on_secondary_press(
      el::handler_kinds::handler<void(states::States&, el::PointerEvent, el::tx::Tx&)>(
          [](states::States& s, el::PointerEvent at, el::tx::Tx&) {
            s.get<Keys>().lines.push_back("secondary " + std::to_string(static_cast<int>(at.x)) + " " +
                                          std::to_string(static_cast<int>(at.y)));
          }));
  return el::group()
      .column()
      .child(el::group().key("ok").size(80, 20).focusable().default_button().on_press(rec("press ok")))
      .child(button("plain"))
      .child(button("returner").focus_highlight({0, 0, 1, 1}))
      .child(el::group().key("outer").size(100, 20).on_key(key_rec("outer", false)).child(
          button("inner").on_key(key_rec("inner", false))))
      .child(input("field", &Keys::field, true))
      .child(input("bare", &Keys::bare, false))
      .child(group_of("tabs", "tablist", {"t1", "t2"}, "tab"))
      .child(group_of("rows", "list", {"r1", "r2"}, "listitem"))
      .child(group_of("menu", "menu", {"m1", "m2"}, "menuitem"))
      .child(button("combo").role_text("combobox"))
      .child(std::move(range))
      .child(std::move(ctx))
      .child(el::group().key("scroller").size(200, 400).scroll_y().child(
          el::group().key("content").size(200, 1200).child(button("deep"))));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

KeyEvent named(Kind kind, bool shift = false) {
  KeyEvent e;
  e.named = true;
  e.value.kind = kind;
  e.shift = shift;
  return e;
}
KeyEvent typed(std::string text) {
  KeyEvent e;
  e.key = text;
  e.value.text = std::move(text);
  return e;
}
KeyEvent command(char32_t c) {
  KeyEvent e;
  e.value.kind = Kind::command;
  e.value.character = c;
  e.command = e.primary = true;
  return e;
}
KeyEvent function(std::uint8_t n, bool shift) {
  KeyEvent e = named(Kind::function, shift);
  e.value.number = n;
  return e;
}

TEST(KeyRouting, AScenarioTableOfFocusKeysHandlerOrderAndLogLines) {
  struct Row {
    const char* what;
    std::optional<std::string> focus;
    KeyEvent key;
    bool repeat = false;
    bool outer_takes = false;
    bool handled = true;
    std::vector<std::string> lines;
    std::optional<std::optional<std::string>> focus_after;  // none: not checked
    std::optional<std::string> log;
  };
  using L = std::vector<std::string>;
  const std::optional<std::string> no_focus;
  const Row rows[] = {
      {"a declining key handler passes the key up, then to the window key hook", "outer/inner", typed("x"), false, false,
       true, L{"key inner", "key outer", "hook"}, {}, "key Text(\"x\")"},
      {"a taking ancestor stops every later step, the hook too", "outer/inner", typed("x"), false, true, true,
       L{"key inner", "key outer"}},
      {"Return in an input that submits runs its submit handler", "field", named(Kind::enter), false, false, true,
       L{"submit field"}, {}, "submit field"},
      {"Return in an input without one presses the default button", "bare", named(Kind::enter), false, false, true,
       L{"press ok"}},
      {"Return on a plain button presses the default button", "plain", named(Kind::enter), false, false, true, L{"press ok"}},
      {"Return on a button that takes it presses that button", "returner", named(Kind::enter), false, false, true,
       L{"press returner"}},
      {"Down on the last row of a list stays", "rows/r2", named(Kind::down), false, false, true, L{},
       std::optional<std::string>("rows/r2")},
      {"Down on the last item of a menu wraps", "menu/m2", named(Kind::down), false, false, true, L{},
       std::optional<std::string>("menu/m1")},
      {"Right on a tab focuses and presses the next tab", "tabs/t1", named(Kind::right), false, false, true,
       L{"press t2"}, std::optional<std::string>("tabs/t2")},
      {"Space presses a focused button", "plain", typed(" "), false, false, true, L{"press plain"}, {}, "press plain"},
      {"a repeated Space is handled and presses nothing", "plain", typed(" "), true, false, true, L{}},
      {"Up on a combobox runs its press", "combo", named(Kind::up), false, false, true, L{"press combo"}},
      {"but not on repeat", "combo", named(Kind::up), true, false, true, L{}},
      {"Return on a combobox opens it, not the default button", "combo", named(Kind::enter), false, false, true,
       L{"press combo"}},
      {"Space on a combobox opens it", "combo", typed(" "), false, false, true, L{"press combo"}},
      {"Right steps a range by +1", "range", named(Kind::right), false, false, true, L{"step 1"}},
      {"PageDown steps it by -10", "range", named(Kind::page_down), false, false, true, L{"step -10"}},
      {"Home calls its to-the-end handler with false", "range", named(Kind::home), false, false, true, L{"to start"}},
      {"Command c with no selection and no input reaches the window layer", std::nullopt, command(U'c'), false, false,
       false, L{}},
      {"Shift+F10 presses the nearest secondary handler at the left-bottom point", "ctx", function(10, true), false,
       false, true, L{"secondary 0 20"}, {}, "secondary press ctx"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Harness<Keys> h(Keys{}, fixtures, 400, 2000);
    h.runtime().set_event_logging(true);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    // The hook takes every key but the function keys, which go on to the context-menu step.
    r.set_key_hook([](states::States& s, const KeyEvent& key, el::tx::Tx&) {
      if (key.value.kind == Kind::function) return false;
      s.get<Keys>().lines.push_back("hook");
      return true;
    });
    test_access(r).focus().focus_visible = true;
    h.state().outer_takes = row.outer_takes;
    test_access(r).focus().focused_path = row.focus;
    if (row.key.value.kind == Kind::command) test_access(r).keys().key_hook = nullptr;
    el::tx::Tx tx = r.new_tx();
    EXPECT_EQ(r.route_key(row.key, row.repeat, tx), row.handled);
    EXPECT_EQ(h.state().lines, row.lines);
    if (row.focus_after) EXPECT_EQ(r.focus().focused_path, *row.focus_after);
    if (row.log) EXPECT_NE(std::ranges::find(r.tooling().event_log, *row.log), r.tooling().event_log.end()) << joined(r.tooling().event_log);
    if (row.focus_after && *row.focus_after != row.focus) {
      ASSERT_FALSE(tx.reveals.empty());
      EXPECT_EQ(tx.reveals.back().key, **row.focus_after);
    }
  }
}

// Without a default button in the window, Return presses a focused button, switch or select as
// Space does; with Shift, held down (a repeat) or on an element of another kind it presses nothing.
TEST(KeyRouting, ReturnWithoutADefaultButtonPressesTheFocusedButtonOrSelect) {
  const auto window = [](Keys&) {
    el::El panel = el::group().key("panel").size(80, 20).focusable();
    return el::group()
        .column()
        .child(button("plain"))
        .child(button("combo").role_text("combobox"))
        .child(button("toggle").role_text("switch"))
        .child(std::move(panel));
  };
  struct Row {
    const char* what;
    const char* focus;
    KeyEvent key;
    bool repeat = false;
    std::vector<std::string> lines;
  };
  using L = std::vector<std::string>;
  const Row rows[] = {
      {"a button", "plain", named(Kind::enter), false, L{"press plain"}},
      {"a select opens", "combo", named(Kind::enter), false, L{"press combo"}},
      {"a switch", "toggle", named(Kind::enter), false, L{"press toggle"}},
      {"held, the repeats press nothing", "plain", named(Kind::enter), true, L{}},
      {"Shift+Return", "plain", named(Kind::enter, true), false, L{}},
      {"a focusable panel without a press", "panel", named(Kind::enter), false, L{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Harness<Keys> h(Keys{}, window, 400, 400);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    test_access(r).focus().focus_visible = true;
    test_access(r).focus().focused_path = std::string(row.focus);
    el::tx::Tx tx = r.new_tx();
    (void)r.route_key(row.key, row.repeat, tx);
    EXPECT_EQ(h.state().lines, row.lines);
  }
}

TEST(KeyRouting, TabAndShiftTabWalkTheOrderWrappingAndRevealEachStop) {
  Harness<Keys> h(Keys{}, [](Keys&) { return el::group().column().child(button("a")).child(button("b")).child(button("c")); });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  el::tx::Tx tx = r.new_tx();
  ASSERT_TRUE(r.route_key(named(Kind::tab, true), false, tx));
  EXPECT_EQ(r.focus().focused_path, "c") << "Shift+Tab with no focus takes the last stop";
  EXPECT_TRUE(r.focus().focus_visible);
  ASSERT_TRUE(r.route_key(named(Kind::tab), false, tx));
  EXPECT_EQ(r.focus().focused_path, "a") << "Tab from the last stop wraps to the first";
  ASSERT_EQ(tx.reveals.size(), 2U);
  EXPECT_EQ(tx.reveals[0].key, "c");
  EXPECT_EQ(tx.reveals[1].key, "a");
}

TEST(KeyRouting, TabSelectsTheFirstLinkOfATextShiftTabItsLastAndMovesBetweenThem) {
  Harness<Keys> h(Keys{}, [](Keys&) {
    el::El text = el::text("one two three").key("links").size(120, 20).focusable();
    text = std::move(text).link(text::span::Link{0, 3, "a"}).link(text::span::Link{4, 7, "b"}).link(text::span::Link{8, 13, "c"});
    return el::group().column().child(button("a")).child(std::move(text));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).focus().focused_path = "a";
  el::tx::Tx tx = r.new_tx();
  ASSERT_TRUE(r.route_key(named(Kind::tab), false, tx));
  ASSERT_EQ(r.focus().focused_path, "links");
  EXPECT_EQ(r.focus().focused_link, 0U);
  ASSERT_TRUE(r.route_key(named(Kind::tab), false, tx));
  EXPECT_EQ(r.focus().focused_path, "links") << "Tab moves between the text's links first";
  EXPECT_EQ(r.focus().focused_link, 1U);
  test_access(r).focus().focused_path = "a";
  ASSERT_TRUE(r.route_key(named(Kind::tab, true), false, tx));
  EXPECT_EQ(r.focus().focused_path, "links");
  EXPECT_EQ(r.focus().focused_link, 2U) << "Shift+Tab lands on the last link";

  r.set_full_keyboard_access(false);
  test_access(r).focus().focused_path.reset();
  ASSERT_TRUE(r.route_key(named(Kind::tab), false, tx));
  EXPECT_EQ(r.focus().focused_path, "links") << "without full keyboard access Tab skips plain buttons";
}

TEST(KeyRouting, PageKeysScrollTheFocusedContainerWithinItsRange) {
  Harness<Keys> h(Keys{}, fixtures, 400, 2000);
  h.runtime().set_event_logging(true);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto at = r.find_path("scroller");
  ASSERT_TRUE(at);
  types::ScrollState& state = test_access(r).scrolling().scrolls[test_access(r).arena().nodes[*at].id];
  ASSERT_GT(state.y_max, 100.0);
  state.y = state.y_max - 10.0;
  test_access(r).focus().focused_path = "scroller/content/deep";
  el::tx::Tx tx = r.new_tx();
  ASSERT_TRUE(r.route_key(named(Kind::page_down), false, tx));
  EXPECT_EQ(state.y, state.y_max) << "to the end and not beyond";
  EXPECT_TRUE(state.user_scrolled);
  EXPECT_EQ(r.tooling().event_log.back(), "page scroller");
  ASSERT_TRUE(r.route_key(named(Kind::home), false, tx));
  EXPECT_EQ(state.y, 0.0);
}

// A virtual list of 200 rows of 20 points in a 100-point viewport: one focus group whose members
// are its rows, each pressed as the focus reaches it. Every fiftieth row is a heading that takes
// no focus, so the list's first member is r1.
el::El far_rows(Keys&) {
  auto source = std::make_shared<el::virtual_rows::RowSource>();
  source->count = 200;
  source->key = [](states::States&, std::uint64_t i) { return "r" + std::to_string(i); };
  source->build = [](states::States&, std::uint64_t i) {
    el::El row = el::group().h(20);
    if (i % 50 != 0) row = std::move(row).focusable().on_press(rec("press r" + std::to_string(i)));
    row.style.set_flex_shrink(0.0F);
    return row;
  };
  el::El list = el::group().key("list").role_text("list").focus_group().focus_follows().column().growth({}).virtual_rows(
      std::move(source), 20);
  list.style.set_flex_shrink(0.0F);
  return el::group().column().child(el::group().key("scroller").h(100).column().scroll_y().child(std::move(list)));
}

TEST(KeyRouting, HomeEndAndPageKeysInAVirtualListReachRowsThatAreNotBuilt) {
  struct Case {
    const char* name;
    const char* from;
    std::vector<Kind> keys;
    const char* to;
  };
  const Case cases[] = {
      {"End from the top: the last row", "r1", {Kind::end}, "r199"},
      {"Home from the bottom: the first row that takes focus", "r199", {Kind::home}, "r1"},
      {"Home from the middle", "r120", {Kind::home}, "r1"},
      {"End, then Home again", "r1", {Kind::end, Kind::home}, "r1"},
      {"each PageDown moves a page: four rows", "r1", std::vector<Kind>(10, Kind::page_down), "r41"},
      {"each PageUp moves a page back", "r199", std::vector<Kind>(10, Kind::page_up), "r159"},
      {"PageDown stops on the last row", "r190", std::vector<Kind>(5, Kind::page_down), "r199"},
      {"PageUp skips a heading to the row below it", "r3", {Kind::page_up}, "r1"},
  };
  for (const Case& c : cases) {
    Harness<Keys> h(Keys{}, far_rows, 200, 100);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    ASSERT_EQ(r.virtual_rows().virtual_lists.size(), 1U);
    // Focus the starting row the way a user would reach it: revealed, then focused.
    r.run_with_tx([&](states::States&, el::tx::Tx& tx) {
      tx.reveals.push_back(el::tx::ScrollReveal{std::string("scroller/list/") + c.from, std::nullopt, 0, false});
      return true;
    });
    for (int f = 0; f < 10; ++f) h.advance(1.0 / 60);
    ASSERT_TRUE(r.find_path(std::string("scroller/list/") + c.from)) << c.name << ": the starting row is built";
    r.set_focus(std::string("scroller/list/") + c.from, true);
    h.advance(1.0 / 60);
    ASSERT_EQ(r.focus().focused_path, std::string("scroller/list/") + c.from) << c.name;
    h.state().lines.clear();
    for (Kind k : c.keys) {
      input::InputEvent key;
      key.kind = input::InputEvent::Kind::key_down;
      key.key = std::make_shared<KeyEvent>(named(k));
      h.apply(key);
      for (int f = 0; f < 10; ++f) h.advance(1.0 / 60);
    }
    const std::string to = std::string("scroller/list/") + c.to;
    EXPECT_EQ(r.focus().focused_path, to) << c.name;
    ASSERT_FALSE(h.state().lines.empty()) << c.name;
    EXPECT_EQ(h.state().lines.back(), std::string("press ") + c.to) << c.name << ": the focus follows into a press";
    const auto row = r.find_path(to);
    const auto view = r.find_path("scroller");
    ASSERT_TRUE(row && view) << c.name << ": the row is built";
    const double y = test_access(r).scrolling().scrolls[test_access(r).arena().nodes[*view].id].y;
    EXPECT_GE(r.arena().nodes[*row].box.y0 - y, r.arena().nodes[*view].box.y0 - 0.5) << c.name << ": in view";
    EXPECT_LE(r.arena().nodes[*row].box.y1 - y, r.arena().nodes[*view].box.y1 + 0.5) << c.name << ": in view";
  }
}

TEST(KeyRouting, EscapeInAFocusScopeDismissesItUnlessRepeatedAndACompositionKeepsEnterAndEscape) {
  Harness<Keys> h(Keys{}, [](Keys&) {
    return el::group().column().child(button("behind")).child(
        el::group().key("sheet").size(200, 100).on_dismiss(rec("dismiss sheet")).child(button("sheet-ok")));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).focus().focused_path = "sheet/sheet-ok";
  el::tx::Tx tx = r.new_tx();
  EXPECT_TRUE(r.route_key(named(Kind::escape), true, tx));
  EXPECT_TRUE(h.state().lines.empty()) << "a repeated Escape is swallowed";
  EXPECT_EQ(r.focus().focused_path, "sheet/sheet-ok");

  test_access(r).keys().composing = true;
  EXPECT_TRUE(r.route_key(named(Kind::escape), false, tx));
  EXPECT_TRUE(r.route_key(named(Kind::enter), false, tx));
  EXPECT_TRUE(h.state().lines.empty()) << "during a composition Enter and Escape do nothing else";
  test_access(r).keys().composing = false;

  EXPECT_TRUE(r.route_key(named(Kind::escape), false, tx));
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"dismiss sheet"}));
  EXPECT_EQ(r.focus().focused_path, std::nullopt);
}

// Space on a focused text takes its keyboard link before the text's own press, which runs when no
// link is chosen; a repeat runs neither. The route stops for the link's activation and goes on in
// the floor above, which leaves nothing of the stop behind.
TEST(KeyRouting, SpaceActivatesTheFocusedTextsLinkBeforeItsPress) {
  const auto window = [](Keys&) {
    el::El text = el::text("see docs").key("t").size(120, 20).focusable().on_press(rec("press t"));
    text = std::move(text).link(text::span::Link{4, 8, "docs"});
    auto spec = std::make_shared<el::text_spec::TextSpec>(*text.text_part);
    spec->on_link = std::make_shared<const std::function<void(states::States&, std::string_view, el::tx::Tx&)>>(
        [](states::States& s, std::string_view target, el::tx::Tx&) { s.get<Keys>().lines.push_back("link " + std::string(target)); });
    text.text_part = spec;
    return el::group().column().child(std::move(text));
  };
  struct Row {
    const char* what;
    std::optional<std::uint32_t> link;
    bool repeat;
    std::vector<std::string> lines;
  };
  using L = std::vector<std::string>;
  const Row rows[] = {
      {"the chosen link", 0U, false, L{"link docs"}},
      {"no link chosen: the text's press", std::nullopt, false, L{"press t"}},
      {"a link past the text's one: the press", 1U, false, L{"press t"}},
      {"held, the repeats run nothing", 0U, true, L{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Harness<Keys> h(Keys{}, window, 400, 400);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    test_access(r).focus().focus_visible = true;
    test_access(r).focus().focused_path = "t";
    test_access(r).focus().focused_link = row.link;
    el::tx::Tx tx = r.new_tx();
    EXPECT_TRUE(r.route_key(typed(" "), row.repeat, tx));
    EXPECT_EQ(h.state().lines, row.lines);
    EXPECT_FALSE(r.keys().route_then.has_value());
  }
}

TEST(KeyRouting, CommandCWithASelectionCopiesIt) {
  // Laid-out selectable text under a selection root: Control+A selects it, Control+C copies it.
  Config config = testing::text_config();
  Runtime<Keys> r(Keys{}, std::move(config), [](Keys&) {
    el::El root = el::group().key("page").column().child(el::text("hello").key("greeting").selectable());
    root.selection_root = true;
    return root;
  });
  testing::HarnessCore h(r);
  r.set_event_logging(true);
  h.advance(0.0);
  el::tx::Tx nothing = r.new_tx();
  EXPECT_FALSE(r.route_key(command(U'c'), false, nothing)) << "nothing selected: the key goes on";
  el::tx::Tx all = r.new_tx();
  EXPECT_TRUE(r.route_key(command(U'a'), false, all));
  el::tx::Tx tx = r.new_tx();
  EXPECT_TRUE(r.route_key(command(U'c'), false, tx));
  window_requests::serve(r, tx);
  EXPECT_EQ(h.clipboard_text(), "hello");
  EXPECT_EQ(r.tooling().event_log.back(), "copy " + *r.selection().selection.anchor_path);
}

TEST(KeyRouting, AModifierKeyGoesToDispatchAndItsReleaseToKeyUpRouting) {
  Harness<Keys> h(Keys{}, [](Keys&) {
    el::El up = button("up");
    up.focus_mut().on_key_up = key_rec("up", true);
    return el::group().child(std::move(up));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  int hooks = 0;
  r.set_key_hook([&hooks](states::States&, const KeyEvent&, el::tx::Tx&) {
    ++hooks;
    return false;
  });
  KeyEvent shift = named(Kind::modifier, true);
  shift.value.pressed = true;
  el::tx::Tx tx = r.new_tx();
  EXPECT_FALSE(r.route_key(shift, false, tx));
  EXPECT_EQ(hooks, 1) << "one dispatch, no routed key";
  EXPECT_FALSE(r.route_key(shift, true, tx)) << "a repeated modifier is not handled";
  EXPECT_EQ(hooks, 1);

  test_access(r).focus().focused_path = "up";
  shift.value.pressed = false;
  EXPECT_TRUE(r.route_key(shift, false, tx));
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"key up"}));
  test_access(r).keys().key_dispatch = false;
  EXPECT_FALSE(r.route_key(shift, false, tx)) << "the dispatch switch off";
}

// --- The playground's part of routing.

class StageStory : public playground::StoryKeys {
 public:
  bool key(playground::StateRef, const KeyEvent&, el::tx::Tx&) override { return false; }
};

// A least playground: two scenes, a stage story and a plain one, with the window's state copied.
struct Attached {
  Harness<Keys> h{Keys{}, [](Keys&) {
                    return el::group().column().child(button("playground-slot-0")).child(
                        input("playground-filter", &Keys::bare, false));
                  }};
  Keys copy;
  int scene_hooks = 0;
  std::vector<std::string> hooked;  // which state the window key hook got

  Attached() {
    h.advance(0.0);
    auto pg = std::make_unique<playground::Playground>();
    pg->scene_count = 2;
    pg->scene_names = {"Menu", "Settings"};
    pg->stories.push_back({true, std::make_shared<StageStory>(), "Bar Menu Story", nullptr, nullptr});
    pg->stories.push_back({false, nullptr, "Plain", nullptr, nullptr});
    pg->stage_states = {playground::StateRef{&copy, states::type_tag<Keys>()}, std::nullopt};
    pg->order = {0, 1, 2, 3};
    pg->scene_keys = [this](states::States&, states::States&) {
      ++scene_hooks;
      return true;
    };
    h.runtime().install_playground(std::move(pg));
    copy.lines = {"copy"};
    h.runtime().set_key_hook([this](states::States& s, const KeyEvent&, el::tx::Tx&) {
      hooked.push_back(&s.get<Keys>() == &copy ? "copy" : "window");
      return false;
    });
  }
  playground::Playground& pg() { return *h.runtime().tooling().playground; }
  bool route(KeyEvent key) {
    el::tx::Tx tx = h.runtime().new_tx();
    return h.runtime().route_key(key, false, tx);
  }
};

TEST(PlaygroundRouting, TheWindowKeyHookGetsTheStateThePlaygroundStages) {
  Attached closed;
  closed.route(typed("x"));
  EXPECT_EQ(closed.hooked, (std::vector<std::string>{"window"}));
  EXPECT_EQ(closed.scene_hooks, 0) << "closed: the scene hook is never called";

  Attached staged;
  staged.pg().open = true;
  staged.pg().current = 2;  // the stage story
  EXPECT_FALSE(KeySteps::call_scene_hook(staged.h.runtime()));
  staged.route(typed("x"));
  EXPECT_TRUE(staged.hooked.empty()) << "a stage story's state is its own: the hook is skipped";
  EXPECT_EQ(staged.scene_hooks, 0);

  Attached copied;
  copied.pg().open = true;
  copied.pg().override_state = playground::StateRef{&copied.copy, states::type_tag<Keys>()};
  copied.route(typed("x"));
  EXPECT_EQ(copied.scene_hooks, 1);
  EXPECT_EQ(copied.hooked, (std::vector<std::string>{"copy"})) << "once, after the scene hook let it";
}

TEST(PlaygroundRouting, TheStageSlotTriesTheFirstSceneHandlerOfTheEntryAndKeepsLeft) {
  Attached a;
  a.pg().open = true;
  a.pg().override_state = playground::StateRef{&a.copy, states::type_tag<Keys>()};
  std::vector<std::string> tried;
  const auto handler = [&tried](std::string name) {
    return [&tried, name](states::States& s, const KeyEvent&, el::tx::Tx&) {
      tried.push_back(name + " " + s.get<Keys>().lines.front());
      return false;
    };
  };
  a.pg().scene_key_handlers = {{1, 2, handler("other entry")}, {0, 2, handler("first")}, {0, 2, handler("second")}};
  a.pg().scene_keys = nullptr;
  test_access(a.h.runtime()).focus().focused_path = "playground-slot-0";
  EXPECT_TRUE(a.route(named(Kind::left))) << "an unhandled Left stays in the slot";
  EXPECT_EQ(tried, (std::vector<std::string>{"first copy"}));
  tried.clear();
  EXPECT_FALSE(a.route(named(Kind::right))) << "an unhandled Right goes on";
  EXPECT_EQ(tried, (std::vector<std::string>{"first copy"}));
  EXPECT_TRUE(a.route(named(Kind::escape)));
  EXPECT_EQ(a.h.runtime().focus().focused_path, std::nullopt);
  EXPECT_EQ(a.pg().panel, playground::Panel::list);
}

TEST(PlaygroundRouting, TheFilterFindsEntriesByEveryWordAndEscapeEmptiesIt) {
  struct Case {
    const char* filter;
    std::uint32_t selected;
    std::optional<std::uint32_t> match;
  };
  for (const Case c : {Case{"menu", 0, std::nullopt}, Case{"   ", 1, std::nullopt}, Case{"menu bar", 0, 2U},
                       Case{"MENU story", 1, 2U}, Case{"nothing", 0, std::nullopt}}) {
    Attached a;
    a.pg().filter = edit::TextEdit(c.filter);
    a.pg().current = c.selected;
    EXPECT_EQ(KeySteps::first_filter_match(a.h.runtime()), c.match) << c.filter;
  }

  Attached a;
  a.pg().open = true;
  a.pg().filter = edit::TextEdit("menu bar");
  test_access(a.h.runtime()).focus().focused_path = "playground-filter";
  el::tx::Tx tx = a.h.runtime().new_tx();
  EXPECT_TRUE(a.h.runtime().route_key(named(Kind::enter), false, tx));
  ASSERT_EQ(tx.playground_requests.size(), 1U);
  EXPECT_EQ(tx.playground_requests[0].kind, playground::Request::Select);
  EXPECT_EQ(tx.playground_requests[0].value, 2U);
  EXPECT_EQ(a.h.runtime().focus().focused_path, std::nullopt) << "focus leaves the field";

  test_access(a.h.runtime()).focus().focused_path = "playground-filter";
  const auto history = a.pg().filter.history();
  EXPECT_TRUE(a.route(named(Kind::escape)));
  EXPECT_EQ(a.pg().filter.text(), "");
  EXPECT_EQ(a.pg().filter.focus(), 0U);
  EXPECT_NE(a.pg().filter.history(), history) << "a new, empty undo history";
  EXPECT_EQ(a.h.runtime().focus().focused_path, "playground-filter") << "focus stays when the filter was emptied";
}

}  // namespace
}  // namespace kivra::runtime::key_routing_test

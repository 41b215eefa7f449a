// Physical key actions: held activation keys never press what focus moved to, nor reach a dialog
// that opened while they were held; Command-V only chooses the paste target, and an unhandled
// fresh key acts through its answer slot.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kivra/clipboard/content.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/el/el.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/text_spec.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::physical_keys_test {
namespace {

namespace pi = input::physical_input;
using edit::keys::KeyEvent;
using Kind = edit::keys::Key::Kind;
using testing::Harness;

struct Window {
  std::vector<std::string> lines;
  bool dialog = false;
};

el::handler_kinds::Action note(std::string line) {
  return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
      [line](states::States& s, el::tx::Tx&) { s.get<Window>().lines.push_back(line); });
}

// A button that opens a dialog with a default button; the button takes Return itself.
el::El opener(Window& w) {
  el::El root = el::group().column().child(el::group()
                                                .key("open")
                                                .size(80, 20)
                                                .focusable()
                                                .focus_highlight({0, 0, 1, 1})
                                                .on_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
                                                    [](states::States& s, el::tx::Tx&) {
                                                      s.get<Window>().lines.push_back("press open");
                                                      s.get<Window>().dialog = true;
                                                    })))
                    .child(el::group().key("other").size(80, 20).focusable());
  if (w.dialog) root = std::move(root).child(el::group().key("dlg-ok").size(80, 20).focusable().default_button().on_press(note("press dlg-ok")));
  return root;
}

Rc<const KeyEvent> event(Kind kind, std::string text = {}) {
  auto e = std::make_shared<KeyEvent>();
  e->value.kind = kind;
  e->value.text = text;
  e->key = std::move(text);
  return e;
}

action::KeyInput key_input(std::uint8_t code, Rc<const KeyEvent> e, bool repeat = false,
                           std::optional<action::KeyAnswer> answer = std::nullopt) {
  return action::KeyInput{pi::PhysicalInput::key(code, true, {}, repeat), std::move(e), 0, std::nullopt, std::move(answer)};
}

TEST(PhysicalKeys, HoldingEnterOnAButtonThatOpensADialogNeverPressesTheDialogsDefaultButton) {
  Harness<Window> h(Window{}, opener);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  test_access(r).focus().focused_path = "open";
  test_access(r).focus().focus_visible = true;
  r.queue_physical_key(pi::PhysicalInput::key(pi::code::enter, true, {}), event(Kind::enter), 0, std::nullopt);
  h.advance(0.01);
  ASSERT_EQ(h.state().lines, (std::vector<std::string>{"press open"}));
  ASSERT_TRUE(r.find_path("dlg-ok"));
  r.set_focus("dlg-ok", true);  // the dialog takes focus
  for (int i = 0; i < 3; ++i) {
    el::tx::Tx tx = r.new_tx();
    EXPECT_FALSE(KeySteps::run_physical_input(r, key_input(pi::code::enter, event(Kind::enter), true), tx)) << "dropped unhandled";
    EXPECT_EQ(tx.key_answer, std::optional<bool>(false));
  }
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"press open"}));

  // A held letter is no activation key: its repeats go on across focus moves.
  int hooked = 0;
  test_access(r).keys().key_hook = [&hooked](states::States&, const KeyEvent&, el::tx::Tx&) { return ++hooked > 0; };
  el::tx::Tx tx = r.new_tx();
  EXPECT_TRUE(KeySteps::run_physical_input(r, key_input(pi::code::a, event(Kind::text, "a")), tx));
  r.set_focus("other", true);
  EXPECT_TRUE(KeySteps::run_physical_input(r, key_input(pi::code::a, event(Kind::text, "a"), true), tx));
  EXPECT_EQ(hooked, 2);
}

el::handler_kinds::Key heard_up(std::string line) {
  return el::handler_kinds::handler<bool(states::States&, const KeyEvent&, el::tx::Tx&)>(
      [line](states::States& s, const KeyEvent&, el::tx::Tx&) {
        s.get<Window>().lines.push_back(line);
        return true;
      });
}

// The opener again, with a dismissable dialog that traps the focus; the button behind and the
// dialog's default button both hear key releases.
el::El trapping_opener(Window& w) {
  el::El root = el::group().column().child(el::group()
                                                .key("open")
                                                .size(80, 20)
                                                .focusable()
                                                .on_key_up(heard_up("up open"))
                                                .on_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
                                                    [](states::States& s, el::tx::Tx&) {
                                                      s.get<Window>().lines.push_back("press open");
                                                      s.get<Window>().dialog = true;
                                                    })));
  if (w.dialog) {
    std::move(root).child(el::group()
                              .key("dialog")
                              .size(200, 80)
                              .on_dismiss(note("dismiss"))
                              .child(el::group()
                                         .key("ok")
                                         .size(80, 20)
                                         .focusable()
                                         .default_button()
                                         .on_key_up(heard_up("up ok"))
                                         .on_press(note("press ok"))));
  }
  return root;
}

TEST(PhysicalKeys, AKeyHeldWhileADialogOpensReachesNeitherTheDialogNorWhatIsBehindIt) {
  Harness<Window> h(Window{}, trapping_opener);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.set_focus("open", true);
  // Return, pressed on the opener, opens the dialog; the commit takes the focus into it.
  r.queue_physical_key(pi::PhysicalInput::key(pi::code::enter, true, {}), event(Kind::enter), 0, std::nullopt);
  h.advance(0.01);
  h.advance(0.02);
  ASSERT_EQ(h.state().lines, (std::vector<std::string>{"press open"}));
  ASSERT_EQ(r.focus().focused_path, std::optional<std::string>("dialog/ok"));
  ASSERT_EQ(r.focus().focus_stack.size(), 1U);
  // The press is forgotten by the elements: none of its keys names the opener any more.
  ASSERT_TRUE(r.keys().pressed_key);
  EXPECT_EQ(r.keys().pressed_key->focused, std::nullopt);
  EXPECT_TRUE(r.keys().pressed_key->before_layer);
  EXPECT_EQ(r.keys().nav_focus_key, std::nullopt);
  EXPECT_EQ(r.keys().held_key, std::nullopt);
  // Its repeats press nothing, and its release, as the window sends it (the physical key, then
  // the key-up), is heard by neither button.
  for (int i = 0; i < 3; ++i) {
    el::tx::Tx tx = r.new_tx();
    EXPECT_FALSE(KeySteps::run_physical_input(r, key_input(pi::code::enter, event(Kind::enter), true), tx));
  }
  r.queue_physical_key(pi::PhysicalInput::key(pi::code::enter, false, {}), nullptr, 0, std::nullopt);
  auto up = std::make_shared<KeyEvent>(*event(Kind::enter));
  up->pressed = false;
  r.queue_key_up(up);
  h.advance(0.03);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"press open"}));
  EXPECT_FALSE(r.keys().pressed_key);
  // A press made in the dialog is the dialog's: Return presses its default button, and the
  // release goes to it.
  r.queue_physical_key(pi::PhysicalInput::key(pi::code::enter, true, {}), event(Kind::enter), 0, std::nullopt);
  h.advance(0.04);
  r.queue_physical_key(pi::PhysicalInput::key(pi::code::enter, false, {}), nullptr, 0, std::nullopt);
  r.queue_key_up(up);
  h.advance(0.05);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"press open", "press ok", "up ok"}));
}

TEST(PhysicalKeys, CommandVLeavesThePasteToThePlatformAndOnlyChoosesItsTarget) {
  struct Case {
    const char* what;
    bool field_pastes;
    std::optional<std::string> target;
  };
  for (const Case c : {Case{"a field with a paste handler becomes the target", true, "field"},
                       Case{"with only the root's handler the target is none", false, std::nullopt}}) {
    Harness<Window> h(Window{}, [c](Window&) {
      el::El field = el::text_input(edit::TextEdit(""), el::text_spec::TextFont{}).key("field").size(80, 20);
      const auto paste = el::handler_kinds::handler<bool(states::States&, const clipboard::content::ClipboardContent&, el::tx::Tx&)>(
          [](states::States&, const clipboard::content::ClipboardContent&, el::tx::Tx&) { return true; });
      if (c.field_pastes) field.input->on_paste = paste;
      el::El root = el::group().column().child(std::move(field));
      root.handlers_mut().rare_mut().on_paste = paste;
      return root;
    });
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    test_access(r).focus().focused_path = "field";
    test_access(r).keys().paste_into = "stale";
    auto v = std::make_shared<KeyEvent>();
    v->value.kind = Kind::command;
    v->value.character = U'v';
    v->command = v->primary = true;
    el::tx::Tx tx = r.new_tx();
    EXPECT_FALSE(KeySteps::run_physical_input(r, key_input(pi::code::a + ('v' - 'a'), v, false, action::KeyAnswer{}), tx)) << c.what;
    EXPECT_EQ(r.keys().paste_into, c.target) << c.what;
  }
}

TEST(PhysicalKeys, AnUnhandledFreshKeyActsThroughItsAnswerSlotAndARepeatDoesNot) {
  Harness<Window> h(Window{}, [](Window&) { return el::group(); });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const auto close = action::KeyAnswer{action::KeyAnswer::Kind::close_window, nullptr};
  el::tx::Tx fresh = r.new_tx();
  EXPECT_TRUE(KeySteps::run_physical_input(r, key_input(pi::code::a + 16, event(Kind::text, "q"), false, close), fresh));
  EXPECT_EQ(fresh.close_request(), el::tx::CloseRequest::close_window);
  el::tx::Tx repeated = r.new_tx();
  EXPECT_FALSE(KeySteps::run_physical_input(r, key_input(pi::code::a + 16, event(Kind::text, "q"), true, close), repeated));
  EXPECT_EQ(repeated.close_request(), el::tx::CloseRequest::none);

  int runs = 0;
  const auto callback = action::KeyAnswer{action::KeyAnswer::Kind::callback,
                                          std::make_shared<const std::function<void()>>([&runs] { ++runs; })};
  el::tx::Tx tx = r.new_tx();
  EXPECT_TRUE(KeySteps::run_physical_input(r, key_input(pi::code::a + 16, event(Kind::text, "q"), false, callback), tx));
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(tx.key_answer, std::optional<bool>(false)) << "handled through the slot, with no handler's answer";
}

// A window-first menu item rides along as the press's answer: a focused element that takes
// Control+K keeps it from running, and it runs once when nothing takes the press.
TEST(PhysicalKeys, AFocusedElementThatTakesThePressKeepsItsMenuAnswerFromRunning) {
  struct Taking {
    bool takes = true;
  };
  Harness<Taking> h(Taking{}, [](Taking&) {
    return el::group().child(el::group().key("field").size(80, 20).focusable().on_key(
        el::handler_kinds::handler<bool(states::States&, const KeyEvent&, el::tx::Tx&)>(
            [](states::States& s, const KeyEvent&, el::tx::Tx&) { return s.get<Taking>().takes; })));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.set_focus("field", true);
  int runs = 0;
  const auto menu = action::KeyAnswer{action::KeyAnswer::Kind::callback,
                                      std::make_shared<const std::function<void()>>([&runs] { ++runs; })};
  const auto control_k = [] {
    auto e = event(Kind::command, "k");
    std::const_pointer_cast<KeyEvent>(e)->value.character = U'k';
    return e;
  };
  el::tx::Tx taken = r.new_tx();
  EXPECT_TRUE(KeySteps::run_physical_input(r, key_input(pi::code::a + ('k' - 'a'), control_k(), false, menu), taken));
  EXPECT_EQ(runs, 0) << "the element took Control+K";
  h.state().takes = false;
  el::tx::Tx left = r.new_tx();
  EXPECT_TRUE(KeySteps::run_physical_input(r, key_input(pi::code::a + ('k' - 'a'), control_k(), false, menu), left));
  EXPECT_EQ(runs, 1);
}

TEST(PhysicalKeys, AModifierPressedAloneMakesOneModifierEventAndNoRoutedKey) {
  Harness<Window> h(Window{}, [](Window&) { return el::group(); });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  std::vector<Kind> seen;
  r.set_key_hook([&seen](states::States&, const KeyEvent& key, el::tx::Tx&) {
    seen.push_back(key.value.kind);
    return true;
  });
  el::tx::Tx tx = r.new_tx();
  pi::Flags shift;
  shift.shift = true;
  EXPECT_TRUE(KeySteps::run_physical_input(r, action::KeyInput{pi::PhysicalInput::key(pi::code::shift_left, true, shift)}, tx));
  EXPECT_EQ(seen, (std::vector<Kind>{Kind::modifier}));
}

}  // namespace
}  // namespace kivra::runtime::physical_keys_test

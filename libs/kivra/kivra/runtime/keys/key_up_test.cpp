// Key releases through the headless harness: the balance that swallows the releases of presses
// that went into a composition, who is offered a release, and what the log says of it.

#include <gtest/gtest.h>

#include "kivra/edit/keys.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::key_ups {
namespace {

using edit::keys::KeyEvent;
using testing::Harness;
using Kind = action::Kind;

struct Ups {
  std::vector<std::string> lines;
  edit::TextEdit plain{""};
  edit::TextEdit secret{""};
};

el::handler_kinds::Key taker(std::string name, bool takes) {
  return el::handler_kinds::handler<bool(states::States&, const KeyEvent&, el::tx::Tx&)>(
      [name, takes](states::States& s, const KeyEvent&, el::tx::Tx&) {
        s.get<Ups>().lines.push_back(name);
        return takes;
      });
}

el::El field(const char* key, edit::TextEdit Ups::*edit, bool secure) {
  edit::TextEdit shown("");
  shown.set_secure(secure);
  el::El e = el::text_input(shown, el::text_spec::TextFont{}).key(key).size(120, 20);
  e.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
      [edit](states::States& s) -> edit::TextEdit& { return s.get<Ups>().*edit; });
  e.input->secure = secure;
  return std::move(e).on_key_up(taker(std::string("up ") + key, true));
}

el::El fields(Ups&) {
  return el::group().column().child(field("plain", &Ups::plain, false)).child(field("secret", &Ups::secret, true));
}

// A modal scope whose root takes nothing, with two members that hear releases.
el::El modal(Ups&) {
  return el::group().child(el::group()
                               .key("sheet")
                               .size(300, 200)
                               .focusable()
                               .on_dismiss(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
                                   [](states::States&, el::tx::Tx&) {}))
                               .on_key_up(taker("up sheet", false))
                               .child(el::group().key("first").size(50, 20).on_key_up(taker("up first", false)))
                               .child(el::group().key("second").size(50, 20).on_key_up(taker("up second", false))));
}

std::shared_ptr<const KeyEvent> letter(const char* text) {
  KeyEvent k;
  k.key = text;
  k.pressed = false;
  k.value.kind = edit::keys::Key::Kind::text;
  k.value.text = text;
  return std::make_shared<const KeyEvent>(k);
}

template <class View>
struct Window {
  explicit Window(View view) : h(Ups{}, std::move(view)) {
    h.advance(0.0);
    test_access(r()).frame().actions.take();
    r().set_event_logging(true);
  }
  RuntimeCore& r() { return h.runtime(); }
  std::size_t key_ups() {
    std::size_t n = 0;
    for (const action::Queued& q : r().frame().actions.items()) n += q.action.kind() == Kind::key_up ? 1 : 0;
    return n;
  }
  Harness<Ups> h;
};
template <class View>
Window(View) -> Window<View>;

TEST(KeyUpBalance, ReleasesOfComposedPressesAreDroppedAndOthersQueued) {
  Window w(fields);
  ASSERT_TRUE(w.r().keys().key_up_mode) << "the fields hear releases";
  // Three presses and releases during a composition queue nothing.
  test_access(w.r()).keys().composing = true;
  for (int i = 0; i < 3; ++i) {
    KeySteps::note_key_down(w.r(), false);
    EXPECT_FALSE(w.r().queue_key_up(letter("a")));
  }
  EXPECT_EQ(w.key_ups(), 0U);
  // A press that went into the composition swallows its release, also once the composition ended.
  KeySteps::note_key_down(w.r(), false);
  KeySteps::note_key_down(w.r(), true);
  EXPECT_EQ(w.r().keys().key_up_swallow_count, 1U) << "an auto-repeat leaves the count as it was";
  test_access(w.r()).keys().composing = false;
  EXPECT_FALSE(w.r().queue_key_up(letter("a")));
  EXPECT_FALSE(w.r().keys().swallow_next_key_up);
  // A plain press and release are queued; so is any release behind queued actions.
  KeySteps::note_key_down(w.r(), false);
  EXPECT_TRUE(w.r().queue_key_up(letter("b")));
  test_access(w.r()).keys().composing = true;
  KeySteps::note_key_down(w.r(), false);
  EXPECT_TRUE(w.r().queue_key_up(letter("c"))) << "actions are queued";
  EXPECT_EQ(w.key_ups(), 2U);
}

TEST(KeyUpRouting, TheFocusedFieldTakesItsReleaseAndASecureFieldsKeyIsNeverLogged) {
  struct Case {
    const char* field;
    const char* logged;
  };
  const Case cases[] = {{"plain", "key-up Text(\"a\")"}, {"secret", "key-up [redacted]"}};
  for (const Case& c : cases) {
    Window w(fields);
    ASSERT_TRUE(w.r().set_focus(std::string(c.field), false)) << c.field;
    KeySteps::note_key_down(w.r(), false);
    ASSERT_TRUE(w.r().queue_key_up(letter("a")));
    w.h.advance(0.0);
    EXPECT_EQ(w.h.state().lines, (std::vector<std::string>{std::string("up ") + c.field}));
    EXPECT_EQ(w.h.log().back(), c.logged);
  }
}

TEST(KeyUpRouting, AFocusedModalRootIsOfferedTheReleaseFirstThenTheScopeLastInTheArenaFirst) {
  Window w(modal);
  ASSERT_TRUE(w.r().set_focus(std::string("sheet"), false));
  KeySteps::note_key_down(w.r(), false);
  ASSERT_TRUE(w.r().queue_key_up(letter("a")));
  w.h.advance(0.0);
  EXPECT_EQ(w.h.state().lines, (std::vector<std::string>{"up sheet", "up second", "up first"}));
  for (const std::string& line : w.h.log()) EXPECT_FALSE(line.starts_with("key-up")) << "nobody took it: " << line;
}

}  // namespace
}  // namespace kivra::runtime::key_ups

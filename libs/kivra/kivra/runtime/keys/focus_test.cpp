// Keyboard focus through the headless harness: who may take focus, where the ring shows, focus
// repair across rebuilds, the dismissable layer that confines focus and its default button, the
// Tab order and the moves inside a focus group.

#include <gtest/gtest.h>

#include <stdexcept>

#include "kivra/edit/text_edit.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/handler_set.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/keys/focus.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/fonts/system_fonts.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

// A handler that writes a line into the state's `lines`.
template <class S = Recording>
el::handler_kinds::Action focus_note(std::string line) {
  return el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
      [line](states::States& s, el::tx::Tx&) { s.get<S>().lines.push_back(line); });
}

template <class S = Recording>
el::El focus_button(const char* key) {
  return el::group().key(key).size(40, 20).focusable().on_press(focus_note<S>(std::string("press ") + key));
}

std::uint32_t focus_node(const RuntimeCore& r, std::string_view path) {
  const auto found = r.find_path(path);
  if (!found) throw std::runtime_error("no node at " + std::string(path));
  return *found;
}

std::vector<std::string> focus_paths(const RuntimeCore& r, const std::vector<std::uint32_t>& list) {
  std::vector<std::string> out;
  for (const std::uint32_t n : list) out.push_back(*r.arena().nodes[n].path);
  return out;
}

template <class S = Recording, class View>
Harness<S> focus_window(View view, S state = S{}) {
  Harness<S> h(std::move(state), std::move(view));
  h.advance(0.0);
  test_access(h.runtime()).frame().actions.take();
  return h;
}

TEST(FocusModel, WhoMayTakeFocus) {
  auto h = focus_window([](Recording&) {
    el::El hidden = el::group().key("hidden").size(20, 20).focusable();
    hidden.hidden = true;
    return el::group().column()
        .child(el::group().key("fade").opacity(0.0F).child(el::group().key("child").size(20, 20).focusable()))
        .child(el::group().key("thin").size(0, 20).focusable())
        .child(std::move(hidden))
        .child(el::group().key("leaving").size(20, 20).focusable())
        .child(el::group().key("ok").size(20, 20).focusable());
  });
  RuntimeCore& r = h.runtime();
  test_access(r).motion().scene.hold_leaving(test_access(r).arena().nodes[focus_node(r, "leaving")].id);
  test_access(r).paint().invalidate_exit_mask();
  r.update_focus_scope();
  const std::pair<const char*, bool> cases[] = {
      {"fade/child", false}, {"thin", false}, {"hidden", false}, {"leaving", false}, {"ok", true}};
  for (const auto& [path, can] : cases) EXPECT_EQ(KeySteps::can_focus(r, focus_node(r, path)), can) << path;
}

TEST(FocusModel, TheRingShowsOnTheFocusedElementDownToTheNextFocusableOne) {
  auto h = focus_window([](Recording&) {
    return el::group().child(el::group().key("card").size(100, 50).focusable()
                                 .child(el::group().key("label").size(20, 20))
                                 .child(el::group().key("inner").size(20, 20).focusable()));
  });
  RuntimeCore& r = h.runtime();
  r.set_focus("card", true);
  EXPECT_TRUE(r.focus_ring_on(focus_node(r, "card")));
  EXPECT_TRUE(r.focus_ring_on(focus_node(r, "card/label"))) << "a plain child shows its parent's ring";
  EXPECT_FALSE(r.focus_ring_on(focus_node(r, "card/inner"))) << "a focusable child is its own";
  r.set_focus("card", false);
  EXPECT_FALSE(r.focus_ring_on(focus_node(r, "card")));
}

// The ring answers are found once per focus move and arena: a rebuild that makes the plain child
// focusable, and one that moves the card behind a new sibling, are seen at once.
struct RingCard {
  bool inner_label = false;
  bool before = false;
};

TEST(FocusModel, TheRingFollowsARebuildThatChangesFocusabilityOrPlaces) {
  Harness<RingCard> h(RingCard{}, [](RingCard& s) {
    el::El label = el::group().key("label").size(20, 20);
    if (s.inner_label) label = std::move(label).focusable();
    el::El root = el::group();
    if (s.before) root = std::move(root).child(el::group().key("first").size(10, 10).focusable());
    return std::move(root).child(el::group().key("card").size(100, 50).focusable().child(std::move(label)));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.set_focus("card", true);
  EXPECT_TRUE(r.focus_ring_on(focus_node(r, "card/label")));
  h.state().inner_label = true;
  r.rebuild(el::tx::Tx{});
  EXPECT_FALSE(r.focus_ring_on(focus_node(r, "card/label"))) << "the label became focusable";
  EXPECT_TRUE(r.focus_ring_on(focus_node(r, "card")));
  h.state().before = true;
  r.rebuild(el::tx::Tx{});
  EXPECT_FALSE(r.focus_ring_on(focus_node(r, "first")));
  EXPECT_TRUE(r.focus_ring_on(focus_node(r, "card"))) << "the card moved one place on";
}

// A text field bound to the state and a button, both focusable.
struct FocusForm {
  edit::TextEdit field;
  edit::TextEdit secret;
  bool disabled = false;
  bool hidden = false;
  bool secure_spec = true;
  std::vector<std::string> lines;
};

el::El bound_input(edit::TextEdit& shown, const char* key, edit::TextEdit FocusForm::* member) {
  // Paint records hit regions for elements with handlers only.
  el::El input = el::text_input(shown, {}).key(key).size(100, 20).on_hover_change(
      el::handler_kinds::handler<void(states::States&, bool, el::tx::Tx&)>([](states::States&, bool, el::tx::Tx&) {}));
  input.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
      [member](states::States& s) -> edit::TextEdit& { return s.get<FocusForm>().*member; });
  return input;
}

el::El form_view(FocusForm& f) {
  el::El secret = bound_input(f.secret, "secret", &FocusForm::secret);
  secret.input->secure = f.secure_spec;
  el::El ok = el::group().key("ok").size(40, 20).focusable().disabled(f.disabled);
  ok.hidden = f.hidden;
  return el::group().column().child(bound_input(f.field, "name", &FocusForm::field)).child(std::move(secret)).child(std::move(ok));
}

TEST(FocusModel, AClickIntoATextFieldKeepsTheRingThatTabShowed) {
  Harness<FocusForm> h(FocusForm{}, form_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.set_focus("ok", true);
  h.press_at(50, 10);
  h.release_at(50, 10);
  h.advance(0.01);
  EXPECT_EQ(r.focus().focused_path, "name");
  EXPECT_TRUE(r.focus().focus_visible);
  EXPECT_TRUE(h.state().field.focused()) << "the edit model follows the focus";
  h.click("ok");
  h.advance(0.01);
  EXPECT_FALSE(r.focus().focus_visible) << "a click elsewhere hides the ring";
}

TEST(FocusRepair, AButtonThatIsDisabledOrHiddenLosesFocusAndAFocusedInputKeepsIt) {
  for (const bool hide : {false, true}) {
    Harness<FocusForm> h(FocusForm{}, form_view);
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    r.set_focus("ok", false);
    (hide ? h.state().hidden : h.state().disabled) = true;
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(r.focus().focused_path, std::nullopt) << (hide ? "hidden" : "disabled");
  }
  Harness<FocusForm> h(FocusForm{}, form_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.set_focus("name", false);
  r.rebuild(el::tx::Tx{});
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.focus().focused_path, "name");
  EXPECT_TRUE(h.state().field.focused());
}

TEST(FocusRepair, ASecureRequestHoldsWhenALaterSpecOmitsIt) {
  Harness<FocusForm> h(FocusForm{}, form_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.set_focus("secret", false);
  EXPECT_TRUE(h.state().secret.secure());
  h.state().secure_spec = false;
  r.rebuild(el::tx::Tx{});
  r.set_focus("name", false);
  EXPECT_TRUE(h.state().secret.secure());
  EXPECT_FALSE(h.state().secret.focused());
}

TEST(FocusRepair, MovingFocusDuringACompositionWipesItsPreEditText) {
  Harness<FocusForm> h(FocusForm{}, form_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  r.set_focus("name", false);
  test_access(r).keys().pending_key_text.assign("\xE3\x81\x8B");  // a pre-edit kana
  test_access(r).keys().composing = true;
  const char* held = test_access(r).keys().pending_key_text.view().data();
  r.set_focus("ok", false);
  EXPECT_TRUE(r.keys().pending_key_text.empty());
  EXPECT_FALSE(r.keys().composing);
  EXPECT_TRUE(r.keys().key_text_reset) << "the input method starts afresh";
  EXPECT_EQ(held[0], '\0') << "the bytes are overwritten where they were held";
}

// A single-line field, a secure single-line one and a secure multi-line one, each holding text.
struct Fields {
  edit::TextEdit line{"hello there"};
  edit::TextEdit pin{"s\xC3\xA9" "cret"};
  edit::TextEdit note{"two\nlines"};
};

el::El fields_view(Fields& f) {
  const auto bound = [](edit::TextEdit& shown, const char* key, edit::TextEdit Fields::* member) {
    el::El input = el::text_input(shown, {}).key(key).size(100, 20).on_hover_change(
        el::handler_kinds::handler<void(states::States&, bool, el::tx::Tx&)>([](states::States&, bool, el::tx::Tx&) {}));
    input.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
        [member](states::States& s) -> edit::TextEdit& { return s.get<Fields>().*member; });
    return input;
  };
  el::El pin = bound(f.pin, "pin", &Fields::pin).single_line();
  pin.input->secure = true;
  el::El note = bound(f.note, "note", &Fields::note);
  note.input->secure = true;
  return el::group().column().child(bound(f.line, "line", &Fields::line).single_line()).child(std::move(pin)).child(std::move(note));
}

TEST(Clicks, RepeatedClicksInAFieldSelectTheWholeTextWhereTheUnitAsks) {
  struct Case {
    const char* name;
    float y;
    int presses;
    edit::TextEdit Fields::* field;
    std::size_t anchor;
    std::size_t caret;
  };
  const Case cases[] = {
      {"a triple click in a single-line field", 10, 3, &Fields::line, 0, 11},
      {"a double click in a secure field", 30, 2, &Fields::pin, 0, 7},
      {"a click in a secure multi-line field: the end", 50, 1, &Fields::note, 9, 9},
  };
  for (const Case& c : cases) {
    Harness<Fields> h(Fields{}, fields_view);
    h.advance(0.0);
    (h.state().*c.field).set_caret(2);
    for (int i = 0; i < c.presses; ++i) {
      h.press_at(50, c.y);
      h.release_at(50, c.y);
      h.advance(0.05);
    }
    const edit::TextEdit& e = h.state().*c.field;
    EXPECT_EQ(e.anchor(), c.anchor) << c.name;
    EXPECT_EQ(e.focus(), c.caret) << c.name;
    EXPECT_TRUE(h.runtime().pointer().input_click.pending.empty()) << "every record is taken";
  }
}

// The fields with a text system, so that their text is laid out and a click can find its place.
struct LaidFields {
  LaidFields() {
    static const text::fonts::SystemFontIndex no_system_fonts;
    Config config;
    config.text = std::make_shared<text::TextSystem>(std::span<const text::FontData>{}, text::families::Pair{"Inter", "Inter"},
                                                     no_system_fonts);
    runtime = std::make_unique<Runtime<Fields>>(Fields{}, std::move(config), fields_view);
    harness = std::make_unique<testing::HarnessCore>(*runtime);
    harness->advance(0.0);
  }
  void click(float x, float y, int presses) {
    for (int i = 0; i < presses; ++i) {
      harness->press_at(x, y);
      harness->release_at(x, y);
      harness->advance(0.05);
    }
  }
  edit::TextEdit& line() { return runtime->state().line; }
  std::unique_ptr<Runtime<Fields>> runtime;
  std::unique_ptr<testing::HarnessCore> harness;
};

TEST(Clicks, AClickInAPlainFieldPlacesTheCaretUnderThePointer) {
  struct Case {
    const char* name;
    float x;
    int presses;
    std::size_t anchor;
    std::size_t caret;
  };
  // "hello there" is laid out from the field's left edge and ends well before its right one.
  const Case cases[] = {
      {"a click at the left edge: the start", 1, 1, 0, 0},
      {"a click right of the text: the end", 98, 1, 11, 11},
      {"a double click in the first word selects it", 4, 2, 0, 5},
  };
  for (const Case& c : cases) {
    LaidFields f;
    f.line().set_caret(2);
    f.click(c.x, 10, c.presses);
    EXPECT_EQ(f.line().anchor(), c.anchor) << c.name;
    EXPECT_EQ(f.line().focus(), c.caret) << c.name;
  }
  // A point inside the text lands strictly between its ends.
  LaidFields f;
  f.click(20, 10, 1);
  const std::size_t at = f.line().focus();
  EXPECT_GT(at, 0U);
  EXPECT_LT(at, 11U);
  EXPECT_EQ(f.line().anchor(), at);
  // The secure fields keep their rules with a layout under them.
  f.click(50, 30, 2);
  EXPECT_EQ(f.runtime->state().pin.anchor(), 0U);
  EXPECT_EQ(f.runtime->state().pin.focus(), 7U);
}

TEST(FocusRepair, TypingAfterAFocusMoveIsItsOwnUndoStep) {
  Harness<Fields> h(Fields{}, fields_view);
  h.advance(0.0);
  edit::TextEdit& line = h.state().line;
  const auto type = [&](const char* text) {
    const auto [s, e] = line.range();
    line.replace_range(s, e, text, true);
  };
  h.runtime().set_focus("line", false);
  line.set_caret(11);
  type("a");
  h.runtime().set_focus("pin", false);
  h.runtime().set_focus("line", false);
  type("b");
  EXPECT_EQ(line.history()->undo.size(), 2U) << "the focus move ended the first group";
  line.undo();
  EXPECT_EQ(line.text(), "hello therea");
}

// A pop-over whose items hand focus back to its trigger when it closes.
struct Popover {
  bool open = true;
};

TEST(FocusRepair, AClosedPopoverGivesFocusBackToItsTrigger) {
  for (const bool focus_inside : {true, false}) {
    Harness<Popover> h(Popover{}, [](Popover& p) {
      el::El root = el::group().column()
                        .child(el::group().key("trigger").size(40, 20).focusable())
                        .child(el::group().key("elsewhere").size(40, 20).focusable());
      if (p.open) {
        el::El menu = el::group().key("menu").column().child(el::group().key("item").size(40, 20).focusable());
        menu.focus_mut().return_target = "trigger";
        std::move(root).child(std::move(menu));
      }
      return root;
    });
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    r.set_focus(focus_inside ? "menu/item" : "elsewhere", false);
    h.state().open = false;
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(r.focus().focused_path, focus_inside ? "trigger" : "elsewhere");
  }
}

// A form with a default button, under a dialog with a dismiss handler and its own default
// button; a menu placed before the dialog but hanging from a button inside it, and a tooltip
// hanging from the form.
struct Layers {
  std::vector<std::string> lines;
  bool dialog = true;
  bool inner = false;
  bool hide_dialog_ok = false;
};

el::El layers_view(Layers& s) {
  el::El form_ok = focus_button<Layers>("ok");
  form_ok.focus_mut().default_button = true;
  el::El root = el::group().column()
                    .child(el::group().key("menu").anchor(el::Anchor{"open"}).child(focus_button<Layers>("pick")))
                    .child(el::group().key("tip").anchor(el::Anchor{"form"}).size(20, 20))
                    .child(el::group().key("form").column().child(focus_button<Layers>("name")).child(std::move(form_ok)));
  if (s.dialog) {
    el::El dialog_ok = focus_button<Layers>("yes");
    dialog_ok.focus_mut().default_button = true;
    el::El later = focus_button<Layers>("no");
    later.focus_mut().default_button = true;
    if (s.hide_dialog_ok) std::move(later).opacity(0.0F);
    el::El dialog = el::group().key("dialog").column().on_dismiss(focus_note<Layers>("dismiss dialog"))
                        .child(focus_button<Layers>("open"))
                        .child(std::move(dialog_ok))
                        .child(std::move(later));
    if (s.inner) std::move(dialog).child(el::group().key("inner").on_dismiss(focus_note<Layers>("dismiss inner")).child(focus_button<Layers>("deep")));
    std::move(root).child(std::move(dialog)).child(el::group().key("after").size(20, 20));
  }
  return root;
}

TEST(FocusScope, ADialogConfinesTabAndPressesAndReturnPressesItsDefaultButton) {
  Harness<Layers> h(Layers{}, layers_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  ASSERT_EQ(KeySteps::focus_scope(r), focus_node(r, "dialog"));
  const std::uint32_t scope = *KeySteps::focus_scope(r);
  const std::pair<const char*, bool> inside[] = {{"menu", true},      {"menu/pick", true}, {"tip", false},
                                                 {"form/ok", false},  {"dialog/yes", true}, {"after", true}};
  for (const auto& [path, in] : inside) EXPECT_EQ(r.focus().in_focus_scope(focus_node(r, path), scope), in) << path;
  EXPECT_EQ(focus_paths(r, r.tab_order()), (std::vector<std::string>{"menu/pick", "dialog/open", "dialog/yes", "dialog/no"}));
  h.click("form/name");
  h.advance(0.01);
  EXPECT_EQ(h.state().lines, (std::vector<std::string>{"dismiss dialog"})) << "a press outside only dismisses";

  el::tx::Tx tx;
  EXPECT_TRUE(KeySteps::press_default_button(r, tx));
  EXPECT_EQ(h.log().back(), "default dialog/no");
  h.state().hide_dialog_ok = true;
  r.rebuild(el::tx::Tx{});
  h.advance(0.01);
  test_access(r).tooling().event_log.clear();
  EXPECT_TRUE(KeySteps::press_default_button(r, tx));
  EXPECT_EQ(r.tooling().event_log, (std::vector<std::string>{"default dialog/yes"})) << "a transparent one is passed over";
  el::tx::Tx held;
  held.repeat = true;
  test_access(r).tooling().event_log.clear();
  EXPECT_TRUE(KeySteps::press_default_button(r, held)) << "a repeat is taken";
  EXPECT_TRUE(r.tooling().event_log.empty()) << "and runs nothing";
}

TEST(FocusScope, TheInnerLayerIsTheScopeAndALeavingDialogIsNoLonger) {
  Harness<Layers> h(Layers{.inner = true}, layers_view);
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  EXPECT_EQ(KeySteps::focus_scope(r), focus_node(r, "dialog/inner")) << "the later, nested layer";
  EXPECT_EQ(focus_paths(r, r.tab_order()), (std::vector<std::string>{"dialog/inner/deep"}));
  test_access(r).motion().scene.hold_leaving(test_access(r).arena().nodes[focus_node(r, "dialog")].id);
  test_access(r).paint().invalidate_exit_mask();
  r.update_focus_scope();
  EXPECT_EQ(KeySteps::focus_scope(r), std::nullopt) << "a dialog in its exit transition confines nothing";
  el::tx::Tx tx;
  test_access(r).tooling().event_log.clear();
  EXPECT_TRUE(KeySteps::press_default_button(r, tx));
  EXPECT_EQ(r.tooling().event_log, (std::vector<std::string>{"default form/ok"})) << "the form's default button again";
}

// A modal layer over an opener and another button; the modal's field and button can go.
struct Modal {
  std::vector<std::string> lines;
  bool open = false;
  bool opener = true;
  bool field = true;
  bool ok = true;
};

el::El modal_view(Modal& m) {
  el::El root = el::group().column();
  if (m.opener) std::move(root).child(focus_button<Modal>("opener"));
  std::move(root).child(focus_button<Modal>("other"));
  if (m.open) {
    el::El modal = el::group().key("modal").column().size(100, 60).on_dismiss(focus_note<Modal>("dismiss"));
    if (m.field) std::move(modal).child(el::group().key("box").child(focus_button<Modal>("field")));
    if (m.ok) std::move(modal).child(focus_button<Modal>("ok"));
    std::move(root).child(std::move(modal));
  }
  return root;
}

TEST(FocusStack, AModalTakesTheFocusInAndGivesBackWhatItSavedWhenItCloses) {
  struct Case {
    const char* name;
    bool opener_stays;              // the opener is still there when the modal closes
    bool tab_stops;                 // the modal has elements that take focus
    const char* inside;             // where the focus goes when the modal opens
    std::optional<std::string> after;  // and when it closes
  };
  for (const Case& c : {Case{"saved focus comes back", true, true, "modal/box/field", "opener"},
                        Case{"saved focus is gone", false, true, "modal/box/field", std::nullopt},
                        Case{"no tab stop: the modal itself", true, false, "modal", "opener"}}) {
    SCOPED_TRACE(c.name);
    Harness<Modal> h = focus_window<Modal>(modal_view);
    RuntimeCore& r = h.runtime();
    r.set_focus("opener", true);
    h.state().field = c.tab_stops;
    h.state().ok = c.tab_stops;
    h.state().open = true;
    r.rebuild(el::tx::Tx{});
    h.advance(0.01);
    EXPECT_EQ(r.focus().focused_path, c.inside);
    ASSERT_EQ(r.focus().focus_stack.size(), 1U);
    EXPECT_EQ(r.focus().focus_stack[0], (std::pair<std::string, std::optional<std::string>>{"modal", "opener"}));
    h.state().opener = c.opener_stays;
    h.state().open = false;
    r.rebuild(el::tx::Tx{});
    h.advance(0.01);
    EXPECT_EQ(r.focus().focused_path, c.after);
    EXPECT_TRUE(r.focus().focus_stack.empty());
  }
}

TEST(FocusStack, AModalThatOpensWithNothingFocusedFocusesNothingAndClosesTheSame) {
  Harness<Modal> h = focus_window<Modal>(modal_view, Modal{.open = true});
  RuntimeCore& r = h.runtime();
  EXPECT_EQ(r.focus().focused_path, std::nullopt);
  ASSERT_EQ(r.focus().focus_stack.size(), 1U);
  EXPECT_EQ(r.focus().focus_stack[0].second, std::nullopt);
  h.state().open = false;
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.focus().focused_path, std::nullopt);
  EXPECT_TRUE(r.focus().focus_stack.empty());
}

TEST(FocusStack, FocusInARemovedPartOfAnOpenModalIsNotRestoredFromTheStack) {
  Harness<Modal> h = focus_window<Modal>(modal_view);
  RuntimeCore& r = h.runtime();
  r.set_focus("opener", false);
  h.state().open = true;
  r.rebuild(el::tx::Tx{});
  h.advance(0.01);
  ASSERT_EQ(r.focus().focused_path, "modal/box/field");
  h.state().field = false;
  r.rebuild(el::tx::Tx{});
  h.advance(0.01);
  EXPECT_NE(r.focus().focused_path, "opener") << "the modal is still open";
  ASSERT_EQ(r.focus().focus_stack.size(), 1U);
  // Focus the modal already holds stays where it is when the modal opens: nothing is pushed twice.
  r.set_focus("modal/ok", false);
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.focus().focused_path, "modal/ok");
  EXPECT_EQ(r.focus().focus_stack.size(), 1U);
}

// A focusable group handed the focus passes it on to its first member that a click or typing
// would focus: not a plain label, not one without a box, not a member of a group inside it.
TEST(GroupFocus, FocusOnAGroupGoesToItsFirstMemberThatAClickOrTypingWouldFocus) {
  auto h = focus_window([](Recording&) {
    el::El inner = el::group().key("inner").focus_group().child(el::group().key("deep").size(20, 20).focusable());
    el::El group = el::group().key("g").focusable().focus_group().column();
    std::move(group)
        .child(el::group().key("label").size(20, 20))
        .child(el::group().key("flat").size(20, 0).focusable())
        .child(std::move(inner))
        .child(el::group().key("x").size(20, 20).focusable())
        .child(el::group().key("z").size(20, 20).focusable());
    return el::group().column().child(std::move(group)).child(el::group().key("plain").size(20, 20).focusable());
  });
  RuntimeCore& r = h.runtime();
  r.set_focus("g", true);
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.focus().focused_path, "g/x");
  EXPECT_TRUE(r.focus().focus_visible) << "the ring it was given stays";
  r.set_focus("plain", false);
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.focus().focused_path, "plain") << "an element that is no group keeps the focus";
}

TEST(TabOrder, PositiveIndexesComeFirstNegativeOnesAreSkippedAndAGroupIsOneStop) {
  struct Case {
    const char* name;
    std::optional<std::string> focus;
    bool hide_selected;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {"the selected member stands for the list", std::nullopt, false, {"c", "b", "a", "list/i3", "after"}},
      {"the focused member does", "list/i5", false, {"c", "b", "a", "list/i5", "after"}},
      {"focus elsewhere: the selected one again", "after", false, {"c", "b", "a", "list/i3", "after"}},
      {"an invisible selected member is never the stop", std::nullopt, true, {"c", "b", "a", "list/i1", "after"}},
  };
  for (const Case& c : cases) {
    auto h = focus_window([&c](Recording&) {
      el::El list = el::group().key("list").role_text("list").focus_group().column();
      for (int i = 1; i <= 5; ++i) {
        el::El item = el::group().key("i" + std::to_string(i)).size(40, 20).focusable().focus_selected(i == 3);
        if (i == 3 && c.hide_selected) std::move(item).opacity(0.0F);
        std::move(list).child(std::move(item));
      }
      return el::group().column()
          .child(el::group().key("a").size(20, 20).focusable())
          .child(el::group().key("b").size(20, 20).focusable().tab_index(2))
          .child(el::group().key("c").size(20, 20).focusable().tab_index(1))
          .child(el::group().key("skipped").size(20, 20).focusable().tab_index(-1))
          .child(std::move(list))
          .child(el::group().key("after").size(20, 20).focusable());
    });
    RuntimeCore& r = h.runtime();
    if (c.focus) r.set_focus(*c.focus, true);
    EXPECT_EQ(focus_paths(r, r.tab_order()), c.order) << c.name;
    EXPECT_TRUE(KeySteps::can_focus(r, focus_node(r, "skipped"))) << "a negative index leaves only the Tab order";
  }
}

TEST(TabOrder, TheReducedOrderKeepsTextFieldsAndListItems) {
  Harness<FocusForm> h(FocusForm{}, [](FocusForm& f) {
    return el::group().column()
        .child(bound_input(f.field, "name", &FocusForm::field))
        .child(el::group().key("plain").size(20, 20).focusable())
        .child(el::group().key("menu").role_text("menu").focus_group().child(el::group().key("m").size(20, 20).focusable()))
        .child(el::group().key("list").role_text("list").focus_group().child(el::group().key("l").size(20, 20).focusable()));
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  std::vector<std::uint32_t> order = r.tab_order();
  EXPECT_EQ(focus_paths(r, order), (std::vector<std::string>{"name", "plain", "menu/m", "list/l"}));
  KeySteps::limit_to_text_and_lists(r, order);
  EXPECT_EQ(focus_paths(r, order), (std::vector<std::string>{"name", "list/l"}));
}

// A list of labelled items, one member per label, in a scroll container of `page` points when
// `page` is above 0.
el::El labelled_list(const std::vector<std::pair<const char*, float>>& items, float page) {
  float total = 0.0F;
  for (const auto& item : items) total += item.second;
  el::El list = el::group().key("list").role_text("list").focus_group().column().h(total);
  for (const auto& [label, height] : items) {
    std::move(list).child(el::group().key(label).label(label).size(40, height).focusable());
  }
  if (page <= 0.0F) return el::group().child(std::move(list));
  return el::group().child(el::group().key("scroll").scroll_y().size(100, page).child(std::move(list)));
}

std::vector<std::uint32_t> members_of(RuntimeCore& r, std::string_view group) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t i = 0; i < r.arena().nodes.size(); ++i) {
    if (KeySteps::in_focus_group(r, i, focus_node(r, group))) out.push_back(i);
  }
  return out;
}

TEST(GroupMoves, TypeAheadCyclesOnOneLetterMatchesPrefixesAndStartsAfreshAfterASecond) {
  auto h = focus_window([](Recording&) { return labelled_list({{"Banana", 20}, {"Apple", 20}, {"Blueberry", 20}, {"éclair", 20}}, 0); });
  RuntimeCore& r = h.runtime();
  const std::vector<std::uint32_t> members = members_of(r, "list");
  ASSERT_EQ(members.size(), 4U);
  EXPECT_EQ(KeySteps::type_ahead(r, members, 0, "b"), 2U) << "b: Blueberry";
  h.advance(0.3);
  EXPECT_EQ(KeySteps::type_ahead(r, members, 2, "b"), 0U) << "b again: back to Banana";
  h.advance(1.5);
  EXPECT_EQ(KeySteps::type_ahead(r, members, 0, "b"), 2U) << "after a pause the buffer starts afresh";
  h.advance(0.3);
  EXPECT_EQ(KeySteps::type_ahead(r, members, 2, "l"), 2U) << "bl: Blueberry";
  h.advance(1.5);
  EXPECT_EQ(KeySteps::type_ahead(r, members, 0, "É"), 3U) << "the full lower-case mapping";
  h.advance(1.5);
  EXPECT_EQ(KeySteps::type_ahead(r, members, 0, "z"), std::nullopt);
}

TEST(GroupMoves, PageStepsGoAsFarAsOnePageReaches) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, float>> items;
    float page;
    std::size_t from;
    bool forward;
    std::size_t expected;
  };
  const Case cases[] = {
      {"a 300-point page reaches three 100-point items", {{"a", 100}, {"b", 100}, {"c", 100}, {"d", 100}}, 300, 0, true, 2},
      {"backward from the last", {{"a", 100}, {"b", 100}, {"c", 100}, {"d", 100}}, 300, 3, false, 1},
      {"no container: the last item", {{"a", 100}, {"b", 100}, {"c", 100}, {"d", 100}}, 0, 0, true, 3},
      {"a member taller than the page moves one step", {{"a", 400}, {"b", 100}, {"c", 100}}, 300, 0, true, 1},
  };
  for (const Case& c : cases) {
    auto h = focus_window([&c](Recording&) { return labelled_list(c.items, c.page); });
    RuntimeCore& r = h.runtime();
    EXPECT_EQ(KeySteps::page_step(r, members_of(r, c.page > 0 ? "scroll/list" : "list"), c.from, c.forward), c.expected) << c.name;
  }
}

TEST(GroupMoves, ReturnStaysWithALinkAFocusHighlightOrAnArrowGroup) {
  auto h = focus_window([](Recording&) {
    text::span::Link docs;
    docs.start = 4;
    docs.end = 8;
    docs.target = "docs";
    el::El help = el::text("see docs").key("help").size(80, 20).focusable().link(std::move(docs));
    return el::group().column()
        .child(std::move(help))
        .child(el::group().key("lit").size(20, 20).focusable().focus_highlight({1, 1, 1, 1}))
        .child(el::group().key("menu").role_text("menu").focus_group().child(el::group().key("m").size(20, 20).focusable()))
        .child(el::group().key("plain").size(20, 20).focusable());
  });
  RuntimeCore& r = h.runtime();
  EXPECT_FALSE(KeySteps::handles_return(r, focus_node(r, "help")));
  test_access(r).focus().focused_link = 0;
  EXPECT_TRUE(KeySteps::handles_return(r, focus_node(r, "help")));
  test_access(r).focus().focused_link = 1;
  EXPECT_FALSE(KeySteps::handles_return(r, focus_node(r, "help"))) << "past the last link";
  EXPECT_TRUE(KeySteps::handles_return(r, focus_node(r, "lit")));
  EXPECT_TRUE(KeySteps::handles_return(r, focus_node(r, "menu/m")));
  EXPECT_FALSE(KeySteps::handles_return(r, focus_node(r, "plain")));
}


namespace focus_by_key {

struct Sheet {
  std::vector<std::string> lines;
  bool open = false;
  edit::TextEdit name{""};
  std::string asked = "name";
};

el::El sheet_view(Sheet& s) {
  el::El column = el::group().column().child(
      el::group().key("open").size(40, 20).on_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
          [](states::States& st, el::tx::Tx& tx) {
            Sheet& sheet = st.get<Sheet>();
            sheet.open = true;
            tx.focus_element(sheet.asked);
          })));
  column = std::move(column).child(focus_button<Sheet>("other"));
  if (s.open) {
    el::El input = el::text_input(s.name, el::text_spec::TextFont{}).key("name").size(120, 20);
    input.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
        [](states::States& st) -> edit::TextEdit& { return st.get<Sheet>().name; });
    column = std::move(column).child(el::group().key("sheet").child(std::move(input)));
  }
  return column;
}


// A handler names an element by its key: the element the same turn's change brings in takes the
// focus once the view is built again; a name that matches nothing leaves the focus alone, and an
// element already there takes it by its key path as well.
TEST(FocusModel, AHandlerMovesTheFocusToAnElementByItsKey) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"name", "sheet/name"}, {"sheet/name", "sheet/name"}, {"other", "other"}, {"nothing", std::nullopt}};
  for (const auto& [asked, focused] : cases) {
    Sheet state;
    state.asked = asked;
    auto h = focus_window<Sheet>([](Sheet& s) { return sheet_view(s); }, std::move(state));
    h.click("open");
    h.advance(0.0);
    h.advance(0.0);
    EXPECT_EQ(h.runtime().focus().focused_path, focused) << asked;
    EXPECT_EQ(h.state().name.focused(), focused == std::optional<std::string>("sheet/name")) << asked;
    EXPECT_FALSE(h.runtime().focus().requested_focus) << asked << ": the request is served once";
  }
}

}  // namespace focus_by_key

}  // namespace
}  // namespace kivra::runtime

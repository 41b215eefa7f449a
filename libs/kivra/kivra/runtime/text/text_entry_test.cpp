// Text entry other than keys through the headless harness: input-method compositions in the
// focused field and the release they swallow, pastes with the password field's plain-text rule,
// and the requests of assistive technology.

#include <gtest/gtest.h>

#include <algorithm>

#include "kivra/clipboard/client.hpp"
#include "kivra/clipboard/content.hpp"
#include "kivra/edit/html.hpp"
#include "kivra/edit/ime.hpp"
#include "kivra/edit/keys.hpp"
#include "kivra/edit/text_edit.hpp"
#include "kivra/el/focus.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/text/fonts/system_fonts.hpp"
#include "kivra/text/text_system.hpp"
#include "kivra/runtime/commit/steps.hpp"
#include "kivra/runtime/keys/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/runtime/text/steps.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::text_entry {
namespace {

using clipboard::ClipboardContent;
using edit::ime::Ime;
using Kind = action::Kind;

struct Entry {
  edit::TextEdit plain{""};
  edit::TextEdit secret{""};
  edit::TextEdit guarded{"kept"};
  std::vector<std::int32_t> steps;
  std::vector<std::string> ups;
};

// The field shows the state's editor, as a view does, so that its focus survives a rebuild.
el::El field(Entry& state, const char* key, edit::TextEdit Entry::*edit, bool secure, bool takes_paste = false) {
  el::El e = el::text_input(state.*edit, el::text_spec::TextFont{}).key(key).size(120, 20);
  e.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
      [edit](states::States& s) -> edit::TextEdit& { return s.get<Entry>().*edit; });
  e.input->secure = secure;
  e.input->rich = true;
  if (takes_paste) {
    e.input->on_paste = el::handler_kinds::handler<bool(states::States&, const ClipboardContent&, el::tx::Tx&)>(
        [](states::States&, const ClipboardContent&, el::tx::Tx&) { return true; });
  }
  return std::move(e).on_key_up(el::handler_kinds::handler<bool(states::States&, const edit::keys::KeyEvent&, el::tx::Tx&)>(
      [](states::States& s, const edit::keys::KeyEvent& k, el::tx::Tx&) {
        s.get<Entry>().ups.push_back(k.key);
        return true;
      }));
}

el::El view(Entry& s) {
  el::El dial = el::group().key("dial").size(40, 40).focusable();
  dial.focus_mut().on_step = el::handler_kinds::handler<void(states::States&, std::int32_t, el::tx::Tx&)>(
      [](states::States& s, std::int32_t step, el::tx::Tx&) { s.get<Entry>().steps.push_back(step); });
  return el::group()
      .column()
      .child(field(s, "plain", &Entry::plain, false))
      .child(field(s, "secret", &Entry::secret, true))
      .child(field(s, "guarded", &Entry::guarded, false, true))
      .child(std::move(dial))
      .child(el::group().key("list").size(100, 100).scroll_y().child(el::group().size(100, 1000)));
}

std::shared_ptr<const edit::keys::KeyEvent> release(const char* text) {
  edit::keys::KeyEvent k;
  k.key = text;
  k.pressed = false;
  k.value.kind = edit::keys::Key::Kind::text;
  k.value.text = text;
  return std::make_shared<const edit::keys::KeyEvent>(k);
}

struct Window {
  // A runtime that lays text out, with the harness driving it.
  Window() {
    Config config = testing::text_config();
    runtime = std::make_unique<Runtime<Entry>>(Entry{}, std::move(config), view);
    harness = std::make_unique<testing::HarnessCore>(*runtime);
    harness->advance(0.0);
    test_access(r()).frame().actions.take();
    r().set_event_logging(true);
  }
  RuntimeCore& r() { return *runtime; }
  Entry& state() { return runtime->state(); }
  void ime(Ime event) {
    r().queue_ime(std::move(event));
    harness->advance(0.0);
  }
  void paste(ClipboardContent content, std::optional<std::string> key) {
    r().post_action(action::Action::make<Kind::paste>(
        action::ClipboardPaste{std::make_shared<const ClipboardContent>(std::move(content)), std::move(key), 0}));
    harness->advance(0.0);
  }
  std::unique_ptr<Runtime<Entry>> runtime;
  std::unique_ptr<testing::HarnessCore> harness;
};

TEST(ImeAction, ACompositionEditsTheFocusedFieldAndItsCommitDropsTheNextRelease) {
  Window w;
  ASSERT_TRUE(w.r().set_focus(std::string("plain"), false));
  w.ime(Ime::preedit("ka"));
  ASSERT_TRUE(w.state().plain.preedit()) << "the pre-edit waits in the editor";
  EXPECT_TRUE(KeySteps::focused_composing(w.r()));
  // Presses and releases during the composition are the input method's.
  for (int i = 0; i < 3; ++i) {
    KeySteps::note_key_down(w.r(), false);
    EXPECT_FALSE(w.r().queue_key_up(release("k")));
  }
  w.ime(Ime::commit("か"));
  EXPECT_EQ(w.state().plain.text(), "か");
  EXPECT_FALSE(KeySteps::focused_composing(w.r()));
  EXPECT_TRUE(w.r().keys().swallow_next_key_up) << "a handled commit swallows the release that follows";
  EXPECT_FALSE(w.r().queue_key_up(release("k")));
  // A plain press after it is released to the field again.
  KeySteps::note_key_down(w.r(), false);
  EXPECT_TRUE(w.r().queue_key_up(release("b")));
  w.harness->advance(0.0);
  EXPECT_EQ(w.state().ups, std::vector<std::string>{"b"});
}

TEST(ImeAction, ASecureFieldTakesNoCompositionAndWithoutAFieldNothingChanges) {
  Window w;
  ASSERT_TRUE(w.r().set_focus(std::string("secret"), false));
  w.ime(Ime::commit("x"));
  EXPECT_EQ(w.state().secret.text(), "");
  EXPECT_TRUE(w.r().keys().swallow_next_key_up) << "the event was still handled";
  ASSERT_TRUE(w.r().set_focus(std::string("dial"), false));
  test_access(w.r()).keys().swallow_next_key_up = false;
  w.ime(Ime::commit("y"));
  EXPECT_FALSE(w.r().keys().swallow_next_key_up);
  EXPECT_EQ(w.state().plain.text(), "");
}

TEST(PasteAction, APasteFollowsTheFieldsRulesAndIsDroppedOnceFocusLeftIt) {
  struct Case {
    const char* name;
    const char* field;
    const char* asked;  // the field the paste was asked for
    std::optional<const char*> text;
    std::optional<const char*> html;
    const char* expected;
    bool logged;
  };
  const Case cases[] = {
      {"password field, HTML only", "secret", "secret", std::nullopt, "<b>bold</b>", "", true},
      {"password field, text and HTML", "secret", "secret", "plain", "<b>bold</b>", "plain", true},
      {"plain field, text", "plain", "plain", "words", std::nullopt, "words", true},
      {"focus left the field", "plain", "secret", "words", std::nullopt, "", false},
      {"the field's handler takes it", "guarded", "guarded", "words", std::nullopt, "kept", true},
  };
  for (const Case& c : cases) {
    Window w;
    ASSERT_TRUE(w.r().set_focus(std::string(c.field), false)) << c.name;
    ClipboardContent content = ClipboardContent::from_text(c.text.value_or(""));
    if (c.html) content = std::move(content).with_html(std::string_view(*c.html));
    w.paste(std::move(content), std::string(c.asked));
    const Entry& s = w.state();
    const edit::TextEdit& edited = std::string_view(c.field) == "secret" ? s.secret : std::string_view(c.field) == "plain" ? s.plain : s.guarded;
    EXPECT_EQ(edited.text(), c.expected) << c.name;
    const bool logged = std::ranges::find(w.harness->log(), std::string("paste field")) != w.harness->log().end();
    EXPECT_EQ(logged, c.logged) << c.name;
  }
}

TEST(AccessibilityAction, StepsEditsAndScrollsReachTheirElement) {
  Window w;
  const auto request = [&](std::uint8_t kind, const char* key, std::array<std::int32_t, 2> values, std::string text = {}) {
    w.r().post_action(action::Action::make<Kind::a11y_request>(action::A11yRequest{key, kind, values, std::move(text), std::nullopt, false}));
    w.harness->advance(0.0);
  };
  request(1, "dial", {1, 0});
  EXPECT_EQ(w.state().steps, std::vector<std::int32_t>{1});
  EXPECT_EQ(w.harness->log().back(), "a11y step 1 dial");
  request(2, "plain", {0, 0}, "set");
  EXPECT_EQ(w.r().focus().focused_path, std::optional<std::string>("plain"));
  EXPECT_EQ(w.state().plain.text(), "set");
  request(3, "plain", {0, 0}, "!");
  EXPECT_EQ(w.state().plain.text(), "set!");
  request(1, "plain", {1, 0});
  EXPECT_NE(w.harness->log().back(), "a11y step 1 plain") << "a field without a step handler takes no step";

  // One step down scrolls the container by 40 points.
  el::tx::Tx tx = w.r().new_tx();
  ASSERT_TRUE(TextSteps::run_accessibility(w.r(), action::A11yRequest{"list", 6, {0, 1}, {}, std::nullopt, false}, tx));
  ASSERT_EQ(tx.scrolls.size(), 1U);
  EXPECT_EQ(tx.scrolls[0].key, "list");
  EXPECT_EQ(tx.scrolls[0].y, std::optional<float>(40.0F));
  EXPECT_FALSE(TextSteps::run_accessibility(w.r(), action::A11yRequest{"dial", 6, {0, 1}, {}, std::nullopt, false}, tx))
      << "an element that does not scroll";
}

TEST(CaretRect, TheFocusedFieldsCaretFollowsItsTextAndKeepsTheLineHeightWhenEmpty) {
  Window w;
  ASSERT_TRUE(w.r().set_focus(std::string("plain"), false));
  w.harness->advance(0.0);
  const std::optional<std::uint32_t> n = w.r().find_keyed("plain");
  ASSERT_TRUE(n);
  const std::optional<Rect> empty = SelectionSteps::caret_rect(w.r(), *n);
  ASSERT_TRUE(empty) << "an empty field has a caret";
  EXPECT_FLOAT_EQ(empty->width(), 1.5F);
  EXPECT_GT(empty->height(), 0.0F);
  const Rect box = w.r().arena().nodes[*n].box;
  EXPECT_GE(empty->x0, box.x0);
  EXPECT_LT(empty->x1, box.x1);
  w.ime(Ime::commit("abc"));
  w.harness->advance(0.0);
  const std::optional<Rect> typed = SelectionSteps::caret_rect(w.r(), *n);
  ASSERT_TRUE(typed);
  EXPECT_GT(typed->x0, empty->x0 + 5.0F) << "the caret stands after the text";
  EXPECT_FLOAT_EQ(typed->y0, empty->y0);
  ASSERT_TRUE(w.r().paint().display.caret) << "paint hands the caret to the input method";
  EXPECT_FALSE(SelectionSteps::caret_rect(w.r(), *w.r().find_keyed("dial"))) << "an element that is no field has none";
}

// Two fields at one place and, below them, a right-aligned one; all three pad their text by 8.
struct Carets {
  edit::TextEdit first{""};
  edit::TextEdit second{""};
  edit::TextEdit right{""};
  float shift = 0.0F;
};

el::El carets_view(Carets& s) {
  const auto field = [](edit::TextEdit Carets::*edit, edit::TextEdit& shown, const char* key, float x, float y, std::uint8_t align) {
    el::El e = el::text_input(shown, el::text_spec::TextFont{}).key(key).absolute(x, y).size(120, 20).px(8).align(align);
    e.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
        [edit](states::States& st) -> edit::TextEdit& { return st.get<Carets>().*edit; });
    return e;
  };
  return el::group()
      .size(300, 100)
      .child(field(&Carets::first, s.first, "first", 10.0F + s.shift, 10, 0))
      .child(field(&Carets::second, s.second, "second", 10, 10, 0))
      .child(field(&Carets::right, s.right, "right", 10, 50, 2));
}

TEST(CaretRect, ARightAlignedFieldPlacesItsCaretFromTheRightPaddingEdge) {
  Runtime<Carets> runtime(Carets{}, testing::text_config(), carets_view);
  testing::HarnessCore harness(runtime);
  RuntimeCore& r = runtime;
  harness.advance(0.0);
  ASSERT_TRUE(r.set_focus(std::string("right"), false));
  harness.advance(0.0);
  const std::uint32_t n = *r.find_keyed("right");
  const Rect box = r.arena().nodes[n].box;
  const std::optional<Rect> empty = SelectionSteps::caret_rect(r, n);
  ASSERT_TRUE(empty);
  EXPECT_NEAR(empty->x0, box.x1 - 8.0F, 1.0F) << "an empty right-aligned field";
  r.queue_ime(Ime::commit("abc"));
  harness.advance(0.0);
  const std::optional<Rect> typed = SelectionSteps::caret_rect(r, n);
  ASSERT_TRUE(typed);
  EXPECT_NEAR(typed->x0, box.x1 - 8.0F, 1.0F) << "the caret after the text stays at the edge";
  const std::optional<Rect> left = SelectionSteps::caret_rect(r, *r.find_keyed("first"));
  ASSERT_TRUE(left);
  EXPECT_NEAR(left->x0, box.x0 + 8.0F, 1.0F) << "a start-aligned field's caret stands at its left padding edge";
}

// The report compares exactly: another field whose caret stands at the same place, a caret moved
// by a quarter of a pixel and a caret that went away are each a change.
TEST(CaretRect, EveryMoveOfTheCaretToAnotherFieldOrByAFractionIsAChange) {
  Runtime<Carets> runtime(Carets{}, testing::text_config(), carets_view);
  testing::HarnessCore harness(runtime);
  RuntimeCore& r = runtime;
  harness.advance(0.0);
  const auto focus = [&](const char* key) {
    test_access(r).focus().focused_path = key ? std::optional<std::string>(key) : std::nullopt;
    return CommitSteps::caret_change(r, r.commit().retained_tree);
  };
  EXPECT_TRUE(focus("first"));
  const Rect at_first = r.focus().caret_report->second;
  EXPECT_FALSE(focus("first")) << "the same caret again";
  EXPECT_TRUE(focus("second"));
  EXPECT_EQ(r.focus().caret_report->second, at_first) << "both carets stand at one place";
  EXPECT_EQ(r.focus().caret_report->first, "second");
  EXPECT_TRUE(focus("first"));
  runtime.state().shift = 0.25F;
  r.rebuild(el::tx::Tx{});
  harness.advance(0.0);
  ASSERT_NE(r.arena().nodes[*r.find_keyed("first")].box.x0, r.arena().nodes[*r.find_keyed("second")].box.x0);
  // The frame's own rebuilds may have taken the move up already: the report goes back to the
  // caret's earlier place.
  test_access(r).focus().caret_report = std::pair{std::string("first"), at_first};
  EXPECT_TRUE(focus("first")) << "a quarter of a pixel";
  EXPECT_FLOAT_EQ(r.focus().caret_report->second.x0, at_first.x0 + 0.25F);
  EXPECT_TRUE(focus(nullptr)) << "the caret went away";
  EXPECT_FALSE(r.focus().caret_report);
  EXPECT_FALSE(focus(nullptr));
}

// Empty fields of two fonts, and a single-line field with more text than it shows.
struct EmptyAndLong {
  edit::TextEdit plain{""};
  edit::TextEdit tall{""};
  edit::TextEdit long_line{"abcdefghijklmnopqrstuvwxyz0123456789"};
};

el::El empty_and_long_view(EmptyAndLong& s) {
  const auto field = [](edit::TextEdit EmptyAndLong::*edit, edit::TextEdit& shown, const char* key, float y, el::text_spec::TextFont font) {
    el::El e = el::text_input(shown, font).key(key).absolute(10, y).size(120, 30).px(8).single_line();
    e.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
        [edit](states::States& st) -> edit::TextEdit& { return st.get<EmptyAndLong>().*edit; });
    return e;
  };
  el::text_spec::TextFont tall;
  tall.line_height = 24.0F;
  return el::group()
      .size(300, 150)
      .child(field(&EmptyAndLong::plain, s.plain, "plain", 10, el::text_spec::TextFont{}))
      .child(field(&EmptyAndLong::tall, s.tall, "tall", 50, tall))
      .child(field(&EmptyAndLong::long_line, s.long_line, "long", 90, el::text_spec::TextFont{}));
}

TEST(CaretRect, AnEmptyFieldsCaretIsItsLineHighAndAScrolledFieldsCaretMovesLeftByTheOffset) {
  EmptyAndLong start;
  start.long_line.set_caret(start.long_line.text().size());
  Runtime<EmptyAndLong> runtime(std::move(start), testing::text_config(), empty_and_long_view);
  testing::HarnessCore harness(runtime);
  RuntimeCore& r = runtime;
  harness.advance(0.0);
  for (const auto& [key, height] : {std::pair{"plain", 1.25F * 13.0F}, std::pair{"tall", 24.0F}}) {
    ASSERT_TRUE(r.set_focus(std::string(key), false));
    harness.advance(0.0);
    const std::optional<Rect> caret = SelectionSteps::caret_rect(r, *r.find_keyed(key));
    ASSERT_TRUE(caret) << key;
    EXPECT_FLOAT_EQ(caret->height(), height) << key;
    EXPECT_FLOAT_EQ(caret->width(), 1.5F) << key;
  }

  // The caret at the end of a line wider than the field: the text is shifted left by the
  // field's offset, and the caret with it, to stand at the right padding edge.
  ASSERT_TRUE(r.set_focus(std::string("long"), false));
  harness.advance(0.0);
  const std::uint32_t n = *r.find_keyed("long");
  const Rect box = r.arena().nodes[n].box;
  const std::optional<RuntimeCore::TextPlace> place = SelectionSteps::text_place(r, n, box);
  ASSERT_TRUE(place);
  const float unscrolled = place->x / place->scale + place->layout->width() / place->scale;
  ASSERT_GT(unscrolled, box.x1) << "the text is wider than the field";
  const auto offset = r.layout().single_line_offsets.find("long");
  ASSERT_NE(offset, r.layout().single_line_offsets.end()) << "the field keeps its offset";
  ASSERT_GT(offset->second, 0.0F);
  const std::optional<Rect> caret = SelectionSteps::caret_rect(r, n);
  ASSERT_TRUE(caret);
  EXPECT_NEAR(caret->x0, unscrolled - offset->second, 0.01F);
  EXPECT_LE(caret->x1, box.x1 - 8.0F + 0.01F) << "inside the right padding edge";
  EXPECT_GT(caret->x0, box.x1 - 8.0F - 3.0F) << "and at it";
}

// A scrolling list whose header sticks to its top, with a field in the header and one in a row.
struct Stuck {
  edit::TextEdit find{""};
  edit::TextEdit note{""};
};

el::El stuck_view(Stuck& s) {
  const auto unshrunk = [](el::El e) {
    e.style.set_flex_shrink(0.0F);
    return e;
  };
  const auto field = [](edit::TextEdit& shown, const char* key) {
    return el::text_input(shown, el::text_spec::TextFont{}).key(key).size(120, 20).single_line();
  };
  el::El head = unshrunk(el::group().key("head").size(300, 30).sticky(el::Sticky{el::StickyEdge::Top, 0.0F, false, {}}))
                    .child(field(s.find, "find"));
  el::El row = unshrunk(el::group().key("row").size(300, 60)).child(field(s.note, "note"));
  return el::group().child(unshrunk(el::group()
                                        .key("list")
                                        .size(300, 200)
                                        .column()
                                        .scroll_y()
                                        .child(std::move(head))
                                        .child(std::move(row))
                                        .child(unshrunk(el::group().key("rest").size(300, 1000)))));
}

TEST(CaretRect, AFieldInAStuckHeaderKeepsItsCaretWhereTheHeaderShowsWhileTheListScrolls) {
  Runtime<Stuck> runtime(Stuck{}, testing::text_config(300, 300), stuck_view);
  testing::HarnessCore harness(runtime);
  RuntimeCore& r = runtime;
  harness.advance(0.0);
  const auto caret_of = [&](const char* key) {
    const std::uint32_t n = r.first_keyed(key).value();
    EXPECT_TRUE(r.set_focus(*r.arena().nodes[n].path, false)) << key;
    harness.advance(0.016);
    return SelectionSteps::caret_rect(r, r.first_keyed(key).value());
  };
  const std::optional<Rect> find = caret_of("find");
  const std::optional<Rect> note = caret_of("note");
  ASSERT_TRUE(find && note);
  // Far enough that the header would leave the view unstuck, near enough that the row shows.
  test_access(r).scrolling().scrolls.at(test_access(r).arena().nodes[r.first_keyed("list").value()].id).y = 40;
  harness.advance(0.016);
  const std::optional<Rect> find_scrolled = caret_of("find");
  const std::optional<Rect> note_scrolled = caret_of("note");
  ASSERT_TRUE(find_scrolled && note_scrolled);
  EXPECT_FLOAT_EQ(note_scrolled->y0, note->y0 - 40.0F) << "a row's field scrolls with the list";
  EXPECT_FLOAT_EQ(find_scrolled->y0, find->y0) << "the header's field stays where the header sticks";
  EXPECT_FLOAT_EQ(find_scrolled->x0, find->x0);
  // The report agrees with the caret the frame drew and handed to the input method.
  for (const char* key : {"find", "note"}) {
    const std::optional<Rect> caret = caret_of(key);
    ASSERT_TRUE(caret && r.paint().display.caret) << key;
    EXPECT_NEAR(caret->x0, r.paint().display.caret->x0, 0.5F) << key;
    EXPECT_NEAR(caret->y0, r.paint().display.caret->y0, 0.5F) << key;
    EXPECT_NEAR(caret->y1, r.paint().display.caret->y1, 0.5F) << key;
  }
}

// A copy from a field offers its selection's markup beside its text, a cut too; pasted back into
// a rich field, our own copy keeps its pill.
TEST(PasteAction, ACopyOffersTheSelectionsMarkupAndOurOwnCopyPastesBackWithItsPill) {
  Window w;
  w.state().plain = edit::html::parse_html("<p>Hi <span data-pill=\"u1\">Ann</span> there</p>");
  ASSERT_TRUE(w.r().set_focus(std::string("plain"), false));
  w.harness->advance(0.0);
  w.state().plain.set_selection(0, 6);
  edit::keys::KeyEvent copy;
  copy.key = "c";
  copy.value.kind = edit::keys::Key::Kind::command;
  copy.value.character = U'c';
  copy.command = copy.primary = true;
  input::InputEvent key;
  key.kind = input::InputEvent::Kind::key_down;
  key.key = std::make_shared<const edit::keys::KeyEvent>(copy);
  w.harness->apply(key);
  w.harness->advance(0.0);
  const auto copied = w.harness->clipboard().content();
  ASSERT_TRUE(copied && copied->html);
  EXPECT_EQ(copied->text.view(), "Hi Ann");
  EXPECT_NE(copied->html->view().find("data-pill=\"u1\""), std::string_view::npos) << copied->html->view();

  const auto answer = w.harness->clipboard().answer(clipboard::PasteRead{"plain", 1});
  ASSERT_TRUE(answer && answer->content.own);
  w.state().plain = edit::TextEdit("");
  w.state().plain.set_rich(true);
  w.state().plain.set_focused(true);
  w.harness->advance(0.0);
  w.paste(answer->content, "plain");
  EXPECT_EQ(w.state().plain.text(), "Hi Ann");
  const auto& marks = w.state().plain.marks();
  ASSERT_EQ(marks.size(), 1U);
  EXPECT_EQ(marks[0].mark, edit::model::Mark::pill("u1"));
  EXPECT_EQ(marks[0].start, 3U);

  // Another program's copy of the same markup goes through the sanitizer: the pill is text.
  w.state().plain = edit::TextEdit("");
  w.state().plain.set_rich(true);
  w.state().plain.set_focused(true);
  w.harness->advance(0.0);
  w.harness->clipboard().replace_from_outside(*copied);
  w.paste(w.harness->clipboard().answer(clipboard::PasteRead{"plain", 1})->content, "plain");
  EXPECT_EQ(w.state().plain.text(), "Hi Ann");
  EXPECT_TRUE(w.state().plain.marks().empty());
}

}  // namespace
}  // namespace kivra::runtime::text_entry

// The caret of a tall multi-line field inside a short scroll view stays in sight as typing moves it
// down and as the arrow keys move it back up, through the headless harness with laid-out text.

#include <gtest/gtest.h>

#include "kivra/edit/text_edit.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/frame/steps.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/testing/harness.hpp"

namespace kivra::runtime::caret_reveal {
namespace {

struct Note {
  edit::TextEdit text{""};
};

el::El note_view(Note& s) {
  el::El input = el::text_input(s.text, el::text_spec::TextFont{}).key("note").size(200, 400);
  input.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
      [](states::States& st) -> edit::TextEdit& { return st.get<Note>().text; });
  return el::group().column().child(el::group().key("view").size(220, 60).scroll_y().child(std::move(input)));
}

TEST(CaretReveal, TypingAndCaretMovesKeepTheCaretOfAFieldInAScrollViewInSight) {
  auto runtime = std::make_unique<Runtime<Note>>(Note{}, testing::text_config(300, 200), note_view);
  testing::HarnessCore h(*runtime);
  h.advance(0.0);
  ASSERT_TRUE(runtime->set_focus(std::string("view/note"), false));
  h.advance(0.0);
  const auto key = [&](edit::keys::Key::Kind kind, const char* text) {
    edit::keys::KeyEvent k;
    k.key = text;
    k.named = kind != edit::keys::Key::Kind::text;
    k.value.kind = kind;
    if (!k.named) k.value.text = text;
    input::InputEvent e;
    e.kind = input::InputEvent::Kind::key_down;
    e.key = std::make_shared<const edit::keys::KeyEvent>(k);
    h.apply(e);
    h.advance(1.0 / 60);
  };
  const auto view = runtime->arena().nodes[*runtime->find_path("view")].id;
  const auto offset = [&] { return runtime->scrolling().scrolls.contains(view) ? runtime->scrolling().scrolls.at(view).y : 0.0; };
  // The caret where the field shows, inside the view's box.
  const auto caret_shown = [&] {
    const auto caret = SelectionSteps::caret_rect(*runtime, *runtime->find_path("view/note"));
    const Rect box = runtime->arena().nodes[*runtime->find_path("view")].box;
    return caret && caret->y0 >= box.y0 - 0.5F && caret->y1 <= box.y1 + 0.5F;
  };
  for (int line = 0; line < 12; ++line) {
    key(edit::keys::Key::Kind::text, "x\n");
  }
  key(edit::keys::Key::Kind::text, "end");
  for (int settle = 0; settle < 30; ++settle) h.advance(1.0 / 60);
  EXPECT_GT(offset(), 100.0) << "the view followed the caret down";
  EXPECT_TRUE(caret_shown());
  for (int up = 0; up < 12; ++up) key(edit::keys::Key::Kind::up, "ArrowUp");
  for (int settle = 0; settle < 30; ++settle) h.advance(1.0 / 60);
  EXPECT_LT(offset(), 20.0) << "and back up";
  EXPECT_TRUE(caret_shown());
}

}  // namespace
}  // namespace kivra::runtime::caret_reveal

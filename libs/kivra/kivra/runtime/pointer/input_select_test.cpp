// Selecting in text fields with the pointer, through the headless harness with laid-out text: a
// drag by character, a double press by word and a drag on from it, a triple press by line,
// Shift+press extending from the anchor, and presses beyond a line's end or below the last line.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kivra/edit/text_edit.hpp"
#include "kivra/el/input_spec.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::input_select {
namespace {

struct Fields {
  edit::TextEdit line{"hello wonderful world"};
  edit::TextEdit lines{"one two\nthree"};
};

el::El field(Fields& s, const char* key, edit::TextEdit Fields::*edit, bool single, float height) {
  el::El e = el::text_input(s.*edit, el::text_spec::TextFont{}).key(key).size(360, height);
  e.input->edit = el::handler_kinds::handler<edit::TextEdit&(states::States&)>(
      [edit](states::States& st) -> edit::TextEdit& { return st.get<Fields>().*edit; });
  return single ? std::move(e).single_line() : e;
}

el::El view(Fields& s) {
  return el::group()
      .column()
      .child(field(s, "line", &Fields::line, true, 24))
      .child(el::group().size(360, 20))
      .child(field(s, "lines", &Fields::lines, false, 120));
}

struct Window {
  Window() {
    runtime = std::make_unique<Runtime<Fields>>(Fields{}, testing::text_config(400, 300), view);
    harness = std::make_unique<testing::HarnessCore>(*runtime);
    harness->advance(0.0);
  }
  RuntimeCore& r() { return *runtime; }
  Fields& state() { return runtime->state(); }
  Rect box(std::string_view key) { return r().arena().nodes[*r().find_keyed(std::string(key))].box; }
  void press(float x, float y) {
    harness->press_at(x, y);
    harness->advance(0.0);
  }
  void release(float x, float y) {
    harness->release_at(x, y);
    harness->advance(0.0);
  }
  void click(float x, float y) {
    press(x, y);
    release(x, y);
  }
  void drag(float x0, float y0, float x1, float y1) {
    press(x0, y0);
    for (int i = 1; i <= 4; ++i) {
      harness->move(x0 + (x1 - x0) * static_cast<float>(i) / 4.0F, y0 + (y1 - y0) * static_cast<float>(i) / 4.0F);
      harness->advance(0.0);
    }
    release(x1, y1);
  }
  void shift(bool down) { r().note_shift_held(test_access(r()).keys().modifiers.shift = down); }
  // The x of each caret offset of the single-line field, found by pressing along its middle:
  // the first x at which a press lands on the offset.
  std::map<std::size_t, float> carets() {
    const Rect b = box("line");
    std::map<std::size_t, float> at;
    for (float x = b.x0 + 0.25F; x < b.x1; x += 0.5F) {
      click(x, (b.y0 + b.y1) / 2);
      harness->advance(1.0);  // no press counts as the second of a double press
      at.emplace(state().line.focus(), x);
    }
    return at;
  }
  std::string selected(const edit::TextEdit& e) {
    const auto [from, to] = std::minmax(e.anchor(), e.focus());
    return std::string(e.text().substr(from, to - from));
  }
  std::unique_ptr<Runtime<Fields>> runtime;
  std::unique_ptr<testing::HarnessCore> harness;
};

TEST(InputSelection, ADragSelectsByCharacterADoublePressByWordAndShiftExtendsFromTheAnchor) {
  Window w;
  std::map<std::size_t, float> x = w.carets();
  ASSERT_TRUE(x.contains(6) && x.contains(15) && x.contains(16) && x.contains(21)) << "carets found: " << x.size();
  const Rect b = w.box("line");
  const float mid = (b.y0 + b.y1) / 2;
  // Between the caret places, so each press lands on the one meant.
  const auto at = [&](std::size_t offset) { return x[offset] + 1.0F; };

  w.drag(at(6), mid, at(15), mid);
  EXPECT_EQ(w.selected(w.state().line), "wonderful") << "a drag from before its w to after its l";
  EXPECT_EQ(w.state().line.anchor(), 6U) << "the press is the anchor";
  w.harness->advance(1.0);
  w.drag(at(15), mid, at(6), mid);
  EXPECT_EQ(w.state().line.anchor(), 15U) << "a drag backwards keeps its anchor at the press";
  EXPECT_EQ(w.selected(w.state().line), "wonderful");
  w.harness->advance(1.0);

  w.click(at(18), mid);
  w.click(at(18), mid);
  EXPECT_EQ(w.selected(w.state().line), "world") << "a double press takes the word";
  w.harness->advance(1.0);
  // A double press and a drag on from it: whole words.
  w.click(at(8), mid);
  w.press(at(8), mid);
  w.harness->move(at(18), mid);
  w.harness->advance(0.0);
  w.release(at(18), mid);
  EXPECT_EQ(w.selected(w.state().line), "wonderful world") << "the drag extends by words from the first one";
  w.harness->advance(1.0);
  w.click(at(2), mid);
  w.click(at(2), mid);
  w.click(at(2), mid);
  EXPECT_EQ(w.selected(w.state().line), "hello wonderful world") << "a triple press takes the line";
  w.harness->advance(1.0);

  w.click(at(16), mid);
  ASSERT_EQ(w.state().line.focus(), 16U);
  w.shift(true);
  w.click(at(5) , mid);
  w.shift(false);
  EXPECT_EQ(w.state().line.anchor(), 16U) << "Shift+press keeps the anchor";
  EXPECT_EQ(w.selected(w.state().line), " wonderful ") << "and moves the caret to the point";
  w.harness->advance(1.0);

  // Beyond the end of the text and below the field: the nearest caret place, the text's end.
  w.click(b.x1 - 4.0F, mid);
  EXPECT_EQ(w.state().line.focus(), 21U);
  EXPECT_EQ(w.state().line.anchor(), 21U);
  w.harness->advance(1.0);
  w.click(b.x1 - 4.0F, mid);
  w.click(b.x1 - 4.0F, mid);
  EXPECT_EQ(w.selected(w.state().line), "world") << "a double press beyond the end takes the last word";
}

TEST(InputSelection, APressBelowTheLastLineOrRightOfALineLandsOnItsNearestCaretPlace) {
  Window w;
  const Rect b = w.box("lines");
  w.click(b.x0 + 300.0F, b.y0 + 4.0F);
  EXPECT_EQ(w.state().lines.focus(), 7U) << "right of the first line: its end, before the break";
  w.harness->advance(1.0);
  w.click(b.x0 + 300.0F, b.y1 - 2.0F);
  EXPECT_EQ(w.state().lines.focus(), 13U) << "below the last line: the text's end";
  w.harness->advance(1.0);
  w.click(b.x0 + 300.0F, b.y0 + 4.0F);
  w.click(b.x0 + 300.0F, b.y0 + 4.0F);
  EXPECT_EQ(w.selected(w.state().lines), "two") << "a double press beyond a line's end takes its last word";
}

}  // namespace
}  // namespace kivra::runtime::input_select

#include "kivra_ui/screenshot_thumbnail/editor/keys.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ::tavrin::kivra_ui::screenshot_thumbnail::editor;
using Kind = EditorKey::Kind;

EditorKey command(const char* c) { return {Kind::Command, c, true}; }
EditorKey typed(const char* t, bool with_command = false) { return {Kind::Text, t, with_command}; }

EditorState open_editor() {
  EditorState s;
  s.open = true;
  s.shot = DecodedShot{std::make_shared<const std::vector<std::uint8_t>>(400 * 300 * 4, 0), 400, 300, 1.0f, nullptr};
  return s;
}

TEST(ScreenshotEditorKeys, UndoTakesTheDraftTextThenTheNewestMarkThenTheCropAndIsAlwaysUsed) {
  EditorState s = open_editor();
  s.crop = Rect{0, 0, 100, 100};
  s.marks = {marks::Box{{0, 0}, {50, 50}}, marks::Arrow{{0, 0}, {50, 50}}};
  s.draft_text = EditorState::DraftText{{1, 1}, ""};
  EXPECT_TRUE(keys(s, command("z")).used);
  EXPECT_FALSE(s.draft_text) << "the draft text goes first, even an empty one";
  EXPECT_EQ(s.marks.size(), 2u);
  keys(s, command("z"));
  ASSERT_EQ(s.marks.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<marks::Box>(s.marks[0])) << "the newest mark next";
  keys(s, command("z"));
  EXPECT_TRUE(s.crop) << "the crop waits for the last mark";
  keys(s, command("z"));
  EXPECT_FALSE(s.crop);
  EXPECT_TRUE(keys(s, command("z")).used) << "with nothing left the key is still used";
}

TEST(ScreenshotEditorKeys, WhileTypingTheTextTakesItsKeysAndSaveStillSaves) {
  EditorState s = open_editor();
  s.draft_text = EditorState::DraftText{{1, 1}, ""};
  EXPECT_TRUE(keys(s, typed("Hé")).used);
  EXPECT_TRUE(keys(s, typed("!")).used);
  EXPECT_FALSE(keys(s, typed("x", true)).used) << "typed text with Command is not the text's";
  EXPECT_FALSE(keys(s, command("c")).used) << "no copy while typing";
  EXPECT_TRUE(keys(s, {Kind::Backspace, "", false}).used);
  EXPECT_TRUE(keys(s, {Kind::Backspace, "", false}).used);
  EXPECT_EQ(s.draft_text->text, "H") << "Backspace takes a whole character";
  const auto saved = keys(s, command("s"));
  EXPECT_TRUE(saved.used);
  EXPECT_EQ(saved.start_export, ExportTarget::File);

  // Escape commits the text and keeps the editor open; a second Escape closes it.
  s.now = 7;
  EXPECT_TRUE(keys(s, {Kind::Escape, "", false}).used);
  EXPECT_FALSE(s.draft_text);
  ASSERT_EQ(s.marks.size(), 1u);
  EXPECT_EQ(std::get<marks::Text>(s.marks[0]).text, "H");
  EXPECT_TRUE(s.open);
  const auto closed = keys(s, {Kind::Escape, "", false});
  EXPECT_TRUE(closed.used);
  EXPECT_TRUE(closed.closing);
  EXPECT_FALSE(s.open);
  EXPECT_EQ(s.close_requested_at, 7.0);
  EXPECT_FALSE(keys(s, {Kind::Escape, "", false}).used) << "a closed editor uses no key";
}

TEST(ScreenshotEditorKeys, WithoutATextCopyCopiesAndOtherKeysPassOn) {
  EditorState s = open_editor();
  EXPECT_EQ(keys(s, command("c")).start_export, ExportTarget::Clipboard);
  EXPECT_FALSE(keys(s, typed("a")).used);
  EXPECT_FALSE(keys(s, {Kind::Enter, "", false}).used);
  EXPECT_FALSE(keys(s, command("x")).used);
  // Enter commits a text of spaces only, which is dropped.
  s.draft_text = EditorState::DraftText{{1, 1}, "  "};
  EXPECT_TRUE(keys(s, {Kind::Enter, "", false}).used);
  EXPECT_TRUE(s.marks.empty());
}

}  // namespace

#include <gtest/gtest.h>

#include "kivra/edit/edit_states_test.hpp"
#include "kivra/edit/ime.hpp"
#include "kivra/edit/text_edit.hpp"

namespace kivra::edit::paste_test {
namespace {

using edit_states::shown;
using edit_states::state;
using model::Block;
using model::Mark;
using model::MarkRange;

TextEdit rich(std::string_view spec, std::vector<Block> blocks = {}) {
  TextEdit e = state(spec, std::move(blocks));
  e.set_rich(true);
  return e;
}

TEST(Paste, PlainPastesAreOneStepAndCleaned) {
  TextEdit e = rich("a[bc]d");
  e.paste("");
  EXPECT_EQ(shown(e), "a|d");
  e.undo();
  EXPECT_EQ(e.text(), "abcd") << "the deletion was its own step";

  TextEdit single = rich("|");
  single.set_line_mode(LineMode::SingleLine);
  single.paste("a\nb");
  EXPECT_EQ(single.text(), "ab") << "a single-line field drops pasted line feeds";
  TextEdit flat = rich("x|");
  flat.set_line_mode(LineMode::SingleLine);
  flat.paste_html("<p>a </p><p><b>b</b></p><p>c</p>", "");
  EXPECT_EQ(flat.text(), "xa b c") << "each line feed one space, never two in a row";
  EXPECT_EQ(flat.marks(), (std::vector<MarkRange>{{Mark::bold(), 3, 4}}));
}

TEST(Paste, HtmlFallsBackToPlainTextWhereItAddsNothing) {
  struct Case {
    const char* what;
    std::string_view html;
    std::string_view plain;
    std::string_view text;
    std::vector<Block> blocks = {};
  };
  const Case cases[] = {
      {"only spaces and breaks", "  \n\t ", "plain", "plain|"},
      {"plain paragraphs", "<p>x</p><p>y</p>", "PLAIN", "PLAIN|"},
      {"plain paragraphs without a plain text", "<p>x</p><p>y</p>", "", "x\ny|"},
      {"a code line takes no formatting", "<b>x</b>", "x", "x|", {Block::code()}},
  };
  for (const Case& c : cases) {
    TextEdit e = rich("|", c.blocks);
    e.paste_html(c.html, c.plain);
    EXPECT_EQ(shown(e), c.text) << c.what;
    EXPECT_TRUE(e.marks().empty()) << c.what;
  }
}

TEST(Paste, ListsJoinTheLinesTheyLandOn) {
  const std::string_view list = "<ul><li>a</li><li>b</li></ul>";
  TextEdit empty = rich("|");
  empty.paste_html(list, "a\nb");
  EXPECT_EQ(shown(empty), "a\nb|");
  EXPECT_EQ(empty.blocks(), (std::vector<Block>{Block::bullet(0), Block::bullet(0)}));
  TextEdit middle = rich("he|llo");
  middle.paste_html(list, "a\nb");
  EXPECT_EQ(shown(middle), "hea\nb|llo");
  EXPECT_EQ(middle.blocks(), (std::vector<Block>{Block::paragraph(), Block::bullet(0)}))
      << "the current line keeps its block; the new line holds the split rest";
  middle.undo();
  EXPECT_EQ(middle.text(), "hello") << "one step however many lines";
}

TEST(Paste, PillsAndPermittedMarks) {
  const std::string_view pill = "<span data-pill=\"u1\">Ann</span> hi";
  TextEdit dropped = rich("|");
  dropped.paste_html(pill, "Ann hi");
  EXPECT_EQ(dropped.text(), "Ann hi");
  EXPECT_TRUE(dropped.marks().empty());
  TextEdit kept = rich("|");
  kept.paste_html_with_pills(pill, "Ann hi");
  EXPECT_EQ(kept.marks(), (std::vector<MarkRange>{{Mark::pill("u1"), 0, 3}}));

  TextEdit bold_only = rich("|");
  bold_only.set_allowed_marks(std::uint16_t{1} << Mark::Bold);
  bold_only.paste_html("<b>b</b><i>i</i><a href=\"/x\">l</a>", "bil");
  EXPECT_EQ(bold_only.text(), "bil");
  EXPECT_EQ(bold_only.marks(), (std::vector<MarkRange>{{Mark::bold(), 0, 1}}));
}

TEST(InputMethod, CompositionsCommitOnceAndSecureFieldsTakeNone) {
  TextEdit e = rich("a|");
  e.ime(ime::Ime::preedit("ka", std::pair<std::size_t, std::size_t>{2, 2}));
  ASSERT_TRUE(e.preedit());
  EXPECT_EQ(e.text(), "a") << "a composition is not yet text";
  EXPECT_EQ(e.display().text.view(), "aka");
  e.ime(ime::Ime::commit("ka"));
  EXPECT_EQ(shown(e), "aka|");
  EXPECT_FALSE(e.preedit());

  e.ime(ime::Ime::preedit("x"));
  e.ime(ime::Ime::preedit(""));
  EXPECT_FALSE(e.preedit()) << "an empty pre-edit ends the composition";
  EXPECT_EQ(e.text(), "aka");

  TextEdit secret("pw");
  secret.set_secure(true);
  secret.set_preedit("x", std::nullopt);
  secret.ime(ime::Ime::commit("y"));
  EXPECT_FALSE(secret.preedit());
  EXPECT_EQ(secret.text(), "pw");
}

}  // namespace
}  // namespace kivra::edit::paste_test

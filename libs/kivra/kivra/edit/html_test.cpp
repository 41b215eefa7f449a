#include "kivra/edit/html.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "kivra/edit/edit_states_test.hpp"
#include "kivra/edit/text_edit.hpp"

namespace kivra::edit::html {
namespace {

using edit_states::state;
using model::Block;
using model::Mark;
using model::MarkRange;

const Block P = Block::paragraph();
const Block Q = Block::quote();
const Block C = Block::code();

std::vector<MarkRange> sorted(std::vector<MarkRange> marks) {
  std::sort(marks.begin(), marks.end(), [](const MarkRange& a, const MarkRange& b) {
    return std::tie(a.start, a.end, a.mark.tag) < std::tie(b.start, b.end, b.mark.tag);
  });
  return marks;
}

struct Import {
  std::string_view html;
  std::string_view text;
  std::vector<Block> blocks = {};  // unchecked when empty
  std::vector<MarkRange> marks = {};
  std::vector<std::uint32_t> soft = {};
};

TEST(HtmlImport, TheEdgeCaseTable) {
  const Import cases[] = {
      {"", "", {P}},
      {"<p>a</p><p>b</p>", "a\nb", {P, P}},
      {"<p>a</p><p></p><p>b</p>", "a\n\nb", {P, P, P}},
      {"a<br>b", "a\nb", {P, P}, {}, {1}},
      {"a<br>", "a", {P}},
      {"a<br><br>b", "a\n\nb", {P, P, P}, {}, {1, 2}},
      {"<p>a<br></p><p>b</p>", "a\nb", {P, P}},
      {"<ul><li>a<ul><li>b</li></ul></li></ul>", "a\nb", {Block::bullet(0), Block::bullet(1)}},
      {"<ul><ul><ul><ul><ul><li>x</li></ul></ul></ul></ul></ul>", "x", {Block::bullet(3)}},
      {"<ol><li>x</li></ol>", "x", {Block::numbered(0)}},
      {"<li>x</li>", "x", {P}},
      {"<ul><li><blockquote>q</blockquote></li></ul>", "q", {Block::bullet(0)}},
      {"<blockquote>q</blockquote>", "q", {Q}},
      {"<pre>\nline1\nline2\n</pre>", "line1\nline2", {C, C}},
      {"<pre>\nline1\nline2\n</pre><p>x</p>", "line1\nline2\n\nx", {C, C, C, P}},
      {"<pre><code>x</code></pre>", "x", {C}},
      {"<code>x</code>", "x", {P}, {{Mark::code(), 0, 1}}},
      {"<p>  a  </p>", "a "},
      {"a \t\n b", "a b"},
      {"x&nbsp;&nbsp;y", "x\u00a0\u00a0y"},
      {"<b>bold <i>both</i></b>", "bold both", {P}, {{Mark::bold(), 0, 9}, {Mark::italic(), 5, 9}}},
      {"<b>1<i>2</b>3</i>", "123", {P}, {{Mark::bold(), 0, 2}, {Mark::italic(), 1, 2}}},
      {"<b><span style='font-weight:normal'>x</span>y</b>", "xy", {P}, {{Mark::bold(), 1, 2}}},
      {"<span style='font-weight:700'>x</span>", "x", {P}, {{Mark::bold(), 0, 1}}},
      {"<u style='text-decoration:none'>x</u>", "x", {P}},
      {"<i style=\"FONT-WEIGHT: BOLD\">x</i>", "x", {P}, {{Mark::bold(), 0, 1}, {Mark::italic(), 0, 1}}},
      {"<a href=\"javascript:alert(1)\">x</a>", "x", {P}},
      {"<a href=\" /docs \">d</a>", "d", {P}, {{Mark::link("/docs"), 0, 1}}},
      {"<span data-pill=\"u1\">Ann</span>", "Ann", {P}, {{Mark::pill("u1"), 0, 3}}},
      {"<h2>T</h2>body", "T\nbody", {P, P}, {{Mark::bold(), 0, 1}}},
      {"a<div>b</div>c", "a\nb\nc", {P, P, P}},
      {"<p>a</p>x", "a\nx", {P, P}},
      {"<script>if (a<b) f()</script>after", "after"},
      {"<STYLE>p { color: red }</style >y", "y"},
      {"<script>never closed", ""},
      {"1 < 2 and 3 > 2", "1 2"},
      {"a <3 b", "a <3 b"},
      {"<!-- note -->x", "x"},
      {"x<!-- never closed", "x"},
      {"&amp;lt;", "&lt;"},
      {"</p>stray</b>", "stray", {P}},
      {"a\x01" "b", "ab"},
  };
  for (const Import& c : cases) {
    const TextEdit e = TextEdit::from_html(c.html);
    EXPECT_EQ(e.text(), c.text) << c.html;
    EXPECT_TRUE(e.rich()) << c.html;
    EXPECT_EQ(e.focus(), e.text().size()) << c.html;
    if (!c.blocks.empty()) EXPECT_EQ(e.blocks(), c.blocks) << c.html;
    EXPECT_EQ(sorted(e.marks()), sorted(c.marks)) << c.html;
    EXPECT_EQ(e.soft_breaks(), c.soft) << c.html;
  }
}

TEST(HtmlImport, FiveHundredTwelveFramesAtMost) {
  std::string html;
  for (int i = 0; i < 512; ++i) html += "<span>";
  html += "<i>a</i></span><i>b</i>";
  const TextEdit e = TextEdit::from_html(html);
  EXPECT_EQ(e.text(), "ab");
  EXPECT_EQ(e.marks(), (std::vector<MarkRange>{{Mark::italic(), 1, 2}})) << "the tag past the cap is ignored";
  // Every input yields an editor whose blocks match its lines.
  for (const std::string_view odd : {"<", "<<>>", "</", "<p", "&#", "<a href='", "\xff\xfe<p>x", "<pre>\r\r\n",
                                     "<br/><li/><ul/>x", "<b/>x", "<pre/>x\ny"}) {
    const TextEdit parsed = TextEdit::from_html(odd);
    EXPECT_EQ(parsed.blocks().size(), count_newlines(parsed.text()) + 1) << odd;
  }
}

TEST(HtmlReferences, EntitiesEscapesAndAttributes) {
  const std::pair<std::string_view, std::string_view> decoded[] = {
      {"a &amp; b", "a & b"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#+65;", "A"},
      {"&NewLine;&Tab;&hellip;", "\n\t\u2026"},
      {"&amp", "&amp"},
      {"& b;", "& b;"},
      {"&unknown;", "&unknown;"},
      {"&#;", "&#;"},
      {"&#xD800;", "&#xD800;"},
      {"&#x110000;", "&#x110000;"},
      {"&#99999999999;", "&#99999999999;"},
      {"&#-1;", "&#-1;"},
      {"&newline;&tab;", "&newline;&tab;"},
      {"&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;", "&aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa;"},
      {"&&lt;", "&<"},
  };
  for (const auto& [in, out] : decoded) EXPECT_EQ(decode_entities(in), out) << in;

  std::string escaped;
  escape_into("<a href=\"x\">'&", escaped);
  EXPECT_EQ(escaped, "&lt;a href=&quot;x&quot;&gt;'&amp;");

  struct Attr {
    std::string_view text;
    std::string_view name;
    std::optional<std::string> value;
  };
  for (const Attr& a : {Attr{" href = 'x y' data-pill=z/", "href", "x y"}, Attr{" href = 'x y' data-pill=z/", "data-pill", "z"},
                        Attr{" disabled href=x", "href", "x"}, Attr{"HREF=x", "href", "x"},
                        Attr{"href=\"a&amp;b\"", "href", "a&b"}, Attr{"href", "href", std::nullopt},
                        Attr{"href=", "href", std::nullopt}, Attr{"title=href", "href", std::nullopt},
                        Attr{"href='open", "href", "open"}}) {
    EXPECT_EQ(attr_value(a.text, a.name), a.value) << a.text << " " << a.name;
  }
}

TEST(HtmlReferences, SafeTargetsAndStyles) {
  for (const std::string_view safe : {"/path", "#top", "page.html", "HTTPS:x", "mailto:x", "tel:+1", "?q", "./x"}) {
    EXPECT_TRUE(is_safe_href(safe)) << safe;
  }
  for (const std::string_view unsafe : {"javascript:x", "java script:x", "JaVa\tScRiPt:x", ":x", "data:x", "", "   ",
                                        "file:///etc/passwd", "vbscript:x"}) {
    EXPECT_FALSE(is_safe_href(unsafe)) << unsafe;
  }
  using T = Mark::Tag;
  struct Style {
    std::string_view css;
    std::vector<T> add;
    std::vector<T> remove;
  };
  for (const Style& s : {Style{"font-weight: 600", {Mark::Bold}, {}}, Style{"font-weight: 599.5", {}, {Mark::Bold}},
                         Style{"font-weight: heavy", {}, {}}, Style{"FONT-WEIGHT: BOLD", {Mark::Bold}, {}},
                         Style{"font-weight: lighter", {}, {Mark::Bold}}, Style{"font-weight: +6e2", {Mark::Bold}, {}},
                         Style{"text-decoration: underline line-through", {Mark::Underline, Mark::Strike}, {}},
                         Style{"text-decoration: none", {}, {Mark::Underline, Mark::Strike}},
                         Style{"font-style: oblique 10deg", {Mark::Italic}, {}},
                         Style{"color: red; font-style: normal; junk", {}, {Mark::Italic}}}) {
    const StyleMarks marks = style_marks(s.css);
    EXPECT_EQ(marks.add, s.add) << s.css;
    EXPECT_EQ(marks.remove, s.remove) << s.css;
  }
}

struct Export {
  const char* what;
  std::string_view spec;  // the selection is what is written
  std::vector<Block> blocks;
  std::vector<MarkRange> marks;
  std::vector<std::uint32_t> soft;
  std::string_view html;
};

TEST(HtmlExport, TheDialectTable) {
  const Export cases[] = {
      {"one line", "[hello]", {}, {}, {}, "<p>hello</p>"},
      {"part of a line", "he[ll]o", {}, {}, {}, "<p>ll</p>"},
      {"a soft break", "[a\nb]", {}, {}, {1}, "<p>a<br>b</p>"},
      {"from the soft-broken line", "a\n[b]", {}, {}, {1}, "<p>b</p>"},
      {"two paragraphs", "[a\nb]", {}, {}, {}, "<p>a</p><p>b</p>"},
      {"an empty line inside", "[a\n\nb]", {}, {}, {}, "<p>a</p><p></p><p>b</p>"},
      {"code lines", "[x<y\nz]", {C, C}, {}, {}, "<pre><code>x&lt;y\nz</code></pre>"},
      {"a nested list", "[a\nb]", {Block::bullet(0), Block::bullet(1)}, {}, {}, "<ul><li>a</li><ul><li>b</li></ul></ul>"},
      {"a list changing kind", "[a\nb]", {Block::bullet(0), Block::numbered(0)}, {}, {},
       "<ul><li>a</li></ul><ol><li>b</li></ol>"},
      {"a deep item", "[x]", {Block::numbered(2)}, {}, {}, "<ol><ol><ol><li>x</li></ol></ol></ol>"},
      {"segments never share tags", "[ab]", {}, {{Mark::bold(), 0, 2}, {Mark::italic(), 1, 2}}, {},
       "<p><strong>a</strong><strong><em>b</em></strong></p>"},
      {"the link outermost", "[x]", {}, {{Mark::bold(), 0, 1}, {Mark::link("/u?a=1&b=\"2\""), 0, 1}}, {},
       "<p><a href=\"/u?a=1&amp;b=&quot;2&quot;\"><strong>x</strong></a></p>"},
      {"a pill", "[Ann]", {}, {{Mark::pill("u1"), 0, 3}}, {}, "<p><span data-pill=\"u1\">Ann</span></p>"},
      {"a quote then a paragraph", "[q\np]", {Q, P}, {}, {}, "<blockquote>q</blockquote><p>p</p>"},
  };
  for (const Export& c : cases) {
    TextEdit e = state(c.spec, c.blocks, c.marks, c.soft);
    e.set_rich(true);
    EXPECT_EQ(e.selected_html(), c.html) << c.what;
  }
  // A selection never cuts a pill, but a range may: the pill is then plain text.
  TextEdit cut = state("Ann b", {}, {{Mark::pill("u1"), 0, 3}});
  EXPECT_EQ(serialize_range(cut, 1, 5), "<p>nn b</p>");
  TextEdit secret = state("[pass]");
  secret.set_secure(true);
  EXPECT_EQ(secret.selected_html(), "") << "a secure field gives no HTML";
  EXPECT_EQ(state("ab|").selected_html(), "") << "nor does a caret";
}

TEST(HtmlExport, ReadingTheOutputBackGivesTheSameEditor) {
  TextEdit e = state("[Title\nsee docs now\nitem\nsub\nmore\nq & <r>\ncode x\n  y]",
                     {P, P, Block::bullet(0), Block::bullet(1), Block::bullet(1), Q, C, C},
                     {{Mark::bold(), 0, 5},
                      {Mark::link("https://x.org/?a=1&b=2"), 10, 14},
                      {Mark::italic(), 6, 14},
                      {Mark::pill("u\"1"), 15, 18},
                      {Mark::strike(), 24, 27}},
                     {4});
  e.set_rich(true);
  e.sync_invariants();
  const std::string html = e.selected_html();
  const TextEdit back = TextEdit::from_html(html);
  EXPECT_EQ(back.text(), e.text()) << html;
  EXPECT_EQ(back.blocks(), e.blocks()) << html;
  EXPECT_EQ(back.soft_breaks(), e.soft_breaks()) << html;
  EXPECT_EQ(sorted(back.marks()), sorted(e.marks())) << html;
}

}  // namespace
}  // namespace kivra::edit::html

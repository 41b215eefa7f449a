#include "kivra/clipboard/html.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "base/unicode_text.hpp"

namespace kivra::clipboard::html {
namespace {

TEST(SanitizeHtml, KeepsAndDropsAsTheRulesSay) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"a < b", "a &lt; b"},
      {"x<p class=a", "x"},
      {"<p onclick=\"a()\" id=x title='t'>", "<p id=\"x\" title=\"t\">"},
      {"<p>a<script>x</script>b</p>", "<p>ab</p>"},
      {"<p>a<script>x", "<p>a"},
      {"<TITLE>T</TITLE>", "T"},
      {"<BR/>", "<br />"},
      {"<br/ >", "<br>"},
      {"<a href=\"javascript:x\">t</a>", "<a>t</a>"},
      {"<a href=\"jav&#x61;script:x\">t</a>", "<a>t</a>"},
      {"<a href=\"java\nscript:x\">t</a>", "<a>t</a>"},
      {"<a href=\"java&NBSP;script:x\">t</a>", "<a>t</a>"},
      {"<a href=\"//evil.example/x\">t</a>", "<a>t</a>"},
      {"<a href=\"data:text/html,x\">t</a>", "<a>t</a>"},
      {"<a href=\"/\\evil.example\">t</a>", "<a>t</a>"},
      {"<a href=\"\\/evil.example\">t</a>", "<a>t</a>"},
      {"<a href=\"/\\evil.example/a:b\">t</a>", "<a>t</a>"},
      {"<a href=\"/a?b:c\">t</a>", "<a href=\"/a?b:c\">t</a>"},
      {"<a href=\"https://example.com/?q=&quot;\">t</a>", "<a href=\"https://example.com/?q=&quot;\">t</a>"},
      {"<a href>t</a>", "<a href>t</a>"},
      {"<img src=\"data:image/png;base64,iVBO\">", "<img src=\"data:image/png;base64,iVBO\">"},
      {"<img src=\"data:image/svg+xml,x\">", "<img>"},
      {"<img srcset=\"a.png 1x, data:image/png;base64,x,y 2x\">", "<img srcset=\"a.png 1x, data:image/png;base64,x,y 2x\">"},
      {"<img srcset=\"a.png 1x, javascript:x 2x\">", "<img>"},
      {"<p style=\"color: red\">", "<p style=\"color: red\">"},
      {"<p style=\"background: url(x)\">", "<p>"},
      {"<p style=\"width: ex/**/pression(1)\">", "<p>"},
      {"<p style=\"a: b /* open\">", "<p>"},
      {"<p style=\"x: &#x75;rl(y)\">", "<p>"},
      {"<style>p{color:red}</style>", "<style>p{color:red}</style>"},
      {"<style>p{background:url(x)}</style>after", "after"},
      {"<!-- c --><b>x</b>", "<b>x</b>"},
      {"a<!-- never", "a"},
      {"a<!-->b<!--->c<!---->d", "abcd"},
      {"a<!--x--!>b", "ab"},
      {"a<![cdata[<script>]]>b", "ab"},
      {"a<!doctype html><?xml x?>b", "ab"},
      {"a</ b>c</3>d", "acd"},
      {"</P x=y></script></TITLE>", "</p>"},
      {"<script>a</scriptx>b</script >c", "c"},
      {"<SCRIPT>a</sCrIpT>b", "b"},
      {"<form action=x><input formaction=y srcdoc=z value=v></form>", "<input value=\"v\">"},
      {"<p a\"b=1 c.d=2 e=\"<>\">", "<p c.d=\"2\" e=\"&lt;&gt;\">"},
      {"<p o=1 on=2 onx=3>", "<p o=\"1\">"},
      {"<p title=\"never", ""},
      {std::string_view("a\0b<b\0>", 7), "ab<b>"},
      {"<", "&lt;"},
      {"1 <3", "1 &lt;3"},
  };
  for (const Case& c : cases) EXPECT_EQ(sanitize_html(c.in), c.out) << base::unicode::debug_quoted(c.in);
}

TEST(SanitizeHtml, CutsLongInputOnACharacterBoundary) {
  std::string long_text(4'194'303, 'a');
  long_text += "\xC3\xA9tail";  // "é" straddles the limit
  const std::string out = sanitize_html(long_text);
  EXPECT_EQ(out.size(), 4'194'303U);
  EXPECT_TRUE(base::unicode::is_valid_utf8(out));
}

TEST(DecodeEntities, NamedNumericAndLiteral) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"&lt;&GT;&amp;&quot;&apos;", "<>&\"'"},
      {"&NBSP;&Colon;&sol;&bsol;", " :/\\"},
      {"&#x61;&#X62&#099;", "abc"},
      {"&#x0000061;", "a"},
      {"&#0;&#xD800;&#x110000;&#99999999999;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"&#x61script", "ascript"},
      {"&amp;lt;", "&lt;"},
      {"& &; &nope; &#; &#x;", "& &; &nope; &#; &#x;"},
      {"&ltx", "&ltx"},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_entities(c.in), c.out) << c.in;
}

TEST(UrlAllowed, SchemesPathsAndDataImages) {
  struct Case {
    std::string_view value;
    bool image, allowed;
  };
  const Case cases[] = {
      {"https://a", false, true},     {"HTTP://a", false, true},        {"mailto:x", false, true},
      {"tel:1", false, true},         {"cid:x", false, true},           {"ftp://a", false, false},
      {"vbscript:x", false, false},   {"a/b:c", false, true},           {"?x:y", false, true},
      {"&x:y", false, false},         {"a&b/c:d", false, false},        {"", false, true},
      {"x", false, true},             {"&", false, false},              {"a&b", false, false},
      {"\\\\host", false, false},     {"//", false, false},             {"/", false, true},
      {"data:image/png,x", true, true}, {"data:image/png,x", false, false}, {"data:image/pngx,x", true, false},
      {"data:image/jpeg;x", true, true}, {"data:image/gif", true, false},  {"\x01java\tscript:x", false, false},
      {"java\xC2\x85script:x", false, false}, {"java\xE2\x80\x83script:x", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(url_allowed(c.value, c.image), c.allowed) << base::unicode::debug_quoted(c.value) << " image " << c.image;
  }
}

// ---- The corpus: every output keeps the rules, whatever the input ----------------------------

constexpr std::array<std::string_view, 16> kUrlAttributeNames{
    "href", "xlink:href", "background", "poster", "cite", "longdesc", "lowsrc", "dynsrc",
    "data", "codebase",   "ping",       "manifest", "icon", "profile", "classid", "archive"};
constexpr std::array<std::string_view, 14> kDroppedElements{
    "svg",      "xml",     "math",     "script",   "iframe",   "object",   "applet",
    "portal",   "noembed", "noscript", "noframes", "template", "frameset", "fencedframe"};

std::string unescape_value(std::string_view v) {
  std::string out(v);
  for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}}) {
    for (std::size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + 1)) {
      out.replace(at, std::string_view(from).size(), to);
    }
  }
  return out;
}

// Reads the output's start tags in the one form the sanitizer writes, and fails on anything the
// rules should have dropped.
void expect_safe(std::string_view out, std::string_view in) {
  SCOPED_TRACE(base::unicode::debug_quoted(in));
  if (base::unicode::is_valid_utf8(in)) {
    EXPECT_TRUE(base::unicode::is_valid_utf8(out));
  }
  for (std::size_t lt = out.find('<'); lt != std::string_view::npos; lt = out.find('<', lt + 1)) {
    std::size_t i = lt + 1;
    if (i < out.size() && out[i] == '/') continue;
    const std::size_t name_end = out.find_first_of(" >", i);
    ASSERT_NE(name_end, std::string_view::npos) << out;
    const std::string_view name = out.substr(i, name_end - i);
    EXPECT_EQ(std::find(kDroppedElements.begin(), kDroppedElements.end(), name), kDroppedElements.end()) << out;
    i = name_end;
    while (i < out.size() && out[i] == ' ') {
      const std::size_t a = i + 1;
      const std::size_t a_end = out.find_first_of("= >", a);
      ASSERT_NE(a_end, std::string_view::npos) << out;
      const std::string_view attribute = out.substr(a, a_end - a);
      std::string value;
      i = a_end;
      if (out[i] == '=') {
        const std::size_t close = out.find('"', i + 2);
        ASSERT_NE(close, std::string_view::npos) << out;
        value = unescape_value(out.substr(i + 2, close - i - 2));
        i = close + 1;
      }
      if (attribute == "/") continue;
      EXPECT_FALSE(attribute.size() >= 2 && attribute.starts_with("on")) << out;
      if (attribute == "src") {
        EXPECT_TRUE(url_allowed(value, true)) << out;
      }
      if (std::find(kUrlAttributeNames.begin(), kUrlAttributeNames.end(), attribute) != kUrlAttributeNames.end()) {
        EXPECT_TRUE(url_allowed(value, false)) << out;
      }
      if (attribute == "style") {
        EXPECT_TRUE(css_safe(value) && css_safe(decode_entities(value))) << out;
      }
    }
    if (name == "style") {
      const std::size_t content = out.find('>', lt) + 1;
      const std::size_t close = out.find("</style>", content);
      ASSERT_NE(close, std::string_view::npos) << out;
      EXPECT_TRUE(css_safe(out.substr(content, close - content))) << out;
    }
  }
}

// Classic filter-evasion vectors.
constexpr std::string_view kVectors[] = {
    "<script>alert(1)</script>",
    "<IMG SRC=\"javascript:alert('XSS');\">",
    "<IMG SRC=javascript:alert('XSS')>",
    "<IMG SRC=JaVaScRiPt:alert('XSS')>",
    "<IMG SRC=&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)>",
    "<IMG SRC=&#0000106&#0000097&#0000118&#0000097&#0000115&#0000099&#0000114&#0000105&#0000112&#0000116&#0000058>",
    "<IMG SRC=&#x6A&#x61&#x76&#x61&#x73&#x63&#x72&#x69&#x70&#x74&#x3A&#x61>",
    "<IMG SRC=\"jav\tascript:alert('XSS');\">",
    "<IMG SRC=\"jav&#x09;ascript:alert('XSS');\">",
    "<IMG SRC=\" &#14;  javascript:alert('XSS');\">",
    "<SCRIPT/XSS SRC=\"http://x/xss.js\"></SCRIPT>",
    "<BODY onload!#$%&()*~+-_.,:;?@[/|\\]^`=alert(1)>",
    "<<SCRIPT>alert(\"XSS\");//<</SCRIPT>",
    "<iframe src=http://x/scriptlet.html <",
    "<IMG \"\"\"><SCRIPT>alert(\"XSS\")</SCRIPT>\">",
    "<svg/onload=alert(1)>",
    "<svg><script>alert(1)</script></svg>",
    "<math><mi xlink:href=\"javascript:alert(1)\">x</mi></math>",
    "<a href=\"&#1;javascript:alert(1)\">x</a>",
    "<a href=\"jav&#x0A;ascript:alert(1)\">x</a>",
    "<a href=\"javascript&colon;alert(1)\">x</a>",
    "<a href=\"\\/\\/evil\">x</a><a href=\"/\\evil\">y</a>",
    "<DIV STYLE=\"background-image: url(javascript:alert('XSS'))\">",
    "<DIV STYLE=\"background-image:\\0075\\0072\\006C\\0028'javascript:alert(1)'\\0029\">",
    "<DIV STYLE=\"width: expression(alert('XSS'));\">",
    "<STYLE>@import'http://x/xss.css';</STYLE>",
    "<STYLE>BODY{-moz-binding:url(\"http://x/xssmoz.xml#xss\")}</STYLE>",
    "<STYLE>li {list-style-image: url(\"javascript:alert('XSS')\");}</STYLE><UL><LI>XSS</br>",
    "<XSS STYLE=\"behavior: url(xss.htc);\">",
    "<META HTTP-EQUIV=\"refresh\" CONTENT=\"0;url=javascript:alert('XSS');\">",
    "<TABLE BACKGROUND=\"javascript:alert('XSS')\">",
    "<OBJECT TYPE=\"text/x-scriptlet\" DATA=\"http://x/scriptlet.html\"></OBJECT>",
    "<EMBED SRC=\"data:image/svg+xml;base64,PHN2Zz4=\" type=\"image/svg+xml\"></EMBED>",
    "<form><button formaction=javascript:alert(1)>x</button></form>",
    "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
    "<img srcset=\",,,,javascript:alert(1) 1x\">",
    "<a href=\"java&Tab;script:alert(1)\">x</a>",
    "<!--[if gte IE 4]><SCRIPT>alert('XSS');</SCRIPT><![endif]-->",
    "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
    "<template><script>alert(1)</script></template>",
    "<p>caf\xC3\xA9 \xE2\x82\xAC <b class=\"\xF0\x9F\x98\x80\">x</b></p>",
};

// Pieces the mutation loop splices in: markup delimiters, quotes, references and names of
// dropped elements and event attributes.
constexpr std::string_view kTokens[] = {
    "<",  ">",   "\"",    "'",       "=",          "/",      "&#x",    "&#",    ";",     "javascript:", " on",
    "on", "<script>", "</script>", "<style>", "</style>", "<!--", "-->", "\n", "\t", std::string_view("\0", 1),
    "\xC3\xA9", "href=", "src=", "style=", "url(", "&amp;", "&NBSP;", "\\", "<svg", "data:", "<![CDATA["};

TEST(SanitizeHtml, CorpusAndMutationsKeepTheRules) {
  for (std::string_view v : kVectors) expect_safe(sanitize_html(v), v);
  std::mt19937 random(20261219);
  for (int n = 0; n < 10'000; ++n) {
    std::string input(kVectors[random() % std::size(kVectors)]);
    const int edits = 1 + static_cast<int>(random() % 6);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = input.empty() ? 0 : random() % (input.size() + 1);
      switch (random() % 4) {
        case 0: input.insert(at, kTokens[random() % std::size(kTokens)]); break;
        case 1: input.erase(at, random() % 8); break;
        case 2: input.insert(at, kVectors[random() % std::size(kVectors)]); break;
        default: input.insert(at, input.substr(at, random() % 16)); break;
      }
    }
    expect_safe(sanitize_html(input), input);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kivra::clipboard::html

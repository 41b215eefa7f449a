#include "kivra/platform/clipboard_formats.hpp"

#include <gtest/gtest.h>

namespace kivra::platform {
namespace {

TEST(FileUrlPath, LocalFileUrlsOnly) {
  struct Case {
    std::string_view url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/a/b.txt", "/home/a/b.txt"},
      {"file://localhost/tmp/x", "/tmp/x"},
      {"FILE://LocalHost/tmp/x", "/tmp/x"},
      {"file:/tmp/x", "/tmp/x"},
      {"file:///tmp/a%20b%C3%A9", "/tmp/a b\xC3\xA9"},
      {"file:///tmp/q?x#y", "/tmp/q"},
      {"file://host/tmp/x", std::nullopt},
      {"file://", std::nullopt},
      {"file:relative", std::nullopt},
      {"https://example.com/x", std::nullopt},
      {"file:///tmp/%zz", std::nullopt},
      {"file:///tmp/%2", std::nullopt},
      {"file:///tmp/%00x", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(file_url_path(c.url), c.path) << c.url;
}

TEST(FileUrlPath, UriListAndItsRoundTrip) {
  EXPECT_EQ(uri_list_paths("# copied\r\nfile:///a%20b\r\n\r\nhttp://x/y\r\nfile:///c\n"),
            (std::vector<std::string>{"/a b", "/c"}));
  for (std::string_view path : {"/tmp/plain", "/tmp/a b/%/#?\xC3\xA9", "/"}) {
    EXPECT_EQ(file_url_path(path_file_url(path)), std::string(path)) << path_file_url(path);
  }
}

TEST(RtfToHtml, TextFormatAndSkippedDestinations) {
  struct Case {
    std::string_view rtf, html;
  };
  const Case cases[] = {
      {"{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}\\f0 Hello {\\b bold} caf\\'e9 \\u8364?}",
       "<p>Hello <b>bold</b> caf\xC3\xA9 \xE2\x82\xAC</p>"},
      {"{\\rtf1 a\\par b\\line c\\tab d}", "<p>a</p><p>b<br>c\td</p>"},
      {"{\\rtf1 \\i i\\i0 \\ul u\\ulnone \\strike s\\strike0 \\b\\i bi\\plain p}",
       "<p><i>i</i><u>u</u><s>s</s><b><i>bi</i></b>p</p>"},
      {"{\\rtf1{\\colortbl;\\red0;}{\\stylesheet{x}}{\\info{\\title T}}{\\*\\generator G;}{\\pict ff00}x}", "<p>x</p>"},
      {"{\\rtf1\\uc2 \\u-10179\\'3f\\'3f\\u-8704?" "?!}", "<p>\xF0\x9F\x98\x80!</p>"},
      {"{\\rtf1\\uc0 \\u233 x}", "<p>\xC3\xA9x</p>"},
      {"{\\rtf1 <a href=\"x\">&amp;\\{\\}\\\\ \\'80\\'81}", "<p>&lt;a href=&quot;x&quot;&gt;&amp;amp;{}\\ \xE2\x82\xAC\xEF\xBF\xBD</p>"},
      {"{\\rtf1 {\\b a}}}}b", "<p><b>a</b>b</p>"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(rtf_to_html(c.rtf), c.html) << c.rtf;
}

}  // namespace
}  // namespace kivra::platform

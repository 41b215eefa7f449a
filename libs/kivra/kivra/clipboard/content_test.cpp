#include "kivra/clipboard/content.hpp"

#include <gtest/gtest.h>

namespace kivra::clipboard::content {
namespace {

// A PNG header of `size` bytes claiming `width` × `height`.
std::vector<std::uint8_t> png_header(std::size_t size, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes(size, 0);
  const std::uint8_t head[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  std::copy(std::begin(head), std::end(head), bytes.begin());
  for (int k = 0; k < 4; ++k) {
    bytes[16 + k] = static_cast<std::uint8_t>(width >> (24 - 8 * k));
    bytes[20 + k] = static_cast<std::uint8_t>(height >> (24 - 8 * k));
  }
  return bytes;
}

TEST(ClipboardImage, FromPngChecksSizeHeaderAndPixels) {
  struct Case {
    std::size_t size;
    std::uint32_t width, height;
    bool image;
  };
  const Case cases[] = {
      {23, 1, 1, false},       {24, 1, 1, true},        {24, 0, 1, false},
      {24, 1, 0, false},       {24, 8193, 8193, false}, {24, 8192, 8192, true},
      {33'554'433, 1, 1, false}, {33'554'432, 1, 1, true},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = c.size >= 24 ? png_header(c.size, c.width, c.height) : std::vector<std::uint8_t>(c.size);
    const auto image = ClipboardImage::from_png(bytes);
    EXPECT_EQ(image.has_value(), c.image) << c.size << " " << c.width << "x" << c.height;
    if (image) {
      EXPECT_EQ(image->width(), c.width);
      EXPECT_EQ(image->height(), c.height);
      EXPECT_EQ(image->png().size(), c.size);
    }
  }
  std::vector<std::uint8_t> no_ihdr = png_header(24, 1, 1);
  no_ihdr[12] = 'X';
  EXPECT_FALSE(ClipboardImage::from_png(no_ihdr));
  std::vector<std::uint8_t> no_signature = png_header(24, 1, 1);
  no_signature[1] = 'Q';
  EXPECT_FALSE(ClipboardImage::from_png(no_signature));
}

TEST(ClipboardContent, UntrustedSanitizesOnlyTheHtml) {
  auto image = ClipboardImage::from_png(png_header(24, 2, 3));
  ClipboardContent content = ClipboardContent::from_text("plain").with_html(std::string("<b onclick=x>b</b><script>y</script>"));
  content = std::move(content).with_rtf(std::string_view("{\\rtf1 <script>}"));
  content.image = image;
  content.files.emplace_back("/tmp/a b");
  const ClipboardContent copy = content;
  const ClipboardContent safe = std::move(content).untrusted();
  EXPECT_EQ(safe.html->view(), "<b>b</b>");
  EXPECT_EQ(safe.text.view(), "plain");
  EXPECT_EQ(safe.rtf->view(), "{\\rtf1 <script>}");
  EXPECT_EQ(safe.image, image);
  EXPECT_EQ(safe.files, copy.files);
  EXPECT_FALSE(safe.own);
  // A copy shares the image bytes rather than copying them.
  EXPECT_EQ(&copy.image->png(), &image->png());
  EXPECT_FALSE(ClipboardContent::from_text("x").untrusted().html);
}

TEST(ClipboardContent, TakeFromWipesTheSource) {
  std::string inline_text = "short";
  std::string long_text(64, 'z');
  const char* long_bytes = long_text.data();
  const SecretString a = SecretString::take_from(std::move(inline_text));
  const SecretString b = SecretString::take_from(std::move(long_text));
  EXPECT_EQ(a.view(), "short");
  EXPECT_EQ(b.view(), std::string(64, 'z'));
  EXPECT_TRUE(inline_text.empty());
  EXPECT_TRUE(long_text.empty());
  // The source keeps its block, now zeroed.
  EXPECT_EQ(long_text.data(), long_bytes);
  EXPECT_EQ(std::string_view(long_bytes, 64), std::string(64, '\0'));
}

}  // namespace
}  // namespace kivra::clipboard::content

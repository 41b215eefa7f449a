#include "kivra/clipboard/content.hpp"

#include <algorithm>
#include <array>

#include "kivra/clipboard/html.hpp"

namespace kivra::clipboard::content {

namespace {

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint64_t kMaxPixels = 67'108'864;

std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         std::uint32_t{bytes[at + 3]};
}

// The width and height of a PNG within the limits, or none.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 24 || bytes.size() > MAX_IMAGE_BYTES) return std::nullopt;
  if (!std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) return std::nullopt;
  if (bytes[12] != 'I' || bytes[13] != 'H' || bytes[14] != 'D' || bytes[15] != 'R') return std::nullopt;
  const std::uint32_t width = big_endian(bytes, 16);
  const std::uint32_t height = big_endian(bytes, 20);
  if (width == 0 || height == 0 || std::uint64_t{width} * height > kMaxPixels) return std::nullopt;
  return std::pair{width, height};
}

}  // namespace

std::optional<ClipboardImage> ClipboardImage::from_png(std::span<const std::uint8_t> bytes) {
  if (!png_size(bytes)) return std::nullopt;
  return from_png(std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end()));
}

std::optional<ClipboardImage> ClipboardImage::from_png(std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  if (!bytes) return std::nullopt;
  const auto size = png_size(*bytes);
  if (!size) return std::nullopt;
  return ClipboardImage(std::move(bytes), size->first, size->second);
}

ClipboardContent ClipboardContent::with_html(std::string_view markup) && {
  html.emplace(markup);
  return std::move(*this);
}
ClipboardContent ClipboardContent::with_html(std::string&& markup) && {
  html = SecretString::take_from(std::move(markup));
  return std::move(*this);
}
ClipboardContent ClipboardContent::with_rtf(std::string_view source) && {
  rtf.emplace(source);
  return std::move(*this);
}
ClipboardContent ClipboardContent::with_rtf(std::string&& source) && {
  rtf = SecretString::take_from(std::move(source));
  return std::move(*this);
}

ClipboardContent ClipboardContent::untrusted() && {
  if (html) html = SecretString::take_from(html::sanitize_html(html->view()));
  return std::move(*this);
}

}  // namespace kivra::clipboard::content

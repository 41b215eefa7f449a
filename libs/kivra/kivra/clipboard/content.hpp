#pragma once
// The one value that moves between a window and the clipboard: what a copy offers and what a
// paste hands to handlers. Its texts wipe their memory when released, and content from outside
// the app reaches handlers only through `untrusted`, which sanitizes its HTML.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/text/secret_string.hpp"

namespace kivra::clipboard {

inline constexpr std::size_t MAX_IMAGE_BYTES = 33'554'432;

}  // namespace kivra::clipboard

namespace kivra::clipboard::content {

// A PNG that passed the size and header checks of `from_png`; its bytes are shared.
class ClipboardImage {
 public:
  static std::optional<ClipboardImage> from_png(std::span<const std::uint8_t> bytes);
  static std::optional<ClipboardImage> from_png(std::shared_ptr<const std::vector<std::uint8_t>> bytes);

  const std::vector<std::uint8_t>& png() const { return *png_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  friend bool operator==(const ClipboardImage& a, const ClipboardImage& b) {
    return a.width_ == b.width_ && a.height_ == b.height_ && *a.png_ == *b.png_;
  }

 private:
  ClipboardImage(std::shared_ptr<const std::vector<std::uint8_t>> png, std::uint32_t width, std::uint32_t height)
      : png_(std::move(png)), width_(width), height_(height) {}
  std::shared_ptr<const std::vector<std::uint8_t>> png_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

struct ClipboardContent {
  SecretString text;
  std::vector<std::filesystem::path> files;
  std::optional<SecretString> html;
  std::optional<SecretString> rtf;
  std::optional<ClipboardImage> image;
  // Set only by the clipboard side that found our own last rich copy still there, unchanged.
  bool own = false;

  ClipboardContent() = default;
  explicit ClipboardContent(SecretString&& text_taken) : text(std::move(text_taken)) {}
  static ClipboardContent from_text(std::string_view plain) { return ClipboardContent(SecretString(plain)); }

  ClipboardContent with_html(std::string_view markup) &&;
  ClipboardContent with_html(std::string&& markup) &&;
  ClipboardContent with_rtf(std::string_view source) &&;
  ClipboardContent with_rtf(std::string&& source) &&;
  // The content with its HTML run through the sanitizer; every content from outside the app
  // passes here before a handler sees it.
  ClipboardContent untrusted() &&;

  friend bool operator==(const ClipboardContent&, const ClipboardContent&) = default;
};

}  // namespace kivra::clipboard::content

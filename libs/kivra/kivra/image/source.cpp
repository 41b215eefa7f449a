#include "kivra/image/source.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/file.hpp"
#include "base/unicode_text.hpp"
#include "kivra/image/app_icon.hpp"

namespace kivra::image {

namespace {

std::expected<Decoded, Error> mips_of(std::expected<Straight, Error>&& image) {
  if (!image) return std::unexpected(image.error());
  return build_mips(image->width, image->height, std::move(image->rgba));
}

std::string_view text_of(const Bytes& bytes) {
  if (!bytes) return {};
  return {reinterpret_cast<const char*>(bytes->data()), bytes->size()};
}

std::uint32_t big_u32(std::string_view data, std::size_t at) {
  const auto b = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::expected<Decoded, Error> decode_encoded(std::string_view data) {
  if (sniff_svg(data)) return mips_of(rasterise_svg(data, 0));
  if (data.starts_with("icns")) return mips_of(decode_icns(data));
  return mips_of(decode_raster(data));
}

std::expected<Decoded, Error> decode_file(const std::string& path, std::uint32_t size) {
  // A regular file only: a pipe put in an image's place must not hold a worker.
  auto data = base::file::read_regular_file(path);
  if (!data) return std::unexpected(Error(ErrorKind::unreadable, path + ": " + data.error().code().message()));
  const std::string extension = base::unicode::ascii_lower(std::filesystem::path(path).extension().string());
  if (extension == ".svg" || extension == ".svgz" || sniff_svg(*data)) return mips_of(rasterise_svg(*data, size));
  return decode_encoded(*data);
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

}  // namespace

bool sniff_svg(std::string_view data) {
  if (data.size() >= 2 && static_cast<unsigned char>(data[0]) == 0x1F && static_cast<unsigned char>(data[1]) == 0x8B) {
    return true;
  }
  if (data.size() > 2 && data.starts_with("\xEF\xBB\xBF")) data.remove_prefix(3);
  return base::unicode::trim_ascii_start(data, " \t\n\f\r").starts_with('<');
}

std::expected<Straight, Error> decode_icns(std::string_view data) {
  const Error invalid(ErrorKind::unsupported, "invalid ICNS container or no supported PNG representation");
  if (data.size() <= 7 || !data.starts_with("icns")) return std::unexpected(invalid);
  const std::uint32_t total = big_u32(data, 4);
  if (total != data.size() || total <= 8) return std::unexpected(invalid);
  std::optional<std::string_view> best;
  std::uint64_t best_area = 0;
  std::size_t at = 8;
  while (at < data.size()) {
    if (data.size() - at < 8) return std::unexpected(invalid);
    const std::uint32_t length = big_u32(data, at + 4);
    if (length < 8 || length > data.size() - at) return std::unexpected(invalid);
    const std::string_view payload = data.substr(at + 8, length - 8);
    if (length >= 32 && payload.starts_with("\x89PNG\r\n\x1A\n")) {
      const std::uint32_t width = big_u32(payload, 16);
      const std::uint32_t height = big_u32(payload, 20);
      const std::uint64_t area = std::uint64_t{width} * height;
      if (width <= kLargestSide && height <= kLargestSide && (!best || area > best_area)) {
        best = payload;
        best_area = area;
      }
    }
    at += length;
  }
  if (!best) return std::unexpected(invalid);
  return decode_raster(*best);
}

std::expected<std::string, Error> path_from_url(std::string_view url) {
  const auto colon = url.find(':');
  bool scheme = colon != std::string_view::npos && colon >= 2;
  for (std::size_t i = 0; scheme && i < colon; ++i) {
    const char c = url[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    scheme = letter || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
  }
  if (!scheme) return std::string(url);
  const Error web(ErrorKind::unsupported,
                  std::string(url) + ": only web fetches URLs; on native fetch the bytes and call ImageCache::load");
  const std::string name = base::unicode::ascii_lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (name != "file" || rest.empty()) return std::unexpected(web);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    if (rest.starts_with("localhost")) rest.remove_prefix(9);
  }
  if (!rest.starts_with("/")) return std::unexpected(web);
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size() || !is_hex(rest[i + 1]) || !is_hex(rest[i + 2])) {
      return std::unexpected(Error(ErrorKind::unsupported, std::string(url) + ": not a valid file URL"));
    }
    path += static_cast<char>(hex_value(rest[i + 1]) * 16 + hex_value(rest[i + 2]));
    i += 2;
  }
  if (!base::unicode::is_valid_utf8(path)) {
    return std::unexpected(Error(ErrorKind::unsupported, std::string(url) + ": not a valid file URL"));
  }
  return path;
}

std::expected<Decoded, Error> decode_source(const ImageSource& source) {
  struct Visit {
    std::expected<Decoded, Error> operator()(const source::Encoded& s) const { return decode_encoded(text_of(s.bytes)); }
    std::expected<Decoded, Error> operator()(const source::Rgba8& s) const {
      if (!s.bytes) return build_mips(s.width, s.height, std::span<const std::uint8_t>{});
      return build_mips(s.width, s.height, *s.bytes);
    }
    std::expected<Decoded, Error> operator()(const source::AppIcon& s) const {
      return mips_of(app_icon_rgba(s.path, s.size));
    }
    std::expected<Decoded, Error> operator()(const source::Svg& s) const {
      return mips_of(rasterise_svg(text_of(s.bytes), s.size));
    }
    std::expected<Decoded, Error> operator()(const source::File& s) const { return decode_file(s.path, s.size); }
    std::expected<Decoded, Error> operator()(const source::FileUrl& s) const {
      auto path = path_from_url(s.url);
      if (!path) return std::unexpected(path.error());
      return decode_file(*path, s.size);
    }
  };
  return std::visit(Visit{}, source);
}

}  // namespace kivra::image

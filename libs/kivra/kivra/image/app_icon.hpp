#pragma once
// The icon the desktop shows for a file: an application's ".desktop" Icon=, else the icon of the
// file's kind, from the PNGs of the freedesktop icon theme (hicolor).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kivra/image/source.hpp"

namespace kivra::image {

// Drawn at max(size, 256) pixels square and scaled down to `size` (1 to 1024).
std::expected<Straight, Error> app_icon_rgba(std::string_view path, std::uint32_t size);

// The straight pixels scaled to width × height by area averaging in premultiplied form (so that
// transparent pixels lend no colour), or by bilinear sampling where it grows.
Straight resample(const Straight& image, std::uint32_t width, std::uint32_t height);

}  // namespace kivra::image

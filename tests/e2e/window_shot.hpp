#pragma once
// A window's picture as ImageMagick reads it from the X server or from a file, for the tests
// that hold the whole window against a golden picture.

#include <array>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "support/process.hpp"
#include "support/xvfb.hpp"

namespace window_shot {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A window's pixels as ImageMagick's `import` reads them from the X server: 8-bit RGB rows.
struct Shot {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string rgb;
  std::array<int, 3> at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 3;
    return {static_cast<unsigned char>(rgb[i]), static_cast<unsigned char>(rgb[i + 1]),
            static_cast<unsigned char>(rgb[i + 2])};
  }
};

// `source` is "window ID" or an image file ImageMagick reads.
inline std::optional<Shot> rgb_of(const std::vector<std::string>& read, const fs::path& scratch,
                                  std::uint32_t width = 980, std::uint32_t height = 760) {
  const fs::path out = scratch / "shot.rgb";
  std::vector<std::string> argv = read;
  argv.insert(argv.end(), {"-depth", "8", "rgb:" + out.string()});
  support::Launch launch;
  launch.program = x11test::find_program(argv.at(0));
  launch.args.assign(argv.begin() + 1, argv.end());
  launch.timeout = 30s;
  const auto said = support::run(launch);
  if (said.timed_out || said.status != 0 || !fs::exists(out)) {
    std::cerr << "could not read " << read.back() << ": " << said.out << said.err << "\n";
    return std::nullopt;
  }
  Shot shot{width, height, support::read_file(out)};
  if (shot.rgb.size() != std::size_t{shot.width} * shot.height * 3) {
    std::cerr << read.back() << " gave " << shot.rgb.size() << " bytes\n";
    return std::nullopt;
  }
  return shot;
}

// A pixel as "r,g,b", for a failure's message.
inline std::string rgb_text(const std::array<int, 3>& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]);
}

// The region of `shot` in columns [x, x + width) and rows [y, y + height), which lie inside it.
inline Shot crop(const Shot& shot, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  Shot region{width, height, {}};
  region.rgb.reserve(std::size_t{width} * height * 3);
  for (std::uint32_t row = y; row < y + height; ++row) {
    region.rgb.append(shot.rgb, (std::size_t{row} * shot.width + x) * 3, std::size_t{width} * 3);
  }
  return region;
}

// How many pixels of `shot` differ from `golden` by more than `tolerance` in some channel.
inline std::size_t pixels_off(const Shot& shot, const Shot& golden, int tolerance) {
  std::size_t off = 0;
  for (std::size_t i = 0; i + 2 < shot.rgb.size() && i + 2 < golden.rgb.size(); i += 3) {
    for (std::size_t c = 0; c < 3; ++c) {
      if (std::abs(static_cast<unsigned char>(shot.rgb[i + c]) - static_cast<unsigned char>(golden.rgb[i + c])) > tolerance) {
        ++off;
        break;
      }
    }
  }
  return off;
}

}  // namespace window_shot

#pragma once
// Drawn frames for the vision tests: a flat window background, textured "video" tiles (noise or
// smooth gradients) with gaps of a chosen thickness, vivid active-speaker borders, blue-tinted
// camera-off tiles, name labels and faces as magenta marker squares. A failing test can write
// its frame as a PPM file to look at.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "vision/image.hpp"
#include "vision/rect.hpp"

namespace tavrin::vision::frames_test {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

inline constexpr Rgb kWindow{30, 30, 30};
inline constexpr Rgb kMarker{255, 0, 255};  // a face for the fake detector

class Canvas {
 public:
  Canvas(std::uint32_t width, std::uint32_t height, Rgb background = kWindow)
      : width_(width), height_(height), bytes_(static_cast<std::size_t>(width) * height * 3) {
    fill(0, 0, static_cast<int>(width), static_cast<int>(height), background);
  }

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  void set(int x, int y, Rgb c) {
    if (x < 0 || y < 0 || x >= static_cast<int>(width_) || y >= static_cast<int>(height_)) return;
    std::uint8_t* p = bytes_.data() + (static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x)) * 3;
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  void fill(int x, int y, int w, int h, Rgb c) {
    for (int yy = y; yy < y + h; ++yy) {
      for (int xx = x; xx < x + w; ++xx) set(xx, yy, c);
    }
  }
  // Camera video: every pixel a random grey of 75..224 with each channel up to 10 off it, so that
  // it is never vivid nor like the window background.
  void noise(int x, int y, int w, int h, std::uint32_t seed) {
    std::uint32_t state = seed * 2654435761U + 1;
    const auto next = [&](std::uint32_t n) {
      state = state * 1664525U + 1013904223U;
      return (state >> 16) % n;
    };
    for (int yy = y; yy < y + h; ++yy) {
      for (int xx = x; xx < x + w; ++xx) {
        const auto v = static_cast<int>(75 + next(150));
        const auto jitter = [&] { return static_cast<std::uint8_t>(v + static_cast<int>(next(21)) - 10); };
        set(xx, yy, {jitter(), jitter(), jitter()});
      }
    }
  }
  // A smooth left-to-right blend.
  void gradient(int x, int y, int w, int h, Rgb from, Rgb to) {
    for (int xx = x; xx < x + w; ++xx) {
      const float t = w > 1 ? static_cast<float>(xx - x) / static_cast<float>(w - 1) : 0.0F;
      const auto mix = [t](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(static_cast<float>(a) + (static_cast<float>(b) - static_cast<float>(a)) * t + 0.5F);
      };
      const Rgb c{mix(from.r, to.r), mix(from.g, to.g), mix(from.b, to.b)};
      for (int yy = y; yy < y + h; ++yy) set(xx, yy, c);
    }
  }
  // A frame `thickness` pixels wide just inside the rectangle.
  void ring(int x, int y, int w, int h, int thickness, Rgb c) {
    fill(x, y, w, thickness, c);
    fill(x, y + h - thickness, w, thickness, c);
    fill(x, y, thickness, h, c);
    fill(x + w - thickness, y, thickness, h, c);
  }
  // A face: a marker square with a mouth band at 72 % to 92 % of its height (dark when closed,
  // light when open) and two eye dots.
  void face(int x, int y, int side, bool mouth_open = false) {
    fill(x, y, side, side, kMarker);
    const int mouth_top = y + side * 72 / 100;
    const int mouth_h = side * 20 / 100;
    fill(x + side / 4, mouth_top, side / 2, mouth_h, mouth_open ? Rgb{240, 240, 240} : Rgb{60, 20, 60});
    fill(x + side / 4, y + side / 3, side / 8, side / 8, Rgb{20, 20, 20});
    fill(x + side * 5 / 8, y + side / 3, side / 8, side / 8, Rgb{20, 20, 20});
  }

  RgbImage image() const { return *RgbImage::from_bytes(bytes_, width_, height_); }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> bytes_;
};

// The 1280 × 720 call window with a 2 × 2 gallery of 560 × 315 noise tiles 16 pixels apart, at
// (72, 37), (648, 37), (72, 368) and (648, 368).
inline constexpr Rect kGallery[4] = {{72, 37, 560, 315}, {648, 37, 560, 315}, {72, 368, 560, 315}, {648, 368, 560, 315}};
inline Canvas gallery() {
  Canvas canvas(1280, 720);
  std::uint32_t seed = 1;
  for (const Rect& r : kGallery) {
    canvas.noise(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.w), static_cast<int>(r.h), seed++);
  }
  return canvas;
}

// Writes the frame as a binary PPM into the test's temporary folder and says where.
inline void save_ppm(const RgbImage& image, const std::string& name) {
  const std::string path = ::testing::TempDir() + name + ".ppm";
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << image.width() << " " << image.height() << "\n255\n";
  out.write(reinterpret_cast<const char*>(image.bytes().data()), static_cast<std::streamsize>(image.bytes().size()));
  std::cerr << "frame written to " << path << "\n";
}

}  // namespace tavrin::vision::frames_test

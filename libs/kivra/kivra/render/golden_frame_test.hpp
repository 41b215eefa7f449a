#pragma once
// A drawn frame against its golden PNG under tests/kivra_render, within a tolerance a channel.
// KIVRA_RENDER_WRITE_GOLDEN=1 writes the file anew first (after a deliberate change to the drawing).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kivra/render/offscreen.hpp"
#include "support/tree_paths.hpp"

namespace kivra::render {

inline void expect_golden(const std::string& file, std::uint32_t width, std::uint32_t height,
                          const std::vector<std::uint8_t>& rgba, int tolerance = 2) {
  const auto path = support::in_tree("tests/kivra_render/" + file);
  const char* write = std::getenv("KIVRA_RENDER_WRITE_GOLDEN");
  if (write != nullptr && std::string_view(write) == "1") {
    ASSERT_TRUE(write_png(path, width, height, rgba).has_value());
  }
  const auto golden = read_png(path, width, height);
  ASSERT_TRUE(golden.has_value()) << path;
  int worst = 0;
  for (std::size_t i = 0; i < golden->size(); ++i) worst = std::max(worst, std::abs(int{(*golden)[i]} - int{rgba[i]}));
  EXPECT_LE(worst, tolerance) << file;
}

}  // namespace kivra::render

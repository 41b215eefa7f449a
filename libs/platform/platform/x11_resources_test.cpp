#include <gtest/gtest.h>

#include "platform/x11_display.hpp"

namespace platform::x11 {
namespace {

TEST(XftDpi, ReadsThePositiveNumberOfTheXftDpiResource) {
  struct Case {
    const char* name;
    const char* resources;
    std::optional<double> expected;
  };
  const Case cases[] = {
      {"among others", "Xft.antialias:\t1\nXft.dpi:\t144\nXft.hinting:\t1\n", 144.0},
      {"fractional, last line", "Xft.dpi: 120.5", 120.5},
      {"absent", "Xft.antialias:\t1\n", std::nullopt},
      {"zero", "Xft.dpi:\t0\n", std::nullopt},
      {"not a number", "Xft.dpi:\tlarge\n", std::nullopt},
      {"another resource that starts alike", "Xft.dpix:\t200\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xft_dpi_from(c.resources), c.expected) << c.name;
}

}  // namespace
}  // namespace platform::x11

// The registry of the windows' button positions.
#include "kivra/platform/traffic_lights.hpp"

#include <gtest/gtest.h>

namespace kivra::platform::traffic_lights {
namespace {

TEST(TrafficLightRegistry, APositionLastsAsLongAsItsWindowsSpotAndTheLatestWins) {
  const int window = 0;
  const int other = 0;
  EXPECT_FALSE(Spot::make(&window, 0).has_value()) << "a window the window system has not made holds none";
  {
    auto spot = Spot::make(&window, 42);
    ASSERT_TRUE(spot.has_value());
    place(&window, 12.0, 8.0);
    place(&window, 20.0, 6.5);
    place(&other, 1.0, 2.0);
    EXPECT_EQ(registered(&window), (Position{20.0, 6.5}));
    // A moved spot keeps the entry: only the last holder lets it go.
    auto moved = std::move(*spot);
    spot.reset();
    EXPECT_TRUE(registered(&window).has_value());
  }
  EXPECT_EQ(registered(&window), std::nullopt);
  EXPECT_EQ(registered(&other), (Position{1.0, 2.0})) << "another window's entry stays";
  { auto other_spot = Spot::make(&other, 7); }
  EXPECT_EQ(registered(&other), std::nullopt);
}

}  // namespace
}  // namespace kivra::platform::traffic_lights

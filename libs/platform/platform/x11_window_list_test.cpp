#include "platform/x11_window_list.hpp"

#include <gtest/gtest.h>

namespace platform::x11 {
namespace {

TEST(X11WindowLayers, FollowTheWindowTypeTable) {
  struct Case {
    WindowType type;
    bool above;
    bool override_redirect;
    std::int32_t layer;
  };
  const Case cases[] = {
      {WindowType::normal, false, false, 0},       {WindowType::other, false, false, 0},
      {WindowType::normal, true, false, 3},        {WindowType::utility, false, false, 3},
      {WindowType::toolbar, false, false, 3},      {WindowType::dock, false, false, 20},
      {WindowType::dock, true, false, 20},         {WindowType::menu, false, false, 101},
      {WindowType::popup, false, false, 101},      {WindowType::tooltip, false, false, 101},
      {WindowType::notification, false, false, 101}, {WindowType::normal, false, true, 101},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layer_of(c.type, c.above, c.override_redirect), c.layer)
        << static_cast<int>(c.type) << " above " << c.above << " override " << c.override_redirect;
  }
}

}  // namespace
}  // namespace platform::x11

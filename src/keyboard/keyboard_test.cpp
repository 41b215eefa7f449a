#include "keyboard/keyboard.hpp"

#include <gtest/gtest.h>

#include "keyboard/fake_layout.hpp"

namespace tavrin::keyboard {
namespace {

TEST(KeyboardLayout, LinuxHasNoLayoutYetAndAFakeStandsIn) {
  EXPECT_FALSE(key_code_for_char(U'v', false).has_value());
  {
    ScopedLayout layout({{U'v', 47}});
    auto v = key_code_for_char(U'v', false);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->code, 47);
    auto s = key_code_for_char(U's', false);
    ASSERT_FALSE(s.has_value());
    EXPECT_EQ(s.error().message(), "current keyboard layout has no key for s");
  }
  EXPECT_FALSE(key_code_for_char(U'v', false).has_value());
}

}  // namespace
}  // namespace tavrin::keyboard

#include "tavrin/usage.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace tavrin::tavrin::usage {
namespace {

TEST(CloudUsageTally, CountsOnlyInsideAScopeAndAddsToTheOuterOne) {
  add({100, 10, 1, 0});  // no scope: nothing to count into
  auto [outer_result, outer] = measure([] {
    add({100, 10, 1, 0});
    auto [inner_result, inner] = measure([] {
      add({50, 5, 1, 1});
      std::thread other([] { add({7, 7, 7, 7}); });  // another thread has no scope open
      other.join();
      return 42;
    });
    EXPECT_EQ(inner_result, 42);
    EXPECT_EQ(inner, (CloudUsage{50, 5, 1, 1}));
    return std::string("done");
  });
  EXPECT_EQ(outer_result, "done");
  EXPECT_EQ(outer, (CloudUsage{150, 15, 2, 1}));
  EXPECT_EQ(measure([] {}), CloudUsage{});
}

}  // namespace
}  // namespace tavrin::tavrin::usage

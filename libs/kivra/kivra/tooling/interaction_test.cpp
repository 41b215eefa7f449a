#include "kivra/tooling/interaction.hpp"

#include <gtest/gtest.h>

namespace kivra::tooling::interaction {
namespace {

TEST(Watchdog, PlatformFramesAreTheStandardLibrarysAndTheRunTimes) {
  struct Case {
    const char* name;
    bool platform;
  };
  const Case cases[] = {
      {"<<<", false},
      {"<<std::vector<int>::push_back(int&&)", true},
      {"std:", false},
      {"std::thread::join()", true},
      {"__gnu_cxx::__verbose_terminate_handler()", true},
      {"__cxxabiv1::__terminate(void (*)())", true},
      {"__cxa_throw", true},
      {"_Unwind_Resume", true},
      {"kivra::runtime::Runtime::step", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(watchdog::is_platform_frame(c.name), c.platform) << c.name;
}

}  // namespace
}  // namespace kivra::tooling::interaction

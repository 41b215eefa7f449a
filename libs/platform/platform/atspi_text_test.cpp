#include "platform/atspi_text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "support/scoped_env.hpp"

namespace platform::atspi {
namespace {

// The library's connection is made once per process: with no bus, every later query must still
// answer none at once and never reach a library call that would abort.
TEST(AtspiFocusedText, WithoutAccessibilityBusAnswersNoneQuickly) {
  support::ScopedEnv no_bus("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/tavrin-no-a11y-bus");
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(focused_text(static_cast<std::int32_t>(::getppid())), nullptr) << "attempt " << attempt;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << "attempt " << attempt;
  }
  EXPECT_EQ(focused_text(0), nullptr);
  EXPECT_EQ(focused_text(-1), nullptr);
}

}  // namespace
}  // namespace platform::atspi

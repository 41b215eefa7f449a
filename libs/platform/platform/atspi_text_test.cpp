#include "platform/atspi_text.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace platform::atspi {
namespace {

// Points the process at an accessibility bus that is not there, for as long as it lives.
class NoBus {
 public:
  NoBus() {
    save("AT_SPI_BUS_ADDRESS", at_spi_);
    ::setenv("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/tavrin-no-a11y-bus", 1);
  }
  ~NoBus() {
    if (at_spi_) ::setenv("AT_SPI_BUS_ADDRESS", at_spi_->c_str(), 1);
    else ::unsetenv("AT_SPI_BUS_ADDRESS");
  }

 private:
  static void save(const char* name, std::optional<std::string>& to) {
    if (const char* value = std::getenv(name)) to = value;
  }
  std::optional<std::string> at_spi_;
};

// The library's connection is made once per process: with no bus, every later query must still
// answer none at once and never reach a library call that would abort.
TEST(AtspiFocusedText, WithoutAccessibilityBusAnswersNoneQuickly) {
  NoBus no_bus;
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

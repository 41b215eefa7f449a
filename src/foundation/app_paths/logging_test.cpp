#include "app_paths/logging.hpp"

#include <gtest/gtest.h>

#include "base/log.hpp"
#include "base/panic.hpp"
#include "base/thread.hpp"

namespace {

TEST(PanicHook, LogsThePanicAndThenCallsThePreviousHook) {
  const auto saved = base::take_panic_hook();
  int printed = 0;
  base::set_panic_hook([&](const base::PanicInfo&) { ++printed; });
  tavrin::app_paths::install_panic_hook();

  base::log::Capture capture;
  base::spawn("tavrin-runtime", [] { throw std::runtime_error("index out of bounds"); }).join();
  base::set_panic_hook(saved);

  EXPECT_EQ(printed, 1);
  const auto events = capture.find("panic: index out of bounds");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].target, "tavrin::app_paths");
  EXPECT_EQ(events[0].level, base::log::Level::error);
  EXPECT_EQ(events[0].field("thread"), "tavrin-runtime");
  EXPECT_FALSE(events[0].field("backtrace").value_or("").empty());
}

}  // namespace

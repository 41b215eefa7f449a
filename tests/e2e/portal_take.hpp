#pragma once
// A take made through the desktop's shortcuts portal, as the end-to-end tests of the portal make
// it: the desktop's press of the dictation shortcut, a hold, and its release.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/global_shortcuts_standin.hpp"
#include "support/process.hpp"

// The app's event log in `data` so far; empty before its first event.
inline std::string live_events(const std::filesystem::path& data) {
  std::error_code missing;
  const auto file = data / "logs" / "live.ndjson";
  return std::filesystem::exists(file, missing) ? support::read_file(file) : std::string();
}

// The portal's press at `at_ms` starts a take, which runs on through a hold of 1.5 s, and the
// release ends it (it goes on to be transcribed, or is discarded). `context` says more on a
// failure (the process log).
inline void hold_through_the_portal(support::FakeGlobalShortcuts& portal, std::uint64_t at_ms,
                                    const std::filesystem::path& data, const std::function<std::string()>& context) {
  using namespace std::chrono_literals;
  portal.press("dictation", at_ms);
  ASSERT_TRUE(support::eventually([&] { return live_events(data).find(R"("phase":"started")") != std::string::npos; }, 30s))
      << live_events(data) << context();
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(live_events(data).find(R"("phase":"transcribing")"), std::string::npos) << "the hold goes on until the release";
  portal.release("dictation", at_ms + 1500);
  EXPECT_TRUE(support::eventually([&] {
    const auto log = live_events(data);
    return log.find(R"("phase":"transcribing")") != std::string::npos || log.find(R"("phase":"discarded")") != std::string::npos;
  }, 30s)) << live_events(data) << context();
}

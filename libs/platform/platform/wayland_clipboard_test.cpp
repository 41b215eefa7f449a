#include "platform/wayland_clipboard.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

// Where no compositor answers, or wl-copy is missing, the offer fails within its bound and says
// why, so that the caller can say the text is on the X clipboard only.
TEST(WaylandClipboard, AnOfferNoCompositorTakesFailsAndSaysWhy) {
  if (!std::filesystem::exists("/usr/bin/wl-copy")) GTEST_SKIP() << "wl-clipboard is not installed";
  support::TempDir dir;
  struct Row {
    const char* name;
    std::optional<std::string> path;
    const char* cause;
  } rows[] = {
      {"no compositor at the socket", std::nullopt, "wl-copy exited with status 1"},
      {"no wl-copy", dir.path().string(), "could not start wl-copy"},
  };
  support::ScopedEnv display("WAYLAND_DISPLAY", (dir.path() / "wayland-none").string());
  for (const auto& row : rows) {
    std::optional<support::ScopedEnv> path;
    if (row.path) path.emplace("PATH", *row.path);
    const auto start = std::chrono::steady_clock::now();
    auto offered = platform::wayland_clipboard::offer_text("hello");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << row.name;
    ASSERT_FALSE(offered.has_value()) << row.name;
    EXPECT_EQ(offered.error().message(), "could not offer the text on the Wayland clipboard") << row.name;
    EXPECT_NE(offered.error().alternate().find(row.cause), std::string::npos)
        << row.name << ": " << offered.error().alternate();
  }
}

}  // namespace

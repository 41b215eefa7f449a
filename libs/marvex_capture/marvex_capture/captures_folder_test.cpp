#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "marvex_capture/handoff.hpp"
#include "marvex_capture/pipeline.hpp"
#include "marvex_capture/test_sink.hpp"
#include "support/pattern.hpp"

namespace marvex_capture::handoff {
namespace {

EngineConfig configured(std::string folder) {
  EngineConfig config;
  config.captures_dir = std::move(folder);
  return config;
}

class CapturesFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("marvex-home-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    saved_home_ = std::getenv("HOME");
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("MARVEX_CAPTURES_DIR");
    ::unsetenv("XDG_DATA_HOME");
  }
  void TearDown() override {
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
    std::filesystem::permissions(home_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(home_);
  }
  std::filesystem::path home_;
  std::optional<std::string> saved_home_;
};

TEST_F(CapturesFolder, ConfiguredTextsBecomeFoldersUnderTheHome) {
  const EngineConfig typed = configured(" ~/Captures ");
  EXPECT_EQ(typed.resolved_captures_dir(), home_ / "Captures");
  EXPECT_TRUE(std::filesystem::is_directory(home_ / "Captures"));
  EXPECT_EQ(configured_captures_dir("~"), home_);
  EXPECT_EQ(configured_captures_dir("~//x"), home_ / "x");
  EXPECT_EQ(configured_captures_dir("   "), std::nullopt);
}

TEST_F(CapturesFolder, RelativeAndUnusableFoldersAreWarnedOnceAndTheBuiltInServes) {
  auto& sink = log::testing::recording_sink();
  sink.take();
  const auto builtin = home_ / ".local/share/marvex/captures";
  EXPECT_EQ(builtin_captures_dir(), builtin);
  for (int load = 0; load < 2; ++load) {
    EXPECT_EQ(configured("rel/x").resolved_captures_dir(), builtin);
    EXPECT_EQ(configured("~bob/x").resolved_captures_dir(), builtin);
  }
  const auto locked = home_ / "locked";
  std::filesystem::create_directories(locked);
  ::chmod(locked.c_str(), 0555);
  for (int load = 0; load < 2; ++load) {
    EXPECT_EQ(configured(locked.string()).resolved_captures_dir(), builtin);
  }
  EXPECT_EQ(sink.take(), (std::vector<std::string>{
                             "config.json: ignoring \"capturesDir\": rel/x is not an absolute path",
                             "config.json: ignoring \"capturesDir\": ~bob/x is not an absolute path",
                             "config.json: \"capturesDir\" " + locked.string() +
                                 " can't be used (missing or not writable); captures go to " + builtin.string(),
                         }));
}

TEST_F(CapturesFolder, TheEnvironmentAndXdgDataHomeWin) {
  ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
  EXPECT_EQ(builtin_captures_dir(), home_ / "data/marvex/captures");
  ::setenv("MARVEX_CAPTURES_DIR", (home_ / "forced").c_str(), 1);
  EXPECT_EQ(configured("~/Captures").resolved_captures_dir(), home_ / "forced");
  EXPECT_FALSE(std::filesystem::exists(home_ / "forced"));  // used as given, not created
  ::unsetenv("MARVEX_CAPTURES_DIR");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_FALSE(EngineConfig{}.experiment("agentContext"));
}

TEST(BundleId, TheFirstIdOfAProcessHasTwoPartsAndLaterOnesCount) {
  const std::string pid = [] {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(::getpid()));
    return std::string(hex);
  }();
  const auto first = pipeline::make_bundle_id();
  const auto second = pipeline::make_bundle_id();
  EXPECT_TRUE(support::matches(first, "marvex-[0-9]+-" + pid)) << first;
  EXPECT_TRUE(support::matches(second, "marvex-[0-9]+-" + pid + "-1")) << second;
}

}  // namespace
}  // namespace marvex_capture::handoff

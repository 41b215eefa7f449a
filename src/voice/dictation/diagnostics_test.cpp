#include "dictation/diagnostics.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::dictation::diagnostics {
namespace {

TEST(DictationDiagnostics, RetentionCount) {
  EXPECT_EQ(retention_count("3"), 3U);
  EXPECT_EQ(retention_count("+5"), 5U);
  for (const char* off : {"", "0", "-1", "word", "3x", "99999999999999999999999"})
    EXPECT_FALSE(retention_count(off).has_value()) << off;
  EXPECT_FALSE(retention_count(std::nullopt).has_value());
}

TEST(DictationDiagnostics, KeepsTheNewestFiles) {
  support::TempDir dir;
  support::ScopedEnv data("TAVRIN_APPLICATION_SUPPORT_DIR", dir.path().string());
  support::ScopedEnv keep("TAVRIN_RETAIN_DICTATION_AUDIO", "3");
  const auto folder = dir.path() / "diagnostic-dictation-audio";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "notes.txt") << "kept";
  const std::vector<float> samples(1600, 0.25F);
  for (int i = 0; i < 4; ++i) {
    retain(samples, i == 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 4U);  // three recordings and the unrelated file
  EXPECT_TRUE(names[2].ends_with("-near-silent.wav")) << names[2];
  EXPECT_EQ(names[3], "notes.txt");
  EXPECT_GT(std::filesystem::file_size(folder / names[0]), 4U * 1600U);  // 32-bit float samples
}

}  // namespace
}  // namespace tavrin::dictation::diagnostics

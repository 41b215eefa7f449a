#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "vision/download.hpp"

namespace tavrin::vision {
namespace {

namespace fs = std::filesystem;

TEST(VisionDownload, LogsTheOutcomeAndClearsRunning) {
  struct Row {
    const char* name;
    std::function<base::Result<void>()> download;
    const char* message;
    base::log::Level level;
  };
  const Row rows[] = {
      {"success", [] { return base::Result<void>{}; }, "downloaded local vision speaker ID models",
       base::log::Level::info},
      {"failure", [] { return base::Result<void>(std::unexpected(base::Report("disk full"))); },
       "could not download local vision models", base::log::Level::warn},
      {"this build", download::download_models, "could not download local vision models", base::log::Level::warn},
  };
  for (const Row& row : rows) {
    base::log::Capture log;
    download::RUNNING.store(true);
    download::download_thread(row.download);
    EXPECT_FALSE(download::RUNNING.load()) << row.name;
    const auto found = log.find(row.message);
    ASSERT_EQ(found.size(), 1U) << row.name;
    EXPECT_EQ(found[0].level, row.level) << row.name;
    EXPECT_EQ(found[0].target, "tavrin::vision::download") << row.name;
  }
  base::log::Capture log;
  download::RUNNING.store(true);
  EXPECT_ANY_THROW(download::download_thread([]() -> base::Result<void> { throw std::runtime_error("boom"); }));
  EXPECT_FALSE(download::RUNNING.load());
}

}  // namespace
}  // namespace tavrin::vision

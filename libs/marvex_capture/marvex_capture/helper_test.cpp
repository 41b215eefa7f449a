#include "marvex_capture/helper.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/json.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace marvex_capture::helper {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& file, bool executable) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "#!/bin/sh\n";
  ::chmod(file.c_str(), executable ? 0755 : 0644);
}

TEST(HelperPath, OverrideThenTheNearestExecutableAbove) {
  support::TempDir dir;
  const fs::path start = dir / "app/bin/deep";
  fs::create_directories(start);
  // Not executable and a folder of that name: both are passed over.
  make_file(dir / "app/bin/deep/marvex-helper", false);
  fs::create_directories(dir / "app/bin/marvex-helper");
  make_file(dir / "app/marvex-helper", true);
  make_file(dir / "marvex-helper", true);
  auto found = find_from(start);
  ASSERT_TRUE(found) << found.error().alternate();
  EXPECT_EQ(*found, dir / "app/marvex-helper");

  support::ScopedEnv override_path("MARVEX_HELPER", "/opt/helper/marvex-helper");
  EXPECT_EQ(*path(), fs::path("/opt/helper/marvex-helper"));
  override_path.set("");
  // An empty override counts as none: the search starts at the test executable.
  const auto searched = path();
  EXPECT_TRUE(!searched || searched->filename() == "marvex-helper");
}

TEST(HelperPath, NoneFound) {
  support::TempDir dir;
  fs::create_directories(dir / "a/b");
  // The temporary folder's ancestors hold no helper either.
  auto found = find_from(dir / "a/b");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message(), "marvex-helper not found");
}

TEST(HelperFrameFiles, AReplyReadsWholeOrNotAtAll) {
  auto frames = base::json::read_text<std::vector<FrameFile>>(
      R"([{"t":5,"actual":4,"width":2,"height":1,"file":"/tmp/f0.rgba","extra":1}])");
  ASSERT_TRUE(frames.has_value()) << frames.error().text();
  EXPECT_EQ(frames->at(0), (FrameFile{5, 4, 2, 1, "/tmp/f0.rgba"}));
  auto broken = base::json::read_text<std::vector<FrameFile>>(
      R"([{"t":5,"actual":4,"width":2,"height":1,"file":"a"},{"t":6,"width":2,"height":1,"file":"b"}])");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().text(), "missing field `actual` at line 1 column 91");
}

}  // namespace
}  // namespace marvex_capture::helper

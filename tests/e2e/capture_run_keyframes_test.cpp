// `capture-run keyframes` against its golden outputs: every fixture in
// tests/capture_run/keyframes ("NAME.json") must print exactly "NAME.out".
// CAPTURE_RUN_WRITE_GOLDEN=1 rewrites the outputs after a deliberate change.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.hpp"
#include "support/process.hpp"
#include "support/tree_paths.hpp"

namespace {

support::Outcome capture_run(std::vector<std::string> args) {
  support::Launch launch;
  launch.program = support::built(TAVRIN_CAPTURE_RUN);
  launch.args = std::move(args);
  launch.timeout = std::chrono::milliseconds(120000);
  return support::run(launch);
}

TEST(CaptureRunKeyframes, FixturesPrintTheirGoldens) {
  const std::filesystem::path folder = support::in_tree("tests/capture_run/keyframes");
  std::vector<std::filesystem::path> fixtures;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".json") fixtures.push_back(entry.path());
  }
  std::sort(fixtures.begin(), fixtures.end());
  ASSERT_GE(fixtures.size(), 9u);
  const char* write = std::getenv("CAPTURE_RUN_WRITE_GOLDEN");
  for (const auto& fixture : fixtures) {
    const std::string name = fixture.stem().string();
    const support::Outcome run = capture_run({"keyframes", fixture.string()});
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    const auto golden_path = std::filesystem::path(fixture).replace_extension(".out");
    if (write != nullptr && std::string_view(write) == "1") {
      const auto out = base::file::open(golden_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_TRUE(out && base::file::write_all(out->get(), run.out)) << golden_path;
    }
    const auto golden = base::file::read_file(golden_path);
    ASSERT_TRUE(golden) << golden_path;
    // Line by line, so that a failure names the first line that differs.
    std::istringstream want(*golden);
    std::istringstream got(run.out);
    std::string a;
    std::string b;
    for (int line = 1;; ++line) {
      const bool more_want = static_cast<bool>(std::getline(want, a));
      const bool more_got = static_cast<bool>(std::getline(got, b));
      ASSERT_EQ(more_got, more_want) << name << " ends at a different line, " << line;
      if (!more_want) break;
      ASSERT_EQ(b, a) << name << " line " << line;
    }
  }
}

TEST(CaptureRunKeyframes, BadInputFailsWithAMessage) {
  const support::Outcome usage = capture_run({"keyframes"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("usage: capture-run keyframes FIXTURE.json"), std::string::npos);
  const support::Outcome missing = capture_run({"keyframes", "/nonexistent/fixture.json"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("/nonexistent/fixture.json"), std::string::npos) << missing.err;
  EXPECT_TRUE(missing.out.empty());
  const auto bad = support::in_tree("tests/capture_run/bad_fixture.txt");
  const support::Outcome unreadable = capture_run({"keyframes", bad.string()});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_NE(unreadable.err.find("missing field `durationMs`"), std::string::npos) << unreadable.err;
  EXPECT_TRUE(unreadable.out.empty());
}

}  // namespace

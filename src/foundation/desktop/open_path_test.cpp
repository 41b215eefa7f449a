#include "desktop/open_path.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>

#include "platform/opener.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::desktop {
namespace {

namespace fs = std::filesystem;

// A stub opener that records its argument vector, one entry a line, and ends with `status`.
fs::path stub_opener(const support::TempDir& dir, int status) {
  const auto stub = dir / "opener";
  support::write_file(stub, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + (dir / "argv").string() + "\nexit " +
                                std::to_string(status) + "\n");
  fs::permissions(stub, fs::perms::owner_all);
  return stub;
}

TEST(OpenPath, RunsTheOpenerWithThePathAlone) {
  support::TempDir dir;
  const auto stub = stub_opener(dir, 0);
  platform::opener::ScopedProgram opener(stub.string());
  ASSERT_TRUE(open_path("https://example.com/a b"));
  EXPECT_EQ(support::read_file(dir / "argv"), stub.string() + "\nhttps://example.com/a b\n");
}

TEST(OpenPath, FailuresNameThePath) {
  support::TempDir dir;
  platform::opener::ScopedProgram opener(stub_opener(dir, 4).string());
  auto failed = open_path("/tmp/report.pdf");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("open failed for /tmp/report.pdf: ")) << failed.error().message();
  EXPECT_NE(failed.error().message().find("status 4"), std::string::npos);

  // An option-like argument never reaches the opener.
  fs::remove(dir / "argv");
  for (const char* target : {"-x", "--help", ""}) {
    auto refused = open_path(target);
    ASSERT_FALSE(refused) << target;
    EXPECT_EQ(refused.error().message(), std::string("open failed for ") + target + ": not a path or address");
  }
  EXPECT_FALSE(fs::exists(dir / "argv"));
}

// On a desktop without an opener of its own, xdg-open runs the browser itself, which may keep
// running until the user closes it: the caller is back within the second the opener has to fail.
TEST(OpenPath, AnOpenerThatKeepsRunningCountsAsOpenedWithoutHoldingTheCaller) {
  support::TempDir dir;
  const auto stub = dir / "browser";
  support::write_file(stub, "#!/bin/sh\necho $$ > " + (dir / "pid").string() + "\nexec sleep 60\n");
  fs::permissions(stub, fs::perms::owner_all);
  platform::opener::ScopedProgram opener(stub.string());
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(open_path("https://example.com/"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << "the browser runs for 60 s";
  const auto pid = std::stoi(support::read_file(dir / "pid"));
  EXPECT_EQ(::kill(pid, SIGTERM), 0) << "the browser was still running";
}

TEST(OpenPath, TheOpenerIsFoundByItsAbsolutePath) { EXPECT_EQ(platform::opener::program(), "/usr/bin/xdg-open"); }

}  // namespace
}  // namespace tavrin::desktop

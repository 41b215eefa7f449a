#include "base/report.hpp"

#include <gtest/gtest.h>

#include "base/tree_path.hpp"

namespace {

base::Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return std::unexpected(base::Report("not a digit"));
  return c - '0';
}

base::Result<int> add_digits(char a, char b) {
  const int x = BASE_TRY(parse_digit(a).context("first digit"));
  const int y = BASE_TRY(parse_digit(b).context("second digit"));
  return x + y;
}

base::Result<void> check(bool ok) {
  if (!ok) return std::unexpected(base::Report("check failed"));
  return {};
}

base::Result<void> check_twice(bool first, bool second) {
  BASE_TRY(check(first));
  BASE_TRY(check(second).context("second check"));
  return {};
}

TEST(Report, TryPassesValuesAndAddsContextToFailures) {
  EXPECT_EQ(add_digits('3', '4').value(), 7);
  const auto failed = add_digits('3', 'x');
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "second digit");
  EXPECT_EQ(failed.error().alternate(), "second digit: not a digit");
}

TEST(Report, TryWorksForVoidResults) {
  EXPECT_TRUE(check_twice(true, true));
  EXPECT_EQ(check_twice(true, false).error().alternate(), "second check: check failed");
  EXPECT_EQ(check_twice(false, true).error().alternate(), "check failed");
}

TEST(Report, PrettyFormListsCausesAndLocation) {
  base::Report report = base::Report("could not open runtime lock /x/listener.lock").caused_by("Is a directory");
  report = std::move(report).context("start-up failed");
  const std::string text = report.pretty();
  EXPECT_EQ(text.rfind("start-up failed\n\nCaused by:\n   0: could not open runtime lock /x/listener.lock\n   1: Is a directory", 0), 0u) << text;
  EXPECT_NE(text.find("report_test.cpp:"), std::string::npos) << text;
}

TEST(Report, TreePathShowsTheFileFromTheTreesFoldersDown) {
  const struct {
    std::string_view file;
    std::string_view shown;
  } cases[] = {
      {"/home/me/tavrin/libs/base/base/file.cpp", "libs/base/base/file.cpp"},
      // Relative through the compiler cache's base folder.
      {"../../libs/base/base/file.cpp", "libs/base/base/file.cpp"},
      {"../../src/audio/device.cpp", "src/audio/device.cpp"},
      {"../../tests/support/support/process.cpp", "tests/support/support/process.cpp"},
      // A folder above the tree with a name of the tree's own.
      {"/home/me/src/tavrin/libs/base/base/file.cpp", "libs/base/base/file.cpp"},
      {"/work/libs/tavrin/src/app_settings/settings.cpp", "src/app_settings/settings.cpp"},
      {"src/main.cpp", "src/main.cpp"},
      {"/usr/include/c++/12/expected", "/usr/include/c++/12/expected"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::tree_path(c.file), c.shown) << c.file;
}

TEST(Report, PrettyFormShowsTheLocationFromTheTreeDown) {
  const std::string text = base::Report("x").pretty();
  EXPECT_NE(text.find("\n\nLocation:\n   libs/base/base/report_test.cpp:"), std::string::npos) << text;
}

}  // namespace

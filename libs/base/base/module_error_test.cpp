#include "base/module_error.hpp"

#include <gtest/gtest.h>

namespace {

enum class ParseKind : std::uint8_t { empty, not_a_number };
using ParseError = base::ModuleError<ParseKind>;

enum class SumKind : std::uint8_t { bad_term };
using SumError = base::ModuleError<SumKind>;

std::expected<int, ParseError> parse(std::string_view text) {
  if (text.empty()) return std::unexpected(ParseError(ParseKind::empty, "nothing to read"));
  if (text[0] < '0' || text[0] > '9') return std::unexpected(ParseError(ParseKind::not_a_number, "not a digit"));
  return text[0] - '0';
}

// A run mode: the module's error passes into a Report, its text and origin kept.
base::Result<int> run(std::string_view text) {
  const int n = BASE_TRY(parse(text));
  return n * 2;
}

// Another module passing the failure on under its own kind.
std::expected<int, SumError> sum(std::string_view a, std::string_view b) {
  const int x = BASE_TRY(base::rekind(SumKind::bad_term, parse(a)));
  const int y = BASE_TRY(base::rekind(SumKind::bad_term, parse(b)));
  return x + y;
}

TEST(ModuleError, CallersDecideByKindAndReportsKeepTheText) {
  EXPECT_EQ(parse("").error().kind(), ParseKind::empty);
  EXPECT_TRUE(parse("x").error().is(ParseKind::not_a_number));

  EXPECT_EQ(run("4").value(), 8);
  const auto failed = run("x");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().alternate(), "not a digit");
  EXPECT_EQ(failed.error().location().line(), parse("x").error().location().line());
  EXPECT_EQ(with_context(parse(""), "reading the count").error().alternate(), "reading the count: nothing to read");
}

TEST(ModuleError, RekindKeepsTextAndOriginUnderTheNewKind) {
  EXPECT_EQ(sum("1", "2").value(), 3);
  const auto failed = sum("1", "y");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), SumKind::bad_term);
  EXPECT_EQ(failed.error().message(), "not a digit");
  EXPECT_EQ(failed.error().location().line(), parse("y").error().location().line());
  const auto from_report = SumError::from(SumKind::bad_term, base::Report("outer").caused_by("inner"));
  EXPECT_EQ(from_report.message(), "outer: inner");
}

}  // namespace

// The commit budget's line and setting, and the run-queue test.

#include "kivra/tooling/perf_warn.hpp"

#include <gtest/gtest.h>

namespace kivra::tooling::perf_warn {
namespace {

TEST(CommitBudget, TheLineSaysWhereTheTimeWentWhyItCommittedAndWhatWasHeldBack) {
  const budget::Times times{3, 0.34, 6, 4, 0, 2};
  const std::string line = "kivra: commit took 12.3 ms, over KIVRA_COMMIT_BUDGET_MS=8: view 3.0, layout 6.0 (text 4.0), "
                           "apply 2.0 ms; most in text (32%)";
  EXPECT_EQ(budget::report(times, 12.34, 8, 0, 0), line);
  EXPECT_EQ(budget::report(times, 12.34, 8, 0b110, 0), line + "; committed for input, layout");
  EXPECT_EQ(budget::report(times, 12.34, 8, 1U << 9, 2), line + "; committed for instant (2 more over budget since the last line)");
  EXPECT_EQ(budget::report({}, 1, 0.001, 0, 0),
            "kivra: commit took 1.0 ms, over KIVRA_COMMIT_BUDGET_MS=0.001: view 0.0, layout 0.0 (text 0.0), apply 0.0 ms")
      << "no part took any of it";
  EXPECT_EQ(budget::report({2, 0, 3, 1, 0, 2}, 7, 1.5, 0, 0),
            "kivra: commit took 7.0 ms, over KIVRA_COMMIT_BUDGET_MS=1.5: view 2.0, layout 3.0 (text 1.0), apply 2.0 ms; "
            "most in apply (29%)")
      << "layout less its text ties the view and apply; the later part takes a tie";
  EXPECT_EQ(budget::reason_names(0x3FF), "poll, input, layout, read, dirty, relayout, settle, virtual, route, instant");
}

TEST(CommitBudget, TheSettingIsATrimmedNumberAboveZero) {
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"8", 8.0}, {" 8 ", 8.0}, {"\t0.5\n", 0.5}, {"0.001", 0.001}, {"0", std::nullopt}, {"-1", std::nullopt},
      {"x", std::nullopt}, {"", std::nullopt}, {"8ms", std::nullopt}, {"inf", std::nullopt}, {"nan", std::nullopt}};
  for (const auto& [text, want] : cases) EXPECT_EQ(budget::parse(text), want) << '"' << text << '"';
}

TEST(RunQueue, TheMachineIsBusyOnceItsLoadReachesItsCpus) {
  EXPECT_TRUE(runq::busy_with(8.0, 8));
  EXPECT_FALSE(runq::busy_with(7.9, 8));
  EXPECT_TRUE(runq::busy_with(1.0, 1));
  EXPECT_FALSE(runq::busy_with(std::nullopt, 1)) << "an unreadable load";
  EXPECT_EQ(runq::busy(), runq::busy()) << "read once and kept";
}

TEST(Launch, TheProcessStartedBeforeNow) {
  const auto since = launch::since_launch();
  ASSERT_TRUE(since);
  EXPECT_GT(since->count(), 0);
}

}  // namespace
}  // namespace kivra::tooling::perf_warn

// The commit budget's line and setting, and the run-queue test.

#include "kivra/tooling/perf_warn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "kivra/runtime/trace/phase_timing.hpp"
#include "kivra/tooling/phase_timing.hpp"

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

// The installed timing as a commit drives it, with phase times and commit lengths given: what it
// prints, and when it holds a line back.
TEST(CommitBudget, CommitsOverTheBudgetPrintALineASecondAndNestedOnesNone) {
  namespace timing = runtime::phase_timing;
  install_phase_timing();
  timing::Timing* const installed = timing::installed();
  ASSERT_NE(installed, nullptr);
  budget::override_on_thread(budget::Setting{true, 8.0});
  budget::PRINTED = {};
  // One outer commit of `total_ms` with the given phase times, and `nested` inner commits of the
  // same length inside it; what reaches standard error.
  const auto commit = [&](double total_ms, const budget::Times& times, std::uint16_t reasons, int nested = 0) {
    ::testing::internal::CaptureStderr();
    const bool outermost = installed->enter_rebuild();
    for (std::size_t phase = 0; phase < times.size(); ++phase) installed->add({true, false}, phase, times[phase]);
    for (int i = 0; i < nested; ++i) {
      const bool inner = installed->enter_rebuild();
      EXPECT_FALSE(inner);
      installed->add({true, false}, timing::paint_phase, 1.0);
      installed->rebuild_done(inner, reasons, total_ms);
      installed->leave_rebuild();
    }
    installed->rebuild_done(outermost, reasons, total_ms);
    installed->leave_rebuild();
    return ::testing::internal::GetCapturedStderr();
  };
  const budget::Times times{3, 0.34, 6, 4, 0, 2};
  const std::string over = "kivra: commit took 12.3 ms, over KIVRA_COMMIT_BUDGET_MS=8: view 3.0, layout 6.0 (text 4.0), "
                           "apply 2.0 ms; most in text (32%)";

  EXPECT_EQ(commit(8.0, times, 0), "") << "exactly at the budget";
  EXPECT_EQ(commit(12.34, times, 0b110, 2), over + "; committed for input, layout\n")
      << "the nested commits neither print nor start the times again";
  EXPECT_EQ(budget::TIMES[timing::view_phase], 3.0);
  EXPECT_EQ(budget::TIMES[timing::paint_phase], 2.0) << "the nested commits' times add to the outer one's";
  EXPECT_EQ(budget::DEPTH, 0U);
  // Within the second of that line, two more over budget are held back.
  EXPECT_EQ(commit(12.34, times, 0), "");
  EXPECT_EQ(commit(20.0, times, 0), "");
  EXPECT_EQ(budget::PRINTED.suppressed, 2U);
  // A second later the next one tells them.
  budget::PRINTED.at = *budget::PRINTED.at - std::chrono::seconds(1);
  EXPECT_EQ(commit(12.34, times, 0), over + " (2 more over budget since the last line)\n");
  EXPECT_EQ(budget::PRINTED.suppressed, 0U);
  budget::PRINTED.at = *budget::PRINTED.at - std::chrono::seconds(1);
  EXPECT_EQ(commit(12.34, {}, 0), "kivra: commit took 12.3 ms, over KIVRA_COMMIT_BUDGET_MS=8: view 0.0, layout 0.0 (text 0.0), apply 0.0 ms\n")
      << "every phase at 0: no part took most";

  budget::override_on_thread(budget::Setting{});
  EXPECT_EQ(commit(100.0, times, 0), "") << "no budget";
  budget::override_on_thread(std::nullopt);
  budget::PRINTED = {};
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

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "kivra/memo/cache.hpp"
#include "kivra/runtime/rebuild/cx.hpp"
#include "kivra/runtime/window/system_settings.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/theme/scope.hpp"
#include "kivra/tooling/perf_warn.hpp"
#include "kivra/runtime/selectable/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;

el::El keyed_button(Recording& s) {
  return el::group().column().child(el::text("Save").key("button")).child(el::text_owned(s.lines.empty() ? "" : s.lines.back()));
}

// A harness that has committed its first build.
struct Built {
  Harness<Recording> h{Recording{}, keyed_button};
  Built() { h.advance(0.0); }
  RuntimeCore& r() { return h.runtime(); }
};

TEST(Rebuild, CheapPathOnlyWhenNothingBeyondLayoutChanged) {
  struct Case {
    const char* name;
    bool repaint_all;
    float scale;
    theme::Appearance appearance;
    bool playground;
    bool view_runs;
  };
  const Case cases[] = {
      {"relayout only: the retained tree is laid out again", false, 1.0F, theme::Appearance::light, false, false},
      {"the second repaint request", true, 1.0F, theme::Appearance::light, false, true},
      {"a new pixel scale", false, 2.0F, theme::Appearance::light, false, true},
      {"a new appearance", false, 1.0F, theme::Appearance::dark, false, true},
      {"a playground takes no cheap path", false, 1.0F, theme::Appearance::light, true, true},
  };
  for (const Case& c : cases) {
    Built b;
    RuntimeCore& r = b.r();
    const std::uint64_t runs = r.commit().view_runs;
    test_access(r).frame().relayout_only = true;
    r.set_pixel_scale(c.scale);
    r.set_appearance(c.appearance);
    if (c.playground) {
      r.install_playground(std::make_unique<playground::Playground>());
      r.tooling().playground->offered = false;  // the window's view alone
    }
    el::tx::Tx tx;
    tx.repaint_all = c.repaint_all;
    const std::size_t built = r.commit().retained_tree.nodes.size();
    r.rebuild(tx);
    EXPECT_EQ(r.commit().view_runs > runs, c.view_runs) << c.name;
    EXPECT_EQ(r.commit().retained_tree.nodes.size(), built) << c.name << ": the retained tree stays whole";
    EXPECT_EQ(r.arena().nodes.size(), built) << c.name;
    EXPECT_TRUE(r.find_path("button")) << c.name;
    EXPECT_FALSE(r.frame().relayout_only) << c.name << ": every build takes the mark";
    EXPECT_EQ(r.arena().commit_count, 2U) << c.name;
  }
}

TEST(Rebuild, PlaygroundRequestsClearTheMemoAndOnlyAStageChangeResetsThePointer) {
  Built b;
  RuntimeCore& r = b.r();
  r.install_playground(std::make_unique<playground::Playground>());
  r.tooling().playground->offered = false;  // the window's view alone
  test_access(r).pointer().pressed_path = "button";
  test_access(r).pointer().pending_drag_out = "button";
  r.tooling().playground->pending.push_back(playground::Request::of(playground::Request::RunSceneHook));
  const std::uint64_t clears = r.commit().memo.clears();
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.commit().memo.clears(), clears + 1);
  EXPECT_TRUE(test_access(r).motion().scene.frame().removed.empty()) << "the arena is not unmounted";
  EXPECT_EQ(r.pointer().pressed_path, "button") << "pointer state stays";
  EXPECT_TRUE(r.frame().actions.empty());
  EXPECT_TRUE(r.tooling().playground->pending.empty());

  test_access(r).hover().hovered = {"button"};
  test_access(r).hover().departed.emplace_back("gone", nullptr);
  r.tooling().playground->pending.push_back(playground::Request{playground::Request::Replay, {}, {}});
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(test_access(r).motion().scene.frame().removed.size(), 3U) << "a stage change unmounts every node";
  EXPECT_TRUE(r.hover().hovered.empty()) << "no hover end reaches the next stage's state";
  EXPECT_TRUE(r.hover().departed.empty());
  EXPECT_FALSE(r.pointer().pressed_path);
  ASSERT_EQ(r.frame().actions.size(), 1U);
  const auto& end = test_access(r).frame().actions.items()[0].action;
  ASSERT_EQ(end.kind(), action::Kind::drag_end);
  EXPECT_EQ(static_cast<int>(end.get<action::Kind::drag_end>().outcome.kind), 3) << "cancelled";
}

TEST(Rebuild, PlaygroundFocusStaysInTheSidePanelOnly) {
  struct Case {
    const char* name;
    playground::Request::Kind kind;
    const char* focused;
    bool kept;
  };
  const Case cases[] = {
      {"replay, focus in the side panel", playground::Request::Replay, "playground-side/field", true},
      {"replay, focus on the stage", playground::Request::Replay, "stage/field", false},
      {"open clears focus anywhere", playground::Request::Open, "playground-side/field", false},
      {"select, focus in the side panel", playground::Request::Select, "playground-side/field", true},
      {"a variant, focus on the stage", playground::Request::Variant, "stage/field", false},
      {"the size preset keeps focus on the stage", playground::Request::Size, "stage/field", true},
  };
  for (const Case& c : cases) {
    Harness<Recording> h(Recording{}, [](Recording&) {
      return el::group()
          .child(el::group().key("playground-side").child(el::group().key("field").focusable()))
          .child(el::group().key("stage").child(el::group().key("field").focusable()));
    });
    h.advance(0.0);
    RuntimeCore& r = h.runtime();
    r.install_playground(std::make_unique<playground::Playground>());
    r.tooling().playground->offered = false;  // the window's view alone
    test_access(r).focus().focused_path = c.focused;
    r.tooling().playground->pending.push_back(playground::Request{c.kind, {}, {}});
    r.rebuild(el::tx::Tx{});
    EXPECT_EQ(r.focus().focused_path.has_value(), c.kept) << c.name;
  }
}

// Runs for longer than a millisecond without sleeping.
el::El slow_view(Recording&) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
  }
  return el::group();
}

struct BudgetGuard {
  explicit BudgetGuard(double ms) {
    tooling::perf_warn::budget::override_on_thread(tooling::perf_warn::budget::Setting{true, ms});
    tooling::perf_warn::budget::PRINTED = {};
  }
  ~BudgetGuard() { tooling::perf_warn::budget::override_on_thread(std::nullopt); }
};

std::size_t line_count(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(Rebuild, BudgetLinesAreRateLimitedAndReportWhatTheyHeldBack) {
  namespace budget = tooling::perf_warn::budget;
  const BudgetGuard guard(1.0);
  Harness<Recording> h(Recording{}, slow_view);
  ::testing::internal::CaptureStderr();
  h.runtime().rebuild(el::tx::Tx{});
  h.runtime().rebuild(el::tx::Tx{});
  const std::string two = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(line_count(two), 1U) << two;
  EXPECT_EQ(budget::PRINTED.suppressed, 1U);

  // A second later the next line reports the one held back.
  budget::PRINTED.at = *budget::PRINTED.at - std::chrono::seconds(2);
  ::testing::internal::CaptureStderr();
  h.runtime().rebuild(el::tx::Tx{});
  const std::string next = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(next.find(" (1 more over budget since the last line)\n"), std::string::npos) << next;
  EXPECT_EQ(budget::DEPTH, 0U);
}

TEST(Rebuild, AnInnerRebuildPrintsNothingAndKeepsTheAccumulators) {
  namespace budget = tooling::perf_warn::budget;
  const BudgetGuard guard(1.0);
  Harness<Recording> h(Recording{}, slow_view);
  budget::DEPTH = 1;  // as inside another window's rebuild
  budget::TIMES = {0.0, 7.0, 0.0, 0.0, 0.0, 0.0};
  ::testing::internal::CaptureStderr();
  h.runtime().rebuild(el::tx::Tx{});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(budget::DEPTH, 1U);
  EXPECT_GT(budget::TIMES[1], 7.0) << "the inner rebuild adds its time and clears nothing";
  budget::DEPTH = 0;
  budget::TIMES = {};
}

// The commit's phases as the budget sees them: the view's own time, and the texts' layout as
// part of the layout's.
TEST(Rebuild, TheBudgetTimesTheViewAndTheTextInsideTheLayout) {
  namespace budget = tooling::perf_warn::budget;
  const BudgetGuard guard(1000.0);
  int runs = 0;
  Runtime<Recording> runtime(Recording{}, testing::text_config(), [&runs](Recording& s) {
    (void)slow_view(s);
    ++runs;
    return el::group().column().child(el::text("first text " + std::to_string(runs)).key("a")).child(el::text("second").key("b"));
  });
  testing::HarnessCore h(runtime);
  h.advance(0.0);
  runtime.rebuild(el::tx::Tx{});
  EXPECT_GE(budget::TIMES[0], 1.5) << "the view spins 1.5 ms";
  EXPECT_GT(budget::TIMES[3], 0.0) << "a changed text is laid out";
  EXPECT_GE(budget::TIMES[2], budget::TIMES[3]) << "the text's time is within the layout's";
  EXPECT_GE(budget::TIMES[1], budget::TIMES[0] + budget::TIMES[2]);
}

// The view is built with the selection's ranges by element key, as they stood when it began.
TEST(Rebuild, TheViewReadsTheSelectedRangesByKey) {
  std::vector<std::vector<cx::KeyedRange>> seen;
  Runtime<Recording> runtime(Recording{}, testing::text_config(), [&seen](Recording&) {
    seen.push_back(cx::current() != nullptr ? cx::current()->selected : std::vector<cx::KeyedRange>{});
    el::El root = el::group().column().child(el::text("hello world").key("a").selectable()).child(el::text("second").key("b").selectable());
    root.selection_root = true;
    return root;
  });
  testing::HarnessCore h(runtime);
  h.advance(0.0);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back().empty()) << "nothing is selected yet";
  SelectionSteps::apply_selection_request(runtime, SelectionRequest::range("a", 6, 11), false);
  runtime.rebuild(el::tx::Tx{});
  EXPECT_EQ(seen.back(), (std::vector<cx::KeyedRange>{{"a", 6, 11}}));
  SelectionSteps::apply_selection_request(runtime, SelectionRequest::clear(), false);
  runtime.rebuild(el::tx::Tx{});
  EXPECT_TRUE(seen.back().empty());
}

TEST(Rebuild, AViewThatThrowsLeavesEverythingAsItWas) {
  const BudgetGuard guard(1000.0);
  bool fail = false;
  Harness<Recording> h(Recording{}, [&fail](Recording& s) {
    if (fail) throw std::runtime_error("view failed");
    return keyed_button(s);
  });
  h.advance(0.0);
  RuntimeCore& r = h.runtime();
  const std::string arena = h.arena_text();
  const std::uint64_t commits = r.arena().commit_count;
  fail = true;
  EXPECT_THROW(r.rebuild(el::tx::Tx{}), std::runtime_error);
  EXPECT_EQ(h.arena_text(), arena);
  EXPECT_EQ(r.arena().commit_count, commits);
  EXPECT_EQ(r.commit().memo.entries(), 0U) << "the memo cache went with the build that unwound";
  EXPECT_FALSE(theme::current()) << "the theme scope was left";
  EXPECT_FALSE(system_settings::scroll_bars_in_build()) << "the scroll-bar scope was left";
  EXPECT_EQ(memo::snapshot::depth(), 0U);
  EXPECT_EQ(tooling::perf_warn::budget::DEPTH, 0U);
  fail = false;
  r.rebuild(el::tx::Tx{});
  EXPECT_EQ(r.arena().commit_count, commits + 1) << "the next rebuild succeeds";
}

}  // namespace
}  // namespace kivra::runtime

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kivra/runtime/runtime.hpp"
#include "kivra/testing/harness.hpp"
#include "kivra/tooling/interaction.hpp"
#include "kivra/runtime/trace/steps.hpp"
#include "kivra/testing/runtime_access.hpp"

namespace kivra::runtime::action_tracker {
void PrintTo(const RebuiltSubtree& s, std::ostream* out) { *out << s.path << ": " << s.count; }
}  // namespace kivra::runtime::action_tracker

namespace kivra::runtime {
namespace {

using testing::Harness;
using testing::Recording;
using Subtrees = std::vector<action_tracker::RebuiltSubtree>;

// An arena written node by node: each node's parent (none for the root) and key, its path the
// key (or "#" and its position) under its parent's path; an unkeyed root adds nothing to them.
struct ArenaNode {
  std::optional<std::uint32_t> parent;
  std::optional<std::string> key;
};

struct ReportRig {
  Harness<Recording> h{Recording{}, [](Recording&) { return el::group(); }};
  std::shared_ptr<tooling::interaction::Tracker> tracker = std::make_shared<tooling::interaction::Tracker>();
  ReportRig() { h.runtime().set_tracker(tracker); }

  void arena(const std::vector<ArenaNode>& written) {
    auto& nodes = test_access(h.runtime()).arena().nodes;
    nodes.clear();
    for (std::uint32_t i = 0; i < written.size(); ++i) {
      types::Node node;
      std::string segment = written[i].key.value_or("#" + std::to_string(i));
      if (written[i].parent) {
        node.flags |= types::Node::has_parent;
        node.parent = *written[i].parent;
        const std::uint32_t p = *written[i].parent;
        if (p != 0 || written[0].key) segment = *nodes[p].path + "/" + segment;
      }
      node.path = std::make_shared<const std::string>(segment);
      node.key = written[i].key;
      nodes.push_back(std::move(node));
    }
  }
};

// Appends a keyed node with `size` nodes in its subtree (itself included) under `parent`.
void keyed_subtree(std::vector<ArenaNode>& out, std::uint32_t parent, std::string key, std::size_t size) {
  const auto at = static_cast<std::uint32_t>(out.size());
  out.push_back({parent, std::move(key)});
  for (std::size_t i = 1; i < size; ++i) out.push_back({at, std::nullopt});
}

// An unkeyed root holding a keyed panel of 100 rebuilt nodes, one keyed child of `child` nodes.
std::vector<ArenaNode> panel_with_child(std::size_t child) {
  std::vector<ArenaNode> out{{std::nullopt, std::nullopt}, {0U, "panel"}};
  keyed_subtree(out, 1, "child", child);
  for (std::size_t i = 1 + child; i < 100; ++i) out.push_back({1U, std::nullopt});
  return out;
}

TEST(InteractionReports, AKeyedSubtreeIsNamedUnlessOneKeyedChildHoldsNineTenthsOfItsWork) {
  struct Case {
    const char* name;
    std::vector<ArenaNode> arena;
    Subtrees listed;
  };
  std::vector<ArenaNode> four{{std::nullopt, std::nullopt}};
  for (const auto& [key, size] : {std::pair{"a", 7}, {"b", 12}, {"c", 12}, {"d", 3}}) keyed_subtree(four, 0, key, size);
  const Case cases[] = {
      {"a child of 95 names the work alone", panel_with_child(95), {{"panel/child", 95}}},
      {"with a child of 80 both are named, the panel first", panel_with_child(80),
       {{"panel", 100}, {"panel/child", 80}}},
      {"a child of exactly 90 leaves the panel out", panel_with_child(90), {{"panel/child", 90}}},
      {"equal counts keep arena order, and three are kept", four, {{"b", 12}, {"c", 12}, {"a", 7}}},
      {"an empty arena names nothing", {}, {}},
  };
  for (const Case& c : cases) {
    ReportRig rig;
    rig.arena(c.arena);
    EXPECT_EQ(TraceSteps::rebuilt_subtrees(rig.h.runtime()), c.listed) << c.name;
  }
}

TEST(InteractionReports, AReportCountsTheReusedSpansAsRecordedAndEmptiesThem) {
  ReportRig rig;
  rig.arena(panel_with_child(80));
  RuntimeCore& r = rig.h.runtime();
  // The panel's own nodes after the child were reused, and a span the arena does not reach.
  rig.tracker->reused_spans = {{82, 18}, {500, 7}, {3, 0}};
  EXPECT_EQ(TraceSteps::rebuilt_subtrees(r), (Subtrees{{"panel/child", 80}})) << "the panel keeps 82 rebuilt nodes";
  TraceSteps::report_interaction(r, {true, std::nullopt});
  ASSERT_EQ(rig.tracker->sent.size(), 1U);
  const auto& sent = rig.tracker->sent[0];
  EXPECT_EQ(sent.report.node_count, 101U) << "the panel and the root";
  EXPECT_EQ(sent.report.reused_total, 25U) << "the span beyond the arena counts only here";
  EXPECT_EQ(sent.report.verdict, 3) << "no verdict";
  ASSERT_EQ(sent.rebuilt.size(), 1U);
  EXPECT_EQ(*sent.rebuilt[0].first.text, "panel/child");
  EXPECT_TRUE(rig.tracker->reused_spans.empty());

  rig.tracker->reused_spans = {{0, 100}};
  TraceSteps::report_interaction(r, {false, 1});
  EXPECT_EQ(rig.tracker->sent.size(), 1U) << "an interaction the tracker does not want reported is not sent";
  EXPECT_TRUE(rig.tracker->reused_spans.empty()) << "yet its spans are emptied";
}

// A press that changes the window: its commit records what it reused, and the frame that shows
// it reports it once, whether the host says it was presented or the next frame step begins.
TEST(InteractionReports, APressIsReportedOnceByThePresentedFrameOrTheNextStep) {
  for (const bool host_finishes : {true, false}) {
    SCOPED_TRACE(host_finishes ? "finished by the host" : "finished by the next step");
    Harness<Recording> h(Recording{}, [](Recording& s) {
      el::El list = el::group().key("list").column();
      for (const std::string& line : s.lines) list = std::move(list).child(el::text(line));
      return el::group()
          .child(std::move(list))
          .child(el::text("Go").key("go").on_press(el::handler_kinds::handler<void(states::States&, el::tx::Tx&)>(
              [](states::States& st, el::tx::Tx&) { st.get<Recording>().lines.push_back("pressed"); })));
    });
    h.advance(0.0);
    auto tracker = std::make_shared<tooling::interaction::Tracker>();
    tracker->slow_threshold_ms = -1.0;  // every interaction is slow, and reported
    h.runtime().set_tracker(tracker);
    h.runtime().post_action(action::Action::make<action::Kind::press>(action::Target{"go"}));
    h.advance(0.01);
    ASSERT_EQ(tracker->noted_actions.size(), 1U);
    EXPECT_TRUE(tracker->sent.empty()) << "not before its frame is shown";
    if (host_finishes) h.runtime().finish_interaction(std::chrono::steady_clock::now(), std::nullopt);
    h.advance(0.01);
    h.runtime().finish_interaction(std::chrono::steady_clock::now(), std::nullopt);
    ASSERT_EQ(tracker->sent.size(), 1U) << "reported once";
    const auto& report = tracker->sent[0].report;
    EXPECT_EQ(report.node_count, h.runtime().arena().nodes.size());
    EXPECT_FALSE(report.rebuilt.empty()) << "the list that grew was built anew";
    EXPECT_EQ(report.rebuilt.front().path, "list");
  }
}

TEST(InteractionReports, WithTracingOffFinishingDoesNothing) {
  Harness<Recording> h(Recording{}, [](Recording&) { return el::group().key("root"); });
  h.advance(0.0);
  h.runtime().finish_interaction(std::chrono::steady_clock::now(), std::nullopt);
  TraceSteps::report_interaction(h.runtime(), {true, std::nullopt});
  EXPECT_EQ(h.runtime().tooling().tracker, nullptr);
}

}  // namespace
}  // namespace kivra::runtime

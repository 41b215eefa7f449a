#include <algorithm>

#include "kivra/runtime/trace/action_tracker.hpp"
#include "kivra/runtime/runtime.hpp"
#include "kivra/runtime/trace/steps.hpp"

namespace kivra::runtime {

namespace {
// How many subtrees a report names.
constexpr std::size_t kReportedSubtrees = 3;
}  // namespace

void RuntimeCore::finish_interaction(std::chrono::steady_clock::time_point submitted,
                                     std::optional<std::chrono::steady_clock::time_point> presented) {
  if (!tooling_.tracker) return;
  if (const std::optional<action_tracker::Finished> finished = tooling_.tracker->finish(submitted, presented)) {
    TraceSteps::report_interaction(*this, *finished);
  }
}

void TraceSteps::report_interaction(RuntimeCore& rt, const action_tracker::Finished& finished) {
  if (!rt.tooling_.tracker) return;
  if (finished.report) {
    action_tracker::Report report;
    report.finished = finished;
    report.rebuilt = TraceSteps::rebuilt_subtrees(rt);
    report.node_count = rt.arena_.nodes.size();
    for (const action_tracker::ReusedSpan& span : rt.tooling_.tracker->reused_spans) report.reused_total += span.length;
    report.verdict = finished.verdict.value_or(3);
    rt.tooling_.tracker->send(std::move(report));
  }
  rt.tooling_.tracker->reused_spans.clear();
  rt.tooling_.tracker->roll(false);
}

std::vector<action_tracker::RebuiltSubtree> TraceSteps::rebuilt_subtrees(const RuntimeCore& rt) {
  const std::size_t n = rt.arena_.nodes.size();
  std::vector<bool> reused(n, false);
  if (rt.tooling_.tracker) {
    for (const action_tracker::ReusedSpan& span : rt.tooling_.tracker->reused_spans) {
      if (span.length == 0 || span.first >= n) continue;
      const std::size_t end = span.first + std::min(span.length, n - span.first);
      std::fill(reused.begin() + static_cast<std::ptrdiff_t>(span.first), reused.begin() + static_cast<std::ptrdiff_t>(end), true);
    }
  }
  const auto parent_of = [&](std::size_t i) -> std::optional<std::size_t> {
    if (!rt.arena_.nodes[i].parented() || rt.arena_.nodes[i].parent >= n) return std::nullopt;
    return rt.arena_.nodes[i].parent;
  };
  // Each keyed node counts the rebuilt nodes of its subtree, itself included.
  std::vector<std::size_t> rebuilt(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (reused[i]) continue;
    for (std::optional<std::size_t> at = i; at; at = parent_of(*at)) {
      if (rt.arena_.nodes[*at].key) ++rebuilt[*at];
    }
  }
  // The largest count among each keyed node's nearest keyed descendants.
  std::vector<std::size_t> largest_child(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (rebuilt[i] == 0 || !rt.arena_.nodes[i].key) continue;
    std::optional<std::size_t> up = parent_of(i);
    while (up && !rt.arena_.nodes[*up].key) up = parent_of(*up);
    if (up) largest_child[*up] = std::max(largest_child[*up], rebuilt[i]);
  }
  // A subtree one keyed child holds nine tenths of is better named by that child.
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    if (rt.arena_.nodes[i].key && rebuilt[i] > 0 &&
        static_cast<double>(rebuilt[i]) * 0.9 > static_cast<double>(largest_child[i])) {
      candidates.push_back(i);
    }
  }
  std::ranges::stable_sort(candidates, [&](std::size_t a, std::size_t b) { return rebuilt[a] > rebuilt[b]; });
  if (candidates.size() > kReportedSubtrees) candidates.resize(kReportedSubtrees);
  std::vector<action_tracker::RebuiltSubtree> out;
  out.reserve(candidates.size());
  for (const std::size_t i : candidates) out.push_back({rt.arena_.nodes[i].path ? *rt.arena_.nodes[i].path : std::string(), rebuilt[i]});
  return out;
}

}  // namespace kivra::runtime

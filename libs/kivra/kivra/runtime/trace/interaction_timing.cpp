#include <algorithm>

#include "kivra/runtime/trace/action_tracker.hpp"
#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime {

namespace {
// How many subtrees a report names.
constexpr std::size_t kReportedSubtrees = 3;
}  // namespace

void RuntimeCore::finish_interaction(std::chrono::steady_clock::time_point submitted,
                                     std::optional<std::chrono::steady_clock::time_point> presented) {
  if (!tooling_.tracker) return;
  if (const std::optional<action_tracker::Finished> finished = tooling_.tracker->finish(submitted, presented)) {
    report_interaction(*finished);
  }
}

void RuntimeCore::report_interaction(const action_tracker::Finished& finished) {
  if (!tooling_.tracker) return;
  if (finished.report) {
    action_tracker::Report report;
    report.finished = finished;
    report.rebuilt = rebuilt_subtrees();
    report.node_count = arena_.nodes.size();
    for (const action_tracker::ReusedSpan& span : tooling_.tracker->reused_spans) report.reused_total += span.length;
    report.verdict = finished.verdict.value_or(3);
    tooling_.tracker->send(std::move(report));
  }
  tooling_.tracker->reused_spans.clear();
  tooling_.tracker->roll(false);
}

std::vector<action_tracker::RebuiltSubtree> RuntimeCore::rebuilt_subtrees() const {
  const std::size_t n = arena_.nodes.size();
  std::vector<bool> reused(n, false);
  if (tooling_.tracker) {
    for (const action_tracker::ReusedSpan& span : tooling_.tracker->reused_spans) {
      if (span.length == 0 || span.first >= n) continue;
      const std::size_t end = span.first + std::min(span.length, n - span.first);
      std::fill(reused.begin() + static_cast<std::ptrdiff_t>(span.first), reused.begin() + static_cast<std::ptrdiff_t>(end), true);
    }
  }
  const auto parent_of = [&](std::size_t i) -> std::optional<std::size_t> {
    if (!arena_.nodes[i].parented() || arena_.nodes[i].parent >= n) return std::nullopt;
    return arena_.nodes[i].parent;
  };
  // Each keyed node counts the rebuilt nodes of its subtree, itself included.
  std::vector<std::size_t> rebuilt(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (reused[i]) continue;
    for (std::optional<std::size_t> at = i; at; at = parent_of(*at)) {
      if (arena_.nodes[*at].key) ++rebuilt[*at];
    }
  }
  // The largest count among each keyed node's nearest keyed descendants.
  std::vector<std::size_t> largest_child(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (rebuilt[i] == 0 || !arena_.nodes[i].key) continue;
    std::optional<std::size_t> up = parent_of(i);
    while (up && !arena_.nodes[*up].key) up = parent_of(*up);
    if (up) largest_child[*up] = std::max(largest_child[*up], rebuilt[i]);
  }
  // A subtree one keyed child holds nine tenths of is better named by that child.
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < n; ++i) {
    if (arena_.nodes[i].key && rebuilt[i] > 0 &&
        static_cast<double>(rebuilt[i]) * 0.9 > static_cast<double>(largest_child[i])) {
      candidates.push_back(i);
    }
  }
  std::ranges::stable_sort(candidates, [&](std::size_t a, std::size_t b) { return rebuilt[a] > rebuilt[b]; });
  if (candidates.size() > kReportedSubtrees) candidates.resize(kReportedSubtrees);
  std::vector<action_tracker::RebuiltSubtree> out;
  out.reserve(candidates.size());
  for (const std::size_t i : candidates) out.push_back({arena_.nodes[i].path ? *arena_.nodes[i].path : std::string(), rebuilt[i]});
  return out;
}

}  // namespace kivra::runtime

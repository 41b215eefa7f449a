#pragma once
// The commit's scans over the new list, passing over the runs it took over whole where none of
// a run's nodes has the bits a scan looks for: such a run's elements are the ones the last
// commit scanned, unchanged, and its nodes still hold what that scan wrote.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kivra/runtime/runtime.hpp"

namespace kivra::runtime::settled_runs {

// Calls `visit(i)` for each position below `count`, in order, except those inside a run of
// `runs` (sorted by start, apart) whose flags hold none of `bits`.
template <typename Visit>
void visit_outside(std::span<const ApplyScratch::SettledRun> runs, std::uint32_t bits, std::size_t count, Visit&& visit) {
  std::size_t i = 0;
  for (const ApplyScratch::SettledRun& run : runs) {
    if ((run.flags & bits) != 0) continue;
    const std::size_t start = std::min<std::size_t>(run.start, count);
    for (; i < start; ++i) visit(static_cast<std::uint32_t>(i));
    i = std::max(i, std::min<std::size_t>(std::size_t{run.start} + run.count, count));
  }
  for (; i < count; ++i) visit(static_cast<std::uint32_t>(i));
}

}  // namespace kivra::runtime::settled_runs

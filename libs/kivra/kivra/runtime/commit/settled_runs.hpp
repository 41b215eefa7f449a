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
// One loop calls `visit`, so that it is inlined there.
template <typename Visit>
void visit_outside(std::span<const ApplyScratch::SettledRun> runs, std::uint32_t bits, std::size_t count, Visit&& visit) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < count;) {
    // The stretch to visit ends where the next run passed over starts, and resumes after it.
    while (next < runs.size() && (runs[next].flags & bits) != 0) ++next;
    std::size_t stop = count;
    std::size_t resume = count;
    if (next < runs.size()) {
      stop = std::min<std::size_t>(std::max<std::size_t>(runs[next].start, i), count);
      resume = std::max(stop, std::min<std::size_t>(std::size_t{runs[next].start} + runs[next].count, count));
      ++next;
    }
    for (; i < stop; ++i) visit(static_cast<std::uint32_t>(i));
    i = resume;
  }
}

}  // namespace kivra::runtime::settled_runs

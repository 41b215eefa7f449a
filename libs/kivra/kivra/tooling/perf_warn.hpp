#pragma once
// The frame budget: when switched on for the process, a commit that takes longer than the budget
// prints one line naming its phases, at most one line a second per thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kivra::tooling::perf_warn::budget {

struct Setting {
  bool enabled = false;
  double milliseconds = 0.0;
};

// The process's setting, decided once (from KIVRA_FRAME_BUDGET_MS).
Setting budget();
// Replaces the setting for this thread alone (none: the process's again), so that a test can
// budget its own rebuilds whatever the process decided.
void override_on_thread(std::optional<Setting> setting);

inline constexpr std::size_t phase_count = 6;
using Times = std::array<double, phase_count>;

// The last printed line and how many were held back since.
struct Printed {
  std::optional<std::chrono::steady_clock::time_point> at;
  std::uint32_t suppressed = 0;
};

extern thread_local std::uint32_t DEPTH;
extern thread_local Times TIMES;
extern thread_local Printed PRINTED;

void add(std::size_t phase, double milliseconds);
std::string report(const Times& times, std::uint16_t reasons, std::uint32_t suppressed, double elapsed_ms,
                   double budget_ms);

}  // namespace kivra::tooling::perf_warn::budget

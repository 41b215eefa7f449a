#pragma once
// Developers' measuring aids. The commit budget: with KIVRA_COMMIT_BUDGET_MS set, a commit that
// takes longer prints one line saying where its time went, at most one line a second per thread.
// The run-queue test: whether the machine is overloaded, which tells a scheduler wait from a
// blocked thread. The launch time: how long ago the process started.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivra::tooling::perf_warn {

namespace budget {

struct Setting {
  bool enabled = false;
  double milliseconds = 0.0;
};

// The process's setting, decided once (from KIVRA_COMMIT_BUDGET_MS).
Setting budget();
// A budget's text: trimmed of white space, a number above 0, else none.
std::optional<double> parse(std::string_view text);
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
// "kivra: commit took {total} ms, over KIVRA_COMMIT_BUDGET_MS={budget}: view …, layout … (text
// …), apply … ms", then where most of it went, the commit's reasons and the lines held back.
std::string report(const Times& times, double total_ms, double budget_ms, std::uint16_t reasons,
                   std::uint32_t suppressed);
// The names of the commit reasons set in `reasons`, in bit order, joined with ", ".
std::string reason_names(std::uint16_t reasons);

}  // namespace budget

namespace runq {
// Whether the machine's run queue is full: the 1-minute load average is at least the CPUs
// available to the process. Read at most once every 5 seconds.
bool busy();
// The same test on given readings; an unreadable load is not busy.
bool busy_with(std::optional<double> load, unsigned cpus);
}  // namespace runq

namespace launch {
// How long ago the process started; none when the start cannot be read.
std::optional<std::chrono::milliseconds> since_launch();
}  // namespace launch

}  // namespace kivra::tooling::perf_warn
